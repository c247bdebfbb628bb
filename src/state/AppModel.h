#pragma once

// The state of one chart pane. It owns the pane's relay connection and
// presence reports, shares the identity session with every other pane, holds
// the configuration and every piece of chart data, and every view of the pane
// reads it. Main thread only.
//
// The implementation is split by concern:
//   AppModel.cpp           creation, session, relay wiring, log, shutdown
//   AppModelCatalog.cpp    instrument catalogue and contracts
//   AppModelChart.cpp      opening charts, symbols, timeframe, restore, HF-pressure timer
//   AppModelConfig.cpp     configuration observer and benchmark forcing
//   AppModelNotices.cpp    toasts, notices, overlay scheduling, renderer link
//   AppModelDispatch.cpp   the channel dispatcher
//   AppModelLive.cpp       live bars, the bar roll and the display candles
//   AppModelLevels.cpp     derived levels, strikes and expirations
//   AppModelMinuteMaps.cpp markers, oscillator, session lines, the 3D surface
//   AppModelHfp.cpp        HF-pressure samples
//   AppModelOverlays.cpp   the overlay rebuild and the geometry push
//   AppModelSync.cpp       the receiving half of dual-pane sync
//   AppModelTemplates.cpp  chart templates
//
// Published values notify through one signal per group, so that a view
// redraws only on what it reads; the crosshair, viewport and HF-pressure
// samples have companion objects of their own (PaneCompanions.h).

#include "chart/ChartViewState.h"
#include "chart/GpuRecords.h"
#include "feed/JsonFields.h"
#include "feed/JsonRef.h"
#include "feed/OscParser.h"
#include "feed/Records.h"
#include "feed/TokenProvider.h"
#include "sim/SimEngine.h"
#include "state/AppModelHelpers.h"
#include "state/FeedClock.h"
#include "state/GexConfig.h"
#include "state/HfCandle.h"
#include "state/IdxByTime.h"
#include "state/PaneCompanions.h"
#include "state/PaneState.h"
#include "state/PrintFilter.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <utility>
#include <vector>

class QSettings;
class QTimer;

namespace velmora {

class ChartViewState;
class FirebaseRESTAuth;
class PresenceReporter;
class RelayClient;
class SimEngine;
class TemplatesService;

class AppModel : public QObject, public AppModelHelpers {
    Q_OBJECT

public:
    static constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

    struct LogLine {
        QUuid id;
        QDateTime time;
        QString text;
    };

    struct CatalogFut {
        QString sym;
        QStringList sources;
        QString defaultSource;
        std::optional<QString> pair;
        double tick = 0.25;
        double tickValue = 5.0;
        double hfScale = 1.0;

        friend bool operator==(const CatalogFut&, const CatalogFut&) = default;
    };

    struct ToastMsg {
        QString title;
        std::optional<QString> detail;

        friend bool operator==(const ToastMsg&, const ToastMsg&) = default;
    };

    struct Gex3DData {
        double spot = 0;
        std::vector<double> strikes;
        QStringList expLabels;
        std::vector<std::vector<double>> net;  // one row per expiration

        friend bool operator==(const Gex3DData&, const Gex3DData&) = default;
    };

    using HfpSample = velmora::HfpSample;
    // Merged fields of a derived channel; each value keeps its document alive.
    using JsonFields = velmora::JsonFields;

    // What a pane is wired to. Every member left empty takes the process's
    // own: the shared identity client and simulator, the application's
    // settings, the endpoints of the installation settings, the system clock.
    struct Environment {
        FirebaseRESTAuth* auth = nullptr;
        SimEngine* sim = nullptr;
        QSettings* userDefaults = nullptr;  // not owned; outlives the model
        std::optional<QString> relayEndpoint;
        // How long a ping of the relay client may wait for its answer
        // (RelayClient::pongGrace); a relay served from this process's own
        // thread answers only as fast as that thread gets to it.
        std::optional<double> relayPongGrace;
        std::optional<QString> functionsEndpoint;
        std::function<qint64()> wallClockMs;  // epoch milliseconds
        // Seconds on a clock that never steps; throttles and "last build"
        // times use it so that a wall-clock step cannot freeze them.
        std::function<double()> monotonicSec;
        // Milliseconds, on a clock that never steps, at which the message
        // being handled arrived; empty: the connection's own arrival stamp.
        // The market judge times prints by it, so a test whose market runs
        // on its own clock gives that clock here.
        std::function<double()> arrivalMs;
        // Runs fn after ms milliseconds on the main thread; empty: a timer.
        // The pane's timed work (notices ending, trailing rebuilds) goes
        // through it, so a test can hold that work and run it itself.
        std::function<void(int ms, std::function<void()> fn)> runLater;
    };

    explicit AppModel(std::optional<PaneState> restore = std::nullopt, QObject* parent = nullptr);
    AppModel(std::optional<PaneState> restore, Environment env, QObject* parent = nullptr);
    ~AppModel() override;

    AppModel(const AppModel&) = delete;
    AppModel& operator=(const AppModel&) = delete;

    // ---- process-wide
    // Models created and not yet shut down; windows cap live panes at four.
    static int liveCount();
    static const QHash<QString, QString>& indexSource();
    static const QStringList& stockSymbols();
    // HF scale per symbol from every catalogue of the run, shared by all panes.
    static const QHash<QString, double>& hfScaleOverrides();
    static bool benchMode();
    static bool benchBaseline();
    static constexpr int maxLogLines = 500;
    static constexpr double hfpRetention = 1800.0;
    static inline const QString kLastSymbolKey = QStringLiteral("gex-last-symbol");
    static inline const QString kTimeframeKey = QStringLiteral("gex-timeframe");
    static inline const QString kDefaultChart = QStringLiteral("futures:NQU6");
    static inline const QString kDefaultLevels = QStringLiteral("derived:QQQ");

    // ---- session and connection (sessionChanged)
    bool isSignedIn() const { return isSignedIn_; }
    bool signingIn() const { return signingIn_; }
    const std::optional<QString>& authError() const { return authError_; }
    const QString& userEmail() const { return userEmail_; }
    bool connected() const { return connected_; }
    const QString& status() const { return status_; }
    bool connLimited() const { return connLimited_; }
    // Raised by the window when it refuses a fifth pane.
    void setConnLimited(bool limited);
    FirebaseRESTAuth& auth() const { return *auth_; }
    RelayClient& relay() const { return *relay_; }
    PresenceReporter& presence() const { return *presence_; }
    SimEngine& sim() const { return *sim_; }
    // The user-defaults store this pane reads and writes.
    QSettings& userDefaults() const { return *defaults_; }
    bool isShutDown() const { return shutDown_; }

    // ---- log
    const std::vector<LogLine>& logLines() const { return logLines_; }
    // Adds a line; a line that begins with "→" is also printed behind "[app] ".
    void append(const QString& text);

    // ---- chart identity and channels (chartChanged)
    int timeframe() const { return timeframe_; }
    const QString& chartChannel() const { return chartChannel_; }
    // Bumped by every opening of a chart: from then on nothing drawn of the
    // chart before it belongs on screen.
    std::uint64_t chartGeneration() const { return chartGeneration_; }
    const QString& levelsChannel() const { return levelsChannel_; }
    const QString& secondaryGexChannel() const { return secondaryGexChannel_; }
    const QString& srChannel() const { return srChannel_; }
    const QString& oscChannel() const { return oscChannel_; }
    const QString& secondSymbol() const { return secondSymbol_; }
    const QString& secondaryContract() const { return secondaryContract_; }
    const QString& secondaryChannel() const { return secondaryChannel_; }
    const QString& hfHistoryChannel() const { return hfHistoryChannel_; }
    const QString& bubblesChannel() const { return bubblesChannel_; }
    const QString& trianglesChannel() const { return trianglesChannel_; }
    const QStringList& subscribedChans() const { return subscribedChans_; }
    const QString& simRoot() const { return simRoot_; }
    const std::optional<PaneState>& restorePane() const { return restorePane_; }
    const QString& oscPrimaryLabel() const { return oscPrimaryLabel_; }
    bool oscSingle() const { return oscSingle_; }

    // The stock ticker of a stock chart, else the chart's futures root.
    QString currentSymbol() const;
    // 930 on a stock chart, else the configured session start.
    int sessionHHMM() const;
    QString vixBaseChannel() const;
    QString vixChannel() const;
    // The chart-template key of the pane's symbol and GEX source.
    QString symbolSource() const;

    // ---- candle and level data (candlesChanged, levelsChanged)
    const std::vector<Candle>& candles() const { return candles_; }
    // The newest chart trade the market judge has not decided yet, far
    // from the last price: shown as held, not as the last price
    // (heldPriceChanged).
    std::optional<double> heldPrice() const;
    // The market judge of the chart's contract, shared with every pane of
    // it and the simulator; none before a chart opens.
    const MarketJudge* chartJudge() const;
    // Whether this pane feeds the chart's judge (the first of its panes).
    bool feedsChartJudge() const;
    // What screens the chart's bars (and the paired future's prints).
    const PrintFilter& printFilter() const { return printFilter_; }
    const std::vector<Candle>& displayCandles() const { return displayCandles_; }
    // Bumped whenever the display list changes other than by trades on its
    // newest bar and bars appended after it: while it stays, every bar but
    // the newest of an earlier reading is as it was, so a reader copies only
    // from there on.
    std::uint64_t displayLayoutVersion() const { return displayLayoutVersion_; }
    bool priceRising() const { return priceRising_; }
    double lastSeenClose() const { return lastSeenClose_; }
    const std::vector<PriceLevel>& levels() const { return levels_; }
    const JsonFields& derivedFields() const { return derivedFields_; }
    // derivedFields with the chosen expiration's entry laid over it.
    JsonFields effectiveDerivedFields() const;
    const std::vector<StrikeRow>& strikes() const { return strikes_; }
    double etfRatio() const { return etfRatio_; }
    const std::vector<StrikeRow>& secStrikes() const { return secStrikes_; }
    double secEtfRatio() const { return secEtfRatio_; }
    const JsonFields& secondaryGexFields() const { return secondaryGexFields_; }
    const std::optional<double>& gammaFlipStrike() const { return gammaFlipStrike_; }
    const HudMetrics& hud() const { return hud_; }
    // Whether hud() holds figures of the current levels source: false from
    // the switch to another source until that source's first levels.
    bool hudKnown() const { return hudKnown_; }
    const std::vector<Candle>& vixCandles() const { return vixCandles_; }
    const std::vector<Candle>& secondaryCandles() const { return secondaryCandles_; }

