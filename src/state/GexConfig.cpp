/*
 * Translates the chart configuration to and from JSON through one table that pairs each key with a
 * pointer to its member. Decoding starts from the defaults, walks the table, lets the read
 * overload for the member's type take or ignore each value, then brings a few settings into range.
 * Encoding walks the same table through write and limits nothing. The HF scale lookup stands
 * apart, falling from the user's map to a built-in table.
 */
#include "state/GexConfig.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <variant>

namespace velmora {

namespace {

using Member = std::variant<QString GexConfig::*, std::int64_t GexConfig::*, double GexConfig::*,
                            bool GexConfig::*, QMap<QString, double> GexConfig::*>;

struct Field {
    QLatin1String key;
    Member member;
};

// The member's own name is the key, so renaming a member also changes the stored key, and a value
// saved under the old name is then ignored.
#define VLM_FIELD(name)                        \
    Field {                                    \
        QLatin1String(#name), &GexConfig::name \
    }

// Declaration order; one table drives both decoding and encoding so that a
// setting cannot be written under one name and read under another.
const Field kFields[] = {
    VLM_FIELD(candleTheme),
    VLM_FIELD(initialCandles),
    VLM_FIELD(lineRates),
    VLM_FIELD(lineOpacity),
    VLM_FIELD(gexEnabled),
    VLM_FIELD(gexLabels),
    VLM_FIELD(gexOpacity),
    VLM_FIELD(gexSource),
    VLM_FIELD(gexBubbles),
    VLM_FIELD(gexBubbleOpacity),
    VLM_FIELD(gexPosColor),
    VLM_FIELD(gexNegColor),
    VLM_FIELD(dexEnabled),
    VLM_FIELD(dexLabels),
    VLM_FIELD(wallsEnabled),
    VLM_FIELD(levelsEnabled),
    VLM_FIELD(sessionEnabled),
    VLM_FIELD(sessionStart),
    VLM_FIELD(showOpen),
    VLM_FIELD(showPrev),
    VLM_FIELD(vwapEnabled),
    VLM_FIELD(vwapNyEnabled),
    VLM_FIELD(showSecondary),
    VLM_FIELD(hfEnabled),
    VLM_FIELD(hfScale),
    VLM_FIELD(hfLineOpacity),
    VLM_FIELD(hfLateralEnabled),
    VLM_FIELD(hfLateralMode),
    VLM_FIELD(hfLateralOpacity),
    VLM_FIELD(hfBubbles),
    VLM_FIELD(hfCallColor),
    VLM_FIELD(hfPutColor),
    VLM_FIELD(hfTriangleOpacity),
    VLM_FIELD(hfPressure),
    VLM_FIELD(hfScaleBySymbol),
    VLM_FIELD(vixEnabled),
    VLM_FIELD(vixMode),
    VLM_FIELD(vixScale),
    VLM_FIELD(vixSmooth),
    VLM_FIELD(ema1Enabled),
    VLM_FIELD(ema1Period),
    VLM_FIELD(ema1Color),
    VLM_FIELD(ema2Enabled),
    VLM_FIELD(ema2Period),
    VLM_FIELD(ema2Color),
    VLM_FIELD(oiEnabled),
    VLM_FIELD(oiOpacity),
    VLM_FIELD(showNyClock),
    VLM_FIELD(showCountdown),
    VLM_FIELD(simEnabled),
    VLM_FIELD(simBalance),
    VLM_FIELD(simCommission),
    VLM_FIELD(oscEnabled),
    VLM_FIELD(oscHeight),
    VLM_FIELD(oscNq),
    VLM_FIELD(oscEs),
    VLM_FIELD(oscVix),
    VLM_FIELD(oscCall),
    VLM_FIELD(oscPut),
    VLM_FIELD(oscNet),
};

#undef VLM_FIELD

// Adding or removing a row means changing this count too. A member without a row still compiles,
// but is neither saved nor loaded.
static_assert(std::size(kFields) == 60);

// Each reader leaves the target untouched unless the value has the setting's
// JSON type, so a bad value keeps the default.
void read(const QJsonValue& v, QString& out) {
    if (v.isString()) out = v.toString();
}

void read(const QJsonValue& v, bool& out) {
    if (v.isBool()) out = v.toBool();
}

void read(const QJsonValue& v, double& out) {
    if (!v.isDouble()) return;
    const double d = v.toDouble();
    if (std::isfinite(d)) out = d;
}

void read(const QJsonValue& v, std::int64_t& out) {
    if (!v.isDouble()) return;
    // An integer setting takes only a number with an integral value that
    // fits 64 bits: the conversion succeeded when two different fall-backs
    // give the same answer.
    constexpr auto kLow = std::numeric_limits<qint64>::min();
    constexpr auto kHigh = std::numeric_limits<qint64>::max();
    // For 9.5 the two calls give kLow and kHigh, which differ, so the target keeps its value; for
    // 9 both give 9. A value equal to either limit also passes.
    const qint64 a = v.toInteger(kLow);
    if (a == v.toInteger(kHigh)) out = a;
}

void read(const QJsonValue& v, QMap<QString, double>& out) {
    if (!v.isObject()) return;
    const QJsonObject o = v.toObject();
    // Filled aside and moved over at the end, so one bad entry leaves the target as it was. An
    // empty object is valid and yields an empty map.
    QMap<QString, double> map;
    for (auto it = o.begin(); it != o.end(); ++it) {
        const QJsonValue value = it.value();
        if (!value.isDouble() || !std::isfinite(value.toDouble())) return;  // all or nothing
        map.insert(it.key(), value.toDouble());
    }
    out = std::move(map);
}

QJsonValue write(const QString& v) {
    return v;
}
QJsonValue write(bool v) {
    return v;
}
QJsonValue write(double v) {
    return v;
}
// std::int64_t and qint64 may be different types of equal width, so the cast settles on the
// integer constructor, which keeps all 64 bits.
QJsonValue write(std::int64_t v) {
    return QJsonValue(static_cast<qint64>(v));
}
QJsonValue write(const QMap<QString, double>& v) {
    QJsonObject o;
    for (auto it = v.begin(); it != v.end(); ++it) o.insert(it.key(), it.value());
    return o;
}

}  // namespace

// Symbols match exactly, case included. Without an override NQ gives 5.0 and a symbol in neither
// table 1.0; an override is returned as stored, even zero or negative.
double GexConfig::hfScaleFor(const QString& symbol) const {
    if (const auto it = hfScaleBySymbol.constFind(symbol); it != hfScaleBySymbol.constEnd())
        return it.value();
    const auto& defaults = hfScaleDefaults();
    if (const auto it = defaults.constFind(symbol); it != defaults.constEnd()) return it.value();
    return 1.0;
}

const QMap<QString, double>& GexConfig::hfScaleDefaults() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const QMap<QString, double> table{
        {QStringLiteral("NQ"), 5.0},   {QStringLiteral("ES"), 0.5},
        {QStringLiteral("RTY"), 1.0},  {QStringLiteral("YM"), 1.0},
        {QStringLiteral("GC"), 50.0},  {QStringLiteral("CL"), 1.0},
        {QStringLiteral("AAPL"), 0.2}, {QStringLiteral("NVDA"), 0.1},
        {QStringLiteral("MSFT"), 1.0}, {QStringLiteral("GOOGL"), 1.0},
        {QStringLiteral("AMZN"), 0.2}, {QStringLiteral("META"), 0.5},
        {QStringLiteral("TSLA"), 0.4},
    };
    return table;
}

GexConfig GexConfig::fromJsonObject(const QJsonObject& object) {
    GexConfig c;
    for (const Field& f : kFields) {
        const auto it = object.constFind(f.key);
        if (it == object.constEnd()) continue;
        const QJsonValue value = it.value();
        // The lambda is instantiated for each member type, which picks the matching read at
        // compile time.
        std::visit([&](auto member) { read(value, c.*member); }, f.member);
    }

    // Older builds offered 150 and 135 bars; both now open at the default.
    if (c.initialCandles == 150 || c.initialCandles == 135) c.initialCandles = 200;
    // Must follow the migration: 135 and 150 lie within the range and would pass unchanged. 20
    // becomes 30 and 5000 becomes 1000.
    c.initialCandles = std::clamp<std::int64_t>(c.initialCandles, 30, 1000);
    // Only a lower bound: larger balances pass. read lets in finite numbers only, so no NaN
    // reaches these comparisons.
    if (c.simBalance <= 1000) c.simBalance = 1000;
    if (c.simCommission <= 0) c.simCommission = 0;
    if (c.simCommission > 50) c.simCommission = 50;
    if (c.oscHeight <= 100) c.oscHeight = 100;
    if (c.oscHeight > 400) c.oscHeight = 400;
    return c;
}

std::optional<GexConfig> GexConfig::fromJson(const QByteArray& json) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    // Empty input fails to parse and an array is not an object, so both give no value, while an
    // empty object gives the defaults.
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    return fromJsonObject(doc.object());
}

QJsonObject GexConfig::toJsonObject() const {
    QJsonObject o;
    for (const Field& f : kFields)
        std::visit([&](auto member) { o.insert(f.key, write(this->*member)); }, f.member);
    return o;
}

QByteArray GexConfig::toJson() const {
    return QJsonDocument(toJsonObject()).toJson(QJsonDocument::Compact);
}

}  // namespace velmora
