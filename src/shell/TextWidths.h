#pragma once

// Widths of short texts (labels, figures, times) kept between paints.
// Measuring a text shapes it, and the chart's layers measure the same few
// hundred texts on every frame they paint: the price and time labels, the
// tags, the readout's names and figures. A width is kept per font and text;
// the store is emptied when it grows past a bound, so texts that change
// every frame (a running figure) cannot make it grow without end. Main
// thread only.

#include <QFont>
#include <QString>

namespace velmora {

class TextWidths {
public:
    // QFontMetricsF(font).horizontalAdvance(text), from the store when it
    // was measured before.
    static double advance(const QFont& font, const QString& text);
    // Widths kept now (for tests).
    static int size();

    static constexpr int kMaxEntries = 4096;
};

}  // namespace velmora