    // ---- derived overlay series (overlaysChanged, markersChanged, oscLinesChanged)
    const std::map<std::int64_t, SRSession>& srSessions() const { return srSessions_; }
    const std::vector<OverlayLine>& srLines() const { return srLines_; }
    std::int64_t srLinesCandleCount() const { return srLinesCandleCount_; }
    const OscLines& oscLines() const { return oscLines_; }
    const std::vector<OvPoint>& vwapMain() const { return vwapMain_; }
    const std::vector<OvPoint>& vwapNY() const { return vwapNY_; }
    const std::vector<OvColorPoint>& hfLine() const { return hfLine_; }
    const std::vector<OvCandle>& secondCandles() const { return secondCandles_; }
    const std::vector<OvPoint>& vixLine() const { return vixLine_; }
    const std::optional<double>& vixSpot() const { return vixSpot_; }
    const std::vector<OvPoint>& ema1() const { return ema1_; }
    const std::vector<OvPoint>& ema2() const { return ema2_; }
    double hfScale() const { return hfScale_; }
    const std::optional<Gex3DData>& gex3D() const { return gex3D_; }
    bool gex3DActive() const { return gex3DActive_; }
    const std::vector<BubblePt>& bubblePts() const { return bubblePts_; }
    const std::vector<TrianglePt>& trianglePts() const { return trianglePts_; }

    // ---- per-minute maps (keys: epoch seconds)
    const OscParser::MinuteMap& oscByMin() const { return oscByMin_; }
    const HfByMin& hfByMin() const { return hfByMin_; }
    const std::map<std::int64_t, std::vector<BubblePt>>& bubbleByMin() const {
        return bubbleByMin_;
    }
    const std::map<std::int64_t, std::vector<TrianglePt>>& triByMin() const { return triByMin_; }

    // ---- panels, notices and toasts (panelsChanged, noticesChanged)
    bool configPanelOpen() const { return configPanelOpen_; }
    bool accountPanelOpen() const { return accountPanelOpen_; }
    bool templatesPanelOpen() const { return templatesPanelOpen_; }
    bool simPanelOpen() const { return simPanelOpen_; }
    void setConfigPanelOpen(bool open);
    void setAccountPanelOpen(bool open);
    void setTemplatesPanelOpen(bool open);
    void setSimPanelOpen(bool open);
    bool marketClosedNotice() const { return marketClosedNotice_; }
    const std::optional<ToastMsg>& toast() const { return toast_; }
    // Shows a toast for 2.5 s; a newer one replaces it and gets its own 2.5 s.
    void flashToast(const QString& title, const std::optional<QString>& detail = std::nullopt);
    // The market-closed banner for 4 s.
    void flashMarketClosedNotice();
    // A change made on the chart that the simulator refused: what was not
    // done (`title`, "Position not closed") and why, shown over the chart
    // for 4 s or until the root's book is live again.
    struct OrderRefusal {
        QString root;
        QString title;
        QString reason;
        friend bool operator==(const OrderRefusal&, const OrderRefusal&) = default;
    };
    void flashOrderRefused(const OrderRefusal& refusal);
    const std::optional<OrderRefusal>& orderRefusal() const { return orderRefusal_; }
    static constexpr int kOrderNoticeMs = 4000;
    // What the pane must tell about its feed while prices are not live (the
    // connection down or being re-established, the sign-in not renewable, no
    // market data during market hours); none while the feed is healthy.
    const std::optional<QString>& feedNotice() const { return feedNotice_; }
    // Seconds without a message on any of the pane's channels, during the
    // chart's market hours, after which the feed counts as stalled. A quiet
    // instrument alone is no outage while its levels, VIX or pair are live.
    static constexpr double kFeedStallSec = 5;
    // Seconds of silence on every channel after which the relay is asked
    // whether it is still there (a ping out of turn): a stopped relay is told
    // within a few seconds, in market hours or not.
    static constexpr double kProbeSilenceSec = 1;
    // A trade, bar or point stamped further ahead of the feed's clock than
    // this is dropped: it would stand as the newest one for good.
    static constexpr double kFutureSlackMs = 60'000;
    // Until the feed's clock is learned from its stamps, only this far ahead
    // of this machine's clock (which may be off by a time zone) counts as
    // the future for bars and points; trades ahead of it by more than
    // kFutureSlackMs wait for the feed's clock instead.
    static constexpr double kUnsettledSlackMs = 24 * 3600'000.0;
    // An offset between the feed's clock and this machine's this large is
    // told in the pane log (once, and again when it changes this much).
    static constexpr double kToldClockOffsetMs = 10'000;
    // A first connection that takes longer than this is told as well.
    static constexpr double kConnectGraceSec = 5;

    // ---- catalogue and contracts (catalogChanged)
    const std::vector<CatalogFut>& catFutures() const { return catFutures_; }
    const QStringList& catStocks() const { return catStocks_; }
    const QHash<QString, QString>& contractOverrides() const { return contractOverrides_; }
    struct MenuEntry {
        QString sym;
        QString source;
        friend bool operator==(const MenuEntry&, const MenuEntry&) = default;
    };
    std::vector<MenuEntry> futuresList() const;
    QStringList stockList() const;
    std::optional<QString> indexSourceFor(const QString& root) const;
    std::optional<QString> defaultSourceFor(const QString& root) const;
    std::optional<QString> pairFor(const QString& root) const;
    std::optional<QString> effectiveContract(const QString& root) const;
    // Takes in the catalogue object of a "meta:instruments" message.
    void applyCatalog(simdjson::dom::element catalog);

    // ---- expirations (expirationsChanged)
    const std::optional<QString>& selectedExp() const { return selectedExp_; }
    const QStringList& futureExps() const { return futureExps_; }
    bool userPickedExp() const { return userPickedExp_; }
    void setExpiration(const QString& expiration);

    // ---- configuration (configChanged)
    const GexConfig& config() const { return config_; }
    // Assigns the whole record; an equal record changes nothing, any other is
    // stored, applied and reaches the simulator's commission.
    void setConfig(const GexConfig& config);
    // One field or a few: the same observer runs once.
    void updateConfig(const std::function<void(GexConfig&)>& change);

    // ---- companions
    CrosshairState& crosshair() const { return *crosshair_; }
    ViewportState& viewport() const { return *viewport_; }
    HfpState& hfp() const { return *hfp_; }
    const QSet<QString>& preferredApplied() const { return preferredApplied_; }

    // ---- renderer link
    // The pane's renderer, while `owner` (the view that holds it) lives.
    ChartViewState* rendererBridge() const;
    void setRendererBridge(ChartViewState* renderer, QObject* owner);
    // Runs the live display rebuild that trades have asked for, if any. The
    // chart calls it right before drawing a frame (displayFrameWanted asks
    // for that frame).
    void flushDisplayRebuild();

    // ---- dual-pane sync, receiving half
    bool syncSuppressTime() const { return syncSuppressTime_; }
    bool syncSuppressPrice() const { return syncSuppressPrice_; }
    double syncedFirst() const { return syncedFirst_; }
    double syncedCount() const { return syncedCount_; }
    double syncedMinP() const { return syncedMinP_; }
    double syncedMaxP() const { return syncedMaxP_; }
    double syncedFrac() const { return syncedFrac_; }
    // A peer pane's viewport mirrored onto this pane's renderer: the values
    // are remembered and this pane's own report of that kind is held back
    // for kSyncSuppressMs, so the peer is not sent its own move back. Values
    // that are not finite (a peer with no chart yet) are not applied at all.
    void applySyncTime(double first, double count);
    void applySyncTimeRel(double gapRight, double count);
    void applySyncPrice(double minP, double maxP);
    // The fraction of the price range at which the newest close stands; the
    // renderer is pinned within 0.05 ... 0.95, the value kept unclamped.
    void applySyncFrac(double frac);
    // The fraction this pane sent its peer: one value holds the last one
    // sent or received, so a return to an earlier fraction is sent again.
    void setSyncedFrac(double frac) { syncedFrac_ = frac; }
    // On pins the renderer's newest close (at 0.5 unless already pinned); off
    // unpins it and returns to automatic scaling.
    void setPriceFracMode(bool on);
    // Sync switched off: nothing held back, nothing remembered.
    void resetSync();
    static constexpr int kSyncSuppressMs = 50;

    // ---- chart templates
    // The pane's configuration with the renderer's view state under "_view";
    // none when the configuration holds a number JSON cannot carry, so that
    // a save fails rather than storing something else.
    std::optional<QJsonObject> captureTemplateConfig() const;
    // A saved template onto the pane: the configuration (the pane keeps its
    // GEX source; settings the template lacks take their defaults) and the
    // view state, when the renderer is linked.
    void applyTemplate(QJsonObject configDict);
    TemplatesService& templatesService() const { return *templates_; }

    // ---- operations: session and lifecycle
    void signIn(const QString& email, const QString& password, bool remember);
    void signOut();
    void shutdown();
    void reloadChart();
    void cycleGexSource();

    // ---- operations: charts
    void openChart(const QString& candles, const QString& levels);
    void switchSymbol(const QString& symbol);
    void setTimeframe(int minutes);
    void applyRestore(const PaneState& pane);
    void updateHfpTimer();
    bool hfpTimerActive() const { return hfpTimer_ != nullptr; }
    bool barRollTimerActive() const { return barRollTimer_ != nullptr; }

    // ---- the channel dispatcher: every relay message enters here
    void onChannelMessage(const QString& channel, const JsonRef& payload, const QString& kind);

    // ---- live bars, derived levels, per-minute maps, 3D surface, HF pressure
    // The 3D view is shown: a surface is built at once, then from live data.
    void setGex3DActive(bool active);
    // Counts the published surfaces whose values differ from the one before,
    // so a view can tell cheaply whether it has drawn the current one.
    std::uint64_t gex3DVersion() const { return gex3DVersion_; }
    // Keeps the newest `keep` keys of a map ordered by time.
    template <typename Map>
    static void prune(Map& map, std::size_t keep) {
        if (map.size() <= keep) return;
        map.erase(map.begin(), std::next(map.begin(), std::ptrdiff_t(map.size() - keep)));
    }
    // One HF-pressure sample of the strike rows at time t (epoch seconds): the
    // chain's call and put flow, and the five strikes nearest the spot (none
    // without a positive spot), highest first. None without rows.
    static std::optional<HfpSample> makeHfpSample(std::span<const StrikeRow> strikes,
                                                  std::optional<double> spot, double t);

