/*
 * Turns a string into a triangle mesh with a front, a back and side walls. Qt shapes the text into
 * glyph runs, glyph() flattens and triangulates each outline it has not met yet, and layout()
 * places the cached glyphs, measures them and counts what they will need. write() is static and
 * reaches the glyphs through the layout's pointers, so it works without asking the fonts again;
 * extrude() runs both for one string. The counts in layout() and the output of write() must agree,
 * so a change to the rings, faces or walls in one needs the same change in the other.
 */
#include "panels/TextExtruder.h"

#include "shell/Fonts.h"

#include <GL/glu.h>

#include <QFontDatabase>
#include <QFontInfo>
#include <QGlyphRun>
#include <QPainterPath>
#include <QRawFont>
#include <QTextLayout>

#include <algorithm>
#include <array>
#include <cassert>
#include <deque>
#include <limits>

namespace velmora {

namespace {

// Outlines are taken at this pixel size and scaled down: Qt flattens curves
// to about half a unit, so at this size the error stays near 1 % of the em,
// well under a pixel at the sizes the view shows its labels.
constexpr int kReferencePx = 48;

// One tessellation pass over a glyph's points: GLU hands back triangles (the
// edge-flag callback keeps it from making fans and strips) as indices, and
// asks for new points where contours cross.
struct Tessellation {
    // GLU is given the address of `xyz` as the coordinates and the address of the whole Vertex as
    // its data; the latter comes back in onVertex(), which needs only the index.
    struct Vertex {
        std::array<double, 3> xyz;
        std::uint32_t index;
    };
    std::vector<QPointF>* points = nullptr;
    std::vector<std::uint32_t>* out = nullptr;
    std::deque<Vertex> vertices;  // stable: GLU keeps pointers into it
    bool failed = false;
};

// The kind of primitive needs no look here: with plain triangles only, every three vertices make
// one.
void GLAPIENTRY onBegin(GLenum, void*) {}
void GLAPIENTRY onEdgeFlag(GLboolean, void*) {}
void GLAPIENTRY onEnd(void*) {}

void GLAPIENTRY onVertex(void* vertex, void* data) {
    static_cast<Tessellation*>(data)->out->push_back(
        static_cast<const Tessellation::Vertex*>(vertex)->index);
}

// A crossing point goes behind the points already there, so indices handed out earlier stay valid:
// with 40 points in the glyph, the first crossing becomes index 40. It joins no contour and
// therefore gets no wall.
void GLAPIENTRY onCombine(GLdouble coords[3], void* [4], GLfloat[4], void** out, void* data) {
    auto* t = static_cast<Tessellation*>(data);
    const auto index = std::uint32_t(t->points->size());
    t->points->emplace_back(coords[0], coords[1]);
    t->vertices.push_back({{coords[0], coords[1], coords[2]}, index});
    *out = &t->vertices.back();
}

// Only noted here, since GLU goes on running; triangulate() drops the result once the polygon has
// ended.
void GLAPIENTRY onError(GLenum, void* data) {
    static_cast<Tessellation*>(data)->failed = true;
}

template <typename F>
_GLUfuncptr callback(F* f) {
    // GLU takes every callback as void(*)(void) and calls it with the
    // signature its kind implies.
    return reinterpret_cast<_GLUfuncptr>(f);
}

// The filled faces of the contours in `points` (which gains the crossing
// points GLU makes), as triangles; none when GLU cannot make them.
std::vector<std::uint32_t> triangulate(
    std::vector<QPointF>& points,
    const std::vector<std::pair<std::uint32_t, std::uint32_t>>& contours) {
    std::vector<std::uint32_t> triangles;
    GLUtesselator* tess = gluNewTess();
    // Without a tessellator the glyph has no faces, but its contours still give walls.
    if (tess == nullptr) return triangles;
    Tessellation t;
    t.points = &points;
    t.out = &triangles;
    gluTessCallback(tess, GLU_TESS_BEGIN_DATA, callback(&onBegin));
    gluTessCallback(tess, GLU_TESS_EDGE_FLAG_DATA, callback(&onEdgeFlag));
    gluTessCallback(tess, GLU_TESS_VERTEX_DATA, callback(&onVertex));
    gluTessCallback(tess, GLU_TESS_END_DATA, callback(&onEnd));
    gluTessCallback(tess, GLU_TESS_COMBINE_DATA, callback(&onCombine));
    gluTessCallback(tess, GLU_TESS_ERROR_DATA, callback(&onError));
    // TrueType and CFF outlines fill by the non-zero rule.
    gluTessProperty(tess, GLU_TESS_WINDING_RULE, GLU_TESS_WINDING_NONZERO);
    // Fixes the side the faces are seen from, so triangles come out counter-clockwise from +z
    // whichever way a contour runs. write() relies on this order for the front and back.
    gluTessNormal(tess, 0, 0, 1);

    gluTessBeginPolygon(tess, &t);
    for (const auto& [first, count] : contours) {
        gluTessBeginContour(tess);
        for (std::uint32_t i = first; i < first + count; ++i) {
            const QPointF p = points[i];
            t.vertices.push_back({{p.x(), p.y(), 0.0}, i});
            gluTessVertex(tess, t.vertices.back().xyz.data(), &t.vertices.back());
        }
        gluTessEndContour(tess);
    }
    // GLU may hold the vertices back until this call, so `t` and its deque must outlive it.
    gluTessEndPolygon(tess);
    gluDeleteTess(tess);
    // A partial list could leave holes or stray triangles, so a failure gives no faces at all.
    if (t.failed || triangles.size() % 3 != 0) triangles.clear();
    return triangles;
}

// The pixel size is the same for every requested `size`; that is why the glyph cache needs no size
// in its key.
QFont referenceFont(float size) {
    // QFontInfo tells the family really matched, so a missing Saira is noticed here and the system
    // font takes over.
    QFont font = Font::saira(size);
    if (!QFontInfo(font).family().contains(QStringLiteral("Saira"), Qt::CaseInsensitive))
        font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(kReferencePx);
    // Hinting would bend the outlines to the 48-pixel grid, and the distortion would be scaled
    // along with them.
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setKerning(true);
    return font;
}

}  // namespace

TextExtruder::TextExtruder() = default;
TextExtruder::~TextExtruder() = default;

const TextExtruder::Glyph& TextExtruder::glyph(const QString& fontKey, quint32 index,
                                               const QRawFont& font) {
    // A glyph index means something only within its font, and one string may use several when
    // characters come from a fallback font. A key looks like "Saira/Regular/400#17".
    const QString key = fontKey + QLatin1Char('#') + QString::number(index);
    if (auto it = glyphs_.find(key); it != glyphs_.end()) return it->second;
    Glyph g;
    const QPainterPath path = font.pathForGlyph(index);
    for (const QPolygonF& polygon : path.toSubpathPolygons()) {
        const auto first = std::uint32_t(g.points.size());
        for (const QPointF& p : polygon) {
            // Qt's y grows downwards, the mesh's upwards.
            const QPointF up(p.x(), -p.y());
            // Two equal points in a row would make a wall of no width.
            if (g.points.size() == first || g.points.back() != up) g.points.push_back(up);
        }
        // A closed subpath repeats its first point at the end. The wall in write() wraps round by
        // itself, so the repeat has to go.
        while (g.points.size() > first + 1 && g.points[first] == g.points.back())
            g.points.pop_back();
        const auto count = std::uint32_t(g.points.size()) - first;
        if (count >= 3) {
            g.contours.emplace_back(first, count);
        } else {
            // Fewer than three points enclose nothing. They are cut off again, as write() copies
            // every point in the list into both rings.
            g.points.resize(first);
        }
    }
    // Has to come after the last contour: crossing points are appended, and the contour ranges
    // must stay in front of them.
    g.face = triangulate(g.points, g.contours);
    return glyphs_.emplace(key, std::move(g)).first->second;
}

TextExtruder::Layout TextExtruder::layout(const QString& text, float size) {
    Layout out;
    // Written as a negation so that a NaN size is turned away too.
    if (text.isEmpty() || !(size > 0)) return out;
    QTextLayout lines(text, referenceFont(size));
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    lines.setTextOption(option);
    lines.beginLayout();
    QTextLine line = lines.createLine();
    // Only this one line is made, so it gets far more width than a label needs.
    if (line.isValid()) line.setLineWidth(1e6);
    lines.endLayout();
    if (!line.isValid()) return out;
    // Glyph positions are measured down from the top of the layout. Taken from the baseline, a
    // glyph standing on it gets y = 0 and a raised one a positive y.
    const double baseline = line.y() + line.ascent();

    // The bounds start inside out, so the first point sets all four.
    double minX = std::numeric_limits<double>::max(), maxX = -minX;
    double minY = minX, maxY = -minX;
    for (const QGlyphRun& run : lines.glyphRuns()) {
        const QRawFont font = run.rawFont();
        const QString fontKey = font.familyName() + QLatin1Char('/') + font.styleName() +
                                QLatin1Char('/') + QString::number(int(font.weight()));
        const QList<quint32> indexes = run.glyphIndexes();
        const QList<QPointF> positions = run.positions();
        for (qsizetype i = 0; i < indexes.size() && i < positions.size(); ++i) {
            const Glyph& g = glyph(fontKey, indexes.at(i), font);
            // Its advance is not lost: the next glyph's position already includes it.
            if (g.contours.empty()) continue;  // a space
            const QPointF origin(positions.at(i).x(), baseline - positions.at(i).y());
            for (const auto& [first, count] : g.contours) {
                // GLU's crossing points can be left out, as they lie on contour edges and cannot
                // widen the bounds.
                for (std::uint32_t k = first; k < first + count; ++k) {
                    const QPointF p = origin + g.points[k];
                    minX = std::min(minX, p.x());
                    maxX = std::max(maxX, p.x());
                    minY = std::min(minY, p.y());
                    maxY = std::max(maxY, p.y());
                    out.indexCount += 6;  // the wall from this point to the next
                }
            }
            // Each point appears in the back and front rings, each face triangle on both sides. A
            // four-cornered bar with two face triangles takes 8 vertices and 24 + 12 = 36 indices.
            out.vertexCount += 2 * g.points.size();
            out.indexCount += 2 * g.face.size();
            out.glyphs.push_back({&g, origin});
        }
    }
    // Text of spaces alone ends here, before the inside-out bounds are used.
    if (out.glyphs.empty()) return out;
    out.scale = double(size) / kReferencePx;
    // Centred on its position by its outline, not by its advance: the first
    // glyph's side bearing would otherwise push the text to the right.
    out.shift = (minX + maxX) / 2;
    out.minX = float((minX - out.shift) * out.scale);
    out.maxX = float((maxX - out.shift) * out.scale);
    out.minY = float(minY * out.scale);
    out.maxY = float(maxY * out.scale);
    return out;
}

// `baseIndex` is the number the first appended vertex has in the final buffer; when several texts
// share one, that is the count of vertices before it.
void TextExtruder::write(const Layout& layout, float depth, std::vector<Point3>& vertices,
                         std::vector<std::uint32_t>& indices, std::uint32_t baseIndex) {
    [[maybe_unused]] const std::size_t vertices0 = vertices.size(), indices0 = indices.size();
    std::uint32_t base = baseIndex;
    for (const Layout::Placed& placed : layout.glyphs) {
        const Glyph& g = *placed.glyph;
        // Includes the crossing points, so a front vertex is always its back twin plus `n`.
        const auto n = std::uint32_t(g.points.size());
        // The back ring at z = 0, then the front ring at the depth.
        for (const float z : {0.0f, depth}) {
            for (const QPointF& p : g.points) {
                vertices.push_back(
                    {float((placed.origin.x() + p.x() - layout.shift) * layout.scale),
                     float((placed.origin.y() + p.y()) * layout.scale), z});
            }
        }
        // The front keeps GLU's order; the back swaps two corners so that it faces the other way.
        for (std::size_t i = 0; i + 2 < g.face.size(); i += 3) {
            indices.insert(indices.end(), {base + n + g.face[i], base + n + g.face[i + 1],
                                           base + n + g.face[i + 2]});
            indices.insert(indices.end(),
                           {base + g.face[i], base + g.face[i + 2], base + g.face[i + 1]});
        }
        for (const auto& [first, count] : g.contours) {
            for (std::uint32_t k = 0; k < count; ++k) {
                const std::uint32_t a = base + first + k;
                // The last point joins the first again: with four points, k = 3 leads back to 0.
                const std::uint32_t b = base + first + (k + 1) % count;
                indices.insert(indices.end(), {a, b, b + n, a, b + n, a + n});
            }
        }
        // Past both rings of this glyph, to where the next one's back ring starts.
        base += 2 * n;
    }
    assert(vertices.size() - vertices0 == layout.vertexCount);
    assert(indices.size() - indices0 == layout.indexCount);
}

TextExtruder::Mesh TextExtruder::extrude(const QString& text, float size, float depth) {
    Mesh mesh;
    const Layout l = layout(text, size);
    if (l.empty()) return mesh;
    mesh.vertices.reserve(l.vertexCount);
    mesh.indices.reserve(l.indexCount);
    write(l, depth, mesh.vertices, mesh.indices, 0);
    mesh.minX = l.minX;
    mesh.maxX = l.maxX;
    mesh.minY = l.minY;
    mesh.maxY = l.maxY;
    return mesh;
}

}  // namespace velmora
