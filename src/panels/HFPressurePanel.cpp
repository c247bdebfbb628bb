/*
 * Builds the HF pressure column and refills it when its state changes. A signal from HfpState
 * calls schedule, which defers evaluate to a later turn of the event loop; evaluate compares
 * gates, cuts the visible samples and hands them to the card, chart, ladder and time strip. The
 * last three share one immutable vector, which a new cut replaces and never edits. A window button
 * only writes its minutes into the state, and the change comes back through the signals. The chart
 * and sparklines keep their drawn lines by size, so setting new samples must drop them.
 */
#include "panels/HFPressurePanel.h"

#include "chart/Perf.h"
#include "panels/CurveDecimation.h"
#include "shell/Fonts.h"
#include "shell/Theme.h"
#include "shell/TweenNumber.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QTextStream>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <array>
#include <cmath>
#include <optional>
#include <span>
#include <map>

namespace velmora {

namespace {

constexpr double kTweenSpeed = 0.06;

double elapsedMs(const QElapsedTimer& t) { return double(t.nsecsElapsed()) / 1e6; }

QLabel* plainLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
    auto* l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    l->setText(text);
    l->setFont(font);
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, color);
    l->setPalette(pal);
    return l;
}

void paintCard(QPainter& p, const QRectF& r, const QColor& fill, const QColor& stroke, double width) {
    p.setRenderHint(QPainter::Antialiasing);
    const double inset = width / 2;
    const QRectF shape = r.adjusted(inset, inset, -inset, -inset);
    QPainterPath path;
    path.addRoundedRect(r, 4, 4);
    p.fillPath(path, fill);
    p.setPen(QPen(stroke, width));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(shape, 4, 4);
}

// A drawn run: a dense one (more points than pixel columns) through each
// column's extremes only, as separate segments; a sparse one as it is.
struct DrawnRun {
    QPolygonF line;          // sparse: every point
    QList<QLineF> segments;  // dense: the column extremes joined in turn
};

// Fills one member only, and strokeRun tells the two apart by whether segments is empty. The
// points are copied or reduced, so the caller may reuse its buffer afterwards.
DrawnRun drawnRun(std::span<const QPointF> run) {
    DrawnRun out;
    if (CurveDecimation::dense(run))
        out.segments = CurveDecimation::segments(CurveDecimation::columns(run));
    else
        out.line = QPolygonF(run.begin(), run.end());
    return out;
}

// Each piece is reduced by itself, so no stroke crosses a gap where the strike was missing.
std::vector<DrawnRun> drawnPieces(const std::vector<std::vector<QPointF>>& pieces) {
    std::vector<DrawnRun> out;
    out.reserve(pieces.size());
    for (const std::vector<QPointF>& piece : pieces) out.push_back(drawnRun(piece));
    return out;
}

// The raster painter strokes a long joined outline many times slower than
// the same line as separate segments; a dense run goes as segments with
// square caps, whose overlaps stand in for the joins where several points
// share a column. A sparse run keeps its joined line: its few points are
// quick to stroke, and seams between segments would show along it.
void strokeRun(QPainter& p, const DrawnRun& run, const QColor& colour, double width) {
    if (!run.segments.isEmpty()) {
        p.setPen(QPen(colour, width, Qt::SolidLine, Qt::SquareCap, Qt::RoundJoin));
        p.drawLines(run.segments);
        return;
    }
    p.setPen(QPen(colour, width, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin));
    // A polyline through one point draws nothing, so a sample alone between two gaps is drawn as a
    // dot.
    if (run.line.size() == 1)
        p.drawPoint(run.line.front());
    else if (run.line.size() > 1)
        p.drawPolyline(run.line);
}

// A number that eases, or a dash while there is nothing to show.
class ReadoutValue : public QWidget {
public:
    // Number and dash sit in one row and only one is visible at a time; the stretch after them
    // keeps either at the left. format_ has its own copy by the time the parameter is moved into
    // the label, so setValue can still format with it.
    ReadoutValue(TweenNumberLabel::Format format, const QFont& font, const QColor& color, QWidget* parent)
        : QWidget(parent), format_(format), font_(font) {
        auto* lay = new QHBoxLayout(this);
        lay->setContentsMargins(0, 0, 0, 0);
        number_ = new TweenNumberLabel(std::move(format), kTweenSpeed, this);
        number_->setTextFont(font);
        number_->setColor([color](double) { return color; });
        dash_ = plainLabel(QStringLiteral("—"), font, color, this);
        lay->addWidget(number_);
        lay->addWidget(dash_);
        lay->addStretch(1);
        setValue(std::nullopt);
    }
    // No value hides the number and shows the dash, leaving the number's target and minimum width
    // as they were.
    void setValue(std::optional<double> v) {
        number_->setVisible(v.has_value());
        dash_->setVisible(!v.has_value());
        if (v) {
            number_->setTarget(*v);
            // Room for the text the ease ends on as well as the one it starts
            // from, so that neither is cut while it runs.
            const double w = QFontMetricsF(font_).horizontalAdvance(format_(*v));
            // For a target text 41.2 wide the least is 43, unless the label's present hint is
            // wider. It is worked out afresh for each value, so the room can shrink again.
            const int least = std::max(int(std::ceil(w)) + 1, number_->sizeHint().width());
            // Only a width that changes asks the column for a new layout.
            if (least != number_->minimumWidth()) {
                number_->setMinimumWidth(least);
                number_->updateGeometry();
            }
        }
    }
    TweenNumberLabel::Format format_;
    QFont font_;
    TweenNumberLabel* number_;
    QLabel* dash_;
};

class WindowButton : public QWidget {
public:
    WindowButton(int minutes, std::function<void(int)> tap, QWidget* parent)
        : QWidget(parent), minutes_(minutes), tap_(std::move(tap)) {
        setFixedSize(34, 20);
        setCursor(Qt::PointingHandCursor);
        // The panel finds and selects buttons by this name, so its pattern must match the ones in
        // evaluate and windowButton.
        setObjectName(QStringLiteral("hfpWindow%1").arg(minutes));
    }
    void setSelected(bool s) {
        if (s == selected_) return;
        selected_ = s;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 3, 3);
        p.setClipPath(path);
        p.fillPath(path, Color::grey(selected_ ? 0.2 : 0.1));
        p.setPen(QPen(Color::grey(selected_ ? 0.55 : 0.2), 1));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
        p.setFont(Font::saira(13, selected_ ? Font::Weight::semibold : Font::Weight::regular));
        p.setPen(selected_ ? Color::white() : HFPInner::label);
        p.drawText(QRectF(rect()).translated(0, 0.5), Qt::AlignCenter,
                   QString::asprintf("%lld", static_cast<long long>(minutes_)));
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        // Acts on release, and only while the pointer is still over the button, so dragging off it
        // cancels the press.
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) tap_(minutes_);
    }

private:
    int minutes_;
    std::function<void(int)> tap_;
    bool selected_ = false;
};

}  // namespace

// ---- readout card

class HFPReadoutCard : public QWidget {
public:
    explicit HFPReadoutCard(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("hfpReadouts"));
        auto* grid = new QGridLayout(this);
        grid->setContentsMargins(8, 6, 8, 6);
        grid->setHorizontalSpacing(8);
        grid->setVerticalSpacing(4);
        struct Cell {
            QString title;
            TweenNumberLabel::Format format;
            QColor color;
        };
        const TweenNumberLabel::Format share = [](double v) { return HFPInner::shareText(v); };
        const TweenNumberLabel::Format sum = [](double v) { return HFPInner::fmt(v); };
        // show fills values_ by index, so this order must match it: the shares at 0 and 1 form the
        // top row, the signed sums at 2 and 3 the bottom one.
        const Cell cells[] = {{QStringLiteral("CALL SHARE"), share, HFPInner::call},
                              {QStringLiteral("PUT SHARE"), share, HFPInner::put},
                              {QStringLiteral("Σ CALL"), sum, HFPInner::call},
                              {QStringLiteral("Σ PUT"), sum, HFPInner::put}};
        for (int i = 0; i < 4; ++i) {
            auto* cell = new QWidget(this);
            auto* col = new QVBoxLayout(cell);
            col->setContentsMargins(0, 0, 0, 0);
            col->setSpacing(0);
            col->addWidget(plainLabel(cells[i].title, Font::saira(13), HFPInner::label, cell));
            values_[i] = new ReadoutValue(cells[i].format, Font::saira(15, Font::Weight::semibold),
                                          cells[i].color, cell);
            col->addWidget(values_[i]);
            grid->addWidget(cell, i / 2, i % 2, Qt::AlignLeft);
            grid->setColumnStretch(i % 2, 1);
        }
    }
    // Reads the newest sample alone. Shares use sizes while sums keep their sign: a call of 300
    // and a put of -100 total 400 and show 75.0% and 25.0%, with the put sum still negative. Two
    // zeros show 0.0% twice instead of dividing by zero.
    void show(const std::vector<HfpSample>& visible) {
        if (visible.empty()) {
            for (ReadoutValue* v : values_) v->setValue(std::nullopt);
            return;
        }
        const double c = visible.back().call;
        const double p = visible.back().put;
        const double total = std::fabs(c) + std::fabs(p);
        const double callShare = total > 0 ? std::fabs(c) / total * 100 : 0;
        const double putShare = total > 0 ? std::fabs(p) / total * 100 : 0;
        values_[0]->setValue(callShare);
        values_[1]->setValue(putShare);
        values_[2]->setValue(c);
        values_[3]->setValue(p);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        paintCard(p, QRectF(rect()), HFPInner::cardBG, HFPInner::border, 1);
    }

private:
    ReadoutValue* values_[4] = {};
};

// ---- main chart

