#pragma once

// The account figures at the top of the simulator panel: BALANCE, EQUITY and
// DAY P&L of the whole account. They are re-read on every engine signal and
// on each whole second, since the unrealised part moves with prices the
// engine does not publish, and shown as read, so that they agree with the
// position rows read at the same moment.

#include "panels/SimCard.h"

class QLabel;

namespace velmora {

class SimEngine;
class TweenNumberLabel;

class SimAccountBar : public SimCard {
    Q_OBJECT

public:
    static constexpr double kSpeed = 0.05;

    explicit SimAccountBar(SimEngine& engine, QWidget* parent = nullptr);

    TweenNumberLabel* balance() const { return balance_; }
    TweenNumberLabel* equity() const { return equity_; }
    TweenNumberLabel* dayPnL() const { return dayPnL_; }

    // Reads the engine again.
    void refresh();
    // The open positions' P&L as their rows show it: each tick-rounded.
    static double openPnL(const SimEngine& engine);

private:
    TweenNumberLabel* column(const QString& label);

    SimEngine& engine_;
    TweenNumberLabel* balance_ = nullptr;
    TweenNumberLabel* equity_ = nullptr;
    TweenNumberLabel* dayPnL_ = nullptr;
};

}  // namespace velmora
