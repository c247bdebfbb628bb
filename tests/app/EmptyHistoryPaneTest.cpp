// The stand-in restarts on another market and the pane reconnects, but the
// chart's first history of the new connection has no bars: in the real pane
// with the program's panels, the old market's bars go at once (the chart
// says it is loading, as a new chart does), and the new market's first bar
// is the chart's first.

#include "AppPanels.h"

#include "devstack/PricePath.h"
#include "shell/ChartOverlay.h"
#include "shell/PaneViewTestSupport.h"

#include <QLabel>

#include <algorithm>
#include <cmath>

namespace velmora::test {
namespace {
namespace VELMORA_UNITY_ID {

// The market's data, but the chart's history is empty and its ":1m" channel
// has none to send.
class NoChartHistory : public RelayDataSource {
public:
    NoChartHistory(RelayDataSource& market, QString chart)
        : market_(market), chart_(std::move(chart)) {}

    std::optional<QByteArray> snapshot(const QString& channel) override {
        if (channel == chart_) return QByteArray("{\"candles\":[]}");
        if (channel == chart_ + QStringLiteral(":1m")) return std::nullopt;
        return market_.snapshot(channel);
    }
    void channelActive(const QString& channel, bool active) override {
        market_.channelActive(channel, active);
    }

private:
    RelayDataSource& market_;
    QString chart_;
};

class EmptyHistoryPane : public StandInPaneFixture {
protected:
    void SetUp() override {
        installAppPanels();
        DevStack::Options o;
        o.seed = 3;
        startStack(o, QStringLiteral("VelmoraEmptyHistoryPaneTest-"), false);
    }

    void TearDown() override {
        stopStack();
        source_.reset();
    }

    static int logged(const AppModel& model, const QString& prefix) {
        return int(
            std::count_if(model.logLines().begin(), model.logLines().end(),
                          [&](const AppModel::LogLine& l) { return l.text.startsWith(prefix); }));
    }

    std::unique_ptr<NoChartHistory> source_;
};

TEST_F(EmptyHistoryPane, AnEmptyFirstHistoryAfterAReconnectionLeavesNoBarOfTheOldMarket) {
    signIn();
    AppModel& model = makeModel();
    MainView& pane = makePane(model, {1400, 800});
    ChartOverlay* overlay = pane.chartOverlay();
    ASSERT_TRUE(waitLong([&] {
        return model.displayCandles().size() > 100 &&
               ChartOverlay::drawable(model.viewport().vp(), overlay->height());
    }));
    const QString chart = model.chartChannel();

    // Another market behind the relay, stopped for now, whose chart history
    // is empty; the pane's connection drops and comes back.
    stack_->serveMarket(11);
    stack_->market().stop();
    stack_->call([&](DevStack& s) {
        source_ = std::make_unique<NoChartHistory>(s.market(), chart);
        s.relay().setDataSource(source_.get());
    });
    const std::int64_t reconnectedMinute = stack_->market().nowMs() / 60'000 * 60;
    stack_->relay().dropAllWithoutClose();
    const QString cleared = QStringLiteral("→ ") + chart +
                            QStringLiteral(
                                ": the relay's history has no bars; the bars held "
                                "before the connection are cleared");
    ASSERT_TRUE(waitLong([&] { return model.connected() && logged(model, cleared) == 1; }));
    QTest::qWait(300);
    pane.evaluate();
    QCoreApplication::processEvents();
    EXPECT_TRUE(model.candles().empty());
    EXPECT_TRUE(model.displayCandles().empty());
    EXPECT_TRUE(pane.loadingLabel()->isVisible());
    EXPECT_EQ(pane.loadingLabel()->text(), MainView::loadingText(chart));
    saveShot(pane.window()->grab().toImage(), QStringLiteral("empty-history-after-reconnect"));

    // The new market trades: its first bar is the chart's first.
    stack_->market().start();
    ASSERT_TRUE(waitLong([&] { return !model.displayCandles().empty(); }));
    QTest::qWait(300);
    pane.evaluate();
    QCoreApplication::processEvents();
    const double level = stack_->call([](DevStack& s) {
        const PricePath* nq = s.market().path(QStringLiteral("NQ"));
        return nq->price(nq->lastTrade().price);
    });
    for (const Candle& c : model.candles()) {
        EXPECT_GE(c.time, reconnectedMinute);
        EXPECT_LT(std::fabs(c.close / level - 1), 0.01) << c.close;
    }
    EXPECT_FALSE(pane.loadingLabel()->isVisible());
    saveShot(pane.window()->grab().toImage(), QStringLiteral("empty-history-then-the-first-bar"));
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora::test
