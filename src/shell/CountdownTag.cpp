/*
 * Works out and paints the countdown tag without keeping any state. The caller gets a string from
 * text(), passes it to paint(), and can use rect() to know which area to repaint; paint() lays out
 * the arrow and the pill from that same rectangle, so the two agree.
 */
#include "shell/CountdownTag.h"

#include "feed/SessionTime.h"
#include "shell/Fonts.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace velmora {

QString CountdownTag::text(double t, int bucket, bool isStock, const MarketOpen& marketOpen) {
    const auto second = std::int64_t(std::trunc(t));
    const bool open =
        marketOpen ? marketOpen(second, isStock) : SessionTime::marketOpen(second, isStock);
    if (!open) return QStringLiteral("--:--");
    const double b = bucket < 1 ? 1.0 : double(bucket);
    // At t = 125.4 with 60-second bars, 60 - 5.4 floors to 54, shown as "00:54"; exactly on a
    // bar's start the full 60 shows as "01:00".
    const int left = int(std::floor(b - std::fmod(t, b)));
    return QString::asprintf("%02d:%02d", left / 60, left - 60 * (left / 60));
}

QRectF CountdownTag::rect(QPointF center) {
    return {center.x() - kWidth / 2, center.y() - kPillHeight / 2, kWidth, kPillHeight};
}

void CountdownTag::paint(QPainter& p, QPointF center, const QString& text, const QColor& bg,
                         const QColor& fg) {
    const QRectF row = rect(center);
    const QRectF arrow(row.left(), center.y() - kArrowHeight / 2, kArrowWidth, kArrowHeight);
    const QRectF pill(row.left() + kArrowWidth, row.top(), kPillWidth, kPillHeight);
    QPainterPath shape;
    shape.moveTo(arrow.right(), arrow.top());
    shape.lineTo(arrow.left(), arrow.center().y());
    shape.lineTo(arrow.right(), arrow.bottom());
    shape.closeSubpath();
    shape.addRoundedRect(pill, 3, 3);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(bg);
    p.drawPath(shape);
    // The text line is 13 high, centred in the pill and then raised by 2.5,
    // so that the digits (which sit high in Saira's line box) look centred.
    const QFont font = Font::saira(11);
    const QFontMetricsF fm(font);
    // This comes to one above the pill's top: 16 - 4 - 13 = -1. Drawing at a point takes the
    // baseline, hence the ascent added below.
    const double lineTop = pill.bottom() - ((kPillHeight - 13) / 2 + 2.5) - 13;
    const double tw = fm.horizontalAdvance(text);
    p.setFont(font);
    p.setPen(fg);
    p.drawText(QPointF(pill.center().x() - tw / 2, lineTop + fm.ascent()), text);
    p.restore();
}

}  // namespace velmora
