// Every panel the program puts over a chart pane, closed every way a user
// can close it: its own button, a click outside, the toolbar, a hotkey, and
// the pane or window going while it is open. The panels are the program's
// own, made by its factories, in the real pane view of a real window.

#include "AppPanels.h"
#include "ShellTestSupport.h"

#include "panels/Gex3DModal.h"
#include "settings/AccountPanel.h"
#include "shell/FloatingPanel.h"
#include "shell/PaneNotices.h"
#include "shell/PaneToolbar.h"
#include "shell/PanelRegistry.h"
#include "state/PaneCompanions.h"

#include <QAbstractButton>
#include <QPointer>
#include <QTest>

#include <functional>

namespace velmora::test {
namespace {
namespace VELMORA_UNITY_ID {

class PanelClosing : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        installAppPanels();
    }

    void TearDown() override {
        ShellTest::TearDown();
        PanelRegistry::set({});
    }

    // A press and release where the user clicks: the window hands it to
    // whatever is on top at that point.
    static void clickAt(QWidget* widget, QPoint local) {
        QWidget* top = widget->window();
        QTest::mouseClick(top->windowHandle(), Qt::LeftButton, {}, widget->mapTo(top, local));
    }

    static QPoint centreOf(QWidget* widget) { return widget->rect().center(); }

    // The turn after a close: whatever was deferred has run.
    static void nextTurn() {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }

    // The pane agrees with itself: its 3D flag, the modal, the toolbar icon
    // and the model's build switch.
    static void expectGex3DConsistent(MainView& pane, const char* when) {
        const bool open = pane.gex3DOpen();
        EXPECT_EQ(pane.gex3DPanel() != nullptr, open) << when;
        EXPECT_EQ(pane.toolbar()->icon(QStringLiteral("cube"))->active(), open) << when;
        if (pane.gex3DPanel() != nullptr) {
            EXPECT_TRUE(pane.gex3DPanel()->isVisible()) << when;
            EXPECT_TRUE(pane.model()->gex3DActive()) << when;
        } else {
            EXPECT_FALSE(pane.model()->gex3DActive()) << when;
        }
    }

    static Gex3DModal* openGex3D(MainView& pane) {
        pane.setGex3DOpen(true);
        auto* modal = qobject_cast<Gex3DModal*>(pane.gex3DPanel());
        EXPECT_NE(modal, nullptr);
        if (modal != nullptr) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(modal->window()));
        }
        return modal;
    }
};

// A floating panel or the account card, and the ways it closes.
struct PanelCase {
    const char* name;
    std::function<void(AppModel&, bool)> setOpen;
    std::function<bool(const AppModel&)> isOpen;
    std::function<QWidget*(const MainView&)> panel;
    const char* toolbarIcon;
    std::optional<Qt::Key> hotkey;  // a key that closes it besides Esc
    bool escCloses;
};

const std::vector<PanelCase>& panelCases() {
    static const std::vector<PanelCase> cases = {
        {"settings", [](AppModel& m, bool on) { m.setConfigPanelOpen(on); },
         [](const AppModel& m) { return m.configPanelOpen(); },
         [](const MainView& p) { return p.configPanel(); }, "gearshape", std::nullopt, true},
        {"templates", [](AppModel& m, bool on) { m.setTemplatesPanelOpen(on); },
         [](const AppModel& m) { return m.templatesPanelOpen(); },
         [](const MainView& p) { return p.templatesPanel(); }, "bookmark", Qt::Key_T, true},
        {"account", [](AppModel& m, bool on) { m.setAccountPanelOpen(on); },
         [](const AppModel& m) { return m.accountPanelOpen(); },
         [](const MainView& p) { return p.accountPanel(); }, "person.crop.circle", std::nullopt,
         true},
        {"simulator",
         [](AppModel& m, bool on) {
             if (on) m.updateConfig([](GexConfig& c) { c.simEnabled = true; });
             m.setSimPanelOpen(on);
         },
         [](const AppModel& m) { return m.simPanelOpen() && m.config().simEnabled; },
         [](const MainView& p) { return p.simPanel(); }, "dollarsign.circle", Qt::Key_Dollar,
         false},
    };
    return cases;
}

// The panel's own close button, wherever the panel keeps it.
QAbstractButton* closeButtonOf(QWidget* panel) {
    if (auto* floating = qobject_cast<FloatingPanel*>(panel)) return floating->closeButton();
    if (auto* card = qobject_cast<AccountPanel*>(panel)) return card->closeButton();
    return nullptr;
}

TEST_F(PanelClosing, EveryPanelClosesFromItsButtonTheToolbarAndItsKeys) {
    ContentView& w = chartWindow();
    MainView& pane = *w.mainView();
    AppModel& m = w.model();

    enum class Way { OwnButton, ToolbarIcon, Escape, Hotkey };
    const std::pair<Way, const char*> ways[] = {{Way::OwnButton, "its close button"},
                                                {Way::ToolbarIcon, "the toolbar icon"},
                                                {Way::Escape, "Esc"},
                                                {Way::Hotkey, "its hotkey"}};
    for (const PanelCase& c : panelCases()) {
        for (const auto& [way, wayName] : ways) {
            if (way == Way::Escape && !c.escCloses) continue;
            if (way == Way::Hotkey && !c.hotkey) continue;
            SCOPED_TRACE(std::string(c.name) + " by " + wayName);
            c.setOpen(m, true);
            QPointer<QWidget> panel = c.panel(pane);
            ASSERT_NE(panel, nullptr);
            ASSERT_TRUE(waitFor([&] { return panel->isVisible(); }));

            switch (way) {
            case Way::OwnButton: {
                QAbstractButton* button = closeButtonOf(panel);
                ASSERT_NE(button, nullptr);
                ASSERT_TRUE(button->isVisible());
                QTest::mouseClick(button, Qt::LeftButton);
                break;
            }
            case Way::ToolbarIcon:
                QTest::mouseClick(pane.toolbar()->icon(QString::fromLatin1(c.toolbarIcon)),
                                  Qt::LeftButton);
                break;
            case Way::Escape:
                // Delivered to the panel itself, as when it has the focus.
                QTest::keyClick(panel, Qt::Key_Escape);
                break;
            case Way::Hotkey:
                QTest::keyClick(panel, *c.hotkey);
                break;
            }
            EXPECT_FALSE(c.isOpen(m));
            EXPECT_EQ(c.panel(pane), nullptr);
            EXPECT_TRUE(waitFor([&] { return panel.isNull(); }));

            // The pane goes on: the same panel opens anew.
            c.setOpen(m, true);
            ASSERT_NE(c.panel(pane), nullptr);
            EXPECT_NE(c.panel(pane), panel.data());
            c.setOpen(m, false);
            nextTurn();
        }
    }
}

// With the feed down its banner is up at the top of the pane, where a panel
// opens too: the panel's title bar, close button and grip stay the user's,
// and the banner stays in sight, beside or under the panel, or over a panel
// that fills the top band, just under its title bar.
TEST_F(PanelClosing, TheOutageBannerLeavesAPanelsTitleBarAndCloseButtonFree) {
    ContentView& w = chartWindow();
    MainView& pane = *w.mainView();
    AppModel& m = w.model();
    ASSERT_TRUE(waitFor([&] { return m.connected(); }));
    m.relay().reconnectBase = 0.2;
    m.relay().reconnectMax = 1;
    // A real outage: the relay goes away and stays away.
    relay_.server.close();
    relay_.server.dropAllWithoutClose();
    FeedBanner* banner = pane.feedBanner();
    ASSERT_TRUE(waitFor([&] { return !banner->isHidden(); }, 15'000));

    QWidget* top = w.window();
    const auto global = [&](QWidget* widget) {
        return QRect(widget->mapTo(top, QPoint(0, 0)), widget->size());
    };
    // Each panel as it opens by default, then stored larger than the pane:
    // shown filling it, across the whole top band.
    enum class Frame { byDefault, fillingThePane };
    for (const Frame frame : {Frame::byDefault, Frame::fillingThePane}) {
        for (const PanelCase& c : panelCases()) {
            if (c.name == std::string("account")) continue;  // a card, not a floating panel
            const std::string frameName = frame == Frame::byDefault ? "default" : "filling";
            SCOPED_TRACE(std::string(c.name) + ", " + frameName);
            c.setOpen(m, true);
            QPointer<QWidget> panel = c.panel(pane);
            ASSERT_NE(panel, nullptr);
            auto* floating = qobject_cast<FloatingPanel*>(panel.data());
            ASSERT_NE(floating, nullptr);
            if (frame == Frame::fillingThePane) {
                // Reopened from a stored frame far larger than the pane.
                const QString key = floating->storageKey();
                c.setOpen(m, false);
                nextTurn();
                defaults_->setValue(key, QVariantMap{{QStringLiteral("x"), 0.0}, {QStringLiteral("y"), 0.0},
                                                     {QStringLiteral("w"), 5000.0}, {QStringLiteral("h"), 5000.0}});
                c.setOpen(m, true);
                panel = c.panel(pane);
                ASSERT_NE(panel, nullptr);
                floating = qobject_cast<FloatingPanel*>(panel.data());
                ASSERT_NE(floating, nullptr);
            }
            ASSERT_TRUE(waitFor([&] { return panel->isVisible(); }));
            nextTurn();
            ASSERT_FALSE(banner->isHidden());
            if (frame == Frame::fillingThePane) {
                EXPECT_EQ(panel->width(), pane.width() - 16);
            }
            const QImage picture = top->grab().toImage();
            {
                const QString dir = QStringLiteral(VELMORA_TEST_OUTPUT_DIR "/app");
                QDir().mkpath(dir);
                EXPECT_TRUE(picture.save(dir + QStringLiteral("/outage-banner-%1-%2.png")
                                                   .arg(QString::fromLatin1(c.name), QString::fromStdString(frameName))));
            }

            const QRect bar = global(floating->titleBar());
            const QRect cross = global(floating->closeButton());
            // In sight: inside the window, not covered by the panel (over it
            // where they meet), and its sign drawn in the picture.
            const auto bannerShown = [&] {
                const QObjectList& order = pane.children();
                const bool covered = global(banner).intersects(global(panel)) &&
                                     order.indexOf(panel.data()) > order.indexOf(banner);
                return top->rect().contains(global(banner)) && !covered;
            };
            // Never over the panel's title bar, close button or grip.
            const auto controlsFree = [&] {
                return !global(banner).intersects(global(floating->titleBar())) &&
                       !global(banner).intersects(global(floating->closeButton())) &&
                       !global(banner).intersects(global(floating->resizeGrip()));
            };
            EXPECT_TRUE(bannerShown());
            EXPECT_TRUE(controlsFree());
            int yellow = 0;
            const QRect signArea = global(banner).intersected(picture.rect());
            for (int y = signArea.top(); y <= signArea.bottom(); ++y)
                for (int x = signArea.left(); x <= signArea.left() + 40 && x <= signArea.right(); ++x) {
                    const QColor px = picture.pixelColor(x, y);
                    yellow += px.red() > 200 && px.green() > 150 && px.blue() < 80;
                }
            EXPECT_GT(yellow, 10);
            // What the window hands a click at the title bar and the cross.
            QWidget* atCross = top->childAt(cross.center());
            EXPECT_TRUE(atCross == floating->closeButton() ||
                        floating->closeButton()->isAncestorOf(atCross));
            QWidget* atBar = top->childAt(bar.left() + 60, bar.center().y());
            EXPECT_TRUE(atBar == floating->titleBar() || floating->titleBar()->isAncestorOf(atBar));

            if (frame == Frame::byDefault) {
                // A drag by the title bar moves it, and back up under the banner's row.
                const QPoint before = panel->pos();
                QWindow* win = top->windowHandle();
                const auto drag = [&](QPoint from, QPoint delta) {
                    QTest::mousePress(win, Qt::LeftButton, {}, from);
                    for (int i = 1; i <= 6; ++i) QTest::mouseMove(win, from + delta * i / 6);
                    QTest::mouseRelease(win, Qt::LeftButton, {}, from + delta);
                    nextTurn();
                };
                const QPoint grab(bar.left() + 60, bar.center().y());
                drag(grab, QPoint(5, 40));
                EXPECT_EQ(panel->pos(), before + QPoint(5, 40));
                EXPECT_TRUE(bannerShown());
                EXPECT_TRUE(controlsFree());
                drag(grab + QPoint(5, 40), QPoint(-5, -40));
                EXPECT_EQ(panel->pos(), before);
                EXPECT_TRUE(bannerShown());
                EXPECT_TRUE(controlsFree());
            }
            // And its cross closes it.
            clickAt(floating->closeButton(), centreOf(floating->closeButton()));
            EXPECT_FALSE(c.isOpen(m));
            EXPECT_TRUE(waitFor([&] { return panel.isNull(); }));
            nextTurn();
        }
    }
}

TEST_F(PanelClosing, The3DViewClosesByItsCrossTheMarginAndEscape) {
    ContentView& w = chartWindow();
    MainView& pane = *w.mainView();
    struct Case {
        const char* way;
        std::function<void(Gex3DModal&)> close;
    };
    const Case cases[] = {
        {"its close button",
         [](Gex3DModal& modal) { QTest::mouseClick(modal.closeButton(), Qt::LeftButton); }},
        {"a click on the dimmed margin",
         [](Gex3DModal& modal) {
             const QRect card = modal.cardRect();
             clickAt(&modal, QPoint(card.left() / 2, card.center().y()));
         }},
        {"a click on the margin over the toolbar",
         [&](Gex3DModal& modal) {
             QWidget* cube = pane.toolbar()->icon(QStringLiteral("cube"));
             clickAt(&modal, modal.mapFrom(cube->window(), cube->mapTo(cube->window(), centreOf(cube))));
         }},
        {"Esc", [](Gex3DModal& modal) { QTest::keyClick(&modal, Qt::Key_Escape); }},
        {"Esc on its scene", [](Gex3DModal& modal) { QTest::keyClick(modal.sceneView(), Qt::Key_Escape); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.way);
        QPointer<Gex3DModal> modal = openGex3D(pane);
        ASSERT_NE(modal, nullptr);
        ASSERT_TRUE(pane.model()->gex3DActive());
        c.close(*modal);
        EXPECT_FALSE(pane.gex3DOpen());
        expectGex3DConsistent(pane, c.way);
        EXPECT_TRUE(waitFor([&] { return modal.isNull(); }));
    }
    // And once more open after all of that.
    ASSERT_NE(openGex3D(pane), nullptr);
    expectGex3DConsistent(pane, "reopened");
}

TEST_F(PanelClosing, QuickClicksOnThe3DIconLeaveThePaneConsistent) {
    ContentView& w = chartWindow();
    MainView& pane = *w.mainView();
    QWidget* cube = pane.toolbar()->icon(QStringLiteral("cube"));
    const QPoint at = centreOf(cube);

    // Clicks as fast as the window delivers them, no turn of the event loop
    // in between: the first opens the view over the toolbar, the next one
    // lands on its margin and closes it, and so on.
    for (int i = 1; i <= 5; ++i) {
        clickAt(cube, at);
        EXPECT_EQ(pane.gex3DOpen(), i % 2 == 1) << "after click " << i;
        expectGex3DConsistent(pane, "between quick clicks");
    }
    nextTurn();
    expectGex3DConsistent(pane, "after five quick clicks");

    // Double clicks, both while open and while closed.
    for (int i = 0; i < 4; ++i) {
        QTest::mouseDClick(pane.window()->windowHandle(), Qt::LeftButton, {},
                           cube->mapTo(cube->window(), at));
        expectGex3DConsistent(pane, "after a double click");
        nextTurn();
        expectGex3DConsistent(pane, "the turn after a double click");
    }

    // The icon's own signal twice in a row (a toggle and its undo).
    for (int i = 0; i < 3; ++i) {
        auto* button = static_cast<QAbstractButton*>(cube);
        const bool before = pane.gex3DOpen();
        button->click();
        button->click();
        EXPECT_EQ(pane.gex3DOpen(), before);
        expectGex3DConsistent(pane, "after a double toggle");
        nextTurn();
    }
    EXPECT_TRUE(waitFor([&] {
        return pane.findChildren<Gex3DModal*>().size() == (pane.gex3DOpen() ? 1 : 0);
    }));
}

TEST_F(PanelClosing, ClosingThePaneOrTheWindowWithThe3DViewOpen) {
    ContentView& w = chartWindow();
    // The right pane's 3D view open when the split closes.
    QTest::mouseClick(w.mainView()->toolbar()->icon(QStringLiteral("rectangle.split.2x1")),
                      Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return w.dualView() != nullptr; }));
    QPointer<MainView> right = w.dualView();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    QPointer<Gex3DModal> rightModal = openGex3D(*right);
    ASSERT_NE(rightModal, nullptr);
    // A settings panel over it too.
    right->model()->setConfigPanelOpen(true);
    ASSERT_NE(right->configPanel(), nullptr);
    clickAt(w.mainView()->toolbar()->icon(QStringLiteral("rectangle.split.2x1")),
            centreOf(w.mainView()->toolbar()->icon(QStringLiteral("rectangle.split.2x1"))));
    EXPECT_EQ(w.dualView(), nullptr);
    EXPECT_TRUE(waitFor([&] { return right.isNull() && rightModal.isNull(); }));
    expectGex3DConsistent(*w.mainView(), "after the split closed");

    // The left pane's 3D view, closed and then left open as the window goes.
    MainView& pane = *w.mainView();
    ASSERT_NE(openGex3D(pane), nullptr);
    pane.model()->setTemplatesPanelOpen(true);
    QPointer<QWidget> modal = pane.gex3DPanel();
    QTest::keyClick(modal, Qt::Key_Escape);
    ASSERT_NE(openGex3D(pane), nullptr);
    modal = pane.gex3DPanel();
    QPointer<ContentView> window(&w);
    w.close();  // the window deletes itself once closed
    EXPECT_TRUE(waitFor([&] { return window.isNull(); }));
    EXPECT_TRUE(modal.isNull());
    nextTurn();
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora::test
