#pragma once

// What lies under the pointer in the 3D view: the nearest of the boxes, the
// rod, the labels (turned to the camera) and the floor along the pointer's
// ray, with the content turned by its spin angle. Plain maths, no GL.

#include "panels/Gex3DCamera.h"
#include "panels/Gex3DContent.h"
#include "panels/Gex3DMesh.h"

#include <QMatrix4x4>

#include <optional>
#include <vector>

namespace velmora {

struct Gex3DPicker {
    struct Hit {
        enum class Kind { box, rod, label, floor };
        Kind kind = Kind::box;
        int index = 0;  // into the content's boxes or labels
        float distance = 0;
    };

    // The content's placement in the world: a turn about the vertical axis
    // through the grid's centre.
    static QMatrix4x4 model(double angle);

    static std::optional<Hit> nearest(const Gex3DContent& content,
                                      const std::vector<Gex3DMesh::LabelBox>& labelBoxes,
                                      double angle, const Gex3DCamera& camera,
                                      const Gex3DCamera::Ray& ray);

    // Where a ray enters an axis-aligned box, if it does in front of its origin.
    static std::optional<float> enter(QVector3D origin, QVector3D direction, QVector3D min,
                                      QVector3D max);
};

}  // namespace velmora
