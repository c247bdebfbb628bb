/*
 * Paints a series of values as one polyline over a zero line. New points are stored and a repaint
 * is scheduled; painting then scans the range once and maps each point through yIn. The static yOf
 * goes through the same mapping, so its answer matches the painted height.
 */
#include "panels/EquityCurve.h"

#include "panels/SimPanel.h"
#include "shell/Theme.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace velmora {

EquityCurve::EquityCurve(QWidget* parent) : QWidget(parent) {
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void EquityCurve::setPoints(QList<double> points) {
    // An unchanged list schedules no repaint.
    if (points == points_) return;
    points_ = std::move(points);
    update();
}

namespace {

// The range drawn: every point and zero.
struct Range {
    // Starting both ends at zero keeps zero in range: points 5 and 8 give 0 to 8, and -3 and -1
    // give -3 to 0.
    double lo = 0;
    double top = 0;
};

Range rangeOf(const QList<double>& points) {
    Range r;
    for (double p : points) {
        r.lo = std::min(r.lo, p);
        r.top = std::max(r.top, p);
    }
    return r;
}

double yIn(const Range& r, double value, double h) {
    // The floor avoids dividing by zero when every point is zero; the line then lies on the bottom
    // margin.
    const double range = std::max(r.top - r.lo, 1e-9);
    // Larger values sit higher. With height 56 and range -10 to 30, zero lands at 48 * 0.75 + 4 =
    // 40.
    return (h - 2 * EquityCurve::kMargin) * (1 - (value - r.lo) / range) + EquityCurve::kMargin;
}

}  // namespace

double EquityCurve::yOf(const QList<double>& points, double value, double h) {
    return yIn(rangeOf(points), value, h);
}

void EquityCurve::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Color::black(0.35));
    p.drawRoundedRect(QRectF(rect()), 4, 4);
    const qsizetype n = points_.size();
    // This also keeps the divisor n - 1 below from being zero.
    if (n < 2) return;
    const double w = width();
    const double h = height();
    // One scan for the range, then each point maps in constant time.
    const Range range = rangeOf(points_);
    const double zero = yIn(range, 0, h);
    p.setPen(QPen(Color::grey(0.25), 1));
    p.drawLine(QPointF(kMargin, zero), QPointF(w - kMargin, zero));
    QPainterPath line;
    for (qsizetype i = 0; i < n; ++i) {
        const QPointF pt((w - 2 * kMargin) * double(i) / double(n - 1) + kMargin, yIn(range, points_[i], h));
        if (i == 0) line.moveTo(pt);
        else line.lineTo(pt);
    }
    // The last value alone picks the colour of the whole line, and zero counts as a gain.
    QPen pen(points_.back() >= 0 ? SimPanel::teal() : SimPanel::red(), 1.5, Qt::SolidLine, Qt::FlatCap,
             Qt::RoundJoin);
    pen.setMiterLimit(10);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawPath(line);
}

}  // namespace velmora
