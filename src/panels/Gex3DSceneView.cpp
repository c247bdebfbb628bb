/*
 * Turns the surface data into a lit, spinning 3D picture and answers what the pointer is over. New
 * data is built into content and mesh on the CPU at once, but goes to GL buffers in the next
 * paint, when the context is current. Each paint takes the camera, the spin angle and the mesh,
 * draws the solids, then picks the labels that fit without overlap and draws them on top. That
 * choice also feeds the hover test, so pointing follows the last painted frame. Input changes the
 * camera or the spin and asks for a repaint, and one timer keeps frames coming during a spin or a
 * drag.
 */
#include "panels/Gex3DSceneView.h"

#include "chart/GlProgram.h"
#include "panels/Gex3DPicker.h"

#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QSurfaceFormat>
#include <QTimer>
#include <QVector4D>
#include <QWheelEvent>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <limits>
#include <numbers>
#include <type_traits>

namespace velmora {

namespace {

// About 62 repaint requests a second; the spin follows the clock, so a late tick costs smoothness
// and not speed.
constexpr int kFrameIntervalMs = 16;
// The first four slots index the vertex arrays, the buffers and the draw counts alike, so their
// order must match the list in upload(). The two index slots exist among the buffers only.
enum Slot { kBoxes, kFloor, kRod, kLabels, kBoxIndices, kLabelIndices };

// The attribute locations must match those set in initializeGL(). The normal can use the model
// matrix directly because that matrix is a pure rotation; a scale that differs by axis would need
// the inverse transpose.
const char* const kLitVertex = R"(
layout(location = 0) in vec3 aPosition;
layout(location = 1) in vec3 aNormal;
layout(location = 2) in vec4 aColour;
uniform mat4 uViewProj;
uniform mat4 uModel;
out vec3 vNormal;
out vec4 vColour;
void main() {
    gl_Position = uViewProj * uModel * vec4(aPosition, 1.0);
    vNormal = mat3(uModel) * aNormal;
    vColour = aColour;
}
)";

// Lambert: the ambient light plus the directional one by the cosine of the
// angle between the surface and the light, both on the diffuse colour.
const char* const kLitFragment = R"(
in vec3 vNormal;
in vec4 vColour;
uniform vec3 uLight;
out vec4 fragColour;
void main() {
    float k = 0.45 + 1.15 * max(0.0, dot(normalize(vNormal), -uLight));
    fragColour = vec4(min(vColour.rgb * k, vec3(1.0)), 1.0);
}
)";

// Unlit: the floor and the rod keep their vertex colours whatever the light does.
const char* const kFlatVertex = R"(
layout(location = 0) in vec3 aPosition;
layout(location = 1) in vec4 aColour;
uniform mat4 uViewProj;
uniform mat4 uModel;
out vec4 vColour;
void main() {
    gl_Position = uViewProj * uModel * vec4(aPosition, 1.0);
    vColour = aColour;
}
)";

// A label stands at its anchor, which turns with the content, but is laid out
// in the camera's axes, so it always faces the viewer.
const char* const kLabelVertex = R"(
layout(location = 0) in vec3 aOffset;
layout(location = 1) in vec3 aAnchor;
layout(location = 2) in vec4 aColour;
uniform mat4 uViewProj;
uniform mat4 uModel;
uniform vec3 uRight;
uniform vec3 uUp;
uniform vec3 uBack;
uniform vec2 uShift;
uniform vec4 uTint;
out vec4 vColour;
void main() {
    vec3 anchor = (uModel * vec4(aAnchor, 1.0)).xyz;
    vec3 p = anchor + uRight * (aOffset.x + uShift.x) + uUp * (aOffset.y + uShift.y) + uBack * aOffset.z;
    gl_Position = uViewProj * vec4(p, 1.0);
    vColour = uTint.a > 0.0 ? uTint : aColour;
}
)";

// Shared by the flat and the label programs. Alpha passes through unchanged, which the rod's
// blending relies on.
const char* const kFlatFragment = R"(
in vec4 vColour;
out vec4 fragColour;
void main() {
    fragColour = vColour;
}
)";

