#pragma once

// The renderer's drawing switches, opacities and colours, derived from a
// pane's chart configuration alone.

#include "chart/ChartViewState.h"
#include "state/GexConfig.h"

namespace velmora {

ChartViewState::RenderConfig renderConfigFor(const GexConfig& config);

}  // namespace velmora
