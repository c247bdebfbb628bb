// Mouse, wheel and pinch input of the chart view in a real window, and the
// live refresh that keeps frames coming while input lasts.

#include "ChartGlTestSupport.h"

#include <QNativeGestureEvent>
#include <QPointingDevice>

namespace velmora::gltest {
namespace {
namespace VELMORA_UNITY_ID {

// 1000 bars at 100 in an 800 x 500 view, showing bars 500 to 700 over
// prices 100 to 200, automatic scaling off.
class ChartGlInput : public ChartGlFixture {
protected:
    void SetUp() override {
        open(0, {800, 500});
        ASSERT_NE(view->renderer(), nullptr);
        ChartView::Inputs in;
        in.candles = bars(1000, 150);
        push(in);
        // The expected numbers divide by this width, so a window of another size would make them
        // all wrong.
        ASSERT_EQ(view->width(), 800);
        home();
    }

    // Puts back bars 500 to 700 and prices 100 to 200. The table tests call it before each case,
    // because a zoom or pan left by one case would shift the numbers of the next.
    void home() {
        r().mirrorView(500, 200);
        r().mirrorPrice(100, 200);
        drawn();
    }
};

TEST_F(ChartGlInput, DragOfHundredPointsPansByAQuarterOfTheVisibleBars) {
    int ended = 0;
    // Counts finished interactions: the drag adds one, and the click further down must leave the
    // count there.
    r().onInteractionEnd = [&] { ++ended; };
    drag({300, 250}, {400, 250});
    EXPECT_DOUBLE_EQ(r().firstVisible, 475);  // -100 x 200 / 800 bars
    EXPECT_EQ(r().autoY, false);
    EXPECT_FALSE(r().interacting);
    EXPECT_EQ(ended, 1);
    EXPECT_FALSE(view->liveRefreshOn()) << "mouse up ends live refresh";

    // A click without movement applies nothing and ends no interaction.
    mouse(QEvent::MouseButtonPress, {300, 250}, Qt::LeftButton, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, {300, 250}, Qt::LeftButton, Qt::NoButton);
    EXPECT_DOUBLE_EQ(r().firstVisible, 475);
    EXPECT_EQ(ended, 1);
}

TEST_F(ChartGlInput, VerticalDragPansThePrice) {
    // 50 / 500 of a span of 100 is 10. Both ends rise by 10, so the prices follow the pointer down
    // and the span stays 100.
    drag({300, 200}, {300, 250});  // 50 of 500 points down
    EXPECT_DOUBLE_EQ(r().firstVisible, 500);
    EXPECT_DOUBLE_EQ(r().yMinManual, 110);
    EXPECT_DOUBLE_EQ(r().yMaxManual, 210);
}

TEST_F(ChartGlInput, RulerDragZoomsThePrice) {
    struct Case {
        double dy;
        double span;
    } cases[] = {{50, 115}, {-50, 85}};  // factor 1 + 1.5 dy / 500
    for (const Case& c : cases) {
        // The factors apply to a span of 100: 50 points down give 1.15 and so 115, 50 points up
        // give 0.85 and so 85.
        home();
        drag({780, 200}, {780, 200 + c.dy});
        EXPECT_NEAR(r().yMaxManual - r().yMinManual, c.span, 1e-9) << c.dy;
        // The middle of 100 to 200 stays at 150, so both ends move by the same amount.
        EXPECT_NEAR((r().yMaxManual + r().yMinManual) / 2, 150, 1e-9) << c.dy;
        EXPECT_DOUBLE_EQ(r().firstVisible, 500) << "no pan on the ruler";
    }
}

TEST_F(ChartGlInput, DragOntoTheRulerSwitchesToPriceZoom) {
    // Pressed on the price area and moved 160 points right onto the ruler. As a pan that would be
    // 160 x 200 / 800 = 40 bars, leaving the first bar at 460.
    mouse(QEvent::MouseButtonPress, {600, 200}, Qt::LeftButton, Qt::LeftButton);
    mouse(QEvent::MouseMove, {760, 250}, Qt::NoButton, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, {760, 250}, Qt::LeftButton, Qt::NoButton);
    // The one step is applied with the pointer on the ruler: the horizontal
    // movement is dropped, the vertical one zooms.
    EXPECT_DOUBLE_EQ(r().firstVisible, 500);
    EXPECT_NEAR(r().yMaxManual - r().yMinManual, 115, 1e-9);
}

TEST_F(ChartGlInput, WheelFactors) {
    // Pixel deltas give f = 1 - 0.0035 x points, so 20 up is 0.93; angle deltas give 1 - 0.06 per
    // 120 units, so 20 notches down is 2.2, held at 1.6. Bars and prices both scale by f while the
    // right edge stays at bar 700: 200 x 0.93 = 186 bars, first bar 700 - 186 = 514. With shift
    // the bars stay and the vertical delta alone counts. A mainly horizontal delta pans: 80 x 200
    // / 800 = 20 bars, first bar 480.
    struct Case {
        const char* what;
        QPoint pixel;
        QPoint angle;
        Qt::KeyboardModifiers mods;
        double count;  // visible bars after
        double span;   // price span after
        double first;
    } cases[] = {
        {"precise 200 up: f 0.3 raised to 0.6", {0, 200}, {0, 0}, {}, 120, 60, 580},
        {"precise 20 up: f 0.93", {0, 20}, {0, 0}, {}, 186, 93, 514},
        {"wheel 20 lines down: f 2.2 lowered to 1.6", {}, {0, -2400}, {}, 320, 160, 380},
        {"wheel one notch up: f 0.94", {}, {0, 120}, {}, 188, 94, 512},
        {"shift: price only", {0, 100}, {0, 0}, Qt::ShiftModifier, 200, 65, 500},
        {"shift, horizontal: still price only",
         {80, 10},
         {0, 0},
         Qt::ShiftModifier,
         200,
         96.5,
         500},
        {"horizontal: pan", {80, 10}, {0, 0}, {}, 200, 100, 480},
        {"no movement: pans by 0", {}, {0, 0}, {}, 200, 100, 500},
    };
    for (const Case& c : cases) {
        home();
        wheel(c.pixel, c.angle, c.mods);
        EXPECT_NEAR(r().visibleCount, c.count, 1e-9) << c.what;
        EXPECT_NEAR(r().yMaxManual - r().yMinManual, c.span, 1e-9) << c.what;
        EXPECT_NEAR(r().firstVisible, c.first, 1e-9) << c.what;
        // A wheel step is complete in itself and leaves no interaction open, unlike a press that
        // waits for its release.
        EXPECT_FALSE(r().interacting) << c.what;
    }
}

TEST_F(ChartGlInput, PinchZoomsTheBars) {
    // The gesture value is a change, not a scale: 200 x (1 - 0.25) = 150 bars. Dividing by 1.25
    // would give 160.
    QNativeGestureEvent pinch(Qt::ZoomNativeGesture, QPointingDevice::primaryPointingDevice(), 2,
                              QPointF(300, 200), QPointF(300, 200),
                              view->mapToGlobal(QPointF(300, 200)), 0.25, QPointF(), 1);
    QApplication::sendEvent(view.get(), &pinch);
    EXPECT_NEAR(r().visibleCount, 150, 1e-9);  // spreading the fingers: fewer bars
    EXPECT_TRUE(view->liveRefreshOn());
}

TEST_F(ChartGlInput, DoubleClickTurnsAutomaticScalingBackOn) {
    ASSERT_FALSE(r().autoY);
    // Qt reports a double click as press, release, double click, release. The first pair is an
    // ordinary click and must leave automatic scaling off.
    mouse(QEvent::MouseButtonPress, {300, 250}, Qt::LeftButton, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, {300, 250}, Qt::LeftButton, Qt::NoButton);
    EXPECT_FALSE(r().autoY);
    mouse(QEvent::MouseButtonDblClick, {300, 250}, Qt::LeftButton, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, {300, 250}, Qt::LeftButton, Qt::NoButton);
    EXPECT_TRUE(r().autoY);
    // The flag changes with the event; the range is read after a frame has been drawn with it.
    drawn();
    // Flat bars at 150: the automatic range is 150 - 1.02 to 151 + 1.02.
    EXPECT_NEAR(r().yMinManual, 148.98, 1e-9);
    EXPECT_NEAR(r().yMaxManual, 152.02, 1e-9);
}

TEST_F(ChartGlInput, LiveRefreshDrawsUntilShortlyAfterTheLastInput) {
    const auto framesBefore = view->framesDrawn();
    // Read before the event is sent, so the measured time covers the whole hold. The check below
    // allows 5 ms for a release that comes slightly early.
    const double inputAt = steadyNow();
    wheel({0, 10}, {});
    EXPECT_TRUE(view->liveRefreshOn());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->liveRefreshOn(); }, 20'000));
    EXPECT_GE(steadyNow() - inputAt, ChartView::kLiveHold - 0.005);
    EXPECT_GT(view->framesDrawn(), framesBefore);

    // Every input pushes the release out again.
    wheel({0, 10}, {});
    // If the third input did not extend the hold, the release would be counted from this one and
    // come about 100 ms too soon for the check against thirdAt.
    const double secondAt = steadyNow();
    QTest::qWait(100);
    wheel({0, 10}, {});
    const double thirdAt = steadyNow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->liveRefreshOn(); }, 20'000));
    EXPECT_GE(steadyNow() - thirdAt, ChartView::kLiveHold - 0.005);
    EXPECT_GE(steadyNow() - secondAt, ChartView::kLiveHold);
}

TEST_F(ChartGlInput, HidingTheViewEndsLiveRefresh) {
    int left = 0;
    view->onLeftWindow = [&] { ++left; };
    view->beginLiveRefresh(60);
    ASSERT_TRUE(view->liveRefreshOn());
    // Checked straight after the call, without running the event loop: the refresh must be over
    // and the callback made by the time hide() returns.
    view->hide();
    EXPECT_FALSE(view->liveRefreshOn());
    EXPECT_EQ(left, 1);
}

TEST_F(ChartGlInput, MousePositionReportsAndCursors) {
    std::vector<std::optional<QPointF>> reports;
    // A report holds a position, or is empty once the pointer has left the view.
    view->onMouseMove = [&](std::optional<QPointF> p) { reports.push_back(p); };
    mouse(QEvent::MouseMove, {790, 100}, Qt::NoButton, Qt::NoButton);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(*reports[0], QPointF(790, 100)) << "top-left origin";
    EXPECT_EQ(view->cursor().shape(), Qt::SizeVerCursor) << "on the price ruler";
    // A second move at once is within 1/120 s of the report: not sent.
    mouse(QEvent::MouseMove, {300, 100}, Qt::NoButton, Qt::NoButton);
    // The cursor changes even for a move that is held back from the pane.
    EXPECT_EQ(view->cursor().shape(), Qt::ArrowCursor);
    // Keeps sending moves until the interval has passed and one gets through.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        mouse(QEvent::MouseMove, {310, 100}, Qt::NoButton, Qt::NoButton);
        return reports.size() >= 2;
    }));
    EXPECT_LE(reports.size(), 3u);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(view.get(), &leave);
    // Leaving is reported at once, without waiting out the interval; otherwise the pane would keep
    // the last position.
    EXPECT_FALSE(reports.back().has_value());
}

TEST_F(ChartGlInput, ViewportReportsReachThePane) {
    std::vector<std::array<double, 4>> reports;
    view->onViewport = [&](double f, double c, double lo, double hi) {
        reports.push_back({f, c, lo, hi});
    };
    drag({300, 250}, {400, 250});
    drawn();
    // Waits for the final values, as earlier reports may come from a view still on its way. The
    // exact comparison works because 500 - 25 has no rounding.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !reports.empty() && reports.back()[0] == 475; }));
    EXPECT_DOUBLE_EQ(reports.back()[1], 200);
    EXPECT_DOUBLE_EQ(reports.back()[2], 100);
    EXPECT_DOUBLE_EQ(reports.back()[3], 200);
}

TEST_F(ChartGlInput, WindowGetsItsMinimumSize) {
    // The limits are read from the top-level window, since that is what a user resizes.
    EXPECT_GE(view->window()->minimumWidth(), ChartView::kMinWindowWidth);
    EXPECT_GE(view->window()->minimumHeight(), ChartView::kMinWindowHeight);
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora::gltest
