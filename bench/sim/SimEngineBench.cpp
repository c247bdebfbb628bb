// Cost of the simulator's hot path (every trade and quote of the chart's
// root) against the number of working orders, and of one account save.

#include "sim/SimEngine.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

namespace velmora {
namespace {

const QString kRoot = QStringLiteral("NQ");

std::unique_ptr<SimEngine> makeEngine(const QString& folder) {
    SimEngine::Environment env;
    env.wallClock = [] { return 1.8e9; };
    env.futuresMarketOpen = [](std::int64_t) { return true; };
    env.folder = folder;
    auto e = std::make_unique<SimEngine>(env);
    // Keep the debounced save out of the measurement.
    e->setSaveDelayMs(24 * 3600 * 1000);
    return e;
}

// n working orders that the prices below never reach: buy limits under the
// market and buy stops over it, so every pass tests each order and fills none.
void addRestingOrders(SimEngine& e, int n) {
    e.onTrade(kRoot, 1000);
    for (int i = 0; i < n; ++i) {
        if (i % 2 == 0) {
            e.submit(kRoot, SimEngine::Side::buy, SimEngine::OrderType::limit, 1, 500 - 0.25 * i);
        } else {
            e.submit(kRoot, SimEngine::Side::buy, SimEngine::OrderType::stop, 1, std::nullopt,
                     1500 + 0.25 * i);
        }
    }
}

void BM_OnTrade(benchmark::State& state) {
    QTemporaryDir dir;
    auto e = makeEngine(dir.path());
    addRestingOrders(*e, int(state.range(0)));
    double price = 1000;
    for (auto _ : state) {
        e->onTrade(kRoot, price);
        price = price == 1000 ? 1000.25 : 1000;
    }
    if (e->orders().size() != state.range(0)) state.SkipWithError("an order filled");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OnTrade)->Arg(0)->Arg(10)->Arg(100)->Arg(1000);

void BM_OnQuote(benchmark::State& state) {
    QTemporaryDir dir;
    auto e = makeEngine(dir.path());
    addRestingOrders(*e, int(state.range(0)));
    double bid = 999.75;
    for (auto _ : state) {
        e->onQuote(kRoot, bid, bid + 0.25);
        bid = bid == 999.75 ? 1000 : 999.75;
    }
    if (e->orders().size() != state.range(0)) state.SkipWithError("an order filled");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OnQuote)->Arg(0)->Arg(10)->Arg(100)->Arg(1000);

// A full history: 300 fills and 500 round trips, plus a few working orders.
std::unique_ptr<SimEngine> busyAccount(const QString& folder) {
    auto e = makeEngine(folder);
    for (int i = 0; i < SimEngine::kMaxTrades; ++i) {
        const double p = 1000 + 0.25 * (i % 40);
        e->onQuote(kRoot, p, p);
        e->submit(kRoot, SimEngine::Side::buy, SimEngine::OrderType::market, 1);
        e->onQuote(kRoot, p + 1, p + 1);
        e->submit(kRoot, SimEngine::Side::sell, SimEngine::OrderType::market, 1);
    }
    addRestingOrders(*e, 10);
    return e;
}

void BM_AccountSave(benchmark::State& state) {
    QTemporaryDir dir;
    auto e = busyAccount(dir.path());
    if (e->fills().size() != SimEngine::kMaxFills || e->trades().size() != SimEngine::kMaxTrades) {
        state.SkipWithError("account not full");
    }
    for (auto _ : state) {
        e->cancelAll(QStringLiteral("GC"));  // a change that schedules a save
        e->flushPendingSave();
    }
}
BENCHMARK(BM_AccountSave)->Unit(benchmark::kMicrosecond);

void BM_AccountEncode(benchmark::State& state) {
    QTemporaryDir dir;
    auto e = busyAccount(dir.path());
    for (auto _ : state) {
        benchmark::DoNotOptimize(SimEngine::encodeSnapshot(e->snapshot()));
    }
}
BENCHMARK(BM_AccountEncode)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
