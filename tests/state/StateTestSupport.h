#pragma once

#include "feed/Records.h"

#include <QDateTime>
#include <QTimeZone>

#include <cstdint>
#include <ostream>
#include <vector>

// Readable failure messages for texts.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace velmora::test {

// Epoch seconds of a New York wall-clock time, through Qt's zone code rather
// than the clock under test.
inline std::int64_t ny(int y, int mo, int d, int h, int mi, int s = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), QTimeZone("America/New_York"))
        .toSecsSinceEpoch();
}

inline std::int64_t utc(int y, int mo, int d, int h, int mi, int s = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), QTimeZone::utc()).toSecsSinceEpoch();
}

inline Candle bar(std::int64_t time, double open, double high, double low, double close,
                  double volume = 0) {
    return Candle{time, open, high, low, close, volume};
}

// A flat bar: every price the same.
inline Candle flat(std::int64_t time, double price, double volume = 0) {
    return Candle{time, price, price, price, price, volume};
}

}  // namespace velmora::test