// The flush makes the line appear at once even when stdout is a pipe or a file, where it would
// otherwise sit in a buffer.
void printLine(const QString& text) {
    const QByteArray line = (QStringLiteral("[gex3d] ") + text).toUtf8();
    std::fprintf(stdout, "%s\n", line.constData());
    std::fflush(stdout);
}

}  // namespace

Gex3DSceneView::Gex3DSceneView(QWidget* parent) : Gex3DSceneView(Options{}, parent) {}

Gex3DSceneView::Gex3DSceneView(Options options, QWidget* parent)
    : GlFrameWidget(parent), options_(std::move(options)) {
    // The format has to be set before the context is created, so it is settled here. The shaders
    // are written for version 330 core, which is what 3.3 core provides.
    QSurfaceFormat fmt = format();
    fmt.setRenderableType(QSurfaceFormat::OpenGL);
    fmt.setVersion(3, 3);
    fmt.setProfile(QSurfaceFormat::CoreProfile);
    fmt.setSamples(options_.samples);
    fmt.setDepthBufferSize(24);
    setFormat(fmt);
    // Without tracking, moves arrive only while a button is held and the hover read-out would
    // never update.
    setMouseTracking(true);
    // The right button pans, so its press must not open a menu here or in a parent.
    setContextMenuPolicy(Qt::PreventContextMenu);
    frameTimer_ = new QTimer(this);
    frameTimer_->setTimerType(Qt::PreciseTimer);
    frameTimer_->setInterval(kFrameIntervalMs);
    connect(frameTimer_, &QTimer::timeout, this, [this] { update(); });
}

Gex3DSceneView::~Gex3DSceneView() {
    frameTimer_->stop();
    // The context's destruction signal comes from the base destructor, too
    // late for this part of the object.
    disconnect(contextConnection_);
    // GL objects can be deleted only with their context current. When glReady_ is false there is
    // nothing left to free, as a failed setup has already cleaned up after itself.
    if (glReady_ && context()) {
        makeCurrent();
        releaseGL();
        doneCurrent();
    }
}

// Seconds from a fixed but arbitrary start, so only differences mean anything. The steady clock
// does not jump when the system time is changed; a clock in the options replaces it, which makes
// the spin repeatable.
double Gex3DSceneView::now() const {
    if (options_.clock) return options_.clock();
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

QVector3D Gex3DSceneView::lightDirection() {
    // The light node's Euler angles (-60 and 45 degrees, single precision)
    // turn its -z axis down and towards -x, -z.
    const float pitch = float(-std::numbers::pi / 3);
    const float yaw = float(std::numbers::pi / 4);
    QMatrix4x4 m;
    // Each rotate() multiplies on the right, so the pitch, written last, acts first. From (0, 0,
    // -1) the pitch gives (0, -0.866, -0.5) and the yaw then gives about (-0.354, -0.866, -0.354).
    // Swapping the two lines would change the direction.
    m.rotate(yaw * 180.0f / std::numbers::pi_v<float>, 0, 1, 0);
    m.rotate(pitch * 180.0f / std::numbers::pi_v<float>, 1, 0, 0);
    return m.mapVector(QVector3D(0, 0, -1)).normalized();
}

// ---- Content -----------------------------------------------------------------

void Gex3DSceneView::setData(const std::optional<AppModel::Gex3DData>& data) {
    // Equal data returns early, so a repeated update neither rebuilds the mesh nor resets the spin
    // and the camera's frame.
    if (data == data_) return;
    data_ = data;
    content_ = Gex3DContent::build(data_);
    // The order matters from here on: the mesh is built from the content, and frameContent() needs
    // the label boxes that the mesh has measured.
    mesh_ = Gex3DMesh::build(content_, text_);
    frameContent();
    labelOrder_ = labelPriority(content_);
    shownLabels_.clear();
    shownLabels_.reserve(content_.labels.size());
    // Until a frame says which show, every label may be pointed at.
    pickBoxes_ = mesh_.labelBoxes;
    ++contentBuilds_;
    // Only marks the mesh: no context need be current here, so paintGL() does the upload.
    meshDirty_ = true;
    // New data starts facing front. If the spin is on it goes on from angle 0, which is why the
    // start time is reset as well.
    spinBase_ = 0;
    spinStart_ = now();
    update();
}

void Gex3DSceneView::frameContent() {
    // With nothing to show the camera keeps the frame it had.
    if (content_.empty()) return;
    std::vector<QVector3D> corners;
    // Eight corners for each box plus the floor and the rod: 10 boxes reserve 96.
    corners.reserve(8 * (content_.boxes.size() + 2));
    // Bits 0, 1 and 2 of the counter choose the sign on x, y and z, so 5 is the corner at +x, -y,
    // +z.
    const auto solid = [&](QVector3D centre, QVector3D size) {
        const QVector3D h = size / 2;
        for (int c = 0; c < 8; ++c)
            corners.push_back(centre + QVector3D((c & 1) ? h.x() : -h.x(), (c & 2) ? h.y() : -h.y(),
                                                 (c & 4) ? h.z() : -h.z()));
    };
    for (const Gex3DContent::Box& b : content_.boxes) solid(b.centre, b.size);
    for (const auto& slab : {content_.floor, content_.rod})
        if (slab) solid(slab->centre, slab->size);
    std::vector<Gex3DCamera::Billboard> labels;
    labels.reserve(content_.labels.size());
    for (std::size_t i = 0; i < content_.labels.size() && i < mesh_.labelBoxes.size(); ++i) {
        // Labels are handed over as an anchor with extents, not as corners, because their corners
        // in space depend on where the camera stands.
        const Gex3DMesh::LabelBox& box = mesh_.labelBoxes[i];
        labels.push_back({content_.labels[i].position, box.minX, box.maxX, box.minY, box.maxY});
    }
    camera_.setFrame(corners, labels);
}

void Gex3DSceneView::setAutoRotate(bool on) {
    if (on == spinning_) return;
    if (on) {
        spinStart_ = now();
    } else {
        // The angle reached so far is frozen into the base. This must come before spinning_ is
        // cleared, or angle() would leave out the running part and the content would jump back.
        spinBase_ = angle();
    }
    spinning_ = on;
    updateFrameTimer();
    update();
}

// The base plus the time since the spin began, reduced to one turn. It is computed from the clock
// on each call, so two calls during a spin can differ; code that needs one consistent angle should
// call it once and keep the result.
double Gex3DSceneView::angle() const {
    constexpr double kTurn = 2 * std::numbers::pi;
    double a = spinBase_;
    if (spinning_) a += kSpinRate * (now() - spinStart_);
    a = std::fmod(a, kTurn);
    // fmod keeps the sign of its input, so a negative angle is lifted by one turn: -90 degrees
    // becomes 270.
    return a < 0 ? a + kTurn : a;
}

bool Gex3DSceneView::frameTimerActive() const {
    return frameTimer_->isActive();
}

void Gex3DSceneView::updateFrameTimer() {
    // A drag and the spin share the timer, so ending one must not stop it while the other still
    // needs it.
    const bool want = spinning_ || dragButton_ != Qt::NoButton;
    // Starting a running timer would restart its interval and delay the next frame.
    if (want && !frameTimer_->isActive()) {
        frameTimer_->start();
    } else if (!want) {
        frameTimer_->stop();
    }
}

// Goes through the same matrices as the drawing, to widget coordinates in logical pixels with y
// downwards. In a view 400 wide and 300 high, the clip-space centre (0, 0) lands on (200, 150) and
// the top left (-1, 1) on (0, 0).
std::optional<QPointF> Gex3DSceneView::project(QVector3D contentPoint) const {
    const double aspect = height() > 0 ? double(width()) / height() : 1.0;
    const QVector4D clip = camera_.projection(aspect) * camera_.view() *
                           Gex3DPicker::model(angle()) * QVector4D(contentPoint, 1);
    // At or behind the eye the divide by w has no meaningful result, so there is no position.
    if (clip.w() <= 0) return std::nullopt;
    const double x = clip.x() / clip.w(), y = clip.y() / clip.w();
    return QPointF((x + 1) / 2 * width(), (1 - y) / 2 * height());
}

std::optional<QString> Gex3DSceneView::tooltipAt(QPointF at) const {
    const auto hit = Gex3DPicker::nearest(content_, pickBoxes_, angle(), camera_,
                                          camera_.ray(at, QSizeF(size())));
    // The nearest hit decides: a drawn label, the rod or the floor in front of a box hides its
    // read-out.
    if (!hit || hit->kind != Gex3DPicker::Hit::Kind::box) return std::nullopt;
    return content_.boxes[std::size_t(hit->index)].tooltip;
}

// ---- Input -------------------------------------------------------------------

void Gex3DSceneView::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton || e->button() == Qt::RightButton) {
        // The first button down owns the drag. A second one pressed meanwhile is ignored, so orbit
        // and pan never mix.
        if (dragButton_ == Qt::NoButton) {
            dragButton_ = e->button();
            dragLast_ = e->position();
            updateFrameTimer();
        }
    }
    e->accept();
}

void Gex3DSceneView::mouseMoveEvent(QMouseEvent* e) {
    const QPointF p = e->position();
    if (dragButton_ != Qt::NoButton) {
        const QPointF d = p - dragLast_;
        // Each move is measured from the one before, not from the press, because the camera calls
        // add to its present state.
        dragLast_ = p;
        if (dragButton_ == Qt::LeftButton) {
            camera_.orbit(d.x(), d.y());
        } else {
            // The signs differ because screen y runs downwards while the camera's up runs upwards:
            // the content follows the pointer both ways.
            camera_.translate(d.x() * -kPanRate, d.y() * kPanRate);
        }
        // Hover is looked up only with no button held, so the read-out does not change during a
        // drag.
        update();
    } else if (e->buttons() == Qt::NoButton) {
        if (onTooltip) onTooltip(tooltipAt(p));
    }
    e->accept();
}

void Gex3DSceneView::mouseReleaseEvent(QMouseEvent* e) {
    // Releasing a button other than the drag's own leaves the drag running.
    if (e->button() == dragButton_) {
        dragButton_ = Qt::NoButton;
        updateFrameTimer();
    }
    e->accept();
}

void Gex3DSceneView::wheelEvent(QWheelEvent* e) {
    const QPoint pixels = e->pixelDelta();
    // Touchpads report pixels, which are finer and so preferred. Otherwise 120 angle units make
    // one notch: a delta of 120 gives kWheelNotch and -60 gives minus half of it.
    const double units =
        !pixels.isNull() ? pixels.y() * kWheelPixel : e->angleDelta().y() / 120.0 * kWheelNotch;
    // A purely sideways scroll comes to zero and needs no repaint.
    if (units != 0) {
        camera_.dolly(units);
        update();
    }
    // Accepted even when nothing moved, so the scroll does not go on to the parent widget.
    e->accept();
}

void Gex3DSceneView::contextMenuEvent(QContextMenuEvent* e) {
    e->accept();  // a right click opens nothing here
}

// ---- GL ----------------------------------------------------------------------

Gex3DSceneView::Program Gex3DSceneView::link(const char* vertex, const char* fragment) {
    // The version directive has to come before everything but blanks and comments, so it is put in
    // front here and the shader bodies leave it out.
    const QByteArray header("#version 330 core\n");
    Program p;
    QString error;
    const auto compile = [&](GLenum kind, const char* body) -> unsigned {
        const unsigned shader = compileGlShader(*this, kind, header + body, &error);
        if (shader == 0) printLine(QStringLiteral("shader error: ") + error.simplified());
        return shader;
    };
    const unsigned vs = compile(GL_VERTEX_SHADER, vertex);
    const unsigned fs = compile(GL_FRAGMENT_SHADER, fragment);
    if (vs != 0 && fs != 0) {
        p.id = linkGlProgram(*this, vs, fs, &error);
        if (p.id == 0) printLine(QStringLiteral("program did not link: ") + error.simplified());
    }
    // A linked program no longer needs its shader objects. After a failure this also frees the one
    // that did compile.
    if (vs != 0) glDeleteShader(vs);
    if (fs != 0) glDeleteShader(fs);
    if (p.id != 0) {
        // A uniform the program does not use gets location -1, and GL silently ignores values set
        // there. One lookup list can therefore serve all three programs.
        p.viewProj = glGetUniformLocation(p.id, "uViewProj");
        p.model = glGetUniformLocation(p.id, "uModel");
        p.light = glGetUniformLocation(p.id, "uLight");
        p.right = glGetUniformLocation(p.id, "uRight");
        p.up = glGetUniformLocation(p.id, "uUp");
        p.back = glGetUniformLocation(p.id, "uBack");
        p.shift = glGetUniformLocation(p.id, "uShift");
        p.tint = glGetUniformLocation(p.id, "uTint");
    }
    return p;
}

