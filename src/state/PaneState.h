#pragma once

// The saved state of one pane (symbol, timeframe, GEX source), kept in the
// window workspace.

#include <QJsonObject>
#include <QString>

#include <optional>

namespace velmora {

struct PaneState {
    QString symbol;
    int timeframe = 1;  // minutes
    QString gexSource;

    friend bool operator==(const PaneState&, const PaneState&) = default;

    QJsonObject toJson() const;
    // All three members are required; a timeframe must be a whole number that
    // fits an int.
    static std::optional<PaneState> fromJson(const QJsonObject& object);
};

}  // namespace velmora
