// How often a chart draws on a live market: on the display's beat, data alone
// on every n-th beat (at most thirty frames a second), coalesced, with the
// newest data always drawn in the end; input at most once a beat; a change
// after a quiet spell at once; and the benchmark counts only the frames that
// drew.

#include "ChartGlTestSupport.h"
#include "support/SurfaceRun.h"

#include <QScreen>

#include <algorithm>
#include <cmath>

namespace velmora::gltest {
namespace {
namespace VELMORA_UNITY_ID {

using velmora::test::composedRun;

class ChartGlPacing : public ChartGlFixture {
protected:
    ChartView::Inputs in;
    std::vector<double> starts;  // when each frame began, steady seconds
    std::vector<double> beats;   // the beat each frame took

    void start() {
        open(0);
        in.candles = wavyBars(120);
        in.candlesGeneration = 1;
        push(in);
        view->beforeFrame = [this] {
            starts.push_back(steadyNow());
            beats.push_back(view->framePacer().lastBeat());
        };
        settle();
    }

    // Frames have stopped.
    void settle() {
        for (int i = 0; i < 200; ++i) {
            const auto before = view->framesDrawn();
            QTest::qWait(120);
            if (view->framesDrawn() == before && !view->frameHeldBack()) return;
        }
        ADD_FAILURE() << "the chart kept drawing";
    }

    void trade(double close) { tradeOn(*view, in, close); }

    // Every frame from `from` on took a beat of the grid, each at least
    // `beatsApart` beats after the one before it. The composed surface's
    // grid follows the window's swaps (a swap that came later than the next
    // beat moves it there, by less than half a beat from where the frames
    // were), so there only the distance is checked.
    void expectOnTheGrid(std::size_t from, int beatsApart) const {
        const double period = view->framePacer().displayInterval();
        ASSERT_DOUBLE_EQ(period, displayInterval());
        for (std::size_t i = std::max<std::size_t>(from, 1); i < beats.size(); ++i) {
            SCOPED_TRACE(i);
            const double apart = (beats[i] - beats[i - 1]) / period;
            if (composedRun()) {
                EXPECT_GE(apart, beatsApart - 0.5 - 1e-6);
            } else {
                EXPECT_NEAR(apart, std::round(apart), 1e-6) << "a beat off the grid";
                EXPECT_GE(std::round(apart), beatsApart);
            }
        }
    }

    double displayInterval() const {
        const double hz = view->screen() ? view->screen()->refreshRate() : 0;
        return 1 / (std::isfinite(hz) && hz > 0 ? hz : 60.0);
    }
};

// A chart of flat-ish bars at 100; the newest bar's close walks every 2 ms
// for a second, as a busy market's trades do.
TEST_F(ChartGlPacing, DataAloneIsDrawnAtMostThirtyTimesASecondAndItsNewestStateLast) {
    start();
    ASSERT_NE(view->renderer(), nullptr);
    const std::size_t first = starts.size();
    const double t0 = steadyNow();
    double close = in.candles.back().close;
    int trades = 0;
    while (steadyNow() - t0 < 1.0) {
        close += trades % 3 == 0 ? -0.05 : 0.04;
        trade(close);
        ++trades;
        QTest::qWait(2);
    }
    const double last = close + 0.5;  // the burst's last trade stands apart
    trade(last);
    const double lastAt = steadyNow();
    settle();

    const std::size_t frames = starts.size() - first;
    ASSERT_GT(frames, 2u);
    expectOnTheGrid(first, view->framePacer().dataStride());
    // Over the second and the settling after it: thirty a second at most.
    EXPECT_LE(double(frames), (starts.back() - starts[first]) * 30 + 1.5);
    // The last trade was drawn, and the chart shows what a whole frame of
    // the same data shows.
    EXPECT_GT(starts.back(), lastAt);
    EXPECT_DOUBLE_EQ(r().dispClose, last);
    const QImage shown = grab();
    r().staticDirty = true;
    drawn();
    const QImage whole = grab();
    ASSERT_EQ(shown.size(), whole.size());
    int off = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) {
            const QRgb p = shown.pixel(x, y), q = whole.pixel(x, y);
            if (std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                          std::abs(qBlue(p) - qBlue(q))}) > 2)
                ++off;
        }
    EXPECT_EQ(off, 0);
}

TEST_F(ChartGlPacing, AChangeAfterAQuietSpellIsDrawnAtOnce) {
    start();
    ASSERT_NE(view->renderer(), nullptr);
    QTest::qWait(100);  // more than a frame's interval since the last one
    const auto frames = view->framesDrawn();
    trade(in.candles.back().close + 0.5);
    EXPECT_FALSE(view->frameHeldBack());
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->framesDrawn() > frames; }, 20'000));
    // The next one, right after it, waits for its interval. A loaded
    // machine may take the whole interval to come back here: then there is
    // nothing left to wait for.
    const double sinceFrame = steadyNow() - starts.back();
    trade(in.candles.back().close + 0.5);
    if (sinceFrame < view->framePacer().dataInterval() / 2) {
        EXPECT_TRUE(view->frameHeldBack()) << sinceFrame << " s after the frame began";
    }
    settle();
}

// A drag with a pointer event every 3 ms: the chart follows on the display's
// beat, never twice in one.
TEST_F(ChartGlPacing, InputIsDrawnOnTheBeatAtMostOnceADisplayRefresh) {
    start();
    ASSERT_NE(view->renderer(), nullptr);
    const std::size_t first = starts.size();
    mouse(QEvent::MouseButtonPress, {500, 300}, Qt::LeftButton, Qt::LeftButton);
    const double t0 = steadyNow();
    double x = 500;
    while (steadyNow() - t0 < 0.6) {
        x += 2;
        mouse(QEvent::MouseMove, {x, 300}, Qt::NoButton, Qt::LeftButton);
        QTest::qWait(3);
    }
    mouse(QEvent::MouseButtonRelease, {x, 300}, Qt::LeftButton, Qt::NoButton);
    settle();
    ASSERT_GT(starts.size() - first, 2u);
    expectOnTheGrid(first, 1);
}

// The benchmark's frames are the frames that drew: one that found nothing
// to change (the read-back surface keeps the last frame) is not counted.
TEST_F(ChartGlPacing, TheBenchmarkCountsOnlyFramesThatDrew) {
    start();
    ASSERT_NE(view->renderer(), nullptr);
    perf.benchBegin();
    const ChartRenderer::DamageStats before = r().damageStats();
    for (int i = 0; i < 4; ++i) {
        const auto frames = view->framesDrawn();
        view->requestFrame();  // nothing changed
        ASSERT_TRUE(QTest::qWaitFor([&] { return view->framesDrawn() > frames; }, 20'000));
    }
    trade(in.candles.back().close + 0.5);
    settle();
    const ChartRenderer::DamageStats after = r().damageStats();
    const Perf::BenchFigures f = perf.benchFigures();
    EXPECT_EQ(std::uint64_t(f.frames),
              (after.whole - before.whole) + (after.partial - before.partial));
    if (!composedRun()) {
        EXPECT_GE(after.unchanged - before.unchanged, 4u);
        EXPECT_GT(after.partial, before.partial);
    }
    EXPECT_GT(f.frames, 0);
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora::gltest