// All three are tried before the result is judged, so one run prints the errors of each. A single
// failure counts as failure of the whole set.
bool Gex3DSceneView::buildPrograms() {
    lit_ = link(kLitVertex, kLitFragment);
    flat_ = link(kFlatVertex, kFlatFragment);
    label_ = link(kLabelVertex, kFlatFragment);
    return lit_.id != 0 && flat_.id != 0 && label_.id != 0;
}

void Gex3DSceneView::initializeGL() {
    // The context ends with the view and takes our objects with it.
    disconnect(contextConnection_);
    // Dropping the earlier connection first keeps a second setup from leaving two handlers behind.
    // The handler runs while the context still exists, which is the last chance to delete the
    // objects.
    contextConnection_ = connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, [this] {
        makeCurrent();
        releaseGL();
        doneCurrent();
    });
    initializeOpenGLFunctions();
    if (!buildPrograms()) {
        // Frees whichever programs did link. glReady_ stays false, so paintGL() then shows just
        // the cleared background.
        releaseGL();
        return;
    }
    glGenVertexArrays(GLsizei(vao_.size()), vao_.data());
    glGenBuffers(GLsizei(buffers_.size()), buffers_.data());

    const auto attribute = [this](GLuint index, GLint count, GLenum type, bool normalised,
                                  GLsizei stride, std::size_t offset) {
        glEnableVertexAttribArray(index);
        // Records the buffer bound at this moment for the attribute, so the right GL_ARRAY_BUFFER
        // must be bound before each group of calls. Normalised bytes reach the shader as 0 to 1:
        // 255 becomes 1.0.
        glVertexAttribPointer(index, count, type, normalised ? GL_TRUE : GL_FALSE, stride,
                              reinterpret_cast<const void*>(offset));
    };
    using Lit = Gex3DMesh::LitVertex;
    using Flat = Gex3DMesh::FlatVertex;
    using Label = Gex3DMesh::LabelVertex;
    glBindVertexArray(vao_[kBoxes]);
    glBindBuffer(GL_ARRAY_BUFFER, buffers_[kBoxes]);
    attribute(0, 3, GL_FLOAT, false, sizeof(Lit), offsetof(Lit, position));
    attribute(1, 3, GL_FLOAT, false, sizeof(Lit), offsetof(Lit, normal));
    attribute(2, 4, GL_UNSIGNED_BYTE, true, sizeof(Lit), offsetof(Lit, colour));
    // This binding is stored in the current vertex array, so drawing needs to bind only the array.
    // Unbinding the index buffer before the array would lose it.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers_[kBoxIndices]);
    for (const int slot : {kFloor, kRod}) {
        glBindVertexArray(vao_[std::size_t(slot)]);
        glBindBuffer(GL_ARRAY_BUFFER, buffers_[std::size_t(slot)]);
        attribute(0, 3, GL_FLOAT, false, sizeof(Flat), offsetof(Flat, position));
        attribute(1, 4, GL_UNSIGNED_BYTE, true, sizeof(Flat), offsetof(Flat, colour));
    }
    glBindVertexArray(vao_[kLabels]);
    glBindBuffer(GL_ARRAY_BUFFER, buffers_[kLabels]);
    attribute(0, 3, GL_FLOAT, false, sizeof(Label), offsetof(Label, offset));
    attribute(1, 3, GL_FLOAT, false, sizeof(Label), offsetof(Label, anchor));
    attribute(2, 4, GL_UNSIGNED_BYTE, true, sizeof(Label), offsetof(Label, colour));
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers_[kLabelIndices]);
    glBindVertexArray(0);
    glReady_ = true;
    // Fresh buffers are empty, so the mesh has to be uploaded again even if the data has not
    // changed since.
    meshDirty_ = true;
}

// Needs the context current. It can be called twice or after a half-finished setup: names are
// zeroed once deleted, and zero ones are skipped.
void Gex3DSceneView::releaseGL() {
    if (!context()) return;
    for (Program* p : {&lit_, &flat_, &label_}) {
        if (p->id != 0) glDeleteProgram(p->id);
        *p = Program{};
    }
    if (vao_[0] != 0) glDeleteVertexArrays(GLsizei(vao_.size()), vao_.data());
    if (buffers_[0] != 0) glDeleteBuffers(GLsizei(buffers_.size()), buffers_.data());
    vao_.fill(0);
    buffers_.fill(0);
    counts_.fill(0);
    glReady_ = false;
}

void Gex3DSceneView::upload() {
    const auto put = [this](GLenum target, unsigned buffer, const auto& data) {
        glBindBuffer(target, buffer);
        using T = typename std::decay_t<decltype(data)>::value_type;
        // Replaces the whole store each time, so a smaller mesh leaves no old data behind. The
        // element size comes from the vector's own type.
        glBufferData(target, GLsizeiptr(data.size() * sizeof(T)),
                     data.empty() ? nullptr : data.data(), GL_STATIC_DRAW);
    };
    glBindVertexArray(0);
    put(GL_ARRAY_BUFFER, buffers_[kBoxes], mesh_.boxVertices);
    put(GL_ARRAY_BUFFER, buffers_[kFloor], mesh_.floorVertices);
    put(GL_ARRAY_BUFFER, buffers_[kRod], mesh_.rodVertices);
    put(GL_ARRAY_BUFFER, buffers_[kLabels], mesh_.labelVertices);
    // Index buffers belong to their vertex arrays.
    glBindVertexArray(vao_[kBoxes]);
    put(GL_ELEMENT_ARRAY_BUFFER, buffers_[kBoxIndices], mesh_.boxIndices);
    glBindVertexArray(vao_[kLabels]);
    put(GL_ELEMENT_ARRAY_BUFFER, buffers_[kLabelIndices], mesh_.labelIndices);
    glBindVertexArray(0);
    // In slot order. Boxes and labels are drawn by index and count indices; the floor and the rod
    // are drawn directly and count vertices.
    counts_ = {int(mesh_.boxIndices.size()), int(mesh_.floorVertices.size()),
               int(mesh_.rodVertices.size()), int(mesh_.labelIndices.size())};
    meshDirty_ = false;
}

// Returns label indices in the order in which they may claim room. For the labels strike,
// expiration, expiration, spot the ranks are 2, 0, 3, 1 and the result is 1, 3, 0, 2.
std::vector<std::size_t> Gex3DSceneView::labelPriority(const Gex3DContent& content) {
    using Kind = Gex3DContent::Label::Kind;
    // The nearest expiration is the one a same-day trader looks for; then
    // the spot and the strikes under it; the farther expirations, nearest
    // first, take what room is left.
    const auto rank = [](const Gex3DContent::Label& label, bool firstExpiration) {
        switch (label.kind) {
            case Kind::expiration:
                return firstExpiration ? 0 : 3;
            case Kind::spot:
                return 1;
            case Kind::strike:
                return 2;
        }
        return 3;
    };
    std::vector<std::pair<int, std::size_t>> ranked;
    ranked.reserve(content.labels.size());
    bool expirationSeen = false;
    for (std::size_t i = 0; i < content.labels.size(); ++i) {
        const Gex3DContent::Label& label = content.labels[i];
        const bool first = label.kind == Kind::expiration && !expirationSeen;
        expirationSeen = expirationSeen || label.kind == Kind::expiration;
        ranked.emplace_back(rank(label, first), i);
    }
    // Stable, so labels of equal rank keep the content's order; the farther expirations depend on
    // it to stay nearest first.
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::size_t> order;
    order.reserve(ranked.size());
    for (const auto& r : ranked) order.push_back(r.second);
    return order;
}

// Greedy placement: each label in priority order is kept if its screen rectangle is clear of those
// already kept, and is never moved or reconsidered. It must get the matrices of the frame being
// drawn, or the overlaps would be judged for another view.
void Gex3DSceneView::pickLabels(const QMatrix4x4& viewProj, const QMatrix4x4& model) {
    shownLabels_.clear();
    const QVector3D right = camera_.right(), up = camera_.up();
    const double w = width(), h = height();
    for (const std::size_t i : labelOrder_) {
        if (i >= content_.labels.size() || i >= mesh_.labelBoxes.size()) continue;
        const Gex3DMesh::LabelBox& box = mesh_.labelBoxes[i];
        const QVector3D anchor = model.map(content_.labels[i].position);
        // The label's corners in the view: it faces the camera, laid out
        // along the camera's right and up from its anchor.
        double left = std::numeric_limits<double>::infinity(), top = left;
        double rightEdge = -left, bottom = -left;
        bool inFront = true;
        for (const float x : {box.minX, box.maxX})
            for (const float y : {box.minY, box.maxY}) {
                const QVector4D clip = viewProj * QVector4D(anchor + right * x + up * y, 1);
                if (clip.w() <= 0) inFront = false;
                const double px = (clip.x() / clip.w() + 1) / 2 * w;
                const double py = (1 - clip.y() / clip.w()) / 2 * h;
                left = std::min(left, px);
                rightEdge = std::max(rightEdge, px);
                top = std::min(top, py);
                bottom = std::max(bottom, py);
            }
        // One corner behind the eye spoils the projected rectangle, so the whole label is left
        // out.
        if (!inFront) continue;
        const QRectF rect(QPointF(left, top), QPointF(rightEdge, bottom));
        const bool apart =
            std::none_of(shownLabels_.begin(), shownLabels_.end(), [&](const ShownLabel& s) {
                // The kept rectangle is grown, not the new one, so the gap between two labels is
                // counted once.
                return s.rect.adjusted(-kLabelGap, -kLabelGap, kLabelGap, kLabelGap)
                    .intersects(rect);
            });
        if (apart) shownLabels_.push_back(ShownLabel{i, rect});
    }
    // Only what is drawn can be pointed at.
    pickBoxes_.assign(mesh_.labelBoxes.size(), Gex3DMesh::LabelBox{});
    for (const ShownLabel& s : shownLabels_) pickBoxes_[s.index] = mesh_.labelBoxes[s.index];
}

void Gex3DSceneView::paintGL() {
    const qreal dpr = devicePixelRatioF();
    // The viewport is in device pixels while the widget's size is logical: 400 wide at a ratio of
    // 1.5 gives 600.
    glViewport(0, 0, qRound(width() * dpr), qRound(height() * dpr));
    // Opaque: the frame replaces the widget's pixels, so the card's own
    // colour has to be drawn here.
    glClearColor(kClearColour[0], kClearColour[1], kClearColour[2], 1.0f);
    glClearDepthf(1.0f);
    // The depth mask also governs glClear, so with it off the old depth values would survive into
    // this frame.
    glDepthMask(GL_TRUE);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (glReady_ && !content_.empty()) {
        if (meshDirty_) upload();
        const double aspect = height() > 0 ? double(width()) / height() : 1.0;
        const QMatrix4x4 viewProj = camera_.projection(aspect) * camera_.view();
        // Read once, so that all the parts and the label choice share one angle even while the
        // clock runs.
        const QMatrix4x4 model = Gex3DPicker::model(angle());

        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LESS);
        // Solids are wound counter-clockwise seen from outside; only their
        // near faces count, which keeps the translucent rod to one layer.
        glEnable(GL_CULL_FACE);
        glCullFace(GL_BACK);
        glFrontFace(GL_CCW);
        glDisable(GL_BLEND);
        const auto use = [&](const Program& p) {
            glUseProgram(p.id);
            glUniformMatrix4fv(p.viewProj, 1, GL_FALSE, viewProj.constData());
            glUniformMatrix4fv(p.model, 1, GL_FALSE, model.constData());
        };
        if (counts_[kBoxes] > 0) {
            use(lit_);
            const QVector3D light = lightDirection();
            glUniform3f(lit_.light, light.x(), light.y(), light.z());
            glBindVertexArray(vao_[kBoxes]);
            glDrawElements(GL_TRIANGLES, counts_[kBoxes], GL_UNSIGNED_INT, nullptr);
        }
        // Set again even after the boxes, since each program holds its own uniform values.
        use(flat_);
        glBindVertexArray(vao_[kFloor]);
        glDrawArrays(GL_TRIANGLES, 0, counts_[kFloor]);
        if (counts_[kRod] > 0) {
            // Translucent last, over everything opaque; the window behind
            // must not show through, so alpha stays 1.
            use(flat_);
            glEnable(GL_BLEND);
            // For colour, a rod alpha of 0.25 mixes a quarter of the rod with three quarters of
            // what is behind it. The separate alpha factors, zero and one, keep the alpha already
            // in the frame.
            glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ZERO, GL_ONE);
            // The rod is still tested against the solids' depth but writes none of its own.
            glDepthMask(GL_FALSE);
            glBindVertexArray(vao_[kRod]);
            glDrawArrays(GL_TRIANGLES, 0, counts_[kRod]);
            // Restored at once, as later drawing expects depth writes to be on.
            glDepthMask(GL_TRUE);
            glDisable(GL_BLEND);
        }
        // The labels last and over everything: a bar in front of a label's
        // anchor would otherwise cut its first digits away. Only those that
        // stand apart from the ones before them in this view are drawn.
        pickLabels(viewProj, model);
        if (counts_[kLabels] > 0 && !shownLabels_.empty()) {
            use(label_);
            const QVector3D r = camera_.right(), u = camera_.up(), b = camera_.back();
            glUniform3f(label_.right, r.x(), r.y(), r.z());
            glUniform3f(label_.up, u.x(), u.y(), u.z());
            glUniform3f(label_.back, b.x(), b.y(), b.z());
            glDisable(GL_CULL_FACE);
            // With no depth test the drawing order alone decides what is on top, which is why the
            // labels must follow the solids.
            glDisable(GL_DEPTH_TEST);
            glBindVertexArray(vao_[kLabels]);
            // Each label on a rim of the card's ground, so that it reads over
            // a bar of any colour: the rim first, then the label.
            const auto draw = [&](float dx, float dy, bool rim) {
                // The shift moves the label along the camera's right and up, so the rim looks the
                // same from every side.
                glUniform2f(label_.shift, dx, dy);
                if (rim)
                    glUniform4f(label_.tint, kClearColour[0], kClearColour[1], kClearColour[2],
                                1.0f);
                else
                    glUniform4f(label_.tint, 0, 0, 0, 0);
                for (const ShownLabel& s : shownLabels_) {
                    const Gex3DMesh::LabelRange& range = mesh_.labelRanges[s.index];
                    // The last argument is a byte offset into the bound index buffer, not a
                    // pointer: a first index of 36 becomes 144.
                    glDrawElements(GL_TRIANGLES, GLsizei(range.count), GL_UNSIGNED_INT,
                                   reinterpret_cast<const void*>(std::size_t(range.first) *
                                                                 sizeof(std::uint32_t)));
                }
            };
            // All rims go down before any label, so one label's rim cannot cover another's text.
            for (const auto& [dx, dy] : kLabelRim) draw(dx, dy, true);
            draw(0, 0, false);
        }
        glBindVertexArray(0);
        glUseProgram(0);
        // Leaves the state as it was found at the start of the block, for whatever draws next in
        // this context.
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
    }
    // Counted and announced for each paint, including those that only cleared the background.
    ++framesDrawn_;
    Q_EMIT frameDrawn();
}

}  // namespace velmora
