// The chart view's side of the synthetic drag and the benchmark: it hands the
// driver its renderer, size and live refresh, and calls it on entering a
// window (PerfDrive.h has the timeline).

#include "chart/ChartView.h"

#include <QPointer>

namespace velmora {

void ChartView::makeDriver() {
    PerfDriver::Target target;
    target.renderer = [this]() -> ChartViewState* { return renderer_.get(); };
    target.viewHeight = [this] { return static_cast<double>(height()); };
    target.viewWidth = [this] { return static_cast<double>(width()); };
    target.beginLiveRefresh = [this](double holdFor) { beginLiveRefresh(holdFor); };
    // Runs after the warm-up, when this view may be gone.
    target.datasetSummary = [view = QPointer<ChartView>(this)]() -> std::optional<QString> {
        if (!view || !view->renderer()) return std::nullopt;
        return view->renderer()->benchDataSummary();
    };
    driver_ = std::make_unique<PerfDriver>(std::move(target), options_.drive);
}

void ChartView::startDriverIfRequested() {
    driver_->startDriverIfRequested();
}

void ChartView::startPerfDrive() {
    driver_->startPerfDrive();
}

}  // namespace velmora
