#pragma once

// The crosshair over the oscillator strip: the vertical line at the pane's
// shared crosshair x, so that chart and strip show the same moment, and while
// the mouse is over the strip a horizontal line with the oscillator value at
// the mouse height on the right edge. The mouse passes through. Main thread
// only.

#include "shell/RepaintRoute.h"
#include "state/AppModel.h"  // PaneCompanions.h needs it complete
#include "state/PaneCompanions.h"

#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <optional>

namespace velmora {

class OscCrosshairLayer : public QWidget {
    Q_OBJECT

public:
    struct Drawn {
        std::optional<double> verticalX;
        std::optional<double> horizontalY;
        std::optional<QString> tag;
        QRectF tagRect;
    };

    explicit OscCrosshairLayer(CrosshairState& cross, QWidget* parent = nullptr);

    // The strip's fixed scale: +150 at the top edge, -150 at the bottom.
    static double valueAt(double y, double h);
    static QString tagText(double y, double h);

    void paintLayer(QPainter& p, QSizeF size);
    const Drawn& drawn() const { return drawn_; }
    // Where its repaints go: the pane routes them into its chart's frame.
    void setRepaintRoute(RepaintRoute::Fn route) { route_.set(std::move(route)); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    RepaintRoute route_;
    QPointer<CrosshairState> cross_;
    Drawn drawn_;
};

}  // namespace velmora
