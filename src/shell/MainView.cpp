#include "shell/MainView.h"

#include "chart/Perf.h"
#include "shell/ChartOverlay.h"
#include "shell/Fonts.h"
#include "shell/RenderConfig.h"
#include "shell/Theme.h"
#include "state/AppModel.h"

#include <QGridLayout>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace velmora {

namespace {

// Whether the renderer must be told that the list changed in some other way
// than its newest bars: its own change test looks only at the count and the
// two newest bars.
bool onlyTailChanged(const std::vector<Candle>& before, const std::vector<Candle>& after) {
    if (after.size() < before.size() || after.size() > before.size() + 1) return false;
    const std::size_t keep = after.size() >= 2 ? after.size() - 2 : 0;
    return std::equal(before.begin(), before.begin() + std::ptrdiff_t(std::min(keep, before.size())),
                      after.begin());
}

}  // namespace

MainView::MainView(AppModel& model, Options options, QWidget* parent)
    : QWidget(parent), model_(&model) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    chartArea_ = new QWidget(this);
    chartArea_->setAutoFillBackground(true);
    QPalette pal = chartArea_->palette();
    pal.setColor(QPalette::Window, Color::vlmBG());
    chartArea_->setPalette(pal);
    chartLayers_ = new QGridLayout(chartArea_);
    chartLayers_->setContentsMargins(0, 0, 0, 0);
    chartLayers_->setSpacing(0);

    chart_ = new ChartView(options.chart, chartArea_);
    chartLayers_->addWidget(chart_, 0, 0);

    overlay_ = new ChartOverlay(model.viewport(), chartArea_);
    addChartLayer(overlay_);

    loading_ = new QLabel(chartArea_);
    loading_->setTextFormat(Qt::PlainText);
    loading_->setFont(Font::saira(13));
    QPalette lp = loading_->palette();
    lp.setColor(QPalette::WindowText, Color::systemGray(0.5));
    loading_->setPalette(lp);
    loading_->setAttribute(Qt::WA_TransparentForMouseEvents);
    addChartLayer(loading_, Qt::AlignCenter);

    column->addWidget(chartArea_, 1);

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
    connect(&model, &AppModel::chartChanged, this, candles);
    connect(&model, &AppModel::levelsChanged, this, levels);
    connect(&model, &AppModel::markersChanged, this, markers);
    connect(&model, &AppModel::configChanged, this, &MainView::scheduleEvaluate);
    connect(&model, &AppModel::overlaysChanged, this, &MainView::scheduleEvaluate);
    evaluate();
}

MainView::~MainView() = default;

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
}

void MainView::wireChart() {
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
}

void MainView::onViewport(double first, double count, double minP, double maxP) {
    if (!model_) return;
    // Republished only when it changed, so that the layers reading it do not
    // redraw for repeated identical reports.
    model_->viewport().setVp(Viewport{first, count, minP, maxP});
    if (AppModel::benchBaseline()) scheduleEvaluate();
}

void MainView::scheduleEvaluate() {
    if (evaluateScheduled_) return;
    evaluateScheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        evaluateScheduled_ = false;
        evaluate();
    });
}

void MainView::evaluate() {
    if (!model_) return;
    ++evaluations_;
    Perf::shared().bump(QStringLiteral("MainView"));
    const AppModel& m = *model_;
    if (candlesDirty_) {
        candlesDirty_ = false;
        if (!onlyTailChanged(inputs_.candles, m.displayCandles())) ++inputs_.candlesGeneration;
        inputs_.candles.assign(m.displayCandles().begin(), m.displayCandles().end());
    }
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
    inputs_.sessionHHMM = m.sessionHHMM();
    inputs_.renderConfig = renderConfigFor(m.config());
    chart_->applyInputs(inputs_);
    overlay_->setInputs(ChartOverlay::inputsFor(m));

    const bool empty = m.displayCandles().empty();
    if (empty) loading_->setText(loadingText(m.chartChannel()));
    loading_->setVisible(empty);
}

}  // namespace velmora
