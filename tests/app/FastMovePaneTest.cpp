// A fast market in the real pane with the program's panels on the stand-in
// stack: about 0.7 % a second (150 NQ points), a trade every 50 ms and the
// quote every 250 ms at the price of 100 to 300 ms before. The chart follows
// the prints, and FLAT on the positions card closes the position in the
// middle of the move, at no better than the market offered.

#include "AppPanels.h"

#include "panels/SimPanel.h"
#include "panels/SimPositionsCard.h"
#include "shell/FloatingPanel.h"
#include "shell/PaneViewTestSupport.h"
#include "state/PrintFilter.h"

#include <QTimer>

#include <algorithm>
#include <cmath>

namespace velmora::test {
namespace {
namespace VELMORA_UNITY_ID {

class FastMovePane : public StandInPaneFixture {
protected:
    void SetUp() override {
        installAppPanels();
        DevStack::Options o;
        o.seed = 31;
        startStack(o, QStringLiteral("VelmoraFastMoveTest-"), false);
        // The account on the market's clock, its market open whatever the
        // real time.
        SimEngine::Environment env;
        env.folder = dir_.filePath(QStringLiteral("sim-fast-move"));
        env.wallClock = [this] { return double(stack_->market().nowMs()) / 1000; };
        env.futuresMarketOpen = [](std::int64_t) { return true; };
        sim_ = std::make_unique<SimEngine>(env);
    }

    void TearDown() override { stopStack(); }

    static int logged(const AppModel& model, const QString& prefix) {
        return int(
            std::count_if(model.logLines().begin(), model.logLines().end(),
                          [&](const AppModel::LogLine& l) { return l.text.startsWith(prefix); }));
    }
};

TEST_F(FastMovePane, FlatInTheMiddleOfAFastMoveClosesAtTheMarket) {
    signIn();
    AppModel& model = makeModel();
    model.updateConfig([](GexConfig& c) { c.simEnabled = true; });
    MainView& view = makePane(model, {1400, 900});
    QString root;
    ASSERT_TRUE(waitLong([&] {
        root = model.simRoot();
        return !root.isEmpty() && !model.displayCandles().empty() && sim_->bookLive(root);
    })) << qPrintable(sim_->bookState(root).reason);
    model.setSimPanelOpen(true);
    SimPanel* panel = nullptr;
    ASSERT_TRUE(waitLong([&] { return (panel = view.findChild<SimPanel*>()) != nullptr; }));
    ASSERT_TRUE(sim_->submit(root, SimEngine::Side::buy, SimEngine::OrderType::market, 2));
    ASSERT_EQ(sim_->positions().value(root).qty, 2);
    ASSERT_TRUE(
        waitLong([&] { return panel->positionsCard()->button(root, QStringLiteral("FLAT")); }));

    // The stand-in's own trades and quotes keep quiet: the move is these.
    auto& relay = stack_->relay();
    const QString trades = model.chartChannel() + QStringLiteral(":trades");
    const QString quotes = model.chartChannel() + QStringLiteral(":quote");
    // Its bars too: the stand-in's own minute bar would draw its market
    // over the move.
    const QString bars = model.chartChannel() + QStringLiteral(":1m");
    relay.setChannelSilenced(trades, true);
    relay.setChannelSilenced(quotes, true);
    relay.setChannelSilenced(bars, true);
    relay.setChannelSilenced(model.chartChannel(), true);
    QTest::qWait(300);
    const double start = model.candles().back().close;
    const double perMs = start * 0.007 / 1000;
    const auto at = [&](int ms) { return SimEngine::roundTick(root, start + perMs * ms); };
    const auto publish = [&](const QString& channel, const QByteArray& json) {
        relay.publishThroughSilence(channel, {json});
    };
    const auto num = [](double v) { return QByteArray::number(v, 'g', 17); };
    const int lags[] = {100, 300, 200, 150, 250, 100, 300, 200};
    double bid = 0, ask = 0;
    int flatAt = 0;
    // Stamped on the move's own clock: a slow machine delivers the move
    // late, not stretched.
    const qint64 t0 = stack_->market().nowMs();
    for (int ms = 50; ms <= 2'000; ms += 50) {
        const QByteArray ts = QByteArray::number(t0 + ms);
        publish(trades, "{\"price\":" + num(at(ms)) + ",\"ts\":" + ts + '}');
        if (ms % 250 == 0) {
            ask = at(ms - lags[(ms / 250) % 8]);
            bid = ask - SimEngine::spec(root)->tick;
            publish(quotes,
                    "{\"bid\":" + num(bid) + ",\"ask\":" + num(ask) + ",\"ts\":" + ts + '}');
        }
        QTest::qWait(50);
        if (ms == 1'000) {
            // FLAT where the trader presses it, in the middle of the move,
            // once the pane has what was sent of it: a loaded machine reads
            // the move late, and the press would meet the market of before.
            ASSERT_TRUE(drained(model));
            QTest::mouseClick(panel->positionsCard()->button(root, QStringLiteral("FLAT")),
                              Qt::LeftButton);
            flatAt = ms;
        } else if (ms == flatAt + 100) {
            saveShot(view.window()->grab().toImage(), QStringLiteral("fast-move-flat-pressed"));
        }
    }
    ASSERT_GT(flatAt, 0);
    EXPECT_EQ(sim_->positions().value(root).qty, 0);
    ASSERT_EQ(sim_->fills().size(), 2);
    const SimEngine::Fill& flat = sim_->fills().front();
    EXPECT_EQ(flat.side, SimEngine::Side::sell);
    // No more than the bid of a quote of the move (each lags its time by
    // up to 300 ms, a tick under its ask), and within the move.
    EXPECT_LE(flat.price, at(flatAt));
    EXPECT_GE(flat.price, at(flatAt - 550) - SimEngine::spec(root)->tick);
    EXPECT_EQ(logged(model, QStringLiteral("→ dropped trade ")), 0);
    EXPECT_EQ(logged(model, QStringLiteral("→ refused ")), 0);

    // The chart follows the prints to the top of the move; the panel steps
    // aside so that the newest bars show.
    ASSERT_TRUE(waitLong([&] { return model.displayCandles().back().close == at(2'000); }));
    for (QWidget* w = panel; w != nullptr && w != &view; w = w->parentWidget()) {
        if (qobject_cast<FloatingPanel*>(w) != nullptr) w->move(10, 60);
    }
    QTest::qWait(300);
    saveShot(view.window()->grab().toImage(), QStringLiteral("fast-move-flat-in-the-middle"));
    EXPECT_GE(model.displayCandles().back().high, at(2'000));
    relay.setChannelSilenced(trades, false);
    relay.setChannelSilenced(quotes, false);
    relay.setChannelSilenced(bars, false);
    relay.setChannelSilenced(model.chartChannel(), false);
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora::test
