/*
 * Runs a simulated market on its own clock and serves it as named channels, with a snapshot for a
 * new subscriber and events as time moves on. Each advance moves the price paths first, then the
 * options flows that read them, and then publishes what changed on the active channels through the
 * sinks. Channel names are parsed and checked at the entry points, so the code behind them looks
 * up paths, sources and chains without checking again. History is generated up to the starting
 * minute at construction, and live time continues from there. The state belongs to the thread that
 * advances it; the published time is an atomic for readers elsewhere.
 */
#include "devstack/MarketSimulation.h"

#include "devstack/ChannelPayloads.h"
#include "devstack/DerivedSeries.h"
#include "devstack/MarketCatalog.h"
#include "devstack/OptionsChain.h"
#include "devstack/OptionsFlow.h"
#include "devstack/PricePath.h"
#include "feed/SessionTime.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <map>
#include <vector>

namespace velmora {

namespace {

constexpr std::int64_t kDay = 86400;
constexpr std::size_t kCandleHistory = 5000;  // what a chart keeps
constexpr std::size_t kOneMinuteHistory = 240;
constexpr std::size_t kMarkerMinutes = 600;  // bubbles and triangles a chart keeps
constexpr std::size_t kOscMinutes = 1440;
constexpr std::size_t kMaxCatchUp = 600;  // items of one channel published by one advance

// History spans: enough open minutes for a full chart of each kind (23 hours
// a day for futures, 6.5 for stocks, 13 for the volatility indices).
std::int64_t historyDays(MarketCatalog::Hours h) {
    // The spans are calendar days, so weekends are included. Three weeks hold 15 weekdays of 390
    // stock minutes, or 5850, which covers kCandleHistory with room for a few holidays. The
    // longest span also limits how late the market factor may begin, as set in the constructor.
    switch (h) {
        case MarketCatalog::Hours::Futures:
            return 8;
        case MarketCatalog::Hours::Stocks:
            return 21;
        case MarketCatalog::Hours::VolIndex:
            return 11;
    }
    return 8;
}

// Separate from MarketCatalog::Kind, which sorts instruments. Both snapshot and publishChannel
// switch on this one, so a new value needs a case in each of them and a name in parseChannel.
enum class Kind {
    Candles,
    Candles1m,
    Trades,
    Quote,
    Contracts,
    Instruments,
    Levels,
    Bubbles,
    Triangles,
    Osc,
    HfHistory,
    SrLevels
};

struct Channel {
    Kind kind = Kind::Candles;
    QString key;       // instrument key, source name or futures root
    QString contract;  // the contract a futures channel names
};

// Accepts a name only when its key is in the catalogue. Code that receives a Channel depends on
// this, since it dereferences path() and source() results directly. It says nothing about whether
// a futures contract is still the front one; current() decides that.
std::optional<Channel> parseChannel(const QString& name) {
    if (name == QLatin1String("meta:contracts")) return Channel{Kind::Contracts, {}, {}};
    if (name == QLatin1String("meta:instruments")) return Channel{Kind::Instruments, {}, {}};
    static const QString derived = QStringLiteral("derived:");
    if (name.startsWith(derived)) {
        const QString rest = name.mid(derived.size());
        static const std::pair<QString, Kind> kPrefixes[] = {
            {QStringLiteral("gexBubbles:"), Kind::Bubbles},
            {QStringLiteral("hfTriangles:"), Kind::Triangles},
            {QStringLiteral("osc:"), Kind::Osc},
            {QStringLiteral("hfHistory:"), Kind::HfHistory},
            {QStringLiteral("srlevels:"), Kind::SrLevels},
        };
        // The longer prefixes are tried before the remainder is read as a bare source name. In
        // derived:osc:QQQ the key is QQQ, while derived:QQQ matches no prefix and becomes the
        // levels channel. A known prefix with an unknown key is rejected at once.
        for (const auto& [prefix, kind] : kPrefixes) {
            if (!rest.startsWith(prefix)) continue;
            const QString key = rest.mid(prefix.size());
            // The support and resistance channel is keyed by a futures root, unlike its
            // neighbours, which are keyed by an options source.
            if (kind == Kind::SrLevels) {
                if (!MarketCatalog::future(key)) return std::nullopt;
            } else if (!MarketCatalog::source(key)) {
                return std::nullopt;
            }
            return Channel{kind, key, {}};
        }
        if (!MarketCatalog::source(rest)) return std::nullopt;
        return Channel{Kind::Levels, rest, {}};
    }
    const QStringList parts = name.split(QLatin1Char(':'));
    auto suffixKind = [](const QString& suffix) -> std::optional<Kind> {
        if (suffix == QLatin1String("1m")) return Kind::Candles1m;
        if (suffix == QLatin1String("trades")) return Kind::Trades;
        if (suffix == QLatin1String("quote")) return Kind::Quote;
        return std::nullopt;
    };
    // Index names carry an extra part, as in indices:I:VIX:1m, so they are handled before the
    // limit of three parts below. They have candles and minute candles, but no trades or quotes.
    if (parts.size() >= 3 && parts[0] == QLatin1String("indices") &&
        parts[1] == QLatin1String("I")) {
        const QString key = parts[2];
        if (key != QLatin1String("VIX") && key != QLatin1String("VIX1D")) return std::nullopt;
        if (parts.size() == 3) return Channel{Kind::Candles, key, {}};
        if (parts.size() == 4 && parts[3] == QLatin1String("1m"))
            return Channel{Kind::Candles1m, key, {}};
        return std::nullopt;
    }
    if (parts.size() < 2 || parts.size() > 3) return std::nullopt;
    Kind kind = Kind::Candles;
    if (parts.size() == 3) {
        const auto k = suffixKind(parts[2]);
        if (!k) return std::nullopt;
        kind = *k;
    }
    if (parts[0] == QLatin1String("futures")) {
        const QString root = MarketCatalog::rootOfContract(parts[1]);
        if (root.isEmpty()) return std::nullopt;
        // The key is the root, which finds the price path, and the full contract code is kept
        // beside it so that current() can compare it with the front contract later.
        return Channel{kind, root, parts[1]};
    }
    if (parts[0] == QLatin1String("stocks") && MarketCatalog::stockSymbols().contains(parts[1]))
        return Channel{kind, parts[1], {}};
    return std::nullopt;
}

}  // namespace

struct MarketSimulation::Impl {
    Options options;
    Clock clock;
    EventSink eventSink;
    BatchSink batchSink;
    // Time of the last advance in milliseconds, and the time as of which all other state here is
    // valid.
    std::int64_t nowMs = 0;
    // nowMs for other threads, set once the tick's events are out.
    std::atomic<std::int64_t> publishedNowMs = 0;
    // The market factor shared by the price paths. It is declared before them, so it is destroyed
    // after them.
    std::unique_ptr<MarketFactor> factor;
    std::vector<std::unique_ptr<PricePath>> paths;
    // Borrowed pointers into paths. They survive growth of that vector because each path is held
    // by its own unique_ptr.
    std::map<QString, PricePath*> pathByKey;
    std::map<QString, std::unique_ptr<OptionsChain>> chains;
    // Filled on demand by flow(), so a source that nobody asks about costs nothing on each
    // advance.
    std::map<QString, std::unique_ptr<OptionsFlow>> flows;
    // Picks by source name and then by minute, for closed minutes only. bubbles() limits the size
    // per source.
    std::map<QString, std::map<std::int64_t, std::vector<DerivedSeries::BubblePick>>> bubbleCache;
    // Keyed by source name and the day number of the trading day, so each source gets one centre
    // per day.
    std::map<std::pair<QString, std::int64_t>, double> centers;
    // The subscribed channels with their parsed form, so that an advance does not have to parse
    // names again.
    std::map<QString, Channel> active;
    // What was last sent for a root: the session's opening time and the number of levels on each
    // side. A difference in any of the three triggers a new event.
    struct SrState {
        std::int64_t openTs = 0;
        std::size_t up = 0, dn = 0;
    };
    std::map<QString, SrState> srPublished;
    // Bid and ask last sent, by channel name and not by instrument key. A new contract after a
    // roll therefore starts with an entry of its own.
    std::map<QString, std::pair<std::int64_t, std::int64_t>> lastQuote;
    QByteArray lastContracts;
    std::unique_ptr<QTimer> timer;

