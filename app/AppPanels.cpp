/*
 * Fills a table of functions that create panels and hands it to the pane registry. Nothing is
 * built at that point: a widget comes into being when a factory is called with the model and pane
 * it is to serve.
 */
#include "AppPanels.h"

#include "panels/Gex3DModal.h"
#include "panels/HFPressurePanel.h"
#include "panels/OscillatorPane.h"
#include "panels/SimPanel.h"
#include "settings/AccountPanel.h"
#include "settings/ConfigPanelView.h"
#include "settings/TemplatesPanel.h"
#include "shell/FloatingPanel.h"
#include "shell/MainView.h"
#include "state/AppModel.h"

#include <QPointer>

#include <utility>

namespace velmora {

PanelFactories appPanelFactories() {
    PanelFactories panels;
    panels.gex3D = [](AppModel& model, MainView& pane) -> QWidget* {
        // The modal may report after its pane is gone. QPointer turns null when the pane is
        // destroyed, so a late report is dropped, where a captured reference would dangle.
        QPointer<MainView> host(&pane);
        return new Gex3DModal(model, [host](bool open) {
            if (host) host->setGex3DOpen(open);
        });
    };
    // No parent is passed, so the caller must place and own the widget.
    panels.oscillator = [](AppModel& model, MainView&) -> QWidget* { return new OscillatorPane(model); };
    panels.hfPressure = [](AppModel& model, MainView&) -> QWidget* { return new HFPressurePanel(model.hfp()); };
    panels.configPanel = [](AppModel& model, MainView& pane) -> QWidget* {
        return ConfigPanelView::makePanel(model, &pane);
    };
    panels.templatesPanel = [](AppModel& model, MainView& pane) -> QWidget* {
        return TemplatesPanel::make(model, &pane);
    };
    panels.accountPanel = [](AppModel& model, MainView&) -> QWidget* { return new AccountPanel(model); };
    panels.simPanel = [](AppModel& model, MainView& pane) -> QWidget* {
        return SimPanel::makePanel(model, &pane);
    };
    return panels;
}

// The factories capture nothing, so the table depends on no model or pane existing yet.
void installAppPanels() { PanelRegistry::set(appPanelFactories()); }

}  // namespace velmora
