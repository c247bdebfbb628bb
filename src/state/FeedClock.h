#pragma once

// Where the feed's clock stands against this machine's. Trades and quotes
// carry the feed's stamps; the machine's clock may be minutes off (no time
// sync, a clock kept in local time, a resumed virtual machine) and a data
// feed may run behind. Whatever judges a stamp ("from the future", "is this
// quote fresh for that trade", "which minute is it now") must judge it on
// the feed's clock, so the pane learns the offset from the stream: each live
// stamp against the machine's time at its arrival.
//
// A message is never early, only late (network delay, a backlog delivered
// at once, a busy main thread), so the freshest stamps tell the offset; the
// third freshest of the last minute, so that one or two wild stamps teach it
// nothing.
//
// Plain values in, a number out: no Qt, no clock of its own.

#include <array>
#include <cstddef>
#include <cstdint>

namespace velmora {

class FeedClock {
public:
    // Stamps further back than this (by this machine's clock) no longer count.
    static constexpr double kWindowMs = 60'000;
    // The offset is the kRank-th freshest stamp of the window; it is known
    // once the window has held that many.
    static constexpr std::size_t kRank = 3;

    // One live stamp (epoch ms on the feed's clock) and this machine's time
    // when it arrived. A value that is no time is ignored.
    void observe(double stampMs, double machineMs);

    bool settled() const { return settled_; }
    // The feed's time minus the machine's: 0 until settled.
    double offsetMs() const { return settled_ ? offset_ : 0; }
    // The feed's time now, for this machine's time `machineMs`.
    double feedMs(double machineMs) const { return machineMs + offsetMs(); }

private:
    // The freshest stamps (as offsets) of one second of this machine's clock.
    struct Second {
        std::int64_t second = 0;
        std::size_t count = 0;
        std::array<double, kRank> top{};  // highest first
    };
    static constexpr std::size_t kSeconds = 60;
    // Puts `v` among the `count` highest kept in `top`, highest first.
    static void keepHighest(std::array<double, kRank>& top, std::size_t& count, double v);
    std::array<Second, kSeconds> seconds_{};
    bool settled_ = false;
    double offset_ = 0;
};

}  // namespace velmora
