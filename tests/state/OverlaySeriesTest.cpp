/*
 * Feeds small candle series to the OverlaySeries functions and compares the results with values
 * worked out by hand: volume screening, session VWAP, aggregation to a timeframe, a paired
 * instrument scaled onto the chart, and EMA. Result points carry the index of a chart candle, not
 * a time, so computeSecond also needs an IdxByTime built from the same display candles it is
 * given. Session starts are New York clock times written as hhmm, while candle times are in
 * seconds. The last test runs the overloads that fill a caller's vector against those that return
 * one.
 */
#include "state/OverlaySeries.h"

#include "StateTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

namespace velmora {
namespace {
namespace VELMORA_UNITY_ID {

using test::bar;
using test::flat;
using test::ny;
using test::utc;

constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
constexpr auto kMin = std::numeric_limits<std::int64_t>::min();

// ---- Real volumes ----

// One-minute bars from 04:00 New York on 10 June 2026 with these volumes.
std::vector<Candle> withVolumes(const std::vector<double>& volumes) {
    // Prices are the same in each bar, so only the volumes can decide a verdict.
    std::vector<Candle> candles;
    const std::int64_t t0 = ny(2026, 6, 10, 4, 0);
    for (std::size_t i = 0; i < volumes.size(); ++i)
        candles.push_back(bar(t0 + std::int64_t(i) * 60, 100, 101, 99, 100, volumes[i]));
    return candles;
}

// Volumes cycling through 50 ... 3,050 a minute.
std::vector<double> busy(std::size_t n) {
    std::vector<double> v;
    // 737 and the prime 3001 share no factor, so values do not repeat within 3,001 bars. The
    // series starts 50, 787, 1524, 2261, 2998, 734: uneven, yet the same on each run.
    for (std::size_t i = 0; i < n; ++i) v.push_back(50 + double((i * 737) % 3001));
    return v;
}

std::vector<double> plus(std::vector<double> a, const std::vector<double>& b) {
    // The first vector is taken by value, so the caller's own series, such as night below, stays
    // as it was when it is extended.
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(ScreenVolumes, RealMarketsStayAndBrokenVolumesGo) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        std::vector<double> volumes;
        std::vector<std::size_t> faults;  // indices left out
    };
    const std::vector<double> night(200, 50);
    // Fault indices count from the start of the joined series: busy(200) fills 0 to 199, so the
    // first added bar is 200. The cases fix both sides of the rule: 50,000 after a night of 50 is
    // a thousandfold and stays, while 1e9 after at most 3,050 goes. A first bar has nothing before
    // it, so 1e12 there can only be told from the bars that follow.
    const std::vector<Case> cases{
        {"1e9 on a future trading 50-3,050 a minute", plus(busy(200), {1e9}), {200}},
        {"1e12 on the same", plus(busy(200), {1e12, 800}), {200}},
        {"a run of broken bars", plus(busy(200), {1e9, 2e9, 1e12, 900}), {200, 201, 202}},
        {"not finite and negative", plus(busy(10), {kNaN, kInf, -5, 700}), {10, 11, 12}},
        {"a session-open burst 30 times the night", plus(night, {1500, 1400, 1200}), {}},
        {"a news minute 500 times the night", plus(night, {25'000}), {}},
        {"a halted stock's reopening, a thousand times", plus(night, {50'000, 3000}), {}},
        {"a quiet instrument with a few contracts a minute",
         {0, 1, 0, 0, 2, 1, 0, 3, 0, 1, 1, 0, 2, 400, 1, 0}, {}},
        {"the first bars of a history, busy at once", plus({20'000, 8000}, busy(30)), {}},
        {"1e12 as the very first bar of a history", plus({1e12}, busy(30)), {0}},
        {"too few volumes to tell: only the number itself is judged", {1e12, 3, kNaN}, {2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Candle> candles = withVolumes(c.volumes);
        std::vector<OverlaySeries::VolumeFault> faults;
        OverlaySeries::screenVolumes(candles, 0, faults);
        std::vector<std::size_t> indices;
        for (const auto& f : faults) indices.push_back(f.index);
        EXPECT_EQ(indices, c.faults);
    }
}

TEST(ScreenVolumes, JudgesFromTheGivenBarAgainstTheRealOnesBefore) {
    // The added bars are 150 (1e9), 151 (600) and 152 (1e12).
    std::vector<Candle> candles = withVolumes(plus(busy(150), {1e9, 600, 1e12}));
    std::vector<OverlaySeries::VolumeFault> faults;
    // From the last bar only: it alone is judged, against the bars before.
    OverlaySeries::screenVolumes(candles, 152, faults);
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_EQ(faults[0].index, 152u);
    // typical is optional, so it is asserted before the lines below dereference it.
    ASSERT_TRUE(faults[0].typical);
    // The bounds rule out a plain mean of the earlier bars: 1e9 spread over 152 bars is already
    // more than 6 million.
    EXPECT_GT(*faults[0].typical, 50);
    EXPECT_LT(*faults[0].typical, 3050);
    // The bar of 1e9 before it does not count as typical, once left out.
    candles[150].volume = 0;
    // The vector still holds the fault of the first call, so a size of 1 also shows that old
    // entries do not pile up.
    OverlaySeries::screenVolumes(candles, 151, faults);
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_EQ(faults[0].index, 152u);
}

// ---- Session VWAP ----

TEST(ComputeVWAP, EmptyInputGivesNoSeries) {
    EXPECT_TRUE(OverlaySeries::computeVWAP({}, 1800).empty());
}

TEST(ComputeVWAP, CurrentSessionFromTheFirstBarWithVolume) {
    // Wednesday 10 June 2026; the session opens at 18:00 New York.
    const std::vector<Candle> candles{
        bar(ny(2026, 6, 10, 17, 0), 1, 50, 1, 50, 100),   // previous session
        bar(ny(2026, 6, 10, 17, 59), 1, 50, 1, 50, 100),  // previous session
        bar(ny(2026, 6, 10, 18, 0), 9, 10, 8, 9, 0),      // no volume yet
        bar(ny(2026, 6, 10, 18, 1), 9, 10, 8, 9, 2),      // typical 9
        bar(ny(2026, 6, 10, 18, 2), 9, 30, 1, 2, 0),      // repeats the running value
        bar(ny(2026, 6, 10, 18, 3), 12, 13, 11, 12, 1),   // typical 12
        bar(ny(2026, 6, 10, 18, 4), 99, 99, 99, 99, -5),  // negative volume adds nothing
    };
    // Index 2 has no point because the summed volume is still zero and there is nothing to divide
    // by. Index 3 gives (10 + 8 + 9) / 3 = 9, and index 5 gives (9 * 2 + 12 * 1) / 3 = 10. The
    // wide bar at index 4 and the negative volume at index 6 leave the average alone.
    const std::vector<OvPoint> expected{{3, 9}, {4, 9}, {5, 10}, {6, 10}};
    EXPECT_EQ(OverlaySeries::computeVWAP(candles, 1800), expected);
}

// The volume of 10 at 17:00 belongs to the session before and must not start the series.
TEST(ComputeVWAP, NoVolumeInTheSessionGivesNoSeries) {
    const std::vector<Candle> candles{
        flat(ny(2026, 6, 10, 17, 0), 5, 10),
        flat(ny(2026, 6, 10, 18, 0), 5, 0),
        flat(ny(2026, 6, 10, 18, 1), 5, 0),
    };
    EXPECT_TRUE(OverlaySeries::computeVWAP(candles, 1800).empty());
}

TEST(ComputeVWAP, SessionOfALastBarBeforeTheOpenIsTheDayBefore) {
    const std::vector<Candle> candles{
        flat(ny(2026, 6, 9, 17, 59), 1, 1),
        flat(ny(2026, 6, 9, 18, 0), 4, 1),
        flat(ny(2026, 6, 10, 17, 0), 8, 1),
    };
    // The last bar, at 17:00 on the 10th, lies in the session opened at 18:00 on the 9th. The bar
    // at 17:59 is a minute too early, which leaves 4 and then (4 + 8) / 2 = 6.
    const std::vector<OvPoint> expected{{1, 4}, {2, 6}};
    EXPECT_EQ(OverlaySeries::computeVWAP(candles, 1800), expected);
    // A last bar at 18:00 exactly opens its own session.
    const std::vector<Candle> atOpen{flat(ny(2026, 6, 10, 17, 59), 1, 1),
                                     flat(ny(2026, 6, 10, 18, 0), 4, 1)};
    EXPECT_EQ(OverlaySeries::computeVWAP(atOpen, 1800), (std::vector<OvPoint>{{1, 4}}));
}

TEST(ComputeVWAP, NewYorkSessionStartsAt0930) {
    std::vector<Candle> candles;
    // Eight bars, with m as the minutes after 08:30 and the price 10 + m. The 09:30 bar has m = 60
    // and price 70, the last has m = 105 and price 115.
    for (int m = 0; m < 120; m += 15)
        candles.push_back(flat(ny(2026, 6, 10, 8, 30) + m * 60, 10 + m, 1));
    // 08:30 ... 10:15; from 09:30 (index 4) on.
    const auto points = OverlaySeries::computeVWAP(candles, 930);
    ASSERT_EQ(points.size(), 4u);
    EXPECT_EQ(points.front(), (OvPoint{4, 70}));
    EXPECT_EQ(points.back(), (OvPoint{7, (70 + 85 + 100 + 115) / 4.0}));
}

TEST(ComputeVWAP, SessionOpenAcrossTheAutumnClockChange) {
    // Clocks went back at 02:00 on Sunday 1 November 2026. The session of
    // Sunday 10:00 EST opened on Saturday at 18:00 EDT, 22:00 UTC.
    const std::vector<Candle> candles{
        flat(utc(2026, 10, 31, 21, 59), 1, 1),
        flat(utc(2026, 10, 31, 22, 0), 4, 1),
        flat(ny(2026, 11, 1, 10, 0), 8, 1),
    };
    // The last bar is at 15:00 UTC, 17 real hours after the open although the clock shows 16.
    // Going back 16 hours would reach only 23:00 UTC and lose the bar at index 1.
    const std::vector<OvPoint> expected{{1, 4}, {2, 6}};
    EXPECT_EQ(OverlaySeries::computeVWAP(candles, 1800), expected);
}

TEST(ComputeVWAP, InvalidSessionStartFallsBackTo1800) {
    const std::vector<Candle> candles{
        flat(ny(2026, 6, 10, 17, 0), 1, 1),
        flat(ny(2026, 6, 10, 18, 0), 4, 1),
        flat(ny(2026, 6, 10, 18, 1), 8, 1),
    };
    const auto reference = OverlaySeries::computeVWAP(candles, 1800);
    // 1860 is in range as a number but has 60 minutes, so hours and minutes need separate checks.
    for (std::int64_t hhmm :
         {std::int64_t{2400}, std::int64_t{1860}, std::int64_t{-930}, kMax, kMin})
        EXPECT_EQ(OverlaySeries::computeVWAP(candles, hhmm), reference) << hhmm;
}

// ---- Aggregation ----

TEST(Aggregate, TimeframeBelowTwoReturnsTheInput) {
    // The candles are out of order on purpose: equality shows that they are passed through
    // unsorted.
    const std::vector<Candle> candles{flat(ny(2026, 6, 10, 9, 31), 1),
                                      flat(ny(2026, 6, 10, 9, 30), 2)};
    for (std::int64_t tf : {std::int64_t{1}, std::int64_t{0}, std::int64_t{-5}, kMin})
        EXPECT_EQ(OverlaySeries::aggregate(candles, tf), candles) << tf;
}

TEST(Aggregate, FiveMinuteBarsOnTheClocksMarks) {
    const std::int64_t t0 = ny(2026, 6, 10, 9, 30);
    const std::vector<Candle> candles{
        bar(t0, 10, 12, 9, 11, 1),         bar(t0 + 60, 11, 15, 10, 14, 2),
        bar(t0 + 120, 14, 14, 7, 8, 3),    bar(t0 + 180, 8, 9, 8, 9, 4),
        bar(t0 + 240, 9, 10, 8.5, 9.5, 5), bar(t0 + 300, 9.5, 11, 9, 10, 6),
    };
    // The first five bars give the first open 10, the highest high 15, the lowest low 7, the last
    // close 9.5 and the volume 1 + 2 + 3 + 4 + 5 = 15. The sixth starts exactly on the next mark
    // and opens a new bar.
    const std::vector<Candle> expected{bar(t0, 10, 15, 7, 9.5, 15),
                                       bar(t0 + 300, 9.5, 11, 9, 10, 6)};
    EXPECT_EQ(OverlaySeries::aggregate(candles, 5), expected);
}

TEST(Aggregate, SingleCandleRoundsDownToItsBucket) {
    const std::vector<Candle> candles{bar(ny(2026, 6, 10, 9, 32), 1, 2, 0.5, 1.5, 7)};
    EXPECT_EQ(OverlaySeries::aggregate(candles, 5),
              (std::vector<Candle>{bar(ny(2026, 6, 10, 9, 30), 1, 2, 0.5, 1.5, 7)}));
    EXPECT_EQ(OverlaySeries::aggregate(candles, 15),
              (std::vector<Candle>{bar(ny(2026, 6, 10, 9, 30), 1, 2, 0.5, 1.5, 7)}));
}

TEST(Aggregate, OnlyConsecutiveCandlesMerge) {
    const std::int64_t t0 = ny(2026, 6, 10, 9, 30);
    const std::vector<Candle> candles{flat(t0, 1, 1), flat(t0 + 60, 2, 1), flat(t0 + 360, 3, 1),
                                      flat(t0 + 120, 4, 1)};
    // The input falls into the buckets 09:30, 09:30, 09:35, 09:30. The last candle does not join
    // the first bar again but opens a second one with the same time, so output times can repeat
    // when the input is unsorted.
    const std::vector<Candle> expected{bar(t0, 1, 2, 1, 2, 2), flat(t0 + 300, 3, 1),
                                       flat(t0, 4, 1)};
    EXPECT_EQ(OverlaySeries::aggregate(candles, 5), expected);
}

TEST(Aggregate, TimeframeIsAtMostOneDay) {
    const std::vector<Candle> candles{flat(utc(2026, 6, 10, 23, 59), 1, 1),
                                      flat(utc(2026, 6, 11, 0, 0), 2, 1)};
    const std::vector<Candle> expected{flat(utc(2026, 6, 10, 0, 0), 1, 1),
                                       flat(utc(2026, 6, 11, 0, 0), 2, 1)};
    // Day bars break at midnight UTC, not New York. 1 << 62 minutes would overflow if turned into
    // seconds before the limit of 1440 is applied.
    for (std::int64_t tf : {std::int64_t{1440}, std::int64_t{1441}, std::int64_t{1} << 62, kMax})
        EXPECT_EQ(OverlaySeries::aggregate(candles, tf), expected) << tf;
}

TEST(Aggregate, ExtremeTimesDoNotOverflow) {
    // Neither extreme is a multiple of 86,400, so rounding kMin down to a day would leave the
    // 64-bit range. The two early candles still have to share one bar, and the two late ones
    // another.
    const std::vector<Candle> candles{flat(kMin, 1), flat(kMin + 1, 2), flat(kMax - 1, 3),
                                      flat(kMax, 4)};
    const auto bars = OverlaySeries::aggregate(candles, 1440);
    ASSERT_EQ(bars.size(), 2u);
    EXPECT_LE(bars[0].time, 0);
    EXPECT_GE(bars[1].time, 0);
}

// ---- Paired-instrument candles ----

class ComputeSecond : public ::testing::Test {
protected:
    // Display candles of the chart: two of the previous session, three of the
    // session that opened at 18:00 on 10 June 2026.
    std::int64_t s = ny(2026, 6, 10, 18, 0);
    // Index 2 is the session's first candle; its open of 100 is the chart's side of the scaling in
    // the tests below.
    std::vector<Candle> primary{flat(s - 120, 90), flat(s - 60, 95), bar(s, 100, 101, 99, 100.5),
                                flat(s + 60, 102), flat(s + 120, 104)};
    // Must stay declared after primary: members are initialised in declaration order, and the
    // index is built from those candles.
    IdxByTime idx{primary};
};

TEST_F(ComputeSecond, AnchorsTheSessionsFirstOpenAndKeepsProportions) {
    const std::vector<Candle> secondary{bar(s - 60, 40, 41, 39, 40), bar(s, 50, 52, 49, 51),
                                        bar(s + 60, 51, 53, 50, 52.5),
                                        bar(s + 180, 60, 60, 60, 60)};
    // The ratio is 100 / 50 = 2, so 50, 52, 49, 51 become 100, 104, 98, 102, and the last field
    // keeps the pair's unscaled close. The bar at s - 60 is before the session and the one at s +
    // 180 has no chart candle, so neither is drawn.
    const std::vector<OvCandle> expected{{2, 100, 104, 98, 102, 51}, {3, 102, 106, 100, 105, 52.5}};
    EXPECT_EQ(OverlaySeries::computeSecond(primary, secondary, 1, 1800, idx), expected);
}

TEST_F(ComputeSecond, WithoutABarAtTheChartsAnchorTheFirstSessionBarAnchors) {
    const std::vector<Candle> secondary{bar(s - 60, 10, 10, 10, 10), bar(s + 60, 25, 26, 24, 25)};
    // The pair's first session bar opens at 25 and is tied to the chart's session open of 100, a
    // ratio of 4. Tying it to the chart candle of the same minute, which opens at 102, would give
    // 4.08.
    const std::vector<OvCandle> expected{{3, 100, 104, 96, 100, 25}};
    EXPECT_EQ(OverlaySeries::computeSecond(primary, secondary, 1, 1800, idx), expected);
}

TEST_F(ComputeSecond, OnlyEarlierBarsAnchorOnTheFirstButDrawNothing) {
    const std::vector<Candle> secondary{bar(s - 120, 10, 10, 10, 10), bar(s - 60, 20, 20, 20, 20)};
    EXPECT_TRUE(OverlaySeries::computeSecond(primary, secondary, 1, 1800, idx).empty());
}

// A zero open would divide by zero, and a negative one would turn the candles upside down. In the
// last case both opens are finite and positive, yet 1e308 / 1e-300 is infinite, so the ratio
// itself has to be checked as well as its parts.
TEST_F(ComputeSecond, UnusableAnchorsGiveNothing) {
    const std::vector<Candle> zeroOpen{bar(s, 0, 52, 49, 51), flat(s + 60, 50)};
    EXPECT_TRUE(OverlaySeries::computeSecond(primary, zeroOpen, 1, 1800, idx).empty());
    const std::vector<Candle> negativeOpen{bar(s, -3, 52, 49, 51), flat(s + 60, 50)};
    EXPECT_TRUE(OverlaySeries::computeSecond(primary, negativeOpen, 1, 1800, idx).empty());
    std::vector<Candle> zeroChart = primary;
    zeroChart[2].open = 0;  // ratio 0
    EXPECT_TRUE(OverlaySeries::computeSecond(zeroChart, std::vector<Candle>{flat(s, 50)}, 1, 1800,
                                             IdxByTime(zeroChart))
                    .empty());
    std::vector<Candle> hugeChart = primary;
    hugeChart[2].open = 1e308;  // ratio overflows
    EXPECT_TRUE(OverlaySeries::computeSecond(hugeChart, std::vector<Candle>{flat(s, 1e-300)}, 1,
                                             1800, IdxByTime(hugeChart))
                    .empty());
}

TEST_F(ComputeSecond, EmptyInputsAndMapGiveNothing) {
    const std::vector<Candle> secondary{flat(s, 50)};
    EXPECT_TRUE(OverlaySeries::computeSecond({}, secondary, 1, 1800, idx).empty());
    EXPECT_TRUE(OverlaySeries::computeSecond(primary, {}, 1, 1800, idx).empty());
    // Without an index entry for its time, a pair bar has no chart candle to be placed on.
    EXPECT_TRUE(OverlaySeries::computeSecond(primary, secondary, 1, 1800, IdxByTime()).empty());
}

TEST_F(ComputeSecond, AggregatesThePairToTheChartsTimeframe) {
    const std::int64_t t = ny(2026, 6, 10, 18, 0);
    const std::vector<Candle> raw{bar(t, 10, 12, 9, 11), bar(t + 60, 11, 13, 10, 12),
                                  bar(t + 300, 12, 14, 11, 13)};
    const std::vector<Candle> chartRaw{bar(t, 20, 20, 20, 20), bar(t + 300, 22, 22, 22, 22)};
    const auto display = OverlaySeries::aggregate(chartRaw, 5);
    // The chart's candles arrive already aggregated, while the pair is passed raw with the
    // timeframe. Its first two minutes merge into 10, 13, 9, 12, and the ratio 20 / 10 = 2 makes
    // that 20, 26, 18, 24.
    const std::vector<OvCandle> expected{{0, 20, 26, 18, 24, 12}, {1, 24, 28, 22, 26, 13}};
    EXPECT_EQ(OverlaySeries::computeSecond(display, raw, 5, 1800, IdxByTime(display)), expected);
}

// ---- EMA ----

TEST(ComputeEMA, SeededWithTheFirstClose) {
    const std::vector<Candle> two{flat(60, 10), flat(120, 20)};
    // The weight is 2 / (9 + 1) = 0.2, so the second point is 10 + 0.2 * (20 - 10) = 12. With
    // period 1 below, the weight is 1 and the average equals each close.
    const std::vector<OvPoint> expected{{0, 10}, {1, 12}};
    EXPECT_EQ(OverlaySeries::computeEMA(two, 9), expected);
    const std::vector<Candle> three{flat(60, 1), flat(120, 5), flat(180, 3)};
    EXPECT_EQ(OverlaySeries::computeEMA(three, 1), (std::vector<OvPoint>{{0, 1}, {1, 5}, {2, 3}}));
}

TEST(ComputeEMA, ShortInputsAndPeriods) {
    const std::vector<Candle> two{flat(60, 10), flat(120, 20)};
    EXPECT_TRUE(OverlaySeries::computeEMA(two, 0).empty());
    EXPECT_TRUE(OverlaySeries::computeEMA(two, -4).empty());
    EXPECT_TRUE(OverlaySeries::computeEMA(two, kMin).empty());
    // A single candle gives no series either, although it would be enough for the seed.
    EXPECT_TRUE(OverlaySeries::computeEMA(std::vector<Candle>{flat(60, 10)}, 9).empty());
    EXPECT_TRUE(OverlaySeries::computeEMA({}, 9).empty());
}

TEST(ComputeEMA, HugePeriodStaysAtTheSeed) {
    const std::vector<Candle> two{flat(60, 10), flat(120, 20)};
    // Adding 1 to this period as an integer would overflow. The weight is so close to zero that a
    // move of 10 vanishes in a double's rounding.
    const auto points = OverlaySeries::computeEMA(two, kMax);
    ASSERT_EQ(points.size(), 2u);
    EXPECT_DOUBLE_EQ(points[1].v, 10);
}

// ---- Writing into a caller's arrays ----

TEST(OverlaySeriesInto, ReusedArraysHoldExactlyTheNewSeries) {
    std::vector<Candle> candles;
    // Thirty minutes from 17:45 to 18:14: the first 15 lie before the 18:00 open, so VWAP and the
    // pair cover indices 15 to 29.
    for (int m = 0; m < 30; ++m)
        candles.push_back(
            bar(ny(2026, 6, 10, 17, 45) + 60 * m, 100 + m, 101 + m, 99 + m, 100.5 + m, 1 + m));
    const IdxByTime idx(candles);
    // Longer than any result here and filled with -1, so leftovers from an earlier use would break
    // the comparison. The EMA call then reuses the shorter VWAP result and has to grow it.
    std::vector<OvPoint> points(50, OvPoint{-1, -1});
    OverlaySeries::computeVWAP(candles, 1800, points);
    EXPECT_EQ(points, OverlaySeries::computeVWAP(candles, 1800));
    OverlaySeries::computeEMA(candles, 9, points);
    EXPECT_EQ(points, OverlaySeries::computeEMA(candles, 9));
    // An invalid period must still empty the array, or the caller would go on showing the previous
    // series.
    OverlaySeries::computeEMA(candles, 0, points);
    EXPECT_TRUE(points.empty());

    // Starts shorter than the six five-minute bars to come, so this array has to grow; timeframe 1
    // then has to replace them with a copy of the input.
    std::vector<Candle> bars(3, flat(1, 1));
    OverlaySeries::aggregate(candles, 5, bars);
    EXPECT_EQ(bars, OverlaySeries::aggregate(candles, 5));
    OverlaySeries::aggregate(candles, 1, bars);
    EXPECT_EQ(bars, candles);

    std::vector<OvCandle> second(7);
    // The candles are paired with themselves, which makes the ratio 1.
    OverlaySeries::computeSecond(candles, candles, 1, 1800, idx, second);
    EXPECT_EQ(second, OverlaySeries::computeSecond(candles, candles, 1, 1800, idx));
    EXPECT_EQ(second.size(), 15u);  // 18:00 onwards
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora
