#pragma once

// One top-level window. It owns the window's first pane model, shows the
// login screen or the chart pane, sizes and places itself for each of those
// two stages, links itself to the workspace store (restored at start, saved
// while open), opens the other saved windows once per process and shuts its
// panes down when it closes. Main thread only.

#include "chart/ChartView.h"
#include "state/AppModel.h"
#include "state/PaneCompanions.h"
#include "state/WorkspaceStore.h"

#include <QMainWindow>
#include <QPointer>
#include <QRect>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QScreen;

namespace velmora {

class Announcements;
class DualSplit;
class LoginView;
class PresenceReporter;
class MainView;
class RootNotices;
class UpdateChecker;

class ContentView : public QMainWindow {
    Q_OBJECT

public:
    // What every window of the process shares.
    struct Shared {
        AppModel::Environment env;
        WorkspaceStore* store = nullptr;  // WorkspaceStore::shared() when none
        Announcements* announcements = nullptr;
        UpdateChecker* updater = nullptr;
        ChartView::Options chart;
        // Opens one more window of the process; `from`, the window it is
        // opened from (a little below and right of which it opens), or none.
        std::function<void(ContentView* from)> openWindow;
        // The window's menus; empty: none.
        std::function<void(ContentView&)> buildMenus;
    };

    static constexpr QSize kLoginSize{1000, 580};
    static constexpr QSize kChartMinSize{720, 480};
    static constexpr int kPlacementRetryMs = 250;
    static constexpr int kPlacementAttempts = 13;
    static constexpr double kFrameLimit = 1e6;
    static inline const QString kSplitKey = QStringLiteral("vlm.dual.split");

    explicit ContentView(const Shared& shared, QWidget* parent = nullptr);
    ~ContentView() override;

    AppModel& model() const { return *model_; }
    AppModel* dualModel() const { return dualModel_.get(); }
    DualLink& dualLink() const { return *dualLink_; }
    bool entered() const;
    LoginView* loginView() const;
    // The first (or only) pane's view.
    MainView* mainView() const;
    // While the window shows two panes: the right pane's view and the split.
    MainView* dualView() const;
    DualSplit* split() const;
    bool splitDragging() const;
    // The maintenance, announcement and update notices over the whole content.
    RootNotices* notices() const { return notices_; }
    const WorkspaceWindowBox& workspaceBox() const { return *wsBox_; }
    double splitFrac() const { return splitFrac_; }
    bool restoreFrameApplied() const { return restoreFrameApplied_; }
    // Placement attempts run so far (each one a try to find the window's screen).
    int placementAttemptsRun() const { return placementAttemptsRun_; }
    // The chart stage's saved frame, when it can place a window at all: four
    // finite numbers, a positive size, all within ±kFrameLimit.
    static std::optional<QRect> usableFrame(const std::vector<double>& frame);

    // Places the window for its stage; attempt 0 at once, later ones
    // kPlacementRetryMs apart until the window has a screen.
    void applyWindowStage(int attempt);
    // Its first chart frame is this one (another window's) moved down and
    // right by kCascadeStep, so that it is seen to be a new window; the
    // screen's edge takes what would run past it from its size.
    void cascadeFrom(const QRect& frame) { cascadeFrom_ = frame; }
    static QRect cascaded(const QRect& from, const QRect& screen);
    static constexpr int kCascadeStep = 32;

    // Opens the second pane, or closes it when there is one. Above three
    // live panes nothing opens and the first pane shows its connection-limit
    // banner for kConnLimitedMs.
    void toggleDual();
    static constexpr int kConnLimitedMs = 5000;
    static constexpr int kMaxLivePanes = 4;
    static inline const QString kPageSingle = QStringLiteral("mac");
    static inline const QString kPageDual = QStringLiteral("mac-dual");

Q_SIGNALS:
    // The login screen or the chart pane took the window.
    void stageChanged();
    // A placement attempt found the window's screen and moved it.
    void placed();

protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    void firstAppearance();
    void stageMayHaveChanged();
    void enteredChanged();
    void showStage();
    void restoreWorkspaceBits();
    void placementAttempt(int attempt);
    void fill(QScreen* screen);
    static bool onSomeScreen(const QRect& frame);
    void shutDownPanes();
    void attachDual(const std::optional<PaneState>& pane);
    MainView* makePane(AppModel& model);
    // Puts the pane views for the current panes into the content.
    void showPanes();
    void dropPaneViews();
    static void setPageKind(PresenceReporter& reporter, const QString& kind);

    Shared shared_;
    WorkspaceStore& store_;
    std::unique_ptr<AppModel> model_;
    std::unique_ptr<AppModel> dualModel_;
    std::unique_ptr<DualLink> dualLink_;
    std::shared_ptr<WorkspaceWindowBox> wsBox_;
    double splitFrac_ = 0.5;
    bool restoreFrameApplied_ = false;
    bool appeared_ = false;
    bool closed_ = false;
    std::optional<bool> shownEntered_;
    int placementAttemptsRun_ = 0;
    std::optional<QRect> cascadeFrom_;
    // The chart stage's frame when a sign-out took the window to the login
    // screen; the next chart stage puts the window back there.
    std::optional<QRect> chartFrameBeforeSignOut_;

    QPointer<LoginView> login_;
    QPointer<MainView> main_;
    QPointer<MainView> dualView_;
    QPointer<DualSplit> split_;
    // A closed second pane's model waits for its view, which may be handling
    // the very click that closed it, to go first.
    std::vector<std::unique_ptr<AppModel>> retired_;
    RootNotices* notices_ = nullptr;
};

}  // namespace velmora
