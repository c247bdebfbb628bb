#include "shell/CachedPicture.h"

#include <QPainter>

namespace velmora {

void CachedPicture::paint(QPainter& p, QSize size, qreal dpr,
                          const std::function<void(QPainter&)>& draw) {
    if (size.isEmpty() || !(dpr > 0)) return;
    if (pixmap_.isNull() || size != size_ || dpr != dpr_) {
        pixmap_ = QPixmap((QSizeF(size) * dpr).toSize());
        pixmap_.setDevicePixelRatio(dpr);
        pixmap_.fill(Qt::transparent);
        QPainter into(&pixmap_);
        draw(into);
        size_ = size;
        dpr_ = dpr;
        ++renders_;
    }
    p.drawPixmap(QPointF(0, 0), pixmap_);
}

}  // namespace velmora
