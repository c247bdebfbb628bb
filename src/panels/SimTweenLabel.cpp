#include "panels/SimTweenLabel.h"

#include <QFontMetricsF>

#include <algorithm>
#include <cmath>

namespace velmora {

SimTweenLabel::SimTweenLabel(Format format, double speed, QFont font, QWidget* parent)
    : TweenNumberLabel(format, speed, parent), format_(std::move(format)), font_(std::move(font)) {
    setTextFont(font_);
}

QSize SimTweenLabel::sizeHint() const {
    QSize size = TweenNumberLabel::sizeHint();
    if (format_ && !std::isnan(target())) {
        const double w = QFontMetricsF(font_).horizontalAdvance(format_(target()));
        size.setWidth(std::max(size.width(), int(std::ceil(w))));
    }
    return size;
}

}  // namespace velmora
