#include "ShellTestSupport.h"
#include "shell/PaneToolbar.h"

#include <QAction>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QTimer>

namespace velmora::test {
namespace {
namespace VELMORA_UNITY_ID {

class Windows : public ShellTest {
protected:
    static QRect available() { return QGuiApplication::primaryScreen()->availableGeometry(); }

    static bool fills(const ContentView& w) {
        return waitFor([&] { return w.geometry() == available(); });
    }
    static bool centredLogin(const ContentView& w) {
        return waitFor([&] {
            return w.centralWidget()->size() == ContentView::kLoginSize &&
                   std::abs(w.geometry().center().x() - available().center().x()) <= 1 &&
                   std::abs(w.geometry().center().y() - available().center().y()) <= 1;
        });
    }

    void saveRecords(const std::vector<WindowRecord>& records) {
        defaults_->setValue(WorkspaceStore::kKey, QString::fromUtf8(WorkspaceStore::encode(records)));
        reopenStore();
    }

    static WindowRecord record(std::vector<double> frame, const QString& symbol) {
        WindowRecord r;
        r.frame = std::move(frame);
        r.primary = PaneState{symbol, 5, QStringLiteral("ETF")};
        return r;
    }

    void signInThroughForm(ContentView& w) {
        ASSERT_TRUE(waitFor([&] { return w.loginView() != nullptr; }));
        w.loginView()->emailField()->setText(kTrader.email);
        w.loginView()->passwordField()->setText(kTrader.password);
        w.loginView()->submit();
        ASSERT_TRUE(waitFor([&] { return w.mainView() != nullptr; }));
    }
};

TEST_F(Windows, FirstStartShowsTheLoginCentredThenTheChartFillsTheScreen) {
    ContentView* w = app().openWindow();
    ASSERT_TRUE(placed(*w));
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Velmora"));
    ASSERT_TRUE(centredLogin(*w));
    signInThroughForm(*w);
    EXPECT_TRUE(fills(*w));
    EXPECT_FALSE(w->restoreFrameApplied());
    EXPECT_GE(w->centralWidget()->minimumWidth(), ContentView::kChartMinSize.width());
}

TEST_F(Windows, StoredWorkspaceReopensItsWindowsAtTheirFramesOrFilling) {
    auth_ = makeAuth(true);
    signInAuth();
    const std::vector<double> good{120, 90, 900, 640};
    saveRecords({record(good, QStringLiteral("ES")),
                 record({10, 10, 800}, QStringLiteral("NQ")),  // three numbers
                 record({1e300, 0, 800, 600}, QStringLiteral("AAPL"))});
    const int liveBefore = AppModel::liveCount();
    ContentView* first = app().openWindow();
    ASSERT_TRUE(waitFor([&] { return app().windows().size() == 3; }));
    EXPECT_EQ(AppModel::liveCount(), liveBefore + 3);
    ASSERT_TRUE(waitFor([&] { return first->geometry() == QRect(120, 90, 900, 640); }));
    EXPECT_TRUE(first->restoreFrameApplied());
    for (ContentView* w : app().windows()) {
        ASSERT_TRUE(waitFor([&] { return w->entered(); }));
        if (w == first) continue;
        EXPECT_TRUE(fills(*w));
        EXPECT_FALSE(w->restoreFrameApplied() && w->geometry() != available());
    }
    // The restored panes show the saved symbols.
    QStringList symbols;
    for (ContentView* w : app().windows()) {
        ASSERT_TRUE(waitFor([&] { return !w->model().currentSymbol().isEmpty(); }));
        symbols << w->model().currentSymbol();
    }
    symbols.sort();
    EXPECT_EQ(symbols, (QStringList{QStringLiteral("AAPL"), QStringLiteral("ES"), QStringLiteral("NQ")}));

    // Sign out and in: the login centred, then back at the frame the
    // window had before the sign-out.
    first->model().signOut();
    ASSERT_TRUE(centredLogin(*first));
    signInThroughForm(*first);
    EXPECT_TRUE(waitFor([&] { return first->geometry() == QRect(120, 90, 900, 640); }));
}

// Signing out takes every window to the login screen; signing in again puts
// each one back where it stood with the size it had, as a desktop window
// would, not all filling the screen at one spot.
TEST_F(Windows, AfterSignOutAndInEveryWindowIsBackWhereItWas) {
    auth_ = makeAuth(true);
    signInAuth();
    ContentView* first = app().openWindow();
    ASSERT_TRUE(waitFor([&] { return first->entered() && first->mainView() != nullptr; }));
    ASSERT_TRUE(fills(*first));
    ASSERT_TRUE(app().newWindow(first));
    ASSERT_TRUE(waitFor([&] { return app().windows().size() == 2; }));
    ContentView* second = app().windows().back();
    ASSERT_TRUE(waitFor([&] { return second->entered() && placed(*second); }));
    const QRect a = available();
    const QRect frames[] = {QRect(a.topLeft() + QPoint(40, 30), QSize(900, 640)),
                            QRect(a.topLeft() + QPoint(700, 260), QSize(820, 600))};
    ContentView* windows[] = {first, second};
    for (int i = 0; i < 2; ++i) {
        // The second window's own placement may still be on its way.
        ASSERT_TRUE(waitFor([&] {
            if (windows[i]->geometry() != frames[i]) windows[i]->setGeometry(frames[i]);
            return windows[i]->geometry() == frames[i];
        }));
    }
    QTest::qWait(ContentView::kPlacementRetryMs);
    ASSERT_EQ(first->geometry(), frames[0]);
    ASSERT_EQ(second->geometry(), frames[1]);

    first->model().signOut();
    for (ContentView* w : windows) ASSERT_TRUE(centredLogin(*w));
    shot(*second, QStringLiteral("windows-signed-out"));
    signInThroughForm(*first);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(waitFor([&] { return windows[i]->entered() && windows[i]->mainView(); }));
        EXPECT_TRUE(waitFor([&] { return windows[i]->geometry() == frames[i]; }))
            << windows[i]->geometry().x() << "," << windows[i]->geometry().y() << " "
            << windows[i]->geometry().width() << "x" << windows[i]->geometry().height();
    }
    // And they stay there: no later placement moves them.
    QTest::qWait(2 * ContentView::kPlacementRetryMs);
    EXPECT_EQ(first->geometry(), frames[0]);
    EXPECT_EQ(second->geometry(), frames[1]);
    // A picture of the desktop: both windows where they were.
    QImage desktop(a.size(), QImage::Format_RGB32);
    desktop.fill(Qt::darkGray);
    {
        QPainter p(&desktop);
        for (int i = 0; i < 2; ++i)
            p.drawPixmap(frames[i].topLeft() - a.topLeft(), windows[i]->grab());
    }
    desktop.save(QStringLiteral(VELMORA_TEST_OUTPUT_DIR "/windows-back-after-sign-in.png"));
}

// File > Close Window (Ctrl+W) closes the window it is pressed in, as its
// close button does: its pane shuts down and leaves the store; the other
// window and the program go on.
TEST_F(Windows, CloseWindowClosesTheWindowItIsPressedIn) {
    auth_ = makeAuth(true);
    signInAuth();
    ContentView* first = app().openWindow();
    ASSERT_TRUE(waitFor([&] { return first->entered() && first->mainView() != nullptr; }));
    ASSERT_TRUE(app().newWindow(first));
    ASSERT_TRUE(waitFor([&] { return app().windows().size() == 2; }));
    ContentView* second = app().windows().back();
    ASSERT_TRUE(waitFor([&] { return second->entered() && placed(*second); }));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(second));

    QMenu* file = nullptr;
    for (QAction* a : second->menuBar()->actions())
        if (a->text() == QStringLiteral("File")) file = a->menu();
    ASSERT_NE(file, nullptr);
    QStringList items;
    QAction* close = nullptr;
    for (QAction* a : file->actions()) {
        items << (a->isSeparator() ? QStringLiteral("-") : a->text());
        if (a->text() == QStringLiteral("Close Window")) close = a;
    }
    EXPECT_EQ(items, (QStringList{QStringLiteral("New Window"), QStringLiteral("Close Window"),
                                  QStringLiteral("-"), QStringLiteral("Quit")}));
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_W));

    const int live = AppModel::liveCount();
    QPointer<ContentView> guard(second);
    second->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(second));
    QTest::keyClick(second->mainView(), Qt::Key_W, Qt::ControlModifier);
    ASSERT_TRUE(waitFor([&] { return guard.isNull(); }));
    EXPECT_EQ(AppModel::liveCount(), live - 1);
    ASSERT_EQ(app().windows().size(), 1u);
    EXPECT_EQ(app().windows().front(), first);
    EXPECT_TRUE(first->isVisible());
    ASSERT_EQ(store_->boxes().size(), 1u);
    EXPECT_EQ(store_->boxes().front().get(), &first->workspaceBox());
    // The plain "w" still belongs to the pane (its HF waveform switch).
    const bool waveform = first->model().config().hfLateralEnabled;
    first->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(first));
    QTest::keyClick(first->mainView(), Qt::Key_W);
    EXPECT_TRUE(waitFor([&] { return first->model().config().hfLateralEnabled != waveform; }));
    EXPECT_TRUE(first->isVisible());
}

// Ctrl+W in the last window ends the program as its close button does: the
// event loop returns by itself, not by the test's safety stop.
TEST_F(Windows, CloseWindowInTheLastWindowEndsTheProgram) {
    ContentView* w = app().openWindow();
    ASSERT_TRUE(placed(*w));
    ASSERT_TRUE(QGuiApplication::quitOnLastWindowClosed());
    QPointer<ContentView> guard(w);
    bool stoppedByTest = false;
    QTimer safety;
    safety.setSingleShot(true);
    QObject::connect(&safety, &QTimer::timeout, [&] {
        stoppedByTest = true;
        QCoreApplication::quit();
    });
    safety.start(15'000);
    QTimer::singleShot(0, w, [w] {
        w->activateWindow();
        if (QTest::qWaitForWindowActive(w)) QTest::keyClick(w, Qt::Key_W, Qt::ControlModifier);
    });
    QApplication::exec();
    EXPECT_FALSE(stoppedByTest);
    EXPECT_TRUE(waitFor([&] { return guard.isNull(); }));
}

TEST_F(Windows, AStoredWorkspaceNeverOpensMoreThanFourPanes) {
    auth_ = makeAuth(true);
    signInAuth();
    std::vector<WindowRecord> records;
    for (int i = 0; i < 6; ++i) records.push_back(record({}, QStringLiteral("NQ")));
    saveRecords(records);
    const int liveBefore = AppModel::liveCount();
    ASSERT_EQ(liveBefore, 0);
    app().openWindow();
    ASSERT_TRUE(waitFor([&] { return app().windows().size() == 4; }));
    QTest::qWait(300);
    EXPECT_EQ(app().windows().size(), 4u);
    EXPECT_EQ(AppModel::liveCount(), 4);
    // "New Window" at four live panes opens nothing.
    EXPECT_FALSE(app().newWindow());
    EXPECT_EQ(app().windows().size(), 4u);
}

TEST_F(Windows, NewWindowOpensWhileAtMostThreePanesAreLive) {
    ASSERT_EQ(AppModel::liveCount(), 0);
    app().openWindow();
    for (int live = 1; live <= 3; ++live) {
        EXPECT_EQ(AppModel::liveCount(), live);
        EXPECT_TRUE(app().newWindow()) << live;
    }
    EXPECT_EQ(AppModel::liveCount(), 4);
    EXPECT_FALSE(app().newWindow());
}

// A window opened from a window (the toolbar's "+", "New Window" in its
// menu) opens a step down and right of it, so that the trader sees a new
// window rather than the pane starting over; one opened from one that fills
// the screen gives up that step from its size.
TEST_F(Windows, ANewWindowOpensOffsetFromTheWindowItCameFrom) {
    auth_ = makeAuth(true);
    signInAuth();
    ContentView* first = app().openWindow();
    ASSERT_TRUE(waitFor([&] { return first->entered() && first->mainView() != nullptr; }));
    ASSERT_TRUE(fills(*first));
    const int step = ContentView::kCascadeStep;

    // From the toolbar's "+" of the first window.
    QTest::mouseClick(first->mainView()->toolbar()->icon(QStringLiteral("plus")), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return app().windows().size() == 2; }));
    ContentView* second = app().windows().back();
    ASSERT_TRUE(waitFor([&] { return second->entered() && placed(*second); }));
    const QRect a = available();
    EXPECT_TRUE(waitFor([&] {
        return second->geometry() == QRect(a.topLeft() + QPoint(step, step), a.bottomRight());
    })) << second->geometry().x()
        << "," << second->geometry().y() << " " << second->geometry().width() << "x"
        << second->geometry().height();

    // From the menu of a window that does not fill the screen: the same
    // size, a step away.
    second->setGeometry(QRect(a.topLeft() + QPoint(100, 80), QSize(900, 640)));
    ASSERT_TRUE(waitFor([&] { return second->geometry().size() == QSize(900, 640); }));
    const QRect from = second->geometry();
    ASSERT_TRUE(app().newWindow(second));
    ASSERT_TRUE(waitFor([&] { return app().windows().size() == 3; }));
    ContentView* third = app().windows().back();
    ASSERT_TRUE(waitFor([&] { return third->entered() && placed(*third); }));
    EXPECT_TRUE(waitFor([&] { return third->geometry() == from.translated(step, step); }));

    // A window far off the screen opens a new one on it.
    EXPECT_EQ(ContentView::cascaded(QRect(-5000, -5000, 800, 600), a),
              QRect(a.topLeft() + QPoint(step, step), QSize(800, 600)).intersected(a));
}

TEST_F(Windows, ClosingAWindowShutsItsPaneDownAndLeavesTheStore) {
    ContentView* w = app().openWindow();
    ASSERT_TRUE(placed(*w));
    ASSERT_EQ(store_->boxes().size(), 1u);
    const int live = AppModel::liveCount();
    QPointer<ContentView> guard(w);
    w->close();
    ASSERT_TRUE(waitFor([&] { return guard.isNull(); }));
    EXPECT_EQ(AppModel::liveCount(), live - 1);
    EXPECT_TRUE(store_->boxes().empty());
}

TEST_F(Windows, QuittingSavesTheOpenWindowsFramesAndPanes) {
    auth_ = makeAuth(true);
    signInAuth();
    ContentView* w = app().openWindow();
    ASSERT_TRUE(waitFor([&] { return w->entered() && !w->model().currentSymbol().isEmpty(); }));
    ASSERT_TRUE(fills(*w));
    w->setGeometry(200, 150, 1000, 700);
    ASSERT_TRUE(waitFor([&] { return w->geometry() == QRect(200, 150, 1000, 700); }));
    app().saveWorkspace();
    const auto saved = WorkspaceStore::decode(defaults_->value(WorkspaceStore::kKey).toString().toUtf8());
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].frame, (std::vector<double>{200, 150, 1000, 700}));
    EXPECT_EQ(saved[0].primary.symbol, w->model().currentSymbol());
}

TEST(WindowFrames, OnlyFourFiniteNumbersWithAPositiveSizeWithinReachPlaceAWindow) {
    struct Case {
        std::vector<double> frame;
        bool usable;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {{0, 0, 800, 600}, true},     {{-500, 20, 800, 600}, true},
        {{0, 0, 800}, false},         {{0, 0, 800, 600, 1}, false},
        {{}, false},                  {{0, 0, 0, 600}, false},
        {{0, 0, 800, -1}, false},     {{nan, 0, 800, 600}, false},
        {{1e300, 0, 800, 600}, false}, {{0, 0, 2e6, 600}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ContentView::usableFrame(c.frame).has_value(), c.usable) << c.frame.size();
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora::test
