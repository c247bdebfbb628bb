// velmora: the application entry. Only wiring; the shell does the work.

#include "chart/BenchFlags.h"
#include "panels/Gex3DModal.h"
#include "panels/HFPressurePanel.h"
#include "panels/OscillatorPane.h"
#include "panels/SimPanel.h"
#include "settings/AccountPanel.h"
#include "settings/ConfigPanelView.h"
#include "settings/TemplatesPanel.h"
#include "shell/ContentView.h"
#include "shell/FloatingPanel.h"
#include "shell/LoginView.h"
#include "shell/MainView.h"
#include "shell/PanelRegistry.h"
#include "shell/ScreenshotRun.h"
#include "shell/Fonts.h"
#include "shell/VelmoraApp.h"
#include "state/AppModel.h"

#include <QApplication>
#include <QPointer>
#include <QTextStream>

#include <cstdio>
#include <memory>
#include <utility>

using namespace velmora;

int main(int argc, char** argv) {
    // Every console line goes out at once.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (const std::optional<int> status = VelmoraApp::runBarRollSelfTestIfAsked()) return *status;

    // Before anything reads settings or the simulator's account.
    QCoreApplication::setOrganizationName(QStringLiteral("Velmora"));
    QCoreApplication::setApplicationName(QStringLiteral("velmora"));
    QApplication app(argc, argv);
    BenchFlags::init(argc, argv);
    if (BenchFlags::benchMode()) VelmoraApp::installBenchReport();

    // The panels of the other subsystems plug into every pane here, before
    // the first window; a place left without a factory stays empty.
    PanelFactories panels;
    panels.gex3D = [](AppModel& model, MainView& pane) -> QWidget* {
        QPointer<MainView> host(&pane);
        return new Gex3DModal(model, [host](bool open) {
            if (host) host->setGex3DOpen(open);
        });
    };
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
    PanelRegistry::set(std::move(panels));

    VelmoraApp velmora(VelmoraApp::fromInstallation(&app));
    VlmFonts::registerFonts();
    VelmoraApp::applyTheme();
    ContentView* first = velmora.openWindow();

    std::unique_ptr<ScreenshotRun> screenshot;
    if (qEnvironmentVariableIsSet("VLM_SCREENSHOT")) {
        std::optional<QString> password;
        if (qEnvironmentVariableIsSet("VLM_DEMO_PASSWORD"))
            password = qEnvironmentVariable("VLM_DEMO_PASSWORD");
        screenshot = std::make_unique<ScreenshotRun>(*first, qEnvironmentVariable("VLM_SCREENSHOT"),
                                                     password);
        QObject::connect(screenshot.get(), &ScreenshotRun::finished, &app,
                         [&velmora](int status, const QString& reason) {
                             if (status != 0)
                                 QTextStream(stderr) << "velmora: screenshot failed: " << reason << "\n";
                             velmora.saveWorkspace();
                             QCoreApplication::exit(status);
                         });
    }
    return app.exec();
}
