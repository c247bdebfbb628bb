/*
 * Measures and draws the two-coloured wordmark, alone or on a plate. font() feeds both
 * naturalSize() and paintWordmark(), so the size the widgets ask for matches what is drawn. Each
 * widget's paintEvent() hands its drawing to a CachedPicture, which calls it only when size or
 * pixel ratio has changed.
 */
#include "shell/BrandText.h"

#include "shell/Fonts.h"
#include "shell/Theme.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace velmora {

namespace {

const QString kFirst = QStringLiteral("Vel");
const QString kSecond = QStringLiteral("mora");

}  // namespace

BrandText::BrandText(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QFont BrandText::font() {
    // Asking for the family first avoids an unpredictable substitute; size and spacing are then
    // set the same way for either font.
    QFont f = QFontDatabase::hasFamily(QStringLiteral("Saira")) ? Font::saira(kSize) : QFont();
    f.setPointSizeF(Font::qtPointSize(kSize));
    f.setLetterSpacing(QFont::AbsoluteSpacing, kKerning);
    return f;
}

QSizeF BrandText::naturalSize() {
    const QFontMetricsF fm(font());
    const double stroke = kSize * kStrokeFraction;
    // Half the outline falls outside the letters on each side: 27 * 0.05 = 1.35 is added to the
    // width, and paintWordmark() starts 0.675 in from the left.
    return {fm.horizontalAdvance(kFirst + kSecond) + stroke, fm.height()};
}

void BrandText::paintWordmark(QPainter& p) {
    const QFont f = font();
    const QFontMetricsF fm(f);
    const double stroke = kSize * kStrokeFraction;
    const QPointF base(stroke / 2, fm.ascent());
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(f);
    p.setPen(Color::white());
    p.drawText(base, kFirst);
    // The second run is filled and outlined in the accent, which makes it heavier.
    QPainterPath heavy;
    // The advance of the first run includes its letter spacing, so the second starts where it
    // would in unbroken text.
    heavy.addText(base + QPointF(fm.horizontalAdvance(kFirst), 0), f, kSecond);
    p.setPen(QPen(Color::vlmGreen(), stroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Color::vlmGreen());
    p.drawPath(heavy);
    p.restore();
}

QSize BrandText::sizeHint() const {
    const QSizeF s = naturalSize();
    // Rounded up, as a truncated size would clip the last fraction of a pixel.
    return {int(std::ceil(s.width())), int(std::ceil(s.height()))};
}

void BrandText::paintEvent(QPaintEvent*) {
    QPainter p(this);
    picture_.paint(p, size(), devicePixelRatioF(), [](QPainter& into) { paintWordmark(into); });
}

BrandMark::BrandMark(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize BrandMark::sizeHint() const {
    const QSizeF s = BrandText::naturalSize();
    return {int(std::ceil(s.width() + 2 * kPadX)), int(std::ceil(s.height()))};
}

void BrandMark::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QSizeF s(size());
    picture_.paint(p, size(), devicePixelRatioF(), [s](QPainter& into) { paintMark(into, s); });
}

// Leaves its opacity and transform set on the painter, so it needs one that is not used for
// anything else afterwards, as the cached picture's is.
void BrandMark::paintMark(QPainter& p, QSizeF size) {
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath plate;
    plate.addRoundedRect(QRectF(QPointF(0, 0), size), kRadius, kRadius);
    p.fillPath(plate, Color::black(kPlateAlpha));
    // The wordmark, stretched 1.12 upwards about its centre, at half opacity;
    // the stretch is a drawing effect and does not grow the plate.
    const QSizeF s = BrandText::naturalSize();
    // Set after the plate is filled, so the plate keeps its own alpha and only the wordmark is
    // halved.
    p.setOpacity(kOpacity);
    // Read from the last call up: centre to origin, stretch, then back with the padding added. At
    // a height of 40 the top edge goes to 20 - 20 * 1.12 = -2.4.
    p.translate(kPadX + s.width() / 2, s.height() / 2);
    p.scale(1.0, kScaleY);
    p.translate(-s.width() / 2, -s.height() / 2);
    BrandText::paintWordmark(p);
}

}  // namespace velmora
