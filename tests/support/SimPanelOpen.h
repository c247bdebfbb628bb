#pragma once

// The pane's simulator panel, opened as the toolbar opens it: the simulator
// switched on and the pane's panel flag set.

#include "panels/SimPanel.h"
#include "shell/MainView.h"
#include "state/AppModel.h"

#include <QTest>

#include <gtest/gtest.h>

namespace velmora::test {

inline SimPanel* openSimPanel(MainView& pane) {
    AppModel& model = *pane.model();
    model.updateConfig([](GexConfig& c) { c.simEnabled = true; });
    model.setSimPanelOpen(true);
    SimPanel* panel = nullptr;
    // Generous for sanitizer builds on a crowded machine.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return (panel = pane.findChild<SimPanel*>()) != nullptr; }, 60'000))
        << "no simulator panel in the pane";
    return panel;
}

}  // namespace velmora::test
