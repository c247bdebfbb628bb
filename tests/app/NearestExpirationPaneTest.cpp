// The 3D view of a pane whose chart has a same-day expiration names that
// expiration from every side the trader turns the surface to: where labels
// crowd, a strike or a farther expiration gives way. The real pane with the
// program's panels on the stand-in relay; pictures of the view are saved.

#include "AppPaneFixture.h"

#include "panels/Gex3DSceneView.h"
#include "shell/PaneToolbar.h"
#include "shell/PaneViewTestSupport.h"
#include "shell/SairaMenu.h"

#include <QMouseEvent>

#include <cmath>
#include <numbers>

namespace velmora::test {
namespace {
namespace VELMORA_UNITY_ID {

class NearestExpiration : public AppPaneFixture {
protected:
    void SetUp() override { startAppStack(37, QStringLiteral("VelmoraNearestExpTest-")); }

    // A frame drawn after whatever was asked before.
    static bool freshFrame(Gex3DSceneView& scene) {
        const auto frames = scene.framesDrawn();
        scene.update();
        return waitLong([&] { return scene.framesDrawn() > frames; }, 10'000);
    }

    // A left drag of the scene by dx pixels: the surface turns about the
    // vertical.
    static void turn(Gex3DSceneView& scene, int dx) {
        const QPointF from(scene.width() / 2.0, scene.height() / 2.0);
        const QPointF to = from + QPointF(dx, 0);
        const auto send = [&](QEvent::Type type, QPointF at, Qt::MouseButton button,
                              Qt::MouseButtons held) {
            QMouseEvent e(type, at, scene.mapToGlobal(at), button, held, Qt::NoModifier);
            QApplication::sendEvent(&scene, &e);
        };
        send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        send(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
    }
};

TEST_F(NearestExpiration, TheThreeDViewOfASameDayChartNamesItFromEverySide) {
    MainView& pane = livePane({1400, 900});
    AppModel& model = *pane.model();
    // The toolbar names the same-day expiration the chart's levels are of.
    SairaMenuLabel* expiry = pane.toolbar()->expirationMenu();
    ASSERT_TRUE(waitLong([&] { return expiry->text().startsWith(QStringLiteral("0DTE")); }))
        << qPrintable(expiry->text());

    pane.setGex3DOpen(true);
    Gex3DSceneView* scene = nullptr;
    ASSERT_TRUE(waitLong([&] {
        scene = pane.findChild<Gex3DSceneView*>();
        return scene != nullptr && scene->glReady() && !scene->content().empty() &&
               scene->framesDrawn() > 2;
    }));
    ASSERT_TRUE(model.gex3D().has_value());
    const QString nearest = model.gex3D()->expLabels.front();
    ASSERT_TRUE(nearest.endsWith(QStringLiteral("(0DTE)"))) << qPrintable(nearest);

    const auto named = [&] {
        for (const Gex3DSceneView::ShownLabel& s : scene->shownLabels()) {
            const Gex3DContent::Label& label = scene->content().labels[s.index];
            if (label.kind == Gex3DContent::Label::Kind::expiration && label.text == nearest)
                return true;
        }
        return false;
    };
    // Read as each frame is drawn: a new surface may come between a frame
    // and a later look.
    bool lastNamed = false;
    QObject::connect(scene, &Gex3DSceneView::frameDrawn, scene, [&] { lastNamed = named(); });
    // A whole turn in steps of about ten degrees.
    const int step = int(std::lround(10 * std::numbers::pi / 180 / Gex3DCamera::kOrbitRate));
    int missed = 0;
    for (int k = 0; k < 36; ++k) {
        SCOPED_TRACE(k);
        if (k > 0) turn(*scene, step);
        ASSERT_TRUE(freshFrame(*scene));
        if (!lastNamed) {
            ++missed;
            if (missed == 1)
                saveShot(scene->grabFramebuffer(), QStringLiteral("nearest-expiration-missed"));
        }
        if (k == 0) saveShot(scene->grabFramebuffer(), QStringLiteral("nearest-expiration-0"));
        if (k == 9) saveShot(scene->grabFramebuffer(), QStringLiteral("nearest-expiration-90"));
    }
    EXPECT_EQ(missed, 0) << "steps without " << qPrintable(nearest);
    pane.setGex3DOpen(false);
    model.shutdown();
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora::test
