// Label widths kept between paints: the same as measuring, per font, and a
// store that cannot grow without end.

#include "shell/Fonts.h"
#include "shell/TextWidths.h"

#include <QFontMetricsF>

#include <gtest/gtest.h>

namespace velmora {
namespace {
namespace VELMORA_UNITY_ID {

TEST(TextWidths, AreWhatMeasuringGivesPerFont) {
    struct Case {
        QFont font;
        QString text;
    };
    const Case cases[] = {
        {Font::saira(13), QStringLiteral("21,034.25")},
        {Font::saira(13), QStringLiteral("")},
        {Font::saira(11), QStringLiteral("21,034.25")},
        {Font::saira(13, Font::Weight::semibold), QStringLiteral("21,034.25")},
        {Font::saira(13), QStringLiteral("Call Wall · 21,100")},
    };
    for (int pass = 0; pass < 2; ++pass) {  // measured, then from the store
        for (const Case& c : cases) {
            EXPECT_EQ(TextWidths::advance(c.font, c.text), QFontMetricsF(c.font).horizontalAdvance(c.text))
                << qPrintable(c.text) << " at " << c.font.pointSizeF();
        }
    }
    EXPECT_NE(TextWidths::advance(Font::saira(11), QStringLiteral("21,034.25")),
              TextWidths::advance(Font::saira(13), QStringLiteral("21,034.25")));
}

TEST(TextWidths, TheStoreStaysBounded) {
    const QFont font = Font::saira(13);
    for (int i = 0; i < 3 * TextWidths::kMaxEntries; ++i)
        TextWidths::advance(font, QString::number(i));
    EXPECT_LE(TextWidths::size(), TextWidths::kMaxEntries);
    EXPECT_GT(TextWidths::size(), 0);
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora
