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
    std::int64_t openOf(std::int64_t time);

    // New York time of day in seconds, 0...86 399, with the exact offset at
    // that instant.
    static std::int64_t nyTimeOfDay(std::int64_t time);

    // The limit above.
    static std::int64_t clampTime(std::int64_t time);

private:
    int hhmm_;
    bool cacheable_;
    std::int64_t from_ = 1;  // the open of the remembered session; empty while from_ > to_
    std::int64_t to_ = 0;    // the next session's open
};

}  // namespace velmora
