// Bad prints in the real pane with the program's panels on the stand-in
// relay: after the quote channel went quiet for ten seconds, three trades at
// ten times the price; while quotes come, one trade
// 5 % below them. They are shown as held and then given up; the price axis,
// the bars, the last-price tag and the simulator stay at the market, and a
// stop-loss between the market and the bad print does not fire.

#include "AppPanels.h"

#include "shell/ChartOverlay.h"
#include "shell/PaneViewTestSupport.h"
#include "support/FeedJson.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cmath>

namespace velmora::test {
namespace {
namespace VELMORA_UNITY_ID {

class BadPrintsPane : public StandInPaneFixture {
protected:
    void SetUp() override {
        installAppPanels();
        since_.start();
        DevStack::Options o;
        o.seed = 29;
        startStack(o, QStringLiteral("VelmoraBadPrintsPaneTest-"), false);
        // The stand-in's market is open whatever the hour here: in the daily
        // break the engine would refuse the position these tests trade.
        SimEngine::Environment env;
        env.folder = dir_.filePath(QStringLiteral("sim-open"));
        env.futuresMarketOpen = [](std::int64_t) { return true; };
        sim_ = std::make_unique<SimEngine>(env);
    }

    void TearDown() override { stopStack(); }

    // The pane's arrival clock: the machine's until the test holds it, then
    // where the test moves it.
    double clockMs() const { return held_ ? heldMs_ : double(since_.elapsed()); }
    void holdClock() {
        heldMs_ = clockMs();
        held_ = true;
    }
    void moveClock(double ms) { heldMs_ += ms; }

    static int logged(const AppModel& model, const QString& prefix) {
        return int(
            std::count_if(model.logLines().begin(), model.logLines().end(),
                          [&](const AppModel::LogLine& l) { return l.text.startsWith(prefix); }));
    }

