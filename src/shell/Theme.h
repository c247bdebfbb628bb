#pragma once

// The window's colours. Every view takes them from here so that the theme
// stays one set of numbers.

#include <QColor>

namespace velmora {

class Color {
public:
    Color() = delete;

    static QColor vlmBG() { return QColor::fromRgbF(0.04f, 0.04f, 0.04f); }
    static QColor vlmPanel() { return QColor::fromRgbF(0.07f, 0.07f, 0.07f); }
    static QColor vlmGreen() { return QColor::fromRgbF(0.0f, 1.0f, 0.533f); }
    static QColor vlmRed() { return QColor::fromRgbF(0.94f, 0.33f, 0.31f); }

    // Rising, take-profit, long and positive on the chart; falling,
    // stop-loss, short and negative.
    static QColor chartUp() { return QColor::fromRgbF(0.149f, 0.651f, 0.604f); }
    static QColor chartDown() { return QColor::fromRgbF(0.937f, 0.325f, 0.314f); }

    // A neutral grey whose red, green and blue all equal `level`.
    static QColor grey(double level, double alpha = 1.0) {
        const float v = float(level);
        return QColor::fromRgbF(v, v, v, float(alpha));
    }
    // The platform's plain grey (the views' "system grey").
    static QColor systemGray(double alpha = 1.0) {
        return QColor::fromRgbF(0.557f, 0.557f, 0.576f, float(alpha));
    }
    // Opaque white. A "white g" of the design is a grey of level g, which is
    // grey(g); white seen through at an opacity is translucentWhite.
    static QColor white() { return grey(1.0); }
    static QColor translucentWhite(double opacity) { return grey(1.0, opacity); }
    static QColor black(double alpha = 1.0) { return grey(0.0, alpha); }
};

}  // namespace velmora
