#pragma once

// The chart's GL side: the three programs, the static vertex buffers, the
// per-frame upload ring with a fence per slot, and the execution of the pass
// plan that ChartViewState lays out. It computes no geometry of its own.
//
// All GL calls expect the caller's context to be current (the chart view's
// paintGL / initializeGL). Main thread only.

#include "chart/ChartViewState.h"

#include <QOpenGLExtraFunctions>
#include <QOpenGLTimerQuery>
#include <QString>

#include <array>
#include <cstdint>
#include <limits>
#include <memory>

namespace velmora {

class ChartRenderer : public ChartViewState, protected QOpenGLExtraFunctions {
public:
    // The one shader source: records and the functions v_main, v_line,
    // v_marker and f_main. Each program is this text compiled with its entry
    // point selected, so every program shares the same fragment stage.
    static const char* const kShaderSource;

    static constexpr float kClearColor[4] = {0.04f, 0.04f, 0.04f, 1.0f};

    explicit ChartRenderer(Clock clock = {});
    ~ChartRenderer() override;

    int msaaSampleCount = 0;
    // The bubbles' soft clouds are drawn at 1 / cloudLayerScale of the
    // resolution and stretched over the frame: large overlapping translucent
    // disks are most of a software rasteriser's frame, and the clouds have no
    // detail that a finer grid would show. 1 draws them straight; so does a
    // multisampled target, which a stretched copy cannot be written to.
    // Below this cover the clouds are drawn straight: stretching the layer
    // over the frame costs about what drawing a few view-fulls of them does.
    static constexpr double kCloudLayerCover = 3;
    int cloudLayerScale = 4;
    // Measures each frame's GPU time with a timer query (frameCosts.gpuMs,
    // read a few frames later); for the benchmark program.
    bool gpuTiming = false;

    // Builds the three programs and the buffers in the current context.
    // False (after printing the "[chart] pipeline error: " line) when the
    // shader or a program cannot be built. `source` replaces the shader
    // source (tests).
    bool initializeGL(const char* source = kShaderSource);
    // Frees every GL object; the context must be current. Static buffers are
    // uploaded again after the next initializeGL.
    void releaseGL();

    // One frame into the currently bound framebuffer: viewW and viewH in
    // logical points (layout), the GL viewport already set in device pixels
    // by the caller. Returns whether another frame is wanted (easing).
    bool drawFrame(double viewW, double viewH);

    bool hasMainPipeline() const { return pipeline_ != 0; }
    bool hasLinePipeline() const { return linePipeline_ != 0; }
    bool hasMarkerPipeline() const { return markerPipeline_ != 0; }

    // Upload-ring bookkeeping, for tests and the performance log.
    struct RingStats {
        std::uint64_t fenceWaits = 0;     // frames that found their slot's fence pending
        std::uint64_t fencesChecked = 0;  // frames that reused a slot with a fence
        std::uint64_t timeouts = 0;       // waits that gave up (the GPU is stuck)
        std::uint64_t frames = 0;
    };
    const RingStats& ringStats() const { return ringStats_; }
    // The fence that guards a ring slot until the GPU has read it, or none.
    bool slotFenced(int slot) const { return ringSync_[static_cast<std::size_t>(slot)] != nullptr; }
    unsigned ringBuffer(int slot) const { return ringBuf_[static_cast<std::size_t>(slot)]; }
    std::size_t ringBufferBytes(int slot) const {
        return ringAllocated_[static_cast<std::size_t>(slot)];
    }

protected:
    void* mapStatic(Source src, std::size_t bytes, std::uint64_t generation) override;
    bool unmapStatic(Source src) override;

private:
    struct Program {
        unsigned id = 0;
        int xform = -1;
        int view = -1;
        // The values last set, so a uniform is written only when it changes.
        std::array<float, 4> lastXform{};
        std::array<float, 4> lastView{};
        bool uniformsSet = false;
        int segmentBase = -1;  // the line program's first texel of the pass
        int lastBase = 0;
        bool baseSet = false;
    };

    bool buildPipeline(const char* source, QString* error);
    void waitForSlot(int slot);
    QOpenGLTimerQuery* beginGpuQuery(int slot);
    void uploadStatics();
    template <typename T>
    void uploadStatic(int index, StaticBuffer<T>& buf);
    template <typename T>
    void readBack(int index, StaticBuffer<T>& buf);
    template <typename T>
    void uploadList(int index, const std::vector<T>& verts, std::uint64_t generation);
    void uploadRing(const FramePlan& plan);
    // Draws the pass's vertices in [from, to) of its buffer.
    void runPass(const Pass& pass, int from = 0, int to = std::numeric_limits<int>::max());
    // Binds the cloud layer's framebuffer for a target of this many device
    // pixels (made anew when the size changed); false when it cannot be made.
    bool bindCloudLayer(int targetW, int targetH);
    void releaseCloudLayer();
    // How many times over the bubbles' quads would cover the view.
    double cloudCover(const Pass& markerPass, int bubbleVertices) const;
    // Draws the cloud layer over the whole bound target, replacing it.
    void stretchCloudLayer();
    void viewAsSegments(unsigned texture, unsigned buffer);
    void bindLayout(unsigned buffer, std::size_t offset, Pipeline pipe);
    void setUniforms(Program& program, const Pass& pass);

    bool functionsReady_ = false;
    bool glReady_ = false;
    unsigned pipeline_ = 0;
    unsigned linePipeline_ = 0;
    unsigned markerPipeline_ = 0;
    std::array<Program, 3> programs_{};  // by Pipeline
    unsigned vao_ = 0;

    std::array<unsigned, kStaticSources> staticBuf_{};
    std::array<std::uint64_t, kStaticSources> staticGen_{};
    std::array<bool, kStaticSources> staticUploaded_{};

    // Buffer textures over the buffers that hold line segments.
    std::array<unsigned, kStaticSources> staticTex_{};
    std::array<unsigned, UploadRing::kSlots> ringTex_{};
    std::array<unsigned, UploadRing::kSlots> ringBuf_{};
    std::array<std::size_t, UploadRing::kSlots> ringAllocated_{};
    std::array<std::uint64_t, UploadRing::kSlots> ringGen_{};
    std::array<GLsync, UploadRing::kSlots> ringSync_{};
    RingStats ringStats_;
    std::array<std::unique_ptr<QOpenGLTimerQuery>, UploadRing::kSlots> gpuQuery_{};
    std::array<bool, UploadRing::kSlots> gpuQueryIssued_{};

    unsigned stretchProgram_ = 0;
    bool stretchFailed_ = false;
    unsigned cloudFbo_ = 0;
    unsigned cloudTex_ = 0;
    int cloudW_ = 0;
    int cloudH_ = 0;
    // Sub-ranges of a culled pass cut to a vertex range; kept for their
    // capacity.
    std::vector<int> rangeFirsts_;
    std::vector<int> rangeCounts_;

    int currentProgram_ = -1;
    using MultiDrawArrays = void(QOPENGLF_APIENTRYP)(GLenum, const GLint*, const GLsizei*,
                                                      GLsizei);
    MultiDrawArrays multiDrawArrays_ = nullptr;
};

}  // namespace velmora
