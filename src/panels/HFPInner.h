#pragma once
// The HF-pressure column's arithmetic and constants, apart from its widgets:
// the redraw gate, the visible window and its decimation, the number text,
// the chart's scale and ticks, the time strip's label placement, the ladder's
// money strike and the sparkline pieces. Plain values in, plain values out.
#include "state/AppModel.h"  // PaneCompanions.h needs AppModel complete

#include <QColor>
#include <QPointF>
#include <QSet>
#include <QString>

#include <optional>
#include <span>
#include <vector>

namespace velmora {

class HFPInner {
public:
    HFPInner() = delete;

    static const QColor call;
    static const QColor put;
    static const QColor bg;
    static const QColor cardBG;
    static const QColor chartBG;
    static const QColor border;
    static const QColor label;
    static const QColor atmLabel;

    static constexpr int kWindows[] = {1, 5, 10, 15, 30};
    static constexpr double kWidth = 300;
    static constexpr int kMaxVisible = 600;

    // The words of VLM_HFP, read once per process.
    static const QSet<QString>& debugOff();
    static QSet<QString> debugWordsFor(const std::optional<QByteArray>& value);

    // What decides whether the column's content is rebuilt.
    struct Gate {
        int windowMin = 0;
        std::size_t count = 0;
        std::optional<double> lastT;
        const HfpState* state = nullptr;
        friend bool operator==(const Gate&, const Gate&) = default;
    };
    static Gate gateOf(std::span<const HfpSample> samples, int windowMin, const HfpState* state);

    // Samples at or after now - windowMin minutes, decimated.
    static std::vector<HfpSample> visible(std::span<const HfpSample> samples, int windowMin,
                                          double nowEpoch);
    static std::vector<HfpSample> decimate(std::span<const HfpSample> samples, int maxPoints);

    static QString fmt(double v);
    // The chart plots the size of the flow, |call| and |put|, while the sums
    // above it and the ladder keep the sign: the chart says so in its corner,
    // so that a put line high on the chart and a negative put sum agree.
    static QString magnitudeCaption() { return QStringLiteral("SIZE |Σ|"); }
    static QString shareText(double v) { return QString::asprintf("%.1f%%", v); }
    static double chartHeight(double H);

    struct Scale {
        double step = 0;
        double top = 0;
    };
    // None when the chart shows its card only.
    static std::optional<Scale> scaleFor(double maxAbs);
    // Value grid lines, 0 to top; never more than kMaxGridLines.
    static std::vector<double> gridValues(const Scale& s);
    static constexpr int kMaxGridLines = 16;

    static double tickInterval(double span);
    static std::vector<double> ticks(double t0, double t1);

    // Time strip labels: where each tick's label starts, or none when skipped.
    static std::vector<std::optional<double>> placeLabels(std::span<const double> xs,
                                                          std::span<const double> widths, double W);
    static QString tickLabel(double tick, double interval);

    static double maxAbs(std::span<const HfpSample> samples);       // over call and put
    static double ladderMaxAbs(std::span<const HfpSample> samples);  // over every atm entry
    static std::optional<double> atmStrike(const std::vector<double>& band);
    static QString strikeLabel(double strike);

    // One strike's sparkline, call (or put) magnitude, broken where the
    // strike is missing.
    static std::vector<std::vector<QPointF>> sparkPieces(double strike,
                                                         std::span<const HfpSample> samples,
                                                         double maxAbs, bool callSide, double W,
                                                         double H);
};

}  // namespace velmora
