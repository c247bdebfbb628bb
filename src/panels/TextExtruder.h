#pragma once

// Solid text for the 3D view: the outlines of a string in the application
// typeface, flattened, with front and back faces triangulated by GLU's
// tessellator and a wall along every contour. Glyphs are triangulated once
// and then reused, so labels that share digits cost little after the first.
// Needs the GUI application (fonts); no GL context. Main thread only.

#include <QPointF>
#include <QRawFont>
#include <QString>

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace velmora {

class TextExtruder {
public:
    struct Point3 {
        float x = 0, y = 0, z = 0;
    };

private:
    struct Glyph {
        std::vector<QPointF> points;      // y up, reference size; contours first
        std::vector<std::uint32_t> face;  // triangles into `points`
        std::vector<std::pair<std::uint32_t, std::uint32_t>> contours;  // first, count
    };

public:
    // A string laid out at a size: which glyphs go where, its outline's
    // bounds in the text's own frame, and how much `write` will add.
    struct Layout {
        struct Placed {
            const Glyph* glyph;
            QPointF origin;  // reference units, y up, baseline at 0
        };
        std::vector<Placed> glyphs;
        double scale = 1;  // reference units to scene units
        double shift = 0;  // reference units taken off x to centre the text
        float minX = 0, maxX = 0, minY = 0, maxY = 0;
        std::size_t vertexCount = 0;
        std::size_t indexCount = 0;
        bool empty() const { return glyphs.empty() || vertexCount == 0; }
    };

    // Indexed triangles in the text's own frame: x along the baseline, y up,
    // z out of the front face (from 0 to the depth); the text's outline is
    // centred on x = 0 and its baseline lies on y = 0.
    struct Mesh {
        std::vector<Point3> vertices;
        std::vector<std::uint32_t> indices;
        float minX = 0, maxX = 0, minY = 0, maxY = 0;
        bool empty() const { return indices.empty(); }
    };

    TextExtruder();
    ~TextExtruder();
    TextExtruder(const TextExtruder&) = delete;
    TextExtruder& operator=(const TextExtruder&) = delete;

    // `size` is the font's em in scene units. The layout points into this
    // extruder's glyphs and is good while the extruder lives.
    Layout layout(const QString& text, float size);
    // Appends the layout's solid text of the given depth: exactly
    // layout.vertexCount vertices and layout.indexCount indices, the indices
    // counted from `baseIndex`.
    static void write(const Layout& layout, float depth, std::vector<Point3>& vertices,
                      std::vector<std::uint32_t>& indices, std::uint32_t baseIndex);
    Mesh extrude(const QString& text, float size, float depth);

    std::size_t cachedGlyphs() const { return glyphs_.size(); }

private:
    const Glyph& glyph(const QString& fontKey, quint32 index, const QRawFont& font);

    // Node-based: layouts point into it while more glyphs are added.
    std::unordered_map<QString, Glyph> glyphs_;
};

}  // namespace velmora
