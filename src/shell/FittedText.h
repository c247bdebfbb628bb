#pragma once

// Figures that must be read whole in whatever room the layout leaves them: a
// text too wide for its box is set in a smaller size of its font, down to a
// floor, and only below that cut with an ellipsis. And the room an easing
// figure needs: the same text with every digit as the font's widest one, so
// that no value between two figures is wider than the room taken for them.

#include <QFont>
#include <QRectF>
#include <QString>

class QFontMetricsF;
class QPainter;

namespace velmora {

class FittedText {
public:
    FittedText() = delete;

    // The smallest share of its size a font is set in to fit.
    static constexpr double kMinScale = 0.6;
    // The least room a figure `naturalWidth` wide asks of a layout short of
    // room: what it needs in the smallest size, but never more than `cap`,
    // so that a huge figure cannot push its neighbours out.
    static int minimumWidth(int naturalWidth, int cap = 80);

    // `font`, or a smaller size of it in which `text` is at most `width`
    // wide (never below kMinScale of the size).
    static QFont fit(const QFont& font, const QString& text, double width,
                     double minScale = kMinScale);
    // The smallest size `fit` may set `font` in.
    static QFont smallest(const QFont& font, double minScale = kMinScale);
    // Draws `text` in `box`, shrunk and then elided as needed.
    static void draw(QPainter& p, const QRectF& box, const QFont& font, const QString& text,
                     int alignment, Qt::TextElideMode elide = Qt::ElideRight,
                     double minScale = kMinScale);
    // The advance of `text` with each digit replaced by the widest digit of
    // the font and a plus or minus sign by the wider of the two.
    static double widestAdvance(const QFontMetricsF& fm, const QString& text);
};

}  // namespace velmora
