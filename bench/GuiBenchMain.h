#pragma once

// The main of a benchmark program that builds widgets: the platform, the
// application, what the program's widgets need before they paint (fonts, the
// theme), then the cases.

#include <QApplication>
#include <QtGlobal>

#include <benchmark/benchmark.h>

#include <functional>

namespace velmora::bench {

enum class Screen {
    // A real display when there is one (cases that measure drawing or need
    // windows); offscreen otherwise, so the program still starts and its
    // cases say what they need.
    DisplayIfAny,
    // Always offscreen: the cases paint into images and need no screen.
    Offscreen,
};

template <typename App = QApplication>
int runGuiBenchmarks(int argc, char** argv, Screen screen,
                     const std::function<void()>& prepare = {}) {
    const bool noDisplay =
        qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") &&
        (screen == Screen::Offscreen || noDisplay))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    App app(argc, argv);
    if (prepare) prepare();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace velmora::bench
