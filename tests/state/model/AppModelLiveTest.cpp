// Live bars of a pane on the stand-in market: trades against the newest bar,
// the bar roll in and out of market hours, the coalesced display rebuild,
// the timeframe's aggregation and the prints that must never reach a bar.

#include "state/model/MarketPaneSupport.h"

#include "feed/SessionLines.h"
#include "feed/SessionTime.h"
#include "support/FeedJson.h"

#include <QSignalSpy>

#include <cmath>

namespace velmora::test {
namespace {
namespace VELMORA_UNITY_ID {

// A New York wall-clock time, as epoch milliseconds.
qint64 newYork(const char* localIso) {
    QDateTime t = QDateTime::fromString(QString::fromLatin1(localIso), Qt::ISODate);
    t.setTimeZone(QTimeZone("America/New_York"));
    return t.toMSecsSinceEpoch();
}

class LiveBars : public MarketPaneTest {
protected:
    void trade(AppModel& model, double price, std::optional<double> tsMs) {
        model.onChannelMessage(model.chartChannel() + QStringLiteral(":trades"),
                               json(tradeJson(price, tsMs)), QStringLiteral("event"));
    }

    // The market quotes where it trades: a trade far from the quote would
    // wait for the quotes to follow it.
    void quoteAt(AppModel& model, double price) {
        model.onChannelMessage(model.chartChannel() + QStringLiteral(":quote"),
                               json("{\"bid\":" + QByteArray::number(price - 0.25, 'f', 2) +
                                    ",\"ask\":" + QByteArray::number(price, 'f', 2) + '}'),
                               QStringLiteral("event"));
    }

    // Runs the per-message bar-roll check without anything else happening.
    static void poke(AppModel& model) {
        model.onChannelMessage(QStringLiteral("test:nothing"), json("{}"), QStringLiteral("event"));
    }
};

TEST_F(LiveBars, TradesMoveTheNewestBarOpenTheNextOrChangeNothing) {
    AppModel& model = openNq();
    const Candle base = model.candles().back();
    const double t0 = double(base.time) * 1000;  // the newest bar's minute
    const double c = base.close;
    const std::size_t bars = model.candles().size();

    struct Step {
        const char* name;
        double price;
        double tsMs;
        Candle last;  // the newest bar afterwards
        std::size_t added;
        double simLast;  // the simulator's last price afterwards
    };
    const std::vector<Step> steps{
        {"same minute, new high",
         c + 10,
         t0 + 30'000,
         {base.time, base.open, std::max(base.high, c + 10), base.low, c + 10, base.volume},
         0,
         c + 10},
        {"same minute, new low",
         c - 20,
         t0 + 59'999,
         {base.time, base.open, std::max(base.high, c + 10), std::min(base.low, c - 20), c - 20,
          base.volume},
         0,
         c - 20},
        {"whole next minute opens at the last close",
         c - 5,
         t0 + 60'000,
         {base.time + 60, c - 20, c - 5, c - 20, c - 5, 0},
         1,
         c - 5},
        {"a minute skipped",
         c - 30,
         t0 + 185'000,
         {base.time + 180, c - 5, c - 5, c - 30, c - 30, 0},
         2,
         c - 30},
        // Older than the market it came into: the price is the newer trade's.
        {"older trade",
         c - 25,
         t0 + 179'999,
         {base.time + 180, c - 5, c - 5, c - 30, c - 30, 0},
         2,
         c - 30},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        clockMs_ = qint64(s.tsMs);  // each trade is a fresh one
        quoteAt(model, s.price);
        trade(model, s.price, s.tsMs);
        EXPECT_EQ(model.candles().size(), std::min<std::size_t>(bars + s.added, 5000));
        EXPECT_EQ(model.candles().back(), s.last);
        EXPECT_EQ(sim_->lastPrice(QStringLiteral("NQ")), s.simLast);
    }
    // The display follows within a rebuild.
    ASSERT_TRUE(waitFor([&] { return model.displayCandles() == model.candles(); }));
    EXPECT_FALSE(
        logged(model, model.chartChannel() + QStringLiteral(":trades [event] → { price, ts }")));
}

TEST_F(LiveBars, UnusablePricesAndStampsReachNeitherBarsNorSimulator) {
    AppModel& model = openNq();
    const std::vector<Candle> bars = model.candles();
    const double c = bars.back().close;
    sim_->onTrade(QStringLiteral("NQ"), c);
    const double now = double(clockMs_);
    struct Case {
        const char* name;
        QByteArray payload;
    };
    const std::vector<Case> cases{
        {"two minutes ahead", tradeJson(c + 1, now + 120'000)},
        {"stamp not finite",
         "{\"price\":" + QByteArray::number(c + 1, 'g', 17) + ",\"ts\":\"inf\"}"},
        {"stamp beyond any minute",
         "{\"price\":" + QByteArray::number(c + 1, 'g', 17) + ",\"ts\":1e300}"},
        {"zero price", tradeJson(0, now)},
        {"negative price", tradeJson(-c, now)},
        {"a thousand times the last", tradeJson(c * 1001, now)},
        {"a thousandth of the last", tradeJson(c / 1001, now)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        model.onChannelMessage(model.chartChannel() + QStringLiteral(":trades"), json(k.payload),
                               QStringLiteral("event"));
        EXPECT_EQ(model.candles(), bars);
        EXPECT_EQ(sim_->lastPrice(QStringLiteral("NQ")), c);
    }
    // Clocks differ: a stamp less than a minute ahead still counts.
    trade(model, c + 1, now + 30'000);
    EXPECT_EQ(sim_->lastPrice(QStringLiteral("NQ")), c + 1);

    // Bars stamped in the future never land either.
    const qint64 ahead = (clockMs_ / 60000 + 5) * 60000;
    const std::size_t count = model.candles().size();
    model.onChannelMessage(model.chartChannel() + QStringLiteral(":1m"),
                           json(R"({"minuteTs":)" + QByteArray::number(ahead / 1000) +
                                R"(,"candle":{"o":1,"h":2,"l":1,"c":2,"v":3}})"),
                           QStringLiteral("event"));
    EXPECT_EQ(model.candles().size(), count);
}

TEST_F(LiveBars, TradesBeforeTheFirstBarOnlyReachTheSimulator) {
    AppModel& model = openNq();
    // A contract the market does not serve: no bars ever arrive. The contract
    // map has been seen already, so it does not roll the chart back.
    model.openChart(QStringLiteral("futures:NQZ9"), QString());
    ASSERT_TRUE(opened(model, QStringLiteral("futures:NQZ9")));
    ASSERT_TRUE(drained(model));
    QSignalSpy rebuilt(&model, &AppModel::candlesChanged);
    trade(model, 20000, std::nullopt);  // no stamp: now
    EXPECT_TRUE(model.candles().empty());
    EXPECT_EQ(sim_->lastPrice(QStringLiteral("NQ")), 20000);
    QTest::qWait(50);
    EXPECT_EQ(rebuilt.count(), 0);
}

TEST_F(LiveBars, AHundredTradesInOneBurstRebuildTheDisplayOnce) {
    AppModel& model = openNq();
    ASSERT_TRUE(drained(model));
    QSignalSpy rebuilt(&model, &AppModel::candlesChanged);
    const double c = model.candles().back().close;
    const double ts = double(model.candles().back().time) * 1000 + 1000;
    clockMs_ = qint64(ts);
    for (int i = 0; i < 100; ++i) trade(model, c + (i % 7) * 0.25, ts + i);
    EXPECT_EQ(rebuilt.count(), 0);
    ASSERT_TRUE(waitFor([&] { return rebuilt.count() >= 1; }));
    QTest::qWait(100);  // room for a second rebuild, which must not come
    EXPECT_EQ(rebuilt.count(), 1);
    EXPECT_EQ(model.displayCandles().back().close, model.candles().back().close);
}

TEST_F(LiveBars, CandleMessagesRebuildAtOnceAndPriceRisingComparesCloses) {
    AppModel& model = openNq();
    const std::int64_t t = model.candles().back().time + 60;
    // Bars near the market's level: one far from it would be a bad print.
    const double b = std::round(model.candles().back().close);
    clockMs_ = t * 1000 - 1000;  // no roll into t: each bar comes from a message
    const auto bar = [&](double close, const QString& kind = QStringLiteral("event")) {
        model.onChannelMessage(model.chartChannel() + QStringLiteral(":1m"),
                               json(R"({"minuteTs":)" + QByteArray::number(t) +
                                    R"(,"candle":{"o":)" + QByteArray::number(b) + R"(,"h":)" +
                                    QByteArray::number(std::max(b + 1, close)) + R"(,"l":)" +
                                    QByteArray::number(b - 2) + R"(,"c":)" +
                                    QByteArray::number(close) + R"(,"v":1}})"),
                               kind);
    };
    QSignalSpy rebuilt(&model, &AppModel::candlesChanged);
    bar(b);
    EXPECT_EQ(rebuilt.count(), 1);  // at once, not coalesced
    EXPECT_EQ(model.lastSeenClose(), b);
    bar(b - 1);
    EXPECT_FALSE(model.priceRising());
    bar(b - 1);
    EXPECT_TRUE(model.priceRising());  // equal counts as rising
    bar(b - 2);
    EXPECT_FALSE(model.priceRising());

    // A chart opened anew: its first rebuild, even at a higher close, leaves
    // the flag as it was (no event runs in between, so no other snapshot
    // comes first). Bars the subscription before sent after it are not the
    // new chart's: only its own snapshot starts it.
    model.reloadChart();
    ASSERT_TRUE(model.candles().empty());
    bar(b + 100);
    ASSERT_TRUE(model.candles().empty());
    bar(b + 100, QStringLiteral("snapshot"));
    ASSERT_EQ(model.candles().size(), 1u);
    EXPECT_FALSE(model.priceRising());
}

TEST_F(LiveBars, BarRollAddsOneFlatBarOnlyWhileTheMarketIsOpen) {
    AppModel& model = openNq();
    const Candle last = model.candles().back();
    const std::size_t bars = model.candles().size();

    // Five quiet minutes later, on a Tuesday morning: one bar, not five.
    clockMs_ = (last.time + 5 * 60) * 1000 + 2'000;
    poke(model);
    ASSERT_EQ(model.candles().size(), std::min<std::size_t>(bars + 1, 5000));
    EXPECT_EQ(model.candles().back(),
              (Candle{last.time + 300, last.close, last.close, last.close, last.close, 0}));
    EXPECT_EQ(model.displayCandles().back(), model.candles().back());
    poke(model);
    EXPECT_EQ(model.candles().back().time, last.time + 300);
    EXPECT_EQ(model.candles()[model.candles().size() - 2], last);

    // A trade later in that minute moves the rolled bar.
    trade(model, last.close + 3, double(clockMs_ + 1000));
    EXPECT_EQ(model.candles().back().high, last.close + 3);
    EXPECT_EQ(model.candles().back().open, last.close);

    // The timer rolls by itself at the next minute.
    clockMs_ = (last.time + 6 * 60) * 1000 + 500;
    ASSERT_TRUE(waitFor([&] { return model.candles().back().time == last.time + 360; }));

    // Saturday: the futures market is shut.
    clockMs_ = newYork("2026-12-19T12:00:30");
    poke(model);
    EXPECT_EQ(model.candles().back().time, last.time + 360);
}

TEST_F(LiveBars, StockChartRollsOnlyInNewYorkHours) {
    signInAuth();
    AppModel& model = makeMarketModel();
    ASSERT_TRUE(connected(model));
    model.switchSymbol(QStringLiteral("AAPL"));
    ASSERT_TRUE(waitFor([&] {
        return model.chartChannel() == QStringLiteral("stocks:AAPL") && !model.candles().empty();
    }, kSnapshotWaitMs));
    const std::int64_t last = model.candles().back().time;
    // Tuesday 19:00 in New York: futures trade, stocks do not.
    clockMs_ = newYork("2026-12-15T19:00:30");
    poke(model);
    EXPECT_EQ(model.candles().back().time, last);
    clockMs_ = newYork("2026-12-16T10:00:30");
    poke(model);
    EXPECT_EQ(model.candles().back().time, clockMs_ / 60000 * 60);
}

TEST_F(LiveBars, TimeframeAggregatesToItsBucketsAndRebuildsAtOnce) {
    AppModel& model = openNq();
    const std::vector<Candle>& one = model.candles();
    for (const int tf : {5, 15}) {
        SCOPED_TRACE(tf);
        QSignalSpy rebuilt(&model, &AppModel::candlesChanged);
        model.setTimeframe(tf);
        EXPECT_EQ(rebuilt.count(), 1);
        const std::vector<Candle>& shown = model.displayCandles();
        ASSERT_FALSE(shown.empty());
        // Each shown bar is its bucket's bars merged; the buckets partition the bars.
        std::size_t i = 0;
        for (const Candle& b : shown) {
            EXPECT_EQ(b.time % (tf * 60), 0);
            ASSERT_LT(i, one.size());
            Candle merged{b.time, one[i].open, one[i].high, one[i].low, one[i].close, 0};
            for (; i < one.size() && one[i].time < b.time + tf * 60; ++i) {
                ASSERT_GE(one[i].time, b.time);
                merged.high = std::max(merged.high, one[i].high);
                merged.low = std::min(merged.low, one[i].low);
                merged.close = one[i].close;
                merged.volume += one[i].volume;
            }
            EXPECT_EQ(b, merged);
        }
        EXPECT_EQ(i, one.size());
    }
    model.setTimeframe(1);
    EXPECT_EQ(model.displayCandles(), model.candles());
}

TEST_F(LiveBars, BarsStayCappedAt5000AndTheNewestBarRedrawsTheSessionLines) {
    AppModel& model = openNq();
    // 5000 bars ending at the current minute.
    const std::int64_t end = (clockMs_ / 60000) * 60;
    QByteArray candles = "{\"candles\":[";
    // Each bar a little higher. The oldest session's first bar is not its
    // open (the history is cut there), so neither its open nor its range is
    // drawn; its support level starts at its first bar, and dropping the
    // oldest bar moves it.
    for (std::int64_t i = 5000; i-- > 0;) {
        const QByteArray p = QByteArray::number(20000 + double(5000 - i) * 0.25, 'f', 2);
        candles += "{\"ts\":" + QByteArray::number((end - i * 60) * 1000) + ",\"o\":" + p +
                   ",\"h\":" + p + ",\"l\":" + p + ",\"c\":" + p + ",\"v\":1}";
        if (i > 0) candles += ',';
    }
    candles += "]}";
    model.onChannelMessage(model.chartChannel(), json(candles), QStringLiteral("snapshot"));
    ASSERT_EQ(model.candles().size(), 5000u);
    EXPECT_EQ(model.candles().back().time, end);
    // A support/resistance message draws the lines of these bars, with a
    // level for the oldest session.
    const std::int64_t oldestSession = SessionTime::sessionOpenSec(end - 4999 * 60, 1800);
    const QByteArray key = QByteArray::number(qint64(oldestSession));
    model.onChannelMessage(model.srChannel(),
                           json("{\"sessions\":{\"" + key + "\":{\"sessionOpenTs\":" + key +
                                ",\"up\":[{\"price\":20100,\"i\":1}]}}}"),
                           QStringLiteral("event"));
    ASSERT_EQ(model.srSessions().count(oldestSession), 1u);

    const auto expectedLines = [&] {
        return SessionLines::build(model.candles(), model.srSessions(), model.sessionHHMM());
    };
    const std::vector<OverlayLine> atCap = model.srLines();
    ASSERT_EQ(atCap, expectedLines());

    // A trade opens the next minute: the oldest bar goes, the lines follow.
    clockMs_ = end * 1000 + 59'000;
    quoteAt(model, 21300);
    trade(model, 21300, double(end + 60) * 1000);
    EXPECT_EQ(model.candles().size(), 5000u);
    EXPECT_EQ(model.candles().front().time, end - 4998 * 60);
    EXPECT_EQ(model.candles().back().time, end + 60);
    EXPECT_NE(model.srLines(), atCap);
    EXPECT_EQ(model.srLines(), expectedLines());

    // The bar roll at the cap does the same.
    const std::vector<OverlayLine> beforeRoll = model.srLines();
    clockMs_ = (end + 120) * 1000 + 1000;
    poke(model);
    EXPECT_EQ(model.candles().size(), 5000u);
    EXPECT_EQ(model.candles().back().time, end + 120);
    EXPECT_NE(model.srLines(), beforeRoll);
    EXPECT_EQ(model.srLines(), expectedLines());
}

TEST_F(LiveBars, PairedFutureTradesMoveOnlyThePairsBars) {
    AppModel& model = openNq();
    const std::vector<Candle> chart = model.candles();
    const Candle last = model.secondaryCandles().back();
    const QString trades = model.secondaryChannel() + QStringLiteral(":trades");
    clockMs_ = (last.time + 60) * 1000 + 1000;
    model.onChannelMessage(trades, json(tradeJson(last.close + 2, double(clockMs_))),
                           QStringLiteral("event"));
    EXPECT_EQ(model.secondaryCandles().back(),
              (Candle{last.time + 60, last.close, last.close + 2, last.close, last.close + 2, 0}));
    const std::size_t pair = model.secondaryCandles().size();
    model.onChannelMessage(trades, json(tradeJson(last.close - 1, double(last.time) * 1000 - 1)),
                           QStringLiteral("event"));
    EXPECT_EQ(model.secondaryCandles().size(), pair);
    EXPECT_EQ(model.secondaryCandles().back().close, last.close + 2);
    EXPECT_EQ(model.candles().back().close, chart.back().close);
    EXPECT_NE(sim_->lastPrice(QStringLiteral("ES")), last.close + 2);
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora::test
