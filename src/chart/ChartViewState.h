#pragma once

// The chart renderer's CPU side: chart data, the visible window and price
// range, pan and zoom, and every piece of geometry the renderer draws, down to
// the per-frame pass plan. Nothing here touches a GPU; the GL renderer derives
// from this class (so `ChartRenderer::ChartVertex` and friends name the
// records below), uploads the buffers it is handed and draws the plan.
//
// Main thread only.

#include "chart/GpuRecords.h"
#include "chart/UploadRing.h"
#include "feed/Records.h"

#include <QObject>
#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

namespace velmora {

class Perf;

// Matches the shader-side uniform record of the line and marker pipelines: the
// chart uniforms, the view size in points and two pipeline-specific factors.
struct LineUniforms {
    float xScale = 1;
    float xOffset = 0;
    float yScale = 1;
    float yOffset = 0;
    float viewW = 0;
    float viewH = 0;
    float pad0 = 0;
    float pad1 = 0;

    friend bool operator==(const LineUniforms&, const LineUniforms&) = default;
};
static_assert(sizeof(LineUniforms) == 32);

class ChartViewState {
public:
    // ---- GPU records -------------------------------------------------------

    struct ChartVertex {
        Float2 position;
        Rgba8 color;  // straight RGBA

        friend bool operator==(const ChartVertex&, const ChartVertex&) = default;
    };

    struct MarkerVertex {
        Float2 center;  // (bar index, price)
        Float3 off;     // (ux, uy, size in points; negative for a triangle)
        Rgba8 color;

        friend bool operator==(const MarkerVertex&, const MarkerVertex&) = default;
    };

    struct Uniforms {
        float xScale = 1;
        float xOffset = 0;
        float yScale = 1;
        float yOffset = 0;

        friend bool operator==(const Uniforms&, const Uniforms&) = default;
    };

    struct RenderConfig {
        QString candleTheme = QStringLiteral("mono");
        bool gexEnabled = true;
        bool gexLabels = true;
        bool dexEnabled = false;
        bool dexLabels = false;
        float gexOpacity = 0.62f;
        bool bubblesEnabled = true;
        float bubbleOpacity = 1.0f;
        Float4 bubblePos{0.149f, 0.651f, 0.604f, 1};
        Float4 bubbleNeg{0.937f, 0.325f, 0.314f, 1};
        bool trianglesEnabled = true;
        float triangleOpacity = 1.0f;
        Float4 hfCall{0, 0.737f, 0.831f, 1};
        Float4 hfPut{1, 0.478f, 0, 1};
        bool waveEnabled = true;
        QString waveMode = QStringLiteral("separated");
        float waveOpacity = 0.52f;
        bool wallsEnabled = true;
        bool oiEnabled = false;
        float oiOpacity = 0.4f;
        double initialCandles = 150;

        friend bool operator==(const RenderConfig&, const RenderConfig&) = default;
    };

    // Animated state of one strike bar: length and centre in view points.
    struct BarDisp {
        double w = 0;
        double py = 0;
        double net = 0;

        friend bool operator==(const BarDisp&, const BarDisp&) = default;
    };

    // Animated state of one wave point, in view points.
    struct WaveDisp {
        double x = 0;
        double py = 0;

        friend bool operator==(const WaveDisp&, const WaveDisp&) = default;
    };

    // The per-frame geometry. Kept by the state and refilled each frame, so
    // its lists keep their capacity.
    struct Geometry {
        std::vector<ChartVertex> priceLine;  // line list
        std::vector<ChartVertex> formingTris;
        std::vector<LineSegment> formingBorder;
        std::vector<ChartVertex> formingWicks;
        Uniforms candleUniforms;
        std::vector<ChartVertex> edgeTris;    // clip space
        std::vector<ChartVertex> waveFill;    // clip space
        std::vector<ChartVertex> waveStroke;  // line list; strokes go into waveFill
        Uniforms edgeUniforms;
        bool animating = false;

        void clear();
    };

    // ---- Pass plan ---------------------------------------------------------

    enum class Pipeline { Main, Line, Marker };
    enum class Primitive { Triangles, Lines };
    // Where a pass reads its vertices: a static buffer the GL side keeps per
    // kind (re-uploaded when its generation changes) or this frame's ring.
    enum class Source {
        Markers,
        Walls,
        OverlayLines,
        Second,
        SecondBorder,
        CandleTris,
        CandleWicks,
        CandleBorder,
        // The right-edge panel's lists, kept on the GPU between the frames
        // that rebuild them.
        PanelWaves,
        PanelBars,
        Ring,
    };
    static constexpr int kStaticSources = 10;

    struct Pass {
        int number = 0;  // 1 ... 15, back to front
        Pipeline pipeline = Pipeline::Main;
        Primitive primitive = Primitive::Triangles;
        Source source = Source::Ring;
        bool lineUniforms = false;  // which of the two uniform records applies
        Uniforms uniforms;
        LineUniforms lineUniformValues;
        std::size_t byteOffset = 0;  // into the ring slot, or 0 for a static buffer
        int count = 0;               // vertices drawn (six per line segment)
        // A ring pass's records, to be copied to byteOffset of the slot's
        // buffer before drawing (valid until the next frame is planned).
        const void* data = nullptr;
        std::size_t bytes = 0;
        bool skip = true;
        // A static pass drawn only where it can reach the view: drawCount
        // sub-ranges (first vertex, vertex count) of its buffer, possibly
        // none. Without them the whole buffer is drawn.
        const int* firsts = nullptr;
        const int* counts = nullptr;
        int drawCount = 0;
    };

    struct FramePlan {
        bool clearOnly = true;  // no candles or no main pipeline: clear and present
        std::array<Pass, 15> passes{};
        int ringSlot = 0;
        std::size_t ringCapacity = 0;      // the slot's buffer must be at least this long
        std::uint64_t ringGeneration = 0;  // changes when the slot's buffer must be replaced
        std::size_t ringBytes = 0;         // bytes of the slot used this frame
        bool requestRedraw = false;        // something is still easing
    };

    struct Pipelines {
        bool main = true;
        bool line = true;
        bool marker = true;
    };

    // Where the units of a static list (a candle's vertices, a ribbon
    // segment, a marker triangle) lie on the time axis, so that a frame draws
    // only the units that can reach the view. Units are grouped into runs
    // whose units advance in time (a series, a dash pattern); within a run the
    // running maximum of the units' right ends and the running minimum (from
    // the back) of their left ends are both ordered, so a binary search finds
    // the first unit that can reach the view's left edge and the last one that
    // can reach its right edge, whatever the order inside the run.
    struct CullIndex {
        struct Run {
            std::size_t firstUnit = 0;
            std::size_t units = 0;
        };
        int unitVerts = 1;  // vertices drawn per unit
        // How far a vertex may be drawn from its x, in points (half a line's
        // width, a marker's radius).
        float reachPts = 0;
        std::vector<Run> runs;
        std::vector<float> hiPrefix;  // per unit
        std::vector<float> loSuffix;  // per unit
        // Each unit's reach in price (its records' y, without the reach in
        // points): a frame drawn only in a few rows skips the units above
        // and below them.
        std::vector<float> yLo;
        std::vector<float> yHi;
        // This frame's draws (first vertex, vertex count), at most one per run.
        std::vector<int> firsts;
        std::vector<int> counts;
        // A box's draws: as many as the box cuts the runs into.
        std::vector<int> boxFirsts;
        std::vector<int> boxCounts;
        std::uint64_t indexed = ~std::uint64_t{0};  // the list generation indexed
        bool usable = false;                         // false: draw the list whole

        // Selects the units that can reach [lo, hi] (bars); returns the number
        // of draws.
        int select(double lo, double hi);
        // Selects the units that can reach bars [lo, hi] and prices
        // [priceLo, priceHi] into boxFirsts / boxCounts; returns the number
        // of draws.
        int selectBox(double lo, double hi, double priceLo, double priceHi);
        void clear();
    };

