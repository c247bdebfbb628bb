#pragma once

// Solid text for the 3D view: the outlines of a string in the application
// typeface, flattened, with front and back faces triangulated by GLU's
// tessellator and a wall along every contour. Glyphs are triangulated once
// and then reused, so labels that share digits cost little after the first.
// Needs the GUI application (fonts); no GL context. Main thread only.

#include <QPointF>
#include <QRawFont>
#include <QString>

#include <unordered_map>
#include <vector>

namespace velmora {

class TextExtruder {
public:
    struct Point3 {
        float x = 0, y = 0, z = 0;
    };
    // Triangles in the text's own frame: x along the baseline, y up, z out of
    // the front face (from 0 to the depth); the text's outline is centred on
    // x = 0 and its baseline lies on y = 0.
    struct Mesh {
        std::vector<Point3> triangles;
        float minX = 0, maxX = 0, minY = 0, maxY = 0;
        bool empty() const { return triangles.empty(); }
    };

    TextExtruder();
    ~TextExtruder();
    TextExtruder(const TextExtruder&) = delete;
    TextExtruder& operator=(const TextExtruder&) = delete;

    // `size` is the font's em in scene units; `depth` the thickness.
    Mesh extrude(const QString& text, float size, float depth);
    // Appends the same triangles to `out` instead; the result holds only the
    // bounds.
    Mesh append(const QString& text, float size, float depth, std::vector<Point3>& out);

    std::size_t cachedGlyphs() const { return glyphs_.size(); }

private:
    struct Glyph {
        std::vector<QPointF> face;                   // triangles, y up, reference size
        std::vector<std::vector<QPointF>> contours;  // closed, without the repeated point
    };
    const Glyph& glyph(const QString& fontKey, quint32 index, const QRawFont& font);

    // Node-based: placed glyphs point into it while more are added.
    std::unordered_map<QString, Glyph> glyphs_;
};

}  // namespace velmora
