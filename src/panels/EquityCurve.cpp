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
    if (points == points_) return;
    points_ = std::move(points);
    update();
}

double EquityCurve::yOf(const QList<double>& points, double value, double h) {
    double lo = 0;
    double top = 0;
    for (double p : points) {
        lo = std::min(lo, p);
        top = std::max(top, p);
    }
    const double range = std::max(top - lo, 1e-9);
    return (h - 2 * kMargin) * (1 - (value - lo) / range) + kMargin;
}

void EquityCurve::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Color::black(0.35));
    p.drawRoundedRect(QRectF(rect()), 4, 4);
    const qsizetype n = points_.size();
    if (n < 2) return;
    const double w = width();
    const double h = height();
    const double zero = yOf(points_, 0, h);
    p.setPen(QPen(Color::grey(0.25), 1));
    p.drawLine(QPointF(kMargin, zero), QPointF(w - kMargin, zero));
    QPainterPath line;
    for (qsizetype i = 0; i < n; ++i) {
        const QPointF pt((w - 2 * kMargin) * double(i) / double(n - 1) + kMargin, yOf(points_, points_[i], h));
        if (i == 0) line.moveTo(pt);
        else line.lineTo(pt);
    }
    QPen pen(points_.back() >= 0 ? SimPanel::teal() : SimPanel::red(), 1.5, Qt::SolidLine, Qt::FlatCap,
             Qt::RoundJoin);
    pen.setMiterLimit(10);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawPath(line);
}

}  // namespace velmora
