#pragma once

// The relay's trade and quote payloads, as a test that feeds its own market
// sends them: the stamp left out when it has none.

#include <QByteArray>

#include <optional>

namespace velmora::test {

inline QByteArray tradeJson(double price, std::optional<double> tsMs = std::nullopt) {
    QByteArray text = "{\"price\":" + QByteArray::number(price, 'g', 17);
    if (tsMs) text += ",\"ts\":" + QByteArray::number(*tsMs, 'f', 0);
    return text + '}';
}

inline QByteArray quoteJson(double bid, double ask, std::optional<double> tsMs = std::nullopt) {
    QByteArray text = "{\"bid\":" + QByteArray::number(bid, 'g', 17) +
                      ",\"ask\":" + QByteArray::number(ask, 'g', 17);
    if (tsMs) text += ",\"ts\":" + QByteArray::number(*tsMs, 'f', 0);
    return text + '}';
}

}  // namespace velmora::test
