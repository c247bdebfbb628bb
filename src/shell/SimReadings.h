#pragma once

// The simulator's open P&L as last read, one reading for every view of an
// engine: the chart's position pills, the panel's position rows and its
// account bar take their figures from here, never from the engine at a
// moment of their own. A reading is taken on every change the engine
// publishes and on each whole second of the shared beat (the engine does not
// publish new last prices); the views repaint on `changed`, all in the same
// pass, so one screen never shows two P&Ls for one position. Main thread
// only.

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

namespace velmora {

class SimEngine;

class SimReadings : public QObject {
    Q_OBJECT

public:
    // The readings of `engine`, made on first use and gone with it.
    static SimReadings& of(SimEngine& engine);

    // The unrealised P&L of `sym` at the last reading; 0 without a position.
    double unrealized(const QString& sym) const { return open_.value(sym, 0.0); }
    int readings() const { return readings_; }

Q_SIGNALS:
    // A new reading was taken.
    void changed();

private:
    explicit SimReadings(SimEngine& engine);
    void read();

    QPointer<SimEngine> engine_;
    QHash<QString, double> open_;
    int readings_ = 0;
};

}  // namespace velmora
