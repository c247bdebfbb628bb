// A chart pane of the program, with its panels, when OpenGL cannot be made or
// its context is lost: the chart area says why in words, or the chart comes
// back on a new context, and the rest of the window goes on working.

#include "AppPanels.h"
#include "ShellTestSupport.h"

#include "chart/ChartView.h"
#include "shell/PanelRegistry.h"

#include <QTest>

namespace velmora::test {
namespace {
namespace VELMORA_UNITY_ID {

class ChartGlFailurePane : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        installAppPanels();
    }

    void TearDown() override {
        ShellTest::TearDown();
        PanelRegistry::set({});
        qunsetenv("VELMORA_GL_TEST_FAIL");
    }

    // Light pixels (words) in a part of a picture.
    static int lightPixels(const QImage& img, QRect area) {
        int n = 0;
        area = area.intersected(img.rect());
        for (int y = area.top(); y <= area.bottom(); y += 2)
            for (int x = area.left(); x <= area.right(); x += 2)
                if (qGray(img.pixel(x, y)) > 128) ++n;
        return n;
    }
};

TEST_F(ChartGlFailurePane, NoOpenGLSaysSoInTheChartAreaAndThePanelsStillWork) {
    qputenv("VELMORA_GL_TEST_FAIL", "create");
    ContentView& w = chartWindow();
    MainView& pane = *w.mainView();
    AppModel& m = w.model();
    ChartView* chart = pane.chartView();
    ASSERT_NE(chart, nullptr);
    ASSERT_TRUE(waitFor([&] { return m.connected() && !m.displayCandles().empty(); }, kSnapshotWaitMs));
    ASSERT_TRUE(waitFor([&] { return !chart->failureMessage().isEmpty(); }));
    EXPECT_TRUE(chart->failureMessage().startsWith(QStringLiteral("The chart needs OpenGL 3.3 — ")))
        << qPrintable(chart->failureMessage());

    // The words show where the chart would be, in a grab of the window.
    QTest::qWait(100);
    const QImage before = shot(w, QStringLiteral("chart-gl-failure-pane"))
                              .convertToFormat(QImage::Format_RGB32);
    const QRect chartArea(chart->mapTo(&w, QPoint(0, 0)), chart->size());
    const qreal dpr = before.devicePixelRatio();
    const QRect band(int(chartArea.x() * dpr), int((chartArea.center().y() - 30) * dpr),
                     int(chartArea.width() * dpr), int(60 * dpr));
    EXPECT_GT(lightPixels(before, band), 40);

    // The rest of the window works: a panel opens over the chart and closes.
    m.setConfigPanelOpen(true);
    QWidget* panel = pane.configPanel();
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(waitFor([&] { return panel->isVisible(); }));
    m.setConfigPanelOpen(false);
    EXPECT_TRUE(waitFor([&] { return pane.configPanel() == nullptr; }));
    EXPECT_EQ(chart->framesDrawn(), 0u);
}

TEST_F(ChartGlFailurePane, ALostContextComesBackWithTheLiveChart) {
    qputenv("VELMORA_GL_TEST_FAIL", "lose");
    ContentView& w = chartWindow();
    MainView& pane = *w.mainView();
    AppModel& m = w.model();
    ChartView* chart = pane.chartView();
    ASSERT_NE(chart, nullptr);
    ASSERT_TRUE(waitFor([&] { return m.connected() && !m.displayCandles().empty(); }, kSnapshotWaitMs));
    // Frames go on past the loss after the first one.
    ASSERT_TRUE(waitFor([&] { return chart->framesDrawn() >= 3; }));
    EXPECT_TRUE(chart->failureMessage().isEmpty()) << qPrintable(chart->failureMessage());
    EXPECT_TRUE(chart->isValid());
    ASSERT_NE(chart->renderer(), nullptr);
    // The first context was lost, and the chart draws on the one made after it.
    EXPECT_EQ(chart->contextsLost(), 1u);
    EXPECT_EQ(chart->contextsMade(), 2u);
    const auto frames = chart->framesDrawn();
    chart->requestFrame();
    ASSERT_TRUE(waitFor([&] { return chart->framesDrawn() > frames; }));
    // Candles on the new context: the chart is not one flat colour.
    const QImage img = chart->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(img.isNull());
    QSet<QRgb> colours;
    for (int y = 0; y < img.height(); y += 8)
        for (int x = 0; x < img.width(); x += 8) colours.insert(img.pixel(x, y));
    EXPECT_GT(colours.size(), 10);
    shot(w, QStringLiteral("chart-gl-lost-context-pane"));
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora::test
