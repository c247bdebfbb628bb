#include "shell/RoundedBox.h"

#include <QPainter>

#include <utility>

namespace velmora {

RoundedBox::RoundedBox(Look look, QWidget* parent) : QWidget(parent), look_(std::move(look)) {}

void RoundedBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in, so the outline covers whole pixels.
    p.setPen(QPen(look_.edge, 1));
    p.setBrush(look_.fill);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), look_.radius, look_.radius);
}

}  // namespace velmora
