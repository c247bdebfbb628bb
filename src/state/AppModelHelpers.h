#pragma once

// Stateless helpers of the pane model shared with its views: the futures root
// of a chart channel, default HF scales, the built-in paired instrument,
// lenient readers of relay values, expiration labels and the expiration
// menu's list, and a one-line description of a payload for the pane log.
//
// A class rather than a namespace so that the pane model can inherit it and
// offer every helper under its own name (AppModel::futuresRoot, ...).
// Operations that depend on the date take the current time as an argument
// (defaulting to the wall clock), so that they can be checked at any date.

#include "feed/JsonRef.h"
#include "state/HfCandle.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QTimeZone>

#include <cstdint>
#include <optional>
#include <span>

namespace velmora {

class AppModelHelpers {
public:
    // The built-in futures instruments: root, front contract, ETF source.
    struct Instrument {
        QString root;
        QString contract;
        QString etf;
    };
    static std::span<const Instrument> instruments();

    // The futures roots the chart knows, in menu order.
    static const QStringList& futuresRoots();

    struct Pair {
        QString sym;
        QString contract;

        friend bool operator==(const Pair&, const Pair&) = default;
    };

    // "futures:NQM6" -> "NQ"; empty for any other channel, another root, or a
    // channel with a suffix ("futures:NQM6:1m").
    static QString futuresRoot(QStringView channel);

    // The chart's default HF scale for a root and its levels source.
    static double hfScaleFor(QStringView root, QStringView source);

    // NQ pairs with ES and ES with NQ, with the partner's built-in contract.
    static std::optional<Pair> pairedInstrument(QStringView root);

    // The session start (HHMM, New York) of a chart: 09:30 for stocks, else
    // the configured start when it is a time of day, else 18:00.
    static int sessionHHMM(QStringView chartChannel, std::int64_t configuredStart);

    // Lenient relay numbers: a JSON number, or a text that is wholly one
    // number in the C locale. The result overloads take a member lookup
    // (obj["key"]) whose absence gives no value.
    static std::optional<double> dbl(simdjson::dom::element value);
    static std::optional<double> dbl(simdjson::simdjson_result<simdjson::dom::element> value);
    static std::optional<double> dbl(const JsonRef& value);
    // A JSON integer, a floating-point number truncated toward zero, or a
    // text of decimal digits with an optional sign; nothing that does not fit
    // 64 bits.
    static std::optional<std::int64_t> intv(simdjson::dom::element value);
    static std::optional<std::int64_t> intv(
        simdjson::simdjson_result<simdjson::dom::element> value);
    static std::optional<std::int64_t> intv(const JsonRef& value);

    // The readable "o", "h", "l" and "c" of an HF-history candle object.
    static HfCandle hfCandle(simdjson::dom::element object);

    // "3/21 (4DTE)": counted in New York days.
    static QString expLabel(QStringView expiration,
                            const QDateTime& now = QDateTime::currentDateTimeUtc());

    // "4DTE Fri 3/21": counted and named in the given (the machine's) zone.
    static QString expDteLabel(QStringView expiration,
                               const QDateTime& now = QDateTime::currentDateTimeUtc(),
                               const QTimeZone& zone = QTimeZone::systemTimeZone());

    // The expirations of this and next trading week that are still ahead
    // (from 20:00 New York, today's count as past), ascending.
    static QStringList computeFutureExps(const QStringList& expirations,
                                         const QDateTime& now = QDateTime::currentDateTimeUtc());

    // A short description of a payload for the pane log.
    static QString brief(simdjson::dom::element value);
};

}  // namespace velmora
