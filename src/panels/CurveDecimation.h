#pragma once
// Curves with more points than pixel columns: a run of points in rising x is
// cut down to the lowest and highest point of each pixel column, kept in
// their order along the run (the column's first and last too where the run
// enters and leaves it elsewhere), so that straight segments through them
// colour the same pixels, within one, as the whole run does. Plain values in,
// plain values out.

#include <QLineF>
#include <QList>
#include <QPointF>
#include <QPolygonF>

#include <span>
#include <vector>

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

    // The segments joining a run's points in turn; none for fewer than two.
    static QList<QLineF> segments(const QPolygonF& run);

    // A run cut into vertical strips `width` pixel columns wide, each with
    // the points [first, last) whose line can reach into it: every point
    // within `reach` of the strip and two more on each side, so that a line
    // smoothed through them and clipped to the strip colours exactly the
    // pixels the whole line colours there. The raster painter strokes many
    // short outlines far faster than one long one. Points must come in
    // non-falling x.
    struct Strip {
        int x0 = 0;
        int width = 0;
        std::size_t first = 0;
        std::size_t last = 0;
    };
    static std::vector<Strip> strips(std::span<const QPointF> run, int width, double reach);
};

}  // namespace velmora
