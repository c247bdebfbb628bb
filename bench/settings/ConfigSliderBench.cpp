// A settings slider dragged over a pane with a full chart: each move writes
// the configuration, which the model compares, saves and applies (overlay
// rebuild and the simulator's commission) before the slider's readout
// repaints. Reported: main-thread time per write; a drag sends about 60 a
// second, so the budget is a small part of a 16.7 ms frame.

#include "GuiBenchMain.h"

#include "BenchPaneModel.h"
#include "chart/ChartViewState.h"
#include "settings/ConfigPanelView.h"
#include "settings/ConfigSlider.h"
#include "state/AppModel.h"

#include <QApplication>
#include <QSettings>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <memory>

namespace velmora {
namespace {

constexpr int kBars = 3000;
const QString kChart = QStringLiteral("futures:NQM6");

double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// kBars one-minute candles ending on a Thursday at noon in New York, and the
// VIX for the same minutes.
QByteArray bars(double base, double swing) {
    const std::int64_t end = 1781193600;  // 2026-06-11 16:00 UTC
    QByteArray out = "{\"candles\":{";
    double price = base;
    for (int i = 0; i < kBars; ++i) {
        const double open = price;
        price += swing * std::sin(i * 0.013) * 0.1;
        if (i > 0) out += ',';
        out += '"' + QByteArray::number(qint64(end - (kBars - i) * 60)) + "\":{\"open\":" +
               QByteArray::number(open, 'g', 17) +
               ",\"high\":" + QByteArray::number(std::max(open, price) + 2, 'g', 17) +
               ",\"low\":" + QByteArray::number(std::min(open, price) - 2, 'g', 17) +
               ",\"close\":" + QByteArray::number(price, 'g', 17) + ",\"v\":100}";
    }
    return out + "}}";
}

using bench::feed;

struct Pane {
    // Each write finds the overlay throttle open.
    double clock = 0;
    bench::BenchPaneModel base{QStringLiteral("VelmoraBench-"), 1781193600,
                               [this](AppModel::Environment& env) {
                                   env.monotonicSec = [this] { return clock; };
                               }};
    AppModel* model = base.model.get();
    QSettings* defaults = base.defaults.get();
    ChartViewState renderer;
    QObject owner;

    Pane() {
        model->updateConfig([](GexConfig& c) {
            c.vwapEnabled = c.vwapNyEnabled = c.vixEnabled = c.ema1Enabled = c.ema2Enabled = true;
        });
        model->openChart(kChart, QStringLiteral("derived:QQQ"));
        model->setRendererBridge(&renderer, &owner);
        feed(*model, model->vixChannel(), bars(17, 0.1));
        feed(*model, kChart + QStringLiteral(":1m"), bars(20000, 8));
    }
};

void BM_SliderWrite(benchmark::State& state) {
    Pane pane;
    ConfigPanelView view(*pane.model);
    view.resize(1200, 900);
    view.show();
    QCoreApplication::processEvents();
    auto* slider = view.findChild<ConfigSlider*>(QStringLiteral("hfLateralOpacity"));
    if (slider == nullptr) {
        state.SkipWithError("no slider");
        return;
    }
    const int rebuildsBefore = pane.model->overlayRebuildCount();
    int position = 1000;
    double cpu = 0;
    double writeCpu = 0;
    double syncCpu = 0;
    double paintCpu = 0;
    double writeWall = 0;
    double syncWall = 0;
    double turnWall = 0;
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        pane.clock += 1;
        position = position == 1000 ? 1017 : 1000;  // a drag's small steps
        const double t0 = threadCpuSeconds();
        const Clock::time_point w0 = Clock::now();
        slider->setValue(position);  // write, compare, save, apply
        const Clock::time_point w1 = Clock::now();
        const double t1 = threadCpuSeconds();
        // The settings store writes its file on the next event-loop turn;
        // here it is made to at once, to be told apart from the repaint.
        pane.defaults->sync();
        const Clock::time_point w2 = Clock::now();
        const double t2 = threadCpuSeconds();
        QCoreApplication::processEvents();  // the slider's and readout's repaint
        const Clock::time_point w3 = Clock::now();
        const double t3 = threadCpuSeconds();
        cpu += t3 - t0;
        writeCpu += t1 - t0;
        syncCpu += t2 - t1;
        paintCpu += t3 - t2;
        writeWall += std::chrono::duration<double>(w1 - w0).count();
        syncWall += std::chrono::duration<double>(w2 - w1).count();
        turnWall += std::chrono::duration<double>(w3 - w2).count();
    }
    const double n = double(state.iterations());
    state.counters["main_cpu_ms_per_write"] = cpu / n * 1e3;
    state.counters["write_cpu_ms"] = writeCpu / n * 1e3;
    state.counters["settings_file_cpu_ms"] = syncCpu / n * 1e3;
    state.counters["repaint_cpu_ms"] = paintCpu / n * 1e3;
    state.counters["write_wall_ms"] = writeWall / n * 1e3;
    state.counters["settings_file_wall_ms"] = syncWall / n * 1e3;
    state.counters["repaint_wall_ms"] = turnWall / n * 1e3;
    state.counters["overlay_rebuilds_per_write"] =
        double(pane.model->overlayRebuildCount() - rebuildsBefore) / n;
    state.counters["bars"] = double(pane.model->displayCandles().size());
}
BENCHMARK(BM_SliderWrite)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) {
    return velmora::bench::runGuiBenchmarks(argc, argv, velmora::bench::Screen::DisplayIfAny);
}
