#pragma once

// Display-candle index by bar time: where a series computed on other data
// (paired instrument, HF minutes, VIX) lands on the chart. Built once per
// overlay rebuild; a later candle with the same time wins, as in a dictionary
// filled in candle order.

#include "feed/Records.h"

#include <cstdint>
#include <span>
#include <vector>

namespace velmora {

class IdxByTime {
public:
    IdxByTime() = default;
    explicit IdxByTime(std::span<const Candle> displayCandles) { assign(displayCandles); }

    // Rebuilds the map for new candles, keeping its storage.
    void assign(std::span<const Candle> displayCandles);

    bool empty() const { return times_.empty(); }
    std::size_t size() const { return times_.size(); }

    // What find answers for a time without a candle. (A plain index rather
    // than an optional: the series look up thousands of times per rebuild
    // and an optional is passed through memory.)
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    // The candle index of a time, or kNone.
    std::size_t find(std::int64_t time) const;

    // Lookups in ascending time, as every series makes them, cost a step or
    // two each instead of a search; a lookup out of order still answers
    // correctly.
    class Cursor {
    public:
        explicit Cursor(const IdxByTime& map) : map_(&map) {}

        std::size_t find(std::int64_t time) {
            const auto& t = map_->times_;
            // Usually the entry under the cursor or the next one.
            if (pos_ < t.size() && t[pos_] < time) ++pos_;
            if (pos_ < t.size() && t[pos_] == time) return map_->at(pos_, time);
            return seek(time);
        }

    private:
        std::size_t seek(std::int64_t time);

        const IdxByTime* map_;
        std::size_t pos_ = 0;
    };

private:
    std::size_t at(std::size_t pos, std::int64_t time) const {
        if (pos >= times_.size() || times_[pos] != time) return kNone;
        return index_.empty() ? pos : index_[pos];
    }

    std::vector<std::int64_t> times_;  // ascending, unique
    std::vector<std::size_t> index_;   // candle index per entry; empty when it is the position
};

}  // namespace velmora
