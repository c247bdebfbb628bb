/*
 * Holds the fast-changing state of a pane and tells views about it through signals. Each setter
 * stores its value before emitting, so a directly connected slot already reads the new state. Only
 * setVp skips an equal value; the other setters signal on every call.
 */
#include "state/PaneCompanions.h"

#include "state/AppModel.h"

#include <algorithm>

namespace velmora {

void CrosshairState::setMousePoint(std::optional<QPointF> point) {
    mousePoint_ = point;
    Q_EMIT changed();
}

void CrosshairState::setOscHoverPoint(std::optional<QPointF> point) {
    oscHoverPoint_ = point;
    Q_EMIT changed();
}

// The chart's mouse point wins when both points are set.
std::optional<double> CrosshairState::crossX() const {
    if (mousePoint_) return mousePoint_->x();
    if (oscHoverPoint_) return oscHoverPoint_->x();
    return std::nullopt;
}

void ViewportState::setVp(const Viewport& vp) {
    if (vp == vp_) return;
    vp_ = vp;
    Q_EMIT vpChanged();
}

void ViewportState::setBarLabels(std::vector<BarLabel> labels) {
    barLabels_ = std::move(labels);
    Q_EMIT barLabelsChanged();
}

void DualLink::setSyncOn(bool on) {
    syncOn_ = on;
    Q_EMIT syncOnChanged();
}

// The links are QPointers, so a destroyed pane reads as null here instead of dangling.
AppModel* DualLink::peer(const AppModel* model) const {
    if (model == nullptr) return nullptr;
    if (primary_ && primary_.data() == model) return secondary_.data();
    if (secondary_ && secondary_.data() == model) return primary_.data();
    return nullptr;
}

void HfpState::setSamples(std::vector<HfpSample> samples) {
    samples_ = std::move(samples);
    Q_EMIT samplesChanged();
}

void HfpState::append(HfpSample sample, double retentionSec) {
    const double cutoff = sample.t - retentionSec;
    // Drops only the leading run of old samples, so it relies on ascending times. With a new
    // sample at 1000 and 300 s retention, one at 700 stays and one at 699 goes.
    samples_.erase(samples_.begin(),
                   std::find_if(samples_.begin(), samples_.end(),
                                [cutoff](const HfpSample& s) { return s.t >= cutoff; }));
    samples_.push_back(std::move(sample));
    Q_EMIT samplesChanged();
}

void HfpState::setWindowMin(int minutes) {
    windowMin_ = minutes;
    Q_EMIT windowMinChanged();
}

}  // namespace velmora
