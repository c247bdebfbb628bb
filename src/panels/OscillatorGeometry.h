#pragma once
// The oscillator strip's arithmetic, apart from its painting: bar lookup,
// the visible time window, the drawn points of a series, the value pills'
// stacking and the legend's numbers. Plain values in, plain values out.
#include "feed/Records.h"
#include "state/AppModel.h"  // PaneCompanions.h needs AppModel complete

#include <QPointF>
#include <QString>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace velmora {

class OscillatorGeometry {
public:
    OscillatorGeometry() = delete;

    static constexpr double kRange = 150.0;
    // Drawn y stays within this, so that a wild value never hands the
    // painter coordinates it cannot raster.
    static constexpr double kYLimit = 1e6;
    // Drawn x lies on a grid of this many steps a pixel.
    static constexpr double kXGrid = 1024;

    // y of value v on a strip H high: +150 at the top, -150 at the bottom.
    static double yFor(double v, double H);

    static std::int64_t bucketFor(int timeframeMin);

    // Index of the bar whose time is exactly t's bucket start; none without one.
    static std::optional<std::int64_t> indexFor(std::span<const Candle> candles, std::int64_t t,
                                                std::int64_t bucket);

    struct Window {
        std::int64_t lo = 0;  // bar indices, unclamped
        std::int64_t hi = 0;
        std::int64_t tStart = 0;
        std::int64_t tEnd = 0;
        std::int64_t gap = 0;  // seconds between drawn points that break a line
    };
    // None when nothing but the background may be drawn: an empty viewport,
    // fewer than two bars, or a viewport that is not a finite bar range.
    static std::optional<Window> window(std::span<const Candle> candles, const Viewport& vp,
                                        std::int64_t bucket);

    // Whether the line through a series' drawn points would go on beyond
    // its first (last) one, to a point the window leaves out.
    struct Ends {
        bool before = false;
        bool after = false;
    };
    // The drawn points of one series, split into pieces wherever a series
    // that breaks at gaps has one. Each piece becomes one stroked path.
    static std::vector<std::vector<QPointF>> pieces(std::span<const OscPt> points,
                                                    std::span<const Candle> candles,
                                                    const Window& w, const Viewport& vp,
                                                    std::int64_t bucket, bool breaksAtGaps,
                                                    double W, double H, Ends* ends = nullptr);

    // Pill centres, given in table order; returns them sorted and stacked
    // 20 apart, fitted to the bottom and then to the top. `order` receives
    // the table index of each returned pill.
    static std::vector<double> stackPills(std::span<const double> ys, double H,
                                          std::vector<std::size_t>* order = nullptr);

    // The legend's value: the last point rounded half away from zero, or
    // "--" for an empty series or one whose value has no integer form.
    static QString legendValue(std::span<const OscPt> points);

    // Whether a series says nothing of now: its newest point lies further
    // behind the newest bar than a gap that breaks a line (the options
    // series after the close, the VIX at night). Its line ends long before
    // the chart does, so its figure is shown as old, not as the current one.
    static bool stale(std::span<const OscPt> points, std::span<const Candle> candles,
                      const Window& w);
    // The legend of a stale series' value: the value and, after a middle
    // dot, the local time of its point ("99 · 16:00"), with the day when it
    // is not the newest bar's ("99 · 12/16 16:00").
    static QString staleLegendValue(std::span<const OscPt> points, std::span<const Candle> candles);

    // The scale values whose labels fit the strip, bottom first.
    static std::vector<int> scaleValues(double H);
};

}  // namespace velmora
