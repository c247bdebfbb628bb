// The orbit camera's placement, moves and rays.

#include "panels/Gex3DCamera.h"

#include <gtest/gtest.h>

#include <QVector4D>

#include <cmath>

namespace velmora {
namespace {
namespace VELMORA_UNITY_ID {

void expectNear(QVector3D a, QVector3D b, float tolerance = 1e-3f) {
    EXPECT_NEAR(a.x(), b.x(), tolerance);
    EXPECT_NEAR(a.y(), b.y(), tolerance);
    EXPECT_NEAR(a.z(), b.z(), tolerance);
}

TEST(Gex3DCamera, StartsAtItsPlaceLookingAtTheAimPoint) {
    const Gex3DCamera c;
    expectNear(c.position(), Gex3DCamera::startPosition());
    expectNear(c.aim(), QVector3D(0, 10, 0));
    expectNear(-c.back(), (c.aim() - c.position()).normalized(), 1e-5f);
    EXPECT_NEAR(c.right().y(), 0, 1e-6);  // level horizon
    EXPECT_GT(c.up().y(), 0.9);
    // The view maps the aim point straight ahead of the eye.
    const QVector3D seen = c.view().map(c.aim());
    EXPECT_NEAR(seen.x(), 0, 1e-3);
    EXPECT_NEAR(seen.y(), 0, 1e-3);
    EXPECT_NEAR(seen.z(), -c.distance(), 1e-2);
    // A ray through the middle of the view passes through the aim point.
    const Gex3DCamera::Ray r = c.ray(QPointF(400, 300), QSizeF(800, 600));
    expectNear(r.origin + r.direction * float(c.distance()), c.aim(), 1e-2f);
}

TEST(Gex3DCamera, RaysMatchTheProjection) {
    const Gex3DCamera c;
    const QSizeF size(900, 500);
    const QMatrix4x4 m = c.projection(size.width() / size.height()) * c.view();
    for (const QVector3D p :
         {QVector3D(-66.7f, 90, 0), QVector3D(100, 0, 60), QVector3D(0, 0, -60)}) {
        const QVector4D clip = m * QVector4D(p, 1);
        const QPointF at((clip.x() / clip.w() + 1) / 2 * size.width(),
                         (1 - clip.y() / clip.w()) / 2 * size.height());
        const Gex3DCamera::Ray r = c.ray(at, size);
        const float t = (p - r.origin).length();
        expectNear(r.origin + r.direction * t, p, 0.05f);
    }
}

// The floor's corners and a label beyond its right edge, as the 3D view
// builds them, fill the view across whatever its width: at 45 degrees where
// they fit, a wider field where the view is narrow, and never less than 45.
TEST(Gex3DCamera, TheFieldOfViewFitsTheFrameToTheViewsWidth) {
    Gex3DCamera camera;
    std::vector<QVector3D> corners;
    for (const float x : {-102.0f, 102.0f})
        for (const float y : {-0.35f, 90.0f})
            for (const float z : {-62.0f, 62.0f}) corners.emplace_back(x, y, z);
    camera.setFrame(corners, {{QVector3D(106, 0.5f, 54), -10, 10, 0, 3.4f}});
    // Where on the view's width the frame's outermost points fall.
    const auto widest = [&](double aspect) {
        const QMatrix4x4 m = camera.projection(aspect) * camera.view();
        double most = 0;
        for (const QVector3D& p : corners) {
            const QVector4D c = m * QVector4D(p, 1);
            most = std::max(most, std::abs(double(c.x() / c.w())));
        }
        return most;
    };
    for (const double aspect : {0.5, 0.8, 1.0}) {
        SCOPED_TRACE(aspect);
        EXPECT_GT(camera.fieldOfView(aspect), Gex3DCamera::kFieldOfView);
        EXPECT_LT(widest(aspect), 1.0);
        EXPECT_GT(widest(aspect), 0.8);  // fitted, not shrunk
        // A ray through the view's edge passes where the projection puts it.
        const QSizeF view(600 * aspect, 600);
        const Gex3DCamera::Ray r = camera.ray(QPointF(view.width(), 300), view);
        const QVector4D c = camera.projection(aspect) * camera.view() *
                            QVector4D(r.origin + r.direction * 100, 1);
        EXPECT_NEAR(c.x() / c.w(), 1.0, 1e-3);
    }
    EXPECT_EQ(camera.fieldOfView(2.0), Gex3DCamera::kFieldOfView);
    EXPECT_EQ(Gex3DCamera().fieldOfView(0.5), Gex3DCamera::kFieldOfView);
}

TEST(Gex3DCamera, DollyPanAndOrbit) {
    struct Case {
        const char* name;
        std::function<void(Gex3DCamera&)> move;
        float forward;   // along the starting view
        float sideways;  // along the starting right axis
        float upwards;
    };
    const Case cases[] = {
        {"one notch", [](Gex3DCamera& c) { c.dolly(6.0); }, 6, 0, 0},
        {"ten precise pixels", [](Gex3DCamera& c) { c.dolly(10 * 0.4); }, 4, 0, 0},
        {"back one notch", [](Gex3DCamera& c) { c.dolly(-6.0); }, -6, 0, 0},
        {"right drag 10 px", [](Gex3DCamera& c) { c.translate(10 * -0.35, 0); }, 0, -3.5f, 0},
        {"right drag 10 px down", [](Gex3DCamera& c) { c.translate(0, 10 * 0.35); }, 0, 0, 3.5f},
    };
    for (const Case& k : cases) {
        Gex3DCamera c;
        const Gex3DCamera start;
        k.move(c);
        const QVector3D moved = c.position() - start.position();
        EXPECT_NEAR(QVector3D::dotProduct(moved, -start.back()), k.forward, 1e-3) << k.name;
        EXPECT_NEAR(QVector3D::dotProduct(moved, start.right()), k.sideways, 1e-3) << k.name;
        EXPECT_NEAR(QVector3D::dotProduct(moved, start.up()), k.upwards, 1e-3) << k.name;
        expectNear(c.back(), start.back(), 1e-6f);  // the view's direction is kept
    }

    // Orbiting keeps the distance to the aim point and keeps looking at it.
    Gex3DCamera c;
    const double distance = (c.position() - c.aim()).length();
    c.orbit(120, -40);
    EXPECT_NEAR((c.position() - c.aim()).length(), distance, 1e-3);
    expectNear(-c.back(), (c.aim() - c.position()).normalized(), 1e-5f);
    EXPECT_GT((c.position() - Gex3DCamera::startPosition()).length(), 10);
    // Dragging right turns the camera round towards -x; down raises it.
    Gex3DCamera d;
    d.orbit(50, 0);
    EXPECT_LT(d.position().x(), Gex3DCamera::startPosition().x());
    Gex3DCamera e;
    e.orbit(0, 50);
    EXPECT_GT(e.position().y(), Gex3DCamera::startPosition().y());
    // Never over the top.
    Gex3DCamera f;
    f.orbit(0, 1e6);
    EXPECT_GT(f.up().y(), 0);
    EXPECT_NEAR((f.position() - f.aim()).length(), distance, 1e-3);
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora
