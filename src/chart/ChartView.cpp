#include "chart/ChartView.h"

#include "chart/FrameClock.h"
#include "chart/Perf.h"
#include "sim/SimEngine.h"

#include <QDateTime>
#include <QNativeGestureEvent>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QScreen>
#include <QShowEvent>
#include <QSurfaceFormat>
#include <QTimer>

#include <chrono>
#include <cmath>
#include <cstdio>

namespace velmora {

ChartView::ChartView(QWidget* parent) : ChartView(Options{}, parent) {}

ChartView::ChartView(const Options& options, QWidget* parent)
    : GlFrameWidget(parent), options_(options) {
    QSurfaceFormat fmt = format();
    fmt.setRenderableType(QSurfaceFormat::OpenGL);
    fmt.setVersion(3, 3);
    fmt.setProfile(QSurfaceFormat::CoreProfile);
    fmt.setSamples(options_.samples);
    setFormat(fmt);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);

    renderer_ = std::make_unique<ChartRenderer>();
    renderer_->msaaSampleCount = options_.samples;
    renderer_->perf = options_.perf ? options_.perf : &Perf::shared();
    renderer_->redrawHook = [this] { requestRedraw(); };
    // The renderer queues its reports for the event loop; these forward
    // them to whatever the pane has connected at delivery time.
    renderer_->onViewport = [this](double first, double count, double minP, double maxP) {
        if (onViewport) onViewport(first, count, minP, maxP);
    };
    renderer_->onBarLabels = [this](const std::vector<BarLabel>& labels) {
        if (onBarLabels) onBarLabels(labels);
    };

    liveTimer_ = new QTimer(this);
    connect(liveTimer_, &QTimer::timeout, this, &ChartView::liveReleaseCheck);
    makeDriver();
    connect(this, &GlFrameWidget::frameSwapped, this, [this] {
        const double now = mediaTime();
        // A composed frame comes back from the window's swap, which a
        // display that presents on its refresh holds until then: its beat.
        if (composed()) pacer_.framePresented(now);
        if (renderer_ && renderer_->perf)
            renderer_->perf->time(QStringLiteral("frameToSwap"), (now - lastFrameStart_) * 1000);
        Q_EMIT framePresented();
    });
}

ChartView::~ChartView() {
    if (drag_) endDrag();
    liveTimer_->stop();
    FrameClock::shared().cancel(this);
    // The context outlives this part of the object: its destruction signal
    // comes from the base class destructor and must not reach us then.
    disconnect(contextConnection_);
    releaseGLResources();
}

SimEngine& ChartView::engine() const {
    return options_.engine ? *options_.engine : SimEngine::shared();
}

double ChartView::mediaTime() const {
    return FrameClock::now();
}

