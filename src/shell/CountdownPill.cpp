/*
 * Shows the time left in the current bar with two nested widgets: an outer one paints the arrow
 * and the rounded pill, and a child laid over the pill paints the digits. Time runs from now()
 * through tick(), which picks the countdown or the shut text, into setText(), which asks for a
 * repaint only when the string differs. Settings enter through the pill, which keeps its own copy
 * of the background because both widgets paint with it.
 */
#include "shell/CountdownPill.h"

#include "feed/SessionTime.h"
#include "shell/Fonts.h"

#include <QDateTime>
#include <QFontDatabase>
#include <QPainter>
#include <QPointer>

#include <cmath>

namespace velmora {

QPainterPath LeftArrow::path(const QRectF& r) {
    QPainterPath path;
    path.moveTo(r.right(), r.top());
    path.lineTo(r.left(), r.center().y());
    path.lineTo(r.right(), r.bottom());
    path.closeSubpath();
    return path;
}

// ---------------------------------------------------------------- text

CountdownTextView::CountdownTextView(QWidget* parent, Clock clock)
    : QWidget(parent), clock_(std::move(clock)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // A missing face leaves Qt's default font at the same size.
    QFont font = QFontDatabase::hasFamily(QStringLiteral("Saira")) ? Font::saira(kFontSize)
                                                                   : QFont();
    if (!QFontDatabase::hasFamily(QStringLiteral("Saira")))
        font.setPointSizeF(Font::qtPointSize(kFontSize));
    setFont(font);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &CountdownTextView::tick);
    startTimer();
}

double CountdownTextView::now() const {
    return clock_.now ? clock_.now() : double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

void CountdownTextView::startTimer() {
    // First at the next whole second, then every second. The timer is this
    // view's own: it stops with the view, so a late firing never finds it gone.
    const double t = now();
    // Rounded up so that the first tick does not come before the boundary: at t = 100.25 the wait
    // is 750 ms, and at exactly 100 it is a full 1000.
    const int first = int(std::ceil((std::floor(t) + 1 - t) * 1000.0));
    QTimer::singleShot(std::max(first, 0), &timer_, [this] {
        tick();
        timer_.start(1000);
    });
}

void CountdownTextView::setBackground(const QColor& bg) {
    if (bg == bg_) return;
    bg_ = bg;
    // The promise of opaque painting must match the fill in paintEvent, which makes the same alpha
    // test; otherwise stale pixels would stay behind the digits.
    setAttribute(Qt::WA_OpaquePaintEvent, bg.alpha() == 255);
    QWidget::update();
}

void CountdownTextView::configure(std::int64_t bucket, const QColor& fg, bool isStock) {
    bucket_ = bucket;
    isStock_ = isStock;
    // A new colour needs its own repaint, since tick() asks for none while the text stays the
    // same.
    if (fg != fg_) {
        fg_ = fg;
        QWidget::update();
    }
    tick();
}

QString CountdownTextView::countdownText(double t, std::int64_t bucket) {
    // 64-bit throughout: a bucket or a remainder never wraps.
    const std::int64_t b = std::max<std::int64_t>(bucket, 1);
    const double rem = std::fmod(t, double(b));
    // For t = 125.4 and 60-second bars the remainder is 5.4, so 54 is left and "00:54" shows; at t
    // = 120 it is "01:00". Minutes are not split into hours, so a four-hour bar starts at
    // "240:00".
    const auto left = std::int64_t(std::floor(double(b) - rem));
    const std::int64_t minutes = left / 60;
    return QString::asprintf("%02lld:%02lld", static_cast<long long>(minutes),
                             static_cast<long long>(left - 60 * minutes));
}

void CountdownTextView::tick() {
    const double t = now();
    const auto whole = std::int64_t(std::floor(t));
    const bool open = clock_.marketOpen ? clock_.marketOpen(whole, isStock_)
                                        : SessionTime::marketOpen(whole, isStock_);
    if (open) setText(countdownText(t, bucket_));
    else setText(kShut);
}

void CountdownTextView::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    ++textChanges_;
    QWidget::update();
}

void CountdownTextView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    if (bg_.alpha() == 255) p.fillRect(rect(), bg_);
    p.setFont(font());
    p.setPen(fg_);
    // The text box spans the pill's width, 13 high, centred and then raised
    // 2.5; this view starts kTextInset into the pill.
    const double y = (height() - kTextHeight) / 2 - kRaise;
    // With a height of 16 the box starts at 1.5 - 2.5 = -1, above the view, and is 38 wide from x
    // = -3, which puts its centre on the middle of the 32-wide view.
    p.drawText(QRectF(-CountdownPill::kTextInset, y, CountdownPill::kPillW, kTextHeight),
               Qt::AlignCenter | Qt::TextDontClip, text_);
}

// ---------------------------------------------------------------- pill

CountdownPill::CountdownPill(std::int64_t bucket, QColor bg, QColor fg, bool isStock,
                             QWidget* parent, CountdownTextView::Clock clock)
    : QWidget(parent), bg_(bg), text_(new CountdownTextView(this, std::move(clock))) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(sizeHint());
    // The child covers x 8 to 40 of the 43-wide widget: past the arrow (5) and the inset (3).
    text_->setGeometry(int(kArrowW + kTextInset), 0, int(kPillW - 2 * kTextInset), int(kPillH));
    text_->setBackground(bg);
    text_->configure(bucket, fg, isStock);
}

// This name hides QWidget::update, so the repaint request below has to be qualified.
void CountdownPill::update(std::int64_t bucket, QColor bg, QColor fg, bool isStock) {
    if (bg != bg_) {
        bg_ = bg;
        QWidget::update();
    }
    text_->setBackground(bg);
    text_->configure(bucket, fg, isStock);
}

QSize CountdownPill::sizeHint() const { return {int(kArrowW + kPillW), int(kPillH)}; }

void CountdownPill::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double midY = kPillH / 2;
    p.fillPath(LeftArrow::path(QRectF(0, midY - kArrowH / 2, kArrowW, kArrowH)), bg_);
    QPainterPath pill;
    pill.addRoundedRect(QRectF(kArrowW, 0, kPillW, kPillH), kRadius, kRadius);
    p.fillPath(pill, bg_);
}

}  // namespace velmora
