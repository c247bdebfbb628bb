/*
 * Runs the process-wide side of the program: it opens chart windows, gives them their menus, shows
 * the About panel and update alerts, and saves at quit. One shared bundle, filled before
 * construction, is handed to every window that openWindow creates; the constructor adds callbacks
 * to it, so a window can ask for another window or for its menus without knowing this class.
 * Windows and dialogs are held through guarded pointers, which turn null once Qt deletes the
 * object. Static helpers cover what surrounds the windows: building the bundle, the look, a self
 * test and a benchmark report.
 */
#include "shell/VelmoraApp.h"

#include "chart/Perf.h"
#include "cloud/Announcements.h"
#include "cloud/FirebaseRESTAuth.h"
#include "cloud/ServiceEndpoints.h"
#include "cloud/UpdateChecker.h"
#include "shell/AboutPanel.h"
#include "shell/Fonts.h"
#include "shell/MainView.h"
#include "shell/Theme.h"
#include "state/BarRoll.h"

#include <QAction>
#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenuBar>
#include <QMessageBox>
#include <QPalette>
#include <QPushButton>
#include <QStyleFactory>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace velmora {

VelmoraApp::VelmoraApp(ContentView::Shared shared, QObject* parent)
    : QObject(parent), shared_(std::move(shared)) {
    // Both callbacks capture this object, so it must outlive the windows holding a copy or
    // reference of the bundle. They are set before openWindow can run, since it builds each window
    // from shared_.
    shared_.openWindow = [this](ContentView* from) { openWindow(from); };
    shared_.buildMenus = [this](ContentView& window) { buildMenus(window); };
    if (QCoreApplication* app = QCoreApplication::instance()) {
        connect(app, &QCoreApplication::aboutToQuit, this, &VelmoraApp::saveWorkspace);
        // Slots run in the order they were connected, so the workspace is written before this
        // save, which may stop on a dialog. The result is dropped: at this point the program ends
        // whichever way the user answered.
        connect(app, &QCoreApplication::aboutToQuit, this,
                [] { saveAccountBeforeQuit(SimEngine::shared()); });
    }
    if (shared_.updater)
        connect(shared_.updater, &UpdateChecker::manualCheckAlert, this,
                &VelmoraApp::showUpdateAlert);
}

VelmoraApp::~VelmoraApp() = default;

ContentView::Shared VelmoraApp::fromInstallation(QObject* owner) {
    const ServiceEndpoints endpoints = ServiceEndpoints::fromApplicationSettings();
    ContentView::Shared shared;
    shared.announcements =
        new Announcements(endpoints.cloud(), FirebaseRESTAuth::shared().tokenProvider(), owner);
    shared.updater = new UpdateChecker(endpoints.websiteUrl, UpdateChecker::AppBuild::current(), owner);
    // For the tests that run this program against a stand-in relay of their
    // own process: a sanitizer build on a crowded machine keeps that relay
    // from answering a ping for seconds, and at the product's grace the
    // program would drop a connection nothing was wrong with.
    bool ok = false;
    const double grace = qEnvironmentVariable("VLM_RELAY_PONG_GRACE").toDouble(&ok);
    // Text such as "inf" or "nan" parses as a number, hence the finite check. "2.5" is taken as
    // 2.5, while an unset variable, "abc", "0" or "-1" leaves the default in place.
    if (ok && std::isfinite(grace) && grace > 0) shared.env.relayPongGrace = grace;
    return shared;
}

std::optional<int> VelmoraApp::runBarRollSelfTestIfAsked() {
    // Present is enough, an empty value included.
    if (std::getenv("VLM_BARROLL_TEST") == nullptr) return std::nullopt;
    const BarRoll::SelfTestResult result = BarRoll::runBarRollSelfTest();
    std::printf("[barroll-test] %s\n  %s\n", result.ok ? "PASS" : "FAIL",
                result.summary.toUtf8().constData());
    std::fflush(stdout);
    return result.ok ? 0 : 1;
}

