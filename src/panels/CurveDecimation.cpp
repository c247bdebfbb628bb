/*
 * Thins and slices runs of points so that curves far denser than the pixels stay cheap to stroke.
 * A pixel column is the floor of x: dense counts the columns a run spans, and columns walks the
 * run once, reducing each group that shares a floor to its extremes and ends. The result can go to
 * segments to become separate lines. For smoothed outlines, strips returns index ranges into the
 * run instead of copying points, so the run must outlive their use.
 */
#include "panels/CurveDecimation.h"

#include <algorithm>
#include <cstdint>
#include <cmath>

namespace velmora {

bool CurveDecimation::dense(std::span<const QPointF> run, double perColumn) {
    // The ends alone give the span, which relies on x never falling. From 10.2 to 13.9 is 4
    // columns, so at 2 per column nine points are dense and eight are not.
    if (run.size() < 3) return false;
    const double span = std::floor(run.back().x()) - std::floor(run.front().x()) + 1;
    return double(run.size()) > perColumn * std::max(span, 1.0);
}

QPolygonF CurveDecimation::columns(std::span<const QPointF> run) {
    QPolygonF out;
    if (run.empty()) return out;
    out.reserve(qsizetype(std::min<std::size_t>(run.size(), 4096)));
    std::size_t i = 0;
    while (i < run.size()) {
        const double column = std::floor(run[i].x());
        std::size_t first = i, last = i, lo = i, hi = i;
        for (++i; i < run.size() && std::floor(run[i].x()) == column; ++i) {
            last = i;
            if (run[i].y() < run[lo].y()) lo = i;
            if (run[i].y() > run[hi].y()) hi = i;
        }
        std::size_t picks[] = {first, lo, hi, last};
        // Sorting the indices restores run order and puts repeats side by side: first 5, low 8,
        // high 6, last 8 becomes 5, 6, 8. The starting value of previous matches no index.
        std::sort(std::begin(picks), std::end(picks));
        std::size_t previous = run.size();
        for (std::size_t k : picks) {
            if (k == previous) continue;
            out << run[k];
            previous = k;
        }
    }
    return out;
}

QList<QLineF> CurveDecimation::segments(const QPolygonF& run) {
    QList<QLineF> out;
    if (run.size() < 2) return out;
    out.reserve(run.size() - 1);
    for (qsizetype i = 1; i < run.size(); ++i) out.append(QLineF(run[i - 1], run[i]));
    return out;
}

std::vector<CurveDecimation::Strip> CurveDecimation::strips(std::span<const QPointF> run, int width,
                                                             double reach) {
    std::vector<Strip> out;
    if (run.empty() || width < 1 || !std::isfinite(run.front().x()) || !std::isfinite(run.back().x()))
        return out;
    const double pad = reach + 1;
    const auto startX = std::int64_t(std::floor(run.front().x() - pad));
    const auto endX = std::int64_t(std::ceil(run.back().x() + pad));
    const std::size_t n = run.size();
    std::size_t a = 0;
    std::size_t b = 0;
    for (std::int64_t x0 = startX; x0 < endX; x0 += width) {
        const auto x1 = double(x0 + width);
        // Points left of the strip by more than the reach cannot touch it.
        while (a < n && run[a].x() < double(x0) - pad) ++a;
        // Both ends only move forward, so all strips together cost one pass over the run. With
        // reach 2 the pad is 3, and a strip over 0 to 64 takes x from -3 to 67.
        b = std::max(b, a);
        while (b < n && run[b].x() <= x1 + pad) ++b;
        Strip s;
        s.x0 = int(x0);
        s.width = width;
        s.first = a >= 2 ? a - 2 : 0;
        s.last = std::min(n, b + 2);
        // A strip with no point of its own may still be crossed by the
        // segment from the last point before it to the first after it.
        if (a < n && (b > a || a > 0) && s.last - s.first >= 2) out.push_back(s);
    }
    return out;
}

}  // namespace velmora
