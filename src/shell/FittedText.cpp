/*
 * Finds the font size at which a text fits its width and measures the room changing figures need.
 * fit does the search, draw adds the ellipsis for what still does not fit at the floor.
 */
#include "shell/FittedText.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace velmora {

namespace {

QFont scaled(const QFont& font, double scale) {
    QFont f = font;
    if (font.pointSizeF() > 0) f.setPointSizeF(font.pointSizeF() * scale);
    else if (font.pixelSize() > 0) f.setPixelSize(std::max(1, int(std::floor(font.pixelSize() * scale))));
    return f;
}

}  // namespace

int FittedText::minimumWidth(int naturalWidth, int cap) {
    // A width of 101 asks for 61 + 2 = 63; 200 would ask for 122 and gets the cap of 80; 4 stays
    // 4, as a text never asks for more than its natural width.
    return std::min({naturalWidth, int(std::ceil(naturalWidth * kMinScale)) + 2, cap});
}

QFont FittedText::smallest(const QFont& font, double minScale) { return scaled(font, minScale); }

QFont FittedText::fit(const QFont& font, const QString& text, double width, double minScale) {
    const double advance = QFontMetricsF(font).horizontalAdvance(text);
    if (advance <= width || advance <= 0 || !(width > 0)) return font;
    // Advances do not scale exactly with the size (hinting); step down from
    // the proportional guess until the text fits or the floor is reached.
    double scale = std::max(minScale, width / advance);
    QFont f = scaled(font, scale);
    while (QFontMetricsF(f).horizontalAdvance(text) > width && scale > minScale) {
        // A text 100 wide in a room of 80 starts at 0.8, then tries 0.77, 0.74 and so on. The last
        // step lands on minScale itself, which ends the loop even if the text is still too wide.
        scale = std::max(minScale, scale - 0.03);
        f = scaled(font, scale);
    }
    return f;
}

void FittedText::draw(QPainter& p, const QRectF& box, const QFont& font, const QString& text,
                      int alignment, Qt::TextElideMode elide, double minScale) {
    const QFont f = fit(font, text, box.width(), minScale);
    const QFontMetricsF fm(f);
    p.setFont(f);
    const QString shown = fm.horizontalAdvance(text) > box.width()
                              ? fm.elidedText(text, elide, box.width())
                              : text;
    p.drawText(box, alignment, shown);
}

double FittedText::widestAdvance(const QFontMetricsF& fm, const QString& text) {
    QChar digit = u'0';
    double digitWidth = 0;
    for (char16_t c = u'0'; c <= u'9'; ++c) {
        const double w = fm.horizontalAdvance(QChar(c));
        if (w > digitWidth) {
            digitWidth = w;
            digit = QChar(c);
        }
    }
    const QChar sign = fm.horizontalAdvance(QChar(u'+')) >= fm.horizontalAdvance(QChar(u'-'))
                           ? QChar(u'+')
                           : QChar(u'-');
    // If 4 is the widest digit and plus the wider sign, "-1.05" is measured as "+4.44".
    QString widest = text;
    for (QChar& c : widest) {
        if (c.isDigit()) c = digit;
        else if (c == u'+' || c == u'-') c = sign;
    }
    return fm.horizontalAdvance(widest);
}

}  // namespace velmora
