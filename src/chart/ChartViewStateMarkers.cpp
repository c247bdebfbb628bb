// Bubble and triangle markers: one static buffer whose radius and alpha the
// marker shader scales with the zoom, so pan and zoom never rebuild it.

#include "chart/ChartViewState.h"
#include "chart/Perf.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace velmora {

namespace {
namespace VELMORA_UNITY_ID {

// Ranks 0, 1 and 2 weigh 1, 0.7 and 0.5. A rank outside that range, negative ones included, weighs
// the same as rank 2.
float rankWeight(std::int64_t rank) {
    static constexpr std::array<float, 3> kWeights{1.0f, 0.7f, 0.5f};
    return rank >= 0 && rank <= 2 ? kWeights[static_cast<std::size_t>(rank)] : 0.5f;
}

// Bar index of a minute: the bar at or before it, clamped to the chart.
float barIndexOf(const std::vector<Candle>& candles, std::int64_t m) {
    // The candles must not be empty and must be sorted by time, as front() and the binary search
    // rely on it.
    const std::size_t n = candles.size();
    if (m <= candles.front().time) return 0;
    if (m >= candles.back().time) return static_cast<float>(n - 1);
    // Finds the first bar later than m and steps one back. With bars at 100, 101 and 105, minute
    // 103 finds index 2 and gives 1.
    const auto it = std::upper_bound(candles.begin(), candles.end(), m,
                                     [](std::int64_t t, const Candle& c) { return t < c.time; });
    return static_cast<float>((it - candles.begin()) - 1);
}

}  // namespace VELMORA_UNITY_ID
}  // namespace

// Sizes the buffer, writes the bubbles and then the triangles through one cursor, and hands it
// over with endStatic. When nothing is to be drawn, the same path runs with a count of 0, so old
// markers do not stay.
void ChartViewState::rebuildMarkers() {
    const double start = clock_();
    markersDirty = false;
    const bool drawn = std::isfinite(etfRatio) && etfRatio != 0 && !candles.empty();
    // Counted first, then written once, where the list is drawn from.
    std::size_t count = 0;
    if (drawn) {
        count = renderCfg.bubblesEnabled ? 6 * bubblePts.size() : 0;
        if (renderCfg.trianglesEnabled) {
            // Has to be the same test as in the writing loop below, or the cursor would end short
            // of the reserved space or run past it.
            for (const TrianglePt& t : trianglePts) count += t.minuteMax > 0 ? 3 : 0;
        }
    }
    markerBubbleVertices = drawn && renderCfg.bubblesEnabled ? 6 * bubblePts.size() : 0;
    markerBubbleArea = 0;
    markerClouds.clear();
    markerClouds.reserve(markerBubbleVertices / 6);
    MarkerVertex* const begin = beginStatic(markers, Source::Markers, count);
    MarkerVertex* out = begin;
    if (count > 0) {
        if (renderCfg.bubblesEnabled) {
            for (const BubblePt& b : bubblePts) {
                // Centres are in bar index and price, while the radius travels apart in the
                // corner's third value. That split lets the view move without new vertices.
                const Float2 centre{VELMORA_UNITY_ID::barIndexOf(candles, b.minuteTs),
                                    static_cast<float>(b.strike * etfRatio)};
                // Radius 20 at a dom of 1, and at least 2. A value that is not finite also becomes
                // 2.
                double r = 20 * b.dom;
                r = std::isfinite(r) ? std::max(r, 2.0) : 2.0;
                // Bigger bubbles are fainter: the base alpha falls from 0.15 at radius 2 to 0.05
                // at 20 and beyond. A dom of 0.55 gives radius 11 and 0.10, which rank 1 lowers to
                // 0.07 before the opacity setting.
                const double alpha = renderCfg.bubbleOpacity *
                                     VELMORA_UNITY_ID::rankWeight(b.rank) *
                                     (0.15 - 0.1 * std::min((r - 2) / 18, 1.0));
                const Float4& base = b.pos ? renderCfg.bubblePos : renderCfg.bubbleNeg;
                const Rgba8 colour = Float4{base.x, base.y, base.z, static_cast<float>(alpha)};
                const float fr = static_cast<float>(r);
                // Area of a square reaching one unit past the radius on each side: radius 11 adds
                // 4 * 12 * 12 = 576.
                markerBubbleArea += 4 * (r + 1) * (r + 1);
                markerClouds.push_back({centre.x, centre.y, fr});
                // The disk's square (the shader cuts the disk out of it):
                // two triangles, corners (-1,-1) (1,-1) (1,1) and (-1,-1)
                // (1,1) (-1,1).
                *out++ = {centre, {-1, -1, fr}, colour};
                *out++ = {centre, {1, -1, fr}, colour};
                *out++ = {centre, {1, 1, fr}, colour};
                *out++ = {centre, {-1, -1, fr}, colour};
                *out++ = {centre, {1, 1, fr}, colour};
                *out++ = {centre, {-1, 1, fr}, colour};
            }
        }
        if (renderCfg.trianglesEnabled) {
            for (const TrianglePt& t : trianglePts) {
                // Written as a negation so that NaN is skipped too, as in the count. It also keeps
                // the division below from meeting zero.
                if (!(t.minuteMax > 0)) continue;
                const Float2 centre{VELMORA_UNITY_ID::barIndexOf(candles, t.minuteTs),
                                    static_cast<float>(t.strike * etfRatio)};
                // Size runs from 2 for no net flow to 20 at the minute's maximum; half of it gives
                // 11. The alpha then falls with size as it does for bubbles.
                const double s = std::min(std::abs(t.net) / t.minuteMax, 1.0) * 18 + 2;
                const double alpha =
                    renderCfg.triangleOpacity * (0.15 - 0.1 * std::min((s - 2) / 18, 1.0));
                const bool up = t.net >= 0;
                const Float4& base = up ? renderCfg.hfCall : renderCfg.hfPut;
                const Rgba8 colour = Float4{base.x, base.y, base.z, static_cast<float>(alpha)};
                // Flips the tip and the base together, so a negative net points the other way. A
                // net of zero counts as up.
                const float d = up ? 1.0f : -1.0f;
                // The negative size tells the shader this is a triangle.
                const float fs = -static_cast<float>(s);
                *out++ = {centre, {0, d, fs}, colour};
                *out++ = {centre, {-1, -d, fs}, colour};
                *out++ = {centre, {1, -d, fs}, colour};
            }
        }
    }
    Q_ASSERT(out == begin + count);
    // The flag was cleared at the start; setting it again makes planFrame retry in the next frame.
    if (!endStatic(markers, Source::Markers, begin, count)) markersDirty = true;
    if (perf) perf->time(QStringLiteral("markers"), (clock_() - start) * 1000);
}

}  // namespace velmora
