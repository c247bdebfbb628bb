// Texts drawn from kept glyphs: the same pixels as drawing them afresh, for
// the overlay's fonts, places between pixels and a doubled pixel ratio, and
// a store that cannot grow without end.

#include "shell/Fonts.h"
#include "shell/ShapedTexts.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace velmora {
namespace {
namespace VELMORA_UNITY_ID {

// A font and text pair; the members stay in this order because `overlayTexts` fills them by
// position.
struct Case {
    QFont font;
    QString text;
};

// The overlay's fonts and the kinds of text it draws in them; the minus
// sign comes from a fallback font with another ascent.
std::vector<Case> overlayTexts() {
    // Size 13 comes in two weights, so a store that told fonts apart by size alone would draw one
    // of them wrongly and fail the comparison.
    const QFont fonts[] = {Font::saira(13),
                           Font::saira(11),
                           Font::saira(10),
                           Font::saira(9),
                           Font::saira(13, Font::Weight::semibold),
                           Font::saira(12, Font::Weight::semibold)};
    const QString texts[] = {QStringLiteral("21,150.25"),
                             QStringLiteral("\u221212,645.00"),
                             QStringLiteral("Put Wall"),
                             QStringLiteral("0k"),
                             QStringLiteral("1.2M"),
                             QStringLiteral("held"),
                             QStringLiteral("Call Wall \u00b7 21,100"),
                             QStringLiteral("09:30"),
                             QStringLiteral("GEX  +1.2B"),
                             QStringLiteral("Wall\u2026")};
    // Six fonts by ten texts give 60 cases, and `paint` sizes its image from that count.
    std::vector<Case> out;
    for (const QFont& f : fonts)
        for (const QString& t : texts) out.push_back({f, t});
    return out;
}

using Draw = std::function<void(QPainter&, QPointF, const QString&)>;

// The image `draw` paints for each case at places on and between whole
// pixels, twice each (the second time from what the first one kept), under
// a pixel ratio and a translation like a widget's painter has.
QImage paint(qreal dpr, QPointF offset, const Draw& draw) {
    const std::vector<Case> cases = overlayTexts();
    // Two rows of 22 per case plus 20 spare: 60 cases make 2660 high. The last row starts at 119 *
    // 22 = 2618, so its lowest baseline, 2634.6, still fits with the largest offset added.
    const QSize logical(420, int(cases.size()) * 2 * 22 + 20);
    QImage image(logical * dpr, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    // A new QImage has undefined pixels, so without this fill two images could differ where
    // nothing was drawn.
    image.fill(QColor(18, 18, 22));
    QPainter p(&image);
    p.translate(offset);
    const QPointF places[] = {{3, 16}, {95.12, 16.6}, {190.37, 16.25}, {290.5, 15.9}};
    double y = 0;
    for (const Case& c : cases) {
        for (int pass = 0; pass < 2; ++pass) {
            p.setFont(c.font);
            // The second pass changes the colour, and the places below shift by 0.2 (95.12 becomes
            // 95.32), so glyphs kept with the first pass's colour or fraction of a pixel would
            // show up as differing pixels.
            p.setPen(pass ? QColor(240, 200, 80) : QColor(170, 170, 170));
            for (const QPointF& at : places)
                draw(p, QPointF(at.x() + 0.2 * pass, y + at.y()), c.text);
            y += 22;
        }
    }
    return image;
}

// Counts exact mismatches, with no tolerance. It walks the bounds of `a`, so `b` must be at least
// as large.
int differingPixels(const QImage& a, const QImage& b) {
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y)) ++n;
    return n;
}

TEST(ShapedTexts, DrawTheSamePixelsAsDrawingAfresh) {
    const Draw afresh = [](QPainter& p, QPointF at, const QString& text) { p.drawText(at, text); };
    const Draw kept = [](QPainter& p, QPointF at, const QString& text) {
        ShapedTexts::draw(p, at, text);
    };
    const Draw nothing = [](QPainter&, QPointF, const QString&) {};
    // Nothing here empties the store between rounds, so glyphs kept at one ratio or offset must
    // not spoil the drawing at the next.
    for (qreal dpr : {1.0, 2.0, 1.5}) {
        for (QPointF offset : {QPointF(0, 0), QPointF(7, 3.5), QPointF(0.3, 0.7)}) {
            const QImage want = paint(dpr, offset, afresh);
            const QImage got = paint(dpr, offset, kept);
            // Stops the test before `differingPixels` could read outside the smaller image.
            ASSERT_EQ(want.size(), got.size());
            EXPECT_EQ(differingPixels(want, got), 0)
                << "ratio " << dpr << " offset " << offset.x() << "," << offset.y();
            // Not an empty comparison: the texts did draw.
            EXPECT_GT(differingPixels(want, paint(dpr, offset, nothing)), 10000);
        }
    }
}

// Opacity and pen style are painter state outside the font and text, so the kept drawing has to
// honour them at each call. With `Qt::NoPen` plain `drawText` paints nothing, and both images must
// stay transparent.
TEST(ShapedTexts, OpacityAndAnEmptyPenDrawAsDrawingAfresh) {
    const QFont font = Font::saira(13);
    const auto render = [&](bool kept, Qt::PenStyle style, qreal opacity) {
        QImage image(120, 30, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.setFont(font);
        p.setPen(QPen(QColor(200, 120, 40), 1, style));
        p.setOpacity(opacity);
        const QPointF at(4.5, 20);
        if (kept)
            ShapedTexts::draw(p, at, QStringLiteral("21,150.25"));
        else
            p.drawText(at, QStringLiteral("21,150.25"));
        return image;
    };
    for (qreal opacity : {1.0, 0.4})
        for (Qt::PenStyle style : {Qt::SolidLine, Qt::NoPen})
            EXPECT_EQ(render(true, style, opacity), render(false, style, opacity))
                << "opacity " << opacity << " pen " << int(style);
}

TEST(ShapedTexts, TextsThatWouldBreakIntoLinesDrawAsDrawingAfresh) {
    const QString texts[] = {QStringLiteral("Put\nWall"), QStringLiteral("Put\u2028Wall"),
                             QStringLiteral("Put\u2029Wall"), QStringLiteral("Put\tWall"),
                             QStringLiteral("Put\r\nWall")};
    for (const QString& text : texts) {
        const auto render = [&](bool kept) {
            QImage image(160, 60, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::black);
            QPainter p(&image);
            p.setFont(Font::saira(13));
            p.setPen(Qt::white);
            // The second pass draws the same text 25 lower, so it also covers a repeat of a text
            // the store has already met.
            for (int pass = 0; pass < 2; ++pass) {
                const QPointF at(4.3, 20 + 25 * pass);
                if (kept)
                    ShapedTexts::draw(p, at, text);
                else
                    p.drawText(at, text);
            }
            return image;
        };
        // Percent-encoding makes the invisible separators readable in a failure: the first text
        // prints as Put%0AWall.
        EXPECT_EQ(render(true), render(false)) << text.toUtf8().toPercentEncoding().constData();
    }
}

TEST(ShapedTexts, TheStoreStaysBounded) {
    QImage image(200, 40, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    p.setFont(Font::saira(13));
    p.setPen(Qt::white);
    // Steps of 0.25 print exactly in two decimals, so all 100000 texts, 21000.00 to 45999.75, are
    // distinct and none repeats an earlier one. The limit is checked after each draw, which
    // catches a brief overshoot too.
    for (int i = 0; i < 100000; ++i) {
        ShapedTexts::draw(p, QPointF(2, 20), QString::number(21000 + i * 0.25, 'f', 2));
        ASSERT_LE(ShapedTexts::size(), 2 * ShapedTexts::kGeneration) << "after " << i;
    }
    // A store that kept nothing would pass the limit above trivially.
    EXPECT_GT(ShapedTexts::size(), 0);
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora
