/*
 * Finds the nearest thing a pointer ray meets by turning the ray into the content's unrotated
 * frame, where boxes, rod and floor are axis-aligned and one slab test serves them all. Labels
 * face the camera, so the same test runs for them in the camera's axes with the untouched world
 * ray. Both turns are pure rotations and keep lengths, so distances from the two frames compare
 * directly.
 */
#include "panels/Gex3DPicker.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace velmora {

QMatrix4x4 Gex3DPicker::model(double angle) {
    QMatrix4x4 m;
    m.rotate(float(angle * 180.0 / std::numbers::pi), 0, 1, 0);
    return m;
}

// Keeps the interval of t in which the ray is inside the slabs seen so far. On one axis, origin 5,
// direction -1 and a box from -1 to 1 give 6 and 4, swapped to 4..6, so the entry is 4. An origin
// inside the box returns 0.
std::optional<float> Gex3DPicker::enter(QVector3D origin, QVector3D direction, QVector3D min,
                                        QVector3D max) {
    float t0 = 0;
    float t1 = std::numeric_limits<float>::max();
    for (int k = 0; k < 3; ++k) {
        const float o = origin[k], d = direction[k];
        // A ray parallel to the slab never crosses its faces: it misses if it starts outside,
        // otherwise this axis sets no limit.
        if (std::fabs(d) < 1e-12f) {
            if (o < min[k] || o > max[k]) return std::nullopt;
            continue;
        }
        float a = (min[k] - o) / d, b = (max[k] - o) / d;
        if (a > b) std::swap(a, b);
        t0 = std::max(t0, a);
        t1 = std::min(t1, b);
        if (t0 > t1) return std::nullopt;
    }
    return t0;
}

std::optional<Gex3DPicker::Hit> Gex3DPicker::nearest(
    const Gex3DContent& content, const std::vector<Gex3DMesh::LabelBox>& labelBoxes, double angle,
    const Gex3DCamera& camera, const Gex3DCamera::Ray& ray) {
    if (content.empty()) return std::nullopt;
    const QMatrix4x4 m = model(angle);
    const QMatrix4x4 inverse = model(-angle);
    // The ray in the content's own frame, where the boxes are axis-aligned.
    const QVector3D o = inverse.map(ray.origin);
    const QVector3D d = inverse.mapVector(ray.direction);

    std::optional<Hit> best;
    const auto consider = [&](Hit::Kind kind, int index, std::optional<float> t) {
        // On a tie the candidate tried first stays.
        if (t && (!best || *t < best->distance)) best = Hit{kind, index, *t};
    };
    const auto slab = [&](QVector3D centre, QVector3D size) {
        return enter(o, d, centre - size / 2, centre + size / 2);
    };
    for (std::size_t i = 0; i < content.boxes.size(); ++i)
        consider(Hit::Kind::box, int(i), slab(content.boxes[i].centre, content.boxes[i].size));
    if (content.rod) consider(Hit::Kind::rod, 0, slab(content.rod->centre, content.rod->size));
    if (content.floor)
        consider(Hit::Kind::floor, 0, slab(content.floor->centre, content.floor->size));

    // A label faces the camera: its frame is the camera's axes at its anchor.
    const QVector3D r = camera.right(), u = camera.up(), b = camera.back();
    for (std::size_t i = 0; i < content.labels.size() && i < labelBoxes.size(); ++i) {
        const Gex3DMesh::LabelBox& box = labelBoxes[i];
        // An empty box marks a label that cannot be hit.
        if (box.minX >= box.maxX) continue;
        const QVector3D rel = ray.origin - m.map(content.labels[i].position);
        const QVector3D lo(QVector3D::dotProduct(rel, r), QVector3D::dotProduct(rel, u),
                           QVector3D::dotProduct(rel, b));
        const QVector3D ld(QVector3D::dotProduct(ray.direction, r),
                           QVector3D::dotProduct(ray.direction, u),
                           QVector3D::dotProduct(ray.direction, b));
        consider(Hit::Kind::label, int(i),
                 enter(lo, ld, QVector3D(box.minX, box.minY, 0),
                       QVector3D(box.maxX, box.maxY, Gex3DMesh::kLabelDepth)));
    }
    return best;
}

}  // namespace velmora
