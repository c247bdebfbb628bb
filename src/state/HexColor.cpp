/*
 * Converts between colour texts and components in 0...1. Both directions fall back to white
 * instead of reporting an error, so a caller cannot tell bad input from real white.
 */
#include "state/HexColor.h"

#include <algorithm>
#include <cmath>

namespace velmora {

namespace {

bool isBlank(QChar c) {
    // A tab is a control character, outside the space category, so it is named separately.
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

int hexDigit(QChar c) {
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9') return u - u'0';
    if (u >= u'a' && u <= u'f') return u - u'a' + 10;
    if (u >= u'A' && u <= u'F') return u - u'A' + 10;
    return -1;
}

}  // namespace

HexColor::Rgb HexColor::rgb(QStringView hex) {
    while (!hex.isEmpty() && isBlank(hex.front())) hex = hex.mid(1);
    while (!hex.isEmpty() && isBlank(hex.back())) hex.chop(1);
    if (hex.startsWith(u'#')) hex = hex.mid(1);
    if (hex.size() != 6) return Rgb{};
    unsigned v = 0;
    for (QChar c : hex) {
        const int d = hexDigit(c);
        if (d < 0) return Rgb{};
        // Each digit shifts the earlier ones up four bits: "26a69a" ends as bytes 38, 166 and 154.
        v = v * 16 + static_cast<unsigned>(d);
    }
    return Rgb{((v >> 16) & 255) / 255.0, ((v >> 8) & 255) / 255.0, (v & 255) / 255.0};
}

QString HexColor::hex(const Rgb& color) {
    if (!std::isfinite(color.r) || !std::isfinite(color.g) || !std::isfinite(color.b))
        return QStringLiteral("#ffffff");
    // Limiting comes before scaling, so the result fits two digits: 0.5 gives 127.5, rounds to 128
    // and writes "80".
    auto byte = [](double c) {
        // std::round rounds halves away from zero.
        return static_cast<int>(std::round(std::clamp(c, 0.0, 1.0) * 255.0));
    };
    return QStringLiteral("#%1%2%3")
        .arg(byte(color.r), 2, 16, QLatin1Char('0'))
        .arg(byte(color.g), 2, 16, QLatin1Char('0'))
        .arg(byte(color.b), 2, 16, QLatin1Char('0'));
}

}  // namespace velmora
