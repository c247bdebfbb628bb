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
    return std::log(kArrived) / std::log(1 - speed) / 60 + 0.8;
}

double TweenNumber::displayed(double t, double target) const {
    if (!std::isfinite(from_) || !start_) return target;
    const double k = std::pow(1 - speed_, (t - *start_) * 60);
    // Arrived once the gap is small beside the target, or has shrunk to the
    // ten-thousandth of its size at the change that pauseDelay() waits for:
    // a threshold relative to the target alone would never let a number
    // reach 0, and the frames would stop with it a hair short ("-0").
    if (k <= kArrived) return target;
    const double v = target + k * (from_ - target);
    if (std::abs(v - target) <= std::max(std::abs(target) * 0.002, 1e-9)) return target;
    return v;
}

bool TweenNumber::moving(double now) const {
    if (!animating(now)) return false;
    const double v = value(now);
    return !sameTarget(v, prevTarget_);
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

void TweenNumber::jumpTo(double target) {
    appeared_ = true;
    from_ = target;
    prevTarget_ = target;
    start_.reset();
    easeEnd_ = -std::numeric_limits<double>::infinity();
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

bool TweenTicker::follows(const QWidget* widget) const {
    const auto it = entries_.lower_bound({widget, nullptr});
    return it != entries_.end() && it->first.first == widget;
}

void TweenTicker::keepAlive(QWidget* widget, double until, Probe probe, const void* owner) {
    if (widget == nullptr) return;
    auto [it, added] = entries_.try_emplace({widget, owner}, Entry{widget, until, probe});
    if (!added) {
        it->second.widget = widget;
        it->second.until = std::max(it->second.until, until);
        it->second.probe = std::move(probe);
    }
    if (!timer_.isActive()) timer_.start();
}

void TweenTicker::keepAlive(QWidget* widget, double until) { keepAlive(widget, until, {}); }

void TweenTicker::setRoute(QWidget* widget, std::function<void(QWidget*, const QRegion&)> route) {
    if (widget == nullptr) return;
    if (!route) {
        routes_.erase(widget);
        return;
    }
    // Forgotten with the widget: a later widget at the same address starts
    // without it.
    if (routes_.find(widget) == routes_.end())
        connect(widget, &QObject::destroyed, this, [this, widget] { routes_.erase(widget); });
    routes_[widget] = std::move(route);
}

void TweenTicker::frame() {
    ++frames_;
    const double t = now();
    for (auto it = entries_.begin(); it != entries_.end();) {
        Entry& e = it->second;
        // A probe says whether its numbers still move; without one the
        // widget repaints until the deadline.
        bool moving = !e.probe;
        if (e.widget) {
            const auto route = routes_.find(e.widget.data());
            const auto repaint = [&](const QRegion& area) {
                if (route != routes_.end())
                    route->second(e.widget.data(), area);
                else
                    e.widget->update(area);
            };
            if (e.probe) {
                const QRegion dirty = e.probe(t, &moving);
                if (!dirty.isEmpty()) repaint(dirty);
            } else {
                repaint(QRegion(e.widget->rect()));
            }
        }
        // The frame after the deadline still repaints, so the last value
        // drawn is the one the ease ended on.
        if (!e.widget || !moving || e.until <= t) it = entries_.erase(it);
        else ++it;
    }
    if (entries_.empty()) timer_.stop();
}

// ---- TweenSet

double TweenSet::value(Key key, double target, double speed, double now) {
    auto it = entries_.find(key);
    if (it == entries_.end() || it->second.tween.speed() != speed)
        it = entries_.insert_or_assign(key, Entry{TweenNumber(speed), pass_, 0, {}, {}, {}}).first;
    Entry& e = it->second;
    e.pass = pass_;
    e.tween.setTarget(target, now);
    e.shown = e.tween.value(now);
    e.text = {};
    return e.shown;
}

void TweenSet::drawn(Key key, std::function<QString(double)> text, const QRectF& area) {
    const auto it = entries_.find(key);
    if (it == entries_.end()) return;
    Entry& e = it->second;
    e.drawnText = text ? text(e.shown) : QString();
    e.text = std::move(text);
    e.area = area.toAlignedRect().adjusted(-1, -1, 1, 1);
}

QRegion TweenSet::changed(double now, const QRect& whole, bool* moving) const {
    QRegion dirty;
    for (const auto& [key, e] : entries_) {
        if (e.tween.moving(now)) *moving = true;
        const double v = e.tween.value(now);
        if (e.text) {
            if (e.text(v) != e.drawnText) dirty += e.area;
        } else if (!sameTarget(v, e.shown)) {
            dirty += whole;
        }
    }
    return dirty;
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
    // A repeated target changes nothing on screen: no new layout, no paint.
    if (targeted_ && sameTarget(target, target_)) return;
    targeted_ = true;
    target_ = target;
    const double t = TweenTicker::now();
    easeFrom_ = tween_.value(t);
    tween_.setTarget(target, t);
    if (tween_.moving(t))
        TweenTicker::shared().keepAlive(this, tween_.easeEnd(),
                                        [this](double now, bool* moving) { return changedAt(now, moving); });
    // A new target whose texts take the room the layout already gave costs
    // no relayout of the panel around it.
    const QSize hint = sizeHint();
    if (hint != laidHint_) {
        laidHint_ = hint;
        updateGeometry();
    }
    update();
}

void TweenNumberLabel::setValue(double value) {
    if (targeted_ && sameTarget(value, target_) && !tween_.animating(TweenTicker::now())) return;
    targeted_ = true;
    target_ = value;
    easeFrom_ = value;
    tween_.jumpTo(value);
    const QSize hint = sizeHint();
    if (hint != laidHint_) {
        laidHint_ = hint;
        updateGeometry();
    }
    update();
}

QRegion TweenNumberLabel::changedAt(double now, bool* moving) const {
    *moving = tween_.moving(now);
    const double v = tween_.value(now);
    const QString text = format_ ? format_(v) : QString();
    const QColor colour = color_ ? color_(v) : palette().color(QPalette::WindowText);
    if (painted_ && text == paintedText_ && colour == paintedColor_) return {};
    return QRegion(rect());
}

void TweenNumberLabel::setColor(ColorFn color) {
    color_ = std::move(color);
    update();
}

void TweenNumberLabel::setTextFont(std::optional<QFont> font) {
    font_ = std::move(font);
    laidHint_ = sizeHint();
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
    paintedText_ = format_ ? format_(v) : QString();
    paintedColor_ = color_ ? color_(v) : palette().color(QPalette::WindowText);
    painted_ = true;
    QPainter p(this);
    p.setPen(paintedColor_);
    FittedText::draw(p, QRectF(rect()), textFont(), paintedText_, int(alignment_));
}

}  // namespace velmora
