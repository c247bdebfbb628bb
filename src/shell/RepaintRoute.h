#pragma once

// Where a layer over a pane's chart sends its repaints. A pane routes them
// into its chart's next frame (ChartView::repaintInFrame), so that the
// layers and the chart reach the window system together, in one flush; a
// layer on its own (no route set) repaints as any widget does. Main thread
// only.

#include <QRegion>
#include <QWidget>

#include <functional>
#include <utility>

namespace velmora {

class RepaintRoute {
public:
    using Fn = std::function<void(QWidget* layer, const QRegion& area)>;

    void set(Fn fn) { fn_ = std::move(fn); }
    bool routed() const { return bool(fn_); }

    // Repaints `area` of `layer`; an empty area: the whole layer.
    void repaint(QWidget* layer, const QRegion& area = QRegion()) const {
        if (layer == nullptr) return;
        if (fn_) {
            fn_(layer, area.isEmpty() ? QRegion(layer->rect()) : area);
        } else if (area.isEmpty()) {
            layer->update();
        } else {
            layer->update(area);
        }
    }

private:
    Fn fn_;
};

}  // namespace velmora
