#pragma once

// The badge on the simulator's position line: the signed size of the open
// position, its unrealised profit or loss and a "✕" (the chart view takes the
// click). The figure is the engine's reading that the simulator panel's
// position row shows too (SimReadings: on every change the engine publishes
// and on each whole second), shown as read, without easing: the pill and the
// row show the same figure from the same prices in the same repaint. Painted
// by the chart overlay; main thread only.

#include "sim/SimEngine.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QString>

class QPainter;

#include <functional>

namespace velmora {

class SimEntryPill : public QObject {
    Q_OBJECT

public:
    static constexpr double kHeight = 18;

    static QColor teal();
    static QColor red();

    // Reads u at once; `repaint` is called when u changes.
    SimEntryPill(SimEngine& engine, QString sym, int qty, std::function<void()> repaint = {});
    ~SimEntryPill() override;

    const QString& sym() const { return sym_; }
    int qty() const { return qty_; }
    void setQty(int qty) { qty_ = qty; }
    double u() const { return u_; }
    // Whether a live market stands behind the figure; without one the pill
    // shows no figure (kNoFigure, grey): a figure of no market would be one
    // the position row refuses to show.
    bool live() const { return live_; }
    static inline const QString kNoFigure = QStringLiteral("—");
    // Takes u from the engine's latest reading.
    void refresh();

    // "+3", "-2": 64-bit, so the most negative size still has a magnitude.
    static QString sizeText(long long qty);
    // Whole tick values of the root (5.0 without a contract spec), halves
    // away from zero, "+" for zero and gains.
    static QString pnlText(double v, const QString& sym);
    // The colour of the figure shown: a loss that rounds to +0.00 is none.
    static QColor pnlColor(double v, const QString& sym) {
        return pnlText(v, sym).startsWith(u'-') ? red() : teal();
    }

    // Natural width.
    double width() const;
    // The pill's width showing `pnl` for a position of `qty`.
    static double widthFor(long long qty, const QString& pnl);
    // Draws the pill with its right edge at `right`, centred on y; returns its
    // rectangle.
    QRectF paint(QPainter& p, double right, double y);
    // The figure as painted.
    QString shownPnl() const { return live_ ? pnlText(u_, sym_) : kNoFigure; }

    // Whether some pill follows the beat: while none is shown, none listens.
    static bool tickRunning();
    static int tickIntervalMs() { return 1000; }

private:
    QPointer<SimEngine> engine_;
    QString sym_;
    int qty_;
    double u_ = 0;
    bool live_ = true;
    std::function<void()> repaint_;
};

}  // namespace velmora
