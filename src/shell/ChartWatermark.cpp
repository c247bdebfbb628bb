/*
 * Draws two centred texts into an image and paints that image. paint() compares its arguments and
 * the device's pixel ratio with those of the last rebuild and calls rebuild() when one differs.
 * rebuild() sizes the image with inkRect(), fills a layer with drawTexts() and fades it into
 * image_. inkRect() and drawTexts() each work out the same positions from the shared fonts and
 * constants, so a change to one needs the same change in the other, or glyphs are cut off at the
 * image's edge.
 */
#include "shell/ChartWatermark.h"

#include "shell/Fonts.h"

#include <QFontMetricsF>
#include <QPaintDevice>
#include <QPainter>

#include <array>
#include <cmath>
#include <numbers>

namespace velmora {

namespace {

// Applies to the wordmark's height only; its width is unchanged.
constexpr double kStretch = 1.1;
constexpr double kWordmarkRise = 48;  // the wordmark's line above the centre
constexpr double kLineDrop = 20;      // the symbol line's centre below it
constexpr double kSlack = 6;          // glyph overhang past the advance and line box

QFont wordmarkFont() {
    QFont f = Font::saira(39);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 2);
    return f;
}

QFont lineFont() { return Font::saira(100); }

}  // namespace

QString ChartWatermark::line(const QString& symbol, int timeframe) {
    return symbol + QStringLiteral(" · ") + QString::number(timeframe) + u'm';
}

QRectF ChartWatermark::inkRect(QSizeF size, const QString& symbol, int timeframe) {
    const double cx = size.width() / 2, cy = size.height() / 2;
    const QFontMetricsF wm(wordmarkFont());
    const double w = wm.horizontalAdvance(QStringLiteral("Vel")) +
                     wm.horizontalAdvance(QStringLiteral("mora"));
    // The extra pixel covers the copies that drawTexts shifts by 0.6 px up and down, and the whole
    // is stretched as they are.
    const double half = (wm.height() / 2 + 1) * kStretch;
    const double baseY = cy - kWordmarkRise;
    const QRectF mark(cx - w / 2 - kSlack, baseY - half - kSlack, w + 2 * kSlack,
                      2 * half + 2 * kSlack);
    const QFontMetricsF lm(lineFont());
    // 3 is the radius of the outermost ring of copies in drawTexts, so the box gains 9 px on each
    // side.
    const double lw = lm.horizontalAdvance(line(symbol, timeframe)) + 2 * (3 + kSlack);
    const double lh = lm.height() + 2 * (3 + kSlack);
    const QRectF text(cx - lw / 2, cy + kLineDrop - lh / 2, lw, lh);
    return mark.united(text);
}

void ChartWatermark::drawTexts(QPainter& p, QSizeF size, const QString& symbol, int timeframe) {
    const double cx = size.width() / 2, cy = size.height() / 2;
    p.save();
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setPen(Qt::white);

    const QFont mark = wordmarkFont();
    const QFontMetricsF wm(mark);
    const QString vel = QStringLiteral("Vel"), mora = QStringLiteral("mora");
    const double w1 = wm.horizontalAdvance(vel), w2 = wm.horizontalAdvance(mora);
    const double x0 = cx - (w1 + w2) / 2;
    const double baseY = cy - kWordmarkRise;
    // Vertically centred on baseY: the line box's middle on it.
    const double baseline = baseY - wm.height() / 2 + wm.ascent();
    p.setFont(mark);
    // Stretches about baseY, so the wordmark's middle stays in place: a point 10 px above it moves
    // to 11 px above.
    p.translate(0, baseY);
    p.scale(1, kStretch);
    p.translate(0, -baseY);
    p.drawText(QPointF(x0, baseline), vel);
    const double x1 = x0 + w1;
    // Eight shifted copies around the centre thicken the second part, while the first part is
    // drawn once and looks lighter.
    constexpr std::array<double, 3> offsets{-0.6, 0, 0.6};
    for (double dx : offsets)
        for (double dy : offsets)
            if (dx != 0 || dy != 0) p.drawText(QPointF(x1 + dx, baseline + dy), mora);
    p.drawText(QPointF(x1, baseline), mora);
    // Undoes the stretch, so that the symbol line below is drawn unscaled.
    p.translate(0, baseY);
    p.scale(1, 1 / kStretch);
    p.translate(0, -baseY);

    const QFont big = lineFont();
    const QFontMetricsF lm(big);
    const QString text = line(symbol, timeframe);
    const double tw = lm.horizontalAdvance(text);
    const double lineBaseline = cy + kLineDrop - lm.height() / 2 + lm.ascent();
    p.setFont(big);
    const auto at = [&](double x, double y) { p.drawText(QPointF(x - tw / 2, lineBaseline + y), text); };
    // Three rings of eight copies, 45 degrees apart and 1, 2 and 3 px out, make 24 copies around
    // the centred one.
    for (int r = 1; r <= 3; ++r)
        for (int k = 0; k < 8; ++k) {
            const double theta = k * std::numbers::pi / 4;
            at(cx + r * std::cos(theta), r * std::sin(theta));
        }
    at(cx, 0);
    p.restore();
}

void ChartWatermark::rebuild(QSizeF size, const QString& symbol, int timeframe, double dpr) {
    ++rebuilds_;
    size_ = size;
    symbol_ = symbol;
    timeframe_ = timeframe;
    dpr_ = dpr;
    inkRect_ = inkRect(size, symbol, timeframe).intersected(QRectF(QPointF(0, 0), size));
    // With no visible area the image stays null and paint() draws nothing. The arguments are
    // already stored, so the next cached paint does not try again.
    image_ = QImage();
    if (inkRect_.isEmpty()) return;
    // Aligned to whole device pixels, so that the image lands on the grid.
    inkRect_ = QRectF(inkRect_.toAlignedRect());
    // Rounded up so that a part pixel is not lost: 101 units at a ratio of 1.5 need 152 pixels.
    const QSize pixels(int(std::ceil(inkRect_.width() * dpr)), int(std::ceil(inkRect_.height() * dpr)));
    QImage layer(pixels, QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(dpr);
    layer.fill(Qt::transparent);
    {
        // The inner scope ends this painter before the layer is read as an image.
        QPainter lp(&layer);
        // drawTexts works in the coordinates of the whole area; this puts the ink's corner at the
        // image's origin.
        lp.translate(-inkRect_.topLeft());
        drawTexts(lp, size, symbol, timeframe);
    }
    // One layer faded as a whole: the overlapping copies must not add up.
    image_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    image_.setDevicePixelRatio(dpr);
    image_.fill(Qt::transparent);
    QPainter fp(&image_);
    // Fading each copy by itself would give two overlapping ones about 11.6 % instead of 6 %.
    fp.setOpacity(kOpacity);
    fp.drawImage(QPointF(0, 0), layer);
}

void ChartWatermark::paint(QPainter& p, QSizeF size, const QString& symbol, int timeframe,
                           bool cached) {
    const double dpr = p.device() != nullptr ? p.device()->devicePixelRatioF() : 1.0;
    // The count covers the first call, when there are no earlier arguments to compare with.
    if (!cached || rebuilds_ == 0 || size != size_ || symbol != symbol_ ||
        timeframe != timeframe_ || dpr != dpr_)
        rebuild(size, symbol, timeframe, dpr);
    if (!image_.isNull()) p.drawImage(inkRect_.topLeft(), image_);
}

}  // namespace velmora
