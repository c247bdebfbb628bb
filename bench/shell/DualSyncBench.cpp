// Two chart panes of one window (1920 x 1080, split in half, no
// multisampling) against the stand-in stack, the left one driven by the
// chart's synthetic 120 Hz drag, with their views synced and without.
//
// Per case: the frame interval p95 and the chart's paint p95 of both panes.
// With sync: the mirrors applied on the right pane per frame it draws (mean,
// and the most between two of its frames), and the reports the right pane
// sends back to the left. A mirror is a viewport report of one pane that
// moved what the other last received (its synced window, price range or
// price fraction); the reports themselves are the panes' syncEmit calls.

#include "GuiBenchMain.h"

#include "LivePaneRig.h"

#include "chart/ChartView.h"
#include "chart/ChartViewState.h"
#include "shell/DualSplit.h"
#include "shell/DualSync.h"
#include "shell/Fonts.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>

#include <array>
#include <cmath>

namespace velmora::bench {
namespace {

BenchApplication* benchApp() { return static_cast<BenchApplication*>(QCoreApplication::instance()); }

using Received = std::array<double, 5>;

Received received(const AppModel& m) {
    return {m.syncedFirst(), m.syncedCount(), m.syncedMinP(), m.syncedMaxP(), m.syncedFrac()};
}

bool differs(const Received& a, const Received& b) {
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::isnan(a[i]) && std::isnan(b[i])) continue;
        if (!(a[i] == b[i])) return true;
    }
    return false;
}

struct PaneFrames {
    std::vector<double> intervalMs;
    std::vector<double> paintMs;
    std::chrono::steady_clock::time_point last{};
    bool measuring = false;
};

void dualDrag(benchmark::State& state, bool sync) {
    // Without multisampling: the software rasteriser of the test machines
    // would otherwise hold each frame for most of a second.
    LivePaneRig rig(0);
    QString error;
    if (!rig.start(&error)) {
        state.SkipWithError(error.toStdString().c_str());
        return;
    }
    DualLink link;
    AppModel& leftModel = rig.makeModel();
    AppModel& rightModel = rig.makeModel();
    link.setPrimary(&leftModel);
    link.setSecondary(&rightModel);
    auto window = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    MainView* left = rig.makePane(leftModel, nullptr);
    MainView* right = rig.makePane(rightModel, nullptr);
    auto* split = new DualSplit(left, right, window.get());
    layout->addWidget(split);
    for (MainView* p : {left, right}) {
        p->setDualLink(&link);
        p->setDualActive(true);
    }
    window->resize(1920, 1080);
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get(), 20'000) ||
        !waitLong([&] {
            return leftModel.connected() && rightModel.connected() && !leftModel.displayCandles().empty() &&
                   !rightModel.displayCandles().empty();
        })) {
        state.SkipWithError("panes without candles");
        return;
    }
    rig.windows.push_back(std::move(window));
    QTest::qWait(2000);
    // Away from the newest bar, so that the drag's first phase (towards it)
    // moves the view rather than pressing against the right edge.
    if (ChartViewState* r = leftModel.rendererBridge()) r->pan(-1500);
    QTest::qWait(500);
    if (sync) {
        DualSync::toggleSync(leftModel, &link);
        if (!link.syncOn()) {
            state.SkipWithError("sync did not come on");
            return;
        }
    }

    // Reports, and what each moved on the other pane.
    long long leftReports = 0, rightReports = 0, mirrors = 0, sentBack = 0;
    long long mirrorsSinceFrame = 0, maxMirrorsPerFrame = 0;
    bool measuring = false;
    const auto wrap = [&](MainView* pane, AppModel& peer, long long& reports, long long& moved) {
        auto forward = pane->syncEmit;
        pane->syncEmit = [&, forward](double first, double count, double minP, double maxP) {
            const Received before = received(peer);
            forward(first, count, minP, maxP);
            if (!measuring) return;
            ++reports;
            if (differs(before, received(peer))) {
                ++moved;
                if (&peer == &rightModel) ++mirrorsSinceFrame;
            }
        };
    };
    wrap(left, rightModel, leftReports, mirrors);
    wrap(right, leftModel, rightReports, sentBack);

    std::array<PaneFrames, 2> frames;
    std::array<ChartView*, 2> views{left->chartView(), right->chartView()};
    for (std::size_t i = 0; i < 2; ++i) {
        QObject::connect(views[i], &ChartView::frameDrawn, views[i], [&, i] {
            const auto now = std::chrono::steady_clock::now();
            PaneFrames& f = frames[i];
            if (f.measuring && f.last != std::chrono::steady_clock::time_point{})
                f.intervalMs.push_back(std::chrono::duration<double, std::milli>(now - f.last).count());
            f.last = now;
            if (i == 1 && measuring) {
                maxMirrorsPerFrame = std::max(maxMirrorsPerFrame, mirrorsSinceFrame);
                mirrorsSinceFrame = 0;
            }
        });
    }
    benchApp()->watch = [&](QObject* receiver, QEvent::Type type, double, double wallMs) {
        if (type != QEvent::Paint) return;
        for (std::size_t i = 0; i < 2; ++i)
            if (receiver == views[i] && frames[i].measuring) frames[i].paintMs.push_back(wallMs);
    };

    left->chartView()->startPerfDrive();
    QTest::qWait(int(PerfDrive::kFirstTickDelay * 1000) + 500);  // the drag is under way
    const int seconds = int(state.range(0));
    std::array<std::uint64_t, 2> drawn{};
    for (auto _ : state) {
        const std::array<std::uint64_t, 2> f0{views[0]->framesDrawn(), views[1]->framesDrawn()};
        const long long ticks0 = left->chartView()->driver().driveTick();
        for (PaneFrames& f : frames) {
            f.measuring = true;
            f.last = {};
        }
        measuring = true;
        mirrorsSinceFrame = 0;
        QElapsedTimer clock;
        clock.start();
        QTest::qWait(seconds * 1000);
        measuring = false;
        for (PaneFrames& f : frames) f.measuring = false;
        const double wall = double(clock.nsecsElapsed()) / 1e9;
        state.SetIterationTime(wall);
        drawn = {views[0]->framesDrawn() - f0[0], views[1]->framesDrawn() - f0[1]};
        state.counters["drag_ticks_per_s"] = double(left->chartView()->driver().driveTick() - ticks0) / wall;
        state.counters["left_fps"] = double(drawn[0]) / wall;
        state.counters["right_fps"] = double(drawn[1]) / wall;
    }
    benchApp()->watch = nullptr;

    state.counters["left_frame_interval_ms_p95"] = pct(frames[0].intervalMs, 0.95);
    state.counters["right_frame_interval_ms_p95"] = pct(frames[1].intervalMs, 0.95);
    state.counters["left_paint_ms_p95"] = pct(frames[0].paintMs, 0.95);
    state.counters["right_paint_ms_p95"] = pct(frames[1].paintMs, 0.95);
    if (sync) {
        state.counters["left_reports"] = double(leftReports);
        state.counters["right_reports"] = double(rightReports);
        state.counters["mirrors_on_right"] = double(mirrors);
        state.counters["mirrors_per_right_frame"] = drawn[1] > 0 ? double(mirrors) / double(drawn[1]) : 0;
        state.counters["max_mirrors_between_right_frames"] = double(maxMirrorsPerFrame);
        state.counters["reports_sent_back"] = double(sentBack);
    }
}

void BM_DualDragSynced(benchmark::State& state) { dualDrag(state, true); }
void BM_DualDragUnsynced(benchmark::State& state) { dualDrag(state, false); }

}  // namespace
}  // namespace velmora::bench

BENCHMARK(velmora::bench::BM_DualDragSynced)->Arg(8)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(velmora::bench::BM_DualDragUnsynced)->Arg(8)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

int main(int argc, char** argv) {
    return velmora::bench::runGuiBenchmarks<velmora::bench::BenchApplication>(
        argc, argv, velmora::bench::Screen::DisplayIfAny,
        [] { velmora::VlmFonts::registerFonts(); });
}
