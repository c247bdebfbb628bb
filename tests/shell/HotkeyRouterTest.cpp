// Single-key shortcuts in real windows: which pane a key reaches, what it
// switches and the toast it shows.

#include "ShellTestSupport.h"

#include "shell/DualSplit.h"
#include "shell/HotkeyRouter.h"
#include "shell/PaneToolbar.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>

using namespace Qt::StringLiterals;

namespace velmora::test {
namespace {
namespace VELMORA_UNITY_ID {

// The router behind these tests is shared by the whole process, so pane counts are compared with a
// starting value, and tests that open several windows delete them before going on.
class Hotkeys : public ShellTest {
protected:
    // Signs in only if nobody is signed in, so a second call in one test adds another window under
    // the same session. The checks are EXPECT because gtest's ASSERT macros can't be used in a
    // function that returns a value.
    ContentView& chartWindow() {
        if (!auth_->localId()) signInAuth();
        ContentView* w = app().openWindow();
        EXPECT_TRUE(waitFor([&] { return w->mainView() != nullptr && w->isVisible(); }));
        EXPECT_TRUE(placed(*w));
        w->setGeometry(QRect(w->geometry().topLeft(), QSize(1000, 700)));
        // A resize may take effect only after the window system has answered, so the width is
        // awaited before a test aims the pointer at the middle of anything.
        EXPECT_TRUE(waitFor([&] { return w->width() == 1000; }));
        return *w;
    }

    // The toolbar icon is a toggle: call this only on a window that is not split, as the same
    // click on a split one closes the right pane.
    static void split(ContentView& w) {
        QTest::mouseClick(w.mainView()->toolbar()->icon(QStringLiteral("rectangle.split.2x1")),
                          Qt::LeftButton);
        EXPECT_TRUE(waitFor([&] { return w.split() != nullptr; }));
    }

    // The outcome of the wait is not reported here; if the pointer never arrives, the caller's own
    // expectations have to show it.
    static void hover(QWidget* widget) {
        QTest::mouseMove(widget, widget->rect().center());
        // The window system tells of the pointer's arrival in its own time:
        // on a busy machine after more than one turn of the event loop.
        waitFor([&] { return widget->underMouse(); });
        QApplication::processEvents();
    }

    // No toast gives nullopt, while a toast without a detail gives its title followed by " / ", so
    // the two can't be confused.
    static std::optional<QString> toastOf(const AppModel& m) {
        if (!m.toast()) return std::nullopt;
        return m.toast()->title + QStringLiteral(" / ") + m.toast()->detail.value_or(QString());
    }

    // Counts the change signals sent while act runs. The lambda is connected without a context
    // object, so it is called directly during each signal, and it must be disconnected before
    // returning because it refers to the local counter.
    static int configWrites(AppModel& m, const std::function<void()>& act) {
        int writes = 0;
        const auto c = QObject::connect(&m, &AppModel::configChanged, [&] { ++writes; });
        act();
        QObject::disconnect(c);
        return writes;
    }
};

TEST_F(Hotkeys, PanesCountThemselvesWhileOnScreenAndHoldTheKeyMonitor) {
    const int base = HotkeyRouter::shared().paneCount();
    ContentView& w = chartWindow();
    EXPECT_EQ(HotkeyRouter::shared().paneCount(), base + 1);
    EXPECT_TRUE(w.mainView()->hotkeysInstalled());
    split(w);
    EXPECT_EQ(HotkeyRouter::shared().paneCount(), base + 2);
    hover(w.dualView());
    EXPECT_EQ(HotkeyRouter::shared().hoveredModel(), w.dualModel());
    // Leaving a pane that is no longer the hovered one clears nothing.
    HotkeyRouter::shared().hoverLeft(&w.model());
    EXPECT_EQ(HotkeyRouter::shared().hoveredModel(), w.dualModel());
    HotkeyRouter::shared().hoverLeft(w.dualModel());
    EXPECT_EQ(HotkeyRouter::shared().hoveredModel(), nullptr);
    // The pointer still rests on the right pane although the router was told it had left. Going
    // over the left pane first makes the return a real arrival, which the router hears of.
    hover(w.mainView());
    hover(w.dualView());
    // A guarded pointer, since closing the split may destroy the right pane's model; it then reads
    // as null instead of dangling.
    QPointer<AppModel> right = w.dualModel();
    // Closing again: the right pane leaves the screen and stops being the
    // hovered one (the widened left pane may take the pointer).
    QTest::mouseClick(w.mainView()->toolbar()->icon(QStringLiteral("rectangle.split.2x1")),
                      Qt::LeftButton);
    EXPECT_TRUE(waitFor([&] { return HotkeyRouter::shared().paneCount() == base + 1; }));
    EXPECT_NE(HotkeyRouter::shared().hoveredModel(), right.data());
    delete &w;
    EXPECT_EQ(HotkeyRouter::shared().paneCount(), base);
}

// One pane on screen gets the key wherever the pointer is. With two, in one window or in separate
// ones, only the hovered pane acts, and with none hovered neither does.
TEST_F(Hotkeys, AKeyActsOnlyOnThePaneUnderThePointerOnceTwoAreOnScreen) {
    enum class Layout { one, split, twoWindows };
    enum class Over { none, left, right };
    struct Case {
        Layout layout;
        Over over;
        bool leftActs, rightActs;
    };
    for (const Case& c : {Case{Layout::one, Over::none, true, false},
                          Case{Layout::one, Over::left, true, false},
                          Case{Layout::split, Over::right, false, true},
                          Case{Layout::split, Over::left, true, false},
                          Case{Layout::split, Over::none, false, false},
                          Case{Layout::twoWindows, Over::right, false, true},
                          Case{Layout::twoWindows, Over::none, false, false}}) {
        // The tens digit is the layout and the units digit the hovered pane: split with the
        // pointer over the right pane shows as 1 * 10 + 2 = 12.
        SCOPED_TRACE(int(c.layout) * 10 + int(c.over));
        ContentView& w = chartWindow();
        MainView* left = w.mainView();
        MainView* right = nullptr;
        ContentView* other = nullptr;
        if (c.layout == Layout::split) {
            split(w);
            right = w.dualView();
        } else if (c.layout == Layout::twoWindows) {
            other = &chartWindow();
            right = other->mainView();
        }
        // To hover nothing in a split, the pointer goes onto the divider, which belongs to neither
        // pane. In the other layouts the router is told that whichever model it holds has been
        // left.
        if (c.over == Over::left) hover(left);
        else if (c.over == Over::right) hover(right);
        else if (c.layout == Layout::split) hover(w.split()->divider());
        else HotkeyRouter::shared().hoverLeft(HotkeyRouter::shared().hoveredModel());

        AppModel& lm = *left->model();
        AppModel* rm = right != nullptr ? right->model() : nullptr;
        const bool leftBefore = lm.config().gexBubbles;
        const bool rightBefore = rm != nullptr && rm->config().gexBubbles;
        // The key is sent to the left pane in every case, so a change on the right shows that the
        // router chose the pane by hover, not by which widget received the key.
        QTest::keyClick(left, Qt::Key_G);
        EXPECT_EQ(lm.config().gexBubbles != leftBefore, c.leftActs);
        EXPECT_EQ(toastOf(lm).has_value(), c.leftActs);
        if (rm != nullptr) {
            EXPECT_EQ(rm->config().gexBubbles != rightBefore, c.rightActs);
            EXPECT_EQ(toastOf(*rm).has_value(), c.rightActs);
        }
        // Both windows go before the next case, otherwise their panes would still count and a
        // one-pane case would run with several on screen.
        delete other;
        delete &w;
    }
}

TEST_F(Hotkeys, ModifiersAndTextFieldsPassTheKeyOn) {
    ContentView& w = chartWindow();
    MainView* pane = w.mainView();
    AppModel& m = w.model();
    struct Case {
        Qt::KeyboardModifiers mods;
        bool acts;
    };
    for (const Case& c : {Case{Qt::NoModifier, true}, Case{Qt::ShiftModifier, true},
                          Case{Qt::ControlModifier, false}, Case{Qt::AltModifier, false},
                          Case{Qt::MetaModifier, false}}) {
        const bool before = m.config().gexBubbles;
        // The event is built by hand so that the handler's return value can be checked: true means
        // the key was used, false that it is passed on. Shift changes the text to a capital but
        // still acts.
        QKeyEvent e(QEvent::KeyPress, Qt::Key_G, c.mods,
                    c.mods & Qt::ShiftModifier ? QStringLiteral("G") : QStringLiteral("g"));
        EXPECT_EQ(pane->handleHotkey(&e), c.acts) << int(c.mods);
        EXPECT_EQ(m.config().gexBubbles != before, c.acts) << int(c.mods);
    }

    // A field being typed into keeps its letters.
    auto* field = new QLineEdit(pane);
    field->setGeometry(10, 60, 120, 24);
    field->show();
    // Qt gives keyboard focus only within the active window, so the window must be active before
    // the field can become the focus widget.
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    field->setFocus();
    ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == field; }));
    const bool before = m.config().gexBubbles;
    QTest::keyClick(field, Qt::Key_G);
    EXPECT_EQ(field->text(), QStringLiteral("g"));
    EXPECT_EQ(m.config().gexBubbles, before);
}

TEST_F(Hotkeys, EachKeyWritesItsSettingOnceAndToastsTheNewValue) {
    ContentView& w = chartWindow();
    MainView* pane = w.mainView();
    AppModel& m = w.model();
    struct Case {
        Qt::Key key;
        QString text;
        bool GexConfig::*setting;
        QString title;
    };
    for (const Case& c : {Case{Qt::Key_G, u"g"_s, &GexConfig::gexBubbles, u"GEX Dominance"_s},
                          Case{Qt::Key_H, u"h"_s, &GexConfig::hfBubbles, u"HF Dominance"_s},
                          Case{Qt::Key_D, u"d"_s, &GexConfig::dexEnabled, u"DEX Bars"_s},
                          Case{Qt::Key_W, u"w"_s, &GexConfig::hfLateralEnabled, u"HF Waveform"_s},
                          Case{Qt::Key_X, u"x"_s, &GexConfig::gexEnabled, u"GEX Bars"_s},
                          Case{Qt::Key_F, u"f"_s, &GexConfig::hfEnabled, u"HF Line"_s},
                          Case{Qt::Key_V, u"v"_s, &GexConfig::vwapEnabled, u"VWAP"_s},
                          Case{Qt::Key_I, u"i"_s, &GexConfig::vixEnabled, u"VIX"_s},
                          Case{Qt::Key_P, u"p"_s, &GexConfig::hfPressure, u"HF Pressure"_s},
                          Case{Qt::Key_O, u"o"_s, &GexConfig::oiEnabled, u"OI Waveform"_s}}) {
        // Two presses test both directions and leave the setting as it was: from off, the first
        // toasts On and the second Off.
        for (int round = 0; round < 2; ++round) {
            const bool after = !(m.config().*c.setting);
            const int writes = configWrites(m, [&] { QTest::keyClick(pane, c.key); });
            EXPECT_EQ(writes, 1) << c.text.toStdString();
            EXPECT_EQ(m.config().*c.setting, after) << c.text.toStdString();
            EXPECT_EQ(toastOf(m), c.title + (after ? u" / On"_s : u" / Off"_s));
        }
    }

    // Opening the templates panel is not a setting, so it toasts like the others but must write no
    // configuration.
    const int writes = configWrites(m, [&] { QTest::keyClick(pane, Qt::Key_T); });
    EXPECT_EQ(writes, 0);
    EXPECT_TRUE(m.templatesPanelOpen());
    EXPECT_EQ(toastOf(m), u"Templates / On"_s);

    QTest::keyClick(pane, Qt::Key_S);
    EXPECT_EQ(m.config().gexSource, u"INDEX"_s);
    EXPECT_EQ(toastOf(m), u"GEX Source / INDEX"_s);

    // One key drives both the simulator setting and its panel, and the second press has to take
    // both back.
    QTest::keyClick(pane, Qt::Key_Dollar, Qt::ShiftModifier);
    EXPECT_TRUE(m.config().simEnabled);
    EXPECT_TRUE(m.simPanelOpen());
    EXPECT_EQ(toastOf(m), u"Simulator / On"_s);
    QTest::keyClick(pane, Qt::Key_Dollar, Qt::ShiftModifier);
    EXPECT_FALSE(m.config().simEnabled);
    EXPECT_FALSE(m.simPanelOpen());
    EXPECT_EQ(toastOf(m), u"Simulator / Off"_s);
}

TEST_F(Hotkeys, LinesFollowTheLevelsSwitchWithThreeWrites) {
    ContentView& w = chartWindow();
    AppModel& m = w.model();
    // A mixed start tells following apart from toggling each: levels are on, so all three go off,
    // whereas separate toggles would have switched the walls on.
    m.updateConfig([](GexConfig& c) {
        c.levelsEnabled = true;
        c.wallsEnabled = false;
        c.sessionEnabled = true;
    });
    QTest::keyClick(w.mainView(), Qt::Key_L);
    EXPECT_FALSE(m.config().levelsEnabled);
    EXPECT_FALSE(m.config().wallsEnabled);
    EXPECT_FALSE(m.config().sessionEnabled);
    EXPECT_EQ(toastOf(m), u"Lines / Off"_s);
    // All three are off by now, so each is switched on by a write of its own, which makes three
    // change signals for one key.
    EXPECT_EQ(configWrites(m, [&] { QTest::keyClick(w.mainView(), Qt::Key_L); }), 3);
    EXPECT_TRUE(m.config().levelsEnabled && m.config().wallsEnabled && m.config().sessionEnabled);
    EXPECT_EQ(toastOf(m), u"Lines / On"_s);
}

TEST_F(Hotkeys, EscapeClosesOneOpenThingAtATimeThenPasses) {
    ContentView& w = chartWindow();
    MainView* pane = w.mainView();
    AppModel& m = w.model();
    pane->setGex3DOpen(true);
    m.setConfigPanelOpen(true);
    m.setAccountPanelOpen(true);
    QTest::keyClick(pane, Qt::Key_Escape);
    EXPECT_FALSE(pane->gex3DOpen());
    EXPECT_TRUE(m.configPanelOpen());
    QTest::keyClick(pane, Qt::Key_Escape);
    EXPECT_FALSE(m.configPanelOpen());
    EXPECT_TRUE(m.accountPanelOpen());
    // The last steps call the handler directly to see its answer: true while Escape still has a
    // panel to close, false once nothing is open. The same event serves twice.
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier, QStringLiteral("\x1b"));
    EXPECT_TRUE(pane->handleHotkey(&esc));
    EXPECT_FALSE(m.accountPanelOpen());
    EXPECT_FALSE(pane->handleHotkey(&esc));
    // A key with no shortcut is likewise refused, so it stays available to others.
    QKeyEvent other(QEvent::KeyPress, Qt::Key_Q, Qt::NoModifier, QStringLiteral("q"));
    EXPECT_FALSE(pane->handleHotkey(&other));
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora::test
