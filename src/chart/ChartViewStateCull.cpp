// Drawing only what can reach the view: an index of where each static list's
// units lie on the time axis, and the per-frame selection of their visible
// sub-ranges. Pan and zoom still change no buffer; they change which parts of
// the buffers are drawn.

#include "chart/ChartViewState.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace velmora {

namespace {
namespace VELMORA_UNITY_ID {

// A unit starting this far (bars) behind what its run has reached begins a
// new run: the next series of a list, or the next line of a level list. Small
// steps back (a candle's wick and body, an outline's sides) stay in the run.
constexpr float kRunSlack = 2;

// Extra points around the view on top of a list's own reach: anti-aliasing
// and rounding never reach further.
constexpr double kMarginPts = 4;

struct Extent {
    float lo = 0;
    float hi = 0;
    float yLo = 0;
    float yHi = 0;
};

// Widens a unit's extent by one record's x (both ends of a segment) and the
// list's reach by how far from its x the record may be drawn. A coordinate
// that is not a number draws nothing useful but may still be part of a
// triangle: such a unit is always drawn.
void includeX(Extent& e, float x) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    if (!std::isfinite(x)) {
        e.lo = -inf;
        e.hi = inf;
    } else {
        e.lo = std::min(e.lo, x);
        e.hi = std::max(e.hi, x);
    }
}
void includeY(Extent& e, float y) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    if (!std::isfinite(y)) {
        e.yLo = -inf;
        e.yHi = inf;
    } else {
        e.yLo = std::min(e.yLo, y);
        e.yHi = std::max(e.yHi, y);
    }
}
void includeReach(float& reach, float r) {
    if (std::isfinite(r)) reach = std::max(reach, std::abs(r));
}
void include(Extent& e, float&, const ChartViewState::ChartVertex& v) {
    includeX(e, v.position.x);
    includeY(e, v.position.y);
}
void include(Extent& e, float& reach, const LineSegment& s) {
    includeX(e, s.p.x);
    includeX(e, s.q.x);
    includeY(e, s.p.y);
    includeY(e, s.q.y);
    includeReach(reach, s.halfWidth);
}
void include(Extent& e, float& reach, const ChartViewState::MarkerVertex& v) {
    includeX(e, v.center.x);
    includeY(e, v.center.y);
    includeReach(reach, v.off.z);
}

using Source = ChartViewState::Source;

// A unit of each list, as records stored and as vertices drawn: one marker
// triangle, one wall line, one ribbon segment, one paired candle rectangle,
// one candle outline (four segments), one candle body, one candle's two
// wicks.
struct UnitShape {
    int records = 1;
    int verts = 1;
};

UnitShape unitOf(Source src) {
    switch (src) {
        case Source::Markers:
            return {3, 3};
        case Source::Walls:
            return {2, 2};
        case Source::OverlayLines:
            return {1, kSegmentVerts};
        case Source::Second:
            return {6, 6};
        case Source::SecondBorder:
            return {4, 4 * kSegmentVerts};
        case Source::CandleTris:
            return {6, 6};
        case Source::CandleWicks:
            return {12, 12};
        case Source::CandleBorder:
            return {4, 4 * kSegmentVerts};
        default:
            return {};
    }
}

template <typename T>
void buildIndex(ChartViewState::CullIndex& ix, const T* v, std::size_t count, UnitShape shape,
                std::uint64_t generation) {
    ix.clear();
    ix.unitVerts = shape.verts;
    ix.indexed = generation;
    // A list that is not made of whole units is drawn whole.
    if (count % static_cast<std::size_t>(shape.records) != 0) return;
    ix.usable = true;
    const std::size_t units = count / static_cast<std::size_t>(shape.records);
    ix.hiPrefix.resize(units);
    ix.loSuffix.resize(units);
    ix.yLo.resize(units);
    ix.yHi.resize(units);
    constexpr float inf = std::numeric_limits<float>::infinity();
    float reach = 0;
    ChartViewState::CullIndex::Run run;
    float runHi = -inf;
    for (std::size_t u = 0; u < units; ++u) {
        Extent e{inf, -inf, inf, -inf};
        for (int k = 0; k < shape.records; ++k, ++v) include(e, reach, *v);
        ix.yLo[u] = e.yLo;
        ix.yHi[u] = e.yHi;
        if (run.units > 0 && e.lo < runHi - kRunSlack) {
            ix.runs.push_back(run);
            run = {u, 0};
            runHi = -inf;
        }
        runHi = std::max(runHi, e.hi);
        ix.hiPrefix[u] = runHi;
        ix.loSuffix[u] = e.lo;
        ++run.units;
    }
    if (run.units > 0) ix.runs.push_back(run);
    for (const auto& r : ix.runs) {
        float lo = inf;
        for (std::size_t u = r.firstUnit + r.units; u-- > r.firstUnit;) {
            lo = std::min(lo, ix.loSuffix[u]);
            ix.loSuffix[u] = lo;
        }
    }
    ix.reachPts = reach;
    // Sized once here, so selecting never allocates.
    ix.firsts.assign(ix.runs.size(), 0);
    ix.counts.assign(ix.runs.size(), 0);
}

template <typename T>
void indexIfChanged(ChartViewState::StaticBuffer<T>& buf, Source src) {
    if (buf.cull.indexed != buf.generation) {
        buildIndex(buf.cull, buf.verts.data(), buf.verts.size(), unitOf(src), buf.generation);
    }
}

// The units [a, b) of a run that can reach bars [lo, hi]: from the first
// whose run has reached lo to one past the last whose run (from the back)
// starts at or before hi.
std::pair<std::ptrdiff_t, std::ptrdiff_t> unitsReaching(const ChartViewState::CullIndex& ix,
                                                        const ChartViewState::CullIndex::Run& r,
                                                        double lo, double hi) {
    const auto hiBegin = ix.hiPrefix.begin() + static_cast<std::ptrdiff_t>(r.firstUnit);
    const auto loBegin = ix.loSuffix.begin() + static_cast<std::ptrdiff_t>(r.firstUnit);
    const auto n = static_cast<std::ptrdiff_t>(r.units);
    const auto a = std::lower_bound(hiBegin, hiBegin + n, lo,
                                    [](float v, double x) { return double(v) < x; }) -
                   hiBegin;
    const auto b = std::upper_bound(loBegin, loBegin + n, hi,
                                    [](double x, float v) { return x < double(v); }) -
                   loBegin;
    return {a, b};
}

}  // namespace VELMORA_UNITY_ID
}  // namespace

void ChartViewState::CullIndex::clear() {
    runs.clear();
    hiPrefix.clear();
    loSuffix.clear();
    yLo.clear();
    yHi.clear();
    boxFirsts.clear();
    boxCounts.clear();
    firsts.clear();
    counts.clear();
    reachPts = 0;
    usable = false;
    indexed = ~std::uint64_t{0};
}

int ChartViewState::CullIndex::select(double lo, double hi) {
    int draws = 0;
    for (const Run& r : runs) {
        const auto [a, b] = VELMORA_UNITY_ID::unitsReaching(*this, r, lo, hi);
        if (a >= b) continue;
        const auto first = static_cast<std::ptrdiff_t>(r.firstUnit) + a;
        firsts[static_cast<std::size_t>(draws)] = static_cast<int>(first * unitVerts);
        counts[static_cast<std::size_t>(draws)] = static_cast<int>((b - a) * unitVerts);
        ++draws;
    }
    return draws;
}

int ChartViewState::CullIndex::selectBox(double lo, double hi, double priceLo, double priceHi) {
    // Units apart by at most this many are drawn as one: fewer draws for a
    // few units more.
    constexpr std::ptrdiff_t kJoin = 2;
    boxFirsts.clear();
    boxCounts.clear();
    for (const Run& r : runs) {
        const auto [a, b] = VELMORA_UNITY_ID::unitsReaching(*this, r, lo, hi);
        std::ptrdiff_t open = -1, last = -1;  // the draw being gathered, in units
        const auto flush = [&] {
            if (open < 0) return;
            boxFirsts.push_back(static_cast<int>(open * unitVerts));
            boxCounts.push_back(static_cast<int>((last - open + 1) * unitVerts));
            open = -1;
        };
        for (std::ptrdiff_t k = a; k < b; ++k) {
            const auto u = static_cast<std::ptrdiff_t>(r.firstUnit) + k;
            const auto i = static_cast<std::size_t>(u);
            // A unit whose prices are not numbers is drawn (as select does).
            if (double(yHi[i]) < priceLo || double(yLo[i]) > priceHi) continue;
            if (open >= 0 && u - last > kJoin) flush();
            if (open < 0) open = u;
            last = u;
        }
        flush();
    }
    return static_cast<int>(boxFirsts.size());
}

void ChartViewState::indexStatics() {
    VELMORA_UNITY_ID::indexIfChanged(markers, Source::Markers);
    VELMORA_UNITY_ID::indexIfChanged(walls, Source::Walls);
    VELMORA_UNITY_ID::indexIfChanged(lineVerts, Source::OverlayLines);
    VELMORA_UNITY_ID::indexIfChanged(second, Source::Second);
    VELMORA_UNITY_ID::indexIfChanged(secondBorder, Source::SecondBorder);
    VELMORA_UNITY_ID::indexIfChanged(candleTris, Source::CandleTris);
    VELMORA_UNITY_ID::indexIfChanged(candleWicks, Source::CandleWicks);
    VELMORA_UNITY_ID::indexIfChanged(candleBorder, Source::CandleBorder);
}

template <typename T>
T* ChartViewState::beginStatic(StaticBuffer<T>& buf, VELMORA_UNITY_ID::Source src,
                               std::size_t count) {
    ++buf.generation;
    buf.verts.clear();
    void* gpu = count > 0 ? mapStatic(src, count * sizeof(T), buf.generation) : nullptr;
    if (gpu) {
        std::vector<T>().swap(buf.verts);
        return static_cast<T*>(gpu);
    }
    buf.verts.resize(count);
    return buf.verts.data();
}

template <typename T>
bool ChartViewState::endStatic(StaticBuffer<T>& buf, VELMORA_UNITY_ID::Source src, const T* written,
                               std::size_t count) {
    // Indexed while the vertices are at hand: the GPU's copy is not read back.
    VELMORA_UNITY_ID::buildIndex(buf.cull, written, count, VELMORA_UNITY_ID::unitOf(src),
                                 buf.generation);
    if (count == 0 || written == buf.verts.data()) return true;
    const bool kept = unmapStatic(src);
    buf.heldByGpu(static_cast<int>(count));
    return kept;
}

template ChartViewState::ChartVertex* ChartViewState::beginStatic(StaticBuffer<ChartVertex>&,
                                                                  VELMORA_UNITY_ID::Source,
                                                                  std::size_t);
template LineSegment* ChartViewState::beginStatic(StaticBuffer<LineSegment>&,
                                                  VELMORA_UNITY_ID::Source, std::size_t);
template ChartViewState::MarkerVertex* ChartViewState::beginStatic(StaticBuffer<MarkerVertex>&,
                                                                   VELMORA_UNITY_ID::Source,
                                                                   std::size_t);
template bool ChartViewState::endStatic(StaticBuffer<ChartVertex>&, VELMORA_UNITY_ID::Source,
                                        const ChartVertex*, std::size_t);
template bool ChartViewState::endStatic(StaticBuffer<LineSegment>&, VELMORA_UNITY_ID::Source,
                                        const LineSegment*, std::size_t);
template bool ChartViewState::endStatic(StaticBuffer<MarkerVertex>&, VELMORA_UNITY_ID::Source,
                                        const MarkerVertex*, std::size_t);

void ChartViewState::cullPassToBox(Pass& p, CullIndex& index, const Uniforms& u, double viewW,
                                   double viewH, double clipX0, double clipX1, double clipY0,
                                   double clipY1) {
    if (!culling || !index.usable || p.skip || !(viewW > 0) || !(viewH > 0) || u.xScale == 0 ||
        u.yScale == 0)
        return;
    // Clip space back to bars and prices, widened by how far a unit may be
    // drawn from its records (points) and by the rounding margin.
    const double marginPts = index.reachPts + VELMORA_UNITY_ID::kMarginPts;
    const double bx = marginPts * 2 / viewW / std::abs(double(u.xScale)) + 1;
    const double py = marginPts * 2 / viewH / std::abs(double(u.yScale));
    double lo = (clipX0 - u.xOffset) / u.xScale, hi = (clipX1 - u.xOffset) / u.xScale;
    double pLo = (clipY0 - u.yOffset) / u.yScale, pHi = (clipY1 - u.yOffset) / u.yScale;
    if (lo > hi) std::swap(lo, hi);
    if (pLo > pHi) std::swap(pLo, pHi);
    lo -= bx;
    hi += bx;
    pLo -= py;
    pHi += py;
    if (!std::isfinite(lo) || !std::isfinite(hi) || !std::isfinite(pLo) || !std::isfinite(pHi))
        return;
    p.drawCount = index.selectBox(lo, hi, pLo, pHi);
    p.firsts = index.boxFirsts.data();
    p.counts = index.boxCounts.data();
}

void ChartViewState::cullPlanTo(double viewW, double viewH, double x0, double x1, double y0,
                                double y1) {
    const auto box = [&](int number, CullIndex& index) {
        Pass& p = plan_.passes[static_cast<std::size_t>(number - 1)];
        cullPassToBox(p, index,
                      p.lineUniforms
                          ? Uniforms{p.lineUniformValues.xScale, p.lineUniformValues.xOffset,
                                     p.lineUniformValues.yScale, p.lineUniformValues.yOffset}
                          : p.uniforms,
                      viewW, viewH, x0, x1, y0, y1);
    };
    box(1, markers.cull);
    box(5, walls.cull);
    box(7, lineVerts.cull);
    box(8, second.cull);
    box(9, secondBorder.cull);
    box(10, candleTris.cull);
    box(12, candleWicks.cull);
    box(14, candleBorder.cull);
}

void ChartViewState::cullPass(Pass& p, CullIndex& index, double viewW) {
    if (!culling || !index.usable || p.skip || !(viewW > 0) || !(visibleCount > 0)) return;
    const double barsPerPt = visibleCount / viewW;
    const double margin = 1 + (index.reachPts + VELMORA_UNITY_ID::kMarginPts) * barsPerPt;
    const double lo = firstVisible - margin;
    const double hi = firstVisible + visibleCount + margin;
    if (!std::isfinite(lo) || !std::isfinite(hi)) return;
    p.drawCount = index.select(lo, hi);
    p.firsts = index.firsts.data();
    p.counts = index.counts.data();
}

}  // namespace velmora
