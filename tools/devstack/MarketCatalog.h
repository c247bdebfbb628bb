#pragma once

// What the stand-in market trades: its instruments (futures roots, stocks and
// the volatility indices), the options sources behind the levels channels,
// the front contract of each root on a given day, and the names of the
// channels a chart subscribes to. Plain tables and pure functions.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cmath>
#include <cstdint>
#include <vector>

namespace velmora {

// A New York calendar date.
struct CivilDate {
    int y = 1970;
    int m = 1;
    int d = 1;

    static CivilDate fromDays(std::int64_t days);
    std::int64_t days() const;
    // The New York date of an instant.
    static CivilDate newYork(std::int64_t epochSec);
    QString iso() const;  // "yyyy-MM-dd"
    // The instant of hh:mm New York time on this date.
    std::int64_t at(int hh, int mm) const;
    int weekday() const;  // 0 = Sunday
    friend bool operator==(const CivilDate&, const CivilDate&) = default;
};

// A tick size as a fraction, so that prices are exact multiples of it: a price
// is kept as a whole number of ticks and turned into a double only for output.
struct TickSize {
    std::int64_t num = 1;
    std::int64_t den = 100;

    double size() const { return static_cast<double>(num) / static_cast<double>(den); }
    double price(std::int64_t ticks) const {
        return static_cast<double>(ticks * num) / static_cast<double>(den);
    }
    std::int64_t floorTicks(double price) const {
        return static_cast<std::int64_t>(
            std::floor(price * static_cast<double>(den) / static_cast<double>(num)));
    }
    std::int64_t nearestTicks(double price) const {
        return static_cast<std::int64_t>(
            std::llround(price * static_cast<double>(den) / static_cast<double>(num)));
    }
};

class MarketCatalog {
public:
    enum class Kind { Future, Stock, Index };
    // Which clock an instrument trades by.
    enum class Hours { Futures, Stocks, VolIndex };

    struct Instrument {
        QString key;  // futures root, stock symbol, or "VIX" / "VIX1D"
        Kind kind = Kind::Future;
        Hours hours = Hours::Futures;
        TickSize tick;
        double tickValue = 0;     // futures only: money per tick
        double basePrice = 0;     // where the history starts
        double annualVol = 0;     // annualised volatility of the price
        double beta = 0;          // loading on the common market factor, -1..1
        double tradesPerSec = 0;  // trade rate at an ordinary moment of the regular session
        int lotSize = 1;          // typical trade size unit
        double hfScale = 0;       // price units per unit of HF flow offered in the catalogue
    };

    struct Future {
        QString root;
        QString etf;
        QString index;  // empty when the root has no index source
        QString pair;   // empty when the root has no paired instrument
        QString cycle;  // contract month letters traded
    };

    struct Source {
        QString name;        // the levels source: an ETF, an index or a stock
        QString underlying;  // instrument key whose price drives it
        bool isIndex = false;
        double ratio = 1;  // underlying price per unit of the source's price
        double strikeStep = 1;
        double strikeSpan = 0.06;  // strikes served: spot × (1 ± span)
        double baseIv = 0.2;
        bool dailyExpirations = false;  // a listed expiration every weekday
        double oiScale = 1000;          // open interest of a typical at-the-money strike
        double flowPremium = 50000;     // typical premium of one HF print
        double printsPerMinute = 20;    // HF prints per minute at an ordinary moment
    };

    static const std::vector<Instrument>& instruments();
    static const std::vector<Future>& futures();
    static const std::vector<Source>& sources();
    static const QStringList& stockSymbols();

    static const Instrument* instrument(const QString& key);
    static const Future* future(const QString& root);
    static const Source* source(const QString& name);

    // The contract a root trades as at that instant ("NQH7"), by the roll
    // calendar of its cycle: quarterly equity index contracts roll eight days
    // before their third-Friday expiry, gold on the 25th of the month before,
    // crude oil on the 20th of the month before the delivery month.
    static QString frontContract(const QString& root, std::int64_t epochSec);

    // The root of a contract code ("NQH7" → "NQ"), empty when it is none of ours.
    static QString rootOfContract(const QString& contract);

    // Whether the instrument trades at that instant.
    static bool isOpen(Hours hours, std::int64_t epochSec);

    // Trading activity and volatility relative to an ordinary moment of the
    // regular session: a U over the stock session (busy open, quiet lunch,
    // busier close), a thin overnight for futures with a bump at 08:30
    // releases, near nothing when closed.
    static double activity(Hours hours, std::int64_t epochSec);

    // Whether a regular options session is running (weekdays 09:30–16:00 New York).
    static bool optionsOpen(std::int64_t epochSec);

    // The "catalog" object of the instrument catalogue channel and the
    // "map" object of the contract map channel, as JSON text of the whole payload.
    static QByteArray catalogPayload();
    static QByteArray contractMapPayload(std::int64_t epochSec);

    // The channels a chart of symbol subscribes to, in subscription order,
    // given the GEX source ("ETF", "INDEX" or "BOTH") and the VIX mode
    // ("30d" or "1d"). Empty for a symbol the market does not know.
    static QStringList chartChannels(const QString& symbol, const QString& gexSource,
                                     const QString& vixMode, std::int64_t epochSec);
};

}  // namespace velmora
