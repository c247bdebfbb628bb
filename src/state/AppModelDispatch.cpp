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
#include "sim/SimEngine.h"

#include <QDateTime>

#include <cmath>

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
        if (stamp) observeFeedStamp(*stamp, kind);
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
        takeChartQuote(*bid, *ask, quoteFeedMs(stamp));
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
        if (payload) mergeCandles(secondaryCandles_, *payload, &secondaryPrintFilter_, channel);
        return;
    }
    // 6. VIX
    if (isChannel(channel, vixBaseChannel()) ||
        isChannel(channel, vixBaseChannel(), QLatin1StringView(":1m"))) {
        if (payload) mergeCandles(vixCandles_, *payload, nullptr, channel);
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
        if (payload) SRLevelsParser::merge(*payload, srSessions_);
        prune(srSessions_, kSrSessions);
        rebuildSRLines();
        scheduleOverlays();
    }
    // 9. chart candles (logged too)
    if (isChannel(channel, chartChannel_) ||
        isChannel(channel, chartChannel_, QLatin1StringView(":1m"))) {
        if (payload) {
            std::vector<Candle> nonFinite;
            std::vector<Candle> fresh = CandleParser::parse(*payload, &nonFinite);
            confirmByBar(fresh, printFilter_);
            dropUnusableCandles(fresh, candles_, printFilter_.witnesses(), channel, nonFinite);
            if (!fresh.empty()) {
                candles_ = CandleParser::merge(candles_, fresh, kCandleCap);
                rebuildDisplay();
                rebuildSRLinesIfBarChanged();
            }
        }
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

void AppModel::mergeCandles(std::vector<Candle>& into, simdjson::dom::element payload,
                            PrintFilter* filter, const QString& channel) {
    std::vector<Candle> nonFinite;
    std::vector<Candle> fresh = CandleParser::parse(payload, &nonFinite);
    if (filter != nullptr) confirmByBar(fresh, *filter);
    dropUnusableCandles(fresh, into, filter != nullptr ? filter->witnesses() : std::vector<double>{},
                        channel, nonFinite);
    if (fresh.empty()) return;
    into = CandleParser::merge(into, fresh, kCandleCap);
    scheduleOverlays();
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
