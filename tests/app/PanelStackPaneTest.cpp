// The panels over a chart pane stack by last use, in a real window split in
// two panes with the program's own panels: the one opened or pressed last is
// in front and holds the keyboard focus; closing it brings back the one
// beneath. What stands in front is read from the window itself: which widget
// a click at a point reaches.

#include "AppShellFixture.h"

#include "panels/SimPanel.h"
#include "settings/ConfigPanelView.h"
#include "settings/TemplatesPanel.h"
#include "shell/FloatingPanel.h"
#include "shell/PaneToolbar.h"
#include "shell/PanelStack.h"
#include "support/SimPanelOpen.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QTest>

#include <optional>

namespace velmora::test {
namespace {
namespace VELMORA_UNITY_ID {

class PanelStackPane : public AppShellTest {
protected:
    static bool owns(const QWidget* panel, const QWidget* w) {
        return w != nullptr && (w == panel || panel->isAncestorOf(w));
    }

    // A point of the pane where a click reaches `panel` and lands on nothing
    // that acts on a click (a button, a field, a slider), if there is one.
    static std::optional<QPoint> quietSpotOf(MainView& pane, QWidget* panel) {
        const QRect r = panel->geometry();
        for (int y = r.top() + 4; y < r.bottom(); y += 7)
            for (int x = r.left() + 4; x < r.right(); x += 7) {
                QWidget* hit = pane.childAt(x, y);
                if (!owns(panel, hit)) continue;
                if (qobject_cast<QAbstractButton*>(hit) || qobject_cast<QLineEdit*>(hit) ||
                    qobject_cast<QAbstractSpinBox*>(hit) || qobject_cast<QComboBox*>(hit) ||
                    qobject_cast<QAbstractSlider*>(hit))
                    continue;
                return QPoint(x, y);
            }
        return std::nullopt;
    }

    // A press and release where the trader clicks: the window hands it to
    // whatever is on top there.
    static void clickAt(MainView& pane, QPoint at) {
        QWidget* top = pane.window();
        QTest::mouseClick(top->windowHandle(), Qt::LeftButton, {}, pane.mapTo(top, at));
    }

    // `panel` is in front: its middle, where the others overlap it, reaches
    // it, and the keyboard focus is inside it.
    static void expectInFront(MainView& pane, QWidget* panel, const char* when) {
        ASSERT_NE(panel, nullptr) << when;
        EXPECT_EQ(pane.panelStack().front(), panel) << when;
        EXPECT_TRUE(owns(panel, pane.childAt(panel->geometry().center()))) << when;
        EXPECT_TRUE(waitFor([&] { return owns(panel, QApplication::focusWidget()); }, 5'000))
            << when << ": focus on "
            << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className()
                                            : "nothing");
    }

};

TEST_F(PanelStackPane, TheLastOpenedOrPressedIsInFrontWithTheFocus) {
    ContentView& w = splitChartWindow();
    MainView& left = *w.mainView();
    MainView& right = *w.dualView();
    AppModel& m = *left.model();

    // The simulator first, then Settings: Settings stands over it whole.
    SimPanel* sim = openSimPanel(left);
    ASSERT_NE(sim, nullptr);
    QWidget* simPanel = left.simPanel();
    m.setConfigPanelOpen(true);
    ASSERT_TRUE(waitFor([&] { return left.configPanel() != nullptr; }));
    QWidget* config = left.configPanel();
    ASSERT_TRUE(config->geometry().intersects(simPanel->geometry()));
    expectInFront(left, config, "Settings opened after the simulator");
    saveShot(w, QStringLiteral("panels-settings-over-simulator"));

    // The other pane keeps its own order.
    openSimPanel(right);
    EXPECT_EQ(left.panelStack().front(), config);
    EXPECT_EQ(right.panelStack().front(), right.simPanel());

    // Templates over Settings, then a press on what shows of Settings.
    m.setTemplatesPanelOpen(true);
    ASSERT_TRUE(waitFor([&] { return left.templatesPanel() != nullptr; }));
    QWidget* templates = left.templatesPanel();
    expectInFront(left, templates, "Templates opened last");
    const std::optional<QPoint> onSettings = quietSpotOf(left, config);
    ASSERT_TRUE(onSettings.has_value());
    clickAt(left, *onSettings);
    expectInFront(left, config, "Settings pressed");
    EXPECT_FALSE(owns(templates, left.childAt(templates->geometry().center())));

    // A press on a panel that is in front leaves the order as it is.
    const std::vector<QWidget*> before = left.panelStack().order();
    clickAt(left, *quietSpotOf(left, config));
    EXPECT_EQ(left.panelStack().order(), before);

    // Closing the one in front brings back the one beneath, with the focus.
    auto* configFloating = qobject_cast<FloatingPanel*>(config);
    ASSERT_NE(configFloating, nullptr);
    QTest::mouseClick(configFloating->closeButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return left.configPanel() == nullptr; }));
    expectInFront(left, templates, "Settings closed");
    m.setTemplatesPanelOpen(false);
    ASSERT_TRUE(waitFor([&] { return left.templatesPanel() == nullptr; }));
    expectInFront(left, simPanel, "Templates closed");
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora::test
