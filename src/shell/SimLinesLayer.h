#pragma once

// The simulator on the chart: a dashed line with a badge for every working
// order of the chart's root, the position line with its pill, faint legs
// where a pending bracketed entry's stop-loss and take-profit will go, and
// price tags for the orders and the position on the price ruler. It fills
// the chart overlay's simulator place and only draws: its labels stand where
// the overlay's label set places them, and the chart view takes the clicks
// on the "✕" where they were drawn (drawnBadges, drawnPillClose). Main
// thread only.

#include "feed/Records.h"
#include "shell/SimEntryPill.h"
#include "shell/TweenNumber.h"
#include "sim/SimEngine.h"
#include "state/AppModel.h"  // PaneCompanions.h needs it complete
#include "state/PaneCompanions.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>
#include <vector>

class QPainter;

namespace velmora {

class ChartOverlay;

class SimLinesLayer : public QObject {
    Q_OBJECT

public:
    static constexpr double kTagGap = 17;
    static constexpr double kBadgeHeight = 18;
    static constexpr double kSpeed = 0.05;

    static QColor teal();
    static QColor red();
    static QColor blue();

    // A projected stop-loss or take-profit leg.
    struct Leg {
        double y = 0;
        QColor color;
        QString label;  // "SL" or "TP"
    };
    struct PositionLine {
        double y = 0;
        int qty = 0;
    };
    struct OrderLine {
        QUuid id;
        double y = 0;
        QColor color;
        QString kind;  // "SL", "TP", "BUY" or "SELL"
        int qty = 0;
        std::optional<double> pnl;  // only for "SL" and "TP" with a position
    };
    struct RulerTag {
        QString id;  // the order's id, or "entry"
        double px = 0;
        QColor bg;
        QColor fg;
        double y = 0;
    };
    // One rebuild from the engine.
    struct Scene {
        std::vector<Leg> legs;
        std::optional<PositionLine> position;
        std::vector<OrderLine> orders;
        std::vector<RulerTag> tags;
    };

    // A line the trader drags: it stands at `price` until the drag is let
    // go, while the order keeps its own. `leg` names a pending entry's
    // projected leg ("SL" or "TP"); empty, the order's own line.
    struct DragPreview {
        QUuid id;
        QString leg;
        double price = 0;
        bool operator==(const DragPreview&) const = default;
    };

    // Installs itself in the overlay's simulator place; repaints the overlay
    // when the engine publishes a change.
    SimLinesLayer(ChartOverlay& overlay, SimEngine& engine, ViewportState& viewport,
                  QObject* parent = nullptr);
    ~SimLinesLayer() override;

    // The anchor in a chart without candles; anchorX is the one drawn.
    static double badgeX(double w);
    // Where the pill and the badges ask to end on the right: with the
    // newest of `candleCount` candles at its place in the view.
    static double anchorX(double w, const Viewport& vp, std::size_t candleCount);
    static Scene simLinesView(const SimEngine& engine, const QString& root, const Viewport& vp,
                              double w, double h,
                              const std::optional<DragPreview>& drag = std::nullopt);
    // Sorted and pushed apart; `candles` gives the last price they keep
    // clear of, `held` the held-price tag (ChartOverlay::heldTagRect),
    // empty while none is held.
    static std::vector<RulerTag> simRulerTags(
        const SimEngine& engine, const QString& root, const std::vector<Candle>& candles,
        const Viewport& vp, double h, const QRectF& held = QRectF(),
        const std::optional<DragPreview>& drag = std::nullopt);
    static QString pnlText(double v, const QString& sym) { return SimEntryPill::pnlText(v, sym); }
    // The root's tick (0.25 without a spec), halves away from zero.
    static QString tagText(double v, const QString& root);

    void paint(QPainter& p, QSizeF size, double now);
    // The line being dragged, or none; repaints when it changes.
    void setDragPreview(const std::optional<DragPreview>& drag);
    const std::optional<DragPreview>& dragPreview() const { return drag_; }
    // Where the layer's labels (pill, leg labels, badges) ask to stand over
    // an area of `size`, with the figures they ease to, in the order of
    // asked(): the overlay places them with its own labels.
    std::vector<QRectF> labelRects(QSizeF size) const;
    // Each label on its own line, ending at the anchor (a leg's centred 18
    // left of it). Widths in, rects out: the pill's (when there is a
    // position), then one per leg, then one per order.
    struct Labels {
        std::optional<QRectF> pill;
        std::vector<QRectF> legs;
        std::vector<QRectF> badges;
        // In that order, as the overlay takes them.
        std::vector<QRectF> all() const;
    };
    static Labels asked(const Scene& scene, double anchor, double pillWidth,
                        const std::vector<double>& legWidths,
                        const std::vector<double>& badgeWidths);
    // What the layer would show over an area of `size`, as one text: the
    // lines, badges, pill and tags with the figures they ease to (the easing
    // itself repaints on the frame ticker). Equal texts draw equal pictures.
    QString shownKey(QSizeF size) const;

    // What the last paint drew, for the tests and the chart's click zones.
    struct DrawnBadge {
        QUuid id;
        QRectF rect;
        QRectF closeRect;  // the "✕": a press there cancels the order
        QString kind;
        QString qty;
        std::optional<QString> pnl;
        QColor pnlColor;
    };
    struct DrawnTag {
        QString id;
        QRectF rect;
        QString text;
    };
    const std::vector<DrawnBadge>& drawnBadges() const { return drawnBadges_; }
    const std::vector<DrawnTag>& drawnTags() const { return drawnTags_; }
    std::optional<QRectF> drawnPill() const { return drawnPill_; }
    // The pill's "✕": a press there flattens the position.
    std::optional<QRectF> drawnPillClose() const { return drawnPillClose_; }
    SimEntryPill* pill() const { return pill_.get(); }

private:
    QPointer<ChartOverlay> overlay_;
    QPointer<SimEngine> engine_;
    QPointer<ViewportState> viewport_;
    TweenSet badgeTweens_;
    TweenSet tagTweens_;
    std::unique_ptr<SimEntryPill> pill_;
    std::vector<DrawnBadge> drawnBadges_;
    std::vector<DrawnTag> drawnTags_;
    std::optional<QRectF> drawnPill_;
    std::optional<QRectF> drawnPillClose_;
    QString drawnKey_;
    std::optional<DragPreview> drag_;
};

}  // namespace velmora