    std::int64_t nowSec() const { return SessionTime::floorDiv(nowMs, 1000); }

    PricePath* path(const QString& key) const {
        auto it = pathByKey.find(key);
        return it == pathByKey.end() ? nullptr : it->second;
    }

    // A futures channel is live only while it names the root's front contract.
    bool current(const Channel& ch) const {
        if (ch.contract.isEmpty()) return true;
        return MarketCatalog::frontContract(ch.key, nowSec()) == ch.contract;
    }

    // Builds the flow on first use, from the first bar of the underlying up to now. After that
    // Impl::advanceTo keeps it in step, so a flow created in the middle of publishing is already
    // up to date. Returns null while the underlying has no bars, and callers have to handle that.
    OptionsFlow* flow(const QString& sourceName) {
        auto it = flows.find(sourceName);
        if (it != flows.end()) return it->second.get();
        const OptionsChain* chain = chains.at(sourceName).get();
        const PricePath* under = path(chain->source().underlying);
        if (!under || under->bars().empty()) return nullptr;
        auto f = std::make_unique<OptionsFlow>(*chain, options.seed, under->bars().front().time);
        f->advanceTo(nowSec(), *under);
        return flows.emplace(sourceName, std::move(f)).first->second.get();
    }

    // Converts the underlying's last price to the source's own scale: NQ at 21480 with a ratio of
    // 41 puts QQQ near 523.90. The result is 0 when there are no bars yet.
    double spot(const MarketCatalog::Source& src) const {
        const PricePath* p = path(src.underlying);
        return p->bars().empty() ? 0 : p->price(p->bars().back().c) / src.ratio;
    }

