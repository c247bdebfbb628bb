#include "chart/FramePacer.h"

#include <algorithm>
#include <cmath>

namespace velmora {

void FramePacer::setRefreshRate(double hz) {
    if (!std::isfinite(hz) || hz <= 0) hz = kDefaultRefresh;
    displayInterval_ = 1 / hz;
    // The fewest beats that span a data interval; a hair under whole (60 Hz
    // against 30) counts as whole.
    dataStride_ = std::max(1, int(std::ceil((1 / kDataRate) / displayInterval_ - 1e-6)));
}

void FramePacer::setBeat(double t) {
    beat_ = t;
    hasBeat_ = true;
}

double FramePacer::beatNear(double t) const {
    if (!hasBeat_) return t;
    return beat_ + std::round((t - beat_) / displayInterval_) * displayInterval_;
}

void FramePacer::noteInput(double now) {
    lastInput_ = std::max(lastInput_, now);
}

bool FramePacer::inputPaced(double now) const {
    return live_ || now - lastInput_ < kInputHold;
}

int FramePacer::strideAt(double now) const {
    return inputPaced(now) ? 1 : dataStride_;
}

double FramePacer::startAt(double now, bool chart) const {
    if (!started_) return now;
    const double stride = strideAt(now) * displayInterval_;
    // Never two frames in one beat; the chart at its own pace.
    const double due = chart ? std::max(lastBeat_ + displayInterval_, lastChartBeat_ + stride)
                             : lastBeat_ + stride;
    return now >= due - kEarly ? now : due;
}

double FramePacer::delay(double now, bool chart) const {
    return startAt(now, chart) - now;
}

void FramePacer::frameStarted(double now, bool chart) {
    if (!hasBeat_) setBeat(now);
    double beat = beatNear(now);
    // Two frames in one beat (the window asked for one): the second keeps
    // the beat, and the next paced frame its distance from it.
    if (started_) beat = std::max(beat, lastBeat_);
    lastBeat_ = beat;
    started_ = true;
    if (chart) chartDrawn();
}

void FramePacer::framePresented(double t) {
    if (!started_ || t < lastBeat_ + displayInterval_ - kEarly) return;
    setBeat(t);
    // The frames before it move onto the display's grid, so that the next
    // ones keep their distance in beats from them.
    lastBeat_ = beatNear(lastBeat_);
    if (lastChartBeat_ > -1e299) lastChartBeat_ = beatNear(lastChartBeat_);
}

}  // namespace velmora
