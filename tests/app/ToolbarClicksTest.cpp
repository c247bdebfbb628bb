// A trader who clicks a toolbar toggle twice in quick succession means two
// clicks: each toggles, even when the platform takes the second for the
// second half of a double-click. The real pane with the program's panels on
// the stand-in relay; the clicks go through the window system's entry point
// with their own time stamps, 0.3 s and 0.1 s apart, so that the platform
// itself decides what is a double-click.

#include "AppPaneFixture.h"

#include "shell/PaneToolbar.h"
#include "shell/PaneViewTestSupport.h"

#include <QStyleHints>
#include <QWindow>

namespace velmora::test {
namespace {
namespace VELMORA_UNITY_ID {

// Counts the double-clicks the platform makes of the clicks.
class DoubleClicks : public QObject {
public:
    int count = 0;
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() == QEvent::MouseButtonDblClick && watched->isWidgetType()) ++count;
        return false;
    }
};

class ToolbarClicks : public AppPaneFixture {
protected:
    void SetUp() override { startAppStack(23, QStringLiteral("VelmoraToolbarClicksTest-")); }

    // A press and a release at the middle of `target`, `gapMs` after the
    // previous click's release as the window system stamps them, and
    // `realMs` after it in real time.
    static void clickAfter(QWidget* target, int gapMs, int realMs) {
        QWindow* window = target->window()->windowHandle();
        ASSERT_NE(window, nullptr);
        const QPoint at = target->mapTo(target->window(), target->rect().center());
        // The test library keeps its own clicks a double-click interval
        // apart; the trader's come closer.
        QTest::lastMouseTimestamp -= QTest::mouseDoubleClickInterval;
        if (realMs > 0) QTest::qWait(realMs);
        QTest::mousePress(window, Qt::LeftButton, {}, at, gapMs);
        QTest::mouseRelease(window, Qt::LeftButton, {}, at, 20);
    }
};

TEST_F(ToolbarClicks, TwoQuickClicksOnAToggleToggleTwice) {
    MainView& pane = livePane({1400, 820});
    AppModel& model = *pane.model();
    model.updateConfig([](GexConfig& c) { c.simEnabled = true; });
    bool dual = false;
    pane.onToggleDual = [&] {
        dual = !dual;
        pane.setDualActive(dual);
    };
    ASSERT_LT(300, QGuiApplication::styleHints()->mouseDoubleClickInterval() + 1)
        << "0.3 s apart must be a double-click for the platform";

    std::vector<PanelToggle> cases = panelToggles(pane, model);
    cases.push_back({"rectangle.split.2x1", [&] { return dual; }});
    cases.push_back({"dollarsign.circle", [&] { return model.simPanelOpen(); }});
    for (const int gap : {300, 100}) {
        for (const PanelToggle& c : cases) {
            SCOPED_TRACE(std::string(c.icon) + ", " + std::to_string(gap) + " ms apart");
            ToolIcon* icon = pane.toolbar()->icon(QString::fromLatin1(c.icon));
            ASSERT_NE(icon, nullptr);
            ASSERT_TRUE(icon->isVisible());
            const bool before = c.open();
            const qsizetype widgets = pane.findChildren<QWidget*>().size();
            DoubleClicks doubles;
            qApp->installEventFilter(&doubles);
            // The platform judges clicks by their stamps alone: stamped well
            // after the previous case's clicks, this one starts a new pair
            // without the wait in real time.
            clickAfter(icon, 1000, 0);
            EXPECT_TRUE(waitLong([&] { return c.open() != before; }, 3000)) << "first click";
            // The second comes as late as the trader's would: what the first
            // opened has run that long.
            clickAfter(icon, gap, gap);
            EXPECT_TRUE(waitLong([&] { return c.open() == before; }, 3000)) << "second click";
            qApp->removeEventFilter(&doubles);
            EXPECT_GE(doubles.count, 1) << "the platform made no double-click of the two";
            // What the second click closed is gone from the pane too.
            EXPECT_TRUE(waitLong(
                [&] { return pane.findChildren<QWidget*>().size() == widgets; }, 10'000))
                << pane.findChildren<QWidget*>().size() << " widgets in the pane, " << widgets
                << " before";
        }
    }
    model.shutdown();
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora::test