    // Where the day's open interest is centred: the underlying's last price
    // before the trading day began at 18:00 the evening before.
    double center(const MarketCatalog::Source& src, std::int64_t t) {
        // Six hours ahead, 18:00 in New York becomes midnight, so the evening counts towards the
        // next date. Tuesday 19:00 belongs to Wednesday's trading day.
        const CivilDate day = CivilDate::newYork(t + 6 * 3600);
        const auto key = std::make_pair(src.name, day.days());
        auto it = centers.find(key);
        if (it != centers.end()) return it->second;
        const PricePath* p = path(src.underlying);
        const std::int64_t start = CivilDate::fromDays(day.days() - 1).at(18, 0);
        // Looks back from the minute before the start for the latest bar at or before it, so a
        // trading day that starts on Sunday evening is centred on Friday's last price.
        const PricePath::Bar* bar = p->barAtOrBefore(start - 60);
        // At the very start of the history no earlier bar exists. The first bar of the day then
        // stands in, and after that the current price.
        if (!bar) bar = p->firstBarAtOrAfter(start);
        const double c = bar ? p->price(bar->c) / src.ratio : spot(src);
        // The value is kept even when it came from a fallback, so the centre does not wander with
        // the price during the day.
        centers.emplace(key, c);
        return c;
    }

    std::vector<DerivedSeries::BubblePick> bubbles(const MarketCatalog::Source& src,
                                                   std::int64_t minute, bool final) {
        auto& cache = bubbleCache[src.name];
        // A minute that is still forming skips the cache both ways, because its bar keeps
        // changing. Storing it would freeze an early state as the final one.
        if (final) {
            auto it = cache.find(minute);
            if (it != cache.end()) return it->second;
        }
        const PricePath* p = path(src.underlying);
        const PricePath::Bar* bar = p->barAt(minute);
        if (!bar) return {};
        auto picks = DerivedSeries::bubbles(*chains.at(src.name), p->price(bar->c) / src.ratio,
                                            center(src, minute), minute);
        if (final) {
            // The cache is ordered by minute, so its first entry is the oldest. The limit of 1200
            // minutes is twice what a snapshot walks through, so repeated snapshots mostly hit the
            // cache. Empty results are cached as well, which saves working them out again.
            cache.emplace(minute, picks);
            while (cache.size() > 2 * kMarkerMinutes) cache.erase(cache.begin());
        }
        return picks;
    }

    // Besides the source's own underlying this reads NQ, ES and VIX, so these three must remain in
    // the instrument table. The flow may be null.
    std::optional<DerivedSeries::OscValues> osc(const MarketCatalog::Source& src,
                                                std::int64_t minute) {
        return DerivedSeries::osc(minute, src, *path(src.underlying), *path(QStringLiteral("NQ")),
                                  *path(QStringLiteral("ES")), *path(QStringLiteral("VIX")),
                                  flow(src.name));
    }

    // Uses the spot and the time of the last advance. The full flag goes both to the calculation
    // and to the payload, and the two have to agree.
    QByteArray levels(const MarketCatalog::Source& src, bool full) {
        const OptionsChain& chain = *chains.at(src.name);
        const auto lv =
            chain.levels(spot(src), center(src, nowSec()), nowSec(), flow(src.name), true, full);
        return ChannelPayloads::levels(src, lv, nowMs, full);
    }

    // One item goes to the event sink, several go to the batch sink as one call. A batch over the
    // limit loses its oldest items: of 900, the last 600 are sent. With no sink set, the items are
    // dropped.
    void publish(const QString& channel, const QList<QByteArray>& items) {
        if (items.isEmpty()) return;
        if (items.size() == 1) {
            if (eventSink) eventSink(channel, items.front());
        } else if (batchSink) {
            batchSink(channel, items.size() > static_cast<qsizetype>(kMaxCatchUp)
                                   ? items.mid(items.size() - static_cast<qsizetype>(kMaxCatchUp))
                                   : items);
        }
    }

    std::optional<QByteArray> snapshot(const Channel& ch);
    void publishChannel(const QString& name, const Channel& ch, std::int64_t prevSec,
                        const std::map<const PricePath*, std::vector<PricePath::Trade>>& trades);
    void advanceTo(std::int64_t epochMs);
};

// The complete state for a new subscriber as of the last advance. No value is returned for a
// contract that is not the front one, or for the trades of an instrument that has not traded yet.
std::optional<QByteArray> MarketSimulation::Impl::snapshot(const Channel& ch) {
    if (!current(ch)) return std::nullopt;
    const std::int64_t now = nowSec();
    const std::int64_t curMinute = SessionTime::floorDiv(now, 60) * 60;
    switch (ch.kind) {
        case Kind::Contracts:
            return MarketCatalog::contractMapPayload(now);
        case Kind::Instruments:
            return MarketCatalog::catalogPayload();
        case Kind::Candles:
            return ChannelPayloads::candleHistory(*path(ch.key), kCandleHistory);
        case Kind::Candles1m:
            return ChannelPayloads::keyedCandleHistory(*path(ch.key), kOneMinuteHistory);
        case Kind::Trades: {
            const PricePath* p = path(ch.key);
            // The last trade exists only after a first one, so this has to be asked before
            // lastTrade().
            if (!p->hasTraded()) return std::nullopt;
            return ChannelPayloads::trade(*p, p->lastTrade());
        }
        case Kind::Quote:
            return ChannelPayloads::quote(*path(ch.key));
        case Kind::Levels:
            return levels(*MarketCatalog::source(ch.key), true);
        case Kind::Bubbles: {
            const auto& src = *MarketCatalog::source(ch.key);
            const auto& bars = path(src.underlying)->bars();
            QJsonObject map;
            // Taking the smaller of the two sizes keeps the unsigned subtraction from wrapping.
            // With 200 bars the loop starts at 0, with 5000 it starts at 4400.
            for (std::size_t i = bars.size() - std::min(kMarkerMinutes, bars.size());
                 i < bars.size(); ++i) {
                // Minutes before the current one are closed and may be cached. The current minute
                // is computed afresh each time.
                const auto picks = bubbles(src, bars[i].time, bars[i].time < curMinute);
                if (!picks.empty())
                    map.insert(QString::number(bars[i].time), ChannelPayloads::bubble(picks));
            }
            return ChannelPayloads::compact({{QStringLiteral("bubbles"), map}});
        }
        case Kind::Triangles: {
            QJsonObject map;
            if (const OptionsFlow* f = flow(ch.key)) {
                std::size_t n = 0;
                // Walks from the newest minute back and counts only those with strikes, so quiet
                // minutes do not use up the 600. The order of insertion does not matter, as the
                // object sorts its keys.
                for (auto it = f->minutes().rbegin();
                     it != f->minutes().rend() && n < kMarkerMinutes; ++it) {
                    if (it->netByStrike.empty()) continue;
                    map.insert(QString::number(it->time), ChannelPayloads::triangle(*it));
                    ++n;
                }
            }
            return ChannelPayloads::compact({{QStringLiteral("triangles"), map}});
        }
        case Kind::HfHistory: {
            QJsonObject map;
            if (const OptionsFlow* f = flow(ch.key))
                for (const auto& m : f->minutes())
                    map.insert(QString::number(m.time), ChannelPayloads::hfCandle(m));
            return ChannelPayloads::compact({{QStringLiteral("candles"), map}});
        }
        case Kind::Osc: {
            const auto& src = *MarketCatalog::source(ch.key);
            const auto& bars = path(src.underlying)->bars();
            QJsonObject points;
            // Covers the last 1440 bars, and a bar for which no value can be computed is left out
            // of the map instead of being sent as zero.
            for (std::size_t i = bars.size() - std::min(kOscMinutes, bars.size()); i < bars.size();
                 ++i)
                if (const auto v = osc(src, bars[i].time))
                    points.insert(QString::number(bars[i].time), ChannelPayloads::oscPoint(*v));
            return ChannelPayloads::compact({{QStringLiteral("points"), points}});
        }
        case Kind::SrLevels: {
            QJsonObject sessions;
            for (const auto& s : DerivedSeries::srSessions(*path(ch.key), now))
                sessions.insert(QString::number(s.openTs), ChannelPayloads::srSession(s));
            return ChannelPayloads::compact({{QStringLiteral("sessions"), sessions}});
        }
    }
    return std::nullopt;
}

// Sends what changed on one channel between prevSec and now. Closed minutes go out once, when the
// minute turns, and forming values go out at five- or ten-second steps, so the rate of events does
// not depend on how often the simulation is advanced.
void MarketSimulation::Impl::publishChannel(
    const QString& name, const Channel& ch, std::int64_t prevSec,
    const std::map<const PricePath*, std::vector<PricePath::Trade>>& trades) {
    if (!current(ch)) return;
    const std::int64_t now = nowSec();
    const std::int64_t prevMinute = SessionTime::floorDiv(prevSec, 60) * 60;
    const std::int64_t curMinute = SessionTime::floorDiv(now, 60) * 60;
    // Compares ten-second slots and not elapsed time: going from second 9 to second 11 crosses
    // one, going from 11 to 19 does not. A long jump still counts as a single crossing.
    const bool tenCrossed = SessionTime::floorDiv(now, 10) != SessionTime::floorDiv(prevSec, 10);
    const bool fiveCrossed = SessionTime::floorDiv(now, 5) != SessionTime::floorDiv(prevSec, 5);
    const bool minuteCrossed = curMinute != prevMinute;

    // Bars that were forming at the last advance or began since, and are done.
    auto closedBars = [&](const PricePath& p) {
        // Walks back from the newest bar and inserts at the front, so the result is in time order.
        // Going from 10:00:58 to 10:02:03 returns the bars of 10:00 and 10:01; the one of 10:02 is
        // still forming. The pointers lead into the path's own bars, so they must be used before
        // the path advances again.
        std::vector<const PricePath::Bar*> out;
        if (!minuteCrossed) return out;
        const auto& bars = p.bars();
        for (auto it = bars.rbegin(); it != bars.rend() && it->time >= prevMinute; ++it)
            if (it->time < curMinute) out.insert(out.begin(), &*it);
        return out;
    };

    QList<QByteArray> items;
    switch (ch.kind) {
        // The catalogue is fixed while the program runs, so its snapshot is all a subscriber
        // needs.
        case Kind::Instruments:
            return;
        case Kind::Contracts: {
            // Rebuilt on each advance, but sent only when the text differs, which happens on a
            // roll day. The constructor stores the starting map, so the first advance does not
            // announce it as a change.
            QByteArray map = MarketCatalog::contractMapPayload(now);
            if (map != lastContracts) {
                lastContracts = map;
                items.append(map);
            }
            break;
        }
        case Kind::Candles: {
            const PricePath& p = *path(ch.key);
            for (const auto* bar : closedBars(p))
                items.append(ChannelPayloads::compact(ChannelPayloads::candle(p, *bar)));
            break;
        }
        case Kind::Candles1m: {
            const PricePath& p = *path(ch.key);
            for (const auto* bar : closedBars(p))
                items.append(ChannelPayloads::minuteCandle(p, *bar));
            // Closed minutes are published on their own first. The forming minute then goes out as
            // a single event after them and not as the tail of a batch.
            publish(name, items);
            items.clear();
            // The time check matters when the market is shut: the last bar is then an old one and
            // would otherwise be sent again every five seconds.
            if (fiveCrossed && !p.bars().empty() && p.bars().back().time == curMinute)
                items.append(ChannelPayloads::minuteCandle(p, p.bars().back()));
            break;
        }
        case Kind::Trades: {
            // The map holds the trades of this advance only, so each trade is sent once. Trades
            // made while nobody was subscribed are not kept for later.
            const PricePath* p = path(ch.key);
            auto it = trades.find(p);
            if (it != trades.end())
                for (const auto& t : it->second) items.append(ChannelPayloads::trade(*p, t));
            break;
        }
        case Kind::Quote: {
            const PricePath& p = *path(ch.key);
            // Bid and ask are compared as a pair, so a change of either one sends the whole quote.
            const auto q = std::make_pair(p.quote().bid, p.quote().ask);
            auto& last = lastQuote[name];
            // Sent when it changes, as a change-only feed does: a book that
            // stands still says nothing, and stays the market by the trades
            // that agree with it.
            if (q != last) {
                last = q;
                items.append(ChannelPayloads::quote(p));
            }
            break;
        }
        case Kind::Levels: {
            // Nothing moves the figures while the underlying is shut.
            const auto& src = *MarketCatalog::source(ch.key);
            // A minute boundary is also a ten-second boundary, so this one condition covers both.
            // The first event of each new minute is a full one, and those between are not.
            if (tenCrossed && MarketCatalog::isOpen(path(src.underlying)->instrument().hours, now))
                items.append(levels(src, minuteCrossed));
            break;
        }
        case Kind::Bubbles: {
            const auto& src = *MarketCatalog::source(ch.key);
            const PricePath& p = *path(src.underlying);
            auto event = [&](std::int64_t minute, bool final) {
                const auto picks = bubbles(src, minute, final);
                if (picks.empty()) return;
                items.append(ChannelPayloads::compact(
                    {{QStringLiteral("minuteTs"), static_cast<double>(minute)},
                     {QStringLiteral("bubble"), ChannelPayloads::bubble(picks)}}));
            };
            // The closed minutes come first, marked final so that they enter the cache. The
            // forming minute follows with whatever its bar shows so far, and is sent again every
            // ten seconds.
            for (const auto* bar : closedBars(p)) event(bar->time, true);
            if (tenCrossed && !p.bars().empty() && p.bars().back().time == curMinute)
                event(curMinute, false);
            break;
        }
        // Both channels are fed from the same minutes of flow and differ only in the payload built
        // from each.
        case Kind::Triangles:
        case Kind::HfHistory: {
            const OptionsFlow* f = flow(ch.key);
            if (!f) break;
            auto event = [&](const OptionsFlow::Minute& m) {
                if (ch.kind == Kind::Triangles) {
                    // A minute without net flow at any strike has no triangle, while the history
                    // candle below is sent for it all the same.
                    if (m.netByStrike.empty()) return;
                    items.append(ChannelPayloads::compact(
                        {{QStringLiteral("minuteTs"), static_cast<double>(m.time)},
                         {QStringLiteral("triangle"), ChannelPayloads::triangle(m)}}));
                } else {
                    items.append(ChannelPayloads::compact(
                        {{QStringLiteral("minuteTs"), static_cast<double>(m.time)},
                         {QStringLiteral("candle"), ChannelPayloads::hfCandle(m)}}));
                }
            };
            // The same range as closedBars, from the minute that was forming at the last advance
            // up to but not including the current one, taken over the minutes of flow instead of
            // the price bars.
            if (minuteCrossed)
                for (const auto& m : f->minutes())
                    if (m.time >= prevMinute && m.time < curMinute) event(m);
            if (tenCrossed && !f->minutes().empty() && f->minutes().back().time == curMinute)
                event(f->minutes().back());
            break;
        }
        case Kind::Osc: {
            const auto& src = *MarketCatalog::source(ch.key);
            const PricePath& p = *path(src.underlying);
            // All points of one advance are gathered in a single object, so even a long catch-up
            // leaves here as one event and never as a batch.
            QJsonObject points;
            for (const auto* bar : closedBars(p))
                if (const auto v = osc(src, bar->time))
                    points.insert(QString::number(bar->time), ChannelPayloads::oscPoint(*v));
            if (tenCrossed && !p.bars().empty() && p.bars().back().time == curMinute)
                if (const auto v = osc(src, curMinute))
                    points.insert(QString::number(curMinute), ChannelPayloads::oscPoint(*v));
            if (!points.isEmpty())
                items.append(ChannelPayloads::compact({{QStringLiteral("points"), points}}));
            break;
        }
        case Kind::SrLevels: {
            // The sessions are looked at once a minute, which spares the calculation on every
            // other advance.
            if (!minuteCrossed) break;
            // The newest session and the one before it, whose range it uses.
            const std::int64_t open =
                SessionTime::sessionOpenSec(now, DerivedSeries::kFuturesSessionHHMM);
            // Four days back is enough to reach the previous session across a weekend, since a
            // Sunday evening open comes three days after Thursday evening's. A snapshot passes no
            // such bound and covers the whole path.
            const auto sessions = DerivedSeries::srSessions(*path(ch.key), now, open - 4 * kDay);
            if (sessions.empty()) break;
            const auto& s = sessions.back();
            SrState& state = srPublished[ch.key];
            // Levels are compared by their number and not by their value, so an event goes out
            // when a session begins or when the count on either side changes.
            if (s.openTs != state.openTs || s.up.size() != state.up || s.dn.size() != state.dn) {
                state = {s.openTs, s.up.size(), s.dn.size()};
                items.append(ChannelPayloads::compact(ChannelPayloads::srSession(s)));
            }
            break;
        }
    }
    publish(name, items);
}

// The order is essential. Flows read the bars of their underlying, so the paths move first, and
// publishing reads paths, flows and nowMs together, so it comes last.
void MarketSimulation::Impl::advanceTo(std::int64_t epochMs) {
    // Time only moves forward. A repeated or earlier time does nothing, and in particular does not
    // publish again.
    if (epochMs <= nowMs) return;
    const std::int64_t prevSec = nowSec();
    std::map<const PricePath*, std::vector<PricePath::Trade>> trades;
    // Creates an entry for each path, even one that did not trade, and the trades are passed on to
    // the channels below.
    for (auto& p : paths) p->advanceTo(epochMs, &trades[p.get()]);
    nowMs = epochMs;
    for (auto& [name, f] : flows)
        f->advanceTo(nowSec(), *path(chains.at(name)->source().underlying));
    // A sink may change the subscriptions; publish from a copy.
    const std::vector<std::pair<QString, Channel>> channels(active.begin(), active.end());
    for (const auto& [name, ch] : channels) publishChannel(name, ch, prevSec, trades);
    // All paths have already moved past this point, so older factor values are not needed again.
    // Without this the factor would keep growing for as long as the simulation runs.
    factor->forgetBefore(nowSec() - 60);
    // Stored after publishing, so a thread that sees the new time knows that the sinks have
    // already been called for it. It pairs with the acquire load in nowMs().
    publishedNowMs.store(nowMs, std::memory_order_release);
}

MarketSimulation::MarketSimulation(Options options, Clock clock) : d(std::make_unique<Impl>()) {
    d->options = options;
    d->clock = std::move(clock);
    // The start rounded down to a whole minute, in seconds: 90500 ms gives 60. History ends there,
    // and the rest of the minute is played as live time by the advance further down.
    const std::int64_t liveStart = SessionTime::floorDiv(options.startMs, 60000) * 60;
    // The factor must begin before the earliest path, and the longest history is 21 days, so 22
    // leaves a day to spare. Raising historyDays beyond that means raising this as well.
    d->factor = std::make_unique<MarketFactor>(options.seed, liveStart - 22 * kDay);
    for (const auto& inst : MarketCatalog::instruments()) {
        const std::int64_t from = liveStart - historyDays(inst.hours) * kDay;
        d->paths.push_back(
            std::make_unique<PricePath>(inst, options.seed, *d->factor, from, liveStart));
        d->pathByKey.emplace(inst.key, d->paths.back().get());
    }
    for (const auto& src : MarketCatalog::sources())
        d->chains.emplace(src.name, std::make_unique<OptionsChain>(src, options.seed));
    // Has to be set before the advance below, which measures its step from here. No channel is
    // active yet, so that advance publishes nothing.
    d->nowMs = liveStart * 1000;
    d->lastContracts = MarketCatalog::contractMapPayload(liveStart);
    d->advanceTo(options.startMs);
    // An advance to a start that falls exactly on a minute returns early without storing the time,
    // so it is stored here for that case too.
    d->publishedNowMs.store(d->nowMs, std::memory_order_release);
}

MarketSimulation::~MarketSimulation() = default;

// Both sinks are called from inside an advance, on the thread that runs it. Either may be empty,
// and its items are then dropped.
void MarketSimulation::setSinks(EventSink event, BatchSink batch) {
    d->eventSink = std::move(event);
    d->batchSink = std::move(batch);
}

std::optional<QByteArray> MarketSimulation::snapshot(const QString& channel) {
    // The market as of its last tick: advancing here would publish from
    // inside the relay's subscribe handling.
    const auto ch = parseChannel(channel);
    if (!ch) return std::nullopt;
    return d->snapshot(*ch);
}

// A subscription starts from the present state. For levels and quotes that state is recorded as
// already sent, so the next advance reports only what has changed since. Names that do not parse
// are ignored.
void MarketSimulation::channelActive(const QString& channel, bool active) {
    const auto ch = parseChannel(channel);
    if (!ch) return;
    if (!active) {
        d->active.erase(channel);
        return;
    }
    d->active.insert_or_assign(channel, *ch);
    if (ch->kind == Kind::SrLevels) {
        // Recorded per root in the form publishChannel compares, with the newest session's opening
        // time and its two level counts.
        const auto sessions = DerivedSeries::srSessions(*d->path(ch->key), d->nowSec());
        if (!sessions.empty())
            d->srPublished[ch->key] = {sessions.back().openTs, sessions.back().up.size(),
                                       sessions.back().dn.size()};
    } else if (ch->kind == Kind::Quote) {
        const PricePath& p = *d->path(ch->key);
        d->lastQuote[channel] = {p.quote().bid, p.quote().ask};
    }
}

// Does nothing without a clock, which leaves the caller to drive the market through advanceTo.
void MarketSimulation::tick() {
    if (d->clock) advanceTo(d->clock());
}

void MarketSimulation::advanceTo(std::int64_t epochMs) {
    d->advanceTo(epochMs);
}

// The timer is created on the first call and so lives in the thread that makes it, which needs a
// running event loop. Calling again while it runs restarts it with the new interval.
void MarketSimulation::start(int intervalMs) {
    if (!d->timer) {
        d->timer = std::make_unique<QTimer>();
        // The timer is also the context object, so the connection ends with it, and it is owned by
        // the simulation whose tick it calls.
        QObject::connect(d->timer.get(), &QTimer::timeout, d->timer.get(), [this] { tick(); });
    }
    d->timer->start(intervalMs);
}

// Stops the ticking but not the clock. With a clock that runs on, such as one from scaledClock,
// the first tick after a restart covers the whole gap in one advance, which is when batches and
// their limit come into play.
void MarketSimulation::stop() {
    if (d->timer) d->timer->stop();
}

bool MarketSimulation::running() const {
    return d->timer && d->timer->isActive();
}

// Safe to call from other threads, since it reads the atomic copy and not the value being
// advanced. It lags behind while events are still going out.
std::int64_t MarketSimulation::nowMs() const {
    return d->publishedNowMs.load(std::memory_order_acquire);
}

bool MarketSimulation::isActive(const QString& channel) const {
    return d->active.count(channel) > 0;
}

// The names come out sorted, as the map keeps them, and not in the order of subscription.
QStringList MarketSimulation::activeChannels() const {
    QStringList out;
    for (const auto& [name, ch] : d->active) out.append(name);
    return out;
}

// Stricter than parsing alone: a futures name must also carry the front contract. The same name
// can therefore be served one day and refused from the roll day on.
bool MarketSimulation::serves(const QString& channel) const {
    const auto ch = parseChannel(channel);
    return ch && d->current(*ch) &&
           !(ch->kind == Kind::Quote &&
             d->path(ch->key)->instrument().kind == MarketCatalog::Kind::Index);
}

// The pointer is borrowed from the simulation and is null for an unknown key. Futures are found by
// root, so NQ works and NQH7 does not.
const PricePath* MarketSimulation::path(const QString& key) const {
    return d->path(key);
}

// Publishes nothing by itself; subscribers see the effect with the next advance. Centres already
// worked out for the day stay as they are. Returns false when the key is unknown.
bool MarketSimulation::shiftPrice(const QString& key, double factor) {
    PricePath* p = d->path(key);
    if (!p) return false;
    p->shiftLevel(factor);
    return true;
}

// Copies of the returned function share one timer, so they agree on the time. At a speed of 60,
// two real seconds are 2000 ms times 60, which puts the market two minutes past startMs.
MarketSimulation::Clock MarketSimulation::scaledClock(std::int64_t startMs, double speed) {
    auto elapsed = std::make_shared<QElapsedTimer>();
    elapsed->start();
    return [elapsed, startMs, speed] {
        return startMs + static_cast<std::int64_t>(static_cast<double>(elapsed->nsecsElapsed()) /
                                                   1e6 * speed);
    };
}

}  // namespace velmora
