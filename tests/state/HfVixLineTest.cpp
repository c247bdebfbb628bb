/*
 * Checks the two overlay lines that OverlaySeries draws on a price chart: computeHFLine from
 * per-minute flow values and computeVIX from VIX bars. Both group their input by trading session,
 * start from that session's opening price and return points that carry the index of a candle.
 * Times are built from New York or UTC clock times, because sessions and cut-offs follow the New
 * York clock through summer and winter. The helpers hfLine and vixLine build the time index from
 * the same candles they pass, which keeps indices and candles in step.
 */
#include "state/OverlaySeries.h"

#include "StateTestSupport.h"

#include <gtest/gtest.h>

#include <limits>

namespace velmora {
namespace {
namespace VELMORA_UNITY_ID {

using test::bar;
using test::flat;
using test::ny;
using test::utc;

// Price units per unit of flow when no support or resistance gives a scale: a flow of 1e8 moves
// the line by 100.
constexpr double kFallback = 1e-6;

std::vector<OvColorPoint> hfLine(const std::vector<Candle>& candles, const HfByMin& hf,
                                 std::int64_t tf = 1, const SRSessionMap& sr = {},
                                 std::int64_t hhmm = 1800) {
    return OverlaySeries::computeHFLine(candles, hf, tf, hhmm, kFallback, sr, IdxByTime(candles));
}

// Sets just the last member, the one the line is computed from; the other three stay empty.
HfCandle close(double c) {
    return HfCandle{{}, {}, {}, c};
}

// ---- HF line ----

TEST(ComputeHFLine, MinutesFrom1616NewYorkTakeNoPart) {
    // The session of Tuesday 18:00 runs into Wednesday; Wednesday 18:00 opens the next.
    const std::vector<Candle> candles{
        flat(ny(2026, 6, 10, 16, 14), 100), flat(ny(2026, 6, 10, 16, 15), 101),
        flat(ny(2026, 6, 10, 16, 16), 102), flat(ny(2026, 6, 10, 20, 0), 200),
        flat(ny(2026, 6, 11, 0, 30), 201),
    };
    const HfByMin hf{
        {ny(2026, 6, 10, 16, 15), close(1e8)},
        {ny(2026, 6, 10, 16, 16), close(5)},
        {ny(2026, 6, 10, 20, 0), close(7)},
        {ny(2026, 6, 11, 0, 30), close(-5e7)},
    };
    // Each point holds the candle index, the line's value, whether the flow is not negative, the
    // session's open and the flow. The first is 100 + 1e8 x 1e-6 = 200. The 20:00 minute is cut
    // off, yet its candle still supplies the open of 200 for the point after midnight: 200 - 50 =
    // 150.
    const std::vector<OvColorPoint> expected{{1, 200, true, 100, 1e8}, {4, 150, false, 200, -5e7}};
    EXPECT_EQ(hfLine(candles, hf), expected);
}

TEST(ComputeHFLine, CutOffFollowsNewYorkTimeInWinter) {
    // 16:15 EST is 21:15 UTC; in summer time that instant would be 17:15.
    const std::vector<Candle> candles{flat(utc(2026, 12, 9, 21, 15), 100),
                                      flat(utc(2026, 12, 9, 21, 16), 100)};
    // With the summer offset both minutes would lie past the cut-off and the line would be empty.
    const HfByMin hf{{utc(2026, 12, 9, 21, 15), close(1)}, {utc(2026, 12, 9, 21, 16), close(2)}};
    const auto line = hfLine(candles, hf);
    ASSERT_EQ(line.size(), 1u);
    EXPECT_EQ(line[0].idx, 0);
}

TEST(ComputeHFLine, LaterMinuteOfABucketWins) {
    const std::int64_t t = ny(2026, 6, 10, 10, 0);
    const std::vector<Candle> candles =
        OverlaySeries::aggregate(std::vector<Candle>{flat(t, 100), flat(t + 300, 100)}, 5);
    HfByMin hf;  // filled newest first; the map orders the minutes
    hf.emplace(t + 180, close(3e7));
    hf.emplace(t + 60, close(1e7));
    hf.emplace(t + 360, close(-2e7));
    // The first bar covers t to t + 299 s, so the minute at t + 180 replaces the one at t + 60:
    // 100 + 30 = 130. The minute at t + 360 falls in the second bar: 100 - 20 = 80.
    const std::vector<OvColorPoint> expected{{0, 130, true, 100, 3e7}, {1, 80, false, 100, -2e7}};
    EXPECT_EQ(hfLine(candles, hf, 5), expected);
}

TEST(ComputeHFLine, MinuteWithoutCloseSitsOnTheOpen) {
    const std::int64_t t = ny(2026, 6, 10, 10, 0);
    const std::vector<Candle> candles{bar(t, 100, 105, 95, 104)};
    // With no close the flow counts as 0, which is drawn as positive. The other three values must
    // not stand in for it, and the point sits on the candle's open of 100, not its close of 104.
    const HfByMin hf{{t, HfCandle{5.0, 9.0, 1.0, {}}}};
    EXPECT_EQ(hfLine(candles, hf), (std::vector<OvColorPoint>{{0, 100, true, 100, 0}}));
}

TEST(ComputeHFLine, SupportAndResistanceScaleTheFlow) {
    const std::int64_t s = ny(2026, 6, 9, 18, 0);
    const std::int64_t t = ny(2026, 6, 10, 10, 0);
    const std::vector<Candle> candles{flat(s, 100), flat(t, 110), flat(t + 60, 90),
                                      flat(t + 120, 95)};
    // The 18:00 minute lies after the 16:16 cut-off and draws nothing.
    const HfByMin hf{{s, close(0)}, {t, close(1e8)}, {t + 60, close(-1e8)}, {t + 120, close(-5e7)}};

    SRSession session;
    session.openPrice = 0;  // measured from the session's first open instead
    // The level R1 at 120 sets the upward scale, although R2 is listed before it and R1b also
    // carries the number 1.
    session.up = {{2, QStringLiteral("R2"), 130, 0},
                  {1, QStringLiteral("R1"), 120, 0},
                  {1, QStringLiteral("R1b"), 125, 0}};
    session.dn = {{1, QStringLiteral("S1"), 90, 0}};
    const SRSessionMap sr{{s, session}};
    // From the open of 100, R1 is 20 away and S1 is 10 away, and a flow of 1e8 covers that full
    // distance. So 1e8 gives 120, -1e8 gives 90 and -5e7 gives 95; the candles' own prices at
    // those minutes do not enter.
    const std::vector<OvColorPoint> expected{
        {1, 120, true, 100, 1e8}, {2, 90, false, 100, -1e8}, {3, 95, false, 100, -5e7}};
    EXPECT_EQ(hfLine(candles, hf, 1, sr), expected);

    // Anchor at the session's own open price: distances from 110.
    SRSessionMap anchored = sr;
    // The line itself still starts at the first candle's open of 100; the anchor changes just the
    // distances to the levels.
    anchored[s].openPrice = 110;
    const auto line = hfLine(candles, hf, 1, anchored);
    ASSERT_EQ(line.size(), 3u);
    EXPECT_DOUBLE_EQ(line[0].v, 110);  // 100 + 1e8 x (120 - 110) / 1e8
    EXPECT_DOUBLE_EQ(line[1].v, 80);   // 100 - 1e8 x (110 - 90) / 1e8

    // A resistance at or below the anchor, and no support, leave the fallback.
    SRSessionMap flatLevels = sr;
    // The anchor is 100 again, since openPrice is 0 in the copied session, so this level lies at
    // distance zero and gives no scale.
    flatLevels[s].up = {{1, QStringLiteral("R1"), 100, 0}};
    flatLevels[s].dn = {};
    const auto fallback = hfLine(candles, hf, 1, flatLevels);
    ASSERT_EQ(fallback.size(), 3u);
    EXPECT_DOUBLE_EQ(fallback[0].v, 100 + 1e8 * kFallback);
    EXPECT_DOUBLE_EQ(fallback[1].v, 100 - 1e8 * kFallback);
}

TEST(ComputeHFLine, EachSessionRestartsAtItsOwnOpen) {
    // Sessions opening at 15:00, so that both lie before the cut-off.
    const std::vector<Candle> candles{flat(ny(2026, 6, 10, 14, 0), 100),
                                      flat(ny(2026, 6, 10, 15, 0), 200),
                                      flat(ny(2026, 6, 10, 15, 1), 210)};
    const HfByMin hf{{ny(2026, 6, 10, 14, 0), close(1e6)},
                     {ny(2026, 6, 10, 15, 0), close(1e6)},
                     {ny(2026, 6, 10, 15, 1), close(2e6)}};
    // The 14:00 minute belongs to the session opened the day before and starts at 100. The other
    // two start at 200, so the last point is 200 + 2 = 202 even though its own candle opens at
    // 210.
    const std::vector<OvColorPoint> expected{
        {0, 101, true, 100, 1e6}, {1, 201, true, 200, 1e6}, {2, 202, true, 200, 2e6}};
    EXPECT_EQ(hfLine(candles, hf, 1, {}, 1500), expected);
}

TEST(ComputeHFLine, BucketsWithoutABarOrSessionAreDropped) {
    const std::int64_t t = ny(2026, 6, 10, 10, 0);
    const std::vector<Candle> candles{flat(t, 100), flat(t + 120, 100)};
    const HfByMin hf{{t - 86400, close(1)},  // a session without candles
                     {t + 60, close(2)},     // no bar at that minute
                     {t + 120, close(3)}};
    const auto line = hfLine(candles, hf);
    ASSERT_EQ(line.size(), 1u);
    // The index counts candles, not points: the only point left belongs to the second candle.
    EXPECT_EQ(line[0].idx, 1);
    EXPECT_TRUE(hfLine({}, hf).empty());
    EXPECT_TRUE(hfLine(candles, {}).empty());
}

TEST(ComputeHFLine, NonFiniteResultsAreLeftOut) {
    const std::int64_t t = ny(2026, 6, 10, 10, 0);
    const std::vector<Candle> candles{flat(t, 100), flat(t + 60, 100)};
    // An infinite flow gives an infinite line value; that point is skipped and the next minute is
    // still drawn.
    const HfByMin hf{{t, close(std::numeric_limits<double>::infinity())}, {t + 60, close(1)}};
    const auto line = hfLine(candles, hf);
    ASSERT_EQ(line.size(), 1u);
    EXPECT_EQ(line[0].idx, 1);
}

TEST(ComputeHFLine, ExtremeTimeframesAndTimesAreSafe) {
    const std::int64_t t = ny(2026, 6, 10, 10, 0);
    const std::vector<Candle> candles{flat(t, 100)};
    const HfByMin hf{{std::numeric_limits<std::int64_t>::min(), close(1)},
                     {t, close(1)},
                     {std::numeric_limits<std::int64_t>::max(), close(1)}};
    // Zero, negative and huge timeframes meet the smallest and largest possible minute times,
    // where careless arithmetic would divide by zero or overflow. The test asks just that the call
    // returns with no more points than there are candles.
    for (std::int64_t tf :
         {std::int64_t{0}, std::int64_t{-1}, std::numeric_limits<std::int64_t>::max()})
        EXPECT_LE(hfLine(candles, hf, tf).size(), 1u);
}

// ---- VIX line ----

class ComputeVIX : public ::testing::Test {
protected:
    // The session that opened at 18:00 on Tuesday 9 June 2026.
    std::int64_t s = ny(2026, 6, 9, 18, 0);
    std::int64_t w = ny(2026, 6, 10, 3, 15);  // start of the points window

