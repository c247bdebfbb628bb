/*
 * Checks HexColor in both directions: rgb() reads a text into three components from 0 to 1, and
 * hex() writes components as a lower-case "#rrggbb". Neither reports an error; what they cannot
 * use becomes white.
 */
#include "state/HexColor.h"

#include <gtest/gtest.h>

#include <cmath>

namespace velmora {
namespace {
namespace VELMORA_UNITY_ID {

const HexColor::Rgb kWhite{1, 1, 1};
// 0x26, 0xa6 and 0x9a are 38, 166 and 154. The table is compared exactly, so rgb() has to divide
// by 255 in the same way.
const HexColor::Rgb kTeal{38 / 255.0, 166 / 255.0, 154 / 255.0};

struct RgbCase {
    const char16_t* text;
    HexColor::Rgb rgb;
};

// The "#" is optional, and exactly six hex digits must follow. "+26a69" and "0x26a6" are six
// characters long, so the length alone does not reject them.
const RgbCase kRgbCases[] = {
    {u"#26a69a", kTeal},
    {u"26a69a", kTeal},
    {u" \t#26A69A\t ", kTeal},
    {u"\u00a0#26a69a", kTeal},  // a no-break space is a blank too
    {u"#000000", {0, 0, 0}},
    {u"#ffffff", kWhite},
    {u"#00E5FF", {0, 229 / 255.0, 1}},
    {u"#26a69", kWhite},    // five digits
    {u"#26a69a0", kWhite},  // seven digits
    {u"#26a69g", kWhite},   // beyond f
    {u"", kWhite},
    {u"#", kWhite},
    {u"##26a69a", kWhite},
    {u"\n#26a69a", kWhite},  // line breaks are not trimmed
    {u"#26a69a\n", kWhite},
    {u"+26a69", kWhite},
    {u"0x26a6", kWhite},
    {u"#26 a69", kWhite},
    {u"#\uff12\uff16a69a", kWhite},  // full-width digits are not hexadecimal
};

TEST(HexColor, ReadsSixHexDigits) {
    for (const auto& c : kRgbCases) {
        const QString text = QString::fromUtf16(c.text);
        EXPECT_EQ(HexColor::rgb(text), c.rgb) << text.toStdString();
    }
}

TEST(HexColor, WritesLowerCaseRoundedComponents) {
    EXPECT_EQ(HexColor::hex(1, 0, 0), QStringLiteral("#ff0000"));
    EXPECT_EQ(HexColor::hex(0.5, 0.5, 0.5), QStringLiteral("#808080"));  // 127.5 rounds up
    EXPECT_EQ(HexColor::hex(0, 0, 0), QStringLiteral("#000000"));
    EXPECT_EQ(HexColor::hex(1.0 / 255, 0.499 / 255, 254.5 / 255), QStringLiteral("#0100ff"));
    // Out-of-gamut and unusable components never give more than two digits.
    EXPECT_EQ(HexColor::hex(1.5, -0.2, 0.25), QStringLiteral("#ff0040"));
    // One NaN turns the whole colour white, although the other two components are valid zeros.
    EXPECT_EQ(HexColor::hex(std::nan(""), 0, 0), QStringLiteral("#ffffff"));
}

TEST(HexColor, RoundTripKeepsDigitsNotCase) {
    EXPECT_EQ(HexColor::hex(HexColor::rgb(u"#00E5FF")), QStringLiteral("#00e5ff"));
    EXPECT_EQ(HexColor::hex(HexColor::rgb(u"#FF7A00")), QStringLiteral("#ff7a00"));
    // Runs through all 256 byte values: v / 255 scaled back by 255 must round to v again.
    for (int v = 0; v < 256; ++v) {
        const QString text = QStringLiteral("#%1%1%1").arg(v, 2, 16, QLatin1Char('0'));
        EXPECT_EQ(HexColor::hex(HexColor::rgb(text)), text);
    }
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora
