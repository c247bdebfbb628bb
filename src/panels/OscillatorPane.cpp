#include "panels/OscillatorPane.h"

#include "chart/Perf.h"
#include "feed/FixedText.h"
#include "panels/CurveDecimation.h"
#include "panels/OscillatorGeometry.h"
#include "shell/CachedPicture.h"
#include "shell/Fonts.h"
#include "shell/Theme.h"
#include "state/AppModel.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <tuple>

namespace velmora {

const QColor OscillatorPane::cNQ = QColor::fromRgbF(1, 1, 1);
const QColor OscillatorPane::cES = QColor::fromRgbF(1, 0.478f, 0);
const QColor OscillatorPane::cVIX = QColor::fromRgbF(0, 1, 1);
const QColor OscillatorPane::cCALL = QColor::fromRgbF(0.224f, 1, 0.078f);
const QColor OscillatorPane::cPUT = QColor::fromRgbF(1, 0.18f, 0.976f);
const QColor OscillatorPane::cNET = QColor::fromRgbF(1, 0.816f, 0);

QColor OscillatorPane::staleGrey() { return Color::grey(0.45); }

namespace {

struct Series {
    const std::vector<OscPt>* points;
    QString name;
    QColor color;
    double width;
    QColor pillText;
    bool breaks;
};

QString twoDecimals(double v) { return fixedText(v, 2); }

QPainterPath smoothPath(const std::vector<QPointF>& pts) {
    QPainterPath path(pts.front());
    for (std::size_t i = 1; i < pts.size(); ++i) {
        const QPointF& prev = pts[i - 1];
        path.quadTo(prev, (prev + pts[i]) / 2);
    }
    path.lineTo(pts.back());
    return path;
}

// The part of smoothPath(pts) through points [first, last): the same
// quadratic pieces, from the midpoint before `first` to the one before
// `last` (or the true ends where the range reaches them).
QPainterPath smoothPart(const std::vector<QPointF>& pts, std::size_t first, std::size_t last) {
    QPainterPath path(first == 0 ? pts.front() : (pts[first - 1] + pts[first]) / 2);
    for (std::size_t i = first + 1; i < last; ++i) {
        const QPointF& prev = pts[i - 1];
        path.quadTo(prev, (prev + pts[i]) / 2);
    }
    if (last == pts.size()) path.lineTo(pts.back());
    return path;
}

// Strips this many pixel columns wide keep each stroked outline short.
constexpr int kStripWidth = 64;
// The widest series line, and how far beyond its points it reaches: half
// its width.
constexpr double kWidestLine = 2;
constexpr double kLineReach = kWidestLine / 2;

// Whether clip rectangles in the painter's units fall on whole device
// pixels, so that neighbouring strips neither overlap nor leave a gap.
bool wholePixelClips(const QPainter& p) {
    const QTransform t = p.deviceTransform();
    const auto whole = [](double v) { return std::abs(v - std::round(v)) < 1e-9; };
    return t.type() <= QTransform::TxScale && whole(t.m11()) && whole(t.m22()) && whole(t.dx()) &&
           whole(t.dy());
}

// How far a series' pixels reach beyond its points: a lone point's disc,
// wider than the line's half width, and the pixel its smoothed edge touches.
double strokeReach(double width) {
    return std::max(width / 2, OscillatorPane::dotRadius(width)) + 1;
}

// Strokes one series' curves; with `within`, only those that reach into it
// (the caller clips to it), which colour it as all of them would.
void strokeCurves(QPainter& p, const std::vector<OscillatorPane::Curve>& curves,
                  const QColor& colour, double width, bool stripsExact,
                  const std::optional<QRectF>& within) {
    QPen pen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    pen.setMiterLimit(10);
    QPen segmentPen = pen;
    segmentPen.setCapStyle(Qt::SquareCap);
    p.setPen(pen);
    const double reach = strokeReach(width);
    const auto reaches = [&](double x0, double x1) {
        return !within || (std::max(x0, x1) + reach >= within->left() &&
                           std::min(x0, x1) - reach <= within->right());
    };
    for (const OscillatorPane::Curve& c : curves) {
        if (c.dot) {
            if (!reaches(c.dot->x(), c.dot->x())) continue;
            p.save();
            p.setPen(Qt::NoPen);
            p.setBrush(colour);
            const double r = OscillatorPane::dotRadius(width);
            p.drawEllipse(*c.dot, r, r);
            p.restore();
        } else if (!c.segments.isEmpty()) {
            p.setPen(segmentPen);
            if (!within) {
                p.drawLines(c.segments);
            } else {
                QList<QLineF> part;
                for (const QLineF& l : c.segments)
                    if (reaches(l.x1(), l.x2())) part.push_back(l);
                if (!part.isEmpty()) p.drawLines(part);
            }
            p.setPen(pen);
        } else if (stripsExact) {
            for (const OscillatorPane::Curve::Strip& strip : c.strips) {
                if (within && !QRectF(strip.clip).intersects(*within)) continue;
                p.save();
                p.setClipRect(strip.clip, Qt::IntersectClip);
                p.drawPath(strip.path);
                p.restore();
            }
        } else {
            p.drawPath(c.smooth);
        }
    }
}

// Moves every row of a 32-bit image `by` columns (right when positive);
// the columns it uncovers keep what they had.
void shiftColumns(QImage& image, int by) {
    const int w = image.width();
    if (by == 0 || std::abs(by) >= w) return;
    const auto keep = std::size_t(w - std::abs(by)) * 4;
    for (int y = 0; y < image.height(); ++y) {
        uchar* row = image.scanLine(y);
        if (by > 0)
            std::memmove(row + std::size_t(by) * 4, row, keep);
        else
            std::memmove(row, row + std::size_t(-by) * 4, keep);
    }
}

// Makes columns [from, to) of a premultiplied image transparent.
void clearColumns(QImage& image, int from, int to) {
    for (int y = 0; y < image.height(); ++y)
        std::memset(image.scanLine(y) + std::size_t(from) * 4, 0, std::size_t(to - from) * 4);
}

// Column ranges [first, second) within [0, width), overlapping ones joined.
std::vector<std::pair<int, int>> joined(std::vector<std::pair<int, int>> ranges, int width) {
    for (auto& [a, b] : ranges) {
        a = std::clamp(a, 0, width);
        b = std::clamp(b, 0, width);
    }
    std::erase_if(ranges, [](const auto& r) { return r.first >= r.second; });
    std::sort(ranges.begin(), ranges.end());
    std::vector<std::pair<int, int>> out;
    for (const auto& r : ranges) {
        if (!out.empty() && r.first <= out.back().second)
            out.back().second = std::max(out.back().second, r.second);
        else
            out.push_back(r);
    }
    return out;
}

}  // namespace

OscillatorPane::OscillatorPane(AppModel& model, QWidget* parent) : QWidget(parent), model_(&model) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    const auto s = [this] {
        cache_.clear();
        bars_ = barLayout();
        schedule();
    };
    connect(&model, &AppModel::oscLinesChanged, this, s);
    connect(&model, &AppModel::chartChanged, this, s);
    connect(&model, &AppModel::configChanged, this, s);
    // The strip reads only the bars' times: a trade on the newest bar
    // leaves it as it is.
    connect(&model, &AppModel::candlesChanged, this, [this, s] {
        if (barLayout() != bars_) s();
    });
    connect(&model.viewport(), &ViewportState::vpChanged, this, [this] {
        cache_.moved();
        schedule();
    });
    bars_ = barLayout();
}

OscillatorPane::BarLayout OscillatorPane::barLayout() const {
    if (!model_) return {};
    const std::vector<Candle>& c = model_->displayCandles();
    return {model_->displayLayoutVersion(), c.size(), c.empty() ? 0 : c.back().time};
}

void OscillatorPane::schedule() {
    if (scheduled_) return;
    scheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        scheduled_ = false;
        update();
    });
}

OscillatorPane::Inputs OscillatorPane::inputs() const {
    Inputs in;
    if (!model_) return in;
    const AppModel& m = *model_;
    const GexConfig& c = m.config();
    in.lines = &m.oscLines();
    in.candles = m.displayCandles();
    in.vp = m.viewport().vp();
    in.timeframe = m.timeframe();
    in.show = {c.oscNq, c.oscEs, c.oscVix, c.oscCall, c.oscPut, c.oscNet};
    in.primaryTitle = m.oscPrimaryLabel();
    in.single = m.oscSingle();
    return in;
}

void OscillatorPane::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintPass(p, inputs(), width(), height(), &cache_);
}

std::vector<OscillatorPane::Curve> OscillatorPane::curves(
    std::span<const std::vector<QPointF>> pieces) {
    std::vector<Curve> out;
    out.reserve(pieces.size());
    for (const std::vector<QPointF>& piece : pieces) {
        if (piece.empty()) continue;
        Curve c;
        c.x0 = piece.front().x();
        c.x1 = piece.back().x();
        if (piece.size() == 1)
            c.dot = piece.front();
        else if (CurveDecimation::dense(piece))
            c.straight = CurveDecimation::columns(piece);
        else
            c.smooth = smoothPath(piece);
        if (!c.straight.isEmpty()) {
            c.segments = CurveDecimation::segments(c.straight);
        } else if (!c.dot) {
            for (const CurveDecimation::Strip& s : CurveDecimation::strips(piece, kStripWidth, kLineReach)) {
                // Tall enough for any y a point may have.
                const QRect clip(s.x0, -2'000'000, s.width, 4'000'000);
                c.strips.push_back({clip, smoothPart(piece, s.first, s.last)});
            }
        }
        out.push_back(std::move(c));
    }
    return out;
}

OscillatorPane::SeriesCurves OscillatorPane::seriesCurves(
    std::span<const std::vector<QPointF>> pieces, OscillatorGeometry::Ends ends, double width,
    double W) {
    SeriesCurves out;
    out.curves = curves(pieces);
    out.leftCut = 0;
    out.rightCut = W;
    const auto first =
        std::find_if(pieces.begin(), pieces.end(), [](const auto& v) { return !v.empty(); });
    if (first == pieces.end()) return out;
    const auto last =
        std::find_if(pieces.rbegin(), pieces.rend(), [](const auto& v) { return !v.empty(); });
    // A line that goes on beyond the window starts (or ends) at its first
    // (last) point here instead, with a straight half segment where the
    // whole line bends: what is drawn differs up to the middle of the next
    // segment.
    const std::vector<QPointF>& f = *first;
    const std::vector<QPointF>& l = *last;
    const double reach = strokeReach(width);
    if (ends.before) out.leftCut = (f.size() == 1 ? f[0].x() : (f[0].x() + f[1].x()) / 2) + reach;
    if (ends.after)
        out.rightCut =
            (l.size() == 1 ? l[0].x() : (l[l.size() - 2].x() + l.back().x()) / 2) - reach;
    return out;
}

void OscillatorPane::paintPass(QPainter& p, const Inputs& in, double W, double H,
                               PassCache* cache) {
    Perf::shared().bump(QStringLiteral("Osc.canvas"));
    const auto background = [&] { p.fillRect(QRectF(0, 0, W, H), Color::vlmBG()); };
    if (H <= 0 || in.lines == nullptr) {
        background();
        return;
    }
    const std::int64_t bucket = OscillatorGeometry::bucketFor(in.timeframe);
    const std::optional<OscillatorGeometry::Window> win =
        OscillatorGeometry::window(in.candles, in.vp, bucket);
    if (!win) {
        background();
        return;
    }

    // The pictures are kept only where a copy shows what drawing would.
    const bool keep = cache != nullptr && CachedPicture::fits(p);
    const qreal dpr = p.device() != nullptr ? p.device()->devicePixelRatioF() : 1.0;
    const auto sizeOf = [](double w, double h) { return QSize(int(std::ceil(w)), int(std::ceil(h))); };

    p.setRenderHint(QPainter::Antialiasing);
    const auto drawUnder = [W, H](QPainter& q) {
        q.fillRect(QRectF(0, 0, W, H), Color::vlmBG());
        q.setRenderHint(QPainter::Antialiasing);
        const auto gridLine = [&](double v, double level, QList<qreal> dashes) {
            QPen pen(Color::grey(level), 1, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
            pen.setMiterLimit(10);
            // Qt's dash lengths are in pen widths; the width is 1.
            pen.setDashPattern(dashes);
            q.setPen(pen);
            const double y = OscillatorGeometry::yFor(v, H);
            q.drawLine(QPointF(0, y), QPointF(W, y));
        };
        gridLine(80, 0.227, {1.5, 3});
        gridLine(0, 0.267, {5, 4});
        gridLine(-80, 0.227, {1.5, 3});
    };
    if (keep)
        cache->under.paint(p, QPointF(0, 0), sizeOf(W, H), dpr, std::pair(W, H), drawUnder);
    else
        drawUnder(p);

    const OscLines& l = *in.lines;
    const std::array<Series, 6> all{{
        {&l.nq, in.primaryTitle, cNQ, 2, Color::black(), false},
        {&l.es, QStringLiteral("ES"), cES, 2, Color::white(), false},
        {&l.vix, QStringLiteral("VIX"), cVIX, 2, Color::black(), true},
        {&l.call, QStringLiteral("CALL"), cCALL, 2, Color::black(), true},
        {&l.put, QStringLiteral("PUT"), cPUT, 2, Color::white(), true},
        {&l.net, QStringLiteral("NET"), cNET, 1, Color::black(), true},
    }};
    std::vector<const Series*> visible;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (!in.show[i] || (i == 1 && in.single)) continue;
        visible.push_back(&all[i]);
    }

    if (cache && (cache->W != W || cache->H != H)) {
        cache->clear();
        cache->W = W;
        cache->H = H;
    }
    std::array<bool, 6> shown{};
    for (const Series* s : visible) shown[std::size_t(s - all.data())] = true;

    std::array<std::optional<SeriesCurves>, 6> madeHere;
    const auto curvesOf = [&](const Series& s) -> const SeriesCurves& {
        const auto index = std::size_t(&s - all.data());
        std::optional<SeriesCurves>& made = cache ? cache->series[index] : madeHere[index];
        if (!made) {
            OscillatorGeometry::Ends ends;
            made = seriesCurves(OscillatorGeometry::pieces(*s.points, in.candles, *win, in.vp,
                                                           bucket, s.breaks, W, H, &ends),
                                ends, s.width, W);
        }
        return *made;
    };
    const auto strokeSeries = [&](QPainter& q, bool stripsExact,
                                  const std::optional<QRectF>& within) {
        q.setBrush(Qt::NoBrush);
        for (const Series* s : visible)
            if (!s->points->empty())
                strokeCurves(q, curvesOf(*s).curves, s->color, s->width, stripsExact, within);
    };

    // The series' picture is kept where its columns are whole device pixels.
    if (!keep || std::abs(dpr - std::round(dpr)) > 1e-9 || sizeOf(W * dpr, H * dpr).isEmpty()) {
        strokeSeries(p, wholePixelClips(p), std::nullopt);
    } else {
        SeriesLayer& layer = cache->layer;
        const QSize device = sizeOf(W * dpr, H * dpr);
        const int columns = device.width();
        // The columns at either side where this window's cuts show.
        const auto cuts = [&] {
            // Points the window leaves out lie beyond its edges by a bar or
            // more: what they drew reaches in by at most the widest stroke's
            // reach, for every series, those now left out altogether
            // included.
            double left = strokeReach(kWidestLine);
            double right = W - left;
            for (const Series* s : visible) {
                if (s->points->empty()) continue;
                left = std::max(left, curvesOf(*s).leftCut);
                right = std::min(right, curvesOf(*s).rightCut);
            }
            return std::pair(int(std::ceil(left * dpr)), int(std::floor(right * dpr)));
        };
        // Whether every piece that the picture, moved by `moved`, shares
        // with this window is drawn the same way here.
        const auto sameForms = [&](double moved) {
            for (const Series* s : visible) {
                if (s->points->empty()) continue;
                const auto& was = layer.pieces[std::size_t(s - all.data())];
                std::size_t j = 0;
                for (const Curve& c : curvesOf(*s).curves) {
                    while (j < was.size() && was[j].x1 + moved < c.x0) ++j;
                    for (std::size_t m = j; m < was.size() && was[m].x0 + moved <= c.x1; ++m)
                        if (was[m].form != c.form()) return false;
                }
            }
            return true;
        };
        bool whole = !layer.valid || layer.image.size() != device ||
                     layer.image.devicePixelRatio() != dpr || layer.vp.count != in.vp.count ||
                     layer.shown != shown;
        std::vector<std::pair<int, int>> redraw;
        bool panned = false;
        if (!whole && layer.vp.first != in.vp.first) {
            // A pan: every series moves by this many device pixels.
            const double shift = (layer.vp.first - in.vp.first) * W * dpr / in.vp.count;
            const double by = std::round(shift);
            if (!(std::abs(shift - by) <= 1e-6) || std::abs(by) >= columns ||
                !sameForms(by / dpr)) {
                whole = true;
            } else {
                const int k = int(by);
                panned = true;
                shiftColumns(layer.image, k);
                const auto [left, right] = cuts();
                // What comes into view, the old cuts where they moved to, and
                // the new ones.
                redraw = {k > 0 ? std::pair(0, k) : std::pair(columns + k, columns),
                          {k, k + layer.leftCut},
                          {layer.rightCut + k, columns + k},
                          {0, left},
                          {right, columns}};
                layer.leftCut = left;
                layer.rightCut = right;
            }
        }
        if (whole) {
            if (layer.image.size() != device)
                layer.image = QImage(device, QImage::Format_ARGB32_Premultiplied);
            layer.image.setDevicePixelRatio(dpr);
            layer.image.fill(Qt::transparent);
            QPainter q(&layer.image);
            q.setRenderHint(QPainter::Antialiasing);
            strokeSeries(q, true, std::nullopt);
            std::tie(layer.leftCut, layer.rightCut) = cuts();
            ++layer.wholeDraws;
        } else if (const auto ranges = joined(std::move(redraw), columns); !ranges.empty()) {
            for (const auto& [a, b] : ranges) clearColumns(layer.image, a, b);
            QPainter q(&layer.image);
            q.setRenderHint(QPainter::Antialiasing);
            for (const auto& [a, b] : ranges) {
                const QRectF within(a / dpr, 0, (b - a) / dpr, H);
                q.save();
                q.setClipRect(within);
                strokeSeries(q, true, within);
                q.restore();
            }
            ++layer.partDraws;
        }
        if (whole || panned) {
            for (std::size_t i = 0; i < all.size(); ++i) {
                layer.pieces[i].clear();
                if (!shown[i] || all[i].points->empty()) continue;
                for (const Curve& c : curvesOf(all[i]).curves)
                    layer.pieces[i].push_back({c.x0, c.x1, c.form()});
            }
        }
        layer.vp = in.vp;
        layer.shown = shown;
        layer.valid = true;
        p.drawImage(QPointF(0, 0), layer.image);
    }

    // What lies over the series depends on the size and the newest values,
    // not on the bar window: the scale texts and value pills in a column at
    // the right, the legend at the top left.
    const QFont scaleFont = Font::saira(13);
    const QFontMetricsF scaleFm(scaleFont);
    struct ScaleText {
        QString text;
        QRectF box;
    };
    std::vector<ScaleText> scale;
    double columnLeft = W;
    for (int v : OscillatorGeometry::scaleValues(H)) {
        QString t = twoDecimals(v);
        const double w = scaleFm.horizontalAdvance(t);
        const double y = OscillatorGeometry::yFor(v, H);
        scale.push_back({std::move(t), QRectF(W - 6 - w, y - 10, w, 20)});
        columnLeft = std::min(columnLeft, W - 6 - w);
    }

    const QFont pillFont = Font::saira(13, Font::Weight::semibold);
    const QFontMetricsF pillFm(pillFont);
    struct VLabel {
        QString r;
        double w;
        QColor fill;
        QColor text;
    };
    std::vector<VLabel> labels;
    std::vector<double> ys;
    // A series with no recent data has no pill: nothing at the right edge
    // stands for a line that is not drawn there. Its legend says how old it
    // is.
    const auto old = [&](const Series& s) { return OscillatorGeometry::stale(*s.points, in.candles, *win); };
    for (const Series* s : visible) {
        if (s->points->empty() || !std::isfinite(s->points->back().v) || old(*s)) continue;
        const double v = s->points->back().v;
        const QString r = twoDecimals(v);
        const double w = pillFm.boundingRect(QRectF(0, 0, 90, 20), Qt::AlignCenter, r).width();
        labels.push_back({r, w, s->color, s->pillText});
        ys.push_back(OscillatorGeometry::yFor(v, H));
    }
    std::vector<std::size_t> order;
    const std::vector<double> placed = OscillatorGeometry::stackPills(ys, H, &order);
    TextLayerKey columnKey{W, H, {}, {}, {}};
    for (std::size_t k = 0; k < placed.size(); ++k) {
        const VLabel& lab = labels[order[k]];
        columnLeft = std::min(columnLeft, W - (lab.w + 10) - 1);
        columnKey.texts.push_back(lab.r);
        columnKey.places.push_back(placed[k]);
        columnKey.colours.push_back(lab.fill.rgba());
        columnKey.colours.push_back(lab.text.rgba());
    }
    const auto drawColumn = [&](QPainter& q) {
        q.setRenderHint(QPainter::Antialiasing);
        q.setFont(scaleFont);
        q.setPen(Color::grey(0.53));
        for (const ScaleText& t : scale) q.drawText(t.box, Qt::AlignRight | Qt::AlignVCenter, t.text);
        q.setFont(pillFont);
        for (std::size_t k = 0; k < placed.size(); ++k) {
            const VLabel& lab = labels[order[k]];
            const QRectF r(W - (lab.w + 10) - 1, placed[k] - 9, lab.w + 10, 18);
            QPainterPath shape;
            shape.addRoundedRect(r, 3, 3);
            q.fillPath(shape, lab.fill);
            q.setPen(lab.text);
            q.drawText(QRectF(r.left(), placed[k] - 10, r.width(), 20), Qt::AlignCenter, lab.r);
        }
    };
    // Whole pixels, with room for the pills' smoothed edges.
    const double columnX = std::max(0.0, std::floor(columnLeft) - 2);
    if (keep && columnX < W && CachedPicture::fits(p, QPointF(columnX, 0))) {
        cache->column.paint(p, QPointF(columnX, 0), sizeOf(W - columnX, H), dpr, columnKey,
                            [&](QPainter& q) {
                                q.translate(-columnX, 0);
                                drawColumn(q);
                            });
    } else {
        drawColumn(p);
    }

    const QFont legendFont = Font::saira(11);
    const QFontMetricsF legendFm(legendFont);
    struct LegendText {
        QString text;
        QRectF box;
        QColor colour;
    };
    std::vector<LegendText> legend;
    // Its size is the picture's own: the texts and colours decide the rest.
    TextLayerKey legendKey;
    double x = 10;
    for (const Series* s : visible) {
        const bool stale = old(*s);
        QString t = s->name + QLatin1Char(' ') +
                    (stale ? OscillatorGeometry::staleLegendValue(*s->points, in.candles)
                           : OscillatorGeometry::legendValue(*s->points));
        const QColor colour = stale ? staleGrey() : s->color;
        const QRectF box = legendFm.boundingRect(QRectF(0, 0, 200, 20), Qt::AlignLeft | Qt::AlignTop, t);
        legendKey.texts.push_back(t);
        legendKey.colours.push_back(colour.rgba());
        legend.push_back({std::move(t), QRectF(x, 6, box.width() + 1, 20), colour});
        x += box.width() + 12;
    }
    const auto drawLegend = [&](QPainter& q) {
        q.setFont(legendFont);
        for (const LegendText& t : legend) {
            q.setPen(t.colour);
            q.drawText(t.box, Qt::AlignLeft | Qt::AlignTop, t.text);
        }
    };
    // The legend's texts stay inside their boxes, 6 to 26 from the top.
    const QSize legendSize = sizeOf(std::min(W, x), std::min(H, 28.0));
    if (keep && !legend.empty() && !legendSize.isEmpty())
        cache->legend.paint(p, QPointF(0, 0), legendSize, dpr, legendKey, drawLegend);
    else
        drawLegend(p);
}

}  // namespace velmora
