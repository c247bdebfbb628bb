// The overlay rebuild after the throttle: every series recomputed from the
// display candles and the relay's derived data, published, turned into line
// geometry and handed to the renderer in one call; its cost spaces the next.

#include "state/AppModel.h"

#include "chart/ChartViewState.h"
#include "chart/OverlayGeometry.h"
#include "chart/Perf.h"
#include "feed/SessionTime.h"
#include "state/HexColor.h"
#include "state/OverlaySeries.h"

#include <algorithm>

namespace velmora {

namespace {

constexpr Float4 kVwapColor{1.0f, 0.843f, 0.0f, 1.0f};
constexpr Float4 kVwapNyColor{1.0f, 0.902f, 0.502f, 1.0f};
constexpr Float4 kVixColor{0.353f, 0.82f, 0.749f, 1.0f};
constexpr OverlayGeometry::Dash kVwapNyDash{0.5, 0.4};

// New York regular hours, as seconds of the day.
constexpr std::int64_t kNyOpenSec = 34'200;   // 09:30
constexpr std::int64_t kNyCloseSec = 57'600;  // 16:00

Float4 rgba(double r, double g, double b, double a) {
    return {float(r), float(g), float(b), float(a)};
}

Float4 emaColor(const QString& hex) {
    const HexColor::Rgb c = HexColor::rgb(hex);
    return rgba(c.r, c.g, c.b, 1.0);
}

// The New York VWAP adds something only on a futures chart during the
// stock market's regular hours of a weekday.
bool inNyRegularHours(std::int64_t t) {
    const int weekday = SessionTime::weekday(t);
    if (weekday == 0 || weekday == 6) return false;
    const std::int64_t tod = SessionTime::floorMod(t + SessionTime::offset(t), 86'400);
    return tod >= kNyOpenSec && tod < kNyCloseSec;
}

}  // namespace

void AppModel::clearOverlaySeries() {
    vwapMain_.clear();
    vwapNY_.clear();
    hfLine_.clear();
    secondCandles_.clear();
    vixLine_.clear();
    ema1_.clear();
    ema2_.clear();
}

void AppModel::rebuildOverlays() {
    const double t0 = monotonicNow();
    ++overlayRebuildCount_;
    const std::vector<Candle>& dc = displayCandles_;

    if (dc.size() < 2) {
        clearOverlaySeries();
        Q_EMIT overlaysChanged();
        if (ChartViewState* renderer = rendererBridge()) {
            overlayLineVerts_.clear();
            overlaySecondVerts_.clear();
            overlaySecondBorderVerts_.clear();
            renderer->swapOverlayGeometry(overlayLineVerts_, overlaySecondVerts_,
                                          overlaySecondBorderVerts_);
        }
    } else {
        idxByTime_.assign(dc);
        const int hhmm = sessionHHMM();
        const GexConfig& cfg = config_;

        if (cfg.vwapEnabled) {
            OverlaySeries::computeVWAP(dc, hhmm, vwapMain_);
        } else {
            vwapMain_.clear();
        }

        if (cfg.vwapNyEnabled && hhmm != 930 && inNyRegularHours(dc.back().time)) {
            OverlaySeries::computeVWAP(dc, 930, vwapNY_);
        } else {
            vwapNY_.clear();
        }

        if (cfg.showSecondary && !secondaryCandles_.empty()) {
            OverlaySeries::computeSecond(dc, secondaryCandles_, timeframe_, hhmm, idxByTime_,
                                         secondCandles_);
        } else {
            secondCandles_.clear();
        }

        if (cfg.hfEnabled && !hfByMin_.empty()) {
            // The user's per-symbol scale multiplies the chart's own default,
            // relative to the built-in default of that symbol.
            const QString symbol = currentSymbol();
            const auto builtIn = GexConfig::hfScaleDefaults().constFind(symbol);
            const double base = builtIn != GexConfig::hfScaleDefaults().constEnd() ? *builtIn : 1.0;
            const double ratio = base > 0 ? cfg.hfScaleFor(symbol) / base : 1.0;
            OverlaySeries::computeHFLine(dc, hfByMin_, timeframe_, hhmm, ratio * hfScale_,
                                         srSessions_, idxByTime_, hfLine_);
        } else {
            hfLine_.clear();
        }

        if (cfg.vixEnabled && !vixCandles_.empty()) {
            OverlaySeries::computeVIX(dc, vixCandles_, timeframe_, hhmm, cfg.vixScale,
                                      cfg.vixSmooth, idxByTime_, vixLine_);
        } else {
            vixLine_.clear();
        }
        if (vixCandles_.empty()) {
            vixSpot_.reset();
        } else {
            vixSpot_ = vixCandles_.back().close;
        }

        if (cfg.ema1Enabled) {
            OverlaySeries::computeEMA(dc, cfg.ema1Period, ema1_);
        } else {
            ema1_.clear();
        }
        if (cfg.ema2Enabled) {
            OverlaySeries::computeEMA(dc, cfg.ema2Period, ema2_);
        } else {
            ema2_.clear();
        }

        // One notification for all series: a view redraws once per rebuild.
        Q_EMIT overlaysChanged();
        pushOverlayGeometryToGPU();
    }

    // The cost includes publishing and the hand-over, since it is what the
    // throttle must leave room for on the main thread.
    const double cost = std::max(0.0, monotonicNow() - t0);
    Perf::shared().time(QStringLiteral("OverlayRebuild"), cost * 1000);
    overlayCostEMA_ = overlayCostEMA_ == 0 ? cost : 0.8 * overlayCostEMA_ + 0.2 * cost;
}

void AppModel::pushOverlayGeometryToGPU() {
    ChartViewState* renderer = rendererBridge();
    if (renderer == nullptr) return;
    const GexConfig& cfg = config_;

    std::vector<LineSegment>& lines = overlayLineVerts_;
    lines.clear();
    lines.reserve(vwapMain_.size() + vwapNY_.size() + vixLine_.size() + ema1_.size() +
                  ema2_.size() + hfLine_.size() + 64);
    OverlayGeometry::polyline(lines, vwapMain_, 2, kVwapColor);
    OverlayGeometry::polyline(lines, vwapNY_, 1, kVwapNyColor, kVwapNyDash);
    OverlayGeometry::polyline(lines, vixLine_, 2, kVixColor);
    OverlayGeometry::polyline(lines, ema1_, 1.5, emaColor(cfg.ema1Color));
    OverlayGeometry::polyline(lines, ema2_, 1.5, emaColor(cfg.ema2Color));
    const double hfAlpha = cfg.hfLineOpacity / 100;
    OverlayGeometry::hfPolyline(lines, hfLine_, 2, rgba(0.0, 0.588, 1.0, hfAlpha),
                                rgba(1.0, 0.314, 0.314, hfAlpha));

    srLinesDrawn_.clear();
    const QString open = QStringLiteral("Open");
    const QString prev = QStringLiteral("Prev");
    for (const OverlayLine& line : srLines_) {
        bool drawn = false;
        if (line.label == open) {
            drawn = cfg.sessionEnabled && cfg.showOpen;
        } else if (line.label.startsWith(prev)) {
            drawn = cfg.sessionEnabled && cfg.showPrev;
        } else {
            drawn = cfg.levelsEnabled;
        }
        if (drawn) srLinesDrawn_.push_back(line);
    }
    OverlayGeometry::srLines(lines, srLinesDrawn_, displayCandles_, cfg.lineOpacity / 100);

    overlaySecondVerts_.clear();
    overlaySecondBorderVerts_.clear();
    OverlayGeometry::appendSecondCandles(overlaySecondVerts_, secondCandles_,
                                         overlaySecondBorderVerts_);

    // The renderer takes the lists and hands back the previous ones, whose
    // capacity the next push refills.
    renderer->swapOverlayGeometry(lines, overlaySecondVerts_, overlaySecondBorderVerts_);
}

}  // namespace velmora
