#pragma once

// A widget drawn with OpenGL, on one of two surfaces (see GlSurface.h for
// which one a process gets):
//
// Read back: the frame is drawn into a framebuffer of the widget's own, read
// into client memory and shown as an ordinary part of the window's raster
// frame. Without a GPU (Mesa's software rasteriser on remote desktops and
// virtual machines) this costs one copy of the widget's pixels, where
// composing the whole window through OpenGL would cost several times the
// chart's own drawing; the window stays a raster window.
//
// Composed: a QOpenGLWidget child covering the widget draws the frame, and
// the window is composed on the GPU; nothing is read back.
//
// On both, whatever lies over the widget (labels, floating panels with their
// shadows, notices) shows translucent as before, input reaches this widget,
// and a grab of the window holds the frame.
//
// When no context of the asked version can be made, or a lost context
// cannot be made again, the widget says so in words instead of a picture.
//
// The interface follows QOpenGLWidget's where it overlaps: override
// initializeGL / resizeGL / paintGL, call update() for a new frame.
// initializeGL may run again after a lost context: it must build every GPU
// resource anew. Main thread only.

#include <QImage>
#include <QRegion>
#include <QSurfaceFormat>
#include <QWidget>

#include <cstdint>
#include <memory>

class QOffscreenSurface;
class QOpenGLContext;
class QOpenGLFramebufferObject;

namespace velmora {

class ComposedGlSurface;

class GlFrameWidget : public QWidget {
    Q_OBJECT

public:
    explicit GlFrameWidget(QWidget* parent = nullptr);
    ~GlFrameWidget() override;

    // Takes effect when the context is made, before the first frame.
    void setFormat(const QSurfaceFormat& format);
    QSurfaceFormat format() const { return format_; }

    // Asks for a new frame. Read back, it is drawn once the event loop turns
    // and the window repaints only the pixels it changed (see
    // setFrameDamage); composed, paintGL runs on the surface's next paint. A
    // paint the window asks for on its own (a label over the widget changed,
    // the window was exposed) shows the last frame without drawing it again.
    void update();

    // Draws a new frame now and returns it (logical size times the device
    // pixel ratio). Null when GL is not available.
    QImage grabFramebuffer();

    // The context exists once the first frame was asked for (or the first
    // makeCurrent); a lost one is replaced by a new one.
    QOpenGLContext* context() const;
    bool isValid() const;
    // Makes the context current with the widget's framebuffer bound.
    void makeCurrent();
    void doneCurrent();
    unsigned defaultFramebufferObject() const;

    // Whether this widget reaches the screen composed on the GPU.
    bool composed() const { return composed_; }
    // The words shown instead of a picture, or empty while GL works.
    const QString& failureMessage() const { return failure_; }
    // Bytes read from the GPU into client memory for the last frame.
    std::uint64_t bytesReadLastFrame() const { return bytesReadLastFrame_; }
    // Contexts this widget has drawn with (made, then initialised), and how
    // many of them were lost.
    std::uint64_t contextsMade() const { return contextsMade_; }
    std::uint64_t contextsLost() const { return contextsLost_; }

Q_SIGNALS:
    // The frame drawn last has reached the window system.
    void frameSwapped();

protected:
    virtual void initializeGL() {}
    virtual void resizeGL(int, int) {}
    virtual void paintGL() {}
    // Frees every GPU resource before a lost context is replaced. The old
    // context is current when it still can be; when it cannot, none is, and
    // GL calls do nothing: the names are to be forgotten all the same.
    virtual void releaseResourcesGL() {}

