/*
 * Measures how smoothly the program draws and prints the figures. Frames, counters, timings and
 * event-loop lags are stored under one mutex in two sets: a running set that frame() reports and
 * empties about every two seconds, and a bench set that benchBegin() opens and benchFigures()
 * reduces to percentiles and a verdict. A background thread posts pings to the main thread to time
 * its lag, and it must be joined before the application object goes. benchEnd() prints the bench
 * report and ends the process with the verdict as its exit status.
 */
#include "chart/Perf.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QGuiApplication>
#include <QMetaObject>
#include <QOpenGLWidget>
#include <QPointer>
#include <QScreen>
#include <QThread>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

namespace velmora {

namespace {
namespace VELMORA_UNITY_ID {

// The steady clock does not jump when the system time is set, so differences between two readings
// are true durations.
double steadySeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// The Perf objects whose pinger runs: each stops and joins before the
// application object is destroyed, since the never-destroyed shared one
// would otherwise post into an application that is gone.
std::mutex& pingersLock() {
    static std::mutex m;
    return m;
}
std::vector<Perf*>& pingers() {
    static std::vector<Perf*> list;
    return list;
}

const QString& rule() {
    static const QString r(64, QChar(0x2550));
    return r;
}

// Counts what the widgets hand the window system: Qt repaints a window in
// one pass for an update request (its posted event, or a repaint() sent at
// once) and then flushes that window's backing store once. A pass that
// painted nothing flushes nothing, except in a window with a GL widget in
// it, which composes (and swaps) on every pass. Paints that come without an
// update request (an expose) are counted with the request before them.
class FlushWatch : public QObject {
public:
    explicit FlushWatch(Perf& perf) : perf_(perf) {}

protected:
    // An update request opens a pass for its window and clears counted_; the first paint inside
    // that window counts the flush and closes the pass, so further child paints add nothing.
    // Returning false lets every event go on to its receiver.
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() == QEvent::UpdateRequest && watched->isWidgetType()) {
            auto* w = static_cast<QWidget*>(watched);
            if (w->isWindow()) {
                syncing_ = w;
                counted_ = false;
                // Counted at the request itself, which also sets counted_, so the paints that
                // follow in this pass are not counted a second time.
                if (composes(w)) count();
            }
        } else if (e->type() == QEvent::Paint && watched->isWidgetType() && !counted_ && syncing_ &&
                   static_cast<QWidget*>(watched)->window() == syncing_) {
            count();
        }
        return false;
    }

private:
    void count() {
        counted_ = true;
        perf_.flushed();
    }
    bool composes(QWidget* w) {
        // Looked up again now and then: GL widgets come and go with panes.
        const double t = steadySeconds();
        // The answer is kept for half a second per window, because findChild() walks the widget
        // tree and this runs on each update request.
        if (w != composesOf_ || t - composesAt_ > 0.5) {
            composesOf_ = w;
            composesAt_ = t;
            composes_ = w->findChild<QOpenGLWidget*>() != nullptr;
        }
        return composes_;
    }

    Perf& perf_;
    // Guarded pointers turn null when their window is destroyed, so a paint arriving later is not
    // compared with a dead one.
    QPointer<QWidget> syncing_;
    // Starts as true so that paints before the first update request are ignored.
    bool counted_ = true;
    QPointer<QWidget> composesOf_;
    double composesAt_ = 0;
    bool composes_ = false;
};

}  // namespace VELMORA_UNITY_ID
}  // namespace

// Fills up to the limit, then overwrites the oldest value in a ring. With a limit of 3, adding 1,
// 2, 3, 4 leaves 4, 2, 3. Insertion order is lost, which does no harm to percentiles and maxima.
void Perf::Samples::add(double v) {
    if (values_.size() < limit_) {
        values_.push_back(v);
        return;
    }
    // With a limit of 0 there is no slot to write and the modulo below would divide by zero.
    if (limit_ == 0) return;
    values_[next_] = v;
    next_ = (next_ + 1) % limit_;
}

Perf& Perf::shared() {
    // Never destroyed: frames may still be counted while the process ends.
    static Perf* instance = new Perf(Options{});
    return *instance;
}

