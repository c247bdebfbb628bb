// A signed-in chart pane (1920 x 1080, oscillator strip and HF column on) on
// the stand-in's live stream, in a real window.
//
//   PaneLiveStream          the market's own stream with trades topped up to
//                           50 a second on the chart's trades channel, 5 000
//                           bars: the pane's evaluations per second, the
//                           main-thread time of each (CPU and wall, p50/p99),
//                           the most evaluations in one event-loop turn, and
//                           the toolbar's repaints per trade.
//   IdlePane                the simulator on with a long position (and, for
//                           comparison, off without one), the market quiet
//                           and no mouse: the CPU the whole process and its
//                           main thread spend over ten seconds, in percent of
//                           one core, and the chart overlay's paints.

#include "GuiBenchMain.h"

#include "LivePaneRig.h"

#include "shell/ChartOverlay.h"
#include "shell/PaneToolbar.h"
#include "shell/SimLinesLayer.h"
#include "shell/Fonts.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QTimer>

#include <cmath>

namespace velmora::bench {
namespace {

BenchApplication* benchApp() { return static_cast<BenchApplication*>(QCoreApplication::instance()); }

QByteArray tradePayload(double price, std::int64_t tsMs, bool buy) {
    return "{\"price\":" + QByteArray::number(price, 'f', 2) + ",\"size\":1,\"side\":\"" +
           (buy ? QByteArray("buy") : QByteArray("sell")) + "\",\"ts\":" + QByteArray::number(tsMs) + '}';
}

// Counts the paints of the widgets it watches.
class PaintCounter : public QObject {
public:
    long long paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        return false;
    }
};

void BM_PaneLiveStream(benchmark::State& state) {
    LivePaneRig rig;
    QString error;
    MainView* pane = rig.start(&error) ? rig.livePane({1920, 1080}, &error) : nullptr;
    if (!pane) {
        state.SkipWithError(error.toStdString().c_str());
        return;
    }
    AppModel& model = *pane->model();
    QTest::qWait(3000);  // snapshots, first frames, the strip and the column settle
    const QString trades = model.chartChannel() + QStringLiteral(":trades");

    long long tradesIn = 0;
    auto deliver = model.relay().onChannelMessage;
    model.relay().onChannelMessage = [&, deliver](const QString& channel, const JsonRef& payload,
                                                  const QString& kind) {
        if (channel == trades) {
            simdjson::dom::array items;
            if (kind == QLatin1String("batch") && payload && !(*payload).get_array().get(items))
                tradesIn += (long long)items.size();
            else if (kind == QLatin1String("event"))
                ++tradesIn;
        }
        deliver(channel, payload, kind);
    };

    // Our own trades, on top of the market's, make up the rate: every due
    // trade goes out when the timer gets its turn, however late that is.
    QTimer topUp;
    QElapsedTimer topUpClock;
    int sent = 0;
    QObject::connect(&topUp, &QTimer::timeout, [&] {
        const std::vector<Candle>& c = model.displayCandles();
        const double last = c.empty() ? 21000 : c.back().close;
        for (const qint64 due = topUpClock.elapsed() / 20; sent <= due; ++sent) {
            const double price = std::round((last + ((sent % 5) - 2) * 0.25) * 4) / 4;
            rig.stack->relay().publishEvent(trades,
                                            tradePayload(price, rig.stack->market().nowMs(), sent % 2 == 0));
        }
    });

    std::vector<double> evalCpu, evalWall;
    int evalsBefore = 0;
    int evalsAtTurn = pane->evaluations();
    int maxPerTurn = 0;
    TurnCounter turns;
    turns.onTurn = [&] {
        maxPerTurn = std::max(maxPerTurn, pane->evaluations() - evalsAtTurn);
        evalsAtTurn = pane->evaluations();
    };
    benchApp()->before = [&](QObject* receiver, QEvent::Type) {
        if (receiver == pane) evalsBefore = pane->evaluations();
    };
    benchApp()->watch = [&](QObject* receiver, QEvent::Type type, double cpuMs, double wallMs) {
        if (receiver != pane || type != QEvent::MetaCall || pane->evaluations() == evalsBefore) return;
        evalCpu.push_back(cpuMs);
        evalWall.push_back(wallMs);
    };

    const int seconds = int(state.range(0));
    double wall = 0;
    long long evals = 0, trades0 = 0, repaints = 0, turnCount = 0;
    for (auto _ : state) {
        evalCpu.clear();
        evalWall.clear();
        maxPerTurn = 0;
        const int e0 = pane->evaluations();
        evalsAtTurn = e0;
        const long long t0 = tradesIn;
        const int r0 = pane->toolbar()->repaints();
        const long long turn0 = turns.turns;
        sent = 0;
        topUpClock.start();
        topUp.start(20);
        QElapsedTimer clock;
        clock.start();
        QTest::qWait(seconds * 1000);
        topUp.stop();
        wall = double(clock.nsecsElapsed()) / 1e9;
        state.SetIterationTime(wall);
        evals = pane->evaluations() - e0;
        trades0 = tradesIn - t0;
        repaints = pane->toolbar()->repaints() - r0;
        turnCount = turns.turns - turn0;
    }
    benchApp()->watch = nullptr;
    benchApp()->before = nullptr;

    // The toolbar's repaints with nothing arriving (its clock's second hand),
    // to tell those from the ones trades would cause.
    rig.stack->market().stop();
    QTest::qWait(1000);
    const int q0 = pane->toolbar()->repaints();
    QElapsedTimer quiet;
    quiet.start();
    QTest::qWait(5000);
    const double quietRate = double(pane->toolbar()->repaints() - q0) / (double(quiet.nsecsElapsed()) / 1e9);
    model.relay().onChannelMessage = deliver;

    state.counters["bars"] = double(model.displayCandles().size());
    state.counters["trades_per_s"] = double(trades0) / wall;
    state.counters["evaluations_per_s"] = double(evals) / wall;
    state.counters["eval_cpu_ms_p50"] = pct(evalCpu, 0.5);
    state.counters["eval_cpu_ms_p99"] = pct(evalCpu, 0.99);
    state.counters["eval_wall_ms_p50"] = pct(evalWall, 0.5);
    state.counters["eval_wall_ms_p99"] = pct(evalWall, 0.99);
    state.counters["max_evals_per_turn"] = maxPerTurn;
    state.counters["loop_turns_per_s"] = double(turnCount) / wall;
    state.counters["toolbar_repaints_per_trade"] = trades0 > 0 ? double(repaints) / double(trades0) : 0;
    state.counters["toolbar_repaints_per_s"] = double(repaints) / wall;
    state.counters["toolbar_repaints_per_s_quiet"] = quietRate;
    state.counters["toolbar_repaints_per_trade_beyond_quiet"] =
        trades0 > 0 ? std::max(0.0, double(repaints) - quietRate * wall) / double(trades0) : 0;
}
BENCHMARK(BM_PaneLiveStream)->Arg(10)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// state.range(1): 1 with the simulator on and a position, 0 without either.
void BM_IdlePane(benchmark::State& state) {
    LivePaneRig rig;
    QString error;
    MainView* pane = rig.start(&error) ? rig.livePane({1920, 1080}, &error) : nullptr;
    if (!pane) {
        state.SkipWithError(error.toStdString().c_str());
        return;
    }
    AppModel& model = *pane->model();
    const bool position = state.range(1) != 0;
    if (position) model.updateConfig([](GexConfig& c) { c.simEnabled = true; });
    if (position && !waitLong([&] { return !pane->chartOverlay()->inputs().simRoot.isEmpty(); })) {
        state.SkipWithError("the simulator did not come on");
        return;
    }
    const QString root = pane->chartOverlay()->inputs().simRoot;
    if (position && (!waitLong([&] { return rig.sim->book(root).has_value(); }) ||
                     !rig.sim->submit(root, SimEngine::Side::buy, SimEngine::OrderType::market, 2) ||
                     !waitLong([&] { return pane->simLines()->drawnPill().has_value(); }))) {
        state.SkipWithError("no position shown");
        return;
    }
    // The market falls quiet: nothing arrives, nothing moves.
    rig.stack->market().stop();
    QTest::qWait(3000);
    PaintCounter overlayPaints;
    pane->chartOverlay()->installEventFilter(&overlayPaints);
    const int seconds = int(state.range(0));
    double cpuPct = 0, mainPct = 0;
    std::uint64_t frames = 0;
    for (auto _ : state) {
        overlayPaints.paints = 0;
        const double c0 = processCpuSeconds();
        const double m0 = threadCpuMs();
        const std::uint64_t f0 = pane->chartView()->framesDrawn();
        QElapsedTimer clock;
        clock.start();
        QTest::qWait(seconds * 1000);
        const double wall = double(clock.nsecsElapsed()) / 1e9;
        state.SetIterationTime(wall);
        cpuPct = (processCpuSeconds() - c0) / wall * 100;
        mainPct = (threadCpuMs() - m0) / 1000 / wall * 100;
        frames = pane->chartView()->framesDrawn() - f0;
        state.counters["overlay_paints_per_s"] = double(overlayPaints.paints) / wall;
    }
    state.counters["process_cpu_pct_of_core"] = cpuPct;
    state.counters["main_thread_cpu_pct"] = mainPct;
    state.counters["chart_frames"] = double(frames);
    state.counters["pill"] = pane->simLines() && pane->simLines()->drawnPill() ? 1 : 0;
}
BENCHMARK(BM_IdlePane)->ArgNames({"secs", "position"})->Args({10, 1})->Args({10, 0})->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace velmora::bench

int main(int argc, char** argv) {
    return velmora::bench::runGuiBenchmarks<velmora::bench::BenchApplication>(
        argc, argv, velmora::bench::Screen::DisplayIfAny,
        [] { velmora::VlmFonts::registerFonts(); });
}
