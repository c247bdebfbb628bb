#pragma once

// The flat layer over one pane's GPU chart: everything on the chart that is
// text or a tag rather than geometry. The price scale on the right (a 74-wide
// strip with tick prices and a tag at the last price), the time scale along
// the bottom, wall labels, the renderer's strike-bar texts, the bar countdown
// tag, session and support/resistance labels, the value pills at the newest
// point of the overlay series and the faint watermark. It keeps no chart
// state of its own: the pane hands it its inputs, it reads the pane's
// viewport, and every paint draws from those. The mouse passes through to the
// chart. Main thread only.
//
// The mapping and texts below are shared by the pane's other chart layers.

#include "feed/Records.h"
#include "shell/CachedPicture.h"
#include "shell/ChartWatermark.h"
#include "shell/CountdownTag.h"
#include "shell/LabelPlacement.h"
#include "shell/RepaintRoute.h"
#include "shell/TweenNumber.h"
#include "state/AppModel.h"  // PaneCompanions.h needs it complete
#include "state/GexConfig.h"
#include "state/PaneCompanions.h"

#include <QColor>
#include <QPointer>
#include <QRectF>
#include <QRegion>
#include <QTimer>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class QFontMetricsF;

namespace velmora {

class ChartOverlay : public QWidget {
    Q_OBJECT

public:
    static constexpr double kAxisWidth = 74;
    static constexpr double kWallFrame = 150;
    static constexpr double kBarLabelFrame = 170;
    static constexpr double kTagSpeed = 0.06;

    // What the pane hands over on each of its evaluations.
    struct Inputs {
        std::vector<Candle> candles;  // the displayed bars; bar index i is candles[i]
        std::vector<PriceLevel> levels;
        std::vector<OverlayLine> srLines;
        std::vector<OvPoint> vwapMain;
        std::vector<OvPoint> vwapNY;
        std::vector<OvColorPoint> hfLine;
        std::vector<OvCandle> secondCandles;
        QString secondSymbol;
        std::vector<OvPoint> vixLine;
        std::optional<double> vixSpot;
        int timeframe = 1;
        QString symbol;
        bool isStock = false;
        QString simRoot;  // empty while the simulator is off
        GexConfig config;
        // The renderer draws its strike column against the price axis.
        bool strikePanel = false;
        // A trade far from the last price that waits for confirmation.
        std::optional<double> heldPrice;

        friend bool operator==(const Inputs&, const Inputs&) = default;
    };

    // One session or support/resistance line placed for drawing.
    struct SRRender {
        double y = 0;
        double startX = 0;
        double endX = 0;
        bool dashed = false;
        std::optional<QString> label;  // only for lines that run to the newest bar
        double labelY = 0;             // may sit below y, clear of the label above

        friend bool operator==(const SRRender&, const SRRender&) = default;
    };

    struct Pill {
        QPointF anchor;
        QString text;
        QColor fill;
        QColor textColor;
    };

    struct TagColors {
        QColor background;
        QColor text;
    };

    // One label of the set placed next to the last price: where it stands,
    // where it asked to stand (a leader joins the two when it slid) and
    // whether it gave way altogether.
    struct LabelSpot {
        QRectF rect;
        double askedY = 0;
        bool shown = false;
        bool moved = false;
        // What the column label shows: its whole text where there is room,
        // else its name cut short before its price.
        QString text;
        // Stands over older candles (no room right of the newest ones):
        // drawn on a pad of the chart's background.
        bool overCandles = false;

        friend bool operator==(const LabelSpot&, const LabelSpot&) = default;
    };
    // A label that slid along the price axis points back at its price: a
    // short leader in `ink` from its price, just left of it, to its side.
    static void paintLeader(QPainter& p, const LabelSpot& spot, QColor ink);
    // The area that leader covers for a label standing at `rect` that asked
    // for `askedY`; empty where it did not slide.
    static QRectF leaderArea(const QRectF& rect, double askedY);
    // `text` within `room`: whole when it fits; else a "name · price" keeps
    // its price and cuts the name ("…"), down to the price alone; empty when
    // not even the price fits. A text without a price is cut at its end.
    static QString fitKeepingPrice(const QFontMetricsF& fm, const QString& text, double room);

    // Wall labels, session and support/resistance labels and value pills
    // placed as one set in price order, none over another and none under the
    // strike column or the price axis; strike-bar labels thinned where they
    // would run into their neighbours. Where there is room everything stands
    // where it asks.
    struct LabelLayout {
        double keepOutX = 0;       // the strike column's (or the axis's) left edge
        // Where the column labels (walls, session and levels) end: the
        // keep-out edge, or, where the newest candles leave no room right
        // of them, the start of the newest candles' last tenth of the width.
        double columnRight = 0;
        std::vector<Pill> pills;   // as pills() gives them
        std::vector<LabelSpot> pillSpots;
        std::vector<SRRender> srLines;  // as resolvedSRLines() gives them
        std::vector<LabelSpot> srSpots;
        std::vector<LabelSpot> wallSpots;  // one per level
        std::vector<bool> barLabelShown;   // one per bar label
        // The countdown tag, beside the newest bar at the last price, shows
        // only while it is clear of the strike column; it steps up or down,
        // in price order with the pills and the simulator's labels, out of
        // the way of the readout.
        bool countdownShown = false;
        QRectF countdownSpot;
        // The simulator's pill, leg labels and badges, one per label it
        // asked for: placed with the rest, each along its own line's price.
        std::vector<LabelSpot> simSpots;
        // The held-price tag in the price axis, placed with the last
        // price's tag, which stays on its price; not shown while nothing
        // is held.
        LabelSpot heldSpot;
    };

    // The value-pill colours.
    static QColor pillBrown();
    static QColor pillOrangeText();
    static QColor pillGold();
    static QColor pillPale();
    static QColor pillHFBlue();
    static QColor pillHFRed();
    static QColor pillTeal();

    explicit ChartOverlay(ViewportState& viewport, QWidget* parent = nullptr);
    ~ChartOverlay() override;

    // The pane's values as the overlay takes them.
    static Inputs inputsFor(const AppModel& model);
    // The same without the bars, levels and series: the few small values.
    static Inputs smallInputsFor(const AppModel& model);
    // Copies into `to` the fields smallInputsFor sets, each only when it
    // differs; whether any did.
    static bool takeSmallInputs(Inputs& to, const Inputs& small);
    // Repaints only when something differs.
    void setInputs(Inputs inputs);
    // Changes the inputs in place, for a pane that knows which groups of them
    // changed; `edit` returns whether it changed anything (then a repaint).
    // A change of the newest bar and of the overlay series alone (a trade
    // and the rebuild it brings) repaints only where the figures it moves
    // were and are: the last-price tag, the countdown tag, the value pills
    // that moved or changed their text, and labels that give way to them.
    void changeInputs(const std::function<bool(Inputs&)>& edit);
    // What the last changeInputs asked to repaint; empty when it asked for
    // nothing, the whole overlay when it could not say less.
    const QRegion& lastRepaintArea() const { return lastRepaintArea_; }
    // Every "the layers on the chart need repainting" of the overlay and the
    // layers it paints (simulator lines, pills, countdown) comes through
    // here, so where and when they are painted is decided in one place. An
    // empty area is the whole overlay.
    void requestRepaint(const QRect& area = QRect());
    void requestRepaint(const QRegion& area);
    // Where those repaints go: the pane routes them into its chart's frame.
    void setRepaintRoute(RepaintRoute::Fn route);
    const Inputs& inputs() const { return inputs_; }
    // Another chart opened: its tags and labels show their own figures at
    // once instead of easing over from the chart's before.
    void restartEases() {
        tweens_.clear();
        requestRepaint();
    }

    // ---- mapping, shared with the pane's other chart layers
    // Whether a viewport and height give anything to draw: a finite, non-empty
    // price range, a finite bar window, a positive height.
    static bool drawable(const Viewport& vp, double h);
    // minP at 95 % of the height, maxP at 5 %.
    static double yFor(double price, double h, const Viewport& vp);
    static double priceAt(double y, double h, const Viewport& vp);
    // 0 for an empty bar window.
    static double xForIndex(double index, double w, const Viewport& vp);
    static std::vector<double> priceTicks(double h, const Viewport& vp);
    static std::vector<int> timeTickIndices(double w, const Viewport& vp,
                                            const std::vector<Candle>& candles, int timeframe);
    static TagColors tagColors(const QString& candleTheme, const Candle& last);
    static std::vector<SRRender> resolvedSRLines(double w, double h, const Viewport& vp,
                                                 const Inputs& in);
    // The pills that get drawn, in drawing order.
    static std::vector<Pill> pills(double w, double h, const Viewport& vp, const Inputs& in);
    static QString wallText(const PriceLevel& level, bool lineRates);
    // The label set of one paint; `countdown` is the countdown tag's
    // rectangle, empty when it is not shown. `foreign` labels only block;
    // the `simulator`'s ask to stand where it would draw them (each centred
    // on its line) and are placed with the set.
    static LabelLayout placeLabels(double w, double h, const Viewport& vp, const Inputs& in,
                                   const std::vector<BarLabel>& barLabels, const QRectF& countdown,
                                   const std::vector<QRectF>& foreign = {},
                                   const std::vector<QRectF>& simulator = {});
    // How far the strike column reaches left of the price axis.
    static double strikePanelWidth(double w);

    // ---- texts
    static QString fmtPrice(double price);
    static QString fmtHFPill(double v);
    // "HH:mm" in the machine's time zone.
    static QString tf(std::int64_t epochSeconds);

    // Paints every layer over an area of `size`, as a paint of the widget
    // does; `now` is on TweenTicker's clock. The layers that a pan leaves as
    // they are (the watermark, the price axis, the session, level and wall
    // labels while they stay put) are copied from pictures kept from an
    // earlier paint where a copy shows the same pixels; `cached` false draws
    // every layer anew (to measure what the pictures save).
    void paintOverlay(QPainter& p, QSizeF size, double now, bool cached = true);

    // The simulator's place between the last-price tag and the bar labels,
    // drawn while the simulator is on and repainted every 0.1 s then.
    using Layer = std::function<void(QPainter& p, QSizeF size)>;
    void setSimulatorLayer(Layer layer) { simLayer_ = std::move(layer); }
    // Asked at each of those 0.1 s refreshes: whether anything the layer
    // shows changed since it was drawn. None: every refresh repaints.
    void setSimulatorChanged(std::function<bool()> changed) { simChanged_ = std::move(changed); }
    bool simulatorRefreshing() const { return simTimer_.isActive(); }

    // Labels that other layers draw over the chart: the readout box, which
    // the overlay's own labels keep clear of, and the simulator's pill, legs
    // and badges, where they ask to stand, placed with the overlay's labels
    // (the layer draws them at simulatorSpots()). One source per kind; none:
    // nothing to keep clear of.
    enum class Foreign { simulator, readout };
    using LabelRects = std::function<std::vector<QRectF>(QSizeF size)>;
    void setForeignLabels(Foreign kind, LabelRects rects) {
        foreign_[std::size_t(kind)] = std::move(rects);
    }

    // For tests: the countdown's clock (epoch seconds) and market hours.
    std::function<double()> wallClock;
    CountdownTag::MarketOpen marketOpen;
    bool countdownTicking() const { return countdownTimer_.isActive(); }
    // Where the countdown tag asks to stand, and where it was drawn.
    QRectF countdownRect() const { return countdownRect_; }
    QRectF countdownDrawn() const { return countdownDrawn_; }
    // Where the held-price tag was last painted; empty while none is held.
    // It stands at its price (at the axis's end on its side while the price
    // is off the scale), moved apart from the last price's tag as the label
    // set moves its labels: past it on the side of its price, or on the
    // other where the pane's edge leaves no room on that one. The
    // simulator's ruler tags keep clear of it.
    QRectF heldTagRect() const { return heldTagRect_; }
    // Where the paint under way (or the last one) placed the simulator's
    // labels, one per rect its source gave.
    const std::vector<LabelSpot>& simulatorSpots() const { return simSpots_; }
    // The label set as the last paint placed it, for the tests.
    const LabelLayout& drawnLabels() const { return drawnLabels_; }
    // The viewport the last paint drew; none before the first.
    std::optional<Viewport> paintedViewport() const {
        return painted_.valid ? std::optional<Viewport>(painted_.vp) : std::nullopt;
    }
    // The held-price tag's frame and text.
    static QColor heldAmber();
    const ChartWatermark& watermark() const { return watermark_; }
    // For tests: how many times each kept picture was drawn.
    struct KeptRenders {
        int axis = 0;
        int sessionLabels = 0;
        int wallLabels = 0;
        int barLabels = 0;
    };
    KeptRenders keptRenders() const {
        return {axisPicture_.renders(), srPicture_.renders(), wallPicture_.renders(),
                barLabelsPicture_.renders()};
    }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void syncCountdownTimer();
    // The last-price tag's rectangle for a close, or an empty one when it is
    // off the scale.
    static QRectF lastTagRect(double close, double w, double h, const Viewport& vp);
    // The price axis's tags of the label set: the last price's (fixed) and
    // the held price's asking for its price; `heldAt` is the index of the
    // held one, none while nothing is held.
    struct AxisTags {
        std::vector<LabelPlacement::Label> labels;
        std::optional<std::size_t> heldAt;
        double heldY = 0;  // the held price's y, off the area when off the scale
    };
    static AxisTags axisTags(const Inputs& in, double w, double h, const Viewport& vp);
    // Where a change of the newest bar and the series' newest points alone
    // changes the overlay, or none when that cannot be told without
    // painting it whole.
    std::optional<QRegion> newestBarArea() const;
    // Whole pixels a value pill placed at `spot` covers, its arrow and
    // smoothing included; empty when it is not shown.
    static QRect pillArea(const Pill& pill, const LabelSpot& spot);

    // The price axis depends on the size and the price range only.
    struct AxisKey {
        double w = 0;
        double h = 0;
        double minP = 0;
        double maxP = 0;
        friend bool operator==(const AxisKey&, const AxisKey&) = default;
    };
    // A column of labels as placed, with what they are drawn with.
    struct LabelsKey {
        QSizeF size;
        double opacity = 1;
        std::vector<LabelSpot> spots;
        friend bool operator==(const LabelsKey&, const LabelsKey&) = default;
    };
    // A strike-bar label as drawn: its text from the baseline's start, over
    // its pad.
    struct DrawnBarLabel {
        QString text;
        QPointF at;
        QRectF pad;
        double fontSize = 0;
        QRgb ink = 0;
        friend bool operator==(const DrawnBarLabel&, const DrawnBarLabel&) = default;
    };
    struct BarLabelsKey {
        QSizeF size;
        std::vector<DrawnBarLabel> labels;
        friend bool operator==(const BarLabelsKey&, const BarLabelsKey&) = default;
    };

    QPointer<ViewportState> viewport_;
    RepaintRoute route_;
    Inputs inputs_;
    ChartWatermark watermark_;
    TweenSet tweens_;
    Layer simLayer_;
    std::array<LabelRects, 2> foreign_;
    std::function<bool()> simChanged_;
    QTimer simTimer_;
    QTimer countdownTimer_;
    QRectF countdownRect_;   // where the tag asks to stand; empty while none is shown
    QRectF countdownDrawn_;  // where it was drawn
    QString countdownShown_;  // its text as drawn
    // The countdown's text now, by wallClock or this machine's clock.
    QString countdownText() const;
    QRectF heldTagRect_;
    LabelLayout drawnLabels_;
    // What the last paint was of: its size, viewport, last-price tag and the
    // other layers' labels it kept clear of.
    struct Painted {
        bool valid = false;
        QSizeF size;
        Viewport vp;
        QRectF lastTag;
        QRectF countdownLeader;
        std::vector<QRectF> foreign;
        std::vector<QRectF> simulator;
    };
    Painted painted_;
    std::vector<LabelSpot> simSpots_;
    // The inputs before an edit, without the bars (kept for its capacity).
    Inputs beforeEdit_;
    QRegion lastRepaintArea_;
    // The label columns stand by the newest bar and move with it while it
    // is in view: a picture of them is made once they stand still.
    KeyedPicture<AxisKey> axisPicture_;
    KeyedPicture<LabelsKey> srPicture_{Qt::transparent, KeyedPicture<LabelsKey>::Make::whenStill};
    KeyedPicture<LabelsKey> wallPicture_{Qt::transparent, KeyedPicture<LabelsKey>::Make::whenStill};
    // The strike column's labels stand still through a pan but ease to new
    // figures when the data change.
    KeyedPicture<BarLabelsKey> barLabelsPicture_{Qt::transparent,
                                                 KeyedPicture<BarLabelsKey>::Make::whenStill};
};

}  // namespace velmora
