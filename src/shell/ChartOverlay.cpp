#include "shell/ChartOverlay.h"


#include "chart/ChartRenderer.h"
#include "chart/Perf.h"
#include "shell/Fonts.h"
#include "shell/ShapedTexts.h"
#include "shell/TextWidths.h"
#include "shell/Theme.h"
#include "state/AppModel.h"

#include <QDateTime>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <utility>

namespace velmora {

namespace {

constexpr TweenSet::Key kLastPriceKey = 1;
constexpr TweenSet::Key kBarLabelKeys = TweenSet::Key(1) << 32;
// The pane's background, mostly opaque: enough to read a grey figure over a
// bright bar, still showing where the bar runs.
QColor barLabelPad() {
    QColor c = Color::vlmBG();
    c.setAlphaF(0.72f);
    return c;
}

// A point further than one overlay size off any side is not drawn: nothing
// there could show, and huge coordinates must not reach the painter.
bool nearArea(double x, double y, double w, double h) {
    return std::isfinite(x) && std::isfinite(y) && x >= -w && x <= 2 * w && y >= -h && y <= 2 * h;
}

// The baseline that centres a line of `fm` vertically on y.
double baselineFor(const QFontMetricsF& fm, double centreY) {
    return centreY - fm.height() / 2 + fm.ascent();
}

// One line at most: a text wider than its frame ends in "…".
QString fitted(const QFont& font, const QString& text, double width, double* advance) {
    double a = TextWidths::advance(font, text);
    if (a <= width) {
        *advance = a;
        return text;
    }
    const QFontMetricsF fm(font);
    QString cut = fm.elidedText(text, Qt::ElideRight, width);
    *advance = fm.horizontalAdvance(cut);
    return cut;
}

// A label that slid along the price axis points back at its price with a
// short leader in the pen's colour.
void paintLeader(QPainter& p, const ChartOverlay::LabelSpot& spot) {
    ChartOverlay::paintLeader(p, spot, p.pen().color());
}

// Under a label that stands over candles: the chart's background, so the
// label reads over them. Its pen is kept for the text.
void paintPad(QPainter& p, const QRectF& label) {
    QColor pad = Color::vlmBG();
    pad.setAlphaF(0.8f);
    p.fillRect(label.adjusted(-3, 0, 3, 0), pad);
}

// The column labels (session, support/resistance or wall labels) as placed:
// their texts in the pen's colour, and the leaders of those that slid.
void drawColumnLabels(QPainter& p, const std::vector<ChartOverlay::LabelSpot>& spots,
                      const QFont& font, QColor ink, double opacity) {
    const QFontMetricsF fm(font);
    p.save();
    p.setOpacity(opacity);
    p.setFont(font);
    p.setPen(ink);
    for (const ChartOverlay::LabelSpot& spot : spots) {
        paintLeader(p, spot);
        if (spot.overCandles) paintPad(p, spot.rect);
        ShapedTexts::draw(p, QPointF(spot.rect.left(), baselineFor(fm, spot.rect.center().y())),
                          spot.text);
    }
    p.restore();
}

// Whole pixels around everything drawColumnLabels can touch, within the area.
QRect columnLabelsArea(const std::vector<ChartOverlay::LabelSpot>& spots, const QFont& font,
                       QSizeF size) {
    const QFontMetricsF fm(font);
    QRectF area;
    for (const ChartOverlay::LabelSpot& spot : spots) {
        const double y = spot.rect.center().y();
        const double advance = TextWidths::advance(font, spot.text);
        area |= QRectF(spot.rect.left() - 2, y - fm.height() / 2 - 2, advance + 6, fm.height() + 4);
        if (spot.overCandles) area |= spot.rect.adjusted(-3, 0, 3, 0);
        if (spot.moved) area |= ChartOverlay::leaderArea(spot.rect, spot.askedY);
    }
    return area.toAlignedRect().intersected(QRect(QPoint(0, 0), size.toSize()));
}

}  // namespace

void ChartOverlay::paintLeader(QPainter& p, const LabelSpot& spot, QColor ink) {
    if (!spot.moved) return;
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    ink.setAlphaF(0.6f * ink.alphaF());
    p.setPen(QPen(ink, 1));
    const double x = spot.rect.left();
    p.drawLine(QPointF(x - 8, spot.askedY), QPointF(x - 2, spot.rect.center().y()));
    p.restore();
}

QRectF ChartOverlay::leaderArea(const QRectF& rect, double askedY) {
    const double y = rect.center().y();
    if (rect.isEmpty() || !std::isfinite(askedY) || !(std::abs(y - askedY) > 0.5)) return {};
    const double top = std::min(askedY, y), bottom = std::max(askedY, y);
    return {rect.left() - 11, top - 3, 12, bottom - top + 6};
}

ChartOverlay::ChartOverlay(ViewportState& viewport, QWidget* parent)
    : QWidget(parent), viewport_(&viewport), axisPicture_(Color::vlmBG()) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    connect(&viewport, &ViewportState::vpChanged, this, [this] { requestRepaint(); });
    connect(&viewport, &ViewportState::barLabelsChanged, this, [this] { requestRepaint(); });

    simTimer_.setInterval(100);
    connect(&simTimer_, &QTimer::timeout, this, [this] {
        // The simulator's place is looked at ten times a second, but a new
        // picture is asked for only when what it shows differs from what
        // was drawn.
        if (simChanged_ && !simChanged_()) return;
        requestRepaint();
    });

    countdownTimer_.setSingleShot(true);
    countdownTimer_.setTimerType(Qt::PreciseTimer);
    connect(&countdownTimer_, &QTimer::timeout, this, [this] {
        // Only the tag changes from one second to the next, and only when
        // its text does: a closed market's tag asks for no frame a second.
        if (!countdownDrawn_.isEmpty() && countdownText() != countdownShown_)
            requestRepaint(countdownDrawn_.toAlignedRect().adjusted(-1, -1, 1, 1));
        syncCountdownTimer();
    });
}

ChartOverlay::~ChartOverlay() {
    // Children that reach back into the overlay as they go (the simulator
    // lines layer unhooks itself) must find it whole, not half destroyed.
    qDeleteAll(findChildren<QObject*>(Qt::FindDirectChildrenOnly));
}

ChartOverlay::Inputs ChartOverlay::inputsFor(const AppModel& m) {
    Inputs in = smallInputsFor(m);
    in.candles = m.displayCandles();
    in.levels = m.levels();
    in.srLines = m.srLines();
    in.vwapMain = m.vwapMain();
    in.vwapNY = m.vwapNY();
    in.hfLine = m.hfLine();
    in.secondCandles = m.secondCandles();
    in.vixLine = m.vixLine();
    in.vixSpot = m.vixSpot();
    return in;
}

ChartOverlay::Inputs ChartOverlay::smallInputsFor(const AppModel& m) {
    Inputs in;
    in.secondSymbol = m.secondSymbol();
    in.timeframe = m.timeframe();
    const QString symbol = m.currentSymbol();
    in.symbol = symbol.isEmpty() ? QStringLiteral("NQ") : symbol;
    in.isStock = m.chartChannel().startsWith(u"stocks:");
    in.simRoot = m.config().simEnabled ? m.simRoot() : QString();
    in.config = m.config();
    in.heldPrice = m.heldPrice();
    in.strikePanel = !m.strikes().empty() &&
                     (in.config.gexEnabled || in.config.hfLateralEnabled || in.config.oiEnabled);
    return in;
}

QColor ChartOverlay::heldAmber() {
    return QColor::fromRgbF(1.0f, 0.702f, 0.0f);
}

bool ChartOverlay::takeSmallInputs(Inputs& to, const Inputs& small) {
    bool changed = false;
    const auto take = [&changed](auto& field, const auto& value) {
        if (field == value) return;
        field = value;
        changed = true;
    };
    take(to.secondSymbol, small.secondSymbol);
    take(to.timeframe, small.timeframe);
    take(to.symbol, small.symbol);
    take(to.isStock, small.isStock);
    take(to.simRoot, small.simRoot);
    take(to.config, small.config);
    take(to.strikePanel, small.strikePanel);
    take(to.heldPrice, small.heldPrice);
    return changed;
}

void ChartOverlay::setInputs(Inputs inputs) {
    if (inputs == inputs_) return;
    inputs_ = std::move(inputs);
    if (inputs_.simRoot.isEmpty()) simTimer_.stop();
    else if (!simTimer_.isActive()) simTimer_.start();
    requestRepaint();
}

void ChartOverlay::requestRepaint(const QRect& area) {
    route_.repaint(this, area.isEmpty() ? QRegion() : QRegion(area));
}

void ChartOverlay::requestRepaint(const QRegion& area) {
    route_.repaint(this, area);
}

void ChartOverlay::setRepaintRoute(RepaintRoute::Fn route) {
    route_.set(route);
    // The easing figures' repaints take the same way.
    TweenTicker::shared().setRoute(this, std::move(route));
}

void ChartOverlay::changeInputs(const std::function<bool(Inputs&)>& edit) {
    // Everything but the bars as it was, to tell a trade from other changes.
    const std::size_t bars = inputs_.candles.size();
    const Candle first = bars ? inputs_.candles.front() : Candle{};
    const std::int64_t newestTime = bars ? inputs_.candles.back().time : 0;
    std::vector<Candle> held;
    held.swap(inputs_.candles);
    beforeEdit_ = inputs_;
    held.swap(inputs_.candles);
    if (!edit(inputs_)) {
        lastRepaintArea_ = QRegion();
        return;
    }
    if (inputs_.simRoot.isEmpty()) simTimer_.stop();
    else if (!simTimer_.isActive()) simTimer_.start();
    held.swap(inputs_.candles);
    // The overlay series show only in the value pills at their newest
    // points: a change of them alone is told apart from the rest (set
    // aside in both, the series compare as equal).
    const auto swapSeries = [](Inputs& a, Inputs& b) {
        std::swap(a.vwapMain, b.vwapMain);
        std::swap(a.vwapNY, b.vwapNY);
        std::swap(a.hfLine, b.hfLine);
        std::swap(a.secondCandles, b.secondCandles);
        std::swap(a.vixLine, b.vixLine);
        std::swap(a.vixSpot, b.vixSpot);
    };
    Inputs nowSeries, beforeSeries;
    swapSeries(inputs_, nowSeries);
    swapSeries(beforeEdit_, beforeSeries);
    const bool barsAndSeriesOnly = beforeEdit_ == inputs_;
    swapSeries(inputs_, nowSeries);
    swapSeries(beforeEdit_, beforeSeries);
    held.swap(inputs_.candles);
    const std::vector<Candle>& now = inputs_.candles;
    const bool newestOnly = barsAndSeriesOnly && now.size() == bars && bars > 0 &&
                            now.front() == first && now.back().time == newestTime;
    std::optional<QRegion> area;
    if (newestOnly) area = newestBarArea();
    lastRepaintArea_ = area ? *area : QRegion(rect());
    if (area) {
        if (!area->isEmpty()) requestRepaint(*area);
    } else {
        requestRepaint();
    }
}

QRectF ChartOverlay::lastTagRect(double close, double w, double h, const Viewport& vp) {
    const double y = yFor(close, h, vp);
    if (!(y >= 0 && y <= h)) return {};
    const QFontMetricsF fm(Font::saira(13, Font::Weight::semibold));
    const double height = fm.height() + 2;
    return QRectF(w - kAxisWidth, y - height / 2, kAxisWidth, height);
}

