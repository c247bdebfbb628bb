// The 3D GEX view: building its content (boxes and solid text) for a large
// surface, and one spinning frame in a real window. Frames report the main
// thread's CPU apart from the software rasteriser's threads.

#include "GuiBenchMain.h"

#include "panels/Gex3DContent.h"
#include "panels/Gex3DMesh.h"
#include "panels/Gex3DSceneView.h"
#include "panels/TextExtruder.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QTest>

#include <chrono>
#include <cmath>
#include <ctime>
#include <memory>

namespace velmora {
namespace {

// Ten expirations by two hundred strikes around 21000, every value non-zero.
AppModel::Gex3DData largeSurface() {
    AppModel::Gex3DData d;
    d.spot = 21003.1;
    for (int s = 0; s < 200; ++s) d.strikes.push_back(20750 + 2.5 * s);
    for (int e = 0; e < 10; ++e) {
        d.expLabels.append(QStringLiteral("Dec %1").arg(18 + e));
        std::vector<double> row;
        for (int s = 0; s < 200; ++s)
            row.push_back(std::sin(s * 0.13 + e) * 4e8 / (1 + std::fabs(s - 100) * 0.05));
        d.net.push_back(std::move(row));
    }
    return d;
}

double cpuSeconds(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

void BM_Gex3DContentBuild(benchmark::State& state) {
    const AppModel::Gex3DData data = largeSurface();
    std::size_t vertices = 0;
    for (auto _ : state) {
        TextExtruder text;  // cold: every glyph triangulated again
        const Gex3DContent content = Gex3DContent::build(data);
        const Gex3DMesh mesh = Gex3DMesh::build(content, text);
        vertices = mesh.boxVertices.size() + mesh.labelVertices.size();
        benchmark::DoNotOptimize(mesh.boxIndices.data());
    }
    state.counters["vertices"] = double(vertices);
}
BENCHMARK(BM_Gex3DContentBuild)->Unit(benchmark::kMillisecond);

void BM_Gex3DContentRebuildWarmGlyphs(benchmark::State& state) {
    const AppModel::Gex3DData data = largeSurface();
    TextExtruder text;  // kept, as the view keeps it between surfaces
    for (auto _ : state) {
        const Gex3DContent content = Gex3DContent::build(data);
        const Gex3DMesh mesh = Gex3DMesh::build(content, text);
        benchmark::DoNotOptimize(mesh.boxIndices.data());
    }
}
BENCHMARK(BM_Gex3DContentRebuildWarmGlyphs)->Unit(benchmark::kMillisecond);

void BM_Gex3DSpinFrame(benchmark::State& state) {
    QOffscreenSurface probe;
    probe.create();
    QOpenGLContext context;
    if (QGuiApplication::platformName() == QStringLiteral("offscreen") || !context.create()) {
        state.SkipWithError("needs a display with OpenGL (run under xvfb-run)");
        return;
    }
    Gex3DSceneView view;
    view.resize(1200, 800);
    view.show();
    if (!QTest::qWaitForWindowExposed(&view, 10'000) ||
        !QTest::qWaitFor([&] { return view.framesDrawn() > 0; }, 20'000) || !view.glReady()) {
        state.SkipWithError("no GL window");
        return;
    }
    view.setData(largeSurface());
    view.setAutoRotate(true);
    view.repaint();  // the upload happens once, before the measured frames

    double mainCpu = 0, allCpu = 0;
    for (auto _ : state) {
        const auto w0 = std::chrono::steady_clock::now();
        const double t0 = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        const double p0 = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        view.repaint();  // paint, then composite and flush the window
        QCoreApplication::processEvents();
        mainCpu += cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - t0;
        allCpu += cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - p0;
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count());
    }
    const double frames = double(state.iterations());
    state.counters["main_cpu_ms"] = mainCpu / frames * 1e3;
    state.counters["raster_cpu_ms"] = (allCpu - mainCpu) / frames * 1e3;
}
BENCHMARK(BM_Gex3DSpinFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) {
    return velmora::bench::runGuiBenchmarks(argc, argv, velmora::bench::Screen::DisplayIfAny);
}
