/*
 * Checks what ChartViewState draws for a set of strikes: horizontal bars, their labels, and the
 * waves along the strikes. Most tests fill a state through setUp(), change the settings they need,
 * call buildGeometry() and then read vertices, display maps and frameLabels() of that build. Bars
 * ease by one step per build, so the number of buildGeometry() calls is part of what a test says.
 * Vertex positions are in clip space, and viewX() and viewY() turn them back into view points.
 */
#include "chart/ChartViewState.h"

#include "ChartTestSupport.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace velmora {
namespace {
namespace VELMORA_UNITY_ID {

using test::flatBars;
using test::gexRow;
using V = ChartViewState;

// At this width the strike panel ends at x = 1326 and its longest bar is 208 wide. The expected x
// values below derive from these two, such as 1326 - 208 = 1118.
constexpr double kW = 1400;
constexpr double kH = 1000;

// A state whose price axis puts strike s at py = 950 - s view points.
void setUp(V& s, std::vector<StrikeRow> rows) {
    s.setCandles(flatBars(300));
    // Auto scaling is off so that the range is a fixed 0 to 900. It fills 900 of the 1000 points
    // with a margin of 50 at each end, which makes one price unit one point.
    s.autoY = false;
    s.yMinManual = 0;
    s.yMaxManual = 900;
    s.strikes = std::move(rows);
    // Settings are changed in a copy and handed back through setRenderConfig(). Waves are off so
    // that bar tests see bars alone; a wave test has to switch them on after setUp(), not before.
    auto cfg = s.renderCfg;
    cfg.waveEnabled = false;
    s.setRenderConfig(cfg);
}

double viewX(float clipX) {
    return (clipX + 1) / 2 * kW;
}
double viewY(float clipY) {
    return (1 - clipY) / 2 * kH;
}

// Exact comparison is enough because tests look up the same literal they put in. The pointer leads
// into the map, so look it up again after a build, which may drop entries.
const V::DispEntry<V::BarDisp>* entry(const V::BarMap& m, double strike) {
    for (const auto& e : m)
        if (e.strike == strike) return &e;
    return nullptr;
}

// Widths scale with the largest magnitude: 50 takes the full 208, and -25 takes half, 104. The
// sign picks the colour. A bar is two triangles, six vertices, with vertex 0 on its left edge and
// vertex 2 on its right.
TEST(StrikeBars, LongestBarSpansThePanel) {
    V s;
    setUp(s, {gexRow(100, 50), gexRow(200, -25)});
    const auto& g = s.buildGeometry(kW, kH);
    ASSERT_EQ(g.edgeTris.size(), 12u);
    // Map order is by strike: 100 first.
    EXPECT_NEAR(viewX(g.edgeTris[0].position.x), 1118, 1e-3);
    EXPECT_NEAR(viewX(g.edgeTris[2].position.x), 1326, 1e-3);
    EXPECT_NEAR(viewX(g.edgeTris[6].position.x), 1326 - 104, 1e-3);
    EXPECT_EQ(g.edgeTris[0].color, (Float4{0.149f, 0.651f, 0.604f, 0.62f}));
    EXPECT_EQ(g.edgeTris[6].color, (Float4{0.937f, 0.325f, 0.314f, 0.62f}));
    EXPECT_NEAR(s.gexDisp[0].disp.py, 850, 1e-3);
    EXPECT_NEAR(s.gexDisp[1].disp.py, 750, 1e-3);

    V narrow;
    setUp(narrow, {gexRow(100, 50)});
    const auto& n = narrow.buildGeometry(400, kH);
    EXPECT_NEAR((n.edgeTris[2].position.x - n.edgeTris[0].position.x + 0) / 2 * 400, 40, 1e-3);
}

// A bar is 0.8 times the gap to its nearer neighbour high, kept between 2 and 20. Gap 10 gives 8,
// gap 40 would give 32 and is cut to 20, gap 1 would give 0.8 and is raised to 2. A lone strike
// gets 20.
TEST(StrikeBars, HeightsFollowTheGapToTheNeighbours) {
    struct Case {
        std::vector<double> strikes;
        double height;  // of the middle (or only) strike
    };
    const Case cases[] = {
        {{100, 110, 120}, 8}, {{100, 140, 180}, 20}, {{100, 101, 102}, 2},
        {{100}, 20},          {{100, 110, 150}, 8},  // the nearer neighbour counts
    };
    for (const Case& c : cases) {
        V s;
        std::vector<StrikeRow> rows;
        for (double k : c.strikes) rows.push_back(gexRow(k, 10));
        setUp(s, rows);
        const auto& g = s.buildGeometry(kW, kH);
        const std::size_t mid = c.strikes.size() > 1 ? 1 : 0;
        const float top = g.edgeTris[6 * mid].position.y;
        const float bottom = g.edgeTris[6 * mid + 1].position.y;
        EXPECT_NEAR(viewY(bottom) - viewY(top), c.height, 1e-3) << c.strikes.size();
    }
}

// The font size is three quarters of the bar height: 12 gives 9, 16 gives 12, and 20 would give 15
// but stops at 13. A bar 9.5 high is too low for a label.
TEST(StrikeLabels, FontSizeTextAndPlacement) {
    struct Case {
        double strike, gap;
        bool labelled;
        double fontSize;
        QString text;
    };
    const Case cases[] = {
        {215, 15, true, 9, QStringLiteral("215 ")},                                   // h = 12
        {487.5, 15, true, 9, QStringLiteral("487.5 ")}, {215, 11.875, false, 0, {}},  // h = 9.5
        {215, 20, true, 12, QStringLiteral("215 ")},                                  // h = 16
        {215, 40, true, 13, QStringLiteral("215 ")},  // h = 20, capped at 13
    };
    for (const Case& c : cases) {
        V s;
        // Equal gaps on both sides let c.gap alone set the height, 15 * 0.8 = 12. The middle value
        // is the largest, so its bar is 208 wide and the label is anchored 3 points left of it, at
        // 1115.
        setUp(s, {gexRow(c.strike - c.gap, 1), gexRow(c.strike, 2), gexRow(c.strike + c.gap, 1)});
        s.buildGeometry(kW, kH);
        const auto& labels = s.frameLabels();
        auto it = std::find_if(labels.begin(), labels.end(), [&](const BarLabel& l) {
            return l.value && std::abs(l.y - (950 - c.strike)) < 1e-3;
        });
        if (!c.labelled) {
            EXPECT_EQ(it, labels.end()) << c.strike;
            continue;
        }
        ASSERT_NE(it, labels.end()) << c.strike;
        EXPECT_EQ(it->text, c.text);
        EXPECT_EQ(it->fontSize, c.fontSize);
        EXPECT_TRUE(it->alignRight);
        EXPECT_NEAR(it->anchorX, 1326 - 208 - 3, 1e-3);
        EXPECT_EQ(*it->value, 2);
        EXPECT_DOUBLE_EQ(it->r, 0.53);
    }
}

// KGS goes to the strike with the largest magnitude, here -9 at 117. Flip strike 118 has no row
// and takes the nearest, also 117, so its label moves 12 points further up. From py = 833, KGS
// lies at 833 - 6.8 - 4 = 822.2 and Gamma Flip at 810.2.
TEST(StrikeLabels, KgsAndGammaFlipStackAboveTheBar) {
    V s;
    // Gaps of 17 points give bars 13.6 high and labels of size 10.
    setUp(s, {gexRow(100, 1), gexRow(117, -9), gexRow(134, 2)});
    s.flipStrike = 118;
    s.buildGeometry(kW, kH);
    const auto& labels = s.frameLabels();
    auto find = [&](const QString& t) {
        return std::find_if(labels.begin(), labels.end(),
                            [&](const BarLabel& l) { return l.text == t; });
    };
    const auto kgs = find(QStringLiteral("KGS"));
    const auto flip = find(QStringLiteral("Gamma Flip"));
    ASSERT_NE(kgs, labels.end());
    ASSERT_NE(flip, labels.end());
    const double py = 950 - 117;
    EXPECT_EQ(kgs->fontSize, 10);
    EXPECT_NEAR(kgs->y, py - 13.6 / 2 - 4, 1e-3);
    EXPECT_NEAR(flip->y, kgs->y - 12, 1e-3);
    EXPECT_FALSE(kgs->value.has_value());
    EXPECT_EQ(kgs->r, 1);
    EXPECT_EQ(flip->g, 0.843);
    EXPECT_NEAR(kgs->anchorX, 1326 - 208 - 3, 1e-3);

    s.flipStrike = 99;  // nearest row: 100, not the peak
    s.buildGeometry(kW, kH);
    const auto flip2 =
        std::find_if(s.frameLabels().begin(), s.frameLabels().end(),
                     [](const BarLabel& l) { return l.text == QStringLiteral("Gamma Flip"); });
    ASSERT_NE(flip2, s.frameLabels().end());
    EXPECT_NEAR(flip2->y, 850 - 13.6 / 2 - 4, 1e-3);
}

// DEX bars start at x = 0 and have a scale of their own: -2 is the one DEX value here, so it spans
// the full 208 although the GEX values are larger. Both GEX values are 5, and the tie for KGS goes
// to the lower strike.
TEST(StrikeLabels, DexBarsGrowFromTheLeftAfterGexLabels) {
    V s;
    StrikeRow r = gexRow(100, 5);
    r.callDex = -3;
    r.putDex = 1;
    setUp(s, {r, gexRow(140, 5)});
    auto cfg = s.renderCfg;
    cfg.dexEnabled = true;
    cfg.dexLabels = true;
    s.setRenderConfig(cfg);
    const auto& g = s.buildGeometry(kW, kH);
    ASSERT_EQ(g.edgeTris.size(), 18u);  // two GEX bars, one DEX bar (140 has no DEX)
    EXPECT_NEAR(viewX(g.edgeTris[12].position.x), 0, 1e-3);
    EXPECT_NEAR(viewX(g.edgeTris[14].position.x), 208, 1e-3);
    EXPECT_EQ(g.edgeTris[12].color.r, Rgba8::unit(0.937f));  // net DEX -2
    const auto& labels = s.frameLabels();
    ASSERT_EQ(labels.size(), 4u);  // 100, KGS, 140, then the DEX label
    EXPECT_EQ(labels[1].text, QStringLiteral("KGS"));
    EXPECT_FALSE(labels[3].alignRight);
    EXPECT_NEAR(labels[3].anchorX, 211, 1e-3);
    EXPECT_EQ(*labels[3].value, -2);
}

// Each build moves a bar a quarter of the way to its target, which is width 0 once its strike has
// left the rows. Widths run 208, 156, 117 and so on; the entry is dropped when the width falls
// under 0.5.
TEST(StrikeBars, VanishingStrikeFadesThenGoes) {
    V s;
    setUp(s, {gexRow(100, 10), gexRow(200, 10)});
    s.buildGeometry(kW, kH);  // first frame: viewport report, bars snap
    s.buildGeometry(kW, kH);
    ASSERT_FALSE(s.snapLerps);
    s.strikes = {gexRow(100, 10)};
    double w = 208;
    int frames = 0;
    while (entry(s.gexDisp, 200) && frames < 100) {
        const auto& g = s.buildGeometry(kW, kH);
        w *= 0.75;
        if (w >= 0.5) {
            ASSERT_NE(entry(s.gexDisp, 200), nullptr);
            EXPECT_NEAR(entry(s.gexDisp, 200)->disp.w, w, 1e-9);
            EXPECT_TRUE(g.animating);
        }
        ++frames;
    }
    EXPECT_EQ(frames, 21);  // 208 * 0.75^21 < 0.5 <= 208 * 0.75^20
    EXPECT_EQ(s.gexDisp.size(), 1u);

    // If the view pans meanwhile the strike goes at once.
    s.strikes = {gexRow(100, 10), gexRow(200, 10)};
    s.buildGeometry(kW, kH);
    s.strikes = {gexRow(100, 10)};
    s.yMinManual = 1;  // a viewport change
    s.buildGeometry(kW, kH);
    EXPECT_EQ(entry(s.gexDisp, 200), nullptr);
}

// Strike 200 starts at half the largest value, 104 wide. Its new target is 208, and one build
// covers a quarter of the missing 104, which gives 130.
TEST(StrikeBars, EaseUnlessTheViewportChanged) {
    V s;
    setUp(s, {gexRow(100, 10), gexRow(200, 5)});
    s.buildGeometry(kW, kH);
    s.buildGeometry(kW, kH);
    EXPECT_NEAR(entry(s.gexDisp, 200)->disp.w, 104, 1e-9);
    s.strikes = {gexRow(100, 10), gexRow(200, 10)};
    EXPECT_TRUE(s.buildGeometry(kW, kH).animating);
    EXPECT_NEAR(entry(s.gexDisp, 200)->disp.w, 104 + 104 * 0.25, 1e-9);

    s.yMaxManual = 1000;  // moves every strike: the bars jump to place
    EXPECT_FALSE(s.buildGeometry(kW, kH).animating);
    EXPECT_NEAR(entry(s.gexDisp, 200)->disp.w, 208, 1e-9);
    EXPECT_NEAR(entry(s.gexDisp, 200)->disp.py, 1000 * (1.9 - 1.8 / 1000 * 200) / 2, 1e-3);
}

// The factor 2 places strikes of the second source on the price axis: 100 becomes 200, so its bar
// lies at 750. Switching GEX off clears the second source as well, at once and without a fade.
TEST(StrikeBars, SwitchedOffOrUnusableEmptiesTheMaps) {
    V s;
    setUp(s, {gexRow(100, 10)});
    s.setSecStrikes({gexRow(100, -4)}, 2);
    s.buildGeometry(kW, kH);
    EXPECT_EQ(s.gexDisp.size(), 1u);
    ASSERT_EQ(s.secDisp.size(), 1u);
    EXPECT_NEAR(s.secDisp[0].disp.py, 950 - 200, 1e-3);
    const auto& g = s.geometry();
    ASSERT_EQ(g.edgeTris.size(), 12u);  // second source first, under the GEX bars
    EXPECT_EQ(g.edgeTris[0].color, (Float4{0.588f, 0.196f, 0.863f, std::min(1.3f * 0.62f, 1.0f)}));
    auto cfg = s.renderCfg;
    cfg.gexEnabled = false;
    s.setRenderConfig(cfg);
    s.buildGeometry(kW, kH);
    EXPECT_TRUE(s.gexDisp.empty());
    EXPECT_TRUE(s.secDisp.empty());
    EXPECT_TRUE(s.geometry().edgeTris.empty());
}

// Labels are worked out by buildGeometry() and handed to onBarLabels by deliverReports(), if they
// differ from the last report. While bars ease, reports stay at least 1/120 s apart, about 8.3 ms.
// The fake clock makes that exact: 1 ms after the last report is too soon, 11 ms is enough.
TEST(StrikeLabels, ReportedOnChangeThrottledWhileAnimating) {
    test::FakeClock clock;
    V s(clock);
    std::vector<std::vector<BarLabel>> reports;
    s.onBarLabels = [&](const std::vector<BarLabel>& l) { reports.push_back(l); };
    setUp(s, {gexRow(100, 10), gexRow(140, 5)});
    s.buildGeometry(kW, kH);
    s.deliverReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].size(), 3u);  // two strikes and KGS
    s.buildGeometry(kW, kH);
    s.deliverReports();
    EXPECT_EQ(reports.size(), 1u);  // unchanged

    s.strikes = {gexRow(100, 10), gexRow(140, 10)};  // eases, labels move
    clock.advance(0.001);
    s.buildGeometry(kW, kH);
    s.deliverReports();
    EXPECT_EQ(reports.size(), 1u);  // animating and under 1/120 s since the last report
    clock.advance(0.01);
    s.buildGeometry(kW, kH);
    s.deliverReports();
    EXPECT_EQ(reports.size(), 2u);

    auto cfg = s.renderCfg;
    cfg.gexLabels = false;
    s.setRenderConfig(cfg);
    // Well past the throttle, so the third report depends on the change alone. A list that became
    // empty is reported too.
    clock.advance(1);
    s.buildGeometry(kW, kH);
    s.deliverReports();
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_TRUE(reports[2].empty());
}

// Magnitude picks the unit and the sign is kept. From 1e6 on there is one decimal; below that the
// value is rounded to whole thousands, so 999 gives 1k and 400 gives 0k.
TEST(StrikeLabels, FmtFlow) {
    struct Case {
        double v;
        const char* text;
    };
    const Case cases[] = {{1234567890, "1.2B"}, {-2500000, "-2.5M"}, {999, "1k"},
                          {400, "0k"},          {-1e9, "-1.0B"},     {1e6, "1.0M"}};
    for (const Case& c : cases) EXPECT_EQ(V::fmtFlow(c.v), QString::fromLatin1(c.text)) << c.v;
}

StrikeRow hfRow(double strike, double callHf, double putHf) {
    StrikeRow r;
    r.strike = strike;
    r.callHf = callHf;
    r.putHf = putHf;
    return r;
}

// Both waves share one scale, the largest magnitude of either side, here 60. The call of 60 at
// strike 110 therefore reaches 208 left of the axis at 1326, while the put of 0 at 120 stays on
// the axis.
TEST(Waves, SeparatedWavesVertexCountsAndExcursion) {
    V s;
    setUp(s, {hfRow(100, 30, -60), hfRow(110, 60, -30), hfRow(120, 15, 0)});
    auto cfg = s.renderCfg;
    cfg.waveEnabled = true;
    cfg.gexEnabled = false;
    s.setRenderConfig(cfg);
    const auto& g = s.buildGeometry(kW, kH);
    // Per wave: 2 pairs x (6 fill + 6 stroke) + 3 dots x 24.
    EXPECT_EQ(g.waveFill.size(), 2u * (2 * 12 + 3 * 24));
    ASSERT_EQ(s.hfCallDisp.size(), 3u);
    EXPECT_NEAR(s.hfCallDisp[1].disp.x, 1326 - 208, 1e-9);  // the maximum of both sides
    EXPECT_NEAR(s.hfPutDisp[2].disp.x, 1326, 1e-9);
    // The first fill vertex sits on the axis at a tenth of the fill alpha.
    EXPECT_NEAR(viewX(g.waveFill[0].position.x), 1326, 1e-3);
    EXPECT_EQ(g.waveFill[0].color.a, Rgba8::unit(0.1f * 0.3f * 0.52f));
    EXPECT_EQ(g.waveStroke.size(), 0u);
}

// The net is 30 - 50 = -20 at each strike, so a single wave in the put colour is drawn. Dots come
// last in waveFill, which is why back() shows their opacity.
TEST(Waves, NetModeTakesTheColourOfTheNetFlow) {
    V s;
    setUp(s, {hfRow(100, 30, -50), hfRow(110, 30, -50), hfRow(120, 30, -50)});
    auto cfg = s.renderCfg;
    cfg.waveEnabled = true;
    cfg.waveMode = QStringLiteral("net");
    s.setRenderConfig(cfg);
    const auto& g = s.buildGeometry(kW, kH);
    EXPECT_TRUE(s.hfPutDisp.empty());
    ASSERT_FALSE(g.waveFill.empty());
    const Float4 put = s.renderCfg.hfPut;
    for (const auto& v : g.waveFill) {
        EXPECT_EQ(v.color.r, Rgba8::unit(put.x));
        EXPECT_EQ(v.color.g, Rgba8::unit(put.y));
    }
    // Dots at 0.9 of the wave opacity.
    EXPECT_EQ(g.waveFill.back().color.a, Rgba8::unit(0.9f * 0.52f));
}

TEST(Waves, FewerThanTwoPointsDrawNothing) {
    V s;
    setUp(s, {hfRow(100, 30, -50)});
    auto cfg = s.renderCfg;
    cfg.waveEnabled = true;
    s.setRenderConfig(cfg);
    EXPECT_TRUE(s.buildGeometry(kW, kH).waveFill.empty());
}

// setUp() left the HF waves off, so waveFill holds open interest alone. Puts count by magnitude on
// the scale shared with the calls: 1000 spans 208 and -500 spans 104.
TEST(Waves, OpenInterestWaves) {
    V s;
    StrikeRow a;
    a.strike = 100;
    a.callOI = 1000;
    a.putOI = -500;
    StrikeRow b = a;
    b.strike = 120;
    setUp(s, {a, b});
    auto cfg = s.renderCfg;
    cfg.oiEnabled = true;
    s.setRenderConfig(cfg);
    const auto& g = s.buildGeometry(kW, kH);
    EXPECT_EQ(g.waveFill.size(), 2u * (12 + 2 * 24));
    EXPECT_NEAR(s.oiCallDisp[0].disp.x, 1326 - 208, 1e-9);
    EXPECT_NEAR(s.oiPutDisp[0].disp.x, 1326 - 104, 1e-9);
    EXPECT_EQ(g.waveFill[1].color.r, Rgba8::unit(0.149f));
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora
