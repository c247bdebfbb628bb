// Trades stamped an hour ahead among the stand-in market's own, in the real
// pane with the program's panels: ten of them within a few seconds move
// neither the feed's clock nor the newest bar, and the last-price tag keeps
// following the market's trades.

#include "AppPanels.h"

#include "devstack/PricePath.h"
#include "shell/ChartOverlay.h"
#include "shell/PaneViewTestSupport.h"
#include "shell/TweenNumber.h"

#include <algorithm>
#include <utility>

namespace velmora::test {
namespace {
namespace VELMORA_UNITY_ID {

class FeedClockPane : public StandInPaneFixture {
protected:
    void SetUp() override {
        installAppPanels();
        DevStack::Options o;
        o.seed = 31;
        startStack(o, QStringLiteral("VelmoraFeedClockPaneTest-"), false);
    }

    void TearDown() override { stopStack(); }

    static int logged(const AppModel& model, const QString& prefix) {
        return int(
            std::count_if(model.logLines().begin(), model.logLines().end(),
                          [&](const AppModel::LogLine& l) { return l.text.startsWith(prefix); }));
    }
};

TEST_F(FeedClockPane, TenTradesStampedAnHourAheadLeaveTheLastPriceTagWithTheMarket) {
    signIn();
    AppModel& model = makeModel();
    MainView& pane = makePane(model, {1400, 800});
    ChartOverlay* overlay = pane.chartOverlay();
    ASSERT_TRUE(waitLong([&] {
        return !model.displayCandles().empty() &&
               ChartOverlay::drawable(model.viewport().vp(), overlay->height());
    }));
    auto& relay = stack_->relay();
    auto& market = stack_->market();
    const QString trades = model.chartChannel() + QStringLiteral(":trades");
    // The pane learns the feed's clock from the market's own trades.
    QTest::qWait(2000);

    // Ten trades at the market's price stamped an hour ahead, one every
    // 0.4 s, among the market's trades.
    for (int i = 0; i < 10; ++i) {
        const double price = model.candles().back().close;
        relay.publishEvent(trades, "{\"price\":" + QByteArray::number(price, 'g', 17) + ",\"ts\":" +
                                       QByteArray::number(market.nowMs() + 3'600'000) + '}');
        QTest::qWait(400);
    }
    // The market trades on; the newest bar follows it.
    std::vector<double> closes;
    for (int i = 0; i < 30; ++i) {
        QTest::qWait(100);
        const double close = model.displayCandles().back().close;
        if (closes.empty() || closes.back() != close) closes.push_back(close);
    }
    EXPECT_GE(closes.size(), 3u) << "the newest bar stood still";

    // The market's trades stop reaching the pane: it shows the last of them.
    // The last trade that went out and its minute, as the channels go quiet.
    const QString bars = model.chartChannel() + QStringLiteral(":1m");
    const std::pair<double, std::int64_t> lastOut = stack_->call([&](DevStack& s) {
        s.relay().setChannelSilenced(trades, true);
        s.relay().setChannelSilenced(bars, true);
        const PricePath* nq = s.market().path(QStringLiteral("NQ"));
        return std::pair(nq->price(nq->lastTrade().price), s.market().nowMs() / 60'000 * 60);
    });
    const double last = lastOut.first;
    const std::int64_t minute = lastOut.second;
    QTest::qWait(500);
    ASSERT_TRUE(waitLong([&] { return model.displayCandles() == model.candles(); }));
    const Candle newest = model.candles().back();
    EXPECT_GE(newest.time, minute);
    EXPECT_LE(newest.time, market.nowMs() / 1000) << "a bar ahead of the market's minute";
    EXPECT_DOUBLE_EQ(newest.close, last);
    EXPECT_EQ(logged(model, QStringLiteral("→ feed clock")), 0)
        << qPrintable(lastLogLines(model, 30));

    // The tag settles on the market's last trade.
    QTest::qWait(1500);
    EXPECT_TRUE(waitLong([&] { return !TweenTicker::shared().follows(overlay); }));
    QCoreApplication::processEvents();
    const QStringList texts = overlayTexts(pane);
    EXPECT_TRUE(texts.contains(ChartOverlay::fmtPrice(last))) << qPrintable(texts.join(u'|'));
    saveShot(pane.window()->grab().toImage(), QStringLiteral("feed-clock-stamps-an-hour-ahead"));
    relay.setChannelSilenced(trades, false);
    relay.setChannelSilenced(model.chartChannel() + QStringLiteral(":1m"), false);
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora::test
