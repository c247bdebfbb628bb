// Where the overlay's labels next to the last price stand: one set for the
// wall labels, the session and support/resistance labels and the value
// pills, and the thinning of the strike-bar labels.

#include "shell/ChartOverlay.h"

#include "chart/ChartRenderer.h"
#include "shell/Fonts.h"
#include "shell/LabelPlacement.h"
#include "shell/TextWidths.h"

#include <QFontMetricsF>

#include <algorithm>
#include <cmath>
#include <limits>

namespace velmora {

namespace {

// The column labels' box: the 16 points of a 13-point line that the session
// labels keep 4 apart.
constexpr double kColumnLabelHeight = 16;
constexpr double kPillHeight = 16;
// Room kept between the label column and the strike column's labels.
constexpr double kColumnClearance = 4;

// Importance when the set is crowded: the held trade's tag and the
// simulator's labels (they carry the "✕" that closes what they stand for),
// the bar's countdown, then walls before session lines before the pills
// before the other support/resistance levels.
constexpr double kHeldPriority = 80;
constexpr double kSimulatorPriority = 70;
constexpr double kCountdownPriority = 60;
constexpr double kWallPriority = 50;
constexpr double kSessionPriority = 40;
constexpr double kPillPriority = 30;
constexpr double kLevelPriority = 20;

bool isSessionLabel(const QString& text) {
    return text.startsWith(u"Open") || text.startsWith(u"Prev");
}

double advanceOf(const QFont& font, const QString& text, double width) {
    const double a = TextWidths::advance(font, text);
    if (a <= width) return a;
    const QFontMetricsF fm(font);
    return fm.horizontalAdvance(fm.elidedText(text, Qt::ElideRight, width));
}

ChartOverlay::LabelSpot spotFrom(const LabelPlacement::Placed& placed, double askedY) {
    return {placed.rect, askedY, !placed.dropped, placed.moved, {}};
}

// Room kept between the newest candle and the label column.
constexpr double kCandleClearance = 6;

// The least room between two labels of the set, and the furthest one slides.
constexpr LabelPlacement::Options kSetOptions{2, 60};

}  // namespace

ChartOverlay::AxisTags ChartOverlay::axisTags(const Inputs& in, double w, double h,
                                              const Viewport& vp) {
    AxisTags out;
    if (!drawable(vp, h) || !(w > 0)) return out;
    const QRectF last =
        in.candles.empty() ? QRectF() : lastTagRect(in.candles.back().close, w, h, vp);
    if (!last.isEmpty()) out.labels.push_back({last, 0, false, 0, true});
    if (!in.heldPrice) return out;
    const QFontMetricsF fmSmall(Font::saira(10));
    const QFontMetricsF fm(Font::saira(12, Font::Weight::semibold));
    const double height = fmSmall.height() + fm.height() + 2;
    // Off the scale (or without a number to place) it stands at the axis's
    // end on its side.
    const double y = yFor(*in.heldPrice, h, vp);
    out.heldY = std::isnan(y) ? h : y;
    const double centre = std::clamp(out.heldY, height / 2, std::max(height / 2, h - height / 2));
    out.heldAt = out.labels.size();
    out.labels.push_back({QRectF(w - kAxisWidth + 1, centre - height / 2, kAxisWidth - 2, height),
                          kHeldPriority, true, 0, true});
    return out;
}

QString ChartOverlay::fitKeepingPrice(const QFontMetricsF& fm, const QString& text, double room) {
    if (!(room > 0)) return {};
    if (fm.horizontalAdvance(text) <= room) return text;
    static const QString separator = QStringLiteral(" · ");
    const qsizetype at = text.lastIndexOf(separator);
    if (at < 0) {
        const QString cut = fm.elidedText(text, Qt::ElideRight, room);
        return cut == QStringLiteral("…") ? QString() : cut;
    }
    const QString price = text.mid(at + separator.size());
    const QString tail = separator + price;
    const QString name = fm.elidedText(text.left(at), Qt::ElideRight, room - fm.horizontalAdvance(tail));
    // A name cut down to its ellipsis says nothing: the price alone then.
    if (!name.isEmpty() && name != QStringLiteral("…")) return name + tail;
    return fm.horizontalAdvance(price) <= room ? price : QString();
}

double ChartOverlay::strikePanelWidth(double w) { return std::max((0.25 * w - 90) * 0.8, 40.0); }

ChartOverlay::LabelLayout ChartOverlay::placeLabels(double w, double h, const Viewport& vp,
                                                    const Inputs& in,
                                                    const std::vector<BarLabel>& barLabels,
                                                    const QRectF& countdown,
                                                    const std::vector<QRectF>& foreign,
                                                    const std::vector<QRectF>& simulator) {
    LabelLayout out;
    const GexConfig& cfg = in.config;
    const auto n = std::int64_t(in.candles.size());
    const double axisLeft = w - kAxisWidth;

    // Strike-bar labels: where two would run into each other, the one of
    // the smaller bar gives way; the strike column's own markers stay. What
    // other layers draw over the chart (the simulator's pill and badges, the
    // readout box) stays too: a strike label under one gives way.
    out.barLabelShown.assign(barLabels.size(), false);
    double strikeLabelsLeft = std::numeric_limits<double>::infinity();
    {
        std::vector<LabelPlacement::Label> set;
        set.reserve(barLabels.size() + foreign.size() + simulator.size());
        for (const BarLabel& label : barLabels) {
            QString text = label.text;
            // The target's text, not the easing one: what shows does not
            // flicker while a figure eases.
            if (label.value) text += ChartRenderer::fmtFlow(*label.value);
            const double advance = advanceOf(Font::saira(label.fontSize), text, kBarLabelFrame);
            const double x = label.alignRight ? label.anchorX - advance : label.anchorX;
            // The digits' ink: a line of the font without its leading.
            const double height = label.fontSize + 1;
            const double priority = label.value ? std::abs(*label.value)
                                                : std::numeric_limits<double>::max();
            set.push_back({QRectF(x, label.y - height / 2, advance, height),
                           std::isfinite(priority) ? priority : 0.0, true,
                           -std::numeric_limits<double>::infinity()});
        }
        for (const std::vector<QRectF>* rects : {&foreign, &simulator})
            for (const QRectF& r : *rects) set.push_back({r, 0, false, 0});
        const std::vector<LabelPlacement::Placed> placed = LabelPlacement::place(
            set, {0, h, std::numeric_limits<double>::infinity()}, {1, 0});
        for (std::size_t i = 0; i < barLabels.size(); ++i) {
            out.barLabelShown[i] = !placed[i].dropped;
            if (!placed[i].dropped && barLabels[i].alignRight && placed[i].rect.bottom() >= 0 &&
                placed[i].rect.top() <= h)
                strikeLabelsLeft = std::min(strikeLabelsLeft, placed[i].rect.left());
        }
    }

    // Nothing of the set goes under the price axis, the strike column or
    // the column's labels.
    double keepOut = axisLeft;
    if (in.strikePanel) keepOut -= strikePanelWidth(w);
    keepOut = std::min(keepOut, strikeLabelsLeft - kColumnClearance);
    out.keepOutX = keepOut;

    out.pills = pills(w, h, vp, in);
    out.srLines = resolvedSRLines(w, h, vp, in);

    const QFont font13 = Font::saira(13);
    const QFont font11 = Font::saira(11);
    const QFontMetricsF fm13(font13);
    const auto width13 = [&font13](const QString& text) { return TextWidths::advance(font13, text); };
    // Whole where it fits (the common case, measured once for many paints).
    const auto fit13 = [&](const QString& text, double room) {
        return room > 0 && width13(text) <= room ? text : fitKeepingPrice(fm13, text, room);
    };

    // The label column starts 65 right of the newest bar; when its widest
    // label would run into the strike column, the whole column moves left,
    // but while the newest bar is in view never onto the candles: a label
    // without room for its whole text there is cut before its price, or
    // left out when not even the price fits.
    std::vector<QString> srText(out.srLines.size());
    std::vector<QString> wallFull(in.levels.size());
    double widest = 0;
    for (std::size_t i = 0; i < out.srLines.size(); ++i) {
        if (!out.srLines[i].label) continue;
        widest = std::max(widest, width13(*out.srLines[i].label));
    }
    if (cfg.wallsEnabled) {
        for (std::size_t i = 0; i < in.levels.size(); ++i) {
            const double y = yFor(in.levels[i].price, h, vp);
            wallFull[i] = wallText(in.levels[i], cfg.lineRates);
            if (y >= 0 && y <= h) widest = std::max(widest, width13(wallFull[i]));
        }
    }
    const double xLast = vp.count > 0 ? w * (double(n - 1) - vp.first) / vp.count : w;
    const double barHalf = vp.count > 0 ? 0.5 * w / vp.count : 0;
    // Where the newest candle is in view but leaves no room right of it for
    // even a price (a narrow pane, where the candles run up to the strike
    // column's labels), the column stands left of the newest candles' last
    // tenth of the width, over older candles, rather than on the newest.
    const double newestRight = xLast + barHalf;
    const double leastRoom = width13(fmtPrice(vp.maxP));
    // In view even where the strike column's labels run over it.
    const bool newestInView =
        n > 0 && vp.count > 0 && newestRight > 0 && xLast - barHalf < w - kAxisWidth;
    const bool overCandles = newestInView && newestRight + kCandleClearance + leastRoom > keepOut;
    const double columnRight =
        overCandles ? std::min(keepOut, newestRight - 0.1 * w - kCandleClearance) : keepOut;
    out.columnRight = columnRight;
    const auto columnLeft = [&](double x) {
        if (overCandles) return std::max(4.0, columnRight - widest);
        const double candlesEnd = x + barHalf + kCandleClearance;
        const double floor = n > 0 && candlesEnd < keepOut ? std::max(4.0, candlesEnd) : 4.0;
        double left = std::max(floor, std::min(x + 65, w - kWallFrame));
        if (left + widest > keepOut) left = std::max(floor, keepOut - widest);
        return left;
    };
    const double srLeft = columnLeft(xForIndex(double(n - 1), w, vp));
    const double wallLeft = columnLeft(xLast);
    std::vector<double> srAdvance(out.srLines.size(), 0);
    std::vector<double> wallAdvance(in.levels.size(), 0);
    for (std::size_t i = 0; i < out.srLines.size(); ++i) {
        if (!out.srLines[i].label) continue;
        srText[i] = fit13(*out.srLines[i].label, columnRight - srLeft);
        srAdvance[i] = width13(srText[i]);
    }
    std::vector<QString> wallShown(in.levels.size());
    if (cfg.wallsEnabled) {
        for (std::size_t i = 0; i < in.levels.size(); ++i) {
            wallShown[i] = fit13(wallFull[i], columnRight - wallLeft);
            wallAdvance[i] = width13(wallShown[i]);
        }
    }

    std::vector<LabelPlacement::Label> set;
    enum class Kind { pill, sr, wall, countdown, foreign, simulator, held };
    struct Origin {
        Kind kind;
        std::size_t index;
        double askedY;
    };
    std::vector<Origin> origins;
    out.countdownShown = !countdown.isEmpty() && countdown.right() <= keepOut;
    if (out.countdownShown) {
        // Tied to the last price beside the newest bar: it moves up or down,
        // never sideways, where the simulator's pill stands on its line.
        set.push_back({countdown, kCountdownPriority, true, countdown.left()});
        origins.push_back({Kind::countdown, 0, countdown.center().y()});
        out.countdownSpot = countdown;
    }
    // Tied to their lines: they move up or down from them, in price order
    // with the countdown and the pills, and leftwards only out of the strike
    // column.
    for (std::size_t i = 0; i < simulator.size(); ++i) {
        set.push_back({simulator[i], kSimulatorPriority - 0.001 * double(i), true, 0});
        origins.push_back({Kind::simulator, i, simulator[i].center().y()});
    }
    for (const QRectF& r : foreign) {
        set.push_back({r, 0, false, 0});
        origins.push_back({Kind::foreign, 0, r.center().y()});
    }
    // The price axis's tags: the last price's stays on it, the held one
    // moves apart from it.
    const AxisTags axis = axisTags(in, w, h, vp);
    for (std::size_t i = 0; i < axis.labels.size(); ++i) {
        set.push_back(axis.labels[i]);
        origins.push_back({i == axis.heldAt ? Kind::held : Kind::foreign, 0, axis.heldY});
    }
    for (std::size_t i = 0; i < out.pills.size(); ++i) {
        const Pill& pill = out.pills[i];
        const double tw = std::min(TextWidths::advance(font11, pill.text), 320.0);
        const QPointF a = pill.anchor;
        // The arrow and the box; a pill stays beside its series, so it does
        // not move left.
        const QRectF box(a.x() + 10, a.y() - kPillHeight / 2, 5 + tw + 8, kPillHeight);
        // One cut by the pane's left edge cannot move off its series: it goes.
        if (box.left() < 0) continue;
        set.push_back({box, kPillPriority - 0.01 * double(i), true, box.left()});
        origins.push_back({Kind::pill, i, a.y()});
    }
    for (std::size_t i = 0; i < out.srLines.size(); ++i) {
        const SRRender& r = out.srLines[i];
        if (!r.label || srText[i].isEmpty()) continue;
        const double priority = isSessionLabel(*r.label) ? kSessionPriority : kLevelPriority;
        // At its own price: the set keeps them apart, in price order with
        // the walls and pills.
        set.push_back(
            {QRectF(srLeft, r.y - kColumnLabelHeight / 2, srAdvance[i], kColumnLabelHeight),
             priority - 0.001 * double(i), true, srLeft});
        origins.push_back({Kind::sr, i, r.y});
    }
    if (cfg.wallsEnabled) {
        for (std::size_t i = 0; i < in.levels.size(); ++i) {
            if (wallShown[i].isEmpty()) continue;
            const double y = yFor(in.levels[i].price, h, vp);
            set.push_back({QRectF(wallLeft, y - kColumnLabelHeight / 2, wallAdvance[i],
                                  kColumnLabelHeight),
                           kWallPriority - 0.001 * double(i), true, wallLeft});
            origins.push_back({Kind::wall, i, y});
        }
    }

    // One column in price order: labels that crowd move apart without
    // passing one another.
    const std::vector<LabelPlacement::Placed> placed =
        LabelPlacement::placeInOrder(set, {0, h, keepOut}, kSetOptions);
    out.pillSpots.resize(out.pills.size());
    out.simSpots.resize(simulator.size());
    out.srSpots.resize(out.srLines.size());
    out.wallSpots.resize(in.levels.size());
    for (std::size_t k = 0; k < placed.size(); ++k) {
        const Origin& o = origins[k];
        const LabelSpot spot = spotFrom(placed[k], o.askedY);
        switch (o.kind) {
        case Kind::pill:
            out.pillSpots[o.index] = spot;
            break;
        case Kind::sr:
            out.srSpots[o.index] = spot;
            out.srSpots[o.index].text = srText[o.index];
            out.srSpots[o.index].overCandles = overCandles;
            if (srText[o.index].isEmpty()) out.srSpots[o.index].shown = false;
            break;
        case Kind::wall:
            out.wallSpots[o.index] = spot;
            out.wallSpots[o.index].text = wallShown[o.index];
            out.wallSpots[o.index].overCandles = overCandles;
            if (wallShown[o.index].isEmpty()) out.wallSpots[o.index].shown = false;
            break;
        case Kind::countdown:
            out.countdownSpot = placed[k].rect;
            if (placed[k].dropped) out.countdownShown = false;
            break;
        case Kind::simulator:
            out.simSpots[o.index] = spot;
            break;
        case Kind::held: {
            // A held tag is never left out: with no room it stands where it
            // asked, over the last price's.
            const QRectF& asked = set[k].rect;
            out.heldSpot = placed[k].dropped ? LabelSpot{asked, o.askedY, true, false, {}, false}
                                             : spot;
            // Off the scale it points at no price.
            const double at = out.heldSpot.rect.center().y();
            out.heldSpot.moved = o.askedY >= 0 && o.askedY <= h && std::abs(at - o.askedY) > 0.5;
            break;
        }
        case Kind::foreign:
            break;
        }
    }
    return out;
}

}  // namespace velmora
