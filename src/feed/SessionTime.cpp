#include "feed/SessionTime.h"

#include <QDateTime>
#include <QTimeZone>

#include <algorithm>
#include <limits>
#include <vector>

namespace velmora {

namespace {

constexpr std::int64_t kDay = 86400;

// The calendar the zone database answers for: the years 1800-9999. Outside
// it the offset of the nearer end holds, and no arithmetic on a timestamp
// may leave the 64-bit range.
constexpr std::int64_t kEarliest = -5364662400;  // 1800-01-01
constexpr std::int64_t kLatest = 253402300799;   // 9999-12-31 23:59:59

std::int64_t inCalendar(std::int64_t t) {
    return std::clamp(t, kEarliest, kLatest);
}

std::int64_t saturatingSub(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    if (!__builtin_sub_overflow(a, b, &r)) return r;
    return b < 0 ? std::numeric_limits<std::int64_t>::max()
                 : std::numeric_limits<std::int64_t>::min();
}

const QTimeZone& newYork() {
    static const QTimeZone zone("America/New_York");
    return zone;
}

// The offset is constant between two time-zone transitions, so one lookup in
// the zone database serves every instant of that span (half a year in New
// York). Caching per UTC day instead would give answers an hour wrong around
// 07:00 / 06:00 UTC on the clock-change days.
struct OffsetSpan {
    std::int64_t from;  // first second of the span
    std::int64_t to;    // first second after it
    int offset;
};

class OffsetCache {
public:
    int lookup(std::int64_t t) {
        if (last_ < spans_.size() && contains(spans_[last_], t)) return spans_[last_].offset;
        auto it = std::upper_bound(spans_.begin(), spans_.end(), t,
                                   [](std::int64_t v, const OffsetSpan& s) { return v < s.from; });
        if (it != spans_.begin() && contains(*(it - 1), t)) {
            last_ = static_cast<std::size_t>(it - 1 - spans_.begin());
            return spans_[last_].offset;
        }
        OffsetSpan span = compute(t);
        it = std::upper_bound(spans_.begin(), spans_.end(), span.from,
                              [](std::int64_t v, const OffsetSpan& s) { return v < s.from; });
        last_ = static_cast<std::size_t>(spans_.insert(it, span) - spans_.begin());
        return span.offset;
    }

private:
    static bool contains(const OffsetSpan& s, std::int64_t t) { return t >= s.from && t < s.to; }

    static OffsetSpan compute(std::int64_t t) {
        const QTimeZone& zone = newYork();
        const QDateTime at = QDateTime::fromSecsSinceEpoch(t, QTimeZone::utc());
        OffsetSpan span{std::numeric_limits<std::int64_t>::min(),
                        std::numeric_limits<std::int64_t>::max(), zone.offsetFromUtc(at)};
        // A transition exactly at t belongs to the span that starts there.
        const auto prev = zone.previousTransition(at.addSecs(1));
        if (prev.atUtc.isValid()) span.from = prev.atUtc.toSecsSinceEpoch();
        const auto next = zone.nextTransition(at);
        if (next.atUtc.isValid()) span.to = next.atUtc.toSecsSinceEpoch();
        if (span.from > t || span.to <= t) span = {t, t + 1, span.offset};  // a zone database at odds with itself
        return span;
    }

    std::vector<OffsetSpan> spans_;
    std::size_t last_ = 0;
};

OffsetCache& cache() {
    // The clock is a main-thread service; a per-thread cache keeps a stray
    // caller on another thread from racing it rather than relying on a lock.
    thread_local OffsetCache c;
    return c;
}

}  // namespace

int SessionTime::offset(std::int64_t timestamp) {
    return cache().lookup(inCalendar(timestamp));
}

namespace {

// The New York day number and second of that day, split before the offset is
// added so that no sum can overflow at the ends of the range.
struct LocalDay {
    std::int64_t day;
    std::int64_t second;
};

LocalDay newYorkDay(std::int64_t timestamp) {
    const std::int64_t shifted =
        SessionTime::floorMod(timestamp, kDay) + SessionTime::offset(timestamp);
    return {SessionTime::floorDiv(timestamp, kDay) + SessionTime::floorDiv(shifted, kDay),
            SessionTime::floorMod(shifted, kDay)};
}

}  // namespace

int SessionTime::weekday(std::int64_t timestamp) {
    // 1970-01-01 was a Thursday.
    return static_cast<int>(floorMod(newYorkDay(timestamp).day + 4, 7));
}

bool SessionTime::marketOpen(std::int64_t timestamp, bool isStock) {
    const LocalDay local = newYorkDay(timestamp);
    const int w = static_cast<int>(floorMod(local.day + 4, 7));
    const std::int64_t s = local.second;
    if (isStock) return w >= 1 && w <= 5 && s >= 34200 && s < 57600;
    switch (w) {
        case 6: return false;
        case 0: return s >= 64800;
        case 5: return s < 61200;
        default: return s < 61200 || s >= 64800;
    }
}

std::int64_t SessionTime::utcFromLocal(std::int64_t localSeconds) {
    // Beyond the calendar only one offset is known; the instant saturates
    // rather than wrapping round to the other end of time.
    if (localSeconds != inCalendar(localSeconds))
        return saturatingSub(localSeconds, offset(localSeconds));
    // Try the offsets in force a day either side; exactly one (or, in the
    // repeated hour, both) maps back to the same wall-clock time.
    const int before = offset(localSeconds - kDay);
    const int after = offset(localSeconds + kDay);
    const std::int64_t early = localSeconds - std::max(before, after);
    const std::int64_t late = localSeconds - std::min(before, after);
    if (early + offset(early) == localSeconds) return early;
    if (late + offset(late) == localSeconds) return late;
    // A wall-clock time the clock skips: read it with the offset before the
    // jump, which lands as far past the jump as the time lies in the gap.
    return localSeconds - before;
}

std::int64_t SessionTime::sessionOpenSec(std::int64_t timestamp, int hhmm) {
    // No calendar date forms from an hhmm that is no time of day, or from a
    // time outside the years 1800-9999; such a session opens at the timestamp.
    if (hhmm / 100 < 0 || hhmm / 100 > 23 || hhmm % 100 < 0 || hhmm % 100 > 59) return timestamp;
    if (timestamp < kEarliest || timestamp > kLatest) return timestamp;
    const std::int64_t localDay = floorDiv(timestamp + offset(timestamp), kDay);
    const std::int64_t openOfDay = (hhmm / 100) * 3600 + (hhmm % 100) * 60;
    // Each open converts with the offset in force at the open itself, and the
    // day before is the calendar's: across a clock change both differ from
    // the timestamp's offset and from 86 400 s by an hour. Comparing instants
    // rather than wall-clock times keeps the repeated autumn hour in order.
    const std::int64_t open = utcFromLocal(localDay * kDay + openOfDay);
    if (open <= timestamp) return open;
    return utcFromLocal((localDay - 1) * kDay + openOfDay);
}

}  // namespace velmora
