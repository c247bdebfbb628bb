#pragma once

// The panels of the other subsystems as the program plugs them into every
// chart pane: settings, templates, simulator, account card, 3D view,
// oscillator strip and HF-pressure column. The program's entry installs them
// before its first window; the pane tests install the very same ones.

#include "shell/PanelRegistry.h"

namespace velmora {

PanelFactories appPanelFactories();

// Sets appPanelFactories() as every pane's factories.
void installAppPanels();

}  // namespace velmora
