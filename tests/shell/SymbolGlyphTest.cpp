#include "shell/SymbolGlyph.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace velmora {
namespace {
namespace VELMORA_UNITY_ID {

using namespace Qt::StringLiterals;

QImage drawn(const QString& name, int side = 44) {
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    QPainter p(&image);
    SymbolGlyph::paint(p, name, QRectF(0, 0, side, side), Qt::white);
    return image;
}

bool lit(const QImage& image, int x, int y) { return qGray(image.pixel(x, y)) > 128; }

TEST(SymbolGlyphTest, MarksOfTheCardsAndSlots) {
    struct Case {
        QString name;
        QPoint on;   // a point the mark covers
        QPoint off;  // a point it leaves dark
    };
    const Case cases[] = {
        {u"xmark"_s, {22, 22}, {22, 6}},          // the crossing, not the top middle
        {u"star.fill"_s, {22, 24}, {4, 40}},      // filled middle, not the corner
        {u"star"_s, {22, 3}, {22, 24}},           // the top point, an empty middle
        {u"rectangle.portrait.and.arrow.right"_s, {6, 30}, {22, 30}},  // the door's side, its inside
        {u"rectangle.portrait.and.arrow.right"_s, {38, 22}, {38, 36}},  // the arrow, not below it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qPrintable(c.name));
        EXPECT_TRUE(SymbolGlyph::known(c.name));
        const QImage image = drawn(c.name);
        EXPECT_TRUE(lit(image, c.on.x(), c.on.y()));
        EXPECT_FALSE(lit(image, c.off.x(), c.off.y()));
    }
}

TEST(SymbolGlyphTest, CounterclockwiseArrowIsTheClockwiseOneMirrored) {
    EXPECT_TRUE(SymbolGlyph::known(u"arrow.counterclockwise"_s));
    const QImage left = drawn(u"arrow.counterclockwise"_s);
    const QImage right = drawn(u"arrow.clockwise"_s).mirrored(true, false);
    int litPixels = 0;
    int differing = 0;
    for (int y = 0; y < left.height(); ++y) {
        for (int x = 0; x < left.width(); ++x) {
            litPixels += lit(right, x, y);
            differing += lit(left, x, y) != lit(right, x, y);
        }
    }
    EXPECT_GT(litPixels, 40);
    // Antialiasing may round an edge pixel the other way.
    EXPECT_LE(differing, litPixels / 20);
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora
