#pragma once

// Display-candle index by bar time: where a series computed on other data
// (paired instrument, HF minutes, VIX) lands on the chart. Built once per
// overlay rebuild; a later candle with the same time wins, as in a dictionary
// filled in candle order.

#include "feed/Records.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace velmora {

class IdxByTime {
public:
    IdxByTime() = default;
    explicit IdxByTime(std::span<const Candle> displayCandles);

    bool empty() const { return times_.empty(); }
    std::size_t size() const { return times_.size(); }

    std::optional<std::size_t> find(std::int64_t time) const;

    // Lookups in ascending time, as every series makes them, cost a step or
    // two each instead of a search; a lookup out of order still answers
    // correctly.
    class Cursor {
    public:
        explicit Cursor(const IdxByTime& map) : map_(&map) {}
        std::optional<std::size_t> find(std::int64_t time);

    private:
        const IdxByTime* map_;
        std::size_t pos_ = 0;
    };

private:
    std::optional<std::size_t> at(std::size_t pos, std::int64_t time) const;

    std::vector<std::int64_t> times_;  // ascending, unique
    std::vector<std::size_t> index_;   // candle index per entry; empty when it is the position
};

}  // namespace velmora
