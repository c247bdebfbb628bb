/*
 * A number label that keeps its base class's size hint but reports a smaller minimum width, so a
 * layout short of room can squeeze it.
 */
#include "panels/SimTweenLabel.h"

#include "shell/FittedText.h"

#include <QFontMetricsF>

#include <cmath>

namespace velmora {

SimTweenLabel::SimTweenLabel(Format format, double speed, QFont font, QWidget* parent)
    : TweenNumberLabel(std::move(format), speed, parent) {
    setTextFont(std::move(font));
}

QSize SimTweenLabel::minimumSizeHint() const {
    // Below its natural width the text shrinks.
    QSize size = sizeHint();
    size.setWidth(FittedText::minimumWidth(size.width()));
    return size;
}

}  // namespace velmora
