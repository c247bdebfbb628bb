#include "shell/NumberFormat.h"
#include "shell/TweenNumber.h"

#include <gtest/gtest.h>

#include <QHBoxLayout>
#include <QPaintEvent>
#include <QTest>

#include <cmath>
#include <limits>

namespace velmora {
namespace {
namespace VELMORA_UNITY_ID {

constexpr double kFrame = 1.0 / 60;
constexpr double kT0 = 1000;  // any point on the clock

TEST(TweenNumber, FirstValueShowsAtOnce) {
    TweenNumber t(0.2);
    t.setTarget(100, kT0);
    EXPECT_EQ(t.value(kT0), 100);
    EXPECT_FALSE(t.animating(kT0));
}

TEST(TweenNumber, ClosesTheGapEachFrameAndSnaps) {
    struct Case {
        double from, to;
        int lastUnsnappedFrame;  // the gap is still above the snap limit here
    };
    // Gaps after k frames at speed 0.2: |to - from| * 0.8^k; the limit is
    // max(|to| * 0.002, 1e-9), or the gap at 1e-4 of its size at the change
    // (after 41.3 frames), whichever comes first.
    for (const Case& c : {Case{100, 200, 24}, Case{0, 1, 27}, Case{1, 0, 41}}) {
        SCOPED_TRACE(c.to);
        TweenNumber t(0.2);
        t.setTarget(c.from, kT0);
        t.setTarget(c.to, kT0);
        EXPECT_TRUE(t.animating(kT0));
        const double gap = c.to - c.from;
        EXPECT_NEAR(t.value(kT0 + kFrame), c.to - gap * 0.8, 1e-9);
        EXPECT_NEAR(t.value(kT0 + 2 * kFrame), c.to - gap * 0.64, 1e-9);
        EXPECT_NE(t.value(kT0 + c.lastUnsnappedFrame * kFrame), c.to);
        EXPECT_EQ(t.value(kT0 + (c.lastUnsnappedFrame + 1) * kFrame), c.to);
    }
    TweenNumber t(0.2);
    t.setTarget(100, kT0);
    t.setTarget(200, kT0);
    EXPECT_NEAR(t.value(kT0 + kFrame), 120, 1e-9);
    EXPECT_NEAR(t.value(kT0 + 2 * kFrame), 136, 1e-9);
}

TEST(TweenNumber, ReachesItsTargetExactlyZeroIncluded) {
    struct Case {
        double from, to;
    };
    // Targets 0, small, large and negative, each from above and below.
    const Case cases[] = {
        {4, 0},      {-4, 0},      {35200, 0},   {-1e9, 0},    {0.3, 0.001}, {-0.3, 0.001},
        {0, 0.5},    {1, 0.5},     {1e6, 2.5e6}, {5e6, 2.5e6}, {-10, -3},    {3, -3},
        {0, -1e-7},  {-2, -1e-7},
    };
    for (const double speed : {0.05, 0.06, 0.2}) {
        // The frame at which the gap has fallen to 1e-4 of its size.
        const double arrival = std::log(1e-4) / std::log(1 - speed) / 60;
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "speed " << speed << ": " << c.from << " to " << c.to);
            TweenNumber t(speed);
            t.setTarget(c.from, kT0);
            t.setTarget(c.to, kT0 + 1);
            const double start = kT0 + 1;
            // Still on the way a frame before, exactly there from then on,
            // before the frames stop: the last value drawn is the target.
            EXPECT_NE(t.value(start + kFrame), c.to);
            EXPECT_EQ(t.value(start + arrival + 1e-9), c.to);
            EXPECT_EQ(t.value(start + arrival + kFrame), c.to);
            EXPECT_EQ(t.value(t.easeEnd() - kFrame), c.to);
            EXPECT_EQ(t.value(t.easeEnd()), c.to);
            EXPECT_FALSE(t.moving(t.easeEnd() - kFrame));
            // On the way it never leaves the span between the two.
            for (double s = start; s < start + arrival; s += kFrame) {
                const double v = t.value(s);
                EXPECT_GE(v, std::min(c.from, c.to));
                EXPECT_LE(v, std::max(c.from, c.to));
            }
        }
    }
}

TEST(TweenNumber, AJumpShowsAtOnceAndEndsTheEase) {
    TweenNumber t(0.05);
    t.setTarget(10, kT0);
    t.setTarget(20, kT0 + 1);
    t.jumpTo(-3);
    EXPECT_EQ(t.value(kT0 + 1), -3);
    EXPECT_FALSE(t.animating(kT0 + 1));
    t.setTarget(0, kT0 + 2);  // a later change eases from the jumped-to value
    EXPECT_NEAR(t.value(kT0 + 2 + kFrame), -3 * 0.95, 1e-9);
}

TEST(TweenNumber, ANewTargetMidEaseStartsFromTheShownValue) {
    TweenNumber t(0.2);
    t.setTarget(100, kT0);
    t.setTarget(200, kT0);
    const double mid = kT0 + 2 * kFrame;
    t.setTarget(300, mid);
    EXPECT_NEAR(t.value(mid), 136, 1e-9);
    EXPECT_NEAR(t.value(mid + kFrame), 300 + 0.8 * (136 - 300), 1e-9);
}

TEST(TweenNumber, TheSameTargetStartsNoEase) {
    TweenNumber t(0.2);
    t.setTarget(100, kT0);
    t.setTarget(100, kT0 + 1);
    EXPECT_FALSE(t.animating(kT0 + 1));
    t.setTarget(200, kT0 + 2);
    const double end = t.easeEnd();
    t.setTarget(200, kT0 + 2.5);
    EXPECT_EQ(t.easeEnd(), end);
    EXPECT_NEAR(t.value(kT0 + 2 + kFrame), 120, 1e-9);
}

TEST(TweenNumber, NaNAgainIsNoNewTarget) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    TweenNumber t(0.2);
    t.setTarget(5, kT0);
    t.setTarget(nan, kT0 + 1);
    const double end = t.easeEnd();
    EXPECT_TRUE(std::isnan(t.value(kT0 + 1)));
    t.setTarget(nan, kT0 + 2);
    t.setTarget(nan, kT0 + 3);
    EXPECT_EQ(t.easeEnd(), end);
    EXPECT_FALSE(t.animating(end));
    // Long after, the next number is simply shown.
    t.setTarget(7, kT0 + 10);
    EXPECT_EQ(t.value(kT0 + 10), 7);
}

