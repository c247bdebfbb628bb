#pragma once

// The GPU-ready form of the 3D view's content: vertex arrays built on the CPU
// (no GL here) that the scene view uploads as they are. Boxes carry normals
// for the light; the rod, the floor and the labels are drawn without light.
// Labels keep their offsets from their anchor in the text's own frame, so the
// vertex stage can turn them to the camera.

#include "panels/Gex3DContent.h"
#include "panels/TextExtruder.h"

#include <cstdint>
#include <vector>

namespace velmora {

struct Gex3DMesh {
    struct LitVertex {
        float position[3];
        float normal[3];
        std::uint8_t colour[4];
    };
    struct FlatVertex {
        float position[3];
        std::uint8_t colour[4];
    };
    struct LabelVertex {
        float offset[3];  // text frame: x right, y up, z towards the camera
        float anchor[3];  // content frame
        std::uint8_t colour[4];
    };
    // A label's extent in its text frame (the depth runs from 0 to kLabelDepth).
    struct LabelBox {
        float minX = 0, maxX = 0, minY = 0, maxY = 0;
    };

    static constexpr float kLabelDepth = 0.1f;

    std::vector<LitVertex> boxVertices;
    std::vector<std::uint32_t> boxIndices;
    std::vector<FlatVertex> floorVertices;  // triangles
    std::vector<FlatVertex> rodVertices;    // triangles
    std::vector<LabelVertex> labelVertices;
    std::vector<std::uint32_t> labelIndices;  // triangles
    std::vector<LabelBox> labelBoxes;         // one per content label, in its order
    // Where each content label's triangles lie in labelIndices: its first
    // index and how many, in the content's order.
    struct LabelRange {
        std::uint32_t first = 0, count = 0;
    };
    std::vector<LabelRange> labelRanges;

    static Gex3DMesh build(const Gex3DContent& content, TextExtruder& text);

    // Vertices and indices of one box whose edges are rounded by `chamfer`
    // (clamped to half its smallest side), appended.
    static void appendBox(const Gex3DContent::Box& box, std::vector<LitVertex>& vertices,
                          std::vector<std::uint32_t>& indices);
    static void appendSlab(const Gex3DContent::Slab& slab, std::vector<FlatVertex>& out);
    static constexpr int kVerticesPerBox = 96;
    static constexpr int kIndicesPerBox = 324;
};

}  // namespace velmora
