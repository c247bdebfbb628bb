#pragma once

// The faint wordmark and "symbol · timeframe" line behind everything the
// chart overlay draws. Many offset copies of the texts make them heavy, and
// the whole layer is composited at 6 %; that is too much text to lay out on
// every viewport change, so the finished layer is kept as an image of just
// the part that holds ink, made again only when the size, symbol, timeframe
// or pixel ratio change.

#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

class QPainter;

namespace velmora {

class ChartWatermark {
public:
    static constexpr double kOpacity = 0.06;

    // "NQ · 5m".
    static QString line(const QString& symbol, int timeframe);

    // Paints the layer over an area of `size` at the painter's origin.
    // `cached` false makes the image again (for measuring the cost).
    void paint(QPainter& p, QSizeF size, const QString& symbol, int timeframe, bool cached = true);

    int rebuilds() const { return rebuilds_; }

    // Draws the layer's texts in opaque white, as they are before the layer
    // is faded.
    static void drawTexts(QPainter& p, QSizeF size, const QString& symbol, int timeframe);
    // The area those texts can touch.
    static QRectF inkRect(QSizeF size, const QString& symbol, int timeframe);

private:
    void rebuild(QSizeF size, const QString& symbol, int timeframe, double dpr);

    QImage image_;  // the faded layer, inkRect_ large
    QRectF inkRect_;
    QSizeF size_;
    QString symbol_;
    int timeframe_ = 0;
    double dpr_ = 0;
    int rebuilds_ = 0;
};

}  // namespace velmora
