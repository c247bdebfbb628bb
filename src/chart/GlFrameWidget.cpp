#include "chart/GlFrameWidget.h"

#include "chart/GlProgram.h"
#include "chart/GlSurface.h"

#include <QMetaObject>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QOpenGLFramebufferObject>
#include <QOpenGLWidget>
#include <QBackingStore>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

namespace velmora {

namespace {
namespace VELMORA_UNITY_ID {

// GL_MESA_pack_invert: rows read top first, as a QImage holds them, so the
// frame needs no second pass to turn it upright.
constexpr unsigned kPackInvertMesa = 0x8758;

void logLine(const QString& text) {
    std::printf("[chart] %s\n", qPrintable(text));
    std::fflush(stdout);
}

bool creationForbidden(bool afterLoss) {
    const GlSurface::Fault f = GlSurface::testFault();
    return f == GlSurface::Fault::Create || (afterLoss && f == GlSurface::Fault::LoseAll);
}

// The widget's points that cover these device pixels.
QRect logicalArea(const QRect& pixels, qreal dpr) {
    return QRectF(pixels.x() / dpr, pixels.y() / dpr, pixels.width() / dpr, pixels.height() / dpr)
        .toAlignedRect();
}

QString rendererOf(QOpenGLContext* context) {
    const auto* text =
        reinterpret_cast<const char*>(context->functions()->glGetString(GL_RENDERER));
    return text ? QString::fromUtf8(text) : QString();
}

}  // namespace VELMORA_UNITY_ID
}  // namespace

// The composed surface: a GL widget over the whole of its owner that draws
// with the owner's functions. Input passes through it to the owner.
class ComposedGlSurface : public QOpenGLWidget {
public:
    explicit ComposedGlSurface(GlFrameWidget* owner) : QOpenGLWidget(owner), owner_(owner) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        // A paint nobody asked a frame for shows the last one as it is.
        setUpdateBehavior(QOpenGLWidget::PartialUpdate);
        setFormat(owner->format_);
    }

protected:
    void initializeGL() override { owner_->composedInitialize(this); }
    void resizeGL(int w, int h) override { owner_->resizeGL(w, h); }
    void paintGL() override { owner_->composedPaint(this); }
    // Sent only by the window's own repaint: a grab draws this widget from
    // its framebuffer instead.
    void paintEvent(QPaintEvent* e) override {
        // The surface lies over the whole of its owner: the same coordinates.
        owner_->windowPaintArea_ = e->region();
        QOpenGLWidget::paintEvent(e);
        owner_->windowPaintArea_ = QRegion();
    }

private:
    GlFrameWidget* owner_;
};

GlFrameWidget::GlFrameWidget(QWidget* parent) : QWidget(parent) {
    // Every pixel comes from the frame: nothing needs painting underneath.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    composed_ = GlSurface::choice().kind == GlSurface::Kind::Composed;
    if (composed_) makeSurfaceWidget();
}

GlFrameWidget::~GlFrameWidget() {
    if (composed_) {
        if (surfaceWidget_ && surfaceWidget_->context())
            QObject::disconnect(surfaceWidget_->context(), nullptr, this, nullptr);
        delete surfaceWidget_;
        surfaceWidget_ = nullptr;
        return;
    }
    if (!context_) return;
    // Whatever a subclass connected to the context's end ran in its own
    // destructor, which is over.
    QObject::disconnect(context_.get(), nullptr, this, nullptr);
    if (context_->makeCurrent(surface_.get())) {
        if (pixelBuffer_ != 0) context_->extraFunctions()->glDeleteBuffers(1, &pixelBuffer_);
        target_.reset();
        resolved_.reset();
        context_->doneCurrent();
    }
}

void GlFrameWidget::setFormat(const QSurfaceFormat& format) {
    format_ = format;
    if (surfaceWidget_) surfaceWidget_->setFormat(format);
}

void GlFrameWidget::update() {
    frameWanted_ = true;
    if (surfaceWidget_) {
        surfaceWidget_->update();
        return;
    }
    if (composed_ || !failure_.isEmpty()) {
        QWidget::update();
        return;
    }
    // Drawn before the window repaints, so that the repaint covers only the
    // pixels the frame changed: on a software rasteriser a live trade then
    // costs its own few rows and columns instead of the whole chart.
    if (drawQueued_) return;
    drawQueued_ = true;
    QMetaObject::invokeMethod(
        this, [this] { drawWantedFrame(); }, Qt::QueuedConnection);
}

void GlFrameWidget::drawWantedFrame() {
    drawQueued_ = false;
    // A paint drew it meanwhile.
    if (!frameWanted_ || composed_ || !failure_.isEmpty()) return;
    const QWindow* shown = window()->windowHandle();
    if (!isVisible() || !updatesEnabled() || !shown || !shown->isExposed()) {
        // The paint that shows the widget draws it.
        QWidget::update();
        return;
    }
    frameWanted_ = false;
    if (!renderFrame()) {
        QWidget::update();
        return;
    }
    if (drawnDamage_.isEmpty())
        reportSwapAfterPaint();
    else
        QWidget::update(VELMORA_UNITY_ID::logicalArea(drawnDamage_, devicePixelRatioF()));
}

bool GlFrameWidget::drawNow() {
    if (!failure_.isEmpty()) {
        QWidget::update();
        return false;
    }
    const QWindow* shown = window()->windowHandle();
    const bool canShow = isVisible() && updatesEnabled() && shown && shown->isExposed();
    if (composed_) {
        ComposedGlSurface* s = surfaceWidget_;
        frameWanted_ = true;
        // Before the surface's first paint its context does not exist.
        if (!canShow || !s || !s->isValid() || !s->context()) {
            if (s) s->update();
            return false;
        }
        s->makeCurrent();
        const bool drew = composedRender(s);
        // The window composes the surface's texture with another context.
        if (drew) s->context()->functions()->glFlush();
        s->doneCurrent();
        s->update();
        return drew;
    }
    frameWanted_ = true;
    if (!canShow) {
        QWidget::update();
        return false;
    }
    drawQueued_ = false;
    frameWanted_ = false;
    if (!renderFrame()) {
        QWidget::update();
        return false;
    }
    if (drawnDamage_.isEmpty())
        reportSwapAfterPaint();
    else
        QWidget::update(VELMORA_UNITY_ID::logicalArea(drawnDamage_, devicePixelRatioF()));
    return true;
}

void GlFrameWidget::reportSwapAfterPaint() {
    if (swapPending_) return;
    // Queued: it runs once this paint's window flush is done.
    swapPending_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            swapPending_ = false;
            Q_EMIT frameSwapped();
        },
        Qt::QueuedConnection);
}

bool GlFrameWidget::frameKept() const {
    return !composed_ && target_ && !framebufferFresh_ && frame_.size() == target_->size();
}

QOpenGLContext* GlFrameWidget::context() const {
    if (composed_) return surfaceWidget_ ? surfaceWidget_->context() : nullptr;
    return context_.get();
}

bool GlFrameWidget::isValid() const {
    if (!failure_.isEmpty()) return false;
    if (composed_) return surfaceWidget_ && surfaceWidget_->isValid();
    return valid_;
}

// ---- Failure and recovery ---------------------------------------------------

void GlFrameWidget::fail(const QString& reason) {
    failure_ = QStringLiteral("The chart needs OpenGL %1.%2 — %3")
                   .arg(format_.majorVersion())
                   .arg(format_.minorVersion())
                   .arg(reason);
    VELMORA_UNITY_ID::logLine(failure_);
    valid_ = false;
    frame_ = QImage();
    if (surfaceWidget_) {
        // It may be inside its own paint: it goes once that is over.
        surfaceWidget_->hide();
        surfaceWidget_->deleteLater();
        surfaceWidget_ = nullptr;
    }
    QWidget::update();
}

bool GlFrameWidget::forcedLoss() {
    const GlSurface::Fault f = GlSurface::testFault();
    if (lossForced_ || framesRendered_ == 0) return false;
    if (f != GlSurface::Fault::Lose && f != GlSurface::Fault::LoseAll) return false;
    lossForced_ = true;
    return true;
}

void GlFrameWidget::dropContext() {
    QOpenGLContext* ctx = context();
    if (!ctx) return;
    bool current = false;
    if (composed_) {
        surfaceWidget_->makeCurrent();
        current = QOpenGLContext::currentContext() == ctx;
    } else {
        current = ctx->makeCurrent(surface_.get()) && ctx->isValid();
    }
    // GL calls on another widget's context would free its objects.
    if (!current && QOpenGLContext::currentContext())
        QOpenGLContext::currentContext()->doneCurrent();
    releaseResourcesGL();
    // The subclass freed its objects above; its own end-of-context handlers
    // must not run again on the next context's names.
    QObject::disconnect(ctx, nullptr, this, nullptr);
    if (composed_) {
        ComposedGlSurface* old = surfaceWidget_;
        surfaceWidget_ = nullptr;
        old->hide();
        old->deleteLater();
        return;
    }
    if (current && pixelBuffer_ != 0) ctx->extraFunctions()->glDeleteBuffers(1, &pixelBuffer_);
    pixelBuffer_ = 0;
    pixelBufferBytes_ = 0;
    target_.reset();
    resolved_.reset();
    if (current) ctx->doneCurrent();
    context_.reset();
    surface_.reset();
    triedContext_ = false;
    valid_ = false;
}

void GlFrameWidget::recoverContext() {
    if (recovering_ || !failure_.isEmpty()) return;
    recovering_ = true;
    ++contextsLost_;
    VELMORA_UNITY_ID::logLine(QStringLiteral("OpenGL context lost; making a new one"));
    dropContext();
    frameWanted_ = true;
    if (composed_) {
        if (VELMORA_UNITY_ID::creationForbidden(true))
            fail(QStringLiteral("a new context could not be made"));
        else
            makeSurfaceWidget();
    } else {
        ensureContext();
    }
    recovering_ = false;
    update();
}

// ---- Read-back surface ------------------------------------------------------

bool GlFrameWidget::ensureContext() {
    if (composed_) return surfaceWidget_ && surfaceWidget_->isValid();
    if (triedContext_) return valid_;
    triedContext_ = true;
    if (VELMORA_UNITY_ID::creationForbidden(lossForced_)) {
        fail(lossForced_ ? QStringLiteral("a new context could not be made")
                         : QStringLiteral("the driver could not make a context"));
        return false;
    }
    auto context = std::make_unique<QOpenGLContext>();
    context->setFormat(format_);
    if (!context->create()) {
        fail(QStringLiteral("the driver could not make a context"));
        return false;
    }
    auto surface = std::make_unique<QOffscreenSurface>();
    surface->setFormat(context->format());
    surface->create();
    if (!surface->isValid() || !context->makeCurrent(surface.get())) {
        fail(QStringLiteral("the driver's context could not be used"));
        return false;
    }
    const QSurfaceFormat got = context->format();
    if (got.version() < format_.version()) {
        fail(QStringLiteral("the driver (%1) offers OpenGL %2.%3")
                 .arg(VELMORA_UNITY_ID::rendererOf(context.get()))
                 .arg(got.majorVersion())
                 .arg(got.minorVersion()));
        context->doneCurrent();
        return false;
    }
    context_ = std::move(context);
    surface_ = std::move(surface);
    packInvert_ = context_->hasExtension(QByteArrayLiteral("GL_MESA_pack_invert")) &&
                  !GlSurface::forceCpuFlip();
    throughPixelBuffer_ = GlSurface::readThroughPixelBuffer();
    valid_ = true;
    ++contextsMade_;
    ensureFramebuffer(QSize(1, 1));
    initializeGL();
    return true;
}

namespace {
namespace VELMORA_UNITY_ID {

// Read as BGRA (the image's and the window's order), a frame stored as RGBA
// is byte-swapped pixel by pixel on the UI thread: 0.6 ms a frame at
// 1400x900 on the software rasteriser. Stored as BGRA, a read is a straight
// copy.
void storeAsBgra(QOpenGLExtraFunctions& gl, QOpenGLFramebufferObject& fbo) {
    GLint bound = 0;
    gl.glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    gl.glBindTexture(GL_TEXTURE_2D, fbo.texture());
    allocateBgraTexture(gl, fbo.width(), fbo.height());
    fbo.bind();
    if (gl.glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
        allocateRgbaTexture(gl, fbo.width(), fbo.height());
    gl.glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
}

}  // namespace VELMORA_UNITY_ID
}  // namespace

bool GlFrameWidget::ensureFramebuffer(QSize pixels) {
    pixels = pixels.expandedTo(QSize(1, 1));
    if (target_ && target_->size() == pixels) {
        target_->bind();
        return true;
    }
    target_.reset();
    resolved_.reset();
    framebufferFresh_ = true;
    QOpenGLFramebufferObjectFormat f;
    // Only a view that asked for depth or stencil gets them: the chart uses
    // neither. Without them, and in BGRA (below), Mesa's software rasteriser
    // may draw parts of a frame made only of plain texture copies (the
    // chart's stretched cloud layer) on a fast path of its own.
    if (format_.depthBufferSize() > 0 || format_.stencilBufferSize() > 0)
        f.setAttachment(QOpenGLFramebufferObject::CombinedDepthStencil);
    // The views clear alpha to 1 and blend it as "over", which keeps it at 1:
    // the frame reads straight into an opaque image.
    f.setInternalTextureFormat(GL_RGBA8);
    f.setSamples(std::max(0, format_.samples()));
    target_ = std::make_unique<QOpenGLFramebufferObject>(pixels, f);
    if (f.samples() > 0) {
        QOpenGLFramebufferObjectFormat single;
        single.setInternalTextureFormat(GL_RGBA8);
        resolved_ = std::make_unique<QOpenGLFramebufferObject>(pixels, single);
    }
    if (!target_->isValid() || (resolved_ && !resolved_->isValid())) {
        target_.reset();
        resolved_.reset();
        return false;
    }
    // A multisampled frame resolves only into a texture of its own format.
    if (!resolved_) VELMORA_UNITY_ID::storeAsBgra(*context_->extraFunctions(), *target_);
    target_->bind();
    return true;
}

void GlFrameWidget::makeCurrent() {
    if (composed_) {
        if (surfaceWidget_) surfaceWidget_->makeCurrent();
        return;
    }
    if (!ensureContext()) return;
    context_->makeCurrent(surface_.get());
    if (target_) target_->bind();
}

void GlFrameWidget::doneCurrent() {
    if (composed_) {
        if (surfaceWidget_) surfaceWidget_->doneCurrent();
        return;
    }
    if (context_) context_->doneCurrent();
}

unsigned GlFrameWidget::defaultFramebufferObject() const {
    if (composed_) return surfaceWidget_ ? surfaceWidget_->defaultFramebufferObject() : 0;
    return target_ ? target_->handle() : 0;
}

bool GlFrameWidget::renderFrame() {
    const qreal dpr = devicePixelRatioF();
    const QSize pixels(qRound(width() * dpr), qRound(height() * dpr));
    if (pixels.isEmpty() || !ensureContext()) return false;
    if (forcedLoss() || !context_->makeCurrent(surface_.get()) || !context_->isValid()) {
        recoverContext();
        if (!valid_ || !context_->makeCurrent(surface_.get())) return false;
    }
    const bool resized = !target_ || target_->size() != pixels;
    if (!ensureFramebuffer(pixels)) return false;
    if (resized) resizeGL(width(), height());

    QOpenGLExtraFunctions* gl = context_->extraFunctions();
    gl->glViewport(0, 0, pixels.width(), pixels.height());
    const bool kept = frameKept();
    const QRect whole(QPoint(0, 0), pixels);
    damage_ = whole;
    paintGL();
    ++framesRendered_;
    const QRect area = kept ? damage_ & whole : whole;
    if (!area.isEmpty()) {
        // paintGL may bind framebuffers of its own.
        QOpenGLFramebufferObject* read = target_.get();
        if (resolved_) {
            const QRect rows(area.x(), pixels.height() - area.y() - area.height(), area.width(),
                             area.height());
            QOpenGLFramebufferObject::blitFramebuffer(resolved_.get(), rows, target_.get(), rows);
            read = resolved_.get();
        }
        read->bind();
        readFrame(pixels, area);
        frame_.setDevicePixelRatio(dpr);
        target_->bind();
        showPending_ = true;
    } else {
        bytesReadLastFrame_ = 0;
    }
    framebufferFresh_ = false;
    drawnDamage_ = area;
    return true;
}

void GlFrameWidget::readFrame(QSize pixels, const QRect& area) {
    QOpenGLExtraFunctions* gl = context_->extraFunctions();
    if (frame_.size() != pixels) frame_ = QImage(pixels, QImage::Format_RGB32);
    const int x = area.x(), top = area.y(), w = area.width(), h = area.height();
    const int glY = pixels.height() - top - h;  // GL counts rows from the bottom
    const auto rowBytes = static_cast<std::size_t>(w) * 4;
    const std::size_t bytes = rowBytes * static_cast<std::size_t>(h);
    const auto at = [this, x](int y) { return frame_.scanLine(y) + std::size_t(x) * 4; };
    gl->glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // BGRA bytes are Format_RGB32's on a little-endian machine, and the
    // software rasteriser's own layout: a straight copy.
    if (throughPixelBuffer_) {
        // Into a buffer the driver fills on its own time, then one pass that
        // also turns the rows upright.
        if (pixelBuffer_ == 0) gl->glGenBuffers(1, &pixelBuffer_);
        gl->glBindBuffer(GL_PIXEL_PACK_BUFFER, pixelBuffer_);
        const std::size_t whole = std::size_t(pixels.width()) * 4 * std::size_t(pixels.height());
        if (pixelBufferBytes_ != whole) {
            gl->glBufferData(GL_PIXEL_PACK_BUFFER, static_cast<GLsizeiptr>(whole), nullptr,
                             GL_STREAM_READ);
            pixelBufferBytes_ = whole;
        }
        gl->glReadPixels(x, glY, w, h, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
        const auto* src = static_cast<const uchar*>(gl->glMapBufferRange(
            GL_PIXEL_PACK_BUFFER, 0, static_cast<GLsizeiptr>(bytes), GL_MAP_READ_BIT));
        if (src) {
            for (int y = 0; y < h; ++y)
                std::memcpy(at(top + y), src + rowBytes * std::size_t(h - 1 - y), rowBytes);
            gl->glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
        }
        gl->glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    } else {
        // Straight into the frame's rows; a part of the frame is read with
        // the frame's own row length.
        gl->glPixelStorei(GL_PACK_ROW_LENGTH, pixels.width());
        if (packInvert_) gl->glPixelStorei(VELMORA_UNITY_ID::kPackInvertMesa, 1);
        gl->glReadPixels(x, glY, w, h, GL_BGRA, GL_UNSIGNED_BYTE, at(top));
        if (packInvert_) {
            gl->glPixelStorei(VELMORA_UNITY_ID::kPackInvertMesa, 0);
        } else {
            for (int y = 0; y < h / 2; ++y)
                std::swap_ranges(at(top + y), at(top + y) + rowBytes, at(top + h - 1 - y));
        }
        gl->glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    }
    bytesReadLastFrame_ = bytes;
}

QImage GlFrameWidget::grabFramebuffer() {
    if (composed_) {
        if (!surfaceWidget_) return {};
        frameWanted_ = true;
        return surfaceWidget_->grabFramebuffer();
    }
    if (!renderFrame()) return {};
    QWidget::update();  // the window shows the frame just drawn
    return frame_.copy();
}

void GlFrameWidget::paintEvent(QPaintEvent* e) {
    const qreal dpr = devicePixelRatioF();
    const QSize pixels(qRound(width() * dpr), qRound(height() * dpr));
    // Only a paint into the window's own backing store goes on to paint the
    // layers over this widget in this area; a grab paints a picture of its
    // own.
    QBackingStore* store = backingStore();
    const bool windowPaint = store != nullptr && redirected(nullptr) == store->paintDevice();
    // A window repaint of a part of this widget (a label over it changed)
    // shows the last frame even when one is due: drawn here, what the frame
    // changed outside that part would take a second repaint, with the layers
    // over it, and the due frame comes on its own turn anyway.
    const bool part = windowPaint && coversOnlyAPart(e->region());
    if (!composed_ && failure_.isEmpty() &&
        ((frameWanted_ && !part) || frame_.size() != pixels)) {
        frameWanted_ = false;
        if (windowPaint) windowPaintArea_ = e->region();
        const bool drew = renderFrame();
        windowPaintArea_ = QRegion();
        if (drew) {
            // What the frame changed outside this paint's region is shown by
            // a paint of its own.
            const QRegion rest =
                QRegion(VELMORA_UNITY_ID::logicalArea(drawnDamage_, dpr)) - e->region();
            if (!rest.isEmpty()) QWidget::update(rest);
            if (drawnDamage_.isEmpty()) reportSwapAfterPaint();
        }
    }
    if (showPending_) {
        showPending_ = false;
        reportSwapAfterPaint();
    }
    QPainter p(this);
    if (!failure_.isEmpty()) {
        p.fillRect(rect(), QColor(10, 10, 10));
        p.setPen(QColor(225, 225, 230));
        p.drawText(rect().adjusted(24, 24, -24, -24), Qt::AlignCenter | Qt::TextWordWrap, failure_);
        return;
    }
    // The composed surface covers this widget; until it exists, an even fill.
    if (composed_ && surfaceWidget_) return;
    p.setCompositionMode(QPainter::CompositionMode_Source);
    if (frame_.isNull() || composed_)
        p.fillRect(e->rect(), palette().window());
    else
        p.drawImage(QPointF(0, 0), frame_);
}

void GlFrameWidget::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    if (surfaceWidget_) surfaceWidget_->setGeometry(rect());
}

// ---- Composed surface -------------------------------------------------------

void GlFrameWidget::makeSurfaceWidget() {
    if (VELMORA_UNITY_ID::creationForbidden(false)) {
        // Queued: from the constructor, the subclass has not set its format yet.
        QMetaObject::invokeMethod(
            this, [this] { fail(QStringLiteral("the driver could not make a context")); },
            Qt::QueuedConnection);
        return;
    }
    surfaceWidget_ = new ComposedGlSurface(this);
    surfaceWidget_->setGeometry(rect());
    surfaceWidget_->lower();
    surfaceWidget_->installEventFilter(this);
    connect(surfaceWidget_, &QOpenGLWidget::frameSwapped, this, [this] {
        // Only a frame drawn since the last report is news.
        if (!drewSinceSwap_) return;
        drewSinceSwap_ = false;
        Q_EMIT frameSwapped();
    });
    surfaceWidget_->show();
}

bool GlFrameWidget::eventFilter(QObject* watched, QEvent* e) {
    if (watched == surfaceWidget_ && e->type() == QEvent::Paint) {
        // A surface that painted without a context could not make one.
        QMetaObject::invokeMethod(
            this,
            [this, w = QPointer<ComposedGlSurface>(surfaceWidget_)] {
                if (w && w == surfaceWidget_ && !w->isValid() && w->isVisible())
                    fail(QStringLiteral("the driver could not make a context"));
            },
            Qt::QueuedConnection);
    }
    return QWidget::eventFilter(watched, e);
}

void GlFrameWidget::composedInitialize(ComposedGlSurface* from) {
    if (from != surfaceWidget_) return;
    const QSurfaceFormat got = from->context()->format();
    if (got.version() < format_.version()) {
        fail(QStringLiteral("the driver (%1) offers OpenGL %2.%3")
                 .arg(VELMORA_UNITY_ID::rendererOf(from->context()))
                 .arg(got.majorVersion())
                 .arg(got.minorVersion()));
        return;
    }
    frameWanted_ = true;
    ++contextsMade_;
    initializeGL();
}

void GlFrameWidget::composedPaint(ComposedGlSurface* from) {
    composedRender(from);
}

bool GlFrameWidget::composedRender(ComposedGlSurface* from) {
    if (from != surfaceWidget_ || !failure_.isEmpty()) return false;
    QOpenGLContext* ctx = from->context();
    if (forcedLoss() || !ctx->isValid()) {
        QMetaObject::invokeMethod(
            this, [this] { recoverContext(); }, Qt::QueuedConnection);
        return false;
    }
    const qreal dpr = from->devicePixelRatioF();
    const QSize pixels(qRound(width() * dpr), qRound(height() * dpr));
    // A paint with nothing new (the frame was drawn outside it, or the
    // window repaints for another reason) shows the texture as it is.
    if (!frameWanted_ && pixels == drawnSize_) return true;
    // A window repaint of a part of the surface shows the last frame, as on
    // the read-back surface (see paintEvent).
    if (pixels == drawnSize_ && !windowPaintArea_.isEmpty() && coversOnlyAPart(windowPaintArea_))
        return true;
    frameWanted_ = false;
    drawnSize_ = pixels;
    ctx->functions()->glViewport(0, 0, pixels.width(), pixels.height());
    paintGL();
    ++framesRendered_;
    drewSinceSwap_ = true;
    bytesReadLastFrame_ = 0;
    return true;
}

}  // namespace velmora
