// The small views: New York clock, wordmark, badge nudge and
// the styled menu, in real widgets.

#include "shell/BrandText.h"
#include "shell/CachedPicture.h"
#include "shell/Fonts.h"
#include "shell/NYClockView.h"
#include "shell/SairaBadgeNudge.h"
#include "shell/SairaMenu.h"
#include "shell/Theme.h"
#include "shell/PaneViewTestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetricsF>
#include <QPainter>
#include <QTimeZone>

#include <ctime>

namespace velmora::test {
namespace {
namespace VELMORA_UNITY_ID {

// Exercises small widgets in three ways: static functions get hand-picked inputs, shown widgets
// are grabbed and their pixels sampled, and counters tell how often a picture was really drawn.
// Time and selection reach the clock and the menus through callbacks that capture a test's local
// variables by reference, so assigning the variable is enough to change what the widget reads.
// Tests that grab or click a widget first show it and wait until it is exposed. Positions in a
// grabbed image are logical coordinates multiplied by its device pixel ratio.
const QTimeZone kNewYork(QByteArrayLiteral("America/New_York"));

// Epoch seconds of a New York wall-clock time, plus a fraction.
double ny(const char* isoLocal, double fraction = 0) {
    // The text carries no offset, so this parse yields machine-local time; only its date and clock
    // fields are used next, reattached to New York. "2026-12-15T09:30:00" becomes 14:30 UTC (five
    // hours behind), while a July time is four hours behind.
    const QDateTime t = QDateTime::fromString(QString::fromLatin1(isoLocal), Qt::ISODate);
    return double(QDateTime(t.date(), t.time(), kNewYork).toSecsSinceEpoch()) + fraction;
}

// Runs the body with TZ set to another zone than New York's.
class TokyoZone {
public:
    // Both members read the environment before the body overwrites it. The separate flag is needed
    // because qgetenv returns an empty array for an unset variable as well as for an empty one.
    TokyoZone() : old_(qgetenv("TZ")), had_(qEnvironmentVariableIsSet("TZ")) {
        qputenv("TZ", "Asia/Tokyo");
        // Changing the variable alone does not update the C library's zone data; tzset makes it
        // read TZ again.
        tzset();
    }
    ~TokyoZone() {
        // A variable that was unset must be removed, not set to an empty string, which is a
        // different setting for the C library.
        if (had_) qputenv("TZ", old_);
        else qunsetenv("TZ");
        tzset();
    }

private:
    QByteArray old_;
    bool had_;
};

TEST(NYClockView, ShowsNewYorkTimeWhateverTheMachinesZone) {
    // Tokyo is 14 hours ahead of New York in December and 13 in July, so text made from the local
    // zone would read 23:30:00 instead of 09:30:00. The two dates cover both New York offsets.
    TokyoZone tokyo;
    EXPECT_EQ(NYClockView::textAt(ny("2026-12-15T09:30:00", 0.4)), QStringLiteral("NY 09:30:00"));
    EXPECT_EQ(NYClockView::textAt(ny("2026-07-01T23:59:59")), QStringLiteral("NY 23:59:59"));
}

TEST(NYClockView, KeepsTheWidthOfItsWidestText) {
    double now = ny("2026-12-15T11:11:11");
    // The clock reads now by reference, so the later assignment moves its time without waiting.
    NYClockView clock(nullptr, [&] { return now; });
    clock.setFont(Font::saira(13));
    const int width = clock.sizeHint().width();
    // The cast drops the fraction of the measured width, so the check asks only for the whole
    // pixels.
    EXPECT_GE(width, int(QFontMetricsF(clock.font()).horizontalAdvance(NYClockView::kWidthText)));
    now = ny("2026-12-15T00:00:00");
    EXPECT_EQ(clock.sizeHint().width(), width);
}

TEST(NYClockView, TicksJustAfterWholeSeconds) {
    NYClockView clock;
    const QString first = clock.text();
    // Any span of 2.5 seconds holds at least two whole-second boundaries, so the text has more
    // than one chance to change.
    EXPECT_TRUE(waitFor([&] { return clock.text() != first; }, 2500));
    EXPECT_TRUE(clock.text().startsWith(QStringLiteral("NY ")));
}

TEST(SairaBadgeNudge, CentresCapitalsFromTheFacesMetrics) {
    // Arguments are ascent, descent and cap height. The results match (ascent - descent - cap
    // height) / 2: (10 - 3 - 7) / 2 = 0 and (12 - 2 - 6) / 2 = 2, the distance from the line's
    // middle to the capitals' middle.
    EXPECT_DOUBLE_EQ(sairaBadgeNudgeFor(10, 3, 7), 0.0);
    EXPECT_DOUBLE_EQ(sairaBadgeNudgeFor(12, 2, 6), 2.0);
    const QFontMetricsF fm(Font::saira(12));
    EXPECT_DOUBLE_EQ(sairaBadgeNudge(), sairaBadgeNudgeFor(fm.ascent(), fm.descent(), fm.capHeight()));
}

TEST(BrandMark, WordmarkOnADarkPlate) {
    QWidget host;
    host.setAutoFillBackground(true);
    QPalette pal = host.palette();
    // A known opaque colour behind the translucent plate makes the blended greys predictable.
    pal.setColor(QPalette::Window, Color::white());
    host.setPalette(pal);
    auto* mark = new BrandMark(&host);
    mark->resize(mark->sizeHint());
    auto* text = new BrandText(&host);
    text->move(0, mark->height() + 4);
    text->resize(text->sizeHint());
    host.resize(std::max(mark->width(), text->width()) + 4, mark->height() + text->height() + 8);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    const QImage img = host.grab().toImage();
    saveShot(img, QStringLiteral("brand"));
    const qreal dpr = img.devicePixelRatio();
    const QRect plate(0, 0, int(mark->width() * dpr), int(mark->height() * dpr));
    // Black at 70 % over white reads about 0.3 grey at the plate's edge.
    EXPECT_TRUE(near(img.pixelColor(int(3 * dpr), plate.height() / 2), Color::grey(0.3), 16));
    // Half-transparent green of "mora" on the plate.
    EXPECT_GT(countPixels(img, plate,
                          [](QColor c) { return c.green() > c.red() + 60 && c.green() > c.blue() + 30; }),
              20);
    const QRect word(0, int(text->y() * dpr), int(text->width() * dpr), int(text->height() * dpr));
    EXPECT_GT(countPixels(img, word, [](QColor c) { return near(c, Color::vlmGreen(), 40); }), 40);
}

// The marks are drawn once and then copied: a window repainted again and
// again shows the pixels the marks would paint straight onto it.
TEST(BrandMark, DrawnOnceThenCopiedWithTheSamePixels) {
    QWidget host;
    host.setAutoFillBackground(true);
    QPalette pal = host.palette();
    pal.setColor(QPalette::Window, Color::vlmBG());
    host.setPalette(pal);
    auto* mark = new BrandMark(&host);
    mark->move(3, 2);
    mark->resize(mark->sizeHint());
    auto* text = new BrandText(&host);
    text->move(5, mark->height() + 6);
    text->resize(text->sizeHint());
    host.resize(std::max(mark->width(), text->width()) + 10, mark->height() + text->height() + 12);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    // repaint() paints synchronously, so with the grab below the marks are painted at least four
    // times while each picture may be rendered only once.
    for (int i = 0; i < 3; ++i) host.repaint();
    const QImage shown = host.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(mark->picture().renders(), 1);
    EXPECT_EQ(text->picture().renders(), 1);

    // The same marks painted straight onto the background.
    const qreal dpr = shown.devicePixelRatio();
    QImage straight(shown.size(), QImage::Format_ARGB32_Premultiplied);
    // With the same ratio as the grab, the painter below can use the widgets' logical positions
    // unchanged.
    straight.setDevicePixelRatio(dpr);
    straight.fill(Color::vlmBG());
    {
        QPainter p(&straight);
        p.save();
        p.translate(mark->pos());
        BrandMark::paintMark(p, QSizeF(mark->size()));
        // Drops the mark's offset; otherwise the text's position, which is relative to the host,
        // would be added to it.
        p.restore();
        p.translate(text->pos());
        BrandText::paintWordmark(p);
    }
    straight = straight.convertToFormat(QImage::Format_ARGB32);
    int maxDiff = 0, ink = 0;
    for (int y = 0; y < shown.height(); ++y) {
        for (int x = 0; x < shown.width(); ++x) {
            const QRgb a = shown.pixel(x, y), b = straight.pixel(x, y);
            maxDiff = std::max({maxDiff, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                std::abs(qBlue(a) - qBlue(b))});
            // The bottom left pixel is plain background: the text starts 5 pixels in and ends 6
            // above the bottom edge. Whatever differs from it counts as ink.
            if (b != straight.pixel(0, straight.height() - 1)) ++ink;
        }
    }
    // Without this, two blank images would pass the comparison.
    EXPECT_GT(ink, 500);
    // Blending through an intermediate picture may round a channel slightly differently from
    // painting directly.
    EXPECT_LE(maxDiff, 2);

    // A new size draws the picture again, once.
    mark->resize(mark->width() + 12, mark->height());
    host.repaint();
    host.repaint();
    // The first repaint renders the mark at its new size and the second reuses that; the text kept
    // its size, so its count stays at 1.
    EXPECT_EQ(mark->picture().renders(), 2);
    EXPECT_EQ(text->picture().renders(), 1);
}

TEST(CachedPicture, DrawnAgainOnlyForANewSizeOrPixelRatio) {
    CachedPicture picture;
    int draws = 0;
    const auto draw = [&draws](QPainter& p) {
        ++draws;
        p.fillRect(QRectF(0, 0, 4, 3), Qt::red);
    };
    struct Step {
        QSize size;
        qreal dpr;
        // Running total, not per step: a repeated size and ratio leaves it alone, a change of
        // either adds one, and the empty size at the end adds none.
        int renders;
    } steps[] = {
        {{10, 6}, 1, 1}, {{10, 6}, 1, 1}, {{10, 6}, 2, 2}, {{10, 6}, 2, 2},
        {{11, 6}, 2, 3}, {{11, 6}, 1, 4}, {{0, 6}, 1, 4},
    };
    for (const Step& s : steps) {
        // The width is kept at 1 or more so that the empty step still has an image to paint on.
        QImage target((QSizeF(std::max(s.size.width(), 1), s.size.height()) * s.dpr).toSize(),
                      QImage::Format_ARGB32_Premultiplied);
        target.setDevicePixelRatio(s.dpr);
        target.fill(Qt::black);
        QPainter p(&target);
        picture.paint(p, s.size, s.dpr, draw);
        p.end();
        EXPECT_EQ(picture.renders(), s.renders) << s.size.width() << " at " << s.dpr;
        // Counts real calls of the callback, so the picture's own counter is not taken on its
        // word.
        EXPECT_EQ(draws, s.renders);
        if (s.size.isEmpty()) continue;
        // The picture lands at device pixels: its 4 x 3 red corner fills
        // 4·dpr x 3·dpr of them.
        const int in = int(4 * s.dpr) - 1, out = int(4 * s.dpr);
        EXPECT_EQ(target.pixelColor(in, 0), QColor(Qt::red));
        EXPECT_EQ(target.pixelColor(out, 0), QColor(Qt::black));
    }
}

TEST(SairaMenu, ShowsTheTitleOfTheSelectedValue) {
    using Menu = SairaMenu<int>;
    struct Case {
        const char* name;
        std::vector<Menu::Option> options;
        int selection;
        QString expected;
    };
    const Case cases[] = {
        {"second of three",
         {{1, QStringLiteral("one")}, {2, QStringLiteral("two")}, {3, QStringLiteral("three")}},
         2,
         QStringLiteral("two")},
        {"no match", {{1, QStringLiteral("one")}, {2, QStringLiteral("two")}}, 9, QString()},
        {"same titles, other values",
         {{1, QStringLiteral("same")}, {2, QStringLiteral("same")}},
         2,
         QStringLiteral("same")},
        {"no options", {}, 1, QString()},
    };
    for (const Case& c : cases) {
        int selection = c.selection;
        // The title is looked up by value: with two options titled "same", 2 still finds its own,
        // while 9 matches none and gives an empty text.
        Menu menu(c.options, [&] { return selection; }, [&](const int& v) { selection = v; }, 68);
        EXPECT_EQ(menu.text(), c.expected) << c.name;
    }
}

TEST(SairaMenu, AClickOpensPlainItemsAndAChoiceSetsTheSelection) {
    int selection = 42;  // matches nothing
    SairaMenu<int> menu({{1, QStringLiteral("1m")}, {5, QStringLiteral("5m")}, {15, QStringLiteral("15m")}},
                        [&] { return selection; }, [&](const int& v) { selection = v; }, 68);
    menu.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    EXPECT_EQ(menu.text(), QString());
    // Anywhere on the pill, also the empty middle.
    QTest::mouseClick(&menu, Qt::LeftButton, {}, QPoint(menu.width() / 2, menu.height() / 2));
    ASSERT_TRUE(waitFor([&] { return menu.openMenu() != nullptr && menu.openMenu()->isVisible(); }));
    const QList<QAction*> items = menu.openMenu()->actions();
    ASSERT_EQ(items.size(), 3);
    QStringList titles;
    for (QAction* a : items) {
        titles << a->text();
        EXPECT_FALSE(a->isCheckable());
    }
    EXPECT_EQ(titles, (QStringList{QStringLiteral("1m"), QStringLiteral("5m"), QStringLiteral("15m")}));
    // trigger() runs the action without a mouse click and leaves the popup open, hence the
    // explicit close.
    items.at(2)->trigger();
    menu.openMenu()->close();
    EXPECT_EQ(selection, 15);
    // The choice went through the setter into selection, and the text is read back through the
    // getter.
    EXPECT_EQ(menu.text(), QStringLiteral("15m"));
}

TEST(SairaMenu, PillLooks) {
    int selection = 1;
    SairaMenu<int> menu({{1, QStringLiteral("A title far too wide for the pill")}},
                        [&] { return selection; }, {}, 84);
    menu.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    EXPECT_EQ(menu.width(), 84);
    const QImage img = menu.grab().toImage();
    saveShot(img, QStringLiteral("saira-menu"));
    const qreal dpr = img.devicePixelRatio();
    // Two pixels below the top edge lies above the title, so the pill's own background is sampled.
    EXPECT_TRUE(near(img.pixelColor(int(40 * dpr), int(2 * dpr)), Color::vlmBG(), 10));
    // The chevron stays at the right edge even with a cut title.
    const QRect chevron(int((84 - 8 - 7) * dpr), 0, int(7 * dpr), img.height());
    // The strip spans x = 69 to 76 of the 84 wide pill; enough light pixels there mean the long
    // title did not push the chevron out.
    EXPECT_GT(countPixels(img, chevron, [](QColor c) { return c.lightness() > 80; }), 4);
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora::test
