// Cost of one overlay rebuild over a full chart: 5 000 one-minute bars with a
// paired instrument, VIX bars and HF minutes for each, and support/resistance
// levels for every session. The rebuild's own measured cost spaces the next
// one, so this is what sets how often overlays follow live data.

#include "state/OverlaySeries.h"

#include "feed/SessionTime.h"

#include <QDateTime>
#include <QTimeZone>

#include <benchmark/benchmark.h>

#include <cmath>

namespace velmora {
namespace {

constexpr int kBars = 5000;
constexpr int kSessionHHMM = 1800;

struct Chart {
    std::vector<Candle> candles;    // one-minute display candles
    std::vector<Candle> secondary;  // paired instrument, one-minute
    std::vector<Candle> vix;
    HfByMin hfByMin;
    SRSessionMap srSessions;
};

// Futures minutes up to Thursday 11 June 2026 12:00 New York, skipping the
// daily 17:00-18:00 break, with a gently wandering price.
const Chart& chart() {
    static const Chart c = [] {
        Chart out;
        const std::int64_t end =
            QDateTime(QDate(2026, 6, 11), QTime(12, 0), QTimeZone("America/New_York"))
                .toSecsSinceEpoch();
        std::vector<std::int64_t> times;
        for (std::int64_t t = end; static_cast<int>(times.size()) < kBars; t -= 60) {
            const std::int64_t tod = SessionTime::floorMod(t + SessionTime::offset(t), 86400);
            if (tod >= 61200 && tod < 64800) continue;
            times.push_back(t);
        }
        std::reverse(times.begin(), times.end());
        double p = 20000;
        for (std::size_t i = 0; i < times.size(); ++i) {
            const double drift = 8 * std::sin(static_cast<double>(i) * 0.013) +
                                 3 * std::sin(static_cast<double>(i) * 0.17);
            const double open = p;
            p += drift * 0.1;
            const std::int64_t t = times[i];
            out.candles.push_back({t, open, std::max(open, p) + 2, std::min(open, p) - 2, p,
                                   100 + static_cast<double>(i % 37)});
            const double q = p * 0.285;
            out.secondary.push_back({t, q - 0.5, q + 1, q - 1, q, 80});
            const double v = 17 + std::sin(static_cast<double>(i) * 0.01);
            out.vix.push_back({t, v, v + 0.05, v - 0.05, v + 0.01, 0});
            out.hfByMin.emplace(
                t, HfCandle{0.0, 1e7, -1e7, 4e7 * std::sin(static_cast<double>(i) * 0.05)});
        }
        for (const Candle& k : out.candles) {
            const std::int64_t s = SessionTime::sessionOpenSec(k.time, kSessionHHMM);
            if (out.srSessions.count(s)) continue;
            SRSession session;
            session.sessionOpenTs = s;
            session.openPrice = k.open;
            session.up = {{2, QStringLiteral("R2"), k.open + 80, 0},
                          {1, QStringLiteral("R1"), k.open + 40, 0}};
            session.dn = {{1, QStringLiteral("S1"), k.open - 40, 0},
                          {2, QStringLiteral("S2"), k.open - 80, 0}};
            out.srSessions.emplace(s, session);
        }
        return out;
    }();
    return c;
}

struct Series {
    std::vector<OvPoint> vwap, vwapNY, ema1, ema2, vix;
    std::vector<Candle> bars5;
    std::vector<OvCandle> second;
    std::vector<OvColorPoint> hf;
};

// Everything the overlay rebuild computes from one set of display candles:
// the index map, session and New York VWAP, two EMAs, the paired
// instrument's candles, the HF line and the VIX line; plus the 5-minute
// aggregation that the display rebuild makes. As in the pane, the previous
// rebuild's series stay published until the new ones replace them.
void BM_OverlayRebuild(benchmark::State& state) {
    const Chart& c = chart();
    Series published;
    for (auto _ : state) {
        const IdxByTime idx(c.candles);
        Series next;
        next.vwap = OverlaySeries::computeVWAP(c.candles, kSessionHHMM);
        next.vwapNY = OverlaySeries::computeVWAP(c.candles, 930);
        next.ema1 = OverlaySeries::computeEMA(c.candles, 9);
        next.ema2 = OverlaySeries::computeEMA(c.candles, 200);
        next.bars5 = OverlaySeries::aggregate(c.candles, 5);
        next.second = OverlaySeries::computeSecond(c.candles, c.secondary, 1, kSessionHHMM, idx);
        next.hf = OverlaySeries::computeHFLine(c.candles, c.hfByMin, 1, kSessionHHMM, 2e-7,
                                               c.srSessions, idx);
        next.vix = OverlaySeries::computeVIX(c.candles, c.vix, 1, kSessionHHMM, 0.08, 5, idx);
        published = std::move(next);
        benchmark::DoNotOptimize(&published);
    }
    state.counters["hfPoints"] = static_cast<double>(published.hf.size());
    state.counters["vixPoints"] = static_cast<double>(published.vix.size());
    state.counters["secondPoints"] = static_cast<double>(published.second.size());
    state.counters["vwapPoints"] = static_cast<double>(published.vwap.size());
}
BENCHMARK(BM_OverlayRebuild)->Unit(benchmark::kMicrosecond);

// The same rebuild into a spare set of series that is then swapped with the
// published one, with the index map kept too: no allocation once warm.
void BM_OverlayRebuildReusingArrays(benchmark::State& state) {
    const Chart& c = chart();
    Series published;
    Series spare;
    IdxByTime idx;
    for (auto _ : state) {
        idx.assign(c.candles);
        OverlaySeries::computeVWAP(c.candles, kSessionHHMM, spare.vwap);
        OverlaySeries::computeVWAP(c.candles, 930, spare.vwapNY);
        OverlaySeries::computeEMA(c.candles, 9, spare.ema1);
        OverlaySeries::computeEMA(c.candles, 200, spare.ema2);
        OverlaySeries::aggregate(c.candles, 5, spare.bars5);
        OverlaySeries::computeSecond(c.candles, c.secondary, 1, kSessionHHMM, idx, spare.second);
        OverlaySeries::computeHFLine(c.candles, c.hfByMin, 1, kSessionHHMM, 2e-7, c.srSessions, idx,
                                     spare.hf);
        OverlaySeries::computeVIX(c.candles, c.vix, 1, kSessionHHMM, 0.08, 5, idx, spare.vix);
        std::swap(published, spare);
        benchmark::DoNotOptimize(&published);
    }
}
BENCHMARK(BM_OverlayRebuildReusingArrays)->Unit(benchmark::kMicrosecond);

void BM_IdxByTime(benchmark::State& state) {
    for (auto _ : state) {
        IdxByTime idx(chart().candles);
        benchmark::DoNotOptimize(&idx);
    }
}
BENCHMARK(BM_IdxByTime)->Unit(benchmark::kMicrosecond);

void BM_VWAP(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(OverlaySeries::computeVWAP(chart().candles, kSessionHHMM));
}
BENCHMARK(BM_VWAP)->Unit(benchmark::kMicrosecond);

void BM_EMA(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(OverlaySeries::computeEMA(chart().candles, 200));
}
BENCHMARK(BM_EMA)->Unit(benchmark::kMicrosecond);

void BM_Aggregate5(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(OverlaySeries::aggregate(chart().candles, 5));
}
BENCHMARK(BM_Aggregate5)->Unit(benchmark::kMicrosecond);

void BM_Second(benchmark::State& state) {
    const IdxByTime idx(chart().candles);
    for (auto _ : state)
        benchmark::DoNotOptimize(
            OverlaySeries::computeSecond(chart().candles, chart().secondary, 1, kSessionHHMM, idx));
}
BENCHMARK(BM_Second)->Unit(benchmark::kMicrosecond);

void BM_HFLine(benchmark::State& state) {
    const IdxByTime idx(chart().candles);
    for (auto _ : state)
        benchmark::DoNotOptimize(OverlaySeries::computeHFLine(
            chart().candles, chart().hfByMin, 1, kSessionHHMM, 2e-7, chart().srSessions, idx));
}
BENCHMARK(BM_HFLine)->Unit(benchmark::kMicrosecond);

void BM_VIX(benchmark::State& state) {
    const IdxByTime idx(chart().candles);
    for (auto _ : state)
        benchmark::DoNotOptimize(
            OverlaySeries::computeVIX(chart().candles, chart().vix, 1, kSessionHHMM, 0.08, 5, idx));
}
BENCHMARK(BM_VIX)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velmora

BENCHMARK_MAIN();
