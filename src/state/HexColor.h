#pragma once

// Colour texts of the configuration ("#" and six hexadecimal digits) to and
// from red, green and blue components in 0...1.

#include <QString>
#include <QStringView>

namespace velmora {

class HexColor {
public:
    struct Rgb {
        double r = 1;
        double g = 1;
        double b = 1;

        friend bool operator==(const Rgb&, const Rgb&) = default;
    };

    // Blanks (not line breaks) around the text and one leading "#" are
    // ignored; anything but exactly six hexadecimal digits then reads as
    // white.
    static Rgb rgb(QStringView hex);

    // "#rrggbb" in lower case, each component rounded to the nearest of 0...255.
    // A widget colour is passed as its sRGB components (QColor::toRgb()).
    // Components are limited to 0...1; a colour with a component that is not
    // a number writes as white.
    static QString hex(const Rgb& color);
    static QString hex(double r, double g, double b) { return hex(Rgb{r, g, b}); }
};

}  // namespace velmora
