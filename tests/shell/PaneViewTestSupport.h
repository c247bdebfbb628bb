#pragma once

// Chart panes in real windows against the whole stand-in stack in-process on
// loopback (relay with its market, catalogue and expirations; identity): a
// user-defaults file, a simulator folder and a secure-store name of the
// test's own, and pictures under the build's test-output folder.

#include "feed/RelayTestHarness.h"
#include "shell/ChartOverlay.h"
#include "shell/TweenNumber.h"
#include "support/ColourNear.h"
#include "support/PaintRecorder.h"
#include "support/StandInPaneFixture.h"

#include <QDir>
#include <QImage>
#include <QPainter>

namespace velmora::test {

// Saves a picture for a person to look at; returns its path.
inline QString saveShot(const QImage& image, const QString& name) {
    const QString dir = QStringLiteral(VELMORA_TEST_OUTPUT_DIR "/shell");
    QDir().mkpath(dir);
    const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".png");
    EXPECT_TRUE(image.save(path)) << qPrintable(path);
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

inline int countPixels(const QImage& image, const QRect& area, const std::function<bool(QColor)>& test) {
    int n = 0;
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (test(image.pixelColor(x, y))) ++n;
    return n;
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
