#pragma once

// The live open P&L of one root, in whole tick values, teal when it shows no
// minus sign and red otherwise: the engine's latest reading (SimReadings),
// the one the chart's position pill shows too. Muted while it is the figure
// the market closed on.

#include "panels/SimTweenLabel.h"

namespace velmora {

class SimEngine;

class SimPnLText : public SimTweenLabel {
    Q_OBJECT

public:
    SimPnLText(SimEngine& engine, QString sym, QWidget* parent = nullptr);

    const QString& sym() const { return sym_; }
    // The text and colour of a value of `sym`.
    static QString format(const QString& sym, double value);
    static QColor color(const QString& sym, double value);

    void refresh();

private:
    SimEngine& engine_;
    QString sym_;
    bool atClose_ = false;
};

}  // namespace velmora