Perf::Perf(Options options)
    : clock_(options.clock ? std::move(options.clock) : VELMORA_UNITY_ID::steadySeconds),
      print_(options.print ? std::move(options.print) : printLine),
      maxSamples_(options.maxSamples),
      maxBenchSamples_(options.maxBenchSamples),
      drawTimes_(maxSamples_),
      lags_(maxSamples_),
      benchFrameIntervals_(maxBenchSamples_),
      benchDrawTimes_(maxBenchSamples_),
      benchLags_(maxBenchSamples_) {
    lastReport_ = clock_();
    // Without an application object there is no event loop to measure, so neither the watcher nor
    // the pinger is set up, while counting and timing still work.
    if (QCoreApplication* app = QCoreApplication::instance()) {
        // Calls queued on mainContext_ run in its thread, so it has to live in the application's
        // thread even when this object is first created from another one.
        if (mainContext_.thread() != app->thread()) mainContext_.moveToThread(app->thread());
        if (options.watchEventLoop) {
            // Queued so that the set-up runs on the application's thread, where
            // QThread::currentThread() yields the dispatcher to be watched.
            QMetaObject::invokeMethod(
                &mainContext_, [this] { watchEventLoop(); }, Qt::QueuedConnection);
        }
        if (options.startPinger) {
            {
                std::lock_guard g(VELMORA_UNITY_ID::pingersLock());
                VELMORA_UNITY_ID::pingers().push_back(this);
            }
            // Called by the application's destructor before it tears down;
            // registered per pinger as a later application clears the list.
            qAddPostRoutine(stopPingers);
            pinger_ = std::jthread([this](std::stop_token stop) { pingLoop(std::move(stop)); });
        }
    }
}

Perf::~Perf() {
    {
        // Taken off the list first, so that stopPingers() cannot pick up an object that is going
        // away; the thread is then joined before the members it uses are destroyed.
        std::lock_guard g(VELMORA_UNITY_ID::pingersLock());
        std::erase(VELMORA_UNITY_ID::pingers(), this);
    }
    stopPinger();
}

void Perf::stopPinger() {
    // Once joined, the thread is no longer joinable, so a second call does nothing. That happens
    // when stopPingers() ran before the destructor.
    if (pinger_.joinable()) {
        pinger_.request_stop();
        pinger_.join();
    }
}

void Perf::stopPingers() {
    std::vector<Perf*> running;
    {
        std::lock_guard g(VELMORA_UNITY_ID::pingersLock());
        // The list is emptied under the lock but the joins happen outside it, so nobody waits on
        // the lock while a thread winds down. The routine may be registered several times; later
        // runs find an empty list.
        running.swap(VELMORA_UNITY_ID::pingers());
    }
    for (Perf* perf : running) perf->stopPinger();
}

void Perf::pingLoop(std::stop_token stop) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lk(m);
    using clock = std::chrono::steady_clock;
    // The first ping waits a second, then they follow every 16 ms.
    auto next = clock::now() + std::chrono::seconds(1);
    while (!stop.stop_requested()) {
        // The predicate stays false, so the wait lasts until the deadline or a stop request, which
        // wakes it at once; the check after it tells the two apart. The mutex guards no data and
        // is there because the condition variable needs one.
        if (cv.wait_until(lk, stop, next, [] { return false; })) break;
        if (stop.stop_requested()) break;
        // Stepping from the previous deadline, not from the current time, keeps the pace from
        // drifting by the time each round takes.
        next += std::chrono::milliseconds(16);
        const auto late = clock::now();
        if (next < late) next = late;  // after a stall, carry on from now
        // The time is taken on this thread and compared when the call runs on the main thread, so
        // the difference is how long the ping sat in the queue behind other work.
        const double t0 = now();
        QMetaObject::invokeMethod(
            &mainContext_, [this, t0] { lag((now() - t0) * 1000); }, Qt::QueuedConnection);
    }
}

