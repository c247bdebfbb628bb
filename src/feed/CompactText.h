#pragma once

// A short figure in the largest unit it reaches (K, M, B and the like), each
// unit with its own count of decimals. The unit is chosen by the figure as it
// reads after rounding, not by the raw value: 999,960 at one decimal in
// thousands would read "1000.0K", so it reads "1.0M"; 999.6 at no decimals
// would read "1000", so it reads in thousands. A value that rounds to zero
// carries no sign (see fixedText).

#include "feed/FixedText.h"

#include <QString>

#include <cmath>
#include <initializer_list>

namespace velmora {

struct CompactUnit {
    double size = 1;  // 1, 1e3, 1e6, ...
    int decimals = 0;
    const char* suffix = "";
};

// `units` ascending by size; the first is the one below every other.
inline QString compactText(double value, std::initializer_list<CompactUnit> units) {
    const CompactUnit* unit = units.begin();
    const double magnitude = std::fabs(value);
    for (const CompactUnit* u = units.begin(); u != units.end(); ++u)
        if (magnitude >= u->size) unit = u;
    for (;;) {
        const QString digits = fixedText(value / unit->size, unit->decimals);
        const CompactUnit* next = unit + 1;
        // Read back, the text is the figure as shown.
        if (next != units.end() && std::fabs(digits.toDouble()) * unit->size >= next->size) {
            unit = next;
            continue;
        }
        return digits + QLatin1String(unit->suffix);
    }
}

}  // namespace velmora
