#include "chart/FramePacer.h"

#include <algorithm>
#include <cmath>

namespace velmora {

void FramePacer::setRefreshRate(double hz) {
    if (!std::isfinite(hz) || hz <= 0) hz = kDefaultRefresh;
    displayInterval_ = 1 / hz;
}

void FramePacer::noteInput(double now) {
    lastInput_ = std::max(lastInput_, now);
}

bool FramePacer::inputPaced(double now) const {
    return live_ || now - lastInput_ < kInputHold;
}

double FramePacer::intervalAt(double now) const {
    // Never more than one frame a refresh, whatever drives it.
    return inputPaced(now) ? displayInterval_ : std::max(displayInterval_, dataInterval());
}

double FramePacer::delay(double now) const {
    const double wait = lastFrame_ + intervalAt(now) - now;
    return wait > 0 ? wait : 0;
}

}  // namespace velmora
