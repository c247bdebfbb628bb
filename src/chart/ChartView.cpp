#include "chart/ChartView.h"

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
    frameTimer_ = new QTimer(this);
    frameTimer_->setTimerType(Qt::PreciseTimer);
    connect(frameTimer_, &QTimer::timeout, this, &ChartView::displayTick);
    pacingTimer_ = new QTimer(this);
    pacingTimer_->setSingleShot(true);
    pacingTimer_->setTimerType(Qt::PreciseTimer);
    connect(pacingTimer_, &QTimer::timeout, this, &ChartView::pacedUpdate);
    makeDriver();
    connect(this, &GlFrameWidget::frameSwapped, this, &ChartView::framePresented);
}

ChartView::~ChartView() {
    liveTimer_->stop();
    frameTimer_->stop();
    pacingTimer_->stop();
    // The context outlives this part of the object: its destruction signal
    // comes from the base class destructor and must not reach us then.
    disconnect(contextConnection_);
    releaseGLResources();
}

SimEngine& ChartView::engine() const {
    return options_.engine ? *options_.engine : SimEngine::shared();
}

double ChartView::mediaTime() const {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

double ChartView::wallNow() const {
    if (options_.wallClock) return options_.wallClock();
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

void ChartView::requestRedraw() {
    ++redrawRequests_;
    // Asked while the frame is starting: that frame draws it.
    if (!inBeforeFrame_) pacedUpdate();
}

void ChartView::noteInput() {
    pacer_.noteInput(mediaTime());
}

void ChartView::pacedUpdate() {
    const double now = mediaTime();
    QScreen* screen = window() ? window()->screen() : nullptr;
    pacer_.setRefreshRate(screen ? screen->refreshRate() : 0);
    pacer_.setLive(liveRefresh_);
    if (renderer_) pacer_.noteInput(renderer_->lastInputAt);
    const double wait = pacer_.delay(now);
    if (wait <= 0) {
        pacingTimer_->stop();
        update();
        return;
    }
    // Whole milliseconds, rounded up: never before the interval is over. A
    // frame held back already for as long or less stays as it is.
    const int ms = static_cast<int>(std::ceil(wait * 1000));
    if (pacingTimer_->isActive() && pacingTimer_->remainingTime() <= ms) return;
    pacingTimer_->start(ms);
}

bool ChartView::frameHeldBack() const {
    return pacingTimer_->isActive();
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
    simRoot_ = in.simRoot;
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
        if (!wasEmpty) requestRedraw();  // the next frame clears the chart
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

void ChartView::paintGL() {
    QOpenGLFunctions* gl = context()->functions();
    const qreal dpr = devicePixelRatioF();
    pacer_.frameStarted(mediaTime());
    // This frame draws whatever a held-back one would have.
    pacingTimer_->stop();
    if (beforeFrame) {
        inBeforeFrame_ = true;
        beforeFrame();
        inBeforeFrame_ = false;
    }
    gl->glViewport(0, 0, qRound(width() * dpr), qRound(height() * dpr));
    if (!renderer_) {
        const float* c = ChartRenderer::kClearColor;
        gl->glClearColor(c[0], c[1], c[2], c[3]);
        gl->glClear(GL_COLOR_BUFFER_BIT);
        return;
    }
    // Layout in logical points; the viewport above is in device pixels.
    renderer_->targetKept = frameKept();
    const bool again = renderer_->drawFrame(width(), height());
    const ChartRenderer::Damage& d = renderer_->frameDamage();
    if (!d.whole) setFrameDamage(QRect(d.x, qRound(height() * dpr) - d.y - d.h, d.w, d.h));
    ++framesDrawn_;
    if (again) {
        // Something is still easing: ask for the next frame once this one is
        // out of the paint cycle, paced like any other.
        QMetaObject::invokeMethod(
            this, [this] { pacedUpdate(); }, Qt::QueuedConnection);
    }
    Q_EMIT frameDrawn();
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
    if (e->spontaneous()) return;
    endLiveRefresh();
    driver_->stop();
    if (onLeftWindow) onLeftWindow();
}

bool ChartView::event(QEvent* e) {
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
    startFrameTimer();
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
    stopFrameTimer();
    requestRedraw();
}

int ChartView::liveFrameIntervalMs() const {
    QScreen* s = window() ? window()->screen() : nullptr;
    const double rate = s && s->refreshRate() > 0 ? s->refreshRate() : 60.0;
    return std::max(1, static_cast<int>(std::lround(1000.0 / std::max(rate, 60.0))));
}

void ChartView::startFrameTimer() {
    if (frameTimer_->isActive()) return;
    frameTimer_->start(liveFrameIntervalMs());
    QScreen* s = window() ? window()->screen() : nullptr;
    const int hz = static_cast<int>(s && s->refreshRate() > 0 ? s->refreshRate() : 60.0);
    std::printf("[perf] liveRefresh ON — CADisplayLink @ up to %d Hz\n", hz);
    std::fflush(stdout);
}

void ChartView::stopFrameTimer() {
    frameTimer_->stop();
}

void ChartView::displayTick() {
    if (liveRefresh_) pacedUpdate();
}

}  // namespace velmora
