/*
 * Paints named symbols through SymbolGlyph, either as a passive mark or as a clickable button.
 * Both widgets take a fixed size from the glyph size and centre the glyph in it when painting.
 */
#include "settings/GlyphView.h"

#include "shell/SymbolGlyph.h"

#include <QPainter>

#include <cmath>

namespace velmora {

GlyphView::GlyphView(QString name, double size, QColor color, QWidget* parent)
    : QWidget(parent), name_(std::move(name)), size_(size), color_(color) {
    // Rounded up with two spare pixels: a size of 11 gives a 13-pixel square.
    const int side = int(std::ceil(size_)) + 2;
    setFixedSize(side, side);
}

void GlyphView::setGlyph(const QString& name, const QColor& color) {
    // An unchanged glyph costs no repaint, so callers may set it on every update.
    if (name == name_ && color == color_) return;
    name_ = name;
    color_ = color;
    update();
}

void GlyphView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRectF box(QPointF(0, 0), QSizeF(size_, size_));
    SymbolGlyph::paint(p, name_, box.translated(QRectF(rect()).center() - box.center()), color_);
}

GlyphButton::GlyphButton(QString name, double size, QColor color, QWidget* parent)
    : QAbstractButton(parent), name_(std::move(name)), size_(size), color_(color) {
    // A little room around the mark makes it easier to hit.
    const int side = int(std::ceil(size_)) + 8;
    setFixedSize(side, side);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
}

void GlyphButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRectF box(QPointF(0, 0), QSizeF(size_, size_));
    QColor c = color_;
    // The pressed state shows only as a lighter colour.
    if (isDown()) c = c.lighter(140);
    SymbolGlyph::paint(p, name_, box.translated(QRectF(rect()).center() - box.center()), c);
}

}  // namespace velmora
