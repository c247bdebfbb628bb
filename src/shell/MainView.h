#pragma once

// One chart pane: the toolbar place, the GPU chart with the layers over it,
// and the pane's text while it has no candles. It holds only layout and
// transient view state; everything it shows comes from the pane's model and
// every action is a call on it. Main thread only.

#include "chart/ChartView.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QGridLayout;
class QLabel;
class QVBoxLayout;

namespace velmora {

class AppModel;
class ChartOverlay;
class DualLink;

class MainView : public QWidget {
    Q_OBJECT

public:
    struct Options {
        ChartView::Options chart;
    };

    MainView(AppModel& model, Options options, QWidget* parent = nullptr);
    ~MainView() override;

    // Whether `VLM_HFP` holds "noview" (case-sensitive); read once.
    static bool hfpNoView();
    // "ENV=value" lookups for the test of that rule.
    static bool hfpNoViewFor(const std::optional<QByteArray>& value);
    // What the pane calls its instrument: the part of the channel after the
    // first ":", the channel itself without one, "—" for none.
    static QString instrument(const QString& chartChannel);
    static QString loadingText(const QString& chartChannel);

    AppModel* model() const { return model_; }
    ChartView* chartView() const { return chart_; }
    ChartOverlay* chartOverlay() const { return overlay_; }
    QLabel* loadingLabel() const { return loading_; }
    // The chart area's layer stack: every layer added spans the chart.
    void addChartLayer(QWidget* layer, Qt::Alignment alignment = {});

    // Handed in by the window.
    bool dualActive = false;
    std::function<void()> onToggleDual;
    QPointer<DualLink> dualLink;

    // Re-reads the model now (evaluations otherwise coalesce, one per turn of
    // the event loop).
    void evaluate();
    int evaluations() const { return evaluations_; }

private:
    void scheduleEvaluate();
    void wireChart();
    void onViewport(double first, double count, double minP, double maxP);

    QPointer<AppModel> model_;
    ChartView* chart_ = nullptr;
    ChartOverlay* overlay_ = nullptr;
    QWidget* chartArea_ = nullptr;
    QGridLayout* chartLayers_ = nullptr;
    QLabel* loading_ = nullptr;

    ChartView::Inputs inputs_;
    bool evaluateScheduled_ = false;
    bool candlesDirty_ = true;
    bool levelsDirty_ = true;
    bool markersDirty_ = true;
    int evaluations_ = 0;
};

}  // namespace velmora
