/*
 * Keeps an orbiting camera as an aim point, a yaw, a pitch and a distance, and derives the eye and
 * its axes from them on demand. Moves change only those four values, so the view matrix and the
 * picking rays always agree. The framing extents from setFrame are separate state: they widen the
 * field of view, which projection and ray both take from fieldOfView.
 */
#include "panels/Gex3DCamera.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velmora {

namespace {

// Short of straight up or down, where the turn about the vertical would
// flip the picture.
constexpr double kMaxPitch = 89.0 * std::numbers::pi / 180.0;

// A little room around the frame, so that no label touches the edge.
constexpr double kFrameMargin = 1.05;

// Half the angle in radians is degrees * pi / 360, so 90 degrees gives 1.
double tanHalf(double degrees) { return std::tan(degrees * std::numbers::pi / 360.0); }

}  // namespace

Gex3DCamera::Gex3DCamera() : aim_(startAim()) {
    const QVector3D offset = startPosition() - aim_;
    distance_ = offset.length();
    // Yaw and pitch invert the formula in back(), so position() gives the start position again.
    // The clamp keeps rounding from taking asin out of its domain.
    yaw_ = std::atan2(double(offset.x()), double(offset.z()));
    pitch_ = std::asin(std::clamp(double(offset.y()) / distance_, -1.0, 1.0));
}

void Gex3DCamera::setFrame(const std::vector<QVector3D>& corners,
                           const std::vector<Billboard>& labels) {
    // Seen from the start: the fit does not follow the trader's own moves.
    const Gex3DCamera start;
    const QVector3D eye = start.position(), right = start.right(), up = start.up(),
                    back = start.back();
    double across = 0, high = 0;
    const auto see = [&](QVector3D p) {
        const QVector3D d = p - eye;
        const double depth = -QVector3D::dotProduct(d, back);
        // A point level with the eye or behind it has no usable projection and is left out of the
        // fit.
        if (depth <= 0) return;
        // Sideways offset over depth is the tangent the view must cover: 3 units aside at depth 10
        // needs 0.3, stored as 0.315 with the margin.
        across = std::max(across, std::abs(double(QVector3D::dotProduct(d, right))) / depth);
        high = std::max(high, std::abs(double(QVector3D::dotProduct(d, up))) / depth);
    };
    for (const QVector3D& p : corners) see(p);
    for (const Billboard& b : labels)
        for (const float x : {b.minX, b.maxX})
            for (const float y : {b.minY, b.maxY}) see(b.anchor + right * x + up * y);
    frameAcross_ = across * kFrameMargin;
    frameUp_ = high * kFrameMargin;
}

double Gex3DCamera::fieldOfView(double aspect) const {
    const double a = aspect > 0 && std::isfinite(aspect) ? aspect : 1.0;
    // The angle is vertical, and the horizontal tangent is aspect times larger, so the width
    // needed is divided by the aspect. A width of 0.6 at aspect 0.5 needs 1.2, which makes narrow
    // views widen.
    const double t = std::max({tanHalf(kFieldOfView), frameUp_, frameAcross_ / a});
    return std::atan(t) * 360.0 / std::numbers::pi;
}

QVector3D Gex3DCamera::back() const {
    return QVector3D(float(std::cos(pitch_) * std::sin(yaw_)), float(std::sin(pitch_)),
                     float(std::cos(pitch_) * std::cos(yaw_)));
}

QVector3D Gex3DCamera::right() const {
    // Pitch plays no part, so the horizon stays level.
    return QVector3D(float(std::cos(yaw_)), 0, float(-std::sin(yaw_)));
}

QVector3D Gex3DCamera::up() const {
    return QVector3D::crossProduct(back(), right());
}

QVector3D Gex3DCamera::position() const {
    return aim_ + back() * float(distance_);
}

QMatrix4x4 Gex3DCamera::view() const {
    const QVector3D r = right(), u = up(), b = back(), p = position();
    // The axes are orthonormal, so writing them as rows inverts the camera's rotation, and the
    // last column moves the eye to the origin.
    return QMatrix4x4(r.x(), r.y(), r.z(), -QVector3D::dotProduct(r, p),  //
                      u.x(), u.y(), u.z(), -QVector3D::dotProduct(u, p),  //
                      b.x(), b.y(), b.z(), -QVector3D::dotProduct(b, p),  //
                      0, 0, 0, 1);
}

QMatrix4x4 Gex3DCamera::projection(double aspect) const {
    QMatrix4x4 m;
    m.perspective(float(fieldOfView(aspect)), float(aspect > 0 ? aspect : 1), kNear, kFar);
    return m;
}

Gex3DCamera::Ray Gex3DCamera::ray(QPointF at, QSizeF viewSize) const {
    const double w = std::max(viewSize.width(), 1.0), h = std::max(viewSize.height(), 1.0);
    const double t = tanHalf(fieldOfView(w / h));
    // Pixels map to -1 to 1, with y flipped because it grows downward on screen. The centre gives
    // 0, 0 and so a ray straight along -back().
    const double x = (2 * at.x() / w - 1) * t * (w / h);
    const double y = (1 - 2 * at.y() / h) * t;
    const QVector3D d = right() * float(x) + up() * float(y) - back();
    return Ray{position(), d.normalized()};
}

void Gex3DCamera::orbit(double dx, double dy) {
    yaw_ -= dx * kOrbitRate;
    pitch_ = std::clamp(pitch_ + dy * kOrbitRate, -kMaxPitch, kMaxPitch);
}

void Gex3DCamera::dolly(double units) {
    // Positive units bring the eye nearer the aim.
    distance_ -= units;
}

void Gex3DCamera::translate(double x, double y) {
    // Only the aim is moved; the eye follows because it is derived from it, and later orbits turn
    // about the new aim.
    aim_ += right() * float(x) + up() * float(y);
}

}  // namespace velmora
