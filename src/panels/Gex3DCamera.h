#pragma once

// The 3D view's camera: always aimed at a point, placed on a sphere around it
// (turn, elevation, signed distance). Orbiting moves it on the sphere,
// dollying along its view (through the aim point and beyond), panning moves
// camera and aim point together in the camera's own axes. Plain maths, no GL.

#include <QMatrix4x4>
#include <QPointF>
#include <QSizeF>
#include <QVector3D>

#include <vector>

namespace velmora {

class Gex3DCamera {
public:
    struct Ray {
        QVector3D origin;
        QVector3D direction;  // unit length
    };

    static constexpr float kFieldOfView = 45;  // vertical, degrees
    static constexpr float kNear = 1;
    static constexpr float kFar = 2000;
    // 290 units from the origin at 16 degrees of elevation, turned 30
    // degrees from +z towards +x.
    static QVector3D startPosition() {
        return {139.38294591105623f, 79.93483318692975f, 241.41834402657415f};
    }
    static QVector3D startAim() { return {0, 10, 0}; }
    // Radians per pixel of a left drag.
    static constexpr double kOrbitRate = 0.0087;

    Gex3DCamera();

    QVector3D position() const;
    QVector3D aim() const { return aim_; }
    // Unit axes of the camera: right, up, and back (opposite to the view).
    QVector3D right() const;
    QVector3D up() const;
    QVector3D back() const;
    // Distance from the aim point (negative once dollied past it).
    double distance() const { return distance_; }

    QMatrix4x4 view() const;
    QMatrix4x4 projection(double aspect) const;
    // A text that turns to face the camera: its extent in its own frame
    // (x right, y up) around its anchor.
    struct Billboard {
        QVector3D anchor;
        float minX = 0, maxX = 0, minY = 0, maxY = 0;
    };
    // What the view must show whole: the corners of the solids and the
    // labels, as the camera sees them from its start.
    void setFrame(const std::vector<QVector3D>& corners, const std::vector<Billboard>& labels);
    // The vertical field of view, in degrees, for a view of this aspect
    // (width over height): kFieldOfView where the frame fits across it,
    // wider where the view is too narrow, so that a card at half the window
    // still shows every bar and label. Dollying and panning still come
    // closer; only the view's width decides the field.
    double fieldOfView(double aspect) const;
    // The ray from the eye through a point of a view of the given size
    // (top-left origin).
    Ray ray(QPointF at, QSizeF viewSize) const;

    // Left drag by a pixel offset: right turns the scene right, down tilts
    // its near side down.
    void orbit(double dx, double dy);
    // Forward along the view by `units` (negative: backwards).
    void dolly(double units);
    // Moves camera and aim point by (x, y) in the camera's right and up axes.
    void translate(double x, double y);

private:
    QVector3D aim_;
    // The frame's half-extents across and up, as tangents of the view.
    double frameAcross_ = 0;
    double frameUp_ = 0;
    double yaw_ = 0;    // about +y, from +z towards +x
    double pitch_ = 0;  // elevation
    double distance_ = 0;
};

}  // namespace velmora
