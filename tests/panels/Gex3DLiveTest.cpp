// The 3D view over a pane fed by the stand-in market through the stand-in
// relay: the live surface shows up in the modal and can be read by hovering.

#include "panels/Gex3DModal.h"

#include "PointerMove.h"

#include "model/MarketPaneSupport.h"

#include <QDir>
#include <QTest>

#include <memory>
#include <optional>

namespace velmora::test {
namespace {
namespace VELMORA_UNITY_ID {

class LiveModalTest : public MarketPaneTest {};

TEST_F(LiveModalTest, TheStandInMarketsSurfaceShowsAndNamesItsBars) {
    AppModel& model = openNq();
    advance(60'000);
    ASSERT_TRUE(drained(model));

    QWidget host;
    host.resize(1100, 760);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host, 10'000));
    bool open = true;
    auto modal = std::make_unique<Gex3DModal>(
        model, [&](bool v) { open = v; }, &host);
    modal->setGeometry(host.rect());
    modal->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !modal->loading(); }, 20'000));
    Gex3DSceneView* scene = modal->sceneView();
    ASSERT_FALSE(scene->content().empty());
    ASSERT_FALSE(scene->content().boxes.empty());
    EXPECT_EQ(modal->chip(), Gex3DModal::chipText(model.levelsChannel()));
    EXPECT_FALSE(modal->chip().contains(QStringLiteral("derived:")));

    // A bar in plain view, hovered where its middle shows.
    std::optional<QPoint> where;
    QString expected;
    for (const auto& box : scene->content().boxes) {
        const auto p = scene->project(box.centre);
        if (p && scene->tooltipAt(*p) == box.tooltip) {
            where = p->toPoint();
            expected = box.tooltip;
            break;
        }
    }
    ASSERT_TRUE(where);
    movePointer(scene, *where);
    ASSERT_TRUE(QTest::qWaitFor([&] { return modal->tooltip().has_value(); }, 5'000));
    EXPECT_TRUE(modal->tooltip()->startsWith(QStringLiteral("Strike ")))
        << qPrintable(*modal->tooltip());
    EXPECT_EQ(*modal->tooltip(), expected);

    // The scene draws on request inside the modal, with the content in.
    const auto frames = scene->framesDrawn();
    scene->update();
    EXPECT_TRUE(QTest::qWaitFor([&] { return scene->framesDrawn() > frames; }, 5'000));
    const QString dir = QStringLiteral(VELMORA_TEST_OUTPUT_DIR);
    QDir().mkpath(dir);
    host.grab().save(dir + QStringLiteral("/gex3d-live.png"));
    modal.reset();
    EXPECT_FALSE(model.gex3DActive());
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora::test
