// When a chart may draw: at most once a display refresh, data alone at most
// thirty times a second, input at the display's rate, and a frame after a
// quiet spell at once.

#include "chart/FramePacer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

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
        {"a 144 Hz display, data alone: still a thirtieth", 144, {}, false, 0.001, data - 0.001},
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
        EXPECT_NEAR(p.delay(kT + c.askedAt), c.wantDelay, 1e-12);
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

// However the requests fall, frames driven by data alone start at most
// thirty times a second, and never two within one refresh.
TEST(FramePacer, ABurstOfRequestsDrawsAtMostThePacedFrames) {
    for (const bool input : {false, true}) {
        SCOPED_TRACE(input ? "input" : "data");
        FramePacer p;
        p.setRefreshRate(60);
        double t = kT;
        double nextAllowed = t;
        int frames = 0;
        // A request every millisecond for a second; a frame starts whenever
        // the pacer lets it.
        for (int ms = 0; ms < 1000; ++ms, t += 0.001) {
            if (input) p.noteInput(t);
            if (p.delay(t) == 0) {
                EXPECT_GE(t, nextAllowed - 1e-9);
                p.frameStarted(t);
                nextAllowed = t + (input ? 1.0 / 60 : 1.0 / 30);
                ++frames;
            }
        }
        EXPECT_LE(frames, input ? 60 : 30);
        EXPECT_GE(frames, input ? 55 : 28);
    }
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora
