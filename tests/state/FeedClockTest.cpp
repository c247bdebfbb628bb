// The feed's clock learned from its stamps: streams of stamps against this
// machine's clock, and the offset each must teach.

#include "state/FeedClock.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <vector>

namespace velmora {
namespace {
namespace VELMORA_UNITY_ID {

constexpr double kMinute = 60'000;
constexpr double kWild = 3'600'000;  // an hour off
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Stream {
    const char* name;
    std::vector<double> offsets;    // each stamp minus the machine's time at its arrival
    std::optional<double> learned;  // none: not settled
    double stepMs = 250;            // the machine's time between two arrivals
};

std::vector<double> repeated(double offset, std::size_t n) {
    return std::vector<double>(n, offset);
}

std::vector<double> operator+(std::vector<double> a, const std::vector<double>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Three minutes of trades delivered in one go, oldest first.
std::vector<double> backlog() {
    std::vector<double> out;
    for (double late = 180'000; late >= 0; late -= 100) out.push_back(-late);
    return out;
}

TEST(FeedClock, LearnsTheOffsetFromTheFreshestStamps) {
    const std::vector<Stream> table{
        {"clocks agree", {0, 0, 0}, 0.0},
        {"this machine two minutes slow", repeated(2 * kMinute, 3), 2 * kMinute},
        {"this machine two minutes fast", repeated(-2 * kMinute, 3), -2 * kMinute},
        {"a feed fifteen minutes late", repeated(-15 * kMinute, 3), -15 * kMinute},
        {"two stamps are not enough", repeated(2 * kMinute, 2), std::nullopt},
        {"one wild stamp first teaches nothing", {kWild, 0, 0}, 0.0},
        {"one wild stamp later teaches nothing", {0, 0, 0, kWild}, 0.0},
        {"nor do two", {kWild, 0, kWild, 0, 0, 0}, 0.0},
        {"network delay: a little late", {-40, -80, -30, -2'000, -60}, -60.0},
        {"a value that is no time is not counted", {kNaN, 0, 0}, std::nullopt},
        {"a backlog delivered at once does not set it back",
         repeated(0, 3) + backlog() + backlog(), 0.0, 0},
        {"the machine's clock set right: learned within the minute",
         repeated(2 * kMinute, 31) + repeated(0, 300), 0.0},
    };
    for (const Stream& s : table) {
        SCOPED_TRACE(s.name);
        FeedClock clock;
        double machine = 1.8e12;
        for (double offset : s.offsets) {
            clock.observe(machine + offset, machine);
            machine += s.stepMs;
        }
        ASSERT_EQ(clock.settled(), s.learned.has_value());
        if (s.learned) {
            EXPECT_EQ(clock.offsetMs(), *s.learned);
            EXPECT_EQ(clock.feedMs(machine), machine + *s.learned);
        } else {
            EXPECT_EQ(clock.offsetMs(), 0);
            EXPECT_EQ(clock.feedMs(machine), machine);
        }
    }
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora
