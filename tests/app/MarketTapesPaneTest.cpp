// Two named market tapes in the real pane with the program's panels on the
// stand-in stack, in real time: a quote channel that goes dead while the
// trades run 85 points down, and six bad prints 3 % under a quote that
// stands. The pane is grabbed after each, and its own drawing says where the
// market is: the newest candle on show and the last-price tag at the true
// market, the resting orders filled or standing as the true market made
// them.

#include "AppPanels.h"

#include "shell/ChartOverlay.h"
#include "shell/PaneViewTestSupport.h"
#include "shell/TweenNumber.h"
#include "support/FeedJson.h"

#include <QElapsedTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

namespace velmora::test {
namespace {
namespace VELMORA_UNITY_ID {

class MarketTapesPane : public StandInPaneFixture {
protected:
    void SetUp() override {
        installAppPanels();
        DevStack::Options o;
        o.seed = 37;
        startStack(o, QStringLiteral("VelmoraMarketTapesPaneTest-"), false);
        // The account on the market's clock, its market open whatever the
        // real time.
        SimEngine::Environment env;
        env.folder = dir_.filePath(QStringLiteral("sim-tapes"));
        env.wallClock = [this] { return double(stack_->market().nowMs()) / 1000; };
        env.futuresMarketOpen = [](std::int64_t) { return true; };
        sim_ = std::make_unique<SimEngine>(env);
    }

    void TearDown() override { stopStack(); }

    // A signed-in pane with the simulator on, its book live, long one.
    MainView& longPane(AppModel& model) {
        model.updateConfig([](GexConfig& c) { c.simEnabled = true; });
        MainView& pane = makePane(model, {1400, 900});
        EXPECT_TRUE(waitLong([&] {
            root_ = model.simRoot();
            return !root_.isEmpty() && !model.displayCandles().empty() && sim_->bookLive(root_) &&
                   ChartOverlay::drawable(model.viewport().vp(), pane.chartOverlay()->height());
        })) << qPrintable(sim_->bookState(root_).reason);
        EXPECT_TRUE(sim_->submit(root_, SimEngine::Side::buy, SimEngine::OrderType::market, 1));
        EXPECT_EQ(sim_->positions().value(root_).qty, 1);
        // From here on the market is the tape.
        trades_ = model.chartChannel() + QStringLiteral(":trades");
        quotes_ = model.chartChannel() + QStringLiteral(":quote");
        silenceChartMarket(model);
        QTest::qWait(300);
        return pane;
    }

    struct Event {
        int ms = 0;
        std::function<void()> run;
    };

    // Runs the events at their times from now, on the tape's own clock for
    // the stamps.
    void playInRealTime(std::vector<Event> events) {
        std::stable_sort(events.begin(), events.end(),
                         [](const Event& a, const Event& b) { return a.ms < b.ms; });
        QElapsedTimer clock;
        clock.start();
        for (const Event& e : events) {
            const qint64 wait = e.ms - clock.elapsed();
            if (wait > 0) QTest::qWait(int(wait));
            e.run();
        }
    }

    void send(const QString& channel, const QByteArray& json) {
        stack_->relay().publishThroughSilence(channel, {json});
    }
    void trade(double price, qint64 stampMs) { send(trades_, tradeJson(price, double(stampMs))); }
    void quote(double bid, double ask, qint64 stampMs) {
        send(quotes_, quoteJson(bid, ask, double(stampMs)));
    }

    // The pane once its frames and tags have settled: what it draws.
    QImage settledShot(MainView& pane, const QString& name) {
        ChartOverlay* overlay = pane.chartOverlay();
        EXPECT_TRUE(waitLong([&] { return !TweenTicker::shared().follows(overlay); }));
        overlay->repaint();
        QCoreApplication::processEvents();
        const QImage image = pane.window()->grab().toImage();
        std::printf("[shot] %s\n", qPrintable(saveShot(image, name)));
        return image;
    }

    // The newest candle on show closes within a sweep width of `market`,
    // the last-price tag reads that close, and the price axis spans it.
    static void drawsTheMarket(MainView& pane, AppModel& model, double market) {
        const double w = std::max(market * 0.001, 4 * 0.25);
        ASSERT_FALSE(model.displayCandles().empty());
        const double close = model.displayCandles().back().close;
        EXPECT_LE(std::fabs(close - market), w) << close << " drawn, the market at " << market;
        const QStringList texts = overlayTexts(pane);
        EXPECT_TRUE(texts.contains(ChartOverlay::fmtPrice(close))) << qPrintable(texts.join(u'|'));
        const Viewport vp = model.viewport().vp();
        EXPECT_LT(vp.minP, market);
        EXPECT_GT(vp.maxP, market);
        EXPECT_TRUE(pane.chartOverlay()->heldTagRect().isEmpty());
    }

    static int logged(const AppModel& model, const QString& prefix) {
        return int(
            std::count_if(model.logLines().begin(), model.logLines().end(),
                          [&](const AppModel::LogLine& l) { return l.text.startsWith(prefix); }));
    }

    QString root_;
    QString trades_;
    QString quotes_;
};

// The quote channel re-sends the book of before the fall, stamped anew,
// while the trades run 85 points down, one a second: the sell stop 40
// points under the market fires near its price, BUY MKT fills near the
// trades and not at the dead ask, and the chart follows the trades.
TEST_F(MarketTapesPane, ADeadQuoteWhileTheTradesRunDownLeavesTheChartWithTheTrades) {
    signIn();
    AppModel& model = makeModel();
    MainView& pane = longPane(model);
    if (HasFailure()) return;
    const double start = model.candles().back().close;
    const double tick = SimEngine::spec(root_)->tick;
    const double w = std::max(start * 0.001, 4 * tick);
    ASSERT_TRUE(sim_->submit(root_, SimEngine::Side::sell, SimEngine::OrderType::stop, 1,
                             std::nullopt, SimEngine::roundTick(root_, start - 40)));
    const auto at = [&](int k) { return SimEngine::roundTick(root_, start - 85.0 * k / 7) - tick; };
    const qint64 t0 = stack_->market().nowMs();
    std::vector<Event> events;
    for (int ms = 0; ms <= 9'500; ms += 250)
        events.push_back({ms, [&, ms] { quote(start - tick, start, t0 + ms); }});
    // Seven trades down, then the market stays at the bottom.
    for (int k = 1; k <= 9; ++k)
        events.push_back({k * 1'000, [&, k] { trade(at(std::min(k, 7)), t0 + k * 1'000); }});
    std::optional<double> bought;
    double tradesThen = 0;
    events.push_back({5'300, [&] {
                          // Once the pane has what was sent of the fall: a
                          // loaded machine reads it late, and the order would
                          // meet the market of a second before.
                          ASSERT_TRUE(drained(model));
                          tradesThen = at(5);
                          const qsizetype n = sim_->fills().size();
                          SimEngine::Refusal r;
                          EXPECT_TRUE(sim_->submit(root_, SimEngine::Side::buy,
                                                   SimEngine::OrderType::market, 1, std::nullopt,
                                                   std::nullopt, std::nullopt, &r))
                              << qPrintable(r.reason);
                          if (sim_->fills().size() > n) bought = sim_->fills().front().price;
                      }});
    playInRealTime(std::move(events));

    // The stop fired on the way down, at no better than its price and no
    // worse than the trade through it less a width.
    const auto stopFill =
        std::find_if(sim_->fills().cbegin(), sim_->fills().cend(),
                     [&](const SimEngine::Fill& f) { return f.side == SimEngine::Side::sell; });
    ASSERT_NE(stopFill, sim_->fills().cend());
    EXPECT_LE(stopFill->price, start - 40);
    EXPECT_GE(stopFill->price, at(4) - w);
    // BUY MKT near the trades, not at the dead ask.
    ASSERT_TRUE(bought.has_value());
    EXPECT_LE(*bought, tradesThen + w);
    EXPECT_LT(*bought, start - 20);
    EXPECT_EQ(sim_->positions().value(root_).qty, 1);
    EXPECT_EQ(logged(model, QStringLiteral("→ dropped trade ")), 0);
    EXPECT_EQ(logged(model, QStringLiteral("→ refused ")), 0);

    settledShot(pane, QStringLiteral("market-tape-dead-quote-85-points-down"));
    drawsTheMarket(pane, model, at(7));
    // The position is valued where the market is, not at the dead bid.
    const std::optional<double> mark = sim_->markPrice(root_, 1);
    ASSERT_TRUE(mark.has_value());
    EXPECT_LE(std::fabs(*mark - at(7)), w);
}

// Six prints 3 % under the market, 250 ms apart, while the quote stands
// unchanged and is re-sent; the trades come back to it. The stop 0.1 %
// under the market stands, BUY MKT in the middle of the burst fills at the
// ask, and the chart never shows the bad prints.
TEST_F(MarketTapesPane, SixBadPrintsUnderAStandingQuoteLeaveTheChartAtTheMarket) {
    signIn();
    AppModel& model = makeModel();
    MainView& pane = longPane(model);
    if (HasFailure()) return;
    const double start = model.candles().back().close;
    const double tick = SimEngine::spec(root_)->tick;
    const double w = std::max(start * 0.001, 4 * tick);
    const double stop = SimEngine::roundTick(root_, start * 0.999);
    ASSERT_TRUE(sim_->submit(root_, SimEngine::Side::sell, SimEngine::OrderType::stop, 1,
                             std::nullopt, stop));
    const double bad = SimEngine::roundTick(root_, start * 0.97);
    const qint64 t0 = stack_->market().nowMs();
    std::vector<Event> events;
    for (int ms = 0; ms <= 5'000; ms += 250)
        events.push_back({ms, [&, ms] { quote(start - tick, start, t0 + ms); }});
    events.push_back({100, [&] { trade(start, t0 + 100); }});
    for (int i = 0; i < 6; ++i)
        events.push_back({500 + 250 * i, [&, i] { trade(bad, t0 + 500 + 250 * i); }});
    std::optional<double> bought;
    events.push_back({1'200, [&] {
                          const qsizetype n = sim_->fills().size();
                          SimEngine::Refusal r;
                          EXPECT_TRUE(sim_->submit(root_, SimEngine::Side::buy,
                                                   SimEngine::OrderType::market, 1, std::nullopt,
                                                   std::nullopt, std::nullopt, &r))
                              << qPrintable(r.reason);
                          if (sim_->fills().size() > n) bought = sim_->fills().front().price;
                      }});
    events.push_back({1'300, [&] {
                          pane.chartOverlay()->repaint();
                          std::printf(
                              "[shot] %s\n",
                              qPrintable(saveShot(pane.window()->grab().toImage(),
                                                  QStringLiteral("market-tape-bad-burst-held"))));
                      }});
    // The trades come back right after the burst, as a market's do: well
    // inside the wait of its first print, however late a busy machine plays
    // the tape.
    for (int ms = 1'900; ms <= 5'000; ms += 250)
        events.push_back({ms, [&, ms] { trade(start, t0 + ms); }});
    playInRealTime(std::move(events));

