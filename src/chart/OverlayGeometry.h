#pragma once

// Builders of the overlay series' geometry in chart space: constant-width
// ribbons for lines and triangles for the paired instrument's candles. Built
// once per data change; the line shader keeps the ribbons' width under pan
// and zoom. Each builder appends to a caller-owned list.

#include "chart/ChartViewState.h"
#include "chart/GpuRecords.h"
#include "feed/Records.h"

#include <optional>
#include <utility>
#include <vector>

namespace velmora {

struct OverlayGeometry {
    using ChartVertex = ChartViewState::ChartVertex;
    struct Dash {
        double on = 0;
        double off = 0;
    };

    OverlayGeometry() = delete;

    static void polyline(std::vector<LineSegment>& out, const std::vector<OvPoint>& pts,
                         double width, const Float4& color, std::optional<Dash> dash = {});
    static void hfPolyline(std::vector<LineSegment>& out, const std::vector<OvColorPoint>& pts,
                           double width, const Float4& blue, const Float4& red);
    static void srLines(std::vector<LineSegment>& out, const std::vector<OverlayLine>& lines,
                        const std::vector<Candle>& candles, double opacity);
    static std::vector<ChartVertex> secondCandles(const std::vector<OvCandle>& pts,
                                                  std::vector<LineSegment>& borders);
    // The same, appending to a list the caller keeps between rebuilds.
    static void appendSecondCandles(std::vector<ChartVertex>& out, const std::vector<OvCandle>& pts,
                                    std::vector<LineSegment>& borders);
};

}  // namespace velmora
