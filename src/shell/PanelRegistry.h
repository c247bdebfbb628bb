#pragma once

// Where the panels of the other subsystems (settings, templates, simulator,
// account card, 3D view, oscillator strip, HF-pressure column) come into a
// chart pane. The shell never links them: the program's entry sets the
// factories once, before the first pane is made, and every pane asks them for
// a fresh panel each time a panel's flag turns on. A place without a factory
// (or whose factory returns none) stays empty. Main thread only.

#include <QWidget>

#include <functional>

namespace velmora {

class AppModel;
class MainView;

struct PanelFactories {
    // Makes the panel for this pane; the pane parents, places and deletes it.
    // A panel whose flag drops is hidden at once and deleted on the next turn
    // of the event loop, so it may close itself from inside its own events.
    using Factory = std::function<QWidget*(AppModel& model, MainView& pane)>;

    Factory configPanel;     // while the model's configPanelOpen
    Factory templatesPanel;  // while templatesPanelOpen
    Factory simPanel;        // while simPanelOpen and the simulator is on
    Factory accountPanel;    // while accountPanelOpen; placed at the top-right corner
    // While the pane's gex3DOpen; it covers the pane and closes itself
    // through MainView::setGex3DOpen(false).
    Factory gex3D;
    Factory oscillator;  // the strip under the chart, while the oscillator is on
    Factory hfPressure;  // the 300-wide side column, while HF pressure is shown
};

class PanelRegistry {
public:
    PanelRegistry() = delete;

    static void set(PanelFactories factories);
    static const PanelFactories& get();
};

}  // namespace velmora
