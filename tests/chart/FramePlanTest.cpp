/*
 * Checks what ChartViewState hands the drawing side for one frame: easing factors taken from the
 * frame time, then a list of fifteen passes, each with its pipeline, source, count, uniforms and
 * skip flag. Passes for the forming bar and the price line take their bytes from UploadRing, which
 * two tests drive on its own; the closed bars sit in static buffers that are rebuilt only when
 * marked dirty. Where time matters, a fake clock is moved by hand. Planning changes state as it
 * goes, clearing dirty flags and moving the ring to its next slot, so the order of calls within a
 * test matters.
 */
#include "chart/ChartViewState.h"
#include "chart/UploadRing.h"

#include "ChartTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace velmora {
namespace {
namespace VELMORA_UNITY_ID {

using test::FakeClock;
using test::flatBars;
using V = ChartViewState;

// Each factor is 1 - base^steps, where steps is the time since the last frame in sixtieths of a
// second, held between 0.25 and 4. That makes easing independent of the frame rate: two frames of
// half a step leave 0.75^0.5 * 0.75^0.5 = 0.75 of the way, as one full step does.
TEST(Easing, FactorsFollowTheFrameTime) {
    struct Case {
        double dt;  // since the previous frame; 0 = first frame
        double steps;
    };
    // The limits show in the last cases: 1 s would be 60 steps but counts as 4, and 0.001 s would
    // be 0.06 but counts as 0.25, which 1/240 s reaches exactly.
    const Case cases[] = {{0, 1},   {1.0 / 60, 1}, {1.0 / 120, 0.5},
                          {1.0, 4}, {0.001, 0.25}, {1.0 / 240, 0.25}};
    for (const Case& c : cases) {
        FakeClock clock;
        V s(clock);
        // The first call has no earlier frame to measure from and counts as one step, so a case
        // with a real frame time needs one call before the clock moves.
        if (c.dt > 0) {
            s.updateEasing();
            clock.advance(c.dt);
        }
        s.updateEasing();
        EXPECT_NEAR(s.alphaX, 1 - std::pow(0.75, c.steps), 1e-10) << c.dt;
        EXPECT_NEAR(s.alphaY, 1 - std::pow(0.8, c.steps), 1e-10) << c.dt;
        EXPECT_NEAR(s.alphaClose, 1 - std::pow(0.7, c.steps), 1e-10) << c.dt;
    }
    FakeClock clock;
    V s(clock);
    s.updateEasing();
    clock.advance(1.0 / 120);
    s.updateEasing();
    // Half a step gives 1 - 0.75^0.5 = 0.134; the full second below stops at four steps, 1 -
    // 0.75^4 = 0.684.
    EXPECT_NEAR(s.alphaX, 0.134, 1e-3);
    clock.advance(1.0);
    s.updateEasing();
    EXPECT_NEAR(s.alphaX, 0.684, 1e-3);
}

// A placement starts at the arena's end rounded up to a multiple of 256: 1920 bytes put the next
// start at 2048, and the end then stands at 5248, not rounded. An empty placement returns no value
// and must leave that end alone.
TEST(UploadRingTest, AlignedOffsets) {
    UploadRing ring;
    ring.beginFrame();
    EXPECT_EQ(ring.place(1920)->offset, 0u);
    EXPECT_EQ(ring.place(3200)->offset, 2048u);  // next multiple of 256
    EXPECT_EQ(ring.arenaOffset(), 2048u + 3200u);
    EXPECT_FALSE(ring.place(0).has_value());
    EXPECT_EQ(ring.arenaOffset(), 2048u + 3200u);
    EXPECT_EQ(ring.slot(ring.arenaIdx()).capacity, 65536u);
}

// A slot grows only when a placement does not fit, and then to twice the need, so slightly larger
// frames later on do not each force a new size.
TEST(UploadRingTest, GrowthDoublesTheNeed) {
    UploadRing ring;
    ring.beginFrame();
    ASSERT_TRUE(ring.place(1000));
    const int slot = ring.arenaIdx();
    const auto gen = ring.slot(slot).generation;
    EXPECT_EQ(ring.slot(slot).capacity, 65536u);
    ring.beginFrame();
    ring.beginFrame();
    ring.beginFrame();  // back to the same slot, three frames later
    ASSERT_EQ(ring.arenaIdx(), slot);
    // A slot that comes round again is filled from offset 0. Here 70000 bytes exceed its 65536, so
    // its capacity becomes 140000 and its generation rises by one, the sign that its size changed.
    EXPECT_EQ(ring.place(70000)->offset, 0u);
    EXPECT_EQ(ring.slot(slot).capacity, 140000u);
    EXPECT_EQ(ring.slot(slot).generation, gen + 1);
    ring.beginFrame();
    ring.beginFrame();
    ring.beginFrame();
    ring.place(65536);  // fits: kept
    EXPECT_EQ(ring.slot(slot).capacity, 140000u);
    EXPECT_EQ(ring.slot(slot).generation, gen + 1);
}

// Gives nearly every pass something to draw: 300 bars of which the newest is still forming, one
// wall, one bubble, one overlay segment and six vertices for the second candles. The counts
// expected in the tests follow from these numbers, so a change here must be carried over there.
struct PlanFixture : ::testing::Test {
    // Members are built in the order they are declared, and the state is constructed from the
    // clock, so the clock has to come first.
    FakeClock clock;
    V s{clock};

    void SetUp() override {
        auto bars = flatBars(300, 100, 110, 95, 105);
        bars.back().open = 106;  // newest falls: white theme outline
        bars.back().close = 104;
        s.setCandles(bars);
        s.strikes = {test::gexRow(100, 5), test::gexRow(104, -3)};
        s.setLevels({PriceLevel(QStringLiteral("w"), 101, 0, 0, 0)});
        s.setBubbles({BubblePt{bars[10].time, 100, 0.5, true, 0}}, {});
        std::vector<LineSegment> lines;
        appendRibbon(lines, 0, 100, 1, 101, 1, {1, 1, 1, 1});
        s.setOverlayGeometry(lines, std::vector<V::ChartVertex>(6), {});
    }
};

TEST_F(PlanFixture, FifteenPassesBackToFront) {
    const auto& plan = s.planFrame(1400, 800, {});
    ASSERT_FALSE(plan.clearOnly);
    using P = V::Pipeline;
    using Pr = V::Primitive;
    using S = V::Source;
    struct Want {
        P pipe;
        Pr prim;
        S src;
        bool skip;
        bool lineUniforms;
    };
    // The row order is the drawing order, and later passes paint over earlier ones. Line uniforms
    // go with the Marker and Line pipelines, never with Main. A skipped pass keeps its place in
    // the list, so pass numbers stay fixed whatever the data holds.
    const Want want[15] = {
        {P::Marker, Pr::Triangles, S::Markers, false, true},
        {P::Main, Pr::Triangles, S::PanelWaves, true, false},  // no HF flow: no waves
        {P::Main, Pr::Triangles, S::PanelBars, false, false},
        {P::Main, Pr::Lines, S::Ring, true, false},  // wave strokes are always empty
        {P::Main, Pr::Lines, S::Walls, false, false},
        {P::Main, Pr::Lines, S::Ring, false, false},
        {P::Line, Pr::Triangles, S::OverlayLines, false, true},
        {P::Main, Pr::Triangles, S::Second, false, false},
        {P::Line, Pr::Triangles, S::SecondBorder, true, true},
        {P::Main, Pr::Triangles, S::CandleTris, false, false},
        {P::Main, Pr::Triangles, S::Ring, false, false},
        {P::Main, Pr::Triangles, S::CandleWicks, false, false},
        {P::Main, Pr::Triangles, S::Ring, false, false},
        {P::Line, Pr::Triangles, S::CandleBorder, true, true},  // no falling closed bar
        {P::Line, Pr::Triangles, S::Ring, false, true},
    };
    for (int i = 0; i < 15; ++i) {
        const auto& p = plan.passes[static_cast<std::size_t>(i)];
        EXPECT_EQ(p.number, i + 1);
        EXPECT_EQ(p.pipeline, want[i].pipe) << i + 1;
        EXPECT_EQ(p.primitive, want[i].prim) << i + 1;
        EXPECT_EQ(p.source, want[i].src) << i + 1;
        EXPECT_EQ(p.skip, want[i].skip) << i + 1;
        EXPECT_EQ(p.lineUniforms, want[i].lineUniforms) << i + 1;
    }
    const auto& geo = s.geometry();
    EXPECT_EQ(plan.passes[0].count, 6);  // one bubble's square
    EXPECT_EQ(plan.passes[2].count, static_cast<int>(geo.edgeTris.size()));
    EXPECT_EQ(plan.passes[4].count, 2);
    EXPECT_EQ(plan.passes[5].count, static_cast<int>(geo.priceLine.size()));
    EXPECT_EQ(plan.passes[6].count, 6);
    // The newest bar is left out of the static buffers: 299 closed bars take six vertices each for
    // the body and twelve for the wicks, while the forming bar's 6 and 12 come from the ring in
    // passes 11 and 13.
    EXPECT_EQ(plan.passes[9].count, 299 * 6);
    EXPECT_EQ(plan.passes[10].count, 6);
    EXPECT_EQ(plan.passes[11].count, 299 * 12);
    EXPECT_EQ(plan.passes[12].count, 12);
    EXPECT_EQ(plan.passes[14].count, 24);

    // Uniforms: edge passes identity, chart passes the candle uniforms.
    EXPECT_EQ(plan.passes[2].uniforms, (V::Uniforms{1, 0, 1, 0}));
    EXPECT_EQ(plan.passes[9].uniforms, geo.candleUniforms);
    const auto& lu = plan.passes[6].lineUniformValues;
    EXPECT_EQ(lu.xScale, geo.candleUniforms.xScale);
    EXPECT_EQ(lu.viewW, 1400);
    EXPECT_EQ(lu.viewH, 800);
    EXPECT_EQ(lu.pad0, 0);
    EXPECT_EQ(lu.pad1, 0);
    // The marker pass carries its zoom factors in the two pad fields, which stay zero in the
    // overlay line pass above.
    const auto [pad0, pad1] = V::markerZoomFactors(geo.candleUniforms.xScale);
    EXPECT_EQ(plan.passes[0].lineUniformValues.pad0, pad0);
    EXPECT_EQ(plan.passes[0].lineUniformValues.pad1, pad1);

    // Ring: uploads in pass order at 256-byte aligned offsets, bytes intact.
    std::size_t end = 0;
    for (const auto& p : plan.passes) {
        if (p.skip || p.source != S::Ring) continue;
        EXPECT_EQ(p.byteOffset % 256, 0u);
        EXPECT_GE(p.byteOffset, end);
        // Line passes count six vertices for each segment, but the ring holds one LineSegment
        // record for it: pass 15 draws 24 vertices from four records. The other ring passes store
        // every vertex.
        end = p.byteOffset + (p.pipeline == P::Line
                                  ? static_cast<std::size_t>(p.count / 6) * sizeof(LineSegment)
                                  : static_cast<std::size_t>(p.count) * sizeof(V::ChartVertex));
    }
    // The total ends with the last upload's final byte; alignment adds gaps between uploads but
    // none after the last.
    EXPECT_EQ(plan.ringBytes, end);
    EXPECT_GE(plan.ringCapacity, plan.ringBytes);
    // The pass points straight into the geometry's own vector, so its bytes must be uploaded
    // before that vector is rebuilt.
    EXPECT_EQ(plan.passes[10].data, geo.formingTris.data());
    EXPECT_EQ(plan.passes[10].bytes, 6 * sizeof(V::ChartVertex));
    EXPECT_EQ(plan.passes[14].data, geo.formingBorder.data());
    EXPECT_EQ(plan.passes[14].bytes, 4 * sizeof(LineSegment));  // four segments, 24 vertices
    EXPECT_EQ(plan.passes[9].data, nullptr);  // static buffers are the GL side's own
}

// Without the line and marker pipelines the candle bodies are still drawn; without the main one
// the frame is only cleared, even though the other two are there.
TEST_F(PlanFixture, MissingPipelinesSkipTheirPasses) {
    const auto& plan = s.planFrame(1400, 800, {true, false, false});
    for (int n : {1, 7, 9, 14, 15})
        EXPECT_TRUE(plan.passes[static_cast<std::size_t>(n - 1)].skip) << n;
    EXPECT_FALSE(plan.passes[9].skip);
    // The skipped border pass uploaded nothing.
    EXPECT_EQ(plan.ringBytes, plan.passes[12].byteOffset + 12 * sizeof(V::ChartVertex));

    const auto& none = s.planFrame(1400, 800, {false, true, true});
    EXPECT_TRUE(none.clearOnly);
    for (const auto& p : none.passes) EXPECT_TRUE(p.skip);
}

TEST_F(PlanFixture, RingAdvancesEveryFrameAndStaticBuildsOnlyWhenDirty) {
    const auto& a = s.planFrame(1400, 800, {});
    // Copied by value, so the comparison below does not depend on what the next planFrame does to
    // the plan.
    const int slotA = a.ringSlot;
    const auto gen = s.candleTris.generation;
    EXPECT_FALSE(s.staticDirty || s.wallsDirty || s.markersDirty);
    clock.advance(1.0 / 60);
    const auto& b = s.planFrame(1400, 800, {});
    // The ring has three slots and wraps, so slot 2 is followed by slot 0.
    EXPECT_EQ(b.ringSlot, (slotA + 1) % 3);
    EXPECT_EQ(s.candleTris.generation, gen);
    s.pan(-20);
    clock.advance(1.0 / 60);
    s.planFrame(1400, 800, {});
    EXPECT_EQ(s.candleTris.generation, gen);  // pan changes uniforms only
}

// Pass 14 is skipped in this fixture anyway, having no falling closed bar; pass 15 is the one the
// theme turns off, since the falling newest bar would otherwise be outlined.
TEST_F(PlanFixture, ClassicThemeHasNoBorderPasses) {
    auto cfg = s.renderCfg;
    cfg.candleTheme = QStringLiteral("classic");
    s.setRenderConfig(cfg);
    const auto& plan = s.planFrame(1400, 800, {});
    EXPECT_TRUE(plan.passes[13].skip);
    EXPECT_TRUE(plan.passes[14].skip);
}

TEST(FramePlan, NoCandlesClearsOnly) {
    V s;
    const auto& plan = s.planFrame(1400, 800, {});
    EXPECT_TRUE(plan.clearOnly);
    EXPECT_EQ(plan.ringBytes, 0u);
}

// The first plan settles the chart on the old close. One sixtieth of a second is too short to ease
// all the way to the new one, so the plan has to ask for another frame or the move would stop
// halfway.
TEST(FramePlan, AnimatingFrameAsksForTheNext) {
    FakeClock clock;
    V s(clock);
    auto bars = flatBars(50, 100, 101, 99, 100);
    s.setCandles(bars);
    s.planFrame(800, 400, {});
    bars.back().close = 101;
    s.setCandles(bars);
    clock.advance(1.0 / 60);
    EXPECT_TRUE(s.planFrame(800, 400, {}).requestRedraw);
}

// A second input before the frame must not replace the first one's time, or the lag would read 4
// ms instead of 8. Beginning the frame clears the time, so the next input starts a new
// measurement.
TEST(FramePlan, InputLagIsMeasuredFromTheFirstInput) {
    FakeClock clock;
    V s(clock);
    s.setCandles(flatBars(50));
    s.pan(-1);
    const double firstInput = clock();
    clock.advance(0.004);
    s.pan(-1);
    ASSERT_TRUE(s.inputAt);
    EXPECT_EQ(*s.inputAt, firstInput);
    clock.advance(0.004);
    EXPECT_NEAR(s.beginFrame() - firstInput, 0.008, 1e-12);
    EXPECT_FALSE(s.inputAt);
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora
