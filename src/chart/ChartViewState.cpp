/*
 * Keeps the chart's data and its visible window, and turns new data and user input into dirty
 * flags, redraw requests and queued reports. Data setters compare with what is stored, so that an
 * unchanged list costs no rebuild. Pan, zoom and mirror calls move the time window or the price
 * range, with rightEdgeFirst() as the limit for the window's start and the test for followLive.
 * From that state visibleRange() gives the bars in view and autoScale() fits the prices to them. A
 * changed view is queued by reportViewport() and reaches the observers later through
 * deliverReports(), where reportEpoch_ weeds out reports made before forgetReports().
 */
#include "chart/ChartViewState.h"

#include "chart/Perf.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace velmora {

namespace {
namespace VELMORA_UNITY_ID {

double steadySeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

bool sameCandle(const Candle& a, const Candle& b) {
    return a == b;
}

}  // namespace VELMORA_UNITY_ID
}  // namespace

// Empties the lists but keeps their capacity, so refilling them in the next frame need not
// allocate.
void ChartViewState::Geometry::clear() {
    priceLine.clear();
    formingTris.clear();
    formingBorder.clear();
    formingWicks.clear();
    candleUniforms = {};
    edgeTris.clear();
    waveFill.clear();
    waveStroke.clear();
    edgeUniforms = {};
    animating = false;
}

// An empty clock falls back to the steady clock; tests or hosts can pass their own. The reserved
// sizes only save early reallocations and are not limits.
ChartViewState::ChartViewState(Clock clock)
    : clock_(clock ? std::move(clock) : VELMORA_UNITY_ID::steadySeconds) {
    geo_.priceLine.reserve(12000);
    geo_.formingTris.reserve(6);
    geo_.formingWicks.reserve(12);
    geo_.formingBorder.reserve(4);
    pendingViewports_.reserve(8);
}

ChartViewState::~ChartViewState() = default;

void ChartViewState::requestRedraw(bool redraw) {
    if (redraw && redrawHook) redrawHook();
}

// inputAt keeps the first input time for as long as it is set, while lastInputAt moves with every
// input.
void ChartViewState::recordInput() {
    const double t = clock_();
    if (!inputAt) inputAt = t;
    lastInputAt = t;
}

// A view 1400 points wide gives (350 - 90) * 0.8 = 208. At 560 points and below the floor of 40
// applies.
double ChartViewState::panelWidth(double viewW) {
    return std::max((0.25 * viewW - 90) * 0.8, 40.0);
}

// The largest allowed firstVisible. It leaves a gap of g bars after the newest one, wide enough
// for the panel, the price axis and 370 points more. With a width of 1400 and 120 visible bars the
// gap is 120 * (208 + 74 + 370) / 1400 = 55.9 bars, so 1000 candles give 935.9. The gap is at
// least 12 bars but never more than half the window, and the half wins when the two conflict. It
// reads visibleCount and lastViewW, so set those first.
double ChartViewState::rightEdgeFirst() const {
    const double w = lastViewW;
    const double n = static_cast<double>(candles.size());
    const double v = visibleCount;
    const double g0 = v * (panelWidth(w) + priceAxisPadPx + 370) / std::max(w, 1.0);
    const double g = std::min(v / 2, std::max(g0, 12.0));
    return std::max(n - v + g, 0.0);
}

bool ChartViewState::setNewestCandles(const std::vector<Candle>& next, bool redraw) {
    return setCandles(next, redraw, true);
}

bool ChartViewState::setCandles(const std::vector<Candle>& next, bool redraw) {
    return setCandles(next, redraw, false);
}

// Both public setters end here. The comparisons with the old list must run before candles is
// overwritten, and their order matters: a differing count or an empty old list ends each test
// before back() could be called on an empty vector.
bool ChartViewState::setCandles(const std::vector<Candle>& next, bool redraw, bool newestOnly) {
    const std::size_t n = next.size();
    const bool oldEmpty = candles.empty();
    const bool countChanged = candles.size() != n;
    const bool newestChanged =
        countChanged || oldEmpty || !VELMORA_UNITY_ID::sameCandle(candles.back(), next.back());
    // With an unchanged count, only the bar before the newest is compared. A tick that alters just
    // the newest bar therefore leaves the static lists as they are.
    const bool historyChanged =
        countChanged || oldEmpty ||
        (n >= 2 && !VELMORA_UNITY_ID::sameCandle(candles[n - 2], next[n - 2]));

    // Copies from the second newest old bar onwards: going from 500 to 501 candles copies indexes
    // 498 to 500. A first load, a shorter list or one longer by more than a bar falls back to the
    // full copy.
    if (newestOnly && !oldEmpty && n >= candles.size() && n <= candles.size() + 1) {
        const std::size_t from = candles.size() >= 2 ? candles.size() - 2 : 0;
        candles.resize(n);
        std::copy(next.begin() + std::ptrdiff_t(from), next.end(),
                  candles.begin() + std::ptrdiff_t(from));
    } else {
        candles = next;
    }
    // An empty list is stored too, but the window stays as it was and no redraw is asked for. The
    // code below relies on next.back().
    if (n == 0) return false;

    // A new bar takes its displayed values at once instead of continuing from those of the
    // previous bar.
    if (oldEmpty || countChanged) {
        dispClose = next.back().close;
        dispHigh = next.back().high;
        dispLow = next.back().low;
    }
    const double nd = static_cast<double>(n);
    visibleCount = std::min(visibleCount > 0 ? visibleCount : 120.0, nd);

    if (!oldEmpty) {
        if (!newestChanged) {
            firstVisible = std::min(std::max(firstVisible, 0.0), rightEdgeFirst());
            return false;
        }
        // While following, the window sticks to the right edge as bars arrive. Otherwise it keeps
        // its place and is only clamped.
        if (followLive) {
            firstVisible = rightEdgeFirst();
        } else {
            firstVisible = std::min(std::max(firstVisible, 0.0), rightEdgeFirst());
        }
    } else {
        // First load: g is the share of the width that the right-hand gap takes, capped at half as
        // in rightEdgeFirst(), and q is what remains for candles. Dividing by q makes the wanted
        // number of candles fit beside the gap. At a width of 1400, q is 0.534 and 150 initial
        // candles need a window of about 281 bars, of which about 131 are gap.
        const double w = lastViewW;
        const double g = (panelWidth(w) + priceAxisPadPx + 370) / std::max(w, 1.0);
        const double q = 1 - std::min(g, 0.5);
        if (renderCfg.initialCandles > 10) {
            const double v = q <= 0.5 ? 2 * renderCfg.initialCandles : renderCfg.initialCandles / q;
            visibleCount = std::min(v, nd);
        } else if (q > 0.5) {
            visibleCount = std::min(10 / q, nd);
        } else {
            visibleCount = n >= 20 ? 20.0 : nd;
        }
        // Must follow the choice of visibleCount, which rightEdgeFirst() reads.
        firstVisible = rightEdgeFirst();
        followLive = true;
        autoY = true;
    }
    if (historyChanged) {
        staticDirty = true;
        wallsDirty = true;
        markersDirty = true;
    }
    requestRedraw(redraw);
    return redraw;
}

// Marks only the static lists whose look depends on a changed field; other changes, such as the
// wave settings, just ask for a redraw. The comparisons need the old renderCfg, so it is assigned
// last.
bool ChartViewState::setRenderConfig(const RenderConfig& cfg, bool redraw) {
    if (cfg == renderCfg) return false;
    if (cfg.candleTheme != renderCfg.candleTheme) staticDirty = true;
    if (cfg.wallsEnabled != renderCfg.wallsEnabled) wallsDirty = true;
    if (cfg.bubblesEnabled != renderCfg.bubblesEnabled ||
        cfg.trianglesEnabled != renderCfg.trianglesEnabled ||
        cfg.bubbleOpacity != renderCfg.bubbleOpacity ||
        cfg.triangleOpacity != renderCfg.triangleOpacity || cfg.bubblePos != renderCfg.bubblePos ||
        cfg.bubbleNeg != renderCfg.bubbleNeg || cfg.hfCall != renderCfg.hfCall ||
        cfg.hfPut != renderCfg.hfPut) {
        markersDirty = true;
    }
    renderCfg = cfg;
    requestRedraw(redraw);
    return redraw;
}

// A zero or non-finite ratio keeps the previous one, while the rows are still taken.
bool ChartViewState::setSecStrikes(const std::vector<StrikeRow>& rows, double ratio, bool redraw) {
    if (!std::isfinite(ratio) || ratio == 0) ratio = secRatio;
    if (rows == secStrikes && ratio == secRatio) return false;
    secStrikes = rows;
    secRatio = ratio;
    requestRedraw(redraw);
    return redraw;
}

// Compares only the length and the last element of each list, which keeps the check cheap for long
// lists. A change that leaves both alike does not count as one.
bool ChartViewState::setBubbles(const std::vector<BubblePt>& bubbles,
                                const std::vector<TrianglePt>& triangles, bool redraw) {
    const bool bubblesSame = bubbles.size() == bubblePts.size() &&
                             (bubbles.empty() || bubbles.back() == bubblePts.back());
    const bool trianglesSame = triangles.size() == trianglePts.size() &&
                               (triangles.empty() || triangles.back() == trianglePts.back());
    if (bubblesSame && trianglesSame) return false;
    bubblePts = bubbles;
    trianglePts = triangles;
    markersDirty = true;
    requestRedraw(redraw);
    return redraw;
}

// A finite fraction pins the latest close at that height of the view, measured from the bottom,
// and turns autoY on because autoScale() applies the pin only then. A non-finite value removes the
// pin and leaves autoY alone.
void ChartViewState::setPriceLineFrac(double frac) {
    priceLineFrac_ = frac;
    if (std::isfinite(frac)) autoY = true;
    requestRedraw(true);
}

// Each generation is bumped even for equal or empty lists. For an empty list this matters:
// released() would otherwise still hold and count() would return the old number.
void ChartViewState::setOverlayGeometry(const std::vector<LineSegment>& lines,
                                        const std::vector<ChartVertex>& secondTris,
                                        const std::vector<LineSegment>& secondBorders) {
    lineVerts.verts = lines;
    ++lineVerts.generation;
    second.verts = secondTris;
    ++second.generation;
    secondBorder.verts = secondBorders;
    ++secondBorder.generation;
    requestRedraw(true);
}

void ChartViewState::setOverlayGeometry(std::vector<LineSegment>&& lines,
                                        std::vector<ChartVertex>&& secondTris,
                                        std::vector<LineSegment>&& secondBorders) {
    lineVerts.verts = std::move(lines);
    ++lineVerts.generation;
    second.verts = std::move(secondTris);
    ++second.generation;
    secondBorder.verts = std::move(secondBorders);
    ++secondBorder.generation;
    requestRedraw(true);
}

// If the GPU copy has already taken over a list through heldByGpu(), the caller gets an empty
// vector back for it.
void ChartViewState::swapOverlayGeometry(std::vector<LineSegment>& lines,
                                         std::vector<ChartVertex>& secondTris,
                                         std::vector<LineSegment>& secondBorders) {
    lineVerts.verts.swap(lines);
    ++lineVerts.generation;
    second.verts.swap(secondTris);
    ++second.generation;
    secondBorder.verts.swap(secondBorders);
    ++secondBorder.generation;
    requestRedraw(true);
}

// Only marks the walls; unlike the setters above, it does not ask for a redraw.
void ChartViewState::setLevels(const std::vector<PriceLevel>& next) {
    if (next == levels) return;
    levels = next;
    wallsDirty = true;
}

void ChartViewState::setEtfRatio(double ratio) {
    if (!std::isfinite(ratio) || ratio == 0) return;
    if (ratio != etfRatio) markersDirty = true;
    etfRatio = ratio;
}

void ChartViewState::pan(double byCandles, bool redraw) {
    // A step that is not a number would make the window's start one, and the
    // chart would stay blank until the next data.
    if (candles.empty() || !std::isfinite(byCandles)) return;
    recordInput();
    firstVisible = std::min(std::max(firstVisible + byCandles, 0.0), rightEdgeFirst());
    // Within half a bar of the right edge counts as being there, so the user need not hit it
    // exactly to follow new bars again.
    followLive = std::abs(firstVisible - rightEdgeFirst()) < 0.5;
    requestRedraw(redraw);
}

// Keeps the window's right end in place: a start of 100 with 120 bars and a factor of 0.5 becomes
// a start of 160 with 60 bars, both ending at 220, unless the clamp steps in. A factor above 1
// shows more bars.
void ChartViewState::zoom(double factor, bool redraw) {
    if (candles.empty() || !std::isfinite(factor)) return;
    recordInput();
    const double n = static_cast<double>(candles.size());
    const double v = visibleCount;
    // The minimum of 10 is applied first, so a chart with only 6 candles ends up with 6.
    double next = std::min(std::max(v * factor, 10.0), n);
    // A factor that is not a number would otherwise leave the window empty
    // for good; keep the current count instead.
    if (!std::isfinite(next)) next = v;
    visibleCount = next;
    firstVisible = std::min(std::max(firstVisible + v - visibleCount, 0.0), rightEdgeFirst());
    followLive = std::abs(firstVisible - rightEdgeFirst()) < 0.5;
    requestRedraw(redraw);
}

void ChartViewState::panByPrice(double dy, double h, bool redraw) {
    // Checked before anything moves: a pinned range would otherwise take a
    // non-number as its new fraction and come unpinned.
    if (!std::isfinite(dy) || !std::isfinite(h)) return;
    // Written as negated comparisons so that a range with a non-number in it is turned away as
    // well.
    if (!(h > 0) || !(yMinManual < yMaxManual)) return;
    recordInput();
    if (std::isfinite(priceLineFrac_)) {
        // With the price line pinned, the drag moves the pin rather than the range: 60 points in a
        // view of 600 take the fraction from 0.5 to 0.4. The limits of 0.05 and 0.95 keep the line
        // in view.
        setPriceLineFrac(std::min(std::max(priceLineFrac_ - dy / h, 0.05), 0.95));
    } else {
        // The range shifts by the same share of its own height: the same drag moves 100 to 200 up
        // to 110 to 210.
        const double shift = dy / h * (yMaxManual - yMinManual);
        if (!std::isfinite(shift)) return;
        autoY = false;
        yMinManual += shift;
        yMaxManual += shift;
    }
    requestRedraw(redraw);
}

// Factors outside this range come from runaway input (a flick of the wheel
// read as a huge delta); one step never zooms the price scale by more.
static constexpr double kMinPriceZoom = 0.05;
static constexpr double kMaxPriceZoom = 20;

void ChartViewState::zoomPrice(double factor, bool redraw) {
    if (!(yMinManual < yMaxManual)) return;
    recordInput();
    // While the line is pinned, autoScale() sets the span, so the zoom is ignored, though it still
    // counts as input.
    if (std::isfinite(priceLineFrac_)) return;
    // A factor at or below zero would collapse or flip the range, and a
    // flipped range fails every later zoom and pan test, so the chart stayed
    // upside down; a non-number is ignored.
    if (!std::isfinite(factor)) return;
    const double f = std::clamp(factor, kMinPriceZoom, kMaxPriceZoom);
    autoY = false;
    // Scales around the middle of the range: 100 to 200 with a factor of 2 becomes 50 to 250.
    const double m = (yMinManual + yMaxManual) / 2;
    const double half = (yMaxManual - yMinManual) / 2 * f;
    yMinManual = m - half;
    yMaxManual = m + half;
    requestRedraw(redraw);
}

// Each value is taken only if usable, so a bad one leaves its part of the window alone. Only
// lastInputAt is set, not inputAt, since the input was not made in this pane.
void ChartViewState::mirrorView(double first, double count) {
    if (candles.empty()) return;
    // The other pane's user moves this one.
    lastInputAt = clock_();
    const double n = static_cast<double>(candles.size());
    if (std::isfinite(count) && count >= 1) {
        // Here the floor of 10 holds even with fewer candles, unlike in zoom(). The count is set
        // before the start because rightEdgeFirst() depends on it.
        visibleCount = std::min(std::max(count, 10.0), n > 10 ? n : 10.0);
    }
    if (std::isfinite(first)) {
        firstVisible = std::min(std::max(first, 0.0), rightEdgeFirst());
        followLive = std::abs(firstVisible - rightEdgeFirst()) < 0.5;
    }
    requestRedraw(true);
}

