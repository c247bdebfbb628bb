// What a frame changes: a print of what each pass drew, kept from frame to
// frame, and the rectangle of device pixels where this frame's print differs
// from the last one's. The renderer draws and reads back only there.

#include "chart/ChartRenderer.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace velmora {

namespace {
namespace VELMORA_UNITY_ID {

// A ring pass's records placed on the viewport: device pixels, GL's origin.
struct Reach {
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    bool placed = true;  // false: a record could not be placed

    void add(double x, double y, double pad) {
        if (!std::isfinite(x) || !std::isfinite(y)) {
            placed = false;
            return;
        }
        x0 = std::min(x0, x - pad);
        y0 = std::min(y0, y - pad);
        x1 = std::max(x1, x + pad);
        y1 = std::max(y1, y + pad);
    }
    void add(const Reach& o) {
        placed = placed && o.placed;
        x0 = std::min(x0, o.x0);
        y0 = std::min(y0, o.y0);
        x1 = std::max(x1, o.x1);
        y1 = std::max(y1, o.y1);
    }
    bool empty() const { return !(x1 > x0 && y1 > y0); }
};

// Beyond what a vertex covers: a line's own pixel, rasterisation rounding.
constexpr double kReachPad = 2;

// A rebuilt overlay list is a megabyte or more, and a trade changes only its
// newest records: the equal head and tail are found a block at a time with
// memcmp, not a byte at a time.
constexpr std::size_t kCompareBlock = 4096;

// Bytes at the start of a and b (n each) that are equal.
std::size_t equalHead(const unsigned char* a, const unsigned char* b, std::size_t n) {
    std::size_t i = 0;
    while (i + kCompareBlock <= n && std::memcmp(a + i, b + i, kCompareBlock) == 0)
        i += kCompareBlock;
    while (i < n && a[i] == b[i]) ++i;
    return i;
}

// Bytes at the ends of a and b (n each, counted back from their ends) that
// are equal.
std::size_t equalTail(const unsigned char* aEnd, const unsigned char* bEnd, std::size_t n) {
    std::size_t i = 0;
    while (i + kCompareBlock <= n &&
           std::memcmp(aEnd - i - kCompareBlock, bEnd - i - kCompareBlock, kCompareBlock) == 0)
        i += kCompareBlock;
    while (i < n && aEnd[-1 - std::ptrdiff_t(i)] == bEnd[-1 - std::ptrdiff_t(i)]) ++i;
    return i;
}

template <typename Record>
std::size_t recordCount(const std::vector<unsigned char>& bytes) {
    return bytes.size() / sizeof(Record);
}

template <typename Record>
Record recordAt(const std::vector<unsigned char>& bytes, std::size_t i) {
    Record r;
    std::memcpy(&r, bytes.data() + i * sizeof(Record), sizeof(Record));
    return r;
}

}  // namespace VELMORA_UNITY_ID
}  // namespace

bool ChartRenderer::PassPrint::sameMapping(const PassPrint& o) const {
    return pipeline == o.pipeline && primitive == o.primitive && source == o.source &&
           lineUniforms == o.lineUniforms && uniforms == o.uniforms &&
           lineUniformValues == o.lineUniformValues;
}

bool ChartRenderer::PassPrint::sameStatic(const PassPrint& o) const {
    if (skip && o.skip) return true;
    return skip == o.skip && sameMapping(o) && count == o.count && generation == o.generation &&
           ranges == o.ranges;
}

std::uint64_t ChartRenderer::sourceGeneration(Source src) const {
    switch (src) {
        case Source::Markers:
            return markers.generation;
        case Source::Walls:
            return walls.generation;
        case Source::OverlayLines:
            return lineVerts.generation;
        case Source::Second:
            return second.generation;
        case Source::SecondBorder:
            return secondBorder.generation;
        case Source::CandleTris:
            return candleTris.generation;
        case Source::CandleWicks:
            return candleWicks.generation;
        case Source::CandleBorder:
            return candleBorder.generation;
        case Source::PanelWaves:
        case Source::PanelBars:
            return panelGeneration;
        case Source::Ring:
            return 0;
    }
    return 0;
}

std::pair<const void*, std::size_t> ChartRenderer::comparableCopy(Source src) const {
    const auto held = [](const auto& buf) -> std::pair<const void*, std::size_t> {
        using Record = typename std::decay_t<decltype(buf.verts)>::value_type;
        if (buf.released()) return {nullptr, 0};
        return {buf.verts.data(), buf.verts.size() * sizeof(Record)};
    };
    switch (src) {
        case Source::OverlayLines:
            return held(lineVerts);
        case Source::Second:
            return held(second);
        case Source::SecondBorder:
            return held(secondBorder);
        default:
            return {nullptr, 0};
    }
}

void ChartRenderer::printFrame(const FramePlan& plan, const std::array<int, 4>& viewport,
                               double viewW, double viewH, bool layered, FramePrint& before,
                               FramePrint& out) const {
    out.valid = true;
    out.viewport = viewport;
    out.viewW = viewW;
    out.viewH = viewH;
    out.firstVisible = firstVisible;
    out.visibleCount = visibleCount;
    out.yMin = yMinManual;
    out.yMax = yMaxManual;
    out.clearOnly = plan.clearOnly;
    out.layered = layered;
    out.cloudScale = cloudLayerScale;
    out.samples = msaaSampleCount;
    out.culling = culling;
    for (std::size_t i = 0; i < plan.passes.size(); ++i) {
        const Pass& pass = plan.passes[i];
        PassPrint& p = out.passes[i];
        PassPrint& last = before.passes[i];
        p.skip = pass.skip || plan.clearOnly;
        p.pipeline = pass.pipeline;
        p.primitive = pass.primitive;
        p.source = pass.source;
        p.lineUniforms = pass.lineUniforms;
        p.uniforms = pass.lineUniforms ? Uniforms{} : pass.uniforms;
        p.lineUniformValues = pass.lineUniforms ? pass.lineUniformValues : LineUniforms{};
        p.count = p.skip ? 0 : pass.count;
        p.generation = sourceGeneration(pass.source);
        p.ranges.clear();
        p.records.clear();
        p.copied = false;
        if (pass.source == Source::Ring) {
            const auto* bytes = static_cast<const unsigned char*>(pass.data);
            if (!p.skip && bytes) p.records.assign(bytes, bytes + pass.bytes);
            continue;
        }
        if (!p.skip && pass.firsts) {
            p.ranges.reserve(2 * std::size_t(pass.drawCount) + 1);
            p.ranges.push_back(pass.drawCount);
            for (int k = 0; k < pass.drawCount; ++k) {
                p.ranges.push_back(pass.firsts[k]);
                p.ranges.push_back(pass.counts[k]);
            }
        }
        // The lists the model rebuilds while the chart stands still keep a
        // copy of what was drawn, handed on from frame to frame, so that a
        // rebuild that changed only the newest bars' part is drawn there.
        if (before.valid && last.copied && last.generation == p.generation) {
            p.records.swap(last.records);
            p.copied = true;
            last.copied = false;
        } else if (const auto [data, bytes] = comparableCopy(pass.source);
                   data && bytes <= kComparableBytes) {
            const auto* from = static_cast<const unsigned char*>(data);
            p.records.assign(from, from + bytes);
            p.copied = true;
        }
    }
}

ChartRenderer::Damage ChartRenderer::changeSince(const FramePrint& before,
                                                 const FramePrint& now) const {
    const Damage whole;
    if (!targetKept || !before.valid || before.viewport != now.viewport ||
        before.viewW != now.viewW || before.viewH != now.viewH ||
        before.firstVisible != now.firstVisible || before.visibleCount != now.visibleCount ||
        before.yMin != now.yMin || before.yMax != now.yMax || before.clearOnly != now.clearOnly ||
        before.layered != now.layered || before.cloudScale != now.cloudScale ||
        before.samples != now.samples || before.culling != now.culling || !(now.viewW > 0) ||
        !(now.viewH > 0)) {
        return whole;
    }
    const auto& vp = now.viewport;
    const double sx = vp[2] / now.viewW, sy = vp[3] / now.viewH;
    // Where records [from, to) of a pass reach on the viewport.
    const auto reachOf = [&](const PassPrint& p, std::size_t from, std::size_t to) {
        VELMORA_UNITY_ID::Reach r;
        if (p.skip) return r;
        const auto place = [&](float x, float y, float xs, float xo, float ys, float yo,
                               double pad) {
            const double cx = double(x) * xs + xo, cy = double(y) * ys + yo;
            r.add(vp[0] + (cx + 1) / 2 * vp[2], vp[1] + (cy + 1) / 2 * vp[3], pad);
        };
        if (p.pipeline == Pipeline::Main) {
            const Uniforms& u = p.uniforms;
            to = std::min(to, VELMORA_UNITY_ID::recordCount<ChartVertex>(p.records));
            for (std::size_t i = from; i < to; ++i) {
                const ChartVertex v = VELMORA_UNITY_ID::recordAt<ChartVertex>(p.records, i);
                place(v.position.x, v.position.y, u.xScale, u.xOffset, u.yScale, u.yOffset,
                      VELMORA_UNITY_ID::kReachPad);
            }
        } else if (p.pipeline == Pipeline::Line) {
            const LineUniforms& u = p.lineUniformValues;
            to = std::min(to, VELMORA_UNITY_ID::recordCount<LineSegment>(p.records));
            for (std::size_t i = from; i < to; ++i) {
                const LineSegment seg = VELMORA_UNITY_ID::recordAt<LineSegment>(p.records, i);
                // Widened in points on both sides, with the smoothing pad.
                const double pad =
                    (double(seg.halfWidth) + 1) * std::max(sx, sy) + VELMORA_UNITY_ID::kReachPad;
                place(seg.p.x, seg.p.y, u.xScale, u.xOffset, u.yScale, u.yOffset, pad);
                place(seg.q.x, seg.q.y, u.xScale, u.xOffset, u.yScale, u.yOffset, pad);
            }
        } else {
            r.placed = false;
        }
        return r;
    };
    constexpr std::size_t kAll = std::numeric_limits<std::size_t>::max();
    VELMORA_UNITY_ID::Reach changed;
    for (std::size_t i = 0; i < now.passes.size(); ++i) {
        const PassPrint& a = before.passes[i];
        const PassPrint& b = now.passes[i];
        if (a.skip && b.skip) continue;
        if (b.source != Source::Ring || a.source != Source::Ring) {
            if (a.sameStatic(b)) continue;
            // A rebuilt list drawn the same way: where its records changed.
            if (a.source != b.source || !a.copied || !b.copied || !a.sameMapping(b)) return whole;
            const std::size_t size =
                b.pipeline == Pipeline::Line ? sizeof(LineSegment) : sizeof(ChartVertex);
            const std::size_t na = a.skip ? 0 : a.records.size() / size;
            const std::size_t nb = b.skip ? 0 : b.records.size() / size;
            const std::size_t common = std::min(na, nb);
            const auto* ra = a.records.data();
            const auto* rb = b.records.data();
            const std::size_t head = VELMORA_UNITY_ID::equalHead(ra, rb, common * size) / size;
            // Records equal from the ends, of those after the equal head.
            const std::size_t tail = VELMORA_UNITY_ID::equalTail(ra + na * size, rb + nb * size,
                                                                 (common - head) * size) /
                                     size;
            changed.add(reachOf(a, head, na - tail));
            changed.add(reachOf(b, head, nb - tail));
            if (!changed.placed) return whole;
            continue;
        }
        if (!a.sameMapping(b)) return whole;
        if (a.skip == b.skip && a.records == b.records) continue;
        changed.add(reachOf(a, 0, kAll));
        changed.add(reachOf(b, 0, kAll));
        if (!changed.placed) return whole;
    }
    Damage d;
    d.whole = false;
    if (changed.empty()) return d;
    const int x0 = std::max(vp[0], int(std::floor(changed.x0)));
    const int y0 = std::max(vp[1], int(std::floor(changed.y0)));
    const int x1 = std::min(vp[0] + vp[2], int(std::ceil(changed.x1)));
    const int y1 = std::min(vp[1] + vp[3], int(std::ceil(changed.y1)));
    if (x1 <= x0 || y1 <= y0) return d;
    // Most of the view: drawing it whole costs the same.
    if (double(x1 - x0) * (y1 - y0) > 0.6 * double(vp[2]) * vp[3]) return whole;
    d.x = x0;
    d.y = y0;
    d.w = x1 - x0;
    d.h = y1 - y0;
    return d;
}

}  // namespace velmora
