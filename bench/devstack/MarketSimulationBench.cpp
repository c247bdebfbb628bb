// What the stand-in market costs: making it (weeks of history), answering a
// chart's subscription, and one live minute of a chart at a 100 ms tick.

#include "devstack/MarketCatalog.h"
#include "devstack/MarketSimulation.h"

#include <QDateTime>

#include <benchmark/benchmark.h>

using namespace velmora;

namespace {

// Times a simulated market on a clock the benchmark supplies, so each run starts at the same
// instant. The market takes its start in milliseconds, while the chart's channel list is asked for
// in seconds, hence the divisions by 1000. One benchmark builds the market, one asks a new market
// for a snapshot of each channel, and one activates the channels and then ticks.
const std::int64_t kStart =
    QDateTime::fromString(QStringLiteral("2026-12-15T15:00:00Z"), Qt::ISODate).toMSecsSinceEpoch();

void BM_MakeMarket(benchmark::State& state) {
    for (auto _ : state) {
        MarketSimulation m({1, kStart}, [] { return kStart; });
        benchmark::DoNotOptimize(m.nowMs());
    }
}
BENCHMARK(BM_MakeMarket)->Unit(benchmark::kMillisecond);

void BM_ChartSnapshots(benchmark::State& state) {
    // Raised on each iteration, so every pass takes its snapshots from a differently seeded
    // market, built while the timer is paused.
    std::int64_t seed = 1;
    for (auto _ : state) {
        state.PauseTiming();
        MarketSimulation m({static_cast<std::uint64_t>(seed++), kStart}, [] { return kStart; });
        const QStringList channels = MarketCatalog::chartChannels(
            QStringLiteral("NQ"), QStringLiteral("BOTH"), QStringLiteral("30d"), kStart / 1000);
        state.ResumeTiming();
        std::size_t bytes = 0;
        for (const QString& ch : channels) bytes += m.snapshot(ch).value_or(QByteArray()).size();
        state.counters["bytes"] = static_cast<double>(bytes);
    }
}
BENCHMARK(BM_ChartSnapshots)->Unit(benchmark::kMillisecond);

void BM_LiveMinuteOfAChart(benchmark::State& state) {
    std::int64_t now = kStart;
    MarketSimulation m({1, kStart}, [&now] { return now; });
    std::size_t events = 0;
    m.setSinks([&](const QString&, const QByteArray&) { ++events; },
               [&](const QString&, const QList<QByteArray>& items) {
                   events += static_cast<std::size_t>(items.size());
               });
    for (const QString& ch : MarketCatalog::chartChannels(
             QStringLiteral("NQ"), QStringLiteral("BOTH"), QStringLiteral("30d"), kStart / 1000))
        m.channelActive(ch, true);
    for (auto _ : state) {
        // 600 steps of 100 ms are 60 000 ms, one minute. The clock moves before tick() so the tick
        // sees the new time; the market is kept, so each iteration plays the following minute.
        for (int i = 0; i < 600; ++i) {
            now += 100;
            m.tick();
        }
    }
    state.counters["events/min"] =
        benchmark::Counter(static_cast<double>(events), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_LiveMinuteOfAChart)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
