// One chart pane's evaluation after a trade on its newest bar, in a real
// window: the main-thread time of MainView::evaluate alone (the model's own
// rebuild and the repaints it asks for come after and are left out), over a
// history of 500 and of 5 000 one-minute bars (the model keeps at most
// 5 000). A trade changes one bar, so the cost should not grow with the
// history.

#include "GuiBenchMain.h"

#include "BenchPaneModel.h"
#include "shell/MainView.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <memory>
#include <vector>

namespace velmora {
namespace {

using bench::BenchPaneModel;
using bench::feed;
using bench::num;

const QString kChart = QStringLiteral("futures:NQM6");
// A whole minute in December 2026.
constexpr std::int64_t kEndSec = 1'797'321'600;

double threadCpu() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// The pane model and the window it is shown in.
struct Pane {
    BenchPaneModel data{QStringLiteral("VelmoraEvalBench-"), kEndSec};
    AppModel* model = data.model.get();
    std::unique_ptr<QWidget> window;
    MainView* pane = nullptr;

    explicit Pane(int bars) {
        model->openChart(kChart, QStringLiteral("derived:QQQ"));

        QByteArray candles = "{\"candles\":{";
        double price = 20000;
        for (int i = 0; i < bars; ++i) {
            const double open = price;
            price += 3 * std::sin(i * 0.13);
            if (i > 0) candles += ',';
            candles += '"' + QByteArray::number(qint64(kEndSec - std::int64_t(bars - 1 - i) * 60)) +
                       "\":{\"open\":" + num(open) + ",\"high\":" + num(std::max(open, price) + 2) +
                       ",\"low\":" + num(std::min(open, price) - 2) + ",\"close\":" + num(price) +
                       ",\"v\":100}";
        }
        feed(*model, kChart + QStringLiteral(":1m"), candles + "}}");

        window = std::make_unique<QWidget>();
        window->resize(1400, 800);
        pane = new MainView(*model, MainView::Options{}, window.get());
        pane->setGeometry(0, 0, 1400, 800);
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get())) qWarning("window not exposed");
        QTest::qWait(200);
    }
    // The window before the model it shows.
    ~Pane() { window.reset(); }
};

void BM_PaneEvaluationPerTrade(benchmark::State& state) {
    Pane rig(int(state.range(0)));
    if (rig.model->displayCandles().size() != std::size_t(state.range(0))) {
        state.SkipWithError("the history did not load");
        return;
    }
    bool changed = false;
    QObject::connect(rig.model, &AppModel::candlesChanged, [&changed] { changed = true; });
    const QString trades = kChart + QStringLiteral(":trades");
    int i = 0;
    std::vector<double> ms;
    for (auto _ : state) {
        changed = false;
        const double price = 20000 + 0.25 * (i++ % 9);
        feed(*rig.model, trades,
             "{\"price\":" + num(price) + ",\"size\":1,\"side\":\"buy\",\"ts\":" +
                 QByteArray::number(qint64(kEndSec * 1000 + 10'000)) + '}');
        if (!QTest::qWaitFor([&] { return changed; }, 5'000)) {
            state.SkipWithError("no display rebuild");
            return;
        }
        const double t0 = threadCpu();
        rig.pane->evaluate();
        const double s = threadCpu() - t0;
        state.SetIterationTime(s);
        ms.push_back(s * 1e3);
        QCoreApplication::processEvents();
    }
    std::sort(ms.begin(), ms.end());
    if (!ms.empty()) {
        state.counters["p50_ms"] = ms[ms.size() / 2];
        state.counters["p95_ms"] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
    }
    state.counters["bars"] = double(rig.model->displayCandles().size());
}
BENCHMARK(BM_PaneEvaluationPerTrade)->ArgName("bars")->Arg(500)->Arg(5000)->Iterations(300)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) {
    return velmora::bench::runGuiBenchmarks(argc, argv, velmora::bench::Screen::DisplayIfAny, [] {});
}
