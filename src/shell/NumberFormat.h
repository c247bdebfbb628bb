#pragma once

// The money and price text of the whole program: "," between thousands, "."
// before exactly two decimals, whatever the user's locale, so that prices
// read the same on every machine. Halves round to the even neighbour of the
// number's shortest decimal text (1.005 is read as 1.005, not as the binary
// value just below it), as the platform formatters do.

#include <QString>

namespace velmora {

class NumberFormat {
public:
    NumberFormat() = delete;

    // 1200.5 gives "1,200.50", -400 gives "-400.00". A value that rounds to
    // zero never shows a sign. Values with no decimal text (NaN, infinities)
    // take the C library's "%.2f".
    static QString twoDecimals(double value);
};

}  // namespace velmora
