// The chart overlay painted into a 1920 x 1080 image with the raster engine
// that paints the window: a full chart's worth of texts and tags. Reports
// p50 and p95 per paint, with the pictures of the layers that stay put
// (watermark, price axis, label columns) kept and made anew.

#include "GuiBenchMain.h"

#include "shell/ChartOverlay.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

using namespace velmora;

namespace {

constexpr int kW = 1920;
constexpr int kH = 1080;

// One overlay with fixed, formula-made contents, so paints in different runs are comparable. The
// viewport is declared before the overlay because members are built in that order and the overlay
// is constructed from it.
struct Scene {
    ViewportState viewport;
    ChartOverlay overlay{viewport};

    Scene() {
        ChartOverlay::Inputs in;
        // Integer division rounds down to a two-hour boundary: 1'700'000'000 becomes
        // 1'699'999'200.
        const std::int64_t start = 1'700'000'000 / 7200 * 7200;
        double price = 21000;
        for (int i = 0; i < 5000; ++i) {
            const double open = price;
            price += std::sin(i * 0.37) * 6 + std::cos(i * 0.11) * 3;
            in.candles.push_back(Candle{start + i * 60, open, std::max(open, price) + 2,
                                        std::min(open, price) - 2, price, 100});
        }
        // The last 200 of the 5000 bars, 150 points either side of the final close. The prices
        // below are offsets from that close and must stay within 150 to be in view: the levels run
        // from -140 to +124, the lines from -145 to +130.5.
        const Viewport vp{4800, 200, price - 150, price + 150};
        viewport.setVp(vp);
        for (int i = 0; i < 12; ++i)
            in.levels.push_back(PriceLevel(QStringLiteral("Wall %1").arg(i), price - 140 + i * 24, 1, 1, 1));
        // Start times come from bars 4700 to 4795, all left of the first visible bar, 4800. Every
        // fourth line ends at bar 4990, the others have no end.
        for (int i = 0; i < 20; ++i)
            in.srLines.push_back(OverlayLine{price - 145 + i * 14.5, in.candles[std::size_t(4700 + i * 5)].time,
                                             i % 4 == 0 ? std::optional<std::int64_t>(in.candles[4990].time)
                                                        : std::nullopt,
                                             QStringLiteral("R%1").arg(i), i % 2 == 0});
        // One point on the last bar is given to each series, at differing price offsets so their
        // tags spread out.
        in.vwapMain = {{4999, price - 20}};
        in.vwapNY = {{4999, price + 20}};
        in.hfLine = {{4999, price - 50, true, price, 123456}};
        in.secondCandles = {{4999, 0, 0, 0, price + 50, 5432.25}};
        in.secondSymbol = QStringLiteral("ES");
        in.vixLine = {{4999, price + 80}};
        in.vixSpot = 18.5;
        in.timeframe = 1;
        in.symbol = QStringLiteral("NQ");
        overlay.setInputs(in);
        std::vector<BarLabel> labels;
        for (int i = 0; i < 30; ++i)
            labels.push_back(BarLabel{1500.0 + (i % 2) * 100, 40.0 + i * 33, QStringLiteral("C %1 ").arg(i),
                                      11, i % 2 == 0, 0.2, 0.8, 0.6, i * 12345.0});
        viewport.setBarLabels(labels);
        // A fixed clock and a market that is always open keep the wall time of the run out of the
        // picture.
        overlay.wallClock = [] { return 1'700'000'000.5; };
        overlay.marketOpen = [](std::int64_t, bool) { return true; };
    }
};

void paintOverlay(benchmark::State& state, bool cached) {
    Scene scene;
    QImage image(kW, kH, QImage::Format_ARGB32_Premultiplied);
    std::vector<double> ms;
    for (auto _ : state) {
        // Clears the previous paint, which translucent drawing would otherwise build up on; done
        // before the clock starts.
        image.fill(Qt::transparent);
        QPainter p(&image);
        const auto t0 = std::chrono::steady_clock::now();
        scene.overlay.paintOverlay(p, QSizeF(kW, kH), 100.0, cached);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        p.end();
        state.SetIterationTime(s);
        ms.push_back(s * 1000);
    }
    // Sorted so that an index is a percentile: with 200 samples, p50 is entry 100 and p95 entry
    // 190.
    std::sort(ms.begin(), ms.end());
    if (!ms.empty()) {
        state.counters["p50_ms"] = ms[ms.size() / 2];
        state.counters["p95_ms"] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
    }
}

void BM_OverlayPaintCached(benchmark::State& state) { paintOverlay(state, true); }
void BM_OverlayPaintUncached(benchmark::State& state) { paintOverlay(state, false); }

}  // namespace

// Manual time makes the library use the value from SetIterationTime, leaving out the image fill
// and the painter's setup and end.
BENCHMARK(BM_OverlayPaintCached)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OverlayPaintUncached)->UseManualTime()->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    return velmora::bench::runGuiBenchmarks(argc, argv, velmora::bench::Screen::Offscreen);
}
