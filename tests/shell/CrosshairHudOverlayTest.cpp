// The crosshair layers painted in real windows over a black host: the readout
// figures and their colours, the bar under the mouse, the tags, and the
// oscillator strip's crosshair.

#include "shell/ChartOverlay.h"
#include "shell/Fonts.h"
#include "shell/CrosshairHudOverlay.h"
#include "shell/OscCrosshairLayer.h"
#include "shell/Theme.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <limits>

namespace velmora {
namespace {
namespace VELMORA_UNITY_ID {

constexpr int kW = 800;
constexpr int kH = 400;

QString outputPath(const QString& name) {
    // QImage::save does not create missing folders, so the folder is made before a path is handed
    // out.
    QDir().mkpath(QStringLiteral(VELMORA_TEST_OUTPUT_DIR "/shell"));
    return QStringLiteral(VELMORA_TEST_OUTPUT_DIR "/shell/") + name;
}

::testing::AssertionResult near(QRgb c, const QColor& want, int tol = 4) {
    // The tolerance holds for each channel on its own, both ends included: with 4, a wanted 33
    // accepts 29 to 37.
    if (std::abs(qRed(c) - want.red()) <= tol && std::abs(qGreen(c) - want.green()) <= tol &&
        std::abs(qBlue(c) - want.blue()) <= tol)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got (" << qRed(c) << ", " << qGreen(c) << ", "
                                         << qBlue(c) << "), want (" << want.red() << ", "
                                         << want.green() << ", " << want.blue() << ")";
}

// A black ground lets a test tell drawn ink from empty space by brightness alone. The returned
// pointer is the caller's own widget; no ownership moves.
QWidget* blackHost(QWidget& host, QSize size) {
    host.resize(size);
    host.setAutoFillBackground(true);
    QPalette pal = host.palette();
    pal.setColor(QPalette::Window, Qt::black);
    host.setPalette(pal);
    return &host;
}

// Puts the readout layer over a black 800 by 400 host with 50 one-minute bars. Tests change the
// shared crosshair or viewport state, grab to force a paint, then read what the layer recorded in
// drawn(). The state members are declared before the host, so they outlive the layer, which the
// host deletes as its child.
class Crosshair : public ::testing::Test {
protected:
    void SetUp() override {
        blackHost(host, {kW, kH});
        hud = new CrosshairHudOverlay(cross, viewport, &host);
        hud->setGeometry(0, 0, kW, kH);
        viewport.setVp(vp);
        CrosshairHudOverlay::Inputs in;
        // Bar i opens at 100 + i and closes at 101 + i (rising), except bar 5.
        for (int i = 0; i < 50; ++i)
            in.candles.push_back(Candle{1'700'000'000 + i * 60, 100.0 + i, 103.0 + i, 99.0 + i,
                                        101.0 + i, 1});
        // Bar 5 opens at 105, so a close of 90 makes it the one falling bar.
        in.candles[5].close = 90;
        hud->setInputs(in);
        host.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    }

    // Grabs the host rather than the layer, so translucent parts are blended over black before
    // pixels are read. RGB32 gives plain colour values without alpha.
    QImage shot(const QString& name) {
        QImage image = host.grab().toImage().convertToFormat(QImage::Format_RGB32);
        image.save(outputPath(name));
        return image;
    }

    // The x of a bar's centre.
    double xOf(double index) const { return kW * (index - vp.first) / vp.count; }

    // Copies the current inputs first, so the candles stay and only the figures change.
    void setFigures(HudMetrics m) {
        CrosshairHudOverlay::Inputs in = hud->inputs();
        in.hud = m;
        hud->setInputs(in);
    }
    // Paints first, since drawn() tells of the last paint, then joins the segments of the second
    // line. That is the bar's line only while the figures fit on one line, as they do at the
    // fixture's width.
    QString barLine() {
        hud->grab();
        const auto& lines = hud->drawn().lines;
        if (lines.size() < 2) return {};
        QString text;
        for (const auto& s : lines[1]) text += s.text;
        return text;
    }

    // First bar, bars in view, lowest and highest price. A bar takes 800 / 60 = 13.3 px, and the
    // 50 bars leave ten empty slots on the right.
    Viewport vp{0, 60, 100, 200};
    CrosshairState cross;
    ViewportState viewport;
    QWidget host;
    CrosshairHudOverlay* hud = nullptr;
};

// The metrics are given in the order call OI, put OI, call GEX, put GEX, HF; the net figures are
// worked out by the layer.
struct FigureCase {
    const char* name;
    HudMetrics m;
    int index;  // the figure after its label: 0 OI C, 1 P, 2 N, 3 GEX +, 4 -, 5 N, 6 HF
    const char* text;
    QColor color;
};

// Nets take the colour of their sign and grey at zero: 12,500 - 9,800 gives a teal 2.7K. Put GEX
// comes in negative and is shown by its size, yet keeps its sign in the net: 1.2B - 1.5B gives
// -300.0M. Values that are not finite read as dashes.
TEST_F(Crosshair, FiguresReadAndColourAsTheyShould) {
    const FigureCase cases[] = {
        {"call OI", {1.25e4, 9.8e3, 0, 0, 0}, 0, "12.5K", CrosshairHudOverlay::hudTeal()},
        {"put OI", {1.25e4, 9.8e3, 0, 0, 0}, 1, "9.8K", CrosshairHudOverlay::hudRed()},
        {"net OI", {1.25e4, 9.8e3, 0, 0, 0}, 2, "2.7K", CrosshairHudOverlay::hudTeal()},
        {"net OI short", {9.8e3, 1.25e4, 0, 0, 0}, 2, "-2.7K", CrosshairHudOverlay::hudRed()},
        {"net OI zero", {500, 500, 0, 0, 0}, 2, "0", CrosshairHudOverlay::hud888()},
        {"call GEX", {0, 0, 1.2e9, -1.5e9, 0}, 3, "1.2B", CrosshairHudOverlay::hudTeal()},
        {"put GEX magnitude", {0, 0, 1.2e9, -1.5e9, 0}, 4, "1.5B", CrosshairHudOverlay::hudRed()},
        {"net GEX", {0, 0, 1.2e9, -1.5e9, 0}, 5, "-300.0M", CrosshairHudOverlay::hudRed()},
        {"HF zero", {0, 0, 0, 0, 0}, 6, "--", CrosshairHudOverlay::hud888()},
        {"HF thousands", {0, 0, 0, 0, 4.53e4}, 6, "45k", CrosshairHudOverlay::hfBlue()},
        {"HF millions", {0, 0, 0, 0, -2.5e6}, 6, "-2.50M", CrosshairHudOverlay::hfRed()},
        {"HF not a number", {0, 0, 0, 0, std::numeric_limits<double>::quiet_NaN()}, 6, "--",
         CrosshairHudOverlay::hud888()},
        {"OI not a number",
         {std::numeric_limits<double>::infinity(), 0, 0, 0, 0}, 0, "--",
         CrosshairHudOverlay::hudTeal()},
    };
    for (const FigureCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh layer, so that the first figures are shown at once.
        CrosshairHudOverlay layer(cross, viewport);
        layer.resize(kW, kH);
        layer.setInputs({{}, c.m, true, {}});
        layer.grab();
        const auto& lines = layer.drawn().lines;
        ASSERT_FALSE(lines.empty());
        // Seven labels alternate with seven figures, so figure i is segment 2i + 1; HF, figure 6,
        // is segment 13. The size is asserted first because the index below is unchecked.
        ASSERT_EQ(lines[0].size(), 14u);
        const auto& figure = lines[0][std::size_t(c.index) * 2 + 1];
        EXPECT_EQ(figure.text, QString::fromUtf8(c.text));
        EXPECT_EQ(figure.color, c.color);
    }
    // A layer that was given no inputs still draws the labels, which are the even segments.
    // Separators belong to the label after them, so the first label has none.
    CrosshairHudOverlay layer(cross, viewport);
    layer.resize(kW, kH);
    layer.grab();
    QStringList labels;
    for (std::size_t i = 0; i < layer.drawn().lines[0].size(); i += 2)
        labels << layer.drawn().lines[0][i].text;
    EXPECT_EQ(labels, (QStringList{QStringLiteral("OI C "), QStringLiteral(" | P "), QStringLiteral(" | N "), QStringLiteral("    GEX + "), QStringLiteral(" | - "), QStringLiteral(" | N "),
                                   QStringLiteral("    HF ")}));
}

// The sign goes before the scaled number, and 999 stays without a suffix because scaling starts at
// a thousand. A source name loses its channel prefix if it has one, and two names are joined with
// a plus.
TEST_F(Crosshair, NumberTexts) {
    EXPECT_EQ(CrosshairHudOverlay::fmtNum(-2.5e3), QStringLiteral("-2.5K"));
    EXPECT_EQ(CrosshairHudOverlay::fmtNum(999), QStringLiteral("999"));
    EXPECT_EQ(CrosshairHudOverlay::fmtNum(std::nan("")), QStringLiteral("--"));
    EXPECT_EQ(CrosshairHudOverlay::fmtHF(2.5e9), QStringLiteral("2.50B"));
    EXPECT_EQ(CrosshairHudOverlay::fmtHF(-12), QStringLiteral("-12"));
    EXPECT_EQ(CrosshairHudOverlay::gexSourceFor(QStringLiteral("derived:QQQ"), QStringLiteral("")), QStringLiteral("QQQ"));
    EXPECT_EQ(CrosshairHudOverlay::gexSourceFor(QStringLiteral("derived:QQQ"), QStringLiteral("derived:NDX")), QStringLiteral("QQQ + NDX"));
    EXPECT_EQ(CrosshairHudOverlay::gexSourceFor(QStringLiteral("QQQ"), QStringLiteral("")), QStringLiteral("QQQ"));
}

// Bar 10 lies at x = 800 * 10 / 60 = 133.3, and half the height is the middle of 100 to 200, so
// the price tag reads 150. The bar's line must show bar 10: open 110, high 113, low 109, close
// 111.
TEST_F(Crosshair, MouseOverTheChartDrawsLinesTagsAndTheBarUnderIt) {
    const double y = kH / 2.0;
    cross.setMousePoint(QPointF(xOf(10), y));
    QCoreApplication::processEvents();
    const QImage img = shot(QStringLiteral("crosshair-hud.png"));
    const auto& d = hud->drawn();
    ASSERT_TRUE(d.verticalX && d.horizontalY);
    EXPECT_EQ(d.priceTag, ChartOverlay::fmtPrice(150));
    EXPECT_EQ(d.timeTag, ChartOverlay::tf(1'700'000'000 + 10 * 60));
    EXPECT_EQ(barLine(), QStringLiteral("O 110.00  H 113.00  L 109.00  C 111.00"));
    // Lines in grey 0.27 away from the box and tags; tags on grey 0.13.
    EXPECT_TRUE(near(img.pixel(int(xOf(10)), kH - 60), Color::grey(0.27)));
    EXPECT_TRUE(near(img.pixel(400, int(y)), Color::grey(0.27)));
    // Sampled near the tag's left edge and above its middle, to hit the background rather than the
    // digits.
    EXPECT_TRUE(near(img.pixel(int(d.priceTagRect.left() + 2), int(y) - 5), Color::grey(0.13)));
    EXPECT_NEAR(d.priceTagRect.center().x(), kW - 37, 0.5);
    EXPECT_NEAR(d.timeTagRect.center().y(), kH - 9, 0.5);
    EXPECT_TRUE(near(img.pixel(int(d.timeTagRect.left() + 2), kH - 9), Color::grey(0.13)));
    // The readout box, 13 from the left and 6 from the top, black at 70 %.
    EXPECT_EQ(d.box.topLeft(), QPointF(13, 6));
    EXPECT_TRUE(near(img.pixel(15, int(d.box.bottom()) - 2), Color::black()));

    // The falling bar shows its close in red; an unchanged bar in teal.
    cross.setMousePoint(QPointF(xOf(5), y));
    hud->grab();
    EXPECT_EQ(hud->drawn().lines[1].back().color, CrosshairHudOverlay::hudRed());
    CrosshairHudOverlay::Inputs in = hud->inputs();
    // The mouse still rests on bar 5, whose close now equals its open of 105; a tie counts as not
    // falling.
    in.candles[5].close = in.candles[5].open;
    hud->setInputs(in);
    hud->grab();
    EXPECT_EQ(hud->drawn().lines[1].back().color, CrosshairHudOverlay::hudTeal());
}

// The horizontal flag also stands for the price tag, as the two must come and go together.
struct MouseCase {
    const char* name;
    std::optional<QPointF> mouse;
    std::optional<QPointF> osc;
    bool vertical;
    bool horizontal;
    bool timeTag;
    const char* bar;  // the close shown
};

TEST_F(Crosshair, WhereTheMouseIsDecidesWhatIsDrawn) {
    // Room left of the first bar and right of the last.
    vp = Viewport{-10, 80, 100, 200};
    // The member is changed along with the shared state because xOf reads the member; with only
    // one of them set, the mouse would land on other bars. Ten empty slots now lie left of bar 0
    // and twenty right of bar 49.
    viewport.setVp(vp);
    // Bar 49 closes at 101 + 49 = 150. The readout falls back to it whenever the mouse is on no
    // bar.
    const char* newest = "150.00";
    const MouseCase cases[] = {
        {"over the oscillator only", std::nullopt, QPointF(xOf(10), 30), true, false, false, newest},
        {"outside both", std::nullopt, std::nullopt, false, false, false, newest},
        {"left of the first bar", QPointF(xOf(-3), 100), std::nullopt, true, true, false, newest},
        {"right of the last candle", QPointF(xOf(55), 100), std::nullopt, true, true, false, newest},
        {"below the chart", QPointF(xOf(10), kH + 5), std::nullopt, true, false, false, "111.00"},
        {"on a bar", QPointF(xOf(20), 100), std::nullopt, true, true, true, "121.00"},
    };
    for (const MouseCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Both points are set for every case, null included, because the state keeps its last
        // value and a leftover point would draw lines in the next case.
        cross.setMousePoint(c.mouse);
        cross.setOscHoverPoint(c.osc);
        hud->grab();
        const auto& d = hud->drawn();
        EXPECT_EQ(d.verticalX.has_value(), c.vertical);
        EXPECT_EQ(d.horizontalY.has_value(), c.horizontal);
        EXPECT_EQ(d.priceTag.has_value(), c.horizontal);
        EXPECT_EQ(d.timeTag.has_value(), c.timeTag);
        ASSERT_GE(d.lines.size(), 2u);
        EXPECT_EQ(d.lines[1].back().text, QString::fromLatin1(c.bar));
    }
}

// Each broken input must cost only what depends on it: the readout box stays and shows the newest
// bar, while tags that cannot be worked out are left off.
TEST_F(Crosshair, BrokenGeometryShowsTheNewestBarAndNoTimeTag) {
    // A zero-wide layer: the index would be infinite.
    CrosshairHudOverlay thin(cross, viewport);
    thin.setInputs(hud->inputs());
    thin.resize(0, kH);
    cross.setMousePoint(QPointF(0, 100));
    QImage image(1, kH, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    // Painted straight onto an image, as a zero-wide widget has no area to grab. The image is one
    // pixel wide because a painter cannot open on an empty one.
    thin.paintHud(p, QSizeF(0, kH), 0);
    EXPECT_FALSE(thin.drawn().timeTag);
    EXPECT_EQ(thin.timeAt(0, 0), std::nullopt);
    ASSERT_TRUE(thin.hudBar(0));
    EXPECT_EQ(thin.hudBar(0)->close, 150);

    // An empty price range: no crosshair, the box still there.
    viewport.setVp(Viewport{0, 60, 100, 100});
    hud->grab();
    EXPECT_FALSE(hud->drawn().verticalX);
    EXPECT_FALSE(hud->drawn().priceTag);
    EXPECT_FALSE(hud->drawn().box.isEmpty());
    // A non-finite bar window.
    viewport.setVp(Viewport{0, std::numeric_limits<double>::infinity(), 100, 200});
    // An endless bar count makes the index 10 / 800 of infinity, which must be refused before it
    // is turned into an integer.
    EXPECT_EQ(CrosshairHudOverlay::indexFor(10, kW, viewport.vp()), std::nullopt);
    hud->grab();
    EXPECT_FALSE(hud->drawn().timeTag);
    EXPECT_EQ(hud->drawn().lines[1].back().text, QStringLiteral("150.00"));
}

// The cases tell this rounding from its neighbours: half-to-even would turn 2.5 into 2, and
// rounding halves upward would turn -0.5 into 0. The last check sends a price through yFor and
// back, so the two mappings must stay inverse.
TEST_F(Crosshair, IndexRoundsHalvesAwayFromZero) {
    const Viewport v{0, 10, 0, 1};
    EXPECT_EQ(CrosshairHudOverlay::indexFor(25, 100, v), 3);   // 2.5
    EXPECT_EQ(CrosshairHudOverlay::indexFor(24, 100, v), 2);   // 2.4
    EXPECT_EQ(CrosshairHudOverlay::indexFor(-5, 100, v), -1);  // -0.5
    EXPECT_DOUBLE_EQ(CrosshairHudOverlay::priceFor(kH / 2.0, kH, vp), 150);
    EXPECT_NEAR(CrosshairHudOverlay::priceFor(ChartOverlay::yFor(123.4, kH, vp), kH, vp), 123.4,
                1e-9);
}

// In a narrow pane the readout breaks its figures onto more lines instead of
// running under the strike column; a pair of a name and its figure stays
// whole, and a line that opens with a figure drops the separator before it.
TEST_F(Crosshair, ReadoutYieldsToTheStrikeColumnInNarrowPanes) {
    HudMetrics m;
    m.callOI = 12345;
    m.putOI = 6789;
    m.callGex = 3.5e7;
    m.putGex = -1.2e7;
    m.hf = 4.2e5;
    setFigures(m);
    const QFontMetricsF fm(Font::saira(13));
    for (const double width : {1400.0, 720.0, 480.0, 360.0}) {
        SCOPED_TRACE(width);
        // No layout ties the two together, so the layer is resized by hand along with its host.
        host.resize(int(width), 400);
        hud->resize(int(width), 400);
        hud->grab();
        const CrosshairHudOverlay::Drawn& d = hud->drawn();
        EXPECT_LE(d.box.right(),
                  width - ChartOverlay::kAxisWidth - ChartOverlay::strikePanelWidth(width) - 4 + 1e-6);
        QString all;
        for (const auto& line : d.lines) {
            ASSERT_FALSE(line.empty());
            EXPECT_FALSE(line.front().text.startsWith(u' ')) << qPrintable(line.front().text);
            EXPECT_FALSE(line.front().text.startsWith(u'|')) << qPrintable(line.front().text);
            for (const auto& s : line) all += s.text;
            // The line break keeps a label split over two lines from being found as whole by the
            // search below.
            all += u'\n';
        }
        // Every figure is there, whole.
        for (const char* figure : {"OI C ", "P ", "N ", "GEX + ", "HF ", "O ", "H ", "L ", "C "})
            EXPECT_TRUE(all.contains(QString::fromLatin1(figure))) << figure << "\n" << qPrintable(all);
        // Only the ends are pinned: at 1400 the figures take one line and the bar another, at 360
        // they must wrap. The widths between depend on the font.
        if (width >= 1400) {
            EXPECT_EQ(d.lines.size(), 2u);
        }
        if (width <= 360) {
            EXPECT_GT(d.lines.size(), 2u);
        }
    }
    // The strike column's labels reach further left than its bars: the box
    // yields to them too.
    for (const double width : {360.0, 634.0}) {
        SCOPED_TRACE(width);
        host.resize(int(width), 400);
        hud->resize(int(width), 400);
        BarLabel label;
        // Right-aligned text ends at its anchor and grows to the left, so the label reaches
        // further than the anchor itself.
        label.anchorX = width - ChartOverlay::kAxisWidth - 40;
        label.y = 60;
        label.text = QStringLiteral("489 ");
        label.fontSize = 11;
        label.alignRight = true;
        label.value = -2.772e8;
        BarLabel outOfSight = label;  // no matter where it would reach
        // At y = 900 in a 400 high layer this label cannot be seen. If it counted, its anchor at
        // 100 would pull the limit to 100 or less, which the check on left rules out.
        outOfSight.y = 900;
        outOfSight.anchorX = 100;
        viewport.setBarLabels({label, outOfSight});
        hud->grab();
        const double left = CrosshairHudOverlay::strikeLabelsLeft(viewport.barLabels(), 400);
        EXPECT_LT(left, label.anchorX - 40);
        EXPECT_GT(left, 100);
        EXPECT_LE(hud->drawn().box.right(), left - 4 + 1e-6);
    }
    viewport.setBarLabels({});
    host.resize(kW, kH);
    hud->resize(kW, kH);
}

// What the pane lays over the readout's corner (a banner) pushes the box
// down under it; what lies elsewhere leaves it in its corner.
TEST_F(Crosshair, ReadoutBoxStepsDownUnderWhatItKeepsClearOf) {
    struct Case {
        const char* name;
        std::vector<QRectF> over;
        double top;
    };
    // The box goes 6 px under a banner it would touch: 4 + 32 + 6 = 42. With two banners the move
    // to 42 meets the second, which ends at 76, so the box moves again to 82. A banner ending at 0
    // leaves the box at 6.
    const Case cases[] = {
        {"nothing", {}, 6},
        {"a banner beside the box", {QRectF(500, 4, 250, 32)}, 6},
        {"a banner far under the box", {QRectF(0, 200, 800, 32)}, 6},
        {"a banner over the box's corner", {QRectF(100, 4, 600, 32)}, 42},
        {"a banner just above the box's top edge", {QRectF(100, -40, 600, 40)}, 6},
        {"two stacked banners", {QRectF(100, 4, 600, 32), QRectF(150, 44, 500, 32)}, 82},
        {"an empty rect", {QRectF()}, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hud->keepClearOf = [&] { return c.over; };
        const QImage image = shot(QStringLiteral("hud-keep-clear.png"));
        const QRectF box = hud->drawn().box;
        EXPECT_EQ(box.left(), 13);
        EXPECT_EQ(box.top(), c.top);
        for (const QRectF& r : c.over) EXPECT_FALSE(r.intersects(box));
        // Drawn where it says: all the readout's ink inside the box.
        int inside = 0, outside = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QRgb px = image.pixel(x, y);
                // No mouse point is set, so no crosshair adds ink. Pixels whose brightest channel
                // is under 40 count as background, which leaves out the dark box itself.
                if (std::max({qRed(px), qGreen(px), qBlue(px)}) < 40) continue;
                (box.contains(QPointF(x + 0.5, y + 0.5)) ? inside : outside) += 1;
            }
        // Without this, a readout that drew nothing would pass the check on ink outside the box.
        EXPECT_GT(inside, 100);
        EXPECT_EQ(outside, 0);
    }
    // The callback refers to this test's local cases, while the layer lives until the fixture is
    // torn down, so it is taken off here.
    hud->keepClearOf = nullptr;
}

// The source is a line of its own after the figures and the bar, so setting one takes the count
// from two to three.
TEST_F(Crosshair, SourceLineOnlyWithASource) {
    hud->grab();
    EXPECT_EQ(hud->drawn().lines.size(), 2u);
    CrosshairHudOverlay::Inputs in = hud->inputs();
    in.gexSource = QStringLiteral("QQQ + NDX");
    hud->setInputs(in);
    hud->grab();
    ASSERT_EQ(hud->drawn().lines.size(), 3u);
    EXPECT_EQ(hud->drawn().lines[2][0].text, QStringLiteral("GEX Source: QQQ + NDX"));
    EXPECT_EQ(hud->drawn().lines[2][0].color, CrosshairHudOverlay::hud888());
}

// The strip's layer takes only the crosshair state and no viewport, since its values come from its
// own height. As above, the state is declared before the host that owns the layer.
class OscCrosshair : public ::testing::Test {
protected:
    void SetUp() override {
        blackHost(host, {kW, 200});
        layer = new OscCrosshairLayer(cross, &host);
        layer->setGeometry(0, 0, kW, 200);
        host.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    }

    CrosshairState cross;
    QWidget host;
    OscCrosshairLayer* layer = nullptr;
};

// The strip runs from 150 at the top to -150 at the bottom, so at 200 px high the value is 150 -
// 1.5 * y: y = 50 gives 75 and y = 40 gives 90. The vertical line needs an x inside the strip; the
// value tag depends on y alone.
TEST_F(OscCrosshair, LinesAndValueTag) {
    struct Case {
        const char* name;
        std::optional<QPointF> mouse;
        std::optional<QPointF> osc;
        bool vertical;
        std::optional<QString> tag;
    };
    const Case cases[] = {
        {"mouse over the chart", QPointF(300, 50), std::nullopt, true, std::nullopt},
        {"a quarter down the strip", std::nullopt, QPointF(300, 50), true, QStringLiteral("75.00")},
        {"bottom edge", std::nullopt, QPointF(300, 200), true, QStringLiteral("-150.00")},
        {"middle", std::nullopt, QPointF(300, 100), true, QStringLiteral("0.00")},
        {"outside both", std::nullopt, std::nullopt, false, std::nullopt},
        {"x outside, y inside", std::nullopt, QPointF(kW + 20, 40), false, QStringLiteral("90.00")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cross.setMousePoint(c.mouse);
        cross.setOscHoverPoint(c.osc);
        layer->grab();
        EXPECT_EQ(layer->drawn().verticalX.has_value(), c.vertical);
        // The horizontal line has no flag of its own in the cases: it must be there exactly when a
        // tag is expected.
        EXPECT_EQ(layer->drawn().horizontalY.has_value(), c.tag.has_value());
        EXPECT_EQ(layer->drawn().tag, c.tag);
    }

    cross.setMousePoint(std::nullopt);
    // The last case left the point beyond the right edge, so it is set again to have both lines in
    // the picture.
    cross.setOscHoverPoint(QPointF(300, 50));
    const QImage img = host.grab().toImage().convertToFormat(QImage::Format_RGB32);
    img.save(outputPath(QStringLiteral("osc-crosshair.png")));
    const QRectF tag = layer->drawn().tagRect;
    EXPECT_NEAR(tag.right(), kW - 1, 0.5);
    EXPECT_TRUE(near(img.pixel(int(tag.left()) + 2, int(tag.top()) + 3), Color::grey(0.13)));
    // Each line is sampled away from the crossing at (300, 50), so one line cannot stand in for
    // the other.
    EXPECT_TRUE(near(img.pixel(300, 150), Color::grey(0.27), 6));
    EXPECT_TRUE(near(img.pixel(100, 50), Color::grey(0.27), 6));
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora
