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
#include <deque>
#include <limits>

namespace velmora {

namespace {

// Outlines are taken at this pixel size and scaled down: Qt flattens curves
// to about half a unit, so at this size the error stays near 1 % of the em,
// well under a pixel at the sizes the view shows its labels.
constexpr int kReferencePx = 48;

// One tessellation pass: GLU hands back triangles (the edge-flag callback
// keeps it from making fans and strips) and asks for new vertices where
// contours cross.
struct Tessellation {
    std::vector<QPointF>* out = nullptr;
    std::deque<std::array<double, 3>> extra;
    bool failed = false;
};

void GLAPIENTRY onBegin(GLenum, void*) {}
void GLAPIENTRY onEdgeFlag(GLboolean, void*) {}
void GLAPIENTRY onEnd(void*) {}

void GLAPIENTRY onVertex(void* vertex, void* data) {
    const auto* v = static_cast<const double*>(vertex);
    static_cast<Tessellation*>(data)->out->emplace_back(v[0], v[1]);
}

void GLAPIENTRY onCombine(GLdouble coords[3], void* [4], GLfloat[4], void** out, void* data) {
    auto* t = static_cast<Tessellation*>(data);
    t->extra.push_back({coords[0], coords[1], coords[2]});
    *out = t->extra.back().data();
}

void GLAPIENTRY onError(GLenum, void* data) {
    static_cast<Tessellation*>(data)->failed = true;
}

template <typename F>
_GLUfuncptr callback(F* f) {
    // GLU takes every callback as void(*)(void) and calls it with the
    // signature its kind implies.
    return reinterpret_cast<_GLUfuncptr>(f);
}

std::vector<QPointF> triangulate(const std::vector<std::vector<QPointF>>& contours) {
    std::vector<QPointF> triangles;
    GLUtesselator* tess = gluNewTess();
    if (tess == nullptr) return triangles;
    Tessellation t;
    t.out = &triangles;
    gluTessCallback(tess, GLU_TESS_BEGIN_DATA, callback(&onBegin));
    gluTessCallback(tess, GLU_TESS_EDGE_FLAG_DATA, callback(&onEdgeFlag));
    gluTessCallback(tess, GLU_TESS_VERTEX_DATA, callback(&onVertex));
    gluTessCallback(tess, GLU_TESS_END_DATA, callback(&onEnd));
    gluTessCallback(tess, GLU_TESS_COMBINE_DATA, callback(&onCombine));
    gluTessCallback(tess, GLU_TESS_ERROR_DATA, callback(&onError));
    // TrueType and CFF outlines fill by the non-zero rule.
    gluTessProperty(tess, GLU_TESS_WINDING_RULE, GLU_TESS_WINDING_NONZERO);
    gluTessNormal(tess, 0, 0, 1);

    std::vector<std::array<double, 3>> input;
    std::size_t total = 0;
    for (const auto& c : contours) total += c.size();
    input.reserve(total);  // GLU keeps pointers into it until the end
    gluTessBeginPolygon(tess, &t);
    for (const auto& contour : contours) {
        gluTessBeginContour(tess);
        for (const QPointF& p : contour) {
            input.push_back({p.x(), p.y(), 0.0});
            gluTessVertex(tess, input.back().data(), input.back().data());
        }
        gluTessEndContour(tess);
    }
    gluTessEndPolygon(tess);
    gluDeleteTess(tess);
    if (t.failed || triangles.size() % 3 != 0) triangles.clear();
    return triangles;
}

QFont referenceFont(float size) {
    QFont font = Font::saira(size);
    if (!QFontInfo(font).family().contains(QStringLiteral("Saira"), Qt::CaseInsensitive))
        font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(kReferencePx);
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setKerning(true);
    return font;
}

}  // namespace

TextExtruder::TextExtruder() = default;
TextExtruder::~TextExtruder() = default;

const TextExtruder::Glyph& TextExtruder::glyph(const QString& fontKey, quint32 index,
                                               const QRawFont& font) {
    const QString key = fontKey + QLatin1Char('#') + QString::number(index);
    if (auto it = glyphs_.find(key); it != glyphs_.end()) return it->second;
    Glyph g;
    const QPainterPath path = font.pathForGlyph(index);
    for (const QPolygonF& polygon : path.toSubpathPolygons()) {
        std::vector<QPointF> contour;
        contour.reserve(std::size_t(polygon.size()));
        for (const QPointF& p : polygon) {
            const QPointF up(p.x(), -p.y());
            if (contour.empty() || contour.back() != up) contour.push_back(up);
        }
        while (contour.size() > 1 && contour.front() == contour.back()) contour.pop_back();
        if (contour.size() >= 3) g.contours.push_back(std::move(contour));
    }
    g.face = triangulate(g.contours);
    return glyphs_.emplace(key, std::move(g)).first->second;
}

TextExtruder::Mesh TextExtruder::extrude(const QString& text, float size, float depth) {
    Mesh mesh;
    std::vector<Point3> triangles;
    mesh = append(text, size, depth, triangles);
    mesh.triangles = std::move(triangles);
    return mesh;
}

TextExtruder::Mesh TextExtruder::append(const QString& text, float size, float depth,
                                        std::vector<Point3>& out) {
    Mesh mesh;
    if (text.isEmpty() || !(size > 0)) return mesh;
    QTextLayout layout(text, referenceFont(size));
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (line.isValid()) line.setLineWidth(1e6);
    layout.endLayout();
    if (!line.isValid()) return mesh;
    const double baseline = line.y() + line.ascent();

    // Placed glyphs first, for the text's width; triangles after.
    struct Placed {
        const Glyph* glyph;
        QPointF origin;  // y up, baseline at 0
    };
    std::vector<Placed> placed;
    double minX = std::numeric_limits<double>::max(), maxX = -minX;
    double minY = minX, maxY = -minX;
    for (const QGlyphRun& run : layout.glyphRuns()) {
        const QRawFont font = run.rawFont();
        const QString fontKey = font.familyName() + QLatin1Char('/') + font.styleName() +
                                QLatin1Char('/') + QString::number(int(font.weight()));
        const QList<quint32> indexes = run.glyphIndexes();
        const QList<QPointF> positions = run.positions();
        for (qsizetype i = 0; i < indexes.size() && i < positions.size(); ++i) {
            const Glyph& g = glyph(fontKey, indexes.at(i), font);
            const QPointF origin(positions.at(i).x(), baseline - positions.at(i).y());
            for (const auto& contour : g.contours) {
                for (const QPointF& p : contour) {
                    minX = std::min(minX, origin.x() + p.x());
                    maxX = std::max(maxX, origin.x() + p.x());
                    minY = std::min(minY, origin.y() + p.y());
                    maxY = std::max(maxY, origin.y() + p.y());
                }
            }
            placed.push_back({&g, origin});
        }
    }
    if (placed.empty() || minX > maxX) return mesh;

    const double scale = double(size) / kReferencePx;
    // Centred on its position by its outline, not by its advance: the first
    // glyph's side bearing would otherwise push the text to the right.
    const double shift = (minX + maxX) / 2;
    const auto at = [&](QPointF origin, QPointF p, float z) {
        return Point3{float((origin.x() + p.x() - shift) * scale),
                      float((origin.y() + p.y()) * scale), z};
    };
    for (const Placed& pl : placed) {
        const Glyph& g = *pl.glyph;
        for (std::size_t i = 0; i + 2 < g.face.size(); i += 3) {
            // Front face, then the back face wound the other way.
            out.push_back(at(pl.origin, g.face[i], depth));
            out.push_back(at(pl.origin, g.face[i + 1], depth));
            out.push_back(at(pl.origin, g.face[i + 2], depth));
            out.push_back(at(pl.origin, g.face[i], 0));
            out.push_back(at(pl.origin, g.face[i + 2], 0));
            out.push_back(at(pl.origin, g.face[i + 1], 0));
        }
        for (const auto& contour : g.contours) {
            for (std::size_t i = 0; i < contour.size(); ++i) {
                const QPointF a = contour[i];
                const QPointF b = contour[(i + 1) % contour.size()];
                const Point3 a0 = at(pl.origin, a, 0), b0 = at(pl.origin, b, 0);
                const Point3 a1 = at(pl.origin, a, depth), b1 = at(pl.origin, b, depth);
                out.insert(out.end(), {a0, b0, b1, a0, b1, a1});
            }
        }
    }
    mesh.minX = float((minX - shift) * scale);
    mesh.maxX = float((maxX - shift) * scale);
    mesh.minY = float(minY * scale);
    mesh.maxY = float(maxY * scale);
    return mesh;
}

}  // namespace velmora
