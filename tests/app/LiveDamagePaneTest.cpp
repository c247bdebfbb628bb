// A live pane on the stand-in market, whose trades the read-back surface
// draws only where they land: once the market stops, what the window system
// shows of the chart (with the overlay, the strip and the panels over it) is
// what a frame drawn whole from the same data shows.

#include "AppPanels.h"
#include "support/SurfaceRun.h"

#include "shell/ChartOverlay.h"
#include "shell/PaneNotices.h"
#include "shell/PaneViewTestSupport.h"

#include <QScreen>
#include <QtMath>

#include <algorithm>
#include <optional>

namespace velmora::test {
namespace {
namespace VELMORA_UNITY_ID {

class LiveDamage : public StandInPaneFixture {
protected:
    void SetUp() override {
        installAppPanels();
        DevStack::Options o;
        o.seed = 23;
        startStack(o, QStringLiteral("VelmoraLiveDamageTest-"), false);
    }

    void TearDown() override { stopStack(); }

    // Frames have stopped and every eased figure of the overlay is in place.
    // The countdown reads the held clock of readyPane: no second redraws it.
    void settle(MainView& pane) {
        ChartView& chart = *pane.chartView();
        EXPECT_TRUE(atRest(pane));
        for (int i = 0; i < 100; ++i) {
            const auto frames = chart.framesDrawn();
            QTest::qWait(100);
            if (chart.framesDrawn() == frames) break;
        }
        QCoreApplication::processEvents();
    }

    // The pane at rest before the live part of a test: a market that trades
    // every tenth of a second leaves a pane on a crowded machine no moment
    // at rest, so it pauses meanwhile.
    void settleBeforeTheLiveMarket(MainView& pane) {
        stack_->market().stop();
        settle(pane);
        stack_->market().start();
    }

    // The chart's part of what the window system holds.
    static QImage onScreen(MainView& pane) {
        QWidget* window = pane.window();
        const QRect chart(pane.chartView()->mapTo(window, QPoint(0, 0)), pane.chartView()->size());
        const QImage all = window->screen()->grabWindow(window->winId()).toImage();
        const qreal dpr = all.devicePixelRatio();
        const QRect pixels(QPoint(qRound(chart.x() * dpr), qRound(chart.y() * dpr)),
                           QSize(qRound(chart.width() * dpr), qRound(chart.height() * dpr)));
        return all.copy(pixels).convertToFormat(QImage::Format_RGB32);
    }

    // A signed-in pane whose chart shows candles, strikes and an overlay;
    // the overlay's countdown reads a fixed clock, so that two pictures
    // show the same second.
    MainView& readyPane(AppModel*& model) {
        signIn();
        model = &makeModel(countedLater());
        MainView& pane = makePane(*model, {1400, 800});
        EXPECT_TRUE(waitLong([&] {
            return !model->displayCandles().empty() && !model->strikes().empty() &&
                   ChartOverlay::drawable(model->viewport().vp(), pane.chartOverlay()->height());
        }));
        pane.chartOverlay()->wallClock = [] { return 1'765'810'800.25; };
        return pane;
    }

    // Where the feed banner stands over the chart while it shows, in the
    // chart's pixels. The test stops the market before it compares: a slow
    // machine may pass the feed's stall time between the two pictures, and
    // the banner that then fades in is no part of what the chart draws.
    static QRect bannerArea(MainView& pane) {
        QRect area;
        const QPoint chart = pane.chartView()->mapToGlobal(QPoint(0, 0));
        for (const FeedBanner* banner : pane.findChildren<FeedBanner*>()) {
            if (!banner->isVisible()) continue;
            area |= QRect(banner->mapToGlobal(QPoint(0, 0)) - chart, banner->size());
        }
        if (area.isEmpty()) return {};
        const qreal dpr = pane.window()->devicePixelRatio();
        return QRect(QPoint(qFloor(area.x() * dpr), qFloor(area.y() * dpr)),
                     QSize(qCeil(area.width() * dpr) + 1, qCeil(area.height() * dpr) + 1));
    }

    // The screen against a whole frame drawn from the same data.
    void expectScreenIsAWholeFrame(MainView& pane, const QImage& shown, const QString& name) {
        const QRect bannerShown = bannerArea(pane);
        ChartRenderer& renderer = *pane.chartView()->renderer();
        const auto frames = pane.chartView()->framesDrawn();
        const auto wholeFrames = renderer.damageStats().whole;
        renderer.staticDirty = true;
        pane.chartView()->requestFrame();
        ASSERT_TRUE(waitLong([&] { return pane.chartView()->framesDrawn() > frames; }));
        settle(pane);
        EXPECT_GT(renderer.damageStats().whole, wholeFrames);
        const QImage whole = onScreen(pane);
        saveShot(shown, name + QStringLiteral("-shown"));
        QRect where;
        const int off = differing(shown, whole, bannerShown | bannerArea(pane), &where);
        if (off > 0) saveShot(whole, name + QStringLiteral("-whole"));
        EXPECT_EQ(off, 0) << "pixels unlike a whole frame, in " << where.x() << "," << where.y()
                          << " " << where.width() << "x" << where.height();
    }

    static int differing(const QImage& a, const QImage& b, const QRect& skip, QRect* where) {
        if (a.size() != b.size()) return a.width() * a.height() + 1;
        int n = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x) {
                if (skip.contains(x, y)) continue;
                const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
                if (std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                              std::abs(qBlue(p) - qBlue(q))}) > 2) {
                    ++n;
                    *where |= QRect(x, y, 1, 1);
                }
            }
        return n;
    }
};

TEST_F(LiveDamage, AfterAMinuteOfTradesTheScreenShowsWhatAWholeFrameDraws) {
    AppModel* ready = nullptr;
    MainView& pane = readyPane(ready);
    ASSERT_FALSE(HasFailure());
    AppModel& model = *ready;
    ChartRenderer& renderer = *pane.chartView()->renderer();
    settleBeforeTheLiveMarket(pane);

    // Live: the stand-in market's trades at its open, drawn as they come.
    const ChartRenderer::DamageStats before = renderer.damageStats();
    const std::size_t tradesBefore = model.displayCandles().size();
    const double closeBefore = model.displayCandles().back().close;
    ASSERT_TRUE(waitLong([&] {
        const ChartRenderer::DamageStats now = renderer.damageStats();
        return composedRun() ? now.whole >= before.whole + 40 : now.partial >= before.partial + 40;
    }));
    stack_->market().stop();
    settle(pane);
    const ChartRenderer::DamageStats live = renderer.damageStats();
    EXPECT_TRUE(model.displayCandles().size() != tradesBefore ||
                model.displayCandles().back().close != closeBefore)
        << "the market did not move";
    if (composedRun()) {
        EXPECT_EQ(live.partial, before.partial);
    } else {
        EXPECT_GT(live.partial - before.partial, live.whole - before.whole)
            << "most live frames are drawn in part";
    }
    expectScreenIsAWholeFrame(pane, onScreen(pane), QStringLiteral("live-damage"));
}

// A pane left alone on a live market: its overlay and readout repaint only
// in the chart's frames, each paint after a frame of its own (their
// repaints go to the window system with the chart's, once), and what the
// screen shows in the end is what a whole frame draws.
TEST_F(LiveDamage, LeftAloneTheLayersRepaintOnlyInTheChartsFrames) {
    AppModel* ready = nullptr;
    MainView& pane = readyPane(ready);
    ASSERT_FALSE(HasFailure());
    ChartView& chart = *pane.chartView();
    settleBeforeTheLiveMarket(pane);

    // Counts the paints of a layer; one that comes without a frame of the
    // chart since the layer's paint before it is a paint outside the frames.
    // The first paint seen has no paint before it here: it may carry the
    // frame that ran just before the watch began.
    struct PaintWatch : QObject {
        ChartView& chart;
        MainView& pane;
        int paints = 0;
        int outside = 0;
        std::optional<std::uint64_t> lastFrame;
        PaintWatch(ChartView& c, MainView& p) : chart(c), pane(p) {}
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() != QEvent::Paint) return false;
            // A banner fading in over the chart (a slow machine may pass
            // the feed's stall time) repaints what lies under it.
            for (const FeedBanner* b : pane.findChildren<FeedBanner*>())
                if (b->isVisible()) return false;
            ++paints;
            if (lastFrame && chart.framesRun() == *lastFrame) ++outside;
            lastFrame = chart.framesRun();
            return false;
        }
    };
    PaintWatch overlay(chart, pane), readout(chart, pane);
    pane.chartOverlay()->installEventFilter(&overlay);
    pane.crosshairHud()->installEventFilter(&readout);

    const auto framesBefore = chart.framesDrawn();
    const auto runBefore = chart.framesRun();
    ASSERT_TRUE(waitLong([&] { return chart.framesDrawn() >= framesBefore + 40; }));
    stack_->market().stop();
    settle(pane);
    pane.chartOverlay()->removeEventFilter(&overlay);
    pane.crosshairHud()->removeEventFilter(&readout);

    EXPECT_GT(overlay.paints, 0);
    EXPECT_EQ(overlay.outside, 0) << overlay.paints << " overlay paints in "
                                  << chart.framesRun() - runBefore << " frames";
    EXPECT_EQ(readout.outside, 0) << readout.paints << " readout paints";
    // The first paint may be that of the frame before the count began.
    EXPECT_LE(std::uint64_t(overlay.paints), chart.framesRun() - runBefore + 1);
    expectScreenIsAWholeFrame(pane, onScreen(pane), QStringLiteral("left-alone-layers"));
}

// A burst of trades faster than the chart draws: the pane coalesces them
// into its paced frames, and the last of them is what the screen shows.
TEST_F(LiveDamage, TheLastTradeOfABurstIsOnScreen) {
    AppModel* ready = nullptr;
    MainView& pane = readyPane(ready);
    ASSERT_FALSE(HasFailure());
    AppModel& model = *ready;
    ChartRenderer& renderer = *pane.chartView()->renderer();
    auto& relay = stack_->relay();
    const QString trades = model.chartChannel() + QStringLiteral(":trades");
    // The market's own trades pause; the test's burst goes out on its own.
    relay.setChannelSilenced(trades, true);
    settleBeforeTheLiveMarket(pane);
    const double from = model.candles().back().close;
    // Steps of a tick up and down, ending four ticks above where it began.
    const double steps[] = {0.25, 0.5, 0.25, 0, -0.25, 0.25, 0.5, 0.75, 0.5, 0.75, 1.0};
    QList<QByteArray> burst;
    for (const double step : steps) {
        burst << "{\"price\":" + QByteArray::number(from + step, 'g', 17) +
                     ",\"ts\":" + QByteArray::number(stack_->market().nowMs()) + '}';
    }
    relay.publishThroughSilence(trades, burst);
    const double last = from + 1.0;
    ASSERT_TRUE(waitLong([&] { return model.candles().back().close == last; }));
    // The rest of the market stops too: what the screen shows is then held
    // against a whole frame of the same data.
    stack_->market().stop();
    settle(pane);
    EXPECT_EQ(renderer.dispClose, model.displayCandles().back().close);
    EXPECT_EQ(model.displayCandles().back().close, last);
    expectScreenIsAWholeFrame(pane, onScreen(pane), QStringLiteral("burst-last-trade"));
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora::test
