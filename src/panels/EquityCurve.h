#pragma once

// The running net of closed round trips as a line over a zero line, on a dark
// band; the scale always takes in zero, and the points are spread evenly by
// trade. Fewer than two points leave the band empty.

#include <QList>
#include <QWidget>

namespace velmora {

class EquityCurve : public QWidget {
    Q_OBJECT

public:
    static constexpr double kMargin = 4;
    static constexpr int kHeight = 56;

    explicit EquityCurve(QWidget* parent = nullptr);

    void setPoints(QList<double> points);
    const QList<double>& points() const { return points_; }
    // The y of a value in a canvas of height `h` for these points.
    static double yOf(const QList<double>& points, double value, double h);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QList<double> points_;
};

}  // namespace velmora