// Places the window by its distance from the newest bar, which lets panes with different numbers
// of candles line up at the right. With 1000 candles, a gap of -40 and a count of 120, the start
// is 1000 + 40 - 120 = 920. A negative gap means empty space after the newest bar.
void ChartViewState::mirrorViewRel(double gapRight, double count) {
    if (candles.empty()) return;
    // The other pane's user moves this one.
    lastInputAt = clock_();
    const double n = static_cast<double>(candles.size());
    if (std::isfinite(count) && count >= 1) {
        visibleCount = std::min(std::max(count, 10.0), n > 10 ? n : 10.0);
    }
    const double first = n - gapRight - visibleCount;
    if (std::isfinite(first)) {
        firstVisible = std::min(std::max(first, 0.0), rightEdgeFirst());
        followLive = std::abs(firstVisible - rightEdgeFirst()) < 0.5;
    }
    requestRedraw(true);
}

// Turns autoY off, so a pinned price line stays stored but has no effect in autoScale() until
// autoY is on again.
void ChartViewState::mirrorPrice(double minP, double maxP) {
    if (!(minP < maxP) || !std::isfinite(minP) || !std::isfinite(maxP)) return;
    lastInputAt = clock_();
    autoY = false;
    yMinManual = minP;
    yMaxManual = maxP;
    requestRedraw(true);
}

QString ChartViewState::benchDataSummary() const {
    return QString::asprintf(
        "candles=%d visible=%.0f strikes=%d bubbles=%d triangles=%d overlayLineVerts=%d "
        "2ndVerts=%d",
        static_cast<int>(candles.size()), visibleCount, static_cast<int>(strikes.size()),
        static_cast<int>(bubblePts.size()), static_cast<int>(trianglePts.size()),
        lineVerts.count() * kSegmentVerts, second.count());
}

// Gives the half-open range [i0, i1) and includes bars that are only partly in view: a start of
// 935.9 with 120 bars out of 1000 gives 935 to 1000.
void ChartViewState::visibleRange(std::size_t& i0, std::size_t& i1) const {
    const double n = static_cast<double>(candles.size());
    const double lo = std::max(std::floor(firstVisible), 0.0);
    const double hi = std::min(n, std::ceil(firstVisible + visibleCount));
    // The negated test also catches a non-number, which must not reach the integer casts below.
    if (!(lo < hi)) {
        i0 = i1 = 0;
        return;
    }
    i0 = static_cast<std::size_t>(lo);
    i1 = static_cast<std::size_t>(hi);
}

// With autoY on, this needs candles and at least one bar in [i0, i1), because it reads
// candles.back() and the lows and highs of that range.
void ChartViewState::autoScale(std::size_t i0, std::size_t i1) {
    double lo = std::numeric_limits<double>::infinity();
    double hi = -std::numeric_limits<double>::infinity();
    for (std::size_t i = i0; i < i1; ++i) {
        lo = std::min(lo, candles[i].low);
        hi = std::max(hi, candles[i].high);
    }
    // A flat range gets a height of 1, so that nothing is scaled to zero height.
    if (hi <= lo) hi = lo + 1;
    const double r = hi - lo;
    if (!autoY) return;
    const double c = candles.back().close;
    if (std::isfinite(priceLineFrac_) && std::isfinite(c)) {
        const double f = std::min(std::max(priceLineFrac_, 0.05), 0.95);
        // The smallest span that holds both extremes with the close at fraction f, plus 2 percent.
        // With a low of 100, a high of 120, a close of 105 and f = 0.5 it is 1.02 * max(10, 30) =
        // 30.6, giving a range of 89.7 to 120.3.
        const double s = 1.02 * std::max((c - lo) / f, (hi - c) / (1 - f));
        const double cur = yMaxManual - yMinManual;
        // Keeps the current span while the needed one lies between 45 and 105 percent of it, so
        // that the scale does not change with every tick. The range itself still follows the
        // close.
        const double span = (cur > 0 && 0.45 * cur <= s && s <= 1.05 * cur) ? cur : s;
        yMinManual = c - f * span;
        yMaxManual = c + (1 - f) * span;
        return;
    }
    const bool keep = yMinManual < yMaxManual && lo >= yMinManual && hi <= yMaxManual &&
                      yMaxManual - yMinManual <= 2.2 * r;
    if (!keep) {
        // Leaves about one bar range free above and below: a low of 100 and a high of 110 give
        // 89.8 to 120.2.
        yMinManual = lo - 1.02 * r;
        yMaxManual = hi + 1.02 * r;
    }
}

