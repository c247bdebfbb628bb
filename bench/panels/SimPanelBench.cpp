// The simulator panel over a full account (6 positions, 100 working orders,
// 300 fills, 500 round trips): main-thread CPU from a fill to the repainted
// panel, and of one whole-second beat after a price move. A fill either only
// resizes a position (GC, long 2, trades 3 and back) or opens and closes one
// (NQ, short 1, goes flat and back), which adds or takes away a row and
// moves every card under it; `painted_kpx` counts the widget area repainted
// per fill, the floating panel's own face and shadow included. The beat must not
// recompute the statistics; the counter says how often it did. Sustained:
// the open panel left running for 30 s with the last prices moving every
// second, as a live market moves them, its easing figures and beats on their
// own timers; the share of one core the main thread spends.

#include "GuiBenchMain.h"

#include "SimAccountSeed.h"
#include "cloud/FirebaseRESTAuth.h"
#include "panels/SimPanel.h"
#include "panels/SimPerformanceCard.h"
#include "shell/FloatingPanel.h"
#include "shell/SimSecondTicker.h"
#include "shell/VelmoraApp.h"
#include "state/AppModel.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QPaintEvent>
#include <QTimer>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <ctime>
#include <memory>

namespace velmora {
namespace {

double threadCpu() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// A pane model on NQ that never signs in, an engine on the seeded account
// with the market open, and the panel in a window.
struct Rig {
    QTemporaryDir dir;
    double clock = double(QDateTime::currentSecsSinceEpoch());
    std::unique_ptr<QSettings> defaults;
    std::unique_ptr<FirebaseRESTAuth> auth;
    std::unique_ptr<SimEngine> sim;
    std::unique_ptr<AppModel> model;
    std::unique_ptr<QWidget> window;
    SimPanel* panel = nullptr;

    Rig() {
        const QString folder = dir.filePath(QStringLiteral("sim"));
        test::writeSeed(folder, test::seedSnapshot(test::SeedSize{6, 100, 300, 500}, clock));
        SimEngine::Environment se;
        se.wallClock = [this] { return clock; };
        se.futuresMarketOpen = [](std::int64_t) { return true; };
        se.folder = folder;
        sim = std::make_unique<SimEngine>(se);
        sim->setSaveDelayMs(60'000);  // no file writes inside the measurement

        defaults = std::make_unique<QSettings>(dir.filePath(QStringLiteral("defaults.ini")),
                                               QSettings::IniFormat);
        FirebaseRESTAuth::Options ao;
        ao.secretService = QStringLiteral("VelmoraSimBench-") + QUuid::createUuid().toString();
        ao.userDefaults = defaults.get();
        auth = std::make_unique<FirebaseRESTAuth>(ao);
        auth->setPersistSession(false);
        if (!QTest::qWaitFor([&] { return auth->isLoaded(); }, 10'000)) qWarning("sign-in store not loaded");
        AppModel::Environment env;
        env.auth = auth.get();
        env.sim = sim.get();
        env.userDefaults = defaults.get();
        env.relayEndpoint = QString();
        env.functionsEndpoint = QString();
        model = std::make_unique<AppModel>(std::nullopt, env);
        model->switchSymbol(QStringLiteral("NQ"));

        window = std::make_unique<QWidget>();
        window->resize(520, 1400);
        SimPanel::Options o;
        o.engine = sim.get();
        o.wallClock = [this] { return clock; };
        o.futuresMarketOpen = [](std::int64_t) { return true; };
        FloatingPanel* frame = SimPanel::makePanel(*model, window.get(), o);
        panel = qobject_cast<SimPanel*>(frame->content());
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get())) qWarning("window not exposed");
        sim->onQuote(QStringLiteral("NQ"), 21000, 21000.25);
        for (const char* sym : {"CL", "ES", "GC", "NQ", "RTY", "YM"}) {
            const auto spec = SimEngine::spec(QString::fromLatin1(sym));
            const SimEngine::Position p = sim->positions().value(QString::fromLatin1(sym));
            if (spec) sim->onTrade(QString::fromLatin1(sym), p.avg + spec->tick);
        }
        settle();
    }
    ~Rig() {
        window.reset();
        model.reset();
    }
    void settle() {
        // The coalesced rebuild, the layout and the paint of what changed.
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }
};

// Sums the area of every paint event the panel's widgets receive.
struct PaintArea : QObject {
    double px = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint)
            for (const QRect& r : static_cast<QPaintEvent*>(e)->region()) px += double(r.width()) * r.height();
        return false;
    }
};

void BM_SimPanelFillToPaint(benchmark::State& state) {
    Rig rig;
    const bool opensAndCloses = state.range(0) != 0;
    // NQ is short 1: a buy flattens it, a sell opens it again. GC is long
    // 2: a buy makes 3, a sell 2 again.
    const QString sym = opensAndCloses ? QStringLiteral("NQ") : QStringLiteral("GC");
    const auto side = [&](int i) {
        return (i % 2 == 0) == opensAndCloses ? SimEngine::Side::buy : SimEngine::Side::sell;
    };
    PaintArea area;
    for (QWidget* w : rig.window->findChildren<QWidget*>()) w->installEventFilter(&area);
    int fills = 0;
    QObject::connect(rig.sim.get(), &SimEngine::fillsChanged, [&fills] { ++fills; });
    int i = 0;
    double cpu = 0;
    for (auto _ : state) {
        const double t0 = threadCpu();
        rig.clock += 1;
        rig.sim->submit(sym, side(i++), SimEngine::OrderType::market, 1);
        rig.settle();
        cpu += threadCpu() - t0;
    }
    state.counters["main_cpu_ms"] = cpu / double(state.iterations()) * 1e3;
    state.counters["painted_kpx"] = area.px / double(state.iterations()) / 1e3;
    state.counters["fills"] = double(fills) / double(state.iterations());
}
BENCHMARK(BM_SimPanelFillToPaint)
    ->ArgName("opens_closes")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

void BM_SimPanelSecondBeat(benchmark::State& state) {
    Rig rig;
    const int computations = rig.panel->performanceCard()->computations();
    int i = 0;
    double cpu = 0;
    for (auto _ : state) {
        const double t0 = threadCpu();
        // A new last price, which the engine does not publish, then the beat.
        rig.sim->onTrade(QStringLiteral("NQ"), 21000 + 0.25 * (i++ % 8));
        Q_EMIT SimSecondTicker::shared().second();
        rig.settle();
        cpu += threadCpu() - t0;
    }
    state.counters["main_cpu_ms"] = cpu / double(state.iterations()) * 1e3;
    state.counters["stats_computed"] = double(rig.panel->performanceCard()->computations() - computations);
}
BENCHMARK(BM_SimPanelSecondBeat)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_SimPanelSustained(benchmark::State& state) {
    Rig rig;
    const int seconds = int(state.range(0));
    double share = 0;
    int paints = 0;
    struct PaintCounter : QObject {
        int* paints;
        explicit PaintCounter(int* p) : paints(p) {}
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint) ++*paints;
            return false;
        }
    } counter(&paints);
    for (QWidget* w : rig.window->findChildren<QWidget*>()) w->installEventFilter(&counter);
    for (auto _ : state) {
        int i = 0;
        QTimer move;
        move.setInterval(1000);
        QObject::connect(&move, &QTimer::timeout, [&] {
            rig.clock += 1;
            ++i;
            for (const char* sym : {"CL", "ES", "GC", "NQ", "RTY", "YM"}) {
                const auto spec = SimEngine::spec(QString::fromLatin1(sym));
                const SimEngine::Position p = rig.sim->positions().value(QString::fromLatin1(sym));
                if (spec) rig.sim->onTrade(QString::fromLatin1(sym), p.avg + spec->tick * (1 + i % 7));
            }
        });
        paints = 0;
        const double t0 = threadCpu();
        QElapsedTimer wall;
        wall.start();
        move.start();
        QTest::qWait(seconds * 1000);
        move.stop();
        const double cpu = threadCpu() - t0;
        const double elapsed = double(wall.nsecsElapsed()) * 1e-9;
        state.SetIterationTime(elapsed);
        share = cpu / elapsed;
    }
    state.counters["main_cpu_pct"] = share * 100;
    state.counters["paints_per_s"] = double(paints) / double(std::max(seconds, 1));
}
BENCHMARK(BM_SimPanelSustained)->ArgName("secs")->Arg(30)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) {
    return velmora::bench::runGuiBenchmarks(argc, argv, velmora::bench::Screen::DisplayIfAny,
                                            [] { velmora::VelmoraApp::applyTheme(); });
}
