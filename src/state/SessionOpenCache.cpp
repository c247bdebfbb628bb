#include "state/SessionOpenCache.h"

#include "feed/SessionTime.h"

#include <algorithm>

namespace velmora {

namespace {

constexpr std::int64_t kTimeLimit = std::int64_t{1} << 40;
constexpr std::int64_t kDay = 86400;

}  // namespace

SessionOpenCache::SessionOpenCache(int hhmm)
    : hhmm_(hhmm),
      // Opens between 01:00 and 03:59 can fall in the hour that the clock
      // skips or repeats, where the session of a time is not one span; those
      // are always computed.
      cacheable_(hhmm / 100 < 1 || hhmm / 100 > 3) {}

std::int64_t SessionOpenCache::clampTime(std::int64_t time) {
    return std::clamp(time, -kTimeLimit, kTimeLimit);
}

std::int64_t SessionOpenCache::openOfMiss(std::int64_t time) {
    time = clampTime(time);
    if (time >= from_ && time < to_) return from_;
    const std::int64_t open = SessionTime::sessionOpenSec(time, hhmm_);
    if (cacheable_) {
        // The next open is 23 to 25 hours later; 26 hours after this open
        // lies in the next session and before the one after it.
        const std::int64_t next = SessionTime::sessionOpenSec(open + 26 * 3600, hhmm_);
        if (open <= time && time < next) {
            from_ = open;
            to_ = next;
        }
    }
    return open;
}

std::int64_t SessionOpenCache::nyTimeOfDay(std::int64_t time) {
    // Reduced before adding the offset so that no time overflows the sum.
    const std::int64_t offset = SessionTime::offset(clampTime(time));
    return SessionTime::floorMod(SessionTime::floorMod(time, kDay) + offset, kDay);
}

std::int64_t SessionOpenCache::timeOfDayMiss(std::int64_t time) {
    if (clampTime(time) != time) return nyTimeOfDay(time);
    // Only an hour with one offset from its first to its last second is
    // remembered; any other is asked second by second.
    const std::int64_t from = SessionTime::floorDiv(time, 3600) * 3600;
    const int offset = SessionTime::offset(from);
    if (offset != SessionTime::offset(from + 3599)) return nyTimeOfDay(time);
    hourFrom_ = from;
    hourTo_ = from + 3600;
    hourTimeOfDay_ = SessionTime::floorMod(SessionTime::floorMod(from, kDay) + offset, kDay);
    return timeOfDay(time);
}

}  // namespace velmora
