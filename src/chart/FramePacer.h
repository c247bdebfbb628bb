#pragma once

// When a pane's chart may draw its next frame. Frames start on the display's
// beat: on a grid of the refresh period (its phase set by a frame the display
// presented when it was due, or by the first frame), never a fixed wait
// after the last frame. A frame that misses its beat by a little starts at
// once and keeps the grid; one that misses it by more than half a period
// takes the next beat, so the frames after it are not pushed along.
//
// A chart left alone on a live market would otherwise draw for every trade
// (eighty frames a second at a busy open) and pay for each: the pacer holds
// data-driven frames to every n-th beat (at most thirty a second),
// coalescing whatever arrived in between into the next one. While the user
// works the chart (a drag, the wheel, a pinch, the pointer over it) and for
// a moment after, every beat may draw.
//
// A frame asked for after a quiet spell (its beat has passed) is drawn at
// once: the first trade after a pause is not held back. A frame that only
// repaints the layers over the chart (a label's easing figure) takes a beat
// but does not hold the next chart frame back by more than that beat. Pure
// arithmetic on the caller's clock (seconds); the chart view runs the timer.
// Main thread only.

namespace velmora {

class FramePacer {
public:
    // Data alone: at most this many frames a second.
    static constexpr double kDataRate = 30;
    // Input keeps the display's rate this long after the last of it.
    static constexpr double kInputHold = 0.18;
    static constexpr double kDefaultRefresh = 60;
    // A frame may start this much before its beat (a timer's rounding).
    static constexpr double kEarly = 0.0005;

    // The display's refresh rate (frames a second); a rate that is not a
    // positive finite number stands for kDefaultRefresh.
    void setRefreshRate(double hz);
    double displayInterval() const { return displayInterval_; }
    // Beats between two frames that data alone asks for: the fewest whose
    // span is at least 1 / kDataRate.
    int dataStride() const { return dataStride_; }
    double dataInterval() const { return dataStride_ * displayInterval_; }

    // A beat of the display: the grid's phase. Frames from then on start on
    // this time plus whole periods.
    void setBeat(double t);
    bool hasBeat() const { return hasBeat_; }
    // The beat nearest to `t`.
    double beatNear(double t) const;

    // The user moved the chart, or the pointer over it, at `now`.
    void noteInput(double now);
    // Live refresh (frames on every beat) is on or off.
    void setLive(bool live) { live_ = live; }

    // Whether a frame at `now` belongs to input: it may come on every beat.
    bool inputPaced(double now) const;
    // Beats between the last frame and one asked for at `now`.
    int strideAt(double now) const;
    // When a frame asked for at `now` may start: `now` when its beat has
    // come (or it is the first, or the quiet spell before it was longer
    // than its stride), else its beat. `chart`: the frame draws the chart
    // (its stride counts from the last frame that did); else it only
    // repaints layers (its stride counts from the last frame of any kind).
    double startAt(double now, bool chart = true) const;
    // Seconds from `now` until a frame asked for now may start; 0: at once.
    double delay(double now, bool chart = true) const;

    // A frame started at `now`: it takes the beat nearest to `now` (the grid
    // is set here when none is), or, started ahead of the grid (asked for by
    // hand), that beat again rather than one before it. `chart`: it draws
    // the chart (else chartDrawn() may say so later).
    void frameStarted(double now, bool chart = true);
    // The frame that started last drew the chart.
    void chartDrawn() { lastChartBeat_ = lastBeat_; }
    // The beat the last frame took; meaningless before the first.
    double lastBeat() const { return lastBeat_; }
    bool started() const { return started_; }

    // The frame that took the last beat reached the screen at `t`, held by
    // the display until its next refresh: the display's own beat is there,
    // and the grid follows it. A presentation within the period the frame
    // began in says nothing (the display took it at once).
    void framePresented(double t);

private:
    double displayInterval_ = 1 / kDefaultRefresh;
    int dataStride_ = 2;
    double beat_ = 0;
    bool hasBeat_ = false;
    double lastBeat_ = 0;
    double lastChartBeat_ = -1e300;
    bool started_ = false;
    double lastInput_ = -1e300;
    bool live_ = false;
};

}  // namespace velmora
