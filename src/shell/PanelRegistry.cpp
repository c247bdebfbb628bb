/*
 * Holds one process-wide set of panel factories, empty until set() replaces it as a whole.
 */
#include "shell/PanelRegistry.h"

namespace velmora {

namespace {
PanelFactories& factories() {
    static PanelFactories f;
    return f;
}
}  // namespace

void PanelRegistry::set(PanelFactories f) { factories() = std::move(f); }

const PanelFactories& PanelRegistry::get() { return factories(); }

}  // namespace velmora
