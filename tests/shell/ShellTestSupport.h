#pragma once

// Windows of the program in-process, wired to the pane tests' stand-ins: the
// identity service, the stand-in market behind a relay, the test's own user
// defaults, workspace store, simulator and secure-store name.

#include "model/MarketPaneSupport.h"
#include "shell/ContentView.h"
#include "shell/LoginView.h"
#include "shell/MainView.h"
#include "shell/PaneToolbar.h"
#include "shell/VelmoraApp.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QPixmap>
#include <QTest>

namespace velmora::test {

class ShellTest : public MarketPaneTest {
protected:
    void SetUp() override {
        MarketPaneTest::SetUp();
        store_ = std::make_unique<WorkspaceStore>(*defaults_);
    }

    void TearDown() override {
        if (app_) {
            for (ContentView* w : app_->windows()) delete w;
            app_.reset();
        }
        MarketPaneTest::TearDown();
    }

    ContentView::Shared shared() const {
        ContentView::Shared s;
        s.env = paneEnv();
        s.env.wallClockMs = [this] { return clockMs_; };
        // The market is judged on the test's clock: a print held for want of
        // a witness stays held however long this machine takes to look.
        if (judgedOnTheTestsClock_) s.env.arrivalMs = [this] { return double(clockMs_); };
        s.store = store_.get();
        s.chart.samples = 0;
        // The chart draws the simulator the panes trade on.
        s.chart.engine = sim_.get();
        return s;
    }

    VelmoraApp& app() {
        if (!app_) app_ = std::make_unique<VelmoraApp>(shared());
        return *app_;
    }

    // A fresh store over the same user defaults, as the next run reads them.
    void reopenStore() { store_ = std::make_unique<WorkspaceStore>(*defaults_); }

    static bool placed(ContentView& w) {
        return waitFor([&] { return w.isVisible() && w.placementAttemptsRun() > 0; });
    }

    // A signed-in window with its pane placed, at a size the window manager kept.
    ContentView& chartWindow(QSize size = {1300, 820}) {
        signInAuth();
        ContentView* w = app().openWindow();
        EXPECT_TRUE(waitFor([&] { return w->mainView() != nullptr && w->isVisible(); }));
        EXPECT_TRUE(placed(*w));
        EXPECT_TRUE(waitFor([&] {
            if (w->size() != size) w->resize(size);
            return w->centralWidget()->width() == size.width();
        }));
        EXPECT_TRUE(QTest::qWaitForWindowExposed(w));
        return *w;
    }

    // A signed-in window split in two live panes, active: the trader's
    // window has the keyboard.
    ContentView& splitChartWindow(QSize size = {1400, 900}) {
        ContentView& w = chartWindow(size);
        QTest::mouseClick(w.mainView()->toolbar()->icon(QStringLiteral("rectangle.split.2x1")),
                          Qt::LeftButton);
        EXPECT_TRUE(waitFor([&] { return w.split() != nullptr && w.dualView() != nullptr; }));
        for (MainView* pane : {w.mainView(), w.dualView()}) {
            if (pane == nullptr) continue;
            const AppModel& m = *pane->model();
            EXPECT_TRUE(waitFor([&] { return m.connected() && !m.displayCandles().empty(); },
                                kSnapshotWaitMs));
        }
        w.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&w));
        return w;
    }

    static QImage shot(QWidget& w, const QString& name) {
        const QImage image = w.grab().toImage();
        QDir().mkpath(QStringLiteral(VELMORA_TEST_OUTPUT_DIR));
        image.save(QStringLiteral(VELMORA_TEST_OUTPUT_DIR "/") + name + QStringLiteral(".png"));
        return image;
    }

    static bool near(QColor a, QColor b, int tolerance = 6) {
        return std::abs(a.red() - b.red()) <= tolerance &&
               std::abs(a.green() - b.green()) <= tolerance &&
               std::abs(a.blue() - b.blue()) <= tolerance;
    }

    // Whether any pixel of the rectangle is near the colour.
    static bool anyNear(const QImage& image, QRect area, QColor colour, int tolerance = 6) {
        area = area.intersected(image.rect());
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                if (near(image.pixelColor(x, y), colour, tolerance)) return true;
        return false;
    }

    std::unique_ptr<WorkspaceStore> store_;
    std::unique_ptr<VelmoraApp> app_;
    bool judgedOnTheTestsClock_ = false;
};

}  // namespace velmora::test
