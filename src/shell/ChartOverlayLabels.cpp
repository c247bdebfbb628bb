// Where the overlay's labels next to the last price stand: one set for the
// wall labels, the session and support/resistance labels and the value
// pills, and the thinning of the strike-bar labels.

#include "shell/ChartOverlay.h"

#include "chart/ChartRenderer.h"
#include "shell/Fonts.h"
#include "shell/LabelPlacement.h"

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

// Importance when the set is crowded: walls before session lines before the
// pills before the other support/resistance levels.
constexpr double kWallPriority = 50;
constexpr double kSessionPriority = 40;
constexpr double kPillPriority = 30;
constexpr double kLevelPriority = 20;

bool isSessionLabel(const QString& text) {
    return text.startsWith(u"Open") || text.startsWith(u"Prev");
}

double advanceOf(const QFontMetricsF& fm, const QString& text, double width) {
    const double a = fm.horizontalAdvance(text);
    return a <= width ? a : fm.horizontalAdvance(fm.elidedText(text, Qt::ElideRight, width));
}

ChartOverlay::LabelSpot spotFrom(const LabelPlacement::Placed& placed, double askedY) {
    return {placed.rect, askedY, !placed.dropped, placed.moved};
}

}  // namespace

double ChartOverlay::strikePanelWidth(double w) { return std::max((0.25 * w - 90) * 0.8, 40.0); }

ChartOverlay::LabelLayout ChartOverlay::placeLabels(double w, double h, const Viewport& vp,
                                                    const Inputs& in,
                                                    const std::vector<BarLabel>& barLabels,
                                                    const QRectF& countdown) {
    LabelLayout out;
    const GexConfig& cfg = in.config;
    const auto n = std::int64_t(in.candles.size());
    const double axisLeft = w - kAxisWidth;

    // Strike-bar labels: where two would run into each other, the one of
    // the smaller bar gives way; the strike column's own markers stay.
    out.barLabelShown.assign(barLabels.size(), false);
    double strikeLabelsLeft = std::numeric_limits<double>::infinity();
    {
        std::vector<LabelPlacement::Label> set;
        set.reserve(barLabels.size());
        for (const BarLabel& label : barLabels) {
            QString text = label.text;
            // The target's text, not the easing one: what shows does not
            // flicker while a figure eases.
            if (label.value) text += ChartRenderer::fmtFlow(*label.value);
            const QFontMetricsF fm(Font::saira(label.fontSize));
            const double advance = advanceOf(fm, text, kBarLabelFrame);
            const double x = label.alignRight ? label.anchorX - advance : label.anchorX;
            // The digits' ink: a line of the font without its leading.
            const double height = label.fontSize + 1;
            const double priority = label.value ? std::abs(*label.value)
                                                : std::numeric_limits<double>::max();
            set.push_back({QRectF(x, label.y - height / 2, advance, height),
                           std::isfinite(priority) ? priority : 0.0, true,
                           -std::numeric_limits<double>::infinity()});
        }
        const std::vector<LabelPlacement::Placed> placed = LabelPlacement::place(
            set, {0, h, std::numeric_limits<double>::infinity()}, {1, 0});
        for (std::size_t i = 0; i < placed.size(); ++i) {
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

    const QFontMetricsF fm13(Font::saira(13));
    const QFontMetricsF fm11(Font::saira(11));

    // The label column starts 65 right of the newest bar; when its widest
    // label would run into the strike column, the whole column moves left.
    std::vector<double> srAdvance(out.srLines.size(), 0);
    std::vector<double> wallAdvance(in.levels.size(), 0);
    double widest = 0;
    for (std::size_t i = 0; i < out.srLines.size(); ++i) {
        if (!out.srLines[i].label) continue;
        srAdvance[i] = advanceOf(fm13, *out.srLines[i].label, kWallFrame);
        widest = std::max(widest, srAdvance[i]);
    }
    if (cfg.wallsEnabled) {
        for (std::size_t i = 0; i < in.levels.size(); ++i) {
            const double y = yFor(in.levels[i].price, h, vp);
            wallAdvance[i] = advanceOf(fm13, wallText(in.levels[i], cfg.lineRates), kWallFrame);
            if (y >= 0 && y <= h) widest = std::max(widest, wallAdvance[i]);
        }
    }
    const double xLast = vp.count > 0 ? w * (double(n - 1) - vp.first) / vp.count : w;
    const auto columnLeft = [&](double x) {
        double left = std::max(4.0, std::min(x + 65, w - kWallFrame));
        if (left + widest > keepOut) left = std::max(4.0, keepOut - widest);
        return left;
    };
    const double srLeft = columnLeft(xForIndex(double(n - 1), w, vp));
    const double wallLeft = columnLeft(xLast);

    std::vector<LabelPlacement::Label> set;
    enum class Kind { pill, sr, wall, countdown };
    struct Origin {
        Kind kind;
        std::size_t index;
        double askedY;
    };
    std::vector<Origin> origins;
    if (!countdown.isEmpty()) {
        set.push_back({countdown, 0, false, 0});
        origins.push_back({Kind::countdown, 0, countdown.center().y()});
    }
    for (std::size_t i = 0; i < out.pills.size(); ++i) {
        const Pill& pill = out.pills[i];
        const double tw = std::min(fm11.horizontalAdvance(pill.text), 320.0);
        const QPointF a = pill.anchor;
        // The arrow and the box; a pill stays beside its series, so it does
        // not move left.
        const QRectF box(a.x() + 10, a.y() - kPillHeight / 2, 5 + tw + 8, kPillHeight);
        set.push_back({box, kPillPriority - 0.01 * double(i), true, box.left()});
        origins.push_back({Kind::pill, i, a.y()});
    }
    for (std::size_t i = 0; i < out.srLines.size(); ++i) {
        const SRRender& r = out.srLines[i];
        if (!r.label) continue;
        const double priority = isSessionLabel(*r.label) ? kSessionPriority : kLevelPriority;
        set.push_back({QRectF(srLeft, r.labelY - kColumnLabelHeight / 2, srAdvance[i],
                              kColumnLabelHeight),
                       priority - 0.001 * double(i), true, 4});
        origins.push_back({Kind::sr, i, r.labelY});
    }
    if (cfg.wallsEnabled) {
        for (std::size_t i = 0; i < in.levels.size(); ++i) {
            const double y = yFor(in.levels[i].price, h, vp);
            set.push_back({QRectF(wallLeft, y - kColumnLabelHeight / 2, wallAdvance[i],
                                  kColumnLabelHeight),
                           kWallPriority - 0.001 * double(i), true, 4});
            origins.push_back({Kind::wall, i, y});
        }
    }

    const std::vector<LabelPlacement::Placed> placed =
        LabelPlacement::place(set, {0, h, keepOut}, {2, 60});
    out.pillSpots.resize(out.pills.size());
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
            break;
        case Kind::wall:
            out.wallSpots[o.index] = spot;
            break;
        case Kind::countdown:
            break;
        }
    }
    return out;
}

}  // namespace velmora
