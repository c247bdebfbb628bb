#include "shell/SimSecondTicker.h"

#include <QDateTime>

namespace velmora {

SimSecondTicker& SimSecondTicker::shared() {
    static SimSecondTicker* ticker = new SimSecondTicker();
    return *ticker;
}

int SimSecondTicker::msToNextSecond(qint64 epochMs) {
    const qint64 into = ((epochMs % 1000) + 1000) % 1000;
    return int(1000 - into);
}

SimSecondTicker::SimSecondTicker() {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] {
        ++beats_;
        arm();
        Q_EMIT second();
    });
    arm();
}

void SimSecondTicker::arm() {
    // A timer can fire a hair early; aiming 1 ms past the second keeps the
    // beat on the far side of it.
    timer_.start(msToNextSecond(QDateTime::currentMSecsSinceEpoch()) + 1);
}

}  // namespace velmora
