/*
 * Lays out and paints the simulator's part of the chart overlay: dashed lines for the position,
 * the orders and their projected legs, the labels on them, and the price tags on the axis.
 * simLinesView() and simRulerTags() turn engine state, viewport and drag preview into positions.
 * labelRects() tells the overlay which boxes are wanted, and paint() draws them at the spots the
 * overlay hands back; both build them with asked(), because boxes and spots are matched by index.
 * shownKey() joins heights, sizes and figures into a string that is stored at the end of a paint,
 * so a later comparison tells whether something moved.
 */
#include "shell/SimLinesLayer.h"

#include "chart/ChartView.h"
#include "chart/Perf.h"
#include "shell/ChartOverlay.h"
#include "shell/Fonts.h"
#include "shell/NumberFormat.h"
#include "shell/SairaBadgeNudge.h"
#include "shell/Theme.h"

#include <QFontMetricsF>
#include <QHash>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <limits>

namespace velmora {

namespace {

const QFont& font12() {
    static const QFont font = Font::saira(12);
    return font;
}
const QFont& semibold12() {
    static const QFont font = Font::saira(12, Font::Weight::semibold);
    return font;
}
const QFont& semibold11() {
    static const QFont font = Font::saira(11, Font::Weight::semibold);
    return font;
}
const QFont& semibold10() {
    static const QFont font = Font::saira(10, Font::Weight::semibold);
    return font;
}
const QFont& semibold13() {
    static const QFont font = Font::saira(13, Font::Weight::semibold);
    return font;
}

double baselineFor(const QFontMetricsF& fm, double centreY) {
    // Centres the font's line box on centreY: for centre 100, height 20 and ascent 15 the baseline
    // is 100 - 10 + 15 = 105.
    return centreY - fm.height() / 2 + fm.ascent();
}

// The fixed seed gives an id the same key in each paint, which ties a figure to the tween already
// running for it.
TweenSet::Key keyFor(const QString& id) { return TweenSet::Key(qHash(id, 0x5eed)); }

std::optional<double> orderPrice(const SimEngine::Order& o) {
    // The limit price wins when both are set. An order with no price, or with one that is not
    // finite, gets neither line nor tag.
    const std::optional<double> price = o.limitPrice ? o.limitPrice : o.stopPrice;
    if (!price || !std::isfinite(*price)) return std::nullopt;
    return price;
}

// The order as the trader sees it during a drag: its line, or its projected
// leg at the distance the engine would give it for the dragged price (never
// under a tick, on its own side of the entry).
SimEngine::Order asDragged(const SimEngine::Order& o,
                           const std::optional<SimLinesLayer::DragPreview>& drag) {
    if (!drag || drag->id != o.id) return o;
    // A copy: the preview changes what is drawn, not the engine's order.
    SimEngine::Order shown = o;
    // An empty leg means that the order's own line is dragged. The same price is replaced that
    // orderPrice() would read.
    if (drag->leg.isEmpty()) {
        if (shown.limitPrice)
            shown.limitPrice = drag->price;
        else if (shown.stopPrice)
            shown.stopPrice = drag->price;
        return shown;
    }
    const std::optional<double> entry = o.limitPrice ? o.limitPrice : o.stopPrice;
    const std::optional<SimEngine::Spec> spec = SimEngine::spec(o.sym);
    // Without an entry, a positive tick and a bracket there is no distance to work out, so the
    // order is shown as it stands.
    if (!entry || !spec || !(spec->tick > 0) || !shown.bracket) return o;
    // With a tick of 0.25 and an entry at 100, a drag to 101.10 gives 1.10 / 0.25 = 4.4, so 4
    // ticks; a drag onto the entry gives 1. The upper bound keeps the value within an int.
    const int ticks =
        int(std::clamp(std::round(std::abs(drag->price - *entry) / spec->tick), 1.0, 1e9));
    if (drag->leg == SimEngine::kStopLossTag)
        shown.bracket->slTicks = ticks;
    else if (drag->leg == SimEngine::kTakeProfitTag)
        shown.bracket->tpTicks = ticks;
    return shown;
}

QColor withAlpha(QColor c, double alpha) {
    c.setAlphaF(float(alpha));
    return c;
}

void dashedLine(QPainter& p, double y, double w, const QColor& color, QList<qreal> dashes) {
    // Flat caps keep the dashes at their stated length; square or round ones would reach into the
    // gaps.
    QPen pen(color, 1, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    pen.setDashPattern(dashes);  // in pen widths, which are 1
    pen.setDashOffset(0);
    p.setPen(pen);
    // Ends where the axis column begins, which belongs to the ruler tags.
    p.drawLine(QPointF(0, y), QPointF(w - ChartOverlay::kAxisWidth, y));
}

}  // namespace

QColor SimLinesLayer::teal() { return SimEntryPill::teal(); }
QColor SimLinesLayer::red() { return SimEntryPill::red(); }
QColor SimLinesLayer::blue() { return QColor::fromRgbF(0.31f, 0.65f, 1.0f); }

SimLinesLayer::SimLinesLayer(ChartOverlay& overlay, SimEngine& engine, ViewportState& viewport,
                             QObject* parent)
    : QObject(parent), overlay_(&overlay), engine_(&engine), viewport_(&viewport) {
    // The layer has no paint event of its own: the overlay calls it. One clock reading is passed
    // in, so the figures of one paint are eased to the same moment.
    overlay.setSimulatorLayer(
        [this](QPainter& p, QSizeF size) { paint(p, size, TweenTicker::now()); });
    overlay.setForeignLabels(ChartOverlay::Foreign::simulator,
                             [this](QSizeF size) { return labelRects(size); });
    // Compares the state now with the one stored by the last paint, without drawing.
    overlay.setSimulatorChanged([this] {
        return overlay_ && shownKey(QSizeF(overlay_->size())) != drawnKey_;
    });
    const auto repaint = [this] {
        if (overlay_) overlay_->requestRepaint();
    };
    connect(&engine, &SimEngine::ordersChanged, this, repaint);
    connect(&engine, &SimEngine::positionsChanged, this, repaint);
}

SimLinesLayer::~SimLinesLayer() {
    // The callbacks capture this, so the overlay must drop them before the layer is gone, or it
    // would call into a destroyed object.
    if (overlay_) {
        overlay_->setSimulatorLayer({});
        overlay_->setSimulatorChanged({});
        overlay_->setForeignLabels(ChartOverlay::Foreign::simulator, {});
    }
}

double SimLinesLayer::badgeX(double w) { return ChartView::simBadgeX(w); }

double SimLinesLayer::anchorX(double w, const Viewport& vp, std::size_t candleCount) {
    // Without candles or a usable viewport there is no last candle to stand beside, and the
    // division below would have no valid divisor.
    if (candleCount == 0 || !(vp.count > 0)) return badgeX(w);
    // The x handed on lies half a slot before the end of the series: 200 candles, first 100, count
    // 120 and a width of 1200 give 1200 * 99.5 / 120 = 995.
    return ChartView::simBadgeX(w, w * (static_cast<double>(candleCount) - 0.5 - vp.first) / vp.count);
}

// Paints nothing and changes nothing, so paint(), labelRects() and shownKey() can each call it and
// get the same lines from the same state.
SimLinesLayer::Scene SimLinesLayer::simLinesView(const SimEngine& engine, const QString& root,
                                                 const Viewport& vp, double w, double h,
                                                 const std::optional<DragPreview>& drag) {
    (void)w;
    Scene scene;
    // An item outside the chart loses its line and its label. A height that is not a number fails
    // both comparisons and is left out too.
    const auto inBand = [h](double y) { return y >= 0 && y <= h; };
    QList<SimEngine::Order> orders = engine.orders();
    // The list is a local copy. Replacing the dragged order here lets the legs and the order lines
    // below follow the drag together.
    if (drag)
        for (SimEngine::Order& o : orders) o = asDragged(o, drag);

    for (const SimEngine::Order& o : orders) {
        if (o.sym != root || !SimEngine::isPendingEntry(o)) continue;
        const SimEngine::ProjectedBracket legs = SimEngine::projectedBracket(o);
        if (legs.sl) {
            const double y = ChartOverlay::yFor(*legs.sl, h, vp);
            if (inBand(y)) scene.legs.push_back({y, red(), SimEngine::kStopLossTag});
        }
        if (legs.tp) {
            const double y = ChartOverlay::yFor(*legs.tp, h, vp);
            if (inBand(y)) scene.legs.push_back({y, teal(), SimEngine::kTakeProfitTag});
        }
    }

    const auto posIt = engine.positions().constFind(root);
    // An entry with quantity 0 counts as no position, here as in simRulerTags().
    const bool hasPosition = posIt != engine.positions().constEnd() && posIt->qty != 0;
    if (hasPosition) {
        const double y = ChartOverlay::yFor(posIt->avg, h, vp);
        if (inBand(y)) scene.position = PositionLine{y, posIt->qty};
    }

    const std::optional<SimEngine::Spec> spec = SimEngine::spec(root);
    for (const SimEngine::Order& o : orders) {
        if (o.sym != root) continue;
        const std::optional<double> price = orderPrice(o);
        if (!price) continue;
        const double y = ChartOverlay::yFor(*price, h, vp);
        if (!inBand(y)) continue;
        // Blue stands for an entry order; the two exit tags below replace it.
        OrderLine line{o.id, y, blue(), {}, o.qty, std::nullopt};
        if (o.tag == SimEngine::kStopLossTag) {
            line.color = red();
            line.kind = SimEngine::kStopLossTag;
        } else if (o.tag == SimEngine::kTakeProfitTag) {
            line.color = teal();
            line.kind = SimEngine::kTakeProfitTag;
        } else {
            line.kind = o.side == SimEngine::Side::buy ? QStringLiteral("BUY") : QStringLiteral("SELL");
        }
        // Only an exit against an open position has a result to show, and the spec is needed to
        // turn a price distance into money.
        if ((o.tag == SimEngine::kStopLossTag || o.tag == SimEngine::kTakeProfitTag) &&
            hasPosition && spec) {
            const double s = posIt->qty > 0 ? 1.0 : -1.0;
            // With a tick of 0.25 worth 5, a point is worth 20. Long 2 from 100 with a stop at 98
            // gives 20 * -2 * 1 * 2 = -80; the same prices for a short give +80.
            line.pnl = (spec->tickValue / spec->tick) * (*price - posIt->avg) * s * o.qty;
        }
        scene.orders.push_back(std::move(line));
    }
    return scene;
}

// Collects the tags at the heights of their prices, sorts them, then pushes them apart in two
// passes that start at the last price and run outwards. Only y is moved; px stays the true price,
// so a displaced tag still reads correctly.
std::vector<SimLinesLayer::RulerTag> SimLinesLayer::simRulerTags(
    const SimEngine& engine, const QString& root, const std::vector<Candle>& candles,
    const Viewport& vp, double h, const QRectF& held, const std::optional<DragPreview>& drag) {
    const double g = kTagGap;
    std::vector<RulerTag> tags;
    // One gap wider than the chart on both sides, so a tag whose price has just left the view
    // stays.
    const auto inBand = [&](double y) { return y >= -g && y <= h + g; };
    const auto posIt = engine.positions().constFind(root);
    if (posIt != engine.positions().constEnd() && posIt->qty != 0) {
        const double y = ChartOverlay::yFor(posIt->avg, h, vp);
        if (inBand(y))
            tags.push_back({QStringLiteral("entry"), posIt->avg, Color::grey(0.85, 0.9),
                            Color::black(), y});
    }
    for (const SimEngine::Order& order : engine.orders()) {
        if (order.sym != root) continue;
        const SimEngine::Order o = asDragged(order, drag);
        const std::optional<double> price = orderPrice(o);
        if (!price) continue;
        const QColor colour = o.tag == SimEngine::kStopLossTag     ? red()
                              : o.tag == SimEngine::kTakeProfitTag ? teal()
                                                                   : blue();
        const double y = ChartOverlay::yFor(*price, h, vp);
        if (inBand(y))
            tags.push_back({o.id.toString(QUuid::WithoutBraces).toUpper(), *price,
                            withAlpha(colour, 0.9), Color::white(), y});
    }
    std::optional<double> lastY;
    if (!candles.empty()) lastY = ChartOverlay::yFor(candles.back().close, h, vp);
    // A height that is not finite would spoil the limits and comparisons below, so it counts as no
    // last price.
    if (lastY && !std::isfinite(*lastY)) lastY.reset();
    // Stable, so tags at the same height keep the order they were collected in, the entry first,
    // and do not swap places between paints.
    std::stable_sort(tags.begin(), tags.end(),
                     [](const RulerTag& a, const RulerTag& b) { return a.y < b.y; });
    // The ruler reads in price order, the last price's tag included: a tag
    // above the last price stacks upwards from it, one at or below it
    // downwards, so a crowd never puts a lower price over a higher one. A
    // tag that would stand on the held-price tag steps past it the same way
    // (split at the held tag's middle while there is no last price), clear
    // of its frame.
    double ceiling = lastY ? *lastY - g : std::numeric_limits<double>::max();
    double floor = lastY ? *lastY + g : std::numeric_limits<double>::lowest();
    std::optional<double> splitY = lastY;
    const bool hasHeld =
        !held.isEmpty() && std::isfinite(held.top()) && std::isfinite(held.bottom());
    // Half the height paint() gives a tag, plus one pixel of clearance: a line height of 20 gives
    // 22 / 2 + 1 = 12.
    const double half = (QFontMetricsF(semibold13()).height() + 2) / 2 + 1;
    const auto onHeld = [&](double y) {
        // Strict comparisons: a tag set exactly half away from an edge of the held tag no longer
        // counts as standing on it, so one step is enough.
        return hasHeld && y + half > held.top() && y - half < held.bottom();
    };
    if (hasHeld && !lastY) {
        splitY = held.center().y();
        ceiling = held.top() - half;
        floor = held.bottom() + half;
    }
    // With neither a last price nor a held tag to split at, the whole list goes through the
    // downward pass.
    const auto firstBelow = splitY ? std::find_if(tags.begin(), tags.end(),
                                                  [&](const RulerTag& t) { return t.y >= *splitY; })
                                   : tags.begin();
    // Runs from the split upwards, nearest tag first. With a gap of 16 and the last price at 100,
    // tags at 98 and 95 go to 84 and 68.
    for (auto it = std::make_reverse_iterator(firstBelow); it != tags.rend(); ++it) {
        it->y = std::min(it->y, ceiling);
        // The step leads away from the split, as the pass does, so the order holds; the next
        // ceiling is taken from the height after the step.
        if (onHeld(it->y)) it->y = held.top() - half;
        ceiling = it->y - g;
    }
    // The mirror of the pass above: with the same numbers, tags at 100 and 105 go to 116 and 132.
    for (auto it = firstBelow; it != tags.end(); ++it) {
        it->y = std::max(it->y, floor);
        if (onHeld(it->y)) it->y = held.bottom() + half;
        floor = it->y + g;
    }
    return tags;
}

QString SimLinesLayer::tagText(double v, const QString& root) {
    const std::optional<SimEngine::Spec> spec = SimEngine::spec(root);
    const double tick = spec ? spec->tick : 0.25;
    // Snaps to whole ticks, so a figure on its way to a new price shows only prices on the grid:
    // at 0.25, 100.30 reads 100.25.
    return NumberFormat::twoDecimals(tick * std::round(v / tick));
}

// The order pill, legs, badges is a contract: the overlay's spots come back by index, and paint()
// counts through them in the same order.
std::vector<QRectF> SimLinesLayer::Labels::all() const {
    std::vector<QRectF> out;
    if (pill) out.push_back(*pill);
    out.insert(out.end(), legs.begin(), legs.end());
    out.insert(out.end(), badges.begin(), badges.end());
    return out;
}

// The pill and the badges end at the anchor, while a leg is centred 18 to its left: a leg 40 wide
// at anchor 500 runs from 462 to 502. Each box is centred on its own line, before the overlay
// moves it.
SimLinesLayer::Labels SimLinesLayer::asked(const Scene& scene, double anchor, double pillWidth,
                                           const std::vector<double>& legWidths,
                                           const std::vector<double>& badgeWidths) {
    Labels out;
    if (scene.position)
        out.pill = QRectF(anchor - pillWidth, scene.position->y - kBadgeHeight / 2, pillWidth,
                          kBadgeHeight);
    for (std::size_t i = 0; i < scene.legs.size(); ++i) {
        // A missing width counts as 0, so there is still one box for each item and the indexes
        // stay aligned.
        const double lw = i < legWidths.size() ? legWidths[i] : 0;
        out.legs.emplace_back(anchor - 18 - lw / 2, scene.legs[i].y - 7.5, lw, 15);
    }
    for (std::size_t i = 0; i < scene.orders.size(); ++i) {
        const double bw = i < badgeWidths.size() ? badgeWidths[i] : 0;
        out.badges.emplace_back(anchor - bw, scene.orders[i].y - kBadgeHeight / 2, bw, kBadgeHeight);
    }
    return out;
}

std::vector<QRectF> SimLinesLayer::labelRects(QSizeF size) const {
    // Without its partners, or with no simulated root, the layer asks for no room.
    if (!overlay_ || !engine_ || !viewport_) return {};
    const QString& root = overlay_->inputs().simRoot;
    if (root.isEmpty()) return {};
    const double w = size.width(), h = size.height();
    const Scene scene = simLinesView(*engine_, root, viewport_->vp(), w, h, drag_);
    const QFontMetricsF fm11(semibold11()), fm12(font12()), fmPnl(semibold12()), fm10(semibold10());
    const double closeW = fm10.horizontalAdvance(QStringLiteral("✕")) + 6;
    // The pill is made in paint(). Until then, or while it belongs to another root, the width is
    // that of a zero result.
    double pillWidth = 0;
    if (scene.position)
        pillWidth = pill_ && pill_->sym() == root
                        ? SimEntryPill::widthFor(scene.position->qty, pill_->shownPnl())
                        : SimEntryPill::widthFor(scene.position->qty, pnlText(0, root));
    std::vector<double> legWidths, badgeWidths;
    for (const Leg& leg : scene.legs) legWidths.push_back(fm11.horizontalAdvance(leg.label) + 10);
    for (const OrderLine& line : scene.orders) {
        const QString qty = QString::asprintf("%lld", static_cast<long long>(line.qty));
        // Measured from the final figure, while paint() measures the easing one, so the two widths
        // can differ for a few frames.
        const double pnlW = line.pnl ? fmPnl.horizontalAdvance(pnlText(*line.pnl, root)) + 5 : 0;
        badgeWidths.push_back(fm12.horizontalAdvance(line.kind) + 12 + 5 +
                              fm12.horizontalAdvance(qty) + 5 + pnlW + closeW);
    }
    return asked(scene, anchorX(w, viewport_->vp(), overlay_->inputs().candles.size()), pillWidth,
                 legWidths, badgeWidths)
        .all();
}

void SimLinesLayer::paint(QPainter& p, QSizeF size, double now) {
    // Cleared before the early return, so that no rectangle of an earlier frame outlives its
    // drawing.
    drawnBadges_.clear();
    drawnTags_.clear();
    drawnPill_.reset();
    drawnPillClose_.reset();
    if (!overlay_ || !engine_ || !viewport_) return;
    Perf::shared().bump(QStringLiteral("SimLines"));
    const QString& root = overlay_->inputs().simRoot;
    const double w = size.width(), h = size.height();
    const Viewport vp = viewport_->vp();
    const Scene scene = simLinesView(*engine_, root, vp, w, h, drag_);
    const double anchor = anchorX(w, vp, overlay_->inputs().candles.size());
    p.setRenderHint(QPainter::Antialiasing, true);

    // Where every label of the layer stands, before any line is drawn.
    const QFontMetricsF fm11(semibold11());
    const QFontMetricsF fm12(font12()), fmPnl(semibold12()), fm10(semibold10());
    const QString close = QStringLiteral("✕");
    double pillWidth = 0;
    if (scene.position) {
        // A pill is bound to one root for life, so a change of root needs a new one; otherwise it
        // is kept along with its reading.
        if (!pill_ || pill_->sym() != root)
            pill_ = std::make_unique<SimEntryPill>(
                *engine_, root, scene.position->qty, [overlay = overlay_] {
                    if (overlay) overlay->requestRepaint();
                });
        // Must come before width(), which measures the text of this quantity.
        pill_->setQty(scene.position->qty);
        pillWidth = pill_->width();
    } else {
        // Shown again later, it starts from a fresh reading.
        pill_.reset();
    }
    std::vector<double> legWidths;
    for (const Leg& leg : scene.legs) legWidths.push_back(fm11.horizontalAdvance(leg.label) + 10);
    // begin() and end() enclose the value() and drawn() calls of one paint; end() gives the time
    // until which frames are still needed.
    badgeTweens_.begin();
    struct BadgeLayout {
        QString qty;
        std::optional<QString> pnl;
        double kindW, qtyW, pnlW, closeW;
    };
    std::vector<BadgeLayout> badges;
    std::vector<double> badgeWidths;
    for (const OrderLine& line : scene.orders) {
        BadgeLayout b;
        b.qty = QString::asprintf("%lld", static_cast<long long>(line.qty));
        if (line.pnl)
            b.pnl = pnlText(badgeTweens_.value(keyFor(line.id.toString()), *line.pnl, kSpeed, now), root);
        b.kindW = fm12.horizontalAdvance(line.kind) + 12;
        b.qtyW = fm12.horizontalAdvance(b.qty);
        // The gap after the result is part of its width, so a badge without a result leaves no
        // hole.
        b.pnlW = b.pnl ? fmPnl.horizontalAdvance(*b.pnl) + 5 : 0;
        b.closeW = fm10.horizontalAdvance(close) + 6;
        // Texts of 30, 8, 40 and 10 give 42 + 5 + 8 + 5 + 45 + 16 = 121.
        badgeWidths.push_back(b.kindW + 5 + b.qtyW + 5 + b.pnlW + b.closeW);
        badges.push_back(std::move(b));
    }
    // Where the overlay's label set placed them: the spots of this paint's
    // set when they are of these labels (each asked at its line), else each
    // on its own line. A label keeps its own width, at the right edge and
    // height the set gave it.
    const Labels want = asked(scene, anchor, pillWidth, legWidths, badgeWidths);
    const std::vector<QRectF> wanted = want.all();
    const std::vector<ChartOverlay::LabelSpot>& set = overlay_->simulatorSpots();
    // Matched by count and height only, since widths may differ while a figure eases. A set made
    // for other heights, from before a scroll for instance, is not used.
    const bool ofThese =
        set.size() == wanted.size() &&
        std::equal(set.begin(), set.end(), wanted.begin(),
                   [](const ChartOverlay::LabelSpot& spot, const QRectF& r) {
                       return std::abs(spot.askedY - r.center().y()) < 0.5;
                   });
    std::vector<ChartOverlay::LabelSpot> spots;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        ChartOverlay::LabelSpot spot{wanted[i], wanted[i].center().y(), true, false, {}, false};
        if (ofThese) {
            spot = set[i];
            // Moves the box without resizing it: one from 420 to 500, given a right edge of 460,
            // lands on 380 to 460.
            spot.rect = wanted[i].translated(set[i].rect.right() - wanted[i].right(),
                                             set[i].rect.center().y() - wanted[i].center().y());
        }
        spots.push_back(spot);
    }
    // A hidden spot becomes a null rectangle instead of being dropped, so legs and badges keep the
    // index of their scene item; the drawing loops skip it.
    const auto spotAt = [&](std::size_t i) { return spots[i].shown ? spots[i].rect : QRectF(); };
    Labels arranged;
    std::size_t next = 0;
    if (want.pill && spots[next].shown) arranged.pill = spots[next].rect;
    // The pill uses up its spot even when hidden, or the legs would read spots shifted by one.
    if (want.pill) ++next;
    const std::size_t firstLeg = next;
    for (std::size_t i = 0; i < want.legs.size(); ++i) arranged.legs.push_back(spotAt(next++));
    const std::size_t firstBadge = next;
    for (std::size_t i = 0; i < want.badges.size(); ++i) arranged.badges.push_back(spotAt(next++));
    for (std::size_t i = 0; i < scene.orders.size(); ++i) {
        const OrderLine& line = scene.orders[i];
        // Names the place to repaint while the result eases: a strip of 220 left of the anchor at
        // the order's own line, joined with the badge, which may stand elsewhere.
        if (line.pnl)
            badgeTweens_.drawn(
                keyFor(line.id.toString()), [root](double v) { return pnlText(v, root); },
                QRectF(anchor - 220, line.y - kBadgeHeight / 2, 220, kBadgeHeight)
                    .united(arranged.badges[i]));
    }
    std::vector<QRectF> labelRects;
    for (const std::vector<QRectF>* rects : {&arranged.legs, &arranged.badges})
        for (const QRectF& r : *rects)
            if (!r.isNull()) labelRects.push_back(r);
    if (arranged.pill) labelRects.push_back(*arranged.pill);

    // The lines stop at the labels instead of running through their text.
    p.save();
    {
        // Rounded up, so a fractional last column or row is not clipped away.
        QRegion open(QRect(0, 0, int(std::ceil(w)), int(std::ceil(h))));
        // The aligned rectangle grows outwards to whole pixels, so a line does not show through a
        // label's fractional edge.
        for (const QRectF& r : labelRects) open -= r.toAlignedRect();
        p.setClipRegion(open);
    }
    for (const Leg& leg : scene.legs) dashedLine(p, leg.y, w, withAlpha(leg.color, 0.5), {3, 4});
    if (scene.position) dashedLine(p, scene.position->y, w, Color::grey(0.85, 0.85), {4, 3});
    for (const OrderLine& line : scene.orders)
        dashedLine(p, line.y, w, withAlpha(line.color, 0.85), {4, 3});
    // Lifts the clip, which would otherwise keep the labels out of the very holes cut for them.
    p.restore();

    // 1. Projected legs.
    for (std::size_t i = 0; i < scene.legs.size(); ++i) {
        const Leg& leg = scene.legs[i];
        const QRectF& box = arranged.legs[i];
        if (box.isNull()) continue;
        // Legs follow the pill in the set, so their spots start at firstLeg; the leader needs the
        // spot itself, not only its box.
        ChartOverlay::paintLeader(p, spots[firstLeg + i], leg.color);
        QPainterPath path;
        path.addRoundedRect(box, 2, 2);
        p.fillPath(path, withAlpha(leg.color, 0.55));
        p.setFont(semibold11());
        p.setPen(Color::white());
        p.drawText(QPointF(box.left() + 5, baselineFor(fm11, box.center().y())), leg.label);
    }

    // 2. The position's pill.
    if (arranged.pill) {
        // The pill's box comes first in all(), so its spot is the front one.
        ChartOverlay::paintLeader(p, spots.front(), Color::grey(0.85));
        // The pill works out its own width and takes only a right edge and a centre; the rectangle
        // it returns is the one drawn, and the closing area is cut from its right end.
        drawnPill_ = pill_->paint(p, arranged.pill->right(), arranged.pill->center().y());
        const double closeW = fm10.horizontalAdvance(close) + 6;
        drawnPillClose_ =
            QRectF(drawnPill_->right() - closeW, drawnPill_->top(), closeW, kBadgeHeight);
    }

    // 3. Order badges.
    for (std::size_t i = 0; i < scene.orders.size(); ++i) {
        const OrderLine& line = scene.orders[i];
        const BadgeLayout& b = badges[i];
        const QRectF& badge = arranged.badges[i];
        if (badge.isNull()) continue;
        ChartOverlay::paintLeader(p, spots[firstBadge + i], line.color);
        const double y = badge.center().y();
        QPainterPath outline;
        outline.addRoundedRect(badge, 3, 3);
        p.save();
        p.fillPath(outline, Color::black(0.55));
        // Trims the square field behind the kind to the badge's rounded corners.
        p.setClipPath(outline);
        p.fillRect(QRectF(badge.left(), badge.top(), b.kindW, kBadgeHeight), line.color);
        p.setFont(font12());
        p.setPen(Color::white());
        p.drawText(QPointF(badge.left() + 6, baselineFor(fm12, y) - sairaBadgeNudge()), line.kind);
        double x = badge.left() + b.kindW + 5;
        p.drawText(QPointF(x, baselineFor(fm12, y)), b.qty);
        // x moves on by the same parts that made up the badge's width, so the closing mark ends at
        // the right edge, with or without a result.
        x += b.qtyW + 5;
        // The colour of the figure shown: a loss rounded to +0.00 is none.
        const QColor pnlColour = b.pnl && !b.pnl->startsWith(u'-') ? teal() : red();
        if (b.pnl) {
            p.setFont(semibold12());
            p.setPen(pnlColour);
            p.drawText(QPointF(x, baselineFor(fmPnl, y)), *b.pnl);
            x += b.pnlW;
        }
        p.setFont(semibold10());
        p.setPen(Color::grey(0.6));
        p.drawText(QPointF(x, baselineFor(fm10, y)), close);
        // Off before the outline, whose outer half lies beyond the clip path.
        p.setClipping(false);
        p.setPen(QPen(withAlpha(line.color, 0.55), 1));
        p.setBrush(Qt::NoBrush);
        p.drawPath(outline);
        p.restore();
        // By now x stands at the closing mark, so the second rectangle covers the mark and its
        // padding up to the badge's edge.
        drawnBadges_.push_back({line.id, badge, QRectF(x, badge.top(), b.closeW, kBadgeHeight),
                                line.kind, b.qty, b.pnl, pnlColour});
    }
    double until = badgeTweens_.end();

