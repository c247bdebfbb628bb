/*
 * Feeds a Perf with made-up frames, timings, lags and counts, and checks the lines and figures it
 * draws from them. PerfRig joins the fake clock, the printed lines and the object under test: a
 * test advances the clock, calls frame() and reads what was printed. Two results are covered, the
 * running report that frame() prints once two seconds have gone by, and the report over a window
 * opened by benchBegin(). Order matters, since an interval is the clock's move between two frames
 * and a window drops what came before it. The last test alone uses real time.
 */
#include "chart/Perf.h"

#include "ChartTestSupport.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>

namespace velmora {
namespace {
namespace VELMORA_UNITY_ID {

using test::FakeClock;

// Moves the clock so that (new - old) * 1000 is exactly `ms` in double
// arithmetic, as the thresholds under test are exact comparisons.
void advanceExactMs(const FakeClock& clock, double ms) {
    const double base = clock();
    double t = base + ms / 1000;
    // Walks through neighbouring doubles until the difference comes out exact, as base + ms / 1000
    // may be off by rounding. The base should be small: near 0.001 neighbours lie about 2e-19
    // apart, near 1000 about 1e-13, which may skip the wanted value.
    for (int i = 0; i < 4096 && (t - base) * 1000 != ms; ++i) {
        t = std::nextafter(t, (t - base) * 1000 < ms ? 1e300 : -1e300);
    }
    // A failed ASSERT leaves only this helper, not the calling test, and the clock is then not
    // moved.
    ASSERT_EQ((t - base) * 1000, ms);
    *clock.t = t;
}

struct PerfRig {
    FakeClock clock;
    QStringList lines;
    // Built from clock and from a sink that writes to lines, so both have to stay declared before
    // it.
    Perf perf;

    explicit PerfRig(std::size_t maxSamples = 8192)
        : perf(Perf::Options{clock, [this](const QString& l) { lines << l; }, false, false,
                             maxSamples, 1000}) {}
};

TEST(PerfPct, IndexIsTheIntegerPartOfNTimesP) {
    std::vector<double> ten = {9, 0, 8, 1, 7, 2, 6, 3, 5, 4};
    // The input need not be sorted. 10 * 0.5 picks index 5 of the sorted values, and 9.5 and 9.9
    // both cut down to index 9. An empty list gives 0 instead of being indexed.
    EXPECT_EQ(Perf::pct(ten, 0.5), 5);
    EXPECT_EQ(Perf::pct(ten, 0.95), 9);
    EXPECT_EQ(Perf::pct(ten, 0.99), 9);
    EXPECT_EQ(Perf::pct({}, 0.5), 0);
    EXPECT_EQ(Perf::maxOf({}), 0);
    EXPECT_EQ(Perf::maxOf(ten), 9);
}

TEST(PerfReport, TwoSecondLine) {
    PerfRig rig;
    for (int i = 0; i < 5; ++i) rig.perf.bump(QStringLiteral("B"));
    rig.perf.bump(QStringLiteral("A"));
    rig.perf.bump(QStringLiteral("A"));
    rig.perf.frame(1);
    rig.clock.advance(1);
    rig.perf.frame(2);
    EXPECT_TRUE(rig.lines.isEmpty());
    rig.clock.advance(1.5);
    // Three frames in 2.5 s are 1.2, printed as 1; A's 2 / 2.5 = 0.8 also prints as 1, and B's 5 /
    // 2.5 as 2. Of the draw times 1, 2, 3, p50 takes index 1 and p95 index 2. Names come out
    // sorted, though B was bumped first.
    rig.perf.frame(3);
    ASSERT_EQ(rig.lines.size(), 1);
    EXPECT_EQ(rig.lines[0],
              QStringLiteral("[perf] fps 1 | draw p50 2.00 p95 3.00 | mainlag p95 0.0 max 0.0 | "
                             "body/s: A 1  B 2"));

    // Everything was emptied: the next report counts afresh.
    rig.perf.time(QStringLiteral("turn"), 21.4);
    rig.perf.time(QStringLiteral("OverlayRebuild"), 2.3);
    rig.perf.lag(0.4);
    rig.perf.lag(2.2);
    rig.clock.advance(2.5);
    rig.perf.frame(1.84);
    ASSERT_EQ(rig.lines.size(), 2);
    EXPECT_EQ(rig.lines[1],
              QStringLiteral("[perf] fps 0 | draw p50 1.84 p95 1.84 | mainlag p95 2.2 max 2.2 | "
                             "body/s:  | ms: OverlayRebuild p95 2.3  turn p95 21.4"));
}

TEST(PerfReport, NoFramesNoLineAndBoundedSamples) {
    PerfRig rig(100);
    for (int i = 0; i < 100000; ++i) {
        rig.perf.lag(i);
        rig.perf.time(QStringLiteral("turn"), i);
    }
    rig.clock.advance(60);
    // The report is printed from frame(), so a minute without frames stays silent.
    EXPECT_TRUE(rig.lines.isEmpty());
    rig.perf.frame(1);
    ASSERT_EQ(rig.lines.size(), 1);
    // Only the latest 100 samples were kept.
    EXPECT_TRUE(rig.lines[0].contains(QStringLiteral("mainlag p95 99995.0 max 99999.0")))
        << rig.lines[0].toStdString();
    EXPECT_TRUE(rig.lines[0].endsWith(QStringLiteral("turn p95 99995.0")));
}

TEST(PerfBench, ReportLinesAndPassVerdict) {
    PerfRig rig;
    rig.perf.time(QStringLiteral("before"), 5);  // before the window: not in the report
    rig.perf.benchBegin();
    EXPECT_EQ(rig.lines.last(),
              QStringLiteral("[bench] window OPEN — collecting per-frame metrics…"));
    rig.perf.frame(1);  // the first frame adds no interval
    // Ten intervals of 8.3 ms make 0.083 s. effFPS divides all 11 frames by that time, 11 / 0.083
    // = 132.5, and not the 10 intervals.
    for (int i = 0; i < 10; ++i) {
        rig.clock.advance(0.0083);
        rig.perf.frame(2);
    }
    rig.perf.lag(0.5);
    rig.perf.time(QStringLiteral("markers"), 0.25);
    bool pass = false;
    QStringList r = rig.perf.benchReport(&pass);
    EXPECT_TRUE(pass);
    // The process's CPU time is the machine's own: only its line's form is
    // checked, after the main-thread lag.
    ASSERT_GT(r.size(), 7);
    EXPECT_TRUE(r[6].startsWith(QStringLiteral("[bench] process CPU      : "))) << qPrintable(r[6]);
    EXPECT_TRUE(r[6].contains(QStringLiteral(" ms/frame  ("))) << qPrintable(r[6]);
    r.removeAt(6);
    // What the figures were measured under; the refresh period is the
    // screen's (flushes are not watched here).
    EXPECT_TRUE(r[6].startsWith(
        QStringLiteral("[bench] measured under   : 132.5 frames drawn/s  - flushes/frame (-/s)  "
                       "frameInterval p50 8.30 p95 8.30 against a refresh of ")))
        << qPrintable(r[6]);
    EXPECT_TRUE(r[6].endsWith(
        QStringLiteral(" ms  longest main-thread stall 0.5 ms (longest turn 0.0)  0.0 trades/s")))
        << qPrintable(r[6]);
    // With both lines that depend on the machine taken out, the rest can be compared word for
    // word.
    r.removeAt(6);
    const QString rule(64, QChar(0x2550));
    const QStringList want = {
        rule,
        QStringLiteral("[bench] DONE  0.1s  frames=11  effFPS=132.5"),
        QStringLiteral("[bench] frameInterval ms : p50 8.30  p95 8.30  p99 8.30  max 8.30"),
        QStringLiteral("[bench]   frames >16.7ms  : 0 / 10  (0.0%)"),
        QStringLiteral("[bench] draw ms (CPU)    : p50 2.00  p95 2.00  p99 2.00  max 2.00"),
        QStringLiteral("[bench] mainlag ms       : p50 0.50  p95 0.50  p99 0.50  max 0.50"),
        QStringLiteral("[bench] markers ms : p50 0.25  p95 0.25  max 0.25"),
        QStringLiteral("[bench] VERDICT: frameInterval p95 PASS ✓ (<16ms)"),
        rule,
    };
    ASSERT_EQ(r.size(), want.size());
    for (int i = 0; i < want.size(); ++i) EXPECT_EQ(r[i], want[i]) << i;
}

TEST(PerfBench, FiguresAreThoseOfTheReport) {
    PerfRig rig;
    EXPECT_FALSE(rig.perf.benchWindowOpen());
    rig.perf.benchBegin();
    EXPECT_TRUE(rig.perf.benchWindowOpen());
    rig.perf.frame(1);
    for (int i = 0; i < 4; ++i) {
        rig.clock.advance(0.020);
        rig.perf.frame(3);
    }
    rig.perf.time(QStringLiteral("markers"), 0.5);
    const Perf::BenchFigures f = rig.perf.benchFigures();
    EXPECT_EQ(f.frames, 5);
    EXPECT_EQ(f.intervals, 4);
    // All four 20 ms intervals are above 16.7, so all are slow, and a p95 of 20 is too long to
    // pass.
    EXPECT_EQ(f.slow, 4);
    EXPECT_DOUBLE_EQ(f.slowPct, 100);
    EXPECT_NEAR(f.frameInterval.p95, 20, 1e-9);
    EXPECT_EQ(f.draw.p50, 3);
    EXPECT_FALSE(f.pass);
    ASSERT_EQ(f.timings.size(), 1u);
    EXPECT_EQ(f.timings[0].first, QStringLiteral("markers"));
    EXPECT_EQ(f.timings[0].second.max, 0.5);
    // Starts at the opposite of the expected value, so a report that left it unwritten would show.
    bool pass = true;
    const QStringList r = rig.perf.benchReport(&pass);
    EXPECT_FALSE(pass);
    EXPECT_EQ(r[3], QStringLiteral("[bench]   frames >16.7ms  : 4 / 4  (100.0%)"));
}

TEST(PerfBench, CountsWhatHappenedInTheWindowOnly) {
    PerfRig rig;
    rig.perf.bump(QStringLiteral("trade"));  // before the window: not counted
    rig.perf.benchBegin();
    for (int i = 0; i < 3; ++i) rig.perf.bump(QStringLiteral("trade"));
    rig.perf.bump(QStringLiteral("frame.same"));
    const Perf::BenchFigures f = rig.perf.benchFigures();
    using Count = std::pair<QString, long long>;
    EXPECT_EQ(f.counts, (std::vector<Count>{{QStringLiteral("frame.same"), 1},
                                            {QStringLiteral("trade"), 3}}));
    // A new window starts from nothing.
    rig.perf.benchBegin();
    EXPECT_TRUE(rig.perf.benchFigures().counts.empty());
}

TEST(PerfBench, EmptyWindowAndFailVerdict) {
    PerfRig rig;
    rig.perf.benchBegin();
    bool pass = true;
    QStringList r = rig.perf.benchReport(&pass);
    // A window that measured nothing proves nothing: no frames fails.
    EXPECT_FALSE(pass);
    EXPECT_EQ(r[1], QStringLiteral("[bench] DONE  0.0s  frames=0  effFPS=0.0"));
    EXPECT_EQ(r[3], QStringLiteral("[bench]   frames >16.7ms  : 0 / 0  (0.0%)"));
    EXPECT_EQ(r[8], QStringLiteral("[bench] VERDICT: frameInterval p95 FAIL ✗ (no frames)"));
    // No timing was recorded, so there is no line for one: ten lines, with the verdict at index 8.
    EXPECT_EQ(r.size(), 10);

    // One frame has no interval to measure either.
    *rig.clock.t = 1e-3;
    rig.perf.benchBegin();
    rig.perf.frame(1);
    pass = true;
    r = rig.perf.benchReport(&pass);
    EXPECT_FALSE(pass);
    EXPECT_EQ(r[8], QStringLiteral("[bench] VERDICT: frameInterval p95 FAIL ✗ (no frames)"));

    // Small clock values keep its steps fine enough to hit the thresholds exactly.
    *rig.clock.t = 1e-3;
    // The window is opened after the clock was set back, so that its start and its first frame lie
    // on the new time.
    rig.perf.benchBegin();
    rig.perf.frame(1);
    // An interval is slow only above 16.7 ms, while a pass needs a p95 below 16 ms. Landing
    // exactly on each threshold shows on which side it falls.
    advanceExactMs(rig.clock, 16.7);
    rig.perf.frame(1);
    r = rig.perf.benchReport(&pass);
    EXPECT_EQ(r[3], QStringLiteral("[bench]   frames >16.7ms  : 0 / 1  (0.0%)"));  // not slow

    *rig.clock.t = 1e-3;
    rig.perf.benchBegin();
    rig.perf.frame(1);
    advanceExactMs(rig.clock, 16.0);
    rig.perf.frame(1);
    r = rig.perf.benchReport(&pass);
    EXPECT_FALSE(pass);  // p95 exactly 16.0
    EXPECT_EQ(r[8], QStringLiteral("[bench] VERDICT: frameInterval p95 FAIL ✗ (≥16ms)"));
}

TEST(PerfBenchDeathTest, FailVerdictExitsNonZero) {
    // This style starts the test program again for each child instead of only forking, which
    // matters when the process already has other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto run = [](double intervalSeconds) {
        FakeClock clock;
        Perf perf(Perf::Options{clock, [](const QString&) {}, false, false, 100, 100});
        perf.benchBegin();
        perf.frame(1);
        clock.advance(intervalSeconds);
        perf.frame(1);
        // Ends the process with the verdict as its exit code, so it has to run inside the child
        // that EXPECT_EXIT starts.
        perf.benchEnd();
    };
    EXPECT_EXIT(run(0.030), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(run(0.008), ::testing::ExitedWithCode(0), "");
    auto empty = [] {
        FakeClock clock;
        Perf perf(Perf::Options{clock, [](const QString&) {}, false, false, 100, 100});
        perf.benchBegin();
        clock.advance(3);
        perf.benchEnd();
    };
    EXPECT_EXIT(empty(), ::testing::ExitedWithCode(1), "");
}

TEST(PerfTurns, LongEventLoopTurnsAreRecorded) {
    PerfRig rig;
    *rig.clock.t = 0;
    rig.perf.watchEventLoop();
    auto* dispatcher = QAbstractEventDispatcher::instance();
    ASSERT_NE(dispatcher, nullptr);
    struct Case {
        double ms;
        bool recorded;
    };
    const Case cases[] = {{16.0, false}, {16.1, true}, {3, false}, {40, true}};
    int expected = 0;
    double base = 0;
    for (const Case& c : cases) {
        // The clock is set back for each case: the second begins at 0.002 although the first ended
        // at 0.017. That works because each awake() takes a new start time.
        base += 1e-3;  // small times keep the clock's steps fine enough for exact thresholds
        *rig.clock.t = base;
        // A turn runs from awake() to aboutToBlock(). Emitting both by hand lets the fake clock
        // set its length.
        Q_EMIT dispatcher->awake();
        if (c.ms == 16.0 || c.ms == 16.1) {
            advanceExactMs(rig.clock, c.ms);  // the threshold itself
        } else {
            rig.clock.advance(c.ms / 1000);
        }
        Q_EMIT dispatcher->aboutToBlock();
        expected += c.recorded;
    }
    *rig.clock.t = 2000;  // well past the first report
    rig.perf.frame(1);
    ASSERT_EQ(rig.lines.size(), 1);
    // p95 of the two recorded turns (16.1 and 40) is the larger.
    EXPECT_TRUE(rig.lines[0].endsWith(QStringLiteral(" | ms: turn p95 40.0")))
        << rig.lines[0].toStdString();
    EXPECT_EQ(expected, 2);
}

TEST(PerfLive, PingerMeasuresMainThreadLag) {
    QStringList lines;
    Perf perf(Perf::Options{{}, [&](const QString& l) { lines << l; }, true, false, 8192, 8192});
    bool blocked = false;
    // Block the main thread for 60 ms once the pinger runs (after 1 s).
    QTimer::singleShot(1300, [&] {
        QElapsedTimer busy;
        busy.start();
        // Spins without returning to the event loop, so whatever is queued for the main thread
        // waits until the block is over.
        while (busy.elapsed() < 60) {
        }
        blocked = true;
    });
    QElapsedTimer waited;
    waited.start();
    // Short nested loops keep timers and queued events running during the wait. The 20 s limit
    // turns a timer that never fires into a failed ASSERT below instead of a hang.
    while (!blocked && waited.elapsed() < 20000) {
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
    // Let the pings queued during the block run.
    for (int i = 0; i < 5; ++i) {
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
    ASSERT_TRUE(blocked);
    QThread::msleep(2100);  // the report is due two seconds after construction
    perf.frame(1);
    ASSERT_EQ(lines.size(), 1);
    const QString& line = lines[0];
    const int at = line.indexOf(QStringLiteral(" max "));
    ASSERT_GT(at, 0);
    // The number begins five characters after the start of " max " and runs to the next space. The
    // bound is 10 and not 60, because a ping queued partway through the block waits only for the
    // rest of it.
    EXPECT_GT(line.mid(at + 5, line.indexOf(QLatin1Char(' '), at + 5) - at - 5).toDouble(), 10)
        << line.toStdString();
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora
