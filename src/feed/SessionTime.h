#pragma once

#include <cstdint>

namespace velmora {

// Calendar questions of a US market in New York time. Hours are fixed: no
// holidays or early closes are known. Call from the main thread only.
class SessionTime {
public:
    // Seconds to add to UTC to get New York local time at that instant.
    static int offset(std::int64_t timestamp);
    // New York weekday, 0 = Sunday ... 6 = Saturday.
    static int weekday(std::int64_t timestamp);
    // Whether the stock market (isStock) or the futures market is open.
    static bool marketOpen(std::int64_t timestamp, bool isStock);
    // Epoch seconds of the latest session open (daily at hhmm, New York time)
    // at or before the timestamp.
    static std::int64_t sessionOpenSec(std::int64_t timestamp, int hhmm);
    // The UTC instant of a New York wall-clock time given as seconds since the
    // local epoch. Where the wall clock repeats, the earlier instant; where it
    // skips, read with the offset before the jump (so 02:30 on the spring
    // day is 03:30 daylight time).
    static std::int64_t utcFromLocal(std::int64_t localSeconds);

    static constexpr std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
        std::int64_t q = a / b;
        return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
    }
    static constexpr std::int64_t floorMod(std::int64_t a, std::int64_t b) {
        const std::int64_t r = a % b;  // no product that could overflow near the limits
        return (r != 0 && ((r < 0) != (b < 0))) ? r + b : r;
    }
};

}  // namespace velmora
