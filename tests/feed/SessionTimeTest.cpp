#include "feed/SessionTime.h"

#include <QDateTime>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <limits>

namespace velmora {
namespace {
namespace VELMORA_UNITY_ID {

// Epoch seconds of a New York wall-clock time, through Qt's own zone code
// rather than the class under test.
std::int64_t ny(int y, int mo, int d, int h, int mi, int s = 0) {
    const QDateTime dt(QDate(y, mo, d), QTime(h, mi, s), QTimeZone("America/New_York"));
    return dt.toSecsSinceEpoch();
}

std::int64_t utc(int y, int mo, int d, int h, int mi, int s = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), QTimeZone::utc()).toSecsSinceEpoch();
}

struct MarketCase {
    const char* what;
    std::int64_t t;
    bool stockOpen;
    bool futuresOpen;
};

// 2026-12-12 is a Saturday; 12-14 a Monday.
const MarketCase kMarketCases[] = {
    {"Saturday noon", ny(2026, 12, 12, 12, 0), false, false},
    {"Sunday 17:59:59", ny(2026, 12, 13, 17, 59, 59), false, false},
    {"Sunday 18:00:00", ny(2026, 12, 13, 18, 0), false, true},
    {"Friday 16:59:59", ny(2026, 12, 11, 16, 59, 59), false, true},
    {"Friday 17:00:00", ny(2026, 12, 11, 17, 0), false, false},
    {"Wednesday 17:30", ny(2026, 12, 9, 17, 30), false, false},
    {"Wednesday 18:00", ny(2026, 12, 9, 18, 0), false, true},
    {"Wednesday 16:59:59", ny(2026, 12, 9, 16, 59, 59), false, true},
    {"Monday 09:29:59", ny(2026, 12, 14, 9, 29, 59), false, true},
    {"Monday 09:30:00", ny(2026, 12, 14, 9, 30), true, true},
    {"Monday 15:59:59", ny(2026, 12, 14, 15, 59, 59), true, true},
    {"Monday 16:00:00", ny(2026, 12, 14, 16, 0), false, true},
    {"Saturday 10:00 summer", ny(2026, 7, 11, 10, 0), false, false},
    {"Friday 10:00 summer", ny(2026, 7, 10, 10, 0), true, true},
    // Clock-change days: Sunday 8 March and Sunday 1 November 2026. The
    // futures week opens at 18:00 New York time on both.
    {"spring Sunday 17:59", ny(2026, 3, 8, 17, 59), false, false},
    {"spring Sunday 18:00", ny(2026, 3, 8, 18, 0), false, true},
    {"autumn Sunday 17:59", ny(2026, 11, 1, 17, 59), false, false},
    {"autumn Sunday 18:00", ny(2026, 11, 1, 18, 0), false, true},
    // Day after the spring change: 09:30 EDT is 13:30 UTC.
    {"Monday after spring change 13:29:59Z", utc(2026, 3, 9, 13, 29, 59), false, true},
    {"Monday after spring change 13:30Z", utc(2026, 3, 9, 13, 30), true, true},
};

TEST(SessionTime, MarketHours) {
    for (const auto& c : kMarketCases) {
        EXPECT_EQ(SessionTime::marketOpen(c.t, true), c.stockOpen) << c.what;
        EXPECT_EQ(SessionTime::marketOpen(c.t, false), c.futuresOpen) << c.what;
    }
}

struct OffsetCase {
    const char* what;
    std::int64_t t;
    int offset;
};

// On each clock-change day the change happens at 07:00 UTC (March) and 06:00
// UTC (November); the same UTC day holds instants with both offsets.
const OffsetCase kOffsetCases[] = {
    {"8 March 06:59:59Z", utc(2026, 3, 8, 6, 59, 59), -5 * 3600},
    {"8 March 07:00:00Z", utc(2026, 3, 8, 7, 0), -4 * 3600},
    {"8 March 00:00Z", utc(2026, 3, 8, 0, 0), -5 * 3600},
    {"8 March 23:00Z", utc(2026, 3, 8, 23, 0), -4 * 3600},
    {"1 November 05:59:59Z", utc(2026, 11, 1, 5, 59, 59), -4 * 3600},
    {"1 November 06:00:00Z", utc(2026, 11, 1, 6, 0), -5 * 3600},
    {"1 November 00:00Z", utc(2026, 11, 1, 0, 0), -4 * 3600},
    {"1 November 23:00Z", utc(2026, 11, 1, 23, 0), -5 * 3600},
    {"winter", utc(2026, 1, 15, 12, 0), -5 * 3600},
    {"summer", utc(2026, 7, 15, 12, 0), -4 * 3600},
    {"1969", utc(1969, 7, 20, 20, 17), -4 * 3600},
};

TEST(SessionTime, OffsetIsExactAtEveryInstant) {
    // Ask in both orders so no answer depends on what was asked first.
    for (const auto& c : kOffsetCases) EXPECT_EQ(SessionTime::offset(c.t), c.offset) << c.what;
    for (auto it = std::rbegin(kOffsetCases); it != std::rend(kOffsetCases); ++it)
        EXPECT_EQ(SessionTime::offset(it->t), it->offset) << it->what;
}

TEST(SessionTime, ClockChangeDayFuturesAroundTheChange) {
    // Sunday 8 March 2026, 06:30 and 07:30 UTC: 01:30 EST and 03:30 EDT, both
    // Sunday morning, futures closed; Monday 9 March 06:30 UTC is Monday
    // 02:30 EDT, open. The old per-day cache would call 23:30 UTC Sunday
    // (18:30 EST by the morning's offset) right for the wrong reason; check
    // the hour after the change where it went wrong.
    EXPECT_FALSE(SessionTime::marketOpen(utc(2026, 3, 8, 6, 30), false));
    EXPECT_FALSE(SessionTime::marketOpen(utc(2026, 3, 8, 7, 30), false));
    // 22:00 UTC Sunday 8 March is 18:00 EDT: open. With the morning's EST
    // offset it would read 17:00 and be closed for an hour.
    EXPECT_TRUE(SessionTime::marketOpen(utc(2026, 3, 8, 22, 0), false));
    EXPECT_FALSE(SessionTime::marketOpen(utc(2026, 3, 8, 21, 59, 59), false));
    // 1 November: 23:00 UTC is 18:00 EST: open; 22:59:59 UTC closed.
    EXPECT_TRUE(SessionTime::marketOpen(utc(2026, 11, 1, 23, 0), false));
    EXPECT_FALSE(SessionTime::marketOpen(utc(2026, 11, 1, 22, 59, 59), false));
}

TEST(SessionTime, WeekdaysBefore1970) {
    struct {
        std::int64_t t;
        int weekday;
    } cases[] = {
        {ny(1969, 12, 31, 12, 0), 3},  // Wednesday
        {ny(1970, 1, 1, 12, 0), 4},    // Thursday
        {ny(1969, 7, 20, 16, 17), 0},  // Sunday
        {ny(1900, 1, 1, 12, 0), 1},    // Monday
        {ny(1970, 1, 1, 0, 0), 4},     // New York midnight, still 1 January locally
    };
    for (const auto& c : cases) EXPECT_EQ(SessionTime::weekday(c.t), c.weekday) << c.t;
}

struct SessionOpenCase {
    const char* what;
    std::int64_t t;
    int hhmm;
    std::int64_t open;
};

const SessionOpenCase kSessionOpenCases[] = {
    {"Tuesday 17:00, 1800", ny(2026, 12, 15, 17, 0), 1800, ny(2026, 12, 14, 18, 0)},
    {"Tuesday 18:00 exactly", ny(2026, 12, 15, 18, 0), 1800, ny(2026, 12, 15, 18, 0)},
    {"Tuesday 19:00", ny(2026, 12, 15, 19, 0), 1800, ny(2026, 12, 15, 18, 0)},
    {"Tuesday 09:29, 930", ny(2026, 12, 15, 9, 29), 930, ny(2026, 12, 14, 9, 30)},
    {"Tuesday 09:30, 930", ny(2026, 12, 15, 9, 30), 930, ny(2026, 12, 15, 9, 30)},
    {"Tuesday 12:00, 930", ny(2026, 12, 15, 12, 0), 930, ny(2026, 12, 15, 9, 30)},
    // The session that spans the spring change opened on Saturday 7 March at
    // 18:00 EST; asked after the change it is still that instant.
    {"spring, after change", utc(2026, 3, 8, 12, 0), 1800, ny(2026, 3, 7, 18, 0)},
    {"spring, before change", utc(2026, 3, 8, 6, 0), 1800, ny(2026, 3, 7, 18, 0)},
    {"spring, at the next open", ny(2026, 3, 8, 18, 0), 1800, ny(2026, 3, 8, 18, 0)},
    {"autumn, after change", utc(2026, 11, 1, 12, 0), 1800, ny(2026, 10, 31, 18, 0)},
    {"autumn, before change", utc(2026, 11, 1, 5, 0), 1800, ny(2026, 10, 31, 18, 0)},
    {"autumn, Monday 09:30", ny(2026, 11, 2, 10, 0), 930, ny(2026, 11, 2, 9, 30)},
};

TEST(SessionTime, SessionOpen) {
    for (const auto& c : kSessionOpenCases) {
        EXPECT_EQ(SessionTime::sessionOpenSec(c.t, c.hhmm), c.open) << c.what;
        EXPECT_LE(SessionTime::sessionOpenSec(c.t, c.hhmm), c.t) << c.what;
    }
}

TEST(SessionTime, UtcFromLocalAroundTheClockChanges) {
    const auto local = [](std::int64_t t) { return t + SessionTime::offset(t); };
    // Repeated hour on 1 November: 01:30 local happens twice; the earlier wins.
    const std::int64_t firstPass = utc(2026, 11, 1, 5, 30);
    EXPECT_EQ(SessionTime::utcFromLocal(local(firstPass)), firstPass);
    // Skipped hour on 8 March: 02:30 local does not exist; the jump instant.
    const std::int64_t skipped = utc(2026, 3, 8, 2, 30) + 0;  // 02:30 as local seconds
    EXPECT_EQ(SessionTime::utcFromLocal(skipped), utc(2026, 3, 8, 7, 30));
    for (std::int64_t t : {utc(2026, 3, 8, 12, 0), utc(2026, 11, 1, 12, 0), utc(1965, 1, 1, 0, 0)})
        EXPECT_EQ(SessionTime::utcFromLocal(local(t)), t);
}

// Timestamps at and beyond the ends of the 64-bit range. Past the years the
// zone database covers, the offset of the nearer end holds; the weekday and
// hours below follow from it (New York in December 9999 keeps standard time,
// before 1883 it kept local mean time, -4:56:02). Worked out with unbounded
// integers, not with the clock.
TEST(SessionTime, ExtremeTimestamps) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t k2p62 = std::int64_t(1) << 62;
    const std::int64_t lastSecond = utc(9999, 12, 31, 23, 59, 59);
    const std::int64_t firstSecond = utc(1800, 1, 1, 0, 0);
    struct Case {
        const char* what;
        std::int64_t t;
        int offset;
        int weekday;
        bool stockOpen;
        bool futuresOpen;
    };
    const Case cases[] = {
        {"INT64_MAX: Sunday 10:30:07", kMax, -18000, 0, false, false},
        {"INT64_MAX - 1", kMax - 1, -18000, 0, false, false},
        {"2^62: Tuesday 02:45:04", k2p62, -18000, 2, false, true},
        {"INT64_MIN: Sunday 03:33:50", kMin, -17762, 0, false, false},
        {"INT64_MIN + 1", kMin + 1, -17762, 0, false, false},
        {"-2^62: Friday 11:18:54", -k2p62, -17762, 5, true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SessionTime::offset(c.t), c.offset) << c.what;
        EXPECT_EQ(SessionTime::weekday(c.t), c.weekday) << c.what;
        EXPECT_EQ(SessionTime::marketOpen(c.t, true), c.stockOpen) << c.what;
        EXPECT_EQ(SessionTime::marketOpen(c.t, false), c.futuresOpen) << c.what;
    }

    // Every entry point answers for every timestamp without leaving the
    // range: the session clock and the wall-clock conversion saturate.
    for (std::int64_t t : {kMin, kMin + 1, -k2p62, firstSecond - 1, firstSecond, std::int64_t(-1),
                           std::int64_t(0), lastSecond, lastSecond + 1, k2p62, kMax - 1, kMax}) {
        const int offset = SessionTime::offset(t);
        EXPECT_TRUE(offset > -86400 && offset < 86400) << t;
        const __int128 local = __int128(t) + offset;
        const __int128 day = local / 86400 - (local % 86400 < 0 ? 1 : 0);
        EXPECT_EQ(SessionTime::weekday(t), int(((day + 4) % 7 + 7) % 7)) << t;
        for (int hhmm : {0, 930, 1800, 2359}) {
            const std::int64_t open = SessionTime::sessionOpenSec(t, hhmm);
            EXPECT_LE(open, t) << t;
            EXPECT_GT(__int128(open), __int128(t) - 2 * 86400) << t;
        }
        const __int128 instant = __int128(t) - SessionTime::offset(t);
        const std::int64_t expected = instant > kMax   ? kMax
                                      : instant < kMin ? kMin
                                                       : std::int64_t(instant);
        if (t < firstSecond || t > lastSecond) {
            EXPECT_EQ(SessionTime::utcFromLocal(t), expected) << t;
        }
        const __int128 shift = __int128(SessionTime::utcFromLocal(t)) - t;
        EXPECT_TRUE(shift >= -86400 && shift <= 86400) << t;
    }
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora
