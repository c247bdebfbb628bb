// Whether the pane's prices are live, and what the pane tells when they are
// not: the relay connection down or being re-established, a token that
// cannot be had (the identity service unreachable), a relay that does not
// answer our ping, or nothing at all on the pane's channels for a few seconds
// while the chart's market is open. A chart that keeps its last candles
// through an outage must not pass for a live one; a quiet instrument whose
// levels, VIX or pair still arrive is no outage.

#include "state/AppModel.h"

#include "cloud/FirebaseRESTAuth.h"
#include "feed/RelayClient.h"
#include "feed/SessionTime.h"
#include "sim/SimEngine.h"

#include <QPointer>
#include <QTimer>

#include <cmath>

namespace velmora {

TokenProvider AppModel::relayTokenProvider() {
    QPointer<AppModel> self(this);
    return [self, provider = auth_->tokenProvider()](TokenCallback done) {
        provider([self, done = std::move(done)](const TokenResult& result) {
            if (self) self->noteTokenOutcome(result);
            if (done) done(result);
        });
    };
}

TokenRenewer AppModel::relayTokenRenewer() {
    QPointer<AppModel> self(this);
    return [self, renewer = auth_->tokenRenewer()](const QString& refused, TokenCallback done) {
        if (self) self->append(QStringLiteral("→ relay refused the token — renewing it"));
        renewer(refused, [self, done = std::move(done)](const TokenResult& result) {
            if (self) self->noteTokenOutcome(result);
            if (done) done(result);
        });
    };
}

void AppModel::noteTokenOutcome(const TokenResult& result) {
    if (shutDown_ || !isSignedIn_) return;
    if (result.ok()) {
        tokenProblem_.reset();
    } else {
        tokenProblem_ = result.error.isEmpty() ? QStringLiteral("no token") : result.error;
    }
    refreshFeedNotice();
}

void AppModel::noteFeedMessage(const QString& channel, const QString& kind) {
    lastFeedMessageSec_ = monotonicNow();
    const bool answered = awaitingChartSnapshot_ && channel == chartChannel_ &&
                          kind == QLatin1StringView("snapshot");
    if (answered) awaitingChartSnapshot_ = false;
    if (answered || feedNotice_) refreshFeedNotice();
}

void AppModel::feedConnectionChanged() {
    const double now = monotonicNow();
    connectingSinceSec_ = now;
    // A new connection or chart starts its silence count afresh.
    lastFeedMessageSec_ = now;
    relayAnswering_ = true;
    if (!connected_) awaitingChartSnapshot_ = false;
    const bool watch = isSignedIn_ && !shutDown_;
    if (watch && feedWatch_ == nullptr) {
        feedWatch_ = new QTimer(this);
        feedWatch_->setInterval(1000);
        connect(feedWatch_, &QTimer::timeout, this, &AppModel::refreshFeedNotice);
        // The counts of repeated drops are told when their minute ends,
        // also when no drop comes after it.
        connect(feedWatch_, &QTimer::timeout, this, &AppModel::flushDropNotes);
    }
    if (feedWatch_ != nullptr) {
        if (watch) feedWatch_->start();
        else feedWatch_->stop();
    }
    refreshFeedNotice();
}

void AppModel::noteRelayAnswering(bool answering) {
    if (shutDown_ || !isSignedIn_) return;
    relayAnswering_ = answering;
    refreshFeedNotice();
}

void AppModel::refreshFeedNotice() {
    std::optional<QString> notice;
    const double now = monotonicNow();
    const QString notLive = QStringLiteral(" — prices are not live");
    if (shutDown_ || !isSignedIn_) {
        // The login screen says what there is to say.
    } else if (!connected_) {
        if (tokenProblem_) {
            notice = QString(QStringLiteral("Cannot renew the sign-in (") + *tokenProblem_ +
                             QStringLiteral(") — retrying…"));
        } else if (status_ == QStringLiteral("Disconnected (reconnecting…)") ||
                   now - connectingSinceSec_ >= kConnectGraceSec) {
            notice = QString(status_ + notLive);
        }
    } else if (!relayAnswering_) {
        notice = QString(QStringLiteral("The relay does not answer") + notLive);
    } else if (awaitingChartSnapshot_) {
        notice = QString(QStringLiteral("Reconnected — reloading ") + currentSymbol() + notLive);
    } else {
        const double silent = now - lastFeedMessageSec_;
        // Whether the relay is still there is asked, not guessed: a stopped
        // one leaves the socket open and says nothing, in market hours or not.
        if (silent >= kProbeSilenceSec) relay_->probe();
        const bool isStock = chartChannel_.startsWith(QLatin1StringView("stocks:"));
        if (!chartChannel_.isEmpty() && !displayCandles_.empty() && silent >= kFeedStallSec &&
            SessionTime::marketOpen(nowMs() / 1000, isStock)) {
            // The relay answers but sends nothing (a holiday, a stalled
            // source): only that is said, not that the connection is down.
            notice = QString(QStringLiteral("No market data for ") +
                             QString::number(std::floor(silent)) + QStringLiteral(" s") + notLive);
        }
    }
    if (notice != feedNotice_) {
        feedNotice_ = notice;
        Q_EMIT noticesChanged();
    }
    updateSimFeed();
}

void AppModel::updateSimFeed() {
    SimEngine::Feed feed;
    // A pane signed out or gone feeds nothing; a stock chart feeds no root.
    if (!shutDown_ && isSignedIn_ && !simRoot_.isEmpty()) {
        feed.root = simRoot_;
        feed.contract = judgeContract();
        feed.live = connected_ && !feedNotice_;
        feed.connection = feedConnection_;
    }
    sim_->setFeed(this, feed);
    // A pane that goes feeds its contract's judge no more: the next of its
    // panes takes over.
    if (shutDown_ && judgeId_) {
        sim_->leaveJudge(this);
        judgeId_.reset();
        noteHeldPrice();
    }
}

}  // namespace velmora
