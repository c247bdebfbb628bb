// The oscillator strip's pass painted into a 1600 x 200 image with the
// raster engine that paints the window: six series of 14 000 points over
// 5 000 one-minute bars (one point a minute), with every bar in view and with the last 200 (the
// pass repeats with every pan frame). Reports p50 and p95 per pass.

#include "GuiBenchMain.h"

#include "panels/OscillatorGeometry.h"
#include "panels/OscillatorPane.h"
#include "shell/Fonts.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

namespace velmora {
namespace {

constexpr int kW = 1600;
constexpr int kH = 200;
constexpr int kBars = 5000;
constexpr int kPoints = 14000;

struct Scene {
    std::vector<Candle> candles;
    OscLines lines;

    Scene() {
        const std::int64_t start = 1'700'000'000 / 3600 * 3600;
        double price = 21000;
        for (int i = 0; i < kBars; ++i) {
            const double open = price;
            price += std::sin(i * 0.37) * 6 + std::cos(i * 0.11) * 3;
            candles.push_back(Candle{start + i * 60, open, std::max(open, price) + 2,
                                     std::min(open, price) - 2, price, 100});
        }
        // One point a minute, as the feed keys them, reaching further back
        // than the bars (the pass skips those); each series a random walk
        // that stays within the scale, as session moves do.
        std::vector<OscPt>* series[] = {&lines.nq, &lines.es, &lines.vix, &lines.call, &lines.put, &lines.net};
        std::uint64_t seed = 12345;
        const auto noise = [&seed] {
            seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
            return double(seed >> 11) / double(1ULL << 53) * 2 - 1;
        };
        const std::int64_t last = candles.back().time;
        for (int s = 0; s < 6; ++s) {
            double v = 0;
            for (int i = 0; i < kPoints; ++i) {
                v = std::clamp(v * 0.995 + noise() * 6, -150.0, 150.0);
                series[s]->push_back(OscPt{last - std::int64_t(kPoints - 1 - i) * 60, v});
            }
        }
    }
};

void pass(benchmark::State& state, double first, double count) {
    static const Scene scene;
    OscillatorPane::Inputs in;
    in.lines = &scene.lines;
    in.candles = scene.candles;
    in.vp = Viewport{first, count, 20800, 21200};
    in.timeframe = 1;
    QImage image(kW, kH, QImage::Format_ARGB32_Premultiplied);
    std::vector<double> ms;
    for (auto _ : state) {
        QPainter p(&image);
        const auto t0 = std::chrono::steady_clock::now();
        OscillatorPane::paintPass(p, in, kW, kH);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        p.end();
        state.SetIterationTime(s);
        ms.push_back(s * 1000);
    }
    std::sort(ms.begin(), ms.end());
    if (!ms.empty()) {
        state.counters["p50_ms"] = ms[ms.size() / 2];
        state.counters["p95_ms"] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
    }
}

void BM_OscillatorPassAllBars(benchmark::State& state) { pass(state, 0, kBars); }
void BM_OscillatorPass200Bars(benchmark::State& state) { pass(state, kBars - 200, 200); }

// The pass's arithmetic alone (the drawn points of the six series), to tell
// it from the stroking.
void geometry(benchmark::State& state, double first, double count) {
    static const Scene scene;
    const Viewport vp{first, count, 20800, 21200};
    const std::int64_t bucket = OscillatorGeometry::bucketFor(1);
    const std::vector<OscPt>* series[] = {&scene.lines.nq, &scene.lines.es, &scene.lines.vix,
                                          &scene.lines.call, &scene.lines.put, &scene.lines.net};
    std::size_t points = 0;
    for (auto _ : state) {
        points = 0;
        const auto win = OscillatorGeometry::window(scene.candles, vp, bucket);
        for (std::size_t s = 0; s < 6; ++s)
            for (const auto& piece :
                 OscillatorGeometry::pieces(*series[s], scene.candles, *win, vp, bucket, s >= 2, kW, kH))
                points += piece.size();
        benchmark::DoNotOptimize(points);
    }
    state.counters["drawn_points"] = double(points);
}
void BM_OscillatorGeometryAllBars(benchmark::State& state) { geometry(state, 0, kBars); }
void BM_OscillatorGeometry200Bars(benchmark::State& state) { geometry(state, kBars - 200, 200); }

}  // namespace
}  // namespace velmora

BENCHMARK(velmora::BM_OscillatorPassAllBars)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(velmora::BM_OscillatorPass200Bars)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(velmora::BM_OscillatorGeometryAllBars)->Unit(benchmark::kMicrosecond);
BENCHMARK(velmora::BM_OscillatorGeometry200Bars)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    return velmora::bench::runGuiBenchmarks(argc, argv, velmora::bench::Screen::Offscreen,
                                            [] { velmora::VlmFonts::registerFonts(); });
}
