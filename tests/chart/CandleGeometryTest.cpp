/*
 * These tests feed hand-made candles and levels to a ChartViewState and compare the vertices it
 * builds with numbers worked out by hand. Closed bars go through setCandles and
 * rebuildCandleGeometry into lists that stay until the next rebuild, while the newest bar and the
 * price line come from buildGeometry, called once per frame with the view size. Walls follow a
 * third path, from setLevels to rebuildWallGeometry. In all of them x is a bar index and y a
 * price, so sizes given in points depend on the visible range and the view size.
 */
#include "chart/ChartViewState.h"

#include "ChartTestSupport.h"

#include <QDateTime>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace velmora {
namespace {
namespace VELMORA_UNITY_ID {

using test::flatBars;
using V = ChartViewState;

// Compared with exact equality below, so these must be the same float values that the classic
// theme puts in its vertices.
constexpr Float4 kTeal{0.149f, 0.651f, 0.604f, 1};
constexpr Float4 kRed{0.937f, 0.325f, 0.314f, 1};
constexpr Float4 kWhite{1, 1, 1, 1};

V::RenderConfig theme(const char* name) {
    V::RenderConfig c;
    c.candleTheme = QString::fromLatin1(name);
    return c;
}

TEST(CandleGeometry, VertexCountsAndColoursPerBar) {
    struct Case {
        const char* theme;
        double open, close;
        Float4 fill, line;
        int border;  // outline segments
    };
    // The last row uses a theme name that is neither classic nor mono and expects the mono
    // colours.
    const Case cases[] = {
        {"classic", 10, 9, kRed, kRed, 0},
        {"classic", 9, 10, kTeal, kTeal, 0},
        {"classic", 10, 10, kTeal, kTeal, 0},  // a flat bar rises
        {"mono", 10, 9, V::monoDownFill, kWhite, 4},
        {"mono", 9, 10, kWhite, kWhite, 0},
        {"anything", 10, 9, V::monoDownFill, kWhite, 4},
    };
    for (const Case& c : cases) {
        V s;
        s.setRenderConfig(theme(c.theme));
        // The second bar is the newest and adds nothing to the closed lists, so the counts below
        // belong to bar 0 alone.
        auto bars = flatBars(2);
        bars[0].open = c.open;
        bars[0].close = c.close;
        // High and low lie outside both open and close in each case, so both wicks have length:
        // for 10 to 9 they span 10..11 and 8..9.
        bars[0].high = 11;
        bars[0].low = 8;
        s.setCandles(bars);
        s.rebuildCandleGeometry();
        EXPECT_FALSE(s.staticDirty);
        ASSERT_EQ(s.candleTris.count(), 6) << c.theme;
        ASSERT_EQ(s.candleWicks.count(), 12) << c.theme;
        EXPECT_EQ(s.candleBorder.count(), c.border) << c.theme;
        for (const auto& v : s.candleTris.verts) EXPECT_EQ(v.color, c.fill) << c.theme;
        for (const auto& v : s.candleWicks.verts) EXPECT_EQ(v.color, c.line) << c.theme;
        for (const auto& v : s.candleBorder.verts) EXPECT_EQ(v.color, kWhite);
    }
}

TEST(CandleGeometry, BodyAndWickVertexOrder) {
    V s;
    auto bars = flatBars(3);
    // Open 10, high 12, low 7, close 9: the body spans 9..10, the upper wick 10..12 and the lower
    // wick 7..9.
    bars[1] = Candle{bars[1].time, 10, 12, 7, 9, 0};
    s.setCandles(bars);
    s.rebuildCandleGeometry();
    ASSERT_EQ(s.candleTris.count(), 12);
    // A body reaches 0.32 of a bar to each side of its index, here 0.68 to 1.32.
    const float x0 = 1 - 0.32f, x1 = 1 + 0.32f;
    // Two triangles sharing the diagonal from top left to bottom right.
    const float body[6][2] = {{x0, 10}, {x0, 9}, {x1, 9}, {x0, 10}, {x1, 9}, {x1, 10}};
    for (int k = 0; k < 6; ++k) {
        // Bar 0 takes the first six vertices, so bar 1 starts at 6; with twelve wick vertices per
        // bar, its wicks start at 12.
        EXPECT_FLOAT_EQ(s.candleTris.verts[6 + k].position.x, body[k][0]);
        EXPECT_FLOAT_EQ(s.candleTris.verts[6 + k].position.y, body[k][1]);
    }
    const float w0 = 1 - 0.06f, w1 = 1 + 0.06f;
    // The upper wick comes first, from the high to the top of the body, then the lower one from
    // the body's bottom to the low.
    const float wicks[12][2] = {{w0, 12}, {w0, 10}, {w1, 10}, {w0, 12}, {w1, 10}, {w1, 12},
                                {w0, 9},  {w0, 7},  {w1, 7},  {w0, 9},  {w1, 7},  {w1, 9}};
    for (int k = 0; k < 12; ++k) {
        EXPECT_FLOAT_EQ(s.candleWicks.verts[12 + k].position.x, wicks[k][0]);
        EXPECT_FLOAT_EQ(s.candleWicks.verts[12 + k].position.y, wicks[k][1]);
    }
}

TEST(CandleGeometry, OutlineIsFourRibbonsOfHalfAPoint) {
    std::vector<LineSegment> out;
    V::appendBodyOutline(out, 5, 0.32, 10, 9, kWhite);
    ASSERT_EQ(out.size(), 4u);
    const float x0 = static_cast<float>(5 - 0.32), x1 = static_cast<float>(5 + 0.32);
    // Edges in the order top, bottom, left, right.
    const float spine[4][4] = {{x0, 10, x1, 10}, {x0, 9, x1, 9}, {x0, 9, x0, 10}, {x1, 9, x1, 10}};
    for (int seg = 0; seg < 4; ++seg) {
        const LineSegment& s = out[static_cast<std::size_t>(seg)];
        EXPECT_FLOAT_EQ(s.p.x, spine[seg][0]);
        EXPECT_FLOAT_EQ(s.p.y, spine[seg][1]);
        EXPECT_FLOAT_EQ(s.q.x, spine[seg][2]);
        EXPECT_FLOAT_EQ(s.q.y, spine[seg][3]);
        EXPECT_EQ(s.halfWidth, 0.5f);
        EXPECT_EQ(s.dash, LineSegment::Dash{});  // solid
        EXPECT_EQ(s.color, kWhite);
    }
}

TEST(CandleGeometry, SingleBarHasNoClosedGeometry) {
    V s;
    // The only bar is also the newest, so it is drawn by buildGeometry and not by the closed
    // lists.
    s.setCandles(flatBars(1));
    s.rebuildCandleGeometry();
    EXPECT_EQ(s.candleTris.count() + s.candleWicks.count() + s.candleBorder.count(), 0);
    const auto& g = s.buildGeometry(800, 400);
    EXPECT_EQ(g.formingTris.size(), 6u);
    EXPECT_FALSE(g.priceLine.empty());
}

// A range of 20 over 400 points is 0.05 per point, so 1.5 points make 0.075. The body is centred
// on the price, from 99.9625 to 100.0375.
TEST(FormingBar, FlatBarGetsOneAndAHalfPointsOfBody) {
    V s;
    s.setCandles(flatBars(10, 100, 100, 100, 100));
    // The expected height holds only for a fixed range, so automatic scaling is off.
    s.autoY = false;
    s.yMinManual = 90;
    s.yMaxManual = 110;
    const auto& g = s.buildGeometry(800, 400);
    ASSERT_EQ(g.formingTris.size(), 6u);
    EXPECT_NEAR(g.formingTris[0].position.y - g.formingTris[1].position.y, 0.075, 1e-5);
    EXPECT_NEAR((g.formingTris[0].position.y + g.formingTris[1].position.y) / 2, 100, 1e-5);
    EXPECT_EQ(g.formingBorder.size(), 0u);  // a flat bar rises
    EXPECT_EQ(g.formingWicks.size(), 12u);
}

TEST(FormingBar, CloseEasesThenSnaps) {
    test::FakeClock clock;
    V s(clock);
    auto bars = flatBars(10, 100, 101, 99, 100);
    s.setCandles(bars);
    bars.back().close = 101;
    s.setCandles(bars);  // same count: the displayed close stays at 100
    // Each build closes 30% of the remaining gap: 0.3 of 1, then 0.3 of 0.7, then 0.3 of 0.49.
    const double expected[] = {100.3, 100.51, 100.657};
    for (double e : expected) {
        const auto& g = s.buildGeometry(800, 400);
        EXPECT_NEAR(s.dispClose, e, 1e-9);
        EXPECT_TRUE(g.animating);
    }
    int frames = 0;
    // Easing alone would still be short of 101 after this few frames, so the exact match needs the
    // final snap. The limit of 100 ends the loop if that never comes.
    while (s.dispClose != 101 && frames < 100) {
        s.buildGeometry(800, 400);
        ++frames;
    }
    EXPECT_EQ(s.dispClose, 101);
    EXPECT_FALSE(s.buildGeometry(800, 400).animating);
    EXPECT_LT(frames, 20);
}

TEST(FormingBar, WhiteFallingBarHasAnOutline) {
    V s;
    s.setCandles(flatBars(10, 105, 110, 95, 100));
    const auto& g = s.buildGeometry(800, 400);
    EXPECT_EQ(g.formingBorder.size(), 4u);  // four segments
    EXPECT_EQ(g.formingTris[0].color, V::monoDownFill);
}

TEST(PriceLine, DashesTwoPointsEveryEight) {
    V s;
    s.setCandles(flatBars(300));
    s.firstVisible = 100;
    s.visibleCount = 80;
    s.autoY = false;
    s.yMinManual = 90;
    s.yMaxManual = 120;
    const auto& g = s.buildGeometry(800, 400);  // 0.1 bar per point
    ASSERT_EQ(g.priceLine.size(), 200u);        // 100 dashes over 800 points
    EXPECT_FLOAT_EQ(g.priceLine[0].position.x, 100);
    EXPECT_FLOAT_EQ(g.priceLine[1].position.x, 100.2f);
    EXPECT_FLOAT_EQ(g.priceLine[2].position.x, 100.8f);
    EXPECT_FLOAT_EQ(g.priceLine[0].position.y, 105);
    EXPECT_EQ(g.priceLine[0].color, V::priceLineColor);

    // At eight points a step this width would need 1,250,000 dashes; the cap of 6000 leaves 12000
    // vertices.
    const auto& wide = s.buildGeometry(1e7, 400);  // would be far more than 6000 dashes
    EXPECT_EQ(wide.priceLine.size(), 12000u);
}

std::int64_t nyTime(int y, int mo, int d, int h, int mi) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi), QTimeZone("America/New_York"))
        .toSecsSinceEpoch();
}

// Both ends are included. Steps are 3600 real seconds, so a clock change moves the local hour but
// bars stay on the full hour, and one still falls on 18:00.
std::vector<Candle> hourlyBars(std::int64_t from, std::int64_t to) {
    std::vector<Candle> out;
    for (std::int64_t t = from; t <= to; t += 3600) out.push_back(Candle{t, 100, 101, 99, 100, 0});
    return out;
}

TEST(Walls, StartAtTheSessionOpen) {
    struct Case {
        std::int64_t first, newest, expectedOpen;
    };
    const Case cases[] = {
        // 14:00: the session opened at 18:00 the day before.
        {nyTime(2026, 6, 15, 10, 0), nyTime(2026, 6, 17, 14, 0), nyTime(2026, 6, 16, 18, 0)},
        // 19:00: at 18:00 the same day.
        {nyTime(2026, 6, 15, 10, 0), nyTime(2026, 6, 17, 19, 0), nyTime(2026, 6, 17, 18, 0)},
        // The clocks went forward at 02:00 that Sunday: Saturday's 18:00 was
        // standard time, an hour later in UTC than 24 hours before Sunday's.
        {nyTime(2026, 3, 7, 10, 0), nyTime(2026, 3, 8, 14, 0), nyTime(2026, 3, 7, 18, 0)},
        // And back on a November Sunday.
        {nyTime(2026, 10, 31, 10, 0), nyTime(2026, 11, 1, 14, 0), nyTime(2026, 10, 31, 18, 0)},
    };
    for (const Case& c : cases) {
        V s;
        const auto bars = hourlyBars(c.first, c.newest);
        s.setCandles(bars);
        // The level without a price is skipped, which leaves two walls of two vertices each, with
        // the put wall at vertices 2 and 3.
        s.setLevels({PriceLevel(QStringLiteral("Call Wall"), 101.5, 0, 1, 0),
                     PriceLevel(QStringLiteral("bad"), ChartViewState::kNaN, 0, 1, 0),
                     PriceLevel(QStringLiteral("Put Wall"), 98.5, 1, 0, 0)});
        s.rebuildWallGeometry();
        int expected = -1;
        // Finds the open by scanning the bars, independently of the chart's own search. In the
        // first case it is 32 hours after the first bar, so index 32.
        for (std::size_t i = 0; i < bars.size(); ++i) {
            if (bars[i].time >= c.expectedOpen) {
                expected = static_cast<int>(i);
                break;
            }
        }
        // Index 0 would also be the answer when the whole history lies inside the session, so the
        // open must come later for the case to prove anything.
        ASSERT_GT(expected, 0);
        EXPECT_EQ(bars[static_cast<std::size_t>(expected)].time, c.expectedOpen);
        EXPECT_EQ(s.currentSessionStartIndex(), expected);
        ASSERT_EQ(s.walls.count(), 4);
        EXPECT_FLOAT_EQ(s.walls.verts[0].position.x, static_cast<float>(expected));
        // Walls end two bars past the newest index: 53 bars end at index 52, and the line at 54.
        EXPECT_FLOAT_EQ(s.walls.verts[1].position.x, static_cast<float>(bars.size() + 1));
        EXPECT_FLOAT_EQ(s.walls.verts[0].position.y, 101.5f);
        EXPECT_FLOAT_EQ(s.walls.verts[2].position.y, 98.5f);
        EXPECT_EQ(s.walls.verts[3].color, (Float4{0.667f, 0.667f, 0.667f, 0.85f}));
    }
}

TEST(Walls, WholeHistoryInTheSessionOrWallsOff) {
    V s;
    // Every bar lies in the session that opened the evening before.
    std::vector<Candle> bars = {Candle{nyTime(2026, 6, 17, 10, 0), 1, 1, 1, 1, 0},
                                Candle{nyTime(2026, 6, 17, 17, 0), 1, 1, 1, 1, 0}};
    s.setCandles(bars);
    s.sessionHHMM = 1800;
    // The open at 18:00 the evening before precedes the first bar, so the start falls back to
    // index 0.
    EXPECT_EQ(s.currentSessionStartIndex(), 0);
    // A valid level is present, so the empty result below comes from the switch and not from a
    // lack of levels.
    s.setLevels({PriceLevel(QStringLiteral("w"), 1, 0, 0, 0)});
    auto cfg = s.renderCfg;
    cfg.wallsEnabled = false;
    s.setRenderConfig(cfg);
    // With walls off the rebuild still clears the dirty flag.
    s.rebuildWallGeometry();
    EXPECT_EQ(s.walls.count(), 0);
    EXPECT_FALSE(s.wallsDirty);
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora
