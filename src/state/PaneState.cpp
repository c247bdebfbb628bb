/*
 * Writes a pane's state as a JSON object and reads it back under the same three keys, refusing the
 * whole object if one value is unusable.
 */
#include "state/PaneState.h"

#include <QJsonValue>

#include <cmath>
#include <limits>

namespace velmora {

QJsonObject PaneState::toJson() const {
    return QJsonObject{{QStringLiteral("symbol"), symbol},
                       {QStringLiteral("timeframe"), timeframe},
                       {QStringLiteral("gexSource"), gexSource}};
}

std::optional<PaneState> PaneState::fromJson(const QJsonObject& object) {
    const QJsonValue symbol = object.value(QStringLiteral("symbol"));
    const QJsonValue timeframe = object.value(QStringLiteral("timeframe"));
    const QJsonValue source = object.value(QStringLiteral("gexSource"));
    // An absent key yields an undefined value, so it fails these type checks too.
    if (!symbol.isString() || !timeframe.isDouble() || !source.isString()) return std::nullopt;
    const double tf = timeframe.toDouble();
    // Checked before the cast, since converting an out-of-range double to int is undefined; 5.0
    // passes, 1.5 differs from its truncation 1 and is refused.
    if (!std::isfinite(tf) || tf != std::trunc(tf) || tf < std::numeric_limits<int>::min() ||
        tf > std::numeric_limits<int>::max()) {
        return std::nullopt;
    }
    return PaneState{symbol.toString(), static_cast<int>(tf), source.toString()};
}

}  // namespace velmora
