// A live chart redraws only where a change lands (the newest bar, the price
// line, the newest part of an overlay series) on the read-back surface, and
// the picture is always the one a whole frame draws from the same data.

#include "ChartGlTestSupport.h"
#include "support/ChartRest.h"
#include "support/SurfaceRun.h"

#include <QDir>

#include <algorithm>
#include <cmath>

namespace velmora::gltest {
namespace {
namespace VELMORA_UNITY_ID {

using velmora::test::composedRun;

// 120 one-minute bars swinging between about 100 and 110.
std::vector<Candle> swingingBars(std::size_t n) {
    std::vector<Candle> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double mid = 105 + 4 * std::sin(double(i) / 9);
        const double open = mid - 0.6 * std::cos(double(i) / 3);
        const double close = mid + 0.6 * std::cos(double(i) / 3);
        out[i] = Candle{1'700'000'040 + std::int64_t(60 * i), open,
                        std::max(open, close) + 0.4, std::min(open, close) - 0.4, close, 10};
    }
    return out;
}

// Pixels more than `tolerance` apart in a channel.
int differing(const QImage& a, const QImage& b, int tolerance = 2) {
    if (a.size() != b.size()) return a.width() * a.height();
    int n = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            if (std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                          std::abs(qBlue(p) - qBlue(q))}) > tolerance)
                ++n;
        }
    }
    return n;
}

class ChartGlDamage : public ChartGlFixture {
protected:
    ChartView::Inputs in;
    std::vector<LineSegment> lines;

    void start(bool clouds) {
        open(0);
        in.candles = swingingBars(120);
        in.candlesGeneration = 1;
        in.renderConfig.trianglesEnabled = false;
        if (clouds) {
            // Heavy enough to be drawn through the coarse cloud layer.
            for (std::size_t i = 0; i < in.candles.size(); ++i)
                for (int k = 0; k < 40; ++k)
                    in.bubblePts.push_back(
                        {in.candles[i].time, 95.0 + 0.5 * k, 1.0, k % 2 == 0, std::int64_t(k % 3)});
        }
        push(in);
        // A VWAP-like series over the last 40 bars.
        for (std::size_t i = 80; i + 1 < in.candles.size(); ++i)
            appendRibbon(lines, double(i), in.candles[i].close, double(i + 1),
                         in.candles[i + 1].close, 1, Rgba8(Float4{0.9f, 0.6f, 0.1f, 1}));
        r().setOverlayGeometry(lines, {}, {});
        settle();
        // The first live change anchors the view at the newest bar again.
        const double close = in.candles.back().close;
        trade(close + 0.25);
        settle();
        trade(close);
        settle();
    }

    // Draws until the chart is at rest three turns in a row.
    void settle() {
        drawn();
        int still = 0;
        const bool rested = QTest::qWaitFor(
            [&] {
                still = test::chartMoving(*view) == nullptr ? still + 1 : 0;
                return still >= 3;
            },
            15'000);
        if (!rested) ADD_FAILURE() << "the chart kept drawing";
    }

    // The newest bar as a live trade leaves it: same list, same generation.
    void trade(double close, std::optional<double> high = {}, std::optional<double> low = {}) {
        Candle& bar = in.candles.back();
        bar.close = close;
        bar.high = std::max({bar.high, close, high.value_or(close)});
        bar.low = std::min({bar.low, close, low.value_or(close)});
        view->applyInputs(in);
    }

    // The same data drawn whole: the candle buffers built again.
    QImage whole() {
        const auto before = r().damageStats().whole;
        r().staticDirty = true;
        drawn();
        EXPECT_EQ(r().damageStats().whole, before + 1);
        return grab();
    }

    void keep(const QImage& img, const QString& name) {
        const QString folder = QDir::temp().filePath(QStringLiteral("velmora-damage"));
        QDir().mkpath(folder);
        img.save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
    }

    // Runs one change and checks how it was drawn and what it shows.
    void expectDrawnLikeAWholeFrame(const char* name, const std::function<void()>& change,
                                    bool inPart) {
        SCOPED_TRACE(name);
        const ChartRenderer::DamageStats before = r().damageStats();
        change();
        settle();
        const ChartRenderer::DamageStats after = r().damageStats();
        const QImage live = grab();
        const QImage reference = whole();
        const int off = differing(live, reference);
        if (off > 0) {
            keep(live, QStringLiteral("live"));
            keep(reference, QStringLiteral("whole"));
        }
        EXPECT_EQ(off, 0) << "pixels that differ from a whole frame (pictures in "
                          << qPrintable(QDir::tempPath()) << "/velmora-damage)";
        if (composedRun()) {
            EXPECT_EQ(after.partial, before.partial) << "the composed surface draws whole frames";
            return;
        }
        if (inPart) {
            EXPECT_EQ(after.whole, before.whole);
            EXPECT_GT(after.partial, before.partial);
        } else {
            EXPECT_GT(after.whole, before.whole);
        }
    }

    void runLiveCases() {
        const Candle first = in.candles.back();
        expectDrawnLikeAWholeFrame("the close ticks up", [&] { trade(first.close + 0.25); }, true);
        expectDrawnLikeAWholeFrame(
            "the high grows and the close falls through the open",
            [&] { trade(first.open - 0.5, first.high + 0.8); }, true);
        expectDrawnLikeAWholeFrame(
            "thirty trades, each before the last one's easing ended",
            [&] {
                for (int i = 0; i < 30; ++i) {
                    trade(first.close + 0.7 * std::sin(i * 1.7), {}, first.low - 0.3);
                    drawn();
                }
            },
            true);
        expectDrawnLikeAWholeFrame(
            "the overlay series' newest point moves",
            [&] {
                LineSegment& last = lines.back();
                last.q.y += 0.9f;
                r().setOverlayGeometry(lines, {}, {});
            },
            true);
        expectDrawnLikeAWholeFrame(
            "the overlay series gains a segment",
            [&] {
                const LineSegment last = lines.back();
                appendRibbon(lines, double(last.q.x), double(last.q.y), double(last.q.x) + 0.5,
                             double(last.q.y) - 0.4, 1, last.color);
                r().setOverlayGeometry(lines, {}, {});
            },
            true);
        expectDrawnLikeAWholeFrame("a high above every bar rescales the chart",
                                   [&] { trade(first.close, 140); }, false);
        // After a whole frame, a part again.
        expectDrawnLikeAWholeFrame("the close ticks down", [&] { trade(in.candles.back().close - 0.5); },
                                   true);
    }
};

TEST_F(ChartGlDamage, LiveChangesDrawOnlyTheirPartAndShowWhatAWholeFrameShows) {
    start(false);
    ASSERT_NE(view->renderer(), nullptr);
    runLiveCases();
}

TEST_F(ChartGlDamage, LiveChangesOverHeavyCloudsShowWhatAWholeFrameShows) {
    start(true);
    ASSERT_NE(view->renderer(), nullptr);
    if (!composedRun()) {
        ASSERT_GT(r().cloudStats().fullDraws, 0u) << "the bubbles were not drawn through the layer";
    }
    runLiveCases();
}

TEST_F(ChartGlDamage, AFrameThatChangesNothingReadsNothingBackAndAPanDrawsWhole) {
    start(false);
    ASSERT_NE(view->renderer(), nullptr);
    const qreal dpr = view->devicePixelRatioF();
    const auto pixels =
        std::uint64_t(qRound(view->width() * dpr)) * std::uint64_t(qRound(view->height() * dpr));

    const ChartRenderer::DamageStats before = r().damageStats();
    view->applyInputs(in);
    view->requestFrame();
    drawn();
    if (!composedRun()) {
        EXPECT_GT(r().damageStats().unchanged, before.unchanged);
        EXPECT_EQ(view->bytesReadLastFrame(), 0u);
    }

    // A tick: a column and the price line's rows, far less than the frame;
    // and only the draws that can reach them are submitted.
    r().staticDirty = true;
    drawn();
    const std::size_t wholeVertices = r().frameCosts.drawnVertices;
    settle();
    trade(in.candles.back().close + 0.25);
    drawn();
    if (!composedRun()) {
        EXPECT_GT(view->bytesReadLastFrame(), 0u);
        EXPECT_LT(view->bytesReadLastFrame(), pixels);
        EXPECT_LT(r().frameCosts.drawnVertices * 2, wholeVertices)
            << r().frameCosts.drawnVertices << " vertices of a whole frame's " << wholeVertices;
    }

    settle();
    const auto wholeBefore = r().damageStats().whole;
    drag({440, 300}, {540, 300});  // back in time
    settle();
    EXPECT_GT(r().damageStats().whole, wholeBefore);
    EXPECT_EQ(differing(grab(), whole()), 0);
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora::gltest
