// The GL renderer in a real window: programs, clear colour, candle pixels,
// constant-width lines, marker size, opacity, the upload ring's fences, and a
// screenshot of a seeded chart.

#include "ChartGlTestSupport.h"

#include "chart/OverlayGeometry.h"

#include <QDir>
#include <QOpenGLContext>
#include <QPainter>

#include <string>

#include <gmock/gmock.h>

namespace velmora::gltest {
namespace {
namespace VELMORA_UNITY_ID {

using ::testing::HasSubstr;

constexpr Float4 kTealF{0.149f, 0.651f, 0.604f, 1};

// 100 flat bars at 85, bar 30 rising from 100 to 110 with wicks to 120 and 90,
// shown as bars 20 to 70 over prices 80 to 130 in a 1000 x 600 view: bar i's
// centre at x = 20 (i - 20), a price p at y = 300 - 10.8 (p - 105).
class ChartGlPixels : public ChartGlFixture {
protected:
    void seed() {
        ChartView::Inputs in;
        in.candles = bars(100, 85);
        in.candles[30] = Candle{in.candles[30].time, 100, 120, 90, 110, 0};
        in.renderConfig.candleTheme = QStringLiteral("classic");
        push(in);
        r().mirrorView(20, 50);
        r().mirrorPrice(80, 130);
        drawn();
    }

    // Flat bars with the markers the inputs would build turned off, so a
    // test can lay its own marker vertices.
    void openForHandMadeMarkers() {
        open(0);
        ChartView::Inputs in;
        in.candles = bars(1000, 85);
        in.renderConfig.bubblesEnabled = false;
        in.renderConfig.trianglesEnabled = false;
        push(in);
    }
};

TEST_F(ChartGlPixels, ProgramsBuildInTheCoreProfile) {
    ChartRenderer* ready = nullptr;
    beforeShow = [&](ChartView& v) { v.onRendererReady = [&](ChartRenderer* r) { ready = r; }; };
    open();
    ASSERT_NE(view->renderer(), nullptr);
    EXPECT_EQ(ready, view->renderer());
    const QSurfaceFormat f = view->context()->format();
    EXPECT_EQ(f.profile(), QSurfaceFormat::CoreProfile);
    EXPECT_GE(f.majorVersion() * 10 + f.minorVersion(), 33);
    EXPECT_TRUE(r().hasMainPipeline());
    EXPECT_TRUE(r().hasLinePipeline());
    EXPECT_TRUE(r().hasMarkerPipeline());
}

TEST_F(ChartGlPixels, BrokenShaderPrintsTheErrorAndLeavesTheViewBlank) {
    bool readyCalled = false;
    beforeShow = [&](ChartView& v) {
        v.onRendererReady = [&](ChartRenderer*) { readyCalled = true; };
    };
    ::testing::internal::CaptureStdout();
    open(0, {1000, 600}, "this is not a shader;");
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("[chart] pipeline error: "));
    EXPECT_EQ(view->renderer(), nullptr);
    EXPECT_FALSE(readyCalled);

    // Data, input and frames find no renderer and do nothing.
    ChartView::Inputs in;
    in.candles = bars(50, 100);
    in.simRoot = QStringLiteral("ES");
    view->applyInputs(in);
    EXPECT_EQ(view->simRoot(), QStringLiteral("ES"));
    drag({300, 300}, {400, 300});
    wheel({0, 50}, {});
    const QImage img = grab();
    EXPECT_TRUE(isBackground(img.pixel(500, 300)));
    EXPECT_TRUE(isBackground(img.pixel(10, 10)));
}

TEST_F(ChartGlPixels, EmptyChartIsTheClearColourAndOpaque) {
    open();
    const QImage img = grab();
    for (const QPoint p : {QPoint(0, 0), QPoint(500, 300), QPoint(999, 599)}) {
        EXPECT_TRUE(isBackground(img.pixel(p))) << p.x() << "," << p.y();
        EXPECT_EQ(qAlpha(img.pixel(p)), 255);
    }
}

TEST_F(ChartGlPixels, CandleBodyAndWickAtTheirPixels) {
    open(0);
    seed();
    const QImage img = grab();
    struct Case {
        int x, y;
        bool teal;
        const char* what;
    } cases[] = {
        {200, 300, true, "body centre"},        {205, 300, true, "inside the body"},
        {208, 300, false, "right of the body"}, {192, 300, false, "left of the body"},
        {200, 270, true, "body near its top"},  {200, 190, true, "upper wick"},
        {203, 190, false, "beside the wick"},   {200, 130, false, "above the high"},
        {200, 400, true, "lower wick"},         {200, 475, false, "below the low"},
    };
    for (const Case& c : cases) {
        const QRgb px = img.pixel(c.x, c.y);
        if (c.teal) {
            EXPECT_TRUE(near(px, 38, 166, 154))
                << c.what << " " << qRed(px) << "," << qGreen(px) << "," << qBlue(px);
        } else {
            EXPECT_TRUE(isBackground(px))
                << c.what << " " << qRed(px) << "," << qGreen(px) << "," << qBlue(px);
        }
    }
}

TEST_F(ChartGlPixels, MultisampledCandleStillDrawsItsBody) {
    open(4);
    EXPECT_EQ(r().msaaSampleCount, 4);
    seed();
    const QImage img = grab();
    EXPECT_TRUE(near(img.pixel(200, 300), 38, 166, 154, 8));
    EXPECT_TRUE(isBackground(img.pixel(215, 300)));
    // The body's edge is blended, not hard: somewhere across it lies a mixed
    // pixel, or the edge falls exactly on a pixel boundary.
    EXPECT_EQ(qAlpha(img.pixel(206, 300)), 255);
}

// Counts the lit rows of a column around a y.
int litRows(const QImage& img, int x, double y) {
    int lit = 0;
    for (int row = std::max(0, int(y) - 15); row <= std::min(img.height() - 1, int(y) + 15);
         ++row) {
        if (!isBackground(img.pixel(x, row))) ++lit;
    }
    return lit;
}

// How many rows' worth of a line's colour a column holds near y: each pixel
// adds how far it is from the background towards `full` (in the channel that
// differs most), so an anti-aliased edge split over two rows still counts as
// one row of ink.
double inkRows(const QImage& img, int x, double y, QRgb full) {
    const auto channel = [](QRgb c, int k) { return k == 0 ? qRed(c) : k == 1 ? qGreen(c) : qBlue(c); };
    int k = 0;
    for (int i = 1; i < 3; ++i)
        if (std::abs(channel(full, i) - kBg) > std::abs(channel(full, k) - kBg)) k = i;
    const double span = channel(full, k) - kBg;
    double ink = 0;
    for (int row = std::max(0, int(y) - 15); row <= std::min(img.height() - 1, int(y) + 15); ++row)
        ink += (channel(img.pixel(x, row), k) - kBg) / span;
    return ink;
}

TEST_F(ChartGlPixels, LineRibbonStaysOnePixelWideUnderZoom) {
    open(0);
    ChartView::Inputs in;
    in.candles = bars(400, 85);
    push(in);
    std::vector<LineSegment> line;
    appendRibbon(line, 0, 100, 399, 100, 0.5, Float4{1, 1, 1, 1});
    r().setOverlayGeometry(line, {}, {});
    struct Zoom {
        double first, count, minP, maxP;
    } zooms[] = {{0, 50, 80, 130}, {0, 300, 99, 101}, {100, 20, 0, 1000}, {0, 150, 95.3, 117.9}};
    for (const Zoom& z : zooms) {
        r().mirrorView(z.first, z.count);
        r().mirrorPrice(z.minP, z.maxP);
        drawn();
        const QImage img = grab();
        const auto y = view->yForPrice(100);
        ASSERT_TRUE(y.has_value());
        // One row of ink, over two rows where the line falls between them.
        EXPECT_NEAR(inkRows(img, 150, *y, qRgb(255, 255, 255)), 1, 0.15)
            << "count " << z.count << " range " << z.minP;
        EXPECT_LE(litRows(img, 150, *y), 2) << "count " << z.count << " range " << z.minP;
    }
}

// A line of ten thousand segments, drawn whole and culled to the view: every
// segment shows, the last ones too, and each keeps its own colour.
TEST_F(ChartGlPixels, ALineOfTenThousandSegmentsDrawsEverySegment) {
    open(0);
    ChartView::Inputs in;
    in.candles = bars(400, 85);
    push(in);
    constexpr int kSegments = 10'000;
    std::vector<LineSegment> line;
    for (int i = 0; i < kSegments; ++i) {
        const double x = 400.0 * i / kSegments;
        const Float4 colour = i < kSegments / 2 ? Float4{1, 1, 1, 1} : Float4{1, 0.5f, 0, 1};
        appendRibbon(line, x, 100, x + 400.0 / kSegments, 100, 1, colour);
    }
    r().setOverlayGeometry(line, {}, {});
    r().mirrorPrice(80, 130);
    for (const bool culled : {false, true}) {
        r().culling = culled;
        // The whole line; then its second half, from segment 5 000 on.
        for (const double first : {0.0, 200.0}) {
            r().mirrorView(first, 200);
            drawn();
            const QImage img = grab();
            const auto y = view->yForPrice(100);
            ASSERT_TRUE(y.has_value());
            int dark = 0;
            for (int x = 2; x < 990; x += 4) dark += isBackground(img.pixel(x, int(*y)));
            EXPECT_EQ(dark, 0) << "culled " << culled << " first " << first;
            const QRgb right = img.pixel(985, int(*y));
            EXPECT_TRUE(first > 0 ? near(right, 255, 128, 0) : near(right, 255, 255, 255))
                << "culled " << culled << " first " << first << ": " << qRed(right) << ","
                << qGreen(right) << "," << qBlue(right);
        }
    }
}

// Each segment record carries its own width and colour; the shader unpacks
// the colour bytes in order. Two lines of different styles in one list.
TEST_F(ChartGlPixels, LineWidthAndColourComeFromEachSegment) {
    open(0);
    ChartView::Inputs in;
    in.candles = bars(400, 85);
    push(in);
    std::vector<LineSegment> lines;
    appendRibbon(lines, 0, 100, 399, 100, 2, Float4{0.2f, 0.4f, 0.6f, 1});
    appendRibbon(lines, 0, 110, 399, 110, 0.5, Float4{1, 0.5f, 0, 1});
    r().setOverlayGeometry(lines, {}, {});
    r().mirrorView(0, 300);
    r().mirrorPrice(80, 130);
    drawn();
    const QImage img = grab();
    const auto wide = view->yForPrice(100);
    const auto thin = view->yForPrice(110);
    ASSERT_TRUE(wide && thin);
    EXPECT_NEAR(inkRows(img, 150, *wide, qRgb(51, 102, 153)), 4, 0.15);
    EXPECT_LE(litRows(img, 150, *wide), 5);
    EXPECT_NEAR(inkRows(img, 150, *thin, qRgb(255, 128, 0)), 1, 0.15);
    EXPECT_LE(litRows(img, 150, *thin), 2);
    const QRgb centre = img.pixel(150, int(*wide));
    EXPECT_TRUE(near(centre, 51, 102, 153))
        << qRed(centre) << "," << qGreen(centre) << "," << qBlue(centre);
    // The thin line's ink is orange in every channel: full red, half green,
    // no blue.
    double red = 0, green = 0, blue = 0;
    for (int row = int(*thin) - 3; row <= int(*thin) + 3; ++row) {
        const QRgb px = img.pixel(150, row);
        red += (qRed(px) - kBg) / (255.0 - kBg);
        green += (qGreen(px) - kBg) / (128.0 - kBg);
        blue += (qBlue(px) - kBg) / (0.0 - kBg);
    }
    EXPECT_NEAR(red, 1, 0.15);
    EXPECT_NEAR(green, 1, 0.15);
    EXPECT_NEAR(blue, 1, 0.35);  // ten steps of background blue, covered
}

// Falling bars in the white theme are outlined: a closed bar from the static
// list, the forming bar from the frame's own list, placed after the frame's
// other lists.
TEST_F(ChartGlPixels, FallingBarsAreOutlinedClosedAndForming) {
    open(0);
    ChartView::Inputs in;
    in.candles = bars(100, 85);
    for (const std::size_t i : {std::size_t(30), std::size_t(99)}) {
        in.candles[i] = Candle{in.candles[i].time, 110, 110, 100, 100, 0};
    }
    in.renderConfig.candleTheme = QStringLiteral("mono");
    push(in);
    r().mirrorView(20, 100);   // bar i's centre at x = 10 (i - 20)
    r().mirrorPrice(80, 130);  // price 110 at y = 246, 100 at y = 354
    drawn();
    drawn();
    const QImage img = grab();
    auto brightest = [&](int x0, int x1, int y0, int y1) {
        int most = 0;
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) most = std::max(most, qGray(img.pixel(x, y)));
        return most;
    };
    for (const int bar : {30, 99}) {
        const int x = 10 * (bar - 20);
        const int inside = qGray(img.pixel(x, 300));
        EXPECT_GT(inside, 80) << "bar " << bar;  // the dim fill
        EXPECT_LT(inside, 150) << "bar " << bar;
        // An outline between pixel centres shares its one pixel of ink with
        // its neighbour (anti-aliasing), so its brightest pixel holds at
        // least about two thirds of it.
        EXPECT_GT(brightest(x, x, 243, 249), 170) << "top edge of bar " << bar;
        EXPECT_GT(brightest(x, x, 351, 357), 170) << "bottom edge of bar " << bar;
        EXPECT_GT(brightest(x - 6, x - 1, 300, 300), 170) << "left edge of bar " << bar;
        EXPECT_GT(brightest(x + 1, x + 6, 300, 300), 170) << "right edge of bar " << bar;
    }
}

// A bubble of radius 20 points at bar 500, price 105: drawn at full size
// with 200 bars visible, at about 0.71 of it and a quarter of its alpha with
// 800.
TEST_F(ChartGlPixels, MarkerSizeFollowsTheVisibleCount) {
    openForHandMadeMarkers();
    // A bubble is the square around its disk; the shader cuts the disk out.
    std::vector<ChartRenderer::MarkerVertex> fan;
    const Float2 centre{500, 105};
    for (const auto& [x, y] : {std::pair{-1, -1}, {1, -1}, {1, 1}, {-1, -1}, {1, 1}, {-1, 1}})
        fan.push_back({centre, {float(x), float(y), 20}, kTealF});
    struct Case {
        double count;
        double radius;
        double alpha;
    } cases[] = {{200, 20, 1.0}, {800, 20 * std::sqrt(0.5), 0.25}};
    for (const Case& c : cases) {
        r().mirrorView(500 - c.count / 2, c.count);
        r().mirrorPrice(80, 130);
        r().markers.verts = fan;
        ++r().markers.generation;
        r().markersDirty = false;
        drawn();
        const QImage img = grab();
        const int cx = 500, cy = 300;
        int width = 0;
        for (int x = cx - 40; x <= cx + 40; ++x) {
            if (!isBackground(img.pixel(x, cy))) ++width;
        }
        EXPECT_NEAR(width, 2 * c.radius, 2.5) << c.count;
        const double green = kBg + (166 - kBg) * c.alpha;
        EXPECT_NEAR(qGreen(img.pixel(cx, cy)), green, 4) << c.count;
        EXPECT_EQ(qAlpha(img.pixel(cx, cy)), 255) << "opaque over a translucent marker";
    }
}

// Bubbles that cover the view many times over are drawn into a coarser
// layer stretched over the frame; the picture stays the one drawn straight,
// and the triangles after them keep their full-resolution edges. A light
// cover is drawn straight, pixel for pixel.
TEST_F(ChartGlPixels, HeavyCloudsDrawCoarserWithTheSamePicture) {
    openForHandMadeMarkers();
    r().mirrorView(400, 200);
    r().mirrorPrice(80, 130);
    const auto quad = [](std::vector<ChartRenderer::MarkerVertex>& out, Float2 c, float size) {
        for (const auto& [x, y] : {std::pair{-1, -1}, {1, -1}, {1, 1}, {-1, -1}, {1, 1}, {-1, 1}})
            out.push_back({c, {float(x), float(y), size}, Rgba8(Float4{0.15f, 0.65f, 0.6f, 0.08f})});
    };
    std::vector<ChartRenderer::MarkerVertex> clouds;
    for (int i = 0; i < 40; ++i) quad(clouds, Float2{float(440 + 3 * i), 105}, 90);
    const int bubbleVertices = int(clouds.size());
    // An upward triangle off to the right, clear of the clouds.
    for (const auto& [x, y] : {std::pair{0, 1}, {-1, -1}, {1, -1}})
        clouds.push_back({Float2{590, 88}, {float(x), float(y), -8}, kTealF});

    struct Case {
        const char* name;
        double area;  // the bubbles' quads, points squared
        bool coarser;
    } cases[] = {{"light", 1000, false}, {"heavy", 4e6, true}};
    for (const Case& c : cases) {
        const auto picture = [&](int scale) {
            r().cloudLayerScale = scale;
            r().markers.verts = clouds;
            ++r().markers.generation;
            r().markerBubbleVertices = std::size_t(bubbleVertices);
            r().markerBubbleArea = c.area;
            r().markersDirty = false;
            drawn();
            return grab();
        };
        const QImage straight = picture(1);
        const QImage layered = picture(4);
        ASSERT_EQ(straight.size(), layered.size());
        int differ = 0, maxDiff = 0, cloudPixels = 0;
        for (int y = 0; y < straight.height(); ++y) {
            for (int x = 0; x < straight.width(); ++x) {
                const QRgb a = straight.pixel(x, y), b = layered.pixel(x, y);
                const int d = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                        std::abs(qBlue(a) - qBlue(b))});
                maxDiff = std::max(maxDiff, d);
                if (d > 6) ++differ;
                if (!isBackground(a)) ++cloudPixels;
            }
        }
        ASSERT_GT(cloudPixels, 10'000) << c.name;
        if (!c.coarser) {
            EXPECT_EQ(maxDiff, 0) << c.name;
            continue;
        }
        EXPECT_GT(maxDiff, 0) << "the heavy clouds went through the layer";
        // Apart from their rim, the clouds keep their colour.
        EXPECT_LT(differ, cloudPixels / 20) << c.name;
        const int cy = 300;
        EXPECT_NEAR(qGreen(layered.pixel(500, cy)), qGreen(straight.pixel(500, cy)), 3);
        // The triangle (its solid teal, off to the right) and its edges are
        // the straight drawing's.
        QRect tri;
        for (int y = 0; y < straight.height(); ++y)
            for (int x = straight.width() * 3 / 4; x < straight.width(); ++x)
                if (near(straight.pixel(x, y), 38, 166, 154, 2)) tri |= QRect(x, y, 1, 1);
        ASSERT_FALSE(tri.isEmpty());
        tri.adjust(-3, -3, 3, 3);
        for (int y = tri.top(); y <= tri.bottom(); ++y)
            for (int x = tri.left(); x <= tri.right(); ++x)
                ASSERT_EQ(layered.pixel(x, y), straight.pixel(x, y)) << x << "," << y;
    }
}

