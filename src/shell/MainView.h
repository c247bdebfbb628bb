#pragma once

// One chart pane: the toolbar, the GPU chart with the places over it, the
// oscillator strip under it, the HF-pressure column beside it, the panels the
// toolbar opens over it, and the pane's banners and toasts on top. It holds
// only layout and transient view state; everything it shows comes from the
// pane's model and every action is a call on it. Main thread only.

#include "chart/ChartView.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QEnterEvent;
class QGridLayout;
class QHBoxLayout;
class QKeyEvent;
class QLabel;
class QVBoxLayout;

namespace velmora {

class AppModel;
class BrandMark;
class ConnLimitBanner;
class ChartOverlay;
class CrosshairHudOverlay;
class OscCrosshairLayer;
class SimLinesLayer;
class DualLink;
class MarketClosedNotice;
class FeedBanner;
class OscSeparator;
class PanelStack;
class PaneToolbar;
class ToastCard;
class ToolIcon;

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

    // When the first frame with candles of any pane of the process was
    // drawn, in ms after the process started; none before.
    static std::optional<double> firstChartFrameMs();

    AppModel* model() const { return model_; }
    ChartView* chartView() const { return chart_; }
    ChartOverlay* chartOverlay() const { return overlay_; }
    CrosshairHudOverlay* crosshairHud() const { return hud_; }
    OscCrosshairLayer* oscCrosshair() const { return oscCross_; }
    SimLinesLayer* simLines() const { return simLines_; }
    QLabel* loadingLabel() const { return loading_; }
    PaneToolbar* toolbar() const { return toolbar_; }
    // The chart area's layer stack: every layer added spans the chart.
    void addChartLayer(QWidget* layer, Qt::Alignment alignment = {});

    // Places that later layers fill: each spans its area and lets the mouse
    // through to the chart (or the oscillator strip) below.
    QWidget* overlayPlace() const { return overlayPlace_; }
    QWidget* crosshairPlace() const { return crosshairPlace_; }
    QWidget* oscCrosshairPlace() const { return oscCrosshairPlace_; }
    // Puts a layer into one of those places, filling it and mouse-transparent.
    static void fillPlace(QWidget* place, QWidget* content);

    // ---- handed in by the window
    bool dualActive() const { return dualActive_; }
    void setDualActive(bool active);
    std::function<void()> onToggleDual;
    QPointer<DualLink> dualLink;
    // Sets the link and follows its sync switch in the toolbar's sync icon.
    void setDualLink(DualLink* link);
    ToolIcon* syncIcon() const { return syncIcon_; }
    // Opens one more window (the toolbar checks the pane limit first).
    std::function<void()> openWindow;
    // Dual-pane sync's hooks: after a symbol change, and after every viewport
    // report (published or not).
    std::function<void()> refreshSyncMode;
    std::function<void(double first, double count, double minP, double maxP)> syncEmit;

    // ---- single-key shortcuts, while the pane is on screen
    void installHotkeys();
    void removeHotkeys();
    bool hotkeysInstalled() const { return keyMonitor_ != nullptr; }
    // True when the key was used (and goes no further).
    bool handleHotkey(QKeyEvent* event);

    // ---- view state
    bool gex3DOpen() const { return gex3DOpen_; }
    void setGex3DOpen(bool open);

    // ---- what is shown (for the window and the tests)
    bool hfColumnShown() const;
    QWidget* hfColumn() const { return hfPlace_; }
    QWidget* oscStrip() const { return oscStrip_; }
    OscSeparator* oscSeparator() const { return oscSeparator_; }
    BrandMark* brandMark() const { return brandMark_; }
    QWidget* oscillatorPanel() const { return oscPanel_; }
    QWidget* hfPanel() const { return hfPanel_; }
    QWidget* configPanel() const { return configPanel_; }
    QWidget* templatesPanel() const { return templatesPanel_; }
    QWidget* simPanel() const { return simPanel_; }
    QWidget* accountPanel() const { return accountPanel_; }
    QWidget* gex3DPanel() const { return gex3DPanel_; }
    // The panels over the chart, the one the trader used last in front.
    const PanelStack& panelStack() const { return *panelStack_; }
    ConnLimitBanner* connLimitBanner() const { return banner_; }
    FeedBanner* feedBanner() const { return feedBanner_; }
    MarketClosedNotice* marketClosedNotice() const { return notice_; }
    ToastCard* toastCard() const { return toast_; }

    static constexpr int kHfColumnWidth = 300;
    static constexpr int kAccountTop = 42;
    static constexpr int kAccountTrailing = 10;
    static constexpr int kAccountFadeMs = 200;
    static constexpr int kBrandLeading = 10;
    static constexpr int kBrandBottom = 8;
    // The chart's foot that its time labels take.
    static constexpr int kTimeAxisRoom = 20;

    // Re-reads the model now (evaluations otherwise coalesce, one per turn of
    // the event loop).
    void evaluate();
    int evaluations() const { return evaluations_; }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;

private:
    void appearOnScreen();
    void disappearFromScreen();
    void refreshSyncIcon();
    void buildColumn();
    void buildOscStrip();
    void scheduleEvaluate();
    // The model opened a chart (another symbol, source or contract).
    void chartOpened();
    void wireChart();
    void onViewport(double first, double count, double minP, double maxP);
    // Shows, hides, builds and drops what follows the configuration and the
    // panel flags.
    void syncPlaces();
    void syncNotices();
    void layoutOverlays();
    void layoutBanners();
    void restack();
    void closeAccountPanel();
    // The banners that are up, in `layer`'s coordinates.
    std::vector<QRectF> bannerRectsIn(const QWidget* layer) const;
    // What the banners keep clear of for the readout box, in the pane's
    // coordinates; empty before the box is drawn.
    QRect readoutRoom() const;
    // Where the toast rests: clear of the strike column, the price axis, the
    // level labels, the readout box and the banners.
    QPointF toastAnchor() const;
    // While a toast is up, it steps further aside when the strike column's
    // labels or the readout box grow under it, never back.
    void keepToastClear();

    QPointer<AppModel> model_;
    QWidget* root_ = nullptr;
    PaneToolbar* toolbar_ = nullptr;
    ChartView* chart_ = nullptr;
    ChartOverlay* overlay_ = nullptr;
    CrosshairHudOverlay* hud_ = nullptr;
    OscCrosshairLayer* oscCross_ = nullptr;
    SimLinesLayer* simLines_ = nullptr;
    QWidget* chartArea_ = nullptr;
    QGridLayout* chartLayers_ = nullptr;
    QWidget* overlayPlace_ = nullptr;
    QWidget* crosshairPlace_ = nullptr;
    QLabel* loading_ = nullptr;
    OscSeparator* oscSeparator_ = nullptr;
    QWidget* oscStrip_ = nullptr;
    QWidget* oscPlace_ = nullptr;
    QWidget* oscCrosshairPlace_ = nullptr;
    BrandMark* brandMark_ = nullptr;
    QWidget* hfPlace_ = nullptr;

    QPointer<QWidget> oscPanel_;
    QPointer<QWidget> hfPanel_;
    QPointer<QWidget> configPanel_;
    QPointer<QWidget> templatesPanel_;
    QPointer<QWidget> simPanel_;
    QPointer<QWidget> accountPanel_;
    QPointer<QWidget> gex3DPanel_;
    PanelStack* panelStack_ = nullptr;
    ConnLimitBanner* banner_ = nullptr;
    FeedBanner* feedBanner_ = nullptr;
    MarketClosedNotice* notice_ = nullptr;
    ToastCard* toast_ = nullptr;

    bool dualActive_ = false;
    bool gex3DOpen_ = false;
    bool bannersOverPanels_ = false;
    QRect readoutRoom_;
    bool readoutCheckScheduled_ = false;
    bool toastCheckScheduled_ = false;
    bool appeared_ = false;
    bool onScreen_ = false;
    QObject* keyMonitor_ = nullptr;
    ToolIcon* syncIcon_ = nullptr;
    QMetaObject::Connection syncLinkConnection_;

    ChartView::Inputs inputs_;
    bool evaluateScheduled_ = false;
    bool candlesDirty_ = true;
    bool levelsDirty_ = true;
    bool markersDirty_ = true;
    bool overlaysDirty_ = true;
    // The model's display layout version the copies were made at.
    std::optional<std::uint64_t> candlesLayout_;
    std::optional<std::int64_t> tradeArrivalNs_;
    std::optional<std::int64_t> drawnTradeArrivalNs_;  // drawn, waiting for the swap
    int evaluations_ = 0;
    // The model's chart generation the pane last showed.
    std::uint64_t chartGeneration_ = 0;
};

}  // namespace velmora
