/*
 * Checks that the embedded font faces register, that broken font data is reported without stopping
 * the rest, and that fonts are shared between nearly equal sizes. Registration writes report
 * lines, which the tests collect through a callback or by capturing standard output. Registered
 * fonts belong to the whole process, so the tests that need them call registerFonts() themselves
 * and do not depend on running order.
 */
#include "shell/Fonts.h"

#include <gtest/gtest.h>

#include <QFontInfo>
#include <QFontMetricsF>
#include <QStringList>

#include <cmath>
#include <limits>

namespace velmora {
namespace {
namespace VELMORA_UNITY_ID {

QStringList collect(std::span<const VlmFonts::Entry> entries) {
    QStringList lines;
    VlmFonts::registerEntries(entries, [&](const QString& line) { lines << line; });
    return lines;
}

TEST(Fonts, TheEmbeddedFacesRegisterAndResolveUnderTheirFamily) {
    // May run after another test has registered the fonts already; the checks below hold either
    // way.
    VlmFonts::registerFonts();
    EXPECT_TRUE(VlmFonts::registered());
    const QFont regular = Font::saira(13);
    EXPECT_EQ(QFontInfo(regular).family(), QStringLiteral("Saira"));
    // The two faces are different files: the same text differs in width.
    const QString text = QStringLiteral("Velmora 21,450.25 GEX");
    // Had semibold fallen back to the regular face, both widths would be equal.
    EXPECT_NE(QFontMetricsF(regular).horizontalAdvance(text),
              QFontMetricsF(Font::saira(13, Font::Weight::semibold)).horizontalAdvance(text));
    // Light has no face of its own.
    EXPECT_EQ(Font::saira(13, Font::Weight::light), regular);
}

TEST(Fonts, ASecondRegistrationPrintsNothing) {
    // Makes sure that the captured call is a repeated one, even when this test runs alone.
    VlmFonts::registerFonts();
    testing::internal::CaptureStdout();
    VlmFonts::registerFonts();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(Fonts, ACorruptEntryIsReportedAndTheOtherStillRegisters) {
    const VlmFonts::Entry good = VlmFonts::embedded()[1];
    // Both halves are valid Base64; the line break alone makes the strict decoder refuse the text.
    const VlmFonts::Entry entries[] = {{QStringLiteral("Broken"), QByteArrayView("AAAA\nAAAA")}, good};
    const QStringList lines = collect(entries);
    // One line for the failed entry and three for the good one. Stops here on a mismatch, since
    // the lines are indexed below.
    ASSERT_EQ(lines.size(), 4) << lines.join(u'\n').toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("[fonts] Broken decode failed"));
    EXPECT_EQ(lines[1], QStringLiteral("[fonts] register Saira-SemiBold: true"));
    EXPECT_EQ(lines[2], QStringLiteral("[fonts] NSFont Saira-SemiBold available: true"));
    EXPECT_EQ(lines[3],
              QStringLiteral("[fonts] family 'Saira': true | family 'Saira SemiBold': true"));
}

TEST(Fonts, StrictBase64) {
    struct Case {
        const char* text;
        QByteArray expected;
    };
    // A refused text and an empty one both give an empty result, so a caller cannot tell them
    // apart.
    const Case cases[] = {
        {"TWFu", "Man"},
        {"TWE=", "Ma"},
        {"TQ==", "M"},
        {"TWFu\n", ""},   // a line break
        {"TW Fu", ""},    // a blank
        {"TWE", ""},      // padding missing
        {"TW=u", ""},     // padding inside
        {"TWF*", ""},     // outside the alphabet
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VlmFonts::decodeStrict(QByteArrayView(c.text)), c.expected) << c.text;
}

TEST(Fonts, SizesShareAFontPerQuarterPoint) {
    const QFont first = Font::saira(12.1);
    EXPECT_EQ(Font::saira(12.0), first);  // same key: the first size is kept
    EXPECT_DOUBLE_EQ(Font::saira(12.0).pointSizeF(), first.pointSizeF());
    struct Case {
        double size;
        long long key;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The key is four times the size, rounded: 12.1 gives 48.4 and so 48, 12.125 gives 48.5 and so
    // 49. Sizes that are NaN, infinite, zero or negative get 52, the key of 13 points; huge ones
    // stop at 4000, that is 1000 points.
    for (const Case& c : {Case{12.1, 48}, Case{12.0, 48}, Case{12.125, 49}, Case{12.25, 49},
                          Case{nan, 52}, Case{-3, 52}, Case{0, 52}, Case{inf, 52}, Case{1e300, 4000}})
        EXPECT_EQ(Font::sizeKey(c.size), c.key) << c.size;
    // Points are logical pixels, whatever the screen's DPI.
    EXPECT_NEAR(QFontInfo(Font::saira(40)).pixelSize(), 40, 1);
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora
