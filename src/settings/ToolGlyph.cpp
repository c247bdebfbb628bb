/*
 * Draws two button glyphs by hand and passes other names on to SymbolGlyph. icon() is paint()
 * aimed at a transparent pixmap, so both give the same shapes. Each hand-drawn case moves the
 * painter's coordinates between save() and restore(), which leaves the caller's painter as it was.
 */
#include "settings/ToolGlyph.h"

#include "shell/SymbolGlyph.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <algorithm>

namespace velmora {

namespace {

const QString kCounterClockwise = QStringLiteral("arrow.counterclockwise");
const QString kLogout = QStringLiteral("rectangle.portrait.and.arrow.right");

// The door and the arrow leaving it, in a unit square; `w` is the stroke width.
void paintLogout(QPainter& p, double w) {
    QPainterPath door;
    door.moveTo(0.56, 0.3);
    door.lineTo(0.56, 0.1);
    door.lineTo(0.14, 0.1);
    door.lineTo(0.14, 0.9);
    door.lineTo(0.56, 0.9);
    door.lineTo(0.56, 0.7);
    p.drawPath(door);
    p.drawLine(QPointF(0.36, 0.5), QPointF(0.94, 0.5));
    QPainterPath head;
    head.moveTo(0.78, 0.34);
    head.lineTo(0.94, 0.5);
    head.lineTo(0.78, 0.66);
    p.drawPath(head);
    Q_UNUSED(w);
}

}  // namespace

bool ToolGlyph::known(const QString& name) {
    return name == kCounterClockwise || name == kLogout || SymbolGlyph::known(name);
}

void ToolGlyph::paint(QPainter& p, const QString& name, const QRectF& box, const QColor& color) {
    // Past this point the shorter side is above zero, which the division by `side` below relies
    // on.
    if (box.isEmpty()) return;
    if (name == kCounterClockwise) {
        // The clockwise arrow seen in a mirror.
        p.save();
        // Together these map x to 2 * centre - x: for a box from 10 to 30, 10 lands on 30 and the
        // centre 20 stays put.
        p.translate(box.center().x() * 2, 0);
        p.scale(-1, 1);
        SymbolGlyph::paint(p, QStringLiteral("arrow.clockwise"), box, color);
        p.restore();
        return;
    }
    if (name == kLogout) {
        const double side = std::min(box.width(), box.height());
        // The pen is scaled up with the unit square, so its width is given as a fraction of the
        // side. A side of 20 gives 1.8 / 20 = 0.09; a side of 10 would give 0.9, so the floor of
        // 1.2 applies and w is 0.12.
        const double w = std::max(1.2, side * 0.09) / side;
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        p.translate(box.center().x() - side / 2, box.center().y() - side / 2);
        p.scale(side, side);
        QPen pen(color, w);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        paintLogout(p, w);
        p.restore();
        return;
    }
    SymbolGlyph::paint(p, name, box, color);
}

QIcon ToolGlyph::icon(const QString& name, int side, const QColor& color, double dpr) {
    const double scale = std::max(1.0, dpr);
    QPixmap pixmap(int(side * scale), int(side * scale));
    // With the ratio set, painting goes on in points: side 16 at scale 2 is 32 pixels, still drawn
    // as 0 to 16.
    pixmap.setDevicePixelRatio(scale);
    pixmap.fill(Qt::transparent);
    {
        QPainter p(&pixmap);
        paint(p, name, QRectF(0, 0, side, side), color);
    }
    return QIcon(pixmap);
}

}  // namespace velmora
