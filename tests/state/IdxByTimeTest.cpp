/*
 * Checks a time-to-index lookup over candles and a cache of session opens against slower
 * references: a std::map for the lookup, SessionTime and the static nyTimeOfDay for the cache. The
 * cursor and the cache carry state from one query to the next, so one object serves a long run of
 * queries and a stale memory would show as a mismatch. The random candles come from a fixed seed,
 * so a failing round can be repeated.
 */
#include "state/IdxByTime.h"
#include "state/SessionOpenCache.h"

#include "StateTestSupport.h"
#include "feed/SessionTime.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <random>

namespace velmora {
namespace {
namespace VELMORA_UNITY_ID {

using test::flat;
using test::ny;

TEST(IdxByTime, AscendingCandles) {
    const std::vector<Candle> candles{flat(60, 1), flat(120, 1), flat(300, 1)};
    const IdxByTime idx(candles);
    EXPECT_EQ(idx.size(), 3u);
    EXPECT_EQ(idx.find(60), 0u);
    EXPECT_EQ(idx.find(300), 2u);
    EXPECT_EQ(idx.find(180), IdxByTime::kNone);
    EXPECT_EQ(idx.find(0), IdxByTime::kNone);
    EXPECT_EQ(idx.find(360), IdxByTime::kNone);
    EXPECT_TRUE(IdxByTime().empty());
    EXPECT_EQ(IdxByTime().find(60), IdxByTime::kNone);
}

// Five candles hold three distinct times, and size() counts the times. 120 sits at indices 0 and
// 2, so find gives 2.
TEST(IdxByTime, LaterCandleOfTheSameTimeWins) {
    const std::vector<Candle> candles{flat(120, 1), flat(60, 1), flat(120, 1), flat(60, 1),
                                      flat(30, 1)};
    const IdxByTime idx(candles);
    EXPECT_EQ(idx.size(), 3u);
    EXPECT_EQ(idx.find(120), 2u);
    EXPECT_EQ(idx.find(60), 3u);
    EXPECT_EQ(idx.find(30), 4u);
}

TEST(IdxByTime, CursorAgreesWithADictionaryInAnyProbeOrder) {
    std::mt19937_64 rng(7);
    for (int round = 0; round < 20; ++round) {
        std::vector<Candle> candles;
        std::map<std::int64_t, std::size_t> expected;
        const bool sorted = round % 2 == 0;
        std::int64_t t = 0;
        for (std::size_t i = 0; i < 300; ++i) {
            // Even rounds climb by one to three minutes without repeats. Odd rounds draw 300 times
            // from 200 minutes, so duplicates are certain, and the map's overwrite keeps the last
            // index, as IdxByTime must.
            t = sorted ? t + 60 * static_cast<std::int64_t>(1 + rng() % 3)
                       : static_cast<std::int64_t>(rng() % 200) * 60;
            candles.push_back(flat(t, 1));
            expected[t] = i;
        }
        const IdxByTime idx(candles);
        IdxByTime::Cursor cursor(idx);
        for (int probe = 0; probe < 2000; ++probe) {
            // Mostly ascending probes with the odd jump back.
            const std::int64_t q = (probe % 50 == 49) ? static_cast<std::int64_t>(rng() % 1000) * 60
                                                      : static_cast<std::int64_t>(probe) * 30;
            const auto it = expected.find(q);
            const std::size_t want = it == expected.end() ? IdxByTime::kNone : it->second;
            ASSERT_EQ(cursor.find(q), want) << "round " << round << " probe " << q;
            ASSERT_EQ(idx.find(q), want);
        }
    }
}

TEST(SessionOpenCache, AgreesWithTheSessionClockAcrossClockChanges) {
    // Each minute of the weeks around the 2026 changes (8 March, 1 November).
    const std::int64_t starts[] = {ny(2026, 3, 5, 0, 0), ny(2026, 10, 29, 0, 0)};
    // Written without leading zeros, which would make the literals octal. 230 does not exist on
    // the spring change day, and 130 comes twice on the autumn one.
    for (int hhmm : {1800, 930, 0, 2359, 1700, 130, 200, 230, 300, 1259}) {
        for (std::int64_t start : starts) {
            SessionOpenCache cache(hhmm);
            for (std::int64_t t = start; t < start + 7 * 86400; t += 60)
                ASSERT_EQ(cache.openOf(t), SessionTime::sessionOpenSec(t, hhmm))
                    << "hhmm " << hhmm << " t " << t;
        }
    }
}

TEST(SessionOpenCache, ExtremeTimesAreSafe) {
    SessionOpenCache cache(1800);
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    EXPECT_LE(cache.openOf(kMax), kMax);
    EXPECT_LE(cache.openOf(kMin), 0);
    for (std::int64_t t : {kMax, kMin, kMax - 1, kMin + 1, std::int64_t{0}}) {
        const std::int64_t tod = SessionOpenCache::nyTimeOfDay(t);
        EXPECT_GE(tod, 0);
        EXPECT_LT(tod, 86400);
    }
    // The cache still answers normal times exactly afterwards.
    const std::int64_t t = ny(2026, 6, 10, 12, 0);
    // Noon is before 18:00, so the session opened the evening before.
    EXPECT_EQ(cache.openOf(t), ny(2026, 6, 9, 18, 0));
}

TEST(SessionOpenCache, RememberedTimeOfDayIsExactAcrossClockChanges) {
    SessionOpenCache cache(1800);
    for (std::int64_t start : {ny(2026, 3, 7, 0, 0), ny(2026, 10, 31, 0, 0)}) {
        // 37 shares no factor with 60, so the probes drift through the seconds of the minute
        // instead of landing on round times.
        for (std::int64_t t = start; t < start + 3 * 86400; t += 37)
            ASSERT_EQ(cache.timeOfDay(t), SessionOpenCache::nyTimeOfDay(t)) << t;
        // And backwards.
        for (std::int64_t t = start + 3 * 86400; t > start; t -= 601)
            ASSERT_EQ(cache.timeOfDay(t), SessionOpenCache::nyTimeOfDay(t)) << t;
    }
}

TEST(SessionOpenCache, NewYorkTimeOfDay) {
    // 16 * 3600 + 15 * 60 = 58,500, in summer time; the December line checks standard time.
    EXPECT_EQ(SessionOpenCache::nyTimeOfDay(ny(2026, 6, 10, 16, 15)), 58500);
    EXPECT_EQ(SessionOpenCache::nyTimeOfDay(ny(2026, 12, 10, 16, 16)), 58560);
    EXPECT_EQ(SessionOpenCache::nyTimeOfDay(ny(2026, 11, 1, 1, 30)), 5400);
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora
