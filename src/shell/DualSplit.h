#pragma once

// Two chart panes side by side with a draggable divider between them. The
// left pane gets L = max(min(W × f, W − 346), 340) − 3 of the width W, the
// divider 6, the right pane the rest. The window owns the fraction f; the
// split reports drags and double clicks back to it. Main thread only.

#include <QPointer>
#include <QWidget>

#include <functional>

namespace velmora {

class SplitDivider : public QWidget {
    Q_OBJECT

public:
    explicit SplitDivider(QWidget* parent = nullptr);

    bool dragging() const { return dragging_; }
    // The divider line's grey: brighter while dragged.
    QColor lineColor() const;

    static constexpr int kWidth = 6;
    static constexpr int kMinDrag = 10;
    static constexpr double kLineGrey = 0.25;
    static constexpr double kLineGreyDragging = 0.45;

    // x in the window content's coordinates, on every move of a drag.
    std::function<void(double x)> onDrag;
    std::function<void()> onDragEnd;
    std::function<void()> onDoubleClick;

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;

private:
    QPointF pressAt_;
    bool pressed_ = false;
    bool dragging_ = false;
};

class DualSplit : public QWidget {
    Q_OBJECT

public:
    // Takes both panes as its children.
    DualSplit(QWidget* left, QWidget* right, QWidget* parent = nullptr);

    // The left pane's width for a content width and split fraction.
    static int leftWidth(double width, double frac);
    // A drag at x of a content width W: x / W (x alone for W ≤ 1), kept
    // within 0.25 … 0.75.
    static double fracForDrag(double x, double width);

    double frac() const { return frac_; }
    void setFrac(double frac);
    QWidget* left() const { return left_; }
    QWidget* right() const { return right_; }
    SplitDivider* divider() const { return divider_; }

    static constexpr double kMinFrac = 0.25;
    static constexpr double kMaxFrac = 0.75;

    // Called with every new fraction of a drag, then once at its end; a
    // double click resets to one half.
    std::function<void(double frac)> onFracDragged;
    std::function<void(double frac)> onFracDragEnded;
    std::function<void()> onFracReset;

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    void relayout();

    QPointer<QWidget> left_;
    QPointer<QWidget> right_;
    SplitDivider* divider_ = nullptr;
    double frac_ = 0.5;
};

}  // namespace velmora
