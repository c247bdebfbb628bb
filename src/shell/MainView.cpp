#include "shell/MainView.h"

#include "chart/Perf.h"
#include "feed/RelayClient.h"
#include "shell/BrandText.h"
#include "shell/DualSync.h"
#include "shell/ChartOverlay.h"
#include "shell/CrosshairHudOverlay.h"
#include "shell/FloatingPanel.h"
#include "shell/Fonts.h"
#include "shell/OscCrosshairLayer.h"
#include "shell/OscSeparator.h"
#include "shell/PanelRegistry.h"
#include "shell/PanelStack.h"
#include "shell/PaneNotices.h"
#include "shell/PaneToolbar.h"
#include "shell/RenderConfig.h"
#include "shell/SimLinesLayer.h"
#include "shell/Theme.h"
#include "state/AppModel.h"
#include "state/PaneCompanions.h"

#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

namespace velmora {

namespace {

// Whether the renderer must be told that the list changed in some other way
// than its newest bars: its own change test looks only at the count and the
// two newest bars.
std::optional<double> gFirstChartFrameMs;

bool onlyTailChanged(const std::vector<Candle>& before, const std::vector<Candle>& after) {
    if (after.size() < before.size() || after.size() > before.size() + 1) return false;
    const std::size_t keep = after.size() >= 2 ? after.size() - 2 : 0;
    return std::equal(before.begin(), before.begin() + std::ptrdiff_t(std::min(keep, before.size())),
                      after.begin());
}

// Brings a copy of the display bars up to date. `tailOnly`: since the copy
// was made only the newest bar changed and bars were appended, so only those
// are compared and copied, whatever the length of the history. Returns
// whether the copy changed.
bool syncBars(std::vector<Candle>& copy, const std::vector<Candle>& source, bool tailOnly) {
    if (!tailOnly || copy.empty() || source.size() < copy.size()) {
        if (copy == source) return false;
        copy.assign(source.begin(), source.end());
        return true;
    }
    const std::size_t from = copy.size() - 1;
    bool changed = source.size() != copy.size();
    copy.resize(source.size());
    for (std::size_t i = from; i < source.size(); ++i) {
        if (copy[i] == source[i]) continue;
        copy[i] = source[i];
        changed = true;
    }
    return changed;
}

template <typename T>
bool assignIfDifferent(T& to, const T& from) {
    if (to == from) return false;
    to = from;
    return true;
}

// The oscillator strip: the oscillator, its crosshair layer and the brand
// mark on top of each other. The mouse over it is the oscillator's hover
// point; its layers let the mouse through to it.
class OscStrip : public QWidget {
public:
    OscStrip(QWidget* parent, std::function<void(std::optional<QPointF>)> hover)
        : QWidget(parent), hover_(std::move(hover)) {
        setMouseTracking(true);
        setAutoFillBackground(true);
        QPalette pal = palette();
        pal.setColor(QPalette::Window, Color::vlmBG());
        setPalette(pal);
    }

    void addLayer(QWidget* layer) {
        layer->setParent(this);
        layer->setAttribute(Qt::WA_TransparentForMouseEvents);
        layers_.push_back(layer);
        layer->setGeometry(rect());
        layer->show();
    }

    void setBrand(BrandMark* brand) {
        brand_ = brand;
        placeBrand();
    }

protected:
    void resizeEvent(QResizeEvent* e) override {
        QWidget::resizeEvent(e);
        for (const QPointer<QWidget>& l : layers_)
            if (l) l->setGeometry(rect());
        placeBrand();
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        if (hover_) hover_(e->position());
    }
    void leaveEvent(QEvent*) override {
        if (hover_) hover_(std::nullopt);
    }

private:
    void placeBrand() {
        if (brand_ == nullptr) return;
        const QSize s = brand_->sizeHint();
        brand_->setGeometry(MainView::kBrandLeading, height() - MainView::kBrandBottom - s.height(),
                            s.width(), s.height());
        brand_->raise();
    }

    std::function<void(std::optional<QPointF>)> hover_;
    std::vector<QPointer<QWidget>> layers_;
    BrandMark* brand_ = nullptr;
};

// A place for a layer: spans its area and holds one child that fills it.
QWidget* makePlace(QWidget* parent) {
    auto* place = new QWidget(parent);
    place->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* grid = new QGridLayout(place);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    return place;
}

// A thin line under the toolbar.
class Divider : public QWidget {
public:
    explicit Divider(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), Color::vlmBG());
        p.fillRect(rect(), Color::systemGray(0.2));
        p.fillRect(rect(), Color::translucentWhite(0.1));
    }
};

}  // namespace

MainView::MainView(AppModel& model, Options options, QWidget* parent)
    : QWidget(parent), model_(&model) {
    panelStack_ = new PanelStack(this);
    connect(panelStack_, &PanelStack::frontChanged, this, &MainView::restack);
    root_ = new QWidget(this);
    auto* row = new QHBoxLayout(root_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto* column = new QVBoxLayout();
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    row->addLayout(column, 1);

    toolbar_ = new PaneToolbar(model, *this, root_);
    column->addWidget(toolbar_);
    column->addWidget(new Divider(root_));

    chartArea_ = new QWidget(root_);
    chartArea_->setAutoFillBackground(true);
    QPalette pal = chartArea_->palette();
    pal.setColor(QPalette::Window, Color::vlmBG());
    chartArea_->setPalette(pal);
    chartLayers_ = new QGridLayout(chartArea_);
    chartLayers_->setContentsMargins(0, 0, 0, 0);
    chartLayers_->setSpacing(0);

    chart_ = new ChartView(options.chart, chartArea_);
    chartLayers_->addWidget(chart_, 0, 0);
    overlayPlace_ = makePlace(chartArea_);
    addChartLayer(overlayPlace_);
    crosshairPlace_ = makePlace(chartArea_);
    addChartLayer(crosshairPlace_);

    overlay_ = new ChartOverlay(model.viewport(), overlayPlace_);
    overlayPlace_->layout()->addWidget(overlay_);
    simLines_ = new SimLinesLayer(*overlay_, chart_->engine(), model.viewport(), overlay_);
    // A press closes an order or the position on the "✕" where it was drawn.
    chart_->closeTargets = [sim = QPointer<SimLinesLayer>(simLines_),
                            overlay = QPointer<ChartOverlay>(overlay_),
                            chart = QPointer<ChartView>(chart_)] {
        std::vector<ChartView::CloseTarget> targets;
        if (!sim || !overlay || !chart) return targets;
        const QPointF offset = chart->mapFromGlobal(overlay->mapToGlobal(QPointF(0, 0)));
        if (const std::optional<QRectF> pill = sim->drawnPillClose())
            targets.push_back({pill->translated(offset), std::nullopt});
        for (const SimLinesLayer::DrawnBadge& badge : sim->drawnBadges())
            targets.push_back({badge.closeRect.translated(offset), badge.id});
        return targets;
    };
    hud_ = new CrosshairHudOverlay(model.crosshair(), model.viewport());
    fillPlace(crosshairPlace_, hud_);
    // The readout box stands in the chart's top-left corner: the chart's
    // labels keep clear of it (its last drawn size, with room to grow), and
    // of the pane's banners while they are up.
    overlay_->setForeignLabels(ChartOverlay::Foreign::readout,
                               [hud = QPointer<CrosshairHudOverlay>(hud_),
                                pane = QPointer<MainView>(this)](QSizeF) {
                                   std::vector<QRectF> box;
                                   if (hud && !hud->drawn().box.isEmpty())
                                       box.push_back(hud->drawn().box.adjusted(0, 0, 8, 4));
                                   if (pane && pane->overlay_)
                                       for (const QRectF& r : pane->bannerRectsIn(pane->overlay_))
                                           box.push_back(r);
                                   return box;
                               });

    // The banners keep clear of the readout box; only where a pane is too
    // small to hold both apart does a banner push the box down under it.
    hud_->keepClearOf = [pane = QPointer<MainView>(this)] {
        return pane && pane->hud_ ? pane->bannerRectsIn(pane->hud_) : std::vector<QRectF>();
    };
    // The box's size is known once drawn; the banners follow a new one.
    hud_->installEventFilter(this);

    loading_ = new QLabel(chartArea_);
    loading_->setTextFormat(Qt::PlainText);
    loading_->setFont(Font::saira(13));
    QPalette lp = loading_->palette();
    lp.setColor(QPalette::WindowText, Color::systemGray(0.5));
    loading_->setPalette(lp);
    loading_->setAttribute(Qt::WA_TransparentForMouseEvents);
    addChartLayer(loading_, Qt::AlignCenter);
    column->addWidget(chartArea_, 1);

    oscSeparator_ = new OscSeparator(root_);
    oscSeparator_->currentHeight = [this] { return model_ ? model_->config().oscHeight : 200.0; };
    oscSeparator_->applyHeight = [this](double h) {
        if (model_) model_->updateConfig([h](GexConfig& c) { c.oscHeight = h; });
    };
    column->addWidget(oscSeparator_);
    auto* strip = new OscStrip(root_, [this](std::optional<QPointF> p) {
        if (model_) model_->crosshair().setOscHoverPoint(p);
    });
    oscStrip_ = strip;
    oscPlace_ = makePlace(strip);
    strip->addLayer(oscPlace_);
    oscCrosshairPlace_ = makePlace(strip);
    strip->addLayer(oscCrosshairPlace_);
    oscCross_ = new OscCrosshairLayer(model.crosshair());
    fillPlace(oscCrosshairPlace_, oscCross_);
    brandMark_ = new BrandMark(strip);
    strip->setBrand(brandMark_);
    column->addWidget(oscStrip_);

    hfPlace_ = new QWidget(root_);
    hfPlace_->setFixedWidth(kHfColumnWidth);
    hfPlace_->setAutoFillBackground(true);
    hfPlace_->setPalette(pal);
    auto* hfLayout = new QVBoxLayout(hfPlace_);
    hfLayout->setContentsMargins(0, 0, 0, 0);
    row->addWidget(hfPlace_);

    banner_ = new ConnLimitBanner(this);
    feedBanner_ = new FeedBanner(this);
    notice_ = new MarketClosedNotice(this);
    toast_ = new ToastCard(this);

    wireChart();
    const auto candles = [this] {
        candlesDirty_ = true;
        scheduleEvaluate();
    };
    const auto levels = [this] {
        levelsDirty_ = true;
        scheduleEvaluate();
    };
    const auto markers = [this] {
        markersDirty_ = true;
        scheduleEvaluate();
    };
    connect(&model, &AppModel::candlesChanged, this, candles);
    connect(&model, &AppModel::chartChanged, this, [this] {
        if (model_ && model_->chartGeneration() != chartGeneration_) {
            chartOpened();
            return;
        }
        candlesDirty_ = true;
        scheduleEvaluate();
    });
    connect(&model, &AppModel::levelsChanged, this, levels);
    connect(&model, &AppModel::markersChanged, this, markers);
    connect(&model, &AppModel::configChanged, this, &MainView::scheduleEvaluate);
    connect(&model, &AppModel::heldPriceChanged, this, &MainView::scheduleEvaluate);
    connect(&model, &AppModel::configChanged, this, &MainView::syncPlaces);
    connect(&model, &AppModel::panelsChanged, this, &MainView::syncPlaces);
    connect(&model, &AppModel::noticesChanged, this, &MainView::syncNotices);
    connect(&model.viewport(), &ViewportState::barLabelsChanged, this, [this] {
        if (toastCheckScheduled_ || !toast_->shown()) return;
        toastCheckScheduled_ = true;
        QTimer::singleShot(0, this, &MainView::keepToastClear);
    });
    connect(&model, &AppModel::sessionChanged, this, &MainView::syncNotices);
    syncPlaces();
    syncNotices();
    connect(&model, &AppModel::overlaysChanged, this, [this] {
        overlaysDirty_ = true;
        scheduleEvaluate();
    });

    refreshSyncMode = [this] {
        if (model_) DualSync::refreshSyncMode(*model_, dualLink);
    };
    syncEmit = [this](double first, double count, double minP, double maxP) {
        if (model_) DualSync::syncEmit(*model_, dualLink, first, count, minP, maxP);
    };
    syncIcon_ = new ToolIcon(QStringLiteral("arrow.left.arrow.right"), toolbar_->syncPlace());
    toolbar_->syncPlace()->layout()->addWidget(syncIcon_);
    connect(syncIcon_, &QAbstractButton::clicked, this, [this] {
        if (model_ && DualSync::linked(*model_, dualLink)) DualSync::toggleSync(*model_, dualLink);
    });
    refreshSyncIcon();
    chartGeneration_ = model.chartGeneration();
    evaluate();
}

MainView::~MainView() { disappearFromScreen(); }

void MainView::setDualLink(DualLink* link) {
    disconnect(syncLinkConnection_);
    dualLink = link;
    if (link != nullptr)
        syncLinkConnection_ = connect(link, &DualLink::syncOnChanged, this, &MainView::refreshSyncIcon);
    refreshSyncIcon();
}

void MainView::refreshSyncIcon() {
    const bool on = dualLink && dualLink->syncOn();
    syncIcon_->setActive(on);
    syncIcon_->setEnabled(model_ && dualLink && dualLink->peer(model_) != nullptr);
    syncIcon_->setToolTip(on ? QStringLiteral("Sync ON — click to disable")
                             : QStringLiteral("Sync charts"));
}

std::optional<double> MainView::firstChartFrameMs() { return gFirstChartFrameMs; }

bool MainView::hfpNoViewFor(const std::optional<QByteArray>& value) {
    return value.has_value() && value->contains("noview");
}

bool MainView::hfpNoView() {
    static const bool hidden = hfpNoViewFor(
        qEnvironmentVariableIsSet("VLM_HFP") ? std::optional(qgetenv("VLM_HFP")) : std::nullopt);
    return hidden;
}

QString MainView::instrument(const QString& chartChannel) {
    if (chartChannel.isEmpty()) return QStringLiteral("—");
    const qsizetype colon = chartChannel.indexOf(u':');
    return colon < 0 ? chartChannel : chartChannel.mid(colon + 1);
}

QString MainView::loadingText(const QString& chartChannel) {
    return QStringLiteral("Loading ") + instrument(chartChannel) +
           QStringLiteral("…   (scroll = zoom · drag = pan)");
}

void MainView::addChartLayer(QWidget* layer, Qt::Alignment alignment) {
    chartLayers_->addWidget(layer, 0, 0, alignment);
    layer->raise();
    // The loading text stays the topmost layer.
    if (loading_ != nullptr && layer != loading_) loading_->raise();
}

void MainView::fillPlace(QWidget* place, QWidget* content) {
    if (place == nullptr || content == nullptr) return;
    content->setAttribute(Qt::WA_TransparentForMouseEvents);
    static_cast<QGridLayout*>(place->layout())->addWidget(content, 0, 0);
    content->show();
}

void MainView::setDualActive(bool active) {
    if (active == dualActive_) return;
    dualActive_ = active;
    refreshSyncIcon();
    toolbar_->refresh();
}

void MainView::setGex3DOpen(bool open) {
    if (open == gex3DOpen_) return;
    gex3DOpen_ = open;
    syncPlaces();
    toolbar_->refresh();
}

bool MainView::hfColumnShown() const {
    return model_ && model_->config().hfPressure && !hfpNoView();
}

namespace {

// A panel leaves its place at once (hidden, the place empty for a new one)
// and is deleted on the next turn of the event loop: whatever closed it, its
// own button, a click on it, a key it saw, may still be running inside it.
void retire(QPointer<QWidget>& slot) {
    QWidget* panel = slot.data();
    slot.clear();
    if (panel == nullptr) return;
    panel->hide();
    panel->deleteLater();
}

// A panel of a place: made by its factory while `want` holds, retired when it
// stops; made fresh at each opening, so its state starts anew.
void follow(QPointer<QWidget>& slot, bool want, const PanelFactories::Factory& factory,
            AppModel& model, MainView& pane, const std::function<void(QWidget*)>& put) {
    if (want && !slot && factory) {
        QWidget* panel = factory(model, pane);
        if (panel == nullptr) return;
        put(panel);
        slot = panel;
        panel->show();
    } else if (!want && slot) {
        retire(slot);
    }
}

}  // namespace

void MainView::syncPlaces() {
    if (!model_) return;
    AppModel& m = *model_;
    const GexConfig& c = m.config();
    const PanelFactories& f = PanelRegistry::get();

    oscSeparator_->setVisible(c.oscEnabled);
    oscStrip_->setVisible(c.oscEnabled);
    oscStrip_->setFixedHeight(int(std::lround(c.oscHeight)));
    follow(oscPanel_, c.oscEnabled, f.oscillator, m, *this,
           [this](QWidget* panel) { fillPlace(oscPlace_, panel); });

    const bool hf = hfColumnShown();
    hfPlace_->setVisible(hf);
    follow(hfPanel_, hf, f.hfPressure, m, *this,
           [this](QWidget* panel) { hfPlace_->layout()->addWidget(panel); });
    const auto over = [this](QWidget* panel) {
        panel->setParent(this);
        // The banners keep clear of where the panel stands.
        if (auto* floating = qobject_cast<FloatingPanel*>(panel))
            connect(floating, &FloatingPanel::frameChanged, this, &MainView::layoutBanners);
    };
    follow(configPanel_, m.configPanelOpen(), f.configPanel, m, *this, over);
    follow(templatesPanel_, m.templatesPanelOpen(), f.templatesPanel, m, *this, over);
    follow(simPanel_, m.simPanelOpen() && c.simEnabled, f.simPanel, m, *this, over);
    if (m.accountPanelOpen() && !accountPanel_ && f.accountPanel) {
        if (QWidget* panel = f.accountPanel(m, *this)) {
            panel->setParent(this);
            accountPanel_ = panel;
            auto* effect = new QGraphicsOpacityEffect(panel);
            effect->setOpacity(0);
            panel->setGraphicsEffect(effect);
            auto* fade = new QPropertyAnimation(effect, "opacity", panel);
            fade->setDuration(kAccountFadeMs);
            fade->setEndValue(1.0);
            panel->show();
            fade->start(QAbstractAnimation::DeleteWhenStopped);
        }
    } else if (!m.accountPanelOpen() && accountPanel_) {
        closeAccountPanel();
    }
    follow(gex3DPanel_, gex3DOpen_, f.gex3D, m, *this, over);
    panelStack_->sync({configPanel_, templatesPanel_, simPanel_, accountPanel_});
    layoutOverlays();
    restack();
}

void MainView::closeAccountPanel() {
    // It fades out on its own; a new opening meanwhile makes a new card.
    QWidget* panel = accountPanel_.data();
    accountPanel_.clear();
    panel->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(panel->graphicsEffect());
    if (effect == nullptr) {
        panel->hide();
        panel->deleteLater();
        return;
    }
    auto* fade = new QPropertyAnimation(effect, "opacity", panel);
    fade->setDuration(kAccountFadeMs);
    fade->setEndValue(0.0);
    connect(fade, &QAbstractAnimation::finished, panel, &QObject::deleteLater);
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void MainView::syncNotices() {
    if (!model_) return;
    const AppModel& m = *model_;
    banner_->setVisible(m.connLimited());
    feedBanner_->setText(m.feedNotice());
    // One card answers a click on the chart that placed nothing.
    if (const auto& refusal = m.orderRefusal()) {
        notice_->setTexts(refusal->title, refusal->reason);
    } else if (m.marketClosedNotice()) {
        notice_->setTexts(MarketClosedNotice::kTitle, MarketClosedNotice::kDetail);
    }
    notice_->setShown(m.marketClosedNotice() || m.orderRefusal().has_value());
    if (const auto& t = m.toast()) toast_->setToast(t->title, t->detail);
    else toast_->setToast(std::nullopt, std::nullopt);
    layoutOverlays();
    restack();
}

void MainView::layoutOverlays() {
    const QRect all = rect();
    root_->setGeometry(all);
    if (gex3DPanel_) gex3DPanel_->setGeometry(all);
    if (accountPanel_) {
        const QSize s = accountPanel_->sizeHint().expandedTo(accountPanel_->minimumSize());
        accountPanel_->setGeometry(width() - kAccountTrailing - s.width(), kAccountTop, s.width(),
                                   s.height());
    }
    layoutBanners();
    notice_->setGeometry(all);
    toast_->setAnchor(toastAnchor());
}

QPointF MainView::toastAnchor() const {
    ToastRoom room;
    room.right = width() - (hfColumnShown() ? ToastCard::kTrailingBesideHf : ToastCard::kTrailing);
    room.dataRight = room.bottom = std::numeric_limits<double>::infinity();
    if (overlay_ != nullptr && overlay_->width() > 0 && model_) {
        // The strike column (its room, as the readout keeps it, and its
        // labels where they reach further) and the price axis carry figures
        // the trader reads while a toast is up: the card stands left of them,
        // above the time axis.
        const double w = overlay_->width(), h = overlay_->height();
        const QPointF at(overlay_->mapTo(this, QPoint(0, 0)));
        const double column =
            std::min(w - ChartOverlay::kAxisWidth - ChartOverlay::strikePanelWidth(w),
                     CrosshairHudOverlay::strikeLabelsLeft(model_->viewport().barLabels(), h));
        room.dataRight = at.x() + column;
        room.bottom = at.y() + h - kTimeAxisRoom;
        // The level labels and value pills by the newest bar, as last drawn.
        const ChartOverlay::LabelLayout& drawn = overlay_->drawnLabels();
        for (const auto* spots : {&drawn.srSpots, &drawn.wallSpots, &drawn.pillSpots})
            for (const ChartOverlay::LabelSpot& spot : *spots)
                if (spot.shown) room.shouldClear.push_back(spot.rect.translated(at));
    }
    // The readout box where it stands, with room for figures that grow.
    if (const QRectF box = hud_->drawn().box; !box.isEmpty())
        room.mustClear.push_back(
            box.translated(QPointF(hud_->mapTo(this, QPoint(0, 0)))).adjusted(0, 0, 40, 0));
    for (const QRectF& r : bannerRectsIn(this)) room.mustClear.push_back(r);
    return toastSpot(toast_->cardSize(), QRectF(rect()), room);
}

void MainView::keepToastClear() {
    toastCheckScheduled_ = false;
    if (!toast_->shown()) return;
    const QPointF want = toastAnchor(), at = toast_->anchor();
    if (want.x() < at.x() - 0.5 || want.y() > at.y() + 0.5)
        toast_->setAnchor(QPointF(std::min(want.x(), at.x()), std::max(want.y(), at.y())));
}

QRect MainView::readoutRoom() const {
    // Where the box stands when nothing pushes it, as large as it was last
    // drawn, its right edge taken on in steps: the banners keep clear of it
    // without shifting with every figure that grows or shrinks it.
    const QSizeF size = hud_->drawn().box.size();
    if (size.isEmpty()) return {};
    constexpr int kStep = 40;
    const QRect home = QRectF(CrosshairHudOverlay::boxOrigin(size, {}), size)
                           .translated(hud_->mapTo(this, QPoint(0, 0)))
                           .toAlignedRect();
    const int right = (home.right() + kStep) / kStep * kStep;
    return QRect(home.topLeft(), QPoint(right, home.bottom()));
}

void MainView::layoutBanners() {
    // The feed banner goes under the connection-limit banner while both are
    // up; the two move as one block, clear of the floating panels and of the
    // readout box, whose figures stay where the trader reads them. They
    // belong to the chart: the HF column beside it keeps its own header.
    const bool limit = !banner_->isHidden(), feed = !feedBanner_->isHidden();
    QRect band = rect();
    if (hfColumnShown() && !hfPlace_->isHidden()) band.setRight(hfPlace_->geometry().left() - 1);
    // A little in from the chart's edges; the text wraps where it must.
    constexpr int kMargin = 8;
    const int most = std::max(band.width() - 2 * kMargin, 1);
    const QSize b = banner_->sizeWithin(most), f = feedBanner_->sizeWithin(most);
    constexpr int kBetween = 8;
    const QSize block(std::max(limit ? b.width() : 0, feed ? f.width() : 0),
                      (limit ? b.height() : 0) + (feed ? f.height() : 0) +
                          (limit && feed ? kBetween : 0));
    std::vector<BannerObstacle> panels;
    for (const QPointer<QWidget>& w : {configPanel_, templatesPanel_, simPanel_, accountPanel_}) {
        if (!w || w->isHidden()) continue;
        BannerObstacle o{w->geometry(), {}};
        if (auto* floating = qobject_cast<FloatingPanel*>(w.data())) {
            // What the user grabs or clicks on a floating panel.
            for (QWidget* control : std::initializer_list<QWidget*>{floating->titleBar(), floating->closeButton(),
                                                                   floating->resizeGrip()})
                if (control != nullptr && !control->isHidden())
                    o.controls.emplace_back(control->mapTo(this, QPoint(0, 0)), control->size());
        } else {
            // A card without a title bar: all of it is its own.
            o.controls.push_back(o.frame);
        }
        panels.push_back(std::move(o));
    }
    readoutRoom_ = (limit || feed) ? readoutRoom() : QRect();
    if (!readoutRoom_.isEmpty()) panels.push_back(BannerObstacle{readoutRoom_, {readoutRoom_}});
    const BannerPlacement spot = bannerSpot(block, band, int(ConnLimitBanner::kTop), panels);
    const auto put = [&](QWidget* banner, QSize s, int y) {
        const int bw = std::min(s.width(), band.width());
        banner->setGeometry(spot.rect.left() + (spot.rect.width() - bw) / 2, y, bw, s.height());
    };
    put(banner_, b, spot.rect.top());
    put(feedBanner_, f, spot.rect.top() + (limit ? b.height() + kBetween : 0));
    // The readout box steps down under a banner that would cover it; the
    // chart's labels keep clear of both.
    hud_->requestRepaint();
    overlay_->requestRepaint();
    if (spot.overPanels != bannersOverPanels_) {
        bannersOverPanels_ = spot.overPanels;
        restack();
    }
}

std::vector<QRectF> MainView::bannerRectsIn(const QWidget* layer) const {
    std::vector<QRectF> rects;
    for (const QWidget* banner : std::initializer_list<const QWidget*>{banner_, feedBanner_})
        if (banner != nullptr && !banner->isHidden())
            rects.emplace_back(layer->mapFrom(this, banner->pos()), QSizeF(banner->size()));
    return rects;
}

void MainView::restack() {
    // Back to front: the pane, the 3D view over its panels, then banners and
    // toasts. Without the 3D view the floating panels come last, the one
    // used last in front: a notice never covers a panel's title bar or close
    // button. The banners stand over the panels only where they were placed
    // clear of those controls (panels that fill the top band), so that they
    // stay in sight.
    const bool over3D = gex3DPanel_ && !gex3DPanel_->isHidden();
    const auto panels = [this] { panelStack_->raiseInOrder(); };
    const auto banners = [this] {
        banner_->raise();
        feedBanner_->raise();
    };
    if (over3D) {
        panels();
        gex3DPanel_->raise();
    }
    if (over3D || !bannersOverPanels_) banners();
    notice_->raise();
    toast_->raise();
    if (!over3D) panels();
    if (!over3D && bannersOverPanels_) banners();
}

bool MainView::eventFilter(QObject* watched, QEvent* e) {
    if (watched == hud_ && e->type() == QEvent::Paint && !toastCheckScheduled_ && toast_->shown()) {
        toastCheckScheduled_ = true;
        // After the paint, which sizes the box.
        QTimer::singleShot(0, this, &MainView::keepToastClear);
    }
    if (watched == hud_ && e->type() == QEvent::Paint && !readoutCheckScheduled_ &&
        (!banner_->isHidden() || !feedBanner_->isHidden())) {
        readoutCheckScheduled_ = true;
        // After the paint, which sizes the box.
        QTimer::singleShot(0, this, [this] {
            readoutCheckScheduled_ = false;
            if (readoutRoom() != readoutRoom_) layoutBanners();
        });
    }
    return QWidget::eventFilter(watched, e);
}

void MainView::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    layoutOverlays();
}

void MainView::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    if (!e->spontaneous()) appearOnScreen();
    if (appeared_) return;
    appeared_ = true;
    layoutOverlays();
}

