#pragma once

// The process: its windows, the menu commands every window carries, the
// shared announcement poller and update checker, and the workspace saved on
// the way out. Main thread only.

#include "shell/AboutPanel.h"
#include "shell/ContentView.h"
#include "sim/SimEngine.h"

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>
#include <vector>

namespace velmora {

class VelmoraApp : public QObject {
    Q_OBJECT

public:
    static constexpr int kMaxLivePanes = 4;

    // `shared.openWindow` and `shared.buildMenus` are this object's own.
    explicit VelmoraApp(ContentView::Shared shared, QObject* parent = nullptr);
    ~VelmoraApp() override;

    // The installation's endpoints, the shared identity client and the
    // process's poller and update checker.
    static ContentView::Shared fromInstallation(QObject* owner);

    // What the process prints and returns when `VLM_BARROLL_TEST` is set;
    // none otherwise. Needs no application object, display or font.
    static std::optional<int> runBarRollSelfTestIfAsked();

    // In the benchmark mode: the report ends with one JSON line of the
    // program's own figures (start to first chart frame, peak memory, trade
    // to pixel).
    static void installBenchReport();

    // The dark look every window shares.
    static void applyTheme();

    // `from`: the window it is opened from, beside which it opens.
    ContentView* openWindow(ContentView* from = nullptr);
    // "New Window": opens while at most three panes are live, else beeps.
    bool newWindow(ContentView* from = nullptr);
    // Saves the open windows, or writes the stored list when none is open.
    void saveWorkspace();
    void quit();
    std::vector<ContentView*> windows() const;
    WorkspaceStore& store() const;

    // The paper account's save at quit. A save the disk refuses is tried
    // again for about budgetMs; if it still fails, a dialog names the file
    // and offers "Retry" (another round) and "Quit anyway". True when the
    // account is on disk.
    static bool saveAccountBeforeQuit(SimEngine& engine,
                                      int budgetMs = SimEngine::kQuitSaveBudgetMs);

    // "About Velmora": one panel for the process, brought forward when asked again.
    void showAbout();
    // "Check for Updates…": one check at once; its answer comes as a modal
    // alert over `from`, unless a newer release was found (the windows'
    // update banner offers it then).
    void checkForUpdates(ContentView* from);
    AboutPanel* aboutPanel() const { return about_; }
    // The alert of the last manual check while it is open.
    QMessageBox* updateAlert() const { return updateAlert_; }

private:
    void buildMenus(ContentView& window);
    void showUpdateAlert(const QString& text, const QString& detail);

    ContentView::Shared shared_;
    std::vector<QPointer<ContentView>> windows_;
    QPointer<AboutPanel> about_;
    QPointer<QMessageBox> updateAlert_;
    QPointer<ContentView> checkAskedBy_;
};

}  // namespace velmora
