/*
 * Draws a plain figure through FittedText, which fits it to the width at hand, and reports a
 * reduced minimum width so that a layout may squeeze it.
 */
#include "panels/SimFigureLabel.h"

#include "shell/FittedText.h"

#include <QPainter>

#include <algorithm>

namespace velmora {

SimFigureLabel::SimFigureLabel(const QString& text, const QFont& font, const QColor& color,
                               QWidget* parent)
    : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setText(text);
    setFont(font);
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, color);
    setPalette(pal);
}

void SimFigureLabel::setElideMode(Qt::TextElideMode mode) {
    elide_ = mode;
    update();
}

// The width alone gives way: the height stays that of the full-size font, so a squeezed figure
// asks for the same row height.
QSize SimFigureLabel::minimumSizeHint() const {
    QSize size = sizeHint();
    size.setWidth(FittedText::minimumWidth(size.width()));
    return size;
}

void SimFigureLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setPen(palette().color(QPalette::WindowText));
    FittedText::draw(p, QRectF(contentsRect()), font(), text(), int(alignment()), elide_);
}

}  // namespace velmora
