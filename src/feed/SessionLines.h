#pragma once

#include "feed/Records.h"

#include <cstdint>
#include <map>
#include <vector>

namespace velmora {

// The horizontal overlay lines of a chart: for each trading session its open,
// the previous session's close, high and low, and the session's support and
// resistance levels.
//
// A session's open, and the previous session's close, high and low, are
// drawn only from a session the bars know from its start: one that follows
// bars of an earlier session, or whose first bar stands in the first or
// second minute at which its market is open (stock or futures hours of the
// session clock). A history that begins inside a session (1,500 minutes of a
// 23-hour session) gives neither its open nor its high and low: they may lie
// in the hours before the first bar. The session's end is not asked for: the
// bars run on into the next session, and a day that closes early ends early.
class SessionLines {
public:
    // candles in ascending time; sessions keyed by session open time;
    // sessionHHMM is the daily open in New York time as hh * 100 + mm;
    // stockHours: the chart's market opens at the stock market's hours.
    static std::vector<OverlayLine> build(const std::vector<Candle>& candles,
                                          const std::map<std::int64_t, SRSession>& srSessions,
                                          int sessionHHMM, bool stockHours = false);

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
    // The first minute from a session's open at which its market is open
    // (a session start inside the daily break opens at the break's end); the
    // open itself when the market opens on no minute of the day after it.
    static std::int64_t firstOpenMinute(std::int64_t sessionOpen, bool stockHours);

    friend class SessionLinesTestPeer;
};

}  // namespace velmora
