// Cost of judging one trade and one quote of a contract: every live print of
// every open contract goes through it on arrival.

#include "sim/MarketJudge.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>
#include <vector>

namespace velmora {
namespace {

// A busy NQ tape: the book ticks between three levels and the trades print
// at it and a few ticks through it; with `bad` set, one trade in a hundred
// is 3 % off (waits, then is dropped when the market prints at the book).
void BM_JudgeTrade(benchmark::State& state) {
    const bool bad = state.range(0) != 0;
    MarketJudge judge;
    judge.setTick(0.25);
    std::vector<JudgeDecision> out;
    out.reserve(64);
    judge.quote({20999.75, 21000, 1}, 1, out);
    constexpr std::array<double, 8> offsets{0, 0.25, -0.25, 0.5, 0, -0.5, 0.75, 0};
    double now = 2;
    std::size_t i = 0;
    for (auto _ : state) {
        out.clear();
        now += 0.5;
        double price = 21000 + offsets[i % offsets.size()];
        if (bad && i % 100 == 50) price *= 0.97;
        judge.trade({price, now}, now, out);
        benchmark::DoNotOptimize(out.data());
        ++i;
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()));
}
BENCHMARK(BM_JudgeTrade)->Arg(0)->Arg(1);

// Quotes that change on every message; with `waiting` set, every sixth
// quote is preceded by a print 30 points over the book that it comes to (a
// book lagging a move), so the quote decides a waiting print.
void BM_JudgeQuote(benchmark::State& state) {
    const bool waiting = state.range(0) != 0;
    MarketJudge judge;
    judge.setTick(0.25);
    std::vector<JudgeDecision> out;
    out.reserve(64);
    judge.quote({20999.75, 21000, 1}, 1, out);
    judge.trade({21000, 1}, 1, out);
    constexpr std::array<double, 6> levels{21000, 21000.25, 21000.5, 21000.25, 21000, 20999.75};
    double now = 2;
    std::size_t i = 0;
    std::int64_t messages = 0;
    for (auto _ : state) {
        out.clear();
        now += 0.5;
        double ask = levels[i % levels.size()];
        if (waiting && i % levels.size() == 0) {
            judge.trade({ask + 30, now}, now, out);
            ask += 30;
            ++messages;
        }
        judge.quote({ask - 0.25, ask, now}, now, out);
        ++messages;
        benchmark::DoNotOptimize(out.data());
        ++i;
    }
    state.SetItemsProcessed(messages);
}
BENCHMARK(BM_JudgeQuote)->Arg(0)->Arg(1);

}  // namespace
}  // namespace velmora