std::optional<QRegion> ChartOverlay::newestBarArea() const {
    const QSizeF size(this->size());
    const double w = size.width(), h = size.height();
    const Viewport vp = viewport_ ? viewport_->vp() : Viewport{};
    // Only against a paint of this size and viewport; a held trade's tag
    // stands by the last price, the simulator's layer draws on its own.
    if (!painted_.valid || painted_.size != size || !(painted_.vp == vp) || inputs_.heldPrice ||
        !drawable(vp, h) || !(w > 0) || inputs_.candles.empty())
        return std::nullopt;
    const Inputs& in = inputs_;
    const auto n = std::int64_t(in.candles.size());
    const double xLast = vp.count > 0 ? w * (double(n - 1) - vp.first) / vp.count : w;
    const QRectF tag = lastTagRect(in.candles.back().close, w, h, vp);
    QRectF countdown;
    if (in.config.showCountdown && !tag.isEmpty() &&
        std::isfinite(xLast) && xLast + 33 >= -w && xLast + 33 <= 2 * w)
        countdown = CountdownTag::rect(QPointF(xLast + 10 + 23, tag.center().y()));
    // What the other layers drew, as of the last paint: asked for here, they
    // might be on their way out (a chart switch); they repaint on their own.
    const LabelLayout labels =
        placeLabels(w, h, vp, in, viewport_ ? viewport_->barLabels() : std::vector<BarLabel>(),
                    countdown, painted_.foreign, painted_.simulator);
    const LabelLayout& was = drawnLabels_;
    const auto samePill = [](const Pill& x, const Pill& y) {
        return x.anchor == y.anchor && x.text == y.text && x.fill == y.fill &&
               x.textColor == y.textColor;
    };
    // Labels of the column that moved or gave way: painted whole, as a rare
    // case.
    if (labels.srSpots != was.srSpots || labels.wallSpots != was.wallSpots ||
        labels.barLabelShown != was.barLabelShown || labels.srLines != was.srLines ||
        labels.keepOutX != was.keepOutX || labels.columnRight != was.columnRight ||
        labels.pills.size() != was.pills.size() || labels.pillSpots.size() != was.pillSpots.size() ||
        labels.simSpots != was.simSpots)
        return std::nullopt;
    countdown = labels.countdownShown ? labels.countdownSpot : QRectF();
    QRegion area;
    // The tags where they were and are, with a pixel for their edges, and
    // the countdown's leaders back to the price.
    for (const QRectF& r : {painted_.lastTag, tag, countdownDrawn_, countdown,
                            painted_.countdownLeader, leaderArea(countdown, tag.center().y())})
        if (!r.isEmpty()) area += r.toAlignedRect().adjusted(-1, -1, 1, 1);
    // A pill that moved along its series or shows another figure: where it
    // was and where it is.
    for (std::size_t i = 0; i < labels.pills.size(); ++i) {
        if (samePill(labels.pills[i], was.pills[i]) && labels.pillSpots[i] == was.pillSpots[i])
            continue;
        area += pillArea(was.pills[i], was.pillSpots[i]);
        area += pillArea(labels.pills[i], labels.pillSpots[i]);
    }
    return area;
}

QRect ChartOverlay::pillArea(const Pill& pill, const LabelSpot& spot) {
    if (!spot.shown) return {};
    // The box as placed, and the arrow's tip on the series.
    const QRectF tip(pill.anchor.x() + 9, pill.anchor.y() - 1, 2, 2);
    return spot.rect.united(tip).adjusted(-2, -2, 2, 2).toAlignedRect();
}

void ChartOverlay::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintOverlay(p, QSizeF(size()), TweenTicker::now());
    syncCountdownTimer();
}

QString ChartOverlay::countdownText() const {
    const double t =
        wallClock ? wallClock() : double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    return CountdownTag::text(t, std::max(inputs_.timeframe, 1) * 60, inputs_.isStock, marketOpen);
}

void ChartOverlay::syncCountdownTimer() {
    if (countdownDrawn_.isEmpty() || !isVisible()) {
        countdownTimer_.stop();
        return;
    }
    if (countdownTimer_.isActive()) return;
    // Just after the next whole second, when the text changes.
    const qint64 ms = QDateTime::currentMSecsSinceEpoch();
    countdownTimer_.start(int(1000 - ms % 1000) + 1);
}

void ChartOverlay::paintOverlay(QPainter& p, QSizeF size, double now, bool cached) {
    Perf::shared().bump(QStringLiteral("ChartOverlay"));
    countdownRect_ = countdownDrawn_ = QRectF();
    tweens_.begin();
    const double w = size.width(), h = size.height();
    const Viewport vp = viewport_ ? viewport_->vp() : Viewport{};
    if (!drawable(vp, h) || !(w > 0) || !std::isfinite(w)) {
        painted_ = {};
        simSpots_.clear();
        drawnLabels_ = LabelLayout{};
        tweens_.end();
        return;
    }
    const Inputs& in = inputs_;
    const GexConfig& cfg = in.config;
    const std::vector<Candle>& candles = in.candles;
    const auto n = std::int64_t(candles.size());
    const double xLast = vp.count > 0 ? w * (double(n - 1) - vp.first) / vp.count : w;

    p.setRenderHint(QPainter::Antialiasing, false);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    const QFont regular13 = Font::saira(13);
    const QFontMetricsF fm13(regular13);
    const qreal dpr = p.device() != nullptr ? p.device()->devicePixelRatioF() : 1.0;
    // A layer kept as a picture, copied where a copy shows what drawing
    // would, else drawn; `areaOf` gives the whole pixels of the overlay it
    // covers, asked only when the picture is to be used.
    const auto layer = [&](auto& picture, const auto& key, const auto& areaOf, const auto& draw) {
        if (!cached || !picture.take(key)) {
            draw(p);
            return;
        }
        const QRect area = areaOf();
        if (area.isEmpty()) return;
        if (!CachedPicture::fits(p, area.topLeft())) {
            draw(p);
            return;
        }
        picture.paint(p, area.topLeft(), area.size(), dpr, [&](QPainter& q) {
            q.setRenderHint(QPainter::Antialiasing, false);
            q.setRenderHint(QPainter::TextAntialiasing, true);
            q.translate(-area.topLeft());
            draw(q);
        });
    };

    // Shared by the countdown and the last-price tag.
    std::optional<double> lastY;
    TagColors tag;
    if (n > 0) {
        const double y = yFor(candles.back().close, h, vp);
        if (y >= 0 && y <= h) lastY = y;
        tag = tagColors(cfg.candleTheme, candles.back());
    }

    std::optional<QPointF> countdownCentre;
    if (cfg.showCountdown && lastY && nearArea(xLast + 10 + 23, *lastY, w, h))
        countdownCentre = QPointF(xLast + 10 + 23, *lastY);
    // The labels next to the last price and the tags of the price axis,
    // placed as one set with the simulator's labels (its layer draws them
    // where they are placed here), clear of the readout.
    if (countdownCentre) countdownRect_ = CountdownTag::rect(*countdownCentre);
    std::vector<QRectF> foreign, simulator;
    if (const LabelRects& readout = foreign_[std::size_t(Foreign::readout)])
        foreign = readout(size);
    const LabelRects& sim = foreign_[std::size_t(Foreign::simulator)];
    if (sim && !in.simRoot.isEmpty() && simLayer_) simulator = sim(size);
    LabelLayout labels =
        placeLabels(w, h, vp, in, viewport_ ? viewport_->barLabels() : std::vector<BarLabel>(),
                    countdownCentre ? CountdownTag::rect(*countdownCentre) : QRectF(), foreign,
                    simulator);
    if (!labels.countdownShown) countdownRect_ = QRectF();
    painted_.foreign = std::move(foreign);
    painted_.simulator = std::move(simulator);
    painted_.countdownLeader = QRectF();
    simSpots_ = labels.simSpots;

    // 1. Watermark.
    watermark_.paint(p, size, in.symbol, in.timeframe, cached);

    // 2. Value pills.
    Perf::shared().bump(QStringLiteral("Pills.canvas"));
    if (vp.count > 0) {
        const QFont font = Font::saira(11);
        const QFontMetricsF fm(font);
        p.setFont(font);
        p.setRenderHint(QPainter::Antialiasing, true);
        for (std::size_t i = 0; i < labels.pills.size(); ++i) {
            const Pill& pill = labels.pills[i];
            if (!labels.pillSpots[i].shown) continue;
            const double x = pill.anchor.x(), y = labels.pillSpots[i].rect.center().y();
            const double tw = std::min(TextWidths::advance(font, pill.text), 320.0);
            // A pill that slid keeps its arrow's tip on its series.
            QPainterPath shape;
            shape.moveTo(x + 10, pill.anchor.y());
            shape.lineTo(x + 15, y - 5);
            shape.lineTo(x + 15, y + 5);
            shape.closeSubpath();
            const QRectF box(x + 15, y - 8, tw + 8, 16);
            shape.addRoundedRect(box, 3, 3);
            p.setPen(Qt::NoPen);
            p.setBrush(pill.fill);
            p.drawPath(shape);
            p.setPen(pill.textColor);
            ShapedTexts::draw(p, QPointF(box.center().x() - tw / 2, baselineFor(fm, y)), pill.text);
        }
        p.setRenderHint(QPainter::Antialiasing, false);
    }

    // 3. Session and support/resistance labels.
    {
        LabelsKey key{size, std::clamp(cfg.lineOpacity / 100, 0.0, 1.0), {}};
        for (std::size_t i = 0; i < labels.srLines.size(); ++i) {
            const LabelSpot& spot = labels.srSpots[i];
            if (!labels.srLines[i].label || !spot.shown ||
                !nearArea(spot.rect.left(), spot.rect.center().y(), w, h))
                continue;
            key.spots.push_back(spot);
        }
        layer(srPicture_, key, [&] { return columnLabelsArea(key.spots, regular13, size); },
              [&](QPainter& q) {
                  drawColumnLabels(q, key.spots, regular13, Color::grey(0.667), key.opacity);
              });
    }

    // 4. Bar countdown tag.
    if (countdownCentre && labels.countdownShown) {
        const QPointF centre = labels.countdownSpot.center();
        QColor bg = tag.background;
        bg.setAlphaF(0.7f * bg.alphaF());
        // Stepped aside, its arrow no longer points at the last price: a
        // leader from the price does.
        const LabelSpot spot{labels.countdownSpot, countdownCentre->y(), true,
                             std::abs(centre.y() - countdownCentre->y()) > 0.5, {}, false};
        paintLeader(p, spot, tag.background);
        countdownShown_ = countdownText();
        CountdownTag::paint(p, centre, countdownShown_, bg, tag.text);
        countdownDrawn_ = CountdownTag::rect(centre);
        painted_.countdownLeader = leaderArea(labels.countdownSpot, countdownCentre->y());
    }

    // 5. Wall labels.
    if (cfg.wallsEnabled) {
        LabelsKey key{size, 1, {}};
        for (std::size_t i = 0; i < in.levels.size(); ++i) {
            const LabelSpot& spot = labels.wallSpots[i];
            if (!spot.shown || !nearArea(spot.rect.left(), spot.rect.center().y(), w, h)) continue;
            key.spots.push_back(spot);
        }
        layer(wallPicture_, key, [&] { return columnLabelsArea(key.spots, regular13, size); },
              [&](QPainter& q) {
                  drawColumnLabels(q, key.spots, regular13, Color::grey(0.667), 1);
              });
    }

    // 6. Price-axis strip, 7. its tick labels: the height and the price
    // range decide them.
    {
        const auto area = [&] { return QRectF(w - kAxisWidth, 0, kAxisWidth, h).toAlignedRect(); };
        layer(axisPicture_, AxisKey{w, h, vp.minP, vp.maxP}, area, [&](QPainter& q) {
            q.fillRect(QRectF(w - kAxisWidth, 0, kAxisWidth, h), Color::vlmBG());
            const QColor plate = Color::vlmBG();
            QColor fill = plate;
            fill.setAlphaF(0.6f);
            q.setFont(regular13);
            for (double price : priceTicks(h, vp)) {
                const double y = yFor(price, h, vp);
                const QString text = fmtPrice(price);
                const double tw = TextWidths::advance(regular13, text);
                const QRectF box(w - kAxisWidth / 2 - tw / 2 - 4, y - fm13.height() / 2 - 1, tw + 8,
                                 fm13.height() + 2);
                q.fillRect(box, fill);
                q.setPen(Color::grey(0.53));
                ShapedTexts::draw(q, QPointF(box.left() + 4, baselineFor(fm13, y)), text);
            }
        });
    }

    // 8. Last-price tag.
    painted_.valid = true;
    painted_.size = size;
    painted_.vp = vp;
    painted_.lastTag = QRectF();
    if (lastY) {
        const double v = tweens_.value(kLastPriceKey, candles.back().close, kTagSpeed, now);
        const QFont font = Font::saira(13, Font::Weight::semibold);
        const QFontMetricsF fm(font);
        const QString text = fmtPrice(v);
        const QRectF box = lastTagRect(candles.back().close, w, h, vp);
        painted_.lastTag = box;
        p.fillRect(box, tag.background);
        p.setFont(font);
        p.setPen(tag.text);
        ShapedTexts::draw(p,
                          QPointF(box.center().x() - TextWidths::advance(font, text) / 2,
                                  baselineFor(fm, *lastY)),
                          text);
        tweens_.drawn(kLastPriceKey, &ChartOverlay::fmtPrice, box);
    }

    // 8b. A held trade: in the axis at its price, apart from the last
    // price's tag (it is not the last price, and may lie far off the scale),
    // framed and named as held.
    heldTagRect_ = labels.heldSpot.shown ? labels.heldSpot.rect : QRectF();
    if (!heldTagRect_.isEmpty()) {
        paintLeader(p, labels.heldSpot, heldAmber());
        const QFont small = Font::saira(10);
        const QFont font = Font::saira(12, Font::Weight::semibold);
        const QFontMetricsF fmSmall(small);
        const QFontMetricsF fm(font);
        const QRectF box = heldTagRect_;
        p.fillRect(box, Color::vlmBG());
        p.setPen(QPen(heldAmber(), 1));
        // The frame only: the brush may still be a pill's fill, which would
        // lay over the amber word and price.
        p.setBrush(Qt::NoBrush);
        p.drawRect(box.adjusted(0.5, 0.5, -0.5, -0.5));
        const QString word = QStringLiteral("held");
        p.setFont(small);
        ShapedTexts::draw(p,
                          QPointF(box.center().x() - TextWidths::advance(small, word) / 2,
                                  box.top() + 1 + fmSmall.ascent()),
                          word);
        const QString text = fmtPrice(*in.heldPrice);
        p.setFont(font);
        ShapedTexts::draw(
            p,
            QPointF(box.center().x() - std::min(TextWidths::advance(font, text), box.width()) / 2,
                    box.top() + 1 + fmSmall.height() + fm.ascent()),
            text);
    }

    // 9. The simulator's place.
    if (!in.simRoot.isEmpty() && simLayer_) {
        p.save();
        simLayer_(p, size);
        p.restore();
    }

    // 10. Strike-bar labels.
    if (viewport_) {
        const std::vector<BarLabel>& barLabels = viewport_->barLabels();
        BarLabelsKey key{size, {}};
        QRectF reach;
        for (std::size_t i = 0; i < barLabels.size(); ++i) {
            const BarLabel& label = barLabels[i];
            if (!nearArea(label.anchorX, label.y, w, h)) continue;
            if (i < labels.barLabelShown.size() && !labels.barLabelShown[i]) continue;
            QString text = label.text;
            const QFont font = Font::saira(label.fontSize);
            const QFontMetricsF fm(font);
            if (label.value) {
                text += ChartRenderer::fmtFlow(
                    tweens_.value(kBarLabelKeys + i, *label.value, kTagSpeed, now));
                const double left = label.alignRight ? label.anchorX - kBarLabelFrame : label.anchorX;
                tweens_.drawn(
                    kBarLabelKeys + i,
                    [prefix = label.text](double v) {
                        return QString(prefix + ChartRenderer::fmtFlow(v));
                    },
                    QRectF(left, label.y - fm.height() / 2 - 1, kBarLabelFrame, fm.height() + 2));
            }
            double advance = 0;
            text = fitted(font, text, kBarLabelFrame, &advance);
            const double x = label.alignRight ? label.anchorX - advance : label.anchorX;
            // A dark pad under the digits: the profile lines and the bars
            // of the other source pass under the text, not through it.
            const double padH = label.fontSize + 3;
            const QRectF pad(x - 2, label.y - padH / 2, advance + 4, padH);
            reach |= pad;
            reach |= QRectF(x - 2, label.y - fm.height() / 2 - 2, advance + 6, fm.height() + 4);
            key.labels.push_back({std::move(text), QPointF(x, baselineFor(fm, label.y)), pad,
                                  label.fontSize,
                                  QColor::fromRgbF(float(label.r), float(label.g), float(label.b)).rgba()});
        }
        const auto area = [&] {
            return reach.toAlignedRect().intersected(QRect(QPoint(0, 0), size.toSize()));
        };
        layer(barLabelsPicture_, key, area, [&](QPainter& q) {
            for (const DrawnBarLabel& label : key.labels) {
                q.fillRect(label.pad, barLabelPad());
                q.setFont(Font::saira(label.fontSize));
                q.setPen(QColor::fromRgba(label.ink));
                ShapedTexts::draw(q, label.at, label.text);
            }
        });
    }

    // 11. Time labels.
    p.setFont(regular13);
    p.setPen(Color::grey(0.53));
    for (int i : timeTickIndices(w, vp, candles, in.timeframe)) {
        const double x = xForIndex(i, w, vp);
        const QString text = tf(candles[std::size_t(i)].time);
        const double half = TextWidths::advance(regular13, text) / 2;
        // A time stands under its bar or not at all: one that the pane's
        // left edge or the price axis would cut is left out.
        if (x - half < 0 || x + half > w - kAxisWidth) continue;
        ShapedTexts::draw(p, QPointF(x - half, baselineFor(fm13, h - 9)), text);
    }

    drawnLabels_ = std::move(labels);

    const double until = tweens_.end();
    if (until > now)
        TweenTicker::shared().keepAlive(
            this, until,
            [this](double t, bool* moving) { return tweens_.changed(t, rect(), moving); },
            &tweens_);
}

}  // namespace velmora
