// The feed's clock learned from its stamps: streams of stamps against this
// machine's clock, and the offset each must teach, stamp by stamp where it
// matters: wild stamps and backlogs move it never, a stream whose clock
// moved moves it within the minute.

#include "state/FeedClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace velmora {
namespace {
namespace VELMORA_UNITY_ID {

constexpr double kSecond = 1000;
constexpr double kMinute = 60'000;
constexpr double kHour = 3'600'000;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kMachineStart = 1.8e12;

// One stamp: when it arrived (this machine's clock, from the stream's start),
// how far its stamp is from that time, and the offset the clock must hold
// right after it, where the case says.
struct Stamp {
    double atMs = 0;
    double offset = 0;
    std::optional<double> expect;
};
using Stamps = std::vector<Stamp>;

Stamps operator+(Stamps a, const Stamps& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Stamps from `fromMs` to before `toMs`, one every `stepMs`.
Stamps every(double fromMs, double toMs, double stepMs, double offset) {
    Stamps out;
    for (double t = fromMs; t < toMs; t += stepMs) out.push_back({t, offset, std::nullopt});
    return out;
}

// The offsets given, one every `stepMs` from `fromMs`.
Stamps listed(const std::vector<double>& offsets, double stepMs, double fromMs = 0) {
    Stamps out;
    for (std::size_t i = 0; i < offsets.size(); ++i)
        out.push_back({fromMs + double(i) * stepMs, offsets[i], std::nullopt});
    return out;
}

// Two streams arriving side by side.
Stamps mixed(Stamps a, const Stamps& b) {
    a.insert(a.end(), b.begin(), b.end());
    std::stable_sort(a.begin(), a.end(),
                     [](const Stamp& x, const Stamp& y) { return x.atMs < y.atMs; });
    return a;
}

// The clock must hold `offset` after each of these stamps.
Stamps expecting(Stamps s, double offset) {
    for (Stamp& x : s) x.expect = offset;
    return s;
}

// Three minutes of trades delivered in one go, oldest first.
Stamps backlogAt(double atMs) {
    Stamps out;
    for (double late = 180'000; late >= 0; late -= 100) out.push_back({atMs, -late, std::nullopt});
    return out;
}

// A replay of three minutes of old trades that takes 20 s to deliver, with
// no live stamp in between: each stamp later than live by what is left.
Stamps slowReplay(double fromMs) {
    Stamps out;
    for (double t = 0; t < 20'000; t += 50)
        out.push_back({fromMs + t, -180'000 * (1 - t / 20'000), std::nullopt});
    return out;
}

// Delays of up to `maxMs`, the same every run.
Stamps jittered(double fromMs, double toMs, double stepMs, double maxMs) {
    Stamps out;
    std::uint32_t x = 12345;
    for (double t = fromMs; t < toMs; t += stepMs) {
        x = x * 1664525u + 1013904223u;
        out.push_back({t, -maxMs * double(x >> 8) / double(1u << 24), std::nullopt});
    }
    return out;
}

// Every `periodMs`, what the last period traded, all at once, oldest first:
// stamps from `spanMs` before the delivery up to it. The clock must hold
// `expect` once each burst is in.
Stamps inBursts(double fromMs, double toMs, double periodMs, double spanMs, double offset,
                std::optional<double> expect = std::nullopt) {
    Stamps out;
    for (double t = fromMs; t < toMs; t += periodMs) {
        for (double s = spanMs; s >= 0; s -= 250) out.push_back({t, offset - s, std::nullopt});
        out.back().expect = expect;
    }
    return out;
}

struct Case {
    const char* name;
    Stamps stamps;
    double toleranceMs = 0;
    bool settles = true;
};

// A dense stream (four stamps a second), a quiet one (one every 10 s).
constexpr double kDense = 250;
constexpr double kQuiet = 10'000;

// A stream at 0 for 90 s, then its clock moves by `by`: learned within the
// minute, and held from then on.
Stamps movesBy(double by, double stepMs) {
    return expecting(every(0, 90'000, stepMs, 0), 0) + every(90'000, 150'000, stepMs, by) +
           expecting(every(150'000, 240'000, stepMs, by), by);
}

TEST(FeedClock, LearnsTheStreamsOffsetAndNoWildStampMovesIt) {
    const double wild = kHour;
    const std::vector<Case> table{
        // The first stamps.
        {"clocks agree", listed({0, 0, 0}, kDense)},
        {"this machine two minutes slow",
         expecting(listed({2 * kMinute, 2 * kMinute, 2 * kMinute}, kDense), 2 * kMinute)},
        {"this machine two minutes fast",
         expecting(listed({-2 * kMinute, -2 * kMinute, -2 * kMinute}, kDense), -2 * kMinute)},
        {"a feed fifteen minutes late",
         expecting(listed({-15 * kMinute, -15 * kMinute, -15 * kMinute}, kDense), -15 * kMinute)},
        {"two stamps are not enough", listed({2 * kMinute, 2 * kMinute}, kDense), 0, false},
        {"one wild stamp first teaches nothing", expecting(listed({wild, 0, 0}, kDense), 0)},
        {"nor one later", expecting(listed({0, 0, 0, wild}, kDense), 0)},
        {"nor do two",
         listed({wild, 0, wild}, kDense) + expecting(listed({0, 0, 0}, kDense, 750), 0)},
        {"nor one in each of the first seconds",
         expecting(listed({wild, 0, 0, 0, wild, 0, 0, 0, wild, 0}, kDense), 0)},
        {"network delay: a little late, the fresher of two seconds",
         listed({-40, -80, -30, -2'000}, kDense) + expecting(listed({-60}, kDense, 1'000), -60)},
        {"a value that is no time is not counted", listed({kNaN, 0, 0}, kDense), 0, false},
        {"the first stamps a backlog, oldest first, its freshest in the same breath",
         listed({-60'000, -50'000, -40'000, -5'000, -2'000, -500}, 0) +
             expecting(listed({-100}, 0), -2'000) + every(250, 1'000, kDense, 0) +
             expecting(every(1'000, 60'000, kDense, 0), 0)},
        {"all first stamps in one second",
         expecting(listed({2 * kMinute, 2 * kMinute, 2 * kMinute, 2 * kMinute}, 0), 2 * kMinute)},

        // Wild stamps among a live stream.
        {"ten prints an hour ahead within a minute, four stamps a second",
         expecting(mixed(every(0, 180'000, kDense, 0), every(60'100, 120'000, 6'000, wild)), 0)},
        {"ten prints an hour ahead within two seconds on a quiet instrument",
         expecting(mixed(every(0, 180'000, kQuiet, 0), every(95'000, 97'000, 200, wild)), 0)},
        {"ten prints an hour ahead spread over a minute on a quiet instrument",
         expecting(mixed(every(0, 180'000, kQuiet, 0), every(63'000, 123'000, 6'000, wild)), 0)},
        {"ten prints an hour behind spread over a minute on a quiet instrument",
         expecting(mixed(every(0, 180'000, kQuiet, 0), every(63'000, 123'000, 6'000, -wild)), 0)},
        {"twenty prints an hour ahead over 20 s with the quiet instrument's own prints between",
         expecting(mixed(every(0, 180'000, kQuiet, 0), every(61'000, 81'000, 1'000, wild)), 0)},
        {"three prints an hour ahead first after five quiet minutes",
         expecting(every(0, 60'000, kDense, 0) + every(360'000, 363'000, 1'000, wild) +
                       every(363'000, 400'000, kDense, 0),
                   0)},

        // Backlogs: old stamps delivered late.
        {"a backlog delivered at once does not set it back",
         expecting(listed({0, 0, 0}, 0) + backlogAt(0) + backlogAt(0), 0)},
        {"a backlog delivered at once within a live stream",
         expecting(
             every(0, 60'000, kDense, 0) + backlogAt(60'000) + every(60'100, 120'000, kDense, 0),
             0)},
        {"a backlog of three minutes replayed over 20 s, then live again",
         expecting(
             every(0, 60'000, kDense, 0) + slowReplay(60'000) + every(80'000, 120'000, kDense, 0),
             0)},

        // Jitter and bursts: the offset stays within what the delays are.
        {"delays of up to 1.5 s", expecting(jittered(0, 180'000, 100, 1'500), 0), 1'500},
        {"a main thread that stalls 8 s every half minute",
         expecting(every(0, 30'000, kDense, 0) + listed({-8'000, -7'750, -7'500}, 0, 30'000) +
                       every(30'250, 60'000, kDense, 0) +
                       listed({-8'000, -7'750, -7'500}, 0, 60'000) +
                       every(60'250, 90'000, kDense, 0),
                   0)},
        {"prints sent in bursts every 5 s", inBursts(0, 180'000, 5'000, 5'000, 0, 0), 1'000},

        // A whole stream whose clock moved: learned within the minute.
        {"the stream 3 s ahead", movesBy(3 * kSecond, kDense)},
        {"the stream 3 s behind", movesBy(-3 * kSecond, kDense)},
        {"the stream 8 s ahead", movesBy(8 * kSecond, kDense)},
        {"the stream two minutes ahead", movesBy(2 * kMinute, kDense)},
        {"the stream two minutes behind", movesBy(-2 * kMinute, kDense)},
        {"the stream an hour ahead", movesBy(kHour, kDense)},
        {"the stream an hour behind", movesBy(-kHour, kDense)},
        {"a quiet instrument's stream an hour ahead", movesBy(kHour, kQuiet)},
        {"a quiet instrument's stream an hour behind", movesBy(-kHour, kQuiet)},
        {"a stream in bursts that moves an hour ahead",
         inBursts(0, 90'000, 5'000, 5'000, 0, 0) + inBursts(90'000, 150'000, 5'000, 5'000, kHour) +
             inBursts(150'000, 240'000, 5'000, 5'000, kHour, kHour),
         1'000},
        {"this machine's clock set right: learned within the minute",
         listed(std::vector<double>(31, 2 * kMinute), kDense) + every(7'750, 67'750, kDense, 0) +
             expecting(every(67'750, 90'000, kDense, 0), 0)},
        {"the stream back after five quiet minutes an hour ahead",
         expecting(every(0, 60'000, kDense, 0), 0) + every(360'000, 420'000, kDense, kHour) +
             expecting(every(420'000, 450'000, kDense, kHour), kHour)},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.name);
        FeedClock clock;
        int wrong = 0;
        std::string first;
        for (std::size_t i = 0; i < c.stamps.size(); ++i) {
            const Stamp& s = c.stamps[i];
            const double machine = kMachineStart + s.atMs;
            clock.observe(machine + s.offset, machine);
            // Until it settles the clock holds nothing: whether it does is
            // checked at the end.
            if (!s.expect || !clock.settled()) continue;
            if (std::fabs(clock.offsetMs() - *s.expect) <= c.toleranceMs) continue;
            if (wrong++ == 0) {
                first = "stamp " + std::to_string(i) + " at " + std::to_string(s.atMs) +
                        " ms: offset " + std::to_string(clock.offsetMs()) + ", expected " +
                        std::to_string(*s.expect);
            }
        }
        EXPECT_EQ(wrong, 0) << first;
        ASSERT_EQ(clock.settled(), c.settles);
        const double end = kMachineStart + (c.stamps.empty() ? 0 : c.stamps.back().atMs);
        if (!c.settles) {
            EXPECT_EQ(clock.offsetMs(), 0);
            EXPECT_EQ(clock.feedMs(end), end);
        } else {
            EXPECT_EQ(clock.feedMs(end), end + clock.offsetMs());
        }
    }
}

// A few exact figures: the offset is the stream's, not a blend.
TEST(FeedClock, TakesTheFreshestOfASecondAndTheUpperMedianOfTheSeconds) {
    FeedClock clock;
    const double m = kMachineStart;
    // One second: -40, -80, -30, -2000: its third freshest is -80.
    for (double offset : {-40.0, -80.0, -30.0, -2'000.0}) clock.observe(m + offset, m);
    EXPECT_EQ(clock.offsetMs(), -80);
    // A second at -60: of two seconds the fresher.
    clock.observe(m + 1'000 - 60, m + 1'000);
    EXPECT_EQ(clock.offsetMs(), -60);
    // A third at -70: the middle one.
    clock.observe(m + 2'000 - 70, m + 2'000);
    EXPECT_EQ(clock.offsetMs(), -70);
}

TEST(FeedClock, TheFeedHasSurelyReachedOnlyWhatItsStampsShow) {
    FeedClock clock;
    double machine = kMachineStart;
    const auto stamp = [&](double offset) {
        clock.observe(machine + offset, machine);
        machine += kDense;
    };
    for (int i = 0; i < 40; ++i) stamp(0);
    EXPECT_EQ(clock.reachedMs(machine), machine);
    // Stamps two minutes behind: a backlog, or a stream whose clock went
    // back. The clock keeps its offset; what the feed has surely reached is
    // what they show.
    for (int i = 0; i < 20; ++i) stamp(-2 * kMinute);
    EXPECT_EQ(clock.offsetMs(), 0);
    EXPECT_EQ(clock.feedMs(machine), machine);
    EXPECT_EQ(clock.reachedMs(machine), machine - 2 * kMinute);
    // Live again.
    stamp(0);
    EXPECT_EQ(clock.reachedMs(machine), machine);
    // Stamps ahead reach nothing beyond the clock.
    for (int i = 0; i < 20; ++i) stamp(kHour);
    EXPECT_EQ(clock.offsetMs(), 0);
    EXPECT_EQ(clock.reachedMs(machine), machine);
}

// This machine's clock set while the feed's goes on: set back, the offset is
// learned afresh from the next few stamps; set forward (which looks like a
// stream an hour behind), it is learned within the minute, and meanwhile
// the feed is never taken to have reached a time it has not.
TEST(FeedClock, ThisMachinesClockSetBackOrForwardIsFollowed) {
    for (const double step : {-kHour, kHour}) {
        SCOPED_TRACE(step < 0 ? "set back an hour" : "set forward an hour");
        FeedClock clock;
        double feed = kMachineStart;
        double machine = kMachineStart;
        const auto stamp = [&] {
            clock.observe(feed, machine);
            EXPECT_LE(clock.reachedMs(machine), feed);
            feed += kDense;
            machine += kDense;
        };
        for (int i = 0; i < 240; ++i) stamp();
        ASSERT_EQ(clock.offsetMs(), 0);
        machine += step;
        for (int i = 0; i < 3; ++i) stamp();
        if (step < 0) {
            EXPECT_EQ(clock.offsetMs(), -step);
        }
        for (int i = 0; i < 240; ++i) stamp();
        EXPECT_EQ(clock.offsetMs(), -step);
        EXPECT_EQ(clock.feedMs(machine), feed);
    }
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora
