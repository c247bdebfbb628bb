#pragma once

#include "feed/Records.h"

#include <cstdint>
#include <map>
#include <vector>

namespace velmora {

// The horizontal overlay lines of a chart: for each trading session its open,
// the previous session's close, high and low, and the session's support and
// resistance levels.
class SessionLines {
public:
    // candles in ascending time; sessions keyed by session open time;
    // sessionHHMM is the daily open in New York time as hh * 100 + mm.
    static std::vector<OverlayLine> build(const std::vector<Candle>& candles,
                                          const std::map<std::int64_t, SRSession>& srSessions,
                                          int sessionHHMM);

private:
    struct DaySess {
        std::int64_t key;
        double open;
        std::int64_t openTime;
        double high;
        std::int64_t highTime;
        double low;
        std::int64_t lowTime;
        double close;
        std::int64_t closeTime;
    };

    // The latest daily open at or before t, in epoch seconds; t itself when
    // hhmm names no time of day or t lies outside the calendar's range.
    static std::int64_t sessionOpenSec(std::int64_t t, int hhmm);

    friend class SessionLinesTestPeer;
};

}  // namespace velmora