    // Whether the framebuffer paintGL draws into still holds the last frame,
    // pixel for pixel: paintGL may then redraw only what changed and say
    // where with setFrameDamage. False on the composed surface (it draws
    // whole frames), for the first frame of a framebuffer and after a frame
    // that did not complete.
    bool frameKept() const;
    // Draws a frame now, on this turn, and hands it to the window: read
    // back, the pixels it changed are marked for the window's next repaint;
    // composed, the surface is drawn outside its paint and composed by the
    // window's next repaint. Whatever else is marked for that repaint
    // reaches the window system with the frame, in one flush. False when no
    // frame can be drawn now (hidden, not exposed, no context yet, failed):
    // the paint that shows the widget draws it then.
    bool drawNow();
    // A frame is due: a paint before it comes (a grab on this turn, an
    // expose) draws it rather than showing the last one.
    void markFrameWanted() { frameWanted_ = true; }
    // While the window's repaint draws this widget (and so, after it,
    // everything over it in this area): the area, in this widget's
    // coordinates. Empty outside such a paint, and in a grab.
    const QRegion& windowPaintArea() const { return windowPaintArea_; }

    // Called from paintGL: only these device pixels (top-left origin) may
    // differ from the last frame, and only they are read back and shown
    // again; an empty rectangle: none do. A frame that does not call it is
    // new all over. Ignored where frameKept() is false.
    void setFrameDamage(const QRect& devicePixels) { damage_ = devicePixels; }

    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    friend class ComposedGlSurface;

    bool ensureContext();
    // Whether a repaint of `area` (this widget's coordinates) leaves some of
    // the widget out.
    bool coversOnlyAPart(const QRegion& area) const { return !(QRegion(rect()) - area).isEmpty(); }
    // Binds a framebuffer of the widget's size in device pixels, made anew
    // when the size changed; false when none can be made.
    bool ensureFramebuffer(QSize pixels);
    // Draws one frame into the framebuffer and reads what it changed into
    // frame_ (drawnDamage_, device pixels).
    bool renderFrame();
    void readFrame(QSize pixels, const QRect& area);
    // The queued draw of an asked-for frame; then the window repaints the
    // changed pixels.
    void drawWantedFrame();
    // frameSwapped once the window has flushed the paint under way.
    void reportSwapAfterPaint();
    // The context went away: one new one, or the failure message.
    void recoverContext();
    void dropContext();
    void fail(const QString& reason);
    // Whether the test hook drops the context now.
    bool forcedLoss();

    // Composed surface.
    void makeSurfaceWidget();
    void composedInitialize(ComposedGlSurface* from);
    void composedPaint(ComposedGlSurface* from);
    // Draws into the surface, its context current; false when the context
    // is gone (a new one is made on the next turn).
    bool composedRender(ComposedGlSurface* from);
    bool eventFilter(QObject* watched, QEvent* e) override;

    QSurfaceFormat format_;
    bool composed_ = false;
    ComposedGlSurface* surfaceWidget_ = nullptr;

    std::unique_ptr<QOpenGLContext> context_;
    std::unique_ptr<QOffscreenSurface> surface_;
    std::unique_ptr<QOpenGLFramebufferObject> target_;    // drawn into (multisampled when asked)
    std::unique_ptr<QOpenGLFramebufferObject> resolved_;  // single-sampled copy to read
    unsigned pixelBuffer_ = 0;
    std::size_t pixelBufferBytes_ = 0;
    QImage frame_;
    bool triedContext_ = false;
    bool valid_ = false;
    bool packInvert_ = false;
    bool throughPixelBuffer_ = false;
    bool frameWanted_ = true;
    QRegion windowPaintArea_;
    bool drawQueued_ = false;
    bool framebufferFresh_ = true;  // made anew since the last complete frame
    QRect damage_;
    QRect drawnDamage_;
    bool showPending_ = false;  // a frame was drawn and no paint has shown it yet
    bool swapPending_ = false;
    bool drewSinceSwap_ = false;
    bool recovering_ = false;
    bool lossForced_ = false;
    QSize drawnSize_;
    std::uint64_t framesRendered_ = 0;
    std::uint64_t bytesReadLastFrame_ = 0;
    std::uint64_t contextsMade_ = 0;
    std::uint64_t contextsLost_ = 0;
    QString failure_;
};

}  // namespace velmora
