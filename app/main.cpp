// velmora: the application entry. Only wiring; the shell does the work.

#include "AppPanels.h"
#include "chart/BenchFlags.h"
#include "chart/GlSurface.h"
#include "chart/PerfDrive.h"
#include "shell/ContentView.h"
#include "shell/LoginView.h"
#include "shell/QuitSignals.h"
#include "shell/ScreenshotRun.h"
#include "shell/Fonts.h"
#include "shell/VelmoraApp.h"

#include <QApplication>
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
    // How the charts will reach the screen, decided and logged once.
    (void)GlSurface::choice();
    if (PerfDrive::measuring(BenchFlags::benchMode(), BenchFlags::processEnv))
        VelmoraApp::installBenchReport();

    // The panels of the other subsystems plug into every pane here, before
    // the first window; a place left without a factory stays empty.
    installAppPanels();

    VelmoraApp velmora(VelmoraApp::fromInstallation(&app));
    // A logout, a kill or Ctrl+C quits as File ▸ Quit does, saving first.
    QuitSignals::install(&velmora, [&velmora](int) { velmora.quit(); });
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
