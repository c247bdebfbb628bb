// The frame clock calls every chart view whose frame is due: cheap frames in
// one turn of the event loop (their repaints reach the window together),
// slow ones a turn each, so nothing waits behind all of them at once.

#include "chart/FrameClock.h"

#include <QCoreApplication>
#include <QObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace velmora {
namespace {
namespace VELMORA_UNITY_ID {

void busyFor(double seconds) {
    const double until = FrameClock::now() + seconds;
    while (FrameClock::now() < until) {
    }
}

bool waitUntil(const std::function<bool()>& done, double seconds = 2) {
    const double until = FrameClock::now() + seconds;
    while (!done() && FrameClock::now() < until)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

struct Call {
    int view;
    std::uint64_t turn;  // the clock's turn it was called in
};

// Views due at one beat, each drawing for `drawFor` seconds: which turn each
// is called in.
std::vector<Call> callsOf(int views, double drawFor) {
    FrameClock clock;
    std::vector<std::unique_ptr<QObject>> owners;
    std::vector<Call> calls;
    const double at = FrameClock::now() + 0.02;
    for (int i = 0; i < views; ++i) {
        owners.push_back(std::make_unique<QObject>());
        clock.callAt(owners.back().get(), at, [&, i] {
            calls.push_back({i, clock.turns()});
            busyFor(drawFor);
        });
    }
    // Generous: a crowded machine may keep the process from its timer.
    EXPECT_TRUE(waitUntil([&] { return int(calls.size()) == views; }, 30));
    return calls;
}

TEST(FrameClock, CheapFramesDueAtOneBeatAreCalledInOneTurn) {
    // The budget is spent by the wall clock, and a process the machine sets
    // aside mid-turn loses that time as surely as one whose frames draw
    // slowly: such a try rightly goes over two turns and says nothing of
    // cheap frames, so another is taken. A clock that split cheap frames
    // would split them on every try.
    constexpr int kTries = 20;
    int split = 0;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        const std::vector<Call> calls = callsOf(3, 0);
        ASSERT_EQ(calls.size(), 3u);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(calls[i].view, i) << "in the order they asked";
        const bool oneTurn = std::all_of(calls.begin(), calls.end(),
                                         [&](const Call& c) { return c.turn == calls[0].turn; });
        if (oneTurn) return;
        ++split;
    }
    ADD_FAILURE() << "cheap frames went over more than one turn in all " << split << " tries";
}

TEST(FrameClock, SlowFramesGoATurnEach) {
    const double slow = FrameClock::kTurnBudget * 1.5;
    const std::vector<Call> calls = callsOf(3, slow);
    ASSERT_EQ(calls.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(calls[i].view, i);
    EXPECT_LT(calls[0].turn, calls[1].turn);
    EXPECT_LT(calls[1].turn, calls[2].turn);
}

TEST(FrameClock, AViewGoneBeforeItsTurnIsNotCalled) {
    FrameClock clock;
    auto first = std::make_unique<QObject>();
    auto second = std::make_unique<QObject>();
    int secondCalls = 0;
    bool firstCalled = false;
    const double at = FrameClock::now() + 0.01;
    clock.callAt(first.get(), at, [&] {
        firstCalled = true;
        busyFor(FrameClock::kTurnBudget * 1.5);
        // The view waiting for the next turn closes meanwhile.
        second.reset();
    });
    clock.callAt(second.get(), at, [&] { ++secondCalls; });
    ASSERT_TRUE(waitUntil([&] { return firstCalled; }));
    waitUntil([] { return false; }, 0.05);
    EXPECT_EQ(secondCalls, 0);
    EXPECT_FALSE(clock.pending(nullptr));
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora
