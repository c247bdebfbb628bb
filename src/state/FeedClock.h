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
// at once, a busy main thread), so within one second of this machine's
// clock the freshest stamps tell the offset: the second's third freshest,
// so that one or two wild stamps among many teach it nothing. Across the
// seconds the stream votes: the offset is the median of the seconds of the
// last minute, so a second whose stamps are all wild (a lone print an hour
// ahead on a quiet instrument, a backlog of old stamps) is outvoted by the
// seconds around it.
//
// A vote can still be lost where the stream is sparse: one print every 10 s
// is outnumbered by ten wild ones within the same minute. So the offset
// moves by more than kNearMs only once the stream has left it: no stamp near
// it for kConfirmMs while stamps of at least kRank seconds came. A quiet
// instrument's own prints keep the offset where it is; a stream whose clock
// really moved (this machine's clock set forward, a feed that switched to a
// delayed source) is followed within a minute. This machine's clock set
// back shows by itself (a message that arrives before the one before it):
// the offset is then unknown until the next stamps teach it, as at the start.
//
// Plain values in, a number out: no Qt, no clock of its own.

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>

namespace velmora {

class FeedClock {
public:
    // Seconds further back than this (by this machine's clock) no longer vote.
    static constexpr double kWindowMs = 60'000;
    // A second is represented by its kRank-th freshest stamp (its oldest
    // when it had fewer); the offset is first known once kRank stamps came.
    static constexpr std::size_t kRank = 3;
    // Stamps this close to the offset agree with it: network delay, a busy
    // main thread, a feed that sends its prints in bursts a few seconds apart.
    static constexpr double kNearMs = 5'000;
    // How long the stream must say nothing near the offset before it moves
    // further than kNearMs: three times the gap between a quiet instrument's
    // prints (one every 10 s), and short enough that a stream whose clock
    // moved is followed within the minute.
    static constexpr double kConfirmMs = 30'000;

    // One live stamp (epoch ms on the feed's clock) and this machine's time
    // when it arrived. A value that is no time is ignored.
    void observe(double stampMs, double machineMs);

    bool settled() const { return settled_; }
    // The feed's time minus the machine's: 0 until settled.
    double offsetMs() const { return settled_ ? offset_ : 0; }
    // The feed's time now, for this machine's time `machineMs`.
    double feedMs(double machineMs) const { return machineMs + offsetMs(); }
    // A time the feed has surely reached: feedMs, or while every stamp since
    // the last one near the offset has run behind it (a backlog, this
    // machine's clock set forward and not yet learned), the freshest of
    // them. A minute opened ahead of the feed would leave every trade of the
    // feed's minute older than the newest bar.
    double reachedMs(double machineMs) const;

private:
    // The freshest stamps (as offsets) of one second of this machine's clock.
    struct Second {
        std::int64_t second = 0;
        std::size_t stamps = 0;           // all of them, not only those kept
        std::size_t count = 0;            // kept in `top`
        std::array<double, kRank> top{};  // highest first
        double vote() const { return top[count - 1]; }
    };
    // Stamps far from the offset with none near it since `sinceMs`.
    struct Departure {
        double sinceMs = 0;
        double lastMs = 0;
        double freshest = 0;      // as an offset
        std::size_t seconds = 0;  // of this machine's clock that had one
        std::int64_t lastSecond = 0;
    };
    static constexpr std::size_t kSeconds = 60;
    // Puts `v` among the `count` highest kept in `top`, highest first.
    static void keepHighest(std::array<double, kRank>& top, std::size_t& count, double v);
    // The upper median of the votes of the window's seconds from `fromSecond`
    // on that pass `keep`; none when fewer than `least` do.
    template <typename Keep>
    std::optional<double> medianVote(std::int64_t second, std::int64_t fromSecond,
                                     std::size_t least, Keep keep) const;
    std::size_t stampsInWindow(std::int64_t second) const;

    std::array<Second, kSeconds> seconds_{};
    bool settled_ = false;
    // The second of this machine's clock in which the offset was learned.
    std::int64_t settledSecond_ = std::numeric_limits<std::int64_t>::min();
    double offset_ = 0;
    double lastMachineMs_ = 0;
    std::optional<Departure> departure_;
};

}  // namespace velmora
