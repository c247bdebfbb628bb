// What the trader opens in a pane at half the window is whole: the 3D view
// frames every bar and label inside its card, in a window split in two and
// after the window is resized. The program's own panels in a real window on
// the stand-in relay; the pictures are saved.

#include "AppShellFixture.h"

#include "panels/Gex3DContent.h"
#include "panels/Gex3DSceneView.h"

#include <QDir>
#include <QTest>

namespace velmora::test {
namespace {
namespace VELMORA_UNITY_ID {

class HalfWidthPane : public AppShellTest {
protected:
    // What of the scene the view cuts: bars with a corner outside it,
    // labels drawn across its edge.
    static QStringList notWhole(const Gex3DSceneView& scene) {
        QStringList out;
        const QRectF view(0, 0, scene.width(), scene.height());
        const Gex3DContent& c = scene.content();
        for (const Gex3DContent::Box& b : c.boxes)
            for (int corner = 0; corner < 8; ++corner) {
                const QVector3D h = b.size / 2;
                const QVector3D at = b.centre + QVector3D((corner & 1) ? h.x() : -h.x(),
                                                          (corner & 2) ? h.y() : -h.y(),
                                                          (corner & 4) ? h.z() : -h.z());
                const std::optional<QPointF> p = scene.project(at);
                if (!p || !view.contains(*p)) {
                    out << QStringLiteral("bar ") + b.tooltip;
                    break;
                }
            }
        for (const Gex3DSceneView::ShownLabel& s : scene.shownLabels())
            if (!view.contains(s.rect)) out << QStringLiteral("label ") + c.labels[s.index].text;
        return out;
    }

    // Shown labels of a kind.
    static int shownOf(const Gex3DSceneView& scene, Gex3DContent::Label::Kind kind) {
        int n = 0;
        for (const Gex3DSceneView::ShownLabel& s : scene.shownLabels())
            n += scene.content().labels[s.index].kind == kind;
        return n;
    }
};

TEST_F(HalfWidthPane, TheThreeDViewShowsEveryBarAndLabelWhole) {
    ContentView& w = splitChartWindow();
    MainView& left = *w.mainView();
    left.setGex3DOpen(true);
    Gex3DSceneView* scene = nullptr;
    // The surface comes with the market's next publications.
    ASSERT_TRUE(waitFor(
        [&] {
            advance(250);
            scene = left.findChild<Gex3DSceneView*>();
            return scene != nullptr && scene->glReady() && !scene->content().empty() &&
                   !scene->content().boxes.empty() && scene->framesDrawn() > 2;
        },
        kSnapshotWaitMs));
    for (const int width : {1400, 1000, 1800}) {
        SCOPED_TRACE(width);
        w.resize(width, 900);
        ASSERT_TRUE(waitFor([&] { return w.size() == QSize(width, 900); }));
        // A frame drawn at the new size chose the labels it shows there. Of
        // the newest content: a publication still on its way when the frame
        // came (a loaded machine) makes new labels, which the next frame picks.
        const QSize size = scene->size();
        std::uint64_t builds = 0;
        do {
            builds = scene->contentBuilds();
            const std::uint64_t before = scene->framesDrawn();
            scene->update();
            ASSERT_TRUE(
                waitFor([&] { return scene->framesDrawn() > before && scene->size() == size; }));
        } while (scene->contentBuilds() != builds);
        EXPECT_LT(left.width(), width * 0.6);
        EXPECT_TRUE(notWhole(*scene).isEmpty()) << qPrintable(notWhole(*scene).join(QStringLiteral(", ")));
        // Apart from one another, enough of them to read the scene by.
        EXPECT_GE(shownOf(*scene, Gex3DContent::Label::Kind::strike), 3);
        EXPECT_GE(shownOf(*scene, Gex3DContent::Label::Kind::expiration), 3);
        saveShot(w, QStringLiteral("gex3d-half-width-%1").arg(width));
    }
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora::test