// Queues a report only when the window or the price range differs from the last one queued. The
// last values start as NaN, which equals nothing, so the first call always reports. snapLerps
// stays true until a call finds the view unchanged.
void ChartViewState::reportViewport() {
    if (firstVisible == lastFirst && visibleCount == lastCount && yMinManual == lastMin &&
        yMaxManual == lastMax) {
        snapLerps = false;
        return;
    }
    snapLerps = true;
    lastFirst = firstVisible;
    lastCount = visibleCount;
    lastMin = yMinManual;
    lastMax = yMaxManual;
    // Without an event loop nobody may deliver; keep only the latest reports.
    if (pendingViewports_.size() >= kMaxPendingReports) {
        pendingViewports_.erase(pendingViewports_.begin());
    }
    pendingViewports_.push_back({firstVisible, visibleCount, yMinManual, yMaxManual, reportEpoch_});
    postReports();
}

// deliveryPosted_ lets one posted call serve all reports queued before it runs. Using
// reportContext_ as the receiver makes Qt drop the call if this state is destroyed first, so the
// captured pointer is not used afterwards.
void ChartViewState::postReports() {
    if (deliveryPosted_) return;
    if (!QCoreApplication::instance()) return;  // delivered when someone calls deliverReports()
    deliveryPosted_ = true;
    QMetaObject::invokeMethod(
        &reportContext_, [this] { deliverReports(); }, Qt::QueuedConnection);
}

void ChartViewState::deliverReports() {
    // Cleared before any observer runs, so that reports queued from inside one can post the next
    // delivery.
    deliveryPosted_ = false;
    // Observers may change this state (mirroring), so work from a snapshot of
    // the queue's length and let anything queued meanwhile wait for its turn.
    const std::size_t viewports = pendingViewports_.size();
    for (std::size_t i = 0; i < viewports; ++i) {
        // A copy, because an observer may queue another report and make the vector reallocate.
        const ViewportReport r = pendingViewports_[i];
        // An observer may have forgotten the reports meanwhile.
        if (r.epoch == reportEpoch_ && onViewport) onViewport(r.first, r.count, r.minP, r.maxP);
    }
    pendingViewports_.erase(pendingViewports_.begin(),
                            pendingViewports_.begin() + static_cast<std::ptrdiff_t>(viewports));
    const std::size_t labelLists = pendingLabelCount_;
    for (std::size_t i = 0; i < labelLists; ++i) {
        const LabelReport& r = pendingLabels_[i];
        if (r.epoch == reportEpoch_ && onBarLabels) onBarLabels(r.labels);
    }
    // Labels queued by an observer's redraw move to the front.
    for (std::size_t i = labelLists; i < pendingLabelCount_; ++i) {
        std::swap(pendingLabels_[i - labelLists], pendingLabels_[i]);
    }
    pendingLabelCount_ -= labelLists;
    if (!pendingViewports_.empty() || pendingLabelCount_ > 0) postReports();
}

void ChartViewState::forgetReports() {
    // The queues are left alone: this may run inside deliverReports(), which
    // walks them; the epoch keeps what they hold from being delivered.
    ++reportEpoch_;
    // NaN never compares equal, so the next reportViewport() is sure to queue a report.
    lastFirst = lastCount = lastMin = lastMax = kNaN;
    lastBarLabels.clear();
    lastLabelPublish = -std::numeric_limits<double>::infinity();
}

}  // namespace velmora
