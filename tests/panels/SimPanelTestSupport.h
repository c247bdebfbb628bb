#pragma once

// The simulator panel over a stand-in pane: a pane model of its own (its
// chart switched to a futures root or a stock), an engine in a throw-away
// folder whose clock the test sets and whose market hours are the real rule
// at that clock, and a dark container window the panel floats in.

#include "feed/SessionTime.h"
#include "SimAccountSeed.h"
#include "model/PaneTestSupport.h"
#include "panels/SimPanel.h"
#include "support/PriceFeeds.h"
#include "shell/FloatingPanel.h"
#include "shell/Theme.h"
#include "shell/VelmoraApp.h"
#include "support/ColourNear.h"

#include <QDateTime>
#include <QDir>
#include <QTimeZone>

#include <cmath>
#include <memory>

namespace velmora::test {

inline double nyTime(int y, int mo, int d, int h, int mi, int s = 0) {
    return double(QDateTime(QDate(y, mo, d), QTime(h, mi, s), QTimeZone("America/New_York"))
                      .toSecsSinceEpoch());
}

// Monday 14 December 2026, 10:00 New York: the futures market is open.
inline const double kMonday10 = nyTime(2026, 12, 14, 10, 0);

inline void click(QWidget* w) {
    ASSERT_NE(w, nullptr);
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
}

class SimPanelTest : public PaneTest {
protected:
    void SetUp() override {
        PaneTest::SetUp();
        VelmoraApp::applyTheme();  // as the program shows it
        SimEngine::Environment env;
        env.wallClock = [this] { return clock; };
        env.futuresMarketOpen = [](std::int64_t t) { return SessionTime::marketOpen(t, false); };
        env.folder = dir_.filePath(QStringLiteral("sim-panel"));
        sim_ = std::make_unique<SimEngine>(env);
        feeds_.push_back(std::make_unique<PriceFeeds>(*sim_));
        container_ = std::make_unique<QWidget>();
        container_->setAutoFillBackground(true);
        QPalette pal = container_->palette();
        pal.setColor(QPalette::Window, Color::vlmBG());
        container_->setPalette(pal);
        container_->resize(520, 1000);
        container_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(container_.get()));
    }

    void TearDown() override {
        container_.reset();
        panelEngine = nullptr;
        seeds_.clear();
        PaneTest::TearDown();
    }

    // A pane model showing `symbol`; no relay is needed for the chart's root.
    AppModel& chart(const QString& symbol) {
        AppModel& m = makeModel();
        m.switchSymbol(symbol);
        return m;
    }

    // An engine of its own starting from `snapshot`, with the test's clock
    // and market hours; panels opened from here on use it.
    SimEngine& seeded(const SimEngine::Snapshot& snapshot) {
        const QString folder = dir_.filePath(QStringLiteral("seed-%1").arg(seeds_.size()));
        EXPECT_TRUE(writeSeed(folder, snapshot));
        SimEngine::Environment env;
        env.wallClock = [this] { return clock; };
        env.futuresMarketOpen = [](std::int64_t t) { return SessionTime::marketOpen(t, false); };
        env.folder = folder;
        seeds_.push_back(std::make_unique<SimEngine>(env));
        panelEngine = seeds_.back().get();
        feeds_.push_back(std::make_unique<PriceFeeds>(*panelEngine));
        return *panelEngine;
    }

    SimPanel::Options options() {
        SimPanel::Options o;
        o.engine = panelEngine ? panelEngine : sim_.get();
        o.wallClock = [this] { return clock; };
        return o;
    }

    FloatingPanel* open(AppModel& model) { return open(model, options()); }
    FloatingPanel* open(AppModel& model, SimPanel::Options o) {
        FloatingPanel* panel = SimPanel::makePanel(model, container_.get(), std::move(o));
        panel->show();
        QCoreApplication::processEvents();
        return panel;
    }
    static SimPanel* body(FloatingPanel* panel) { return qobject_cast<SimPanel*>(panel->content()); }

    // Lets the coalesced redraws and layouts run.
    static void settle() {
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }

    QImage shoot(const QString& name) {
        settle();
        QTest::qWait(50);
        const QImage img = container_->grab().toImage().convertToFormat(QImage::Format_RGB32);
        QDir().mkpath(QStringLiteral(VELMORA_TEST_OUTPUT_DIR));
        img.save(QStringLiteral(VELMORA_TEST_OUTPUT_DIR "/") + name + QStringLiteral(".png"));
        return img;
    }
    QPoint inContainer(QWidget* w, QPoint p) const { return w->mapTo(container_.get(), p); }

    double clock = kMonday10;
    SimEngine* panelEngine = nullptr;
    std::vector<std::unique_ptr<SimEngine>> seeds_;
    // Live panes of every root for each engine, as the program's charts
    // give them (the panel's own pane model is not signed in: it feeds none).
    std::vector<std::unique_ptr<PriceFeeds>> feeds_;
    std::unique_ptr<QWidget> container_;
};

}  // namespace velmora::test
