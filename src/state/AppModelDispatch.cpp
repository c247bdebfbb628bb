// The road of every relay message into the pane: recognise the channel, read
// the payload once, hand it to its parser or model operation and start the
// rebuilds that follow. Nothing here fails loudly; each malformed input has one
// fixed outcome, and what nothing claims goes to the pane log.

#include "state/AppModel.h"

#include "feed/BubbleParser.h"
#include "feed/CandleParser.h"
#include "feed/LenientNumber.h"
#include "feed/RelayClient.h"
#include "feed/SRLevelsParser.h"
#include "feed/SessionTime.h"
#include "sim/SimEngine.h"
#include "state/OverlaySeries.h"

#include <QDateTime>
#include <QTimeZone>

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace velmora {

namespace {

constexpr std::int64_t kCandleCap = 5000;
constexpr std::size_t kHfMinutes = 5000;
constexpr std::size_t kMarkerMinutes = 600;
constexpr std::size_t kOscKeys = 14000;
// A month of daily sessions: more than the chart's 5000 one-minute candles
// span on any market; older sessions have no candles to draw their levels on.
constexpr std::size_t kSrSessions = 31;

QString text(std::string_view s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// "2026-12-15 15:00:30 UTC"
QString stampText(std::int64_t t) {
    return QDateTime::fromSecsSinceEpoch(t, QTimeZone::utc())
        .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss 'UTC'"));
}

// "2026-12-15 15:00:00 UTC (o 1 h 2 l 0.5 c 1.5)"
QString barText(const Candle& c) {
    const auto n = [](double v) { return QString::number(v, 'g', 10); };
    return stampText(c.time) + QStringLiteral(" (o ") + n(c.open) + QStringLiteral(" h ") +
           n(c.high) + QStringLiteral(" l ") + n(c.low) + QStringLiteral(" c ") + n(c.close) +
           QStringLiteral(")");
}

// A minute key: decimal digits with an optional sign, nothing else.
std::optional<std::int64_t> minuteKey(std::string_view key) {
    return integerFromText(key);
}

// channel == base + suffix, without building the name: this runs for every
// message, trades included.
bool isChannel(const QString& channel, const QString& base, QLatin1StringView suffix = {}) {
    return !base.isEmpty() && channel.size() == base.size() + suffix.size() &&
           channel.startsWith(base) && channel.endsWith(suffix);
}

// Beyond this a stamp is no time (2^40 s).
constexpr double kMaxStampMs = 1099511627776.0 * 1000;

// A "map" whose every value is a string; anything else is no contract map.
bool stringMap(simdjson::dom::object payload, simdjson::dom::object& out) {
    simdjson::dom::object map;
    if (payload["map"].get_object().get(map) != simdjson::SUCCESS) return false;
    for (const auto field : map)
        if (!field.value.is_string()) return false;
    out = map;
    return true;
}

// Reads a per-minute envelope ({"<plural>": {minute: object}} or
// {"minuteTs": m, "<singular>": object}) into `byMin`, one minute at a time.
template <typename Map, typename ReadMinute, typename Read>
void mergeMinutes(simdjson::dom::object payload, std::string_view plural, std::string_view singular,
                  Map& byMin, ReadMinute readMinute, Read read) {
    simdjson::dom::object minutes;
    if (payload[plural].get_object().get(minutes) == simdjson::SUCCESS) {
        for (const auto field : minutes) {
            const std::optional<std::int64_t> m = minuteKey(field.key);
            if (!m || !field.value.is_object()) continue;
            byMin[*m] = read(*m, field.value);
        }
        return;
    }
    simdjson::dom::element one;
    const std::optional<std::int64_t> m = readMinute(payload["minuteTs"]);
    if (m && payload[singular].get(one) == simdjson::SUCCESS && one.is_object()) {
        byMin[*m] = read(*m, one);
    }
}

}  // namespace

void AppModel::onChannelMessage(const QString& channel, const JsonRef& payload,
                                const QString& kind) {
    if (shutDown_) return;
    rollForwardBarIfNeeded();
    // A snapshot, with data or without, starts its channel's subscription.
    if (!awaitingSnapshot_.isEmpty() && kind == QLatin1StringView("snapshot"))
        awaitingSnapshot_.remove(channel);

    simdjson::dom::object object;
    const bool isObject =
        payload.isValid() && (*payload).get_object().get(object) == simdjson::SUCCESS;

    // 1. chart trades
    if (isChannel(channel, chartChannel_, QLatin1StringView(":trades"))) {
        if (!isObject) return;
        // How far a price may be from the market is the print filter's
        // call, which logs what it holds back.
        if (const std::optional<TradePrint> trade = readTrade(object, std::nullopt, channel, kind))
            takeChartTrade(*trade);
        return;
    }
    // 2. catalogue
    if (channel == QLatin1StringView("meta:instruments") && isObject) {
        simdjson::dom::element catalog;
        if (object["catalog"].get(catalog) == simdjson::SUCCESS && catalog.is_object()) {
            applyCatalog(catalog);
            return;
        }
    }
    // 3. contract map
    if (channel == QLatin1StringView("meta:contracts") && isObject) {
        simdjson::dom::object map;
        if (stringMap(object, map)) {
            applyContractMap(map);
            return;
        }
    }
    // 4. chart quotes
    if (isChannel(channel, chartChannel_, QLatin1StringView(":quote"))) {
        // A stock's quote reaches no simulator but still witnesses its trades.
        if (!isObject) return;
        const std::optional<double> bid = dbl(object["bid"]);
        const std::optional<double> ask = dbl(object["ask"]);
        if (!bid || !ask) return;
        // Its own stamp when it has one; otherwise it is as old as its arrival.
        const std::optional<double> stamp = dbl(object["ts"]);
        const std::optional<double> reference = chartReferencePrice();
        std::optional<QString> fault;
        if (const std::optional<QString> bidFault = priceFault(*bid, reference)) {
            fault = QString(QStringLiteral("the bid is ") + *bidFault);
        } else if (const std::optional<QString> askFault = priceFault(*ask, reference)) {
            fault = QString(QStringLiteral("the ask is ") + *askFault);
        }
        if (fault) {
            noteDrop(QStringLiteral("→ dropped quote ") + QString::number(*bid, 'g', 10) +
                         QStringLiteral(" / ") + QString::number(*ask, 'g', 10) +
                         QStringLiteral(" (") + channel + QStringLiteral("): ") + *fault,
                     QStringLiteral("quotes (") + channel + QStringLiteral(")"), *fault);
            return;
        }
        // Whether its stamp is the market's time is the judge's call, on
        // the quote stream's own clock: a quote stream may run steadily
        // ahead of the trades, so its stamps teach the clock the bars roll
        // by nothing; the trades and bars do.
        const bool usableStamp = stamp && std::isfinite(*stamp) && std::fabs(*stamp) <= kMaxStampMs;
        takeChartQuote(*bid, *ask, usableStamp ? *stamp : 0, kind == QLatin1StringView("snapshot"));
        return;
    }
    // 5. paired future
    if (isChannel(channel, secondaryChannel_, QLatin1StringView(":trades"))) {
        if (!isObject) return;
        if (const std::optional<TradePrint> trade = readTrade(object, std::nullopt, channel, kind))
            takeSecondaryTrade(*trade);
        return;
    }
    if (isChannel(channel, secondaryChannel_) ||
        isChannel(channel, secondaryChannel_, QLatin1StringView(":1m"))) {
        if (mergeCandles(secondaryCandles_, payload, &secondaryPrintFilter_, channel, kind))
            scheduleOverlays();
        return;
    }
    // 6. VIX
    if (isChannel(channel, vixBaseChannel()) ||
        isChannel(channel, vixBaseChannel(), QLatin1StringView(":1m"))) {
        if (mergeCandles(vixCandles_, payload, nullptr, channel, kind)) scheduleOverlays();
        return;
    }
    // 7. HF history
    if (isChannel(channel, hfHistoryChannel_) && isObject) {
        mergeMinutes(
            object, "candles", "candle", hfByMin_, [](auto minute) { return intv(minute); },
            [](std::int64_t, simdjson::dom::element candle) { return hfCandle(candle); });
        prune(hfByMin_, kHfMinutes);
        scheduleOverlays();
        return;
    }
    // 8. support and resistance (logged too)
    if (isChannel(channel, srChannel_)) {
        if (payload) {
            // After a (re)connection the relay's sessions are the chart's:
            // levels of the connection before do not stay beside them.
            if (kind == QLatin1StringView("snapshot") && reloadOnSnapshot_.contains(channel)) {
                std::map<std::int64_t, SRSession> fresh;
                SRLevelsParser::merge(*payload, fresh);
                if (!fresh.empty()) {
                    reloadOnSnapshot_.remove(channel);
                    srSessions_ = std::move(fresh);
                }
            } else {
                SRLevelsParser::merge(*payload, srSessions_);
            }
        }
        prune(srSessions_, kSrSessions);
        rebuildSRLines();
        scheduleOverlays();
    }
    // 9. chart candles (logged too)
    if (isChannel(channel, chartChannel_) ||
        isChannel(channel, chartChannel_, QLatin1StringView(":1m"))) {
        mergeChartCandles(payload, channel, kind);
    }
    // 10., 11. GEX bubbles and HF triangles
    const auto bubbleMinute = [](auto minute) { return BubbleParser::intv(minute); };
    if (isChannel(channel, bubblesChannel_) && isObject) {
        mergeMinutes(object, "bubbles", "bubble", bubbleByMin_, bubbleMinute,
                     &BubbleParser::bubblePts);
        prune(bubbleByMin_, kMarkerMinutes);
        republishBubbles();
        return;
    }
    if (isChannel(channel, trianglesChannel_) && isObject) {
        mergeMinutes(object, "triangles", "triangle", triByMin_, bubbleMinute,
                     &BubbleParser::trianglePts);
        prune(triByMin_, kMarkerMinutes);
        republishTriangles();
        return;
    }
    // 12. oscillator
    if (isChannel(channel, oscChannel_)) {
        if (payload) OscParser::merge(*payload, oscByMin_);
        dropFutureOscPoints(channel);
        prune(oscByMin_, kOscKeys);
        scheduleOscRebuild();
        return;
    }
    // 13. second GEX source
    if (isChannel(channel, secondaryGexChannel_) && isObject) {
        mergeFields(secondaryGexFields_, payload, object);
        reparseSecondary();
        return;
    }
    // 14. derived levels (logged too)
    if (isChannel(channel, levelsChannel_) && isObject) {
        mergeFields(derivedFields_, payload, object);
        updateExpirations();
        reparseDerived();
        rebuild3D(false);
    }
    // 15. the pane log
    append(channel % QStringLiteral(" [") % kind % QStringLiteral("] → ") %
           (payload ? brief(*payload) : QStringLiteral("null")));
}

void AppModel::dropFutureOscPoints(const QString& channel) {
    // A point stamped ahead of the clock would stand as the strip's newest
    // reading for good: later points are older than it, and a reconnect's
    // snapshot merges into the same map.
    const auto limit = std::int64_t(std::floor(futureLimitMs() / 1000));
    const auto first = oscByMin_.upper_bound(limit);
    if (first == oscByMin_.end()) return;
    const auto count = std::distance(first, oscByMin_.end());
    append(QStringLiteral("→ dropped ") + QString::number(count) +
           (count == 1 ? QStringLiteral(" oscillator point ") : QStringLiteral(" oscillator points ")) + channel +
           QStringLiteral(" stamped after the present, from ") +
           QDateTime::fromSecsSinceEpoch(first->first, Qt::UTC)
               .toString(QStringLiteral("yyyy-MM-dd HH:mm 'UTC'")));
    oscByMin_.erase(first, oscByMin_.end());
}

void AppModel::mergeFields(JsonFields& fields, const JsonRef& payload,
                           simdjson::dom::object object) {
    for (const auto field : object)
        fields.insert_or_assign(text(field.key), payload.child(field.value));
}

void AppModel::awaitCandleSnapshots(bool reload) {
    awaitingSnapshot_.clear();
    if (reload) reloadOnSnapshot_.clear();
    for (const QString& base : {chartChannel_, secondaryChannel_, vixBaseChannel()}) {
        if (base.isEmpty()) continue;
        awaitingSnapshot_ << base << base + QStringLiteral(":1m");
        if (reload) reloadOnSnapshot_ << base;
    }
    if (reload && !srChannel_.isEmpty()) reloadOnSnapshot_ << srChannel_;
}

bool AppModel::mergeCandles(std::vector<Candle>& into, const JsonRef& payload, PrintFilter* filter,
                            const QString& channel, const QString& kind, CandleIntake* intake) {
    // Bars sent before this subscription's snapshot belong to the one before
    // it: on an empty chart one such bar would stand as its whole history.
    if (kind != QLatin1StringView("snapshot") && awaitingSnapshot_.contains(channel)) return false;
    std::vector<Candle> nonFinite;
    // A snapshot without data is a history without bars.
    std::vector<Candle> fresh =
        payload ? CandleParser::parse(*payload, &nonFinite,
                                      intake != nullptr ? &intake->unreadableVolume : nullptr)
                : std::vector<Candle>();
    const bool sentBars = !fresh.empty() || !nonFinite.empty();
    // The first snapshot after a (re)connection is judged on its own: the
    // bars and prices held are those of the connection before, which may
    // have been another market altogether (a relay restarted on other data).
    const bool reload =
        kind == QLatin1StringView("snapshot") && reloadOnSnapshot_.contains(channel);
    static const std::vector<Candle> kNone;
    const std::vector<Candle>& held = reload ? kNone : into;
    keepFirstBarOfEachMinute(fresh, held, channel);
    if (filter != nullptr) confirmByBar(fresh, *filter);
    // The chart's bars are screened against its judge's market, the paired
    // future's against its own filter's.
    std::vector<double> witnesses;
    if (!reload && filter == &printFilter_) {
        witnesses = chartWitnesses();
    } else if (!reload && filter != nullptr) {
        witnesses = filter->witnesses();
    }
    dropUnusableCandles(fresh, held, witnesses, channel, nonFinite);
    if (!reload && fresh.empty()) return false;
    if (reload) {
        reloadOnSnapshot_.remove(channel);
        // Also when the history holds nothing to draw: the bars held are the
        // old connection's, perhaps of another market, and no trade of this
        // one would ever replace them. The chart waits for new bars instead.
        const bool hadBars = !into.empty();
        if (hadBars && !fresh.empty()) {
            append(QStringLiteral("→ ") + channel +
                   QStringLiteral(": the relay's history replaces the bars held before the connection"));
        } else if (hadBars) {
            append(QStringLiteral("→ ") + channel +
                   (sentBars ? QStringLiteral(": no bar of the relay's history is usable")
                             : QStringLiteral(": the relay's history has no bars")) +
                   QStringLiteral("; the bars held before the connection are cleared"));
        }
        into.clear();
        if (fresh.empty()) {
            if (intake != nullptr) intake->reloaded = true;
            return hadBars;
        }
    }
    if (intake != nullptr) {
        intake->reloaded = reload;
        intake->oldest = std::min_element(fresh.begin(), fresh.end(), [](const Candle& a, const Candle& b) {
                             return a.time < b.time;
                         })->time;
    }
    into = CandleParser::merge(into, fresh, kCandleCap);
    return true;
}

void AppModel::keepFirstBarOfEachMinute(std::vector<Candle>& fresh,
                                        const std::vector<Candle>& held, const QString& channel) {
    if (fresh.empty()) return;
    // Minutes as whole numbers: a product of a far-off time could overflow.
    const auto minuteOf = [](std::int64_t t) { return SessionTime::floorDiv(t, 60); };
    std::vector<std::pair<Candle, std::int64_t>> dropped;  // the bar, and the stamp kept
    std::unordered_map<std::int64_t, std::int64_t> firstStamp;  // minute -> stamp kept
    firstStamp.reserve(fresh.size());
    std::size_t kept = 0;
    for (std::size_t i = 0; i < fresh.size(); ++i) {
        const Candle c = fresh[i];
        const std::int64_t minute = minuteOf(c.time);
        std::optional<std::int64_t> keptStamp;
        // A bar held for the minute under another stamp came first; one
        // under the same stamp is the same bar, which this one updates.
        const auto at = std::lower_bound(
            held.begin(), held.end(), minute,
            [&](const Candle& h, std::int64_t m) { return minuteOf(h.time) < m; });
        if (at != held.end() && minuteOf(at->time) == minute && at->time != c.time)
            keptStamp = at->time;
        // Within one message the first bar of a minute stands, whatever its stamp.
        const auto [seen, isNew] = firstStamp.try_emplace(minute, c.time);
        if (!keptStamp && !isNew) keptStamp = seen->second;
        if (keptStamp) {
            dropped.emplace_back(c, *keptStamp);
            continue;
        }
        fresh[kept++] = c;
    }
    fresh.resize(kept);
    const QString why = QStringLiteral("a second bar for a minute that has one");
    for (const auto& [c, stamp] : dropped) {
        noteDrop(QStringLiteral("→ dropped candle ") + channel + QStringLiteral(" at ") +
                     barText(c) + QStringLiteral(": ") + why + QStringLiteral(" (the bar of ") +
                     stampText(stamp) + QStringLiteral(" is kept)"),
                 QStringLiteral("candles (") + channel + QStringLiteral(")"), why);
    }
}

void AppModel::mergeChartCandles(const JsonRef& payload, const QString& channel,
                                 const QString& kind) {
    CandleIntake intake;
    if (!mergeCandles(candles_, payload, &printFilter_, channel, kind, &intake)) return;
    // No bar left of the connection before: the next is the chart's first.
    if (candles_.empty()) lastSeenClose_ = kNaN;
    // Only the bars of this message are judged: those before were, when they came.
    const auto from = std::size_t(
        std::lower_bound(candles_.begin(), candles_.end(), intake.oldest,
                         [](const Candle& c, std::int64_t t) { return c.time < t; }) -
        candles_.begin());
    screenChartVolumes(from, channel, intake.unreadableVolume);
    rebuildDisplay();
    // A message may change any bar (a snapshot, a corrected bar): the session
    // lines are drawn again from what is held now, not only when the newest
    // bar moved on.
    rebuildSRLines();
    if (intake.reloaded) {
        // Nothing drawn from the bars before may stay for a frame: the VWAP
        // and the other series follow at once, not after the throttle.
        lastOverlayBuild_ = monotonicNow();
        rebuildOverlays();
    }
}

void AppModel::screenChartVolumes(std::size_t from, const QString& channel,
                                  const std::vector<Candle>& unreadable) {
    std::vector<OverlaySeries::VolumeFault> faults;
    OverlaySeries::screenVolumes(candles_, from, faults);
    const auto tell = [&](const Candle& c, double volume, const QString& why) {
        if (!volumeTold_.insert(c.time).second) return;
        append(QStringLiteral("→ left out the volume ") + QString::number(volume, 'g', 10) +
               QStringLiteral(" of ") + channel + QStringLiteral(" at ") + barText(c) +
               QStringLiteral(" from the VWAP: ") + why);
    };
    for (const OverlaySeries::VolumeFault& f : faults) {
        Candle& c = candles_[f.index];
        if (f.typical) {
            tell(c, c.volume,
                 QStringLiteral("more than ") + QString::number(OverlaySeries::kVolumeFactor, 'g', 10) +
                     QStringLiteral(" times the typical ") + QString::number(*f.typical, 'g', 6) +
                     QStringLiteral(" of the bars before it"));
        } else {
            tell(c, c.volume, QStringLiteral("not a finite number of 0 or more"));
        }
        // Out of the VWAP, the New York VWAP and every bar it is summed into.
        c.volume = 0;
    }
    // Bars whose volume was no number the parser could take came with none.
    for (const Candle& u : unreadable) {
        const auto at = std::lower_bound(candles_.begin(), candles_.end(), u.time,
                                         [](const Candle& c, std::int64_t t) { return c.time < t; });
        if (at != candles_.end() && at->time == u.time)
            tell(*at, u.volume, QStringLiteral("not a finite number of 0 or more"));
    }
    // Only bars still held can come again.
    if (!candles_.empty())
        volumeTold_.erase(volumeTold_.begin(), volumeTold_.lower_bound(candles_.front().time));
}

void AppModel::applyContractMap(simdjson::dom::object map) {
    QHash<QString, QString> next;
    for (const auto field : map) {
        // An empty contract would open the channel "futures:" and lose the chart.
        const std::string_view contract = field.value.get_string().value_unsafe();
        if (!contract.empty()) next.insert(text(field.key), text(contract));
    }
    const QHash<QString, QString> previous = std::exchange(contractOverrides_, next);
    if (previous != contractOverrides_) Q_EMIT catalogChanged();

    const QString symbol = currentSymbol();
    if (symbol.isEmpty() || stockSymbols().contains(symbol)) return;
    const auto it = contractOverrides_.constFind(symbol);
    if (it == contractOverrides_.constEnd()) return;
    const QString& contract = *it;
    const bool chartRolls = !chartChannel_.endsWith(contract) &&
                            !(previous.contains(symbol) && previous.value(symbol) == contract);
    // The paired future follows its own entry of the map, even when the
    // chart's contract stays.
    const bool pairRolls = !secondSymbol_.isEmpty() && contractOverrides_.contains(secondSymbol_) &&
                           contractOverrides_.value(secondSymbol_) != secondaryContract_;
    if (!chartRolls && !pairRolls) return;
    if (chartRolls) {
        append(QStringLiteral("→ contract roll: ") + symbol + QStringLiteral(" → ") + contract);
    } else {
        append(QStringLiteral("→ contract roll: ") + secondSymbol_ + QStringLiteral(" → ") +
               contractOverrides_.value(secondSymbol_));
    }
    switchSymbol(symbol);
}

}  // namespace velmora
