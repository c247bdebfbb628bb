#include "shell/TweenNumber.h"

#include "shell/FittedText.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cmath>

namespace velmora {

namespace {

// A repeat of the same target is no change, NaN included: NaN never equals
// itself, and taking each repeat for a new target would ease for good.
bool sameTarget(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

}  // namespace

TweenNumber::TweenNumber(double speed) : speed_(speed) {
    assert(speed > 0 && speed < 1);
}

double TweenNumber::pauseDelay(double speed) {
    return std::log(1e-4) / std::log(1 - speed) / 60 + 0.8;
}

double TweenNumber::displayed(double t, double target) const {
    if (!std::isfinite(from_) || !start_) return target;
    const double k = std::pow(1 - speed_, (t - *start_) * 60);
    const double v = target + k * (from_ - target);
    if (std::abs(v - target) <= std::max(std::abs(target) * 0.002, 1e-9)) return target;
    return v;
}

void TweenNumber::setTarget(double target, double now) {
    if (!appeared_) {
        appeared_ = true;
        from_ = target;
        prevTarget_ = target;
        return;
    }
    if (sameTarget(target, prevTarget_)) return;
    const double base = std::isfinite(prevTarget_) ? prevTarget_ : target;
    const double shown = displayed(now, base);
    from_ = std::isfinite(shown) ? shown : target;
    prevTarget_ = target;
    start_ = now;
    easeEnd_ = now + pauseDelay(speed_);
}

// ---- TweenTicker

TweenTicker& TweenTicker::shared() {
    static TweenTicker* ticker = new TweenTicker;  // lives as long as the process
    return *ticker;
}

double TweenTicker::now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

TweenTicker::TweenTicker() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(16);
    connect(&timer_, &QTimer::timeout, this, &TweenTicker::frame);
}

void TweenTicker::keepAlive(QWidget* widget, double until) {
    if (widget == nullptr) return;
    auto [it, added] = entries_.try_emplace(widget, Entry{widget, until});
    if (!added) {
        it->second.widget = widget;
        it->second.until = std::max(it->second.until, until);
    }
    if (!timer_.isActive()) timer_.start();
}

void TweenTicker::frame() {
    const double t = now();
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->second.widget) it->second.widget->update();
        // The frame after the deadline still repaints, so the last value
        // drawn is the one the ease ended on.
        if (!it->second.widget || it->second.until <= t) it = entries_.erase(it);
        else ++it;
    }
    if (entries_.empty()) timer_.stop();
}

// ---- TweenSet

double TweenSet::value(Key key, double target, double speed, double now) {
    auto it = entries_.find(key);
    if (it == entries_.end() || it->second.tween.speed() != speed)
        it = entries_.insert_or_assign(key, Entry{TweenNumber(speed), pass_}).first;
    Entry& e = it->second;
    e.pass = pass_;
    e.tween.setTarget(target, now);
    return e.tween.value(now);
}

double TweenSet::end() {
    double until = -std::numeric_limits<double>::infinity();
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->second.pass != pass_) {
            it = entries_.erase(it);
            continue;
        }
        until = std::max(until, it->second.tween.easeEnd());
        ++it;
    }
    return until;
}

// ---- TweenNumberLabel

TweenNumberLabel::TweenNumberLabel(Format format, double speed, QWidget* parent)
    : QWidget(parent), format_(std::move(format)), tween_(speed) {}

void TweenNumberLabel::setTarget(double target) {
    target_ = target;
    const double t = TweenTicker::now();
    easeFrom_ = tween_.value(t);
    tween_.setTarget(target, t);
    if (tween_.animating(t)) TweenTicker::shared().keepAlive(this, tween_.easeEnd());
    updateGeometry();
    update();
}

void TweenNumberLabel::setColor(ColorFn color) {
    color_ = std::move(color);
    update();
}

void TweenNumberLabel::setTextFont(std::optional<QFont> font) {
    font_ = std::move(font);
    updateGeometry();
    update();
}

void TweenNumberLabel::setAlignment(Qt::Alignment alignment) {
    alignment_ = alignment;
    update();
}

QFont TweenNumberLabel::textFont() const { return font_ ? *font_ : font(); }

QString TweenNumberLabel::text() const {
    return format_ ? format_(tween_.value(TweenTicker::now())) : QString();
}

QSize TweenNumberLabel::sizeHint() const {
    const QFontMetricsF fm(textFont());
    // Every value the ease passes lies between these two, so none of their
    // texts is wider than the wider of theirs with the widest digits.
    double width = fm.horizontalAdvance(text());
    if (format_) {
        for (double v : {target_, easeFrom_})
            if (!std::isnan(v)) width = std::max(width, FittedText::widestAdvance(fm, format_(v)));
    }
    return QSize(int(std::ceil(width)), int(std::ceil(fm.height())));
}

void TweenNumberLabel::paintEvent(QPaintEvent*) {
    const double v = tween_.value(TweenTicker::now());
    QPainter p(this);
    p.setPen(color_ ? color_(v) : palette().color(QPalette::WindowText));
    FittedText::draw(p, QRectF(rect()), textFont(), format_ ? format_(v) : QString(),
                     int(alignment_));
}

}  // namespace velmora
