#pragma once

// The 3D GEX scene in a GL widget of its own: lit boxes for the surface, an
// unlit floor, a translucent gold rod at the spot and solid labels that face
// the camera. Left drag orbits, the wheel dollies, right drag pans, and every
// plain mouse move names the box under the pointer through onTooltip. Frames
// are drawn on demand; a frame timer runs only while the content spins or a
// drag is under way. Main thread only.

#include "chart/GlFrameWidget.h"
#include "panels/Gex3DCamera.h"
#include "panels/Gex3DContent.h"
#include "panels/Gex3DMesh.h"
#include "panels/TextExtruder.h"
#include "state/AppModel.h"

#include <QMetaObject>
#include <QOpenGLExtraFunctions>
#include <QRectF>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QTimer;

namespace velmora {

class Gex3DSceneView : public GlFrameWidget, protected QOpenGLExtraFunctions {
    Q_OBJECT

public:
    struct Options {
        int samples = 4;
        std::function<double()> clock;  // monotonic seconds; the steady clock when empty
    };

    static constexpr double kSpinRate = 0.25;   // radians per second
    static constexpr double kWheelNotch = 6.0;  // units per notch of a wheel
    static constexpr double kWheelPixel = 0.4;  // units per pixel of a precise scroll
    static constexpr double kPanRate = 0.35;    // units per pixel of a right drag
    static constexpr float kAmbient = 0.45f;
    static constexpr float kDirectional = 1.15f;
    static constexpr std::array<float, 3> kClearColour{0.051f, 0.059f, 0.071f};

    explicit Gex3DSceneView(QWidget* parent = nullptr);
    explicit Gex3DSceneView(Options options, QWidget* parent = nullptr);
    ~Gex3DSceneView() override;

    // The surface to draw; any difference from the one drawn rebuilds the
    // content, which then starts unrotated. None clears the scene.
    void setData(const std::optional<AppModel::Gex3DData>& data);
    void setAutoRotate(bool on);
    bool autoRotate() const { return spinning_; }

    // Written on every plain mouse move over the view: the box's read-out, or
    // none over anything else.
    std::function<void(const std::optional<QString>&)> onTooltip;

    const Gex3DContent& content() const { return content_; }
    const Gex3DMesh& mesh() const { return mesh_; }
    const Gex3DCamera& camera() const { return camera_; }
    // The direction the light shines in (down 60 degrees, turned 45 about the
    // vertical).
    static QVector3D lightDirection();

    // The content's current turn about the vertical, in [0, 2 pi).
    double angle() const;
    // Where a point of the content shows in the view now (top-left origin,
    // logical pixels); none behind the camera.
    std::optional<QPointF> project(QVector3D contentPoint) const;
    // What a mouse move to this point would write.
    std::optional<QString> tooltipAt(QPointF at) const;

    // A label the last frame drew: its place among the content's labels and
    // where it stood in the view (top-left origin, logical pixels). In the
    // order the frame chose them (labelPriority).
    struct ShownLabel {
        std::size_t index = 0;
        QRectF rect;
    };
    const std::vector<ShownLabel>& shownLabels() const { return shownLabels_; }
    // Labels keep this many pixels apart; one that would come closer to a
    // label before it in this order is left out of the frame.
    static constexpr double kLabelGap = 3;
    // The order in which a frame gives labels their room, as indices into
    // the content's labels: the nearest expiration's, the spot's, the
    // strikes', then the farther expirations', nearest first.
    static std::vector<std::size_t> labelPriority(const Gex3DContent& content);
    // Where a label's rim is drawn, in the label's own units (its size is
    // 3.4): about a pixel and a half round it at the camera's distance.
    // clang-format off
    static constexpr std::array<std::pair<float, float>, 8> kLabelRim{{
        {-0.45f, 0}, {0.45f, 0}, {0, -0.45f}, {0, 0.45f},                  // the sides
        {-0.32f, -0.32f}, {0.32f, -0.32f}, {-0.32f, 0.32f}, {0.32f, 0.32f},  // the corners
    }};
    // clang-format on

    std::uint64_t framesDrawn() const { return framesDrawn_; }
    std::uint64_t contentBuilds() const { return contentBuilds_; }
    bool frameTimerActive() const;
    // False until the programs are built; stays false when they cannot be.
    bool glReady() const { return glReady_; }

Q_SIGNALS:
    void frameDrawn();

protected:
    void initializeGL() override;
    void paintGL() override;
    void releaseResourcesGL() override { releaseGL(); }
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;

private:
    struct Program {
        unsigned id = 0;
        int viewProj = -1, model = -1, light = -1, right = -1, up = -1, back = -1, shift = -1,
            tint = -1;
    };

    double now() const;
    void updateFrameTimer();
    void releaseGL();
    bool buildPrograms();
    void upload();
    // Tells the camera what it must show whole: the content and its labels.
    void frameContent();
    Program link(const char* vertex, const char* fragment);
    // Chooses the labels this frame shows, for the view `viewProj` and the
    // content turned by `model`.
    void pickLabels(const QMatrix4x4& viewProj, const QMatrix4x4& model);

    Options options_;
    std::optional<AppModel::Gex3DData> data_;
    Gex3DContent content_;
    Gex3DMesh mesh_;
    TextExtruder text_;
    Gex3DCamera camera_;

    bool spinning_ = false;
    double spinBase_ = 0;   // angle when the spin (re)started, or the kept one
    double spinStart_ = 0;  // clock reading at that moment

    Qt::MouseButton dragButton_ = Qt::NoButton;
    QPointF dragLast_;
    QTimer* frameTimer_ = nullptr;

    bool glReady_ = false;
    bool meshDirty_ = true;
    Program lit_, flat_, label_;
    std::array<unsigned, 4> vao_{};      // boxes, floor, rod, labels
    std::array<unsigned, 6> buffers_{};  // the same, then the box and label indices
    std::array<int, 4> counts_{};
    QMetaObject::Connection contextConnection_;

    std::vector<std::size_t> labelOrder_;         // labelPriority of the content
    std::vector<ShownLabel> shownLabels_;         // kept for the life of the content
    std::vector<Gex3DMesh::LabelBox> pickBoxes_;  // the shown labels' boxes, others empty

    std::uint64_t framesDrawn_ = 0;
    std::uint64_t contentBuilds_ = 0;
};

}  // namespace velmora
