/*
 * Builds the vertex and index arrays for boxes, slabs and labels from finished content. Each box
 * becomes six separate 4 by 4 grids whose outer strips are bent into rounded edges, while a slab
 * becomes plain unindexed triangles. Labels take two passes, laying out every text to learn the
 * sizes and then writing the geometry. The label boxes and ranges stay parallel to the content's
 * labels, so one index serves all three.
 */
#include "panels/Gex3DMesh.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>

namespace velmora {

namespace {

// Clamped before scaling, so a component out of range cannot wrap around: 0.55 becomes 140, and
// 1.2 becomes 255.
std::uint8_t byte(float v) {
    return std::uint8_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
}

void setColour(std::uint8_t* out, const Gex3DContent::Rgba& c) {
    out[0] = byte(c.r);
    out[1] = byte(c.g);
    out[2] = byte(c.b);
    out[3] = byte(c.a);
}

// The six faces as (normal axis, sign, first tangent axis, second tangent
// axis), the tangents ordered so that their cross product points outwards.
struct Face {
    int n;
    float sign;
    int u;
    int v;
};
// In the first row y cross z gives +x; in the second z cross y gives -x. The triangles' winding in
// appendBox depends on this order.
constexpr std::array<Face, 6> kFaces{{
    {0, 1, 1, 2},
    {0, -1, 2, 1},
    {1, 1, 2, 0},
    {1, -1, 0, 2},
    {2, 1, 0, 1},
    {2, -1, 1, 0},
}};

}  // namespace

void Gex3DMesh::appendBox(const Gex3DContent::Box& box, std::vector<LitVertex>& vertices,
                          std::vector<std::uint32_t>& indices) {
    const std::array<float, 3> half{box.size.x() / 2, box.size.y() / 2, box.size.z() / 2};
    // A box only 0.4 high gets a radius of at most 0.2, so `inner` never turns negative, which the
    // clamp below needs.
    const float r = std::max(0.0f, std::min({box.chamfer, half[0], half[1], half[2]}));
    // The flat part of each face ends `r` short of the edges; the strip
    // beyond it turns through 45 degrees to meet the neighbouring face's.
    const std::array<float, 3> inner{half[0] - r, half[1] - r, half[2] - r};
    std::uint8_t colour[4];
    setColour(colour, box.colour);
    const float c[3] = {box.centre.x(), box.centre.y(), box.centre.z()};

    for (const Face& f : kFaces) {
        const std::uint32_t first = std::uint32_t(vertices.size());
        // Grid lines at the edges and where the flat part ends: a half side of 5 with r = 1 gives
        // -5, -4, 4 and 5.
        const float us[4] = {-half[f.u], -inner[f.u], inner[f.u], half[f.u]};
        const float vs[4] = {-half[f.v], -inner[f.v], inner[f.v], half[f.v]};
        for (int j = 0; j < 4; ++j) {
            for (int i = 0; i < 4; ++i) {
                float p[3];
                p[f.n] = f.sign * half[f.n];
                p[f.u] = us[i];
                p[f.v] = vs[j];
                float q[3], n[3];
                float length = 0;
                for (int k = 0; k < 3; ++k) {
                    // q is the nearest point of the inner box, and the vertex is placed r away
                    // from it towards p. With half sides of 5 and r = 1, the edge point (5, 5, 4)
                    // has q = (4, 4, 4) and moves to about (4.71, 4.71, 4). The neighbouring face
                    // works out the same position and normal there, so the seam closes and the
                    // shading runs on smoothly.
                    q[k] = std::clamp(p[k], -inner[k], inner[k]);
                    n[k] = p[k] - q[k];
                    length += n[k] * n[k];
                }
                length = std::sqrt(length);
                LitVertex vert{};
                for (int k = 0; k < 3; ++k) {
                    if (length > 0) {
                        n[k] /= length;
                    } else {
                        // With r = 0 the inner box is the whole box and p equals q, so there is no
                        // direction to normalise and the face's own normal is used.
                        n[k] = k == f.n ? f.sign : 0.0f;
                    }
                    vert.position[k] = c[k] + (length > 0 ? q[k] + n[k] * r : p[k]);
                    vert.normal[k] = n[k];
                }
                std::copy(colour, colour + 4, vert.colour);
                vertices.push_back(vert);
            }
        }
        for (std::uint32_t j = 0; j < 3; ++j) {
            for (std::uint32_t i = 0; i < 3; ++i) {
                const std::uint32_t a = first + j * 4 + i;
                // Each quad goes along u, then v, which is counter-clockwise seen from outside.
                indices.insert(indices.end(), {a, a + 1, a + 5, a, a + 5, a + 4});
            }
        }
    }
}

void Gex3DMesh::appendSlab(const Gex3DContent::Slab& slab, std::vector<FlatVertex>& out) {
    const QVector3D h = slab.size / 2;
    const QVector3D& c = slab.centre;
    FlatVertex corner[8];
    // The bits of i choose the side on x, y and z: corner 5 is +x, -y, +z.
    for (int i = 0; i < 8; ++i) {
        corner[i].position[0] = c.x() + ((i & 1) ? h.x() : -h.x());
        corner[i].position[1] = c.y() + ((i & 2) ? h.y() : -h.y());
        corner[i].position[2] = c.z() + ((i & 4) ? h.z() : -h.z());
        setColour(corner[i].colour, slab.colour);
    }
    // Corners run counter-clockwise seen from outside; reordering a row would turn that face
    // inwards.
    static constexpr int kQuads[6][4] = {
        {0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5},
    };
    for (const auto& q : kQuads) {
        for (const int i : {q[0], q[1], q[2], q[0], q[2], q[3]}) out.push_back(corner[i]);
    }
}

Gex3DMesh Gex3DMesh::build(const Gex3DContent& content, TextExtruder& text) {
    Gex3DMesh m;
    m.boxVertices.reserve(content.boxes.size() * kVerticesPerBox);
    m.boxIndices.reserve(content.boxes.size() * kIndicesPerBox);
    for (const Gex3DContent::Box& box : content.boxes) appendBox(box, m.boxVertices, m.boxIndices);
    // Six faces of 16 vertices make 96; six faces of nine quads with six indices each make 324. A
    // chamfer of zero keeps these counts.
    assert(m.boxVertices.size() == content.boxes.size() * kVerticesPerBox);
    assert(m.boxIndices.size() == content.boxes.size() * kIndicesPerBox);
    if (content.floor) appendSlab(*content.floor, m.floorVertices);
    if (content.rod) appendSlab(*content.rod, m.rodVertices);

    // Every label laid out first, so the arrays are sized once.
    std::vector<TextExtruder::Layout> layouts;
    layouts.reserve(content.labels.size());
    std::size_t vertexCount = 0, indexCount = 0;
    for (const Gex3DContent::Label& label : content.labels) {
        layouts.push_back(text.layout(label.text, label.size));
        vertexCount += layouts.back().vertexCount;
        indexCount += layouts.back().indexCount;
    }
    m.labelVertices.reserve(vertexCount);
    m.labelIndices.reserve(indexCount);
    m.labelBoxes.reserve(content.labels.size());
    m.labelRanges.reserve(content.labels.size());
    std::vector<TextExtruder::Point3> points;
    for (std::size_t i = 0; i < content.labels.size(); ++i) {
        const Gex3DContent::Label& label = content.labels[i];
        const TextExtruder::Layout& l = layouts[i];
        m.labelBoxes.push_back(LabelBox{l.minX, l.maxX, l.minY, l.maxY});
        points.clear();
        // Both this and the vertex count passed to write are taken before the label's own data is
        // added, so they mark where it starts.
        const auto first = std::uint32_t(m.labelIndices.size());
        TextExtruder::write(l, kLabelDepth, points, m.labelIndices,
                            std::uint32_t(m.labelVertices.size()));
        // Pushed even when the label added no indices, which keeps the ranges in step with the
        // labels.
        m.labelRanges.push_back(LabelRange{first, std::uint32_t(m.labelIndices.size()) - first});
        // Anchor and colour are the same for the whole label; only the offset changes per point.
        LabelVertex v{};
        v.anchor[0] = label.position.x();
        v.anchor[1] = label.position.y();
        v.anchor[2] = label.position.z();
        setColour(v.colour, label.colour);
        for (const TextExtruder::Point3& p : points) {
            v.offset[0] = p.x;
            v.offset[1] = p.y;
            v.offset[2] = p.z;
            m.labelVertices.push_back(v);
        }
    }
    assert(m.labelVertices.size() == vertexCount && m.labelIndices.size() == indexCount);
    return m;
}

}  // namespace velmora
