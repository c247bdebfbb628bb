// When a chart may draw: on the display's beat, at most once a beat, data
// alone on every n-th beat (at most thirty a second), input on every beat,
// and a frame after a quiet spell at once.

#include "chart/FramePacer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

namespace velmora {
namespace {
namespace VELMORA_UNITY_ID {

constexpr double kT = 1000;  // the clock's seconds at the last frame

struct Case {
    const char* what;
    double refresh;                // the display's rate
    std::optional<double> input;   // seconds after the last frame's start
    bool live;
    double askedAt;                // seconds after the last frame's start
    double wantDelay;              // seconds
};

TEST(FramePacer, DelayOfAFrameAskedFor) {
    const double data = 1.0 / 30, display = 1.0 / 60;
    const Case cases[] = {
        {"data, just after a frame: the rest of a thirtieth", 60, {}, false, 0.005, data - 0.005},
        {"data, right at a frame", 60, {}, false, 0, data},
        {"data, a thirtieth on: at once", 60, {}, false, data, 0},
        {"data after a quiet spell: at once", 60, {}, false, 5, 0},
        {"input just now: the rest of a refresh", 60, 0.004, false, 0.005, display - 0.005},
        {"input a moment ago still sets the pace", 60, 0.0, false, 0.17, 0},
        {"input a moment ago, asked early", 60, 0.0, false, 0.01, display - 0.01},
        {"input long ago: data pace again", 60, -1.0, false, 0.01, data - 0.01},
        {"live refresh: the display's pace", 60, {}, true, 0.01, display - 0.01},
        {"a 144 Hz display under input", 144, 0.0, false, 0.001, 1.0 / 144 - 0.001},
        // Five beats (28.8 frames a second): four would be more than thirty.
        {"a 144 Hz display, data alone: every fifth beat",
         144,
         {},
         false,
         0.001,
         5.0 / 144 - 0.001},
        {"a 24 Hz display: once a refresh even for data", 24, {}, false, 0.001, 1.0 / 24 - 0.001},
        {"a 24 Hz display under input", 24, 0.0, true, 0.001, 1.0 / 24 - 0.001},
        {"no rate known: 60 Hz", 0, 0.0, false, 0.001, display - 0.001},
        {"a rate that is not a number: 60 Hz", NAN, 0.0, false, 0.001, display - 0.001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FramePacer p;
        p.setRefreshRate(c.refresh);
        p.frameStarted(kT);
        if (c.input) p.noteInput(kT + *c.input);
        p.setLive(c.live);
        EXPECT_NEAR(p.delay(kT + c.askedAt), c.wantDelay, 1e-9);
    }
}

TEST(FramePacer, TheFirstFrameIsNeverHeldBack) {
    FramePacer p;
    EXPECT_EQ(p.delay(0), 0);
    EXPECT_EQ(p.delay(kT), 0);
}

TEST(FramePacer, AnOlderInputDoesNotMoveTheLastOneBack) {
    FramePacer p;
    p.frameStarted(kT);
    p.noteInput(kT + 0.1);
    p.noteInput(kT - 5);  // a time reported late
    EXPECT_TRUE(p.inputPaced(kT + 0.2));
    EXPECT_FALSE(p.inputPaced(kT + 0.1 + FramePacer::kInputHold + 1e-6));
}

TEST(FramePacer, DataStrideIsTheFewestBeatsOfAThirtiethOrMore) {
    const struct {
        double hz;
        int stride;
    } cases[] = {{60, 2}, {59.94, 2}, {75, 3}, {120, 4}, {144, 5}, {30, 1}, {24, 1}, {240, 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hz);
        FramePacer p;
        p.setRefreshRate(c.hz);
        EXPECT_EQ(p.dataStride(), c.stride);
        EXPECT_GE(p.dataInterval(), 1.0 / 30 - 1e-6);
    }
}

// A frame clock as the chart view runs it: requests come at given times, a
// frame starts when the pacer lets it, and the timer that starts a held-back
// frame fires a little late (up to `lateness` seconds, varying).
struct PacedRun {
    struct Frame {
        double start = 0;
        double beat = 0;
    };

    FramePacer pacer;
    double lateness = 0.0012;
    std::vector<Frame> frames;
    std::optional<double> due;  // a frame is asked for and starts then
    std::uint32_t seed = 12345;

    double jitter() {
        seed = seed * 1103515245u + 12345u;
        return lateness * double((seed >> 8) % 1000) / 999.0;
    }
    void ask(double now, bool chart = true) {
        const double at = pacer.startAt(now, chart);
        if (!due || at < *due) due = at > now ? at + jitter() : now;
    }
    // Moves the clock to `now`, starting the frame that is due by then.
    void until(double now, bool live = false) {
        while (due && *due <= now) {
            const double start = *due;
            due.reset();
            pacer.frameStarted(start);
            frames.push_back({start, pacer.lastBeat()});
            if (live) ask(start + 1e-6);
        }
    }
};

// A drag at 60 Hz (and at 144 Hz): pointer events every 3 ms for a second.
// Every frame starts within the timer's lateness of a beat, the beats follow
// one another without a gap, and the grid does not drift.
TEST(FramePacer, ADragDrawsOnEveryBeatOfTheGrid) {
    for (const double hz : {60.0, 144.0}) {
        SCOPED_TRACE(hz);
        PacedRun run;
        run.pacer.setRefreshRate(hz);
        const double period = 1 / hz;
        run.pacer.setLive(true);
        for (double t = kT; t < kT + 1; t += 0.003) {
            run.until(t, true);
            run.pacer.noteInput(t);
            run.ask(t);
        }
        run.until(kT + 1, true);
        ASSERT_GE(run.frames.size(), std::size_t(hz) - 1);
        const double first = run.frames.front().beat;
        for (std::size_t i = 0; i < run.frames.size(); ++i) {
            const PacedRun::Frame& f = run.frames[i];
            EXPECT_NEAR(f.beat, first + double(i) * period, 1e-9) << "frame " << i;
            EXPECT_GE(f.start, f.beat - FramePacer::kEarly - 1e-12) << "frame " << i;
            EXPECT_LE(f.start, f.beat + run.lateness + 1e-12) << "frame " << i;
        }
    }
}

// Data alone (a trade every 7 ms): frames keep to every second beat of a
// 60 Hz grid, on the beat.
TEST(FramePacer, DataAloneStaysOnTheGridAtItsLowerRate) {
    PacedRun run;
    run.pacer.setRefreshRate(60);
    const double period = 1.0 / 60;
    for (double t = kT; t < kT + 1; t += 0.007) {
        run.until(t);
        run.ask(t);
    }
    run.until(kT + 1);
    ASSERT_GE(run.frames.size(), 28u);
    EXPECT_LE(run.frames.size(), 31u);
    for (std::size_t i = 1; i < run.frames.size(); ++i) {
        const double beats = (run.frames[i].beat - run.frames[0].beat) / period;
        EXPECT_NEAR(beats, std::round(beats), 1e-6) << "frame " << i << " off the grid";
        EXPECT_NEAR(run.frames[i].beat - run.frames[i - 1].beat, 2 * period, 1e-9) << "frame " << i;
        EXPECT_LE(run.frames[i].start, run.frames[i].beat + run.lateness + 1e-12);
    }
}

// However a burst of requests falls, its last one is drawn: a frame starts
// after it.
TEST(FramePacer, TheLastChangeOfABurstIsDrawn) {
    for (const double gap : {0.001, 0.004, 0.011, 0.02}) {
        SCOPED_TRACE(gap);
        PacedRun run;
        run.pacer.setRefreshRate(60);
        double last = kT;
        for (double t = kT; t < kT + 0.3; t += gap) {
            run.until(t);
            run.ask(t);
            last = t;
        }
        run.until(kT + 10);
        ASSERT_FALSE(run.frames.empty());
        EXPECT_GE(run.frames.back().start, last);
        EXPECT_LE(run.frames.back().start, last + 2.5 / 60 + run.lateness + 1e-9);
    }
}

// A frame that starts more than half a period late (the main thread was
// busy) takes the next beat; the frames after it stay on the grid instead of
// keeping its delay.
TEST(FramePacer, ALateFrameTakesItsBeatWithoutMovingTheGrid) {
    FramePacer p;
    p.setRefreshRate(60);
    const double period = 1.0 / 60;
    p.frameStarted(kT);
    p.setLive(true);
    p.frameStarted(kT + period + 0.003);  // 3 ms late: its own beat
    EXPECT_NEAR(p.lastBeat(), kT + period, 1e-12);
    EXPECT_NEAR(p.startAt(kT + period + 0.004), kT + 2 * period, 1e-12);
    p.frameStarted(kT + 2 * period + 0.6 * period);  // more than half late
    EXPECT_NEAR(p.lastBeat(), kT + 3 * period, 1e-12);
    EXPECT_NEAR(p.startAt(kT + 2.7 * period), kT + 4 * period, 1e-12);
    // Asked for by hand within a beat: the same beat again, never one back.
    p.frameStarted(kT + 3 * period + 0.001);
    EXPECT_NEAR(p.lastBeat(), kT + 3 * period, 1e-12);
}

// A frame may start a little before its beat (a timer's rounding), not more.
TEST(FramePacer, AFrameMayStartJustBeforeItsBeat) {
    FramePacer p;
    p.setRefreshRate(60);
    p.frameStarted(kT);
    const double due = kT + 2.0 / 60;
    EXPECT_EQ(p.delay(due - FramePacer::kEarly / 2), 0);
    EXPECT_NEAR(p.delay(due - 0.002), 0.002, 1e-12);
}

// A composed frame that the display held until its next refresh shows where
// the display's beat is: the grid moves there. One presented within its own
// period says nothing.
TEST(FramePacer, APresentationHeldByTheDisplaySetsTheBeat) {
    FramePacer p;
    p.setRefreshRate(60);
    const double period = 1.0 / 60;
    p.setLive(true);
    p.frameStarted(kT);
    p.framePresented(kT + 0.006);
    EXPECT_NEAR(p.beatNear(kT + 5 * period), kT + 5 * period, 1e-12);
    const double vblank = kT + period + 0.004;
    p.framePresented(vblank);
    EXPECT_NEAR(p.startAt(vblank), vblank, 1e-12);  // the next frame at once
    p.frameStarted(vblank);
    EXPECT_NEAR(p.lastBeat(), vblank, 1e-12);
    EXPECT_NEAR(p.startAt(vblank + 0.001), vblank + period, 1e-12);
}

// A frame that repainted only the layers over the chart takes its beat but
// holds a chart frame back only to the next one; chart frames keep their own
// pace among themselves.
TEST(FramePacer, LayerFramesHoldTheChartBackOneBeatAtMost) {
    FramePacer p;
    p.setRefreshRate(60);
    const double period = 1.0 / 60;
    p.frameStarted(kT);                      // draws the chart
    p.frameStarted(kT + 2 * period, false);  // the layers alone
    EXPECT_NEAR(p.startAt(kT + 2 * period + 0.002), kT + 3 * period, 1e-12);
    EXPECT_NEAR(p.startAt(kT + 2 * period + 0.002, false), kT + 4 * period, 1e-12);
    p.frameStarted(kT + 3 * period);
    EXPECT_NEAR(p.startAt(kT + 3 * period + 0.001), kT + 5 * period, 1e-12);
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora
