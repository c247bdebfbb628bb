#pragma once

// A picture that never changes for a given size: drawn once into a pixmap at
// the device pixel ratio it is shown at, then only copied. A new size or
// ratio draws it again. Main thread only.
//
// KeyedPicture adds what else the picture depends on (texts, places, a value
// range): a key that differs from the last one draws it again.

#include <QColor>
#include <QPixmap>
#include <QPointF>
#include <QSize>

#include <functional>
#include <optional>

class QPainter;

namespace velmora {

class CachedPicture {
public:
    using Draw = std::function<void(QPainter&)>;

    // `background` fills the picture before it is drawn: an opaque one makes
    // an opaque picture, which is copied rather than blended.
    explicit CachedPicture(QColor background = Qt::transparent) : background_(background) {}

    // Copies the picture of `size` (logical pixels) at `dpr` to the
    // painter's origin; `draw` paints it, with its top left at the origin,
    // when none of that size and ratio is kept.
    void paint(QPainter& p, QSize size, qreal dpr, const Draw& draw) {
        paint(p, QPointF(0, 0), size, dpr, draw);
    }
    // The same with the picture's top left at `at`.
    void paint(QPainter& p, QPointF at, QSize size, qreal dpr, const Draw& draw);
    // The next paint draws the picture again.
    void invalidate() { pixmap_ = QPixmap(); }

    // How many times the picture was drawn.
    int renders() const { return renders_; }

    // Whether a copy at `at` shows the same pixels as drawing there: a
    // raster device, and `at` on a whole device pixel. Other devices (a
    // printer, a device that records what is drawn) get the drawing itself.
    static bool fits(const QPainter& p, QPointF at = QPointF(0, 0));

private:
    QColor background_;
    QPixmap pixmap_;
    QSize size_;
    qreal dpr_ = 0;
    int renders_ = 0;
};

template <class Key>
class KeyedPicture {
public:
    // When a picture is made for a key: at its first paint, or only once
    // the same key comes twice in a row, for a layer that may move at every
    // paint (drawing it into a picture that the next paint throws away would
    // cost more than drawing it where it shows).
    enum class Make { always, whenStill };

    explicit KeyedPicture(QColor background = Qt::transparent, Make make = Make::always)
        : make_(make), picture_(background) {}

    // Takes the key of this paint (a key unlike the last one drops the
    // picture); whether the picture is to be used for it. False for a new
    // key under Make::whenStill: the caller draws the layer itself.
    bool take(const Key& key) {
        if (key_ && *key_ == key) return true;
        picture_.invalidate();
        key_ = key;
        return make_ == Make::always;
    }
    // Copies the picture of the key taken last to `at`, drawing it first
    // when none of that size and ratio is kept.
    void paint(QPainter& p, QPointF at, QSize size, qreal dpr, const CachedPicture::Draw& draw) {
        picture_.paint(p, at, size, dpr, draw);
    }
    // Both: false when it painted nothing.
    bool paint(QPainter& p, QPointF at, QSize size, qreal dpr, const Key& key,
               const CachedPicture::Draw& draw) {
        if (!take(key)) return false;
        paint(p, at, size, dpr, draw);
        return true;
    }
    void invalidate() {
        picture_.invalidate();
        key_.reset();
    }
    int renders() const { return picture_.renders(); }

private:
    Make make_;
    std::optional<Key> key_;
    CachedPicture picture_;
};

}  // namespace velmora
