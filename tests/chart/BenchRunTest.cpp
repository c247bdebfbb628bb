// The synthetic drag of real chart views in real windows, and whole runs of
// the chart benchmark program: its report, its JSON line and its exit status.

#include "chart/ChartView.h"
#include "chart/Perf.h"
#include "chart/PerfDrive.h"
#include "sim/SimEngine.h"

#include "ChartTestSupport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace velmora {
namespace {
namespace VELMORA_UNITY_ID {

using Env = std::map<std::string, QByteArray>;

// Views under test see only what the fixture gives them: an environment map, a bench flag, a print
// sink and one shared measuring window. The tests set env and benchMode first, then build views
// from options(), and read the results back from printed, begins and ends.
class BenchRunFixture : public ::testing::Test {
protected:
    // Members are destroyed in reverse order, so the folder outlives the engine that is pointed
    // into it.
    QTemporaryDir dir;
    Perf perf{Perf::Options{{}, [](const QString&) {}, false, false}};
    std::unique_ptr<SimEngine> engine;
    // Shared so that the lookup in options() can hold its own reference to the map. Entries
    // changed after a view was built still show up in later lookups.
    std::shared_ptr<Env> env = std::make_shared<Env>();
    bool benchMode = false;
    QStringList printed;
    int begins = 0;
    int ends = 0;
    // The hooks write to begins, ends and printed through this, so those three must stay declared
    // above the window: they are then built before it and destroyed after it.
    BenchWindow window{BenchWindow::Hooks{[this] { ++begins; }, [this] { ++ends; },
                                          [this](const QString& l) { printed << l; }}};

