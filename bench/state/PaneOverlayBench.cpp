// One pane's overlay rebuild with every overlay switched on, over a full
// chart of 5 000 one-minute bars with its paired instrument, VIX bars, HF
// minutes and support/resistance levels: the series, their publication, the
// line geometry and its hand-over to the renderer. Its cost spaces the next
// rebuild; a warm rebuild should not touch the allocator.

#include "BenchPaneModel.h"
#include "chart/ChartViewState.h"
#include "feed/SessionTime.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTimeZone>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdlib>

// Counts the heap allocations the benchmark's own thread makes while it
// counts: malloc is wrapped, so Qt's text and container storage, which skip
// operator new, count too; other threads (the performance counters' pinger)
// do not.
namespace {
std::atomic<long long> gAllocations{0};
thread_local bool gCounting = false;
}  // namespace

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t n, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);

void* malloc(std::size_t size) {
    if (gCounting) gAllocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
void* calloc(std::size_t n, std::size_t size) {
    if (gCounting) gAllocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(n, size);
}
void* realloc(void* p, std::size_t size) {
    if (gCounting) gAllocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, size);
}
}

namespace velmora {
namespace {

using bench::BenchPaneModel;
using bench::feed;
using bench::num;

constexpr int kBars = 5000;
const QString kChart = QStringLiteral("futures:NQM6");

// Futures minutes up to Thursday 11 June 2026 12:00 New York, skipping the
// daily 17:00-18:00 break, with a gently wandering price; the paired
// instrument, VIX and HF flow for each minute; levels for every session.
struct Payloads {
    std::int64_t endSec = 0;
    QByteArray candles, secondary, vix, hf;
    std::vector<QByteArray> sr;
};

const Payloads& payloads() {
    static const Payloads p = [] {
        Payloads out;
        const std::int64_t end =
            QDateTime(QDate(2026, 6, 11), QTime(12, 0), QTimeZone("America/New_York"))
                .toSecsSinceEpoch();
        out.endSec = end;
        std::vector<std::int64_t> times;
        for (std::int64_t t = end; static_cast<int>(times.size()) < kBars; t -= 60) {
            const std::int64_t tod = SessionTime::floorMod(t + SessionTime::offset(t), 86400);
            if (tod >= 61200 && tod < 64800) continue;
            times.push_back(t);
        }
        std::reverse(times.begin(), times.end());
        QByteArray candles = "{\"candles\":{", secondary = candles, vix = candles, hf = candles;
        double price = 20000;
        std::int64_t lastSession = 0;
        for (std::size_t i = 0; i < times.size(); ++i) {
            const double x = static_cast<double>(i);
            const double open = price;
            price += (8 * std::sin(x * 0.013) + 3 * std::sin(x * 0.17)) * 0.1;
            const QByteArray key =
                (i > 0 ? ",\"" : "\"") + QByteArray::number(qint64(times[i])) + "\":";
            candles += key + "{\"open\":" + num(open) +
                       ",\"high\":" + num(std::max(open, price) + 2) +
                       ",\"low\":" + num(std::min(open, price) - 2) + ",\"close\":" + num(price) +
                       ",\"v\":" + num(100 + double(i % 37)) + '}';
            const double q = price * 0.285;
            secondary += key + "{\"open\":" + num(q - 0.5) + ",\"high\":" + num(q + 1) +
                         ",\"low\":" + num(q - 1) + ",\"close\":" + num(q) + ",\"v\":80}";
            const double v = 17 + std::sin(x * 0.01);
            vix += key + "{\"open\":" + num(v) + ",\"high\":" + num(v + 0.05) +
                   ",\"low\":" + num(v - 0.05) + ",\"close\":" + num(v + 0.01) + ",\"v\":0}";
            hf +=
                key + "{\"o\":0,\"h\":1e7,\"l\":-1e7,\"c\":" + num(4e7 * std::sin(x * 0.05)) + '}';
            const std::int64_t s = SessionTime::sessionOpenSec(times[i], 1800);
            if (s != lastSession) {
                lastSession = s;
                out.sr.push_back("{\"sessionOpenTs\":" + QByteArray::number(qint64(s)) +
                                 ",\"openPrice\":" + num(open) + ",\"up\":[{\"i\":1,\"price\":" +
                                 num(open + 40) + "},{\"i\":2,\"price\":" + num(open + 80) +
                                 "}],\"dn\":[{\"i\":1,\"price\":" + num(open - 40) +
                                 "},{\"i\":2,\"price\":" + num(open - 80) + "}]}");
            }
        }
        out.candles = candles + "}}";
        out.secondary = secondary + "}}";
        out.vix = vix + "}}";
        out.hf = hf + "}}";
        return out;
    }();
    return p;
}

// A pane of its own, signed out (it never connects), on a clock the
// benchmark moves: each request finds the throttle open and rebuilds at once.
struct Pane {
    double clock = 0;
    BenchPaneModel data{QStringLiteral("VelmoraBench-"), payloads().endSec,
                        [this](AppModel::Environment& env) { env.monotonicSec = [this] { return clock; }; }};
    AppModel* model = data.model.get();
    ChartViewState renderer;
    QObject owner;

    Pane(bool withRenderer, bool withLevelLines) {
        const Payloads& p = payloads();
        model->updateConfig([](GexConfig& c) {
            c.vwapEnabled = c.vwapNyEnabled = c.showSecondary = c.hfEnabled = c.vixEnabled =
                c.ema1Enabled = c.ema2Enabled = c.sessionEnabled = c.showOpen = c.showPrev =
                    c.levelsEnabled = true;
        });
        if (!withLevelLines) {
            model->updateConfig([](GexConfig& c) { c.sessionEnabled = c.levelsEnabled = false; });
        }
        model->openChart(kChart, QStringLiteral("derived:QQQ"));
        if (withRenderer) model->setRendererBridge(&renderer, &owner);
        for (const QByteArray& sr : p.sr) feed(*model, model->srChannel(), sr);
        feed(*model, model->secondaryChannel() + QStringLiteral(":1m"), p.secondary);
        feed(*model, model->vixChannel(), p.vix);
        feed(*model, model->hfHistoryChannel(), p.hf);
        feed(*model, kChart + QStringLiteral(":1m"), p.candles);
    }

    void rebuild() {
        clock += 1;
        model->scheduleOverlays();
    }
};

void BM_PaneOverlayRebuild(benchmark::State& state) {
    Pane pane(state.range(0) != 0, state.range(1) != 0);
    for (int i = 0; i < 3; ++i) pane.rebuild();  // warm: every list has its capacity
    const int before = pane.model->overlayRebuildCount();
    const long long allocationsBefore = gAllocations.load();
    gCounting = true;
    for (auto _ : state) pane.rebuild();
    gCounting = false;
    const long long allocations = gAllocations.load() - allocationsBefore;
    const int rebuilds = pane.model->overlayRebuildCount() - before;
    if (rebuilds != static_cast<int>(state.iterations())) state.SkipWithError("throttled");
    state.counters["allocsPerRebuild"] = double(allocations) / double(std::max(rebuilds, 1));
    state.counters["bars"] = double(pane.model->displayCandles().size());
    state.counters["lineVerts"] = double(kSegmentVerts * pane.renderer.lineVerts.count());
    state.counters["secondVerts"] = double(pane.renderer.second.count());
}
// The series alone; with the geometry push; and the push without the
// session and support/resistance lines, whose dashes over every bar of
// every session are most of the vertices.
BENCHMARK(BM_PaneOverlayRebuild)
    ->ArgNames({"renderer", "levelLines"})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
