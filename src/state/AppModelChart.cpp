// Which chart a pane shows: opening a chart's channel set, turning a symbol
// into channels, the timeframe, a restored pane, the first chart of a fresh
// connection, the GEX source and expiration choices, and the HF-pressure timer.

#include "state/AppModel.h"

#include "cloud/PresenceReporter.h"
#include "feed/RelayClient.h"
#include "state/OverlaySeries.h"

#include <QSettings>
#include <QTimer>

namespace velmora {

namespace {

QString withoutDerivedPrefix(QString channel) {
    return channel.remove(QStringLiteral("derived:"));
}

}  // namespace

QString AppModel::currentSymbol() const {
    if (chartChannel_.startsWith(QStringLiteral("stocks:"))) return chartChannel_.mid(7);
    return futuresRoot(chartChannel_);
}

int AppModel::sessionHHMM() const {
    if (chartChannel_.startsWith(QStringLiteral("stocks:"))) return 930;
    return OverlaySeries::validSessionHHMM(config_.sessionStart);
}

QString AppModel::vixBaseChannel() const {
    return config_.vixMode == QStringLiteral("1d") ? QStringLiteral("indices:I:VIX1D")
                                                   : QStringLiteral("indices:I:VIX");
}

QString AppModel::vixChannel() const { return vixBaseChannel() + QStringLiteral(":1m"); }

QString AppModel::symbolSource() const {
    const QString symbol = currentSymbol();
    if (symbol.isEmpty()) return {};
    if (stockSymbols().contains(symbol)) return symbol;
    // The key is shared with every other client of the templates service, so
    // it comes from the built-in tables only, never from this run's catalogue:
    // a symbol without a built-in row has an empty ETF part ("XYZ_").
    QString etf;
    for (const Instrument& in : instruments())
        if (in.root == symbol) etf = in.etf;
    const QString index = indexSource().value(symbol);
    const QString& mode = config_.gexSource;
    if (mode == QStringLiteral("INDEX")) {
        return symbol + QLatin1Char('_') + (index.isEmpty() ? etf : index);
    }
    if (mode == QStringLiteral("BOTH")) return symbol + QLatin1Char('_') + etf + index;
    return symbol + QLatin1Char('_') + etf;
}

void AppModel::clearLevelsReadout(bool keepPick) {
    strikes_.clear();
    etfRatio_ = 1.0;
    gammaFlipStrike_.reset();
    hud_ = HudMetrics::unknown();
    hudKnown_ = false;
    futureExps_.clear();
    carriedExp_.reset();
    if (keepPick && userPickedExp_ && selectedExp_) carriedExp_ = selectedExp_;
    selectedExp_.reset();
    userPickedExp_ = false;
    hfp_->setSamples({});
    Q_EMIT expirationsChanged();
}

void AppModel::expirationSwitched() { hfp_->setSamples({}); }

void AppModel::clearChartState() {
    candles_.clear();
    volumeTold_.clear();
    displayCandles_.clear();
    ++displayLayoutVersion_;
    // A future's chart takes its quotes; a stock has none, nor has the pair.
    printFilter_.reset(chartChannel_.startsWith(QStringLiteral("stocks:"))
                           ? PrintFilter::Market::stock
                           : PrintFilter::Market::quotedFuture);
    noteHeldPrice();
    secondaryPrintFilter_.reset(PrintFilter::Market::future);
    levels_.clear();
    lastSeenClose_ = kNaN;
    derivedFields_.clear();
    srSessions_.clear();
    srLines_.clear();
    srLinesCandleCount_ = -1;
    srChannel_.clear();
    bubblePts_.clear();
    trianglePts_.clear();
    bubbleByMin_.clear();
    triByMin_.clear();
    bubblesChannel_.clear();
    trianglesChannel_.clear();
    oscLines_ = OscLines{};
    oscByMin_.clear();
    oscChannel_.clear();

    const QString root = futuresRoot(chartChannel_);
    if (chartChannel_.startsWith(QStringLiteral("stocks:"))) {
        oscPrimaryLabel_ = chartChannel_.mid(7);
        oscSingle_ = true;
    } else if (!root.isEmpty() && root != QStringLiteral("NQ") && root != QStringLiteral("ES")) {
        oscPrimaryLabel_ = root;
        oscSingle_ = true;
    } else {
        oscPrimaryLabel_ = QStringLiteral("NQ");
        oscSingle_ = false;
    }

    clearOverlaySeries();
    secondaryCandles_.clear();
    secondaryContract_.clear();
    secondaryChannel_.clear();
    secondSymbol_.clear();
    hfByMin_.clear();
    hfHistoryChannel_.clear();
    secStrikes_.clear();
    secondaryGexFields_.clear();
    secondaryGexChannel_.clear();
    gex3D_.reset();
    lastGex3DBuild_.reset();
}

void AppModel::openChart(const QString& candlesChannel, const QString& levelsChannel) {
    const QString c = candlesChannel.trimmed();
    const QString l = levelsChannel.trimmed();
    if (c.isEmpty() || shutDown_) return;

    if (!subscribedChans_.isEmpty()) relay_->unsubscribe(subscribedChans_);
    // The strikes, ratio, flip, totals, expirations and HF-pressure samples
    // belong to the levels source: another source's figures would be drawn
    // and read out under this chart (strike bars placed with the wrong ratio)
    // until its first levels message. A reload of the same source keeps them
    // while the relay is up, since its snapshot follows at once; during an
    // outage nothing follows, so the pane shows the loading state bare.
    const bool sameSource = l == levelsChannel_ && connected_;
    // Another source of the same instrument keeps the user's expiration
    // where it offers it.
    const bool sameInstrument = c == chartChannel_;
    const QString previousSecondGex = secondaryGexChannel_;
    chartChannel_ = c;
    levelsChannel_ = l;
    ++chartGeneration_;
    startBarRollTimer();
    clearChartState();
    if (!sameSource) clearLevelsReadout(sameInstrument);
    // Nothing the chart reported of the old bars (price range, strike
    // labels) may be drawn over the new ones, or over the loading state.
    if (ChartViewState* renderer = rendererBridge()) renderer->forgetReports();
    viewport_->setVp(Viewport{});
    viewport_->setBarLabels({});

    QStringList list{c, c + QStringLiteral(":1m"), c + QStringLiteral(":trades"),
                     QStringLiteral("meta:contracts"), QStringLiteral("meta:instruments")};
    const QString root = futuresRoot(c);
    simRoot_ = root;
    // Before any price of the new chart: a new contract is a new book, and
    // its judge the market every pane of it draws.
    joinChartJudge();
    updateSimFeed();
    if (!root.isEmpty()) list << c + QStringLiteral(":quote");
    list << vixBaseChannel() << vixChannel();

    if (!l.isEmpty()) {
        list << l;
        const QString s = withoutDerivedPrefix(l);
        bubblesChannel_ = QStringLiteral("derived:gexBubbles:") + s;
        trianglesChannel_ = QStringLiteral("derived:hfTriangles:") + s;
        oscChannel_ = QStringLiteral("derived:osc:") + s;
        hfHistoryChannel_ = QStringLiteral("derived:hfHistory:") + s;
        const QString scaleKey = root.isEmpty() ? s : root;
        const auto override = hfScaleOverrides().constFind(scaleKey);
        hfScale_ = override != hfScaleOverrides().constEnd() ? *override : hfScaleFor(root, s);
        list << bubblesChannel_ << trianglesChannel_ << oscChannel_ << hfHistoryChannel_;
    }

    if (const std::optional<QString> pair = pairFor(root)) {
        if (const std::optional<QString> contract = effectiveContract(*pair)) {
            secondaryContract_ = contractOverrides_.value(*pair, *contract);
            secondSymbol_ = *pair;
            secondaryChannel_ = QStringLiteral("futures:") + secondaryContract_;
            list << secondaryChannel_ << secondaryChannel_ + QStringLiteral(":1m")
                 << secondaryChannel_ + QStringLiteral(":trades");
        }
    }

    if (!l.isEmpty() && config_.gexSource == QStringLiteral("BOTH")) {
        const auto index = indexSource().constFind(root);
        if (index != indexSource().constEnd()) {
            secondaryGexChannel_ = QStringLiteral("derived:") + *index;
            list << secondaryGexChannel_;
        }
    }

    if (!root.isEmpty()) {
        srChannel_ = QStringLiteral("derived:srlevels:") + root;
        list << srChannel_;
    }

    // The index ratio of another index would misplace this one's strikes.
    if (secondaryGexChannel_ != previousSecondGex) secEtfRatio_ = 1.0;

    relay_->subscribe(list);
    subscribedChans_ = list;
    awaitCandleSnapshots(false);

    QPointer<AppModel> self(this);
    presence_->setCurrentSymbol(
        [self] { return self ? self->currentSymbol() : QStringLiteral("unknown"); });
    presence_->setCurrentSource([self]() -> std::optional<QString> {
        if (!self) return std::nullopt;
        const QString source = withoutDerivedPrefix(self->levelsChannel_);
        if (source.isEmpty()) return std::nullopt;
        return source;
    });
    if (presence_->started()) {
        presence_->send(PresenceReporter::Action::Heartbeat);
    } else if (isSignedIn_) {
        presence_->start();
    }

    QString line = QStringLiteral("→ chart: ") + c;
    if (!l.isEmpty()) line += QStringLiteral(" + ") + l;
    if (!srChannel_.isEmpty()) line += QStringLiteral(" + ") + srChannel_;
    append(line);

    Q_EMIT chartChanged();
    Q_EMIT candlesChanged();
    Q_EMIT levelsChanged();
    Q_EMIT overlaysChanged();
    Q_EMIT markersChanged();
    Q_EMIT oscLinesChanged();
    Q_EMIT gex3DChanged();

    autoApplyPreferredTemplate();
}

void AppModel::switchSymbol(const QString& symbol) {
    if (shutDown_) return;
    defaults_->setValue(kLastSymbolKey, symbol);
    if (stockList().contains(symbol)) {
        openChart(QStringLiteral("stocks:") + symbol, QStringLiteral("derived:") + symbol);
        return;
    }
    const std::optional<QString> contract = effectiveContract(symbol);
    if (!contract) return;
    std::optional<QString> source;
    if (config_.gexSource == QStringLiteral("INDEX")) source = indexSourceFor(symbol);
    if (!source) source = defaultSourceFor(symbol);
    openChart(QStringLiteral("futures:") + *contract,
              QStringLiteral("derived:") + source.value_or(symbol));
}

void AppModel::setTimeframe(int minutes) {
    const int tf = std::clamp(minutes, 1, 1440);
    timeframe_ = tf;
    defaults_->setValue(kTimeframeKey, QString::number(tf));
    Q_EMIT chartChanged();
    rebuildDisplay();
}

void AppModel::applyRestore(const PaneState& pane) {
    if (chartChannel_.isEmpty()) {
        restorePane_ = pane;
        if (pane.timeframe >= 1 && pane.timeframe <= 1440) {
            timeframe_ = pane.timeframe;
            Q_EMIT chartChanged();
        }
        return;
    }
    if (!pane.gexSource.isEmpty()) {
        updateConfig([&](GexConfig& c) { c.gexSource = pane.gexSource; });
    }
    setTimeframe(pane.timeframe);
    switchSymbol(pane.symbol);
}

void AppModel::openFirstChart() {
    if (!chartChannel_.isEmpty()) {
        openChart(chartChannel_, levelsChannel_);
        return;
    }
    std::optional<QString> candidate;
    if (restorePane_) {
        if (!restorePane_->gexSource.isEmpty()) {
            const QString source = restorePane_->gexSource;
            updateConfig([&](GexConfig& c) { c.gexSource = source; });
        }
        candidate = restorePane_->symbol;
    } else if (const QVariant stored = defaults_->value(kLastSymbolKey); stored.isValid()) {
        candidate = stored.toString();
    }
    if (candidate && (stockList().contains(*candidate) || stockSymbols().contains(*candidate) ||
                      futuresRoots().contains(*candidate))) {
        switchSymbol(*candidate);
        return;
    }
    openChart(kDefaultChart, kDefaultLevels);
}

void AppModel::reloadChart() {
    if (!chartChannel_.isEmpty()) openChart(chartChannel_, levelsChannel_);
}

void AppModel::cycleGexSource() {
    static const QStringList cycle{QStringLiteral("ETF"), QStringLiteral("INDEX"),
                                   QStringLiteral("BOTH")};
    const qsizetype at = cycle.indexOf(config_.gexSource);
    // A value outside the cycle counts as its first entry.
    const QString next = cycle.at((std::max<qsizetype>(at, 0) + 1) % cycle.size());
    updateConfig([&](GexConfig& c) { c.gexSource = next; });
    const QString symbol = currentSymbol();
    if (!symbol.isEmpty() && !stockSymbols().contains(symbol)) switchSymbol(symbol);
}

void AppModel::setExpiration(const QString& expiration) {
    userPickedExp_ = true;
    if (selectedExp_ == expiration) return;
    selectedExp_ = expiration;
    carriedExp_.reset();
    expirationSwitched();
    Q_EMIT expirationsChanged();
    reparseDerived();
    append(QStringLiteral("→ exp: ") + expiration);
}

AppModel::JsonFields AppModel::effectiveDerivedFields() const {
    if (!selectedExp_) return derivedFields_;
    const auto by = derivedFields_.find(QStringLiteral("byExpiration"));
    if (by == derivedFields_.end() || !by->second) return derivedFields_;
    simdjson::dom::object perExp;
    const QByteArray key = selectedExp_->toUtf8();
    if ((*by->second)[std::string_view(key.constData(), std::size_t(key.size()))]
            .get_object()
            .get(perExp) != simdjson::SUCCESS) {
        return derivedFields_;
    }
    JsonFields fields = derivedFields_;
    for (const auto field : perExp) {
        fields.insert_or_assign(
            QString::fromUtf8(field.key.data(), qsizetype(field.key.size())),
            by->second.child(field.value));
    }
    return fields;
}

void AppModel::updateHfpTimer() {
    if (config_.hfPressure && isSignedIn_ && !shutDown_) {
        if (hfpTimer_ != nullptr) return;
        hfpTimer_ = new QTimer(this);
        hfpTimer_->setInterval(1000);
        connect(hfpTimer_, &QTimer::timeout, this, [this] {
            if (!shutDown_) hfpSample();
        });
        hfpTimer_->start();
        return;
    }
    delete hfpTimer_;
    hfpTimer_ = nullptr;
}

void AppModel::startBarRollTimer() {
    if (barRollTimer_ != nullptr || shutDown_) return;
    barRollTimer_ = new QTimer(this);
    barRollTimer_->setTimerType(Qt::PreciseTimer);
    barRollTimer_->setSingleShot(true);
    // Aligned to the next whole second, then every second on it, so that a
    // minute's first bar appears within a few milliseconds of the minute.
    connect(barRollTimer_, &QTimer::timeout, this, [this] {
        if (shutDown_) return;
        onSecondTick();
        const auto ms = qint64(std::floor(feedNowMs()));
        barRollTimer_->start(int(1000 - ((ms % 1000) + 1000) % 1000));
    });
    const auto ms = qint64(std::floor(feedNowMs()));
    barRollTimer_->start(int(1000 - ((ms % 1000) + 1000) % 1000));
}

}  // namespace velmora
