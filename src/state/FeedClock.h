#pragma once

// Where the feed's clock stands against this machine's. Trades and quotes
// carry the feed's stamps; the machine's clock may be minutes off (no time
// sync, a clock kept in local time, a resumed virtual machine) and a data
// feed may run behind. Whatever judges a stamp ("from the future", "is this
// quote fresh for that trade", "which minute is it now") must judge it on
// the feed's clock, so the pane learns the offset from the stream: each live
// stamp against the machine's time at its arrival. The middle of the recent
// ones is the offset, so a few wild stamps teach it nothing, and network
// delay (which makes every stamp a little early) moves it by no more than
// the usual delay.
//
// Plain values in, a number out: no Qt, no clock of its own.

#include <array>
#include <cstddef>

namespace velmora {

class FeedClock {
public:
    // Recent stamps the offset is the middle of.
    static constexpr std::size_t kWindow = 31;
    // Stamps seen before the offset counts: with three, one wild stamp is
    // outvoted from the start.
    static constexpr std::size_t kSettleSamples = 3;

    // One live stamp (epoch ms on the feed's clock) and this machine's time
    // when it arrived. A value that is no time is ignored.
    void observe(double stampMs, double machineMs);

    bool settled() const { return seen_ >= kSettleSamples; }
    // The feed's time minus the machine's: 0 until settled.
    double offsetMs() const { return settled() ? offset_ : 0; }
    // The feed's time now, for this machine's time `machineMs`.
    double feedMs(double machineMs) const { return machineMs + offsetMs(); }

private:
    std::array<double, kWindow> samples_{};
    std::size_t seen_ = 0;
    std::size_t next_ = 0;
    double offset_ = 0;
};

}  // namespace velmora
