// One frame's CPU work: easing factors, the per-frame geometry and the plan of
// the fifteen passes that the GL side draws.

#include "chart/ChartViewState.h"
#include "chart/Perf.h"

#include <algorithm>
#include <cmath>

namespace velmora {

// Seconds come from clock_(), and the input lag goes to perf in milliseconds. The returned time is
// the frame's start as the caller should count it.
double ChartViewState::beginFrame() {
    const double t0 = clock_();
    if (inputAt) {
        if (perf) perf->time(QStringLiteral("inputLag"), (t0 - *inputAt) * 1000);
        // Cleared even without perf, so an input is measured once, by the first frame after it,
        // and not again by later frames.
        inputAt.reset();
    }
    return t0;
}

// Turns the time since the last frame into a number of 60 Hz steps, so easing runs at the same
// speed on any display. At a lerp of 0.2 and a frame of 1/30 s, steps is 2 and the factor is 1 -
// 0.8^2 = 0.36. The first call has no earlier time and counts as one step.
void ChartViewState::updateEasing() {
    const double t = clock_();
    double steps = 1;
    if (lastAnimTime > 0) {
        const double dt = t - lastAnimTime;
        // A very short gap, or a clock that stood still, still moves a quarter step, so easing
        // cannot stall. A long pause counts as 1/15 s, or 4 steps, so things do not leap after it.
        steps = dt <= 1.0 / 240 ? 0.25 : std::min(dt, 1.0 / 15) * 60;
    }
    lastAnimTime = t;
    alphaX = 1 - std::pow(1 - lerpX, steps);
    alphaY = 1 - std::pow(1 - lerpY, steps);
    alphaClose = 1 - std::pow(1 - candleLerp, steps);
}

// 2 / xScale is the number of visible bars. Up to 400 bars both factors are 1; at 800 bars z is
// 0.5 and they are 0.25 and about 0.71. The floors take over far out: at 4000 bars z is 0.1 and
// the result is 0.05 and 0.5.
std::pair<float, float> ChartViewState::markerZoomFactors(float xScale) {
    float z = 1;
    if (xScale > 0 && 2 / xScale > 1) z = std::min(400 / (2 / xScale), 1.0f);
    return {std::max(z * z, 0.05f), std::max(std::sqrt(z), 0.5f)};
}

// Must run after buildGeometry has set the candle y scale and offset, since the panel follows
// them. A panel still easing counts as changed, because its next step needs a rebuild even with
// equal inputs.
bool ChartViewState::panelUnchanged(double viewW, double viewH) const {
    if (!panelBuilt_ || panelAnimating_) return false;
    const PanelInputs now{viewW,    viewH,    geo_.candleUniforms.yScale, geo_.candleUniforms.yOffset,
                          etfRatio, secRatio, flipStrike, culling};
    // The plain numbers are compared first, so the lists are walked only when those match.
    return now == panelInputs_ && strikes == panelStrikes_ && secStrikes == panelSecStrikes_ &&
           renderCfg == panelCfg_;
}

// Takes the same fields in the same order as panelUnchanged. An input that the panel starts to
// depend on has to be added to both, or a stale panel would be kept.
void ChartViewState::keepPanelInputs(double viewW, double viewH) {
    panelInputs_ = {viewW,    viewH,    geo_.candleUniforms.yScale, geo_.candleUniforms.yOffset,
                    etfRatio, secRatio, flipStrike, culling};
    // Lists are copied only when they differ, so a rebuild caused by a pan or by easing does not
    // copy the strikes again.
    if (strikes != panelStrikes_) panelStrikes_ = strikes;
    if (secStrikes != panelSecStrikes_) panelSecStrikes_ = secStrikes;
    if (renderCfg != panelCfg_) panelCfg_ = renderCfg;
    panelBuilt_ = true;
}

void ChartViewState::clearPanel() {
    // The generation moves only when vertices really go away; clearing an empty panel frame after
    // frame leaves it alone.
    if (!geo_.edgeTris.empty() || !geo_.waveFill.empty() || !geo_.waveStroke.empty()) {
        ++panelGeneration;
    }
    geo_.edgeTris.clear();
    geo_.waveFill.clear();
    geo_.waveStroke.clear();
    labels_.clear();
    panelBuilt_ = false;
    panelAnimating_ = false;
}

// Fills geo_ in a fixed order: visible range, price scale, uniforms, forming bar, panel, labels.
// The reference is to a member that the next call overwrites.
const ChartViewState::Geometry& ChartViewState::buildGeometry(double viewW, double viewH) {
    // The panel's lists and labels stay until the panel is rebuilt or cleared.
    geo_.priceLine.clear();
    geo_.formingTris.clear();
    geo_.formingBorder.clear();
    geo_.formingWicks.clear();
    geo_.candleUniforms = {};
    geo_.edgeUniforms = {};
    geo_.animating = false;
    // Strike rows seen in this frame get this stamp, and entries with an older one are eased out,
    // so it has to advance before the panel is stepped.
    ++frameStamp_;
    std::size_t i0 = 0, i1 = 0;
    visibleRange(i0, i1);
    if (i0 >= i1) {
        clearPanel();
        return geo_;
    }

    autoScale(i0, i1);
    reportViewport();

    Uniforms& u = geo_.candleUniforms;
    // Maps bar firstVisible to clip -1 and firstVisible + visibleCount to +1. With 100 and 200,
    // xScale is 0.01 and xOffset is -2, so bar 300 lands on 1.
    u.xScale = static_cast<float>(2 / visibleCount);
    u.xOffset = static_cast<float>(-1 - firstVisible * u.xScale);
    // The price range fills clip -0.9 to 0.9, which leaves a twentieth of the height free at the
    // top and bottom. For 100 to 120, yScale is 0.09 and yOffset is -9.9.
    u.yScale = static_cast<float>(1.8 / (yMaxManual - yMinManual));
    u.yOffset = static_cast<float>(-0.9 - yMinManual * u.yScale);

    if (!candles.empty() && viewW > 0) formingBarStep(viewW, viewH);
    // The ratio turns strikes into chart prices; without a usable one the bars and waves have no
    // place, and the panel is emptied.
    if (viewW > 0 && viewH > 0 && std::isfinite(etfRatio) && etfRatio != 0) {
        if (!panelUnchanged(viewW, viewH)) {
            // The panel's steps append to these lists, so they must be empty first or the last
            // frame's shapes would be drawn again.
            geo_.edgeTris.clear();
            geo_.waveFill.clear();
            geo_.waveStroke.clear();
            labels_.clear();
            panelAnimating_ = panelStep(viewW, viewH);
            keepPanelInputs(viewW, viewH);
            ++panelGeneration;
        }
        if (panelAnimating_) geo_.animating = true;
    } else {
        clearPanel();
    }
    // Comes last because it slows its reports down while geo_.animating is set.
    reportLabels();
    return geo_;
}

// Rebuilds what is dirty, builds the frame's geometry, then fills one Pass per draw. The plan is a
// reused member, and its ring passes point into geo_, so both have to be consumed before the next
// frame is planned.
const ChartViewState::FramePlan& ChartViewState::planFrame(double viewW, double viewH,
                                                           Pipelines pipelines) {
    FramePlan& plan = plan_;
    ring.beginFrame();
    updateEasing();
    for (int i = 0; i < 15; ++i) {
        // Starting from a fresh Pass drops last frame's data pointers, offsets and uniforms, which
        // a skipped pass would otherwise keep.
        Pass fresh;
        fresh.number = i + 1;
        plan.passes[static_cast<std::size_t>(i)] = fresh;
    }
    frameCosts.staticMs = frameCosts.geometryMs = 0;
    // With no candles or no main pipeline the passes stay at their defaults and no geometry is
    // built.
    plan.clearOnly = candles.empty() || !pipelines.main;
    plan.requestRedraw = false;
    plan.ringSlot = ring.arenaIdx();
    if (plan.clearOnly) {
        plan.ringCapacity = ring.slot(plan.ringSlot).capacity;
        plan.ringGeneration = ring.slot(plan.ringSlot).generation;
        plan.ringBytes = 0;
        return plan;
    }

    lastViewW = viewW;
    const double tStart = clock_();
    if (staticDirty) rebuildCandleGeometry();
    if (wallsDirty) rebuildWallGeometry();
    const double tStatic = clock_();
    const Geometry& geo = buildGeometry(viewW, viewH);
    const double tGeometry = clock_();
    // A failed upload leaves markersDirty set, so the markers are tried again in the next frame.
    if (markersDirty) rebuildMarkers();
    // Follows the candle, wall and marker rebuilds, so it sees this frame's buffers.
    indexStatics();
    const double tMarkers = clock_();

    const Uniforms edge = geo.edgeUniforms;
    const Uniforms cand = geo.candleUniforms;
    LineUniforms lineU{cand.xScale,
                       cand.xOffset,
                       cand.yScale,
                       cand.yOffset,
                       static_cast<float>(viewW),
                       static_cast<float>(viewH),
                       0,
                       0};
    // Markers share the line uniforms and carry their two zoom factors in the pad fields, which
    // stay 0 for the other line passes.
    LineUniforms markerU = lineU;
    std::tie(markerU.pad0, markerU.pad1) = markerZoomFactors(cand.xScale);

    // Plans a draw from a buffer that is kept between frames. Passes are numbered from 1 and
    // stored from 0. The returned pointer lets withMain or withLine add the uniforms.
    auto staticPass = [&](int number, Pipeline pipe, Primitive prim, Source src, int count,
                          bool allowed) {
        Pass& p = plan.passes[static_cast<std::size_t>(number - 1)];
        p.pipeline = pipe;
        p.primitive = prim;
        p.source = src;
        p.count = count;
        p.skip = !allowed || count < 1;
        return &p;
    };
    // Plans a draw of a list made for this frame. Ring space is taken only when the pass will
    // draw, and the pass keeps a pointer to the list's own storage, not a copy.
    auto ringPass = [&](int number, Pipeline pipe, Primitive prim, const auto& list, bool allowed) {
        Pass& p = plan.passes[static_cast<std::size_t>(number - 1)];
        p.pipeline = pipe;
        p.primitive = prim;
        p.source = Source::Ring;
        using Record = typename std::decay_t<decltype(list)>::value_type;
        p.count = static_cast<int>(list.size()) * vertsPerRecord<Record>;
        p.skip = !allowed || list.empty();
        if (!p.skip) {
            p.bytes = list.size() * sizeof(Record);
            p.data = list.data();
            p.byteOffset = ring.place(p.bytes)->offset;
        }
        return &p;
    };
    auto withMain = [](Pass* p, const Uniforms& uni) { p->uniforms = uni; };
    auto withLine = [](Pass* p, const LineUniforms& uni) {
        p->lineUniforms = true;
        p->lineUniformValues = uni;
    };

    // Passes 14 and 15 share this switch for the finished and the forming candles' borders; each
    // is still skipped when its own list is empty.
    const bool borders = pipelines.line && (candleBorder.count() > 0 || !geo.formingBorder.empty());
    withLine(staticPass(1, Pipeline::Marker, Primitive::Triangles, Source::Markers, markers.count(),
                        pipelines.marker),
             markerU);
    // Panel vertices are built in clip space, so passes 2 to 4 take the edge uniforms, while the
    // chart's own shapes take the candle uniforms.
    withMain(staticPass(2, Pipeline::Main, Primitive::Triangles, Source::PanelWaves,
                        static_cast<int>(geo.waveFill.size()), true),
             edge);
    withMain(staticPass(3, Pipeline::Main, Primitive::Triangles, Source::PanelBars,
                        static_cast<int>(geo.edgeTris.size()), true),
             edge);
    withMain(ringPass(4, Pipeline::Main, Primitive::Lines, geo.waveStroke, true), edge);
    withMain(staticPass(5, Pipeline::Main, Primitive::Lines, Source::Walls, walls.count(), true),
             cand);
    withMain(ringPass(6, Pipeline::Main, Primitive::Lines, geo.priceLine, true), cand);
    // The buffer holds one record per line segment, and each record is drawn as kSegmentVerts
    // vertices.
    withLine(staticPass(7, Pipeline::Line, Primitive::Triangles, Source::OverlayLines,
                        lineVerts.count() * kSegmentVerts, pipelines.line),
             lineU);
    withMain(
        staticPass(8, Pipeline::Main, Primitive::Triangles, Source::Second, second.count(), true),
        cand);
    withLine(staticPass(9, Pipeline::Line, Primitive::Triangles, Source::SecondBorder,
                        secondBorder.count() * kSegmentVerts, pipelines.line),
             lineU);
    withMain(staticPass(10, Pipeline::Main, Primitive::Triangles, Source::CandleTris,
                        candleTris.count(), true),
             cand);
    withMain(ringPass(11, Pipeline::Main, Primitive::Triangles, geo.formingTris, true), cand);
    withMain(staticPass(12, Pipeline::Main, Primitive::Triangles, Source::CandleWicks,
                        candleWicks.count(), true),
             cand);
    withMain(ringPass(13, Pipeline::Main, Primitive::Triangles, geo.formingWicks, true), cand);
    withLine(staticPass(14, Pipeline::Line, Primitive::Triangles, Source::CandleBorder,
                        candleBorder.count() * kSegmentVerts, borders),
             lineU);
    withLine(ringPass(15, Pipeline::Line, Primitive::Triangles, geo.formingBorder, borders), lineU);

    // Indices here are pass numbers less one. Panel and ring passes are left out: the panel drops
    // what is off the view as it is built, and the ring lists are made for this frame.
    cullPass(plan.passes[0], markers.cull, viewW);
    cullPass(plan.passes[4], walls.cull, viewW);
    cullPass(plan.passes[6], lineVerts.cull, viewW);
    cullPass(plan.passes[7], second.cull, viewW);
    cullPass(plan.passes[8], secondBorder.cull, viewW);
    cullPass(plan.passes[9], candleTris.cull, viewW);
    cullPass(plan.passes[11], candleWicks.cull, viewW);
    cullPass(plan.passes[13], candleBorder.cull, viewW);

    plan.ringCapacity = ring.slot(plan.ringSlot).capacity;
    plan.ringGeneration = ring.slot(plan.ringSlot).generation;
    // Read after the last ringPass, when the ring space for the whole frame has been placed.
    plan.ringBytes = ring.arenaOffset();
    plan.requestRedraw = geo.animating;
    // Markers are rebuilt after the geometry, so their time is added back to the static share.
    // Geometry gets the remainder, planning included: with 2, 3, 1 and 0.5 ms for statics,
    // geometry, markers and planning, the result is 3 and 3.5.
    frameCosts.staticMs = ((tStatic - tStart) + (tMarkers - tGeometry)) * 1000;
    frameCosts.geometryMs = (clock_() - tStart) * 1000 - frameCosts.staticMs;
    return plan;
}

}  // namespace velmora
