/*
 * Paints the time as one line of text and keeps it current with a single-shot timer. Each tick
 * formats the present instant, repaints only if the text differs, and aims the timer at the next
 * second. The clock function handed in feeds both the text and the aim, so a substitute clock
 * steers the two alike.
 */
#include "shell/NYClockView.h"

#include "shell/Theme.h"

#include <QDateTime>
#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QTimeZone>

#include <algorithm>
#include <cmath>

namespace velmora {

namespace {

const QTimeZone& newYork() {
    // A machine without that zone keeps its own.
    static const QTimeZone zone = [] {
        QTimeZone z(QByteArrayLiteral("America/New_York"));
        return z.isValid() ? z : QTimeZone::systemTimeZone();
    }();
    return zone;
}

}  // namespace

NYClockView::NYClockView(QWidget* parent, std::function<double()> clock)
    : QWidget(parent), clock_(std::move(clock)) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Fires once per start, so tick must call armNext each time or the clock stops.
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &NYClockView::tick);
    text_ = textAt(now());
    armNext();
}

double NYClockView::now() const {
    return clock_ ? clock_() : double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

QString NYClockView::textAt(double epochSeconds) {
    // Rounds down to the millisecond, so a second never shows before it has begun.
    const QDateTime t =
        QDateTime::fromMSecsSinceEpoch(qint64(std::floor(epochSeconds * 1000.0)), newYork());
    return QStringLiteral("NY ") + t.toString(QStringLiteral("HH:mm:ss"));
}

void NYClockView::armNext() {
    // Just after the next whole second, re-aimed every time so that the
    // ticks do not drift off the second.
    const double t = now();
    // At 12.25 s there are 750 ms left, so the timer gets 751. Exactly on a second it gets 1001,
    // the upper bound of the clamp.
    const int ms = int(std::ceil((std::floor(t) + 1 - t) * 1000.0)) + 1;
    timer_.start(std::clamp(ms, 1, 1001));
}

void NYClockView::tick() {
    const QString next = textAt(now());
    // A timer that fires a little early finds the same text, paints nothing and is aimed again.
    if (next != text_) {
        text_ = next;
        update();
    }
    armNext();
}

QSize NYClockView::sizeHint() const {
    const QFontMetricsF fm(font());
    return {int(std::ceil(fm.horizontalAdvance(kWidthText))) + 1, int(std::ceil(fm.height()))};
}

void NYClockView::changeEvent(QEvent* e) {
    // The size hint is measured in the current font, so the layout has to ask again.
    if (e->type() == QEvent::FontChange) updateGeometry();
    QWidget::changeEvent(e);
}

void NYClockView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(font());
    p.setPen(Color::systemGray());
    p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text_);
}

}  // namespace velmora
