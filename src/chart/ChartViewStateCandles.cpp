// Closed candles, the newest (forming) bar, the last-price line and the walls.

#include "chart/ChartViewState.h"
#include "feed/SessionTime.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace velmora {

namespace {
namespace VELMORA_UNITY_ID {

// Turns candles and price levels into vertices whose x is a bar index and whose y is a price.
// Closed bars and walls are rebuilt whole into static buffers: the size is counted first,
// beginStatic gives the memory, a moving pointer fills it and endStatic closes it, with a dirty
// flag set again if that fails. The last candle is left out of that pass and goes through
// formingBarStep, which eases its close and puts its shapes and the dashed price line into geo_.
// Both paths choose colours with coloursFor.
constexpr Float4 kTeal{0.149f, 0.651f, 0.604f, 1};
constexpr Float4 kRed{0.937f, 0.325f, 0.314f, 1};
constexpr Float4 kWhite{1, 1, 1, 1};
constexpr Float4 kWallGrey{0.667f, 0.667f, 0.667f, 0.85f};
// Half widths are in bars, so a body covers 0.64 of its slot and leaves a gap of 0.36 to its
// neighbour.
constexpr float kBodyHalf = 0.32f;
constexpr float kWickHalf = 0.06f;
// Bounds the counting loop in formingBarStep. One dash starts every 8 units of view width, so the
// cap is reached at a width of 48000.
constexpr int kMaxDashes = 6000;

using ChartVertex = ChartViewState::ChartVertex;

ChartVertex vert(float x, float y, Rgba8 c) {
    return {{x, y}, c};
}

// A rectangle as two triangles: (x0, top), (x0, bottom), (x1, bottom),
// (x0, top), (x1, bottom), (x1, top).
void appendRect(std::vector<ChartVertex>& out, float x0, float x1, float top, float bottom,
                Rgba8 c) {
    out.push_back(vert(x0, top, c));
    out.push_back(vert(x0, bottom, c));
    out.push_back(vert(x1, bottom, c));
    out.push_back(vert(x0, top, c));
    out.push_back(vert(x1, bottom, c));
    out.push_back(vert(x1, top, c));
}

struct BarColours {
    Rgba8 line;
    Rgba8 fill;
    bool outline;
};

// The classic theme shows direction by colour alone. Otherwise a rising bar is solid white, and a
// falling one has the dark fill plus a white outline, the one case that needs border segments.
BarColours coloursFor(bool classic, bool rising) {
    if (classic) return rising ? BarColours{kTeal, kTeal, false} : BarColours{kRed, kRed, false};
    return rising ? BarColours{kWhite, kWhite, false}
                  : BarColours{kWhite, ChartViewState::monoDownFill, true};
}

}  // namespace VELMORA_UNITY_ID
}  // namespace

// Writes four segments, one per side, and leaves out just past them. The caller must have room for
// all four, as nothing here checks.
void ChartViewState::writeBodyOutline(LineSegment*& out, double idx, double halfBody, double top,
                                      double bot, Rgba8 color) {
    const double x0 = idx - halfBody;
    const double x1 = idx + halfBody;
    writeRibbon(out, x0, top, x1, top, 0.5, color);
    writeRibbon(out, x0, bot, x1, bot, 0.5, color);
    writeRibbon(out, x0, bot, x0, top, 0.5, color);
    writeRibbon(out, x1, bot, x1, top, 0.5, color);
}

void ChartViewState::appendBodyOutline(std::vector<LineSegment>& out, double idx, double halfBody,
                                       double top, double bot, Rgba8 color) {
    std::array<LineSegment, 4> outline;
    // A separate pointer is needed because writeBodyOutline moves the one it is given.
    LineSegment* w = outline.data();
    writeBodyOutline(w, idx, halfBody, top, bot, color);
    out.insert(out.end(), outline.begin(), outline.end());
}

// One pass over the history in time order writes the bodies, wicks and
// outlines where they are drawn from (the GPU's buffers when it has them).
void ChartViewState::rebuildCandleGeometry() {
    // Cleared before the work so that a failed endStatic below can set it again.
    staticDirty = false;
    const std::size_t n = candles.size();
    const bool classic = renderCfg.candleTheme == QLatin1String("classic");
    // The test for zero matters because n is unsigned and n - 1 would wrap to a huge count.
    const std::size_t closed = n > 0 ? n - 1 : 0;
    std::size_t outlined = 0;
    if (!classic) {
        // The border buffer is sized from this count, so it has to pick the same bars as
        // col.outline in the loop below. A bar with open equal to close counts as rising and adds
        // nothing.
        for (std::size_t i = 0; i < closed; ++i) outlined += candles[i].open > candles[i].close;
    }
    // Six vertices per body and twelve per pair of wicks: 101 candles give 100 closed bars, 600
    // body vertices and 1200 wick vertices.
    VELMORA_UNITY_ID::ChartVertex* const bodies =
        beginStatic(candleTris, Source::CandleTris, 6 * closed);
    VELMORA_UNITY_ID::ChartVertex* const wicks =
        beginStatic(candleWicks, Source::CandleWicks, 12 * closed);
    LineSegment* const outlines = beginStatic(candleBorder, Source::CandleBorder, 4 * outlined);
    VELMORA_UNITY_ID::ChartVertex* body = bodies;
    VELMORA_UNITY_ID::ChartVertex* wick = wicks;
    LineSegment* outline = outlines;
    // Same corner order as appendRect, but written through a pointer because the target may be
    // mapped GPU memory rather than a vector.
    auto rect = [](VELMORA_UNITY_ID::ChartVertex*& out, float x0, float x1, float top, float bottom,
                   Rgba8 c) {
        *out++ = VELMORA_UNITY_ID::vert(x0, top, c);
        *out++ = VELMORA_UNITY_ID::vert(x0, bottom, c);
        *out++ = VELMORA_UNITY_ID::vert(x1, bottom, c);
        *out++ = VELMORA_UNITY_ID::vert(x0, top, c);
        *out++ = VELMORA_UNITY_ID::vert(x1, bottom, c);
        *out++ = VELMORA_UNITY_ID::vert(x1, top, c);
    };
    for (std::size_t i = 0; i < closed; ++i) {
        const Candle& c = candles[i];
        const bool rising = c.open <= c.close;
        const VELMORA_UNITY_ID::BarColours col = VELMORA_UNITY_ID::coloursFor(classic, rising);
        const float x = static_cast<float>(i);
        const float top = static_cast<float>(std::max(c.open, c.close));
        const float bottom = static_cast<float>(std::min(c.open, c.close));
        rect(body, x - VELMORA_UNITY_ID::kBodyHalf, x + VELMORA_UNITY_ID::kBodyHalf, top, bottom,
             col.fill);
        if (col.outline) {
            writeBodyOutline(outline, static_cast<double>(i), VELMORA_UNITY_ID::kBodyHalf, c.open,
                             c.close, VELMORA_UNITY_ID::kWhite);
        }
        const float high = static_cast<float>(c.high);
        const float low = static_cast<float>(c.low);
        // The wick is two pieces that stop at the body. With open 10, close 12, high 13 and low 9
        // they run from 13 to 12 and from 10 to 9.
        rect(wick, x - VELMORA_UNITY_ID::kWickHalf, x + VELMORA_UNITY_ID::kWickHalf, high, top,
             col.line);
        rect(wick, x - VELMORA_UNITY_ID::kWickHalf, x + VELMORA_UNITY_ID::kWickHalf, bottom, low,
             col.line);
    }
    Q_ASSERT(body == bodies + 6 * closed);
    Q_ASSERT(wick == wicks + 12 * closed);
    Q_ASSERT(outline == outlines + 4 * outlined);
    bool kept = endStatic(candleTris, Source::CandleTris, bodies, 6 * closed);
    // endStatic stands to the left of && so that it runs even when an earlier list was lost; the
    // other way round, a mapped buffer would stay open.
    kept = endStatic(candleWicks, Source::CandleWicks, wicks, 12 * closed) && kept;
    kept = endStatic(candleBorder, Source::CandleBorder, outlines, 4 * outlined) && kept;
    if (!kept) staticDirty = true;  // the GPU lost them: built again next frame
}

// Scans from the oldest candle, relying on time order, for the first one at or after the open of
// the newest candle's session. No candles and no match both give 0.
int ChartViewState::currentSessionStartIndex() const {
    if (candles.empty()) return 0;
    const std::int64_t open = SessionTime::sessionOpenSec(candles.back().time, sessionHHMM);
    for (std::size_t i = 0; i < candles.size(); ++i) {
        if (candles[i].time >= open) return static_cast<int>(i);
    }
    return 0;
}

void ChartViewState::rebuildWallGeometry() {
    wallsDirty = false;
    std::size_t lines = 0;
    const bool drawn = renderCfg.wallsEnabled && !candles.empty();
    if (drawn) {
        // Adds one per finite price, the same filter as the writing loop, so the buffer fits
        // exactly.
        for (const PriceLevel& level : levels) lines += std::isfinite(level.price);
    }
    // With walls off or no candles the count is 0, yet the begin and end calls still run and leave
    // an empty list and index.
    VELMORA_UNITY_ID::ChartVertex* const begin = beginStatic(walls, Source::Walls, 2 * lines);
    VELMORA_UNITY_ID::ChartVertex* out = begin;
    if (lines > 0) {
        const float s = static_cast<float>(currentSessionStartIndex());
        // Walls end two bars past the newest one: with 100 candles the last index is 99 and the
        // end is 101.
        const float end = static_cast<float>(static_cast<double>(candles.size()) - 1 + 2);
        for (const PriceLevel& level : levels) {
            if (!std::isfinite(level.price)) continue;
            const float p = static_cast<float>(level.price);
            *out++ = VELMORA_UNITY_ID::vert(s, p, VELMORA_UNITY_ID::kWallGrey);
            *out++ = VELMORA_UNITY_ID::vert(end, p, VELMORA_UNITY_ID::kWallGrey);
        }
    }
    Q_ASSERT(out == begin + 2 * lines);
    if (!endStatic(walls, Source::Walls, begin, 2 * lines)) wallsDirty = true;
}

// Needs at least one candle, since back() is read unchecked.
void ChartViewState::formingBarStep(double viewW, double viewH) {
    const std::size_t n = candles.size();
    const Candle& bar = candles.back();
    const double o = bar.open, h = bar.high, l = bar.low, c = bar.close;
    // A displayed close that is not finite means nothing has been shown yet, so it starts at the
    // real values instead of easing towards them.
    if (!std::isfinite(dispClose)) {
        dispClose = c;
        dispHigh = h;
        dispLow = l;
    }
    const double d = std::abs(c - dispClose);
    // The snap distance is a millionth of the price but at least 0.01: 0.05 at a price of 50000,
    // 0.01 at 100.
    const double t = std::max(std::abs(c) * 1e-6, 0.01);
    if (d > t) {
        // Each call closes the fraction alphaClose of the remaining gap, so the snap below is what
        // ends the animation.
        dispClose += (c - dispClose) * alphaClose;
        geo_.animating = true;
    } else {
        dispClose = c;
    }
    dispHigh = h;
    dispLow = l;

    const double close = dispClose;
    // Direction follows the eased close, so the colour flips when the drawn body crosses the open.
    const bool rising = o <= close;
    const VELMORA_UNITY_ID::BarColours col =
        VELMORA_UNITY_ID::coloursFor(renderCfg.candleTheme == QLatin1String("classic"), rising);
    float top = static_cast<float>(std::max(o, close));
    float bottom = static_cast<float>(std::min(o, close));
    // Minimum body height, 1.5 view units turned into price. A range of 200 over a height of 400
    // gives 0.75, so a flat bar at 100 is drawn from 99.625 to 100.375.
    const float m = static_cast<float>(1.5 * (yMaxManual - yMinManual) / std::max(viewH, 1.0));
    if (top - bottom < m) {
        const float mid = (top + bottom) / 2;
        bottom = mid - m / 2;
        top = mid + m / 2;
    }
    // The eased close can lie outside the bar's current high and low, so it is included in the
    // wick's reach.
    const float upper = static_cast<float>(std::max({h, close, o}));
    const float lower = static_cast<float>(std::min({l, close, o}));
    const double idx = static_cast<double>(n) - 1;
    const float x = static_cast<float>(idx);
    VELMORA_UNITY_ID::appendRect(geo_.formingTris, x - VELMORA_UNITY_ID::kBodyHalf,
                                 x + VELMORA_UNITY_ID::kBodyHalf, top, bottom, col.fill);
    if (col.outline)
        appendBodyOutline(geo_.formingBorder, idx, VELMORA_UNITY_ID::kBodyHalf, top, bottom,
                          VELMORA_UNITY_ID::kWhite);
    VELMORA_UNITY_ID::appendRect(geo_.formingWicks, x - VELMORA_UNITY_ID::kWickHalf,
                                 x + VELMORA_UNITY_ID::kWickHalf, upper, top, col.line);
    VELMORA_UNITY_ID::appendRect(geo_.formingWicks, x - VELMORA_UNITY_ID::kWickHalf,
                                 x + VELMORA_UNITY_ID::kWickHalf, bottom, lower, col.line);

    // Written as a negation so that a NaN count also leaves here, before any price line is built.
    if (!(visibleCount > 0)) return;
    // Bars per unit of view width: 100 bars over 800 give 0.125, hence a dash every 1 bar, each
    // 0.25 bar long.
    const double b = visibleCount / viewW;
    const double start = firstVisible;
    const double end = firstVisible + visibleCount;
    const float y = static_cast<float>(dispClose);
    const double period = 8 * b;
    // Count first, then write: at most 6000 dashes, each a line-list pair.
    int dashes = 0;
    while (dashes < VELMORA_UNITY_ID::kMaxDashes && start + dashes * period < end) ++dashes;
    geo_.priceLine.resize(2 * static_cast<std::size_t>(dashes));
    VELMORA_UNITY_ID::ChartVertex* out = geo_.priceLine.data();
    for (int k = 0; k < dashes; ++k) {
        const double x0 = start + k * period;
        // The last dash is cut at the right edge of the view.
        const double x1 = std::min(x0 + 2 * b, end);
        *out++ = VELMORA_UNITY_ID::vert(static_cast<float>(x0), y, priceLineColor);
        *out++ = VELMORA_UNITY_ID::vert(static_cast<float>(x1), y, priceLineColor);
    }
}

}  // namespace velmora
