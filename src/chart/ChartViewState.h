#pragma once

// The chart renderer's CPU side: chart data, the visible window and price
// range, pan and zoom, and every piece of geometry the renderer draws, down to
// the per-frame pass plan. Nothing here touches a GPU; the GL renderer derives
// from this class (so `ChartRenderer::ChartVertex` and friends name the
// records below), uploads the buffers it is handed and draws the plan.
//
// Main thread only.

#include "chart/LineVertex.h"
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
        Float4 position;  // (x, y, 0, 1)
        Float4 color;     // straight RGBA

        friend bool operator==(const ChartVertex&, const ChartVertex&) = default;
    };

    struct MarkerVertex {
        Float4 center;  // (bar index, price, 0, 1)
        Float4 off;     // (ux, uy, radius in points, 0)
        Float4 color;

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
        std::vector<LineVertex> formingBorder;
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
        Ring,
    };
    static constexpr int kStaticSources = 8;

    struct Pass {
        int number = 0;  // 1 ... 15, back to front
        Pipeline pipeline = Pipeline::Main;
        Primitive primitive = Primitive::Triangles;
        Source source = Source::Ring;
        bool lineUniforms = false;  // which of the two uniform records applies
        Uniforms uniforms;
        LineUniforms lineUniformValues;
        std::size_t byteOffset = 0;  // into the ring slot, or 0 for a static buffer
        int count = 0;               // vertices
        // A ring pass's vertices, to be copied to byteOffset of the slot's
        // buffer before drawing (valid until the next frame is planned).
        const void* data = nullptr;
        std::size_t bytes = 0;
        bool skip = true;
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

    // A static vertex list with a generation that changes whenever its
    // content is replaced, so the GL side re-uploads only then.
    template <typename T>
    struct StaticBuffer {
        std::vector<T> verts;
        std::uint64_t generation = 0;
        int count() const { return static_cast<int>(verts.size()); }
    };

    using Clock = std::function<double()>;  // monotonic seconds

    explicit ChartViewState(Clock clock = {});
    virtual ~ChartViewState();
    ChartViewState(const ChartViewState&) = delete;
    ChartViewState& operator=(const ChartViewState&) = delete;

    // ---- Data in -----------------------------------------------------------

    // Each returns whether it asked for a redraw.
    bool setCandles(const std::vector<Candle>& candles, bool redraw = true);
    bool setRenderConfig(const RenderConfig& cfg, bool redraw = true);
    bool setSecStrikes(const std::vector<StrikeRow>& rows, double ratio, bool redraw = true);
    bool setBubbles(const std::vector<BubblePt>& bubbles, const std::vector<TrianglePt>& triangles,
                    bool redraw = true);
    void setPriceLineFrac(double frac);
    void setOverlayGeometry(const std::vector<LineVertex>& lines,
                            const std::vector<ChartVertex>& second,
                            const std::vector<LineVertex>& secondBorders);
    // The same without copying: the given lists are swapped in, and the
    // caller gets the previous ones back to refill (their capacity kept).
    void swapOverlayGeometry(std::vector<LineVertex>& lines, std::vector<ChartVertex>& second,
                             std::vector<LineVertex>& secondBorders);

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

    static void appendBodyOutline(std::vector<LineVertex>& out, double idx, double halfBody,
                                  double top, double bot, const Float4& color);
    static QString fmtFlow(double v);
    // pad0 (alpha) and pad1 (radius) of the marker pass for a candle xScale.
    static std::pair<float, float> markerZoomFactors(float xScale);
    static double panelWidth(double viewW);

    // Delivers queued viewport and label reports now (normally posted to the
    // event loop after the frame that made them).
    void deliverReports();

    // ---- Hooks -------------------------------------------------------------

    std::function<void()> redrawHook;  // asks the host view to draw again
    std::function<void(double, double, double, double)> onViewport;
    std::function<void(const std::vector<BarLabel>&)> onBarLabels;
    std::function<void()> onInteractionEnd;
    Perf* perf = nullptr;  // where frame timings go; none in tests

    // What the last frame cost, split for the benchmark program. The CPU
    // side fills the first two in planFrame, the GL side the rest.
    struct FrameCosts {
        double staticMs = 0;          // static geometry rebuilt this frame
        double geometryMs = 0;        // the rest of planning: per-frame geometry, passes
        double submitMs = 0;          // GL uploads, state and draw calls
        std::size_t uploadBytes = 0;  // buffer bytes handed to GL this frame
        int drawCalls = 0;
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
    StaticBuffer<LineVertex> candleBorder;
    StaticBuffer<ChartVertex> walls;  // line list
    StaticBuffer<MarkerVertex> markers;
    StaticBuffer<LineVertex> lineVerts;
    StaticBuffer<ChartVertex> second;
    StaticBuffer<LineVertex> secondBorder;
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
    UploadRing ring;
    static constexpr Float4 monoDownFill{1, 1, 1, 0.4f};
    double lastLabelPublish = -std::numeric_limits<double>::infinity();
    static constexpr double barLabelMinHeightPx = 10;

    const Geometry& geometry() const { return geo_; }
    const std::vector<BarLabel>& frameLabels() const { return labels_; }
    double now() const { return clock_(); }

    static constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

protected:
    void requestRedraw(bool redraw);
    void recordInput();

private:
    struct PanelFrame;
    struct BarSpec;
    struct WaveSpec;

    void visibleRange(std::size_t& i0, std::size_t& i1) const;
    void autoScale(std::size_t i0, std::size_t i1);
    void reportViewport();
    void formingBarStep(double viewW, double viewH);
    void panelStep(double viewW, double viewH);
    void reportLabels();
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

    Clock clock_;
    double priceLineFrac_ = kNaN;
    Geometry geo_;
    FramePlan plan_;
    std::vector<BarLabel> labels_;
    std::uint64_t frameStamp_ = 0;
    std::vector<std::size_t> order_, scratch_;
    std::vector<double> heights_;

    // Reports queued for the event loop; delivered in order.
    struct ViewportReport {
        double first, count, minP, maxP;
    };
    static constexpr std::size_t kMaxPendingReports = 64;
    std::vector<ViewportReport> pendingViewports_;
    std::vector<std::vector<BarLabel>> pendingLabels_;
    std::size_t pendingLabelCount_ = 0;
    bool deliveryPosted_ = false;
    QObject reportContext_;  // dropping it drops undelivered reports with the state

    // Strike texts are made once per strike; label lists then only share them.
    std::vector<std::pair<double, QString>> strikeTexts_;
};

}  // namespace velmora
