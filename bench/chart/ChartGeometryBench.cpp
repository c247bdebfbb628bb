// Chart geometry cost on a seeded dataset: 5000 candles, 200 strikes, 600
// minutes of bubbles and triangles, ten overlay series. Reports the full
// static rebuild and the per-frame step in microseconds, and the heap
// allocations each per-frame step makes (counted by the operator new below).

#include "chart/ChartViewState.h"
#include "chart/OverlayGeometry.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>

namespace {
std::atomic<long long> gAllocations{0};
}

void* operator new(std::size_t n) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
    return operator new(n);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept {
    return operator new(n, t);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

namespace velmora {
namespace {

struct Dataset {
    std::vector<Candle> candles;
    std::vector<StrikeRow> strikes;
    std::vector<BubblePt> bubbles;
    std::vector<TrianglePt> triangles;
    std::vector<PriceLevel> levels;
    std::vector<std::vector<OvPoint>> series;  // ten overlay series
    std::vector<OvColorPoint> hf;
    std::vector<OverlayLine> srLines;
    std::vector<OvCandle> paired;
};

const Dataset& dataset() {
    static const Dataset d = [] {
        Dataset d;
        std::mt19937 rng(20261214);
        std::normal_distribution<double> step(0, 4);
        std::uniform_real_distribution<double> unit(0, 1);
        const std::int64_t t0 = 1'780'000'020;
        double price = 21000;
        for (int i = 0; i < 5000; ++i) {
            const double open = price;
            price += step(rng);
            const double hi = std::max(open, price) + 3 * unit(rng);
            const double lo = std::min(open, price) - 3 * unit(rng);
            d.candles.push_back(Candle{t0 + 60 * i, open, hi, lo, price, 100 * unit(rng)});
        }
        const double ratio = 40;  // strikes of an ETF at 1/40 of the future
        for (int k = 0; k < 200; ++k) {
            StrikeRow r;
            r.strike = std::round(price / ratio) - 100 + k;
            r.callGex = 1e9 * unit(rng);
            r.putGex = 1e9 * unit(rng);
            r.callDex = 1e8 * unit(rng);
            r.putDex = -1e8 * unit(rng);
            r.callHf = 1e6 * unit(rng);
            r.putHf = -1e6 * unit(rng);
            r.callOI = 1e4 * unit(rng);
            r.putOI = 1e4 * unit(rng);
            d.strikes.push_back(r);
        }
        for (int m = 0; m < 600; ++m) {
            const std::int64_t minute = d.candles[static_cast<std::size_t>(4400 + m)].time;
            for (int j = 0; j < 3; ++j) {
                const double strike = d.strikes[static_cast<std::size_t>(rng() % 200)].strike;
                d.bubbles.push_back(BubblePt{minute, strike, unit(rng), unit(rng) < 0.5, j});
                d.triangles.push_back(TrianglePt{minute, strike, 1e5 * (unit(rng) - 0.5), 5e4});
            }
        }
        for (int k = 0; k < 12; ++k) {
            d.levels.push_back(PriceLevel(QStringLiteral("L"), price - 300 + 50 * k, 1, 1, 1));
        }
        for (int s = 0; s < 10; ++s) {
            std::vector<OvPoint> pts;
            for (int i = 0; i < 5000; ++i) {
                if (i % 390 == 389) continue;  // session breaks
                pts.push_back(
                    {static_cast<double>(i), d.candles[static_cast<std::size_t>(i)].close + s});
            }
            d.series.push_back(std::move(pts));
        }
        for (int i = 0; i < 5000; ++i) {
            const double v = d.candles[static_cast<std::size_t>(i)].close;
            d.hf.push_back({static_cast<double>(i), v, (i / 7) % 2 == 0, v - 1, 0});
            d.paired.push_back({static_cast<double>(i), v - 2, v + 3, v - 4, v + 1, v});
        }
        // Support/resistance and session lines of the last three sessions.
        for (int k = 0; k < 30; ++k) {
            const std::int64_t from = t0 + 60 * (3800 + 390 * (k / 10));
            d.srLines.push_back(OverlayLine{price - 150 + 10 * k, from, from + 60 * 390,
                                            QStringLiteral("S"), k % 2 == 0});
        }
        return d;
    }();
    return d;
}

struct Overlay {
    std::vector<LineSegment> lines;
    std::vector<ChartViewState::ChartVertex> second;
    std::vector<LineSegment> secondBorders;

    void build(const Dataset& d) {
        lines.clear();
        second.clear();
        secondBorders.clear();
        for (std::size_t s = 0; s < d.series.size(); ++s) {
            std::optional<OverlayGeometry::Dash> dash;
            if (s == 9) dash = OverlayGeometry::Dash{0.5, 0.4};
            OverlayGeometry::polyline(lines, d.series[s], 1.5, {1, 1, 1, 1}, dash);
        }
        OverlayGeometry::hfPolyline(lines, d.hf, 2, {0, 0, 1, 1}, {1, 0, 0, 1});
        OverlayGeometry::srLines(lines, d.srLines, d.candles, 0.8);
        OverlayGeometry::appendSecondCandles(second, d.paired, secondBorders);
    }
};

void load(ChartViewState& s, const Dataset& d, bool everything) {
    s.setCandles(d.candles, false);
    s.strikes = d.strikes;
    s.setEtfRatio(40);
    s.setLevels(d.levels);
    s.flipStrike = d.strikes[120].strike;
    s.setBubbles(d.bubbles, d.triangles, false);
    auto cfg = s.renderCfg;
    cfg.dexEnabled = everything;
    cfg.dexLabels = everything;
    cfg.oiEnabled = everything;
    s.setRenderConfig(cfg, false);
}

// Candles, walls, markers and the overlay series, as after a history change.
// `part` 0: everything; 1: candles; 2: walls; 3: markers; 4: overlay series.
// Lists keep their capacity between rebuilds, as in the application; one
// untimed rebuild of each list set first so that the timing is not of first-touch page faults.
void BM_StaticRebuild(benchmark::State& state) {
    const Dataset& d = dataset();
    ChartViewState s;
    load(s, d, false);
    Overlay ov;
    const auto part = state.range(0);
    auto rebuild = [&] {
        if (part == 0 || part == 1) s.rebuildCandleGeometry();
        if (part == 0 || part == 2) s.rebuildWallGeometry();
        if (part == 0 || part == 3) s.rebuildMarkers();
        if (part == 0 || part == 4) {
            ov.build(d);
            s.swapOverlayGeometry(ov.lines, ov.second, ov.secondBorders);
        }
    };
    rebuild();
    rebuild();  // the overlay lists are swapped in and out: warm both sets
    for (auto _ : state) {
        rebuild();
        benchmark::DoNotOptimize(s.candleTris.verts.data());
    }
    state.counters["candleVerts"] = static_cast<double>(
        s.candleTris.count() + s.candleWicks.count() + kSegmentVerts * s.candleBorder.count());
    state.counters["markerVerts"] = static_cast<double>(s.markers.count());
    state.counters["lineVerts"] = static_cast<double>(kSegmentVerts * s.lineVerts.count());
    state.counters["secondVerts"] =
        static_cast<double>(s.second.count() + kSegmentVerts * s.secondBorder.count());
}

// One drawn frame's CPU work: easing, geometry, pass plan and ring staging.
// `mode` 0: still view with the default elements; 1: every panel element on;
// 2: panning every frame (viewport reports, snapping bars).
void BM_FrameStep(benchmark::State& state) {
    const Dataset& d = dataset();
    double now = 1000;
    ChartViewState s([&now] { return now; });
    load(s, d, state.range(0) >= 1);
    for (int i = 0; i < 10; ++i) {  // settle: static builds, easing, capacities
        now += 1.0 / 60;
        s.planFrame(1400, 800, {});
        s.pan(state.range(0) == 2 ? (i % 2 ? 0.5 : -0.5) : 0, false);
        s.deliverReports();
    }
    long long frames = 0;
    const long long before = gAllocations.load();
    for (auto _ : state) {
        now += 1.0 / 60;
        if (state.range(0) == 2) s.pan(frames % 2 ? 0.5 : -0.5, false);
        const auto& plan = s.planFrame(1400, 800, {});
        benchmark::DoNotOptimize(plan.ringBytes);
        s.deliverReports();
        ++frames;
    }
    const long long allocations = gAllocations.load() - before;
    state.counters["allocsPerFrame"] =
        frames ? static_cast<double>(allocations) / static_cast<double>(frames) : 0;
    state.counters["ringBytes"] = static_cast<double>(s.ring.arenaOffset());
    state.counters["edgeVerts"] = static_cast<double>(s.geometry().edgeTris.size());
    state.counters["waveVerts"] = static_cast<double>(s.geometry().waveFill.size());
}

BENCHMARK(BM_StaticRebuild)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameStep)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velmora

BENCHMARK_MAIN();
