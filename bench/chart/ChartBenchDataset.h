#pragma once

// A seeded synthetic chart of a given size for the chart benchmark: candles,
// strikes, bubbles and triangles, levels, and ten overlay series, in the
// proportions a busy futures chart has.

#include "chart/ChartView.h"
#include "chart/GpuRecords.h"
#include "feed/Records.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace velmora {

struct ChartBenchDataset {
    QString size;  // "S", "M" or "L"
    ChartView::Inputs inputs;
    // Overlay geometry of the ten series, as the pane hands it to the renderer.
    std::vector<LineSegment> overlayLines;
    std::vector<ChartViewState::ChartVertex> second;
    std::vector<LineSegment> secondBorders;

    // 500, 5000 and 50000 candles; none for another size name.
    static std::optional<int> candlesFor(const QString& size);
    static ChartBenchDataset make(const QString& size, int candles, std::uint64_t seed);
};

}  // namespace velmora
