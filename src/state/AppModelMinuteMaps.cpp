// Per-minute data drawn on the chart: bubbles and triangles, the oscillator
// series, session and support/resistance lines, and the 3D surface.

#include "state/AppModel.h"

#include "feed/SessionLines.h"

namespace velmora {

void AppModel::republishMarkers() {
    bubblePts_.clear();
    for (const auto& [minute, points] : bubbleByMin_)
        bubblePts_.insert(bubblePts_.end(), points.begin(), points.end());
    trianglePts_.clear();
    for (const auto& [minute, points] : triByMin_)
        trianglePts_.insert(trianglePts_.end(), points.begin(), points.end());
    Q_EMIT markersChanged();
}

void AppModel::scheduleOscRebuild() {
    if (oscRebuildScheduled_) return;
    oscRebuildScheduled_ = true;
    later(8, [this] {
        oscRebuildScheduled_ = false;
        oscLines_ = OscParser::build(oscByMin_);
        Q_EMIT oscLinesChanged();
    });
}

void AppModel::rebuildSRLines() {
    srLines_ = SessionLines::build(candles_, srSessions_, sessionHHMM());
    srLinesCandleCount_ = std::int64_t(candles_.size());
    Q_EMIT overlaysChanged();
}

void AppModel::rebuildSRLinesIfBarChanged() {
    if (srLinesCandleCount_ != std::int64_t(candles_.size())) rebuildSRLines();
}

void AppModel::rebuild3D(bool) {}

}  // namespace velmora