void VelmoraApp::installBenchReport() {
    Perf::shared().watchFlushes();
    Perf::shared().setBenchEndHook([](const Perf::BenchFigures& f) {
        const auto stats = [](const Perf::Stats& st) {
            return QJsonObject{{QStringLiteral("p50"), st.p50}, {QStringLiteral("p95"), st.p95},
                               {QStringLiteral("p99"), st.p99}, {QStringLiteral("max"), st.max}};
        };
        QJsonObject tradeToPixel;
        QJsonObject frameToSwap;
        // A timing that was never recorded leaves its object empty, so the report still has the
        // key, with {} as its value.
        for (const auto& [name, st] : f.timings) {
            if (name == QLatin1String("TradeToPixel")) tradeToPixel = stats(st);
            if (name == QLatin1String("frameToSwap")) frameToSwap = stats(st);
        }
        // What the window was measured under: the market's pace (the
        // chart trades the panes applied) and the frames that drew.
        long long trades = 0;
        // The rate below divides this count by the measured duration: 1200 trades over 60 seconds
        // give 20. A zero duration reports 0 instead of dividing.
        for (const auto& [name, n] : f.counts)
            if (name == QLatin1String("trade")) trades = n;
        QJsonObject o{
            {QStringLiteral("bench"), QStringLiteral("app")},
            {QStringLiteral("firstChartFrameMs"), MainView::firstChartFrameMs().value_or(-1)},
            {QStringLiteral("peakRssMiB"), Perf::peakRssMiB()},
            {QStringLiteral("durationS"), f.dur},
            {QStringLiteral("effFps"), f.effFps},
            {QStringLiteral("framesDrawnPerSecond"), f.effFps},
            {QStringLiteral("tradesPerSecond"), f.dur > 0 ? double(trades) / f.dur : 0.0},
            {QStringLiteral("frameIntervalMs"), stats(f.frameInterval)},
            {QStringLiteral("frameToSwapMs"), frameToSwap},
            {QStringLiteral("drawMs"), stats(f.draw)},
            {QStringLiteral("processCpuPerFrameMs"), f.cpuPerFrameMs},
            {QStringLiteral("processCpuShare"), f.cpuShare},
            {QStringLiteral("tradeToPixelMs"), tradeToPixel},
            {QStringLiteral("livePanes"), AppModel::liveCount()},
        };
        // Inserted last, so a condition that shares a key with a figure above replaces it.
        const QJsonObject conditions = Perf::conditionsJson(f);
        for (auto it = conditions.begin(); it != conditions.end(); ++it)
            o.insert(it.key(), it.value());
        // Compact JSON has no line breaks, which keeps the report to one line for whoever parses
        // the output.
        std::printf("%s\n", QJsonDocument(o).toJson(QJsonDocument::Compact).constData());
        std::fflush(stdout);
    });
}

void VelmoraApp::applyTheme() {
    // Fusion draws from the palette on every platform, whereas native styles may ignore parts of
    // it, so the colors below depend on this choice.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QPalette p;
    p.setColor(QPalette::Window, Color::vlmBG());
    p.setColor(QPalette::WindowText, Color::translucentWhite(0.92));
    p.setColor(QPalette::Base, Color::vlmBG());
    p.setColor(QPalette::AlternateBase, Color::vlmPanel());
    p.setColor(QPalette::Text, Color::translucentWhite(0.92));
    p.setColor(QPalette::Button, Color::vlmPanel());
    p.setColor(QPalette::ButtonText, Color::translucentWhite(0.92));
    p.setColor(QPalette::Highlight, Color::vlmGreen().darker(170));
    p.setColor(QPalette::HighlightedText, Color::white());
    p.setColor(QPalette::ToolTipBase, Color::vlmPanel());
    p.setColor(QPalette::ToolTipText, Color::translucentWhite(0.92));
    p.setColor(QPalette::PlaceholderText, Color::systemGray(0.8));
    // The two-argument calls above set a role for all color groups, the disabled one included, so
    // these overrides have to come after them.
    p.setColor(QPalette::Disabled, QPalette::Text, Color::systemGray(0.6));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, Color::systemGray(0.6));
    QApplication::setPalette(p);
    QApplication::setFont(Font::saira(13));
}

ContentView* VelmoraApp::openWindow(ContentView* from) {
    auto* window = new ContentView(shared_);
    windows_.emplace_back(window);
    // Opened exactly over the window it came from, a new window would look
    // like that window's pane starting over.
    if (from != nullptr) window->cascadeFrom(from->geometry());
    // Shown only after the cascade, so the window first appears at its final place.
    window->show();
    return window;
}

// With the limit at 4, a window opens while 3 or fewer panes are live and is refused at 4. The
// check lives here alone: openWindow itself enforces no limit.
bool VelmoraApp::newWindow(ContentView* from) {
    // Panes are counted, not windows: a split window holds two.
    if (AppModel::liveCount() <= kMaxLivePanes - 1) {
        openWindow(from);
        return true;
    }
    QApplication::beep();
    return false;
}

WorkspaceStore& VelmoraApp::store() const {
    return shared_.store != nullptr ? *shared_.store : WorkspaceStore::shared();
}

void VelmoraApp::saveWorkspace() {
    WorkspaceStore& s = store();
    // At a quit through the menu this runs twice: first with the windows registered, then from
    // aboutToQuit once they have closed. The second pass finds no boxes and takes the other
    // branch, so it does not collect from an empty set.
    if (!s.boxes().empty()) s.collectAndSave();
    else s.persist();
}

