/*
 * Checks the chart's view state without a window or GL: the visible bar window, the price range,
 * dirty flags, uniforms and viewport reports. Most tests load flat bars with setCandles, drive the
 * state through its setters, pans and zooms, and then read its public fields. The tests about
 * automatic ranges, uniforms and reports also call buildGeometry, which settles the price range
 * and notes a changed viewport. Those reports reach onViewport only later, through the event loop
 * or deliverReports, so a test must run one of them before it looks at the results.
 */
#include "chart/ChartViewState.h"

#include "ChartTestSupport.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>

namespace velmora {
namespace {
namespace VELMORA_UNITY_ID {

using test::FakeClock;
using test::flatBars;

// Field offsets are checked beside the sizes because two fields of equal size could swap places
// without changing the total. Any change to one of these structs has to be matched in the shader's
// layout.
TEST(GpuRecords, LayoutsMatchTheShader) {
    using V = ChartViewState;
    EXPECT_EQ(sizeof(V::ChartVertex), 12u);
    EXPECT_EQ(sizeof(V::MarkerVertex), 24u);
    EXPECT_EQ(sizeof(LineSegment), 32u);
    EXPECT_EQ(sizeof(V::Uniforms), 16u);
    EXPECT_EQ(sizeof(LineUniforms), 32u);
    EXPECT_EQ(offsetof(V::ChartVertex, color), 8u);
    EXPECT_EQ(offsetof(V::MarkerVertex, off), 8u);
    EXPECT_EQ(offsetof(V::MarkerVertex, color), 20u);
    EXPECT_EQ(offsetof(LineSegment, q), 8u);
    EXPECT_EQ(offsetof(LineSegment, dash), 16u);
    EXPECT_EQ(offsetof(LineSegment, halfWidth), 24u);
    EXPECT_EQ(offsetof(LineSegment, color), 28u);
    EXPECT_EQ(offsetof(V::Uniforms, yOffset), 12u);
    EXPECT_EQ(offsetof(LineUniforms, viewW), 16u);
    // The last padding field starts at 28 and fills the block up to its 32 bytes, so removing it
    // as unused would change the size checked above.
    EXPECT_EQ(offsetof(LineUniforms, pad1), 28u);
}

TEST(GpuRecords, RenderConfigEqualityCoversEveryField) {
    ChartViewState::RenderConfig a, b;
    EXPECT_EQ(a, b);
    b.waveMode = QStringLiteral("net");
    EXPECT_NE(a, b);
    // Starting again from a copy leaves bubblePos.w as the sole difference, so the waveMode change
    // cannot hide a missing comparison.
    b = a;
    b.bubblePos.w = 0.5f;  // unused by drawing, still part of the value
    EXPECT_NE(a, b);
    EXPECT_EQ(a.candleTheme, QStringLiteral("mono"));
    EXPECT_FLOAT_EQ(a.gexOpacity, 0.62f);
    EXPECT_EQ(a.initialCandles, 150);
}

// The gap is the share of the window taken by the panel plus 74 and 370 points, held to at least
// 12 bars and at most half the window. At 1400 points and 20 bars the share is 20 * 652 / 1400 =
// 9.3, the minimum raises it to 12, and half the window cuts it to 10.
TEST(ViewWindow, RightGapTable) {
    struct Case {
        double viewW, count, expectedGap;
    };
    const Case cases[] = {
        {1400, 120, 120.0 * (208 + 74 + 370) / 1400},  // ≈ 55.9 bars
        {1400, 20, 10},                                // min(V/2, max(9.3, 12))
        {1400, 200, 200.0 * 652 / 1400},
        {400, 120, 60},  // panel at its 40-point minimum; gap capped at half the window
    };
    for (const Case& c : cases) {
        ChartViewState s;
        s.candles = flatBars(1000);
        // The width is set by hand because no geometry is built here, and the gap in bars depends
        // on it.
        s.lastViewW = c.viewW;
        s.visibleCount = c.count;
        // With no gap the last window would start at count bars before the end. The gap moves that
        // start right, so for 120 bars at 1400 points it is 1000 - 120 + 55.9 = 935.9.
        EXPECT_NEAR(s.rightEdgeFirst(), 1000 - c.count + c.expectedGap, 1e-9)
            << c.viewW << " " << c.count;
    }
    EXPECT_DOUBLE_EQ(ChartViewState::panelWidth(1400), 208);
    EXPECT_DOUBLE_EQ(ChartViewState::panelWidth(400), 40);
}

TEST(ViewWindow, FirstDataShowsInitialCandlesLeftOfTheGap) {
    ChartViewState s;
    int redraws = 0;
    s.redrawHook = [&] { ++redraws; };
    s.setCandles(flatBars(500));
    // The window is widened so that 150 candles fit beside the gap: 150 / (1 - 652 / 1400) =
    // 280.75 bars. Of these 130.75 are gap, so the first visible bar is 500 - 280.75 + 130.75 =
    // 350.
    EXPECT_NEAR(s.visibleCount, 280.75, 0.01);
    EXPECT_NEAR(s.firstVisible, 350, 1e-6);
    EXPECT_TRUE(s.followLive);
    EXPECT_TRUE(s.autoY);
    EXPECT_EQ(redraws, 1);

    ChartViewState few;
    few.setCandles(flatBars(100));
    // With fewer bars than the initial 150, the window is as wide as the list and is not stretched
    // for the gap.
    EXPECT_EQ(few.visibleCount, 100);
}

TEST(ViewWindow, EqualListNeitherRedrawsNorDirties) {
    ChartViewState s;
    int redraws = 0;
    s.redrawHook = [&] { ++redraws; };
    auto bars = flatBars(50);
    s.setCandles(bars);
    // Loading the first bars may set the flags and calls the redraw hook, so both are cleared to
    // measure the second call alone.
    s.staticDirty = s.wallsDirty = s.markersDirty = false;
    redraws = 0;
    EXPECT_FALSE(s.setCandles(bars));
    EXPECT_EQ(redraws, 0);
    EXPECT_FALSE(s.staticDirty || s.wallsDirty || s.markersDirty);

    bars.back().close = 107;
    // A new price on the newest bar needs a redraw but leaves the static geometry valid, which
    // keeps each trade cheap.
    EXPECT_TRUE(s.setCandles(bars));
    EXPECT_EQ(redraws, 1);
    EXPECT_FALSE(s.staticDirty);

    bars[48].close = 101;  // only the second-newest: the newest is unchanged, nothing to do
    EXPECT_FALSE(s.setCandles(bars));
    EXPECT_FALSE(s.staticDirty);
    bars[48].close = 102;  // the history changed, along with the newest bar
    bars.back().close = 108;
    // The newest bar differs, so the list is taken, and the changed older bar then makes all three
    // cached parts stale.
    s.setCandles(bars);
    EXPECT_TRUE(s.staticDirty && s.wallsDirty && s.markersDirty);
}

TEST(ViewWindow, NewBarFollowsTheLiveEdgeOnlyWhenFollowing) {
    ChartViewState s;
    auto bars = flatBars(500);
    s.setCandles(bars);
    bars.push_back(bars.back());
    // The copied bar gets the next minute's time, so it counts as a new bar and not as an update
    // of the last one.
    bars.back().time += 60;
    s.setCandles(bars);
    EXPECT_DOUBLE_EQ(s.firstVisible, s.rightEdgeFirst());
    s.pan(-50);
    EXPECT_FALSE(s.followLive);
    const double first = s.firstVisible;
    bars.push_back(bars.back());
    bars.back().time += 60;
    s.setCandles(bars);
    // Once the user has panned away, new bars must not move the window under them.
    EXPECT_DOUBLE_EQ(s.firstVisible, first);
}

// The window start is clamped to 0 on the left and to the live edge on the right. With 1000 bars
// the edge is 850, so a pan by -5000 stops at 0 and one by +100 stays at 850.
TEST(ViewWindow, PanIsPinnedBetweenZeroAndTheLiveEdge) {
    ChartViewState s;
    s.setCandles(flatBars(1000));
    const double edge = s.rightEdgeFirst();
    struct Case {
        double by, first;
        bool follow;
    };
    const Case cases[] = {
        {-10, edge - 10, false}, {+100, edge, true}, {-5000, 0, false}, {-0.3, edge - 0.3, true}};
    for (const Case& c : cases) {
        // Only the start is put back between cases, while followLive carries over. The +100 case
        // therefore also shows that reaching the edge turns following on again after the -10 case
        // turned it off. The -0.3 case shows that a start slightly short of the edge still counts
        // as following.
        s.firstVisible = edge;
        s.pan(c.by);
        EXPECT_NEAR(s.firstVisible, c.first, 1e-9) << c.by;
        EXPECT_EQ(s.followLive, c.follow) << c.by;
    }
}

// Input that is not a finite number (a broken wheel delta, a division by a
// zero height) leaves the window, the price range and the pin as they were.
TEST(ViewWindow, NonFiniteInputLeavesTheViewUnchanged) {
    const double nan = ChartViewState::kNaN;
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        double frac;  // pin of the price line, NaN for none
        std::function<void(ChartViewState&)> input;
    };
    const Case cases[] = {
        {"pan NaN", nan, [&](ChartViewState& s) { s.pan(nan); }},
        {"pan inf", nan, [&](ChartViewState& s) { s.pan(-inf); }},
        {"zoom NaN", nan, [&](ChartViewState& s) { s.zoom(nan); }},
        {"zoom inf", nan, [&](ChartViewState& s) { s.zoom(inf); }},
        {"price pan NaN", nan, [&](ChartViewState& s) { s.panByPrice(nan, 300); }},
        {"price pan inf", nan, [&](ChartViewState& s) { s.panByPrice(inf, 300); }},
        {"pinned price pan NaN", 0.5, [&](ChartViewState& s) { s.panByPrice(nan, 300); }},
        {"pinned price pan inf", 0.5, [&](ChartViewState& s) { s.panByPrice(-inf, 300); }},
        {"pinned, height inf", 0.5, [&](ChartViewState& s) { s.panByPrice(30, inf); }},
        {"price zoom inf", nan, [&](ChartViewState& s) { s.zoomPrice(inf); }},
        {"price zoom -inf", nan, [&](ChartViewState& s) { s.zoomPrice(-inf); }},
    };
    for (const Case& c : cases) {
        ChartViewState s;
        s.setCandles(flatBars(1000));
        s.mirrorView(400, 100);
        s.yMinManual = 100;
        s.yMaxManual = 110;
        if (std::isfinite(c.frac)) s.setPriceLineFrac(c.frac);
        // Read after the pin is set, so that any effect of the pin on autoY is not taken for an
        // effect of the input.
        const bool autoY = s.autoY;
        c.input(s);
        EXPECT_EQ(s.firstVisible, 400) << c.what;
        EXPECT_EQ(s.visibleCount, 100) << c.what;
        EXPECT_EQ(s.yMinManual, 100) << c.what;
        EXPECT_EQ(s.yMaxManual, 110) << c.what;
        EXPECT_EQ(s.autoY, autoY) << c.what;
        if (std::isfinite(c.frac)) {
            // Exact equality is meant here: rejected input must not pass through arithmetic that
            // could alter the last digits.
            EXPECT_EQ(s.priceLineFrac(), c.frac) << c.what;
        } else {
            EXPECT_TRUE(std::isnan(s.priceLineFrac())) << c.what;
        }
        // The chart still draws its window.
        const auto& geo = s.buildGeometry(1400, 400);
        EXPECT_FALSE(geo.formingTris.empty()) << c.what;
        EXPECT_TRUE(std::isfinite(geo.candleUniforms.xOffset)) << c.what;
    }
}

TEST(ViewWindow, ZoomKeepsTheRightEdge) {
    ChartViewState s;
    s.setCandles(flatBars(1000));
    s.visibleCount = 100;
    s.firstVisible = 500;
    s.zoom(0.5);
    EXPECT_DOUBLE_EQ(s.visibleCount, 50);
    // The right edge is 500 + 100 = 600, so a window of 50 bars has to start at 550.
    EXPECT_DOUBLE_EQ(s.firstVisible, 550);
    EXPECT_FALSE(s.followLive);
    s.zoom(0.01);
    // A factor of 0.01 would leave half a bar, and the window stops at 10 bars.
    EXPECT_DOUBLE_EQ(s.visibleCount, 10);

    ChartViewState small;
    small.setCandles(flatBars(8));
    small.zoom(0.5);
    // When fewer than 10 bars exist, the zoom's lower limit is the number of bars, here 8.
    EXPECT_DOUBLE_EQ(small.visibleCount, 8);
    // The two arguments are judged apart: the NaN start is ignored while the count still applies.
    // Here the count is raised to 10 even though only 8 bars exist.
    small.mirrorView(ChartViewState::kNaN, 5);
    EXPECT_DOUBLE_EQ(small.visibleCount, 10);
}

TEST(ViewWindow, MirrorOperations) {
    ChartViewState s;
    s.setCandles(flatBars(1000));
    s.mirrorView(400, 100);
    EXPECT_DOUBLE_EQ(s.visibleCount, 100);
    EXPECT_DOUBLE_EQ(s.firstVisible, 400);
    EXPECT_FALSE(s.followLive);
    s.mirrorView(ChartViewState::kNaN, std::numeric_limits<double>::infinity());
    EXPECT_DOUBLE_EQ(s.visibleCount, 100);
    EXPECT_DOUBLE_EQ(s.firstVisible, 400);

    s.mirrorViewRel(20, 100);
    // The first argument is the distance in bars from the window's end to the newest bar, so the
    // start is 1000 - 20 - 100 = 880, unless the live edge lies further left.
    EXPECT_DOUBLE_EQ(s.firstVisible, std::min(880.0, s.rightEdgeFirst()));

    s.mirrorPrice(10, 20);
    EXPECT_FALSE(s.autoY);
    EXPECT_EQ(s.yMinManual, 10);
    EXPECT_EQ(s.yMaxManual, 20);
    // An upside-down range and a NaN bound are both dropped whole, so the range 10 to 20 survives.
    s.mirrorPrice(30, 25);
    s.mirrorPrice(ChartViewState::kNaN, 25);
    EXPECT_EQ(s.yMinManual, 10);
    EXPECT_EQ(s.yMaxManual, 20);
}

// With the price line pinned, a drag moves the pin and not the range. A drag of 30 in a height of
// 300 takes 0.1 off the fraction, which is held within 0.05 and 0.95: 0.07 would become -0.03 and
// stops at 0.05. A price zoom leaves the manual range alone.
TEST(PriceScale, PinnedPanAndZoom) {
    struct Case {
        double frac, dy, expected;
    };
    const Case cases[] = {{0.5, 30, 0.4}, {0.07, 30, 0.05}, {0.9, -30, 0.95}};
    for (const Case& c : cases) {
        ChartViewState s;
        s.setCandles(flatBars(100));
        s.yMinManual = 100;
        s.yMaxManual = 110;
        s.setPriceLineFrac(c.frac);
        s.panByPrice(c.dy, 300);
        EXPECT_NEAR(s.priceLineFrac(), c.expected, 1e-12);
        s.zoomPrice(0.5);
        EXPECT_EQ(s.yMinManual, 100);
        EXPECT_EQ(s.yMaxManual, 110);
    }
}

TEST(PriceScale, UnpinnedPanAndZoomAboutTheMiddle) {
    ChartViewState s;
    s.setCandles(flatBars(100));
    s.yMinManual = 100;
    s.yMaxManual = 110;
    s.panByPrice(30, 300);
    EXPECT_FALSE(s.autoY);
    // The drag covers a tenth of the height, so the range of 10 shifts by 1.
    EXPECT_DOUBLE_EQ(s.yMinManual, 101);
    EXPECT_DOUBLE_EQ(s.yMaxManual, 111);
    s.zoomPrice(2);
    // The zoom works about the middle, 106, and doubles the span from 10 to 20, giving 96 to 116.
    EXPECT_DOUBLE_EQ(s.yMinManual, 96);
    EXPECT_DOUBLE_EQ(s.yMaxManual, 116);
}

TEST(PriceScale, ZoomFactorIsClampedSoTheRangeNeverFlips) {
    struct Case {
        double factor, span;
    };
    // Range 100..110 (span 10): factors at or below zero, and huge ones, are
    // limited to 0.05 .. 20 per step.
    const Case cases[] = {{-1, 0.5}, {0, 0.5}, {0.01, 0.5}, {1e9, 200}, {0.5, 5}};
    for (const Case& c : cases) {
        ChartViewState s;
        s.setCandles(flatBars(100));
        s.yMinManual = 100;
        s.yMaxManual = 110;
        s.zoomPrice(c.factor);
        EXPECT_NEAR(s.yMaxManual - s.yMinManual, c.span, 1e-9) << c.factor;
        // The middle must stay at 105 even when the factor is limited, or an extreme zoom would
        // also shift the chart.
        EXPECT_DOUBLE_EQ((s.yMinManual + s.yMaxManual) / 2, 105) << c.factor;
        s.zoomPrice(2);  // still zoomable afterwards
        EXPECT_NEAR(s.yMaxManual - s.yMinManual, 2 * c.span, 1e-9) << c.factor;
    }
    ChartViewState s;
    s.setCandles(flatBars(100));
    s.yMinManual = 100;
    s.yMaxManual = 110;
    s.zoomPrice(ChartViewState::kNaN);
    EXPECT_EQ(s.yMinManual, 100);
    EXPECT_EQ(s.yMaxManual, 110);
}

TEST(PriceScale, AutomaticRangeFollowsTheVisibleBars) {
    ChartViewState s;
    s.setCandles(flatBars(300, 100, 110, 100, 105));
    s.buildGeometry(1400, 400);
    // The bars span 100 to 110 and get 10.2 of room on either side. Building again must give the
    // same range, otherwise it would creep from frame to frame.
    EXPECT_NEAR(s.yMinManual, 89.8, 1e-9);
    EXPECT_NEAR(s.yMaxManual, 120.2, 1e-9);
    s.buildGeometry(1400, 400);
    EXPECT_NEAR(s.yMinManual, 89.8, 1e-9);
    EXPECT_NEAR(s.yMaxManual, 120.2, 1e-9);

    // A range that holds the bars and is at most 2.2 R tall is kept.
    s.yMinManual = 95;
    s.yMaxManual = 115;
    s.buildGeometry(1400, 400);
    EXPECT_EQ(s.yMinManual, 95);
    EXPECT_EQ(s.yMaxManual, 115);

    // With autoY off, even a range that holds none of the bars is left as it is.
    s.autoY = false;
    s.yMinManual = 0;
    s.yMaxManual = 1;
    s.buildGeometry(1400, 400);
    EXPECT_EQ(s.yMaxManual, 1);
}

TEST(PriceScale, PinnedRangeKeepsItsSpanWithinTolerance) {
    ChartViewState s;
    s.setCandles(flatBars(300, 100, 110, 100, 105));
    s.yMinManual = 0;
    s.yMaxManual = 10.5;
    s.setPriceLineFrac(0.5);
    s.buildGeometry(1400, 400);
    // The pin at 0.5 puts the last close, 105, in the middle. The span of 10.5 is near enough to
    // be kept, so the range is 105 - 5.25 to 105 + 5.25.
    EXPECT_NEAR(s.yMinManual, 99.75, 1e-9);
    EXPECT_NEAR(s.yMaxManual, 110.25, 1e-9);

    s.yMinManual = 0;
    s.yMaxManual = 100;  // far too tall: the span becomes S = 10.2
    s.buildGeometry(1400, 400);
    EXPECT_NEAR(s.yMaxManual - s.yMinManual, 10.2, 1e-9);
    EXPECT_NEAR(s.yMinManual, 105 - 5.1, 1e-9);
}

// Bars 10 to 110 map to -1 to 1 across, so the scale is 2 / 100 and the offset -1 - 10 * 0.02 =
// -1.2. Prices 100 to 110 map to -0.9 to 0.9, which leaves a margin above and below and gives a
// scale of 1.8 / 10.
TEST(PriceScale, CandleUniformsMapTheWindow) {
    ChartViewState s;
    s.setCandles(flatBars(300));
    s.autoY = false;
    s.yMinManual = 100;
    s.yMaxManual = 110;
    s.firstVisible = 10;
    s.visibleCount = 100;
    const auto& g = s.buildGeometry(1400, 400);
    EXPECT_FLOAT_EQ(g.candleUniforms.xScale, 0.02f);
    EXPECT_FLOAT_EQ(g.candleUniforms.xOffset, -1.2f);
    EXPECT_FLOAT_EQ(g.candleUniforms.yScale, 0.18f);
    EXPECT_FLOAT_EQ(g.candleUniforms.yOffset, -0.9f - 100 * 0.18f);
    // Scale 1 and offset 0 leave coordinates unchanged for this set.
    EXPECT_EQ(g.edgeUniforms, (ChartViewState::Uniforms{1, 0, 1, 0}));
}

TEST(ViewportReport, ReportsOnChangeThroughTheEventLoop) {
    ChartViewState s;
    std::vector<std::array<double, 4>> reports;
    s.onViewport = [&](double f, double c, double lo, double hi) {
        reports.push_back({f, c, lo, hi});
    };
    s.setCandles(flatBars(300));
    s.buildGeometry(1400, 400);
    EXPECT_TRUE(s.snapLerps);
    EXPECT_TRUE(reports.empty());  // never during the frame
    QCoreApplication::processEvents();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_DOUBLE_EQ(reports[0][0], s.firstVisible);
    EXPECT_DOUBLE_EQ(reports[0][1], s.visibleCount);
    EXPECT_DOUBLE_EQ(reports[0][2], s.yMinManual);
    EXPECT_DOUBLE_EQ(reports[0][3], s.yMaxManual);

    s.buildGeometry(1400, 400);
    // The snap lasts for one build after the data arrives, and the next build clears it.
    EXPECT_FALSE(s.snapLerps);
    QCoreApplication::processEvents();
    EXPECT_EQ(reports.size(), 1u);

    s.pan(-3);
    s.buildGeometry(1400, 400);
    s.pan(-3);
    s.buildGeometry(1400, 400);
    QCoreApplication::processEvents();
    ASSERT_EQ(reports.size(), 3u);  // both frames, in order
    EXPECT_DOUBLE_EQ(reports[2][0], s.firstVisible);
    // Each report holds the values of its own frame, not those at delivery, so the earlier one
    // still shows the start before the second pan.
    EXPECT_DOUBLE_EQ(reports[1][0], s.firstVisible + 3);
}

// Without candles a build must still be harmless: the uniforms stay at identity and no viewport is
// queued.
TEST(ViewportReport, EmptyWindowReportsNothing) {
    ChartViewState s;
    int reports = 0;
    s.onViewport = [&](double, double, double, double) { ++reports; };
    const auto& g = s.buildGeometry(1400, 400);
    EXPECT_TRUE(g.priceLine.empty());
    EXPECT_EQ(g.candleUniforms, (ChartViewState::Uniforms{1, 0, 1, 0}));
    QCoreApplication::processEvents();
    EXPECT_EQ(reports, 0);
}

TEST(ViewState, BenchDataSummary) {
    ChartViewState s;
    s.setCandles(flatBars(500));
    s.strikes = {test::gexRow(100, 1), test::gexRow(101, 2)};
    s.setBubbles({BubblePt{}}, {TrianglePt{}, TrianglePt{}, TrianglePt{1, 1, 1, 1}});
    // Two segments: twelve vertices drawn.
    s.setOverlayGeometry(std::vector<LineSegment>(2), std::vector<ChartViewState::ChartVertex>(18),
                         {});
    // The visible count of 280.75 is rounded to 281. Line vertices are counted as six per segment,
    // while the second list is counted as it stands.
    EXPECT_EQ(s.benchDataSummary(),
              QStringLiteral("candles=500 visible=281 strikes=2 bubbles=1 triangles=3 "
                             "overlayLineVerts=12 2ndVerts=18"));
}

TEST(ViewState, SettersSetOnlyTheirDirtyFlags) {
    ChartViewState s;
    s.staticDirty = s.wallsDirty = s.markersDirty = false;
    auto cfg = s.renderCfg;
    cfg.waveMode = QStringLiteral("net");
    EXPECT_TRUE(s.setRenderConfig(cfg));
    // The wave mode is a change, as the return value says, but makes none of the cached geometry
    // stale.
    EXPECT_FALSE(s.staticDirty || s.wallsDirty || s.markersDirty);
    EXPECT_FALSE(s.setRenderConfig(cfg));
    cfg.candleTheme = QStringLiteral("classic");
    s.setRenderConfig(cfg);
    EXPECT_TRUE(s.staticDirty);
    cfg.wallsEnabled = false;
    s.setRenderConfig(cfg);
    EXPECT_TRUE(s.wallsDirty);
    cfg.hfPut.x = 0.5f;
    s.setRenderConfig(cfg);
    EXPECT_TRUE(s.markersDirty);

    s.markersDirty = false;
    // NaN and zero are refused before anything is marked, so the ratio stays at 1 and the markers
    // stay valid.
    s.setEtfRatio(ChartViewState::kNaN);
    s.setEtfRatio(0);
    EXPECT_EQ(s.etfRatio, 1);
    EXPECT_FALSE(s.markersDirty);
    s.setEtfRatio(40);
    EXPECT_TRUE(s.markersDirty);

    // An empty list with ratio 1 equals the starting state, so nothing changes. A new ratio alone
    // is enough to count as a change.
    EXPECT_FALSE(s.setSecStrikes({}, 1));
    EXPECT_TRUE(s.setSecStrikes({}, 2));
    EXPECT_TRUE(s.setSecStrikes({test::gexRow(1, 1)}, 0));  // unusable ratio keeps 2
    EXPECT_EQ(s.secRatio, 2);
    EXPECT_FALSE(s.setSecStrikes({test::gexRow(1, 1)}, ChartViewState::kNaN));
}

TEST(ViewportReport, UndeliveredReportsStayBounded) {
    ChartViewState s;
    std::vector<double> firsts;
    s.onViewport = [&](double f, double, double, double) { firsts.push_back(f); };
    s.setCandles(flatBars(1000));
    // Moving well back from the live edge, from 850 to 350, leaves room for 200 steps of one bar,
    // so no step is clamped and every frame has a new viewport to report.
    s.pan(-500);
    for (int i = 0; i < 200; ++i) {
        s.pan(1);
        s.buildGeometry(1400, 400);
    }
    // No events are processed in the loop, so the reports pile up until this direct call hands
    // them over.
    s.deliverReports();
    ASSERT_EQ(firsts.size(), 64u);  // the latest ones, in order
    EXPECT_DOUBLE_EQ(firsts.back(), s.firstVisible);
    // The oldest report kept is 63 steps before the last, so it is the earliest frames that are
    // dropped.
    EXPECT_DOUBLE_EQ(firsts.front(), s.firstVisible - 63);
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora
