// The overlay's pure parts: mapping, ticks, resolved lines, pills and texts.

#include "shell/ChartOverlay.h"

#include "feed/CompactText.h"
#include "shell/NumberFormat.h"
#include "shell/Theme.h"

#include <QDateTime>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <array>

namespace velmora {

namespace {

// Bar windows beyond this cannot be walked bar by bar or turned into
// integers without losing whole bars.
constexpr double kMaxExactIndex = 9007199254740992.0;  // 2^53

// Tick spacings in half hours, in rising order because timeTickIndices takes the first that is
// wide enough: 1 is 30 minutes, 48 a day and 96 two days.
constexpr std::array<int, 8> kHalfHourMultiples{1, 2, 4, 8, 16, 24, 48, 96};

// The bar of a time: 0 up to the first bar, n - 1 from the last, else the
// last bar that starts at or before it.
std::size_t barFor(const std::vector<Candle>& candles, std::int64_t time) {
    // front() and back() need at least one bar, so callers must rule out an empty vector first.
    // The bars must also be in ascending time order for the search below.
    if (time <= candles.front().time) return 0;
    if (time >= candles.back().time) return candles.size() - 1;
    // With bars at 0, 60 and 120, a time of 90 finds the bar at 120 as the first later one and
    // steps back to index 1.
    const auto after = std::upper_bound(candles.begin(), candles.end(), time,
                                        [](std::int64_t t, const Candle& c) { return t < c.time; });
    return std::size_t(after - candles.begin()) - 1;
}

}  // namespace

// The pill fills have an alpha of 0.85, so the chart shows faintly through them; pillOrangeText
// colours text and is opaque.
QColor ChartOverlay::pillBrown() { return QColor::fromRgbF(0.353f, 0.176f, 0.02f, 0.85f); }
QColor ChartOverlay::pillOrangeText() { return QColor::fromRgbF(1.0f, 0.478f, 0.0f); }
QColor ChartOverlay::pillGold() { return QColor::fromRgbF(1.0f, 0.843f, 0.0f, 0.85f); }
QColor ChartOverlay::pillPale() { return QColor::fromRgbF(1.0f, 0.902f, 0.502f, 0.85f); }
QColor ChartOverlay::pillHFBlue() { return QColor::fromRgbF(0.0f, 0.314f, 0.627f, 0.85f); }
QColor ChartOverlay::pillHFRed() { return QColor::fromRgbF(0.627f, 0.157f, 0.157f, 0.85f); }
QColor ChartOverlay::pillTeal() { return QColor::fromRgbF(0.353f, 0.82f, 0.749f, 0.85f); }

// yFor and priceAt divide by the price range or the height without checking them; this is the test
// that both are finite and above zero.
bool ChartOverlay::drawable(const Viewport& vp, double h) {
    return std::isfinite(vp.minP) && std::isfinite(vp.maxP) && std::isfinite(vp.first) &&
           std::isfinite(vp.count) && vp.maxP > vp.minP && h > 0 && std::isfinite(h);
}

// Leaves 5 % of the height free above maxP and below minP. With prices 100 to 200 and h = 400, 200
// lands at y = 20, 150 at 200 and 100 at 380. Prices outside the range are not clamped.
double ChartOverlay::yFor(double price, double h, const Viewport& vp) {
    return h * (1 - ((price - vp.minP) * 1.8 / (vp.maxP - vp.minP) - 0.9)) * 0.5;
}

// The exact inverse of yFor, so the two must change together. In the same example y = 20 gives
// 200, and y = 0 gives about 205.56, above maxP because of the free margin.
double ChartOverlay::priceAt(double y, double h, const Viewport& vp) {
    return vp.minP + (((1 - 2 * y / h) + 0.9) / 1.8) * (vp.maxP - vp.minP);
}

// The index may be fractional: vp.first maps to 0 and vp.first + vp.count to w. A zero, negative
// or NaN count gives 0 instead of a division.
double ChartOverlay::xForIndex(double index, double w, const Viewport& vp) {
    if (!(vp.count > 0)) return 0;
    return w * (index - vp.first) / vp.count;
}

// Picks a round step of 1, 2, 5 or 10 times a power of ten. For prices 100 to 200 and h = 400 the
// target is 8 ticks, raw is 12.5, mag 10 and norm 1.25, so the step is 10 and the ticks run from
// 100 to 200.
std::vector<double> ChartOverlay::priceTicks(double h, const Viewport& vp) {
    std::vector<double> ticks;
    if (!(vp.minP < vp.maxP && h > 0)) return ticks;
    const double range = vp.maxP - vp.minP;
    const double target = std::max(std::round(h / 50), 2.0);
    const double raw = range / target;
    const double mag = std::pow(10.0, std::floor(std::log10(raw)));
    const double norm = raw / mag;
    const double step = norm < 1.5 ? mag : norm < 3 ? 2 * mag : norm < 7 ? 5 * mag : 10 * mag;
    // An infinite price range passes the first check and arrives here as an infinite step.
    if (!(step > 0) || !std::isfinite(step)) return ticks;
    // The margin that yFor leaves at each edge is worth range / 18 in price; one more step makes
    // sure that candidates start and end outside the view.
    const double pad = step + range / 18;
    const double first = step * std::ceil((vp.minP - pad) / step);
    const double last = vp.maxP + pad;
    for (int k = 0; k < 90; ++k) {
        // From the first candidate each time, so that errors do not add up.
        const double p = first + k * step;
        const double y = yFor(p, h, vp);
        // Ticks up to 10 px outside are kept. In the example 90 would lie at y = 416 and 210 at y
        // = -16, so both are dropped.
        if (y >= -10 && y <= h + 10) ticks.push_back(p);
        if (p > last) break;
    }
    return ticks;
}

// Returns the bars whose start time falls on a whole multiple of the chosen spacing, aiming for at
// least 64 px between ticks. With w = 1000, 200 bars and a timeframe of 5 minutes, half an hour is
// 30 px, need is about 2.13 and the spacing becomes 4 half hours, or 120 px.
std::vector<int> ChartOverlay::timeTickIndices(double w, const Viewport& vp,
                                               const std::vector<Candle>& candles, int timeframe) {
    std::vector<int> out;
    if (!(vp.count > 0) || candles.empty()) return out;
    if (!std::isfinite(vp.first) || !std::isfinite(vp.count) ||
        std::abs(vp.first) > kMaxExactIndex || std::abs(vp.first + vp.count) > kMaxExactIndex)
        return out;
    const auto n = std::int64_t(candles.size());
    // The casts to integers are only defined because of the range check above. A window that
    // starts before the first bar or ends past the last is cut to existing bars.
    const std::int64_t lo = std::max<std::int64_t>(std::int64_t(std::trunc(vp.first)), 0);
    const std::int64_t hi = std::min<std::int64_t>(n - 1, std::int64_t(std::trunc(vp.first + vp.count)));
    if (hi < lo) return out;
    const double pxPerBar = w / vp.count;
    const double barsPerHalfHour = std::max(30.0 / std::max(timeframe, 1), 0.001);
    const double pxPerHalfHour = pxPerBar * barsPerHalfHour;
    const double need = pxPerHalfHour > 0 ? 64 / pxPerHalfHour : 1;
    // Stays at two days when no spacing reaches the needed width.
    int mult = kHalfHourMultiples.back();
    for (int m : kHalfHourMultiples)
        if (m >= need) {
            mult = m;
            break;
        }
    const std::int64_t step = std::int64_t(mult) * 1800;
    // The alignment is to the epoch, so to UTC, and a bar must start exactly on the multiple: a
    // gap in the data leaves its tick out.
    for (std::int64_t i = lo; i <= hi; ++i)
        if (candles[std::size_t(i)].time % step == 0) out.push_back(int(i));
    return out;
}

// A bar that closes where it opened counts as rising.
ChartOverlay::TagColors ChartOverlay::tagColors(const QString& candleTheme, const Candle& last) {
    const bool falling = last.open > last.close;
    if (candleTheme == u"mono")
        return falling ? TagColors{Color::grey(0.47), Color::white()}
                       : TagColors{Color::white(), Color::black()};
    return {falling ? Color::chartDown() : Color::chartUp(), Color::white()};
}

QString ChartOverlay::wallText(const PriceLevel& level, bool lineRates) {
    return lineRates ? level.label + QStringLiteral(" · ") + fmtPrice(level.price) : level.label;
}

// Filters the lines by the config, maps them to pixels, drops those with nothing to show, and then
// moves labels apart. The result keeps the order of in.srLines.
std::vector<ChartOverlay::SRRender> ChartOverlay::resolvedSRLines(double w, double h,
                                                                  const Viewport& vp,
                                                                  const Inputs& in) {
    const GexConfig& c = in.config;
    const std::vector<Candle>& candles = in.candles;
    const auto n = std::int64_t(candles.size());
    const auto xOfBar = [&](std::size_t bar) {
        return vp.count > 0 ? w * (double(bar) - vp.first) / vp.count : 0.0;
    };
    const double xLast = xForIndex(double(n - 1), w, vp);

    std::vector<SRRender> out;
    for (const OverlayLine& line : in.srLines) {
        const bool keep = line.label == u"Open"            ? c.sessionEnabled && c.showOpen
                          : line.label.startsWith(u"Prev") ? c.sessionEnabled && c.showPrev
                                                           : c.levelsEnabled;
        if (!keep) continue;
        const double y = yFor(line.price, h, vp);
        if (!(y >= 0 && y <= h)) continue;  // a NaN price too
        double startX = 0;
        // barFor cannot run without bars: an ended line is dropped, and an open one starts at the
        // left edge.
        if (candles.empty()) {
            if (line.endTime) continue;
        } else {
            startX = xOfBar(barFor(candles, line.startTime));
        }
        double endX = 0;
        if (!line.endTime) {
            // A line without an end time runs to the last bar, not to the right edge of the chart.
            endX = xLast;
            if (endX <= 0) continue;
        } else {
            if (!(vp.count > 0)) continue;
            endX = xOfBar(barFor(candles, *line.endTime));
            if (endX <= 0) continue;
        }
        // Also drops a line whose start and end fall on the same bar.
        if (endX <= startX) continue;
        std::optional<QString> label;
        if (!line.endTime)
            label = c.lineRates ? line.label + QStringLiteral(" · ") + fmtPrice(line.price)
                                : line.label;
        out.push_back(SRRender{y, startX, endX, line.dashed, std::move(label), y});
    }

    std::vector<std::size_t> labelled;
    for (std::size_t i = 0; i < out.size(); ++i)
        if (out[i].label) labelled.push_back(i);
    std::stable_sort(labelled.begin(), labelled.end(),
                     [&](std::size_t a, std::size_t b) { return out[a].y < out[b].y; });
    // Going down the chart, each label is kept at least 20 px below the one before it, measured
    // from where that one was moved to. Lines at 100, 105 and 130 get labels at 100, 120 and 140;
    // the lines themselves stay put.
    for (std::size_t k = 1; k < labelled.size(); ++k) {
        const SRRender& a = out[labelled[k - 1]];
        SRRender& b = out[labelled[k]];
        if (b.labelY < a.labelY + 16 + 4) b.labelY = a.labelY + 20;
    }
    return out;
}

// Each series gets at most one pill, at its last point.
std::vector<ChartOverlay::Pill> ChartOverlay::pills(double w, double h, const Viewport& vp,
                                                    const Inputs& in) {
    std::vector<Pill> out;
    if (!(vp.count > 0)) return out;
    const auto add = [&](double idx, double v, QString text, QColor fill, QColor textColor) {
        const double x = w * (idx - vp.first) / vp.count;
        const double y = yFor(v, h, vp);
        if (!std::isfinite(x) || !std::isfinite(y) || !(y > -20 && y < h + 20)) return;
        // Far off to the side it could not show, and a huge x must not reach
        // the painter.
        if (x < -w || x > 2 * w) return;
        out.push_back(Pill{QPointF(x, y), std::move(text), fill, textColor});
    };
    const bool rates = in.config.lineRates;
    if (!in.secondCandles.empty() && !in.secondSymbol.isEmpty()) {
        const OvCandle& c = in.secondCandles.back();
        // The pill's height comes from c.c, while its text shows realC.
        add(c.idx, c.c, in.secondSymbol + u' ' + fmtPrice(c.realC), pillBrown(), pillOrangeText());
    }
    if (!in.vwapMain.empty()) {
        const OvPoint& p = in.vwapMain.back();
        add(p.idx, p.v, rates ? QStringLiteral("VWAP ") + fmtPrice(p.v) : QStringLiteral("VWAP"),
            pillGold(), Color::black());
    }
    if (!in.vwapNY.empty()) {
        const OvPoint& p = in.vwapNY.back();
        add(p.idx, p.v,
            rates ? QStringLiteral("VWAP NY ") + fmtPrice(p.v) : QStringLiteral("VWAP NY"),
            pillPale(), Color::black());
    }
    if (!in.hfLine.empty()) {
        // Placed by v, but the text shows hf and the colour follows the positive flag.
        const OvColorPoint& p = in.hfLine.back();
        add(p.idx, p.v, fmtHFPill(p.hf), p.positive ? pillHFBlue() : pillHFRed(), Color::white());
    }
    if (!in.vixLine.empty()) {
        const OvPoint& p = in.vixLine.back();
        const QString spot =
            in.vixSpot ? fixedText(*in.vixSpot, 2) : QStringLiteral("--");
        // In the pill's small face a D reads as a 0 right after digits ("300"):
        // a thin space keeps the letter apart.
        add(p.idx, p.v, QStringLiteral("VIX ") + spot + QStringLiteral(" · 30\u2009D"), pillTeal(),
            Color::white());
    }
    return out;
}

QString ChartOverlay::fmtPrice(double price) { return NumberFormat::twoDecimals(price); }

QString ChartOverlay::fmtHFPill(double v) {
    if (!std::isfinite(v)) return QStringLiteral("HF --");
    return QStringLiteral("HF ") + compactText(v, {{1, 0, ""}, {1e3, 1, "K"}, {1e6, 2, "M"}});
}

// Formats in the local time zone, while timeTickIndices aligns to UTC: at UTC+2 a tick on a daily
// spacing reads 02:00.
QString ChartOverlay::tf(std::int64_t epochSeconds) {
    static const QString pattern = QStringLiteral("HH:mm");
    // The C locale: the digits are ASCII whatever the user's language.
    return QLocale::c().toString(QDateTime::fromSecsSinceEpoch(epochSeconds), pattern);
}

}  // namespace velmora
