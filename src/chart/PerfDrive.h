#pragma once

// The synthetic drag and the benchmark timeline of a chart view, without the
// view: the environment it reads, the motion of each tick, and the timers it
// runs on, all injected, so the timeline runs under a hand-moved clock in
// tests. The chart view owns one PerfDriver and calls it when it enters and
// leaves a window (ChartViewBench.cpp).
//
// Timeline of a benchmark run, from the view's entry into its window:
//
//   0 s            2.5 s              warm               warm + secs
//   |--------------|--ticks every 8 ms--|--measuring window--|
//   entry          first drive tick     dataset line,         report,
//                                       window opens          process ends
//
// Main thread only.

#include "chart/BenchFlags.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class ChartViewState;

struct PerfDrive {
    using EnvLookup = BenchFlags::EnvLookup;

    static constexpr double kFirstTickDelay = 2.5;  // s after entering the window
    static constexpr double kTickInterval = 0.008;  // s: a 120 Hz drag
    static constexpr long long kTicksPerPhase = 60;
    static constexpr double kPanBars = 0.7;
    static constexpr double kPricePanPoints = 0.6;
    static constexpr double kLiveHold = 0.18;
    static constexpr double kDefaultWarmup = 6;
    static constexpr double kDefaultSecs = 10;

    // Watch: a measuring window over the panes as they are, without the
    // drag (`VLM_BENCH_IDLE` outside benchmark mode): what a chart left
    // alone costs, with the user's own configuration.
    enum class Mode { Off, Drive, Bench, Watch };

    struct Request {
        Mode mode = Mode::Off;
        double warmup = kDefaultWarmup;  // s; meaningful in Bench only
        double secs = kDefaultSecs;

        friend bool operator==(const Request&, const Request&) = default;
    };

    // What one tick moves.
    struct Step {
        double panBars = 0;
        bool pricePan = false;
        double priceDy = 0;     // points
        double viewHeight = 1;  // at least 1

        friend bool operator==(const Step&, const Step&) = default;
    };

    PerfDrive() = delete;

    // A number of seconds: the whole text one finite, non-negative
    // floating-point number (no blanks, no unit); otherwise none.
    static std::optional<double> seconds(const std::optional<QByteArray>& text);

    // What entering a window asks for, from benchmark mode and the
    // environment (`VLM_PERF_DRIVE`, `VLM_BENCH_IDLE`, `VLM_BENCH_WARMUP`,
    // `VLM_BENCH_SECS`).
    static Request request(bool benchMode, const EnvLookup& env);
    // Whether the process runs a measuring window (and so ends with the
    // benchmark report).
    static bool measuring(bool benchMode, const EnvLookup& env);

    // The motion of tick number `tick` (1 for the first).
    static Step step(long long tick, double viewHeight);

    // Whether a tick holds live refresh on: always in a plain drive; in a
    // benchmark drive only while `VLM_BENCH_LIVE` is set.
    static bool liveRefresh(bool benchActive, const EnvLookup& env);
};

// The timers the drive runs on; Qt timers on the main thread in the
// application (DriveTimers::qt()), a hand-moved clock in tests.
class DriveTimers {
public:
    // Dropping it stops the repeating timer it stands for.
    class Ticket {
    public:
        virtual ~Ticket() = default;
    };

    virtual ~DriveTimers() = default;
    // Calls fn first `first` seconds from now, then every `interval` seconds.
    virtual std::unique_ptr<Ticket> repeat(double first, double interval,
                                           std::function<void()> fn) = 0;
    // Calls fn once, `delay` seconds from now; lives as long as the process.
    virtual void after(double delay, std::function<void()> fn) = 0;

    static DriveTimers& qt();
};

// The one measuring window of the process. Every chart view runs its own
// drive, but only the first to ask schedules the window: a second pane
// entering its window later would otherwise restart the window half-way
// (emptying what was measured) and cut the first run short.
class BenchWindow {
public:
    struct Hooks {
        std::function<void()> begin;  // opens the performance counters' window
        std::function<void()> end;    // prints the report and ends the process
        std::function<void(const QString&)> print;
    };

    explicit BenchWindow(Hooks hooks);
    // Perf::shared() and standard output.
    static BenchWindow& shared();

    // The first call schedules the dataset line and the opening `warm`
    // seconds from now and the end `warm + secs` from now, and returns true;
    // later calls do nothing. `dataset` gives the renderer's data summary,
    // none when the view or its renderer is gone by then.
    bool schedule(DriveTimers& timers, double warm, double secs,
                  std::function<std::optional<QString>()> dataset);
    bool scheduled() const { return scheduled_; }

private:
    Hooks hooks_;
    bool scheduled_ = false;
};

// One view's drive. The view gives it its renderer (none once gone), its
// height and its live refresh.
class PerfDriver {
public:
    struct Target {
        std::function<ChartViewState*()> renderer;
        std::function<double()> viewHeight;
        // The chart's width: with it, each step moves by whole pixels, as a
        // mouse drag does.
        std::function<double()> viewWidth;
        std::function<void(double)> beginLiveRefresh;
        std::function<std::optional<QString>()> datasetSummary;
    };

    struct Deps {
        PerfDrive::EnvLookup env;                   // the process environment when empty
        std::function<bool()> benchMode;            // BenchFlags::benchMode when empty
        DriveTimers* timers = nullptr;              // DriveTimers::qt() when none
        BenchWindow* window = nullptr;              // BenchWindow::shared() when none
        std::function<void(const QString&)> print;  // standard output when empty
    };

    explicit PerfDriver(Target target);
    PerfDriver(Target target, Deps deps);

    // Entering a window: a benchmark drive with its measuring window, a plain
    // drive, or nothing, as the environment asks.
    void startDriverIfRequested();
    // Starts the drive unless it runs already.
    void startPerfDrive();
    // Leaving the window: the drive stops; its tick count is kept.
    void stop();
    void tick();

    bool running() const { return driveTimer_ != nullptr; }
    bool benchActive() const { return benchActive_; }
    long long driveTick() const { return driveTick_; }

private:
    std::optional<QByteArray> env(const char* name) const;

    Target target_;
    Deps deps_;
    bool benchActive_ = false;
    long long driveTick_ = 0;
    std::unique_ptr<DriveTimers::Ticket> driveTimer_;
};

}  // namespace velmora
