#include "state/FeedClock.h"

#include <algorithm>
#include <cmath>

namespace velmora {

void FeedClock::observe(double stampMs, double machineMs) {
    const double sample = stampMs - machineMs;
    if (!std::isfinite(sample)) return;
    samples_[next_] = sample;
    next_ = (next_ + 1) % kWindow;
    if (seen_ < kWindow) ++seen_;
    if (!settled()) return;
    std::array<double, kWindow> sorted = samples_;
    const auto end = sorted.begin() + std::ptrdiff_t(seen_);
    // The lower middle of an even count: two wild stamps among four real
    // ones still give a real offset.
    const auto middle = sorted.begin() + std::ptrdiff_t((seen_ - 1) / 2);
    std::nth_element(sorted.begin(), middle, end);
    offset_ = *middle;
}

}  // namespace velmora
