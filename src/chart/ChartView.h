#pragma once

// One pane's GPU chart as a widget: owns the ChartRenderer, takes the pane's
// chart data and settings (applyInputs), turns mouse, wheel and pinch input
// into pan and zoom, keeps frames coming while input is live, and lets the
// user trade the simulator on the chart (order lines, the right-click menu).
//
// A pane hosts it like any widget: create it, connect the callbacks below,
// put it in a layout, and call applyInputs whenever the pane's published
// state changes. Main thread only.

#include "chart/ChartRenderer.h"
#include "chart/FramePacer.h"
#include "chart/GlFrameWidget.h"
#include "chart/PerfDrive.h"
#include "feed/Records.h"
#include "sim/SimEngine.h"

#include <QMenu>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QRegion>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

class QMenu;
class QNativeGestureEvent;
class QTimer;

namespace velmora {

class Perf;

class ChartView : public GlFrameWidget {
    Q_OBJECT

public:
    // The pane's chart data and drawing settings, pushed on every update.
    struct Inputs {
        std::vector<Candle> candles;
        // Bumped by the pane whenever the candle list changes in any way other
        // than the newest bar's values (a corrected older bar, another symbol
        // or timeframe with the same count, a rebuilt list). The renderer's
        // own change test looks only at the count and the two newest bars.
        std::uint64_t candlesGeneration = 0;
        std::vector<PriceLevel> levels;
        std::vector<StrikeRow> strikes;
        double etfRatio = 1;
        std::vector<StrikeRow> secStrikes;
        double secEtfRatio = 1;
        QString simRoot;  // futures root traded on this chart; empty on a stock chart
        // What the chart shows: instrument, contract and timeframe. A drag of
        // an order line that began on one chart never ends on another.
        QString chartKey;
        std::optional<double> flipStrike;
        std::vector<BubblePt> bubblePts;
        std::vector<TrianglePt> trianglePts;
        // Bumped whenever either marker list changes (the renderer's own test
        // compares only the lengths and the last points).
        std::uint64_t markersGeneration = 0;
        int sessionHHMM = 1800;
        ChartRenderer::RenderConfig renderConfig;
    };

    struct Options {
        // Multisampling of the chart's framebuffer. None: the shaders smooth
        // their own edges, and a software rasteriser pays for every sample.
        int samples = 0;
        Perf* perf = nullptr;         // frame timings; Perf::shared() when none
        SimEngine* engine = nullptr;  // SimEngine::shared() when none
        std::function<double()> wallClock;   // epoch seconds; the system clock when empty
        const char* shaderSource = nullptr;  // replaces the built-in shader (tests)
        PerfDriver::Deps drive;              // the synthetic drag's environment (tests)
    };

    static constexpr double kPriceAxisWidth = 74;
    static constexpr double kLiveHold = 0.18;
    static constexpr int kMinWindowWidth = 800;
    static constexpr int kMinWindowHeight = 500;

    explicit ChartView(QWidget* parent = nullptr);
    explicit ChartView(const Options& options, QWidget* parent = nullptr);
    ~ChartView() override;

    // Pushes the pane's state; only what changed reaches the renderer and
    // only a change asks for a frame.
    void applyInputs(const Inputs& inputs);

    // The renderer, or none when its programs could not be built. It exists
    // from construction (so data can arrive before the first show) until a
    // pipeline failure.
    ChartRenderer* renderer() const { return renderer_.get(); }
    const QString& simRoot() const { return simRoot_; }
    SimEngine& engine() const;

    // ---- Callbacks the pane connects -------------------------------------

    std::function<void(ChartRenderer*)> onRendererReady;  // once, when it can draw
    std::function<void(double, double, double, double)> onViewport;
    std::function<void(const std::vector<BarLabel>&)> onBarLabels;
    std::function<void(std::optional<QPointF>)> onMouseMove;  // top-left origin, points
    std::function<void()> onMarketClosedOrder;
    // The simulator refused a change made on the chart for another reason
    // than the closed market: the root, what was not done ("Position not
    // closed") and why.
    std::function<void(const QString& root, const QString& what, const QString& why)> onOrderRefused;
    // A dragged order line or projected leg moved under the pointer, or its
    // drag ended (draggingPrice() then answers none).
    std::function<void()> onOrderDragMoved;
    // Runs right before each frame is drawn, so data the pane brings in here
    // shows in this frame; the redraws it asks for fold into it.
    std::function<void()> beforeFrame;

    // The view entered / left a window (the benchmark driver starts and stops
    // its synthetic drag here).
    std::function<void()> onEnteredWindow;
    std::function<void()> onLeftWindow;

    // ---- Live refresh ----------------------------------------------------

    // Draws on every beat of the display until `holdFor` seconds after the
    // last call.
    void beginLiveRefresh(double holdFor = kLiveHold);
    void endLiveRefresh();
    bool liveRefreshOn() const { return liveRefresh_; }
    // The display's refresh period the frames are paced by, in seconds.
    double refreshPeriod() const;

    // ---- For the pane's order overlay and tests ---------------------------

    // y (top-left origin, points) of a price, or none when the price range
    // is empty or inverted.
    std::optional<double> yForPrice(double price) const;
    // The price at a y, or none (no height, empty range, non-finite result).
    std::optional<double> priceAtY(double y) const;
    // A "✕" that a layer over the chart drew: a press on it cancels
    // `order`, or, with none, flattens the position.
    struct CloseTarget {
        QRectF rect;  // in the view's coordinates
        std::optional<QUuid> order;
    };
    // Where the "✕"s were drawn: once set, the presses that close are taken
    // there and nowhere else.
    std::function<std::vector<CloseTarget>()> closeTargets;
    // Without that, the close-button band of order and position lines:
    // [first, last] x.
    std::pair<double, double> closeButtonBand() const;
    // The right edge of the order badges and the position pill in a chart of
    // width w whose newest candle ends at x = newestRight (NaN when there is
    // none). The overlay's badges ask to stand there, and without
    // closeTargets the close-button band is taken there.
    static double simBadgeX(double w, double newestRight = std::numeric_limits<double>::quiet_NaN());
    // How far left of that edge the pill and the badges usually reach.
    static constexpr double kSimLabelReach = 130;
    std::optional<QUuid> draggingOrder() const {
        return drag_ ? drag_->order : std::nullopt;
    }
    std::optional<std::pair<QUuid, QString>> draggingProjectedLeg() const {
        return drag_ ? drag_->leg : std::nullopt;
    }
    // Where the dragged line stands now (the pointer's price on the root's
    // tick); the order itself changes only when the drag is let go.
    std::optional<double> draggingPrice() const {
        return drag_ ? drag_->price : std::nullopt;
    }
    // Ends a drag of an order line or projected leg without changing
    // anything: the line goes back where the order is. Every way out of a
    // drag but a release on its own chart's price area comes here.
    void cancelDrag(const char* reason);
    // The order menu for a right-click at a point, as the right-click shows
    // it; none where no menu would open.
    std::unique_ptr<QMenu> buildOrderMenu(QPointF at);

    // Asks for a frame (beforeFrame runs at its start), paced like every
    // frame the chart asks for itself (see framePacer()).
    void requestFrame() { requestRedraw(); }

    // Repaints `area` of a layer over the chart (the whole layer when empty)
    // in the chart's next frame, together with it: the window then gets one
    // flush for both. A layer that repainted on its own would reach the
    // window system a second time in between.
    void repaintInFrame(QWidget* layer, const QRegion& area = QRegion());
    // Layers' repaints waiting for the next frame.
    bool layerRepaintsPending() const { return !layerRepaints_.empty(); }

    // How the chart spaces its frames: on the display's beat, at most one a
    // beat, data alone on every n-th beat (at most FramePacer::kDataRate a
    // second), input on every beat.
    const FramePacer& framePacer() const { return pacer_; }
    // A frame is asked for and held back until its beat.
    bool frameHeldBack() const;
    // A frame is asked for (held back or due at once).
    bool frameScheduled() const;
    // When the last frame began (its tick, before beforeFrame), steady
    // seconds; and the beat it took.
    double lastFrameStart() const { return lastFrameStart_; }

    // Frames run, counting those that found nothing to change.
    std::uint64_t framesDrawn() const { return framesDrawn_; }
    // Frames of any kind: those that drew the chart and those that only
    // repainted the layers over it.
    std::uint64_t framesRun() const { return framesRun_; }
    // Redraw requests made by the view and its renderer (they coalesce into
    // frames).
    std::uint64_t redrawRequests() const { return redrawRequests_; }

    // ---- Synthetic drag and benchmark (ChartViewBench.cpp) -----------------

    // Called on every entry into a window.
    void startDriverIfRequested();
    void startPerfDrive();
    const PerfDriver& driver() const { return *driver_; }

Q_SIGNALS:
    void frameDrawn();
    // The frame drawn last is on screen: its buffers were swapped.
    void framePresented();

protected:
    void initializeGL() override;
    void paintGL() override;
    void resizeGL(int w, int h) override;
    void releaseResourcesGL() override;
    bool event(QEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;

private:
    void releaseGLResources();
    void requestRedraw();
    // Asks the frame clock for the next frame at the beat the pacer gives.
    // `markWanted`: when it is due at once, a paint before it draws it.
    void pacedUpdate(bool markWanted = true);
    void syncPacer();
    // One paced frame: everything of beginFrame, the chart drawn (read back
    // or composed now, not on a later turn), then endFrame.
    void frameTick();
    // The start of every frame, paced or asked for by the window: the
    // pacer's beat and the pane's data.
    void beginFrame(double now);
    // The chart's part of a frame (GL current).
    void renderChart();
    // The end of every frame: the renderer's reports, the layers' repaints,
    // and the next frame when one is wanted.
    void endFrame();
    void noteInput();
    double mediaTime() const;
    double wallNow() const;

    // Input (ChartViewInput.cpp).
    void mouseMoved(QPointF p);
    // Tells the pane where the pointer is (its crosshair), at most at the
    // drag step's rate.
    void reportPointer(QPointF p);
    void mouseExited();
    void mouseDown(QPointF p, int clickCount);
    void mouseDragged(QPointF p);
    void mouseUp(QPointF p);
    void scrolled(QWheelEvent* e);
    void magnified(double magnification);
    void flushDrag(QPointF p);
    void liveReleaseCheck();

    // Synthetic drag (ChartViewBench.cpp).
    void makeDriver();

    // Simulated orders (ChartViewOrders.cpp).
    std::optional<QUuid> simOrderNearY(double y) const;
    std::optional<std::pair<QUuid, QString>> simProjLegNearY(double y) const;
    bool onCloseButton(double x, double y) const;
    // The drawn "✕" under a point, while closeTargets is set.
    std::optional<CloseTarget> closeTargetAt(QPointF p) const;
    bool onCloseBand(double x) const;
    // Where the newest candle ends, NaN without candles.
    double newestRight() const;
    bool positionLineNear(double y) const;
    bool withinReach(std::optional<double> lineY, double y) const;
    bool orderMouseDown(QPointF p);
    bool orderMouseDragged(QPointF p);
    bool orderMouseUp(QPointF p);
    // The dragged line follows the pointer at y.
    void dragTo(double y);
    bool rightMouseDown(QPointF p, QPointF globalPos);
    void placeFromMenu(const QString& root, SimEngine::Side side, SimEngine::OrderType type,
                       double price, int qty, std::optional<SimEngine::BracketSpec> bracket);

    Options options_;
    std::unique_ptr<ChartRenderer> renderer_;
    bool rendererAnnounced_ = false;
    QMetaObject::Connection contextConnection_;
    std::uint64_t framesDrawn_ = 0;
    std::uint64_t framesRun_ = 0;
    std::uint64_t redrawRequests_ = 0;
    // Inside frameTick: paintGL draws only the chart.
    bool inTick_ = false;
    // From the start of a frame until its layers' repaints are handed on:
    // whatever is asked meanwhile goes with it.
    bool frameOpen_ = false;
    // The chart of this frame has been drawn: a redraw asked for now needs
    // a frame of its own.
    bool chartDrawn_ = false;
    // Something still eases, or was asked for after the chart was drawn.
    bool anotherFrame_ = false;
    // The chart has something to draw (else a frame repaints only layers).
    bool chartWanted_ = true;
    double lastFrameStart_ = 0;
    struct LayerRepaint {
        QPointer<QWidget> layer;
        QRegion area;
    };
    std::vector<LayerRepaint> layerRepaints_;

    // Host state.
    QString simRoot_;
    std::optional<std::uint64_t> candlesGeneration_;
    std::optional<std::uint64_t> markersGeneration_;

    // Orders. One drag of an order line or of a projected leg, from its
    // press to its end: what was taken, on which chart, and where its line
    // stands. Only this view's own press starts one; cancelDrag and the
    // release on the price area end it.
    struct OrderDrag {
        std::optional<QUuid> order;
        std::optional<std::pair<QUuid, QString>> leg;
        QString root;      // the chart's root at the press
        QString chartKey;  // instrument, contract and timeframe at the press
        std::optional<double> startPrice;
        std::optional<double> price;
    };
    std::optional<OrderDrag> drag_;
    QString chartKey_;
    QMetaObject::Connection dragOrdersWatch_;
    // Sees every event of the application while a drag lasts.
    std::unique_ptr<QObject> dragWatch_;
    // An event anywhere in the application during a drag; true when the
    // drag took it.
    bool dragEvent(QObject* watched, QEvent* e);
    void startDrag(OrderDrag drag);
    void endDrag();
    // The dragged order or the order of the dragged leg is still working.
    bool dragTargetWorking() const;
    // Tells a refusal where the pane can show it.
    void refused(const QString& root, const QString& what, const SimEngine::Refusal& refusal);

    // Pan drag and pointer.
    std::optional<QPointF> lastDrag_;
    double pendingDX_ = 0;
    double pendingDY_ = 0;
    double lastDragApply_ = 0;
    double lastMoveSent_ = 0;
    bool cursorOnRuler_ = false;

    // Live refresh.
    bool liveRefresh_ = false;
    double liveReleaseAt_ = 0;
    QTimer* liveTimer_ = nullptr;  // release check

    FramePacer pacer_;

    std::unique_ptr<PerfDriver> driver_;
};

}  // namespace velmora