    // Every bar is at 100, so a line value reads directly as a percentage of the session's open.
    // The window starts at index 2; index 0 supplies the open and index 1 lies a minute before the
    // window.
    std::vector<Candle> chart() const {
        return {flat(s, 100), flat(w - 60, 100), flat(w, 100), flat(w + 60, 100),
                flat(w + 120, 100)};
    }

    // Takes smooth before tf, the reverse of computeVIX, so mind the order when passing bare
    // numbers. The 0.08 is the share of the VIX's relative change that reaches the line.
    std::vector<OvPoint> vixLine(const std::vector<Candle>& candles, const std::vector<Candle>& vix,
                                 std::int64_t smooth = 5, std::int64_t tf = 1,
                                 std::int64_t hhmm = 1800) const {
        return OverlaySeries::computeVIX(candles, vix, tf, hhmm, 0.08, smooth, IdxByTime(candles));
    }
};

TEST_F(ComputeVIX, ReferenceIsTheFirstBarOfTheWindow) {
    const std::vector<Candle> vix{
        bar(w - 60, 10, 10, 10, 10),  // 03:14: neither point nor reference
        bar(w, 20, 20, 20, 20), bar(w + 60, 22, 22, 22, 22), bar(w + 120, 24, 24, 24, 24)};
    // A smoothing of 0 returns the raw points. The reference is 20, not the 10 of the bar before
    // the window: 24 is 20 % higher, and 0.08 x 20 % gives 101.6.
    const auto raw = vixLine(chart(), vix, 0);
    ASSERT_EQ(raw.size(), 3u);
    EXPECT_EQ(raw[0], (OvPoint{2, 100}));  // equal to the reference: on the open
    EXPECT_DOUBLE_EQ(raw[1].v, 100.8);     // VIX up 10 %: 0.8 % above
    EXPECT_DOUBLE_EQ(raw[2].v, 101.6);

    // The mean takes as many points as exist so far, up to five, so the line starts at once and
    // the third point averages three values.
    const auto smoothed = vixLine(chart(), vix, 5);
    ASSERT_EQ(smoothed.size(), 3u);
    EXPECT_DOUBLE_EQ(smoothed[0].v, 100);
    EXPECT_DOUBLE_EQ(smoothed[1].v, (100 + 100.8) / 2);
    EXPECT_DOUBLE_EQ(smoothed[2].v, (100 + 100.8 + 101.6) / 3);
    EXPECT_EQ(smoothed[2].idx, 4);

    const auto window2 = vixLine(chart(), vix, 2);
    ASSERT_EQ(window2.size(), 3u);
    EXPECT_DOUBLE_EQ(window2[2].v, (100.8 + 101.6) / 2);
}

TEST_F(ComputeVIX, ReferenceOpenFallsBackToClose) {
    // An open of 0 counts as missing, so the close of 20 becomes the reference and 22 is 10 %
    // above it. Smoothing over one point leaves the values raw.
    const std::vector<Candle> vix{bar(w, 0, 20, 20, 20), bar(w + 60, 0, 22, 22, 22)};
    const auto line = vixLine(chart(), vix, 1);
    ASSERT_EQ(line.size(), 2u);
    EXPECT_DOUBLE_EQ(line[1].v, 100.8);
}

TEST_F(ComputeVIX, ZeroReferenceEmptiesTheSession) {
    // The first bar in the window has neither an open nor a close to divide by. The later bars do
    // not take over as reference; the session is left without a line.
    const std::vector<Candle> vix{bar(w, 0, 0, 0, 0), bar(w + 60, 20, 20, 20, 20),
                                  bar(w + 120, 22, 22, 22, 22)};
    EXPECT_TRUE(vixLine(chart(), vix).empty());
}

TEST_F(ComputeVIX, OneBarInTheWindowGivesNoPoint) {
    // Two bars in the session, but the first lies before the window, and a single bar in it makes
    // no line.
    const std::vector<Candle> vix{bar(w - 60, 20, 20, 20, 20), bar(w, 20, 20, 20, 20)};
    EXPECT_TRUE(vixLine(chart(), vix).empty());
    EXPECT_TRUE(vixLine(chart(), {}).empty());
    EXPECT_TRUE(vixLine({}, vix).empty());
}

TEST_F(ComputeVIX, SmoothingStaysInsideItsSession) {
    const std::int64_t s2 = ny(2026, 6, 10, 18, 0);
    const std::int64_t w2 = ny(2026, 6, 11, 3, 15);
    std::vector<Candle> candles = chart();
    for (const Candle& c : {flat(s2, 200), flat(w2, 200), flat(w2 + 60, 200)}) candles.push_back(c);
    const std::vector<Candle> vix{bar(w, 20, 20, 20, 20), bar(w + 60, 22, 22, 22, 22),
                                  bar(w2, 30, 30, 30, 30), bar(w2 + 60, 33, 33, 33, 33)};
    // The second session has its own open of 200 and its own reference of 30, so 33 gives 201.6. A
    // mean carried across the sessions would pull its first point down towards 100.
    const auto line = vixLine(candles, vix, 5);
    ASSERT_EQ(line.size(), 4u);
    EXPECT_EQ(line[2], (OvPoint{6, 200}));  // the second session's first point is its raw value
    EXPECT_DOUBLE_EQ(line[3].v, (200 + 201.6) / 2);
}

TEST_F(ComputeVIX, LastPointOfABucketWins) {
    // Just the displayed candles are five-minute bars; the VIX stays at one minute, so several of
    // its points fall on one candle.
    const std::vector<Candle> display = OverlaySeries::aggregate(chart(), 5);
    const std::vector<Candle> vix{bar(w, 20, 20, 20, 20), bar(w + 60, 22, 22, 22, 22),
                                  bar(w + 120, 24, 24, 24, 24)};
    const auto line = vixLine(display, vix, 1, 5);
    // 03:15, 03:16 and 03:17 share the 03:15 bar; the 03:17 point is kept.
    ASSERT_EQ(line.size(), 1u);
    EXPECT_DOUBLE_EQ(line[0].v, 101.6);
}

TEST_F(ComputeVIX, StockSessionsGetALine) {
    // A 09:30 session: its window runs from the open to 16:15 the same day.
    const std::int64_t open = ny(2026, 6, 10, 9, 30);
    const std::vector<Candle> candles{flat(open, 300), flat(open + 60, 301), flat(open + 120, 302)};
    const std::vector<Candle> vix{bar(open - 3600, 10, 10, 10, 10),  // previous session
                                  bar(open, 20, 20, 20, 20), bar(open + 60, 21, 21, 21, 21),
                                  bar(open + 120, 22, 22, 22, 22)};
    const auto line = vixLine(candles, vix, 1, 1, 930);
    ASSERT_EQ(line.size(), 3u);
    EXPECT_EQ(line[0], (OvPoint{0, 300}));
    // The VIX rises from 20 to 22, or 10 %. The base is the session's open of 300, not the 302 of
    // the candle at that index.
    EXPECT_DOUBLE_EQ(line[2].v, 300 * (1 + 0.08 * 0.1));
}

TEST_F(ComputeVIX, WindowFollowsNewYorkTimeAcrossTheAutumnChange) {
    // Clocks went back on Sunday 1 November 2026; the session opened at
    // 18:00 EST that evening and its window starts at 03:15 EST (08:15 UTC).
    const std::int64_t open = ny(2026, 11, 1, 18, 0);
    const std::vector<Candle> candles{flat(open, 100), flat(utc(2026, 11, 2, 8, 14), 100),
                                      flat(utc(2026, 11, 2, 8, 15), 100),
                                      flat(utc(2026, 11, 2, 8, 16), 100)};
    // With the summer offset the window would start at 07:15 UTC, and the bar at 08:14 would
    // become a reference of 10 and add a point of its own.
    const std::vector<Candle> vix{bar(utc(2026, 11, 2, 8, 14), 10, 10, 10, 10),
                                  bar(utc(2026, 11, 2, 8, 15), 20, 20, 20, 20),
                                  bar(utc(2026, 11, 2, 8, 16), 22, 22, 22, 22)};
    const auto line = vixLine(candles, vix, 1);
    ASSERT_EQ(line.size(), 2u);
    EXPECT_EQ(line[0], (OvPoint{2, 100}));
    EXPECT_DOUBLE_EQ(line[1].v, 100.8);
}

TEST_F(ComputeVIX, OneAbsurdBarLeavesNoTraceOnceOutOfTheWindow) {
    // A 2e15 close is about 8e14 on the line, where a double holds nothing
    // finer than 1/8: after it leaves the window every mean is again the
    // plain mean of its own points.
    std::vector<Candle> candles{flat(s, 100)};
    std::vector<Candle> vix;
    const double closes[] = {20, 20.1, 2e15, 20.3, 20.7, 21.1, 20.9, 20.2};
    for (std::size_t i = 0; i < std::size(closes); ++i) {
        const std::int64_t t = w + 60 * std::int64_t(i);
        candles.push_back(flat(t, 100));
        vix.push_back(bar(t, closes[i], closes[i], closes[i], closes[i]));
    }
    // The expected raw value, worked out apart from the code under test, with the first close of
    // 20 as reference and an open of 100.
    const auto onLine = [](double close) { return 100 * (1 + 0.08 * (close - 20) / 20); };
    const auto line = vixLine(candles, vix, 2);
    ASSERT_EQ(line.size(), std::size(closes));
    // The huge close has index 2 and, with two points per mean, touches the means at 2 and 3, so
    // the check begins at 4. A running sum that adds and later subtracts it would keep the
    // rounding error and fail here.
    for (std::size_t i = 4; i < std::size(closes); ++i)
        EXPECT_DOUBLE_EQ(line[i].v, (onLine(closes[i - 1]) + onLine(closes[i])) / 2) << i;
}

TEST_F(ComputeVIX, HugeSmoothingAndTimeframeAreSafe) {
    const std::vector<Candle> vix{bar(w, 20, 20, 20, 20), bar(w + 60, 22, 22, 22, 22)};
    // A smoothing length far beyond the number of points averages all points so far; computing the
    // window's start from it must not overflow.
    const auto line = vixLine(chart(), vix, std::numeric_limits<std::int64_t>::max());
    ASSERT_EQ(line.size(), 2u);
    EXPECT_DOUBLE_EQ(line[1].v, (100 + 100.8) / 2);
    EXPECT_LE(vixLine(chart(), vix, 5, std::numeric_limits<std::int64_t>::max()).size(), 2u);
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora
