/*
 * Draws twelve spokes around the centre and turns them by moving the brightest one a step per
 * timer tick. The timer runs between the show and hide events, and painting depends only on the
 * current step.
 */
#include "settings/Spinner.h"

#include <QPainter>
#include <QTimer>

#include <algorithm>

namespace velmora {

Spinner::Spinner(QWidget* parent) : QWidget(parent), timer_(new QTimer(this)) {
    setFixedSize(18, 18);
    timer_->setInterval(80);
    connect(timer_, &QTimer::timeout, this, [this] {
        // Wraps after twelve steps, so a full turn takes 960 ms.
        step_ = (step_ + 1) % 12;
        update();
    });
}

void Spinner::showEvent(QShowEvent*) { timer_->start(); }
void Spinner::hideEvent(QHideEvent*) { timer_->stop(); }

void Spinner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(width() / 2.0, height() / 2.0);
    const double outer = std::min(width(), height()) / 2.0 - 1;
    for (int i = 0; i < 12; ++i) {
        // The newest spoke brightest, fading behind it.
        const int age = (step_ - i + 12) % 12;
        // Opacity runs from 1 at age 0 down to about 0.15 at age 11.
        QPen pen(QColor::fromRgbF(0.8f, 0.8f, 0.8f, float(1.0 - age / 13.0)), 1.8);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        // Each spoke's rotation starts from the centred state, not from the previous spoke's.
        p.save();
        p.rotate(i * 30.0);
        p.drawLine(QPointF(0, -outer * 0.5), QPointF(0, -outer));
        p.restore();
    }
}

}  // namespace velmora
