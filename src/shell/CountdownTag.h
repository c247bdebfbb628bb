#pragma once

// The bar-close countdown tag the chart overlay puts at the last close: a
// 5 x 10 left-pointing arrow and a 38 x 16 rounded pill with the minutes and
// seconds left in the current bar, or "--:--" while the market is shut. It is
// painted, not a widget, so that the layers the overlay draws above it stay
// above it; the overlay repaints the tag's rectangle once a second. This is
// the one place that paints the tag, so the pill widget of the toolbar set
// can take over its painting (or reuse this) without touching the overlay.

#include <QColor>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <cstdint>
#include <functional>

class QPainter;

namespace velmora {

class CountdownTag {
public:
    CountdownTag() = delete;

    static constexpr double kArrowWidth = 5;
    static constexpr double kArrowHeight = 10;
    static constexpr double kPillWidth = 38;
    static constexpr double kPillHeight = 16;
    static constexpr double kWidth = kArrowWidth + kPillWidth;

    // Whether the market of the chart's kind is open at a whole second.
    using MarketOpen = std::function<bool(std::int64_t seconds, bool isStock)>;

    // The text at `t` (epoch seconds with fraction) for bars of `bucket`
    // seconds (below 1 counts as 1), aligned to multiples of it since 1970.
    static QString text(double t, int bucket, bool isStock, const MarketOpen& marketOpen = {});

    // The tag's outer rectangle when its row is centred at `center`.
    static QRectF rect(QPointF center);
    // Paints the tag centred at `center`.
    static void paint(QPainter& p, QPointF center, const QString& text, const QColor& bg,
                      const QColor& fg);
};

}  // namespace velmora
