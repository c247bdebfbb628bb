// Cost of one stamp taken into the feed's clock: it runs for every trade and
// quote a pane receives. A dense stream (ten stamps a second, a little
// jitter) that fills the whole minute the clock votes over.

#include "state/FeedClock.h"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace velmora {
namespace {

void BM_FeedClockObserve(benchmark::State& state) {
    FeedClock clock;
    double machine = 1.8e12;
    std::uint32_t x = 1;
    for (auto _ : state) {
        x = x * 1664525u + 1013904223u;
        clock.observe(machine - double(x >> 22), machine);
        machine += 100;
    }
    benchmark::DoNotOptimize(clock.offsetMs());
}
BENCHMARK(BM_FeedClockObserve);

}  // namespace
}  // namespace velmora

BENCHMARK_MAIN();
