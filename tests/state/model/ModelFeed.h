#pragma once

// Relay payloads for a pane model, handed to its dispatcher as the relay
// client would hand them over, and a wait for an overlay rebuild that has
// seen everything fed so far.

#include "feed/JsonRef.h"
#include "feed/RelayTestHarness.h"
#include "state/AppModel.h"

#include <QByteArray>
#include <QString>

#include <map>
#include <vector>

namespace velmora::test {

// The keyed-seconds candle form: {"candles": {"<t>": {open, high, low, close, v}}}.
inline QByteArray candlesJson(const std::vector<Candle>& candles) {
    QByteArray json = "{\"candles\":{";
    for (std::size_t i = 0; i < candles.size(); ++i) {
        const Candle& c = candles[i];
        if (i > 0) json += ',';
        json += '"' + QByteArray::number(qint64(c.time)) +
                "\":{\"open\":" + QByteArray::number(c.open, 'g', 17) +
                ",\"high\":" + QByteArray::number(c.high, 'g', 17) +
                ",\"low\":" + QByteArray::number(c.low, 'g', 17) +
                ",\"close\":" + QByteArray::number(c.close, 'g', 17) +
                ",\"v\":" + QByteArray::number(c.volume, 'g', 17) + '}';
    }
    return json + "}}";
}

// HF-history minutes: {"candles": {"<minute>": {"c": value}}}.
inline QByteArray hfJson(const std::map<std::int64_t, double>& closes) {
    QByteArray json = "{\"candles\":{";
    bool first = true;
    for (const auto& [minute, c] : closes) {
        if (!first) json += ',';
        first = false;
        json += '"' + QByteArray::number(qint64(minute)) +
                "\":{\"o\":0,\"h\":0,\"l\":0,\"c\":" + QByteArray::number(c, 'g', 17) + '}';
    }
    return json + "}}";
}

inline void feed(AppModel& model, const QString& channel, const QByteArray& json) {
    const JsonRef payload = JsonRef::parse(std::string_view(json.constData(), json.size()));
    ASSERT_TRUE(payload) << json.constData();
    model.onChannelMessage(channel, payload, QStringLiteral("snapshot"));
}

// Asks for overlays until a rebuild has run: that rebuild started after the
// call, so it saw every payload fed before it.
inline bool rebuildNow(AppModel& model) {
    const int before = model.overlayRebuildCount();
    return waitFor([&] {
        model.scheduleOverlays();
        return model.overlayRebuildCount() > before;
    });
}

}  // namespace velmora::test
