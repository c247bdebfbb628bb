/*
 * Turns overlay series into line segments and coloured triangles placed by bar index along x and
 * by value along y. Each builder walks its points in order and appends to the caller's list,
 * skipping what cannot be drawn, such as a step across a gap. Times are mapped to bar indices by
 * binary search, so the candles must be sorted by time.
 */
#include "chart/OverlayGeometry.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace velmora {

namespace {
namespace VELMORA_UNITY_ID {

// Neighbouring bars are 1 apart and pass; a single missing bar makes the step 2 and breaks the
// line.
constexpr double kMaxStep = 1.5;       // a larger step between points is a gap
constexpr double kMaxDashPieces = 64;  // per segment of a dashed series
// A dashed level: a bar's half on, about a bar apart.
constexpr LineSegment::Dash kLevelDash{0.46f, 0.92f};

// Index of the bar in force at time t, clamped to the first and last bar. The list must not be
// empty. With bars at 100, 200 and 300, a time of 250 finds 300 as the first later bar (index 2)
// and gives 1; a time of exactly 200 gives 1 as well.
double barPosition(const std::vector<Candle>& candles, std::int64_t t) {
    const std::size_t n = candles.size();
    if (t <= candles.front().time) return 0;
    if (t >= candles.back().time) return static_cast<double>(n - 1);
    const auto it = std::upper_bound(candles.begin(), candles.end(), t,
                                     [](std::int64_t v, const Candle& c) { return v < c.time; });
    return static_cast<double>((it - candles.begin()) - 1);
}

}  // namespace VELMORA_UNITY_ID
}  // namespace

void OverlayGeometry::polyline(std::vector<LineSegment>& out, const std::vector<OvPoint>& pts,
                               double width, const Float4& color, std::optional<Dash> dash) {
    if (pts.size() < 2) return;
    const double h = width / 2;
    // A part at or below zero (or not a number) would never advance or would
    // draw its pieces backwards: such a series is drawn solid.
    if (dash && !(dash->on > 0 && dash->off > 0)) dash.reset();
    for (std::size_t i = 0; i + 1 < pts.size(); ++i) {
        const OvPoint& p = pts[i];
        const OvPoint& q = pts[i + 1];
        const double dx = q.idx - p.idx;
        // Written as !(dx > 0) so that a NaN step is skipped along with repeated and backward
        // points.
        if (dx > VELMORA_UNITY_ID::kMaxStep || !(dx > 0)) continue;
        const double period = dash ? dash->on + dash->off : 0;
        // A pattern finer than this many pieces per segment cannot be told
        // from a solid line at any zoom the chart allows, and would only
        // shimmer: the segment is drawn solid.
        if (!dash || dx / period > VELMORA_UNITY_ID::kMaxDashPieces) {
            appendRibbon(out, p.idx, p.v, q.idx, q.v, h, color);
            continue;
        }
        // The pattern starts again at every point.
        appendRibbon(out, p.idx, p.v, q.idx, q.v, h, color,
                     {static_cast<float>(dash->on), static_cast<float>(period)});
    }
}

void OverlayGeometry::hfPolyline(std::vector<LineSegment>& out,
                                 const std::vector<OvColorPoint>& pts, double width,
                                 const Float4& blue, const Float4& red) {
    if (pts.size() < 2) return;
    const double h = width / 2;
    for (std::size_t i = 0; i + 1 < pts.size(); ++i) {
        const OvColorPoint& p = pts[i];
        const OvColorPoint& q = pts[i + 1];
        if (q.idx - p.idx > VELMORA_UNITY_ID::kMaxStep) continue;
        if (p.positive == q.positive) {
            appendRibbon(out, p.idx, p.v, q.idx, q.v, h, p.positive ? blue : red);
            continue;
        }
        // Where the segment meets the base line, as a fraction of the way from p to q. From 2 to
        // -1 over a base of 0, u is (0 - 2) / (-1 - 2), about 0.67, so the colour changes two
        // thirds along. A nearly flat segment would divide by almost nothing and is split in the
        // middle.
        const double u = std::abs(q.v - p.v) > 1e-9 ? (p.base - p.v) / (q.v - p.v) : 0.5;
        const double cx = p.idx + u * (q.idx - p.idx);
        const double cy = p.base;
        appendRibbon(out, p.idx, p.v, cx, cy, h, p.positive ? blue : red);
        appendRibbon(out, cx, cy, q.idx, q.v, h, q.positive ? blue : red);
    }
}

void OverlayGeometry::srLines(std::vector<LineSegment>& out, const std::vector<OverlayLine>& lines,
                              const std::vector<Candle>& candles, double opacity) {
    if (candles.empty() || lines.empty()) return;
    const Float4 colour{0.667f, 0.667f, 0.667f,
                        static_cast<float>(std::min(std::max(opacity, 0.0), 1.0))};
    const double h = 0.5;
    const double last = static_cast<double>(candles.size() - 1);
    for (const OverlayLine& line : lines) {
        if (!std::isfinite(line.price)) continue;
        const double x0 = VELMORA_UNITY_ID::barPosition(candles, line.startTime);
        double x1 = last;
        if (line.endTime) {
            // A line that ended by the first bar has nothing to show; barPosition() alone would
            // clamp its end to index 0.
            if (*line.endTime <= candles.front().time) continue;
            x1 = VELMORA_UNITY_ID::barPosition(candles, *line.endTime);
        }
        // Clamping can bring both ends onto one bar, for instance when a line starts at or after
        // the last bar; no segment is made then.
        if (!(x0 < x1)) continue;
        const LineSegment::Dash dash =
            line.dashed ? VELMORA_UNITY_ID::kLevelDash : LineSegment::Dash{};
        appendRibbon(out, x0, line.price, x1, line.price, h, colour, dash);
    }
}

void OverlayGeometry::appendSecondCandles(std::vector<ChartVertex>& out,
                                          const std::vector<OvCandle>& pts,
                                          std::vector<LineSegment>& borders) {
    if (pts.empty()) return;
    // Room for the most a candle can need: two wicks and a body, three rectangles of six vertices.
    out.reserve(out.size() + 18 * pts.size());
    auto v = [](float x, float y, Rgba8 c) { return ChartVertex{{x, y}, c}; };
    auto rect = [&](float x0, float x1, float top, float bottom, Rgba8 c) {
        out.push_back(v(x0, top, c));
        out.push_back(v(x0, bottom, c));
        out.push_back(v(x1, bottom, c));
        out.push_back(v(x0, top, c));
        out.push_back(v(x1, bottom, c));
        out.push_back(v(x1, top, c));
    };
    for (const OvCandle& c : pts) {
        const float x = static_cast<float>(c.idx);
        const double topD = std::max(c.o, c.c), bottomD = std::min(c.o, c.c);
        const float top = static_cast<float>(topD), bottom = static_cast<float>(bottomD);
        const bool rising = c.o <= c.c;
        const Float4 wick{1, 0.478f, 0, rising ? 0.85f : 1.0f};
        // A wick is added only where it reaches past the body, and it stops at the body's edge, so
        // the translucent parts do not overlap and blend twice.
        if (topD < c.h) rect(x - 0.05f, x + 0.05f, static_cast<float>(c.h), top, wick);
        if (c.l < bottomD) rect(x - 0.05f, x + 0.05f, bottom, static_cast<float>(c.l), wick);
        rect(x - 0.3f, x + 0.3f, top, bottom, Float4{1, 0.478f, 0, rising ? 0.85f : 0.4f});
        // A falling body is filled faintly (alpha 0.4), so an opaque outline goes into the
        // separate line list to keep its edge visible.
        if (!rising) {
            ChartViewState::appendBodyOutline(borders, x, 0.3, c.o, c.c, Float4{1, 0.478f, 0, 1});
        }
    }
}

std::vector<OverlayGeometry::ChartVertex> OverlayGeometry::secondCandles(
    const std::vector<OvCandle>& pts, std::vector<LineSegment>& borders) {
    std::vector<ChartVertex> out;
    appendSecondCandles(out, pts, borders);
    return out;
}

}  // namespace velmora
