#pragma once
// Curves with more points than pixel columns: a run of points in rising x is
// cut down to the lowest and highest point of each pixel column, kept in
// their order along the run (the column's first and last too where the run
// enters and leaves it elsewhere), so that straight segments through them
// colour the same pixels, within one, as the whole run does. Plain values in,
// plain values out.

#include <QPointF>
#include <QPolygonF>

#include <span>

namespace velmora {

class CurveDecimation {
public:
    CurveDecimation() = delete;

    // Whether a run is worth cutting down: more than `perColumn` points for
    // each pixel column it spans.
    static bool dense(std::span<const QPointF> run, double perColumn = 2);

    // At most four points a column: first, lowest, highest, last, in run order
    // and without repeats. Points must come in non-falling x.
    static QPolygonF columns(std::span<const QPointF> run);
};

}  // namespace velmora
