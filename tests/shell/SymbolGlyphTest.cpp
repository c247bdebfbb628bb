#include "shell/SymbolGlyph.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace velmora {
namespace {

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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qPrintable(c.name));
        EXPECT_TRUE(SymbolGlyph::known(c.name));
        const QImage image = drawn(c.name);
        EXPECT_TRUE(lit(image, c.on.x(), c.on.y()));
        EXPECT_FALSE(lit(image, c.off.x(), c.off.y()));
    }
}

}  // namespace
}  // namespace velmora
