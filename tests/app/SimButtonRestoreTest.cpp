// The simulator's "$" after a restart: the program's own windows (the real
// VelmoraApp, its workspace restored from the user defaults the last run
// wrote) and the panels the program plugs into them.

#include "AppPanels.h"

#include "ShellTestSupport.h"

#include "panels/SimPanel.h"
#include "shell/PaneToolbar.h"

#include <QTest>

namespace velmora::test {
namespace {
namespace VELMORA_UNITY_ID {

class SimButtonRestore : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        SimEngine::Environment env;
        env.folder = dir_.filePath(QStringLiteral("sim-restore"));
        env.futuresMarketOpen = [](std::int64_t) { return true; };
        sim_ = std::make_unique<SimEngine>(env);
        installAppPanels();
    }

    void TearDown() override {
        ShellTest::TearDown();
        PanelRegistry::set({});
    }

    VelmoraApp& run() {
        ContentView::Shared s = shared();
        s.chart.engine = sim_.get();
        app_ = std::make_unique<VelmoraApp>(s);
        return *app_;
    }

    // A first run with the simulator switched on in its window, quit; and
    // the next run's window, the workspace restored.
    ContentView& restarted() {
        run();
        ContentView& first = window();
        first.mainView()->model()->updateConfig([](GexConfig& c) { c.simEnabled = true; });
        app_->saveWorkspace();
        for (ContentView* w : app_->windows()) delete w;
        app_.reset();
        reopenStore();
        run();
        ContentView& w = window();
        EXPECT_TRUE(w.mainView()->model()->config().simEnabled);
        EXPECT_FALSE(w.mainView()->model()->simPanelOpen());
        return w;
    }

    // A window of the running program, its pane placed (signed in once).
    ContentView& window() {
        if (!auth_->localId()) signInAuth();
        ContentView* w = app_->openWindow();
        EXPECT_TRUE(waitFor([&] { return w->mainView() != nullptr && w->isVisible(); }));
        EXPECT_TRUE(placed(*w));
        EXPECT_TRUE(QTest::qWaitForWindowExposed(w));
        return *w;
    }

    static SimPanel* shownPanel(MainView& pane) {
        SimPanel* panel = pane.findChild<SimPanel*>();
        return panel != nullptr && panel->isVisible() ? panel : nullptr;
    }
};

// The first press of "$" (the key, or the toolbar's button) opens the
// simulator's panel: the simulator is on, only its panel was shut.
TEST_F(SimButtonRestore, TheFirstPressAfterARestoredWorkspaceOpensThePanel) {
    struct Case {
        const char* what;
        std::function<void(MainView&)> press;
    };
    const Case cases[] = {
        {"the key",
         [](MainView& pane) { QTest::keyClick(&pane, Qt::Key_Dollar, Qt::ShiftModifier); }},
        {"the toolbar's button",
         [](MainView& pane) {
             QTest::mouseClick(pane.toolbar()->icon(QStringLiteral("dollarsign.circle")),
                               Qt::LeftButton);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ContentView& w = restarted();
        MainView& pane = *w.mainView();
        AppModel& model = *pane.model();
        ASSERT_TRUE(waitFor([&] { return pane.isVisible() && pane.toolbar()->isVisible(); }));
        QTest::mouseMove(&pane, pane.rect().center());
        c.press(pane);
        EXPECT_TRUE(model.config().simEnabled);
        EXPECT_TRUE(model.simPanelOpen());
        EXPECT_TRUE(waitFor([&] { return shownPanel(pane) != nullptr; }));
        if (model.toast()) {
            EXPECT_EQ(model.toast()->title, QStringLiteral("Simulator"));
            EXPECT_EQ(model.toast()->detail, QStringLiteral("On"));
        }
        QTest::qWait(400);
        shot(w, QStringLiteral("sim-first-press-after-restore-") +
                    QString::fromLatin1(c.what).replace(u' ', u'-').remove(u'\''));

        // With the panel open, the key switches the simulator off as before.
        QTest::keyClick(&pane, Qt::Key_Dollar, Qt::ShiftModifier);
        EXPECT_FALSE(model.config().simEnabled);
        EXPECT_FALSE(model.simPanelOpen());
        for (ContentView* open : app_->windows()) delete open;
        app_.reset();
        reopenStore();
    }
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora::test
