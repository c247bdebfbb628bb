#pragma once

// The process-wide frame-timing and benchmark counters. Every recording call
// may come from any thread and only appends or increments under one lock;
// sorting and formatting happen once per report, outside the lock.

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace velmora {

class Perf {
public:
    struct Options {
        std::function<double()> clock;              // monotonic seconds; steady clock if empty
        std::function<void(const QString&)> print;  // one line; standard output if empty
        bool startPinger = true;                    // measure main-thread lag every 16 ms
        bool watchEventLoop = true;                 // time main event-loop turns longer than 16 ms
        std::size_t maxSamples = 8192;              // per report list between reports
        std::size_t maxBenchSamples = 262144;       // per benchmark list (over an hour at 60 fps)
    };

    // A sample list that keeps at most `limit` values, overwriting the oldest:
    // percentiles and maxima need no order, and an idle chart that draws no
    // frame (so never reports) must not grow it for ever.
    class Samples {
    public:
        explicit Samples(std::size_t limit = 8192) : limit_(limit) {}
        void add(double v);
        void clear() {
            values_.clear();
            next_ = 0;
        }
        const std::vector<double>& values() const { return values_; }
        std::size_t size() const { return values_.size(); }

    private:
        std::size_t limit_;
        std::size_t next_ = 0;
        std::vector<double> values_;
    };

    static Perf& shared();
    explicit Perf(Options options);
    ~Perf();
    Perf(const Perf&) = delete;
    Perf& operator=(const Perf&) = delete;

    void bump(const QString& name);
    void time(const QString& name, double ms);
    // A drawn frame and its CPU time. `startedAt`, on this instance's clock
    // (the steady clock unless one was given), is when the frame began, its
    // beat: frames are spaced by it. Without it, by the time of this call.
    void frame(double drawMs, double startedAt = -1);
    // The window system was handed a repaint of a window (a flush). Counted
    // inside the benchmark window only.
    void flushed();
    // Counts the flushes of every window of the process from now on (the
    // benchmarks' reports print them per drawn frame). Main thread, once.
    void watchFlushes();
    void benchBegin();
    // Prints the benchmark report and ends the process: status 0 when the
    // verdict is PASS, 1 when it is FAIL.
    [[noreturn]] void benchEnd();
    // The report benchEnd prints, and whether its verdict passes.
    QStringList benchReport(bool* pass);

    // The figures of the report, for a machine-readable copy.
    struct Stats {
        double p50 = 0, p95 = 0, p99 = 0, max = 0;
    };
    struct BenchFigures {
        double dur = 0;  // s
        long long frames = 0;
        double effFps = 0;
        Stats frameInterval;
        long long slow = 0;  // intervals above 16.7 ms
        long long intervals = 0;
        double slowPct = 0;
        Stats draw;
        Stats mainlag;
        // The display's refresh period the frames were paced by, ms; 0 when
        // no screen says.
        double refreshMs = 0;
        // Repaints handed to the window system in the window; -1 when not
        // watched.
        long long flushes = -1;
        double flushesPerFrame = -1;
        double flushesPerSecond = -1;
        // The longest the main thread did not answer (the lag pinger's
        // longest wait) and the longest turn of its event loop, ms.
        double longestStallMs = 0;
        double longestTurnMs = 0;
        // Trades the panes applied in the window, per second.
        double tradesPerSecond = 0;
        std::vector<std::pair<QString, Stats>> timings;  // by name; no p99 in the report
        // bump() calls in the window, by name.
        std::vector<std::pair<QString, long long>> counts;
        // CPU time of the whole process (all threads) over the window, per
        // frame drawn and as a share of one core; -1 where the kernel does
        // not say.
        double cpuPerFrameMs = -1;
        double cpuShare = -1;
        bool pass = false;
    };
    BenchFigures benchFigures();
    // What a run's figures were measured under, for the benchmarks' JSON
    // lines: refreshMs, flushes, flushesPerFrame, flushesPerSecond,
    // longestStallMs, longestTurnMs.
    static QJsonObject conditionsJson(const BenchFigures& f);
    bool benchWindowOpen() const;
    // Runs in benchEnd after the report is printed, just before the process
    // ends (the benchmark program writes its own summary there).
    void setBenchEndHook(std::function<void(const BenchFigures&)> hook);
    // A main-thread lag sample; the pinger records these.
    void lag(double ms);

    static double pct(const std::vector<double>& values, double p);
    // Peak resident set size of this process in MiB (VmHWM); -1 where the
    // kernel does not say.
    static double peakRssMiB();
    // Milliseconds since this process started (the kernel's start time, so
    // loading the program counts); -1 where the kernel does not say.
    static double processAgeMs();
    // CPU time this process has used so far, all threads, user and system,
    // in ms; -1 where the kernel does not say.
    static double processCpuMs();
    static double maxOf(const std::vector<double>& values);
    // One line to standard output, flushed: the reports' default printer.
    static void printLine(const QString& line);

    // Installs the event-loop turn timer on the calling (main) thread.
    void watchEventLoop();

private:
    void pingLoop(std::stop_token stop);
    void stopPinger();
    // Run as the application object goes: no pinger may post to it after.
    static void stopPingers();
    double now() const { return clock_(); }
    void print(const QString& line) const { print_(line); }

    std::function<double()> clock_;
    std::function<void(const QString&)> print_;
    std::size_t maxSamples_;
    std::size_t maxBenchSamples_;

    mutable std::mutex lock_;
    std::map<QString, long long> counts_;
    Samples drawTimes_;
    Samples lags_;
    std::map<QString, Samples> timings_;
    long long frames_ = 0;
    double lastReport_ = 0;
    bool benchActive_ = false;
    Samples benchFrameIntervals_;
    Samples benchDrawTimes_;
    Samples benchLags_;
    std::map<QString, Samples> benchTimings_;
    std::map<QString, long long> benchCounts_;
    long long benchFrames_ = 0;
    long long benchFlushes_ = 0;
    bool flushesWatched_ = false;
    double benchStart_ = 0;
    double benchCpuStartMs_ = -1;
    double lastFrameAt_ = 0;

    std::function<void(const BenchFigures&)> benchEndHook_;  // main thread only
    double wakeAt_ = 0;                                      // main thread only
    QObject mainContext_;  // lives on the main thread; its end drops pending lag posts
    std::jthread pinger_;
};

}  // namespace velmora
