#include "panels/CurveDecimation.h"

#include <algorithm>
#include <cmath>

namespace velmora {

bool CurveDecimation::dense(std::span<const QPointF> run, double perColumn) {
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

}  // namespace velmora
