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
#include <utility>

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
    // A third rather than a quarter: the software rasteriser's fast path for
    // the stretch rounds its blend more coarsely than its general one, and
    // at a third the clouds' rims stay as close to the straight drawing.
    int cloudLayerScale = 3;
    // The layer is kept between frames. Its pixel grid is fixed to the
    // chart (bar index and price), and it reaches this many of its pixels
    // past each side of the view, so a pan only moves it: it is shifted by
    // whole pixels once the view nears its edge, and only the part that
    // comes into view is drawn. Markers, zoom and size draw it anew.
    static constexpr int kCloudLayerMargin = 16;
    // It is stretched only over the tiles (this many device pixels square)
    // that a cloud reaches; the rest of the frame is the clear colour.
    static constexpr int kCloudTile = 32;
    struct CloudStats {
        std::uint64_t fullDraws = 0;  // the layer drawn whole
        std::uint64_t shifts = 0;     // moved, with only what came into view drawn
        std::uint64_t reuses = 0;     // shown as it was
        std::uint64_t tilesStretched = 0;  // over the last layered frame
        std::uint64_t tiles = 0;           // the frame's tiles
    };
    const CloudStats& cloudStats() const { return cloudStats_; }
    // Measures each frame's GPU time with a timer query (frameCosts.gpuMs,
    // read a few frames later); for the benchmark program.
    bool gpuTiming = false;

    // Set by the view before each frame: whether the bound framebuffer still
    // holds the last frame this renderer drew, pixel for pixel. A frame that
    // differs from that one only in what its per-frame lists draw (the
    // newest bar, the price line) is then drawn only where those lists were
    // and are: on a software rasteriser a live trade costs a few rows and
    // columns instead of the whole chart.
    bool targetKept = false;
    // What the last frame changed, in device pixels of its viewport with GL's
    // origin at the bottom left: everything (`whole`), this rectangle, or
    // nothing (an empty one).
    struct Damage {
        bool whole = true;
        int x = 0, y = 0, w = 0, h = 0;
    };
    const Damage& frameDamage() const { return damage_; }
    struct DamageStats {
        std::uint64_t whole = 0;
        std::uint64_t partial = 0;
        std::uint64_t unchanged = 0;
    };
    const DamageStats& damageStats() const { return damageStats_; }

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
    // Where the cloud layer stands for this frame: its chart-fixed grid
    // against the target's device pixels.
    struct CloudMap {
        double pxPerBar = 0, pxPerPrice = 0;  // device pixels
        double x0 = 0, y0 = 0;  // device pixels of chart (0, 0) from the viewport's bottom left
        int targetW = 0, targetH = 0;
    };
    // The layer's programs and framebuffers for a target of this many device
    // pixels (made anew when the size changed); false when they cannot be made.
    bool makeCloudLayer(int targetW, int targetH);
    void releaseCloudLayer();
    // How many times over the bubbles' quads would cover the view.
    double cloudCover(const Pass& markerPass, int bubbleVertices) const;
    // Brings the layer's content up to this frame (drawn whole, shifted or
    // kept) and binds `target` again with its viewport.
    void refreshCloudLayer(const Pass& markerPass, int bubbleVertices, const CloudMap& map,
                           double viewW, double viewH, unsigned target,
                           const std::array<int, 4>& viewport);
    // Draws the bubbles into layer pixels [x0, x1) x [y0, y1) of the current
    // layer, cleared first.
    void drawCloudPart(const Pass& markerPass, int bubbleVertices, const CloudMap& map,
                       double viewW, double viewH, int x0, int y0, int x1, int y1);
    // Stretches the layer over the tiles of the bound target that a cloud
    // reaches (all of them when the clouds' places are unknown), replacing them.
    void stretchCloudLayer(const Pass& markerPass, int bubbleVertices, const CloudMap& map,
                           double viewW, double viewH);
    void viewAsSegments(unsigned texture, unsigned buffer);
    void bindLayout(unsigned buffer, std::size_t offset, Pipeline pipe);
    void setUniforms(Program& program, const Pass& pass);

    // What a frame drew, as far as its pixels go: the next frame is compared
    // with it to find what it changes.
    struct PassPrint {
        bool skip = true;
        Pipeline pipeline = Pipeline::Main;
        Primitive primitive = Primitive::Triangles;
        Source source = Source::Ring;
        bool lineUniforms = false;
        Uniforms uniforms;
        LineUniforms lineUniformValues;
        int count = 0;
        std::uint64_t generation = 0;        // a static pass's buffer
        std::vector<int> ranges;             // a culled static pass's (first, count) pairs
        // A ring pass's records; a static pass's when its list is one the
        // model rebuilds in place (`copied`).
        std::vector<unsigned char> records;
        bool copied = false;
        // Drawn the same way: what may differ are the records.
        bool sameMapping(const PassPrint& o) const;
        bool sameStatic(const PassPrint& o) const;
    };
    struct FramePrint {
        bool valid = false;
        std::array<int, 4> viewport{};
        double viewW = 0, viewH = 0;
        double firstVisible = 0, visibleCount = 0, yMin = 0, yMax = 0;
        bool clearOnly = true;
        bool layered = false;
        int cloudScale = 0;
        int samples = 0;
        bool culling = true;
        std::array<PassPrint, 15> passes;
    };
    // `before` hands on the copies of lists that did not change.
    void printFrame(const FramePlan& plan, const std::array<int, 4>& viewport, double viewW,
                    double viewH, bool layered, FramePrint& before, FramePrint& out) const;
    // The CPU copy of a list the model rebuilds while the view stands still
    // (the overlay series), or none; larger ones are not compared.
    std::pair<const void*, std::size_t> comparableCopy(Source src) const;
    static constexpr std::size_t kComparableBytes = std::size_t{4} << 20;
    // How this frame's print differs from the last one's in pixels.
    Damage changeSince(const FramePrint& before, const FramePrint& now) const;
    std::uint64_t sourceGeneration(Source src) const;
    std::array<FramePrint, 2> prints_{};
    int printNow_ = 0;
    Damage damage_;
    DamageStats damageStats_;
    // The frame's scissor while it is drawn in part; the cloud layer's own
    // scissored clears put it back.
    bool scissored_ = false;
    std::array<int, 4> scissor_{};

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
    int stretchUv_ = -1;
    unsigned stretchBuf_ = 0;
    bool stretchFailed_ = false;
    // Two layers: a shift copies the current one into the other.
    std::array<unsigned, 2> cloudFbo_{};
    std::array<unsigned, 2> cloudTex_{};
    int cloudCur_ = 0;
    int cloudW_ = 0;
    int cloudH_ = 0;
    // What the current layer's content was drawn for; `cloudValid_` false:
    // nothing yet.
    struct CloudKey {
        std::uint64_t generation = 0;
        std::size_t bubbleVertices = 0;
        double pxPerBar = 0, pxPerPrice = 0;
        float pad0 = 0, pad1 = 0;
        double viewW = 0, viewH = 0;
        int targetW = 0, targetH = 0, scale = 0;
        bool culling = true;
        // The same layer: the scales may differ by the rounding of the
        // price range's ends, far below a pixel across the layer.
        bool sameLayer(const CloudKey& o) const;
    };
    CloudKey cloudKey_;
    bool cloudValid_ = false;
    // Layer pixel of chart (0, 0): the grid's place, whole pixels.
    double cloudMx_ = 0, cloudMy_ = 0;
    CloudStats cloudStats_;
    std::vector<unsigned char> cloudTiles_;
    std::vector<float> stretchQuads_;
    // The view's marker draws, kept while the layer selects its own.
    std::vector<int> viewFirsts_;
    std::vector<int> viewCounts_;
    // Sub-ranges of a culled pass cut to a vertex range; kept for their
    // capacity.
    std::vector<int> rangeFirsts_;
    std::vector<int> rangeCounts_;

    int currentProgram_ = -1;
    // The context's driver is a software rasteriser.
    bool softwareRaster_ = false;
    using MultiDrawArrays = void(QOPENGLF_APIENTRYP)(GLenum, const GLint*, const GLsizei*,
                                                      GLsizei);
    MultiDrawArrays multiDrawArrays_ = nullptr;
};

}  // namespace velmora
