#include "chart/OverlayGeometry.h"

#include "ChartTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace velmora {
namespace {
namespace VELMORA_UNITY_ID {

using Pieces = std::vector<std::array<float, 2>>;  // x from, x to of each part drawn

// The parts of x each segment draws: a solid one from end to end, a dashed
// one its pattern's "on" parts, counted from its first end.
Pieces pieces(const std::vector<LineSegment>& out) {
    Pieces p;
    for (const LineSegment& s : out) {
        if (!(s.dash.period > 0)) {
            p.push_back({s.p.x, s.q.x});
            continue;
        }
        for (int k = 0;; ++k) {
            const double x = double(s.p.x) + k * double(s.dash.period);
            if (!(x < s.q.x)) break;
            p.push_back({static_cast<float>(x),
                         static_cast<float>(std::min(x + double(s.dash.on), double(s.q.x)))});
        }
    }
    return p;
}

void expectPieces(const Pieces& got, const Pieces& want, const char* what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_NEAR(got[i][0], want[i][0], 1e-5) << what << " piece " << i;
        EXPECT_NEAR(got[i][1], want[i][1], 1e-5) << what << " piece " << i;
    }
}

constexpr Float4 kColour{0.2f, 0.4f, 0.6f, 1};

TEST(OverlayPolyline, GapsAndJoins) {
    struct Case {
        const char* what;
        std::vector<OvPoint> pts;
        Pieces want;
    };
    const Case cases[] = {
        {"gap", {{0, 1}, {1, 1}, {3, 1}, {4, 1}}, {{0, 1}, {3, 4}}},
        {"one and a half bars", {{0, 1}, {1.5, 2}}, {{0, 1.5f}}},
        {"repeated index", {{0, 1}, {0, 2}}, {}},
        {"backwards", {{2, 1}, {1, 2}}, {}},
        {"single point", {{0, 1}}, {}},
    };
    for (const Case& c : cases) {
        std::vector<LineSegment> out;
        OverlayGeometry::polyline(out, c.pts, 2, kColour);
        expectPieces(pieces(out), c.want, c.what);
        for (const auto& v : out) EXPECT_EQ(v.halfWidth, 1.0f);
    }
}

TEST(OverlayPolyline, Dashes) {
    struct Case {
        const char* what;
        std::vector<OvPoint> pts;
        OverlayGeometry::Dash dash;
        Pieces want;
    };
    const Case cases[] = {
        {"0.5 on 0.4 off", {{0, 1}, {1, 3}}, {0.5, 0.4}, {{0, 0.5f}, {0.9f, 1}}},
        {"restarts at each point",
         {{0, 1}, {1, 1}, {2, 1}},
         {0.5, 0.4},
         {{0, 0.5f}, {0.9f, 1}, {1, 1.5f}, {1.9f, 2}}},
        // A pattern that does not advance would never end: drawn solid.
        {"zero pattern", {{0, 1}, {1, 1}}, {0, 0}, {{0, 1}}},
        {"negative pattern", {{0, 1}, {1, 1}}, {0.5, -0.7}, {{0, 1}}},
        {"NaN pattern", {{0, 1}, {1, 1}}, {ChartViewState::kNaN, 0.5}, {{0, 1}}},
        // A negative "on" part used to draw its pieces backwards.
        {"negative on", {{0, 1}, {1, 1}}, {-0.3, 0.5}, {{0, 1}}},
        {"zero off", {{0, 1}, {1, 1}}, {0.5, 0}, {{0, 1}}},
        // Finer than the chart can show: one solid piece, not millions.
        {"tiny pattern", {{0, 1}, {1, 1}}, {1e-7, 2e-7}, {{0, 1}}},
    };
    for (const Case& c : cases) {
        std::vector<LineSegment> out;
        OverlayGeometry::polyline(out, c.pts, 1, kColour, c.dash);
        expectPieces(pieces(out), c.want, c.what);
    }
    // A dashed segment is one record along the whole slope, whatever its
    // pattern: the pieces cost nothing to build or to hand to the GPU.
    std::vector<LineSegment> out;
    OverlayGeometry::polyline(out, {{0, 1}, {1, 3}}, 1, kColour, OverlayGeometry::Dash{0.5, 0.4});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].p, (Float2{0, 1}));
    EXPECT_EQ(out[0].q, (Float2{1, 3}));
    EXPECT_FLOAT_EQ(out[0].dash.on, 0.5f);
    EXPECT_FLOAT_EQ(out[0].dash.period, 0.9f);

    // A fine pattern that is still visible keeps its pieces, and a series of
    // them stays one record per segment.
    out.clear();
    OverlayGeometry::polyline(out, {{0, 1}, {1, 1}}, 1, kColour, OverlayGeometry::Dash{0.01, 0.01});
    EXPECT_EQ(out.size(), 1u);
    // 50 pieces, and a sliver where the pattern's float period falls short.
    EXPECT_NEAR(double(pieces(out).size()), 50, 1);
    std::vector<OvPoint> many;
    for (int i = 0; i < 1000; ++i) many.push_back({double(i), 1});
    out.clear();
    OverlayGeometry::polyline(out, many, 1, kColour, OverlayGeometry::Dash{1e-9, 1e-9});
    EXPECT_EQ(out.size(), 999u);
    EXPECT_EQ(pieces(out).size(), 999u);
}

TEST(OverlayHfPolyline, SplitsWhereTheFlowCrossesItsBase) {
    const Float4 blue{0, 0, 1, 1}, red{1, 0, 0, 1};
    std::vector<LineSegment> out;
    OverlayGeometry::hfPolyline(out, {{0, 10, false, 12, 0}, {1, 14, true, 12, 0}}, 2, blue, red);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_FLOAT_EQ(out[0].q.x, 0.5f);
    EXPECT_FLOAT_EQ(out[0].q.y, 12);
    EXPECT_EQ(out[1].p, out[0].q);
    EXPECT_EQ(out[0].color, red);
    EXPECT_EQ(out[1].color, blue);

    out.clear();
    OverlayGeometry::hfPolyline(out,
                                {{0, 10, true, 0, 0},
                                 {1, 11, true, 0, 0},
                                 {1, 12, true, 0, 0},
                                 {3, 12, true, 8.5, 0},
                                 {2, 5, false, 0, 0}},
                                2, blue, red);
    // Joined: 0-1, 1-1 (no advance), 3-2 (backwards); 1-3 is a gap.
    expectPieces(pieces(out), {{0, 1}, {1, 1}, {3, 2.5f}, {2.5f, 2}}, "hf");

    out.clear();
    OverlayGeometry::hfPolyline(out, {{0, 10, false, 10, 0}, {1, 10, true, 12, 0}}, 2, blue, red);
    EXPECT_FLOAT_EQ(out[0].q.x, 0.5f);  // flat across the base: the middle
}

TEST(OverlaySrLines, PlacedOnTheTimeAxis) {
    const auto bars = test::flatBars(10);  // times t0 + 60 i
    const std::int64_t t0 = bars[0].time;
    struct Case {
        const char* what;
        OverlayLine line;
        Pieces want;
    };
    const Case cases[] = {
        {"to the newest bar", {100, t0 + 120, std::nullopt, {}, false}, {{2, 9}}},
        {"between bars", {100, t0 + 150, t0 + 330, {}, false}, {{2, 5}}},
        {"starts after the newest bar", {100, t0 + 6000, std::nullopt, {}, false}, {}},
        {"ends before the first bar", {100, t0 - 600, t0, {}, false}, {}},
        {"not a number", {ChartViewState::kNaN, t0, std::nullopt, {}, false}, {}},
        {"dashed over two bars",
         {100, t0 + 420, t0 + 540, {}, true},
         {{7, 7.46f}, {7.92f, 8.38f}, {8.84f, 9}}},
    };
    for (const Case& c : cases) {
        std::vector<LineSegment> out;
        OverlayGeometry::srLines(out, {c.line}, bars, 1.7);
        expectPieces(pieces(out), c.want, c.what);
        for (const auto& v : out) {
            EXPECT_EQ(v.color, (Float4{0.667f, 0.667f, 0.667f, 1}));
            EXPECT_EQ(v.halfWidth, 0.5f);
        }
    }
    std::vector<LineSegment> out;
    OverlayGeometry::srLines(out, {{1, t0, std::nullopt, {}, false}}, {}, 1);
    EXPECT_TRUE(out.empty());
}

TEST(OverlaySecondCandles, NarrowTranslucentOrange) {
    struct Case {
        OvCandle c;
        std::size_t tris, borders;
        float bodyAlpha, wickAlpha;
    };
    const Case cases[] = {
        {{5, 10, 12, 8, 9, 0}, 18, 4, 0.4f, 1.0f},    // falling: outline
        {{5, 9, 12, 8, 10, 0}, 18, 0, 0.85f, 0.85f},  // rising
        {{5, 9, 10, 8, 10, 0}, 12, 0, 0.85f, 0.85f},  // high at the top: no upper wick
        {{5, 9, 10, 9, 10, 0}, 6, 0, 0.85f, 0},       // no wicks at all
    };
    for (const Case& c : cases) {
        std::vector<LineSegment> borders;
        const auto tris = OverlayGeometry::secondCandles({c.c}, borders);
        ASSERT_EQ(tris.size(), c.tris);
        EXPECT_EQ(borders.size(), c.borders);
        const auto& body = tris[c.tris - 6];
        EXPECT_FLOAT_EQ(body.position.x, 5 - 0.3f);
        EXPECT_EQ(body.color, (Float4{1, 0.478f, 0, c.bodyAlpha}));
        if (c.tris > 6) {
            EXPECT_FLOAT_EQ(tris[0].position.x, 5 - 0.05f);
            EXPECT_EQ(tris[0].color.a, Rgba8::unit(c.wickAlpha));
        }
        for (const auto& v : borders) EXPECT_EQ(v.color, (Float4{1, 0.478f, 0, 1}));
    }
    std::vector<LineSegment> borders;
    EXPECT_TRUE(OverlayGeometry::secondCandles({}, borders).empty());
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora
