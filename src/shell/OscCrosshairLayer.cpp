/*
 * Draws the crosshair lines and the value tag from the shared crosshair state, and repaints
 * through the repaint route when that state reports a change. Each paint also records what it
 * drew, so that drawn() tells the result without reading pixels.
 */
#include "shell/OscCrosshairLayer.h"

#include "feed/FixedText.h"
#include "shell/Fonts.h"
#include "shell/Theme.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

namespace velmora {

OscCrosshairLayer::OscCrosshairLayer(CrosshairState& cross, QWidget* parent)
    : QWidget(parent), cross_(&cross) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    connect(&cross, &CrosshairState::changed, this, [this] { route_.repaint(this); });
}

// With a height of 200, y = 50 gives 2 * 0.75 * 150 - 150 = 75, and the middle gives 0. The height
// must not be zero; paintLayer checks that before it asks.
double OscCrosshairLayer::valueAt(double y, double h) { return 2 * (1 - y / h) * 150 - 150; }

QString OscCrosshairLayer::tagText(double y, double h) {
    return fixedText(valueAt(y, h), 2);
}

void OscCrosshairLayer::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintLayer(p, QSizeF(size()));
}

void OscCrosshairLayer::paintLayer(QPainter& p, QSizeF size) {
    // Cleared first, so an early return leaves no line or tag from the previous paint on record.
    drawn_ = Drawn{};
    // The guarded pointer turns null if the state is destroyed before the layer.
    if (!cross_) return;
    const double w = size.width(), h = size.height();
    const QColor grey = Color::grey(0.27);
    p.setPen(QPen(grey, 1));
    if (const std::optional<double> x = cross_->crossX(); x && *x >= 0 && *x <= w) {
        p.drawLine(QPointF(*x, 0), QPointF(*x, h));
        drawn_.verticalX = *x;
    }
    const std::optional<QPointF> hover = cross_->oscHoverPoint();
    if (!hover || !(h > 0) || hover->y() < 0 || hover->y() > h) return;
    const double y = hover->y();
    p.drawLine(QPointF(0, y), QPointF(w, y));
    drawn_.horizontalY = y;

    static const QFont font = Font::saira(13);
    const QFontMetricsF fm(font);
    const QString text = tagText(y, h);
    const QRectF bounds = fm.boundingRect(QRectF(0, 0, 90, 20), Qt::AlignCenter, text);
    const double tagW = bounds.width() + 8, tagH = bounds.height() + 3;
    const QRectF tag(w - tagW - 1, y - tagH / 2, tagW, tagH);
    QPainterPath path;
    path.addRoundedRect(tag, 3, 3);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.fillPath(path, Color::grey(0.13));
    p.setFont(font);
    p.setPen(Color::white());
    // Text is drawn from its baseline: the top of a line centred on y, plus the ascent.
    p.drawText(QPointF(tag.center().x() - fm.horizontalAdvance(text) / 2,
                       y - fm.height() / 2 + fm.ascent()),
               text);
    drawn_.tag = text;
    drawn_.tagRect = tag;
}

}  // namespace velmora
