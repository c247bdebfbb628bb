#include "state/FeedClock.h"

#include <cmath>

namespace velmora {

void FeedClock::keepHighest(std::array<double, kRank>& top, std::size_t& count, double v) {
    if (count == kRank && v <= top[kRank - 1]) return;
    std::size_t i = count < kRank ? count++ : kRank - 1;
    for (; i > 0 && top[i - 1] < v; --i) top[i] = top[i - 1];
    top[i] = v;
}

void FeedClock::observe(double stampMs, double machineMs) {
    const double sample = stampMs - machineMs;
    if (!std::isfinite(sample) || !std::isfinite(machineMs)) return;
    const auto second = std::int64_t(std::floor(machineMs / 1000));
    const auto slot = std::size_t(((second % std::int64_t(kSeconds)) + std::int64_t(kSeconds)) %
                                  std::int64_t(kSeconds));
    Second& s = seconds_[slot];
    if (s.second != second || s.count == 0) s = Second{second, 0, {}};
    keepHighest(s.top, s.count, sample);

    // The kRank freshest of the window's seconds.
    std::array<double, kRank> best{};
    std::size_t found = 0;
    const auto oldest = std::int64_t(std::floor((machineMs - kWindowMs) / 1000));
    for (const Second& other : seconds_) {
        if (other.count == 0 || other.second <= oldest || other.second > second) continue;
        for (std::size_t i = 0; i < other.count; ++i) keepHighest(best, found, other.top[i]);
    }
    // Too few stamps of late to outvote a wild one: the offset stays.
    if (found < kRank) return;
    offset_ = best[kRank - 1];
    settled_ = true;
}

}  // namespace velmora
