#pragma once

#include "chart/ChartRenderer.h"
#include "chart/ChartView.h"

namespace velmora::test {

// What keeps a chart from showing what it holds: a frame asked for, a
// layer's repaint waiting or its geometry still easing; nullptr at rest.
// A gap between frames is no sign of rest: a loaded machine leaves one in
// the middle of an ease, and the picture moves on after it is read.
inline const char* chartMoving(const ChartView& chart) {
    const ChartRenderer* r = chart.renderer();
    if (r == nullptr) return "no renderer";
    if (chart.frameScheduled()) return "a frame asked for";
    if (chart.layerRepaintsPending()) return "a layer's repaint waiting";
    if (r->geometry().animating) return "the chart's geometry easing";
    return nullptr;
}

}  // namespace velmora::test
