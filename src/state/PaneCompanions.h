#pragma once

// The pane state that changes many times a second (crosshair, viewport) or
// links two panes (DualLink), kept apart from the pane model so that a change
// wakes only the views that draw it. Main thread only.

#include "feed/Records.h"

#include <QObject>
#include <QPointF>
#include <QPointer>

#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace velmora {

class AppModel;

// The visible bar window and price range reported by the renderer.
struct Viewport {
    double first = 0;  // fractional while panning
    double count = 0;
    double minP = 0;
    double maxP = 0;

    friend bool operator==(const Viewport&, const Viewport&) = default;
};

class CrosshairState : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // In the chart view's coordinates, origin top left; absent while the
    // mouse is elsewhere.
    const std::optional<QPointF>& mousePoint() const { return mousePoint_; }
    void setMousePoint(std::optional<QPointF> point);
    const std::optional<QPointF>& oscHoverPoint() const { return oscHoverPoint_; }
    void setOscHoverPoint(std::optional<QPointF> point);

    // Where both crosshair layers draw their vertical line: hovering either
    // pane shows it in both.
    std::optional<double> crossX() const;

Q_SIGNALS:
    void changed();

private:
    std::optional<QPointF> mousePoint_;
    std::optional<QPointF> oscHoverPoint_;
};

class ViewportState : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    const Viewport& vp() const { return vp_; }
    // Notifies only when one of the four values differs.
    void setVp(const Viewport& vp);
    const std::vector<BarLabel>& barLabels() const { return barLabels_; }
    void setBarLabels(std::vector<BarLabel> labels);

Q_SIGNALS:
    void vpChanged();
    void barLabelsChanged();

private:
    Viewport vp_;
    std::vector<BarLabel> barLabels_;
};

// One per window: whether its two panes move together, and weak links to them.
class DualLink : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    bool syncOn() const { return syncOn_; }
    void setSyncOn(bool on);

    AppModel* primary() const { return primary_; }
    AppModel* secondary() const { return secondary_; }
    void setPrimary(AppModel* model) { primary_ = model; }
    void setSecondary(AppModel* model) { secondary_ = model; }

    // The other pane of the window, by identity; none for a model that is
    // neither, or when the other one is gone.
    AppModel* peer(const AppModel* model) const;

Q_SIGNALS:
    void syncOnChanged();

private:
    bool syncOn_ = false;
    QPointer<AppModel> primary_;
    QPointer<AppModel> secondary_;
};

// One HF-pressure sample: the whole chain's call and put flow, and the flow of
// each strike in the band around the money.
struct HfpSample {
    double t = 0;  // epoch seconds
    double call = 0;
    double put = 0;
    std::map<double, std::pair<double, double>> atm;  // strike -> (call, put)
    std::vector<double> band;

    friend bool operator==(const HfpSample&, const HfpSample&) = default;
};

class HfpState : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    const std::vector<HfpSample>& samples() const { return samples_; }
    void setSamples(std::vector<HfpSample> samples);
    // Appends and drops the samples older than `retentionSec` before the new one.
    void append(HfpSample sample, double retentionSec);

    int windowMin() const { return windowMin_; }
    void setWindowMin(int minutes);

Q_SIGNALS:
    void samplesChanged();
    void windowMinChanged();

private:
    std::vector<HfpSample> samples_;
    int windowMin_ = 5;
};

}  // namespace velmora
