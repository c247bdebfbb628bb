// The crosshair over a 1920 x 1080 pane as the mouse moves (up to 120 moves
// a second): the crosshair layer's paint into an image with the raster
// engine that paints the window, and the layer's whole repaint in a shown
// window (paint, composition over its host and the flush). p50 and p95 per
// move.

#include "GuiBenchMain.h"

#include "shell/CrosshairHudOverlay.h"
#include "shell/Fonts.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

namespace velmora {
namespace {

constexpr int kW = 1920;
constexpr int kH = 1080;

struct Scene {
    CrosshairState cross;
    ViewportState viewport;
    CrosshairHudOverlay hud{cross, viewport};

    Scene() {
        CrosshairHudOverlay::Inputs in;
        const std::int64_t start = 1'700'000'000 / 3600 * 3600;
        double price = 21000;
        for (int i = 0; i < 5000; ++i) {
            const double open = price;
            price += std::sin(i * 0.37) * 6 + std::cos(i * 0.11) * 3;
            in.candles.push_back(Candle{start + i * 60, open, std::max(open, price) + 2,
                                        std::min(open, price) - 2, price, 100});
        }
        in.hud = HudMetrics{123456, 98765, 4.2e9, -3.1e9, 2.5e7};
        in.gexSource = CrosshairHudOverlay::gexSourceFor(QStringLiteral("derived:QQQ"), QStringLiteral("ES"));
        hud.setInputs(in);
        viewport.setVp(Viewport{4800, 200, price - 150, price + 150});
        hud.resize(kW, kH);
    }

    // The i-th move of a sweep across the chart.
    void move(int i) {
        cross.setMousePoint(QPointF(40 + (i * 7) % (kW - 120), 60 + (i * 3) % (kH - 120)));
    }
};

void report(benchmark::State& state, std::vector<double>& ms) {
    std::sort(ms.begin(), ms.end());
    if (ms.empty()) return;
    state.counters["p50_ms"] = ms[ms.size() / 2];
    state.counters["p95_ms"] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
}

void BM_CrosshairPaintPerMove(benchmark::State& state) {
    Scene scene;
    QImage image(kW, kH, QImage::Format_ARGB32_Premultiplied);
    std::vector<double> ms;
    int i = 0;
    for (auto _ : state) {
        image.fill(Qt::transparent);
        scene.move(i++);
        QPainter p(&image);
        const auto t0 = std::chrono::steady_clock::now();
        scene.hud.paintHud(p, QSizeF(kW, kH), TweenTicker::now());
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        p.end();
        state.SetIterationTime(s);
        ms.push_back(s * 1000);
    }
    report(state, ms);
}
BENCHMARK(BM_CrosshairPaintPerMove)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_CrosshairWidgetRepaintPerMove(benchmark::State& state) {
    QWidget host;
    host.resize(kW, kH);
    host.setAutoFillBackground(true);
    QPalette pal = host.palette();
    pal.setColor(QPalette::Window, Qt::black);
    host.setPalette(pal);
    Scene scene;
    auto* hud = new CrosshairHudOverlay(scene.cross, scene.viewport, &host);
    hud->setInputs(scene.hud.inputs());
    hud->setGeometry(0, 0, kW, kH);
    host.show();
    if (!QTest::qWaitForWindowExposed(&host, 10'000)) {
        state.SkipWithError("no window");
        return;
    }
    QCoreApplication::processEvents();
    int i = 0;
    // The first repaints set up the window's backing store: not a move's cost.
    for (; i < 10; ++i) {
        scene.move(i);
        hud->repaint();
        QCoreApplication::processEvents();
    }
    std::vector<double> ms;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        scene.move(i++);
        hud->repaint();
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(s);
        ms.push_back(s * 1000);
        QCoreApplication::processEvents();
    }
    report(state, ms);
}
BENCHMARK(BM_CrosshairWidgetRepaintPerMove)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) {
    return velmora::bench::runGuiBenchmarks(argc, argv, velmora::bench::Screen::DisplayIfAny,
                                            [] { velmora::VlmFonts::registerFonts(); });
}
