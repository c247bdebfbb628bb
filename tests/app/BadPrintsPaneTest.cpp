// Bad prints after the quotes pause, in the real pane with the program's
// panels on the stand-in relay: the quote channel goes quiet for longer than
// a quote stays fresh, then three trades at ten times the price come. They
// are shown as held; the price axis, the last-price tag and the simulator
// stay at the market.

#include "AppPanels.h"

#include "shell/ChartOverlay.h"
#include "shell/PaneViewTestSupport.h"
#include "shell/TweenNumber.h"

#include <algorithm>
#include <cmath>

namespace velmora::test {
namespace {
namespace VELMORA_UNITY_ID {

class BadPrintsPane : public StandInPaneFixture {
protected:
    void SetUp() override {
        installAppPanels();
        DevStack::Options o;
        o.seed = 29;
        startStack(o, QStringLiteral("VelmoraBadPrintsPaneTest-"), false);
    }

    void TearDown() override { stopStack(); }

    static int logged(const AppModel& model, const QString& prefix) {
        return int(std::count_if(model.logLines().begin(), model.logLines().end(),
                                 [&](const AppModel::LogLine& l) { return l.text.startsWith(prefix); }));
    }
};

TEST_F(BadPrintsPane, ThreeTenfoldPrintsAfterAQuotePauseLeaveTheAxisAndTagAtTheMarket) {
    signIn();
    AppModel& model = makeModel();
    MainView& pane = makePane(model, {1400, 800});
    ChartOverlay* overlay = pane.chartOverlay();
    ASSERT_TRUE(waitLong([&] {
        return !model.displayCandles().empty() && sim_->book(model.simRoot()).has_value() &&
               ChartOverlay::drawable(model.viewport().vp(), overlay->height());
    }));
    RelayServer& relay = stack_->relay();
    const QString trades = model.chartChannel() + QStringLiteral(":trades");

    // The quotes stop for longer than a quote stays fresh; trades go on.
    relay.setChannelSilenced(model.chartChannel() + QStringLiteral(":quote"), true);
    QTest::qWait(int(PrintFilter::kQuoteFreshMs) + 800);
    // The market's own trades pause too, so that nothing gives the bad
    // prints up before the pane is looked at.
    relay.setChannelSilenced(trades, true);
    QTest::qWait(300);
    const double market = model.candles().back().close;
    const double bad = std::round(market * 10);
    relay.setChannelSilenced(trades, false);
    for (int i = 0; i < 3; ++i) {
        relay.publishEvent(trades, "{\"price\":" + QByteArray::number(bad, 'g', 17) + ",\"ts\":" +
                                       QByteArray::number(stack_->market().nowMs() + i) + '}');
    }
    relay.setChannelSilenced(trades, true);
    const QString badText = QString::number(bad, 'g', 10);
    ASSERT_TRUE(waitLong([&] {
        return logged(model, QStringLiteral("→ held trade ") + badText) +
                   logged(model, QStringLiteral("→ new price level ")) >= 3;
    }));
    EXPECT_EQ(model.heldPrice(), bad);
    EXPECT_EQ(logged(model, QStringLiteral("→ new price level ")), 0);

    // The frames and the tags settle.
    ASSERT_TRUE(waitLong([&] {
        overlay->repaint();
        return !overlay->heldTagRect().isEmpty();
    }));
    QTest::qWait(1500);
    EXPECT_TRUE(waitLong([&] { return !TweenTicker::shared().follows(overlay); }));
    QCoreApplication::processEvents();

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
    const QRect where = overlay->heldTagRect().toAlignedRect().translated(
        overlay->mapTo(pane.window(), QPoint()));
    EXPECT_GT(countPixels(image, where,
                          [](QColor c) { return near(c, ChartOverlay::heldAmber(), 40); }),
              40);

    // The market trades on at its level: the held prints are given up.
    relay.setChannelSilenced(trades, false);
    EXPECT_TRUE(waitLong([&] { return !model.heldPrice(); }));
    EXPECT_EQ(logged(model, QStringLiteral("→ dropped trade ") + badText), 3);
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora::test
