#pragma once

// When a pane's chart may draw its next frame. A chart left alone on a live
// market would otherwise draw for every trade (eighty frames a second at a
// busy open) and pay for each: the pacer holds data-driven frames to about
// thirty a second, coalescing whatever arrived in between into the next one,
// and never lets two frames start within one refresh of the display. While
// the user works the chart (a drag, the wheel, a pinch, the pointer over it)
// and for a moment after, every frame may come at the display's rate.
//
// A frame asked for after a quiet spell (the last one started at least an
// interval ago) is drawn at once: the first trade after a pause is not held
// back. Pure arithmetic on the caller's clock (seconds); the chart view runs
// the timer. Main thread only.

namespace velmora {

class FramePacer {
public:
    // Data alone: at most this many frames a second.
    static constexpr double kDataRate = 30;
    // Input keeps the display's rate this long after the last of it.
    static constexpr double kInputHold = 0.18;
    static constexpr double kDefaultRefresh = 60;

    // The display's refresh rate (frames a second); a rate that is not a
    // positive finite number stands for kDefaultRefresh.
    void setRefreshRate(double hz);
    double displayInterval() const { return displayInterval_; }
    static constexpr double dataInterval() { return 1 / kDataRate; }

    // The user moved the chart, or the pointer over it, at `now`.
    void noteInput(double now);
    // Live refresh (frames at the display's rate) is on or off.
    void setLive(bool live) { live_ = live; }
    // A frame started at `now`.
    void frameStarted(double now) { lastFrame_ = now; }

    // Whether a frame at `now` belongs to input: it may come at the
    // display's rate.
    bool inputPaced(double now) const;
    // The interval a frame asked for at `now` keeps from the last one.
    double intervalAt(double now) const;
    // Seconds from `now` until a frame asked for now may start; 0: at once.
    double delay(double now) const;

private:
    double displayInterval_ = 1 / kDefaultRefresh;
    double lastFrame_ = -1e300;
    double lastInput_ = -1e300;
    bool live_ = false;
};

}  // namespace velmora
