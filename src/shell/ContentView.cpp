/*
 * Moves a window between the login stage and the chart stage as the session changes, and restores
 * its saved state. stageMayHaveChanged() compares the session with shownEntered_, showStage()
 * rebuilds the views, and applyWindowStage() then places the window through timers. Placement and
 * restoring wait until the window has been shown once and the session is loaded, whichever comes
 * last. The views use the models, so on teardown the views go first. closed_ marks the end, after
 * which toggling and placement do nothing.
 */
#include "shell/ContentView.h"

#include "cloud/Announcements.h"
#include "cloud/FirebaseRESTAuth.h"
#include "cloud/UpdateChecker.h"
#include "cloud/PresenceReporter.h"
#include "shell/DualSplit.h"
#include "shell/DualSync.h"
#include "shell/Fonts.h"
#include "shell/LoginView.h"
#include "shell/MainView.h"
#include "shell/RootNotices.h"
#include "shell/Theme.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace velmora {

ContentView::ContentView(const Shared& shared, QWidget* parent)
    : QMainWindow(parent),
      shared_(shared),
      store_(shared.store != nullptr ? *shared.store : WorkspaceStore::shared()),
      model_(std::make_unique<AppModel>(std::nullopt, shared.env)),
      dualLink_(std::make_unique<DualLink>()),
      wsBox_(std::make_shared<WorkspaceWindowBox>()) {
    setWindowTitle(QStringLiteral("Velmora"));
    setAttribute(Qt::WA_DeleteOnClose);
    setFont(Font::saira(13));
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Color::vlmBG());
    setPalette(pal);
    setAutoFillBackground(true);

    auto* content = new QWidget(this);
    content->setAutoFillBackground(true);
    content->setPalette(pal);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    setCentralWidget(content);
    notices_ = new RootNotices(*content, shared_.announcements, shared_.updater);

    const double stored = model_->userDefaults().value(kSplitKey).toDouble();
    // A missing setting reads as 0 and, like a negative or non-finite one, falls back to an even
    // split.
    splitFrac_ = std::isfinite(stored) && stored > 0 ? stored : 0.5;
    wsBox_->window = this;
    // Reads the frame at the time of the call. It captures this, so the box must leave the store
    // before the window goes, which shutDownPanes() sees to.
    wsBox_->frame = [this] { return QRectF(geometry()); };

    if (shared_.buildMenus) shared_.buildMenus(*this);
    // The stored session is read from the secure store after start; until it
    // is in, the window shows neither stage, so that a remembered user does
    // not see the login screen flash by.
    connect(model_.get(), &AppModel::sessionChanged, this, &ContentView::stageMayHaveChanged);
    if (model_->auth().isLoaded()) showStage();
    else model_->auth().whenLoaded(this, [this] { stageMayHaveChanged(); });
}

// Members are destroyed after this body but before QWidget deletes its children, so without the
// explicit delete the views would outlive the models.
ContentView::~ContentView() {
    shutDownPanes();
    // The pane views go before the models they read.
    delete takeCentralWidget();
}

LoginView* ContentView::loginView() const { return login_; }
MainView* ContentView::mainView() const { return main_; }
MainView* ContentView::dualView() const { return dualView_; }
DualSplit* ContentView::split() const { return split_; }
bool ContentView::splitDragging() const { return split_ && split_->divider()->dragging(); }

bool ContentView::entered() const { return model_->isSignedIn(); }

// The numbers are x, y, width and height. The limit is tested before rounding, so the results fit
// an int, and a width of 0.3 becomes 1 rather than 0.
std::optional<QRect> ContentView::usableFrame(const std::vector<double>& frame) {
    if (frame.size() != 4) return std::nullopt;
    for (double v : frame)
        if (!std::isfinite(v) || std::abs(v) > kFrameLimit) return std::nullopt;
    if (frame[2] <= 0 || frame[3] <= 0) return std::nullopt;
    return QRect(int(std::lround(frame[0])), int(std::lround(frame[1])),
                 int(std::max(1L, std::lround(frame[2]))), int(std::max(1L, std::lround(frame[3]))));
}

void ContentView::showStage() {
    const bool in = entered();
    // shownEntered_ is empty before the first call and then equals neither value, so the first
    // stage is built even when signed out.
    if (shownEntered_ == in) return;
    shownEntered_ = in;
    QWidget* content = centralWidget();
    // Each stage is built fresh: the login form's text and the pane view's
    // renderer link go with the view they belong to.
    delete login_;
    // Only the views go. A second pane's model stays, and showPanes() gives it a new view after
    // the next sign-in.
    dropPaneViews();
    if (in) {
        showPanes();
        content->setMinimumSize(kChartMinSize);
        // The login stage's fixed size set the maximum as well, so it has to be lifted for the
        // chart to be resizable.
        content->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    } else {
        login_ = new LoginView(*model_, content);
        content->layout()->addWidget(login_);
        content->setFixedSize(kLoginSize);
    }
    Q_EMIT stageChanged();
}

void ContentView::showEvent(QShowEvent* e) {
    QMainWindow::showEvent(e);
    // Show events also come after hiding or minimising; only the first one restores and registers.
    if (appeared_) return;
    appeared_ = true;
    firstAppearance();
}

// Takes the next saved record, if there is one, and applies it to the first pane. The record stays
// in the box, because its second pane and frame are used later.
void ContentView::firstAppearance() {
    if (!wsBox_->claimed) {
        wsBox_->claimed = true;
        wsBox_->rec = store_.claimNext();
        if (wsBox_->rec) {
            model_->applyRestore(wsBox_->rec->primary);
            if (wsBox_->rec->split) splitFrac_ = *wsBox_->rec->split;
        }
    }
    wsBox_->primary = model_.get();
    wsBox_->split = splitFrac_;
    // Registered only after the record, model and split are set, so the store gets a filled box.
    store_.registerWindow(wsBox_);
    // Tests whether a stage has been built at all, not which one. If the session is still loading,
    // enteredChanged() does this work later.
    if (shownEntered_) {
        applyWindowStage(0);
        if (entered()) restoreWorkspaceBits();
    }
    if (shared_.announcements) shared_.announcements->start();
    if (shared_.updater) shared_.updater->start();
}

// Signals that come before the session is loaded, or that leave the stage as it is, end here.
void ContentView::stageMayHaveChanged() {
    if (!model_->auth().isLoaded() || shownEntered_ == entered()) return;
    enteredChanged();
}

void ContentView::enteredChanged() {
    // Leaving the chart for the login screen: the chart's frame is where the
    // window goes back to after the next sign-in, as a desktop window would.
    if (shownEntered_ == true && !entered() && appeared_ && isVisible())
        chartFrameBeforeSignOut_ = geometry();
    // Must come after the frame is noted above, as it updates shownEntered_ and changes the
    // content's size limits.
    showStage();
    if (!appeared_) return;
    applyWindowStage(0);
    if (entered()) restoreWorkspaceBits();
}

// Runs after each change to the chart stage. The second pane is restored only when none is open
// and at most three panes are live; the other windows are opened once per process.
void ContentView::restoreWorkspaceBits() {
    if (!dualModel_ && wsBox_->rec && wsBox_->rec->dual &&
        AppModel::liveCount() <= kMaxLivePanes - 1)
        attachDual(wsBox_->rec->dual);
    if (store_.didSpawn()) return;
    // Set before any window is opened, so that a new window reaching this point does not open
    // more.
    store_.setDidSpawn(true);
    // Only as many windows as keep the process within its four live panes;
    // each new window's pane counts itself when it is made.
    const int saved = int(store_.records().size()) - store_.claimIdx();
    const int room = 4 - AppModel::liveCount();
    // With 3 records, a claim index of 1 and 2 live panes, saved and room are both 2, so two
    // windows open. A negative result opens none.
    const int n = std::min(saved, room);
    for (int i = 0; i < n; ++i)
        if (shared_.openWindow) shared_.openWindow(nullptr);
}

MainView* ContentView::makePane(AppModel& model) {
    auto* pane = new MainView(model, MainView::Options{shared_.chart}, centralWidget());
    pane->setDualLink(dualLink_.get());
    pane->openWindow = [this] {
        if (shared_.openWindow) shared_.openWindow(this);
    };
    pane->onToggleDual = [this] { toggleDual(); };
    return pane;
}

// The pointers are QPointers: a view already destroyed along with the split reads as null, and
// deleting null does nothing.
void ContentView::dropPaneViews() {
    delete split_;
    delete dualView_;
    delete main_;
}

// Builds only the views that are missing, so it serves the first display as well as a change from
// one pane to two or back.
void ContentView::showPanes() {
    QWidget* content = centralWidget();
    if (!main_) main_ = makePane(*model_);
    if (dualModel_) {
        if (!dualView_) dualView_ = makePane(*dualModel_);
        if (!split_) {
            split_ = new DualSplit(main_, dualView_, content);
            split_->setFrac(splitFrac_);
            // During a drag only the member follows; the setting and the workspace box are written
            // when the drag ends.
            split_->onFracDragged = [this](double f) { splitFrac_ = f; };
            split_->onFracDragEnded = [this](double f) {
                splitFrac_ = f;
                model_->userDefaults().setValue(kSplitKey, f);
                wsBox_->split = f;
            };
            split_->onFracReset = [this] {
                splitFrac_ = 0.5;
                model_->userDefaults().setValue(kSplitKey, 0.5);
                wsBox_->split = 0.5;
            };
            content->layout()->addWidget(split_);
            split_->show();
        }
        main_->setDualActive(true);
        dualView_->setDualActive(true);
        return;
    }
    if (content->layout()->indexOf(main_) < 0) {
        main_->setParent(content);
        content->layout()->addWidget(main_);
    }
    // Changing a widget's parent hides it, so it has to be shown again.
    main_->show();
    main_->setDualActive(false);
}

void ContentView::setPageKind(PresenceReporter& reporter, const QString& kind) {
    if (reporter.pageKind() == kind) return;
    reporter.setPageKind(kind);
    // Sends the new kind at once; an unchanged kind has returned above without a message.
    if (reporter.started()) reporter.send(PresenceReporter::Action::Heartbeat);
}

// The second pane's tab id is the first one's with a "d" added, set only while its presence
// reporter has not started.
void ContentView::attachDual(const std::optional<PaneState>& pane) {
    auto dual = std::make_unique<AppModel>(pane, shared_.env);
    if (!dual->presence().started())
        dual->presence().setTabId(model_->presence().tabId() + QLatin1Char('d'));
    setPageKind(dual->presence(), kPageDual);
    setPageKind(model_->presence(), kPageDual);
    // showPanes() looks at dualModel_ to choose between one pane and two, so the model is stored
    // before that call.
    dualModel_ = std::move(dual);
    wsBox_->dual = dualModel_.get();
    dualLink_->setPrimary(model_.get());
    dualLink_->setSecondary(dualModel_.get());
    if (shownEntered_ == true) showPanes();
}

void ContentView::toggleDual() {
    if (closed_) return;
    if (!dualModel_) {
        if (AppModel::liveCount() > kMaxLivePanes - 1) {
            model_->setConnLimited(true);
            // The model is the timer's context, so the call is dropped if the model is destroyed
            // before the banner's time is up.
            QTimer::singleShot(kConnLimitedMs, model_.get(), [m = model_.get()] { m->setConnLimited(false); });
            return;
        }
        attachDual(std::nullopt);
        return;
    }
    // The reference stays valid after the pointer moves to retired_, since the object itself does
    // not move; it is used again below.
    AppModel& closing = *dualModel_;
    closing.shutdown();
    // The right pane's view goes before its model; it may be the one whose
    // split button is being pressed, so both go on the next turn.
    retired_.push_back(std::move(dualModel_));
    QPointer<DualSplit> oldSplit = split_;
    split_ = nullptr;
    dualView_ = nullptr;
    if (oldSplit) {
        // dualModel_ is empty by now, so this takes the single-pane path and moves main_ into the
        // content before the old split is deleted.
        showPanes();
        oldSplit->hide();
    }
    QTimer::singleShot(0, this, [this, oldSplit] {
        // The view first, then the model it reads.
        delete oldSplit.data();
        retired_.clear();
    });
    wsBox_->dual = nullptr;
    dualLink_->setSyncOn(false);
    DualSync::forget(*model_);
    DualSync::forget(closing);
    dualLink_->setPrimary(nullptr);
    dualLink_->setSecondary(nullptr);
    setPageKind(model_->presence(), kPageSingle);
    if (main_) main_->setDualLink(dualLink_.get());
}

// Even attempt 0 runs on a later turn of the event loop, not inside this call. The 13 attempts are
// 250 ms apart, so the last comes about 3 s after the first.
void ContentView::applyWindowStage(int attempt) {
    QTimer::singleShot(attempt == 0 ? 0 : kPlacementRetryMs, this,
                       [this, attempt] { placementAttempt(attempt); });
}

// The first case that fits wins: centring for login, then the frame from before a sign-out, the
// cascade from another window, and the saved frame. Filling the screen is the fallback.
void ContentView::placementAttempt(int attempt) {
    if (closed_) return;
    ++placementAttemptsRun_;
    const bool in = entered();
    // Only this window is ever moved; until it has a platform window and a
    // screen, try again a little later.
    QScreen* screen = windowHandle() != nullptr && isVisible() ? windowHandle()->screen() : nullptr;
    if (screen == nullptr && windowHandle() != nullptr && isVisible())
        screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        if (attempt < kPlacementAttempts - 1) applyWindowStage(attempt + 1);
        return;
    }
    if (!in) {
        adjustSize();
        QRect frame = geometry();
        frame.moveCenter(screen->availableGeometry().center());
        setGeometry(frame);
    } else if (chartFrameBeforeSignOut_) {
        const QRect frame = *chartFrameBeforeSignOut_;
        // Used once; a later sign-out stores a new frame.
        chartFrameBeforeSignOut_.reset();
        if (onSomeScreen(frame))
            setGeometry(frame);
        else
            fill(screen);
    } else if (cascadeFrom_ && !restoreFrameApplied_ && !wsBox_->rec) {
        setGeometry(cascaded(*cascadeFrom_, screen->availableGeometry()));
        cascadeFrom_.reset();
    } else if (restoreFrameApplied_ || !wsBox_->rec) {
        // The saved frame was already used, or there is no record.
        fill(screen);
    } else if (const std::optional<QRect> saved = usableFrame(wsBox_->rec->frame); !saved) {
        fill(screen);
    } else {
        // Set even when the saved frame is on no screen, so it is not tried again.
        restoreFrameApplied_ = true;
        if (onSomeScreen(*saved))
            setGeometry(*saved);
        else fill(screen);
    }
    Q_EMIT placed();
}

void ContentView::fill(QScreen* screen) { setGeometry(screen->availableGeometry()); }

// Any overlap with a screen's available area is enough; the frame need not fit inside it.
bool ContentView::onSomeScreen(const QRect& frame) {
    const QList<QScreen*> screens = QGuiApplication::screens();
    return std::any_of(screens.begin(), screens.end(),
                       [&](const QScreen* s) { return s->availableGeometry().intersects(frame); });
}

// A window at (0, 0) that fills a 1920 x 1080 screen moves to (32, 32) and shrinks to 1888 x 1048,
// keeping its right and bottom edges on the screen.
QRect ContentView::cascaded(const QRect& from, const QRect& screen) {
    QRect r = from.translated(kCascadeStep, kCascadeStep);
    if (!screen.isValid()) return r;
    // A window that filled the screen gives up the offset from its size; one
    // that lay off the screen comes back onto it.
    if (!screen.intersects(r)) r.moveTopLeft(screen.topLeft() + QPoint(kCascadeStep, kCascadeStep));
    r.setRight(std::min(r.right(), screen.right()));
    r.setBottom(std::min(r.bottom(), screen.bottom()));
    return r;
}

void ContentView::closeEvent(QCloseEvent* e) {
    shutDownPanes();
    QMainWindow::closeEvent(e);
}

// Reached from both closeEvent() and the destructor; closed_ makes the second call do nothing.
void ContentView::shutDownPanes() {
    if (closed_) return;
    closed_ = true;
    // The window leaves the store while the models its box points to are still running.
    store_.unregisterWindow(*wsBox_);
    if (dualModel_) dualModel_->shutdown();
    model_->shutdown();
}

}  // namespace velmora