    ASSERT_TRUE(waitLong([&] { return !model.heldPrice(); }));
    EXPECT_EQ(logged(model, QStringLiteral("→ dropped trade ") + QString::number(bad, 'g', 10)), 6);
    ASSERT_TRUE(bought.has_value());
    EXPECT_GE(*bought, start);
    EXPECT_LE(*bought, start + w);
    // Long two, the stop standing where it was.
    EXPECT_EQ(sim_->positions().value(root_).qty, 2);
    EXPECT_TRUE(std::any_of(sim_->orders().cbegin(), sim_->orders().cend(),
                            [&](const SimEngine::Order& o) { return o.stopPrice == stop; }));

    settledShot(pane, QStringLiteral("market-tape-bad-burst-given-up"));
    drawsTheMarket(pane, model, start);
    for (const Candle& c : model.displayCandles()) EXPECT_GT(c.low, start * 0.99);
    // The price axis does not stretch to them.
    EXPECT_GT(model.viewport().vp().minP, bad + w);
}

// A print 3 % under the market is held; then this thread is busy for longer
// than a print waits, while the quotes go on changing at the market. They
// reached the connection within the print's wait: they decide it, not the
// time that passed before this thread read them. The stop under the market
// stands.
TEST_F(MarketTapesPane, QuotesThatCameWhileTheProgramWasBusyDecideTheHeldPrint) {
    signIn();
    AppModel& model = makeModel();
    MainView& pane = longPane(model);
    if (HasFailure()) return;
    const double start = model.candles().back().close;
    const double tick = SimEngine::spec(root_)->tick;
    const double stop = SimEngine::roundTick(root_, start * 0.995);
    ASSERT_TRUE(sim_->submit(root_, SimEngine::Side::sell, SimEngine::OrderType::stop, 1,
                             std::nullopt, stop));
    const qint64 t0 = stack_->market().nowMs();
    quote(start - tick, start, t0);
    ASSERT_TRUE(waitLong([&] {
        const std::optional<SimEngine::Book> q = sim_->standingQuote(root_);
        return q && q->bid == start - tick && q->ask == start;
    }));
    const double bad = SimEngine::roundTick(root_, start * 0.97);
    const QString badText = QString::number(bad, 'g', 10);
    trade(bad, t0 + 100);
    ASSERT_TRUE(
        waitLong([&] { return logged(model, QStringLiteral("→ held trade ") + badText) == 1; }));

    QElapsedTimer busy;
    busy.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    quote(start, start + tick, t0 + 300);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    quote(start - tick, start, t0 + 500);
    const auto waitMs = qint64(MarketJudge::kDecideMs) + 1'500;
    std::this_thread::sleep_for(std::chrono::milliseconds(waitMs - busy.elapsed()));
    ASSERT_TRUE(model.relay().framesWaiting());

    ASSERT_TRUE(waitLong([&] { return !model.heldPrice(); }));
    EXPECT_EQ(logged(model, QStringLiteral("→ dropped trade ") + badText), 1);
    EXPECT_EQ(logged(model, QStringLiteral("→ new price level ")), 0);
    EXPECT_EQ(sim_->positions().value(root_).qty, 1);
    EXPECT_TRUE(std::any_of(sim_->orders().cbegin(), sim_->orders().cend(),
                            [&](const SimEngine::Order& o) { return o.stopPrice == stop; }));
    settledShot(pane, QStringLiteral("market-tape-busy-thread-held-print-given-up"));
    drawsTheMarket(pane, model, start);
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora::test
