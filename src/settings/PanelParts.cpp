/*
 * Implements small self-painting widgets and text labels for panels. The glyph widgets draw
 * through SymbolGlyph, and the spinner advances a step counter by timer and repaints from it. The
 * value label keeps its full string apart from the shortened text on display: every resize derives
 * the display again, while copying and size hints use the full string.
 */
#include "settings/PanelParts.h"

#include "shell/SymbolGlyph.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QTimer>

#include <cmath>

namespace velmora {

GlyphView::GlyphView(QString name, double size, QColor color, QWidget* parent)
    : QWidget(parent), name_(std::move(name)), size_(size), color_(color) {
    // A size of 11 gives a 13-pixel square, leaving a small margin around the glyph.
    const int side = int(std::ceil(size_)) + 2;
    setFixedSize(side, side);
}

void GlyphView::setGlyph(const QString& name, const QColor& color) {
    // Repeated calls with the same look schedule no repaint.
    if (name == name_ && color == color_) return;
    name_ = name;
    color_ = color;
    update();
}

void GlyphView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRectF box(QPointF(0, 0), QSizeF(size_, size_));
    // The glyph's square keeps its own size and is shifted so that its centre meets the widget's.
    SymbolGlyph::paint(p, name_, box.translated(QRectF(rect()).center() - box.center()), color_);
}

GlyphButton::GlyphButton(QString name, double size, QColor color, QWidget* parent)
    : QAbstractButton(parent), name_(std::move(name)), size_(size), color_(color) {
    // A little room around the mark makes it easier to hit.
    const int side = int(std::ceil(size_)) + 8;
    setFixedSize(side, side);
    setCursor(Qt::PointingHandCursor);
    // Clicking the button leaves keyboard focus where it was.
    setFocusPolicy(Qt::NoFocus);
}

void GlyphButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRectF box(QPointF(0, 0), QSizeF(size_, size_));
    QColor c = color_;
    if (isDown()) c = c.lighter(140);
    SymbolGlyph::paint(p, name_, box.translated(QRectF(rect()).center() - box.center()), c);
}

Spinner::Spinner(QWidget* parent) : QWidget(parent), timer_(new QTimer(this)) {
    setFixedSize(18, 18);
    timer_->setInterval(80);
    connect(timer_, &QTimer::timeout, this, [this] {
        // Twelve steps of 80 ms make one turn in 960 ms.
        step_ = (step_ + 1) % 12;
        update();
    });
}

// The timer is tied to visibility, so a hidden spinner causes no wakeups.
void Spinner::showEvent(QShowEvent*) { timer_->start(); }
void Spinner::hideEvent(QHideEvent*) { timer_->stop(); }

void Spinner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(width() / 2.0, height() / 2.0);
    // One pixel is kept free so the round caps stay inside the widget.
    const double outer = std::min(width(), height()) / 2.0 - 1;
    for (int i = 0; i < 12; ++i) {
        // The newest spoke brightest, fading behind it.
        const int age = (step_ - i + 12) % 12;
        // Opacity falls with age from 1 for the newest spoke to about 0.15 at age 11, so no spoke
        // vanishes entirely.
        QPen pen(QColor::fromRgbF(0.8f, 0.8f, 0.8f, float(1.0 - age / 13.0)), 1.8);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        // Saved and restored per spoke, otherwise the rotations would add up.
        p.save();
        p.rotate(i * 30.0);
        p.drawLine(QPointF(0, -outer * 0.5), QPointF(0, -outer));
        p.restore();
    }
}

ValueLabel::ValueLabel(QString value, QWidget* parent) : QLabel(parent), value_(std::move(value)) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Ignoring the width hint lets the layout squeeze the label below its text width, which is
    // what makes shortening necessary.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setToolTip(value_);
    elide();
}

// Measured from the full value, so the hint does not shrink along with the shortened text.
QSize ValueLabel::sizeHint() const {
    return {fontMetrics().horizontalAdvance(value_), fontMetrics().height()};
}

QSize ValueLabel::minimumSizeHint() const { return {0, fontMetrics().height()}; }

void ValueLabel::elide() {
    const QString shown = fontMetrics().elidedText(value_, Qt::ElideMiddle, std::max(0, width()));
    // Skipping equal text avoids a needless layout update from within a resize.
    if (shown != text()) setText(shown);
}

void ValueLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

void ValueLabel::copyValue() const {
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(value_);
}

void ValueLabel::keyPressEvent(QKeyEvent* event) {
    // Handled before QLabel sees it, since QLabel would copy the selected part of the shortened
    // text.
    if (event->matches(QKeySequence::Copy)) {
        copyValue();
        event->accept();
        return;
    }
    QLabel::keyPressEvent(event);
}

void ValueLabel::contextMenuEvent(QContextMenuEvent* event) {
    // Replaces QLabel's own menu, whose copy action works on the displayed text.
    QMenu menu(this);
    menu.addAction(QStringLiteral("Copy"), this, [this] { copyValue(); });
    menu.exec(event->globalPos());
}

void setTextColor(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

QLabel* makeLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(font);
    setTextColor(label, color);
    return label;
}

}  // namespace velmora