    // A static list of vertices (or line segments) with a generation that
    // changes whenever its content is replaced, so the GL side re-uploads only
    // then.
    //
    // Once the GL side holds a generation it drops this CPU copy (one copy of
    // every record: the driver's); the count and the index stay. Whatever
    // builds the list again refills `verts` and bumps the generation.
    template <typename T>
    struct StaticBuffer {
        std::vector<T> verts;
        std::uint64_t generation = 0;
        CullIndex cull;

        bool released() const { return generation == releasedGeneration_ && verts.empty(); }
        int count() const {
            return released() ? releasedCount_ : static_cast<int>(verts.size());
        }
        void releaseCopy() { heldByGpu(count()); }
        // This generation's `n` records were written straight to the GPU.
        void heldByGpu(int n) {
            releasedCount_ = n;
            releasedGeneration_ = generation;
            std::vector<T>().swap(verts);
        }
        // The copy is back (read from the GPU before its buffer goes).
        void restoreCopy(std::vector<T> from) {
            verts = std::move(from);
            releasedGeneration_ = ~std::uint64_t{0};
        }

    private:
        std::uint64_t releasedGeneration_ = ~std::uint64_t{0};
        int releasedCount_ = 0;
    };

    using Clock = std::function<double()>;  // monotonic seconds

    explicit ChartViewState(Clock clock = {});
    virtual ~ChartViewState();
    ChartViewState(const ChartViewState&) = delete;
    ChartViewState& operator=(const ChartViewState&) = delete;

    // ---- Data in -----------------------------------------------------------

    // Each returns whether it asked for a redraw.
    bool setCandles(const std::vector<Candle>& candles, bool redraw = true);
    // The same for a list that, since the last one, changed only in its
    // newest bars (the last two, and at most one more bar): only those are
    // copied, whatever the length of the history.
    bool setNewestCandles(const std::vector<Candle>& candles, bool redraw = true);
    bool setRenderConfig(const RenderConfig& cfg, bool redraw = true);
    bool setSecStrikes(const std::vector<StrikeRow>& rows, double ratio, bool redraw = true);
    bool setBubbles(const std::vector<BubblePt>& bubbles, const std::vector<TrianglePt>& triangles,
                    bool redraw = true);
    void setPriceLineFrac(double frac);
    void setOverlayGeometry(const std::vector<LineSegment>& lines,
                            const std::vector<ChartVertex>& second,
                            const std::vector<LineSegment>& secondBorders);
    // The same without copying: the lists are moved in.
    void setOverlayGeometry(std::vector<LineSegment>&& lines, std::vector<ChartVertex>&& second,
                            std::vector<LineSegment>&& secondBorders);
    // The same without copying: the given lists are swapped in, and the
    // caller gets the previous ones back to refill (their capacity kept).
    void swapOverlayGeometry(std::vector<LineSegment>& lines, std::vector<ChartVertex>& second,
                             std::vector<LineSegment>& secondBorders);

    // Host-written fields with their side effects.
    void setLevels(const std::vector<PriceLevel>& levels);
    void setEtfRatio(double ratio);  // only finite non-zero values are taken

    // ---- Input -------------------------------------------------------------

    void pan(double byCandles, bool redraw = true);
    void panByPrice(double dyPixels, double viewHeight, bool redraw = true);
    void zoom(double factor, bool redraw = true);
    void zoomPrice(double factor, bool redraw = true);
    // The mirror operations always redraw.
    void mirrorView(double first, double count);
    void mirrorViewRel(double gapRight, double count);
    void mirrorPrice(double minP, double maxP);

    double rightEdgeFirst() const;
    QString benchDataSummary() const;

    // ---- Frame -------------------------------------------------------------

    // Start of a frame: reports the input latency. Returns the frame's start
    // time for the caller's own frame timing.
    double beginFrame();
    // The CPU part of one drawn frame: advances the ring, eases, rebuilds dirty
    // static geometry, builds the per-frame geometry and lays out the passes.
    const FramePlan& planFrame(double viewW, double viewH, Pipelines pipelines);
    const Geometry& buildGeometry(double viewW, double viewH);
    void updateEasing();

    void rebuildCandleGeometry();
    void rebuildWallGeometry();
    void rebuildMarkers();
    int currentSessionStartIndex() const;

    static void appendBodyOutline(std::vector<LineSegment>& out, double idx, double halfBody,
                                  double top, double bot, Rgba8 color);
    // The same four ribbon segments written at `out`.
    static void writeBodyOutline(LineSegment*& out, double idx, double halfBody, double top,
                                 double bot, Rgba8 color);
    static QString fmtFlow(double v);
    // pad0 (alpha) and pad1 (radius) of the marker pass for a candle xScale.
    static std::pair<float, float> markerZoomFactors(float xScale);
    static double panelWidth(double viewW);

    // Narrows the static passes of the plan planFrame made last to what can
    // reach a part of the view, [x0, x1] x [y0, y1] in clip space: a frame
    // that draws only there submits only that.
    void cullPlanTo(double viewW, double viewH, double x0, double x1, double y0, double y1);

    // Delivers queued viewport and label reports now (normally posted to the
    // event loop after the frame that made them).
    void deliverReports();
    // The chart now shows another instrument (or none): reports queued for
    // the old one are dropped, and the next frame with candles reports its
    // viewport and labels even when they equal the last ones reported.
    void forgetReports();

    // ---- Hooks -------------------------------------------------------------

    std::function<void()> redrawHook;  // asks the host view to draw again
    std::function<void(double, double, double, double)> onViewport;
    std::function<void(const std::vector<BarLabel>&)> onBarLabels;
    std::function<void()> onInteractionEnd;
    Perf* perf = nullptr;  // where frame timings go; none in tests
    // Static passes draw only what can reach the view, and the strike panel
    // builds only the strikes that reach it. Off only to compare pictures
    // against drawing everything.
    bool culling = true;

    // What the last frame cost, split for the benchmark program. The CPU
    // side fills the first two in planFrame, the GL side the rest.
    struct FrameCosts {
        double staticMs = 0;          // static geometry rebuilt this frame
        double geometryMs = 0;        // the rest of planning: per-frame geometry, passes
        double submitMs = 0;          // GL uploads, state and draw calls
        std::size_t uploadBytes = 0;  // buffer bytes handed to GL this frame
        int drawCalls = 0;
        std::size_t drawnVertices = 0;  // vertices submitted by the passes
        double gpuMs = -1;  // GPU time of an earlier frame that came back; -1: none
    };
    FrameCosts frameCosts;

    // ---- State (names as the renderer's readers know them) -----------------

    std::vector<Candle> candles;
    std::vector<PriceLevel> levels;
    std::vector<StrikeRow> strikes;
    double etfRatio = 1;
    std::optional<double> flipStrike;
    std::vector<BubblePt> bubblePts;
    std::vector<TrianglePt> trianglePts;
    bool interacting = false;

    StaticBuffer<ChartVertex> candleTris;
    StaticBuffer<ChartVertex> candleWicks;
    StaticBuffer<LineSegment> candleBorder;
    StaticBuffer<ChartVertex> walls;  // line list
    StaticBuffer<MarkerVertex> markers;
    // The bubbles come first in `markers`: this many vertices, then the
    // triangles.
    std::size_t markerBubbleVertices = 0;
    // Their quads' area in points squared at a marker zoom of 1.
    double markerBubbleArea = 0;
    // Each bubble's centre (chart space) and radius (points), in the order of
    // `markers`: where the clouds can show, without reading the GPU's copy.
    struct CloudDisk {
        float x = 0, y = 0, r = 0;
    };
    std::vector<CloudDisk> markerClouds;
    StaticBuffer<LineSegment> lineVerts;
    StaticBuffer<ChartVertex> second;
    StaticBuffer<LineSegment> secondBorder;
    bool staticDirty = true;
    bool wallsDirty = true;
    bool markersDirty = true;

    double dispClose = kNaN;
    double dispHigh = kNaN;
    double dispLow = kNaN;
    static constexpr double candleLerp = 0.3;
    double firstVisible = 0;
    double visibleCount = 120;
    bool followLive = true;
    static constexpr double barHMaxPx = 20;
    static constexpr double barHMinPx = 2;
    static constexpr double barFillFactor = 0.8;
    static constexpr double priceAxisPadPx = 74;
    RenderConfig renderCfg;

    // Strike-keyed animation maps, kept sorted by strike.
    template <typename D>
    struct DispEntry {
        double strike = 0;
        D disp;
        std::uint64_t seen = 0;  // frame stamp of the last frame that saw it
        double frameNet = 0;     // the net HF wave's figure this frame
        std::uint64_t netStamp = 0;
    };
    using BarMap = std::vector<DispEntry<BarDisp>>;
    using WaveMap = std::vector<DispEntry<WaveDisp>>;
    BarMap gexDisp, dexDisp, secDisp;
    WaveMap hfCallDisp, hfPutDisp, oiCallDisp, oiPutDisp;

    static constexpr double lerpX = 0.25;
    static constexpr double lerpY = 0.2;
    static constexpr double pixelSettle = 0.5;
    double alphaX = 0.25;
    double alphaY = 0.2;
    double alphaClose = 0.3;
    double lastAnimTime = 0;
    bool snapLerps = false;
    static constexpr Float4 priceLineColor{1, 1, 1, 0.38f};
    double lastViewW = 1400;
    int sessionHHMM = 1800;
    double lastMin = kNaN, lastMax = kNaN, lastFirst = kNaN, lastCount = kNaN;
    std::vector<BarLabel> lastBarLabels;
    bool autoY = true;
    double yMinManual = 0;
    double yMaxManual = 1;
    double priceLineFrac() const { return priceLineFrac_; }
    std::vector<StrikeRow> secStrikes;
    double secRatio = 1;
    std::optional<double> inputAt;
    // When a pan or zoom (of this pane's user, or mirrored from the other
    // pane) last moved the view, on the state's clock.
    double lastInputAt = -std::numeric_limits<double>::infinity();
    // When the host's frame that draws next began (its beat), on the steady
    // clock; negative: the host does not say, the draw's own start counts.
    // The performance counters space frames by it.
    double frameStartedAt = -1;
    UploadRing ring;
    static constexpr Float4 monoDownFill{1, 1, 1, 0.4f};
    double lastLabelPublish = -std::numeric_limits<double>::infinity();
    static constexpr double barLabelMinHeightPx = 10;

    // Bumped whenever the right-edge panel's lists (geometry().edgeTris and
    // waveFill) are rebuilt; the GL side uploads them only then.
    std::uint64_t panelGeneration = 0;

    const Geometry& geometry() const { return geo_; }
    const std::vector<BarLabel>& frameLabels() const { return labels_; }
    double now() const { return clock_(); }

    static constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

protected:
    void requestRedraw(bool redraw);
    void recordInput();

    // Where a static list that is being rebuilt gets written: storage for
    // `bytes` bytes that the GPU will draw from as it is, holding `generation`
    // of the list, or none (then it is written to the list's CPU copy, to be
    // uploaded later). The GL side hands out its buffer, so the vertices are
    // written once, where they are drawn. unmapStatic ends the writing and
    // says whether the GPU kept what was written.
    virtual void* mapStatic(Source, std::size_t /*bytes*/, std::uint64_t /*generation*/) {
        return nullptr;
    }
    virtual bool unmapStatic(Source) { return true; }

private:
    bool setCandles(const std::vector<Candle>& candles, bool redraw, bool newestOnly);
    struct PanelFrame;
    struct BarSpec;
    struct WaveSpec;

    void visibleRange(std::size_t& i0, std::size_t& i1) const;
    void autoScale(std::size_t i0, std::size_t i1);
    void reportViewport();
    void formingBarStep(double viewW, double viewH);
    bool panelStep(double viewW, double viewH);
    bool panelUnchanged(double viewW, double viewH) const;
    void keepPanelInputs(double viewW, double viewH);
    void clearPanel();
    void reportLabels();
    void indexStatics();
    // Start and end of rebuilding a static list of `count` vertices: returns
    // where to write them; the end indexes what was written. False when the
    // written vertices were lost and the list must be built again.
    template <typename T>
    T* beginStatic(StaticBuffer<T>& buf, Source src, std::size_t count);
    template <typename T>
    bool endStatic(StaticBuffer<T>& buf, Source src, const T* written, std::size_t count);
    void cullPass(Pass& p, CullIndex& index, double viewW);
    void cullPassToBox(Pass& p, CullIndex& index, const Uniforms& u, double viewW, double viewH,
                       double clipX0, double clipX1, double clipY0, double clipY1);
    bool steppedBars(BarMap& map, const std::vector<StrikeRow>& rows, const BarSpec& spec,
                     const PanelFrame& f);
    bool steppedWaves(const PanelFrame& f);
    bool steppedWave(WaveMap& map, const std::vector<StrikeRow>& rows, const WaveSpec& spec,
                     double maxM, const PanelFrame& f);
    bool steppedNetWave(double maxHf, const PanelFrame& f);
    void postReports();
    const QString& strikeText(double strike);
    template <typename Map>
    void sortByPy(const Map& map);

    // What the right-edge panel was last built from. A frame with the same
    // inputs after a frame that was not easing would build the same lists,
    // so it keeps them (and their buffers keep their contents).
    struct PanelInputs {
        double w = 0, h = 0;
        float yScale = 0, yOffset = 0;
        double etfRatio = 0, secRatio = 0;
        std::optional<double> flip;
        bool culling = true;
        friend bool operator==(const PanelInputs&, const PanelInputs&) = default;
    };
    bool panelBuilt_ = false;
    bool panelAnimating_ = false;
    PanelInputs panelInputs_;
    std::vector<StrikeRow> panelStrikes_, panelSecStrikes_;
    RenderConfig panelCfg_;

    Clock clock_;
    double priceLineFrac_ = kNaN;
    Geometry geo_;
    FramePlan plan_;
    std::vector<BarLabel> labels_;
    std::uint64_t frameStamp_ = 0;
    std::vector<std::size_t> order_, scratch_;
    std::vector<double> heights_;

    // Reports queued for the event loop; delivered in order.
    // Each report carries the epoch it was made in; forgetReports() starts a
    // new one, and a report of an older epoch is never delivered.
    struct ViewportReport {
        double first, count, minP, maxP;
        std::uint64_t epoch;
    };
    struct LabelReport {
        std::uint64_t epoch = 0;
        std::vector<BarLabel> labels;
    };
    std::uint64_t reportEpoch_ = 0;
    static constexpr std::size_t kMaxPendingReports = 64;
    std::vector<ViewportReport> pendingViewports_;
    std::vector<LabelReport> pendingLabels_;
    std::size_t pendingLabelCount_ = 0;
    bool deliveryPosted_ = false;
    QObject reportContext_;  // dropping it drops undelivered reports with the state

    // Strike texts are made once per strike; label lists then only share them.
    std::vector<std::pair<double, QString>> strikeTexts_;
};

// The records are the GPU's view of memory: strides and member offsets are
// what the vertex layouts bind.
static_assert(sizeof(ChartViewState::ChartVertex) == 12);
static_assert(offsetof(ChartViewState::ChartVertex, color) == 8);
static_assert(sizeof(ChartViewState::MarkerVertex) == 24);
static_assert(offsetof(ChartViewState::MarkerVertex, off) == 8 &&
              offsetof(ChartViewState::MarkerVertex, color) == 20);
static_assert(sizeof(ChartViewState::Uniforms) == 16);

}  // namespace velmora
