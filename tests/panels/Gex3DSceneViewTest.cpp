// The 3D scene in a real window (Xvfb, Mesa's software GL): what it draws
// where, what the pointer names, how the mouse moves the camera, and the spin.

#include "panels/Gex3DSceneView.h"

#include "PointerMove.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QMenu>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>

namespace velmora {
namespace {
namespace VELMORA_UNITY_ID {

// Two expirations by three strikes; the spot sits on the middle strike,
// which has no bars, so the rod shows between them.
AppModel::Gex3DData twoByThree() {
    AppModel::Gex3DData d;
    d.spot = 21002;
    d.strikes = {21000, 21002.5, 21005};
    d.expLabels = {QStringLiteral("Dec 18"), QStringLiteral("Dec 19")};
    d.net = {{2e6, 0, -2e6}, {8e6, 0, 1e6}};
    return d;
}

const QString kTealTip = QStringLiteral("Strike 21000  \u00b7  Dec 18  \u00b7  GEX +2.0M");
const QString kRedTip = QStringLiteral("Strike 21005  \u00b7  Dec 18  \u00b7  GEX -2.0M");
const QString kBackTip = QStringLiteral("Strike 21000  \u00b7  Dec 19  \u00b7  GEX +8.0M");

// Tops of the two near boxes (22.5 high), a point on the rod's top, a point
// of the floor in front, all in the content's frame.
const QVector3D kTealTop(-200.0f / 3, 22.5f, 30);
const QVector3D kRedTop(200.0f / 3, 22.5f, 30);
const QVector3D kRodTop(0, 1.2f, 20);
const QVector3D kFloorFront(95, -0.05f, 58);

bool near(QRgb px, int r, int g, int b, int tolerance = 4) {
    return std::abs(qRed(px) - r) <= tolerance && std::abs(qGreen(px) - g) <= tolerance &&
           std::abs(qBlue(px) - b) <= tolerance;
}

// The lit top of a box: its 8-bit diffuse colour by ambient 0.45 plus 1.15
// times the cosine between the up normal and the light, capped at 1.
QRgb litTop(int r, int g, int b) {
    const double k = 0.45 + 1.15 * 0.8660254;
    const auto ch = [&](int c) { return std::min(255, int(std::lround(c * k))); };
    return qRgb(ch(r), ch(g), ch(b));
}

std::string describe(QRgb px) {
    return std::to_string(qRed(px)) + "," + std::to_string(qGreen(px)) + "," +
           std::to_string(qBlue(px));
}

class SceneViewTest : public ::testing::Test {
protected:
    double clock = 1000;
    std::unique_ptr<Gex3DSceneView> view;
    std::vector<std::optional<QString>> tooltips;

    void SetUp() override {
        Gex3DSceneView::Options o;
        o.clock = [this] { return clock; };
        view = std::make_unique<Gex3DSceneView>(o);
        view->onTooltip = [this](const std::optional<QString>& t) { tooltips.push_back(t); };
        view->resize(1200, 900);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get(), 10'000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return view->framesDrawn() > 0; }, 20'000));
        ASSERT_TRUE(view->glReady());
        view->setData(twoByThree());
        drawn();
    }

    void TearDown() override { view.reset(); }

    void drawn() {
        const auto before = view->framesDrawn();
        view->update();
        ASSERT_TRUE(QTest::qWaitFor([&] { return view->framesDrawn() > before; }, 20'000));
    }

    QImage grab() { return view->grabFramebuffer().convertToFormat(QImage::Format_RGB32); }

    QPoint at(QVector3D contentPoint) const {
        const auto p = view->project(contentPoint);
        EXPECT_TRUE(p);
        return p ? p->toPoint() : QPoint();
    }

    // A pointer move over the view, which writes its read-out once per move.
    std::optional<QString> hover(QPoint p) {
        const std::size_t before = tooltips.size();
        test::movePointer(view.get(), p);
        EXPECT_TRUE(QTest::qWaitFor([&] { return tooltips.size() > before; }, 5'000));
        return tooltips.empty() ? std::nullopt : tooltips.back();
    }

    void wheel(QPoint pixelDelta, QPoint angleDelta) {
        const QPointF pos(600, 450);
        QWheelEvent e(pos, view->mapToGlobal(pos), pixelDelta, angleDelta, Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view.get(), &e);
    }

    void save(const QImage& img, const char* name) {
        const QString dir = QStringLiteral(VELMORA_TEST_OUTPUT_DIR);
        QDir().mkpath(dir);
        img.save(dir + QLatin1Char('/') + QString::fromLatin1(name));
    }
};

TEST_F(SceneViewTest, DrawsLitBoxesTheRodTheFloorAndTheBackground) {
    const QImage img = grab();
    save(img, "gex3d-scene.png");
    const QRgb teal = litTop(38, 166, 154);
    const QRgb red = litTop(239, 83, 80);
    const QRgb tealPx = img.pixel(at(kTealTop));
    const QRgb redPx = img.pixel(at(kRedTop));
    EXPECT_TRUE(near(tealPx, qRed(teal), qGreen(teal), qBlue(teal))) << describe(tealPx);
    EXPECT_TRUE(near(redPx, qRed(red), qGreen(red), qBlue(red))) << describe(redPx);
    const QRgb floor = img.pixel(at(kFloorFront));
    EXPECT_TRUE(near(floor, 23, 26, 31)) << describe(floor);
    const QRgb sky = img.pixel(5, 5);
    EXPECT_TRUE(near(sky, 13, 15, 18, 1)) << describe(sky);

    // Closer in, the rod is wide enough to read: gold at 0.55 over the floor.
    for (int i = 0; i < 20; ++i) wheel({}, {0, 120});
    drawn();
    const QImage close = grab();
    save(close, "gex3d-scene-close.png");
    const QRgb rod = close.pixel(at(kRodTop));
    const auto over = [](int gold, int floor) {
        return int(std::lround(gold * 0.549 + floor * 0.451));
    };
    EXPECT_TRUE(near(rod, over(255, 23), over(215, 26), over(0, 31), 6)) << describe(rod);
}

TEST_F(SceneViewTest, AnEmptySurfaceOrNoneDrawsOnlyTheBackground) {
    view->setData(std::nullopt);
    drawn();
    EXPECT_TRUE(view->content().empty());
    const QImage img = grab();
    for (const QPoint p : {QPoint(600, 450), QPoint(5, 5), QPoint(1190, 890)})
        EXPECT_TRUE(near(img.pixel(p), 13, 15, 18, 1)) << describe(img.pixel(p));
    EXPECT_EQ(hover(QPoint(600, 450)), std::nullopt);
}

TEST_F(SceneViewTest, RotateSpinsTheContentAndOffKeepsTheAngle) {
    EXPECT_FALSE(view->frameTimerActive());
    const QPoint before = at(kRedTop);
    view->setAutoRotate(true);
    EXPECT_TRUE(view->frameTimerActive());
    clock += 2;  // half a radian
    EXPECT_NEAR(view->angle(), 0.5, 1e-9);
    drawn();
    const QPoint after = at(kRedTop);
    EXPECT_GT((after - before).manhattanLength(), 20);
    const QImage img = grab();
    save(img, "gex3d-scene-rotated.png");
    // The red top moved with its box: seen where it went, not where it was.
    const QRgb red = litTop(239, 83, 80);
    EXPECT_TRUE(near(img.pixel(after), qRed(red), qGreen(red), qBlue(red)))
        << describe(img.pixel(after));
    EXPECT_FALSE(near(img.pixel(before), qRed(red), qGreen(red), qBlue(red)));

    view->setAutoRotate(false);
    EXPECT_FALSE(view->frameTimerActive());
    clock += 10;
    EXPECT_NEAR(view->angle(), 0.5, 1e-9);
    // Once round: the angle wraps.
    view->setAutoRotate(true);
    clock += 8 * std::numbers::pi;
    EXPECT_NEAR(view->angle(), 0.5, 1e-6);

    // A new surface starts unrotated and spins on from there.
    AppModel::Gex3DData d = twoByThree();
    d.net[1][2] = 3e6;  // a change away from everything a summary would look at
    d.net[1][0] = 8e6;
    d.net[0][1] = 1e6;
    const auto builds = view->contentBuilds();
    view->setData(d);
    EXPECT_EQ(view->contentBuilds(), builds + 1);
    EXPECT_NEAR(view->angle(), 0, 1e-9);
    clock += 1;
    EXPECT_NEAR(view->angle(), 0.25, 1e-9);
    EXPECT_TRUE(view->frameTimerActive());
    // The same surface again builds nothing.
    view->setData(d);
    EXPECT_EQ(view->contentBuilds(), builds + 1);
}

TEST_F(SceneViewTest, ASurfaceThatDiffersAnywhereIsRebuilt) {
    // Same spot, counts and last value as the drawn one, another value inside.
    AppModel::Gex3DData d = twoByThree();
    d.net[0][0] = 5e6;
    const auto builds = view->contentBuilds();
    view->setData(d);
    EXPECT_EQ(view->contentBuilds(), builds + 1);
    EXPECT_NEAR(view->content().boxes[0].size.y(), 5.0 / 8 * 90, 1e-3);
}

TEST_F(SceneViewTest, HoverNamesTheBoxUnderThePointerAndNothingElse) {
    struct Case {
        const char* what;
        std::function<QPoint()> where;
        std::optional<QString> expected;
    };
    const QVector3D labelPoint = QVector3D(-200.0f / 3, 0.5f, 64) + view->camera().up() * 1.2f;
    const Case cases[] = {
        {"teal box", [&] { return at(kTealTop); }, kTealTip},
        {"red box", [&] { return at(kRedTop); }, kRedTip},
        {"box side", [&] { return at(QVector3D(200.0f / 3, 10, 30 + 16.5f)); }, kRedTip},
        {"rod", [&] { return at(kRodTop); }, std::nullopt},
        {"strike label", [&] { return at(labelPoint); }, std::nullopt},
        {"floor", [&] { return at(kFloorFront); }, std::nullopt},
        {"empty", [] { return QPoint(5, 5); }, std::nullopt},
        {"back box", [&] { return at(QVector3D(-200.0f / 3, 80, -30)); },
         kBackTip},  // above the teal one
    };
    const QVector3D backBox(-200.0f / 3, 80, -30);
    for (const Case& k : cases) {
        // From another box first, so that both writing and clearing show.
        const bool fromTeal = k.expected == kBackTip;
        EXPECT_EQ(hover(at(fromTeal ? kTealTop : backBox)), fromTeal ? kTealTip : kBackTip)
            << k.what;
        EXPECT_EQ(hover(k.where()), k.expected) << k.what;
    }
    // The picker agrees that the label point is on the label.
    EXPECT_EQ(view->tooltipAt(at(labelPoint)), std::nullopt);

    // Every move writes, also when nothing changes.
    const std::size_t writes = tooltips.size();
    hover(at(kTealTop));
    hover(at(kTealTop) + QPoint(1, 0));
    EXPECT_EQ(tooltips.size(), writes + 2);

    // Leaving the view writes nothing.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(view.get(), &leave);
    QTest::qWait(20);
    EXPECT_EQ(tooltips.size(), writes + 2);
    EXPECT_EQ(tooltips.back(), kTealTip);
}

TEST_F(SceneViewTest, HoverFollowsTheSpin) {
    const QPoint unrotated = at(kTealTop);
    view->setAutoRotate(true);
    clock += 2 * std::numbers::pi;  // a quarter turn
    drawn();
    EXPECT_NEAR(view->angle(), std::numbers::pi / 2, 1e-9);
    EXPECT_EQ(hover(at(kTealTop)), kTealTip);
    EXPECT_EQ(hover(at(kRedTop)), kRedTip);
    EXPECT_NE(hover(unrotated), kTealTip);
}

TEST_F(SceneViewTest, WheelDollyRightDragPanLeftDragOrbit) {
    const Gex3DCamera start = view->camera();
    const auto forward = [&] {
        return QVector3D::dotProduct(view->camera().position() - start.position(), -start.back());
    };
    wheel({}, {0, 120});
    EXPECT_NEAR(forward(), 6, 1e-3);
    wheel({0, 10}, {0, 120});  // a precise scroll: its pixels count, not its angle
    EXPECT_NEAR(forward(), 10, 1e-3);
    wheel({}, {0, -240});
    EXPECT_NEAR(forward(), -2, 1e-3);

    // Right drag 10 px to the right: 3.5 units to the camera's left.
    const QVector3D before = view->camera().position();
    const QPoint p(600, 450);
    QTest::mousePress(view.get(), Qt::RightButton, {}, p);
    EXPECT_TRUE(view->frameTimerActive());
    test::movePointer(view.get(), p + QPoint(10, 0), Qt::RightButton);
    QTest::mouseRelease(view.get(), Qt::RightButton, {}, p + QPoint(10, 0));
    EXPECT_FALSE(view->frameTimerActive());
    const QVector3D moved = view->camera().position() - before;
    EXPECT_NEAR(QVector3D::dotProduct(moved, start.right()), -3.5, 1e-3);
    EXPECT_NEAR(QVector3D::dotProduct(moved, start.up()), 0, 1e-3);
    // No menu came up.
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);

    // Left drag: round the aim point at the same distance.
    const double distance = (view->camera().position() - view->camera().aim()).length();
    const QVector3D aim = view->camera().aim();
    QTest::mousePress(view.get(), Qt::LeftButton, {}, p);
    test::movePointer(view.get(), p + QPoint(60, 0), Qt::LeftButton);
    test::movePointer(view.get(), p + QPoint(60, 30), Qt::LeftButton);
    QTest::mouseRelease(view.get(), Qt::LeftButton, {}, p + QPoint(60, 30));
    EXPECT_NEAR((view->camera().position() - view->camera().aim()).length(), distance, 1e-3);
    EXPECT_EQ(view->camera().aim(), aim);
    EXPECT_GT((view->camera().position() - before).length(), 5);
    drawn();
}

// Where labels crowd, the nearest expiration keeps its name before the spot,
// the strikes and the farther expirations, which keep their own order.
TEST(Gex3DLabelPriority, TheNearestExpirationFirstThenSpotStrikesAndTheFartherOnes) {
    AppModel::Gex3DData d = twoByThree();
    d.expLabels.push_back(QStringLiteral("Dec 22"));
    d.net.push_back({1e6, 1e6, 1e6});
    const Gex3DContent content = Gex3DContent::build(d);
    using Kind = Gex3DContent::Label::Kind;
    std::vector<std::pair<Kind, QString>> order;
    for (const std::size_t i : Gex3DSceneView::labelPriority(content))
        order.emplace_back(content.labels[i].kind, content.labels[i].text);
    const std::vector<std::pair<Kind, QString>> expected{
        {Kind::expiration, QStringLiteral("Dec 18")}, {Kind::spot, QStringLiteral("21002.00")},
        {Kind::strike, QStringLiteral("21000")},      {Kind::strike, QStringLiteral("21005")},
        {Kind::expiration, QStringLiteral("Dec 19")}, {Kind::expiration, QStringLiteral("Dec 22")},
    };
    EXPECT_EQ(order, expected);
    EXPECT_TRUE(Gex3DSceneView::labelPriority(Gex3DContent{}).empty());
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora
