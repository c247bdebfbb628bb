#include "chart/ChartRenderer.h"

#include "chart/GlProgram.h"
#include "chart/GlSurface.h"
#include "chart/Perf.h"

#include <QByteArray>
#include <QOpenGLContext>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace velmora {

// Generic attribute slots stand in for the vertex records: slot 0 is
// `position` / `center`, slot 1 `color` / `off`, slot 2 the marker `color`.
// `uXform` is `Uniforms` (xScale, xOffset, yScale, yOffset); `uView` is the
// tail of `LineUniforms` (viewW, viewH, pad0, pad1). Line segments have no
// attributes: the line program reads them from `uSegments` by vertex number.
const char* const ChartRenderer::kShaderSource = R"GLSL(
// Edges are smoothed here rather than by multisampling, which a software
// rasteriser pays for in every fragment: each shape that needs it carries
// its own local coordinates in points (vAa) and the fragment stage turns the
// distance to the shape's edge into coverage over a one-pixel ramp. vShape
// says which shape: 0 none (candle bodies stay pixel-aligned), 1 a ribbon
// (x signed distance across, y half width), 2 a disk (xy from the centre,
// z radius), 3 an upward triangle (xy from its centre, z half size).
#ifdef VERTEX_STAGE
layout(location = 0) in vec4 a0;
layout(location = 1) in vec4 a1;
layout(location = 2) in vec4 a2;
uniform vec4 uXform;
uniform vec4 uView;
uniform usamplerBuffer uSegments;
uniform int uSegmentBase;
out vec4 vColor;
out vec4 vAa;
flat out int vShape;

// Room around a smoothed edge for its outer half of the ramp, in points.
// Half a pixel is all the ramp needs where a point is a pixel or more, as it
// is for lines; markers keep a whole point, because the bubble cloud layer
// draws them at a fraction of the view's pixels.
const float kLineAaPad = 0.5;
const float kMarkerAaPad = 1.0;

vec2 toClip(vec2 p) {
    return vec2(p.x * uXform.x + uXform.y, p.y * uXform.z + uXform.w);
}

void v_main() {
    gl_Position = vec4(toClip(a0.xy), 0.0, 1.0);
    vColor = a1;
    vAa = vec4(0.0);
    vShape = 0;
}

// Six vertices per segment record (two texels: p, q | dash, half width,
// colour): corners 0 1 2 and 3 4 5 are the triangles (p+, p-, q-) and
// (p+, q-, q+). Each is pushed sideways by the half width in points and the
// smoothing pad, so lines keep their width at any zoom. The direction is
// taken between the stored end points, which are the ones drawn; a
// zero-length segment gets a zero normal. A dashed segment hands the
// fragment stage where it is along x in dash periods (vAa.z) and the share
// of a period that is drawn (vAa.w); a solid one a share above 1.
void v_line() {
    int segment = gl_VertexID / 6;
    int corner = gl_VertexID - segment * 6;
    int texel = uSegmentBase + 2 * segment;
    uvec4 ends = texelFetch(uSegments, texel);
    uvec4 rest = texelFetch(uSegments, texel + 1);
    bool atQ = corner == 2 || corner == 4 || corner == 5;
    float side = (corner == 1 || corner == 2 || corner == 4) ? -1.0 : 1.0;
    vec2 from = uintBitsToFloat(ends.xy);
    vec2 to = uintBitsToFloat(ends.zw);
    vec2 p = toClip(atQ ? to : from);
    vec2 dir = to - from;
    vec2 dash = uintBitsToFloat(rest.xy);
    float halfWidth = uintBitsToFloat(rest.z);
    vec2 d = vec2(dir.x * uXform.x * uView.x * 0.5, dir.y * uXform.z * uView.y * 0.5);
    float len = max(length(d), 1e-6);
    vec2 n = vec2(-d.y, d.x) / len;
    float across = (halfWidth + kLineAaPad) * side;
    vec2 off = n * across;
    p += vec2(off.x * 2.0 / uView.x, off.y * 2.0 / uView.y);
    gl_Position = vec4(p, 0.0, 1.0);
    uvec4 c = (uvec4(rest.w) >> uvec4(0u, 8u, 16u, 24u)) & 0xFFu;
    vColor = vec4(c) / 255.0;
    bool dashed = dash.y > 0.0;
    float periods = dashed && atQ ? dir.x / dash.y : 0.0;
    vAa = vec4(across, halfWidth, periods, dashed ? dash.x / dash.y : 2.0);
    vShape = 1;
}

// A marker vertex at its size in points (a negative size marks a triangle),
// scaled and faded by the zoom factors in pad1 and pad0. A bubble is a quad
// just around its disk; a triangle grows about its incentre by the pad.
void v_marker() {
    vec2 p = toClip(a0.xy);
    float size = abs(a1.z) * uView.w;
    vec2 local;
    if (a1.z < 0.0) {
        // Apex (0, d), base corners (+-1, -d): drawn upright in vAa.
        float d = a1.x == 0.0 ? a1.y : -a1.y;
        vec2 corner = vec2(a1.x, a1.x == 0.0 ? 1.0 : -1.0) * size;
        float inradius = 0.618034 * size;  // 2 / (1 + sqrt 5) of the half size
        vec2 incentre = vec2(0.0, inradius - size);
        local = incentre + (corner - incentre) * ((inradius + kMarkerAaPad) / inradius);
        vAa = vec4(local, size, 0.0);
        local.y *= d;
        vShape = 3;
    } else {
        local = a1.xy * (size + kMarkerAaPad);
        vAa = vec4(local, size, 0.0);
        vShape = 2;
    }
    p += vec2(local.x * 2.0 / uView.x, local.y * 2.0 / uView.y);
    gl_Position = vec4(p, 0.0, 1.0);
    vColor = vec4(a2.rgb, a2.a * uView.z);
}

void main() {
    ENTRY();
}
#endif

#ifdef FRAGMENT_STAGE
in vec4 vColor;
in vec4 vAa;
flat in int vShape;
out vec4 fragColor;

void f_main() {
    // Points per pixel along the shape's coordinates, taken before any
    // branch so the derivatives are defined.
    float perPixel = max(length(vec2(dFdx(vAa.x), dFdy(vAa.x))), 1e-6);
    float coverage = 1.0;
    if (vShape == 1) {
        float halfWidth = vAa.y / perPixel;
        float d = abs(vAa.x) / perPixel;
        // A ribbon thinner than a pixel covers at most its own width.
        coverage = clamp(min(halfWidth + 0.5 - d, 2.0 * halfWidth), 0.0, 1.0);
        // A dash's ends are hard, as a segment's are.
        if (fract(vAa.z) >= vAa.w) coverage = 0.0;
    } else if (vShape == 2) {
        coverage = clamp((vAa.z - length(vAa.xy)) / perPixel + 0.5, 0.0, 1.0);
    } else if (vShape == 3) {
        float base = vAa.y + vAa.z;
        float sides = (vAa.z - vAa.y - 2.0 * abs(vAa.x)) * 0.4472136;  // 1 / sqrt 5
        coverage = clamp(min(base, sides) / perPixel + 0.5, 0.0, 1.0);
    }
    float alpha = vColor.a * coverage;
    // Nothing to blend: the corners of a bubble's quad, a ribbon's pad.
    if (alpha <= 0.0) discard;
    fragColor = vec4(vColor.rgb, alpha);
}

void main() {
    f_main();
}
#endif
)GLSL";

namespace {
namespace VELMORA_UNITY_ID {

constexpr int kMain = static_cast<int>(ChartViewState::Pipeline::Main);
constexpr int kLine = static_cast<int>(ChartViewState::Pipeline::Line);
constexpr int kMarker = static_cast<int>(ChartViewState::Pipeline::Marker);

}  // namespace VELMORA_UNITY_ID
}  // namespace

ChartRenderer::ChartRenderer(Clock clock) : ChartViewState(std::move(clock)) {}

ChartRenderer::~ChartRenderer() = default;

bool ChartRenderer::buildPipeline(const char* source, QString* error) {
    const QByteArray body(source);
    const QByteArray header("#version 330 core\n");
    const unsigned fragment = compileGlShader(*this, GL_FRAGMENT_SHADER,
                                              header + "#define FRAGMENT_STAGE\n" + body, error);
    if (fragment == 0) return false;

    // In this order; a program already built stays when a later one fails.
    const std::array<std::pair<int, const char*>, 3> entries{{
        {VELMORA_UNITY_ID::kMain, "v_main"},
        {VELMORA_UNITY_ID::kLine, "v_line"},
        {VELMORA_UNITY_ID::kMarker, "v_marker"},
    }};
    bool ok = true;
    for (const auto& [index, entry] : entries) {
        const QByteArray text =
            header + "#define VERTEX_STAGE\n#define ENTRY " + entry + "\n" + body;
        const unsigned vertex = compileGlShader(*this, GL_VERTEX_SHADER, text, error);
        if (vertex == 0) {
            ok = false;
            break;
        }
        const unsigned program = linkGlProgram(*this, vertex, fragment, error);
        glDeleteShader(vertex);
        if (program == 0) {
            ok = false;
            break;
        }
        Program& p = programs_[static_cast<std::size_t>(index)];
        p = Program{};
        p.id = program;
        p.xform = glGetUniformLocation(program, "uXform");
        p.view = glGetUniformLocation(program, "uView");
        p.segmentBase = glGetUniformLocation(program, "uSegmentBase");
        const int segments = glGetUniformLocation(program, "uSegments");
        if (segments >= 0) {
            glUseProgram(program);
            glUniform1i(segments, 0);  // texture unit 0
            glUseProgram(0);
        }
    }
    glDeleteShader(fragment);
    pipeline_ = programs_[VELMORA_UNITY_ID::kMain].id;
    linePipeline_ = programs_[VELMORA_UNITY_ID::kLine].id;
    markerPipeline_ = programs_[VELMORA_UNITY_ID::kMarker].id;
    return ok;
}

bool ChartRenderer::initializeGL(const char* source) {
    if (glReady_) releaseGL();
    initializeOpenGLFunctions();
    functionsReady_ = true;
    // Core since 1.4, but not among Qt's ES-shaped extra functions.
    multiDrawArrays_ = reinterpret_cast<MultiDrawArrays>(
        QOpenGLContext::currentContext()->getProcAddress("glMultiDrawArrays"));
    softwareRaster_ = GlSurface::isSoftwareRenderer(
        QString::fromLatin1(reinterpret_cast<const char*>(glGetString(GL_RENDERER))));
    QString error;
    if (!buildPipeline(source, &error)) {
        const QByteArray line =
            (QStringLiteral("[chart] pipeline error: ") + oneLogLine(error)).toUtf8();
        std::fprintf(stdout, "%s\n", line.constData());
        std::fflush(stdout);
        releaseGL();
        return false;
    }
    glGenVertexArrays(1, &vao_);
    glGenBuffers(kStaticSources, staticBuf_.data());
    glGenBuffers(UploadRing::kSlots, ringBuf_.data());
    // Every buffer line segments are drawn from gets a buffer texture over
    // it; it follows the buffer through every new data store.
    glGenTextures(kStaticSources, staticTex_.data());
    glGenTextures(UploadRing::kSlots, ringTex_.data());
    for (const Source src : {Source::OverlayLines, Source::SecondBorder, Source::CandleBorder}) {
        const auto i = static_cast<std::size_t>(src);
        viewAsSegments(staticTex_[i], staticBuf_[i]);
    }
    for (std::size_t i = 0; i < ringBuf_.size(); ++i) viewAsSegments(ringTex_[i], ringBuf_[i]);
    staticUploaded_.fill(false);
    ringAllocated_.fill(0);
    ringGen_.fill(0);
    currentProgram_ = -1;
    glReady_ = true;
    return true;
}

void ChartRenderer::releaseGL() {
    if (!functionsReady_) return;
    if (glReady_) {
        readBack(static_cast<int>(Source::Markers), markers);
        readBack(static_cast<int>(Source::Walls), walls);
        readBack(static_cast<int>(Source::OverlayLines), lineVerts);
        readBack(static_cast<int>(Source::Second), second);
        readBack(static_cast<int>(Source::SecondBorder), secondBorder);
        readBack(static_cast<int>(Source::CandleTris), candleTris);
        readBack(static_cast<int>(Source::CandleWicks), candleWicks);
        readBack(static_cast<int>(Source::CandleBorder), candleBorder);
    }
    for (Program& p : programs_) {
        if (p.id != 0) glDeleteProgram(p.id);
        p = Program{};
    }
    pipeline_ = linePipeline_ = markerPipeline_ = 0;
    releaseCloudLayer();
    if (stretchProgram_ != 0) glDeleteProgram(stretchProgram_);
    stretchProgram_ = 0;
    if (stretchBuf_ != 0) glDeleteBuffers(1, &stretchBuf_);
    stretchBuf_ = 0;
    if (vao_ != 0) glDeleteVertexArrays(1, &vao_);
    vao_ = 0;
    for (unsigned& b : staticBuf_) {
        if (b != 0) glDeleteBuffers(1, &b);
        b = 0;
    }
    for (unsigned& b : ringBuf_) {
        if (b != 0) glDeleteBuffers(1, &b);
        b = 0;
    }
    glDeleteTextures(kStaticSources, staticTex_.data());
    glDeleteTextures(UploadRing::kSlots, ringTex_.data());
    staticTex_.fill(0);
    ringTex_.fill(0);
    for (GLsync& s : ringSync_) {
        if (s != nullptr) glDeleteSync(s);
        s = nullptr;
    }
    for (auto& q : gpuQuery_) q.reset();  // the context is current: destroys the query
    gpuQueryIssued_.fill(false);
    staticUploaded_.fill(false);
    ringAllocated_.fill(0);
    currentProgram_ = -1;
    glReady_ = false;
}

// The slot about to be written was last read three frames ago; its fence says
// whether the GPU has finished with it. Waiting here keeps at most two frames
// queued, and the wait is what the "gpuGate" timing measures.
void ChartRenderer::waitForSlot(int slot) {
    GLsync& sync = ringSync_[static_cast<std::size_t>(slot)];
    if (sync == nullptr) return;
    ++ringStats_.fencesChecked;
    const double t1 = now();
    GLenum result = glClientWaitSync(sync, 0, 0);
    if (result == GL_TIMEOUT_EXPIRED) {
        ++ringStats_.fenceWaits;
        // A second at a time; a GPU that never finishes must not hang the UI.
        for (int i = 0; i < 3 && result == GL_TIMEOUT_EXPIRED; ++i) {
            result = glClientWaitSync(sync, GL_SYNC_FLUSH_COMMANDS_BIT, 1'000'000'000ull);
        }
        if (result == GL_TIMEOUT_EXPIRED) ++ringStats_.timeouts;
    }
    glDeleteSync(sync);
    sync = nullptr;
    const double waitedMs = (now() - t1) * 1000;
    if (waitedMs > 1 && perf) perf->time(QStringLiteral("gpuGate"), waitedMs);
}

template <typename T>
void ChartRenderer::uploadList(int index, const std::vector<T>& verts, std::uint64_t generation) {
    const auto i = static_cast<std::size_t>(index);
    if (staticUploaded_[i] && staticGen_[i] == generation) return;
    glBindBuffer(GL_ARRAY_BUFFER, staticBuf_[i]);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(verts.size() * sizeof(T)),
                 verts.empty() ? nullptr : verts.data(), GL_STATIC_DRAW);
    staticGen_[i] = generation;
    staticUploaded_[i] = true;
    frameCosts.uploadBytes += verts.size() * sizeof(T);
}

template <typename T>
void ChartRenderer::uploadStatic(int index, StaticBuffer<T>& buf) {
    if (buf.released()) return;  // uploaded already: the GPU holds the only copy
    uploadList(index, buf.verts, buf.generation);
    buf.releaseCopy();
}

// The context is going: a buffer whose CPU copy was dropped is read back, so
// the next context uploads it again (overlay geometry cannot be rebuilt here).
template <typename T>
void ChartRenderer::readBack(int index, StaticBuffer<T>& buf) {
    const auto i = static_cast<std::size_t>(index);
    if (!buf.released()) return;
    std::vector<T> verts(static_cast<std::size_t>(buf.count()));
    if (!verts.empty() && staticUploaded_[i] && staticGen_[i] == buf.generation) {
        glBindBuffer(GL_ARRAY_BUFFER, staticBuf_[i]);
        const auto bytes = static_cast<GLsizeiptr>(verts.size() * sizeof(T));
        if (const void* p = glMapBufferRange(GL_ARRAY_BUFFER, 0, bytes, GL_MAP_READ_BIT)) {
            std::memcpy(verts.data(), p, static_cast<std::size_t>(bytes));
            glUnmapBuffer(GL_ARRAY_BUFFER);
        }
        glBindBuffer(GL_ARRAY_BUFFER, 0);
    }
    buf.restoreCopy(std::move(verts));
}

// A rebuilt list goes straight into its buffer: fresh storage of the list's
// size (nothing queued reads it, so mapping waits for nothing), mapped for
// writing and for reading back while its index is built.
void* ChartRenderer::mapStatic(Source src, std::size_t bytes, std::uint64_t generation) {
    if (!glReady_ || bytes == 0) return nullptr;
    const auto i = static_cast<std::size_t>(src);
    glBindBuffer(GL_ARRAY_BUFFER, staticBuf_[i]);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(bytes), nullptr, GL_STATIC_DRAW);
    void* p = glMapBufferRange(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(bytes),
                               GL_MAP_READ_BIT | GL_MAP_WRITE_BIT);
    if (p == nullptr) {
        staticUploaded_[i] = false;
        return nullptr;
    }
    staticGen_[i] = generation;
    staticUploaded_[i] = true;
    frameCosts.uploadBytes += bytes;
    return p;
}

bool ChartRenderer::unmapStatic(Source src) {
    const auto i = static_cast<std::size_t>(src);
    glBindBuffer(GL_ARRAY_BUFFER, staticBuf_[i]);
    const bool kept = glUnmapBuffer(GL_ARRAY_BUFFER) == GL_TRUE;
    if (!kept) staticUploaded_[i] = false;
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    return kept;
}

void ChartRenderer::uploadStatics() {
    uploadStatic(static_cast<int>(Source::Markers), markers);
    uploadStatic(static_cast<int>(Source::Walls), walls);
    uploadStatic(static_cast<int>(Source::OverlayLines), lineVerts);
    uploadStatic(static_cast<int>(Source::Second), second);
    uploadStatic(static_cast<int>(Source::SecondBorder), secondBorder);
    uploadStatic(static_cast<int>(Source::CandleTris), candleTris);
    uploadStatic(static_cast<int>(Source::CandleWicks), candleWicks);
    uploadStatic(static_cast<int>(Source::CandleBorder), candleBorder);
    const Geometry& geo = geometry();
    uploadList(static_cast<int>(Source::PanelWaves), geo.waveFill, panelGeneration);
    uploadList(static_cast<int>(Source::PanelBars), geo.edgeTris, panelGeneration);
}

void ChartRenderer::uploadRing(const FramePlan& plan) {
    const auto slot = static_cast<std::size_t>(plan.ringSlot);
    glBindBuffer(GL_ARRAY_BUFFER, ringBuf_[slot]);
    if (ringGen_[slot] != plan.ringGeneration || ringAllocated_[slot] < plan.ringCapacity) {
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(plan.ringCapacity), nullptr,
                     GL_STREAM_DRAW);
        ringAllocated_[slot] = plan.ringCapacity;
        ringGen_[slot] = plan.ringGeneration;
    }
    if (plan.ringBytes == 0) return;
    // The slot's fence has been waited on, so the GPU no longer reads this
    // buffer: map it without the driver's own synchronisation.
    void* mapped = glMapBufferRange(
        GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(plan.ringBytes),
        GL_MAP_WRITE_BIT | GL_MAP_UNSYNCHRONIZED_BIT | GL_MAP_INVALIDATE_RANGE_BIT);
    for (const Pass& pass : plan.passes) {
        if (pass.skip || pass.source != Source::Ring || pass.bytes == 0) continue;
        if (mapped) {
            std::memcpy(static_cast<std::byte*>(mapped) + pass.byteOffset, pass.data, pass.bytes);
        } else {
            glBufferSubData(GL_ARRAY_BUFFER, static_cast<GLintptr>(pass.byteOffset),
                            static_cast<GLsizeiptr>(pass.bytes), pass.data);
        }
    }
    if (mapped) glUnmapBuffer(GL_ARRAY_BUFFER);
}

void ChartRenderer::viewAsSegments(unsigned texture, unsigned buffer) {
    // Binding makes the buffer object exist, so the texture can refer to it.
    glBindBuffer(GL_TEXTURE_BUFFER, buffer);
    glBindTexture(GL_TEXTURE_BUFFER, texture);
    glTexBuffer(GL_TEXTURE_BUFFER, GL_RGBA32UI, buffer);
    glBindTexture(GL_TEXTURE_BUFFER, 0);
    glBindBuffer(GL_TEXTURE_BUFFER, 0);
}

void ChartRenderer::bindLayout(unsigned buffer, std::size_t offset, Pipeline pipe) {
    if (pipe == Pipeline::Line) {
        // No attributes: an enabled one would be read for every vertex,
        // past the end of whatever buffer it last pointed into.
        glDisableVertexAttribArray(0);
        glDisableVertexAttribArray(1);
        glDisableVertexAttribArray(2);
        return;
    }
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    const auto at = [offset](std::size_t member) {
        return reinterpret_cast<const void*>(offset + member);
    };
    // Missing components read as (0, 0, 0, 1); colours as bytes over 255.
    if (pipe == Pipeline::Main) {
        constexpr GLsizei stride = sizeof(ChartVertex);
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, stride,
                              at(offsetof(ChartVertex, position)));
        glVertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, stride,
                              at(offsetof(ChartVertex, color)));
        glDisableVertexAttribArray(2);
    } else {
        constexpr GLsizei stride = sizeof(MarkerVertex);
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, stride, at(offsetof(MarkerVertex, center)));
        glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, stride, at(offsetof(MarkerVertex, off)));
        glVertexAttribPointer(2, 4, GL_UNSIGNED_BYTE, GL_TRUE, stride,
                              at(offsetof(MarkerVertex, color)));
        glEnableVertexAttribArray(2);
    }
}

void ChartRenderer::setUniforms(Program& program, const Pass& pass) {
    std::array<float, 4> xform{};
    std::array<float, 4> view{};
    if (pass.lineUniforms) {
        const LineUniforms& u = pass.lineUniformValues;
        xform = {u.xScale, u.xOffset, u.yScale, u.yOffset};
        view = {u.viewW, u.viewH, u.pad0, u.pad1};
    } else {
        const Uniforms& u = pass.uniforms;
        xform = {u.xScale, u.xOffset, u.yScale, u.yOffset};
    }
    if (!program.uniformsSet || xform != program.lastXform) {
        glUniform4fv(program.xform, 1, xform.data());
        program.lastXform = xform;
    }
    if (pass.lineUniforms && (!program.uniformsSet || view != program.lastView)) {
        glUniform4fv(program.view, 1, view.data());
        program.lastView = view;
    }
    program.uniformsSet = true;
}

void ChartRenderer::runPass(const Pass& pass, int from, int to) {
    const int index = static_cast<int>(pass.pipeline);
    Program& program = programs_[static_cast<std::size_t>(index)];
    to = std::min(to, pass.count);
    if (program.id == 0 || pass.count < 1 || from >= to) return;
    if (currentProgram_ != index) {
        glUseProgram(program.id);
        currentProgram_ = index;
    }
    setUniforms(program, pass);
    const bool fromRing = pass.source == Source::Ring;
    const auto slot = static_cast<std::size_t>(ring.arenaIdx());
    const auto src = static_cast<std::size_t>(pass.source);
    if (pass.pipeline == Pipeline::Line) {
        glBindTexture(GL_TEXTURE_BUFFER, fromRing ? ringTex_[slot] : staticTex_[src]);
        // Ring placements are 256-byte aligned, so whole texels.
        const int base = fromRing ? static_cast<int>(pass.byteOffset / 16) : 0;
        if (!program.baseSet || program.lastBase != base) {
            glUniform1i(program.segmentBase, base);
            program.lastBase = base;
            program.baseSet = true;
        }
    }
    bindLayout(fromRing ? ringBuf_[slot] : staticBuf_[src], fromRing ? pass.byteOffset : 0,
               pass.pipeline);
    const GLenum mode = pass.primitive == Primitive::Lines ? GL_LINES : GL_TRIANGLES;
    if (pass.firsts) {
        // Only the parts that can reach the view; one call for all of them.
        const int* firsts = pass.firsts;
        const int* counts = pass.counts;
        int drawCount = pass.drawCount;
        if (from > 0 || to < pass.count) {
            rangeFirsts_.clear();
            rangeCounts_.clear();
            for (int i = 0; i < pass.drawCount; ++i) {
                const int first = std::max(pass.firsts[i], from);
                const int end = std::min(pass.firsts[i] + pass.counts[i], to);
                if (end <= first) continue;
                rangeFirsts_.push_back(first);
                rangeCounts_.push_back(end - first);
            }
            firsts = rangeFirsts_.data();
            counts = rangeCounts_.data();
            drawCount = static_cast<int>(rangeFirsts_.size());
        }
        if (drawCount < 1) return;
        if (drawCount > 1 && multiDrawArrays_) {
            multiDrawArrays_(mode, firsts, counts, drawCount);
        } else {
            for (int i = 0; i < drawCount; ++i) glDrawArrays(mode, firsts[i], counts[i]);
        }
        for (int i = 0; i < drawCount; ++i) frameCosts.drawnVertices += counts[i];
    } else {
        glDrawArrays(mode, from, to - from);
        frameCosts.drawnVertices += static_cast<std::size_t>(to - from);
    }
    ++frameCosts.drawCalls;
}

// The slot's query of three frames ago has come back by now (its fence was
// waited for); its result is that frame's GPU time. Then the same query
// measures this frame.
QOpenGLTimerQuery* ChartRenderer::beginGpuQuery(int slot) {
    const auto i = static_cast<std::size_t>(slot);
    auto& query = gpuQuery_[i];
    if (!query) {
        query = std::make_unique<QOpenGLTimerQuery>();
        if (!query->create()) {
            query.reset();
            return nullptr;
        }
    }
    if (gpuQueryIssued_[i] && query->isResultAvailable()) {
        frameCosts.gpuMs = static_cast<double>(query->waitForResult()) / 1e6;
    }
    query->begin();
    gpuQueryIssued_[i] = true;
    return query.get();
}

bool ChartRenderer::drawFrame(double viewW, double viewH) {
    const double t0 = beginFrame();
    bool again = false;
    damage_ = Damage{};
    if (glReady_) {
        waitForSlot((ring.arenaIdx() + 1) % UploadRing::kSlots);
        // Planning may write rebuilt lists straight to their buffers.
        frameCosts.uploadBytes = 0;
        frameCosts.drawCalls = 0;
        frameCosts.drawnVertices = 0;
        frameCosts.gpuMs = -1;
        const FramePlan& plan = planFrame(
            viewW, viewH, Pipelines{pipeline_ != 0, linePipeline_ != 0, markerPipeline_ != 0});
        const double tSubmit = now();
        QOpenGLTimerQuery* gpuQuery = gpuTiming ? beginGpuQuery(plan.ringSlot) : nullptr;
        glClearColor(kClearColor[0], kClearColor[1], kClearColor[2], kClearColor[3]);
        // The markers are the first pass, straight over the clear colour, so
        // the cloud layer is cleared to it and stretched over the frame's
        // clear where the clouds are.
        const Pass& markerPass = plan.passes[0];
        const int bubbleVertices =
            static_cast<int>(std::min<std::size_t>(markerBubbleVertices, INT_MAX));
        GLint target = 0;
        std::array<GLint, 4> viewport{};
        glGetIntegerv(GL_VIEWPORT, viewport.data());
        const bool clouds = !plan.clearOnly && cloudLayerScale > 1 && msaaSampleCount == 0 &&
                            markerPass.pipeline == Pipeline::Marker && !markerPass.skip &&
                            bubbleVertices > 0 &&
                            cloudCover(markerPass, bubbleVertices) > kCloudLayerCover;
        if (clouds) glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &target);
        const bool layered = clouds && visibleCount > 0 && yMaxManual > yMinManual && viewW > 0 &&
                             viewH > 0 && makeCloudLayer(viewport[2], viewport[3]);

        FramePrint& before = prints_[static_cast<std::size_t>(printNow_)];
        printNow_ = 1 - printNow_;
        FramePrint& print = prints_[static_cast<std::size_t>(printNow_)];
        printFrame(plan, {viewport[0], viewport[1], viewport[2], viewport[3]}, viewW, viewH,
                   layered, before, print);
        damage_ = changeSince(before, print);
        if (!damage_.whole && damage_.w <= 0) {
            // Nothing to draw: the framebuffer holds this frame already.
            ++damageStats_.unchanged;
            if (perf) perf->bump(QStringLiteral("frame.same"));
            // A rebuilt list with what was drawn already still goes to the GPU.
            uploadStatics();
            if (gpuQuery) gpuQuery->end();
            frameCosts.submitMs = 0;
            // Not a frame for the counters: nothing was drawn, and counting
            // it would lower the cost per frame and the frame interval.
            return plan.requestRedraw;
        }
        ++(damage_.whole ? damageStats_.whole : damageStats_.partial);
        if (perf)
            perf->bump(damage_.whole ? QStringLiteral("frame.whole")
                                     : QStringLiteral("frame.part"));
        scissored_ = !damage_.whole;
        if (scissored_) {
            scissor_ = {damage_.x, damage_.y, damage_.w, damage_.h};
            glEnable(GL_SCISSOR_TEST);
            glScissor(damage_.x, damage_.y, damage_.w, damage_.h);
            // Only what can reach those pixels is submitted: on a software
            // rasteriser every vertex costs the calling thread, whatever the
            // scissor leaves of it.
            const auto clip = [](int at, int from, int extent) {
                return 2.0 * (at - from) / extent - 1;
            };
            cullPlanTo(viewW, viewH, clip(damage_.x, viewport[0], viewport[2]),
                       clip(damage_.x + damage_.w, viewport[0], viewport[2]),
                       clip(damage_.y, viewport[1], viewport[3]),
                       clip(damage_.y + damage_.h, viewport[1], viewport[3]));
        } else {
            glDisable(GL_SCISSOR_TEST);
        }
        Pass triangles = markerPass;
        CloudMap map;
        if (!plan.clearOnly) {
            glDisable(GL_DEPTH_TEST);
            glDisable(GL_CULL_FACE);
            glEnable(GL_BLEND);
            glBlendEquation(GL_FUNC_ADD);
            // Colour: straight source-alpha blending. Alpha: "over", which
            // keeps the opaque clear's alpha at 1, so the widget composites
            // the chart as opaque instead of letting the window show through
            // every translucent stroke.
            glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE,
                                GL_ONE_MINUS_SRC_ALPHA);
            uploadStatics();
            uploadRing(plan);
            frameCosts.uploadBytes += plan.ringBytes;
            glBindVertexArray(vao_);
            glActiveTexture(GL_TEXTURE0);
            // Another context (the widget's compositor) may have used
            // programs in between; the uniform cache stays valid, since
            // uniforms belong to the program object.
            currentProgram_ = -1;
            if (layered) {
                // The layer selects its own bubbles from the index the
                // view's draws point into: keep the view's.
                viewFirsts_.clear();
                viewCounts_.clear();
                if (markerPass.firsts) {
                    viewFirsts_.assign(markerPass.firsts, markerPass.firsts + markerPass.drawCount);
                    viewCounts_.assign(markerPass.counts, markerPass.counts + markerPass.drawCount);
                    triangles.firsts = viewFirsts_.data();
                    triangles.counts = viewCounts_.data();
                }
                // Device pixels of the chart's grid, from the same figures
                // the frame's uniforms come from, in double precision.
                map.targetW = viewport[2];
                map.targetH = viewport[3];
                map.pxPerBar = map.targetW / visibleCount;
                map.x0 = -firstVisible * map.pxPerBar;
                const double span = yMaxManual - yMinManual;
                map.pxPerPrice = 0.9 * map.targetH / span;
                map.y0 = (0.1 - yMinManual * 1.8 / span) * map.targetH / 2;
                // Before the frame's own clear: the software rasteriser then
                // clears the frame's tiles as it draws them, instead of in a
                // pass of their own that the stretch below would wait for
                // along with the layer.
                refreshCloudLayer(markerPass, bubbleVertices, map, viewW, viewH,
                                  static_cast<unsigned>(target),
                                  {viewport[0], viewport[1], viewport[2], viewport[3]});
            }
        }
        glClear(GL_COLOR_BUFFER_BIT);
        if (!plan.clearOnly) {
            int firstPass = 0;
            if (layered) {
                stretchCloudLayer(triangles, bubbleVertices, map, viewW, viewH);
                // Sent to the rasteriser as a part of its own: Mesa's software
                // rasteriser draws a part made only of plain texture copies
                // (into a BGRA frame without depth) on a fast path, a fraction
                // of what the same copy costs among the frame's other draws.
                // At a busy hour the clouds cover most of the chart.
                if (softwareRaster_) glFlush();
                // The triangles stay sharp, at the frame's own resolution.
                runPass(triangles, bubbleVertices);
                firstPass = 1;
            }
            for (std::size_t i = static_cast<std::size_t>(firstPass); i < plan.passes.size(); ++i) {
                if (!plan.passes[i].skip) runPass(plan.passes[i]);
            }
            glBindVertexArray(0);
            glBindBuffer(GL_ARRAY_BUFFER, 0);
            glBindTexture(GL_TEXTURE_BUFFER, 0);
            glUseProgram(0);
            glDisable(GL_BLEND);
        }
        // Whatever reads the framebuffer next (a resolving blit) reads it whole.
        glDisable(GL_SCISSOR_TEST);
        scissored_ = false;
        if (gpuQuery) gpuQuery->end();
        ringSync_[static_cast<std::size_t>(plan.ringSlot)] =
            glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
        frameCosts.submitMs = (now() - tSubmit) * 1000;
        ++ringStats_.frames;
        again = plan.requestRedraw;
        if (perf) perf->frame((now() - t0) * 1000, frameStartedAt);
    }
    return again;
}

}  // namespace velmora
