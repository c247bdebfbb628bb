/*
 * Checks how bubbles and net-flow triangles become marker vertices, and when they are rebuilt. A
 * test sets candles first, because a marker's x is a bar index, then hands over the points and
 * calls rebuildMarkers itself to read the vertices. Bubbles and triangles share one vertex list,
 * in which the sign of the offset's z tells them apart. The zoom factors are tested apart from the
 * geometry, as they depend only on the horizontal scale.
 */
#include "chart/ChartViewState.h"

#include "ChartTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace velmora {
namespace {
namespace VELMORA_UNITY_ID {

using test::flatBars;
using V = ChartViewState;

// These radii fit 20 times the dominance with a floor of 2: 0.55 gives 11 and 1.5 gives 30, while
// 0.05, zero and NaN end at 2. Larger means fainter, from 0.15 at radius 2 to 0.05 at 30. Rank 0
// keeps that alpha, rank 1 takes 0.7 of it, and the other ranks tried, -1 included, take half.
TEST(Markers, BubbleRadiusAndAlphaByDominanceAndRank) {
    struct Case {
        double dom;
        std::int64_t rank;
        float radius, alpha;
    };
    const Case cases[] = {
        {0.05, 0, 2, 0.15f},         {0.55, 0, 11, 0.10f},       {1.5, 0, 30, 0.05f},
        {0.05, 1, 2, 0.15f * 0.7f},  {0.05, 2, 2, 0.15f * 0.5f}, {0.05, 7, 2, 0.15f * 0.5f},
        {0.05, -1, 2, 0.15f * 0.5f}, {V::kNaN, 0, 2, 0.15f},     {0, 0, 2, 0.15f},
    };
    for (const Case& c : cases) {
        V s;
        s.setCandles(flatBars(10));
        s.setEtfRatio(2);
        s.setBubbles({BubblePt{flatBars(10)[3].time, 50, c.dom, true, c.rank}}, {});
        s.rebuildMarkers();
        // The square around the disk, as two triangles.
        ASSERT_EQ(s.markers.count(), 6) << c.dom;
        const auto& v = s.markers.verts;
        const Float3 corners[] = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
        for (int k = 0; k < 6; ++k) {
            // The x is the index of the bar with that time; the y is the point's price times the
            // ETF ratio, 50 * 2.
            EXPECT_EQ(v[k].center, (Float2{3, 100}));
            EXPECT_EQ(v[k].off.x, corners[k].x);
            EXPECT_EQ(v[k].off.y, corners[k].y);
            EXPECT_FLOAT_EQ(v[k].off.z, c.radius) << c.dom;
            EXPECT_EQ(v[k].color, v[0].color);
        }
        EXPECT_EQ(v[1].color.a, Rgba8::unit(c.alpha)) << c.dom << " " << c.rank;
        EXPECT_EQ(v[1].color.r, Rgba8::unit(s.renderCfg.bubblePos.x));
    }
}

// The size is 2 + 18 * |net| / minuteMax, with the ratio capped at 1: 300 of 600 gives 11, and
// 1200 of 600 stays at 20. The sign of the net sets direction and colour, and a net of zero counts
// as a call pointing up.
TEST(Markers, TriangleSizeDirectionAndColour) {
    struct Case {
        double net, minuteMax;
        int count;
        float size, d;
        bool call;
    };
    const Case cases[] = {
        {-300, 600, 3, 11, -1, false},
        {0, 600, 3, 2, 1, true},
        {1200, 600, 3, 20, 1, true},
        {5, 0, 0, 0, 0, true},  // no scale: skipped
    };
    for (const Case& c : cases) {
        V s;
        s.setCandles(flatBars(10));
        s.setBubbles({}, {TrianglePt{flatBars(10)[0].time, 100, c.net, c.minuteMax}});
        s.rebuildMarkers();
        ASSERT_EQ(s.markers.count(), c.count) << c.net;
        if (!c.count) continue;
        const auto& v = s.markers.verts;
        // A negative size marks a triangle for the shader.
        EXPECT_EQ(v[0].off, (Float3{0, c.d, -c.size}));
        EXPECT_EQ(v[1].off, (Float3{-1, -c.d, -c.size}));
        EXPECT_EQ(v[2].off, (Float3{1, -c.d, -c.size}));
        const Float4 base = c.call ? s.renderCfg.hfCall : s.renderCfg.hfPut;
        EXPECT_EQ(v[0].color.r, Rgba8::unit(base.x));
        EXPECT_EQ(v[0].color.a,
                  Rgba8::unit(float(0.15 - 0.1 * std::min((c.size - 2) / 18.0, 1.0))));
    }
}

// Times outside the bars are held to the first or last one, and a time between two bars takes the
// earlier: 30 seconds past bar 4 is index 4, not 4.5.
TEST(Markers, MinuteToBarIndex) {
    const auto bars = flatBars(10);  // one minute apart
    struct Case {
        std::int64_t minute;
        float index;
    };
    const Case cases[] = {{bars[0].time - 600, 0},
                          {bars[9].time + 600, 9},
                          {bars[4].time + 30, 4},
                          {bars[4].time, 4},
                          {bars[0].time, 0}};
    for (const Case& c : cases) {
        V s;
        s.setCandles(bars);
        s.setBubbles({BubblePt{c.minute, 1, 0.1, false, 0}}, {});
        s.rebuildMarkers();
        EXPECT_EQ(s.markers.verts[0].center.x, c.index) << c.minute;
        EXPECT_EQ(s.markers.verts[0].color.r, Rgba8::unit(s.renderCfg.bubbleNeg.x));
    }
}

// The points are set once and kept, so candles arriving later or a changed switch only need a
// rebuild. With bubbles off, the triangle's three vertices remain. A rebuild that yields nothing
// must still clear the dirty flag, or it would be repeated for no gain.
TEST(Markers, UnusableInputsLeaveNone) {
    V s;
    s.setBubbles({BubblePt{0, 1, 0.1, true, 0}}, {TrianglePt{0, 1, 1, 1}});
    s.rebuildMarkers();  // no candles
    EXPECT_EQ(s.markers.count(), 0);
    s.setCandles(flatBars(3));
    auto cfg = s.renderCfg;
    cfg.bubblesEnabled = false;
    s.setRenderConfig(cfg);
    s.rebuildMarkers();
    EXPECT_EQ(s.markers.count(), 3);
    cfg.trianglesEnabled = false;
    s.setRenderConfig(cfg);
    s.rebuildMarkers();
    EXPECT_EQ(s.markers.count(), 0);
    EXPECT_FALSE(s.markersDirty);
}

TEST(Markers, ZoomFactorsByVisibleBars) {
    struct Case {
        double visible;
        float pad0, pad1;
    };
    // Up to 400 visible bars nothing shrinks. Beyond that the values fit (400 / visible) squared
    // with a floor of 0.05, and its square root without the squaring, with a floor of 0.5: 800
    // bars give 0.25 and 0.707.
    const Case cases[] = {
        {800, 0.25f, std::sqrt(0.5f)}, {200, 1, 1}, {400, 1, 1}, {10000, 0.05f, 0.5f}, {1, 1, 1}};
    for (const Case& c : cases) {
        const auto [pad0, pad1] = V::markerZoomFactors(static_cast<float>(2 / c.visible));
        EXPECT_NEAR(pad0, c.pad0, 1e-6) << c.visible;
        EXPECT_NEAR(pad1, c.pad1, 1e-6) << c.visible;
    }
    // A scale of zero has no bar count, as 2 / 0 is not finite, so both factors fall back to 1.
    EXPECT_EQ(V::markerZoomFactors(0), (std::pair<float, float>{1, 1}));
    // A bubble of radius 20 with 800 bars visible: about 14.1 points.
    EXPECT_NEAR(20 * V::markerZoomFactors(2.0f / 800).second, 14.14, 0.01);
}

TEST(Markers, SetBubblesComparesLengthsAndLastElements) {
    V s;
    std::vector<BubblePt> b = {BubblePt{1, 1, 0.1, true, 0}, BubblePt{2, 1, 0.1, true, 0}};
    EXPECT_TRUE(s.setBubbles(b, {}));
    // Cleared by hand in place of a rebuild, so that the flag shows what the next call alone does.
    s.markersDirty = false;
    b[0].dom = 0.9;  // not the last element: counts as unchanged
    EXPECT_FALSE(s.setBubbles(b, {}));
    EXPECT_FALSE(s.markersDirty);
    b[1].dom = 0.9;
    EXPECT_TRUE(s.setBubbles(b, {}));
    EXPECT_TRUE(s.markersDirty);
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora
