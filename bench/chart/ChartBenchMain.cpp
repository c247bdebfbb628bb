// velmora-chart-bench: the chart's own benchmark on a synthetic chart. Opens
// chart views in a real window, runs the benchmark mode on them (synthetic
// drag, measuring window, "[bench] " report, exit status of the verdict) and
// adds one JSON line with the same figures, the per-frame cost split and the
// whole process's CPU time per frame (all threads, from /proc).
//
//   velmora-chart-bench [--size S|M|L] [--seed N] [--views N] [--msaa N]
//                       [--width W] [--height H]
//
// --msaa sets the chart's multisampling (none, the chart's own look, by
// default; 4 measures the cost of four samples); --width and --height the size of each chart view
// (1400 x 900 by default). The JSON line adds the process's peak resident
// memory and the time from the program's start to the first drawn frame.
//
// The warm-up and measuring times come from VLM_BENCH_WARMUP and
// VLM_BENCH_SECS. Needs a display (bench.sh starts Xvfb when there is none).

#include "ChartBenchDataset.h"

#include "chart/BenchFlags.h"
#include "chart/ChartView.h"
#include "chart/Perf.h"
#include "sim/SimEngine.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numeric>
#include <vector>

namespace velmora {
namespace {

struct FrameSamples {
    std::vector<double> geometry, statics, submit, gpu, bytes, draws, vertices;
    std::vector<double> readBack;  // bytes read from the GPU for the frame before
};

struct RunFacts {
    int msaa = 0;
    int width = 1400;
    int height = 900;
    double firstFrameMs = -1;  // from the program's start; -1: never drew
    bool composed = false;     // the surface the charts reach the screen by
};

QJsonObject statsJson(const Perf::Stats& s, bool p99 = true) {
    QJsonObject o{{QStringLiteral("p50"), s.p50},
                  {QStringLiteral("p95"), s.p95},
                  {QStringLiteral("max"), s.max}};
    if (p99) o.insert(QStringLiteral("p99"), s.p99);
    return o;
}

QJsonObject samplesJson(const std::vector<double>& v) {
    const double mean =
        v.empty() ? 0 : std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
    return QJsonObject{{QStringLiteral("mean"), mean},
                       {QStringLiteral("p50"), Perf::pct(v, 0.5)},
                       {QStringLiteral("p95"), Perf::pct(v, 0.95)},
                       {QStringLiteral("max"), Perf::maxOf(v)},
                       {QStringLiteral("samples"), static_cast<qint64>(v.size())}};
}

void printJson(const ChartBenchDataset& d, const ChartRenderer* r, const Perf::BenchFigures& f,
               const FrameSamples& s, const RunFacts& run) {
    QJsonObject timings;
    for (const auto& [name, st] : f.timings) timings.insert(name, statsJson(st, false));
    QJsonObject o{
        {QStringLiteral("bench"), QStringLiteral("chart")},
        {QStringLiteral("size"), d.size},
        {QStringLiteral("candles"), static_cast<qint64>(d.inputs.candles.size())},
        {QStringLiteral("strikes"), static_cast<qint64>(d.inputs.strikes.size())},
        {QStringLiteral("bubbles"), static_cast<qint64>(d.inputs.bubblePts.size())},
        {QStringLiteral("triangles"), static_cast<qint64>(d.inputs.trianglePts.size())},
        {QStringLiteral("overlayLineVerts"), r ? r->lineVerts.count() * kSegmentVerts : 0},
        {QStringLiteral("durationS"), f.dur},
        {QStringLiteral("frames"), f.frames},
        {QStringLiteral("effFps"), f.effFps},
        {QStringLiteral("frameIntervalMs"), statsJson(f.frameInterval)},
        {QStringLiteral("tradesPerSecond"), f.tradesPerSecond},
        {QStringLiteral("slowFrames"), f.slow},
        {QStringLiteral("intervals"), f.intervals},
        {QStringLiteral("slowPct"), f.slowPct},
        {QStringLiteral("drawMs"), statsJson(f.draw)},
        {QStringLiteral("mainlagMs"), statsJson(f.mainlag)},
        {QStringLiteral("processCpuPerFrameMs"), f.cpuPerFrameMs},
        {QStringLiteral("processCpuShare"), f.cpuShare},
        {QStringLiteral("timingsMs"), timings},
        {QStringLiteral("verdict"), f.pass ? QStringLiteral("PASS") : QStringLiteral("FAIL")},
        {QStringLiteral("cpuGeometryMs"), samplesJson(s.geometry)},
        {QStringLiteral("cpuStaticRebuildMs"), samplesJson(s.statics)},
        {QStringLiteral("cpuGlSubmitMs"), samplesJson(s.submit)},
        {QStringLiteral("gpuMs"), samplesJson(s.gpu)},
        {QStringLiteral("uploadBytesPerFrame"), samplesJson(s.bytes)},
        {QStringLiteral("surface"),
         run.composed ? QStringLiteral("composed") : QStringLiteral("readback")},
        {QStringLiteral("readBackBytesPerFrame"), samplesJson(s.readBack)},
        {QStringLiteral("drawCallsPerFrame"), samplesJson(s.draws)},
        {QStringLiteral("drawnVerticesPerFrame"), samplesJson(s.vertices)},
        {QStringLiteral("msaa"), run.msaa},
        {QStringLiteral("width"), run.width},
        {QStringLiteral("height"), run.height},
        {QStringLiteral("peakRssMiB"), Perf::peakRssMiB()},
        {QStringLiteral("firstFrameMs"), run.firstFrameMs},
    };
    const QJsonObject conditions = Perf::conditionsJson(f);
    for (auto it = conditions.begin(); it != conditions.end(); ++it) o.insert(it.key(), it.value());
    const QByteArray line = QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stdout);
    std::fflush(stdout);
}

int usage() {
    std::fprintf(stderr,
                 "usage: velmora-chart-bench [--size S|M|L] [--seed N] [--views N] [--msaa N]\n"
                 "                           [--width W] [--height H]\n");
    return 2;
}

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) {
    using namespace velmora;
    QElapsedTimer sinceStart;
    sinceStart.start();
    // This program is always a benchmark run, whatever the environment says.
    std::vector<char*> args(argv, argv + argc);
    char perfBench[] = "--perf-bench";
    args.push_back(perfBench);
    BenchFlags::init(static_cast<int>(args.size()), args.data());

    QApplication app(argc, argv);
    // Closing the window stops the drag; the run still ends with its report.
    QApplication::setQuitOnLastWindowClosed(false);
    QString size = QStringLiteral("M");
    std::uint64_t seed = 20261214;
    int views = 1;
    RunFacts run;
    const QStringList list = QCoreApplication::arguments();
    for (qsizetype i = 1; i < list.size(); ++i) {
        const QString& a = list[i];
        const bool hasValue = i + 1 < list.size();
        bool ok = true;
        if (a == QLatin1String("--size") && hasValue) {
            size = list[++i];
        } else if (a == QLatin1String("--seed") && hasValue) {
            seed = list[++i].toULongLong(&ok);
        } else if (a == QLatin1String("--views") && hasValue) {
            views = list[++i].toInt(&ok);
            ok = ok && views >= 1 && views <= 4;
        } else if (a == QLatin1String("--msaa") && hasValue) {
            run.msaa = list[++i].toInt(&ok);
            ok = ok && run.msaa >= 0 && run.msaa <= 16;
        } else if (a == QLatin1String("--width") && hasValue) {
            run.width = list[++i].toInt(&ok);
            ok = ok && run.width >= 200 && run.width <= 8192;
        } else if (a == QLatin1String("--height") && hasValue) {
            run.height = list[++i].toInt(&ok);
            ok = ok && run.height >= 200 && run.height <= 8192;
        } else if (a != QLatin1String("--perf-bench")) {
            ok = false;
        }
        if (!ok) return usage();
    }
    const auto candles = ChartBenchDataset::candlesFor(size);
    if (!candles) return usage();

    ChartBenchDataset data = ChartBenchDataset::make(size, *candles, seed);

    // Orders never get placed, but the views need an engine of their own that
    // writes nowhere near the user's files.
    QTemporaryDir dir;
    SimEngine::Environment env;
    env.folder = dir.path() + QStringLiteral("/sim");
    SimEngine engine(env);

    QWidget window;
    window.setWindowTitle(QStringLiteral("velmora-chart-bench ") + size);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    std::vector<ChartView*> charts;
    for (int i = 0; i < views; ++i) {
        ChartView::Options o;
        o.engine = &engine;
        o.samples = run.msaa;
        auto* view = new ChartView(o, &window);
        layout->addWidget(view);
        view->applyInputs(data.inputs);
        if (ChartRenderer* r = view->renderer()) {
            r->gpuTiming = i == 0;
            if (i + 1 < views) {
                r->setOverlayGeometry(data.overlayLines, data.second, data.secondBorders);
            } else {
                // The last view takes the lists over, as the pane hands its
                // freshly built geometry to its one chart.
                r->swapOverlayGeometry(data.overlayLines, data.second, data.secondBorders);
            }
        }
        charts.push_back(view);
    }

    FrameSamples samples;
    ChartView* first = charts.front();
    QObject::connect(first, &ChartView::frameDrawn, first, [&samples, &run, &sinceStart, first] {
        const ChartRenderer* r = first->renderer();
        if (r && run.firstFrameMs < 0 && !r->candles.empty()) {
            run.firstFrameMs = static_cast<double>(sinceStart.nsecsElapsed()) / 1e6;
        }
        if (!r || !Perf::shared().benchWindowOpen()) return;
        const ChartViewState::FrameCosts& c = r->frameCosts;
        samples.geometry.push_back(c.geometryMs);
        samples.statics.push_back(c.staticMs);
        samples.submit.push_back(c.submitMs);
        if (c.gpuMs >= 0) samples.gpu.push_back(c.gpuMs);
        samples.bytes.push_back(static_cast<double>(c.uploadBytes));
        samples.draws.push_back(c.drawCalls);
        samples.vertices.push_back(static_cast<double>(c.drawnVertices));
        samples.readBack.push_back(static_cast<double>(first->bytesReadLastFrame()));
    });
    run.composed = first->composed();
    Perf::shared().watchFlushes();
    Perf::shared().setBenchEndHook(
        [&](const Perf::BenchFigures& f) { printJson(data, first->renderer(), f, samples, run); });

    window.resize(run.width, run.height * views);
    window.show();
    return QApplication::exec();
}
