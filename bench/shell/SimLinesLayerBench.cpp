// The simulator's layer over a 1920 x 1080 chart with a position and 20
// working orders (limits both sides, brackets pending, the position's stop
// and target): the rebuild from the engine (lines, legs and ruler tags), the
// layer's whole paint into an image, p50 and p95 each; and the CPU the
// process spends over ten idle seconds with the chart's layers shown (price
// scale, crosshair readout, simulator lines, position pill).

#include "GuiBenchMain.h"

#include "shell/ChartOverlay.h"
#include "shell/CrosshairHudOverlay.h"
#include "shell/SimLinesLayer.h"
#include "sim/SimEngine.h"
#include "shell/Fonts.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

namespace velmora {
namespace {

// Measures what drawing a busy simulator layer costs and what the chart's layers cost while
// nothing happens. Each benchmark builds its own Scene, which fills an engine with orders on
// synthetic candles and ties the overlay, layer and viewport to it. The rebuild and paint cases
// pass no host, so they call the layer directly without showing a window, and feed their samples
// to report(). The idle case needs a host widget in an exposed window, because it counts real
// paint events and process CPU while the event loop runs.
constexpr int kW = 1920;
constexpr int kH = 1080;
const QString kRoot = QStringLiteral("NQ");

// Members are destroyed in reverse order, so the layer goes before the overlay in `own`, the
// viewport and the engine it was built on, and the engine goes before its temporary folder. Keep
// that order when adding fields.
struct Scene {
    QTemporaryDir dir;
    std::unique_ptr<SimEngine> engine;
    ViewportState viewport;
    CrosshairState cross;
    ChartOverlay* overlay = nullptr;  // owned by the host, or by `own`
    std::unique_ptr<ChartOverlay> own;
    std::unique_ptr<SimLinesLayer> layer;
    int orders = 0;

