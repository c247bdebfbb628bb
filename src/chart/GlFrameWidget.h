#pragma once

// A widget drawn with OpenGL into a framebuffer of its own and shown as an
// ordinary part of its window's raster frame.
//
// Why not QOpenGLWidget: a window holding one composes its whole backing store
// with the GL texture through OpenGL on every frame. Without a GPU (Mesa's
// software rasteriser on remote desktops and virtual machines) that
// composition alone costs several times the chart's own drawing. Reading the
// frame back instead costs one copy of the widget's pixels, and leaves the
// window a raster window: whatever lies over the widget (labels, floating
// panels with their shadows, notices) is painted in the same frame as the
// chart, translucent as before, and input reaches widgets as usual.
//
// The interface follows QOpenGLWidget's where it overlaps: override
// initializeGL / resizeGL / paintGL, call update() for a new frame.
// Main thread only.

#include <QImage>
#include <QSurfaceFormat>
#include <QWidget>

#include <memory>

class QOffscreenSurface;
class QOpenGLContext;
class QOpenGLFramebufferObject;

namespace velmora {

class GlFrameWidget : public QWidget {
    Q_OBJECT

public:
    explicit GlFrameWidget(QWidget* parent = nullptr);
    ~GlFrameWidget() override;

    // Takes effect when the context is made, before the first frame.
    void setFormat(const QSurfaceFormat& format);
    QSurfaceFormat format() const { return format_; }

    // Asks for a new frame: paintGL runs on the widget's next paint. A paint
    // the window asks for on its own (a label over the widget changed, the
    // window was exposed) shows the last frame without drawing it again.
    void update();

    // Draws a new frame now, off screen, and returns it (logical size times
    // the device pixel ratio). Null when GL is not available.
    QImage grabFramebuffer();

    // The context exists once the first frame was asked for (or the first
    // makeCurrent); it lives as long as the widget.
    QOpenGLContext* context() const { return context_.get(); }
    bool isValid() const { return valid_; }
    // Makes the context current with the widget's framebuffer bound.
    void makeCurrent();
    void doneCurrent();
    unsigned defaultFramebufferObject() const;

Q_SIGNALS:
    // The frame drawn last has reached the window system.
    void frameSwapped();

protected:
    virtual void initializeGL() {}
    virtual void resizeGL(int, int) {}
    virtual void paintGL() {}

    void paintEvent(QPaintEvent* e) override;

private:
    bool ensureContext();
    // Binds a framebuffer of the widget's size in device pixels, made anew
    // when the size changed; false when none can be made.
    bool ensureFramebuffer(QSize pixels);
    // Draws one frame into the framebuffer and reads it into frame_.
    bool renderFrame();

    QSurfaceFormat format_;
    std::unique_ptr<QOpenGLContext> context_;
    std::unique_ptr<QOffscreenSurface> surface_;
    std::unique_ptr<QOpenGLFramebufferObject> target_;    // drawn into (multisampled when asked)
    std::unique_ptr<QOpenGLFramebufferObject> resolved_;  // single-sampled copy to read
    QImage frame_;
    bool triedContext_ = false;
    bool valid_ = false;
    bool packInvert_ = false;
    bool frameWanted_ = true;
    bool swapPending_ = false;
};

}  // namespace velmora
