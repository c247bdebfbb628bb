// Drawing only what can reach the view, in a real window: the pictures must be
// those of drawing every buffer whole, at any pan and zoom, and the frame must
// submit far fewer vertices than the chart holds.

#include "ChartGlTestSupport.h"

#include "chart/OverlayGeometry.h"

#include <QScopeGuard>

#include <cmath>
#include <cstdint>

namespace velmora::gltest {
namespace {
namespace VELMORA_UNITY_ID {

constexpr int kBars = 3000;

// A seeded chart with every static layer: falling and rising candles with
// outlines, walls, bubbles and triangles over the whole history, solid,
// dashed and two-coloured overlay lines, support/resistance lines and the
// paired instrument's candles with outlines.
struct SeededChart {
    ChartView::Inputs in;
    std::vector<LineSegment> lines;
    std::vector<ChartViewState::ChartVertex> second;
    std::vector<LineSegment> secondBorders;

    SeededChart() {
        std::uint32_t seed = 7;
        auto rnd = [&seed] {
            seed = seed * 1664525u + 1013904223u;
            return double(seed >> 8) / double(1u << 24) - 0.5;
        };
        double price = 5000;
        for (int i = 0; i < kBars; ++i) {
            const double open = price;
            const double close = open + rnd() * 6;
            const double high = std::max(open, close) + std::abs(rnd()) * 3;
            const double low = std::min(open, close) - std::abs(rnd()) * 3;
            in.candles.push_back(Candle{1'765'800'000 + 60 * i, open, high, low, close, 100});
            price = close;
        }
        in.candlesGeneration = 1;
        for (int k = 0; k < 8; ++k) {
            in.levels.push_back(PriceLevel(QStringLiteral("w"), price - 40 + 10 * k, 0, 0, 0));
        }
        in.etfRatio = 1;
        for (int i = 0; i < kBars; i += 3) {
            const Candle& c = in.candles[std::size_t(i)];
            in.bubblePts.push_back(
                BubblePt{c.time, std::round(c.close), 0.3 + std::abs(rnd()), i % 2 == 0, i % 3});
            in.trianglePts.push_back(TrianglePt{c.time, std::round(c.close) + 2, rnd() * 1e5, 5e4});
        }
        in.markersGeneration = 1;
        in.renderConfig.candleTheme = QStringLiteral("mono");  // outlines on falling bars

        std::vector<OvPoint> a, b, c;
        std::vector<OvColorPoint> hf;
        std::vector<OvCandle> paired;
        for (int i = 0; i < kBars; ++i) {
            const double close = in.candles[std::size_t(i)].close;
            if (i % 700 == 699) continue;  // a gap
            a.push_back({double(i), close + 5});
            b.push_back({double(i), close - 5 + 4 * std::sin(i / 9.0)});
            c.push_back({double(i), close + 9});
            hf.push_back({double(i), close - 9, (i / 5) % 2 == 0, close - 9.5, 0});
            paired.push_back({double(i), close - 1, close + 2, close - 3, close + (i % 2 ? 1 : -1.5),
                              close});
        }
        OverlayGeometry::polyline(lines, a, 1.5, Float4{1, 0.8f, 0.2f, 0.9f});
        OverlayGeometry::polyline(lines, b, 3, Float4{0.4f, 0.7f, 1, 1});
        OverlayGeometry::polyline(lines, c, 1, Float4{0.8f, 0.4f, 1, 1},
                                  OverlayGeometry::Dash{0.5, 0.4});
        OverlayGeometry::hfPolyline(lines, hf, 2, {0, 0.5f, 1, 1}, {1, 0.3f, 0.2f, 1});
        std::vector<OverlayLine> sr;
        for (int k = 0; k < 6; ++k) {
            sr.push_back(OverlayLine{price - 15 + 6 * k, in.candles[std::size_t(400 * k)].time,
                                     std::nullopt, QStringLiteral("S"), k % 2 == 0});
        }
        OverlayGeometry::srLines(lines, sr, in.candles, 0.8);
        OverlayGeometry::appendSecondCandles(second, paired, secondBorders);
    }
};

int differingPixels(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return -1;
    int n = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) n += a.pixel(x, y) != b.pixel(x, y);
    }
    return n;
}

// Strikes every 5 around 5000 with all panel layers: GEX, DEX and second
// source bars, HF and open-interest waves.
std::vector<StrikeRow> strikeLadder(double centre, int each) {
    std::vector<StrikeRow> rows;
    for (int k = -each; k <= each; ++k) {
        StrikeRow s;
        s.strike = centre + 5 * k;
        s.callGex = 1e8 * (1 + (k + 500) % 7);
        s.putGex = 6e7 * (1 + (k + 500) % 5);
        s.callDex = 3e7 * (1 + (k + 500) % 4);
        s.putDex = -2e7 * (1 + (k + 500) % 3);
        s.callHf = 5e5 * (1 + (k + 500) % 9);
        s.putHf = -4e5 * (1 + (k + 500) % 6);
        s.callOI = 1000.0 * (1 + (k + 500) % 8);
        s.putOI = 800.0 * (1 + (k + 500) % 7);
        rows.push_back(s);
    }
    return rows;
}

class ChartGlCull : public ChartGlFixture {
protected:
    std::size_t drawnVertices = 0;  // by the frame `frame` drew

    QImage frame(bool culling) {
        r().culling = culling;
        drawn();
        drawnVertices = r().frameCosts.drawnVertices;
        return grab();
    }
};

TEST_F(ChartGlCull, PicturesMatchDrawingEveryBufferWhole) {
    open(4, {1000, 600});
    SeededChart chart;
    push(chart.in);
    r().setOverlayGeometry(chart.lines, chart.second, chart.secondBorders);
    drawn();
    const double n = kBars;

    struct Case {
        const char* what;
        double first, count;
        double priceAbove, priceBelow;  // the price range around the first bar's close
    };
    const Case cases[] = {
        {"first bar, ordinary zoom", 0, 150, 40, 40},
        {"last bar, ordinary zoom", n - 120, 150, 40, 40},
        {"middle, zoomed far in", 1234.4, 10, 8, 8},
        {"series gap at the left edge", 699.5, 40, 20, 20},
        {"middle, a fraction of a bar", 1711.37, 300, 60, 60},
        {"zoomed far out", 0, n, 200, 200},
    };
    const auto all =
        static_cast<std::size_t>(r().candleTris.count() + r().candleWicks.count() +
                                 kSegmentVerts * (r().candleBorder.count() + r().lineVerts.count() +
                                                  r().secondBorder.count()) +
                                 r().second.count() + r().markers.count() + r().walls.count());
    for (const Case& c : cases) {
        r().mirrorView(c.first, c.count);
        const std::size_t at = std::min<std::size_t>(std::size_t(std::max(c.first, 0.0)),
                                                     chart.in.candles.size() - 1);
        const double mid = chart.in.candles[at].close;
        r().mirrorPrice(mid - c.priceBelow, mid + c.priceAbove);
        const QImage culled = frame(true);
        const std::size_t culledVerts = drawnVertices;
        const QImage whole = frame(false);
        const std::size_t wholeVerts = drawnVertices;
        EXPECT_EQ(differingPixels(culled, whole), 0) << c.what;
        EXPECT_GT(wholeVerts, all) << c.what;  // the whole buffers and this frame's own lists
        if (c.count < n / 2) {
            EXPECT_LT(culledVerts * 4, wholeVerts) << c.what;
        }
        // Something of the chart is on screen in every case.
        int lit = 0;
        for (int y = 0; y < culled.height(); y += 5) {
            for (int x = 0; x < culled.width(); x += 5) lit += !isBackground(culled.pixel(x, y));
        }
        EXPECT_GT(lit, 50) << c.what;
    }
}

// The panel builds only strikes that reach the view; the picture is the one
// of building all of them, with most strikes far above and below the range.
TEST_F(ChartGlCull, StrikePanelOutsideThePriceRangeDrawsTheSamePixels) {
    open(4, {1000, 600});
    ChartView::Inputs in;
    in.candles = bars(300, 5000);
    in.strikes = strikeLadder(5000, 200);  // 4000 .. 6000
    in.secStrikes = in.strikes;
    in.secEtfRatio = 1;
    in.flipStrike = 4990;
    in.renderConfig.dexEnabled = true;
    in.renderConfig.oiEnabled = true;
    push(in);
    struct Case {
        const char* what;
        double lo, hi;
    };
    const Case cases[] = {
        {"a few strikes", 4980, 5020},
        {"between two strikes", 5001, 5004},
        {"bottom end of the ladder", 3990, 4060},
        {"top end of the ladder", 5950, 6020},
        {"above every strike", 6100, 6200},
        {"whole ladder", 3900, 6100},
    };
    for (const Case& c : cases) {
        r().mirrorPrice(c.lo, c.hi);
        for (int i = 0; i < 3; ++i) frame(true);  // bars settle where they are
        const QImage culled = frame(true);
        const auto culledVerts = r().geometry().edgeTris.size() + r().geometry().waveFill.size();
        const QImage whole = frame(false);
        const auto wholeVerts = r().geometry().edgeTris.size() + r().geometry().waveFill.size();
        EXPECT_EQ(differingPixels(culled, whole), 0) << c.what;
        if (c.hi - c.lo < 200) {
            EXPECT_LT(culledVerts * 10, wholeVerts) << c.what;
        }
    }
}

// The model's lists are handed over, the renderer keeps no CPU copy of what
// the GPU holds, and a new context still gets every vertex.
TEST_F(ChartGlCull, GeometryIsHeldOnceAndSurvivesANewContext) {
    open(0, {1000, 600});
    SeededChart chart;
    push(chart.in);
    const std::size_t lineCount = chart.lines.size();
    const std::size_t secondCount = chart.second.size();
    const LineSegment* lineData = chart.lines.data();
    std::vector<LineSegment> lines = std::move(chart.lines);
    std::vector<ChartViewState::ChartVertex> second = std::move(chart.second);
    std::vector<LineSegment> borders = std::move(chart.secondBorders);
    r().swapOverlayGeometry(lines, second, borders);
    EXPECT_TRUE(lines.empty() && second.empty() && borders.empty());
    EXPECT_EQ(r().lineVerts.verts.data(), lineData);  // moved, not copied
    r().mirrorView(1000, 200);
    drawn();

    // Every static list lives on the GPU only; counts and indexes stay.
    EXPECT_EQ(r().lineVerts.verts.capacity(), 0u);
    EXPECT_EQ(r().second.verts.capacity(), 0u);
    EXPECT_EQ(r().secondBorder.verts.capacity(), 0u);
    EXPECT_EQ(r().candleTris.verts.capacity(), 0u);
    EXPECT_EQ(r().candleWicks.verts.capacity(), 0u);
    EXPECT_EQ(r().candleBorder.verts.capacity(), 0u);
    EXPECT_EQ(r().markers.verts.capacity(), 0u);
    EXPECT_EQ(r().walls.verts.capacity(), 0u);
    EXPECT_EQ(std::size_t(r().lineVerts.count()), lineCount);
    EXPECT_EQ(std::size_t(r().second.count()), secondCount);
    EXPECT_EQ(r().candleTris.count(), 6 * (kBars - 1));
    const QImage before = grab();

    // Another window: the context goes, the GL side is rebuilt, the same
    // picture comes back, and the copies are dropped again.
    QWidget other;
    other.resize(1000, 600);
    view->setParent(&other);
    const auto unparent = qScopeGuard([&] { view->setParent(nullptr); });  // the fixture deletes it
    view->move(0, 0);
    other.show();
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other, 10'000));
    drawn();
    drawn();
    ASSERT_NE(view->renderer(), nullptr);
    EXPECT_EQ(differingPixels(grab(), before), 0);
    EXPECT_EQ(r().lineVerts.verts.capacity(), 0u);
    EXPECT_EQ(std::size_t(r().lineVerts.count()), lineCount);

    // A new history rebuilds the candles' list, uploads it and drops it.
    ChartView::Inputs in = chart.in;
    in.candles.resize(kBars - 10);
    in.candlesGeneration = 2;
    push(in);
    EXPECT_EQ(r().candleTris.count(), 6 * (kBars - 11));
    EXPECT_EQ(r().candleTris.verts.capacity(), 0u);
}

// Panning uploads only the per-frame lists (newest bar, price line): the
// panel stays on the GPU while the price range holds.
TEST_F(ChartGlCull, PanUploadsLittlePerFrame) {
    open(4, {1400, 900});
    SeededChart chart;
    chart.in.strikes = strikeLadder(std::round(chart.in.candles.back().close / 5) * 5, 200);
    chart.in.secStrikes = chart.in.strikes;
    chart.in.renderConfig.dexEnabled = true;
    chart.in.renderConfig.oiEnabled = true;
    push(chart.in);
    r().setOverlayGeometry(std::move(chart.lines), std::move(chart.second),
                           std::move(chart.secondBorders));
    r().mirrorView(1500, 280);
    r().mirrorPrice(chart.in.candles[1600].close - 60, chart.in.candles[1600].close + 60);
    for (int i = 0; i < 5; ++i) drawn();
    // What each frame uploaded, in the order they drew: the frame a change
    // caused is the first one after it, whatever else draws on a busy
    // machine before the test looks.
    std::vector<std::size_t> uploads;
    QObject::connect(view.get(), &ChartView::frameDrawn, view.get(),
                     [&] { uploads.push_back(r().frameCosts.uploadBytes); });
    const auto uploadedBy = [&](const std::function<void()>& change) -> std::size_t {
        const std::size_t n = uploads.size();
        change();
        view->update();
        EXPECT_TRUE(QTest::qWaitFor([&] { return uploads.size() > n; }, 20'000));
        return uploads.size() > n ? uploads[n] : 0;
    };
    std::size_t most = 0, total = 0;
    const int frames = 120;
    for (int i = 0; i < frames; ++i) {
        const std::size_t bytes = uploadedBy([&] { r().pan(i < 60 ? 0.7 : -0.7); });
        most = std::max(most, bytes);
        total += bytes;
    }
    EXPECT_LT(most, 64u * 1024);
    EXPECT_LT(total / frames, 16u * 1024);
    EXPECT_GT(total, 0u);  // the price line moves with the pan

    // A new price range rebuilds the panel once; the frame after uploads it
    // no more.
    const std::size_t rebuilt = uploadedBy([&] {
        r().mirrorPrice(chart.in.candles[1600].close - 80, chart.in.candles[1600].close + 80);
    });
    EXPECT_LT(uploadedBy([] {}), rebuilt);
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora::gltest
