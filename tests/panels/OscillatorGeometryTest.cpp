/*
 * Checks the pure arithmetic behind an oscillator strip: how point times map to bar indices and
 * how indices and values map to pixels. The tests build a run of bars with `bars`, ask for a bar
 * window from a fractional viewport, and pass that window with time-stamped points on to the step
 * that cuts the line into pieces. The expected figures are worked by hand from the bar step, the
 * viewport and the strip size, so changing one of those inputs means working out the expectations
 * again. Further tests cover pill stacking, legend text and scale labels, which need no bars.
 */
#include "panels/OscillatorGeometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace velmora {
namespace {
namespace VELMORA_UNITY_ID {

using G = OscillatorGeometry;

// Makes `n` flat bars whose times are `start`, `start + step` and so on, so a bar's index follows
// from its time until a test erases one. Prices stay at 1 because these tests look at times alone.
std::vector<Candle> bars(std::int64_t start, std::int64_t step, int n) {
    std::vector<Candle> out;
    for (int i = 0; i < n; ++i) out.push_back(Candle{start + i * step, 1, 1, 1, 1, 0});
    return out;
}

TEST(OscillatorGeometry, IndexForFindsOnlyExistingBuckets) {
    // Bars run from 600 to 1140. With the one at 840 gone, 900 moves from index 5 to 4 and 1140
    // from 9 to 8, so an index computed by plain division from the first time would be wrong.
    std::vector<Candle> c = bars(600, 60, 10);
    c.erase(c.begin() + 4);  // no bar for 840
    struct Case {
        std::int64_t t;
        std::optional<std::int64_t> idx;
    };
    // 659 belongs to the bucket starting at 600 and so gives index 0. 899 falls in the erased 840
    // bucket and must give nothing, not the nearest bar. 1200 and 0 lie past either end.
    for (const Case& k : {Case{600, 0}, Case{659, 0}, Case{660, 1}, Case{840, std::nullopt},
                          Case{899, std::nullopt}, Case{900, 4}, Case{1140, 8}, Case{1200, std::nullopt}, Case{0, std::nullopt}}) {
        SCOPED_TRACE(k.t);
        EXPECT_EQ(G::indexFor(c, k.t, 60), k.idx);
    }
}

TEST(OscillatorGeometry, WindowNeedsAViewportAndTwoBars) {
    const std::vector<Candle> c = bars(0, 60, 50);
    // A viewport of zero bars has no scale, since x divides by the bar count.
    EXPECT_FALSE(G::window(c, Viewport{0, 0, 0, 0}, 60));
    // One bar is refused even under a valid viewport.
    EXPECT_FALSE(G::window(std::span(c).first(1), Viewport{0, 10, 0, 0}, 60));
    constexpr double inf = std::numeric_limits<double>::infinity();
    // 1e300 is finite, yet no 64-bit integer can hold it; -1e17 would fit, but lies absurdly far
    // from the bars. Both must be turned down like the infinities and NaN.
    for (double bad : {inf, -inf, std::nan(""), 1e300, -1e17})
        EXPECT_FALSE(G::window(c, Viewport{bad, 10, 0, 0}, 60)) << bad;
    EXPECT_FALSE(G::window(c, Viewport{0, inf, 0, 0}, 60));

    // The window reaches two bars past the view on each side: int(10.7) - 2 = 8 and int(10.7 + 20)
    // + 2 = 32. Its times widen by two more buckets, from 360 to 2040.
    const auto w = G::window(c, Viewport{10.7, 20, 0, 0}, 60);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->lo, 8);
    EXPECT_EQ(w->hi, 32);
    EXPECT_EQ(w->tStart, 8 * 60 - 120);
    EXPECT_EQ(w->tEnd, 32 * 60 + 120);
    EXPECT_EQ(w->gap, 1800);
    // The gap limit depends on the bucket: 1800 seconds for one-minute bars, 3600 for 900-second
    // bars.
    EXPECT_EQ(G::window(c, Viewport{0, 5, 0, 0}, 900)->gap, 3600);
}

TEST(OscillatorGeometry, OnlyTheLastPointOfABucketRunIsDrawn) {
    const std::vector<Candle> c = bars(0, 300, 20);  // 5-minute bars
    // Three points share the bucket at 0, two share the one at 300, and one sits at 900. The
    // survivors are the values 3, 5 and 6 at indices 0, 1 and 3.
    const std::vector<OscPt> pts{{0, 1}, {60, 2}, {240, 3}, {300, 4}, {360, 5}, {900, 6}};
    const Viewport vp{0, 10, 0, 0};
    const auto w = *G::window(c, vp, 300);
    // Ten bars over 1000 pixels make 100 pixels a bar, hence x at 0, 100 and 300. Index 2 has no
    // point, but the step from 360 to 900 seconds is too short to break the line.
    const auto pieces = G::pieces(pts, c, w, vp, 300, true, 1000, 300);
    ASSERT_EQ(pieces.size(), 1u);
    ASSERT_EQ(pieces[0].size(), 3u);
    EXPECT_DOUBLE_EQ(pieces[0][0].x(), 0);
    EXPECT_DOUBLE_EQ(pieces[0][0].y(), G::yFor(3, 300));
    EXPECT_DOUBLE_EQ(pieces[0][1].x(), 100);
    EXPECT_DOUBLE_EQ(pieces[0][1].y(), G::yFor(5, 300));
    EXPECT_DOUBLE_EQ(pieces[0][2].x(), 300);
}

TEST(OscillatorGeometry, GapsBreakOnlyTheSeriesThatBreak) {
    struct Case {
        int tfMin;
        std::int64_t gapSec;
        bool breaks;  // for a series that breaks at gaps
    };
    // The limit itself still joins: 1800 seconds on one-minute bars and 3600 on 15-minute bars
    // give one piece, and only a longer gap splits.
    for (const Case& k : {Case{1, 31 * 60, true}, Case{1, 30 * 60, false}, Case{15, 3600, false},
                          Case{15, 4500, true}}) {
        SCOPED_TRACE(testing::Message() << k.tfMin << " " << k.gapSec);
        const std::int64_t bucket = G::bucketFor(k.tfMin);
        const std::vector<Candle> c = bars(0, bucket, 400);
        const std::vector<OscPt> pts{{0, 1}, {k.gapSec, 2}};
        const Viewport vp{0, 399, 0, 0};
        const auto w = *G::window(c, vp, bucket);
        EXPECT_EQ(G::pieces(pts, c, w, vp, bucket, true, 800, 200).size(), k.breaks ? 2u : 1u);
        // With the break flag off, the same two points stay joined whatever their distance.
        EXPECT_EQ(G::pieces(pts, c, w, vp, bucket, false, 800, 200).size(), 1u);
    }
}

TEST(OscillatorGeometry, PointsOutsideTheBarWindowOrWithoutABarAreSkipped) {
    std::vector<Candle> c = bars(0, 60, 40);
    c.erase(c.begin() + 12);  // time 720 has no bar; later indices shift down
    std::vector<OscPt> pts;
    for (int i = 0; i < 40; ++i) pts.push_back({i * 60, double(i)});
    // A NaN value at a time beyond the last bar must not reach the drawn piece.
    pts.push_back({5000, std::nan("")});
    const Viewport vp{10.7, 5, 0, 0};
    // After the erase, index 12 is minute 13, so indices 8 to 17 stand for minutes 8 to 11 and 13
    // to 18. The point at minute 12 has no bar and drops out, which leaves ten.
    const auto w = *G::window(c, vp, 60);
    const auto pieces = G::pieces(pts, c, w, vp, 60, false, 500, 200);
    ASSERT_EQ(pieces.size(), 1u);
    // Lowest drawn index is 8; highest Int(15.7) + 2 = 17.
    EXPECT_DOUBLE_EQ(pieces[0].front().x(), 500 * (8 - 10.7) / 5);
    EXPECT_DOUBLE_EQ(pieces[0].back().x(), 500 * (17 - 10.7) / 5);
    EXPECT_EQ(pieces[0].size(), 10u);  // indices 8..17
}

// Whether the line through the drawn points would go on past the first or
// the last of them, to a point the bar window leaves out: where a pan that
// moves the drawn picture must draw the ends again.
TEST(OscillatorGeometry, EndsSayWhetherTheLineGoesOnOutsideTheWindow) {
    const std::vector<Candle> c = bars(0, 60, 200);
    const Viewport vp{100, 20, 0, 0};  // bars 98..122 drawn
    struct Case {
        const char* name;
        std::vector<std::int64_t> minutes;  // one point at each
        bool breaks;
        bool before;
        bool after;
    };
    // One-minute bars allow a gap of 30 minutes. From 60 to 100 is 40 minutes, so a breaking line
    // does not go on to the left, while from 70 to 100 is exactly 30 and it does.
    const Case cases[] = {
        {"every minute", {90, 97, 98, 99, 120, 122, 123, 130}, true, true, true},
        {"nothing outside", {98, 110, 122}, true, false, false},
        {"a gap a breaking line leaves open", {60, 100, 110, 160}, true, false, false},
        {"the same gap joined", {60, 100, 110, 160}, false, true, true},
        {"just within the gap", {70, 100, 110, 140}, true, true, true},
        {"points only later", {105, 110, 125}, true, false, true},
        {"points only earlier", {80, 99, 110}, true, true, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<OscPt> pts;
        for (std::int64_t m : k.minutes) pts.push_back({m * 60, double(m % 7)});
        const auto w = *G::window(c, vp, 60);
        G::Ends ends;
        // The optional last argument receives the two flags, worked out in the same pass as the
        // pieces.
        const auto pieces = G::pieces(pts, c, w, vp, 60, k.breaks, 400, 200, &ends);
        EXPECT_FALSE(pieces.empty());
        EXPECT_EQ(ends.before, k.before);
        EXPECT_EQ(ends.after, k.after);
    }
    // Several points in the first drawn point's minute: only the earlier
    // minutes count.
    const std::vector<OscPt> sameMinute{
        {98 * 60, 1}, {98 * 60 + 20, 2}, {98 * 60 + 40, 3}, {110 * 60, 4}};
    // The first two points of minute 98 are left undrawn because the third replaces them. They
    // share its bucket, so they must not count as a line going on to the left.
    const auto w = *G::window(c, vp, 60);
    G::Ends ends;
    G::pieces(sameMinute, c, w, vp, 60, true, 400, 200, &ends);
    EXPECT_FALSE(ends.before);
}

TEST(OscillatorGeometry, HugeValuesStayWithinPainterRange) {
    // Values above the scale go to negative y, because y grows downwards. The clamp keeps a finite
    // but enormous value from becoming a coordinate the painter cannot handle.
    EXPECT_EQ(G::yFor(1e300, 200), -G::kYLimit);
    EXPECT_EQ(G::yFor(-1e300, 200), G::kYLimit);
    // The scale runs from 150 at the top edge, so 0 lies halfway down: 100 of 200 pixels.
    EXPECT_DOUBLE_EQ(G::yFor(0, 200), 100);
    EXPECT_DOUBLE_EQ(G::yFor(150, 200), 0);
}

TEST(OscillatorGeometry, PillsStackDownThenFit) {
    std::vector<std::size_t> order;
    // The wanted centres are 100 and 96.67. The higher one keeps its place and the other is pushed
    // down to 20 below it, 116.67.
    const std::vector<double> two{G::yFor(0, 200), G::yFor(5, 200)};
    const auto a = G::stackPills(two, 200, &order);
    ASSERT_EQ(a.size(), 2u);
    EXPECT_NEAR(a[0], 96.6667, 1e-3);
    EXPECT_NEAR(a[1], 116.6667, 1e-3);
    // Results come in stacked order from the top; `order` maps each back to its input, here the
    // second value first.
    EXPECT_EQ(order, (std::vector<std::size_t>{1, 0}));

    // Three pills wanting y 0 in a strip 40 high start at 11, the least centre, and keep their
    // spacing of 20 even though the last ends up at 51.
    const std::vector<double> three(3, G::yFor(150, 40));
    const auto b = G::stackPills(three, 40, &order);
    EXPECT_EQ(b, (std::vector<double>{11, 31, 51}));
    EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2}));  // stable
}

TEST(OscillatorGeometry, LegendRoundsHalvesAwayFromZero) {
    struct Case {
        std::vector<OscPt> pts;
        const char* text;
    };
    // The last point decides: a NaN after a 3 gives "--" rather than falling back to 3. No points
    // and a value too large to show read the same way.
    for (const Case& k : {Case{{{0, 12.5}}, "13"}, Case{{{0, -12.5}}, "-13"}, Case{{{0, 12.49}}, "12"},
                          Case{{}, "--"}, Case{{{0, 3}, {60, std::nan("")}}, "--"},
                          Case{{{0, 1e300}}, "--"}}) {
        EXPECT_EQ(G::legendValue(k.pts), QString::fromLatin1(k.text));
    }
}

TEST(OscillatorGeometry, ScaleLabelsThatFit) {
    EXPECT_EQ(G::scaleValues(200), (std::vector<int>{-100, -50, 0, 50, 100}));
    // A strip without height gets no labels.
    EXPECT_TRUE(G::scaleValues(0).empty());
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora
