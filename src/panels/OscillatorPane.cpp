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

namespace velmora {

const QColor OscillatorPane::cNQ = QColor::fromRgbF(1, 1, 1);
const QColor OscillatorPane::cES = QColor::fromRgbF(1, 0.478f, 0);
const QColor OscillatorPane::cVIX = QColor::fromRgbF(0, 1, 1);
const QColor OscillatorPane::cCALL = QColor::fromRgbF(0.224f, 1, 0.078f);
const QColor OscillatorPane::cPUT = QColor::fromRgbF(1, 0.18f, 0.976f);
const QColor OscillatorPane::cNET = QColor::fromRgbF(1, 0.816f, 0);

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
// How far beyond its points the widest line reaches: half its width.
constexpr double kLineReach = 1;

// Whether clip rectangles in the painter's units fall on whole device
// pixels, so that neighbouring strips neither overlap nor leave a gap.
bool wholePixelClips(const QPainter& p) {
    const QTransform t = p.deviceTransform();
    const auto whole = [](double v) { return std::abs(v - std::round(v)) < 1e-9; };
    return t.type() <= QTransform::TxScale && whole(t.m11()) && whole(t.m22()) && whole(t.dx()) &&
           whole(t.dy());
}

}  // namespace

OscillatorPane::OscillatorPane(AppModel& model, QWidget* parent) : QWidget(parent), model_(&model) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    const auto s = [this] {
        cache_.clear();
        schedule();
    };
    connect(&model, &AppModel::oscLinesChanged, this, s);
    connect(&model, &AppModel::candlesChanged, this, s);
    connect(&model, &AppModel::chartChanged, this, s);
    connect(&model, &AppModel::configChanged, this, s);
    connect(&model.viewport(), &ViewportState::vpChanged, this, s);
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
    p.setBrush(Qt::NoBrush);
    const bool stripsExact = wholePixelClips(p);
    for (const Series* s : visible) {
        if (s->points->empty()) continue;
        const auto index = std::size_t(s - all.data());
        std::vector<Curve> made;
        const std::vector<Curve>* drawn = cache ? (cache->series[index] ? &*cache->series[index] : nullptr)
                                                : nullptr;
        if (!drawn) {
            made = curves(OscillatorGeometry::pieces(*s->points, in.candles, *win, in.vp, bucket,
                                                     s->breaks, W, H));
            if (cache) {
                cache->series[index] = std::move(made);
                drawn = &*cache->series[index];
            } else {
                drawn = &made;
            }
        }
        QPen pen(s->color, s->width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        pen.setMiterLimit(10);
        QPen segmentPen = pen;
        segmentPen.setCapStyle(Qt::SquareCap);
        p.setPen(pen);
        for (const Curve& c : *drawn) {
            if (c.dot) {
                // A zero-length stroke draws nothing here; the round cap it
                // stands for is a disc of the line's width.
                p.save();
                p.setPen(Qt::NoPen);
                p.setBrush(s->color);
                p.drawEllipse(*c.dot, s->width / 2, s->width / 2);
                p.restore();
            } else if (!c.segments.isEmpty()) {
                p.setPen(segmentPen);
                p.drawLines(c.segments);
                p.setPen(pen);
            } else if (stripsExact) {
                for (const Curve::Strip& strip : c.strips) {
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
    for (const Series* s : visible) {
        if (s->points->empty() || !std::isfinite(s->points->back().v)) continue;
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
        QString t = s->name + QLatin1Char(' ') + OscillatorGeometry::legendValue(*s->points);
        const QRectF box = legendFm.boundingRect(QRectF(0, 0, 200, 20), Qt::AlignLeft | Qt::AlignTop, t);
        legendKey.texts.push_back(t);
        legendKey.colours.push_back(s->color.rgba());
        legend.push_back({std::move(t), QRectF(x, 6, box.width() + 1, 20), s->color});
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
