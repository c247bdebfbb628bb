#pragma once

// The account figures at the top of the simulator panel: BALANCE, EQUITY and
// DAY P&L of the whole account. Their open part is the engine's latest
// reading (SimReadings, taken on every engine signal and on each whole
// second, since it moves with prices the engine does not publish), shown as
// read, so that they agree with the position rows and the chart's pills.
// While an open position has no live price (its row says "no live price"),
// EQUITY and DAY P&L, which would carry that price, say the same instead of
// a figure. While the futures market is closed they show the figures the
// market closed on, muted, their names saying "at close".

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
    // Shown in the place of EQUITY and DAY P&L while a root is not live.
    QLabel* equityNotLive() const { return equityNotLive_; }
    QLabel* dayPnLNotLive() const { return dayPnLNotLive_; }
    // The names over the figures ("EQUITY", "EQUITY at close", ...).
    QLabel* equityName() const { return equityName_; }
    QLabel* dayPnLName() const { return dayPnLName_; }
    // The figures shown are the close's.
    bool showsClose() const { return atClose_; }
    static inline const QString kAtClose = QStringLiteral("at close");

    // Reads the engine again.
    void refresh();
    // The open positions' P&L as their rows show it: each tick-rounded, at
    // the engine's latest reading.
    static double openPnL(SimEngine& engine);

private:
    TweenNumberLabel* column(const QString& label, QLabel** notLive = nullptr,
                             QLabel** name = nullptr);
    void showClose(bool atClose);

    SimEngine& engine_;
    TweenNumberLabel* balance_ = nullptr;
    TweenNumberLabel* equity_ = nullptr;
    TweenNumberLabel* dayPnL_ = nullptr;
    QLabel* equityNotLive_ = nullptr;
    QLabel* dayPnLNotLive_ = nullptr;
    QLabel* equityName_ = nullptr;
    QLabel* dayPnLName_ = nullptr;
    bool atClose_ = false;
};

}  // namespace velmora
