#pragma once

// The session open of many times in a row. A session open needs several
// zone lookups; an overlay rebuild asks for thousands of times that mostly
// fall in the same few sessions, so the last session's span is remembered.

#include <cstdint>

namespace velmora {

class SessionOpenCache {
public:
    // hhmm must be a valid HHMM (see OverlaySeries::validSessionHHMM).
    explicit SessionOpenCache(int hhmm);

    // SessionTime::sessionOpenSec(time, hhmm), for a time within about
    // 35 000 years of 1970 (further times are read as that limit so that no
    // sum overflows).
    std::int64_t openOf(std::int64_t time) {
        return time >= from_ && time < to_ ? from_ : openOfMiss(time);
    }

    // New York time of day in seconds, 0...86 399, with the exact offset at
    // that instant.
    static std::int64_t nyTimeOfDay(std::int64_t time);
    // The same, remembering the last UTC hour asked about when one offset
    // holds for all of it (New York changes its clock on whole UTC hours), so
    // that times in ascending order cost no zone lookup.
    std::int64_t timeOfDay(std::int64_t time) {
        if (time < hourFrom_ || time >= hourTo_) return timeOfDayMiss(time);
        const std::int64_t tod = hourTimeOfDay_ + (time - hourFrom_);
        return tod >= 86400 ? tod - 86400 : tod;
    }

    // The limit above.
    static std::int64_t clampTime(std::int64_t time);

private:
    std::int64_t openOfMiss(std::int64_t time);
    std::int64_t timeOfDayMiss(std::int64_t time);

    int hhmm_;
    bool cacheable_;
    std::int64_t from_ = 1;  // the open of the remembered session; empty while from_ > to_
    std::int64_t to_ = 0;    // the next session's open
    // The UTC hour last asked about by timeOfDay, with its time of day at its
    // start; empty while hourFrom_ > hourTo_.
    std::int64_t hourFrom_ = 1;
    std::int64_t hourTo_ = 0;
    std::int64_t hourTimeOfDay_ = 0;
};

}  // namespace velmora