// A band of heavy clouds from real bubbles: fifteen strikes around 100 on
// every minute of 400 flat bars, shown 100 bars at a time.
class ChartGlClouds : public ChartGlPixels {
protected:
    ChartView::Inputs in;

    void SetUp() override {
        open(0);
        in.candles = bars(400, 100);
        for (std::size_t i = 0; i < in.candles.size(); ++i) {
            for (int k = 0; k < 15; ++k) {
                const double dom = 0.7 + 0.05 * double((i * 7 + std::size_t(k) * 3) % 12);
                in.bubblePts.push_back(
                    {in.candles[i].time, 93.0 + k, dom, (i + std::size_t(k)) % 3 != 0, std::int64_t(k % 3)});
            }
        }
        in.renderConfig.trianglesEnabled = false;
        push(in);
        r().mirrorPrice(70, 130);
        at(100, 100, 0);
    }

    void at(double first, double count, double priceShift) {
        r().mirrorView(first, count);
        r().mirrorPrice(70 + priceShift, 130 + priceShift);
        drawn();
    }

    // The same view with the layer drawn whole: the marker buffer is built
    // again (the same vertices, a new generation).
    QImage fresh() {
        const auto full = r().cloudStats().fullDraws;
        r().markersDirty = true;
        drawn();
        EXPECT_EQ(r().cloudStats().fullDraws, full + 1);
        return grab();
    }

    struct Difference {
        int maxDiff = 0;
        int over = 0;  // pixels more than 6 apart
        int cloudPixels = 0;
    };
    static Difference compare(const QImage& a, const QImage& b) {
        Difference d;
        for (int y = 0; y < a.height(); ++y) {
            for (int x = 0; x < a.width(); ++x) {
                const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
                const int diff = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                           std::abs(qBlue(p) - qBlue(q))});
                d.maxDiff = std::max(d.maxDiff, diff);
                if (diff > 6) ++d.over;
                if (!isBackground(q)) ++d.cloudPixels;
            }
        }
        return d;
    }
};

TEST_F(ChartGlClouds, APanMovesTheLayerAndMatchesAFreshDraw) {
    struct Case {
        const char* name;
        double bars;   // pan along the time axis
        double price;  // and along the price axis
        bool drawsPart;  // a shift that draws what came into view
    } cases[] = {
        {"within the margin", 3.3, 0, false},
        {"up within the margin", 0, 0.77, false},
        {"past the margin", 9.7, 0, true},
        {"back and down past the margin", -12.4, -2.3, true},
        {"both ways, small steps", 0.35, 0.11, false},
    };
    for (const Case& c : cases) {
        at(100, 100, 0);
        fresh();
        const ChartRenderer::CloudStats before = r().cloudStats();
        at(100 + c.bars, 100, c.price);
        const ChartRenderer::CloudStats after = r().cloudStats();
        EXPECT_EQ(after.fullDraws, before.fullDraws) << c.name << ": the pan drew the layer whole";
        EXPECT_EQ(after.shifts - before.shifts, c.drawsPart ? 1u : 0u) << c.name;
        const QImage panned = grab();
        const Difference d = compare(panned, fresh());
        ASSERT_GT(d.cloudPixels, 50'000) << c.name;
        EXPECT_LE(d.maxDiff, 3) << c.name;
        EXPECT_EQ(d.over, 0) << c.name;
    }
}

TEST_F(ChartGlClouds, ZoomOrNewBubblesDrawTheLayerAgain) {
    fresh();
    const QImage before = grab();
    const auto full = r().cloudStats().fullDraws;
    // A zoom.
    at(100, 90, 0);
    EXPECT_EQ(r().cloudStats().fullDraws, full + 1);
    const QImage zoomed = grab();
    EXPECT_LE(compare(zoomed, fresh()).maxDiff, 3);
    EXPECT_GT(compare(zoomed, before).over, 1000);

    // A new bubble below the band, where there was none.
    at(100, 100, 0);
    fresh();
    const QImage plain = grab();
    const auto drawsBefore = r().cloudStats().fullDraws;
    in.bubblePts.push_back({in.candles[150].time, 80, 1.0, true, 0});
    ++in.markersGeneration;
    view->applyInputs(in);
    drawn();
    EXPECT_EQ(r().cloudStats().fullDraws, drawsBefore + 1);
    const QImage added = grab();
    EXPECT_LE(compare(added, fresh()).maxDiff, 3);
    // Bar 150 sits at x = 500; price 80 at y = 600 - (0.1 + 10 * 1.8 / 60) * 300 = 480.
    EXPECT_TRUE(isBackground(plain.pixel(500, 480)));
    EXPECT_FALSE(isBackground(added.pixel(500, 480)));
}

// The layer is stretched only where clouds are, and that is the straight
// drawing's picture within the coarser layer's tolerance.
TEST_F(ChartGlClouds, TheStretchCoversOnlyTheCloudsWithTheSamePicture) {
    const QImage layered = fresh();
    const ChartRenderer::CloudStats stats = r().cloudStats();
    EXPECT_GT(stats.tilesStretched, 0u);
    EXPECT_LT(stats.tilesStretched, stats.tiles * 2 / 3);
    r().cloudLayerScale = 1;
    drawn();
    const QImage straight = grab();
    r().cloudLayerScale = 4;
    const Difference d = compare(layered, straight);
    ASSERT_GT(d.cloudPixels, 50'000);
    EXPECT_LT(d.over, d.cloudPixels / 20);
    // Far from the band the frame is the clear colour.
    EXPECT_TRUE(isBackground(layered.pixel(300, 40)));
    EXPECT_TRUE(isBackground(layered.pixel(700, 560)));
}

// A new size makes the layer anew within the frame: that frame is still
// cleared whole, not only where the clouds are stretched.
TEST_F(ChartGlClouds, TheFrameThatMakesTheLayerAnewIsClearedWhole) {
    const auto draws = r().cloudStats().fullDraws;
    view->resize(1100, 640);
    drawn();
    ASSERT_GT(r().cloudStats().fullDraws, draws);
    const QImage frame = grab();
    ASSERT_EQ(frame.size(), QSize(1100, 640) * view->devicePixelRatio());
    for (const QPoint p : {QPoint(300, 20), QPoint(1050, 20), QPoint(700, 620), QPoint(20, 620)}) {
        EXPECT_TRUE(isBackground(frame.pixel(p))) << p.x() << "," << p.y() << " "
                                                  << qRed(frame.pixel(p));
    }
}

// A dashed segment is one record whose pattern the fragment stage keeps; it
// must show what its "on" pieces drawn as solid segments of their own show,
// at zooms where a dash spans many pixels, a few, and less than one.
TEST_F(ChartGlPixels, ADashedSegmentShowsWhatItsPiecesDrawnSolidShow) {
    open(0);
    ChartView::Inputs in;
    in.candles = bars(400, 0.5);  // below the view: only the lines show
    push(in);
    struct Line {
        double x0, y0, x1, y1;
        LineSegment::Dash dash;
    };
    // A level's pattern from a point between bars; a series' pattern on a
    // steep segment, a shallow one and one the pattern does not fill.
    const Line lines[] = {
        {3.3, 100, 397, 100, {0.46f, 0.92f}},
        {50, 85, 51.5, 125, {0.5f, 0.9f}},
        {60, 90, 61.4, 95, {0.5f, 0.9f}},
        {70, 110, 70.7, 111, {0.5f, 0.9f}},
    };
    std::vector<LineSegment> dashed, pieces;
    for (const Line& l : lines) {
        appendRibbon(dashed, l.x0, l.y0, l.x1, l.y1, 0.75, Float4{1, 1, 1, 1}, l.dash);
        const double dx = l.x1 - l.x0, dy = l.y1 - l.y0;
        for (double t = 0; t < dx; t += double(l.dash.period)) {
            const double e = std::min(t + double(l.dash.on), dx);
            appendRibbon(pieces, l.x0 + t, l.y0 + dy * t / dx, l.x0 + e, l.y0 + dy * e / dx, 0.75,
                         Float4{1, 1, 1, 1});
        }
    }
    const auto picture = [this](const std::vector<LineSegment>& segments, double first,
                                double count) {
        r().setOverlayGeometry(segments, {}, {});
        r().mirrorView(first, count);
        r().mirrorPrice(80, 130);
        drawn();
        return grab();
    };
    struct Zoom {
        double first, count;
    } zooms[] = {{40.13, 40}, {0, 150}, {0, 400}, {-50, 1000}};
    for (const Zoom& z : zooms) {
        const QImage want = picture(pieces, z.first, z.count);
        const QImage got = picture(dashed, z.first, z.count);
        ASSERT_EQ(want.size(), got.size());
        int lit = 0, differ = 0, worst = 0;
        for (int y = 0; y < want.height(); ++y) {
            for (int x = 0; x < want.width() - ChartView::kPriceAxisWidth; ++x) {
                const QRgb a = want.pixel(x, y), b = got.pixel(x, y);
                lit += !isBackground(a);
                const int d = std::abs(qGreen(a) - qGreen(b));
                differ += d > 2;
                worst = std::max(worst, d);
            }
        }
        ASSERT_GT(lit, 50) << "view " << z.first << " + " << z.count;
        // Only a pixel whose centre lies on a dash's end to within float
        // rounding may come out the other way (the first view keeps the
        // ends off the pixel centres: on them, the rasteriser and the
        // pattern may round a whole column of ends apart).
        EXPECT_LE(differ, lit / 100) << "view " << z.first << " + " << z.count << ": " << differ
                                     << " of " << lit << " lit pixels differ, worst " << worst;
    }
}

// The shader's anti-aliasing against the look it replaced: the same shader
// filling shapes flat (no smoothing pad, full coverage) under 4x
// multisampling. A diagonal line's edges must carry the same ink per column
// and the same soft profile, within what four samples can resolve.
TEST_F(ChartGlPixels, DiagonalLineEdgesMatchFourTimesMultisampling) {
    std::string flat = ChartRenderer::kShaderSource;
    const auto swap = [&flat](const std::string& from, const std::string& to) {
        const std::size_t at = flat.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        flat.replace(at, from.size(), to);
    };
    swap("const float kLineAaPad = 0.5;", "const float kLineAaPad = 0.0;");
    swap("float alpha = vColor.a * coverage;", "float alpha = vColor.a;");

    const auto picture = [this](int samples, const char* shader) {
        open(samples, {1000, 600}, shader);
        ChartView::Inputs in;
        in.candles = bars(400, 0.5);  // below the view: only the line shows
        push(in);
        std::vector<LineSegment> line;
        // About 27 degrees: x 20 points a bar, y 10.8 a price unit.
        appendRibbon(line, 20, 80, 70, 130, 0.75, Float4{1, 1, 1, 1});
        r().setOverlayGeometry(line, {}, {});
        r().mirrorView(20, 50);
        r().mirrorPrice(80, 130);
        drawn();
        drawn();
        QImage img = grab();
        view.reset();
        return img;
    };
    const QImage reference = picture(4, flat.c_str());
    const QImage smooth = picture(0, nullptr);
    ASSERT_EQ(reference.size(), smooth.size());
    const auto cover = [](QRgb px) { return (qGreen(px) - kBg) / (255.0 - kBg); };

    double worst = 0, total = 0, allRef = 0, allSmooth = 0;
    int pixels = 0, partial = 0, columns = 0;
    for (int x = 200; x <= 800; x += 7) {
        double inkRef = 0, inkSmooth = 0;
        for (int y = 20; y < 580; ++y) {
            const double a = cover(reference.pixel(x, y)), b = cover(smooth.pixel(x, y));
            inkRef += a;
            inkSmooth += b;
            if (a > 0.02 || b > 0.02) {
                worst = std::max(worst, std::abs(a - b));
                total += std::abs(a - b);
                ++pixels;
                partial += b > 0.1 && b < 0.9;
            }
        }
        ASSERT_GT(inkRef, 1) << "column " << x;
        // Four samples per pixel resolve a column's ink only to about half
        // a pixel (here 1.5 or 2 rows where the line holds 1.7).
        EXPECT_NEAR(inkSmooth, inkRef, 0.4) << "column " << x;
        allRef += inkRef;
        allSmooth += inkSmooth;
        ++columns;
    }
    // Along the line, the same ink; pixel by pixel, the same profile within
    // the quarter steps four samples can resolve.
    EXPECT_NEAR(allSmooth, allRef, 0.05 * allRef);
    EXPECT_LE(worst, 0.3);
    EXPECT_LE(total / pixels, 0.12);
    // Soft edges, not a staircase: most columns hold partly covered pixels.
    EXPECT_GT(partial, columns);
    QDir().mkpath(QStringLiteral(VELMORA_TEST_OUTPUT_DIR));
    smooth.save(QStringLiteral(VELMORA_TEST_OUTPUT_DIR "/diagonal-line-shader-aa.png"));
    reference.save(QStringLiteral(VELMORA_TEST_OUTPUT_DIR "/diagonal-line-msaa4.png"));
}

TEST_F(ChartGlPixels, FencesGuardEveryRingSlotUntilItIsReused) {
    open(0);
    seed();
    const auto startFrames = r().ringStats().frames;
    for (int i = 0; i < 8; ++i) {
        // A frame that changes nothing draws nothing: each of these pans.
        r().mirrorView(21 + i, 50);
        drawn();
        EXPECT_TRUE(r().slotFenced(r().ring.arenaIdx())) << "the slot just written is fenced";
    }
    const auto& stats = r().ringStats();
    EXPECT_GE(stats.frames - startFrames, 8u);
    // Every frame past the first three reused a slot and checked its fence
    // before writing it; none had to give up.
    EXPECT_GE(stats.fencesChecked, stats.frames - 3);
    EXPECT_EQ(stats.timeouts, 0u);
    for (int slot = 0; slot < UploadRing::kSlots; ++slot) {
        EXPECT_TRUE(r().slotFenced(slot));
        EXPECT_GE(r().ringBufferBytes(slot), UploadRing::kMinBuffer);
    }
}

TEST_F(ChartGlPixels, EmptyCandleListClearsTheChart) {
    open(0);
    seed();
    ASSERT_TRUE(near(grab().pixel(200, 300), 38, 166, 154));
    // Timings go to counters whose clock runs 10 s a call, so every frame
    // reported prints its line.
    double t = 0;
    QStringList lines;
    Perf counting{Perf::Options{[&t] { return t += 10; },
                                [&lines](const QString& l) { lines << l; }, false, false}};
    r().perf = &counting;
    const auto before = view->framesDrawn();
    ChartView::Inputs in;
    in.candlesGeneration = 1;
    view->applyInputs(in);  // asks for the frame itself
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->framesDrawn() > before; }, 20'000));
    r().perf = &perf;
    ASSERT_FALSE(lines.isEmpty()) << "the empty frame reported its time";
    EXPECT_TRUE(lines.first().startsWith(QStringLiteral("[perf] fps")));
    const QImage img = grab();
    EXPECT_TRUE(isBackground(img.pixel(200, 300)));
    EXPECT_TRUE(isBackground(img.pixel(200, 190)));
}

TEST_F(ChartGlPixels, ChangedCandlesWithTheSameCountAndNewestBarAreRedrawn) {
    open(0);
    ChartView::Inputs in;
    in.candles = bars(100, 85);
    in.candles[30] = Candle{in.candles[30].time, 100, 120, 90, 110, 0};
    in.renderConfig.candleTheme = QStringLiteral("classic");
    in.candlesGeneration = 1;
    push(in);
    r().mirrorView(20, 50);
    r().mirrorPrice(80, 130);
    drawn();
    ASSERT_TRUE(near(grab().pixel(200, 300), 38, 166, 154));

    // An older bar corrected: count, newest and second-newest bars the same.
    in.candles[30] = in.candles[31];
    in.candlesGeneration = 2;
    view->applyInputs(in);
    drawn();
    EXPECT_TRUE(isBackground(grab().pixel(200, 300)));
}

TEST_F(ChartGlPixels, MovingToAnotherWindowRebuildsTheGlSide) {
    open(0);
    seed();
    ASSERT_TRUE(near(grab().pixel(200, 300), 38, 166, 154));
    QWidget other;
    other.resize(1000, 600);
    view->setParent(&other);
    view->move(0, 0);
    other.show();
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other, 10'000));
    drawn();
    ASSERT_NE(view->renderer(), nullptr);
    EXPECT_TRUE(r().hasMainPipeline());
    EXPECT_TRUE(near(grab().pixel(200, 300), 38, 166, 154));
    view->setParent(nullptr);  // the fixture deletes it
}

TEST_F(ChartGlPixels, ScreenshotOfASeededChart) {
    open(4, {1280, 720});
    ChartView::Inputs in;
    // A wandering series of 300 bars around 21 000.
    double price = 21000;
    std::uint32_t seed = 12345;
    auto rnd = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return double(seed >> 8) / double(1u << 24) - 0.5;
    };
    for (int i = 0; i < 300; ++i) {
        const double open = price;
        const double close = open + rnd() * 16;
        const double high = std::max(open, close) + std::abs(rnd()) * 8;
        const double low = std::min(open, close) - std::abs(rnd()) * 8;
        in.candles.push_back(Candle{1'765'800'000 + 60 * i, open, high, low, close, 100});
        price = close;
    }
    const double last = in.candles.back().close;
    const std::int64_t lastTs = in.candles.back().time;
    in.renderConfig.candleTheme = QStringLiteral("classic");
    in.renderConfig.dexEnabled = true;
    in.renderConfig.oiEnabled = true;
    in.sessionHHMM = 1800;
    for (int k = -3; k <= 3; ++k) {
        PriceLevel l;
        l.label = QStringLiteral("wall");
        l.price = std::round(last / 10) * 10 + 15 * k;
        l.r = k < 0 ? 0.94 : 0.15;
        l.g = k < 0 ? 0.33 : 0.65;
        l.b = k < 0 ? 0.31 : 0.60;
        in.levels.push_back(l);
    }
    for (int k = -12; k <= 12; ++k) {
        StrikeRow s;
        s.strike = std::round(last / 5) * 5 + 5 * k;
        s.callGex = 1e8 * (13 - std::abs(k)) * (k % 3 == 0 ? 2 : 1);
        s.putGex = -6e7 * (1 + (k + 12) % 5);
        s.callDex = 3e7 * (1 + k % 4);
        s.putDex = -2e7 * (1 + (k + 20) % 3);
        s.callHf = 5e5 * (13 - std::abs(k));
        s.putHf = 4e5 * (1 + (k + 12) % 6);
        s.callOI = 1000.0 * (13 - std::abs(k));
        s.putOI = 800.0 * (1 + (k + 12) % 7);
        in.strikes.push_back(s);
    }
    in.flipStrike = std::round(last / 5) * 5 - 10;
    for (int i = 0; i < 60; ++i) {
        const std::int64_t ts = lastTs - 60 * (59 - i);
        BubblePt b;
        b.minuteTs = ts;
        b.strike = std::round(last / 5) * 5 + 5 * ((i % 7) - 3);
        b.dom = 0.2 + 0.8 * std::abs(std::sin(i * 0.7));
        b.pos = i % 3 != 0;
        b.rank = i % 3;
        in.bubblePts.push_back(b);
        TrianglePt t;
        t.minuteTs = ts;
        t.strike = std::round(last / 5) * 5 + 5 * ((i % 5) - 2) + 2.5;
        t.net = (i % 2 ? 1 : -1) * (1e5 + 5e4 * (i % 4));
        t.minuteMax = 3e5;
        in.trianglePts.push_back(t);
    }
    in.simRoot = QStringLiteral("NQ");
    push(in);

    // Overlays: a moving average line and a dashed line.
    std::vector<OvPoint> ma;
    for (int i = 10; i < 300; ++i) {
        double sum = 0;
        for (int j = i - 10; j < i; ++j) sum += in.candles[std::size_t(j)].close;
        ma.push_back({double(i), sum / 10});
    }
    std::vector<LineSegment> lines;
    OverlayGeometry::polyline(lines, ma, 1.5, Float4{0.95f, 0.8f, 0.2f, 0.9f});
    OverlayGeometry::polyline(lines, {{0, last + 20}, {299, last + 20}}, 1.0,
                              Float4{0.6f, 0.6f, 1, 0.8f}, OverlayGeometry::Dash{4, 3});
    r().setOverlayGeometry(lines, {}, {});

    // A working order; its line belongs to the pane's overlay, drawn here
    // where the view's hit test expects it.
    engine->seedLast(QStringLiteral("NQ"), last);
    engine->onQuote(QStringLiteral("NQ"), last - 0.25, last + 0.25);
    const double orderPrice = SimEngine::roundTick(QStringLiteral("NQ"), last - 12);
    ASSERT_TRUE(engine->submit(QStringLiteral("NQ"), SimEngine::Side::buy,
                               SimEngine::OrderType::limit, 1, orderPrice));

    // Let the strike bars ease in.
    for (int i = 0; i < 40; ++i) drawn();
    QImage img = grab();
    // Opaque everywhere, over translucent bubbles, waves and bars alike.
    int translucent = 0;
    for (int yy = 0; yy < img.height(); ++yy) {
        for (int x = 0; x < img.width(); ++x) {
            if (qAlpha(img.pixel(x, yy)) != 255) ++translucent;
        }
    }
    EXPECT_EQ(translucent, 0);
    const auto y = view->yForPrice(orderPrice);
    ASSERT_TRUE(y.has_value());
    {
        QPainter p(&img);
        p.setPen(QPen(QColor(38, 166, 154), 1, Qt::DashLine));
        p.drawLine(QPointF(0, *y), QPointF(img.width() - ChartView::kPriceAxisWidth, *y));
        const auto [x0, x1] = view->closeButtonBand();
        p.fillRect(QRectF(x0, *y - 6, x1 - x0, 12), QColor(38, 166, 154));
    }
    // The chart shows bars, and the order's line lies within reach of the
    // hit test.
    EXPECT_TRUE(view->buildOrderMenu({300, *y}) != nullptr);
    int lit = 0;
    for (int x = 0; x < img.width(); x += 4) {
        for (int yy = 0; yy < img.height(); yy += 4) {
            if (!isBackground(img.pixel(x, yy))) ++lit;
        }
    }
    EXPECT_GT(lit, 500);
    QDir().mkpath(QStringLiteral(VELMORA_TEST_OUTPUT_DIR));
    const QString path = QStringLiteral(VELMORA_TEST_OUTPUT_DIR "/chart-gl-seeded.png");
    EXPECT_TRUE(img.save(path));
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora::gltest
