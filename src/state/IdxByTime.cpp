/*
 * Maps bar times to candle indices through a sorted array of unique times. In the usual ascending
 * case the position is the index and index_ stays empty; otherwise index_ runs parallel to times_.
 * Both lookups find a position first and leave the exact match to at.
 */
#include "state/IdxByTime.h"

#include <algorithm>
#include <numeric>

namespace velmora {

void IdxByTime::assign(std::span<const Candle> displayCandles) {
    times_.clear();
    index_.clear();
    const std::size_t n = displayCandles.size();
    bool strictlyAscending = true;
    for (std::size_t i = 1; i < n && strictlyAscending; ++i)
        strictlyAscending = displayCandles[i - 1].time < displayCandles[i].time;

    times_.reserve(n);
    if (strictlyAscending) {
        for (const Candle& c : displayCandles) times_.push_back(c.time);
        return;
    }
    // Display candles are normally in strictly ascending time; anything else
    // is sorted here so that lookups stay exact.
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Stability keeps equal times in candle order, which the overwrite below relies on. Times 60,
    // 30, 60 give order 1, 0, 2, then times_ 30, 60 and index_ 1, 2.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return displayCandles[a].time < displayCandles[b].time;
    });
    index_.reserve(n);
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t i = order[k];
        if (!times_.empty() && times_.back() == displayCandles[i].time) {
            index_.back() = i;  // a later candle of the same time wins
            continue;
        }
        times_.push_back(displayCandles[i].time);
        index_.push_back(i);
    }
}

std::size_t IdxByTime::find(std::int64_t time) const {
    const auto it = std::lower_bound(times_.begin(), times_.end(), time);
    return at(static_cast<std::size_t>(it - times_.begin()), time);
}

std::size_t IdxByTime::Cursor::seek(std::int64_t time) {
    const auto& t = map_->times_;
    // The entry before the cursor already reaches this time, so the lookup went backwards and the
    // whole array is searched.
    if (pos_ > 0 && pos_ <= t.size() && t[pos_ - 1] >= time) {
        pos_ = static_cast<std::size_t>(std::lower_bound(t.begin(), t.end(), time) - t.begin());
    } else {
        // Usually the next entry or one soon after it.
        int steps = 0;
        while (pos_ < t.size() && t[pos_] < time && steps < 8) ++pos_, ++steps;
        // Eight steps were not enough: a binary search covers the rest, from the cursor on.
        if (pos_ < t.size() && t[pos_] < time)
            pos_ = static_cast<std::size_t>(
                std::lower_bound(t.begin() + static_cast<std::ptrdiff_t>(pos_), t.end(), time) -
                t.begin());
    }
    return map_->at(pos_, time);
}

}  // namespace velmora