    explicit Scene(QWidget* host) {
        SimEngine::Environment env;
        env.folder = dir.filePath(QStringLiteral("sim"));
        env.futuresMarketOpen = [](std::int64_t) { return true; };
        env.wallClock = [] { return 1'765'000'000.0; };
        engine = std::make_unique<SimEngine>(env);
        engine->setSaveDelayMs(3'600'000);  // no account writes inside the measurement

        ChartOverlay::Inputs in;
        // The integer division rounds the first candle's time down to a whole hour; the candles
        // then follow 60 seconds apart.
        const std::int64_t start = 1'764'990'000 / 3600 * 3600;
        double price = 21000;
        for (int i = 0; i < 5000; ++i) {
            // Each bar opens at the previous close, and the wave keeps closes within 46 points of
            // 21000, so the prices are the same on every run.
            const double open = price;
            price = 21000 + std::sin(i * 0.03) * 40 + std::cos(i * 0.37) * 6;
            in.candles.push_back(Candle{start + i * 60, open, std::max(open, price) + 2,
                                        std::min(open, price) - 2, price, 100});
        }
        in.symbol = kRoot;
        in.simRoot = kRoot;
        in.timeframe = 1;
        const double last = SimEngine::roundTick(kRoot, price);
        // Shows the newest 200 of the 5000 bars and 120 points either side of the last price,
        // enough to hold every order placed below.
        viewport.setVp(Viewport{4800, 200, last - 120, last + 120});
        // With a host, the overlay is its child and Qt deletes it; without one, `own` holds it.
        // `overlay` is a plain pointer in both cases.
        if (host) {
            overlay = new ChartOverlay(viewport, host);
            overlay->setGeometry(0, 0, kW, kH);
        } else {
            own = std::make_unique<ChartOverlay>(viewport);
            own->resize(kW, kH);
            overlay = own.get();
        }
        overlay->setInputs(in);
        layer = std::make_unique<SimLinesLayer>(*overlay, *engine, viewport);

        // The steps build on each other: the quote gives the market buy a price, and the buy gives
        // the stop and target a position to protect.
        engine->onQuote(kRoot, last - 0.25, last);
        engine->submit(kRoot, SimEngine::Side::buy, SimEngine::OrderType::market, 2);
        engine->setProtective(kRoot, SimEngine::kStopLossTag, last - 90);
        engine->setProtective(kRoot, SimEngine::kTakeProfitTag, last + 90);
        for (int i = 0; i < 18; ++i) {
            const bool buy = i % 2 == 0;
            // Buys sit below the market and sells above it, so the limits rest instead of filling.
            // Even i runs from last - 8 to last - 80, odd i from last + 12.5 to last + 84.5, all
            // inside the stop and target at 90 points.
            const double px = SimEngine::roundTick(kRoot, buy ? last - 8 - 4.5 * i : last + 8 + 4.5 * i);
            std::optional<SimEngine::BracketSpec> bracket;
            // Six of the 18 orders get a bracket (i = 0, 3, 6, 9, 12, 15), three on each side.
            if (i % 3 == 0) bracket = SimEngine::BracketSpec{40, 60};
            engine->submit(kRoot, buy ? SimEngine::Side::buy : SimEngine::Side::sell,
                           SimEngine::OrderType::limit, 1 + i % 3, px, std::nullopt, bracket);
        }
        // Counted from the engine rather than assumed, so the reported figure shows if an order
        // was refused or filled.
        for (const SimEngine::Order& o : engine->orders())
            if (o.state == SimEngine::OrderState::working) ++orders;
    }
};

// Sorts the caller's samples in place and picks percentiles by index: of 300 samples, p50 is entry
// 150 and p95 entry 285. Without samples it adds no counters.
void report(benchmark::State& state, std::vector<double>& ms) {
    std::sort(ms.begin(), ms.end());
    if (ms.empty()) return;
    state.counters["p50_ms"] = ms[ms.size() / 2];
    state.counters["p95_ms"] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
}

void BM_SimLinesRebuild(benchmark::State& state) {
    Scene scene(nullptr);
    const std::vector<Candle>& candles = scene.overlay->inputs().candles;
    std::vector<double> ms;
    std::size_t drawn = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const Viewport vp = scene.viewport.vp();
        const SimLinesLayer::Scene lines = SimLinesLayer::simLinesView(*scene.engine, kRoot, vp, kW, kH);
        const std::vector<SimLinesLayer::RulerTag> tags =
            SimLinesLayer::simRulerTags(*scene.engine, kRoot, candles, vp, kH);
        // The clock stops before the results are counted; adding their sizes to `drawn` keeps the
        // work observable to the optimiser.
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        drawn = lines.orders.size() + lines.legs.size() + tags.size();
        benchmark::DoNotOptimize(drawn);
        state.SetIterationTime(s);
        ms.push_back(s * 1000);
    }
    state.counters["working_orders"] = scene.orders;
    state.counters["lines_legs_tags"] = double(drawn);
    report(state, ms);
}
BENCHMARK(BM_SimLinesRebuild)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_SimLinesPaint(benchmark::State& state) {
    Scene scene(nullptr);
    QImage image(kW, kH, QImage::Format_ARGB32_Premultiplied);
    std::vector<double> ms;
    for (auto _ : state) {
        // Clearing the image, opening the painter and ending it all fall outside the timed span,
        // and each pass starts from the same transparent pixels.
        image.fill(Qt::transparent);
        QPainter p(&image);
        const auto t0 = std::chrono::steady_clock::now();
        scene.layer->paint(p, QSizeF(kW, kH), TweenTicker::now());
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        p.end();
        state.SetIterationTime(s);
        ms.push_back(s * 1000);
    }
    state.counters["badges"] = double(scene.layer->drawnBadges().size());
    report(state, ms);
}
BENCHMARK(BM_SimLinesPaint)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Counts the paints of the widgets it watches.
class PaintCounter : public QObject {
public:
    long long paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        // Returning false lets the event go on to the widget, so counting does not suppress the
        // paint.
        return false;
    }
};

// User plus system time of all the process's threads, so a percentage derived from it can exceed
// 100.
double processCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void BM_IdleLayersWithPosition(benchmark::State& state) {
    QWidget host;
    host.resize(kW, kH);
    host.setAutoFillBackground(true);
    QPalette pal = host.palette();
    pal.setColor(QPalette::Window, Qt::black);
    host.setPalette(pal);
    Scene scene(&host);
    auto* hud = new CrosshairHudOverlay(scene.cross, scene.viewport, &host);
    CrosshairHudOverlay::Inputs in;
    in.candles = scene.overlay->inputs().candles;
    hud->setInputs(in);
    hud->setGeometry(0, 0, kW, kH);
    host.show();
    if (!QTest::qWaitForWindowExposed(&host, 10'000)) {
        state.SkipWithError("no window");
        return;
    }
    QTest::qWait(2000);  // easing and the first paints settle
    // Installed only after the settling wait, so the first paints are not counted. Each widget has
    // its own counter to keep the two rates apart.
    PaintCounter overlayPaints, hudPaints;
    scene.overlay->installEventFilter(&overlayPaints);
    hud->installEventFilter(&hudPaints);
    const double seconds = double(state.range(0));
    for (auto _ : state) {
        overlayPaints.paints = hudPaints.paints = 0;
        const double c0 = processCpuSeconds();
        QElapsedTimer clock;
        clock.start();
        // qWait keeps the event loop running, so timers and repaints go on as they would in an
        // idle program; a plain sleep would hide them.
        QTest::qWait(int(seconds * 1000));
        const double wall = double(clock.nsecsElapsed()) / 1e9;
        state.SetIterationTime(wall);
        // CPU seconds over wall seconds: 0.5 s spent in 10 s gives 5 percent.
        state.counters["cpu_pct_of_core"] = (processCpuSeconds() - c0) / wall * 100;
        state.counters["overlay_paints_per_s"] = double(overlayPaints.paints) / wall;
        state.counters["hud_paints_per_s"] = double(hudPaints.paints) / wall;
    }
    // Tells whether the position pill was really drawn; at 0 the idle figures do not include it.
    state.counters["pill"] = scene.layer->drawnPill() ? 1 : 0;
}
// The argument is the idle time in seconds, and the single fixed iteration keeps the library from
// repeating the ten-second wait.
BENCHMARK(BM_IdleLayersWithPosition)->Arg(10)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) {
    return velmora::bench::runGuiBenchmarks(argc, argv, velmora::bench::Screen::DisplayIfAny,
                                            [] { velmora::VlmFonts::registerFonts(); });
}
