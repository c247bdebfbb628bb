#pragma once

// A real pane with the panels the program plugs into it, on the whole
// stand-in stack: the simulator's market hours read as open whatever day the
// test runs on (the stand-in's market is open at its clock), and the HF
// column's window ends at the stand-in market's clock, which its samples are
// stamped with. Everything else is the program's own.

#include "AppPanels.h"

#include "panels/HFPressurePanel.h"
#include "panels/SimPanel.h"
#include "panels/SimTicket.h"
#include "shell/FloatingPanel.h"
#include "support/SimPanelOpen.h"
#include "support/StandInPaneFixture.h"

#include <QCheckBox>
#include <QString>

namespace velmora::test {

class AppPaneFixture : public StandInPaneFixture {
protected:
    // The stack on `seed`, its market starting and running as `market` says
    // (by default at the stand-in's open, in real time).
    void startAppStack(std::uint64_t seed, const QString& storePrefix,
                       DevStack::Options market = DevStack::Options{}) {
        market.seed = seed;
        startStack(market, storePrefix, false);
        SimEngine::Environment env;
        env.folder = dir_.filePath(QStringLiteral("sim-open"));
        env.futuresMarketOpen = [](std::int64_t) { return true; };
        sim_ = std::make_unique<SimEngine>(env);
        PanelFactories panels = appPanelFactories();
        panels.simPanel = [](AppModel& model, MainView& pane) -> QWidget* {
            SimPanel::Options options;
            options.futuresMarketOpen = [](std::int64_t) { return true; };
            return SimPanel::makePanel(model, &pane, options);
        };
        panels.hfPressure = [this](AppModel& model, MainView&) -> QWidget* {
            HFPressurePanel::Options options;
            options.wallClock = [this] { return double(stack_->market().nowMs()) / 1000.0; };
            return new HFPressurePanel(model.hfp(), options);
        };
        PanelRegistry::set(panels);
    }

    void TearDown() override { stopStack(); }

    // A signed-in pane whose chart has candles.
    MainView& livePane(QSize size = {1400, 900}) {
        signIn();
        AppModel& model = makeModel();
        MainView& pane = makePane(model, size);
        EXPECT_TRUE(waitLong([&] { return model.connected() && !model.displayCandles().empty(); }));
        return pane;
    }

    // The pane's simulator panel open, the simulator's book of its root
    // live and the ticket showing, its bracket off: market orders fill as
    // they are clicked.
    SimTicket* liveTicket(MainView& pane, SimPanel*& panel) {
        panel = openSimPanel(pane);
        if (panel == nullptr) return nullptr;
        const QString root = pane.model()->simRoot();
        EXPECT_TRUE(waitLong([&] { return sim_->book(root).has_value() && sim_->bookLive(root); }));
        SimTicket* ticket = panel->ticketView();
        EXPECT_TRUE(waitLong([&] { return ticket->isVisible(); }));
        ticket->bracketBox()->setChecked(false);
        return ticket;
    }
};

}  // namespace velmora::test
