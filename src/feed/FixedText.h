#pragma once

// The text of a number with a fixed count of decimals, as "%.*f" writes it,
// except that a value that rounds to zero carries no sign: "-0" or "-0.00"
// would read as a loss, a short or a put where the figure is nothing. The
// sign is decided after the rounding, so -0.4 at no decimals gives "0" and
// -0.6 gives "-1". Used by every short number text of the chart, the overlay
// and the panels.

#include <QString>

namespace velmora {

inline QString fixedText(double value, int decimals) {
    QString text = QString::asprintf("%.*f", decimals, value);
    if (text.startsWith(QLatin1Char('-'))) {
        bool allZero = true;
        for (qsizetype i = 1; i < text.size() && allZero; ++i) {
            const QChar c = text.at(i);
            allZero = c == QLatin1Char('0') || c == QLatin1Char('.');
        }
        if (allZero) text.remove(0, 1);
    }
    return text;
}

}  // namespace velmora
