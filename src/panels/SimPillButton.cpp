/*
 * Sizes and paints a button from its Look alone, leaving clicks and the pressed state to
 * QAbstractButton.
 */
#include "panels/SimPillButton.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace velmora {

SimPillButton::SimPillButton(const QString& label, Look look, QWidget* parent)
    : QAbstractButton(parent), look_(std::move(look)) {
    // Reads look_ from here on, since the argument has been moved from.
    setText(label);
    setFont(look_.font);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Rounded up so that no glyph is cut: an advance of 23.4 with padX 7 gives 38.
QSize SimPillButton::sizeHint() const {
    const QFontMetricsF fm(look_.font);
    return {int(std::ceil(fm.horizontalAdvance(text()) + 2 * look_.padX)),
            int(std::ceil(fm.height() + 2 * look_.padY))};
}

void SimPillButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (look_.fill || look_.outline) {
        p.setPen(look_.outline ? QPen(*look_.outline, 1) : Qt::NoPen);
        p.setBrush(look_.fill ? QBrush(*look_.fill) : Qt::NoBrush);
        // Half a pixel in, the one-pixel outline falls on whole pixels and stays inside the
        // widget.
        const QRectF box = look_.outline ? QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5) : QRectF(rect());
        p.drawRoundedRect(box, look_.radius, look_.radius);
    }
    QColor ink = look_.text;
    if (isDown()) ink = ink.lighter(130);
    p.setPen(ink);
    p.setFont(look_.font);
    p.drawText(rect(), Qt::AlignCenter, text());
}

}  // namespace velmora
