#pragma once

// The crosshair over one chart pane: the lines that follow the mouse, a price
// tag on the price ruler, a time tag on the time axis, and in the top-left
// corner the readout box with the hovered strike's open interest, GEX and HF
// figures, the bar under the mouse (or the newest bar) and the GEX source.
// It only reads the pane's crosshair and viewport and the values the pane
// hands it; the mouse passes through to the chart. Main thread only.

#include "feed/Records.h"
#include "shell/RepaintRoute.h"
#include "shell/TweenNumber.h"
#include "state/AppModel.h"  // PaneCompanions.h needs it complete
#include "state/PaneCompanions.h"

#include <QColor>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <cmath>
#include <functional>
#include <optional>
#include <vector>

class QFontMetricsF;

namespace velmora {

class CrosshairHudOverlay : public QWidget {
    Q_OBJECT

public:
    struct Inputs {
        std::vector<Candle> candles;  // the displayed bars
        HudMetrics hud;
        // False while the source has sent no figures yet: they show "--".
        bool hudKnown = true;
        QString gexSource;  // may be empty

        friend bool operator==(const Inputs&, const Inputs&) = default;
    };

    // One run of text in one colour.
    struct Segment {
        QString text;
        QColor color;

        friend bool operator==(const Segment&, const Segment&) = default;
    };
    using Line = std::vector<Segment>;

    // What the last paint drew, for the tests.
    struct Drawn {
        std::optional<double> verticalX;
        std::optional<double> horizontalY;
        std::optional<QString> priceTag;
        std::optional<QString> timeTag;
        QRectF priceTagRect;
        QRectF timeTagRect;
        QRectF box;
        std::vector<Line> lines;
    };

    static constexpr double kFigureSpeed = 0.06;

    static QColor hudTeal();
    static QColor hudRed();
    static QColor hud888();
    static QColor hud555();
    static QColor hudAAA();
    static QColor hfBlue();
    static QColor hfRed();

    CrosshairHudOverlay(CrosshairState& cross, ViewportState& viewport, QWidget* parent = nullptr);

    static Inputs inputsFor(const AppModel& model);
    // The levels source, then " + " and the second GEX source when there is
    // one, each without its "derived:" prefix.
    static QString gexSourceFor(const QString& levelsChannel, const QString& secondChannel);
    // Repaints only when something differs.
    void setInputs(Inputs inputs);
    // Changes the inputs in place; `edit` returns whether it changed anything.
    void changeInputs(const std::function<bool(Inputs&)>& edit);
    const Inputs& inputs() const { return inputs_; }
    // Another chart opened: its figures appear as they are, without easing
    // over from the ones the readout showed of the chart before.
    void restartEases() {
        tweens_.clear();
        requestRepaint();
    }
    // Repaints `area` (the whole layer when empty) the way the pane routes
    // the layers' repaints: into its chart's frame.
    void requestRepaint(const QRegion& area = QRegion()) { route_.repaint(this, area); }
    void setRepaintRoute(RepaintRoute::Fn route);

    // ---- mapping
    static double priceFor(double y, double h, const Viewport& vp);
    // The bar index at x; none when the result is not a finite number that an
    // index can hold (a zero width, a broken viewport).
    static std::optional<long long> indexFor(double x, double w, const Viewport& vp);
    std::optional<QString> timeAt(double x, double w) const;
    // The bar the readout shows: the one under the mouse, else the newest.
    std::optional<Candle> hudBar(double w) const;

    // The call GEX less the put GEX's magnitude: sources differ in the sign
    // they give the put total, and a net that added a positive put total
    // would read as the two together.
    static double netGex(const HudMetrics& m) { return m.callGex - std::abs(m.putGex); }

    // ---- texts
    static QString fmtNum(double v);
    static QString fmtHF(double v);
    static QColor colorBySign(double v);
    static QColor colorByHFSign(double v);

    // The readout's lines with the figures as shown at `now`.
    std::vector<Line> hudLines(double w, double now);
    // `lines` broken between their name-and-figure pairs where wider than
    // `room`; a pair wider than the room stands alone on its line.
    static std::vector<Line> wrappedLines(std::vector<Line> lines, const QFont& font, double room);

    void paintHud(QPainter& p, QSizeF size, double now);
    // What the pane lays over this layer at paint time (its banners), in
    // this layer's coordinates: the readout box steps down under any of
    // them that would cover it, so that both stay legible.
    std::function<std::vector<QRectF>()> keepClearOf;
    // The box's top-left corner: (13, 6), or as far under what it keeps
    // clear of as it must go.
    static QPointF boxOrigin(QSizeF box, const std::vector<QRectF>& keepClear);
    // The left edge of the strike column's labels in sight in a layer of
    // height `h`; infinity without any.
    static double strikeLabelsLeft(const std::vector<BarLabel>& labels, double h);
    const Drawn& drawn() const { return drawn_; }

protected:
    void paintEvent(QPaintEvent* event) override;

    // What a change of the readout's figures alone repaints: the readout
    // box as far as it can grow, or the whole layer when something it keeps
    // clear of stands there (the box might step down under it).
    QRect readoutArea() const;

private:
    QPointer<CrosshairState> cross_;
    QPointer<ViewportState> viewport_;
    RepaintRoute route_;
    Inputs inputs_;
    // The inputs before an edit, without the bars (kept for its capacity).
    Inputs beforeEdit_;
    TweenSet tweens_;
    Drawn drawn_;
    double paintedStrikeLeft_ = 0;
    // The right edge the box may reach and the layer's size at the last paint.
    double paintedColumn_ = 0;
    QSizeF paintedSize_;
    std::vector<QRectF> paintedKeepClear_;
};

}  // namespace velmora