class HFPMainChart : public QWidget {
public:
    explicit HFPMainChart(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("hfpMainChart"));
    }
    void setSamples(HFPressurePanel::Samples s) {
        samples_ = std::move(s);
        // The kept lines are checked against the size alone, so new samples must drop them here.
        lines_.reset();
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const QRectF r(rect());
        QPainterPath clip;
        clip.addRoundedRect(r, 4, 4);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(clip, HFPInner::chartBG);
        p.save();
        // What is drawn stays clear of the rounded corners, so a plain
        // rectangle clips it as the card's outline would, at no cost per
        // stroked segment.
        p.setClipRect(r);
        draw(p, width(), height());
        p.restore();
        p.setPen(QPen(HFPInner::border, 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    }

private:
    void draw(QPainter& p, double W, double H) {
        Perf::shared().bump(QStringLiteral("HFP.mainCanvas"));
        QElapsedTimer clock;
        clock.start();
        drawBody(p, W, H);
        Perf::shared().time(QStringLiteral("HFP.main"), elapsedMs(clock));
    }
    // With fewer than two samples, no time between the first and last, or no usable scale, the
    // chart stays an empty card. The check on time also keeps x from dividing by zero.
    void drawBody(QPainter& p, double W, double H) {
        if (!samples_ || samples_->size() < 2) return;
        const std::vector<HfpSample>& s = *samples_;
        const double t0 = s.front().t;
        const double t1 = s.back().t;
        if (!(t0 < t1)) return;
        const std::optional<HFPInner::Scale> scale = HFPInner::scaleFor(HFPInner::maxAbs(s));
        if (!scale) return;
        const double top = scale->top;
        // Time runs from 6 to W - 50, leaving the right margin to the scale's figures; value runs
        // from H - 16 at zero up to 14 at top. With H 110, half of top lies at 14 + 80 * 0.5 = 54.
        const auto x = [&](double t) { return 6 + (W - 56) * (t - t0) / (t1 - t0); };
        const auto y = [&](double v) { return 14 + (H - 30) * (1 - v / top); };
        p.setPen(QPen(Color::grey(0.09), 1));
        for (double tick : HFPInner::ticks(t0, t1)) p.drawLine(QPointF(x(tick), 14), QPointF(x(tick), H - 16));
        const QFont font = Font::saira(13);
        p.setFont(font);
        const QFontMetricsF fm(font);
        for (double v : HFPInner::gridValues(*scale)) {
            p.setPen(QPen(Color::grey(0.11), 1));
            p.drawLine(QPointF(6, y(v)), QPointF(W - 50, y(v)));
            p.setPen(Color::grey(0.53));
            p.drawText(QRectF(W - 46, y(v) - fm.height() / 2, 46, fm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                       HFPInner::fmt(v));
        }
        // A repaint with the same samples and size strokes the kept lines and skips the reduction.
        // One buffer serves both sides because drawnRun keeps no reference to it.
        if (!lines_ || lines_->size != QSizeF(W, H)) {
            Lines made{QSizeF(W, H), {}};
            std::vector<QPointF> run(s.size());
            for (int side = 0; side < 2; ++side) {
                for (std::size_t i = 0; i < s.size(); ++i)
                    run[i] = QPointF(x(s[i].t), y(std::fabs(side == 0 ? s[i].call : s[i].put)));
                made.sides[std::size_t(side)] = drawnRun(run);
            }
            lines_ = std::move(made);
        }
        const QColor colours[] = {HFPInner::call, HFPInner::put};
        for (std::size_t side = 0; side < 2; ++side) {
            strokeRun(p, lines_->sides[side], colours[side], 1.5);
        }
        // In the panel's own size and grey, on the scale's top line as the
        // scale's figures are, on the chart's ground so that no line runs
        // through it.
        const QString caption = HFPInner::magnitudeCaption();
        // Centres the text's line box on y 14, where the top grid line runs: half the height up,
        // then the ascent down to the baseline.
        const double baseline = 14 - fm.height() / 2 + fm.ascent();
        const QRectF ink = fm.tightBoundingRect(caption).translated(6, baseline);
        p.fillRect(ink.adjusted(-2, -2, 3, 2), HFPInner::chartBG);
        p.setPen(Color::grey(0.53));
        p.drawText(QPointF(6, baseline), caption);
    }

    // The two drawn lines, kept until the samples or the size change.
    struct Lines {
        QSizeF size;
        std::array<DrawnRun, 2> sides;
    };
    HFPressurePanel::Samples samples_;
    std::optional<Lines> lines_;
};

// ---- time strip

class HFPTimelineStrip : public QWidget {
public:
    explicit HFPTimelineStrip(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("hfpTimeStrip"));
        setFixedHeight(22);
    }
    void setSamples(HFPressurePanel::Samples s) {
        samples_ = std::move(s);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (!samples_ || samples_->size() < 2) return;
        const double t0 = samples_->front().t;
        const double t1 = samples_->back().t;
        // The scale plays no part here, so times still show when every flow is zero and the chart
        // is an empty card.
        if (!(t0 < t1)) return;
        const double W = width();
        const double H = height();
        const double interval = HFPInner::tickInterval(t1 - t0);
        const std::vector<double> ticks = HFPInner::ticks(t0, t1);
        const QFont font = Font::saira(13);
        const QFontMetricsF fm(font);
        std::vector<double> xs;
        std::vector<double> widths;
        std::vector<QString> texts;
        for (double tick : ticks) {
            xs.push_back(50 + (W - 56) * (tick - t0) / (t1 - t0));
            texts.push_back(HFPInner::tickLabel(tick, interval));
            // Measured with the font that draws it, since placeLabels works out overlaps from
            // these widths. The three lists share one index per tick.
            widths.push_back(fm.boundingRect(QRectF(0, 0, 80, 20), Qt::AlignLeft, texts.back()).width());
        }
        const std::vector<std::optional<double>> lefts = HFPInner::placeLabels(xs, widths, W);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setFont(font);
        for (std::size_t i = 0; i < xs.size(); ++i) {
            p.setPen(QPen(Color::grey(0.3), 1));
            // Each tick gets its mark, also where its label was skipped for want of room.
            p.drawLine(QPointF(xs[i], 0), QPointF(xs[i], 5));
            if (!lefts[i]) continue;
            p.setPen(Color::grey(0.53));
            p.drawText(QRectF(*lefts[i], H - 1 - fm.height(), widths[i] + 1, fm.height()),
                       Qt::AlignLeft | Qt::AlignBottom, texts[i]);
        }
    }

private:
    HFPressurePanel::Samples samples_;
};

// ---- ladder

class HFPSparkline : public QWidget {
public:
    HFPSparkline(double strike, QWidget* parent) : QWidget(parent), strike_(strike) {
        setObjectName(QStringLiteral("hfpSparkline"));
        setMinimumHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }
    void set(HFPressurePanel::Samples s, double maxAbs) {
        samples_ = std::move(s);
        maxAbs_ = maxAbs;
        // The pieces depend on the samples and on maxAbs_, but only their size is checked when
        // painting, so a change of either has to drop them.
        pieces_.reset();
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        Perf::shared().bump(QStringLiteral("HFP.sparkCanvas"));
        QElapsedTimer clock;
        clock.start();
        draw();
        Perf::shared().time(QStringLiteral("HFP.spark"), elapsedMs(clock));
    }

private:
    void draw() {
        // Without a drawable span or a positive maximum nothing is painted, not even the baseline,
        // and the box's card shows.
        if (!samples_ || samples_->size() < 2 || !(maxAbs_ > 0)) return;
        if (!(samples_->front().t < samples_->back().t)) return;
        const double W = width();
        const double H = height();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(Color::grey(0.13), 1));
        p.drawLine(QPointF(0, H - 2), QPointF(W, H - 2));
        if (!pieces_ || pieces_->size != QSizeF(W, H)) {
            Pieces made{QSizeF(W, H), {}};
            for (int side = 0; side < 2; ++side)
                made.sides[std::size_t(side)] =
                    drawnPieces(HFPInner::sparkPieces(strike_, *samples_, maxAbs_, side == 0, W, H));
            pieces_ = std::move(made);
        }
        for (std::size_t side = 0; side < 2; ++side) {
            p.setBrush(Qt::NoBrush);
            for (const DrawnRun& run : pieces_->sides[side])
                strokeRun(p, run, side == 0 ? HFPInner::call : HFPInner::put, 1.2);
        }
    }

    // The drawn pieces of both sides, kept until the samples or the size
    // change.
    struct Pieces {
        QSizeF size;
        std::array<std::vector<DrawnRun>, 2> sides;
    };
    double strike_;
    HFPressurePanel::Samples samples_;
    double maxAbs_ = 0;
    std::optional<Pieces> pieces_;
};

class HFPStrikeBox : public QWidget {
public:
    HFPStrikeBox(double strike, QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("hfpStrike"));
        auto* col = new QVBoxLayout(this);
        col->setContentsMargins(10, 5, 10, 6);
        col->setSpacing(2);
        auto* row = new QHBoxLayout;
        row->setContentsMargins(0, 0, 0, 0);
        label_ = plainLabel(HFPInner::strikeLabel(strike), Font::saira(13, Font::Weight::semibold), HFPInner::label,
                            this);
        row->addWidget(label_);
        row->addStretch(1);
        const TweenNumberLabel::Format f = [](double v) { return HFPInner::fmt(v); };
        call_ = new ReadoutValue(f, Font::saira(13), HFPInner::call, this);
        put_ = new ReadoutValue(f, Font::saira(13), HFPInner::put, this);
        row->addWidget(call_);
        row->addSpacing(6);
        row->addWidget(put_);
        col->addLayout(row);
        spark_ = new HFPSparkline(strike, this);
        col->addWidget(spark_, 1);
    }
    // cur holds the newest sample's pair for this strike. Without it both readouts show dashes,
    // while the sparkline can still draw older samples that had the strike.
    void set(bool atm, std::optional<std::pair<double, double>> cur, HFPressurePanel::Samples s, double maxAbs) {
        atm_ = atm;
        QPalette pal = label_->palette();
        pal.setColor(QPalette::WindowText, atm ? HFPInner::atmLabel : HFPInner::label);
        label_->setPalette(pal);
        call_->setValue(cur ? std::optional<double>(cur->first) : std::nullopt);
        put_->setValue(cur ? std::optional<double>(cur->second) : std::nullopt);
        spark_->set(std::move(s), maxAbs);
        update();
    }
    bool atm() const { return atm_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        if (atm_)
            paintCard(p, QRectF(rect()), Color::grey(0.086), Color::grey(0.6), 2);
        else
            paintCard(p, QRectF(rect()), HFPInner::cardBG, HFPInner::border, 1);
    }

