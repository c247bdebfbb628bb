#include "state/FeedClock.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velmora {

void FeedClock::keepHighest(std::array<double, kRank>& top, std::size_t& count, double v) {
    if (count == kRank && v <= top[kRank - 1]) return;
    std::size_t i = count < kRank ? count++ : kRank - 1;
    for (; i > 0 && top[i - 1] < v; --i) top[i] = top[i - 1];
    top[i] = v;
}

template <typename Keep>
std::optional<double> FeedClock::medianVote(std::int64_t second, std::int64_t fromSecond,
                                            std::size_t least, Keep keep) const {
    const auto oldest = second - std::int64_t(kWindowMs / 1000);
    std::array<double, kSeconds> votes{};
    std::size_t n = 0;
    for (const Second& s : seconds_) {
        if (s.count == 0 || s.second <= oldest || s.second < fromSecond || s.second > second)
            continue;
        const double v = s.vote();
        if (keep(v)) votes[n++] = v;
    }
    if (n == 0 || n < least) return std::nullopt;
    // The upper one of an even count: late is likelier than early.
    const auto mid = votes.begin() + std::ptrdiff_t(n / 2);
    std::nth_element(votes.begin(), mid, votes.begin() + std::ptrdiff_t(n));
    return *mid;
}

std::size_t FeedClock::stampsInWindow(std::int64_t second) const {
    const auto oldest = second - std::int64_t(kWindowMs / 1000);
    std::size_t n = 0;
    for (const Second& s : seconds_)
        if (s.count > 0 && s.second > oldest && s.second <= second) n += s.stamps;
    return n;
}

double FeedClock::reachedMs(double machineMs) const {
    if (departure_ && departure_->freshest < offsetMs()) return machineMs + departure_->freshest;
    return feedMs(machineMs);
}

void FeedClock::observe(double stampMs, double machineMs) {
    const double sample = stampMs - machineMs;
    if (!std::isfinite(sample) || !std::isfinite(machineMs)) return;
    if (settled_ && machineMs < lastMachineMs_ - kNearMs) {
        // Messages come in order: this machine's clock was set back, the
        // feed's went on. What the seconds before hold is of the old clock.
        seconds_ = {};
        departure_.reset();
        settled_ = false;
    }
    lastMachineMs_ = machineMs;
    const auto second = std::int64_t(std::floor(machineMs / 1000));
    const auto slot = std::size_t(((second % std::int64_t(kSeconds)) + std::int64_t(kSeconds)) %
                                  std::int64_t(kSeconds));
    Second& s = seconds_[slot];
    if (s.second != second || s.count == 0) s = Second{second, 0, 0, {}};
    ++s.stamps;
    keepHighest(s.top, s.count, sample);
    const auto windowStart = std::numeric_limits<std::int64_t>::min();
    const auto any = [](double) { return true; };

    if (!settled_ || second == settledSecond_) {
        // Too few stamps yet to outvote a wild one.
        if (stampsInWindow(second) < kRank) return;
        // Within the second it was first learned in, the offset follows
        // every stamp of it: the first stamps may be the oldest of a backlog
        // whose freshest come in the same breath.
        offset_ = *medianVote(second, windowStart, 1, any);
        if (!settled_) settledSecond_ = second;
        settled_ = true;
        return;
    }

    const auto near = [&](double v) { return std::fabs(v - offset_) <= kNearMs; };
    if (near(sample)) {
        // The stream is where the offset says: it follows the seconds that
        // agree with it (jitter, a drift of a few seconds).
        departure_.reset();
        if (const std::optional<double> m = medianVote(second, windowStart, 1, near)) offset_ = *m;
        return;
    }

    // A departure starts afresh after this machine's clock went back, or
    // after a minute without a stamp: stamps that far apart are no stream.
    if (departure_ &&
        (machineMs < departure_->sinceMs || machineMs - departure_->lastMs > kWindowMs))
        departure_.reset();
    if (!departure_) departure_ = Departure{machineMs, machineMs, sample, 0, second - 1};
    Departure& d = *departure_;
    d.lastMs = machineMs;
    d.freshest = std::max(d.freshest, sample);
    if (second != d.lastSecond) {
        ++d.seconds;
        d.lastSecond = second;
    }
    if (machineMs - d.sinceMs < kConfirmMs || d.seconds < kRank) return;
    // The stream has left the offset for good: it takes what the stream
    // said since.
    const auto since = std::int64_t(std::floor(d.sinceMs / 1000));
    const std::optional<double> m =
        medianVote(second, since, 1, [&](double v) { return !near(v); });
    if (!m) return;
    offset_ = *m;
    departure_.reset();
}

}  // namespace velmora
