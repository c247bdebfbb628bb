// Drawing only what can reach the view, in a real window: the pictures must be
// those of drawing every buffer whole, at any pan and zoom, and the frame must
// submit far fewer vertices than the chart holds.

#include "ChartGlTestSupport.h"

#include "chart/OverlayGeometry.h"

#include <cmath>
#include <cstdint>

namespace velmora::gltest {
namespace {

constexpr int kBars = 3000;

// A seeded chart with every static layer: falling and rising candles with
// outlines, walls, bubbles and triangles over the whole history, solid,
// dashed and two-coloured overlay lines, support/resistance lines and the
// paired instrument's candles with outlines.
struct SeededChart {
    ChartView::Inputs in;
    std::vector<LineVertex> lines;
    std::vector<ChartViewState::ChartVertex> second;
    std::vector<LineVertex> secondBorders;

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

class ChartGlCull : public ChartGlFixture {
protected:
    QImage frame(bool culling) {
        r().culling = culling;
        drawn();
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
    const std::size_t all =
        r().candleTris.verts.size() + r().candleWicks.verts.size() +
        r().candleBorder.verts.size() + r().lineVerts.verts.size() + r().second.verts.size() +
        r().secondBorder.verts.size() + r().markers.verts.size() + r().walls.verts.size();
    for (const Case& c : cases) {
        r().mirrorView(c.first, c.count);
        const std::size_t at = std::min<std::size_t>(std::size_t(std::max(c.first, 0.0)),
                                                     chart.in.candles.size() - 1);
        const double mid = chart.in.candles[at].close;
        r().mirrorPrice(mid - c.priceBelow, mid + c.priceAbove);
        const QImage culled = frame(true);
        const std::size_t culledVerts = r().frameCosts.drawnVertices;
        const QImage whole = frame(false);
        const std::size_t wholeVerts = r().frameCosts.drawnVertices;
        ASSERT_EQ(culled.size(), whole.size());
        int differing = 0;
        for (int y = 0; y < whole.height(); ++y) {
            for (int x = 0; x < whole.width(); ++x) {
                if (culled.pixel(x, y) != whole.pixel(x, y)) ++differing;
            }
        }
        EXPECT_EQ(differing, 0) << c.what;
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

}  // namespace
}  // namespace velmora::gltest
