/*
 * Redraws a kept pixmap when it is missing or its size or ratio differs, then copies it; fits()
 * tells callers beforehand whether such a copy would match direct drawing.
 */
#include "shell/CachedPicture.h"

#include <QPaintEngine>
#include <QPainter>

#include <cmath>

namespace velmora {

void CachedPicture::paint(QPainter& p, QPointF at, QSize size, qreal dpr, const Draw& draw) {
    // Written as a negation so that a NaN ratio is turned away too.
    if (size.isEmpty() || !(dpr > 0)) return;
    if (pixmap_.isNull() || size != size_ || dpr != dpr_) {
        pixmap_ = QPixmap((QSizeF(size) * dpr).toSize());
        pixmap_.setDevicePixelRatio(dpr);
        pixmap_.fill(background_);
        QPainter into(&pixmap_);
        draw(into);
        size_ = size;
        dpr_ = dpr;
        ++renders_;
    }
    p.drawPixmap(at, pixmap_);
}

bool CachedPicture::fits(const QPainter& p, QPointF at) {
    const QPaintEngine* engine = p.paintEngine();
    if (engine == nullptr || engine->type() != QPaintEngine::Raster) return false;
    const QTransform t = p.deviceTransform();
    // Rotation, shear and perspective would resample the pixmap.
    if (t.type() > QTransform::TxScale) return false;
    const QPointF d = t.map(at);
    // Tolerates rounding in the transform: 10.5 at scale 2 maps to 21 and passes, at scale 1 it
    // fails.
    const auto whole = [](double v) { return std::abs(v - std::round(v)) < 1e-9; };
    return whole(d.x()) && whole(d.y());
}

}  // namespace velmora