    // When the oldest trade not yet handed to a view reached the relay
    // client (RelayClient::steadyNowNs); the view takes it when it reads the
    // candles, to measure trade-to-pixel latency.
    std::optional<std::int64_t> takePendingTradeArrival() {
        return std::exchange(pendingTradeArrivalNs_, std::nullopt);
    }

    // ---- overlays
    // The adaptive throttle in front of the overlay rebuild.
    void scheduleOverlays();
    double overlayCostEMA() const { return overlayCostEMA_; }
    int overlayRebuildCount() const { return overlayRebuildCount_; }

Q_SIGNALS:
    void sessionChanged();
    void logChanged();
    void chartChanged();
    void candlesChanged();
    // A chart trade started or stopped waiting for confirmation (heldPrice).
    void heldPriceChanged();
    // A live display rebuild waits for the chart's next frame: draw one.
    void displayFrameWanted();
    void levelsChanged();
    void overlaysChanged();
    void markersChanged();
    void oscLinesChanged();
    void gex3DChanged();
    void panelsChanged();
    void noticesChanged();
    void catalogChanged();
    void expirationsChanged();
    void configChanged();

private:
    // -- AppModel.cpp
    qint64 nowMs() const;
    double monotonicNow() const;
    void installRelayCallbacks();
    void onSessionChanged();
    void beginSession();
    void startSessionRestore();
    void leaveSession();
    void onConnected();
    void setStatus(const QString& status);

    // -- AppModelFeed.cpp
    TokenProvider relayTokenProvider();
    TokenRenewer relayTokenRenewer();
    void noteTokenOutcome(const TokenResult& result);
    void noteFeedMessage(const QString& channel, const QString& kind);
    void feedConnectionChanged();
    void refreshFeedNotice();
    // Tells the simulator what this pane feeds it and in what state: the
    // root and contract of the chart, whether the feed is live and whether
    // a price move is held. Cheap when nothing changed.
    void updateSimFeed();
    // Counts the pane's relay connections: a new one makes what the
    // simulator holds of the old one stale.
    std::uint64_t feedConnection_ = 0;
    // Runs fn on the main thread later, unless the model is gone or shut down.
    void later(int ms, std::function<void()> fn);

    // -- AppModelChart.cpp
    void openFirstChart();
    void startBarRollTimer();
    void clearChartState();
    // Empties what the levels source gave: strikes, ratio, flip, totals,
    // expirations and the HF-pressure samples taken from them. With
    // `keepPick` the user's chosen expiration is carried over to the next
    // source, to be kept when that one offers it too.
    void clearLevelsReadout(bool keepPick = false);
    // The expiration shown changed: the HF-pressure series of the old one
    // must not run on into the new one's.
    void expirationSwitched();
    void hfpSample();
    void autoApplyPreferredTemplate();

    // -- AppModelConfig.cpp
    void assignConfig(GexConfig next);
    void applyConfig(const GexConfig& old);
    void forceBenchConfig();

    // -- AppModelDispatch.cpp
    void applyContractMap(simdjson::dom::object map);
    static void mergeFields(JsonFields& fields, const JsonRef& payload,
                            simdjson::dom::object object);
    // `level` is the accepted trade level of the series, none without trades.
    // Drops (and logs) oscillator points stamped beyond the clock's slack.
    void dropFutureOscPoints(const QString& channel);
    // Reads a candle message of `channel` into `into`; whether bars changed.
    // A minute keeps the first bar that came for it: another bar of the same
    // minute (another stamp in it, or a second one in the same message) is
    // dropped and logged; a bar with the same stamp updates it. The first
    // snapshot after a (re)connection replaces the bars (intake->reloaded):
    // the relay's history is the chart's, nothing of the connection before
    // stays among it, also when it has no bar (none sent, or none usable).
    struct CandleIntake {
        bool reloaded = false;
        std::int64_t oldest = 0;  // the oldest bar the message put in
        // Bars kept without the volume they came with, no finite number.
        std::vector<Candle> unreadableVolume;
    };
    // `filter` judges the bars against what it has seen of the series'
    // trades and quotes, and takes the newest bar as a witness; none for a
    // series without trades (VIX).
    bool mergeCandles(std::vector<Candle>& into, const JsonRef& payload, PrintFilter* filter,
                      const QString& channel, const QString& kind, CandleIntake* intake = nullptr);
    // Drops (and logs) every bar of `fresh` for a minute that already has
    // one, in `held` under another stamp or earlier in `fresh`.
    void keepFirstBarOfEachMinute(std::vector<Candle>& fresh, const std::vector<Candle>& held,
                                  const QString& channel);
    void mergeChartCandles(const JsonRef& payload, const QString& channel, const QString& kind);
    // Leaves bars of the newest message from candles_[from] on out of every
    // volume-weighted figure when their volume is no real one
    // (OverlaySeries::screenVolumes), with a line for each such bar once;
    // `unreadable`: bars whose volume the parser could not read as a finite
    // number, to be told as well.
    void screenChartVolumes(std::size_t from, const QString& channel,
                            const std::vector<Candle>& unreadable);
    // After a chart opens or the relay connects: a candle channel's messages
    // before its own snapshot are the previous subscription's (an event on
    // its way when the chart was reloaded) and are not taken; with `reload`,
    // each candle series' (and the support/resistance channel's) first
    // snapshot replaces what is held.
    void awaitCandleSnapshots(bool reload);
    QSet<QString> awaitingSnapshot_;
    QSet<QString> reloadOnSnapshot_;
    // Bars whose volume was told as no real one, by time: told once.
    std::set<std::int64_t> volumeTold_;

    // -- AppModelHfp.cpp
    std::optional<double> hfpSpot() const;

    // -- AppModelLive.cpp: live bars, the bar roll and the display candles
    // Why a price is no real print next to the reference (the last price
    // known for the instrument; none or NaN when there is none); none when
    // it is one.
    static std::optional<QString> priceFault(double price, std::optional<double> reference);
    // Why a trade can neither move a bar nor reach the simulator; none when
    // it can.
    std::optional<QString> tradeFault(double price, double tsMs,
                                      std::optional<double> reference) const;
    std::optional<double> chartReferencePrice() const;
    // The chart's last price and its feed time, for judging prints before
    // any has been taken: the newest bar's close, else the simulator's last.
    std::optional<PrintFilter::Print> chartReference() const;
    struct TradePrint {
        double price;
        double tsMs;
        // The relay's snapshot after a (re)subscription: history.
        bool snapshot = false;
    };
    // Reads a trade payload of `channel` delivered as `kind`; none when it is
    // to be dropped (a readable price that cannot be used is logged) or waits
    // for the feed's clock.
    std::optional<TradePrint> readTrade(simdjson::dom::object trade,
                                        std::optional<double> reference, const QString& channel,
                                        const QString& kind);
    // A chart or paired-future trade that passed readTrade, by its channel.
    void takeTrade(const TradePrint& trade, const QString& channel);

    // The feed's time now: this machine's clock moved by the offset learned
    // from the stream's stamps (none learned yet: this machine's clock), and
    // no later than the stream's stamps have surely reached.
    double feedNowMs() const;
    // Stamps after this are from the future (see kUnsettledSlackMs).
    double futureLimitMs() const;
    // Takes a stamp of a live message into the feed's clock; once the clock
    // is known, the trades that waited for it are judged, what this
    // machine's clock let in from the future goes, and a large offset is told.
    void observeFeedStamp(double stampMs, const QString& kind);
    // This machine's clock when the message being handled reached the
    // connection thread: what the feed's clock is learned against.
    double arrivalWallMs() const;
    FeedClock feedClock_;
    double toldClockOffsetMs_ = 0;
    // Trades stamped ahead of this machine's clock before the feed's clock
    // is known: a machine clock minutes slow, or a wild stamp. They wait
    // (kAwaitClockSec at most, by the monotonic clock) to be judged on the
    // feed's clock.
    struct AwaitingTrade {
        TradePrint trade;
        QString channel;
        double sinceSec = 0;
    };
    static constexpr double kAwaitClockSec = 5;
    static constexpr std::size_t kMaxAwaiting = 1000;
    std::vector<AwaitingTrade> awaitingClock_;
    void takeAwaitingTrades();
    // Removes the bars and points that lie ahead of the feed's clock, and
    // the bar the roll opened on this machine's clock ahead of the feed.
    void dropDataAheadOfFeed();
    // Removes the newest bar when the roll opened it ahead of what the
    // feed's stamps have reached.
    void dropBarRolledAheadOfFeed();
    // The once-a-second work of a chart: the bar roll, held prints that
    // waited too long, trades that waited too long for the feed's clock.
    void onSecondTick();
    // Offers the newest of `fresh` (bars of the series `filter` judges) as a
    // witness of its held prints; applies what it confirms.
    void confirmByBar(const std::vector<Candle>& fresh, PrintFilter& filter);
    void reportDropped(const std::vector<PrintFilter::Print>& dropped,
                       std::optional<double> reference, const QString& channel);
    // Removes bars that cannot be true (see PrintFilter::screenCandles),
    // judged against `existing` and what the witnesses (the accepted trade
    // level, the quote) say, and bars stamped in the future; logs them, and
    // the bars the parser left out for a price that is no finite number
    // (`nonFinite`).
    void dropUnusableCandles(std::vector<Candle>& candles, const std::vector<Candle>& existing,
                             const std::vector<double>& witnesses, const QString& channel,
                             const std::vector<Candle>& nonFinite = {});
    // A value a broken source may send in every message is logged once; the
    // same drop again (`key`) within kDropNoteWindowSec is only counted, and
    // the count is logged as one line when the window ends (`what`: "trades
    // (channel)", `why`: the reason).
    struct DropNote {
        double sinceSec = 0;
        int more = 0;
        QString what;
        QString why;
        QString verb;
    };
    static constexpr double kDropNoteWindowSec = 60;
    std::map<QString, DropNote> dropNotes_;
    void noteDrop(const QString& line, const QString& what, const QString& why,
                  const QString& verb = QStringLiteral("dropped"));
    // Logs the counts of the windows that ended.
    void flushDropNotes();
    // Publishes heldPrice when it changed.
    void noteHeldPrice();
    std::optional<double> heldShown_;
    // A readable chart trade or quote: to the contract's market judge, whose
    // decisions (onJudged) every pane of the contract draws. `stampMs`: the
    // quote's own stamp, 0 for none; `snapshot`: the relay's book after a
    // (re)connection, not a live update.
    void takeChartTrade(const TradePrint& trade);
    void takeChartQuote(double bid, double ask, double stampMs, bool snapshot);
    void onJudged(SimEngine::JudgeId id, const std::vector<SimEngine::Judged>& list);
    // Opens the judge of the chart's contract for this pane.
    void joinChartJudge();
    // The contract the chart shows, as the judges and the simulator name it.
    QString judgeContract() const;
    // When the message being handled arrived (the relay's steady clock, ms).
    double arrivalMs() const;
    // The prices the chart's bars are screened against: the judge's market.
    std::vector<double> chartWitnesses() const;
    std::optional<SimEngine::JudgeId> judgeId_;
    // The move whose prints are being taken was told ("→ new price level").
    bool levelTold_ = false;
    QMetaObject::Connection judgedLink_;
    // Lets the judge decide the prints that wait while no message comes.
    QTimer* judgeTimer_ = nullptr;
    // The judge time of the newest print drawn: a print the judge takes
    // after waiting may be older than prints drawn while it waited.
    double newestDrawnAtMs_ = -std::numeric_limits<double>::infinity();
    void takeSecondaryTrade(const TradePrint& trade);
    // Logs what the filter held, gave up or confirmed.
    void reportPrints(const PrintFilter::Verdict& verdict, const TradePrint& trade,
                      const QString& channel);
    // `late`: older than the market it came after; it widens its bar only.
    void applyTrade(double price, double tsMs, bool late = false);
    void applySecondaryTrade(double price, double tsMs);
    PrintFilter printFilter_;
    PrintFilter secondaryPrintFilter_;
    void rollForwardBarIfNeeded();
    // `fromTrades`: only trades on the newest bar or appended bars changed
    // the bars since the last rebuild.
    void rebuildDisplay(bool fromTrades = false);
    void scheduleDisplayRebuild();
    // Runs a pending rebuild when no frame comes to run it.
    QTimer* displayRebuildTimer_ = nullptr;
    static constexpr int kDisplayFrameWaitMs = 50;

    // -- AppModelLevels.cpp: derived levels, strikes and expirations
    void updateExpirations();
    void reparseDerived();
    void reparseSecondary();
    QDateTime wallNow() const;

    // -- AppModelMinuteMaps.cpp: markers, oscillator, session lines, 3D surface
    void republishBubbles();
    void republishTriangles();
    void scheduleOscRebuild();
    void rebuildSRLines();
    void rebuildSRLinesIfBarChanged();
    void rebuild3D(bool force);
    // The newest bar's time when the session lines were drawn.
    std::optional<std::int64_t> srLinesLastBarTime_;
    std::uint64_t gex3DVersion_ = 0;

    // -- AppModelOverlays.cpp / AppModelSync.cpp / AppModelTemplates.cpp
    // Empties the VWAP, EMA, HF, VIX and paired-candle series.
    void clearOverlaySeries();
    void rebuildOverlays();
    void pushOverlayGeometryToGPU();
    void clearSyncSuppressLater(bool& flag);

    // Kept between rebuilds so that a warm rebuild allocates nothing: the bar
    // index of the display candles, the lines that pass the switches, and the
    // vertex lists, which trade places with the renderer's on every push.
    IdxByTime idxByTime_;
    std::vector<OverlayLine> srLinesDrawn_;
    std::vector<LineSegment> overlayLineVerts_;
    std::vector<ChartViewState::ChartVertex> overlaySecondVerts_;
    std::vector<LineSegment> overlaySecondBorderVerts_;
    std::unique_ptr<TemplatesService> templates_;

    Environment env_;
    FirebaseRESTAuth* auth_;
    SimEngine* sim_;
    QSettings* defaults_;
    std::unique_ptr<QSettings> ownDefaults_;
    QElapsedTimer monotonic_;

    // session and connection
    bool isSignedIn_ = false;
    bool signingIn_ = false;
    std::optional<QString> authError_;
    QString userEmail_;
    bool connected_ = false;
    QString status_ = QStringLiteral("Not connected");
    bool connLimited_ = false;
    std::unique_ptr<RelayClient> relay_;
    bool counted_ = false;
    bool shutDown_ = false;
    std::unique_ptr<PresenceReporter> presence_;
    // Numbers the session restores, so that the answer of an earlier one
    // (before a sign-out, say) is not applied.
    quint64 sessionGeneration_ = 0;

    std::vector<LogLine> logLines_;

    // chart identity and channels
    int timeframe_ = 1;
    QString chartChannel_;
    QString levelsChannel_;
    QString secondaryGexChannel_;
    QString srChannel_;
    QString oscChannel_;
    QString secondSymbol_;
    QString secondaryContract_;
    QString secondaryChannel_;
    QString hfHistoryChannel_;
    QString bubblesChannel_;
    QString trianglesChannel_;
    QStringList subscribedChans_;
    QString simRoot_;
    std::optional<PaneState> restorePane_;

