#pragma once

// Chart panes in real windows against the whole stand-in stack in-process on
// loopback (relay with its market, catalogue and expirations; identity): a
// user-defaults file, a simulator folder and a secure-store name of the
// test's own, and pictures under the build's test-output folder.

#include "feed/RelayTestHarness.h"
#include "shell/ChartOverlay.h"
#include "shell/CrosshairHudOverlay.h"
#include "shell/TweenNumber.h"
#include "support/ColourNear.h"
#include "support/PaintRecorder.h"
#include "support/StandInPaneFixture.h"

#include <QDir>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <functional>
#include <vector>

namespace velmora::test {

// Saves a picture for a person to look at; returns its path.
inline QString saveShot(const QImage& image, const QString& name) {
    const QString dir = QStringLiteral(VELMORA_TEST_OUTPUT_DIR "/shell");
    QDir().mkpath(dir);
    const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".png");
    // At zlib's fastest level: a test may save dozens of large pictures, and
    // the default level takes nearly twice as long for a file a fifth smaller.
    EXPECT_TRUE(image.save(path, "PNG", 80)) << qPrintable(path);
    return path;
}

// Every text the pane's chart overlay would paint now.
inline QStringList overlayTexts(MainView& pane) {
    ChartOverlay* overlay = pane.chartOverlay();
    PaintRecorder rec(overlay->size());
    QPainter p(&rec);
    overlay->paintOverlay(p, QSizeF(overlay->size()), TweenTicker::now());
    p.end();
    return rec.words();
}

// Where a toast's card ends on the right in `pane`: 20 left of the strike
// column's room (the readout keeps the same) or of its labels where they
// reach further left, and never nearer the pane's edge than 20, or 320 while
// the HF column is shown.
inline double toastRight(MainView& pane) {
    const ChartOverlay* overlay = pane.chartOverlay();
    const double w = overlay->width(), h = overlay->height();
    const double column =
        std::min(w - ChartOverlay::kAxisWidth - ChartOverlay::strikePanelWidth(w),
                 CrosshairHudOverlay::strikeLabelsLeft(pane.model()->viewport().barLabels(), h));
    return std::min(pane.width() - (pane.hfColumnShown() ? 320.0 : 20.0),
                    overlay->mapTo(&pane, QPoint(0, 0)).x() + column - 20);
}

inline int countPixels(const QImage& image, const QRect& area, const std::function<bool(QColor)>& test) {
    int n = 0;
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (test(image.pixelColor(x, y))) ++n;
    return n;
}

// The toolbar's icons that open and close a panel or a view, each with what
// says whether it is open.
struct PanelToggle {
    const char* icon;
    std::function<bool()> open;
};
inline std::vector<PanelToggle> panelToggles(MainView& pane, AppModel& model) {
    return {
        {"cube", [&pane] { return pane.gex3DOpen(); }},
        {"waveform.path.ecg", [&model] { return model.config().hfPressure; }},
        {"bookmark", [&model] { return model.templatesPanelOpen(); }},
        {"gearshape", [&model] { return model.configPanelOpen(); }},
        {"person.crop.circle", [&model] { return model.accountPanelOpen(); }},
    };
}

class PaneViewTest : public StandInPaneFixture {
protected:
    void SetUp() override {
        PanelRegistry::set({});
        DevStack::Options o;
        o.seed = 5;
        startStack(o, QStringLiteral("VelmoraShellTest-"), false);
    }

    void TearDown() override { stopStack(); }

    MainView& makePane(AppModel& model, QSize size = {1400, 800}) {
        return StandInPaneFixture::makePane(model, size);
    }

    // A signed-in pane whose chart has candles.
    MainView& livePane(QSize size = {1400, 800}) {
        signIn();
        AppModel& model = makeModel();
        MainView& pane = makePane(model, size);
        EXPECT_TRUE(waitLong([&] { return model.connected() && !model.displayCandles().empty(); }));
        return pane;
    }

    static void resizeWindow(MainView& pane, QSize size) {
        pane.window()->resize(size);
        EXPECT_TRUE(waitFor([&] { return pane.window()->size() == size; }));
        QCoreApplication::processEvents();
    }
};

}  // namespace velmora::test
