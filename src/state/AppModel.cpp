#include "state/AppModel.h"

#include "chart/BenchFlags.h"
#include "cloud/FirebaseRESTAuth.h"
#include "cloud/PresenceReporter.h"
#include "cloud/ServiceEndpoints.h"
#include "cloud/TemplatesService.h"
#include "feed/RelayClient.h"
#include "sim/SimEngine.h"
#include "state/ConfigIO.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QSettings>
#include <QTimer>

#include <cstdio>

namespace velmora {

namespace {

int gLiveCount = 0;

// Every model of the process that has not shut down: a sign-out ends the
// session of all of them, since they share one identity client.
std::vector<QPointer<AppModel>>& liveModels() {
    static std::vector<QPointer<AppModel>> models;
    return models;
}

// A stored timeframe: decimal digits with an optional sign, 1 to 1440 minutes.
std::optional<int> storedTimeframe(const QVariant& value) {
    static const QRegularExpression decimal(QStringLiteral("^[+-]?[0-9]+$"));
    const QString text = value.toString();
    if (!decimal.match(text).hasMatch()) return std::nullopt;
    bool ok = false;
    const int minutes = text.toInt(&ok);
    if (!ok || minutes < 1 || minutes > 1440) return std::nullopt;
    return minutes;
}

}  // namespace

AppModel::AppModel(std::optional<PaneState> restore, QObject* parent)
    : AppModel(std::move(restore), Environment(), parent) {}

AppModel::AppModel(std::optional<PaneState> restore, Environment env, QObject* parent)
    : QObject(parent),
      env_(std::move(env)),
      auth_(env_.auth != nullptr ? env_.auth : &FirebaseRESTAuth::shared()),
      sim_(env_.sim != nullptr ? env_.sim : &SimEngine::shared()),
      crosshair_(new CrosshairState(this)),
      viewport_(new ViewportState(this)),
      hfp_(new HfpState(this)) {
    monotonic_.start();
    if (env_.userDefaults != nullptr) {
        defaults_ = env_.userDefaults;
    } else {
        ownDefaults_ = std::make_unique<QSettings>();
        defaults_ = ownDefaults_.get();
    }
    if (!env_.wallClockMs) env_.wallClockMs = [] { return QDateTime::currentMSecsSinceEpoch(); };

    config_ = ConfigIO::load(*defaults_);
    relay_ = std::make_unique<RelayClient>(
        env_.relayEndpoint.value_or(auth_->endpoints().relayEndpoint));
    if (env_.relayPongGrace) relay_->pongGrace = *env_.relayPongGrace;
    const QString functionsEndpoint =
        env_.functionsEndpoint.value_or(auth_->endpoints().cloud().functionsEndpoint);
    presence_ = std::make_unique<PresenceReporter>(functionsEndpoint, auth_->tokenProvider());
    templates_ = std::make_unique<TemplatesService>(functionsEndpoint, auth_->tokenProvider());
    restorePane_ = restore;

    ++gLiveCount;
    counted_ = true;
    liveModels().emplace_back(this);

    if (const auto stored = storedTimeframe(defaults_->value(kTimeframeKey))) timeframe_ = *stored;
    if (restore && restore->timeframe >= 1 && restore->timeframe <= 1440) {
        timeframe_ = restore->timeframe;
    }

    if (benchMode()) forceBenchConfig();

    installRelayCallbacks();

    // A refusal told over the chart has nothing more to say once its
    // root's book is live again; one of an account another program holds
    // stands whatever the book.
    connect(sim_, &SimEngine::booksChanged, this, [this] {
        if (!orderRefusal_ || !sim_->bookLive(orderRefusal_->root) || sim_->accountRefusal())
            return;
        orderRefusal_.reset();
        Q_EMIT noticesChanged();
    });

    // Every pane of a contract draws what its judge decided.
    judgedLink_ = connect(sim_, &SimEngine::judged, this, &AppModel::onJudged);

    // Every refused order or command leaves a line, written by one pane.
    connect(sim_, &SimEngine::refused, this,
            [this](const QString& sym, const QString& what, const QString& reason) {
                if (sim_->refusalWitness(sym) != this) return;
                const QString of =
                    sym.isEmpty() ? QString() : QStringLiteral(" (") + sym + QLatin1Char(')');
                noteDrop(QStringLiteral("→ refused ") + what + of + QStringLiteral(": ") + reason,
                         QStringLiteral("orders of ") + sym, reason, QStringLiteral("refused"));
            });

    // The stored session of an earlier run arrives from the secure store a
    // moment after start; a session begun in another pane arrives the same way.
    connect(auth_, &FirebaseRESTAuth::sessionChanged, this, &AppModel::onSessionChanged);
    if (auth_->isLoaded()) {
        onSessionChanged();
    } else {
        auth_->whenLoaded(this, [this] { onSessionChanged(); });
    }
}

AppModel::~AppModel() {
    // The engine hears that this pane went from QObject's destructor, after
    // this one: what the judge then decides is no longer drawn here.
    disconnect(judgedLink_);
    // A pane that is gone is not live, shut down or not.
    if (counted_) --gLiveCount;
    auto& models = liveModels();
    std::erase_if(models, [this](const QPointer<AppModel>& m) { return !m || m == this; });
}

int AppModel::liveCount() { return gLiveCount; }

bool AppModel::benchMode() { return BenchFlags::benchMode(); }

bool AppModel::benchBaseline() { return BenchFlags::benchBaseline(); }

qint64 AppModel::nowMs() const { return env_.wallClockMs(); }

double AppModel::monotonicNow() const {
    if (env_.monotonicSec) return env_.monotonicSec();
    return double(monotonic_.nsecsElapsed()) / 1e9;
}

void AppModel::later(int ms, std::function<void()> fn) {
    if (env_.runLater) {
        QPointer<AppModel> self(this);
        env_.runLater(ms, [self, fn = std::move(fn)] {
            if (self && !self->shutDown_) fn();
        });
        return;
    }
    QTimer::singleShot(ms, this, [this, fn = std::move(fn)] {
        if (!shutDown_) fn();
    });
}

// ---------------------------------------------------------------- relay

void AppModel::installRelayCallbacks() {
    // The relay client belongs to the model and drops its pending jobs when it
    // goes, so `this` cannot dangle here; a message still queued when the pane
    // shut down or signed out is ignored.
    relay_->onLog = [this](const QString& line) {
        if (!shutDown_) append(line);
    };
    relay_->onConnectionLimit = [this] {
        if (!shutDown_) setConnLimited(true);
    };
    relay_->onConnected = [this] {
        if (!shutDown_ && isSignedIn_) onConnected();
    };
    relay_->onDisconnected = [this] {
        if (shutDown_ || !isSignedIn_) return;
        connected_ = false;
        setStatus(QStringLiteral("Disconnected (reconnecting…)"));
        feedConnectionChanged();
    };
    relay_->onAnswering = [this](bool answering) { noteRelayAnswering(answering); };
    relay_->onChannelMessage = [this](const QString& channel, const JsonRef& payload,
                                      const QString& kind) {
        if (shutDown_ || !isSignedIn_) return;
        noteFeedMessage(channel, kind);
        onChannelMessage(channel, payload, kind);
    };
}

void AppModel::onConnected() {
    connLimited_ = false;
    connected_ = true;
    ++feedConnection_;
    setStatus(QStringLiteral("Connected"));
    // The chart drawn is what was held before the drop until its snapshot
    // is in again.
    awaitingChartSnapshot_ = !subscribedChans_.isEmpty();
    if (awaitingChartSnapshot_) {
        // What the filter held before the drop (prints, a quote) is no
        // market after it: released later, a quote of before the outage
        // would become the simulator's book.
        printFilter_.reset();
        secondaryPrintFilter_.reset();
        noteHeldPrice();
    }
    feedConnectionChanged();
    if (!subscribedChans_.isEmpty()) {
        append(QStringLiteral("→ reconnected — subscriptions re-flushed, snapshots merge in place"));
        // The bars and sessions held are the connection before's: the relay
        // may have restarted on other data since (another market, a new
        // sign-in). Each series' first snapshot of this connection is its
        // whole history, so no level drawn from the old bars stays.
        awaitCandleSnapshots(true);
        // A pane signed in again after a sign-out keeps its chart; its presence
        // reports stopped with the old session.
        if (!presence_->started()) presence_->start();
    } else {
        openFirstChart();
    }
    updateHfpTimer();
}

// ---------------------------------------------------------------- session

void AppModel::setStatus(const QString& status) {
    status_ = status;
    Q_EMIT sessionChanged();
}

void AppModel::setConnLimited(bool limited) {
    connLimited_ = limited;
    Q_EMIT sessionChanged();
}

void AppModel::onSessionChanged() {
    if (shutDown_ || signingIn_) return;
    if (auth_->hasSession()) {
        if (!isSignedIn_) beginSession();
    } else if (isSignedIn_) {
        // Not a sign-out of this process (that leaves every pane first): the
        // identity service turned the session down on a token refresh.
        if (auth_->sessionRefused())
            authError_ = QStringLiteral("Session expired — please sign in again.");
        leaveSession();
    }
}

void AppModel::beginSession() {
    isSignedIn_ = true;
    authError_.reset();
    userEmail_ = auth_->email().value_or(QString());
    tokenProblem_.reset();
    setStatus(QStringLiteral("Signed in, connecting…"));
    feedConnectionChanged();
    startSessionRestore();
}

void AppModel::startSessionRestore() {
    const quint64 generation = ++sessionGeneration_;
    QPointer<AppModel> self(this);
    auth_->validIdToken([self, generation](const FirebaseRESTAuth::TokenOutcome& outcome) {
        // A sign-out or sign-in since this restore began has the last word.
        if (!self || self->shutDown_ || generation != self->sessionGeneration_) return;
        if (outcome.ok()) {
            if (self->isSignedIn_)
                self->relay_->connect(self->relayTokenProvider(), self->relayTokenRenewer());
            return;
        }
        if (self->auth_->hasSession()) {
            // Offline, or the service failed on its side: the session is still
            // good, so the relay client keeps asking for a token with its
            // back-off instead of the user being signed out for good. The
            // pane says why it shows no chart meanwhile.
            self->append(QStringLiteral("→ session restore: ") + outcome.error->description());
            self->noteTokenOutcome({QString(), outcome.error->description()});
            self->relay_->connect(self->relayTokenProvider(), self->relayTokenRenewer());
            return;
        }
        self->auth_->signOut();
        if (self->isSignedIn_) self->leaveSession();
        self->authError_ = QStringLiteral("Session expired — please sign in again.");
        self->setStatus(QStringLiteral("Not connected"));
    });
}

void AppModel::leaveSession() {
    relay_->disconnect();
    presence_->stop();
    isSignedIn_ = false;
    connected_ = false;
    status_ = QStringLiteral("Not connected");
    feedConnectionChanged();
    Q_EMIT sessionChanged();
    logLines_.clear();
    Q_EMIT logChanged();
    updateHfpTimer();
}

void AppModel::signIn(const QString& email, const QString& password, bool remember) {
    if (shutDown_) return;
    signingIn_ = true;
    authError_.reset();
    Q_EMIT sessionChanged();
    auth_->setPersistSession(remember);
    QPointer<AppModel> self(this);
    auth_->signIn(email, password,
                  [self, email](const std::optional<FirebaseRESTAuth::AuthError>& error) {
                      if (!self || self->shutDown_) return;
                      if (error) {
                          self->authError_ = error->description();
                          self->signingIn_ = false;
                          Q_EMIT self->sessionChanged();
                          return;
                      }
                      ++self->sessionGeneration_;
                      self->userEmail_ = email;
                      self->isSignedIn_ = true;
                      self->status_ = QStringLiteral("Signed in, connecting…");
                      self->authError_.reset();
                      self->tokenProblem_.reset();
                      self->feedConnectionChanged();
                      self->relay_->connect(self->relayTokenProvider(),
                                            self->relayTokenRenewer());
                      self->signingIn_ = false;
                      Q_EMIT self->sessionChanged();
                  });
}

void AppModel::signOut() {
    // Every pane shares the one session: a signed-out user streams in no
    // window. Each pane says "offline" while the token is still held.
    const auto models = liveModels();
    for (const QPointer<AppModel>& model : models) {
        if (!model || model->auth_ != auth_ || model->shutDown_) continue;
        ++model->sessionGeneration_;
        if (model->isSignedIn_) model->leaveSession();
    }
    auth_->signOut();
}

void AppModel::shutdown() {
    presence_->stop();
    if (counted_) {
        counted_ = false;
        --gLiveCount;
    }
    shutDown_ = true;
    relay_->disconnect();
    feedConnectionChanged();
    delete hfpTimer_;
    hfpTimer_ = nullptr;
    delete barRollTimer_;
    barRollTimer_ = nullptr;
}

// ---------------------------------------------------------------- log

void AppModel::append(const QString& text) {
    if (text.startsWith(QStringLiteral("→"))) {
        const QByteArray line = (QStringLiteral("[app] ") + text).toUtf8();
        std::fprintf(stdout, "%s\n", line.constData());
        std::fflush(stdout);
    }
    if (logLines_.size() >= std::size_t(maxLogLines)) {
        logLines_.erase(logLines_.begin(),
                        logLines_.begin() + std::ptrdiff_t(logLines_.size() - maxLogLines + 1));
    }
    logLines_.push_back(LogLine{QUuid::createUuid(), QDateTime::currentDateTimeUtc(), text});
    Q_EMIT logChanged();
}

}  // namespace velmora