    // 4. Ruler tags.
    tagTweens_.begin();
    const QFontMetricsF fm13(semibold13());
    for (const RulerTag& tag :
         simRulerTags(*engine_, root, overlay_->inputs().candles, vp, h,
                      overlay_->heldTagRect(), drag_)) {
        const TweenSet::Key key = keyFor(tag.id);
        // Only the number eases; the tag's place comes straight from tag.y and moves at once.
        const double shown = tagTweens_.value(key, tag.px, kSpeed, now);
        const QString text = tagText(shown, root);
        const double tagH = fm13.height() + 2;
        const QRectF box(w - ChartOverlay::kAxisWidth, tag.y - tagH / 2, ChartOverlay::kAxisWidth,
                         tagH);
        p.fillRect(box, tag.bg);
        p.setFont(semibold13());
        p.setPen(tag.fg);
        p.drawText(QPointF(box.center().x() - fm13.horizontalAdvance(text) / 2,
                           baselineFor(fm13, tag.y)),
                   text);
        // The formatter matches the one used for the text above, so a step of the tween that
        // leaves the rounded price unchanged can be told from one that alters it.
        tagTweens_.drawn(key, [root](double v) { return tagText(v, root); }, box);
        drawnTags_.push_back({tag.id, box, text});
    }
    until = std::max(until, tagTweens_.end());
    // Taken last, because shownKey() reads pill_: a key built before the pill was made or replaced
    // would lack its figure, and the next comparison would report a change that is already on
    // screen.
    drawnKey_ = shownKey(size);
    // Between rebuilds only the easing figures change: each frame repaints
    // the places whose text moved on, until every figure has arrived.
    if (until > now)
        TweenTicker::shared().keepAlive(
            overlay_, until,
            [this](double t, bool* moving) {
                QRegion dirty;
                // The overlay may be gone by the time a frame comes; an empty region then asks for
                // nothing.
                if (!overlay_) return dirty;
                const QRect whole = overlay_->rect();
                // Both sets get the same flag, so a figure in either of them can report that it is
                // still moving.
                dirty += badgeTweens_.changed(t, whole, moving);
                dirty += tagTweens_.changed(t, whole, moving);
                return dirty;
            },
            this);
}

void SimLinesLayer::setDragPreview(const std::optional<DragPreview>& drag) {
    // A mouse move that leaves the preview as it was costs no repaint.
    if (drag == drag_) return;
    drag_ = drag;
    if (overlay_) overlay_->requestRepaint();
}

// Runs the same layout as paint(), but writes the results into a string instead of drawing them.
// It uses target figures, not eased ones, so a running tween alone does not count as a change.
QString SimLinesLayer::shownKey(QSizeF size) const {
    if (!overlay_ || !engine_ || !viewport_) return {};
    const QString& root = overlay_->inputs().simRoot;
    const double w = size.width(), h = size.height();
    const Viewport vp = viewport_->vp();
    const Scene scene = simLinesView(*engine_, root, vp, w, h, drag_);
    QString key = root;
    const auto add = [&key](double v) {
        key += QLatin1Char(' ');
        // 17 significant digits tell two different doubles apart, so even a slight scroll changes
        // the key. The blank before each number keeps 1 and 23 from reading like 12 and 3.
        key += QString::number(v, 'g', 17);
    };
    add(w);
    add(h);
    for (const Leg& leg : scene.legs) {
        add(leg.y);
        key += leg.label;
    }
    if (scene.position) {
        add(scene.position->y);
        add(scene.position->qty);
        // A pill of another root is left out, since its figure belongs to a different position;
        // paint() replaces it.
        if (pill_ && pill_->sym() == root) {
            add(pill_->u());
            key += pill_->live() ? QStringLiteral(" live") : QStringLiteral(" not live");
        }
    }
    for (const OrderLine& line : scene.orders) {
        key += line.id.toString();
        add(line.y);
        key += line.kind;
        add(line.qty);
        if (line.pnl) add(*line.pnl);
    }
    // The last price and the held tag have no entry of their own: they count through the heights
    // they push these tags to.
    for (const RulerTag& tag :
         simRulerTags(*engine_, root, overlay_->inputs().candles, vp, h,
                      overlay_->heldTagRect(), drag_)) {
        key += tag.id;
        add(tag.y);
        add(tag.px);
        key += tag.bg.name(QColor::HexArgb);
    }
    return key;
}

}  // namespace velmora