    void SetUp() override {
        SimEngine::Environment e;
        e.folder = dir.path() + QStringLiteral("/app");
        engine = std::make_unique<SimEngine>(e);
        // The save delay of 60 s is longer than any single wait in the fixture's tests, which is
        // 30 s at most.
        engine->setSaveDelayMs(60'000);
    }

    // Each call builds fresh options, but perf, engine and window are the fixture's own objects.
    // Two views made from two calls therefore share one BenchWindow, which is what lets a test
    // count how often it opens.
    ChartView::Options options() {
        ChartView::Options o;
        o.samples = 0;
        o.perf = &perf;
        o.engine = engine.get();
        // The init-capture copies the shared pointer. A name that is not in the map gives nullopt,
        // so an absent variable stays distinct from one that is present, whatever its value.
        o.drive.env = [env = env](const char* name) -> std::optional<QByteArray> {
            const auto it = env->find(name);
            if (it == env->end()) return std::nullopt;
            return it->second;
        };
        // Read through this at call time, so the flag's current value counts and not the one it
        // had when the options were made.
        o.drive.benchMode = [this] { return benchMode; };
        o.drive.window = &window;
        o.drive.print = [this](const QString& l) { printed << l; };
        return o;
    }

    // The bar count matters beyond this helper: the two-view test looks for it in the printed
    // dataset line as candles=1000.
    static ChartView::Inputs inputs() {
        ChartView::Inputs in;
        in.candles = test::flatBars(1000);
        in.candlesGeneration = 1;
        return in;
    }
};

TEST_F(BenchRunFixture, DriveRunsWhileTheViewIsInItsWindow) {
    (*env)["VLM_PERF_DRIVE"] = "";
    ChartView view(options());
    view.applyInputs(inputs());
    view.resize(900, 500);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view, 20'000));
    // A first drawn frame is awaited before the renderer is fetched and dereferenced below.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.framesDrawn() > 0; }, 20'000));
    ASSERT_NE(view.renderer(), nullptr);
    ChartRenderer& r = *view.renderer();
    r.firstVisible = 400;  // room to move in the first phase
    r.followLive = false;
    EXPECT_TRUE(view.driver().running());
    EXPECT_TRUE(
        printed.contains(QStringLiteral("[perf] VLM_PERF_DRIVE active — synthetic 120 Hz drag")));

    // Three ticks are awaited before the position is compared with the starting 400, so the drag
    // has had time to move the chart.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.driver().driveTick() >= 3; }, 30'000));
    EXPECT_TRUE(r.interacting);
    EXPECT_GT(r.firstVisible, 400);
    EXPECT_TRUE(QTest::qWaitFor([&] { return view.liveRefreshOn(); }, 30'000));
    // The baseline is taken once live refresh is on, so the wait asks for at least three further
    // frames: from 10, it ends at 13.
    const auto frames = view.framesDrawn();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.framesDrawn() > frames + 2; }, 30'000));

    // The checks after hide() do not wait or spin the event loop, so both the drive and the live
    // refresh have to stop within the call itself.
    view.hide();
    EXPECT_FALSE(view.driver().running());
    EXPECT_FALSE(view.liveRefreshOn());
    EXPECT_TRUE(r.interacting);  // the drive never ends its interaction
}

// Both views drive themselves, yet the shared window must begin and end once. So the drive line is
// expected twice, once per view, and the dataset line a single time.
TEST_F(BenchRunFixture, TwoViewsOpenOneMeasuringWindow) {
    benchMode = true;
    (*env)["VLM_BENCH_WARMUP"] = "0.3";
    (*env)["VLM_BENCH_SECS"] = "0.4";
    // The host owns both views as children. As a local it is destroyed before the fixture's
    // engine, perf and window, to which the views' options point.
    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    auto* a = new ChartView(options(), &host);
    auto* b = new ChartView(options(), &host);
    layout->addWidget(a);
    layout->addWidget(b);
    a->applyInputs(inputs());
    b->applyInputs(inputs());
    host.resize(900, 900);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host, 20'000));
    // Waiting for the end hook covers warm-up and measuring together, 0.3 s and 0.4 s as set
    // above. The drives must still be running afterwards.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ends > 0; }, 30'000));
    EXPECT_TRUE(a->driver().running());
    EXPECT_TRUE(b->driver().running());
    EXPECT_TRUE(a->driver().benchActive());
    EXPECT_EQ(begins, 1);
    EXPECT_EQ(ends, 1);
    // The space after 1000 is part of the match; without it a count such as 10000 would match too.
    EXPECT_EQ(printed.filter(QStringLiteral("[bench] dataset: candles=1000 ")).size(), 1);
    EXPECT_EQ(printed.filter(QStringLiteral("[perf] VLM_PERF_DRIVE active")).size(), 2);
}

// ---- The benchmark program --------------------------------------------------

struct BenchRun {
    // Stays at -1 unless the program ended normally, so callers test for a value of at least 0
    // before they trust the lines.
    int exitCode = -1;
    QStringList lines;
};

// Runs the program at the path in VELMORA_CHART_BENCH and collects its standard output. Without
// that macro it only has to compile, and returns the default result.
BenchRun runBench(const QStringList& args) {
    BenchRun run;
#ifndef VELMORA_CHART_BENCH
    Q_UNUSED(args);
    return run;
#else
    QProcess p;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert(QStringLiteral("VLM_PERF_BENCH"), QStringLiteral("1"));
    // The drag starts 2.5 s after the window shows: the measuring window
    // opens after it, so the run measures a moving chart.
    e.insert(QStringLiteral("VLM_BENCH_WARMUP"), QStringLiteral("3"));
    e.insert(QStringLiteral("VLM_BENCH_SECS"), QStringLiteral("2"));
    // The child inherits the caller's environment, so a value set in the shell would otherwise
    // reach the run.
    e.remove(QStringLiteral("VLM_BENCH_LIVE"));
    p.setProcessEnvironment(e);
    // Errors go straight to the test's own error stream, which leaves standard output with the
    // report lines alone.
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QStringLiteral(VELMORA_CHART_BENCH), args);
    // On a failed start or a timeout the process is killed and then waited for, so that the
    // QProcess is not destroyed while its child still runs. The exit code stays -1.
    if (!p.waitForStarted(30'000) || !p.waitForFinished(180'000)) {
        p.kill();
        p.waitForFinished(10'000);
        return run;
    }
    // After a crash the exit code has no meaning, so the default is kept.
    if (p.exitStatus() != QProcess::NormalExit) return run;
    run.exitCode = p.exitCode();
    run.lines = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'));
    return run;
#endif
}

const QString kRule(64, QChar(0x2550));

// The report between its two rules, checked line by line; returns the index
// of the closing rule, or -1.
qsizetype checkReport(const QStringList& lines, qsizetype open, bool* pass) {
    // Exactly two decimals: 16.67 matches, 16.7 does not. One arg() call replaces each %1 in a
    // pattern.
    const QString num = QStringLiteral("\\d+\\.\\d\\d");
    const QString four = QStringLiteral("p50 %1  p95 %1  p99 %1  max %1").arg(num);
    // The patterns stand in the order of the printed lines and are anchored at both ends, so extra
    // text or a swapped line fails.
    const QRegularExpression fixed[] = {
        QRegularExpression(
            QStringLiteral("^\\[bench\\] DONE  \\d+\\.\\ds  frames=\\d+  effFPS=\\d+\\.\\d$")),
        QRegularExpression(QStringLiteral("^\\[bench\\] frameInterval ms : ") + four +
                           QLatin1Char('$')),
        QRegularExpression(
            QStringLiteral("^\\[bench\\]   frames >16\\.7ms  : \\d+ / \\d+  \\(\\d+\\.\\d%\\)$")),
        QRegularExpression(QStringLiteral("^\\[bench\\] draw ms \\(CPU\\)    : ") + four +
                           QLatin1Char('$')),
        QRegularExpression(QStringLiteral("^\\[bench\\] mainlag ms       : ") + four +
                           QLatin1Char('$')),
        QRegularExpression(QStringLiteral(
            "^\\[bench\\] process CPU      : \\d+\\.\\d\\d ms/frame  \\(\\d+% of a core\\)$")),
        QRegularExpression(
            QStringLiteral("^\\[bench\\] measured under   : \\d+\\.\\d frames drawn/s  "
                           "\\d+\\.\\d\\d flushes/frame \\(\\d+\\.\\d/s\\)  frameInterval "
                           "p50 %1 p95 %1 against a refresh of %1 ms  longest main-thread stall "
                           "\\d+\\.\\d ms \\(longest turn \\d+\\.\\d\\)  0\\.0 trades/s$")
                .arg(num)),
    };
    // With the opening rule at index 10, the seven fixed lines are 11 to 17 and the timings start
    // at 18. A mismatch is recorded and the loop goes on; only running out of lines ends it early.
    qsizetype i = open + 1;
    for (const auto& re : fixed) {
        if (i >= lines.size()) return -1;
        EXPECT_TRUE(re.match(lines[i]).hasMatch()) << lines[i].toStdString();
        ++i;
    }
    // The number of timing lines is left open, and may be zero. The first line that does not fit
    // is taken as the verdict.
    const QRegularExpression timing(
        QStringLiteral("^\\[bench\\] \\S+ ms : p50 %1  p95 %1  max %1$").arg(num));
    while (i < lines.size() && timing.match(lines[i]).hasMatch()) ++i;
    // Both the verdict and the line after it must exist before they are indexed.
    if (i + 1 >= lines.size()) return -1;
    const QString verdict = lines[i];
    EXPECT_TRUE(verdict == QStringLiteral("[bench] VERDICT: frameInterval p95 PASS ✓ (<16ms)") ||
                verdict == QStringLiteral("[bench] VERDICT: frameInterval p95 FAIL ✗ (≥16ms)"))
        << verdict.toStdString();
    *pass = verdict.contains(QStringLiteral("PASS"));
    EXPECT_EQ(lines[i + 1], kRule);
    return i + 1;
}

TEST(ChartBenchProgram, ShortRunPrintsTheReportAndExitsWithTheVerdict) {
#ifndef VELMORA_CHART_BENCH
    GTEST_SKIP() << "benchmarks are not built";
#endif
    const BenchRun run = runBench({QStringLiteral("--size"), QStringLiteral("S")});
    ASSERT_GE(run.exitCode, 0) << "the benchmark did not end by itself";
    const QStringList& l = run.lines;
    const auto drive =
        l.indexOf(QStringLiteral("[perf] VLM_PERF_DRIVE active — synthetic 120 Hz drag"));
    // Keeps the last dataset line, which the window line must follow directly.
    qsizetype dataset = -1;
    for (qsizetype i = 0; i < l.size(); ++i) {
        if (l[i].startsWith(QStringLiteral("[bench] dataset: "))) dataset = i;
    }
    const auto open =
        l.indexOf(QStringLiteral("[bench] window OPEN — collecting per-frame metrics…"));
    const auto rule = l.indexOf(kRule);
    // A search that finds nothing gives -1, and this chain of comparisons turns that into a
    // failure before any index is used.
    ASSERT_GE(drive, 0);
    ASSERT_GT(dataset, drive);
    ASSERT_EQ(open, dataset + 1);
    ASSERT_GT(rule, open);
    EXPECT_TRUE(l[dataset].startsWith(QStringLiteral("[bench] dataset: candles=500 visible=")))
        << l[dataset].toStdString();

    bool pass = false;
    const qsizetype close = checkReport(l, rule, &pass);
    ASSERT_GT(close, rule);
    // Either verdict is accepted, so a slow machine does not fail the test; only a disagreement
    // between verdict and exit code does.
    EXPECT_EQ(run.exitCode, pass ? 0 : 1);

    // The JSON line right after the report, with the same figures.
    ASSERT_LT(close + 1, l.size());
    QJsonParseError err{};
    const QJsonObject o = QJsonDocument::fromJson(l[close + 1].toUtf8(), &err).object();
    ASSERT_EQ(err.error, QJsonParseError::NoError) << l[close + 1].toStdString();
    EXPECT_EQ(o.value(QStringLiteral("size")).toString(), QStringLiteral("S"));
    EXPECT_EQ(o.value(QStringLiteral("candles")).toInt(), 500);
    EXPECT_EQ(o.value(QStringLiteral("verdict")).toString(),
              pass ? QStringLiteral("PASS") : QStringLiteral("FAIL"));
    // The count is taken from the DONE line just below the opening rule: frames=118 there requires
    // 118 in the JSON.
    const QRegularExpression done(QStringLiteral("frames=(\\d+)"));
    EXPECT_EQ(o.value(QStringLiteral("frames")).toInteger(),
              done.match(l[rule + 1]).captured(1).toLongLong());
    // The drag moved the chart through the window: frames were measured.
    EXPECT_GT(o.value(QStringLiteral("frames")).toInteger(), 2);
    for (const char* key :
         {"frameIntervalMs", "drawMs", "mainlagMs", "cpuGeometryMs", "cpuStaticRebuildMs",
          "cpuGlSubmitMs", "gpuMs", "uploadBytesPerFrame", "drawCallsPerFrame"}) {
        // A missing key yields an undefined value, which is not an object, so absence fails here
        // as well.
        EXPECT_TRUE(o.value(QLatin1String(key)).isObject()) << key;
    }
    EXPECT_GT(o.value(QStringLiteral("durationS")).toDouble(), 0);
}

TEST(ChartBenchProgram, TwoViewsReportOnce) {
#ifndef VELMORA_CHART_BENCH
    GTEST_SKIP() << "benchmarks are not built";
#endif
    // Two smaller views: two full-size multisampled views on the software
    // rasteriser of a busy test machine draw too few frames to tell apart.
    const BenchRun run = runBench({QStringLiteral("--size"), QStringLiteral("S"),
                                   QStringLiteral("--views"), QStringLiteral("2"),
                                   QStringLiteral("--width"), QStringLiteral("700"),
                                   QStringLiteral("--height"), QStringLiteral("450")});
    ASSERT_GE(run.exitCode, 0);
    const QStringList& l = run.lines;
    // Two drive lines show that both views were running, while the report parts must appear once
    // for the pair.
    EXPECT_EQ(l.filter(QStringLiteral("[perf] VLM_PERF_DRIVE active")).size(), 2);
    EXPECT_EQ(l.filter(QStringLiteral("[bench] dataset: ")).size(), 1);
    EXPECT_EQ(l.filter(QStringLiteral("[bench] window OPEN")).size(), 1);
    const QStringList done = l.filter(QStringLiteral("[bench] DONE"));
    ASSERT_EQ(done.size(), 1);
    EXPECT_FALSE(done[0].contains(QStringLiteral("frames=0 "))) << done[0].toStdString();
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora
