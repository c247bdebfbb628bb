#pragma once

// One minute of the relay's HF-history channel: its flow bar's open, high, low
// and close, each present only when the payload carried a readable number.

#include <cstdint>
#include <map>
#include <optional>

namespace velmora {

struct HfCandle {
    std::optional<double> o;
    std::optional<double> h;
    std::optional<double> l;
    std::optional<double> c;

    bool isEmpty() const { return !o && !h && !l && !c; }

    friend bool operator==(const HfCandle&, const HfCandle&) = default;
};

// HF-history bars by the minute's start time (epoch seconds). Ordered, so a
// rebuild walks the minutes oldest first without sorting them.
using HfByMin = std::map<std::int64_t, HfCandle>;

}  // namespace velmora