private:
    QLabel* label_;
    ReadoutValue* call_;
    ReadoutValue* put_;
    HFPSparkline* spark_;
    bool atm_ = false;
};

class HFPLadder : public QWidget {
public:
    HFPLadder(bool animate, QWidget* parent) : QWidget(parent), animate_(animate) {
        setObjectName(QStringLiteral("hfpLadder"));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        anim_.setDuration(350);
        anim_.setEasingCurve(QEasingCurve::InOutQuad);
        anim_.setStartValue(0.0);
        anim_.setEndValue(1.0);
        // Each step of the animation lays the boxes out again; place reads the progress from anim_
        // itself.
        QObject::connect(&anim_, &QVariantAnimation::valueChanged, this, [this] { place(); });
    }

    // Matches the boxes to the newest sample's band. A strike that stays keeps its widget, so its
    // readouts carry on from the value they show; one that left has its widget deleted, and a new
    // one gets its own. The sparkline maximum is taken over the visible samples and their strikes,
    // so the boxes share one scale.
    void show(const HFPressurePanel::Samples& s) {
        const std::vector<double> band = s && !s->empty() ? s->back().band : std::vector<double>{};
        const double maxAbs = s ? HFPInner::ladderMaxAbs(*s) : 0;
        const std::optional<double> atm = HFPInner::atmStrike(band);
        const bool bandChanged = band != band_;
        std::map<double, QRect> before;
        // Taken before any box goes or moves, and in mid-move too, so the next move starts from
        // where each box stands now.
        for (const auto& [strike, box] : boxes_) before[strike] = box->geometry();
        for (auto it = boxes_.begin(); it != boxes_.end();) {
            if (std::find(band.begin(), band.end(), it->first) == band.end()) {
                delete it->second;
                it = boxes_.erase(it);
            } else {
                ++it;
            }
        }
        for (double strike : band) {
            HFPStrikeBox*& box = boxes_[strike];
            if (box == nullptr) {
                box = new HFPStrikeBox(strike, this);
                // A child added to a parent already on screen stays hidden until it is shown.
                box->QWidget::show();
            }
            std::optional<std::pair<double, double>> cur;
            // A band with strikes came from the newest sample, so s is set and not empty inside
            // this loop.
            if (const auto it = s->back().atm.find(strike); it != s->back().atm.end()) cur = it->second;
            box->set(atm && *atm == strike, cur, s, maxAbs);
        }
        band_ = band;
        from_ = before;
        // Boxes glide only when the band differs and there were boxes to move; the first fill is
        // placed at once. With the band unchanged during a move, the running animation does the
        // placing.
        if (bandChanged && animate_ && !before.empty()) {
            anim_.stop();
            anim_.start();
        } else if (anim_.state() != QAbstractAnimation::Running) {
            place();
        }
        update();
    }
    const std::vector<double>& band() const { return band_; }
    HFPStrikeBox* box(double strike) const {
        const auto it = boxes_.find(strike);
        return it == boxes_.end() ? nullptr : it->second;
    }

protected:
    void resizeEvent(QResizeEvent*) override { place(); }
    void paintEvent(QPaintEvent*) override {
        if (!band_.empty()) return;
        QPainter p(this);
        p.setPen(HFPInner::label);
        p.drawText(rect(), Qt::AlignCenter, QStringLiteral("—"));
    }

private:
    // Stacks the boxes in band order, equally high, with 4 pixels between them. A ladder 500 high
    // with five strikes gives (500 - 16) / 5 = 96.8 each, with tops at 0, 100.8, 201.6 and so on.
    // Every strike in band_ must have its box by now, which is why show builds them before it sets
    // band_.
    void place() {
        const int n = int(band_.size());
        if (n == 0) return;
        const double progress = anim_.state() == QAbstractAnimation::Running ? anim_.currentValue().toDouble() : 1.0;
        const double h = (height() - 4.0 * (n - 1)) / n;
        for (int i = 0; i < n; ++i) {
            HFPStrikeBox* box = boxes_[band_[std::size_t(i)]];
            // A ladder too short for its gaps makes h negative; the height then stops at 0.
            const QRectF target(0, i * (h + 4), width(), std::max(h, 0.0));
            QRectF r = target;
            // A box that was there before slides in a straight line from its old rectangle, while
            // a new one has no entry in from_ and starts at its target. Halfway from y 0 to 100.8
            // is 50.4, rounded to 50 for the widget.
            if (const auto it = from_.find(band_[std::size_t(i)]); it != from_.end() && progress < 1) {
                const QRectF a(it->second);
                r = QRectF(a.x() + (target.x() - a.x()) * progress, a.y() + (target.y() - a.y()) * progress,
                           a.width() + (target.width() - a.width()) * progress,
                           a.height() + (target.height() - a.height()) * progress);
            }
            box->setGeometry(r.toRect());
        }
    }

    bool animate_;
    std::vector<double> band_;
    std::map<double, HFPStrikeBox*> boxes_;
    std::map<double, QRect> from_;
    QVariantAnimation anim_;
};

// ---- the column

HFPressurePanel::HFPressurePanel(HfpState& hfp, QWidget* parent) : HFPressurePanel(hfp, Options{}, parent) {}

HFPressurePanel::HFPressurePanel(HfpState& hfp, Options options, QWidget* parent)
    : QWidget(parent), hfp_(&hfp), options_(std::move(options)) {
    // Words given in the options replace those of VLM_HFP altogether. A part switched off is not
    // built, which is why card_, chart_ and ladder_ are tested before use.
    off_ = options_.debugOff ? *options_.debugOff : HFPInner::debugOff();
    setObjectName(QStringLiteral("hfPressurePanel"));
    setFixedWidth(int(HFPInner::kWidth));
    // Qt then skips clearing the background, so paintEvent must fill the whole rectangle.
    setAttribute(Qt::WA_OpaquePaintEvent);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(8, 8, 8, 8);
    stack->setSpacing(8);

    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(plainLabel(QStringLiteral("HF PRESSURE"), Font::saira(13, Font::Weight::semibold),
                              HFPInner::label, header));
    row->addStretch(1);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(3);
    for (int n : HFPInner::kWindows) {
        auto* b = new WindowButton(n, [this](int m) { chooseWindow(m); }, header);
        buttons->addWidget(b);
        buttons_.push_back(b);
    }
    row->addLayout(buttons);
    stack->addWidget(header);

    if (!off_.contains(QStringLiteral("nostats"))) {
        card_ = new HFPReadoutCard(this);
        stack->addWidget(card_);
    }
    if (!off_.contains(QStringLiteral("nochart"))) {
        chart_ = new HFPMainChart(this);
        chart_->setFixedHeight(110);
        stack->addWidget(chart_);
    }
    if (!off_.contains(QStringLiteral("noladder"))) {
        auto* title = plainLabel(QStringLiteral("HF ATM ±2 STRIKES"), Font::saira(13, Font::Weight::semibold),
                                 HFPInner::label, this);
        ladderTitle_ = title;
        stack->addWidget(title);
        ladder_ = new HFPLadder(!off_.contains(QStringLiteral("noanim")), this);
        stack->addWidget(ladder_, 1);
    } else {
        // Without the ladder a stretch takes its room, so the strip stays at the bottom.
        stack->addStretch(1);
    }
    strip_ = new HFPTimelineStrip(this);
    stack->addWidget(strip_);

    connect(&hfp, &HfpState::samplesChanged, this, [this] { schedule(); });
    connect(&hfp, &HfpState::windowMinChanged, this, [this] { schedule(); });
    // Fills the column from what the state already holds, without waiting for a signal.
    evaluate();
}

double HFPressurePanel::now() const {
    if (options_.wallClock) return options_.wallClock();
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

// Merges a burst of changes into one rebuild: new samples and a new window set in the same turn
// lead to a single evaluate. The timer is tied to this, so it does not fire once the panel is
// gone.
void HFPressurePanel::schedule() {
    if (scheduled_) return;
    scheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared first, so a change signalled during evaluate schedules another round.
        scheduled_ = false;
        evaluate();
    });
}

void HFPressurePanel::evaluate() {
    if (!hfp_) return;
    // Time passing alone does not open the gate: the window is cut against now() only when the
    // count, the last time, the minutes or the state differ. While gate_ is still empty the test
    // fails and the first call goes on.
    const HFPInner::Gate gate = HFPInner::gateOf(hfp_->samples(), hfp_->windowMin(), hfp_.data());
    if (gate_ && *gate_ == gate) return;
    gate_ = gate;

    Perf::shared().bump(QStringLiteral("HFP.body"));
    QElapsedTimer clock;
    clock.start();
    // A new vector is made for each rebuild, so a widget still holding the previous one keeps it
    // alive and unchanged until it is given this one.
    visible_ = std::make_shared<const std::vector<HfpSample>>(
        HFPInner::visible(hfp_->samples(), hfp_->windowMin(), now()));
    Perf::shared().time(QStringLiteral("HFP.visible"), elapsedMs(clock));

    // The selection follows the state and not the click, so a window set elsewhere is marked as
    // well.
    for (QWidget* b : buttons_)
        static_cast<WindowButton*>(b)->setSelected(b->objectName() ==
                                                   QStringLiteral("hfpWindow%1").arg(hfp_->windowMin()));
    if (card_) card_->show(*visible_);
    if (chart_) chart_->setSamples(visible_);
    if (ladder_) ladder_->show(visible_);
    strip_->setSamples(visible_);
}

// Leaves the refresh to windowMinChanged, which leads back through schedule. The line is written
// for each tap, to options_.print if set and otherwise to standard output.
void HFPressurePanel::chooseWindow(int minutes) {
    const QString line = QStringLiteral("[hfp] window → ") + QString::number(minutes) + QStringLiteral("m");
    if (options_.print)
        options_.print(line);
    else
        QTextStream(stdout) << line << Qt::endl;
    if (hfp_) hfp_->setWindowMin(minutes);
}

// Null for minutes that have no button, that is, not among kWindows.
QWidget* HFPressurePanel::windowButton(int minutes) const {
    for (QWidget* b : buttons_)
        if (b->objectName() == QStringLiteral("hfpWindow%1").arg(minutes)) return b;
    return nullptr;
}

QWidget* HFPressurePanel::readoutCard() const { return card_; }
QWidget* HFPressurePanel::mainChart() const { return chart_; }
QWidget* HFPressurePanel::ladder() const { return ladder_; }
QWidget* HFPressurePanel::timeStrip() const { return strip_; }

void HFPressurePanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Covers every pixel, as the opaque attribute demands; the grey pixel column at the left edge
    // goes over it.
    p.fillRect(rect(), HFPInner::bg);
    p.fillRect(QRectF(0, 0, 1, height()), Color::grey(0.2));
}

void HFPressurePanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // At 900 high the chart gets 693 * 0.35 = 242.55, rounded to 243; a short column holds it at
    // 110.
    if (chart_) chart_->setFixedHeight(int(std::lround(HFPInner::chartHeight(height()))));
}

}  // namespace velmora
