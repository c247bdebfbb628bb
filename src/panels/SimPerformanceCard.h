#pragma once

// Statistics of the closed round trips, all of them or today's: the equity
// curve, twelve figures and the exit counts with fees. The figures are
// computed only when the trades or the choice change, never per paint.

#include "panels/SimCard.h"
#include "sim/SimEngine.h"

#include <QDate>

#include <array>

class QLabel;

namespace velmora {

class EquityCurve;
class SimPanel;

// A two-segment switch ("All" / "Today").
class SimSegmentedPicker : public QWidget {
    Q_OBJECT

public:
    SimSegmentedPicker(QStringList titles, QWidget* parent = nullptr);
    int index() const { return index_; }
    void setIndex(int index);
    QRect segmentRect(int index) const;
    QSize sizeHint() const override;

Q_SIGNALS:
    void indexChanged(int index);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QStringList titles_;
    int index_ = 0;
};

class SimPerformanceCard : public SimCard {
    Q_OBJECT

public:
    struct Metric {
        QString label;
        QString value;
        QColor color;
    };

    explicit SimPerformanceCard(SimPanel& panel, QWidget* parent = nullptr);

    // The twelve figures of a set of statistics, row by row.
    static std::array<Metric, 12> metrics(const SimEngine::Stats& s);
    // The trades closed on the local calendar day of `now` (epoch seconds).
    static QList<SimEngine::Trade> today(const QList<SimEngine::Trade>& trades, double now);

    bool perfToday() const;
    // Recomputes when the trades changed (`tradesChanged`), the choice
    // changed, or the day turned while Today is chosen.
    void rebuild(bool tradesChanged);
    int computations() const { return computations_; }

    SimSegmentedPicker* picker() const { return picker_; }
    QLabel* noneLabel() const { return none_; }
    QWidget* body() const { return body_; }
    EquityCurve* curve() const { return curve_; }
    QLabel* metricValue(int index) const { return values_[std::size_t(index)]; }
    QLabel* metricLabel(int index) const { return labels_[std::size_t(index)]; }
    // "TP n", "SL n", "Manual n", "Fees x".
    QLabel* exitLabel(int index) const { return exits_[std::size_t(index)]; }

private:
    SimPanel& panel_;
    SimSegmentedPicker* picker_ = nullptr;
    QLabel* none_ = nullptr;
    QWidget* body_ = nullptr;
    EquityCurve* curve_ = nullptr;
    std::array<QLabel*, 12> labels_{};
    std::array<QLabel*, 12> values_{};
    std::array<QLabel*, 4> exits_{};
    QDate shownDay_;
    bool shownToday_ = false;
    bool built_ = false;
    int computations_ = 0;
};

}  // namespace velmora
