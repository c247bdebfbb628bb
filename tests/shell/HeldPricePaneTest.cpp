// What a pane shows of prices it cannot vouch for yet: a trade far from the
// market waits for confirmation and is shown as held, not as the last price;
// the levels readout says "--" until levels arrive. Real panes in windows on
// the whole stand-in stack.

#include "PaneViewTestSupport.h"

#include "shell/ChartOverlay.h"
#include "shell/CrosshairHudOverlay.h"

#include <cmath>

namespace velmora::test {
namespace {
namespace VELMORA_UNITY_ID {

class HeldPrice : public PaneViewTest {};

TEST_F(HeldPrice, AFarTradeIsShownAsHeldNotAsTheLastPrice) {
    MainView& pane = livePane();
    AppModel& model = *models_.back();
    ASSERT_TRUE(waitLong([&] { return sim_->book(model.simRoot()).has_value(); }));
    auto& relay = stack_->relay();
    const QString trades = model.chartChannel() + QStringLiteral(":trades");

    // The market's own trades pause, so nothing gives the bad print up at once.
    relay.setChannelSilenced(trades, true);
    QTest::qWait(300);
    const double last = model.candles().back().close;
    const double bad = std::round(last * 10);
    relay.publishThroughSilence(trades,
                                {"{\"price\":" + QByteArray::number(bad, 'g', 17) +
                                 ",\"ts\":" + QByteArray::number(stack_->market().nowMs()) + '}'});

    ASSERT_TRUE(waitLong([&] { return model.heldPrice() == bad; }));
    ChartOverlay* overlay = pane.chartOverlay();
    ASSERT_TRUE(waitLong([&] {
        overlay->repaint();
        return !overlay->heldTagRect().isEmpty();
    }));
    // The chart and its last price stay at the market.
    EXPECT_LT(model.candles().back().close, bad / 5);
    EXPECT_LT(model.displayCandles().back().high, bad / 5);
    EXPECT_NE(sim_->lastPrice(model.simRoot()), bad);

    QCoreApplication::processEvents();
    const QImage image = pane.window()->grab().toImage();
    saveShot(image, QStringLiteral("held-price"));
    const QRect where = overlay->heldTagRect().toAlignedRect().translated(
        overlay->mapTo(pane.window(), QPoint()));
    // Framed in amber, in the price axis.
    EXPECT_GT(countPixels(image, where, [](QColor c) { return near(c, ChartOverlay::heldAmber(), 40); }),
              40);
    EXPECT_GE(where.left(), overlay->mapTo(pane.window(), QPoint()).x() + overlay->width() -
                                int(ChartOverlay::kAxisWidth) - 1);

    // The market trades on at its level: the held print is given up.
    relay.setChannelSilenced(trades, false);
    ASSERT_TRUE(waitLong([&] { return !model.heldPrice(); }));
    EXPECT_TRUE(waitLong([&] {
        overlay->repaint();
        return overlay->heldTagRect().isEmpty();
    }));
}

TEST_F(HeldPrice, TheLevelsReadoutSaysDashesUntilLevelsArrive) {
    // Nothing derived (levels, oscillator, markers) is there yet.
    stack_->relay().setChannelSilenced(QStringLiteral("derived:*"), true);
    MainView& pane = livePane();
    AppModel& model = *models_.back();
    auto* hud = pane.findChild<CrosshairHudOverlay*>();
    ASSERT_NE(hud, nullptr);
    const auto figures = [&] {
        hud->grab();
        QStringList texts;
        const auto& lines = hud->drawn().lines;
        if (lines.empty()) return texts;
        for (std::size_t i = 1; i < lines[0].size(); i += 2) texts << lines[0][i].text;
        return texts;
    };
    const QStringList dashes(7, QStringLiteral("--"));
    EXPECT_EQ(figures(), dashes);
    EXPECT_TRUE(model.levels().empty());
    QCoreApplication::processEvents();
    saveShot(pane.window()->grab().toImage(), QStringLiteral("levels-readout-before-levels"));

    // The derived channels speak again, the market's levels as of now at
    // once rather than at its next ten-second tick.
    const QString levels = model.levelsChannel();
    ASSERT_FALSE(levels.isEmpty());
    stack_->call([&](DevStack& s) {
        s.relay().setChannelSilenced(QStringLiteral("derived:*"), false);
        if (const auto now = s.market().snapshot(levels)) s.relay().publishEvent(levels, *now);
    });
    ASSERT_TRUE(waitLong([&] { return !model.levels().empty(); }));
    EXPECT_TRUE(waitLong([&] { return figures().count(QStringLiteral("--")) < 7; }));
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora::test
