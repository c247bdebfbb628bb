/*
 * Drives a chart view with a synthetic drag and opens one timed measuring window around it. The
 * environment and benchmark mode are turned into a request, which decides whether a driver starts
 * a repeating tick, schedules the window, or both. Each tick computes its motion from a running
 * tick number and applies it straight to the renderer's view state. The window runs on its own
 * one-shot timers, so it does not depend on the driver that scheduled it still ticking.
 */
#include "chart/PerfDrive.h"

#include "chart/ChartViewState.h"
#include "chart/Perf.h"
#include "feed/LenientNumber.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <string_view>

namespace velmora {

namespace {
namespace VELMORA_UNITY_ID {

// Qt timers take whole milliseconds in an int; a longer time waits as long
// as a timer can.
int toMs(double seconds) {
    // Written as a negated comparison so that NaN also gives 0.
    if (!(seconds > 0)) return 0;
    const double ms = std::round(seconds * 1000);
    // The limit is tested while the value is still a double, because casting one beyond int's
    // range is undefined.
    return ms >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(ms);
}

class QtTicket : public DriveTimers::Ticket {
public:
    QtTicket(double first, double interval, std::function<void()> fn) {
        timer_.setTimerType(Qt::PreciseTimer);
        // At least 1 ms: a QTimer with interval 0 fires on every pass of the event loop.
        const int every = std::max(1, toMs(interval));
        // One timer serves both delays: it starts with the first (2500 ms for the drive), and its
        // first timeout switches it to the repeat interval (8 ms).
        QObject::connect(&timer_, &QTimer::timeout, &timer_, [this, every, fn = std::move(fn)] {
            if (timer_.interval() != every) timer_.setInterval(every);
            fn();
        });
        timer_.start(toMs(first));
    }

private:
    QTimer timer_;
};

class QtTimers : public DriveTimers {
public:
    std::unique_ptr<Ticket> repeat(double first, double interval,
                                   std::function<void()> fn) override {
        return std::make_unique<QtTicket>(first, interval, std::move(fn));
    }

    void after(double delay, std::function<void()> fn) override {
        QObject* context = QCoreApplication::instance();
        Q_ASSERT(context);
        if (!context) return;
        // With the application object as context, a shot still pending when that object is
        // destroyed is dropped.
        QTimer::singleShot(toMs(delay), Qt::PreciseTimer, context, std::move(fn));
    }
};

}  // namespace VELMORA_UNITY_ID
}  // namespace

// ---- PerfDrive ----------------------------------------------------------------

std::optional<double> PerfDrive::seconds(const std::optional<QByteArray>& text) {
    if (!text) return std::nullopt;
    const auto value =
        numberFromText(std::string_view(text->constData(), static_cast<std::size_t>(text->size())));
    // A time that is not a finite non-negative number ("nan", "inf", "-3")
    // would schedule nothing sensible.
    if (!value || !std::isfinite(*value) || *value < 0) return std::nullopt;
    return value;
}

PerfDrive::Request PerfDrive::request(bool benchMode, const EnvLookup& env) {
    Request r;
    // Benchmark mode wins over VLM_BENCH_IDLE, which wins over VLM_PERF_DRIVE. The two switches
    // count by being present, not by their value. Watch uses the warm-up and length just as Bench
    // does.
    if (benchMode || env("VLM_BENCH_IDLE")) {
        r.mode = benchMode ? Mode::Bench : Mode::Watch;
        r.warmup = seconds(env("VLM_BENCH_WARMUP")).value_or(kDefaultWarmup);
        r.secs = seconds(env("VLM_BENCH_SECS")).value_or(kDefaultSecs);
    } else if (env("VLM_PERF_DRIVE")) {
        r.mode = Mode::Drive;
    }
    return r;
}

bool PerfDrive::measuring(bool benchMode, const EnvLookup& env) {
    const Mode m = request(benchMode, env).mode;
    return m == Mode::Bench || m == Mode::Watch;
}

// The direction flips every 60 ticks: ticks 1 to 59 pan +0.7 bars, 60 to 119 pan -0.7. Every
// fourth phase, first ticks 180 to 239, also moves the price, by -0.6 points.
PerfDrive::Step PerfDrive::step(long long tick, double viewHeight) {
    const long long phase = tick / kTicksPerPhase;
    const double sign = phase % 2 == 0 ? 1 : -1;
    Step s;
    s.panBars = kPanBars * sign;
    s.pricePan = phase % 4 == 3;
    s.priceDy = s.pricePan ? kPricePanPoints * sign : 0;
    // NaN fails the comparison with 1, so the finite test is what catches it.
    s.viewHeight = viewHeight <= 1 || !std::isfinite(viewHeight) ? 1 : viewHeight;
    return s;
}

bool PerfDrive::liveRefresh(bool benchActive, const EnvLookup& env) {
    return !benchActive || env("VLM_BENCH_LIVE").has_value();
}

DriveTimers& DriveTimers::qt() {
    static VELMORA_UNITY_ID::QtTimers timers;
    return timers;
}

// ---- BenchWindow --------------------------------------------------------------

BenchWindow::BenchWindow(Hooks hooks) : hooks_(std::move(hooks)) {
    // Only the printer gets a default; an empty begin or end hook is skipped when its timer fires.
    if (!hooks_.print) hooks_.print = Perf::printLine;
}

BenchWindow& BenchWindow::shared() {
    static BenchWindow window(Hooks{[] { Perf::shared().benchBegin(); },
                                    [] { Perf::shared().benchEnd(); }, Perf::printLine});
    return window;
}

// Both callbacks hold this window's address, so it must outlive the timers. The summary is fetched
// when the warm-up ends, and printed before the begin hook so that its cost falls outside the
// measurement.
bool BenchWindow::schedule(DriveTimers& timers, double warm, double secs,
                           std::function<std::optional<QString>()> dataset) {
    if (scheduled_) return false;
    scheduled_ = true;
    timers.after(warm, [this, dataset = std::move(dataset)] {
        if (dataset) {
            if (const auto summary = dataset()) {
                hooks_.print(QStringLiteral("[bench] dataset: ") + *summary);
            }
        }
        if (hooks_.begin) hooks_.begin();
    });
    // Counted from the scheduling call, not from the opening: with the defaults 6 and 10, the end
    // comes at 16 s.
    timers.after(warm + secs, [this] {
        if (hooks_.end) hooks_.end();
    });
    return true;
}

// ---- PerfDriver ---------------------------------------------------------------

PerfDriver::PerfDriver(Target target) : PerfDriver(std::move(target), Deps{}) {}

PerfDriver::PerfDriver(Target target, Deps deps)
    : target_(std::move(target)), deps_(std::move(deps)) {
    // After this every dependency is set, so the other methods call them unchecked. The timers and
    // window are borrowed and must outlive the driver.
    if (!deps_.env) deps_.env = BenchFlags::processEnv;
    if (!deps_.benchMode) deps_.benchMode = BenchFlags::benchMode;
    if (!deps_.timers) deps_.timers = &DriveTimers::qt();
    if (!deps_.window) deps_.window = &BenchWindow::shared();
    if (!deps_.print) deps_.print = Perf::printLine;
}

std::optional<QByteArray> PerfDriver::env(const char* name) const {
    return deps_.env(name);
}

void PerfDriver::startDriverIfRequested() {
    const PerfDrive::Request req = PerfDrive::request(deps_.benchMode(), deps_.env);
    switch (req.mode) {
        case PerfDrive::Mode::Bench:
            benchActive_ = true;
            startPerfDrive();
            deps_.window->schedule(*deps_.timers, req.warmup, req.secs, target_.datasetSummary);
            break;
        case PerfDrive::Mode::Drive:
            benchActive_ = false;
            startPerfDrive();
            break;
        case PerfDrive::Mode::Watch:
            deps_.window->schedule(*deps_.timers, req.warmup, req.secs, target_.datasetSummary);
            break;
        case PerfDrive::Mode::Off:
            break;
    }
}

void PerfDriver::startPerfDrive() {
    // Also keeps a repeated call from printing the notice again.
    if (driveTimer_) return;
    driveTimer_ = deps_.timers->repeat(PerfDrive::kFirstTickDelay, PerfDrive::kTickInterval,
                                       [this] { tick(); });
    deps_.print(QStringLiteral("[perf] VLM_PERF_DRIVE active — synthetic 120 Hz drag"));
}

// Destroying the ticket stops the ticks only; a window already scheduled still opens and ends.
void PerfDriver::stop() {
    driveTimer_.reset();
}

void PerfDriver::tick() {
    ChartViewState* r = target_.renderer ? target_.renderer() : nullptr;
    // A tick without a renderer is not counted, so the motion later resumes at the same point of
    // its phase.
    if (!r) return;
    ++driveTick_;
    if (PerfDrive::liveRefresh(benchActive_, deps_.env) && target_.beginLiveRefresh) {
        target_.beginLiveRefresh(PerfDrive::kLiveHold);
    }
    // The drive never ends its interaction: the flag stays set while it runs.
    r->interacting = true;
    const PerfDrive::Step s =
        PerfDrive::step(driveTick_, target_.viewHeight ? target_.viewHeight() : 1);
    double bars = s.panBars;
    const double width = target_.viewWidth ? target_.viewWidth() : 0;
    // Without a usable width or any visible bars the division has no meaning, and the unrounded
    // step is used.
    if (width >= 1 && std::isfinite(width) && r->visibleCount > 0) {
        // The same arithmetic as a drag by the mouse, at least a pixel.
        const double pixels = std::copysign(
            std::max(1.0, std::round(std::abs(bars) * width / r->visibleCount)), bars);
        // Back from whole pixels to bars: at width 1200 with 200 bars visible, -0.7 bars is 4.2
        // pixels, rounded to 4, giving about -0.67 bars.
        bars = pixels * r->visibleCount / width;
    }
    r->pan(bars);
    if (s.pricePan) r->panByPrice(s.priceDy, s.viewHeight);
}

}  // namespace velmora