void MainView::wireChart() {
    // The layers over the chart repaint in its frames, so that the window
    // system gets one flush for the chart and its labels, tags and readout
    // instead of one for each.
    const RepaintRoute::Fn inFrame = [chart = QPointer<ChartView>(chart_)](QWidget* layer,
                                                                           const QRegion& area) {
        if (chart)
            chart->repaintInFrame(layer, area);
        else if (layer)
            layer->update(area);
    };
    overlay_->setRepaintRoute(inFrame);
    hud_->setRepaintRoute(inFrame);
    oscCross_->setRepaintRoute(inFrame);
    // Trade to pixel: from the trade's arrival at the relay client to the
    // swap of the first frame that draws it, when its pixels are on screen.
    connect(chart_, &ChartView::frameDrawn, this, [this] {
        if (!gFirstChartFrameMs && !inputs_.candles.empty()) gFirstChartFrameMs = Perf::processAgeMs();
        if (!tradeArrivalNs_) return;
        drawnTradeArrivalNs_ = tradeArrivalNs_;
        tradeArrivalNs_.reset();
    });
    connect(chart_, &ChartView::framePresented, this, [this] {
        if (!drawnTradeArrivalNs_) return;
        const double ms = double(RelayClient::steadyNowNs() - *drawnTradeArrivalNs_) / 1e6;
        drawnTradeArrivalNs_.reset();
        Perf::shared().time(QStringLiteral("TradeToPixel"), ms);
    });
    // The live rebuild waits for the chart's frame and runs at its start,
    // with the pane's inputs, so that a trade shows in the very next frame.
    connect(model_.data(), &AppModel::displayFrameWanted, chart_, &ChartView::requestFrame);
    chart_->beforeFrame = [this] {
        if (!model_) return;
        model_->flushDisplayRebuild();
        if (evaluateScheduled_) {
            evaluateScheduled_ = false;
            evaluate();
        }
    };
    chart_->onRendererReady = [this](ChartRenderer* renderer) {
        if (model_) model_->setRendererBridge(renderer, chart_);
    };
    chart_->onViewport = [this](double first, double count, double minP, double maxP) {
        onViewport(first, count, minP, maxP);
    };
    chart_->onMouseMove = [this](std::optional<QPointF> p) {
        if (model_) model_->crosshair().setMousePoint(p);
    };
    chart_->onBarLabels = [this](const std::vector<BarLabel>& labels) {
        if (model_) model_->viewport().setBarLabels(labels);
    };
    chart_->onMarketClosedOrder = [this] {
        if (model_) model_->flashMarketClosedNotice();
    };
    chart_->onOrderRefused = [this](const QString& root, const QString& what, const QString& why) {
        if (model_) model_->flashOrderRefused({root, what, why});
    };
    chart_->onOrderDragMoved = [this] {
        std::optional<SimLinesLayer::DragPreview> drag;
        if (const std::optional<double> price = chart_->draggingPrice()) {
            if (const auto order = chart_->draggingOrder())
                drag = SimLinesLayer::DragPreview{*order, QString(), *price};
            else if (const auto leg = chart_->draggingProjectedLeg())
                drag = SimLinesLayer::DragPreview{leg->first, leg->second, *price};
        }
        simLines_->setDragPreview(drag);
    };
}

void MainView::onViewport(double first, double count, double minP, double maxP) {
    if (!model_) return;
    // Republished only when it changed, so that the layers reading it do not
    // redraw for repeated identical reports.
    model_->viewport().setVp(Viewport{first, count, minP, maxP});
    if (syncEmit) syncEmit(first, count, minP, maxP);
    if (AppModel::benchBaseline()) scheduleEvaluate();
}

void MainView::chartOpened() {
    // At once rather than on the next turn: a paint meanwhile (of the
    // overlay, the readout, or a frame of the chart) would show the old
    // instrument's bars, axis and figures under the new name.
    chartGeneration_ = model_->chartGeneration();
    candlesDirty_ = levelsDirty_ = markersDirty_ = overlaysDirty_ = true;
    overlay_->restartEases();
    hud_->restartEases();
    evaluateScheduled_ = false;
    evaluate();
    // The toolbar names the new instrument in the same frame.
    toolbar_->refresh();
}

void MainView::scheduleEvaluate() {
    if (evaluateScheduled_) return;
    evaluateScheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        // A frame that started meanwhile may have evaluated already.
        if (!evaluateScheduled_) return;
        evaluateScheduled_ = false;
        evaluate();
    });
}

void MainView::evaluate() {
    if (!model_) return;
    ++evaluations_;
    Perf::shared().bump(QStringLiteral("MainView"));
    const AppModel& m = *model_;
    // Each group of the model's values is compared and copied only when the
    // model said it changed; the bars, on a trade, only from the newest one.
    const bool candles = candlesDirty_;
    const bool levels = levelsDirty_;
    const bool overlays = overlaysDirty_;
    const std::vector<Candle>& bars = m.displayCandles();
    const bool tailOnly = candlesLayout_ && *candlesLayout_ == m.displayLayoutVersion();
    if (candlesDirty_) {
        candlesDirty_ = false;
        if (const auto arrived = model_->takePendingTradeArrival(); arrived && !tradeArrivalNs_)
            tradeArrivalNs_ = arrived;
        if (tailOnly) {
            if (bars.size() > inputs_.candles.size() + 1) ++inputs_.candlesGeneration;
        } else if (!onlyTailChanged(inputs_.candles, bars)) {
            ++inputs_.candlesGeneration;
        }
        syncBars(inputs_.candles, bars, tailOnly);
        candlesLayout_ = m.displayLayoutVersion();
    }
    overlaysDirty_ = false;
    if (levelsDirty_) {
        levelsDirty_ = false;
        inputs_.levels = m.levels();
        inputs_.strikes = m.strikes();
        inputs_.etfRatio = m.etfRatio();
        inputs_.secStrikes = m.secStrikes();
        inputs_.secEtfRatio = m.secEtfRatio();
        inputs_.flipStrike = m.gammaFlipStrike();
    }
    if (markersDirty_) {
        markersDirty_ = false;
        inputs_.bubblePts = m.bubblePts();
        inputs_.trianglePts = m.trianglePts();
        ++inputs_.markersGeneration;
    }
    inputs_.simRoot = m.config().simEnabled ? m.simRoot() : QString();
    inputs_.chartKey = m.chartChannel() + QLatin1Char('/') + QString::number(m.timeframe());
    inputs_.sessionHHMM = m.sessionHHMM();
    inputs_.renderConfig = renderConfigFor(m.config());
    chart_->applyInputs(inputs_);
    overlay_->changeInputs([&](ChartOverlay::Inputs& in) {
        bool changed = false;
        if (candles) changed |= syncBars(in.candles, bars, tailOnly);
        if (levels) changed |= assignIfDifferent(in.levels, m.levels());
        if (overlays) {
            changed |= assignIfDifferent(in.srLines, m.srLines());
            changed |= assignIfDifferent(in.vwapMain, m.vwapMain());
            changed |= assignIfDifferent(in.vwapNY, m.vwapNY());
            changed |= assignIfDifferent(in.hfLine, m.hfLine());
            changed |= assignIfDifferent(in.secondCandles, m.secondCandles());
            changed |= assignIfDifferent(in.vixLine, m.vixLine());
            changed |= assignIfDifferent(in.vixSpot, m.vixSpot());
        }
        // The few small values: compared every time.
        changed |= ChartOverlay::takeSmallInputs(in, ChartOverlay::smallInputsFor(m));
        return changed;
    });
    hud_->changeInputs([&](CrosshairHudOverlay::Inputs& in) {
        bool changed = candles && syncBars(in.candles, bars, tailOnly);
        changed |= assignIfDifferent(in.hud, m.hud());
        changed |= assignIfDifferent(in.hudKnown, m.hudKnown());
        changed |= assignIfDifferent(
            in.gexSource, CrosshairHudOverlay::gexSourceFor(m.levelsChannel(), m.secondaryGexChannel()));
        return changed;
    });

    const bool empty = m.displayCandles().empty();
    if (empty) loading_->setText(loadingText(m.chartChannel()));
    loading_->setVisible(empty);
}

}  // namespace velmora
