#pragma once

// Number text that glides toward a new value instead of jumping: every 1/60 s
// it closes a fixed fraction (`speed`) of the remaining gap and snaps to the
// target once the gap is negligible. The ease is a pure function of time, so
// painted canvases ask for the value at paint time and keep one state per
// shown number (TweenSet, keyed by the number's identity); panels use the
// small label widget (TweenNumberLabel). One shared frame ticker asks the
// widgets that ease what their numbers would show now, repaints only the
// places whose text changed, drops a widget once its numbers have arrived and
// stops while none eases. Main thread only.

#include <QColor>
#include <QFont>
#include <QObject>
#include <QPointer>
#include <QRegion>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <unordered_map>

namespace velmora {

class TweenNumber {
public:
    // `speed` must lie strictly between 0 and 1.
    explicit TweenNumber(double speed);

    double speed() const { return speed_; }

    // Hands the number its target for this rebuild at time `now` (seconds on
    // the ticker's clock). The first target is shown at once; a different one
    // starts an ease from the value shown at that moment.
    void setTarget(double target, double now);
    // Shows `target` at once, as a first value is shown, ending any ease.
    void jumpTo(double target);
    // The value to show at `now` for the current target.
    double value(double now) const { return displayed(now, prevTarget_); }
    // The value at `t` for target `target`.
    double displayed(double t, double target) const;

    // Whether the ease still wants frames at `now`: from a change of target
    // until the pause delay has passed.
    bool animating(double now) const { return now < easeEnd_; }
    double easeEnd() const { return easeEnd_; }
    // Whether the value still moves at `now`: easing and not yet at its
    // target. A number that has arrived wants no more frames.
    bool moving(double now) const;
    double target() const { return prevTarget_; }

    // How long frames keep coming after a change of target: the time for the
    // gap to fall to 1e-4 of its size (from then on the value is the target
    // exactly), plus 0.8 s.
    static double pauseDelay(double speed);
    static constexpr double kArrived = 1e-4;

private:
    double speed_;
    double from_ = std::numeric_limits<double>::quiet_NaN();
    double prevTarget_ = std::numeric_limits<double>::quiet_NaN();
    std::optional<double> start_;  // none: no ease has started
    bool appeared_ = false;
    double easeEnd_ = -std::numeric_limits<double>::infinity();
};

// Repaints the widgets that hold an easing number, on one timer for the whole
// process that runs only while some number eases.
class TweenTicker : public QObject {
    Q_OBJECT

public:
    static TweenTicker& shared();
    // Monotonic seconds; the clock of every easing number on screen.
    static double now();

    // What a widget's easing numbers changed at `now`: the region to
    // repaint (empty when no text changed) and whether any still moves.
    using Probe = std::function<QRegion(double now, bool* moving)>;

    // Asks `probe` every frame until `until` (seconds on now()) or until it
    // reports nothing moving, and repaints the region it returns.
    // `owner` tells apart several sets of numbers drawn on one widget.
    void keepAlive(QWidget* widget, double until, Probe probe, const void* owner = nullptr);
    // Repaints the whole of `widget` every frame until `until`.
    void keepAlive(QWidget* widget, double until);
    // Sends `widget`'s repaints to `route` (a pane's chart frame) instead of
    // updating it; an empty one: back to updating it.
    void setRoute(QWidget* widget, std::function<void(QWidget*, const QRegion&)> route);
    bool running() const { return timer_.isActive(); }
    int frameIntervalMs() const { return timer_.interval(); }
    // Frames the ticker has run since the process started.
    std::uint64_t frames() const { return frames_; }
    bool follows(const QWidget* widget) const;

private:
    TweenTicker();
    void frame();

    struct Entry {
        QPointer<QWidget> widget;
        double until;
        Probe probe;
    };
    std::uint64_t frames_ = 0;
    std::map<std::pair<const QWidget*, const void*>, Entry> entries_;
    std::map<const QWidget*, std::function<void(QWidget*, const QRegion&)>> routes_;
    QTimer timer_;
};

// The easing numbers of one painted canvas, each kept by its identity for as
// long as the canvas keeps drawing it. A paint goes begin(), value() per
// number, end().
class TweenSet {
public:
    using Key = std::uint64_t;

    void begin() { ++pass_; }
    double value(Key key, double target, double speed, double now);
    // What the canvas drew for the last value() of `key`: the text made by
    // `text` from the value, within `area`. Lets the ticker repaint just that
    // area, and only when the text would change.
    void drawn(Key key, std::function<QString(double)> text, const QRectF& area);
    // Drops the numbers this pass did not draw and returns when the last of
    // the others stops easing (minus infinity when none eases).
    double end();
    std::size_t size() const { return entries_.size(); }
    // Forgets every number: the next value of each is shown at once.
    void clear() { entries_.clear(); }
    // The areas whose text differs at `now` from the one drawn; a number
    // drawn without a note adds `whole` when its value differs. `moving`
    // becomes true when some number still moves.
    QRegion changed(double now, const QRect& whole, bool* moving) const;

private:
    struct Entry {
        TweenNumber tween;
        std::uint64_t pass;
        double shown = 0;
        std::function<QString(double)> text;
        QString drawnText;
        QRect area;
    };
    std::unordered_map<Key, Entry> entries_;
    std::uint64_t pass_ = 0;
};

// One easing number as a label, for the panels: text `format(v)`, coloured by
// `color(v)` when given (else the palette's text colour), in `font` when
// given (else the widget's font). It asks the layout for the room of the
// widest text the ease can show, from the value on screen at the change to
// the target, so no frame of the ease is cut; given less, it draws the text
// smaller rather than cut.
class TweenNumberLabel : public QWidget {
    Q_OBJECT

public:
    using Format = std::function<QString(double)>;
    using ColorFn = std::function<QColor(double)>;

    TweenNumberLabel(Format format, double speed, QWidget* parent = nullptr);

    void setTarget(double target);
    // Shows `value` at once, without easing: for figures that must agree
    // with others on screen at every moment.
    void setValue(double value);
    double target() const { return target_; }
    void setColor(ColorFn color);
    void setTextFont(std::optional<QFont> font);
    void setAlignment(Qt::Alignment alignment);
    // The text shown now.
    QString text() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont textFont() const;
    // The ticker's question: did the text or its colour change since the
    // last paint?
    QRegion changedAt(double now, bool* moving) const;
    QString paintedText_;
    QColor paintedColor_;
    bool painted_ = false;
    bool targeted_ = false;

    Format format_;
    ColorFn color_;
    std::optional<QFont> font_;
    Qt::Alignment alignment_ = Qt::AlignLeft | Qt::AlignVCenter;
    TweenNumber tween_;
    double target_ = std::numeric_limits<double>::quiet_NaN();
    // The value on screen when the target last changed: where the ease runs from.
    double easeFrom_ = std::numeric_limits<double>::quiet_NaN();
    // The size hint the layout was last told of.
    QSize laidHint_;
};

}  // namespace velmora
