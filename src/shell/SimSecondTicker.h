#pragma once

// One process-wide beat on the whole seconds of the system clock, for the
// simulator's live figures: the engine does not publish new last prices, so
// its open P&L is read again on every beat (SimReadings) for the panel and
// the chart's pills alike. Each beat arms the next for the following whole
// second, so the beats never drift. Main thread only.

#include <QObject>
#include <QTimer>

namespace velmora {

class SimSecondTicker : public QObject {
    Q_OBJECT

public:
    static SimSecondTicker& shared();

    // Milliseconds from `epochMs` to the next whole second (1 to 1000).
    static int msToNextSecond(qint64 epochMs);
    int beats() const { return beats_; }

Q_SIGNALS:
    void second();

private:
    SimSecondTicker();
    void arm();

    QTimer timer_;
    int beats_ = 0;
};

}  // namespace velmora
