/*
 * Draws small symbols from a table that maps a name to a function of a few painter strokes.
 * paint() looks the name up, moves and scales the painter so that the unit square covers a centred
 * square of the box, sets the pen and runs the drawing between save() and restore(); icon() takes
 * the same path onto a transparent pixmap. The drawings therefore count on that pen and an empty
 * brush, and may change the painter's transform or pen without undoing it.
 */
#include "shell/SymbolGlyph.h"

#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

namespace velmora {

namespace {

// Each drawing works in a unit square (0…1 both ways) scaled into the box;
// `w` is the stroke width in those units.
using Drawing = std::function<void(QPainter&, double w)>;

// The width is in the painter's own units, so it grows with the scale paint() applies. The round
// cap also makes a single drawn point a round dot, which the exclamation mark needs.
QPen strokePen(const QColor& c, double w) {
    QPen pen(c, w);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

// Five points, the top one up, inner corners at 0.4 of the outer radius.
QPainterPath starPath() {
    QPainterPath star;
    for (int i = 0; i < 10; ++i) {
        // Starts at -90 degrees, which is up because y grows downward, and turns 36 degrees a
        // step: even steps are tips, odd ones inner corners.
        const double a = -M_PI / 2 + i * M_PI / 5;
        const double r = (i % 2 == 0) ? 0.47 : 0.19;
        // The centre sits a little low, at 0.53: the top tip reaches 0.53 - 0.47 = 0.06 and the
        // two lower tips about 0.53 + 0.38 = 0.91, so the room above and below is nearly even.
        const QPointF pt(0.5 + r * std::cos(a), 0.53 + r * std::sin(a));
        if (i == 0) star.moveTo(pt);
        else star.lineTo(pt);
    }
    star.closeSubpath();
    return star;
}

// The table is built on the first call and complete before a drawing can be looked up in it, so
// one drawing may call another through it by name.
const std::map<QString, Drawing>& drawings() {
    static const std::map<QString, Drawing> table = {
        {QStringLiteral("cube"),
         [](QPainter& p, double) {
             QPainterPath outline;
             outline.moveTo(0.5, 0.06);
             outline.lineTo(0.9, 0.28);
             outline.lineTo(0.9, 0.72);
             outline.lineTo(0.5, 0.94);
             outline.lineTo(0.1, 0.72);
             outline.lineTo(0.1, 0.28);
             outline.closeSubpath();
             p.drawPath(outline);
             p.drawLine(QPointF(0.1, 0.28), QPointF(0.5, 0.5));
             p.drawLine(QPointF(0.9, 0.28), QPointF(0.5, 0.5));
             p.drawLine(QPointF(0.5, 0.5), QPointF(0.5, 0.94));
         }},
        {QStringLiteral("waveform.path.ecg"),
         [](QPainter& p, double) {
             QPainterPath path;
             path.moveTo(0.02, 0.55);
             path.lineTo(0.25, 0.55);
             path.lineTo(0.36, 0.22);
             path.lineTo(0.5, 0.9);
             path.lineTo(0.63, 0.1);
             path.lineTo(0.74, 0.55);
             path.lineTo(0.98, 0.55);
             p.drawPath(path);
         }},
        {QStringLiteral("bookmark"),
         [](QPainter& p, double) {
             QPainterPath path;
             path.moveTo(0.22, 0.06);
             path.lineTo(0.78, 0.06);
             path.lineTo(0.78, 0.94);
             path.lineTo(0.5, 0.7);
             path.lineTo(0.22, 0.94);
             path.closeSubpath();
             p.drawPath(path);
         }},
        {QStringLiteral("gearshape"),
         [](QPainter& p, double w) {
             QPainterPath gear;
             const int teeth = 8;
             // Four points a tooth, 32 in all, 11.25 degrees apart: points 1 and 2 of each four
             // lie on the outer radius, 0 and 3 on the inner one, which gives slanted flanks.
             for (int i = 0; i < teeth * 4; ++i) {
                 const double a = (i / double(teeth * 4)) * 2 * M_PI;
                 const double r = (i % 4 == 1 || i % 4 == 2) ? 0.47 : 0.37;
                 const QPointF pt(0.5 + r * std::cos(a), 0.5 + r * std::sin(a));
                 if (i == 0) gear.moveTo(pt);
                 else gear.lineTo(pt);
             }
             gear.closeSubpath();
             p.drawPath(gear);
             // The radius grows with the stroke so that the hole stays open: at w = 0.09 the line
             // runs at 0.1525 and its inner edge at 0.1075.
             p.drawEllipse(QPointF(0.5, 0.5), 0.13 + w / 4, 0.13 + w / 4);
         }},
        {QStringLiteral("arrow.counterclockwise"),
         [](QPainter& p, double w) {
             // The clockwise arrow seen in a mirror.
             p.translate(1, 0);
             // Together with the shift by 1 this maps x to 1 - x, so the mirrored drawing stays
             // inside the unit square.
             p.scale(-1, 1);
             // at() throws when the name is absent, so this entry depends on the clockwise one
             // staying in the table.
             drawings().at(QStringLiteral("arrow.clockwise"))(p, w);
         }},
        {QStringLiteral("rectangle.portrait.and.arrow.right"),
         [](QPainter& p, double) {
             // The door and the arrow leaving it.
             QPainterPath door;
             // Left open on the right between 0.3 and 0.7, where the arrow's shaft passes through
             // at 0.5.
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
         }},
        {QStringLiteral("arrow.clockwise"),
         [](QPainter& p, double) {
             // Centre 0.5 and radius 0.38; the arrow head's tip below repeats both numbers, so
             // they must change together.
             const QRectF ring(0.12, 0.12, 0.76, 0.76);
             QPainterPath arc;
             arc.arcMoveTo(ring, 70);
             // Qt counts angles counterclockwise from three o'clock, so a negative sweep runs
             // clockwise: from 70 degrees by 320 to 110, leaving a 40 degree gap at the top.
             arc.arcTo(ring, 70, -320);
             p.drawPath(arc);
             // The arrow head at the arc's start, pointing along the turn.
             const QPointF tip(0.5 + 0.38 * std::cos(70 * M_PI / 180),
                               0.5 - 0.38 * std::sin(70 * M_PI / 180));
             QPainterPath head;
             head.moveTo(tip + QPointF(-0.2, -0.1));
             head.lineTo(tip + QPointF(0.03, 0.0));
             head.lineTo(tip + QPointF(-0.12, 0.19));
             p.drawPath(head);
         }},
        {QStringLiteral("person.crop.circle"),
         [](QPainter& p, double) {
             p.drawEllipse(QPointF(0.5, 0.5), 0.45, 0.45);
             p.drawEllipse(QPointF(0.5, 0.38), 0.15, 0.15);
             QPainterPath shoulders;
             // Both ends lie about 0.44 from the centre, just within the circle's 0.45, so the
             // shoulders meet the ring without crossing it.
             shoulders.moveTo(0.2, 0.82);
             shoulders.cubicTo(0.28, 0.6, 0.72, 0.6, 0.8, 0.82);
             p.drawPath(shoulders);
         }},
        {QStringLiteral("rectangle.split.2x1"),
         [](QPainter& p, double) {
             p.drawRoundedRect(QRectF(0.04, 0.16, 0.92, 0.68), 0.1, 0.1);
             p.drawLine(QPointF(0.5, 0.16), QPointF(0.5, 0.84));
         }},
        {QStringLiteral("dollarsign.circle"),
         [](QPainter& p, double) {
             p.drawEllipse(QPointF(0.5, 0.5), 0.45, 0.45);
             QPainterPath s;
             s.moveTo(0.64, 0.36);
             s.cubicTo(0.6, 0.26, 0.36, 0.26, 0.36, 0.39);
             s.cubicTo(0.36, 0.52, 0.64, 0.46, 0.64, 0.61);
             s.cubicTo(0.64, 0.74, 0.4, 0.74, 0.36, 0.64);
             p.drawPath(s);
             p.drawLine(QPointF(0.5, 0.18), QPointF(0.5, 0.82));
         }},
        {QStringLiteral("arrow.left.arrow.right"),
         [](QPainter& p, double) {
             // Two opposed arrows, the upper pointing left, the lower right.
             p.drawLine(QPointF(0.12, 0.32), QPointF(0.88, 0.32));
             QPainterPath left;
             left.moveTo(0.3, 0.14);
             left.lineTo(0.12, 0.32);
             left.lineTo(0.3, 0.5);
             p.drawPath(left);
             p.drawLine(QPointF(0.12, 0.68), QPointF(0.88, 0.68));
             QPainterPath right;
             right.moveTo(0.7, 0.5);
             right.lineTo(0.88, 0.68);
             right.lineTo(0.7, 0.86);
             p.drawPath(right);
         }},
        {QStringLiteral("plus"),
         [](QPainter& p, double) {
             p.drawLine(QPointF(0.5, 0.1), QPointF(0.5, 0.9));
             p.drawLine(QPointF(0.1, 0.5), QPointF(0.9, 0.5));
         }},
        {QStringLiteral("chevron.up.chevron.down"),
         [](QPainter& p, double) {
             QPainterPath up;
             up.moveTo(0.2, 0.38);
             up.lineTo(0.5, 0.1);
             up.lineTo(0.8, 0.38);
             QPainterPath down;
             down.moveTo(0.2, 0.62);
             down.lineTo(0.5, 0.9);
             down.lineTo(0.8, 0.62);
             p.drawPath(up);
             p.drawPath(down);
         }},
        {QStringLiteral("exclamationmark.triangle.fill"),
         [](QPainter& p, double w) {
             QPainterPath tri;
             tri.moveTo(0.5, 0.06);
             tri.lineTo(0.96, 0.9);
             tri.lineTo(0.04, 0.9);
             tri.closeSubpath();
             // The brush is empty, so the inside is filled explicitly in the pen's colour; the
             // stroke after it rounds the corners.
             p.fillPath(tri, p.pen().color());
             p.drawPath(tri);
             // The mark reads as a cut-out: the symbol only ever sits on a
             // black card.
             QPen mark = p.pen();
             mark.setColor(Qt::black);
             mark.setWidthF(w * 1.1);
             p.setPen(mark);
             p.drawLine(QPointF(0.5, 0.36), QPointF(0.5, 0.62));
             p.drawPoint(QPointF(0.5, 0.76));
         }},
        {QStringLiteral("xmark"),
         [](QPainter& p, double) {
             p.drawLine(QPointF(0.18, 0.18), QPointF(0.82, 0.82));
             p.drawLine(QPointF(0.82, 0.18), QPointF(0.18, 0.82));
         }},
        {QStringLiteral("star"), [](QPainter& p, double) { p.drawPath(starPath()); }},
        {QStringLiteral("star.fill"),
         [](QPainter& p, double) {
             const QPainterPath star = starPath();
             // Filled and then stroked along the same path as the plain star, so both variants
             // have the same outer size.
             p.fillPath(star, p.pen().color());
             p.drawPath(star);
         }},
    };
    return table;
}

}  // namespace

bool SymbolGlyph::known(const QString& name) { return drawings().count(name) != 0; }

void SymbolGlyph::paint(QPainter& p, const QString& name, const QRectF& box, const QColor& color) {
    const auto it = drawings().find(name);
    // An empty box also has to stop here, since the stroke width below is divided by its side.
    if (it == drawings().end() || box.isEmpty()) return;
    const double side = std::min(box.width(), box.height());
    // Nine hundredths of the side, but at least 1.2 in the box's units, so small glyphs stay
    // legible. A side of 20 gives 1.8 / 20 = 0.09; a side of 10 gives 1.2 / 10 = 0.12.
    const double w = std::max(1.2, side * 0.09) / side;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // The shift comes before the scale because it is in the box's units: a 30 by 20 box at the
    // origin puts the square's corner at (5, 0).
    p.translate(box.center().x() - side / 2, box.center().y() - side / 2);
    p.scale(side, side);
    p.setPen(strokePen(color, w));
    p.setBrush(Qt::NoBrush);
    it->second(p, w);
    p.restore();
}

QIcon SymbolGlyph::icon(const QString& name, int side, const QColor& color, double dpr) {
    const double scale = std::max(1.0, dpr);
    QPixmap pixmap(int(side * scale), int(side * scale));
    // Set before painting, so the painter below works in points while the pixmap holds scale times
    // as many pixels each way.
    pixmap.setDevicePixelRatio(scale);
    pixmap.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the pixmap is handed to the icon. An unknown
        // name leaves the pixmap fully transparent.
        QPainter p(&pixmap);
        paint(p, name, QRectF(0, 0, side, side), color);
    }
    return QIcon(pixmap);
}

}  // namespace velmora
