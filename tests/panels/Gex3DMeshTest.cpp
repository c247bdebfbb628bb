// The 3D view's vertex arrays and solid text, built on the CPU.

#include "panels/Gex3DMesh.h"
#include "panels/TextExtruder.h"

#include <QDate>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace velmora {
namespace {
namespace VELMORA_UNITY_ID {

// Checks the geometry made on the CPU from the 3D content: rounded boxes, floor, rod and labels in
// Gex3DMesh, and the solid glyphs from TextExtruder that the labels are made of. Content goes
// through Gex3DMesh::build together with an extruder, which keeps its triangulated glyphs between
// calls. The tests look at counts, index ranges, extents and normals instead of fixed vertex
// lists, so the order of vertices may change freely. The struct here gathers the bounds of a set
// of points.
struct Extent {
    QVector3D min{1e9f, 1e9f, 1e9f};
    QVector3D max{-1e9f, -1e9f, -1e9f};
    // Reads three floats from p. The bounds start inverted at 1e9 and -1e9, so the first point
    // replaces both.
    void add(const float* p) {
        for (int k = 0; k < 3; ++k) {
            min[k] = std::min(min[k], p[k]);
            max[k] = std::max(max[k], p[k]);
        }
    }
};

TEST(Gex3DMesh, ABoxFillsItsSizeWithRoundedEdgesAndOutwardNormals) {
    struct Case {
        QVector3D size;
        float chamfer;
    };
    // The second box is 0.4 high with a chamfer of 3.3, more than its half height of 0.2, and must
    // still keep its exact size. The last has no chamfer, and its normals must still have length
    // 1.
    for (const Case& k : {Case{{41, 90, 66}, 3.3f}, Case{{41, 0.4f, 66}, 3.3f},
                          Case{{0.62f, 20, 0.55f}, 0.05f}, Case{{2, 2, 2}, 0}}) {
        Gex3DContent::Box box;
        // Off the origin, with a different offset on each axis, so that a missing or swapped
        // centre shows in the extents.
        box.centre = QVector3D(10, k.size.y() / 2, -5);
        box.size = k.size;
        box.chamfer = k.chamfer;
        box.colour = Gex3DContent::kPositive;
        std::vector<Gex3DMesh::LitVertex> vertices;
        std::vector<std::uint32_t> indices;
        Gex3DMesh::appendBox(box, vertices, indices);
        // The counts are the same for every box, whatever its size or chamfer. That lets the total
        // for a surface be worked out from its number of boxes.
        ASSERT_EQ(vertices.size(), std::size_t(Gex3DMesh::kVerticesPerBox));
        ASSERT_EQ(indices.size(), std::size_t(Gex3DMesh::kIndicesPerBox));
        EXPECT_LT(*std::max_element(indices.begin(), indices.end()), vertices.size());

        Extent e;
        for (const auto& v : vertices) {
            e.add(v.position);
            const QVector3D n(v.normal[0], v.normal[1], v.normal[2]);
            EXPECT_NEAR(n.length(), 1, 1e-5);
            // Measured from the box's centre, an outward normal never has a negative product with
            // its vertex's offset. The small tolerance is for float rounding.
            const QVector3D out =
                QVector3D(v.position[0], v.position[1], v.position[2]) - box.centre;
            EXPECT_GE(QVector3D::dotProduct(n, out), -1e-4f);  // never points inwards
            EXPECT_EQ(v.colour[1], 166);
        }
        for (int a = 0; a < 3; ++a) {
            EXPECT_NEAR(e.min[a], box.centre[a] - k.size[a] / 2, 1e-4) << a;
            EXPECT_NEAR(e.max[a], box.centre[a] + k.size[a] / 2, 1e-4) << a;
        }
    }
}

TEST(Gex3DMesh, TheTopOfARoundedBoxIsFlatInsideItsChamfer) {
    Gex3DContent::Box box;
    box.centre = QVector3D(0, 10, 0);
    box.size = QVector3D(20, 20, 20);
    box.chamfer = 2;
    std::vector<Gex3DMesh::LitVertex> vertices;
    std::vector<std::uint32_t> indices;
    Gex3DMesh::appendBox(box, vertices, indices);
    // The box spans 0 to 20 in y and -10 to 10 in x and z. With the chamfer of 2 its flat top
    // reaches to 8, so just the four corners of that square count, each with a normal straight up.
    // A duplicated corner would raise the count.
    int flatTop = 0;
    for (const auto& v : vertices) {
        if (std::fabs(v.position[1] - 20) < 1e-5f && std::fabs(v.position[0]) <= 8 + 1e-5f &&
            std::fabs(v.position[2]) <= 8 + 1e-5f) {
            ++flatTop;
            EXPECT_FLOAT_EQ(v.normal[1], 1);
        }
        EXPECT_LE(std::fabs(v.position[0]), 10 + 1e-5f);
    }
    EXPECT_EQ(flatTop, 4);
}

TEST(Gex3DMesh, ContentBecomesArraysForEveryPart) {
    AppModel::Gex3DData d;
    d.spot = 101;
    d.strikes = {100, 102, 104};
    d.expLabels = {QStringLiteral("Dec 18")};
    // The zero draws no box, which is why two boxes are expected from three strikes.
    d.net = {{1e6, -2e6, 0}};
    const Gex3DContent content = Gex3DContent::build(d);
    TextExtruder text;
    const Gex3DMesh m = Gex3DMesh::build(content, text);
    EXPECT_EQ(m.boxVertices.size(), 2u * Gex3DMesh::kVerticesPerBox);
    EXPECT_EQ(m.boxIndices.size(), 2u * Gex3DMesh::kIndicesPerBox);
    // Floor and rod are plain boxes without an index array: 6 faces * 2 triangles * 3 vertices =
    // 36.
    EXPECT_EQ(m.floorVertices.size(), 36u);
    EXPECT_EQ(m.rodVertices.size(), 36u);
    // Colours are stored as bytes: 0.55 * 255 = 140.25, kept as 140.
    EXPECT_EQ(m.rodVertices[0].colour[3], 140);  // 0.55
    // One entry for each label, in the same order, so that an index into one list also fits the
    // other.
    ASSERT_EQ(m.labelBoxes.size(), content.labels.size());
    for (const auto& b : m.labelBoxes) {
        EXPECT_LT(b.minX, b.maxX);
        EXPECT_NEAR(b.minX, -b.maxX, 0.05);  // centred on its anchor
    }
    EXPECT_FALSE(m.labelVertices.empty());
    EXPECT_EQ(m.labelIndices.size() % 3, 0u);
    EXPECT_LT(*std::max_element(m.labelIndices.begin(), m.labelIndices.end()),
              m.labelVertices.size());
    // The text's depth goes from its plane towards positive z, never behind it.
    for (const auto& v : m.labelVertices) EXPECT_GE(v.offset[2], 0);
}

// However many strikes and expirations the surface has, the labels laid out
// in the real face keep apart: strike labels side by side, expiration rows
// one behind the other. A small surface keeps every second strike and every
// expiration labelled.
TEST(Gex3DMesh, CrowdedStrikeAndExpirationLabelsAreThinned) {
    struct Case {
        int strikes;
        int exps;
        double base;
        double step;
    };
    // Shared by all cases, so glyphs triangulated for one surface serve the next.
    TextExtruder text;
    for (const Case& c : {Case{3, 1, 21000, 2.5}, Case{20, 6, 5800, 5}, Case{60, 14, 21000, 5},
                          Case{160, 40, 21000, 2.5}, Case{400, 90, 450, 0.5},
                          Case{90, 30, 123456.5, 0.25}}) {
        SCOPED_TRACE(std::to_string(c.strikes) + " strikes, " + std::to_string(c.exps) + " expirations");
        AppModel::Gex3DData d;
        // Halfway along the strikes, so that the spot always falls inside the surface.
        d.spot = c.base + c.step * c.strikes / 2;
        for (int i = 0; i < c.strikes; ++i) d.strikes.push_back(c.base + c.step * i);
        for (int e = 0; e < c.exps; ++e)
            d.expLabels << QDate(2026, 12, 18).addDays(e).toString(QStringLiteral("MMM d"));
        d.net.assign(std::size_t(c.exps), std::vector<double>(std::size_t(c.strikes), 1e6));
        const Gex3DContent content = Gex3DContent::build(d);
        const Gex3DMesh m = Gex3DMesh::build(content, text);
        std::vector<std::pair<float, float>> strikes;  // x and half width
        std::vector<float> rows;
        // Position comes from the content and width from the mesh; the shared index joins them.
        for (std::size_t i = 0; i < content.labels.size(); ++i) {
            const Gex3DContent::Label& l = content.labels[i];
            if (l.kind == Gex3DContent::Label::Kind::strike)
                strikes.emplace_back(l.position.x(), (m.labelBoxes[i].maxX - m.labelBoxes[i].minX) / 2);
            if (l.kind == Gex3DContent::Label::Kind::expiration) rows.push_back(l.position.z());
        }
        ASSERT_GE(strikes.size(), 1u);
        ASSERT_GE(rows.size(), 1u);
        // Two centred labels stay apart when their centres are further from each other than their
        // half widths added together.
        for (std::size_t i = 1; i < strikes.size(); ++i)
            EXPECT_GT(strikes[i].first - strikes[i - 1].first,
                      strikes[i].second + strikes[i - 1].second)
                << "strike labels " << i - 1 << " and " << i;
        // Rows run towards negative z, so the earlier minus the later is positive. Forty
        // expirations over 120 units lie only 3 apart, less than one label size, so most of them
        // have to go without a label.
        for (std::size_t i = 1; i < rows.size(); ++i)
            EXPECT_GE(rows[i - 1] - rows[i], 2 * Gex3DContent::kLabelSize) << "rows " << i - 1 << " and " << i;
        // Every second strike starting with the first: 3 strikes keep 2 labels, 20 keep 10.
        if (c.strikes <= 20) {
            EXPECT_EQ(strikes.size(), std::size_t(c.strikes + 1) / 2);
        }
        if (c.exps <= 12) {
            EXPECT_EQ(rows.size(), std::size_t(c.exps));
        }
        // Thinned, not emptied: the labels still span the surface.
        EXPECT_GE(strikes.size(), 3u * (c.strikes >= 6));
    }
}

TEST(TextExtruder, SolidTextSitsOnItsBaselineCentredAtTheLabelSize) {
    TextExtruder text;
    const TextExtruder::Mesh m = text.extrude(QStringLiteral("21000"), 3.4f, 0.1f);
    ASSERT_FALSE(m.empty());
    EXPECT_EQ(m.indices.size() % 3, 0u);
    EXPECT_LT(*std::max_element(m.indices.begin(), m.indices.end()), m.vertices.size());
    // Digits stand on the baseline (round ones overshoot it a little) and
    // are about three quarters of the size high.
    EXPECT_NEAR(m.minY, 0, 0.1);
    EXPECT_GT(m.maxY, 3.4 * 0.5);
    EXPECT_LT(m.maxY, 3.4);
    EXPECT_NEAR(m.minX, -m.maxX, 1e-4);
    EXPECT_GT(m.maxX - m.minX, 3.4 * 1.5);  // five digits
    // Both start outside the expected 0 to 0.1, on the wrong side, so any vertex replaces them.
    float minZ = 1, maxZ = -1;
    for (const auto& p : m.vertices) {
        minZ = std::min(minZ, p.z);
        maxZ = std::max(maxZ, p.z);
        EXPECT_GE(p.x, m.minX - 1e-4f);
        EXPECT_LE(p.x, m.maxX + 1e-4f);
    }
    EXPECT_FLOAT_EQ(minZ, 0);
    EXPECT_FLOAT_EQ(maxZ, 0.1f);

    // Twice the size, twice the text; glyphs are triangulated once.
    const std::size_t glyphs = text.cachedGlyphs();
    EXPECT_EQ(glyphs, 3u);  // 2, 1, 0
    // Size is applied when the text is laid out, not when a glyph is triangulated. The larger text
    // therefore has as many indices and adds nothing to the cache.
    const TextExtruder::Mesh big = text.extrude(QStringLiteral("21000"), 6.8f, 0.1f);
    EXPECT_NEAR(big.maxX, m.maxX * 2, 1e-3);
    EXPECT_EQ(big.indices.size(), m.indices.size());
    EXPECT_EQ(text.cachedGlyphs(), glyphs);

    // The layout says beforehand how much it writes.
    const TextExtruder::Layout layout = text.layout(QStringLiteral("12/18 (4DTE)"), 3.4f);
    // The arrays already hold 5 vertices and 7 indices, as if other text had been written first.
    // The two counts differ so that a mix-up of them would show.
    std::vector<TextExtruder::Point3> vertices(5);
    std::vector<std::uint32_t> indices(7);
    // Appends to both arrays. The last argument is the number of vertices already there, which is
    // added to each new index.
    TextExtruder::write(layout, 0.1f, vertices, indices, 5);
    EXPECT_EQ(vertices.size(), 5 + layout.vertexCount);
    EXPECT_EQ(indices.size(), 7 + layout.indexCount);
    // The 7 placeholder indices are zero and are skipped; the new ones must refer only to the new
    // vertices.
    EXPECT_GE(*std::min_element(indices.begin() + 7, indices.end()), 5u);
    EXPECT_LT(*std::max_element(indices.begin() + 7, indices.end()), vertices.size());
}

TEST(TextExtruder, FacesCoverTheGlyphsHolesIncluded) {
    // The area of the front face: an "8" has two holes, which the non-zero
    // rule leaves open, so its face is smaller than its outer outline.
    TextExtruder text;
    // Adds up the triangles that lie wholly at the front depth, which leaves out the sides and the
    // back. The exact comparison works because 0.1f is the very depth passed to extrude. Taking
    // the absolute value makes the winding irrelevant, but overlapping triangles would count
    // twice.
    const auto faceArea = [](const TextExtruder::Mesh& m) {
        double area = 0;
        for (std::size_t i = 0; i + 2 < m.indices.size(); i += 3) {
            const auto& a = m.vertices[m.indices[i]];
            const auto& b = m.vertices[m.indices[i + 1]];
            const auto& c = m.vertices[m.indices[i + 2]];
            if (a.z != 0.1f || b.z != 0.1f || c.z != 0.1f) continue;
            area += std::fabs((b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y)) / 2;
        }
        return area;
    };
    const TextExtruder::Mesh eight = text.extrude(QStringLiteral("8"), 10, 0.1f);
    const double box = (eight.maxX - eight.minX) * (eight.maxY - eight.minY);
    const double area = faceArea(eight);
    // The lower bound catches a face with triangles missing, the upper one a face whose holes were
    // filled.
    EXPECT_GT(area, box * 0.2);
    EXPECT_LT(area, box * 0.75);
    // A bar without holes fills most of its box.
    const TextExtruder::Mesh one = text.extrude(QStringLiteral("-"), 10, 0.1f);
    EXPECT_GT(faceArea(one), (one.maxX - one.minX) * (one.maxY - one.minY) * 0.9);
    EXPECT_TRUE(text.extrude(QString(), 10, 0.1f).empty());
    // A space has a width but no outline, so it yields no geometry, just like an empty string.
    EXPECT_TRUE(text.extrude(QStringLiteral(" "), 10, 0.1f).empty());
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora
