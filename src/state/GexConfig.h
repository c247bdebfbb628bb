#pragma once

// The chart configuration of a pane: which overlays are drawn, how opaque and
// in which colours, the session start, the VIX line, the two EMAs, the
// simulator's money and the oscillator's series. A plain value with a default
// for every setting; its JSON form (stored, and carried by chart templates)
// uses the field names as keys.

#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QString>

#include <cstdint>
#include <optional>

namespace velmora {

struct GexConfig {
    QString candleTheme = QStringLiteral("mono");
    std::int64_t initialCandles = 200;
    bool lineRates = true;
    double lineOpacity = 100;
    bool gexEnabled = true;
    bool gexLabels = true;
    double gexOpacity = 62;
    QString gexSource = QStringLiteral("ETF");
    bool gexBubbles = true;
    double gexBubbleOpacity = 100;
    QString gexPosColor = QStringLiteral("#26a69a");
    QString gexNegColor = QStringLiteral("#ef5350");
    bool dexEnabled = false;
    bool dexLabels = false;
    bool wallsEnabled = true;
    bool levelsEnabled = true;
    bool sessionEnabled = true;
    std::int64_t sessionStart = 1800;  // HHMM, New York time, futures charts
    bool showOpen = true;
    bool showPrev = true;
    bool vwapEnabled = true;
    bool vwapNyEnabled = false;
    bool showSecondary = true;
    bool hfEnabled = true;
    double hfScale = 5.0;
    double hfLineOpacity = 100;
    bool hfLateralEnabled = true;
    QString hfLateralMode = QStringLiteral("separated");
    double hfLateralOpacity = 52;
    bool hfBubbles = true;
    QString hfCallColor = QStringLiteral("#00bcd4");
    QString hfPutColor = QStringLiteral("#ff7a00");
    double hfTriangleOpacity = 100;
    bool hfPressure = false;
    QMap<QString, double> hfScaleBySymbol;
    bool vixEnabled = true;
    QString vixMode = QStringLiteral("30d");
    double vixScale = 0.08;
    std::int64_t vixSmooth = 5;
    bool ema1Enabled = false;
    std::int64_t ema1Period = 9;
    QString ema1Color = QStringLiteral("#00E5FF");
    bool ema2Enabled = false;
    std::int64_t ema2Period = 200;
    QString ema2Color = QStringLiteral("#FF7A00");
    bool oiEnabled = false;
    double oiOpacity = 40;
    bool showNyClock = true;
    bool showCountdown = true;
    bool simEnabled = false;
    double simBalance = 50000;
    double simCommission = 2.5;
    bool oscEnabled = true;
    double oscHeight = 200;
    bool oscNq = true;
    bool oscEs = true;
    bool oscVix = true;
    bool oscCall = true;
    bool oscPut = true;
    bool oscNet = true;

    friend bool operator==(const GexConfig&, const GexConfig&) = default;

    // The user's HF scale of a symbol: the override, else the built-in
    // default, else 1.
    double hfScaleFor(const QString& symbol) const;

    // Built-in HF scales by symbol (futures roots and the built-in stocks).
    static const QMap<QString, double>& hfScaleDefaults();

    // Tolerant decoding: every setting that is missing, null or of the wrong
    // type keeps its default without spoiling the others; then the old
    // initial-candle counts migrate and the bounded settings are clamped.
    static GexConfig fromJsonObject(const QJsonObject& object);
    // The same from stored bytes; no value when they are not one JSON object.
    static std::optional<GexConfig> fromJson(const QByteArray& json);

    // All sixty settings under their own names, written as they are.
    QJsonObject toJsonObject() const;
    QByteArray toJson() const;
};

}  // namespace velmora
