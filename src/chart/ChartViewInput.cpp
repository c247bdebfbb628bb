// Mouse, wheel and pinch input of the chart view: pan and zoom of the
// renderer's window, the price-ruler zoom, cursors and pointer reports. The
// order lines of the simulator take their clicks and drags first
// (ChartViewOrders.cpp).

#include "chart/ChartView.h"

#include "chart/Perf.h"

#include <QMouseEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace velmora {

namespace {
namespace VELMORA_UNITY_ID {

constexpr double kDragStep = 1.0 / 120;     // drag steps and pointer reports per second
constexpr double kPreciseScroll = 0.0035;   // zoom per point of a precise scroll
constexpr double kLineScroll = 0.06;        // zoom per line of a wheel notch
constexpr double kAngleUnitsPerLine = 120;  // a wheel notch, in eighths of a degree

}  // namespace VELMORA_UNITY_ID
}  // namespace

void ChartView::mouseMoveEvent(QMouseEvent* e) {
    if (e->buttons() & Qt::LeftButton) {
        mouseDragged(e->position());
    } else if (drag_) {
        // The button came up where this chart did not see it.
        cancelDrag("released elsewhere");
    } else {
        mouseMoved(e->position());
    }
}

void ChartView::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) {
        mouseDown(e->position(), 1);
        return;
    }
    if (e->button() == Qt::RightButton && rightMouseDown(e->position(), e->globalPosition())) {
        return;
    }
    GlFrameWidget::mousePressEvent(e);
}

// Qt delivers the second press of a double-click here instead of to
// mousePressEvent.
void ChartView::mouseDoubleClickEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) {
        mouseDown(e->position(), 2);
        return;
    }
    mousePressEvent(e);
}

void ChartView::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) {
        mouseUp(e->position());
        return;
    }
    GlFrameWidget::mouseReleaseEvent(e);
}

void ChartView::leaveEvent(QEvent* e) {
    GlFrameWidget::leaveEvent(e);
    mouseExited();
}

void ChartView::wheelEvent(QWheelEvent* e) {
    scrolled(e);
    e->accept();
}

void ChartView::mouseMoved(QPointF p) {
    // The crosshair follows the pointer: the chart keeps the display's rate.
    noteInput();
    const double w = width();
    const bool overClose = onCloseButton(p.x(), p.y());
    bool special = p.x() >= w - kPriceAxisWidth;
    if (!special) special = simOrderNearY(p.y()) || simProjLegNearY(p.y());
    if (special) {
        setCursor(overClose ? Qt::PointingHandCursor : Qt::SizeVerCursor);
        cursorOnRuler_ = true;
    } else {
        setCursor(overClose ? Qt::PointingHandCursor : Qt::ArrowCursor);
        cursorOnRuler_ = false;
    }
    reportPointer(p);
}

void ChartView::reportPointer(QPointF p) {
    const double now = mediaTime();
    if (now - lastMoveSent_ >= VELMORA_UNITY_ID::kDragStep) {
        lastMoveSent_ = now;
        if (onMouseMove) onMouseMove(p);
    }
}

void ChartView::mouseExited() {
    if (cursorOnRuler_) {
        cursorOnRuler_ = false;
        setCursor(Qt::ArrowCursor);
    }
    if (onMouseMove) onMouseMove(std::nullopt);
}

void ChartView::mouseDown(QPointF p, int clickCount) {
    if (orderMouseDown(p)) return;
    lastDrag_ = p;
    // A double-click turns automatic price scaling back on; the pan drag the
    // same press starts goes on.
    if (clickCount == 2 && renderer_) {
        renderer_->autoY = true;
        requestRedraw();
    }
}

void ChartView::mouseDragged(QPointF p) {
    noteInput();
    // The crosshair follows the pointer through a drag, an order line's too.
    reportPointer(p);
    if (orderMouseDragged(p)) return;
    if (!renderer_) return;
    beginLiveRefresh(kLiveHold);
    if (lastDrag_) {
        pendingDX_ += p.x() - lastDrag_->x();
        pendingDY_ += p.y() - lastDrag_->y();
    }
    lastDrag_ = p;
    const double now = mediaTime();
    if (now - lastDragApply_ >= VELMORA_UNITY_ID::kDragStep) {
        lastDragApply_ = now;
        flushDrag(p);
    }
}

// Applies the movement gathered since the last step as one pan (or ruler
// zoom), so a burst of drag events costs one step and loses nothing.
void ChartView::flushDrag(QPointF p) {
    ChartRenderer* r = renderer_.get();
    if (!r || (pendingDX_ == 0 && pendingDY_ == 0)) return;
    if (r->perf) r->perf->bump(QStringLiteral("flushDrag"));
    const double dx = pendingDX_;
    const double dy = pendingDY_;
    pendingDX_ = 0;
    pendingDY_ = 0;
    r->interacting = true;
    const double w = width();
    const double h = height();
    if (p.x() >= w - kPriceAxisWidth) {
        // Dragging down widens the price span; the renderer bounds a factor
        // that a huge upward step would drive to zero or below.
        r->zoomPrice(1 + 1.5 * dy / std::max(h, 1.0));
        return;
    }
    if (dx != 0) r->pan(-dx * r->visibleCount / std::max(w, 1.0));
    if (dy != 0) r->panByPrice(dy, h);
}

void ChartView::mouseUp(QPointF p) {
    if (orderMouseUp(p)) return;
    flushDrag(p);
    lastDrag_.reset();
    if (ChartRenderer* r = renderer_.get()) {
        const bool was = r->interacting;
        r->interacting = false;
        if (was && r->onInteractionEnd) r->onInteractionEnd();
    }
    endLiveRefresh();
    requestRedraw();
}

void ChartView::scrolled(QWheelEvent* e) {
    noteInput();
    ChartRenderer* r = renderer_.get();
    if (!r) return;
    beginLiveRefresh(kLiveHold);
    // Touchpads report points (precise); a mouse wheel reports angles, read
    // here as lines of one notch each.
    const bool precise = !e->pixelDelta().isNull();
    const QPointF delta = precise ? QPointF(e->pixelDelta())
                                  : QPointF(e->angleDelta()) / VELMORA_UNITY_ID::kAngleUnitsPerLine;
    const double dx = delta.x();
    const double dy = delta.y();
    const double k = precise ? VELMORA_UNITY_ID::kPreciseScroll : VELMORA_UNITY_ID::kLineScroll;
    const double f = std::clamp(1 - dy * k, 0.6, 1.6);
    if (e->modifiers() & Qt::ShiftModifier) {
        r->zoomPrice(f);
    } else if (std::abs(dx) < std::abs(dy)) {
        r->zoom(f);
        r->zoomPrice(f);
    } else {
        r->pan(-dx * r->visibleCount / std::max(static_cast<double>(width()), 1.0));
    }
}

void ChartView::magnified(double magnification) {
    noteInput();
    beginLiveRefresh(kLiveHold);
    if (renderer_) renderer_->zoom(1 - magnification);
}

}  // namespace velmora
