// Cost of the simulator's hot path (every trade and quote of the chart's
// root) against the number of working orders, and of one save of a full
// account.
//
// The engine tests resting orders only while a root's book is live: a pane
// feeds the root, its feed is live and a live quote stands. Each benchmark
// sets that up as a chart pane would and checks that the book was live and
// the orders were still resting when it ended, so that a figure is never of
// an engine that skipped the work.

#include "sim/SimEngine.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QObject>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <ctime>
#include <list>
#include <memory>
#include <string>

namespace velmora {
namespace {

const QString kRoot = QStringLiteral("NQ");
constexpr double kBid = 21000;
constexpr double kTick = 0.25;

// An engine on a folder of its own, and the chart panes that feed it. The
// engine, declared last, goes before the panes and the folder.
struct Rig {
    QTemporaryDir dir;
    std::list<QObject> panes;
    std::unique_ptr<SimEngine> engine;

    Rig() {
        SimEngine::Environment env;
        env.wallClock = [] { return 1.8e9; };
        env.futuresMarketOpen = [](std::int64_t) { return true; };
        env.folder = dir.path();
        engine = std::make_unique<SimEngine>(env);
        // Keep the debounced save out of the measurement.
        engine->setSaveDelayMs(24 * 3600 * 1000);
    }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    // A live pane of the root's front contract and a live quote: the book
    // trades from here on.
    void feed(const QString& root, double bid, double ask) {
        SimEngine::Feed f;
        f.root = root;
        f.contract = root + QStringLiteral("H7");
        f.live = true;
        engine->setFeed(&panes.emplace_back(), f);
        engine->onQuote(root, bid, ask);
        engine->onTrade(root, ask);
    }
};

// Why the root's book does not trade, or that its orders did not all rest;
// empty when the benchmark measured what it says.
std::string notMeasured(const SimEngine& e, qsizetype orders) {
    const SimEngine::BookState book = e.bookState(kRoot);
    if (book.status != SimEngine::BookStatus::live)
        return "book not live: " + book.reason.toStdString();
    if (e.orders().size() != orders) {
        return std::to_string(e.orders().size()) + " of " + std::to_string(orders) +
               " orders resting";
    }
    return {};
}

// n working orders, a quarter of each kind (limits and stops, buying and
// selling), all at least 500 points from the book: the prices the
// benchmarks feed test each order and reach none.
void addRestingOrders(SimEngine& e, int n) {
    using Side = SimEngine::Side;
    using Type = SimEngine::OrderType;
    for (int i = 0; i < n; ++i) {
        const double below = kBid - 500 - kTick * i;
        const double above = kBid + 500 + kTick * i;
        switch (i % 4) {
            case 0:
                e.submit(kRoot, Side::buy, Type::limit, 1, below);
                break;
            case 1:
                e.submit(kRoot, Side::sell, Type::limit, 1, above);
                break;
            case 2:
                e.submit(kRoot, Side::buy, Type::stop, 1, std::nullopt, above);
                break;
            case 3:
                e.submit(kRoot, Side::sell, Type::stop, 1, std::nullopt, below);
                break;
        }
    }
}

// One message of the root's market per iteration (`next`), with
// state.range(0) orders resting through it.
template <typename Next>
void measureResting(benchmark::State& state, Next next) {
    Rig rig;
    SimEngine& e = *rig.engine;
    rig.feed(kRoot, kBid, kBid + kTick);
    const auto n = qsizetype(state.range(0));
    addRestingOrders(e, int(n));
    if (const std::string why = notMeasured(e, n); !why.empty()) {
        state.SkipWithError(why.c_str());
        return;
    }
    for (auto _ : state) next(e);
    if (const std::string why = notMeasured(e, n); !why.empty()) state.SkipWithError(why.c_str());
    state.SetItemsProcessed(state.iterations());
}

// Trades at the bid and at the ask of a standing quote.
void BM_OnTrade(benchmark::State& state) {
    double price = kBid;
    measureResting(state, [&](SimEngine& e) {
        e.onTrade(kRoot, price);
        price = price == kBid ? kBid + kTick : kBid;
    });
}
BENCHMARK(BM_OnTrade)->Arg(0)->Arg(10)->Arg(100)->Arg(1000);

// Live quotes stepping a tick up and back.
void BM_OnQuote(benchmark::State& state) {
    double bid = kBid;
    measureResting(state, [&](SimEngine& e) {
        bid = bid == kBid ? kBid + kTick : kBid;
        e.onQuote(kRoot, bid, bid + kTick);
    });
}
BENCHMARK(BM_OnQuote)->Arg(0)->Arg(10)->Arg(100)->Arg(1000);

constexpr int kRestingInFullAccount = 10;

// As full as an account gets: the newest kMaxFills fills and kMaxTrades
// round trips, three open positions (one with its stop-loss and take-profit)
// and working orders.
void fillAccount(Rig& rig) {
    using Side = SimEngine::Side;
    using Type = SimEngine::OrderType;
    SimEngine& e = *rig.engine;
    rig.feed(kRoot, kBid, kBid + kTick);
    for (int i = 0; i < SimEngine::kMaxTrades; ++i) {
        const double p = kBid + kTick * (i % 40);
        e.onQuote(kRoot, p, p + kTick);
        e.submit(kRoot, Side::buy, Type::market, 1);
        e.onQuote(kRoot, p + 1, p + 1 + kTick);
        e.submit(kRoot, Side::sell, Type::market, 1);
    }
    e.onQuote(kRoot, kBid, kBid + kTick);
    addRestingOrders(e, kRestingInFullAccount);

    rig.feed(QStringLiteral("ES"), 6000, 6000.25);
    e.submit(QStringLiteral("ES"), Side::buy, Type::market, 2, std::nullopt, std::nullopt,
             SimEngine::BracketSpec{40, 80});
    rig.feed(QStringLiteral("YM"), 44000, 44001);
    e.submit(QStringLiteral("YM"), Side::sell, Type::market, 1);
    rig.feed(QStringLiteral("CL"), 70, 70.01);
    e.submit(QStringLiteral("CL"), Side::buy, Type::market, 3);
}

std::string notFull(const SimEngine& e) {
    if (e.fills().size() != SimEngine::kMaxFills)
        return std::to_string(e.fills().size()) + " fills";
    if (e.trades().size() != SimEngine::kMaxTrades)
        return std::to_string(e.trades().size()) + " trades";
    int open = 0;
    for (const SimEngine::Position& p : e.positions()) open += p.qty != 0;
    if (open != 3) return std::to_string(open) + " open positions";
    // The resting orders and the ES position's two legs.
    if (e.orders().size() != kRestingInFullAccount + 2)
        return std::to_string(e.orders().size()) + " working orders";
    return {};
}

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// One save, the file written through to the disk. Wall time includes the
// wait for the disk; cpu_us is the engine's own work.
void BM_AccountSave(benchmark::State& state) {
    Rig rig;
    SimEngine& e = *rig.engine;
    fillAccount(rig);
    if (const std::string why = notFull(e); !why.empty()) {
        state.SkipWithError(("account not full: " + why).c_str());
        return;
    }
    e.flushPendingSave();
    std::int64_t saves = 0;
    QObject::connect(&e, &SimEngine::saved, &e, [&saves] { ++saves; });
    const double cpuStart = threadCpuSeconds();
    for (auto _ : state) {
        e.persist();
        e.flushPendingSave();
    }
    const double cpu = threadCpuSeconds() - cpuStart;
    if (saves != state.iterations()) {
        state.SkipWithError((std::to_string(saves) + " of " + std::to_string(state.iterations()) +
                             " saves written: " + e.saveProblem().toStdString())
                                .c_str());
        return;
    }
    const qint64 bytes = QFileInfo(e.filePath()).size();
    state.SetBytesProcessed(state.iterations() * bytes);
    state.counters["file_bytes"] = double(bytes);
    state.counters["cpu_us"] = benchmark::Counter(cpu * 1e6, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_AccountSave)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_AccountEncode(benchmark::State& state) {
    Rig rig;
    fillAccount(rig);
    if (const std::string why = notFull(*rig.engine); !why.empty()) {
        state.SkipWithError(("account not full: " + why).c_str());
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(SimEngine::encodeSnapshot(rig.engine->snapshot()));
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
