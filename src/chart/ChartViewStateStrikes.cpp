// The right-edge panel: strike bars, waves and their labels, all animated and
// rebuilt every frame in clip space.

#include "chart/ChartViewState.h"

#include "feed/CompactText.h"

#include <QLocale>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace velmora {

namespace {
namespace VELMORA_UNITY_ID {

// Moves a drawn coordinate part of the way toward its target, so bars glide
// instead of jumping; within half a pixel it lands exactly.
double easeToward(double shown, double target, double alpha, bool& animating) {
    // The negated test also catches NaN, which is then returned at once instead of keeping the
    // animation alive. From 100 toward 200 at alpha 0.2 the step gives 120.
    if (!(std::abs(target - shown) > ChartViewState::pixelSettle)) return target;
    animating = true;
    return shown + (target - shown) * alpha;
}

// The alpha of 1 is a placeholder in these four: panelStep replaces it with the opacity set by the
// user.
constexpr Float4 kTeal{0.149f, 0.651f, 0.604f, 1};
constexpr Float4 kRed{0.937f, 0.325f, 0.314f, 1};
constexpr Float4 kSecPos{0.118f, 0.471f, 1.0f, 1};
constexpr Float4 kSecNeg{0.588f, 0.196f, 0.863f, 1};
constexpr std::size_t kStrikeTextCacheLimit = 4096;
// Bars, strokes and dots reaching no closer than this to the view (points)
// draw nothing in it: stroke half widths and dot radii are below 3 points.
constexpr double kPanelMarginPx = 4;

using ChartVertex = ChartViewState::ChartVertex;

Float4 withAlpha(const Float4& c, float a) {
    return {c.x, c.y, c.z, a};
}

// NetGex and NetDex keep their sign, which picks the bar colour. The other four are magnitudes,
// which the waves need because they bulge to one side only.
enum class Metric { NetGex, NetDex, CallHf, PutHf, CallOI, PutOI };

double metricOf(const StrikeRow& r, Metric m) {
    switch (m) {
        case Metric::NetGex:
            return r.callGex - r.putGex;
        case Metric::NetDex:
            // The put part is added here but subtracted for NetGex, so the two figures expect
            // different signs in their put fields.
            return r.callDex + r.putDex;
        case Metric::CallHf:
            return std::abs(r.callHf);
        case Metric::PutHf:
            return std::abs(r.putHf);
        case Metric::CallOI:
            return std::abs(r.callOI);
        case Metric::PutOI:
            return std::abs(r.putOI);
    }
    return 0;
}

template <typename Map>
auto* findEntry(Map& map, double strike) {
    // Entries are kept sorted by strike and matched exactly. The result is null for a strike not
    // yet shown, and a later insertion may move what it points to.
    auto it = std::lower_bound(map.begin(), map.end(), strike,
                               [](const auto& e, double s) { return e.strike < s; });
    return (it != map.end() && it->strike == strike) ? &*it : nullptr;
}

template <typename Map>
auto& insertEntry(Map& map, double strike) {
    auto it = std::lower_bound(map.begin(), map.end(), strike,
                               [](const auto& e, double s) { return e.strike < s; });
    // Call it only after findEntry found nothing: it does not look for an equal strike and would
    // add a second one. Inserting at the lower bound keeps the order the search needs.
    it = map.insert(it, typename Map::value_type{});
    it->strike = strike;
    return *it;
}

}  // namespace VELMORA_UNITY_ID
}  // namespace

// Works in points from the view's top left corner and turns them into clip space at the last
// moment, so bar heights, gaps and strokes can be given in points.
struct ChartViewState::PanelFrame {
    double w = 0;   // view width, points
    double h = 0;   // view height, points
    double xr = 0;  // left edge of the price axis
    double p = 0;   // panel width
    float yScale = 1;
    float yOffset = 0;
    bool cull = true;  // build only what reaches the view

    // Uses the candles' own y scale and offset, so a strike lines up with its price on the chart.
    // In a view 600 points high, clip 0.5 becomes y 150.
    double py(double strike, double ratio) const {
        const float clip = yOffset + yScale * static_cast<float>(ratio * strike);
        return h * (1 - static_cast<double>(clip)) * 0.5;
    }
    // Needs a view width and height above zero, which buildGeometry checks before it steps the
    // panel.
    float clipX(double x) const { return static_cast<float>(2 * x / w - 1); }
    float clipY(double y) const { return static_cast<float>(1 - 2 * y / h); }
    VELMORA_UNITY_ID::ChartVertex vert(double x, double y, const Float4& c) const {
        return {{clipX(x), clipY(y)}, c};
    }
};

// Describes one set of bars: the figure, the side it grows from, colours by sign, and the ratio
// from strike to chart price. kgs and flip name strikes that get an extra tag; they are used only
// for bars that grow from the right.
struct ChartViewState::BarSpec {
    VELMORA_UNITY_ID::Metric metric = VELMORA_UNITY_ID::Metric::NetGex;
    bool fromRight = true;
    Float4 pos;
    Float4 neg;
    bool labels = false;
    std::optional<double> kgs;
    std::optional<double> flip;
    double ratio = 1;
};

// Used for waves with one colour throughout; the net wave picks its colours per point and does not
// need it.
struct ChartViewState::WaveSpec {
    VELMORA_UNITY_ID::Metric metric = VELMORA_UNITY_ID::Metric::CallHf;
    Float4 fill;
    Float4 stroke;
};

template <typename Map>
void ChartViewState::sortByPy(const Map& map) {
    // A stable bottom-up merge sort of indices by py: std::stable_sort would
    // take a temporary buffer every frame.
    const std::size_t n = map.size();
    // The maps are ordered by strike, but neighbours on screen are needed, and y falls as the
    // price rises. Sorting indices leaves the maps searchable by strike.
    order_.resize(n);
    scratch_.resize(n);
    for (std::size_t i = 0; i < n; ++i) order_[i] = i;
    // Merges runs of 1, 2, 4 and so on, so five entries take three rounds. The loop does not run
    // for fewer than two.
    for (std::size_t width = 1; width < n; width *= 2) {
        for (std::size_t lo = 0; lo < n; lo += 2 * width) {
            const std::size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
            std::size_t a = lo, b = mid, k = lo;
            while (a < mid && b < hi) {
                // On equal y the left run goes first, which keeps ties in strike order from frame
                // to frame.
                scratch_[k++] =
                    map[order_[b]].disp.py < map[order_[a]].disp.py ? order_[b++] : order_[a++];
            }
            while (a < mid) scratch_[k++] = order_[a++];
            while (b < hi) scratch_[k++] = order_[b++];
        }
        // Each round's result goes back into order_, so it is there whichever round was the last.
        order_.swap(scratch_);
    }
}

// Keeps the texts sorted by strike, so a steady panel does not format them again. The reference
// points into the cache and holds until the next call, which may insert or clear.
const QString& ChartViewState::strikeText(double strike) {
    auto it = std::lower_bound(strikeTexts_.begin(), strikeTexts_.end(), strike,
                               [](const auto& e, double s) { return e.first < s; });
    if (it != strikeTexts_.end() && it->first == strike) return it->second;
    if (strikeTexts_.size() >= VELMORA_UNITY_ID::kStrikeTextCacheLimit) {
        // A full cache is emptied as a whole. Clearing makes the iterator invalid, so the
        // insertion point has to be set again.
        strikeTexts_.clear();
        it = strikeTexts_.end();
    }
    QString text;
    // Whole strikes are written as integers so that large ones do not turn into exponent form; the
    // limit also keeps the cast in range. 450 becomes "450 " and 452.5 becomes "452.5 ".
    if (std::trunc(strike) == strike && std::abs(strike) < 1e15) {
        text = QString::number(static_cast<qint64>(strike));
    } else {
        text = QString::number(strike, 'g', QLocale::FloatingPointShortest);
    }
    text += QLatin1Char(' ');
    return strikeTexts_.insert(it, {strike, std::move(text)})->second;
}

// Moves the drawn bars toward this frame's rows, shrinks those whose row is gone, then works out
// heights and appends triangles and labels. The return value says whether another frame is needed.
bool ChartViewState::steppedBars(BarMap& map, const std::vector<StrikeRow>& rows,
                                 const BarSpec& spec, const PanelFrame& f) {
    bool animating = false;
    double maxM = 0;
    for (const StrikeRow& r : rows)
        maxM = std::max(maxM, std::abs(VELMORA_UNITY_ID::metricOf(r, spec.metric)));
    // Without a finite maximum above zero no row is stamped, so the bars already shown shrink away
    // like those of removed strikes.
    if (maxM > 0 && std::isfinite(maxM)) {
        for (const StrikeRow& r : rows) {
            double y = f.py(r.strike, spec.ratio);
            if (!std::isfinite(y)) continue;
            const double fig = VELMORA_UNITY_ID::metricOf(r, spec.metric);
            // Widths are relative to the largest figure: with a panel of 200 points and a maximum
            // of 50, a figure of -25 is 100 wide. The sign survives only in fig.
            double w = f.p * std::min(std::abs(fig) / maxM, 1.0);
            DispEntry<BarDisp>* e = VELMORA_UNITY_ID::findEntry(map, r.strike);
            // A new strike has no drawn position to start from, so it appears at its target at
            // once; snapLerps makes the known ones jump as well.
            if (e && !snapLerps) {
                w = VELMORA_UNITY_ID::easeToward(e->disp.w, w, alphaX, animating);
                y = VELMORA_UNITY_ID::easeToward(e->disp.py, y, alphaY, animating);
            }
            if (!e) e = &VELMORA_UNITY_ID::insertEntry(map, r.strike);
            e->disp = {w, y, fig};
            e->seen = frameStamp_;
        }
    }
    // Compacts the map in place. kept is at most i, so nothing unread is overwritten, and the
    // strike order stays intact.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < map.size(); ++i) {
        DispEntry<BarDisp> e = map[i];
        if (e.seen != frameStamp_) {
            if (snapLerps) continue;
            // A bar without a row loses the same share of its width each frame, 100, 80, 64 at
            // alphaX 0.2, and is dropped below pixelSettle.
            const double w = e.disp.w * (1 - alphaX);
            if (w < pixelSettle) continue;
            e.disp.w = w;
            animating = true;
        }
        map[kept++] = e;
    }
    map.resize(kept);
    if (map.empty()) return animating;

    sortByPy(map);
    // A lone bar has no neighbour to measure and keeps the largest height.
    heights_.assign(map.size(), barHMaxPx);
    if (map.size() > 1) {
        for (std::size_t k = 0; k < order_.size(); ++k) {
            const double py = map[order_[k]].disp.py;
            // The nearer neighbour decides the height, so uneven spacing does not make bars
            // overlap more than barHMinPx forces. With two or more bars there is a neighbour on at
            // least one side, so the infinity is always replaced.
            double gap = std::numeric_limits<double>::infinity();
            if (k > 0) gap = std::min(gap, py - map[order_[k - 1]].disp.py);
            if (k + 1 < order_.size()) gap = std::min(gap, map[order_[k + 1]].disp.py - py);
            // k is a place in view order, while heights_ is indexed like the map, hence the lookup
            // through order_.
            heights_[order_[k]] = std::min(std::max(barFillFactor * gap, barHMinPx), barHMaxPx);
        }
    }

    // Only bars that reach the view are built: the rest of the strikes
    // (most of them on a zoomed price scale) would draw no pixel.
    auto onScreen = [&f](double py, double h) {
        return !f.cull || (py + h / 2 >= -VELMORA_UNITY_ID::kPanelMarginPx &&
                           py - h / 2 <= f.h + VELMORA_UNITY_ID::kPanelMarginPx);
    };
    std::size_t drawn = 0;
    for (std::size_t i = 0; i < map.size(); ++i) {
        // Must agree with the width and view tests in the loop below; the assertion at the end
        // checks that the space was filled exactly.
        drawn += map[i].disp.w >= pixelSettle && onScreen(map[i].disp.py, heights_[i]);
    }
    const std::size_t start = geo_.edgeTris.size();
    geo_.edgeTris.resize(start + 6 * drawn);
    // Taken after the resize, which may have moved the list.
    VELMORA_UNITY_ID::ChartVertex* out = geo_.edgeTris.data() + start;
    for (std::size_t i = 0; i < map.size(); ++i) {
        const BarDisp& d = map[i].disp;
        if (d.w < pixelSettle) continue;
        const double h = heights_[i];
        // Bars grow left from the price axis or right from the view's left edge.
        const double x0 = spec.fromRight ? f.xr - d.w : 0;
        const double x1 = spec.fromRight ? f.xr : d.w;
        const double top = d.py - h / 2, bottom = d.py + h / 2;
        // A figure of zero takes the positive colour.
        const Float4 c = d.net >= 0 ? spec.pos : spec.neg;
        if (onScreen(d.py, h)) {
            *out++ = f.vert(x0, top, c);
            *out++ = f.vert(x0, bottom, c);
            *out++ = f.vert(x1, bottom, c);
            *out++ = f.vert(x0, top, c);
            *out++ = f.vert(x1, bottom, c);
            *out++ = f.vert(x1, top, c);
        }

        // Stands outside the view test, so the label list covers bars above and below the view as
        // well, and scrolling them out does not remove their labels.
        if (!spec.labels || h < barLabelMinHeightPx) continue;
        // Three quarters of the bar height, rounded and held between 9 and 13: a bar 14 high gives
        // 10.5, so 11.
        const double fontSize = std::min(std::max(std::round(0.75 * h), 9.0), 13.0);
        BarLabel label;
        // Three points beyond the bar's free end, with the text running away from the bar.
        label.anchorX = spec.fromRight ? f.xr - d.w - 3 : d.w + 3;
        label.y = d.py;
        label.text = strikeText(map[i].strike);
        label.fontSize = fontSize;
        label.alignRight = spec.fromRight;
        label.r = label.g = label.b = 0.53;
        // Carries the row's real figure, not the eased width, so the number is right while the bar
        // still moves.
        label.value = d.net;
        labels_.push_back(label);
        if (!spec.fromRight) continue;
        // Exact comparison works because panelStep copies kgs and flip from the very rows the bars
        // are made of.
        const bool isKgs = spec.kgs && *spec.kgs == map[i].strike;
        if (isKgs) {
            labels_.push_back({f.xr - d.w - 3, d.py - h / 2 - 4, QStringLiteral("KGS"), fontSize,
                               true, 1, 1, 1, std::nullopt});
        }
        if (spec.flip && *spec.flip == map[i].strike) {
            // When one strike has both tags, the second moves up by a line: 13 points at font size
            // 11.
            const double lift = (spec.kgs && *spec.kgs == *spec.flip) ? fontSize + 2 : 0;
            labels_.push_back({f.xr - d.w - 3, d.py - h / 2 - 4 - lift,
                               QStringLiteral("Gamma Flip"), fontSize, true, 1, 0.843, 0,
                               std::nullopt});
        }
    }
    Q_ASSERT(out == geo_.edgeTris.data() + geo_.edgeTris.size());
    return animating;
}

namespace {
namespace VELMORA_UNITY_ID {

// The fill, stroke and dots of one wave through the points of `map` in the
// order given, appended to `out`.
template <typename Map, typename StrokeColour, typename DotColour>
void appendWave(std::vector<ChartVertex>& out, const Map& map,
                const std::vector<std::size_t>& order, double a, const Float4& fill,
                StrokeColour strokeColour, DotColour dotColour, const auto& f) {
    // One point gives no segment, and then its dot is left out too.
    if (order.size() < 2) return;
    // Only the segments and dots that reach the view are built; `order` runs
    // by view y, so those are one stretch of it.
    const double top = -kPanelMarginPx, bottom = f.h + kPanelMarginPx;
    auto segmentShows = [&](std::size_t i) {
        const double y0 = map[order[i]].disp.py, y1 = map[order[i + 1]].disp.py;
        // Tests the span between both ends, so a long segment that crosses the whole view is kept
        // even when neither end is inside it.
        return !f.cull || (std::max(y0, y1) >= top && std::min(y0, y1) <= bottom);
    };
    auto dotShows = [&](std::size_t i) {
        const double y = map[order[i]].disp.py;
        return !f.cull || (y >= top && y <= bottom);
    };
    // Counted first and written through a cursor: the list keeps its capacity
    // from frame to frame and this never reallocates in a steady frame.
    std::size_t segments = 0, dots = 0;
    for (std::size_t i = 0; i + 1 < order.size(); ++i) segments += segmentShows(i);
    for (std::size_t i = 0; i < order.size(); ++i) dots += dotShows(i);
    // A segment takes 6 vertices for the fill and 6 for the stroke; a dot is 8 slices of 3. Three
    // points in view need 2 * 12 + 3 * 24 = 96.
    const std::size_t count = segments * 12 + dots * 24;
    const std::size_t start = out.size();
    out.resize(start + count);
    ChartVertex* w = out.data() + start;
    const double p = f.p;
    // Fades the fill from 1.2 times its alpha at the panel's far edge to 0.1 at the axis, with
    // 0.65 halfway. The clamp on t holds points outside the panel at the end values.
    auto k = [&](double x) {
        const double t = std::min(std::max((x - (a - p)) / p, 0.0), 1.0);
        return static_cast<float>(std::max(1.2 - 1.1 * t, 0.0));
    };
    // The same 0.1 that k gives at the axis, so a point resting there blends into the edge without
    // a step.
    const Float4 axis = withAlpha(fill, 0.1f * fill.w);
    for (std::size_t i = 0; i + 1 < order.size(); ++i) {
        if (!segmentShows(i)) continue;
        const auto& pe = map[order[i]];
        const auto& qe = map[order[i + 1]];
        const double px = pe.disp.x, py = pe.disp.py, qx = qe.disp.x, qy = qe.disp.py;
        const Float4 fp = withAlpha(fill, fill.w * k(px));
        const Float4 fq = withAlpha(fill, fill.w * k(qx));
        *w++ = f.vert(a, py, axis);
        *w++ = f.vert(px, py, fp);
        *w++ = f.vert(qx, qy, fq);
        *w++ = f.vert(a, py, axis);
        *w++ = f.vert(qx, qy, fq);
        *w++ = f.vert(a, qy, axis);

        const double dx = qx - px, dy = qy - py;
        // The floor avoids a division by zero when two points coincide; the stroke then has no
        // width and draws nothing.
        const double len = std::max(std::sqrt(dx * dx + dy * dy), 1e-6);
        // A unit normal scaled to 0.7 points on both sides, which makes the stroke 1.4 points
        // wide.
        const double nx = -dy / len * 0.7, ny = dx / len * 0.7;
        // The whole segment takes the colour of its first point in view order, so a change of sign
        // shows from the next point on.
        const Float4 s = strokeColour(pe);
        *w++ = f.vert(px + nx, py + ny, s);
        *w++ = f.vert(px - nx, py - ny, s);
        *w++ = f.vert(qx + nx, qy + ny, s);
        *w++ = f.vert(px - nx, py - ny, s);
        *w++ = f.vert(qx - nx, qy - ny, s);
        *w++ = f.vert(qx + nx, qy + ny, s);
    }
    // Dot rims in clip units: 2.5 points across whatever the view's aspect.
    static const auto unitRim = [] {
        // Eight directions, with the ninth repeating the first so that the last slice can close
        // the circle. They are computed once and scaled to the view in each call.
        std::array<std::pair<double, double>, 9> r{};
        for (int i = 0; i <= 8; ++i) {
            const double th = 2 * std::numbers::pi * i / 8;
            r[static_cast<std::size_t>(i)] = {std::cos(th), std::sin(th)};
        }
        return r;
    }();
    std::array<std::pair<float, float>, 9> rim;
    for (std::size_t r = 0; r < rim.size(); ++r) {
        // Clip space is 2 wide, so a radius of 2.5 points is 2.5 * 2 / w, which is where the 5
        // comes from.
        rim[r] = {static_cast<float>(unitRim[r].first * 5 / f.w),
                  static_cast<float>(unitRim[r].second * 5 / f.h)};
    }
    // Dots follow the segments in the list, so they are drawn over the strokes that meet at them.
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (!dotShows(i)) continue;
        const auto& e = map[order[i]];
        const Rgba8 c = dotColour(e);
        const float cx = f.clipX(e.disp.x), cy = f.clipY(e.disp.py);
        for (std::size_t r = 0; r < 8; ++r) {
            *w++ = {{cx, cy}, c};
            *w++ = {{cx + rim[r].first, cy + rim[r].second}, c};
            *w++ = {{cx + rim[r + 1].first, cy + rim[r + 1].second}, c};
        }
    }
    Q_ASSERT(w == out.data() + out.size());
}

}  // namespace VELMORA_UNITY_ID
}  // namespace

// Works like steppedBars, but holds an x position instead of a width, and the resting place is the
// axis at a. The caller passes the maximum so that paired waves can share one scale.
bool ChartViewState::steppedWave(WaveMap& map, const std::vector<StrikeRow>& rows,
                                 const WaveSpec& spec, double maxM, const PanelFrame& f) {
    bool animating = false;
    const double a = f.xr;
    if (maxM > 0 && std::isfinite(maxM) && !rows.empty()) {
        for (const StrikeRow& r : rows) {
            double y = f.py(r.strike, etfRatio);
            if (!std::isfinite(y)) continue;
            // No absolute value is needed, as the metrics used for waves are magnitudes already.
            double x = a - f.p * std::min(VELMORA_UNITY_ID::metricOf(r, spec.metric) / maxM, 1.0);
            DispEntry<WaveDisp>* e = VELMORA_UNITY_ID::findEntry(map, r.strike);
            if (e && !snapLerps) {
                x = VELMORA_UNITY_ID::easeToward(e->disp.x, x, alphaX, animating);
                y = VELMORA_UNITY_ID::easeToward(e->disp.py, y, alphaY, animating);
            }
            if (!e) e = &VELMORA_UNITY_ID::insertEntry(map, r.strike);
            e->disp = {x, y};
            e->seen = frameStamp_;
        }
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < map.size(); ++i) {
        DispEntry<WaveDisp> e = map[i];
        if (e.seen != frameStamp_) {
            // A point whose strike is gone slides back to the axis and is dropped within
            // pixelSettle of it, so the outline closes smoothly. From 800 toward 900 at alphaX 0.2
            // it moves to 820.
            if (snapLerps || !(std::abs(a - e.disp.x) > pixelSettle)) continue;
            e.disp.x += (a - e.disp.x) * alphaX;
            animating = true;
        }
        map[kept++] = e;
    }
    map.resize(kept);
    sortByPy(map);
    auto same = [&](const auto&) { return spec.stroke; };
    VELMORA_UNITY_ID::appendWave(geo_.waveFill, map, order_, a, spec.fill, same, same, f);
    return animating;
}

// Draws one wave of call plus put flow. Its size comes from the magnitude of the sum, and the sign
// is shown by colour alone.
bool ChartViewState::steppedNetWave(double maxHf, const PanelFrame& f) {
    bool animating = false;
    const double a = f.xr;
    // Shares the map of the call wave, so after a switch of mode the drawn points ease from their
    // old places instead of starting afresh.
    WaveMap& map = hfCallDisp;
    if (maxHf > 0 && std::isfinite(maxHf) && !strikes.empty()) {
        for (const StrikeRow& r : strikes) {
            double y = f.py(r.strike, etfRatio);
            if (!std::isfinite(y)) continue;
            const double fig = r.callHf + r.putHf;
            double x = a - f.p * std::min(std::abs(fig) / maxHf, 1.0);
            DispEntry<WaveDisp>* e = VELMORA_UNITY_ID::findEntry(map, r.strike);
            // The net wave eases even while the viewport moves.
            if (e) {
                x = VELMORA_UNITY_ID::easeToward(e->disp.x, x, alphaX, animating);
                y = VELMORA_UNITY_ID::easeToward(e->disp.py, y, alphaY, animating);
            }
            if (!e) e = &VELMORA_UNITY_ID::insertEntry(map, r.strike);
            e->disp = {x, y};
            e->seen = frameStamp_;
            e->frameNet = fig;
            // frameNet counts only while this stamp is current. steppedWave does not write either
            // field, and a strike that is easing out keeps an old figure.
            e->netStamp = frameStamp_;
        }
    }
    std::size_t kept = 0;
    double netSum = 0;
    for (std::size_t i = 0; i < map.size(); ++i) {
        DispEntry<WaveDisp> e = map[i];
        if (e.seen != frameStamp_) {
            if (!(std::abs(a - e.disp.x) > pixelSettle)) continue;
            e.disp.x += (a - e.disp.x) * alphaX;
            animating = true;
        }
        // Leaves out strikes that are easing out, so the fill colour follows the present rows
        // alone. A sum of zero takes the call colour.
        if (e.netStamp == frameStamp_) netSum += e.frameNet;
        map[kept++] = e;
    }
    map.resize(kept);
    sortByPy(map);
    const float op = renderCfg.waveOpacity;
    const Float4 call = renderCfg.hfCall, put = renderCfg.hfPut;
    const Float4 fill = VELMORA_UNITY_ID::withAlpha(netSum >= 0 ? call : put, 0.3f * op);
    const std::uint64_t stamp = frameStamp_;
    auto negative = [stamp](const DispEntry<WaveDisp>& e) {
        // A point without a current figure counts as not negative and fades out in the call
        // colour.
        return e.netStamp == stamp && e.frameNet < 0;
    };
    auto stroke = [&](const DispEntry<WaveDisp>& e) {
        return VELMORA_UNITY_ID::withAlpha(negative(e) ? put : call, 0.75f * op);
    };
    auto dot = [&](const DispEntry<WaveDisp>& e) {
        return VELMORA_UNITY_ID::withAlpha(negative(e) ? put : call, 0.9f * op);
    };
    VELMORA_UNITY_ID::appendWave(geo_.waveFill, map, order_, a, fill, stroke, dot, f);
    return animating;
}

bool ChartViewState::steppedWaves(const PanelFrame& f) {
    const float op = renderCfg.waveOpacity;
    if (renderCfg.waveMode == QLatin1String("net")) {
        // Net mode uses just the call map. Emptying the other one keeps old put points from easing
        // in when the mode changes back.
        hfPutDisp.clear();
        double m = 0;
        for (const StrikeRow& r : strikes) m = std::max(m, std::abs(r.callHf + r.putHf));
        return steppedNetWave(m, f);
    }
    double m = 0;
    // Both waves share one maximum so their sizes can be compared: with 40 for calls, 10 for puts
    // and a panel of 200 points they reach 200 and 50.
    for (const StrikeRow& r : strikes) m = std::max({m, std::abs(r.callHf), std::abs(r.putHf)});
    const Float4 call = renderCfg.hfCall, put = renderCfg.hfPut;
    bool animating =
        steppedWave(hfCallDisp, strikes,
                    {VELMORA_UNITY_ID::Metric::CallHf, VELMORA_UNITY_ID::withAlpha(call, 0.3f * op),
                     VELMORA_UNITY_ID::withAlpha(call, 0.75f * op)},
                    m, f);
    // The |= runs the call whatever the first wave returned. A short-circuiting or would leave the
    // put wave out while the call wave moves.
    animating |=
        steppedWave(hfPutDisp, strikes,
                    {VELMORA_UNITY_ID::Metric::PutHf, VELMORA_UNITY_ID::withAlpha(put, 0.3f * op),
                     VELMORA_UNITY_ID::withAlpha(put, 0.75f * op)},
                    m, f);
    return animating;
}

// Steps each enabled layer and returns true if one of them is still moving. Layers append to
// shared lists, so the order of the calls decides what lies on top. A disabled layer has its map
// cleared and, once enabled again, appears at its targets without easing.
bool ChartViewState::panelStep(double viewW, double viewH) {
    PanelFrame f;
    f.w = viewW;
    f.h = viewH;
    f.xr = viewW - priceAxisPadPx;
    f.p = panelWidth(viewW);
    f.yScale = geo_.candleUniforms.yScale;
    f.yOffset = geo_.candleUniforms.yOffset;
    f.cull = culling;
    bool animating = false;

    std::optional<double> kgs;
    double best = 0;
    for (const StrikeRow& r : strikes) {
        const double g = std::abs(r.callGex - r.putGex);
        // The strike with the largest absolute net GEX. The first row wins a tie, and if the
        // figures are all zero there is none.
        if (g > best) {
            best = g;
            kgs = r.strike;
        }
    }
    std::optional<double> flip;
    if (flipStrike) {
        double nearest = 0;
        for (const StrikeRow& r : strikes) {
            const double dist = std::abs(r.strike - *flipStrike);
            // Snaps the flip level to the closest listed strike, as the tag needs a bar to sit on:
            // 451.3 among 450, 451 and 452 gives 451. The first row wins a tie.
            if (!flip || dist < nearest) {
                nearest = dist;
                flip = r.strike;
            }
        }
    }

    const float gexA = renderCfg.gexOpacity;
    // The second set has its own ratio to chart prices, checked here because buildGeometry checks
    // just etfRatio. It goes first, so the main bars are drawn over it.
    if (renderCfg.gexEnabled && !secStrikes.empty() && std::isfinite(secRatio) && secRatio != 0) {
        // A little stronger than the main bars but capped at opaque: 0.6 becomes 0.78, and 0.8
        // becomes 1.
        const float a = std::min(1.3f * gexA, 1.0f);
        BarSpec spec{VELMORA_UNITY_ID::Metric::NetGex,
                     true,
                     VELMORA_UNITY_ID::withAlpha(VELMORA_UNITY_ID::kSecPos, a),
                     VELMORA_UNITY_ID::withAlpha(VELMORA_UNITY_ID::kSecNeg, a),
                     false,
                     std::nullopt,
                     std::nullopt,
                     secRatio};
        animating |= steppedBars(secDisp, secStrikes, spec, f);
    } else {
        secDisp.clear();
    }
    if (renderCfg.gexEnabled) {
        BarSpec spec{VELMORA_UNITY_ID::Metric::NetGex,
                     true,
                     VELMORA_UNITY_ID::withAlpha(VELMORA_UNITY_ID::kTeal, gexA),
                     VELMORA_UNITY_ID::withAlpha(VELMORA_UNITY_ID::kRed, gexA),
                     renderCfg.gexLabels,
                     kgs,
                     flip,
                     etfRatio};
        animating |= steppedBars(gexDisp, strikes, spec, f);
    } else {
        gexDisp.clear();
    }
    if (renderCfg.dexEnabled) {
        // Grows from the left edge, opposite the GEX bars, and shares their colours and opacity
        // setting.
        BarSpec spec{VELMORA_UNITY_ID::Metric::NetDex,
                     false,
                     VELMORA_UNITY_ID::withAlpha(VELMORA_UNITY_ID::kTeal, gexA),
                     VELMORA_UNITY_ID::withAlpha(VELMORA_UNITY_ID::kRed, gexA),
                     renderCfg.dexLabels,
                     std::nullopt,
                     std::nullopt,
                     etfRatio};
        animating |= steppedBars(dexDisp, strikes, spec, f);
    } else {
        dexDisp.clear();
    }
    if (renderCfg.waveEnabled) {
        animating |= steppedWaves(f);
    } else {
        hfCallDisp.clear();
        hfPutDisp.clear();
    }
    if (renderCfg.oiEnabled) {
        // Calls and puts again share one maximum, so the two outlines can be compared.
        double m = 0;
        for (const StrikeRow& r : strikes) m = std::max({m, std::abs(r.callOI), std::abs(r.putOI)});
        const float op = renderCfg.oiOpacity;
        animating |= steppedWave(oiCallDisp, strikes,
                                 {VELMORA_UNITY_ID::Metric::CallOI,
                                  VELMORA_UNITY_ID::withAlpha(VELMORA_UNITY_ID::kTeal, 0.3f * op),
                                  VELMORA_UNITY_ID::withAlpha(VELMORA_UNITY_ID::kTeal, 0.75f * op)},
                                 m, f);
        animating |= steppedWave(oiPutDisp, strikes,
                                 {VELMORA_UNITY_ID::Metric::PutOI,
                                  VELMORA_UNITY_ID::withAlpha(VELMORA_UNITY_ID::kRed, 0.3f * op),
                                  VELMORA_UNITY_ID::withAlpha(VELMORA_UNITY_ID::kRed, 0.75f * op)},
                                 m, f);
    } else {
        oiCallDisp.clear();
        oiPutDisp.clear();
    }
    return animating;
}

// Queues a copy of the labels when they differ from the last list queued. In motion this happens
// at most 120 times a second.
void ChartViewState::reportLabels() {
    if (labels_ == lastBarLabels) return;
    const double t = clock_();
    // lastBarLabels is left as it was, so a list held back here still differs in the next frame.
    // Once the motion ends the limit no longer applies and the final list goes out.
    if (geo_.animating && t - lastLabelPublish < 1.0 / 120) return;
    lastLabelPublish = t;
    lastBarLabels = labels_;
    if (pendingLabelCount_ >= kMaxPendingReports) {
        // Nobody delivers (no event loop): drop the oldest list.
        std::rotate(pendingLabels_.begin(), pendingLabels_.begin() + 1,
                    pendingLabels_.begin() + static_cast<std::ptrdiff_t>(pendingLabelCount_));
        --pendingLabelCount_;
    }
    // Slots stay in the vector when the count drops, so their storage is reused and it grows only
    // when no spare slot is left.
    if (pendingLabels_.size() <= pendingLabelCount_) pendingLabels_.emplace_back();
    LabelReport& report = pendingLabels_[pendingLabelCount_++];
    report.epoch = reportEpoch_;
    report.labels = labels_;
    postReports();
}

QString ChartViewState::fmtFlow(double v) {
    // The strike column's figures are made again for every paint of the
    // overlay, the readout and each frame of an easing figure, and mostly
    // the same few values come back: the texts are kept by value.
    struct Kept {
        std::uint64_t bits = 0;
        QString text;
    };
    // One table per thread, so no lock is needed.
    thread_local std::array<Kept, 64> kept;
    const auto bits = std::bit_cast<std::uint64_t>(v);
    // Round figures have zeros in their low bits and would crowd into few slots; folding the high
    // bits down spreads them. Two values that share a slot simply replace each other.
    Kept& k = kept[(bits ^ (bits >> 31) ^ (bits >> 47)) % kept.size()];
    // The null test matters for 0.0, whose bits equal those of an unused slot. Comparing bits also
    // lets NaN match itself.
    if (k.bits != bits || k.text.isNull()) {
        // Thousands below a million, small values included ("0k").
        k.text = compactText(v, {{1e3, 0, "k"}, {1e6, 1, "M"}, {1e9, 1, "B"}});
        k.bits = bits;
    }
    return k.text;
}

}  // namespace velmora