TEST(TweenNumber, FramesStopAfterThePauseDelay) {
    struct Case {
        double speed, delay;
    };
    for (const Case& c : {Case{0.05, 3.7927}, Case{0.2, 1.4880}, Case{0.5, 1.0214}}) {
        SCOPED_TRACE(c.speed);
        EXPECT_NEAR(TweenNumber::pauseDelay(c.speed), c.delay, 1e-3);
        TweenNumber t(c.speed);
        t.setTarget(1, kT0);
        t.setTarget(2, kT0 + 5);
        EXPECT_TRUE(t.animating(kT0 + 5 + c.delay - 0.01));
        EXPECT_FALSE(t.animating(kT0 + 5 + c.delay + 0.01));
        // Each change postpones the pause.
        t.setTarget(3, kT0 + 6);
        EXPECT_TRUE(t.animating(kT0 + 5 + c.delay + 0.01));
    }
}

TEST(TweenSet, KeepsANumberPerIdentityWhileItIsDrawn) {
    TweenSet set;
    set.begin();
    EXPECT_EQ(set.value(1, 100, 0.2, kT0), 100);
    EXPECT_EQ(set.value(2, 50, 0.2, kT0), 50);
    EXPECT_EQ(set.end(), -std::numeric_limits<double>::infinity());
    set.begin();
    EXPECT_EQ(set.value(1, 200, 0.2, kT0), 100);
    EXPECT_NEAR(set.end(), kT0 + TweenNumber::pauseDelay(0.2), 1e-9);
    EXPECT_EQ(set.size(), 1u);  // number 2 was not drawn: it is gone
    set.begin();
    EXPECT_EQ(set.value(2, 70, 0.2, kT0), 70);  // back as a first value
    set.end();
}

TEST(TweenNumberLabel, EasesOnScreenAndTheTickerStopsAfterwards) {
    TweenNumberLabel label([](double v) { return NumberFormat::twoDecimals(v); }, 0.5);
    label.resize(120, 24);
    label.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&label));
    label.setTarget(100);
    EXPECT_EQ(label.text(), QStringLiteral("100.00"));
    label.setTarget(200);
    EXPECT_TRUE(TweenTicker::shared().running());
    EXPECT_NE(label.text(), QStringLiteral("200.00"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return label.text() == QStringLiteral("200.00"); }, 10'000));
    EXPECT_TRUE(QTest::qWaitFor([] { return !TweenTicker::shared().running(); }, 10'000));
    EXPECT_EQ(label.text(), QStringLiteral("200.00"));
}

TEST(TweenNumber, StopsMovingWhenItArrivesBeforeThePauseDelay) {
    TweenNumber t(0.05);
    t.setTarget(100, kT0);
    EXPECT_FALSE(t.moving(kT0));  // the first value shows at once
    t.setTarget(200, kT0 + 1);
    EXPECT_TRUE(t.moving(kT0 + 1.5));
    // From 100 to 200 the gap falls under 0.4 (0.2 % of 200) after about
    // 1.8 s: the number has arrived though the pause is 3.8 s away.
    EXPECT_EQ(t.value(kT0 + 1 + 2.5), 200);
    EXPECT_TRUE(t.animating(kT0 + 1 + 2.5));
    EXPECT_FALSE(t.moving(kT0 + 1 + 2.5));
}

TEST(TweenSet, ReportsOnlyThePlacesWhoseTextChanges) {
    TweenSet set;
    const auto whole = [](double v) { return QString::number(std::round(v)); };
    const auto tens = [](double v) { return QString::number(std::round(v / 10) * 10); };
    set.begin();
    set.value(1, 100, 0.2, kT0);
    set.drawn(1, whole, QRectF(0, 0, 50, 20));
    set.value(2, 100, 0.2, kT0);
    set.drawn(2, tens, QRectF(100, 0, 50, 20));
    set.end();
    bool moving = false;
    EXPECT_TRUE(set.changed(kT0 + 1, QRect(0, 0, 400, 400), &moving).isEmpty());
    EXPECT_FALSE(moving);

    // Both ease from 100 to 103 at once.
    set.begin();
    set.value(1, 103, 0.2, kT0 + 1);
    set.drawn(1, whole, QRectF(0, 0, 50, 20));
    set.value(2, 103, 0.2, kT0 + 1);
    set.drawn(2, tens, QRectF(100, 0, 50, 20));
    set.end();
    // A few frames on, only the first text moved ("101"); the second still
    // reads "100" and is left alone.
    const QRegion dirty = set.changed(kT0 + 1 + 4 * kFrame, QRect(0, 0, 400, 400), &moving);
    EXPECT_TRUE(moving);
    EXPECT_TRUE(dirty.contains(QPoint(25, 10)));
    EXPECT_FALSE(dirty.intersects(QRect(110, 2, 30, 16)));
    // Once both have arrived nothing moves any more.
    moving = false;
    set.changed(kT0 + 1 + 3, QRect(0, 0, 400, 400), &moving);
    EXPECT_FALSE(moving);
}

// Counts a widget's paint events.
class PaintCount : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        return false;
    }
};

TEST(TweenNumberLabel, ASettledNumberSchedulesNoFurtherFrame) {
    TweenNumberLabel label([](double v) { return NumberFormat::twoDecimals(v); }, 0.2);
    label.resize(120, 24);
    PaintCount count;
    label.installEventFilter(&count);
    label.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&label));
    label.setTarget(100);
    label.setTarget(110);
    EXPECT_TRUE(TweenTicker::shared().follows(&label));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !TweenTicker::shared().follows(&label); }, 10'000));
    EXPECT_EQ(label.text(), QStringLiteral("110.00"));
    QTest::qWait(100);
    // Settled: no more frames for it, no more paints, and a repeated target
    // changes nothing.
    const int settled = count.paints;
    label.setTarget(110);
    QTest::qWait(200);
    EXPECT_EQ(count.paints, settled);
    EXPECT_FALSE(TweenTicker::shared().follows(&label));
}

TEST(TweenNumberLabel, RepaintsOnlyWhenItsTextChanges) {
    // Whole numbers from 0 to 3: the ease runs for a second or so, but the
    // text takes only four values, so only a handful of frames repaint.
    TweenNumberLabel label([](double v) { return QString::number(std::lround(v)); }, 0.05);
    label.resize(120, 24);
    PaintCount count;
    label.installEventFilter(&count);
    label.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&label));
    label.setTarget(0);
    QTest::qWait(50);
    const int before = count.paints;
    const std::uint64_t frames = TweenTicker::shared().frames();
    label.setTarget(3);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !TweenTicker::shared().follows(&label); }, 10'000));
    EXPECT_EQ(label.text(), QStringLiteral("3"));
    EXPECT_GT(TweenTicker::shared().frames() - frames, 10u);
    EXPECT_LE(count.paints - before, 6);
}

TEST(TweenNumberLabel, AsksForANewLayoutOnlyWhenItNeedsOtherRoom) {
    // In a row of a layout: a target of the same width as the last leaves
    // the layout alone; a wider one asks for it again.
    QWidget row;
    auto* lay = new QHBoxLayout(&row);
    auto* label = new TweenNumberLabel([](double v) { return NumberFormat::twoDecimals(v); }, 0.2, &row);
    lay->addWidget(label);
    lay->addStretch(1);
    row.resize(300, 30);
    row.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&row));
    label->setTarget(10);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !TweenTicker::shared().follows(label); }, 10'000));
    struct LayoutCount : QObject {
        int requests = 0;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::LayoutRequest) ++requests;
            return false;
        }
    } count;
    row.installEventFilter(&count);
    QCoreApplication::processEvents();
    count.requests = 0;
    // 10.00 to 11.00 and 12.00: the same digits' room.
    label->setTarget(11);
    label->setTarget(12);
    QCoreApplication::processEvents();
    EXPECT_EQ(count.requests, 0);
    const int narrow = label->sizeHint().width();
    label->setTarget(123456);
    QCoreApplication::processEvents();
    EXPECT_GE(count.requests, 1);
    EXPECT_GT(label->sizeHint().width(), narrow);
    EXPECT_GE(label->width(), narrow);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !TweenTicker::shared().follows(label); }, 10'000));
    QCoreApplication::processEvents();
    EXPECT_EQ(label->text(), QStringLiteral("123,456.00"));
    EXPECT_GE(label->width(), label->sizeHint().width());
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora
