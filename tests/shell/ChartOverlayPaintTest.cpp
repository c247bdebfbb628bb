// The overlay painted in a real window over a black host: the places and
// colours of its layers, and an empty layer for an empty price range.

#include "shell/ChartOverlay.h"
#include "shell/Fonts.h"
#include "shell/Theme.h"
#include "support/PaintRecorder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <functional>

namespace velmora {
namespace {
namespace VELMORA_UNITY_ID {

constexpr int kW = 900;
constexpr int kH = 520;

QString outputPath(const QString& name) {
    QDir().mkpath(QStringLiteral(VELMORA_TEST_OUTPUT_DIR));
    return QStringLiteral(VELMORA_TEST_OUTPUT_DIR "/") + name;
}

int maxChannel(QRgb c) { return std::max({qRed(c), qGreen(c), qBlue(c)}); }

// Colour within `tol` on each channel.
::testing::AssertionResult near(QRgb c, const QColor& want, int tol = 4) {
    if (std::abs(qRed(c) - want.red()) <= tol && std::abs(qGreen(c) - want.green()) <= tol &&
        std::abs(qBlue(c) - want.blue()) <= tol)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got (" << qRed(c) << ", " << qGreen(c) << ", "
                                         << qBlue(c) << "), want (" << want.red() << ", "
                                         << want.green() << ", " << want.blue() << ")";
}

// A colour with alpha laid over black.
QColor overBlack(const QColor& c) {
    const double a = c.alphaF();
    return QColor::fromRgbF(float(c.redF() * a), float(c.greenF() * a), float(c.blueF() * a));
}

class OverlayPaint : public ::testing::Test {
protected:
    void SetUp() override {
        host.resize(kW, kH);
        host.setAutoFillBackground(true);
        QPalette pal = host.palette();
        pal.setColor(QPalette::Window, Qt::black);
        host.setPalette(pal);
        below = new QWidget(&host);
        below->setGeometry(0, 0, kW, kH);
        overlay = new ChartOverlay(viewport, &host);
        overlay->setGeometry(0, 0, kW, kH);
        overlay->wallClock = [] { return 1'700'000'000.25; };
        overlay->marketOpen = [](std::int64_t, bool) { return true; };
        viewport.setVp(vp);
        ChartOverlay::Inputs in;
        const std::int64_t start = 1'700'000'000 / 7200 * 7200;
        for (int i = 0; i < 100; ++i)
            in.candles.push_back(Candle{start + i * 300, 140, 152, 138, 141, 10});
        in.candles.back().close = 150;  // rising: white tag, black text
        in.levels = {PriceLevel(QStringLiteral("Call Wall"), 185, 0, 1, 0)};
        in.vwapMain = {{40, 180}, {50, 180}};
        in.vixLine = {{50, 120}};
        in.hfLine = {{30, 110, true, 100, 2500}};
        in.timeframe = 5;
        in.symbol = QStringLiteral("NQ");
        overlay->setInputs(in);
        host.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    }

    QImage shot(const QString& name) {
        QImage image = host.grab().toImage().convertToFormat(QImage::Format_RGB32);
        image.save(outputPath(name));
        return image;
    }

    double y(double price) const { return ChartOverlay::yFor(price, kH, vp); }

    Viewport vp{0, 120, 100, 200};
    ViewportState viewport;
    QWidget host;
    QWidget* below = nullptr;
    ChartOverlay* overlay = nullptr;
};

TEST_F(OverlayPaint, LayersLandWhereTheyBelong) {
    const QImage img = shot(QStringLiteral("chart-overlay-seeded.png"));
    ASSERT_EQ(img.width(), kW);

    // The axis strip between two tick labels, and the chart left of it.
    const int between = int(y(165));
    EXPECT_TRUE(near(img.pixel(kW - 37, between), Color::vlmBG(), 2));
    EXPECT_TRUE(near(img.pixel(kW - 5, between), Color::vlmBG(), 2));
    EXPECT_EQ(maxChannel(img.pixel(kW - 80, between)), 0);
    // Tick labels in axis grey on the strip.
    int tickInk = 0;
    for (int x = kW - 74; x < kW; ++x)
        for (int dy = -4; dy <= 4; ++dy) tickInk = std::max(tickInk, maxChannel(img.pixel(x, int(y(170)) + dy)));
    EXPECT_GE(tickInk, 100);
    EXPECT_LE(tickInk, 140);

    // Last-price tag on a rising bar in the mono theme: white, black text.
    const int lastY = int(y(150));
    EXPECT_TRUE(near(img.pixel(kW - 72, lastY), Color::white()));
    int darkest = 255;
    for (int x = kW - 70; x < kW - 4; ++x) darkest = std::min(darkest, maxChannel(img.pixel(x, lastY)));
    EXPECT_LE(darkest, 60);

    // Countdown tag: white at 70 % just inside its pill, 33 right of the last bar.
    const double xLast = kW * 99 / 120.0;
    EXPECT_TRUE(near(img.pixel(int(xLast + 33 - 21.5 + 5 + 1.5), lastY), overBlack(Color::translucentWhite(0.7))));

    // Pills: the fill just inside the box, right of the arrow.
    const auto pillAt = [&](double idx, double price) {
        return img.pixel(int(kW * idx / 120.0 + 17), int(y(price)));
    };
    EXPECT_TRUE(near(pillAt(50, 180), overBlack(ChartOverlay::pillGold())));
    EXPECT_TRUE(near(pillAt(50, 120), overBlack(ChartOverlay::pillTeal())));
    EXPECT_TRUE(near(pillAt(30, 110), overBlack(ChartOverlay::pillHFBlue())));

    // The watermark: white at 6 % over black, nothing brighter around it.
    int faint = 0;
    for (int x = 300; x < 600; ++x)
        for (int yy = 240; yy < 320; ++yy) faint = std::max(faint, maxChannel(img.pixel(x, yy)));
    EXPECT_GE(faint, 10);
    EXPECT_LE(faint, 20);

    // Time labels along the bottom.
    int timeInk = 0;
    for (int x = 0; x < kW - 80; ++x)
        for (int yy = kH - 16; yy < kH - 2; ++yy) timeInk = std::max(timeInk, maxChannel(img.pixel(x, yy)));
    EXPECT_GE(timeInk, 100);

    // The wall label's text starts in its column right of the last bar.
    int wallInk = 0;
    for (int x = 750; x < 800; ++x)
        for (int dy = -5; dy <= 5; ++dy) wallInk = std::max(wallInk, maxChannel(img.pixel(x, int(y(185)) + dy)));
    EXPECT_GE(wallInk, 100);

    // The mouse goes to what lies below.
    EXPECT_EQ(host.childAt(100, 100), below);
    EXPECT_TRUE(overlay->countdownTicking());
}

// The countdown's tag is repainted on the second only when its text changes:
// a second that leaves it as it was (a clock held still, a closed market's
// tag) asks for no paint, and so for no frame of the chart.
TEST_F(OverlayPaint, TheCountdownRepaintsItsTagOnlyWhenItsTextChanges) {
    double clock = 1'700'000'000.25;
    overlay->wallClock = [&] { return clock; };
    shot(QStringLiteral("chart-overlay-countdown.png"));
    const QRect tag = overlay->countdownDrawn().toAlignedRect();
    ASSERT_FALSE(tag.isEmpty());
    struct PaintCount : QObject {
        QRegion painted;
        int paints = 0;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint) {
                ++paints;
                painted += static_cast<QPaintEvent*>(e)->region();
            }
            return false;
        }
    };
    struct Case {
        const char* what;
        double step;  // of the tag's clock over the next second
        bool repaints;
    };
    const Case cases[] = {
        {"the clock held", 0, false},
        {"the clock a second on", 1, true},
        {"a tenth of a second on, within the same second", 0.1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(overlay->countdownTicking());
        PaintCount count;
        overlay->installEventFilter(&count);
        clock += c.step;
        // The timer fires just after this machine's next whole second.
        QTest::qWait(1'300);
        overlay->removeEventFilter(&count);
        if (c.repaints) {
            EXPECT_GE(count.paints, 1);
            EXPECT_TRUE(count.painted.contains(tag.center()));
        } else {
            EXPECT_EQ(count.paints, 0);
        }
    }
}

// A time under a bar by the pane's left edge or by the price axis would be
// cut in half: it is left out, and the others stand whole under their bars.
// A trade moves the newest bar only: the overlay repaints its last-price and
// countdown tags where they were and are, not the whole chart; any other
// change repaints it whole. (The live pane tests hold what the screen then
// shows against a whole paint.)
TEST_F(OverlayPaint, ATradeRepaintsOnlyTheTagsItMoves) {
    const QRect whole = overlay->rect();
    shot(QStringLiteral("chart-overlay-before-trade.png"));
    struct Case {
        const char* what;
        std::function<void(ChartOverlay::Inputs&)> edit;
        bool small;
    };
    const Case cases[] = {
        {"the newest bar's close ticks", [](ChartOverlay::Inputs& in) { in.candles.back().close = 151; },
         true},
        {"and again, down", [](ChartOverlay::Inputs& in) { in.candles.back().close = 149.5; }, true},
        {"a new bar", [](ChartOverlay::Inputs& in) {
             Candle next = in.candles.back();
             next.time += 300;
             in.candles.push_back(next);
         }, false},
        {"a level", [](ChartOverlay::Inputs& in) { in.levels.back().price = 175; }, false},
        // Nothing of the overlay stands by an older bar's prices.
        {"an older bar", [](ChartOverlay::Inputs& in) { in.candles[10].high = 160; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        shot(QStringLiteral("chart-overlay-trade.png"));  // a paint to compare against
        const QRectF tagBefore = overlay->countdownDrawn();
        overlay->changeInputs([&](ChartOverlay::Inputs& in) {
            c.edit(in);
            return true;
        });
        const QRect area = overlay->lastRepaintArea().boundingRect();
        if (!c.small) {
            EXPECT_EQ(area, whole);
            continue;
        }
        EXPECT_LT(area.width() * area.height(), whole.width() * whole.height() / 8) << area.x() << ","
            << area.y() << " " << area.width() << "x" << area.height();
        // The axis's tag rows and the countdown tag, before and after.
        const double tagY = y(overlay->inputs().candles.back().close);
        EXPECT_TRUE(overlay->lastRepaintArea().contains(QPoint(kW - 10, int(tagY))));
        if (!tagBefore.isEmpty()) {
            EXPECT_TRUE(overlay->lastRepaintArea().contains(tagBefore.center().toPoint()));
        }
    }
}

TEST_F(OverlayPaint, TimeLabelsCutByAnEdgeAreLeftOut) {
    // Five-minute bars, a half hour every sixth bar: bar 6 falls 7.5 left
    // of the pane's edge, bar 66 on the price axis, bars 12 … 60 between.
    viewport.setVp(Viewport{6.5, 60, 100, 200});
    test::PaintRecorder recorder(QSize(kW, kH));
    {
        QPainter p(&recorder);
        overlay->paintOverlay(p, QSizeF(kW, kH), 0, false);
    }
    const QRegularExpression time(QStringLiteral("^\\d\\d:\\d\\d$"));
    const QFontMetricsF fm(Font::saira(13));
    int times = 0;
    for (const auto& t : recorder.texts()) {
        if (!time.match(t.text).hasMatch()) continue;
        ++times;
        EXPECT_GE(t.at.x(), 0) << qPrintable(t.text);
        EXPECT_LE(t.at.x() + fm.horizontalAdvance(t.text), kW - ChartOverlay::kAxisWidth)
            << qPrintable(t.text);
    }
    // Bars 12, 18, …, 60: nine whole labels; 6 and 66 left out.
    EXPECT_EQ(times, 9);
}

TEST_F(OverlayPaint, AnEmptyPriceRangeDrawsNothing) {
    viewport.setVp(Viewport{0, 120, 150, 150});
    const QImage img = shot(QStringLiteral("chart-overlay-empty-range.png"));
    int brightest = 0;
    for (int yy = 0; yy < img.height(); ++yy)
        for (int x = 0; x < img.width(); ++x) brightest = std::max(brightest, maxChannel(img.pixel(x, yy)));
    EXPECT_EQ(brightest, 0);
    EXPECT_FALSE(overlay->countdownTicking());
}

TEST_F(OverlayPaint, TagsFollowTheThemeAndHideOffScale) {
    struct Case {
        const char* theme;
        double open, close;
        QColor bg;
    };
    const Case cases[] = {
        {"mono", 160, 150, Color::grey(0.47)},
        {"classic", 140, 150, Color::chartUp()},
        {"classic", 160, 150, Color::chartDown()},
    };
    for (const Case& c : cases) {
        ChartOverlay::Inputs in = overlay->inputs();
        in.config.candleTheme = QString::fromLatin1(c.theme);
        in.candles.back().open = c.open;
        in.candles.back().close = c.close;
        overlay->setInputs(in);
        const QImage img = shot(QStringLiteral("chart-overlay-tag-%1-%2.png").arg(QString::fromLatin1(c.theme)).arg(c.open));
        EXPECT_TRUE(near(img.pixel(kW - 72, int(y(150))), c.bg)) << c.theme << " " << c.open;
    }
    // A last close above the visible range: no tags, no countdown.
    ChartOverlay::Inputs in = overlay->inputs();
    in.candles.back().close = 260;
    overlay->setInputs(in);
    const QImage img = shot(QStringLiteral("chart-overlay-tag-off-scale.png"));
    EXPECT_TRUE(near(img.pixel(kW - 72, 2), Color::vlmBG(), 2));
    EXPECT_TRUE(overlay->countdownRect().isEmpty());
    EXPECT_FALSE(overlay->countdownTicking());
}

TEST_F(OverlayPaint, TheSimulatorPlaceRefreshesOnlyWhileTheSimulatorIsOn) {
    int draws = 0;
    overlay->setSimulatorLayer([&](QPainter&, QSizeF) { ++draws; });
    EXPECT_FALSE(overlay->simulatorRefreshing());
    ChartOverlay::Inputs in = overlay->inputs();
    in.simRoot = QStringLiteral("NQ");
    overlay->setInputs(in);
    EXPECT_TRUE(overlay->simulatorRefreshing());
    EXPECT_TRUE(QTest::qWaitFor([&] { return draws >= 3; }, 10'000));
    in.simRoot.clear();
    overlay->setInputs(in);
    EXPECT_FALSE(overlay->simulatorRefreshing());
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora
