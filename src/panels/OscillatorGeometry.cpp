/*
 * Maps timed values onto the bars of a chart, so that a point is placed by the bar its time bucket
 * belongs to and not by its own second. A caller takes the bucket length from bucketFor, passes it
 * to window, and hands that result with the same bucket to pieces, while stale needs only the
 * window's gap. Bars and points must rise in time, because the lookups are binary searches and
 * forward walks. No state is kept between calls.
 */
#include "panels/OscillatorGeometry.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace velmora {

namespace {

// Beyond 2^53 a double no longer holds every integer and the conversion to
// int64 may overflow; such a value is treated as having no integer form.
constexpr double kIntLimit = 9007199254740992.0;

// Drops the fraction toward zero, so 10.7 gives 10 and -0.7 gives 0. The finite test and the limit
// come before the cast, which is undefined for values int64 cannot hold.
std::optional<std::int64_t> truncated(double v) {
    if (!std::isfinite(v) || std::fabs(v) > kIntLimit) return std::nullopt;
    return static_cast<std::int64_t>(v);
}

// Integer division truncating toward zero, as the bar buckets are keyed.
std::int64_t bucketKey(std::int64_t t, std::int64_t bucket) { return t / bucket; }

}  // namespace

// With H = 300, a value of 75 gives 300 * (1 - 225 / 300) = 75. Values beyond the range land
// outside the strip and are not pinned to its edge.
double OscillatorGeometry::yFor(double v, double H) {
    const double y = H * (1.0 - (v + kRange) / (2 * kRange));
    return std::clamp(y, -kYLimit, kYLimit);
}

// The floor of one minute keeps the bucket at 60 or more, so dividing by it cannot fail for a
// timeframe of zero.
std::int64_t OscillatorGeometry::bucketFor(int timeframeMin) {
    return std::int64_t(std::max(timeframeMin, 1)) * 60;
}

std::optional<std::int64_t> OscillatorGeometry::indexFor(std::span<const Candle> candles,
                                                         std::int64_t t, std::int64_t bucket) {
    // With a bucket of 300, t = 1000 gives key 900, and only a bar at exactly 900 matches.
    const std::int64_t key = bucketKey(t, bucket) * bucket;
    std::size_t a = 0;
    std::size_t b = candles.size();
    while (a < b) {
        const std::size_t mid = (a + b - 1) / 2;
        const std::int64_t bt = candles[mid].time;
        if (bt == key) return std::int64_t(mid);
        if (bt > key)
            b = mid;
        else
            a = mid + 1;
    }
    return std::nullopt;
}

std::optional<OscillatorGeometry::Window> OscillatorGeometry::window(
    std::span<const Candle> candles, const Viewport& vp, std::int64_t bucket) {
    // Written as a negated comparison so that a NaN count is refused too.
    if (!(vp.count > 0) || candles.size() < 2) return std::nullopt;
    const std::optional<std::int64_t> first = truncated(vp.first);
    const std::optional<std::int64_t> last = truncated(vp.first + vp.count);
    if (!first || !last) return std::nullopt;
    Window w;
    // Two spare bars on each side let a line run past the visible edge. A first of 10.7 and a
    // count of 50 give lo 8 and hi 62.
    w.lo = *first - 2;
    w.hi = *last + 2;
    const auto top = std::int64_t(candles.size()) - 1;
    // Only the copies used to read bar times are clamped; lo and hi may lie outside the array, as
    // when the view is panned past the newest bar.
    const std::int64_t loC = std::clamp<std::int64_t>(w.lo, 0, top);
    const std::int64_t hiC = std::clamp<std::int64_t>(w.hi, 0, top);
    w.tStart = candles[std::size_t(loC)].time - 2 * bucket;
    w.tEnd = candles[std::size_t(hiC)].time + 2 * bucket;
    // Four buckets, but at least half an hour: one-minute bars get 1800 seconds, 15-minute bars
    // 3600.
    w.gap = std::max<std::int64_t>(4 * bucket, 1800);
    return w;
}

std::vector<std::vector<QPointF>> OscillatorGeometry::pieces(std::span<const OscPt> points,
                                                             std::span<const Candle> candles,
                                                             const Window& w, const Viewport& vp,
                                                             std::int64_t bucket, bool breaksAtGaps,
                                                             double W, double H, Ends* ends) {
    std::vector<std::vector<QPointF>> out;
    const auto from = std::lower_bound(points.begin(), points.end(), w.tStart,
                                       [](const OscPt& p, std::int64_t t) { return p.t < t; });
    std::optional<std::int64_t> prevT;
    // Points and bars both rise in time, so each point's bar is found by
    // walking on from the previous one's rather than by a search per point.
    std::size_t bar = 0;
    if (from != points.end()) {
        const std::int64_t key = bucketKey(from->t, bucket) * bucket;
        bar = std::size_t(std::lower_bound(candles.begin(), candles.end(), key,
                                           [](const Candle& c, std::int64_t t) { return c.time < t; }) -
                          candles.begin());
    }
    std::optional<std::span<const OscPt>::iterator> firstDrawn;
    std::optional<std::span<const OscPt>::iterator> lastDrawn;
    for (auto it = from; it != points.end(); ++it) {
        const OscPt& p = *it;
        if (p.t > w.tEnd) break;
        const auto next = it + 1;
        // Only the last point of a bucket counts. This test precedes the finite check, so a bucket
        // whose last value is NaN draws nothing, even if earlier values in it were finite.
        if (next != points.end() && bucketKey(next->t, bucket) == bucketKey(p.t, bucket)) continue;
        if (!std::isfinite(p.v)) continue;
        const std::int64_t key = bucketKey(p.t, bucket) * bucket;
        while (bar < candles.size() && candles[bar].time < key) ++bar;
        if (bar == candles.size() || candles[bar].time != key) continue;
        const auto idx = std::int64_t(bar);
        if (idx < w.lo || idx > w.hi) continue;
        // On a grid of 1/1024 pixel: a pan by whole pixels then moves every
        // point by exactly that much, where the bar arithmetic alone would
        // round differently at the new place, and tip edges and columns.
        const double x =
            std::round(std::clamp(W * (double(idx) - vp.first) / vp.count, -kYLimit, kYLimit) *
                       kXGrid) /
            kXGrid;
        const QPointF pt(x, yFor(p.v, H));
        // The first drawn point opens a piece here, which is what makes out.back() valid below.
        // The gap is measured between the points' own times, not their bars.
        if (!prevT || (breaksAtGaps && p.t - *prevT > w.gap)) out.emplace_back();
        out.back().push_back(pt);
        prevT = p.t;
        if (!firstDrawn) firstDrawn = it;
        lastDrawn = it;
    }
    // When nothing was drawn, the caller's Ends keep the values they came with.
    if (ends && firstDrawn) {
        // A neighbour that would not be drawn itself (no value, no bar)
        // counts as one: the answer may say "goes on" when it does not.
        const auto joins = [&](std::int64_t a, std::int64_t b) {
            return !breaksAtGaps || b - a <= w.gap;
        };
        auto before = *firstDrawn;
        // Earlier points in the first drawn point's bucket were passed over in its favour, so they
        // are stepped across; otherwise they would count as a line going on to the left.
        const std::int64_t firstKey = bucketKey((*firstDrawn)->t, bucket);
        while (before != points.begin() && bucketKey((before - 1)->t, bucket) == firstKey) --before;
        ends->before = before != points.begin() && joins((before - 1)->t, (*firstDrawn)->t);
        const auto after = *lastDrawn + 1;
        ends->after = after != points.end() && joins((*lastDrawn)->t, after->t);
    }
    return out;
}

// The values must be finite, since a NaN would break the ordering the sort relies on. Equal
// heights keep their table order.
std::vector<double> OscillatorGeometry::stackPills(std::span<const double> ys, double H,
                                                   std::vector<std::size_t>* order) {
    std::vector<std::size_t> idx(ys.size());
    std::iota(idx.begin(), idx.end(), std::size_t(0));
    std::stable_sort(idx.begin(), idx.end(), [&](std::size_t a, std::size_t b) { return ys[a] < ys[b]; });
    std::vector<double> out;
    out.reserve(ys.size());
    for (std::size_t i : idx) out.push_back(ys[i]);
    for (std::size_t i = 1; i < out.size(); ++i)
        if (out[i] < out[i - 1] + 20) out[i] = out[i - 1] + 20;
    // The whole stack moves, so the spacing holds. For H = 100, centres 90 and 95 become 90 and
    // 110, then move up 21 to 69 and 89. The top is fitted last and wins when both cannot hold:
    // for H = 30, 10 and 12 end at 11 and 31.
    if (!out.empty()) {
        const double down = (out.back() + 9) - (H - 2);
        if (down > 0)
            for (double& y : out) y -= down;
        const double up = 2 - (out.front() - 9);
        if (up > 0)
            for (double& y : out) y += up;
    }
    if (order) *order = std::move(idx);
    return out;
}

QString OscillatorGeometry::legendValue(std::span<const OscPt> points) {
    if (points.empty()) return QStringLiteral("--");
    // Rounding first makes 99.6 show as 100 where truncation alone would give 99.
    const std::optional<std::int64_t> v = truncated(std::round(points.back().v));
    if (!v) return QStringLiteral("--");
    return QString::number(*v);
}

bool OscillatorGeometry::stale(std::span<const OscPt> points, std::span<const Candle> candles,
                               const Window& w) {
    if (points.empty() || candles.empty()) return false;
    // The comparison is strict: a point exactly one gap behind the newest bar is still current.
    return candles.back().time - points.back().t > w.gap;
}

QString OscillatorGeometry::staleLegendValue(std::span<const OscPt> points,
                                             std::span<const Candle> candles) {
    const QString value = legendValue(points);
    if (points.empty()) return value;
    const QDateTime at = QDateTime::fromSecsSinceEpoch(points.back().t);
    // Both dates are taken in local time; without bars there is no day to compare with, so the
    // date is shown.
    const bool sameDay = !candles.empty() &&
                         QDateTime::fromSecsSinceEpoch(candles.back().time).date() == at.date();
    return value + QStringLiteral(" \u00b7 ") +
           at.toString(sameDay ? QStringLiteral("HH:mm") : QStringLiteral("MM/dd HH:mm"));
}

std::vector<int> OscillatorGeometry::scaleValues(double H) {
    std::vector<int> out;
    for (int v = -150; v <= 150; v += 50) {
        const double y = yFor(v, H);
        // For H = 300, 150 falls at y 0 and -150 at y 300, outside 8 to 296, which leaves -100 to
        // 100.
        if (y >= 8 && y <= H - 4) out.push_back(v);
    }
    return out;
}

}  // namespace velmora
