// The settings panel in a chart pane against the stand-in services: opened
// and closed through the pane's flag, the HF scale and GEX source rows on
// live charts, and the sign-out.

#include "SettingsTestSupport.h"

#include "shell/FloatingPanel.h"
#include "shell/PaneViewTestSupport.h"
#include "shell/VelmoraApp.h"
#include "state/ConfigIO.h"

#include <QPushButton>
#include <QSignalSpy>

namespace velmora::test {
namespace {
namespace VELMORA_UNITY_ID {

// Plugs the real settings panel into the panes through the registry, so the panel is created and
// destroyed by the pane as its model's flag changes. The tests reach the view through the floating
// frame around it.
class ConfigPanelPaneTest : public PaneViewTest {
protected:
    // The factory goes in after the base has set up and before a test makes its pane, since the
    // pane asks for its panel when the flag turns on.
    void SetUp() override {
        PaneViewTest::SetUp();
        VelmoraApp::applyTheme();
        PanelFactories f;
        f.configPanel = [](AppModel& model, MainView& pane) -> QWidget* {
            return ConfigPanelView::makePanel(model, &pane);
        };
        PanelRegistry::set(std::move(f));
    }

    // Opens the settings panel of a live pane.
    ConfigPanelView* openPanel(MainView& pane) {
        pane.model()->setConfigPanelOpen(true);
        // Returns null when the panel does not appear in time or is of another type, so callers
        // assert on the result before using it.
        if (!waitFor([&] { return pane.configPanel() != nullptr; })) return nullptr;
        auto* panel = qobject_cast<FloatingPanel*>(pane.configPanel());
        if (panel == nullptr) return nullptr;
        return qobject_cast<ConfigPanelView*>(panel->content());
    }
};

TEST_F(ConfigPanelPaneTest, OpensOverThePaneAndClosesWithItsButton) {
    MainView& pane = livePane({1400, 900});
    AppModel& model = *pane.model();
    ConfigPanelView* view = openPanel(pane);
    ASSERT_NE(view, nullptr);
    auto* panel = qobject_cast<FloatingPanel*>(pane.configPanel());
    EXPECT_EQ(panel->parentWidget(), &pane);
    EXPECT_EQ(view->columns().size(), 3u);  // 940 wide

    // A row changes the live chart's configuration, which the model stores.
    clickBox(*view, row<QCheckBox>(*view, QStringLiteral("oscEnabled")));
    EXPECT_FALSE(model.config().oscEnabled);
    // Read back from the defaults store, which shows that the click was saved and not just held in
    // the model.
    EXPECT_FALSE(ConfigIO::load(*defaults_).oscEnabled);
    QTest::qWait(200);
    saveSettingsShot(pane.window()->grab().toImage(), QStringLiteral("config-panel-pane"));

    // Clears itself when the widget is destroyed, so the wait covers the panel's deletion as well
    // as the flag.
    QPointer<QWidget> shown = pane.configPanel();
    QTest::mouseClick(panel->closeButton(), Qt::LeftButton);
    EXPECT_TRUE(waitFor([&] { return !model.configPanelOpen() && !shown; }));
}

// The row shows the default scale while no override exists, and typing creates one under the
// current symbol. Input is held to 0.1 to 100: 0 is stored as 0.1 and 250 as 100, while nan is
// refused and leaves the 100.
TEST_F(ConfigPanelPaneTest, HfScaleIsTheShownSymbolsOverride) {
    MainView& pane = livePane();
    AppModel& model = *pane.model();
    ASSERT_EQ(model.currentSymbol(), QStringLiteral("NQ"));
    ConfigPanelView* view = openPanel(pane);
    ASSERT_NE(view, nullptr);
    auto* field = row<QLineEdit>(*view, QStringLiteral("hfScale"));
    EXPECT_EQ(QLocale().toDouble(field->text()), GexConfig::hfScaleDefaults().value(QStringLiteral("NQ")));
    EXPECT_TRUE(model.config().hfScaleBySymbol.isEmpty());

    typeInto(*view, field, QStringLiteral("0"));
    EXPECT_EQ(model.config().hfScaleBySymbol, (QMap<QString, double>{{QStringLiteral("NQ"), 0.1}}));
    typeInto(*view, field, QStringLiteral("250"));
    EXPECT_EQ(model.config().hfScaleBySymbol, (QMap<QString, double>{{QStringLiteral("NQ"), 100}}));
    typeInto(*view, field, QStringLiteral("nan"));
    EXPECT_EQ(model.config().hfScaleBySymbol, (QMap<QString, double>{{QStringLiteral("NQ"), 100}}));

    // The same row after the chart moved to ES: it shows and writes ES.
    field->clearFocus();
    // The panel stays open across the switch. The focus was dropped first, because a field being
    // edited keeps its text when the configuration changes.
    model.switchSymbol(QStringLiteral("ES"));
    ASSERT_TRUE(waitLong([&] { return model.currentSymbol() == QStringLiteral("ES"); }));
    EXPECT_EQ(QLocale().toDouble(field->text()), GexConfig::hfScaleDefaults().value(QStringLiteral("ES")));
    typeInto(*view, field, QStringLiteral("7"));
    EXPECT_EQ(model.config().hfScaleBySymbol,
              (QMap<QString, double>{{QStringLiteral("NQ"), 100}, {QStringLiteral("ES"), 7}}));
}

// On a futures chart a new source reopens the chart under the same channel and adds a second GEX
// channel. On a stock the row is disabled, and a click must not open its menu.
TEST_F(ConfigPanelPaneTest, SourceReopensAFuturesChartAndIsOffOnStocks) {
    MainView& pane = livePane();
    AppModel& model = *pane.model();
    ConfigPanelView* view = openPanel(pane);
    ASSERT_NE(view, nullptr);
    auto* source = row<SairaMenuLabel>(*view, QStringLiteral("gexSource"));
    ASSERT_TRUE(source->isEnabled());
    const QString chart = model.chartChannel();
    ASSERT_TRUE(model.secondaryGexChannel().isEmpty());
    // Created after the pane went live, so it counts only chart changes from here on.
    QSignalSpy reopened(&model, &AppModel::chartChanged);
    ASSERT_TRUE(choose(*view, source, QStringLiteral("ETF + Index")));
    EXPECT_EQ(model.config().gexSource, QStringLiteral("BOTH"));
    EXPECT_EQ(source->text(), QStringLiteral("ETF + Index"));
    EXPECT_GE(reopened.count(), 1);
    EXPECT_EQ(model.chartChannel(), chart);
    // Opened again with the index's levels beside the ETF's.
    EXPECT_FALSE(model.secondaryGexChannel().isEmpty());
    // The second channel must be subscribed and candles must be on show again, so the reopening
    // has run to its end.
    EXPECT_TRUE(waitLong([&] {
        return model.subscribedChans().contains(model.secondaryGexChannel()) &&
               !model.displayCandles().empty();
    }));

    model.switchSymbol(QStringLiteral("AAPL"));
    ASSERT_TRUE(waitLong([&] { return model.chartChannel().startsWith(QStringLiteral("stocks:")); }));
    EXPECT_FALSE(source->isEnabled());
    reveal(*view, source);
    // Aimed at the control itself: a disabled label has to ignore the press, which the missing
    // menu confirms.
    QTest::mouseClick(source, Qt::LeftButton, {}, QPoint(10, source->height() / 2));
    EXPECT_EQ(source->openMenu(), nullptr);
    // The rest of the section stays active.
    EXPECT_TRUE(row<QCheckBox>(*view, QStringLiteral("gexEnabled"))->isEnabled());
    EXPECT_TRUE(row<ConfigSlider>(*view, QStringLiteral("gexOpacity"))->isEnabled());
}

// Records the order of two signals. The panel's flag has to fall before the session ends, and the
// logout must leave the templates panel's flag alone.
TEST_F(ConfigPanelPaneTest, LogoutClosesThePanelThenSignsOut) {
    MainView& pane = livePane();
    AppModel& model = *pane.model();
    // Opened first so that the end of the test can tell closing this panel from closing all
    // panels.
    model.setTemplatesPanelOpen(true);
    ConfigPanelView* view = openPanel(pane);
    ASSERT_NE(view, nullptr);
    QStringList steps;
    QObject probe;  // the watchers end with the test
    QObject::connect(&model, &AppModel::panelsChanged, &probe, [&] {
        // Either signal may fire more than once, so each step is noted the first time its state
        // holds; the list then compares as exactly two entries.
        if (!model.configPanelOpen() && !steps.contains(QStringLiteral("closed")))
            steps << QStringLiteral("closed");
    });
    QObject::connect(&model, &AppModel::sessionChanged, &probe, [&] {
        if (!model.isSignedIn() && !steps.contains(QStringLiteral("signed out")))
            steps << QStringLiteral("signed out");
    });
    QPointer<QWidget> shown = pane.configPanel();
    auto* logout = row<QPushButton>(*view, QStringLiteral("toolLogout"));
    reveal(*view, logout);
    QTest::mouseClick(logout, Qt::LeftButton);
    ASSERT_TRUE(waitLong([&] { return !model.isSignedIn(); }));
    EXPECT_EQ(steps, (QStringList{QStringLiteral("closed"), QStringLiteral("signed out")}));
    // The widget itself is destroyed by now, not just hidden.
    EXPECT_FALSE(shown);
    EXPECT_TRUE(model.templatesPanelOpen());
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora::test