    QElapsedTimer since_;
    bool held_ = false;
    double heldMs_ = 0;
};

TEST_F(BadPrintsPane, ThreeTenfoldPrintsAfterAQuotePauseLeaveTheAxisAndTagAtTheMarket) {
    signIn();
    AppModel& model = makeModel(nullptr, [this] { return clockMs(); });
    MainView& pane = makePane(model, {1400, 800});
    ChartOverlay* overlay = pane.chartOverlay();
    ASSERT_TRUE(waitLong([&] {
        return !model.displayCandles().empty() && sim_->book(model.simRoot()).has_value() &&
               ChartOverlay::drawable(model.viewport().vp(), overlay->height());
    }));
    auto& relay = stack_->relay();
    const QString trades = model.chartChannel() + QStringLiteral(":trades");
    // From here the market and the pane's clock go on together by the
    // test's hand, a tick of the market at a time, each tick's messages
    // handled before the next: seconds of trading take what the pane takes
    // to read them.
    stack_->market().stop();
    ASSERT_TRUE(drained(model));
    holdClock();
    const auto tick = [&] {
        moveClock(100);
        return stepMarket(model, 100);
    };

    // The quotes stop for ten seconds; trades go on.
    relay.setChannelSilenced(model.chartChannel() + QStringLiteral(":quote"), true);
    for (int ms = 0; ms < 10'800; ms += 100) ASSERT_TRUE(tick());
    // The market's own trades pause too, so that nothing gives the bad
    // prints up before the pane is looked at.
    relay.setChannelSilenced(trades, true);
    const double market = model.candles().back().close;
    const double bad = std::round(market * 10);
    QList<QByteArray> prints;
    for (int i = 0; i < 3; ++i) {
        prints << tradeJson(bad, double(stack_->market().nowMs() + i));
    }
    relay.publishThroughSilence(trades, prints);
    const QString badText = QString::number(bad, 'g', 10);
    ASSERT_TRUE(waitLong([&] {
        return logged(model, QStringLiteral("→ held trade ") + badText) +
                   logged(model, QStringLiteral("→ new price level ")) >=
               3;
    }));
    EXPECT_EQ(model.heldPrice(), bad);
    EXPECT_EQ(logged(model, QStringLiteral("→ new price level ")), 0);

    // The frames and the tags settle.
    ASSERT_TRUE(waitLong([&] {
        overlay->repaint();
        return !overlay->heldTagRect().isEmpty();
    }));
    EXPECT_TRUE(paneSettled(pane));

    // The axis spans the market, not ten times it.
    const Viewport vp = model.viewport().vp();
    EXPECT_GT(vp.minP, market / 1.2);
    EXPECT_LT(vp.maxP, market * 1.2);
    const double close = model.displayCandles().back().close;
    EXPECT_LT(std::fabs(close / market - 1), 0.01);
    EXPECT_NE(sim_->lastPrice(model.simRoot()), bad);
    // The last-price tag and every tick of the axis read the market.
    const QStringList texts = overlayTexts(pane);
    EXPECT_TRUE(texts.contains(ChartOverlay::fmtPrice(close))) << qPrintable(texts.join(u'|'));
    for (double tick : ChartOverlay::priceTicks(overlay->height(), vp)) {
        EXPECT_GT(tick, market / 1.2);
        EXPECT_LT(tick, market * 1.2);
    }

    const QImage image = pane.window()->grab().toImage();
    saveShot(image, QStringLiteral("bad-prints-after-quote-pause"));
    // The held price shows in its amber frame in the axis, not as the price.
    const QRect where =
        overlay->heldTagRect().toAlignedRect().translated(overlay->mapTo(pane.window(), QPoint()));
    EXPECT_GT(
        countPixels(image, where, [](QColor c) { return near(c, ChartOverlay::heldAmber(), 40); }),
        40);

    // The market trades on at its level: the held prints are given up.
    relay.setChannelSilenced(trades, false);
    for (int ms = 0; ms < 30'000 && model.heldPrice(); ms += 100) ASSERT_TRUE(tick());
    EXPECT_FALSE(model.heldPrice());
    EXPECT_EQ(logged(model, QStringLiteral("→ dropped trade ") + badText), 3);
}

TEST_F(BadPrintsPane, OnePrintFivePercentBelowAFreshQuoteFiresNoStop) {
    signIn();
    // The pane's market runs on the test's clock from the print on: the
    // print stays held while the pane is looked at, however slowly this
    // thread gets to it, and the quotes that follow decide it.
    AppModel& model = makeModel(nullptr, [this] { return clockMs(); });
    // The position and its lines on the chart.
    model.updateConfig([](GexConfig& c) { c.simEnabled = true; });
    MainView& pane = makePane(model, {1400, 800});
    ChartOverlay* overlay = pane.chartOverlay();
    QString root;
    ASSERT_TRUE(waitLong([&] {
        root = model.simRoot();
        return !root.isEmpty() && !model.displayCandles().empty() && quoted(root) &&
               ChartOverlay::drawable(model.viewport().vp(), overlay->height());
    })) << qPrintable(sim_->bookState(root).reason);
    // Long one with its stop-loss half a per cent under the market, where
    // the pane shows it.
    const double tick = SimEngine::spec(root)->tick;
    const double market = sim_->book(root)->ask;
    const int slTicks = int(std::round(market * 0.005 / tick));
    ASSERT_TRUE(sim_->submit(root, SimEngine::Side::buy, SimEngine::OrderType::market, 1,
                             std::nullopt, std::nullopt,
                             SimEngine::BracketSpec{slTicks, 4 * slTicks}));
    ASSERT_EQ(sim_->positions().value(root).qty, 1);

    // From here the market is the test's: the stand-in's keeps quiet, and
    // what it sent before reaches the pane before the test's first message.
    auto& relay = stack_->relay();
    const QString trades = model.chartChannel() + QStringLiteral(":trades");
    const QString quotes = model.chartChannel() + QStringLiteral(":quote");
    silenceChartMarket(model);
    holdClock();
    const qint64 t0 = stack_->market().nowMs();
    // Each message goes out once the pane has handled the one before, at the
    // time the test's clock gives it. The test's stamps are after t0; what
    // the stand-in sent before it fell silent is stamped no later.
    auto handledTs = std::make_shared<double>(0);
    const auto inner = model.relay().onChannelMessage;
    model.relay().onChannelMessage = [inner, handledTs, trades, quotes](const QString& channel,
                                                                        const JsonRef& payload,
                                                                        const QString& kind) {
        inner(channel, payload, kind);
        double ts = 0;
        if ((channel == trades || channel == quotes) && payload &&
            payload.element()["ts"].get_double().get(ts) == simdjson::SUCCESS)
            *handledTs = ts;
    };
    const auto send = [&](const QString& channel, const QByteArray& json, qint64 ts) {
        relay.publishThroughSilence(channel, {json});
        return waitLong([&] { return *handledTs == double(ts); });
    };
    const auto quote = [&](double bid, double ask, int ms) {
        return send(quotes, quoteJson(bid, ask, double(t0 + ms)), t0 + ms);
    };
    const auto trade = [&](double price, int ms) {
        return send(trades, tradeJson(price, double(t0 + ms)), t0 + ms);
    };
    const double level = model.candles().back().close;
    const double ask = SimEngine::roundTick(root, level);
    ASSERT_TRUE(quote(ask - tick, ask, 1));

    const double bad = SimEngine::roundTick(root, level * 0.95);
    moveClock(100);
    ASSERT_TRUE(trade(bad, 100));
    const QString badText = QString::number(bad, 'g', 10);
    ASSERT_TRUE(
        waitLong([&] { return logged(model, QStringLiteral("→ held trade ") + badText) >= 1; }));
    ASSERT_TRUE(waitLong([&] {
        overlay->repaint();
        return !overlay->heldTagRect().isEmpty();
    }));
    saveShot(pane.window()->grab().toImage(),
             QStringLiteral("one-print-5-percent-below-fresh-quotes-held"));
    QTest::qWait(1000);
    QCoreApplication::processEvents();

    // No wick reaches it, the axis does not stretch to it, the stop stands.
    for (const Candle& c : model.displayCandles()) EXPECT_GT(c.low, level * 0.975);
    const Viewport vp = model.viewport().vp();
    EXPECT_GT(vp.minP, level * 0.975);
    EXPECT_EQ(sim_->positions().value(root).qty, 1);
    ASSERT_EQ(sim_->fills().size(), 1);
    EXPECT_TRUE(
        std::any_of(sim_->orders().cbegin(), sim_->orders().cend(),
                    [](const SimEngine::Order& o) { return o.tag == SimEngine::kStopLossTag; }));
    const QImage image = pane.window()->grab().toImage();
    saveShot(image, QStringLiteral("one-print-5-percent-below-fresh-quotes"));

    // The quotes that follow move at the market and do not come to it: once
    // its wait is over it is given up, and the position and its stop are as
    // they were.
    moveClock(250);
    ASSERT_TRUE(quote(ask, ask + tick, 350));
    moveClock(250);
    ASSERT_TRUE(quote(ask - tick, ask, 600));
    EXPECT_TRUE(model.heldPrice());
    moveClock(MarketJudge::kDecideMs - 500);
    EXPECT_TRUE(waitLong([&] { return !model.heldPrice(); }));
    EXPECT_EQ(logged(model, QStringLiteral("→ dropped trade ") + badText), 1);
    moveClock(500);
    ASSERT_TRUE(trade(ask, 2'600));
    EXPECT_EQ(sim_->positions().value(root).qty, 1);
    EXPECT_EQ(sim_->fills().size(), 1);
    EXPECT_EQ(logged(model, QStringLiteral("→ new price level ")), 0);
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora::test
