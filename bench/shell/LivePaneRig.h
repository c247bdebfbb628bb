#pragma once

// Chart panes in real windows against the whole stand-in stack in-process on
// loopback, for the benchmarks that need a signed-in, live pane: a
// user-defaults file, a simulator folder and a secure-store name of their
// own, the oscillator strip and HF-pressure column plugged in as the program
// plugs them. Also the main-thread bookkeeping those benchmarks share: time
// spent in events by receiver, and event-loop turns.

#include "cloud/FirebaseRESTAuth.h"
#include "cloud/ServiceEndpoints.h"
#include "devstack/DevStack.h"
#include "devstack/MarketSimulation.h"
#include "devstack/RelayServer.h"
#include "feed/RelayClient.h"
#include "panels/HFPressurePanel.h"
#include "panels/OscillatorPane.h"
#include "shell/MainView.h"
#include "shell/PanelRegistry.h"
#include "sim/SimEngine.h"
#include "state/AppModel.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDateTime>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>
#include <QVBoxLayout>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

namespace velmora::bench {

// A Tuesday, 10:00 in New York: every market of the stand-in is open.
inline const std::int64_t kMarketStartMs =
    QDateTime::fromString(QStringLiteral("2026-12-15T15:00:00Z"), Qt::ISODate).toMSecsSinceEpoch();

inline bool waitLong(const std::function<bool()>& condition, int ms = 60'000) {
    return QTest::qWaitFor(condition, ms);
}

inline double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

inline double processCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Percentile of unsorted values; 0 for none.
inline double pct(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(q * double(v.size())))];
}

// The application, with a look at every event it delivers: a watcher may
// time the delivery of events to the objects it cares about.
class BenchApplication : public QApplication {
public:
    using QApplication::QApplication;
    // Called after each delivery with the receiver, the event type and the
    // main-thread CPU ms and wall ms it took (nested deliveries included).
    std::function<void(QObject*, QEvent::Type, double cpuMs, double wallMs)> watch;
    // Called before each delivery while `watch` is set.
    std::function<void(QObject*, QEvent::Type)> before;

    bool notify(QObject* receiver, QEvent* event) override {
        if (!watch) return QApplication::notify(receiver, event);
        const QEvent::Type type = event->type();
        if (before) before(receiver, type);
        const double c0 = threadCpuMs();
        const auto w0 = std::chrono::steady_clock::now();
        const bool r = QApplication::notify(receiver, event);
        if (watch)
            watch(receiver, type, threadCpuMs() - c0,
                  std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - w0).count());
        return r;
    }
};

// Counts the main event loop's turns (each wake-up of its dispatcher).
class TurnCounter {
public:
    TurnCounter() {
        connection_ = QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake,
                                       [this] {
                                           ++turns;
                                           if (onTurn) onTurn();
                                       });
    }
    ~TurnCounter() { QObject::disconnect(connection_); }
    long long turns = 0;
    std::function<void()> onTurn;

private:
    QMetaObject::Connection connection_;
};

class LivePaneRig {
public:
    // `chartSamples`: the chart's multisampling (the program's own is none).
    explicit LivePaneRig(int chartSamples = 0) : chartSamples_(chartSamples) {}

    ~LivePaneRig() {
        // The views go before the models they read.
        windows.clear();
        for (auto& m : models) m->shutdown();
        models.clear();
        PanelRegistry::set({});
    }

    bool start(QString* error) {
        if (QGuiApplication::platformName() == QLatin1String("offscreen"))
            return fail(error, QStringLiteral("needs a display with OpenGL (run under xvfb-run)"));
        if (!dir.isValid()) return fail(error, QStringLiteral("no temporary folder"));
        PanelFactories panels;
        panels.oscillator = [](AppModel& model, MainView&) -> QWidget* { return new OscillatorPane(model); };
        panels.hfPressure = [](AppModel& model, MainView&) -> QWidget* {
            return new HFPressurePanel(model.hfp());
        };
        PanelRegistry::set(std::move(panels));
        DevStack::Options o;
        o.startMs = kMarketStartMs;
        o.seed = 5;
        stack = std::make_unique<DevStack>(o);
        if (!stack->start(error)) return false;
        const QString ini = dir.filePath(QStringLiteral("install.ini"));
        if (!stack->writeInstallSettings(ini)) return fail(error, QStringLiteral("no install settings"));
        const QSettings install(ini, QSettings::IniFormat);
        endpoints = ServiceEndpoints::fromSettings(install);
        defaults = std::make_unique<QSettings>(dir.filePath(QStringLiteral("defaults.ini")), QSettings::IniFormat);
        SimEngine::Environment simEnv;
        simEnv.folder = dir.filePath(QStringLiteral("sim"));
        simEnv.futuresMarketOpen = [](std::int64_t) { return true; };
        sim = std::make_unique<SimEngine>(simEnv);
        FirebaseRESTAuth::Options a;
        a.endpoints = endpoints;
        a.secretService = QStringLiteral("VelmoraBench-") + QUuid::createUuid().toString();
        a.userDefaults = defaults.get();
        auth = std::make_unique<FirebaseRESTAuth>(a);
        auth->setPersistSession(false);
        if (!waitLong([&] { return auth->isLoaded(); })) return fail(error, QStringLiteral("identity not loaded"));
        bool done = false;
        bool ok = false;
        auth->signIn(stack->options().email, stack->options().password, [&](const auto& e) {
            ok = !e;
            done = true;
        });
        if (!waitLong([&] { return done; }) || !ok) return fail(error, QStringLiteral("sign-in failed"));
        return true;
    }

    AppModel& makeModel() {
        AppModel::Environment env;
        env.auth = auth.get();
        env.sim = sim.get();
        env.userDefaults = defaults.get();
        env.relayEndpoint = endpoints.relayEndpoint;
        env.functionsEndpoint = QString();
        // The market's own clock, so its trades are not from the future.
        env.wallClockMs = [this] { return stack->market().nowMs(); };
        models.push_back(std::make_unique<AppModel>(std::nullopt, env));
        return *models.back();
    }

    MainView* makePane(AppModel& model, QWidget* parent) {
        ChartView::Options chart;
        chart.engine = sim.get();
        chart.samples = chartSamples_;
        return new MainView(model, MainView::Options{chart}, parent);
    }

    // The pane in a window of its own, shown, exposed, with candles.
    MainView* livePane(QSize size, QString* error) {
        AppModel& model = makeModel();
        auto window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        MainView* pane = makePane(model, window.get());
        layout->addWidget(pane);
        window->resize(size);
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get(), 20'000)) {
            fail(error, QStringLiteral("window not exposed"));
            return nullptr;
        }
        windows.push_back(std::move(window));
        if (!waitLong([&] { return model.connected() && !model.displayCandles().empty(); })) {
            fail(error, QStringLiteral("no candles"));
            return nullptr;
        }
        return pane;
    }

    QTemporaryDir dir;
    std::unique_ptr<DevStack> stack;
    ServiceEndpoints endpoints;
    std::unique_ptr<QSettings> defaults;
    std::unique_ptr<SimEngine> sim;
    std::unique_ptr<FirebaseRESTAuth> auth;
    std::vector<std::unique_ptr<AppModel>> models;
    std::vector<std::unique_ptr<QWidget>> windows;

private:
    static bool fail(QString* error, const QString& why) {
        if (error) *error = why;
        return false;
    }
    int chartSamples_;
};

}  // namespace velmora::bench
