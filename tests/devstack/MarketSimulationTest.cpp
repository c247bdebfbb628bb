/*
 * Runs the simulated market on a clock the tests move by hand, and reads its answers and events
 * with the feed's own parsers. All tests but the last build a Harness, which owns the clock, the
 * market and a record of what was published. A test either asks for a snapshot directly, or
 * subscribes channels, runs the clock and then picks one channel's payloads out of the record.
 * Subscribing has to come before running, since a channel publishes only while it is active. Seed
 * and start time together settle the market, so runs can be compared with each other.
 */
#include "PayloadReaders.h"

#include "feed/BubbleParser.h"
#include "feed/LevelsParser.h"
#include "feed/StrikesParser.h"

#include "devstack/MarketCatalog.h"
#include "devstack/MarketSimulation.h"
#include "devstack/PricePath.h"
#include "feed/SessionTime.h"

#include <QDateTime>
#include <QSet>

#include <gmock/gmock.h>

#include <map>
#include <memory>

using namespace velmora;
using namespace velmora::test;

namespace {
namespace VELMORA_UNITY_ID {

// The text has to end in Z: without an offset Qt would read it as local time, and the tests would
// depend on the machine's time zone.
std::int64_t utcMs(const char* iso) {
    return QDateTime::fromString(QLatin1String(iso), Qt::ISODate).toMSecsSinceEpoch();
}

// Tuesday 15 December 2026, 10:00 New York: the regular session is running.
const std::int64_t kTuesdayMorning = utcMs("2026-12-15T15:00:00Z");

struct Received {
    QString channel;
    QByteArray payload;
    // True for an event that came through the list sink, which lets a test tell bundled trades
    // from single ones.
    bool batch = false;
    friend bool operator==(const Received&, const Received&) = default;
};

// A market on a hand-moved clock, recording everything it publishes.
struct Harness {
    // The market's clock reads this member through `this`, and the sinks write to `received` the
    // same way, so a Harness has to stay where it was built. Declared before `market`, it is set
    // by the time the market is made.
    std::int64_t now;
    std::unique_ptr<MarketSimulation> market;
    std::vector<Received> received;

    explicit Harness(std::int64_t start, std::uint64_t seed = 7) : now(start) {
        market = std::make_unique<MarketSimulation>(MarketSimulation::Options{seed, start},
                                                    [this] { return now; });
        market->setSinks(
            [this](const QString& ch, const QByteArray& p) {
                received.push_back({ch, p, false});
            },
            [this](const QString& ch, const QList<QByteArray>& items) {
                // A list is unrolled into one entry for each payload, in order, so counting a
                // channel's entries counts its events however they were bundled.
                for (const auto& p : items) received.push_back({ch, p, true});
            });
    }

    void subscribe(const QStringList& channels) {
        for (const auto& c : channels) market->channelActive(c, true);
    }

    // Moves the clock in steps as a running program would.
    void run(std::int64_t ms, std::int64_t stepMs = 100) {
        // The clock moves before each tick, so a tick sees the new time. A span that is not a
        // multiple of the step is overrun: run(250, 100) makes three steps and moves the clock 300
        // ms.
        for (std::int64_t t = 0; t < ms; t += stepMs) {
            now += stepMs;
            market->tick();
        }
    }

    // Returns copies of one channel's payloads in the order they arrived, single and bundled
    // alike.
    std::vector<QByteArray> on(const QString& channel) const {
        std::vector<QByteArray> out;
        for (const auto& r : received)
            if (r.channel == channel) out.push_back(r.payload);
        return out;
    }
};

// Bars hold their values in the path's own units, and price() turns the newest close into a price.
// The key must name an instrument that has a path with at least one bar.
double lastPrice(const MarketSimulation& m, const QString& key) {
    const PricePath* p = m.path(key);
    return p->price(p->bars().back().c);
}

// Tells whether a price is a whole number of ticks: 100.75 at a tick of 0.25 is 403 and passes,
// 100.80 is 403.2 and fails. The allowance, counted in ticks, takes up the rounding of binary
// fractions.
bool onTick(double price, double tick) {
    return std::abs(price / tick - std::round(price / tick)) < 1e-6;
}

// Checks a history bar by bar: times strictly rising and on whole minutes, the open and close
// within the low and high, and closes within a quarter of `level`, so 75 to 125 around 100. The
// wide band leaves room for the price to wander over a long history.
void expectSaneCandles(const std::vector<Candle>& candles, double level, const QString& channel) {
    SCOPED_TRACE(channel.toStdString());
    ASSERT_FALSE(candles.empty());
    for (std::size_t i = 0; i < candles.size(); ++i) {
        const Candle& c = candles[i];
        if (i > 0) {
            EXPECT_LT(candles[i - 1].time, c.time);
        }
        EXPECT_EQ(c.time % 60, 0);
        EXPECT_GT(c.low, 0);
        EXPECT_LE(c.low, std::min(c.open, c.close));
        EXPECT_GE(c.high, std::max(c.open, c.close));
        EXPECT_NEAR(c.close, level, 0.25 * level);
        EXPECT_GE(c.volume, 0);
    }
}

struct ChartCase {
    const char* symbol;
    const char* gexSource;
};

class ChartSnapshots : public ::testing::TestWithParam<ChartCase> {};

// Takes every channel a chart would subscribe and checks its snapshot by the kind of its name. The
// checks are tied to the simulated price of the instrument behind the channel, so the channels are
// also held to agree with each other.
TEST_P(ChartSnapshots, EveryChannelAnswersWithSaneRecords) {
    const ChartCase c = GetParam();
    Harness h(kTuesdayMorning);
    const std::int64_t nowSec = kTuesdayMorning / 1000;
    const QString symbol = QLatin1String(c.symbol);
    const QStringList channels = MarketCatalog::chartChannels(symbol, QLatin1String(c.gexSource),
                                                              QStringLiteral("30d"), nowSec);
    ASSERT_GE(channels.size(), 12);
    const bool isFuture = MarketCatalog::future(symbol) != nullptr;
    const double chartLevel = lastPrice(*h.market, symbol);

    for (const QString& ch : channels) {
        SCOPED_TRACE(ch.toStdString());
        ASSERT_TRUE(h.market->serves(ch));
        const auto snap = h.market->snapshot(ch);
        ASSERT_TRUE(snap.has_value());
        const JsonRef ref = parseJson(*snap);
        ASSERT_TRUE(ref.isValid());
        simdjson::dom::object o;
        // simdjson's get() returns an error code that is zero on success, so ASSERT_FALSE here
        // demands that the read worked.
        ASSERT_FALSE((*ref).get(o));

        // Stays empty for derived and meta channels, which are told apart below. The part that
        // names the instrument depends on the prefix: futures:NQH7:trades gives the contract NQH7
        // and from it the root NQ, while in indices:I:VIX it is the third part.
        QString instrument;
        if (ch.startsWith(QLatin1String("futures:")))
            instrument = MarketCatalog::rootOfContract(ch.section(QLatin1Char(':'), 1, 1));
        else if (ch.startsWith(QLatin1String("stocks:")))
            instrument = ch.section(QLatin1Char(':'), 1, 1);
        else if (ch.startsWith(QLatin1String("indices:I:")))
            instrument = ch.section(QLatin1Char(':'), 2, 2);

        if (!instrument.isEmpty()) {
            const double level = lastPrice(*h.market, instrument);
            const double tick = MarketCatalog::instrument(instrument)->tick.size();
            if (ch.endsWith(QLatin1String(":trades"))) {
                const double price = num(o["price"]);
                EXPECT_NEAR(price, level, 0.01 * level);
                EXPECT_TRUE(onTick(price, tick));
            } else if (ch.endsWith(QLatin1String(":quote"))) {
                const double bid = num(o["bid"]), ask = num(o["ask"]);
                // Strictly below: a bid equal to the ask fails too.
                EXPECT_LT(bid, ask);
                EXPECT_TRUE(onTick(bid, tick));
                EXPECT_TRUE(onTick(ask, tick));
                EXPECT_NEAR(bid, level, 0.01 * level);
            } else {
                const auto candles = readCandles(*snap);
                expectSaneCandles(candles, level, ch);
                // The :1m channel is left out because its history is shorter.
                if (!ch.endsWith(QLatin1String(":1m"))) {
                    EXPECT_EQ(candles.size(), 5000u);  // a full chart at open
                }
                for (const Candle& k : candles) {
                    EXPECT_TRUE(onTick(k.open, tick) && onTick(k.close, tick));
                }
            }
        } else if (ch == QLatin1String("meta:contracts")) {
            simdjson::dom::object map;
            ASSERT_FALSE(o["map"].get(map));
            EXPECT_EQ(map.size(), 6u);
        } else if (ch == QLatin1String("meta:instruments")) {
            simdjson::dom::array futures, stocks;
            ASSERT_FALSE(o["catalog"]["futures"].get(futures));
            ASSERT_FALSE(o["catalog"]["stocks"].get(stocks));
            EXPECT_EQ(futures.size(), 6u);
            EXPECT_EQ(stocks.size(), 7u);
        } else if (ch.startsWith(QLatin1String("derived:srlevels:"))) {
            const auto sessions = readSrSessions(ref);
            ASSERT_GE(sessions.size(), 3u);
            for (const auto& [open, s] : sessions) {
                // A session is keyed by its own opening time, so asking for the session open at
                // that moment must give the same moment back.
                EXPECT_EQ(open, SessionTime::sessionOpenSec(open, 1800));
                // The key in New York time must be 18:00. For 23:00 UTC in December, 82800 seconds
                // into the day, the offset of -18000 leaves 64800, which is 18 * 3600. Taking the
                // offset at `open` itself keeps this right across a clock change.
                EXPECT_EQ(SessionTime::floorMod(open + SessionTime::offset(open), 86400),
                          18 * 3600);
                EXPECT_NEAR(s.openPrice, chartLevel, 0.25 * chartLevel);
                ASSERT_FALSE(s.up.empty());
                ASSERT_FALSE(s.dn.empty());
                for (const auto& l : s.up) EXPECT_GT(l.price, s.openPrice);
                for (const auto& l : s.dn) EXPECT_LT(l.price, s.openPrice);
            }
        } else if (ch.startsWith(QLatin1String("derived:gexBubbles:"))) {
            const auto minutes = readMinutes(ref, "bubbles", "bubble");
            ASSERT_GE(minutes.size(), 300u);
            const QString src = ch.section(QLatin1Char(':'), 2);
            // Bubble strikes are in the source's own prices, not the chart's, so the chart's level
            // is divided by the ratio: a level of 20000 at a ratio of 40 would be a spot of 500.
            const double spot = chartLevel / MarketCatalog::source(src)->ratio;
            for (const auto& [m, obj] : minutes) {
                const auto pts = BubbleParser::bubblePts(m, obj);
                ASSERT_FALSE(pts.empty());
                for (const auto& p : pts) {
                    EXPECT_NEAR(p.strike, spot, 0.2 * spot);
                    EXPECT_GT(p.dom, 0);
                }
            }
        } else if (ch.startsWith(QLatin1String("derived:hfTriangles:"))) {
            const auto minutes = readMinutes(ref, "triangles", "triangle");
            ASSERT_GE(minutes.size(), 100u);
            std::size_t drawn = 0;
            for (const auto& [m, obj] : minutes)
                drawn += BubbleParser::trianglePts(m, obj).empty() ? 0 : 1;
            // Some minutes may draw no triangle, but at least nine in ten must: 351 out of 390.
            EXPECT_GE(drawn, minutes.size() * 9 / 10);
        } else if (ch.startsWith(QLatin1String("derived:hfHistory:"))) {
            const auto minutes = readMinutes(ref, "candles", "candle");
            ASSERT_GE(minutes.size(), 300u);
            for (const auto& [m, obj] : minutes) {
                EXPECT_LE(num(obj["l"]), num(obj["c"]));
                EXPECT_GE(num(obj["h"]), num(obj["c"]));
                // Flow is an options-session affair: none after 16:00 New York.
                EXPECT_LT(SessionTime::floorMod(m + SessionTime::offset(m), 86400), 16 * 3600);
            }
        } else if (ch.startsWith(QLatin1String("derived:osc:"))) {
            const OscLines lines = readOsc(ref);
            ASSERT_GE(lines.nq.size(), 300u);
            // Both futures trade the same minutes and so have equally many points. The VIX and
            // flow series have gaps outside their own hours, which is why they need only hold
            // something.
            EXPECT_EQ(lines.es.size(), lines.nq.size());
            EXPECT_FALSE(lines.vix.empty());
            EXPECT_FALSE(lines.net.empty());
            for (const auto* series :
                 {&lines.nq, &lines.es, &lines.vix, &lines.call, &lines.put, &lines.net})
                for (std::size_t i = 0; i < series->size(); ++i) {
                    EXPECT_LE(std::abs((*series)[i].v), 100);
                    if (i > 0) {
                        EXPECT_LT((*series)[i - 1].t, (*series)[i].t);
                    }
                }
        } else if (ch.startsWith(QLatin1String("derived:"))) {
            // Drops the eight characters of "derived:", leaving the source. This branch takes any
            // derived name, so the branches for longer prefixes have to stand before it, or their
            // payloads would be read as strikes.
            const QString src = ch.mid(8);
            const auto rows = StrikesParser::parse(*ref);
            ASSERT_GE(rows.size(), 10u);
            const double ratio = num(o["etfRatio"]);
            EXPECT_GT(ratio, 0);
            const double underlying = lastPrice(*h.market, MarketCatalog::source(src)->underlying);
            // Spot times ratio must land within half a percent of the underlying's last price, so
            // within 100 points at 20000. The strike checks below use the same conversion.
            EXPECT_NEAR(num(o["spot"]) * ratio, underlying, 0.005 * underlying);
            const double lo = rows.front().strike, hi = rows.back().strike;
            // The strikes have to reach to both sides of the price; a ladder wholly above or below
            // it fails.
            EXPECT_LT(lo * ratio, underlying);
            EXPECT_GT(hi * ratio, underlying);
            for (const char* wall : {"callWallStrike", "putWallStrike"}) {
                EXPECT_GE(num(o[wall]), lo);
                EXPECT_LE(num(o[wall]), hi);
            }
            const auto walls = LevelsParser::parse(*ref);
            ASSERT_EQ(walls.size(), 2u);
            // The parser gives the call wall first and the put wall second, at prices of the
            // underlying. A tenth of a percent of slack lets a wall sit at the money without
            // failing on a small difference in price.
            EXPECT_GE(walls[0].price, underlying * 0.999);  // the call wall at or above the money
            EXPECT_LE(walls[1].price, underlying * 1.001);
            double callOI = 0;
            for (const auto& r : rows) {
                // Gamma exposure is a size for calls and puts alike, while delta exposure carries
                // its sign: not negative for calls, not positive for puts.
                EXPECT_GE(r.callGex, 0);
                EXPECT_GE(r.putGex, 0);
                EXPECT_GE(r.callDex, 0);
                EXPECT_LE(r.putDex, 0);
                callOI += r.callOI;
            }
            // The total is compared with a sum over the rows, relative to its size, because adding
            // doubles in another order or from printed values can differ in the last digits.
            EXPECT_NEAR(num(o["totalCallOI"]), callOI, 1e-6 * callOI);
            simdjson::dom::array exps;
            ASSERT_FALSE(o["expirations"].get(exps));
            ASSERT_GE(exps.size(), 4u);
            // Starting from an empty text lets the first date pass. Each later one must be greater
            // as text, so dates out of order or listed twice fail.
            std::string_view previous;
            for (auto e : exps) {
                std::string_view date;
                ASSERT_FALSE(e.get(date));
                EXPECT_GT(date, previous);
                previous = date;
                simdjson::dom::element fields;
                ASSERT_FALSE(o["byExpiration"][date].get(fields));
                // Each expiration must list as many strikes as the payload's own ladder.
                EXPECT_EQ(StrikesParser::parse(fields).size(), rows.size());
            }
            // The flip strike may be absent, and then there is nothing to check. When given, it
            // has to lie within 6 percent of the underlying.
            if (auto flip = lenientNumber(o["gammaFlipStrike"])) {
                EXPECT_NEAR(*flip * ratio, underlying, 0.06 * underlying);
            }
        } else {
            // Makes the test fail when a chart gains a kind of channel that no branch above
            // handles, rather than letting it pass unread.
            ADD_FAILURE() << "channel not checked";
        }
    }
    // Both kinds of chart get their own quotes only when they are futures.
    EXPECT_EQ(channels.contains(channels.front() + QStringLiteral(":quote")), isFuture);
}

INSTANTIATE_TEST_SUITE_P(Charts, ChartSnapshots,
                         ::testing::Values(ChartCase{"NQ", "ETF"}, ChartCase{"NQ", "INDEX"},
                                           ChartCase{"NQ", "BOTH"}, ChartCase{"ES", "ETF"},
                                           ChartCase{"AAPL", "ETF"}),
                         [](const auto& info) {
                             // Builds names such as NQ_ETF. Google Test accepts only letters,
                             // digits and underscores here, and each name has to be different.
                             return std::string(info.param.symbol) + "_" + info.param.gexSource;
                         });

// Goes through every built-in symbol with each gamma source and both VIX choices, 13 * 3 * 2 = 78
// combinations. The channels are gathered in a set because charts share many of them.
TEST(MarketSimulation, EveryBuiltInChartIsServed) {
    Harness h(kTuesdayMorning);
    const std::int64_t nowSec = kTuesdayMorning / 1000;
    QStringList symbols = MarketCatalog::stockSymbols();
    for (const auto& f : MarketCatalog::futures()) symbols.append(f.root);
    ASSERT_EQ(symbols.size(), 13);
    QSet<QString> all;
    for (const QString& symbol : symbols)
        for (const char* source : {"ETF", "INDEX", "BOTH"})
            for (const char* vix : {"30d", "1d"}) {
                const QStringList channels = MarketCatalog::chartChannels(
                    symbol, QLatin1String(source), QLatin1String(vix), nowSec);
                ASSERT_FALSE(channels.isEmpty()) << symbol.toStdString();
                for (const QString& ch : channels) all.insert(ch);
            }
    EXPECT_GT(all.size(), 100);
    for (const QString& ch : all) {
        SCOPED_TRACE(ch.toStdString());
        EXPECT_TRUE(h.market->serves(ch));
        const auto snap = h.market->snapshot(ch);
        ASSERT_TRUE(snap.has_value());
        EXPECT_TRUE(parseJson(*snap).isValid());
        EXPECT_GT(snap->size(), 20);
        h.market->channelActive(ch, true);
    }
    // Seventy seconds from an exact minute cross one minute boundary with ten seconds to spare, so
    // channels that speak once a minute are heard too.
    h.run(70 * 1000, 500);
    // Every subscribed channel but the catalogue has heard something live.
    for (const QString& ch : h.market->activeChannels()) {
        // These speak only when their content changes: the catalogue stays as it is, the contract
        // map waits for a roll and the levels for a new session, and neither falls within the run.
        if (ch == QLatin1String("meta:instruments") || ch == QLatin1String("meta:contracts") ||
            ch.startsWith(QLatin1String("derived:srlevels:")))
            continue;
        EXPECT_FALSE(h.on(ch).empty()) << ch.toStdString();
    }
}

TEST(MarketSimulation, ClosedMarketsStayQuietButKeepTheirHistory) {
    Harness h(utcMs("2026-12-19T17:00:00Z"));  // Saturday noon New York
    const std::int64_t nowSec = h.now / 1000;
    QStringList channels;
    for (const char* symbol : {"NQ", "AAPL"})
        channels += MarketCatalog::chartChannels(QLatin1String(symbol), QStringLiteral("ETF"),
                                                 QStringLiteral("30d"), nowSec);
    h.subscribe(channels);
    for (const QString& ch : channels) {
        // Passes over channels whose payload is not a list of candles. The rest must hold a full
        // history even with the market closed.
        if (ch.endsWith(QLatin1String(":trades")) || ch.endsWith(QLatin1String(":quote")) ||
            ch.startsWith(QLatin1String("derived:")) || ch.startsWith(QLatin1String("meta:")))
            continue;
        EXPECT_EQ(readCandles(*h.market->snapshot(ch)).size(),
                  ch.endsWith(QLatin1String(":1m")) ? 240u : 5000u)
            << ch.toStdString();
    }
    h.run(3 * 60 * 1000, 500);
    // Nothing at all may be published, derived channels included. The streamed text is evaluated
    // only when the check fails, so front() is not called on an empty list.
    EXPECT_TRUE(h.received.empty()) << h.received.front().channel.toStdString();
}

TEST(MarketSimulation, ANewSessionOfLevelsOpensAtTheNewYorkOpen) {
    Harness h(utcMs("2026-12-20T22:58:00Z"));  // Sunday 17:58 New York
    const QString channel = QStringLiteral("derived:srlevels:ES");
    h.subscribe({channel});
    // Five minutes from 17:58 pass the 18:00 open once and end at 18:03, so exactly one event is
    // expected.
    h.run(5 * 60 * 1000, 1000);
    const auto events = h.on(channel);
    ASSERT_EQ(events.size(), 1u);
    const JsonRef ref = parseJson(events.front());
    const auto sessions = readSrSessions(ref);
    // The event carries the new session alone, whereas a snapshot holds several.
    ASSERT_EQ(sessions.size(), 1u);
    const std::int64_t open = sessions.begin()->first;
    EXPECT_EQ(open, utcMs("2026-12-20T23:00:00Z") / 1000);
    EXPECT_EQ(open, SessionTime::sessionOpenSec(h.now / 1000, 1800));
    const SRSession& s = sessions.begin()->second;
    EXPECT_EQ(s.up.size(), 3u);
    EXPECT_EQ(s.dn.size(), 3u);
    EXPECT_LT(s.dn.front().price, s.openPrice);
    EXPECT_GT(s.up.front().price, s.openPrice);
}

// Each name is wrong in one way: a contract that is not current on this date, an unknown root or
// symbol, a suffix too many, or a kind of channel its instrument does not have. Subscribing to
// such a name must be harmless and bring nothing.
TEST(MarketSimulation, ChannelsItDoesNotKnowHaveNoData) {
    Harness h(kTuesdayMorning);
    for (const char* name :
         {"", "futures:NQM6", "futures:NQU6", "futures:XXH7", "futures:NQH7:depth", "stocks:IBM",
          "stocks:AAPL:1m:x", "derived:FOO", "derived:gexBubbles:FOO", "derived:srlevels:AAPL",
          "indices:I:VXN", "indices:I:VIX:trades", "meta:other", "futures:"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(h.market->serves(QLatin1String(name)));
        EXPECT_FALSE(h.market->snapshot(QLatin1String(name)).has_value());
        h.market->channelActive(QLatin1String(name), true);
    }
    h.run(5000);
    EXPECT_TRUE(h.received.empty());
}

TEST(MarketSimulation, LiveEventsArriveAtTheirRates) {
    Harness h(kTuesdayMorning);
    const std::int64_t start = kTuesdayMorning / 1000;
    const QStringList channels = MarketCatalog::chartChannels(
        QStringLiteral("NQ"), QStringLiteral("BOTH"), QStringLiteral("30d"), start);
    h.subscribe(channels);
    h.run(10 * 60 * 1000);

    double expected = 0;  // trades the NQ rate and the day's pattern promise
    const auto* nq = MarketCatalog::instrument(QStringLiteral("NQ"));
    // Adds up, second by second over the ten minutes, the base rate times the activity at that
    // time: a rate of 2 at an activity of 1.5 would add 3 trades. The count received may differ
    // from the sum by a tenth.
    for (std::int64_t t = start; t < start + 600; ++t)
        expected += nq->tradesPerSec * MarketCatalog::activity(nq->hours, t);
    const QString c = channels.front();
    const auto trades = h.on(c + QStringLiteral(":trades"));
    EXPECT_NEAR(static_cast<double>(trades.size()), expected, 0.1 * expected);
    // At least some trades have to come bundled, or the list sink would go untested.
    EXPECT_GT(std::count_if(h.received.begin(), h.received.end(),
                            [&](const Received& r) {
                                return r.batch && r.channel == c + QStringLiteral(":trades");
                            }),
              0);

    EXPECT_EQ(h.on(c).size(), 10u);  // one finished bar a minute
    // At least twelve updates a minute, one every five seconds on average.
    EXPECT_GE(h.on(c + QStringLiteral(":1m")).size(), 10u * 12);
    EXPECT_GT(h.on(c + QStringLiteral(":quote")).size(), trades.size() / 4);
    EXPECT_EQ(h.on(QStringLiteral("derived:QQQ")).size(), 60u);  // every ten seconds
    EXPECT_EQ(h.on(QStringLiteral("derived:NDX")).size(), 60u);
    for (const char* perMinute : {"derived:gexBubbles:QQQ", "derived:hfTriangles:QQQ",
                                  "derived:osc:QQQ", "derived:hfHistory:QQQ"}) {
        SCOPED_TRACE(perMinute);
        const auto events = h.on(QLatin1String(perMinute));
        // Six to eight events a minute on average, over ten minutes.
        EXPECT_GE(events.size(), 60u);
        EXPECT_LE(events.size(), 80u);
    }
    EXPECT_EQ(h.on(QStringLiteral("indices:I:VIX")).size(), 10u);
    EXPECT_EQ(h.on(QStringLiteral("meta:instruments")).size(), 0u);

    // Every event reads as its channel's records.
    for (const auto& p : h.on(c + QStringLiteral(":1m"))) ASSERT_EQ(readCandles(p).size(), 1u);
    for (const auto& p : h.on(QStringLiteral("derived:gexBubbles:QQQ"))) {
        const JsonRef ref = parseJson(p);
        const auto minutes = readMinutes(ref, "bubbles", "bubble");
        ASSERT_EQ(minutes.size(), 1u);
        EXPECT_FALSE(
            BubbleParser::bubblePts(minutes.begin()->first, minutes.begin()->second).empty());
    }
    for (const auto& p : h.on(QStringLiteral("derived:QQQ"))) {
        simdjson::dom::object o;
        const JsonRef ref = parseJson(p);
        ASSERT_FALSE((*ref).get(o));
        EXPECT_FALSE(StrikesParser::parse(*ref).empty());
        EXPECT_EQ(LevelsParser::parse(*ref).size(), 2u);
    }
}

// A client trades only at a quote that is fresh (ten seconds of feed time):
// in the quietest hours a book that stands still is sent again, stamped at
// the time it is sent, so the quote channel never falls silent while the
// market is open.
// A change-only feed: each quote says something new, stamped when it
// changed, and a busy market changes its book often.
TEST(MarketSimulation, AQuoteComesWhenItChangesAndOnlyThen) {
    // The same demands at a quiet hour, 03:00 New York, and at a busy one, 10:00.
    for (const char* at : {"2026-12-16T08:00:00Z", "2026-12-15T15:00:00Z"}) {
        SCOPED_TRACE(at);
        Harness h(utcMs(at));
        const QString quote = QStringLiteral("futures:NQH7:quote");
        h.subscribe({quote});
        std::int64_t oldest = 0;
        std::size_t quotes = 0;
        std::size_t repeated = 0;
        std::pair<double, double> last{0, 0};
        for (int step = 0; step < 10 * 60 * 10; ++step) {
            // The count before the step marks where the new events start, so each quote is looked
            // at once, right after the tick that brought it.
            const std::size_t before = h.on(quote).size();
            h.run(100);
            const std::vector<QByteArray> all = h.on(quote);
            for (std::size_t i = before; i < all.size(); ++i) {
                const JsonRef ref = parseJson(all[i]);
                simdjson::dom::object o;
                ASSERT_FALSE((*ref).get(o));
                const double ts = o["ts"].get_double().value_unsafe();
                const std::pair<double, double> q{o["bid"].get_double().value_unsafe(),
                                                  o["ask"].get_double().value_unsafe()};
                // Only bid and ask are compared: a quote with a new stamp but the same two prices
                // counts as repeated. The starting pair of zeros matches no real quote.
                if (q == last) ++repeated;
                last = q;
                // Keeps the greatest age of a quote on arrival, from its stamp to the clock after
                // the step.
                oldest = std::max(oldest, h.now - std::int64_t(ts));
                ++quotes;
            }
        }
        EXPECT_GT(quotes, 300u);
        EXPECT_EQ(repeated, 0u);
        EXPECT_LE(oldest, 2'100);
    }
}

TEST(MarketSimulation, AnUnsubscribedChannelFallsSilent) {
    Harness h(kTuesdayMorning);
    const QString trades = QStringLiteral("futures:NQH7:trades");
    h.market->channelActive(trades, true);
    h.run(5000);
    // Some trades must have come first, or the silence after unsubscribing would prove nothing.
    const std::size_t before = h.on(trades).size();
    EXPECT_GT(before, 0u);
    h.market->channelActive(trades, false);
    h.run(5000);
    EXPECT_EQ(h.on(trades).size(), before);
}

TEST(MarketSimulation, TheSameSeedGivesTheSameFirstMinute) {
    const QStringList channels =
        MarketCatalog::chartChannels(QStringLiteral("ES"), QStringLiteral("BOTH"),
                                     QStringLiteral("30d"), kTuesdayMorning / 1000);
    // Two markets share a seed and the third has another. The first pair must agree exactly; the
    // third must differ, which shows that the seed has an effect.
    Harness a(kTuesdayMorning, 11), b(kTuesdayMorning, 11), other(kTuesdayMorning, 12);
    for (Harness* h : {&a, &b, &other}) h->subscribe(channels);
    EXPECT_EQ(a.market->snapshot(channels.front()), b.market->snapshot(channels.front()));
    EXPECT_NE(a.market->snapshot(channels.front()), other.market->snapshot(channels.front()));
    a.run(60000);
    // 240 ticks instead of 600 over the same minute. Equal payloads, stamps included, mean that
    // events are placed by market time and not by the moment of the tick.
    b.run(60000, 250);  // ticked at another pace, the market is the same
    other.run(60000);
    ASSERT_GT(a.received.size(), 500u);
    const QString trades = channels.front() + QStringLiteral(":trades");
    EXPECT_EQ(a.on(trades), b.on(trades));
    EXPECT_NE(a.on(trades), other.on(trades));
    EXPECT_EQ(a.on(channels.front()), b.on(channels.front()));
    EXPECT_EQ(a.on(QStringLiteral("derived:gexBubbles:SPY")),
              b.on(QStringLiteral("derived:gexBubbles:SPY")));
    EXPECT_EQ(a.market->snapshot(QStringLiteral("derived:SPY")),
              b.market->snapshot(QStringLiteral("derived:SPY")));

    // What one subscribes to does not change the market: a market asked only
    // for trades sees the same trades.
    Harness lone(kTuesdayMorning, 11);
    lone.subscribe({trades});
    lone.run(60000);
    EXPECT_EQ(lone.on(trades), a.on(trades));
}

TEST(MarketSimulation, ContractMapAgreesWithTheContractsServed) {
    struct Case {
        const char* at;
        const char* nq;
        const char* gc;
        const char* cl;
    };
    // The last letter and digit name the delivery month and year: in NQH7, H is March and 7 is
    // 2027. The first two dates lie on either side of the index roll, where NQ changes and GC and
    // CL stay.
    for (const Case& c : {Case{"2026-03-11T15:00:00Z", "NQH6", "GCJ6", "CLJ6"},
                          Case{"2026-03-12T15:00:00Z", "NQM6", "GCJ6", "CLJ6"},
                          Case{"2026-06-20T15:00:00Z", "NQU6", "GCQ6", "CLQ6"},
                          Case{"2026-12-15T15:00:00Z", "NQH7", "GCG7", "CLF7"}}) {
        SCOPED_TRACE(c.at);
        Harness h(utcMs(c.at));
        const auto map = parseJson(*h.market->snapshot(QStringLiteral("meta:contracts")));
        simdjson::dom::object contracts;
        ASSERT_FALSE((*map)["map"].get(contracts));
        // Copies the text out, since a string_view points into the parsed document, and gives an
        // empty string when the value is not a text, so the comparison fails instead of the read.
        auto text = [](auto v) {
            std::string_view t;
            return v.get(t) ? std::string() : std::string(t);
        };
        EXPECT_EQ(text(contracts["NQ"]), c.nq);
        EXPECT_EQ(text(contracts["GC"]), c.gc);
        EXPECT_EQ(text(contracts["CL"]), c.cl);
        const auto catalog = parseJson(*h.market->snapshot(QStringLiteral("meta:instruments")));
        simdjson::dom::array futures;
        ASSERT_FALSE((*catalog)["catalog"]["futures"].get(futures));
        // Follows the path a client takes from the catalogue: a root leads to its contract in the
        // map, and that contract's channel must be served with a full history, as must the derived
        // channel of each listed source.
        for (auto f : futures) {
            const std::string root = text(f["sym"]);
            std::string_view contract;
            ASSERT_FALSE(contracts[root].get(contract)) << root;
            const QString channel =
                QStringLiteral("futures:") +
                QString::fromUtf8(contract.data(), static_cast<qsizetype>(contract.size()));
            EXPECT_TRUE(h.market->serves(channel)) << channel.toStdString();
            EXPECT_EQ(readCandles(*h.market->snapshot(channel)).size(), 5000u);
            simdjson::dom::array sources;
            ASSERT_FALSE(f["sources"].get(sources));
            for (auto s : sources)
                EXPECT_TRUE(
                    h.market->serves(QStringLiteral("derived:") + QString::fromStdString(text(s))));
        }
    }
}

TEST(MarketSimulation, TheContractMapRollsLive) {
    // The equity index roll of March 2026 comes at midnight New York before 12 March.
    Harness h(utcMs("2026-03-12T03:58:00Z"));
    h.subscribe({QStringLiteral("meta:contracts"), QStringLiteral("futures:NQH6:trades")});
    h.run(5 * 60 * 1000, 1000);
    const auto maps = h.on(QStringLiteral("meta:contracts"));
    // The run goes from two minutes before the roll to three minutes after it, and the map is sent
    // once, not repeated with each minute.
    ASSERT_EQ(maps.size(), 1u);
    EXPECT_TRUE(maps[0].contains("\"NQ\":\"NQM6\""));
    // The old contract stops being served at the roll even though its trades are still subscribed.
    EXPECT_FALSE(h.market->serves(QStringLiteral("futures:NQH6")));
    EXPECT_TRUE(h.market->serves(QStringLiteral("futures:NQM6")));
}

// Rebuilds each minute's bar from the trades published in it.
void expectCandlesFollowTrades(const Harness& h, const QString& chart, const PricePath& path) {
    SCOPED_TRACE(chart.toStdString());
    std::map<std::int64_t, Candle> fromTrades;
    std::int64_t lastTime = 0;
    for (const auto& p : h.on(chart + QStringLiteral(":trades"))) {
        const JsonRef ref = parseJson(p);
        const double price = num((*ref)["price"]);
        const auto tsMs = lenientInteger((*ref)["ts"]).value_or(0);
        // Stamps may repeat but not go back; the first and last trade of a minute, and so its open
        // and close, rest on this order.
        ASSERT_GE(tsMs, lastTime);
        lastTime = tsMs;
        // Milliseconds to the start of the minute in seconds, by whole division: 125000 / 60000 is
        // 2, times 60 is 120.
        const std::int64_t m = tsMs / 60000 * 60;
        // Only the first trade of a minute creates the bar and sets its open. The volume starts at
        // 0 because the size is added below for every trade, this first one included.
        auto [it, fresh] = fromTrades.try_emplace(m, Candle{m, price, price, price, price, 0});
        Candle& c = it->second;
        c.high = std::max(c.high, price);
        c.low = std::min(c.low, price);
        c.close = price;
        c.volume += num((*ref)["size"]);
    }
    // Guards against passing on next to no data, as do the two like checks below.
    ASSERT_GT(fromTrades.size(), 30u);
    std::map<std::int64_t, Candle> published;
    for (const auto& p : h.on(chart))
        for (const Candle& c : readCandles(p)) published[c.time] = c;
    ASSERT_GT(published.size(), 30u);
    std::size_t compared = 0;
    for (const auto& [m, bar] : published) {
        auto it = fromTrades.find(m);
        // Null when the path has no bar for the minute before, as after a break in trading; the
        // bar then opens at its first trade.
        const PricePath::Bar* before = path.barAt(m - 60);
        if (it == fromTrades.end()) {
            // A minute without trades stays flat at the last close.
            EXPECT_EQ(bar.open, bar.close);
            EXPECT_EQ(bar.volume, 0);
            continue;
        }
        // With a previous close of 99 and trades at 100 and 102, the bar opens at 99, its low
        // becomes 99 and its high stays 102. Leaving out the previous close would give an open and
        // low of 100.
        Candle expected = it->second;
        if (before) {
            // Minutes that run on open at the previous close.
            expected.open = path.price(before->c);
            expected.high = std::max(expected.high, expected.open);
            expected.low = std::min(expected.low, expected.open);
        }
        EXPECT_EQ(bar, expected) << m;
        ++compared;
    }
    EXPECT_GT(compared, 30u);
}

TEST(MarketSimulation, AnHourAtSixtyTimesKeepsCandlesConsistentWithTrades) {
    // The clock of a 60× run: 100 ms wall-clock ticks move the market 6 s.
    Harness h(utcMs("2026-12-15T19:30:00Z"));  // 14:30 New York, over the stock close
    const QStringList charts = {QStringLiteral("futures:ESH7"), QStringLiteral("stocks:AAPL")};
    for (const QString& c : charts)
        h.subscribe({c, c + QStringLiteral(":trades"), c + QStringLiteral(":1m")});
    // 600 ticks of six seconds, ten to each minute, so one tick has to bring out many trades and
    // still put each into the right bar.
    h.run(60 * 60 * 1000, 6000);
    expectCandlesFollowTrades(h, charts[0], *h.market->path(QStringLiteral("ES")));
    expectCandlesFollowTrades(h, charts[1], *h.market->path(QStringLiteral("AAPL")));
    // The stock market closed at 16:00: no bars after it.
    for (const auto& p : h.on(charts[1]))
        for (const Candle& c : readCandles(p)) EXPECT_TRUE(SessionTime::marketOpen(c.time, true));
}

// This clock follows real time, so no exact value can be expected: only that it does not begin
// before its start and does not run backwards.
TEST(MarketSimulation, ScaledClockRunsFromItsStart) {
    const auto clock = MarketSimulation::scaledClock(1000, 60);
    const std::int64_t first = clock();
    EXPECT_GE(first, 1000);
    EXPECT_GE(clock(), first);
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