    // candle and level data
    std::vector<Candle> candles_;
    std::vector<Candle> displayCandles_;
    bool priceRising_ = true;
    double lastSeenClose_ = kNaN;
    std::vector<PriceLevel> levels_;
    JsonFields derivedFields_;
    std::vector<StrikeRow> strikes_;
    double etfRatio_ = 1.0;
    std::vector<StrikeRow> secStrikes_;
    double secEtfRatio_ = 1.0;
    JsonFields secondaryGexFields_;
    std::optional<double> gammaFlipStrike_;
    // Unknown ("--") until the levels channel says otherwise.
    HudMetrics hud_ = HudMetrics::unknown();
    bool hudKnown_ = false;
    std::uint64_t chartGeneration_ = 0;
    std::vector<Candle> vixCandles_;
    std::vector<Candle> secondaryCandles_;

    // derived overlay series
    std::map<std::int64_t, SRSession> srSessions_;
    std::vector<OverlayLine> srLines_;
    std::int64_t srLinesCandleCount_ = -1;
    OscLines oscLines_;
    QString oscPrimaryLabel_ = QStringLiteral("NQ");
    bool oscSingle_ = false;
    std::vector<OvPoint> vwapMain_;
    std::vector<OvPoint> vwapNY_;
    std::vector<OvColorPoint> hfLine_;
    std::vector<OvCandle> secondCandles_;
    std::vector<OvPoint> vixLine_;
    std::optional<double> vixSpot_;
    std::vector<OvPoint> ema1_;
    std::vector<OvPoint> ema2_;
    double hfScale_ = 2e-7;
    std::optional<Gex3DData> gex3D_;
    bool gex3DActive_ = false;
    std::optional<double> lastGex3DBuild_;  // monotonic seconds; none: the distant past
    std::vector<BubblePt> bubblePts_;
    std::vector<TrianglePt> trianglePts_;

    // per-minute maps
    OscParser::MinuteMap oscByMin_;
    HfByMin hfByMin_;
    std::map<std::int64_t, std::vector<BubblePt>> bubbleByMin_;
    std::map<std::int64_t, std::vector<TrianglePt>> triByMin_;

    // timers and rebuild scheduling
    QTimer* hfpTimer_ = nullptr;
    QTimer* barRollTimer_ = nullptr;
    bool displayRebuildScheduled_ = false;
    std::uint64_t displayLayoutVersion_ = 0;
    // Bars went from the front (the cap) since the last rebuild.
    bool barsTrimmed_ = false;
    std::optional<double> lastOverlayBuild_;  // monotonic seconds; none: the distant past
    bool overlayTrailingScheduled_ = false;
    // Counts the trailing rebuilds asked for; one that a rebuild in between
    // has covered finds its number old and does nothing.
    std::uint64_t overlayTrailingAsk_ = 0;
    bool overlaysPendingAfterDrag_ = false;
    double overlayCostEMA_ = 0;
    int overlayRebuildCount_ = 0;
    bool oscRebuildScheduled_ = false;
    std::optional<std::int64_t> pendingTradeArrivalNs_;

    // panels, notices and toasts
    bool configPanelOpen_ = false;
    bool accountPanelOpen_ = false;
    bool templatesPanelOpen_ = false;
    bool simPanelOpen_ = false;
    bool marketClosedNotice_ = false;
    int marketClosedGen_ = 0;
    std::optional<OrderRefusal> orderRefusal_;
    int orderRefusalGen_ = 0;
    std::optional<ToastMsg> toast_;
    int toastGen_ = 0;

    // feed health
    std::optional<QString> feedNotice_;
    QTimer* feedWatch_ = nullptr;
    // monotonicNow() of the last message on any of the pane's channels, and
    // of the start of the current connection attempt or outage.
    double lastFeedMessageSec_ = 0;
    // False while a ping of ours waits for its pong beyond the relay
    // client's grace: the relay does not answer.
    bool relayAnswering_ = true;
    void noteRelayAnswering(bool answering);
    double connectingSinceSec_ = 0;
    // After a reconnection: until the chart's snapshot is in again, what is
    // drawn is what was held before the outage.
    bool awaitingChartSnapshot_ = false;
    // Why the last token request failed; none once one succeeded.
    std::optional<QString> tokenProblem_;

    // catalogue and contracts
    std::vector<CatalogFut> catFutures_;
    QStringList catStocks_;
    QHash<QString, QString> contractOverrides_;

    // expirations
    std::optional<QString> selectedExp_;
    QStringList futureExps_;
    bool userPickedExp_ = false;
    // A pick carried over a switch of the GEX source, until the new source's
    // expirations arrive.
    std::optional<QString> carriedExp_;

    // configuration, companions, view links
    GexConfig config_;
    ChartViewState* renderer_ = nullptr;
    QPointer<QObject> rendererOwner_;
    bool syncSuppressTime_ = false;
    bool syncSuppressPrice_ = false;
    double syncedFirst_ = kNaN;
    double syncedCount_ = kNaN;
    double syncedMinP_ = kNaN;
    double syncedMaxP_ = kNaN;
    double syncedFrac_ = kNaN;
    CrosshairState* crosshair_;
    ViewportState* viewport_;
    HfpState* hfp_;
    QSet<QString> preferredApplied_;
};

}  // namespace velmora
