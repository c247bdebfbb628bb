/*
 * Turns a left-button drag into new strip heights. The press notes the start point, moves beyond
 * the threshold read the height once and then apply clamped values, and the release clears it all
 * for the next drag.
 */
#include "shell/OscSeparator.h"

#include "shell/Theme.h"

#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace velmora {

OscSeparator::OscSeparator(QWidget* parent) : QWidget(parent) {
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::SizeVerCursor);
}

double OscSeparator::clampHeight(double h) {
    if (h <= kMin) return kMin;
    if (h > kMax) return kMax;
    return h;
}

void OscSeparator::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Color::vlmPanel());
    const int mid = height() / 2;
    p.fillRect(QRect(0, mid, width(), 1), Color::systemGray(0.2));
}

void OscSeparator::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return QWidget::mousePressEvent(e);
    // Kept in global coordinates: the divider itself moves as the strip is resized, which would
    // distort local ones.
    pressGlobal_ = e->globalPosition();
    dragging_ = false;
}

void OscSeparator::mouseMoveEvent(QMouseEvent* e) {
    if (!pressGlobal_ || !(e->buttons() & Qt::LeftButton)) return;
    const QPointF travel = e->globalPosition() - *pressGlobal_;
    // The threshold counts only until the drag has begun; afterwards the mouse may come back close
    // to its start.
    if (!dragging_ && std::hypot(travel.x(), travel.y()) < kMinDrag) return;
    dragging_ = true;
    // The height at the start of the drag, not the one the last move left.
    if (!dragBase_) dragBase_ = currentHeight ? currentHeight() : kMin;
    // From a base of 200, 30 upwards is a travel of -30 and gives 230.
    if (applyHeight) applyHeight(clampHeight(*dragBase_ - travel.y()));
}

void OscSeparator::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(e);
    pressGlobal_.reset();
    dragging_ = false;
    dragBase_.reset();
}

}  // namespace velmora
