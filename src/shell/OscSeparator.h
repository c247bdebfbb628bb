#pragma once

// The 6-high divider above the oscillator strip. A vertical drag of at least
// 10 resizes the strip: the height at the start of the drag, less the drag's
// vertical travel (up makes it taller), kept within 100…400. Main thread only.

#include <QWidget>

#include <functional>
#include <optional>

namespace velmora {

class OscSeparator : public QWidget {
    Q_OBJECT

public:
    explicit OscSeparator(QWidget* parent = nullptr);

    // The strip's height now, and a new one for it.
    std::function<double()> currentHeight;
    std::function<void(double)> applyHeight;

    // Held for the length of one drag.
    const std::optional<double>& dragBase() const { return dragBase_; }

    static double clampHeight(double h);
    static constexpr int kHeight = 6;
    static constexpr double kMinDrag = 10;
    static constexpr double kMin = 100;
    static constexpr double kMax = 400;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    std::optional<QPointF> pressGlobal_;
    bool dragging_ = false;
    std::optional<double> dragBase_;
};

}  // namespace velmora