double ChartView::wallNow() const {
    if (options_.wallClock) return options_.wallClock();
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

void ChartView::requestRedraw() {
    ++redrawRequests_;
    chartWanted_ = true;
    if (frameOpen_) {
        // Asked while the frame is starting: that frame draws it. Asked once
        // its chart is drawn: the next one does.
        if (chartDrawn_) anotherFrame_ = true;
        return;
    }
    pacedUpdate();
}

void ChartView::repaintInFrame(QWidget* layer, const QRegion& area) {
    if (layer == nullptr) return;
    const QRegion r = area.isEmpty() ? QRegion(layer->rect()) : area;
    if (r.isEmpty()) return;
    auto it = std::find_if(layerRepaints_.begin(), layerRepaints_.end(),
                           [layer](const LayerRepaint& l) { return l.layer == layer; });
    if (it == layerRepaints_.end())
        layerRepaints_.push_back({layer, r});
    else
        it->area += r;
    // Asked during a frame, it goes with that frame's repaints.
    if (!frameOpen_) pacedUpdate();
}

void ChartView::noteInput() {
    pacer_.noteInput(mediaTime());
}

double ChartView::refreshPeriod() const {
    QScreen* s = window() ? window()->screen() : nullptr;
    const double rate = s ? s->refreshRate() : 0;
    return 1 / (std::isfinite(rate) && rate > 0 ? rate : FramePacer::kDefaultRefresh);
}

void ChartView::syncPacer() {
    pacer_.setRefreshRate(1 / refreshPeriod());
    pacer_.setLive(liveRefresh_);
    if (renderer_) pacer_.noteInput(renderer_->lastInputAt);
}

void ChartView::pacedUpdate(bool markWanted) {
    const double now = mediaTime();
    syncPacer();
    const double at = pacer_.startAt(now, chartWanted_ || liveRefresh_);
    // Due at once: a paint on this turn (a grab) draws it. Not so for the
    // frame after one that is on its way to the window, which a paint would
    // draw into that same repaint.
    if (at <= now && chartWanted_ && markWanted) markFrameWanted();
    // A frame asked for already comes as early or earlier.
    double scheduled = 0;
    if (FrameClock::shared().pending(this, &scheduled) && scheduled <= at) return;
    FrameClock::shared().callAt(this, at, [this] { frameTick(); });
}

bool ChartView::frameHeldBack() const {
    double at = 0;
    return FrameClock::shared().pending(this, &at) && at > mediaTime();
}

bool ChartView::frameScheduled() const {
    return FrameClock::shared().pending(this);
}

// ---- Host -----------------------------------------------------------------

void ChartView::applyInputs(const Inputs& in) {
    ChartRenderer* r = renderer_.get();
    if (r) {
        r->sessionHHMM = in.sessionHHMM;
        r->setRenderConfig(in.renderConfig, true);
        if (in.levels != r->levels) {
            r->setLevels(in.levels);
            requestRedraw();
        }
        // A ratio that is not a finite non-zero number keeps the current
        // one, and so never counts as a change by itself.
        const double ratio =
            std::isfinite(in.etfRatio) && in.etfRatio != 0 ? in.etfRatio : r->etfRatio;
        if (in.strikes != r->strikes || ratio != r->etfRatio || in.flipStrike != r->flipStrike) {
            r->strikes = in.strikes;
            r->setEtfRatio(ratio);  // marks the markers dirty when it changed
            r->flipStrike = in.flipStrike;
            requestRedraw();
        }
        r->setSecStrikes(in.secStrikes, in.secEtfRatio, true);
    }
    if (drag_ && (in.simRoot != simRoot_ || in.chartKey != chartKey_))
        cancelDrag("the chart changed");
    simRoot_ = in.simRoot;
    chartKey_ = in.chartKey;
    if (!r) return;

    const bool markersChanged = markersGeneration_ && *markersGeneration_ != in.markersGeneration;
    markersGeneration_ = in.markersGeneration;
    if (!r->setBubbles(in.bubblePts, in.trianglePts, true) && markersChanged) {
        r->bubblePts = in.bubblePts;
        r->trianglePts = in.trianglePts;
        r->markersDirty = true;
        requestRedraw();
    }

    const bool candlesKnown = candlesGeneration_.has_value();
    const bool candlesChanged = candlesGeneration_ && *candlesGeneration_ != in.candlesGeneration;
    candlesGeneration_ = in.candlesGeneration;
    const bool wasEmpty = r->candles.empty();
    // Without a new generation only the newest bars changed.
    if (!candlesKnown || candlesChanged || wasEmpty) r->setCandles(in.candles, true);
    else r->setNewestCandles(in.candles, true);
    if (in.candles.empty()) {
        // Whatever comes next is another chart: what was reported of this
        // one must not reach the pane after it, and the next chart reports
        // afresh even where its viewport happens to equal this one's.
        r->forgetReports();
        if (!wasEmpty) {
            requestRedraw();  // the next frame clears the chart
            // Not paced: a paint before that frame's beat (the window's, a
            // grab) would otherwise show the last frame, the other chart's,
            // under layers that already show this one. A frame on its way to
            // the window is one of that chart too, and need not be shown.
            markFrameWanted();
        }
    } else if (candlesChanged && !wasEmpty) {
        // Same count and newest bar, other content: everything built from
        // the candles is rebuilt, and the newest bar shows its own values
        // instead of easing over from another list's.
        const Candle& last = in.candles.back();
        r->dispClose = last.close;
        r->dispHigh = last.high;
        r->dispLow = last.low;
        r->staticDirty = true;
        r->wallsDirty = true;
        r->markersDirty = true;
        requestRedraw();
    }
}

// ---- GL lifecycle -----------------------------------------------------------

void ChartView::initializeGL() {
    // The context is the view's own and lives as long as it does; its end
    // still takes the GL objects with it.
    disconnect(contextConnection_);
    contextConnection_ = connect(context(), &QOpenGLContext::aboutToBeDestroyed, this,
                                 &ChartView::releaseGLResources);
    if (!renderer_) return;
    if (rendererAnnounced_) {
        // A new context after a lost one: everything on the GPU is built
        // again from the data on this side.
        renderer_->staticDirty = true;
        renderer_->wallsDirty = true;
        renderer_->markersDirty = true;
    }
    const char* source =
        options_.shaderSource ? options_.shaderSource : ChartRenderer::kShaderSource;
    if (!renderer_->initializeGL(source)) {
        // No renderer from here on: the view stays blank and input finds
        // nothing to move.
        renderer_.reset();
        return;
    }
    if (!rendererAnnounced_) {
        rendererAnnounced_ = true;
        if (onRendererReady) onRendererReady(renderer_.get());
    }
}

void ChartView::releaseGLResources() {
    if (!renderer_ || !context()) return;
    makeCurrent();
    renderer_->releaseGL();
    doneCurrent();
}

void ChartView::releaseResourcesGL() {
    if (renderer_) renderer_->releaseGL();
}

void ChartView::resizeGL(int, int) {
    // Size changes are picked up by the next frame.
}

void ChartView::frameTick() {
    // Called by the frame clock at the beat: everything of the frame runs on
    // this turn, and what it marks reaches the window in the one repaint
    // that follows.
    const bool wanted = chartWanted_;
    beginFrame(mediaTime());
    // A frame for the layers alone leaves the chart as it is.
    if (wanted || chartWanted_ || liveRefresh_) {
        inTick_ = true;
        drawNow();
        inTick_ = false;
    }
    endFrame();
}

void ChartView::beginFrame(double now) {
    syncPacer();
    pacer_.frameStarted(now, false);
    chartWanted_ = false;
    lastFrameStart_ = now;
    if (renderer_) renderer_->frameStartedAt = now;
    // This frame draws whatever a held-back one would have.
    FrameClock::shared().cancel(this);
    chartDrawn_ = false;
    anotherFrame_ = false;
    frameOpen_ = true;
    if (beforeFrame) beforeFrame();
}

void ChartView::paintGL() {
    if (inTick_) {
        renderChart();
        return;
    }
    // A frame the window asked for: the first one, a resize, a grab, a lost
    // context. Its layers' repaints come after this paint.
    beginFrame(mediaTime());
    inTick_ = true;
    renderChart();
    inTick_ = false;
    endFrame();
}

void ChartView::renderChart() {
    QOpenGLFunctions* gl = context()->functions();
    const qreal dpr = devicePixelRatioF();
    gl->glViewport(0, 0, qRound(width() * dpr), qRound(height() * dpr));
    chartDrawn_ = true;
    chartWanted_ = false;
    pacer_.chartDrawn();
    if (!renderer_) {
        const float* c = ChartRenderer::kClearColor;
        gl->glClearColor(c[0], c[1], c[2], c[3]);
        gl->glClear(GL_COLOR_BUFFER_BIT);
        return;
    }
    // Layout in logical points; the viewport above is in device pixels.
    renderer_->targetKept = frameKept();
    // Something still easing asks for the next frame, paced like any other.
    if (renderer_->drawFrame(width(), height())) anotherFrame_ = true;
    const ChartRenderer::Damage& d = renderer_->frameDamage();
    if (!d.whole) setFrameDamage(QRect(d.x, qRound(height() * dpr) - d.y - d.h, d.w, d.h));
    ++framesDrawn_;
}

void ChartView::endFrame() {
    // The viewport and the strike column's labels of this frame reach the
    // layers now, so they repaint with it rather than on a turn of their
    // own after it.
    if (renderer_) renderer_->deliverReports();
    std::vector<LayerRepaint> repaints;
    repaints.swap(layerRepaints_);
    // A frame the window's paint drew: the layers over the chart paint after
    // it in that same paint wherever it reaches, so only the rest of what
    // they asked for is left for the window's next repaint.
    const QRegion painting = windowPaintArea();
    for (const LayerRepaint& l : repaints) {
        if (!l.layer) continue;
        QRegion area = l.area;
        if (!painting.isEmpty())
            area -= painting.translated(l.layer->mapFrom(window(), mapTo(window(), QPoint())));
        if (!area.isEmpty()) l.layer->update(area);
    }
    frameOpen_ = false;
    ++framesRun_;
    const bool drew = chartDrawn_;
    chartDrawn_ = false;
    if (anotherFrame_) chartWanted_ = true;
    anotherFrame_ = false;
    if (chartWanted_ || liveRefresh_ || !layerRepaints_.empty()) pacedUpdate(false);
    if (drew) Q_EMIT frameDrawn();
}

// ---- Window -----------------------------------------------------------------

void ChartView::showEvent(QShowEvent* e) {
    GlFrameWidget::showEvent(e);
    if (e->spontaneous()) return;  // a window coming back from minimised
    QWidget* w = window();
    w->setMinimumSize(w->minimumSize().expandedTo(QSize(kMinWindowWidth, kMinWindowHeight)));
    if (onEnteredWindow) onEnteredWindow();
    startDriverIfRequested();
}

void ChartView::hideEvent(QHideEvent* e) {
    GlFrameWidget::hideEvent(e);
    cancelDrag("the chart was hidden");
    if (e->spontaneous()) return;
    endLiveRefresh();
    driver_->stop();
    if (onLeftWindow) onLeftWindow();
}

bool ChartView::event(QEvent* e) {
    // Split, joined or moved to another window: the pane the drag began
    // in is not where it would end.
    if (e->type() == QEvent::ParentChange) cancelDrag("the chart moved");
    if (e->type() == QEvent::NativeGesture) {
        auto* g = static_cast<QNativeGestureEvent*>(e);
        if (g->gestureType() == Qt::ZoomNativeGesture) {
            magnified(g->value());
            e->accept();
            return true;
        }
    }
    return GlFrameWidget::event(e);
}

// ---- Live refresh -----------------------------------------------------------

void ChartView::beginLiveRefresh(double holdFor) {
    liveReleaseAt_ = mediaTime() + holdFor;
    if (liveRefresh_) return;
    liveRefresh_ = true;
    // Frames on every beat from here on, as a display link would give them.
    const int hz = static_cast<int>(std::lround(1 / refreshPeriod()));
    std::printf("[perf] liveRefresh ON — CADisplayLink @ up to %d Hz\n", hz);
    std::fflush(stdout);
    pacedUpdate();
    if (!liveTimer_->isActive()) {
        // First check after 50 ms, then every 33 ms (set by the first tick).
        liveTimer_->setInterval(50);
        liveTimer_->start();
    }
}

void ChartView::liveReleaseCheck() {
    if (liveTimer_->interval() != 33) liveTimer_->setInterval(33);
    if (mediaTime() >= liveReleaseAt_) endLiveRefresh();
}

void ChartView::endLiveRefresh() {
    liveTimer_->stop();
    if (!liveRefresh_) return;
    liveRefresh_ = false;
    requestRedraw();
}

}  // namespace velmora
