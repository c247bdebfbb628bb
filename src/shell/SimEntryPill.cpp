/*
 * Keeps the latest unrealised figure of one position and paints it as a badge of three parts:
 * signed size, figure and closing mark. A change in SimReadings leads to refresh(), which calls
 * the repaint callback only when the figure or its live flag differs. widthFor() and paint()
 * measure the same strings in the same fonts, so the room reserved matches what is drawn. A count
 * of existing pills, kept by constructor and destructor, answers tickRunning().
 */
#include "shell/SimEntryPill.h"

#include "shell/Fonts.h"
#include "shell/NumberFormat.h"
#include "shell/SairaBadgeNudge.h"
#include "shell/SimReadings.h"
#include "shell/Theme.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>

#include <cmath>

namespace velmora {

namespace {

// Pills on screen: the beat is listened to only while there is one.
int gLivePills = 0;

const QFont& sizeFont() {
    static const QFont font = Font::saira(12);
    return font;
}
const QFont& pnlFont() {
    static const QFont font = Font::saira(12, Font::Weight::semibold);
    return font;
}
const QFont& closeFont() {
    static const QFont font = Font::saira(10, Font::Weight::semibold);
    return font;
}

}  // namespace

QColor SimEntryPill::teal() { return QColor::fromRgbF(0.149f, 0.651f, 0.604f); }
QColor SimEntryPill::red() { return QColor::fromRgbF(0.937f, 0.325f, 0.314f); }

SimEntryPill::SimEntryPill(SimEngine& engine, QString sym, int qty, std::function<void()> repaint)
    : engine_(&engine), sym_(std::move(sym)), qty_(qty), repaint_(std::move(repaint)) {
    ++gLivePills;
    // The reading the panel's position rows and account bar show too, with
    // whether a live market stands behind it.
    connect(&SimReadings::of(engine), &SimReadings::changed, this, &SimEntryPill::refresh);
    // The callback may run from here, inside the constructor, when the first reading differs from
    // the initial 0 and live.
    refresh();
}

SimEntryPill::~SimEntryPill() { --gLivePills; }

bool SimEntryPill::tickRunning() { return gLivePills > 0; }

void SimEntryPill::refresh() {
    // Once the engine is gone the figure is 0 and not live, so the pill shows kNoFigure.
    const double u = engine_ ? SimReadings::of(*engine_).unrealized(sym_) : 0.0;
    const bool live = engine_ && SimReadings::of(*engine_).live(sym_);
    if (u == u_ && live == live_) return;
    u_ = u;
    live_ = live;
    if (repaint_) repaint_();
}

QString SimEntryPill::sizeText(long long qty) {
    if (qty >= 1) return QStringLiteral("+") + QString::number(qty);
    // The magnitude of the most negative value does not fit its own type.
    const unsigned long long magnitude = 0ULL - static_cast<unsigned long long>(qty);
    return QStringLiteral("-") + QString::number(magnitude);
}

QString SimEntryPill::pnlText(double v, const QString& sym) {
    const std::optional<SimEngine::Spec> spec = SimEngine::spec(sym);
    const double step = spec ? spec->tickValue : 5.0;
    // With a step of 5, 12.4 becomes 5 * round(2.48) = 10 and -12.5 becomes 5 * round(-2.5) = -15.
    double rounded = step * std::round(v / step);
    // A loss smaller than half a step reads as an even result, not "-0".
    if (rounded == 0) rounded = 0;
    const QString num = NumberFormat::twoDecimals(rounded);
    return rounded >= 0 ? QStringLiteral("+") + num : num;
}

double SimEntryPill::width() const { return widthFor(qty_, shownPnl()); }

double SimEntryPill::widthFor(long long qty, const QString& pnl) {
    const QFontMetricsF sizeFm(sizeFont()), pnlFm(pnlFont()), closeFm(closeFont());
    // The 12 is the size field's padding, 6 on each side; a 5 stands before and after the figure,
    // and the 6 follows the closing mark.
    return sizeFm.horizontalAdvance(sizeText(qty)) + 12 + 5 + pnlFm.horizontalAdvance(pnl) + 5 +
           closeFm.horizontalAdvance(QStringLiteral("✕")) + 6;
}

QRectF SimEntryPill::paint(QPainter& p, double right, double y) {
    const double w = width();
    const QRectF pill(right - w, y - kHeight / 2, w, kHeight);
    QPainterPath outline;
    outline.addRoundedRect(pill, 3, 3);
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.fillPath(outline, Color::black(0.55));
    // Keeps the square size field inside the rounded corners.
    p.setClipPath(outline);

    const QFontMetricsF sizeFm(sizeFont()), pnlFm(pnlFont()), closeFm(closeFont());
    const QString size = sizeText(qty_);
    const QRectF sizeBox(pill.left(), pill.top(), sizeFm.horizontalAdvance(size) + 12, kHeight);
    p.fillRect(sizeBox, qty_ >= 1 ? teal() : red());
    p.setFont(sizeFont());
    p.setPen(Color::white());
    // y grows downwards, so subtracting the nudge raises the text.
    const double sizeBase = y - sizeFm.height() / 2 + sizeFm.ascent() - sairaBadgeNudge();
    p.drawText(QPointF(sizeBox.left() + 6, sizeBase), size);

    const QString pnl = shownPnl();
    double x = sizeBox.right() + 5;
    p.setFont(pnlFont());
    p.setPen(live_ ? pnlColor(u_, sym_) : Color::grey(0.6));
    p.drawText(QPointF(x, y - pnlFm.height() / 2 + pnlFm.ascent()), pnl);
    x += pnlFm.horizontalAdvance(pnl) + 5;
    p.setFont(closeFont());
    p.setPen(Color::grey(0.6));
    p.drawText(QPointF(x, y - closeFm.height() / 2 + closeFm.ascent()), QStringLiteral("✕"));

    // The clip runs along the middle of the outline's stroke and would cut off its outer half.
    p.setClipping(false);
    p.setPen(QPen(Color::grey(0.45), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(outline);
    p.restore();
    return pill;
}

}  // namespace velmora
