#pragma once

// A picture that never changes for a given size: drawn once into a pixmap at
// the device pixel ratio it is shown at, then only copied. A new size or
// ratio draws it again. Main thread only.

#include <QPixmap>
#include <QSize>

#include <functional>

class QPainter;

namespace velmora {

class CachedPicture {
public:
    // Copies the picture of `size` (logical pixels) at `dpr` to the
    // painter's origin; `draw` paints it, with its top left at the origin,
    // when none of that size and ratio is kept.
    void paint(QPainter& p, QSize size, qreal dpr, const std::function<void(QPainter&)>& draw);

    // How many times the picture was drawn.
    int renders() const { return renders_; }

private:
    QPixmap pixmap_;
    QSize size_;
    qreal dpr_ = 0;
    int renders_ = 0;
};

}  // namespace velmora
