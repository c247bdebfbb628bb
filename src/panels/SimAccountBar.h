#pragma once

// The account figures at the top of the simulator panel: BALANCE, EQUITY and
// DAY P&L of the whole account, easing to new values. They are re-read on
// every engine signal and on each whole second, since the unrealised part
// moves with prices the engine does not publish.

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

private:
    TweenNumberLabel* column(const QString& label);
    void scheduleRefresh();

    SimEngine& engine_;
    TweenNumberLabel* balance_ = nullptr;
    TweenNumberLabel* equity_ = nullptr;
    TweenNumberLabel* dayPnL_ = nullptr;
    bool refreshScheduled_ = false;
};

}  // namespace velmora
