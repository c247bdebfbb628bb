#pragma once

// Windows of the program in-process (the shell tests' stand-ins) with the
// panels the program plugs into every pane.

#include "AppPanels.h"
#include "ShellTestSupport.h"

#include "shell/PanelRegistry.h"

#include <QDir>

namespace velmora::test {

class AppShellTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        installAppPanels();
    }

    void TearDown() override {
        ShellTest::TearDown();
        PanelRegistry::set({});
    }

    // A picture of the widget under the build's test output, for a person
    // to look at.
    static void saveShot(QWidget& w, const QString& name) {
        const QString dir = QStringLiteral(VELMORA_TEST_OUTPUT_DIR "/app");
        QDir().mkpath(dir);
        QCoreApplication::processEvents();
        EXPECT_TRUE(w.grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png")));
    }
};

}  // namespace velmora::test
