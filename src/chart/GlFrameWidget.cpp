#include "chart/GlFrameWidget.h"

#include <QMetaObject>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QOpenGLFramebufferObject>
#include <QPaintEvent>
#include <QPainter>

#include <cmath>

namespace velmora {

namespace {

// GL_MESA_pack_invert: rows read top first, as a QImage holds them, so the
// frame needs no second pass to turn it upright.
constexpr unsigned kPackInvertMesa = 0x8758;

}  // namespace

GlFrameWidget::GlFrameWidget(QWidget* parent) : QWidget(parent) {
    // Every pixel comes from the frame: nothing needs painting underneath.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
}

GlFrameWidget::~GlFrameWidget() {
    if (!context_) return;
    // Whatever a subclass connected to the context's end ran in its own
    // destructor, which is over.
    QObject::disconnect(context_.get(), nullptr, this, nullptr);
    if (context_->makeCurrent(surface_.get())) {
        target_.reset();
        resolved_.reset();
        context_->doneCurrent();
    }
}

void GlFrameWidget::setFormat(const QSurfaceFormat& format) {
    format_ = format;
}

void GlFrameWidget::update() {
    frameWanted_ = true;
    QWidget::update();
}

bool GlFrameWidget::ensureContext() {
    if (triedContext_) return valid_;
    triedContext_ = true;
    auto context = std::make_unique<QOpenGLContext>();
    context->setFormat(format_);
    if (!context->create()) return false;
    auto surface = std::make_unique<QOffscreenSurface>();
    surface->setFormat(context->format());
    surface->create();
    if (!surface->isValid() || !context->makeCurrent(surface.get())) return false;
    context_ = std::move(context);
    surface_ = std::move(surface);
    packInvert_ = context_->hasExtension(QByteArrayLiteral("GL_MESA_pack_invert"));
    valid_ = true;
    ensureFramebuffer(QSize(1, 1));
    initializeGL();
    return true;
}

bool GlFrameWidget::ensureFramebuffer(QSize pixels) {
    pixels = pixels.expandedTo(QSize(1, 1));
    if (target_ && target_->size() == pixels) {
        target_->bind();
        return true;
    }
    target_.reset();
    resolved_.reset();
    QOpenGLFramebufferObjectFormat f;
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
    target_->bind();
    return true;
}

void GlFrameWidget::makeCurrent() {
    if (!ensureContext()) return;
    context_->makeCurrent(surface_.get());
    if (target_) target_->bind();
}

void GlFrameWidget::doneCurrent() {
    if (context_) context_->doneCurrent();
}

unsigned GlFrameWidget::defaultFramebufferObject() const {
    return target_ ? target_->handle() : 0;
}

bool GlFrameWidget::renderFrame() {
    const qreal dpr = devicePixelRatioF();
    const QSize pixels(qRound(width() * dpr), qRound(height() * dpr));
    if (pixels.isEmpty() || !ensureContext()) return false;
    if (!context_->makeCurrent(surface_.get())) return false;
    const bool resized = !target_ || target_->size() != pixels;
    if (!ensureFramebuffer(pixels)) return false;
    if (resized) resizeGL(width(), height());

    QOpenGLExtraFunctions* gl = context_->extraFunctions();
    gl->glViewport(0, 0, pixels.width(), pixels.height());
    paintGL();
    // paintGL may bind framebuffers of its own.
    QOpenGLFramebufferObject* read = target_.get();
    if (resolved_) {
        QOpenGLFramebufferObject::blitFramebuffer(resolved_.get(), target_.get());
        read = resolved_.get();
    }
    read->bind();

    if (frame_.size() != pixels) frame_ = QImage(pixels, QImage::Format_RGB32);
    gl->glPixelStorei(GL_PACK_ALIGNMENT, 4);
    if (packInvert_) gl->glPixelStorei(kPackInvertMesa, 1);
    // BGRA bytes are Format_RGB32's on a little-endian machine, and the
    // software rasteriser's own layout: a straight copy.
    gl->glReadPixels(0, 0, pixels.width(), pixels.height(), GL_BGRA, GL_UNSIGNED_BYTE,
                     frame_.bits());
    if (packInvert_) gl->glPixelStorei(kPackInvertMesa, 0);
    else frame_.mirror();
    frame_.setDevicePixelRatio(dpr);
    target_->bind();
    return true;
}

QImage GlFrameWidget::grabFramebuffer() {
    if (!renderFrame()) return {};
    QWidget::update();  // the window shows the frame just drawn
    return frame_.copy();
}

void GlFrameWidget::paintEvent(QPaintEvent* e) {
    const qreal dpr = devicePixelRatioF();
    const QSize pixels(qRound(width() * dpr), qRound(height() * dpr));
    if (frameWanted_ || frame_.size() != pixels) {
        frameWanted_ = false;
        if (renderFrame() && !swapPending_) {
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
    }
    QPainter p(this);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    if (frame_.isNull()) p.fillRect(e->rect(), palette().window());
    else p.drawImage(QPointF(0, 0), frame_);
}

}  // namespace velmora