// Every Retry spends a fresh budgetMs before the dialog returns, and there is no cap on the
// rounds. False is returned only after a failed save the user chose not to repeat.
bool VelmoraApp::saveAccountBeforeQuit(SimEngine& engine, int budgetMs) {
    while (!engine.saveBeforeQuit(budgetMs)) {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Velmora"),
                        QStringLiteral("The paper account could not be saved to ") +
                            engine.filePath() + QStringLiteral("."));
        // The file path and the error text are shown literally, even if they contain characters
        // that look like markup.
        box.setTextFormat(Qt::PlainText);
        box.setInformativeText(
            engine.saveProblem() +
            QStringLiteral(".\n\nQuitting now loses the changes since the last save."));
        QPushButton* retry = box.addButton(QStringLiteral("Retry"), QMessageBox::AcceptRole);
        box.addButton(QStringLiteral("Quit anyway"), QMessageBox::DestructiveRole);
        box.setDefaultButton(retry);
        box.exec();
        if (box.clickedButton() != retry) return false;
    }
    return true;
}

void VelmoraApp::quit() {
    // Saved while the windows are still registered; closing them unregisters.
    saveWorkspace();
    QApplication::closeAllWindows();
    QCoreApplication::quit();
}

// Deleted windows stay in windows_ as null entries and are skipped here; the rest come in the
// order they were opened.
std::vector<ContentView*> VelmoraApp::windows() const {
    std::vector<ContentView*> open;
    for (const QPointer<ContentView>& w : windows_)
        if (w) open.push_back(w);
    return open;
}

void VelmoraApp::buildMenus(ContentView& window) {
    QMenu* file = window.menuBar()->addMenu(QStringLiteral("File"));
    QAction* newWin = file->addAction(QStringLiteral("New Window"));
    newWin->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    // The guarded pointer becomes null if the window is gone, and newWindow then opens without
    // cascading.
    connect(newWin, &QAction::triggered, this,
            [this, w = QPointer<ContentView>(&window)] { newWindow(w); });
    // The window the menu belongs to closes as by its close button: its
    // panes shut down, and the last window's closing ends the program.
    QAction* closeWin = file->addAction(QStringLiteral("Close Window"));
    closeWin->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
    connect(closeWin, &QAction::triggered, &window, &QWidget::close);
    file->addSeparator();
    QAction* quitAction = file->addAction(QStringLiteral("Quit"));
    quitAction->setShortcut(QKeySequence::Quit);
    connect(quitAction, &QAction::triggered, this, &VelmoraApp::quit);

    // No application menu here: the program's own items go to Help.
    QMenu* help = window.menuBar()->addMenu(QStringLiteral("Help"));
    QAction* about = help->addAction(QStringLiteral("About Velmora"));
    // Without this, Qt on macOS may move an item to the application menu, judging by its text.
    about->setMenuRole(QAction::NoRole);
    connect(about, &QAction::triggered, this, &VelmoraApp::showAbout);
    help->addSeparator();
    QAction* check = help->addAction(QStringLiteral("Check for Updates…"));
    check->setMenuRole(QAction::NoRole);
    QPointer<ContentView> from(&window);
    connect(check, &QAction::triggered, this, [this, from] { checkForUpdates(from); });
}

// Closing the panel deletes it and clears about_, so the next request builds a new one; while it
// is open, the same panel is raised.
void VelmoraApp::showAbout() {
    if (!about_) {
        about_ = new AboutPanel();
        about_->setAttribute(Qt::WA_DeleteOnClose);
        // A window of the process, not of a chart: left open, it must not
        // keep the program running once the last chart window has closed.
        about_->setAttribute(Qt::WA_QuitOnClose, false);
    }
    about_->show();
    about_->raise();
    about_->activateWindow();
}

void VelmoraApp::checkForUpdates(ContentView* from) {
    if (!shared_.updater) return;
    // Stored before the check starts, because the answer arrives through a signal that carries no
    // window. A later request overwrites it.
    checkAskedBy_ = from;
    shared_.updater->checkManually();
}

void VelmoraApp::showUpdateAlert(const QString& text, const QString& detail) {
    // One answer at a time: a newer one replaces an alert still open.
    delete updateAlert_.data();
    // If the asking window has closed meanwhile, the alert goes over the active window, or has no
    // parent when there is none.
    QWidget* over = checkAskedBy_ ? checkAskedBy_.data() : QApplication::activeWindow();
    auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Velmora"), text,
                                QMessageBox::Ok, over);
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(detail);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setAttribute(Qt::WA_QuitOnClose, false);  // as the About panel
    // Modal through show() rather than exec(): the other windows take no input, yet this call
    // returns at once and the box deletes itself on closing, which clears updateAlert_.
    box->setWindowModality(Qt::ApplicationModal);
    updateAlert_ = box;
    box->show();
}

}  // namespace velmora
