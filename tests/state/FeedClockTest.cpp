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
    std::vector<double> offsets;  // each stamp minus the machine's time at its arrival
    std::optional<double> learned;  // none: not settled
    double slack = 0;               // how close the learned offset must be
};

TEST(FeedClock, LearnsTheOffsetFromTheMiddleOfItsStamps) {
    std::vector<double> corrected(FeedClock::kWindow, 2 * kMinute);
    corrected.insert(corrected.end(), FeedClock::kWindow / 2 + 1, 0.0);
    const std::vector<Stream> table{
        {"clocks agree", {0, 0, 0}, 0.0},
        {"this machine two minutes slow", {2 * kMinute, 2 * kMinute, 2 * kMinute}, 2 * kMinute},
        {"this machine two minutes fast", {-2 * kMinute, -2 * kMinute, -2 * kMinute}, -2 * kMinute},
        {"a feed fifteen minutes late", {-15 * kMinute, -15 * kMinute, -15 * kMinute}, -15 * kMinute},
        {"two stamps are not enough", {2 * kMinute, 2 * kMinute}, std::nullopt},
        {"one wild stamp first teaches nothing", {kWild, 0, 0}, 0.0},
        {"one wild stamp later teaches nothing", {0, 0, 0, kWild}, 0.0},
        {"nor do two among four", {kWild, 0, kWild, 0, 0, 0}, 0.0},
        {"network delay: a little early", {-40, -80, -30, -2'000, -60}, -60.0, 0},
        {"a value that is no time is not counted", {kNaN, 0, 0}, std::nullopt},
        {"the machine's clock set right", corrected, 0.0},
    };
    for (const Stream& s : table) {
        SCOPED_TRACE(s.name);
        FeedClock clock;
        double machine = 1.8e12;
        for (double offset : s.offsets) {
            clock.observe(machine + offset, machine);
            machine += 250;
        }
        ASSERT_EQ(clock.settled(), s.learned.has_value());
        if (s.learned) {
            EXPECT_NEAR(clock.offsetMs(), *s.learned, s.slack);
            EXPECT_NEAR(clock.feedMs(machine), machine + *s.learned, s.slack);
        } else {
            EXPECT_EQ(clock.offsetMs(), 0);
            EXPECT_EQ(clock.feedMs(machine), machine);
        }
    }
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora
