/*
 * Lays out two panes around a narrow divider and turns the mouse on that divider into a split
 * fraction. The divider knows no fractions: it hands a position to DualSplit, which clamps it,
 * lays the panes out and only then tells its owner. A fraction set through setFrac from outside
 * moves the panes without any callback.
 */
#include "shell/DualSplit.h"

#include "shell/Theme.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace velmora {

SplitDivider::SplitDivider(QWidget* parent) : QWidget(parent) {
    setFixedWidth(kWidth);
    setCursor(Qt::SplitHCursor);
    setMouseTracking(false);
}

QColor SplitDivider::lineColor() const {
    return Color::grey(dragging_ ? kLineGreyDragging : kLineGrey);
}

void SplitDivider::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Color::vlmPanel());
    p.fillRect(QRectF((width() - 1) / 2.0, 0, 1, height()), lineColor());
}

void SplitDivider::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return QWidget::mousePressEvent(e);
    pressed_ = true;
    pressAt_ = e->scenePosition();
}

void SplitDivider::mouseMoveEvent(QMouseEvent* e) {
    if (!pressed_) return QWidget::mouseMoveEvent(e);
    if (!dragging_) {
        const QPointF moved = e->scenePosition() - pressAt_;
        if (std::hypot(moved.x(), moved.y()) < kMinDrag) return;
        dragging_ = true;
    }
    update();
    // Measured across the whole content, wherever the divider stands.
    const QWidget* content = parentWidget() != nullptr ? parentWidget() : this;
    // The pointer's own position is sent, not the distance moved, so the line jumps under the
    // pointer once kMinDrag is passed.
    if (onDrag) onDrag(content->mapFromGlobal(e->globalPosition()).x());
}

void SplitDivider::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(e);
    pressed_ = false;
    // A press that never became a drag ends here without onDragEnd.
    if (!dragging_) return;
    dragging_ = false;
    update();
    if (onDragEnd) onDragEnd();
}

void SplitDivider::mouseDoubleClickEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return QWidget::mouseDoubleClickEvent(e);
    // The second press of a double click comes here and leaves pressed_ false, so holding it and
    // moving drags nothing.
    if (onDoubleClick) onDoubleClick();
}

DualSplit::DualSplit(QWidget* left, QWidget* right, QWidget* parent)
    : QWidget(parent), left_(left), right_(right), divider_(new SplitDivider(this)) {
    for (QWidget* pane : {left, right}) {
        pane->setParent(this);
        pane->show();
    }
    divider_->show();
    divider_->onDrag = [this](double x) {
        setFrac(fracForDrag(x, width()));
        if (onFracDragged) onFracDragged(frac_);
    };
    divider_->onDragEnd = [this] {
        if (onFracDragEnded) onFracDragEnded(frac_);
    };
    divider_->onDoubleClick = [this] {
        setFrac(0.5);
        if (onFracReset) onFracReset();
    };
}

int DualSplit::leftWidth(double width, double frac) {
    // The 3 is half the divider, which centres it on the split: 1000 wide at 0.5 gives 497, 6 and
    // 497. When both limits cannot hold, the left one wins: 600 wide gives 337 on the left and 257
    // on the right.
    return int(std::lround(std::max(std::min(width * frac, width - 346), 340.0) - 3));
}

double DualSplit::fracForDrag(double x, double width) {
    const double f = width > 1 ? x / width : x;
    return std::clamp(f, kMinFrac, kMaxFrac);
}

void DualSplit::setFrac(double frac) {
    if (frac == frac_) return;
    frac_ = frac;
    relayout();
}

void DualSplit::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    relayout();
}

void DualSplit::relayout() {
    const int w = width();
    const int h = height();
    const int l = std::max(0, leftWidth(w, frac_));
    if (left_) left_->setGeometry(0, 0, l, h);
    divider_->setGeometry(l, 0, SplitDivider::kWidth, h);
    const int rx = l + SplitDivider::kWidth;
    if (right_) right_->setGeometry(rx, 0, std::max(0, w - rx), h);
}

}  // namespace velmora