void Perf::watchEventLoop() {
    auto* dispatcher = QAbstractEventDispatcher::instance(QThread::currentThread());
    if (!dispatcher) return;
    // Set once by hand, so the first block is measured from here and not from an unset time.
    wakeAt_ = now();
    QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, &mainContext_,
                     [this] { wakeAt_ = now(); });
    QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, &mainContext_, [this] {
        const double ms = (now() - wakeAt_) * 1000;
        // A turn is the work between waking and blocking again. Only those over 16 ms are
        // recorded, so the "turn" percentiles describe long turns, not the typical one.
        if (ms > 16) time(QStringLiteral("turn"), ms);
    });
}

void Perf::bump(const QString& name) {
    std::lock_guard g(lock_);
    ++counts_[name];
    // Kept apart from the running count, which each periodic report clears.
    if (benchActive_) ++benchCounts_[name];
}

void Perf::time(const QString& name, double ms) {
    std::lock_guard g(lock_);
    auto it = timings_.find(name);
    // Looked up first so that a sample buffer is built only when a name is new.
    if (it == timings_.end()) it = timings_.emplace(name, Samples(maxSamples_)).first;
    it->second.add(ms);
    if (benchActive_) {
        auto b = benchTimings_.find(name);
        if (b == benchTimings_.end())
            b = benchTimings_.emplace(name, Samples(maxBenchSamples_)).first;
        b->second.add(ms);
    }
}

void Perf::lag(double ms) {
    std::lock_guard g(lock_);
    lags_.add(ms);
    if (benchActive_) benchLags_.add(ms);
}

// Takes a sorted copy and picks one of its values, without interpolation. For 10 values and p =
// 0.95 the index is 9.5 cut to 9, the largest; for p = 1 it would be 10, hence the clamp to n - 1.
// An empty list gives 0.
double Perf::pct(const std::vector<double>& values, double p) {
    if (values.empty()) return 0;
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t n = sorted.size();
    const std::size_t index = std::min(n - 1, static_cast<std::size_t>(static_cast<double>(n) * p));
    return sorted[index];
}

double Perf::maxOf(const std::vector<double>& values) {
    if (values.empty()) return 0;
    return *std::max_element(values.begin(), values.end());
}

