// The layers over a chart (labels, tags, a readout) repaint in the chart's
// frames: a repaint asked for between frames waits for the next one, and the
// window system gets one flush for the chart and its layers together. A
// frame that only a layer asked for leaves the chart as it is.

#include "ChartGlTestSupport.h"
#include "support/ChartRest.h"
#include "support/SurfaceRun.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace velmora::gltest {
namespace {
namespace VELMORA_UNITY_ID {

// A translucent layer over the whole chart that counts its paints.
class CountingLayer : public QWidget {
public:
    explicit CountingLayer(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setAttribute(Qt::WA_TranslucentBackground);
    }
    int paints = 0;
    static constexpr QRect kTag{20, 20, 60, 16};

protected:
    void paintEvent(QPaintEvent*) override {
        ++paints;
        QPainter p(this);
        p.fillRect(kTag, QColor(200, 40, 40));
    }
};

class ChartGlLayers : public ChartGlFixture {
protected:
    ChartView::Inputs in;
    CountingLayer* layer = nullptr;

    void start() {
        open(0);
        in.candles = wavyBars(120);
        in.candlesGeneration = 1;
        push(in);
        layer = new CountingLayer(view.get());
        layer->setGeometry(view->rect());
        layer->show();
        settle();
        perf.watchFlushes();
        perf.benchBegin();
    }

    // Frames have stopped and nothing waits for one.
    void settle() {
        for (int i = 0; i < 200; ++i) {
            const auto before = view->framesDrawn();
            const int paints = layer ? layer->paints : 0;
            QTest::qWait(120);
            if (view->framesDrawn() == before && test::chartMoving(*view) == nullptr &&
                (!layer || layer->paints == paints))
                return;
        }
        ADD_FAILURE() << "the chart kept drawing";
    }

    void trade(double close) { tradeOn(*view, in, close); }
};

// A trade and a tag's repaint asked for together: the tag is painted with
// the chart's frame, and each frame reached the window system once.
TEST_F(ChartGlLayers, ARepaintAskedForTheFrameReachesTheWindowWithItInOneFlush) {
    start();
    ASSERT_NE(view->renderer(), nullptr);
    const int paints = layer->paints;
    trade(in.candles.back().close + 0.5);
    view->repaintInFrame(layer, CountingLayer::kTag);
    EXPECT_EQ(layer->paints, paints) << "painted before its frame";
    EXPECT_TRUE(view->layerRepaintsPending());
    ASSERT_TRUE(QTest::qWaitFor([&] { return layer->paints > paints; }, 20'000));
    settle();
    const Perf::BenchFigures f = perf.benchFigures();
    ASSERT_GT(f.frames, 0);
    // The newest bar eases over a few frames; the tag rode with the first.
    EXPECT_EQ(f.flushes, f.frames);
}

// A layer alone: its frame repaints it and leaves the chart undrawn; one
// flush.
TEST_F(ChartGlLayers, AFrameForALayerAloneLeavesTheChartAsItIs) {
    start();
    const auto drawn = view->framesDrawn();
    const int paints = layer->paints;
    view->repaintInFrame(layer, CountingLayer::kTag);
    view->repaintInFrame(layer, CountingLayer::kTag.translated(0, 30));
    ASSERT_TRUE(QTest::qWaitFor([&] { return layer->paints > paints; }, 20'000));
    settle();
    EXPECT_EQ(layer->paints, paints + 1) << "two repaints asked, one frame";
    EXPECT_EQ(view->framesDrawn(), drawn);
    const Perf::BenchFigures f = perf.benchFigures();
    EXPECT_EQ(f.frames, 0);
    EXPECT_EQ(f.flushes, 1);
}

// What the counting is against: a layer that repaints on its own, outside
// the chart's frames, reaches the window system on its own.
TEST_F(ChartGlLayers, ARepaintOutsideTheFramesIsAFlushOfItsOwn) {
    start();
    const int paints = layer->paints;
    layer->update(CountingLayer::kTag);
    ASSERT_TRUE(QTest::qWaitFor([&] { return layer->paints > paints; }, 20'000));
    settle();
    const Perf::BenchFigures f = perf.benchFigures();
    EXPECT_EQ(f.frames, 0);
    EXPECT_EQ(f.flushes, 1);
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora::gltest
