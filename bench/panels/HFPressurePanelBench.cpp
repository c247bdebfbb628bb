// The HF-pressure column with its 30-minute window full (1 800 samples, one
// a second): one second's update as the model's sampling tick brings it:
// the gate, the visible samples, and the three canvases (flow chart, ladder
// with its sparklines, time strip) repainted in a shown window. The model's
// own append is left out of the time. Reports p50 and p95 per update.

#include "GuiBenchMain.h"

#include "panels/HFPressurePanel.h"
#include "shell/Fonts.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

namespace velmora {
namespace {

constexpr double kT0 = 1768491000;  // a whole minute
constexpr int kWindowMin = 30;
constexpr int kSamples = kWindowMin * 60;

HfpSample sampleAt(double t, int i) {
    HfpSample s;
    s.t = t;
    s.call = 1e6 * (1.5 + std::sin(i * 0.01));
    s.put = -1e6 * (1.2 + std::cos(i * 0.013));
    // The band moves with the money now and then, as it does live.
    const double mid = 21000 + 5 * std::floor(std::sin(i * 0.002) * 4);
    for (int k = -2; k <= 2; ++k) {
        const double strike = mid + 5 * k;
        s.band.push_back(strike);
        s.atm[strike] = {2e5 * (1 + std::sin(i * 0.03 + k)), -2e5 * (1 + std::cos(i * 0.02 + k))};
    }
    return s;
}

void update(benchmark::State& state, bool canvases) {
    HfpState hfp;
    double now = kT0;
    HFPressurePanel::Options o;
    o.wallClock = [&now] { return now; };
    o.print = [](const QString&) {};
    o.debugOff = QSet<QString>{};
    HFPressurePanel panel(hfp, o);
    panel.resize(300, 1000);
    panel.show();
    if (!QTest::qWaitForWindowExposed(&panel, 10'000)) {
        state.SkipWithError("no window");
        return;
    }
    hfp.setWindowMin(kWindowMin);
    std::vector<HfpSample> samples;
    int i = 0;
    for (; i < kSamples; ++i) samples.push_back(sampleAt(kT0 + i, i));
    now = kT0 + i - 1;
    hfp.setSamples(std::move(samples));
    panel.evaluate();
    QCoreApplication::processEvents();
    // The first updates set up the window's backing store and the ladder's
    // boxes: not a second's cost.
    for (int k = 0; k < 5; ++k, ++i) {
        now = kT0 + i;
        hfp.append(sampleAt(now, i), AppModel::hfpRetention);
        panel.evaluate();
        panel.repaint();
        QCoreApplication::processEvents();
    }

    std::vector<double> ms;
    std::vector<double> parts[4];  // gate and visible samples, chart, ladder, strip
    const auto lap = [](std::chrono::steady_clock::time_point& from) {
        const auto now = std::chrono::steady_clock::now();
        const double d = std::chrono::duration<double, std::milli>(now - from).count();
        from = now;
        return d;
    };
    for (auto _ : state) {
        now = kT0 + i;
        hfp.append(sampleAt(now, i), AppModel::hfpRetention);
        ++i;
        const auto t0 = std::chrono::steady_clock::now();
        auto at = t0;
        panel.evaluate();
        parts[0].push_back(lap(at));
        if (canvases) {
            panel.mainChart()->repaint();
            parts[1].push_back(lap(at));
            panel.ladder()->repaint();
            parts[2].push_back(lap(at));
            panel.timeStrip()->repaint();
            parts[3].push_back(lap(at));
        }
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(s);
        ms.push_back(s * 1000);
        // The coalesced evaluation the append queued, and the easing
        // numbers' frames, run outside the time.
        QCoreApplication::processEvents();
    }
    state.counters["visible"] = double(panel.visibleSamples() ? panel.visibleSamples()->size() : 0);
    const char* names[] = {"gate_visible_ms_p50", "chart_ms_p50", "ladder_ms_p50", "strip_ms_p50"};
    for (int k = 0; k < 4; ++k) {
        if (parts[k].empty()) continue;
        std::sort(parts[k].begin(), parts[k].end());
        state.counters[names[k]] = parts[k][parts[k].size() / 2];
    }
    std::sort(ms.begin(), ms.end());
    if (!ms.empty()) {
        state.counters["p50_ms"] = ms[ms.size() / 2];
        state.counters["p95_ms"] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
    }
}

void BM_HFPressureSecondUpdate(benchmark::State& state) { update(state, true); }
void BM_HFPressureGateAndVisibleOnly(benchmark::State& state) { update(state, false); }

}  // namespace
}  // namespace velmora

BENCHMARK(velmora::BM_HFPressureSecondUpdate)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(velmora::BM_HFPressureGateAndVisibleOnly)->UseManualTime()->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    return velmora::bench::runGuiBenchmarks(argc, argv, velmora::bench::Screen::DisplayIfAny,
                                            [] { velmora::VlmFonts::registerFonts(); });
}