void Perf::printLine(const QString& line) {
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

void Perf::flushed() {
    std::lock_guard g(lock_);
    if (benchActive_) ++benchFlushes_;
}

void Perf::watchFlushes() {
    // Safe to repeat, as only the first success installs a filter. Without an application the flag
    // stays unset, so a later call can still do it.
    if (flushesWatched_ || QCoreApplication::instance() == nullptr) return;
    flushesWatched_ = true;
    auto* watch = new VELMORA_UNITY_ID::FlushWatch(*this);
    // mainContext_ owns the watcher. Both this and the application-wide filter need objects of the
    // same thread, so the call belongs on the application's thread.
    watch->setParent(&mainContext_);
    QCoreApplication::instance()->installEventFilter(watch);
}

void Perf::frame(double drawMs, double startedAt) {
    // Built under the lock but printed after it is released, so slow output or a print callback
    // that calls back into this object does not run while the lock is held.
    QString line;
    {
        std::lock_guard g(lock_);
        drawTimes_.add(drawMs);
        ++frames_;
        const double t = now();
        if (benchActive_) {
            benchDrawTimes_.add(drawMs);
            ++benchFrames_;
            // A negative start time means the caller has none, and the present moment is used
            // instead.
            const double at = startedAt >= 0 ? startedAt : t;
            // Zero marks that no frame has been seen since the window opened, so the first frame
            // yields no interval: 100 frames give 99.
            if (lastFrameAt_ > 0) benchFrameIntervals_.add((at - lastFrameAt_) * 1000);
            lastFrameAt_ = at;
        }
        const double elapsed = t - lastReport_;
        // Samples keep adding up until two seconds have passed. As the check sits here, no report
        // appears while nothing is drawn.
        if (elapsed < 2.0) return;

        // Divided by the time that really passed: 150 frames over 2.5 s is 60 fps.
        const double fps = static_cast<double>(frames_) / elapsed;
        const double drawP50 = pct(drawTimes_.values(), 0.5);
        const double drawP95 = pct(drawTimes_.values(), 0.95);
        const double lagP95 = pct(lags_.values(), 0.95);
        const double lagMax = maxOf(lags_.values());
        QStringList body;
        for (const auto& [name, count] : counts_) {
            body << name + QLatin1Char(' ') +
                        QString::number(static_cast<long long>(
                            std::round(static_cast<double>(count) / elapsed)));
        }
        QStringList timing;
        for (const auto& [name, samples] : timings_) {
            timing << name + QString::asprintf(" p95 %.1f", pct(samples.values(), 0.95));
        }
        const QString timingPart =
            timing.isEmpty() ? QString()
                             : QStringLiteral(" | ms: ") + timing.join(QStringLiteral("  "));
        line =
            QString::asprintf(
                "[perf] fps %.0f | draw p50 %.2f p95 %.2f | mainlag p95 %.1f max %.1f | body/s: ",
                fps, drawP50, drawP95, lagP95, lagMax) +
            body.join(QStringLiteral("  ")) + timingPart;

        // Everything reported is cleared together, so the next line covers its own period alone.
        counts_.clear();
        timings_.clear();
        drawTimes_.clear();
        lags_.clear();
        frames_ = 0;
        lastReport_ = t;
    }
    print(line);
}

void Perf::benchBegin() {
    {
        std::lock_guard g(lock_);
        benchActive_ = true;
        benchFrameIntervals_.clear();
        benchDrawTimes_.clear();
        benchLags_.clear();
        benchTimings_.clear();
        benchCounts_.clear();
        benchFrames_ = 0;
        benchFlushes_ = 0;
        benchStart_ = now();
        benchCpuStartMs_ = processCpuMs();
        // Forgets the last frame, or the pause before this window would enter the intervals as one
        // very long frame.
        lastFrameAt_ = 0;
    }
    print(QStringLiteral("[bench] window OPEN — collecting per-frame metrics…"));
}

// Copies the bench data under the lock and does the sorting afterwards, so frames are not held up
// meanwhile. It does not close the window, so it can be called while collection goes on.
Perf::BenchFigures Perf::benchFigures() {
    std::vector<double> intervals, draws, lagValues;
    std::vector<std::pair<QString, std::vector<double>>> timings;
    BenchFigures f;
    const double cpuNowMs = processCpuMs();
    double cpuStartMs = -1;
    // A plain QCoreApplication has no screens, so the refresh time is read only under a GUI
    // application.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
        if (const QScreen* s = QGuiApplication::primaryScreen(); s && s->refreshRate() > 0)
            f.refreshMs = 1000 / s->refreshRate();
    }
    {
        std::lock_guard g(lock_);
        f.dur = now() - benchStart_;
        cpuStartMs = benchCpuStartMs_;
        f.frames = benchFrames_;
        // Set only if the filter was installed; a negative count means "not watched" in the tests
        // below and in the report, which is different from zero flushes.
        if (flushesWatched_) f.flushes = benchFlushes_;
        intervals = benchFrameIntervals_.values();
        draws = benchDrawTimes_.values();
        lagValues = benchLags_.values();
        for (const auto& [name, samples] : benchTimings_)
            timings.emplace_back(name, samples.values());
        f.counts.assign(benchCounts_.begin(), benchCounts_.end());
    }
    auto stats = [](const std::vector<double>& v) {
        return Stats{pct(v, 0.5), pct(v, 0.95), pct(v, 0.99), maxOf(v)};
    };
    f.effFps = f.dur > 0 ? static_cast<double>(f.frames) / f.dur : 0;
    // Counts intervals longer than one frame at 60 Hz, which is about 16.67 ms.
    f.slow = std::count_if(intervals.begin(), intervals.end(), [](double v) { return v > 16.7; });
    f.intervals = static_cast<long long>(intervals.size());
    f.slowPct = intervals.empty()
                    ? 0
                    : static_cast<double>(f.slow) / static_cast<double>(intervals.size()) * 100;
    f.frameInterval = stats(intervals);
    f.draw = stats(draws);
    f.mainlag = stats(lagValues);
    for (const auto& [name, values] : timings) {
        f.timings.emplace_back(name, stats(values));
        if (name == QLatin1String("turn")) f.longestTurnMs = maxOf(values);
    }
    f.longestStallMs = maxOf(lagValues);
    for (const auto& [name, n] : f.counts)
        if (name == QLatin1String("trade") && f.dur > 0) f.tradesPerSecond = double(n) / f.dur;
    if (f.flushes >= 0) {
        if (f.frames > 0) f.flushesPerFrame = double(f.flushes) / double(f.frames);
        if (f.dur > 0) f.flushesPerSecond = double(f.flushes) / f.dur;
    }
    // processCpuMs() returns -1 on failure, so either reading going wrong skips these figures. For
    // example, 3000 ms used over 10 s and 600 frames is 5 ms per frame and a share of 0.3; with
    // several busy threads the share can pass 1.
    if (cpuStartMs >= 0 && cpuNowMs >= cpuStartMs) {
        const double used = cpuNowMs - cpuStartMs;
        if (f.frames > 0) f.cpuPerFrameMs = used / static_cast<double>(f.frames);
        if (f.dur > 0) f.cpuShare = used / (f.dur * 1000);
    }
    // Without a single interval the window measured nothing; that is no pass.
    f.pass = f.intervals > 0 && f.frameInterval.p95 < 16.0;
    return f;
}

QJsonObject Perf::conditionsJson(const BenchFigures& f) {
    return QJsonObject{
        {QStringLiteral("refreshMs"), f.refreshMs},
        {QStringLiteral("flushes"), f.flushes},
        {QStringLiteral("flushesPerFrame"), f.flushesPerFrame},
        {QStringLiteral("flushesPerSecond"), f.flushesPerSecond},
        {QStringLiteral("longestStallMs"), f.longestStallMs},
        {QStringLiteral("longestTurnMs"), f.longestTurnMs},
    };
}

bool Perf::benchWindowOpen() const {
    std::lock_guard g(lock_);
    return benchActive_;
}

// The hook is called by benchEnd() with the final figures, after the report is printed and before
// the process ends. It is stored without the lock, so set it before the bench can end.
void Perf::setBenchEndHook(std::function<void(const BenchFigures&)> hook) {
    benchEndHook_ = std::move(hook);
}

namespace {
namespace VELMORA_UNITY_ID {

// Only formats figures already computed, so benchReport() and benchEnd() give the same text for
// the same numbers.
QStringList reportLines(const Perf::BenchFigures& f) {
    auto stats4 = [](const Perf::Stats& s) {
        return QString::asprintf("p50 %.2f  p95 %.2f  p99 %.2f  max %.2f", s.p50, s.p95, s.p99,
                                 s.max);
    };
    QStringList lines;
    lines << rule();
    lines << QString::asprintf("[bench] DONE  %.1fs  frames=%lld  effFPS=%.1f", f.dur, f.frames,
                               f.effFps);
    lines << QStringLiteral("[bench] frameInterval ms : ") + stats4(f.frameInterval);
    lines << QString::asprintf("[bench]   frames >16.7ms  : %lld / %lld  (%.1f%%)", f.slow,
                               f.intervals, f.slowPct);
    lines << QStringLiteral("[bench] draw ms (CPU)    : ") + stats4(f.draw);
    lines << QStringLiteral("[bench] mainlag ms       : ") + stats4(f.mainlag);
    lines << QString::asprintf("[bench] process CPU      : %.2f ms/frame  (%.0f%% of a core)",
                               f.cpuPerFrameMs, f.cpuShare * 100);
    // What every figure above was measured under.
    const QString perFrame =
        f.flushes < 0 ? QStringLiteral("-") : QString::number(f.flushesPerFrame, 'f', 2);
    const QString perSecond =
        f.flushes < 0 ? QStringLiteral("-") : QString::number(f.flushesPerSecond, 'f', 1);
    lines << QString::asprintf("[bench] measured under   : %.1f frames drawn/s  ", f.effFps) +
                 perFrame + QStringLiteral(" flushes/frame (") + perSecond +
                 QString::asprintf(
                     "/s)  frameInterval p50 %.2f p95 %.2f against a refresh of "
                     "%.2f ms  longest main-thread stall %.1f ms (longest turn "
                     "%.1f)  %.1f trades/s",
                     f.frameInterval.p50, f.frameInterval.p95, f.refreshMs, f.longestStallMs,
                     f.longestTurnMs, f.tradesPerSecond);
    for (const auto& [name, s] : f.timings) {
        lines << QStringLiteral("[bench] ") + name +
                     QString::asprintf(" ms : p50 %.2f  p95 %.2f  max %.2f", s.p50, s.p95, s.max);
    }
    lines << QStringLiteral("[bench] VERDICT: frameInterval p95 ") +
                 (f.pass             ? QStringLiteral("PASS ✓ (<16ms)")
                  : f.intervals == 0 ? QStringLiteral("FAIL ✗ (no frames)")
                                     : QStringLiteral("FAIL ✗ (≥16ms)"));
    lines << rule();
    return lines;
}

}  // namespace VELMORA_UNITY_ID
}  // namespace

QStringList Perf::benchReport(bool* pass) {
    const BenchFigures f = benchFigures();
    // The verdict is optional: pass may be null when only the lines are wanted.
    if (pass) *pass = f.pass;
    return VELMORA_UNITY_ID::reportLines(f);
}

void Perf::benchEnd() {
    const BenchFigures f = benchFigures();
    for (const QString& line : VELMORA_UNITY_ID::reportLines(f)) print(line);
    // The last point at which results can be stored, as no destructors or exit handlers run after
    // this.
    if (benchEndHook_) benchEndHook_(f);
    // _Exit() need not flush the C streams, so buffered report lines could be lost without this.
    std::fflush(stdout);
    const bool pass = f.pass;
    // The process ends here without unwinding: the pinger and the event loop
    // are still running, and nothing of this run remains to be saved.
    std::_Exit(pass ? EXIT_SUCCESS : EXIT_FAILURE);
}

double Perf::peakRssMiB() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    // The whole file is read at once and then split, since files under /proc report a size of 0.
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (!line.startsWith("VmHWM:")) continue;
        bool ok = false;
        // Drops the six characters of the label and takes the first word of the rest: "VmHWM:
        // 204800 kB" gives 204800, returned as 200 MiB.
        const double kib = line.mid(6).trimmed().split(' ').value(0).toDouble(&ok);
        return ok ? kib / 1024 : -1;
    }
    return -1;
}

double Perf::processAgeMs() {
    QFile stat(QStringLiteral("/proc/self/stat"));
    QFile uptime(QStringLiteral("/proc/uptime"));
    if (!stat.open(QIODevice::ReadOnly) || !uptime.open(QIODevice::ReadOnly)) return -1;
    // The command name may hold blanks and parentheses: fields count from
    // after its last ")". The start time is field 22, the 20th after it.
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0) return -1;
    // Skipping two characters passes the ")" and the blank, so index 0 is field 3 and index 19 is
    // field 22.
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    bool ok = false;
    const double startTicks = fields.value(19).toDouble(&ok);
    if (!ok) return -1;
    const double upSecs = uptime.readAll().split(' ').value(0).toDouble(&ok);
    const long ticks = sysconf(_SC_CLK_TCK);
    if (!ok || ticks <= 0) return -1;
    // Both times count from boot, one in seconds and one in clock ticks. With an uptime of 500 s,
    // a start at tick 49000 and 100 ticks per second, the age is 10 s, or 10000 ms.
    return (upSecs - startTicks / double(ticks)) * 1000.0;
}

double Perf::processCpuMs() {
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (!stat.open(QIODevice::ReadOnly)) return -1;
    // utime and stime are fields 14 and 15, the 12th and 13th after the
    // command name's last ")"; they add up every thread of the process.
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0) return -1;
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    bool okUser = false;
    bool okSystem = false;
    const double user = fields.value(11).toDouble(&okUser);
    const double system = fields.value(12).toDouble(&okSystem);
    const long ticks = sysconf(_SC_CLK_TCK);
    if (!okUser || !okSystem || ticks <= 0) return -1;
    // Ticks to milliseconds: 250 user and 50 system ticks at 100 per second make 3000 ms. The
    // result moves in steps of one tick, 10 ms at that rate, so short spans are coarse.
    return (user + system) * 1000.0 / double(ticks);
}

}  // namespace velmora
