#include "feed/RelayWorker.h"

#include "feed/RelayClient.h"
#include "feed/RelayFrame.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QScopeGuard>
#include <QUrl>
#include <QWebSocket>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <memory>

namespace velmora {

namespace {

constexpr int kGoingAway = 1001;
constexpr int kAbnormal = 1006;
constexpr int kConnectionLimit = 4006;
constexpr int kTokenRefused = 4001;

// The parser keeps buffers sized for the largest frame it has seen; after a
// huge snapshot they are let go rather than held for the life of the pane.
constexpr size_t kParserShrinkBytes = 16u * 1024 * 1024;

// A socket being closed by the owner gets this long to finish the close
// handshake before it is dropped.
constexpr int kCloseGraceMs = 5000;

int toMs(double seconds) {
    const double ms = std::round(seconds * 1000.0);
    if (!(ms > 0)) return 0;
    return ms >= double(INT_MAX) ? INT_MAX : int(ms);
}

QString kindSnapshot() {
    return QStringLiteral("snapshot");
}
QString kindEvent() {
    return QStringLiteral("event");
}
QString kindBatch() {
    return QStringLiteral("batch");
}

}  // namespace

RelayWorker::RelayWorker(QString urlString, RelayClient* client)
    : urlString_(std::move(urlString)),
      client_(client),
      heartbeatTimer_(new QTimer(this)),
      reconnectTimer_(new QTimer(this)),
      helloTimer_(new QTimer(this)),
      pongTimer_(new QTimer(this)),
      answerTimer_(new QTimer(this)) {
    lastPong_.start();
    pongTimer_->setSingleShot(true);
    connect(pongTimer_, &QTimer::timeout, this, &RelayWorker::pongOverdue);
    connect(answerTimer_, &QTimer::timeout, this, &RelayWorker::answerCheckTick);
    heartbeatTimer_->setTimerType(Qt::PreciseTimer);
    reconnectTimer_->setSingleShot(true);
    reconnectTimer_->setTimerType(Qt::PreciseTimer);
    helloTimer_->setSingleShot(true);
    connect(heartbeatTimer_, &QTimer::timeout, this, &RelayWorker::heartbeatTick);
    connect(helloTimer_, &QTimer::timeout, this, &RelayWorker::helloDeadlinePassed);
    connect(reconnectTimer_, &QTimer::timeout, this, [this] {
        reconnectPending_ = false;
        if (!manualClose_) openConnection();
    });
}

RelayWorker::~RelayWorker() = default;

template <typename F>
void RelayWorker::onMain(F&& job) {
    client_->post(std::forward<F>(job));
}

void RelayWorker::connectWith(TokenProvider provider, TokenRenewer renewer,
                              const Timing& timing) {
    timing_ = timing;
    tokenProvider_ = std::move(provider);
    tokenRenewer_ = std::move(renewer);
    tokenRefused_ = false;
    tokenRenewed_ = false;
    manualClose_ = false;
    // A connect made while a retry waits replaces the retry instead of racing it.
    reconnectTimer_->stop();
    reconnectPending_ = false;
    openConnection();
}

void RelayWorker::disconnectForGood() {
    manualClose_ = true;
    ++fetchAttempt_;  // a token still on its way opens nothing
    reconnectTimer_->stop();
    reconnectPending_ = false;
    heartbeatTimer_->stop();
    answerTimer_->stop();
    helloTimer_->stop();
    resetAnswerState();
    if (QWebSocket* socket = task_) {
        task_ = nullptr;
        socket->disconnect(this);
        if (socket->state() == QAbstractSocket::ConnectedState) {
            // Let the close handshake finish, but not for ever.
            connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
            QTimer::singleShot(kCloseGraceMs, socket, [socket] { socket->deleteLater(); });
            socket->close(QWebSocketProtocol::CloseCode(kGoingAway));
        } else {
            socket->abort();
            socket->deleteLater();
        }
    }
    connected_ = false;
}

void RelayWorker::subscribe(const QStringList& channels) {
    for (const QString& channel : channels) subscribedChannels_.insert(channel);
    if (connected_ && helloReceived_) {
        sendJSON(QJsonObject{{QStringLiteral("action"), QStringLiteral("subscribe")},
                             {QStringLiteral("channels"), QJsonArray::fromStringList(channels)}});
    }
}

void RelayWorker::unsubscribe(const QStringList& channels) {
    for (const QString& channel : channels) subscribedChannels_.remove(channel);
    if (connected_) {
        sendJSON(QJsonObject{{QStringLiteral("action"), QStringLiteral("unsubscribe")},
                             {QStringLiteral("channels"), QJsonArray::fromStringList(channels)}});
    }
}

void RelayWorker::openConnection() {
    if (!tokenProvider_) return;
    cancelTask();
    helloReceived_ = false;
    connected_ = false;
    log(QStringLiteral("connecting…"));
    const quint64 attempt = ++fetchAttempt_;
    tokenRenewed_ = tokenRefused_ && tokenRenewer_;
    if (tokenRenewed_) {
        tokenRefused_ = false;
        log(QStringLiteral("token refused, renewing it"));
        onMain([client = client_, renewer = tokenRenewer_, refused = refusedToken_, attempt] {
            client->renewToken(renewer, refused, attempt);
        });
        return;
    }
    tokenRefused_ = false;
    onMain([client = client_, provider = tokenProvider_, attempt] {
        client->fetchToken(provider, attempt);
    });
}

void RelayWorker::tokenArrived(quint64 attempt, const TokenResult& result) {
    // Only the answer for the latest attempt may act; a later connect or a
    // disconnect has made any earlier one moot.
    if (attempt != fetchAttempt_ || manualClose_) return;
    if (!result.ok()) {
        if (!result.error.isEmpty()) log(QStringLiteral("token fetch failed: ") % result.error);
        // The refused token is still the provider's: the next attempt renews again.
        if (tokenRenewed_) tokenRefused_ = true;
        scheduleReconnect();
        return;
    }
    openSocket(result.token);
}

void RelayWorker::openSocket(const QString& token) {
    // Every reserved character is encoded, so a token holding + / = & ?
    // reaches the relay as it was issued.
    const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(token));
    const QUrl url(urlString_ % QStringLiteral("?token=") % encoded, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) {
        scheduleReconnect();
        return;
    }
    cancelTask();
    currentToken_ = token;

    auto* socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    socket->setMaxAllowedIncomingMessageSize(quint64(RelayClient::maxMessageBytes));
    socket->setMaxAllowedIncomingFrameSize(quint64(RelayClient::maxMessageBytes));
    connect(socket, &QWebSocket::connected, this, [this, socket] { onSocketOpened(socket); });
    connect(socket, &QWebSocket::disconnected, this, [this, socket] { onSocketClosed(socket); });
    connect(socket, &QWebSocket::aboutToClose, this, [this, socket] {
        if (socket == task_) taskClosing_ = true;
    });
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    connect(socket, &QWebSocket::errorOccurred, this,
            [this, socket](QAbstractSocket::SocketError) { onSocketError(socket); });
#else
    connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
            [this, socket](QAbstractSocket::SocketError) { onSocketError(socket); });
#endif
    connect(socket, &QWebSocket::textMessageReceived, this, [this, socket](const QString& text) {
        const QByteArray utf8 = text.toUtf8();
        onFrame(socket, utf8.constData(), size_t(utf8.size()));
    });
    connect(socket, &QWebSocket::binaryMessageReceived, this,
            [this, socket](const QByteArray& bytes) {
                onFrame(socket, bytes.constData(), size_t(bytes.size()));
            });

    task_ = socket;
    taskClosing_ = false;
    helloTimer_->start(toMs(timing_.helloTimeout));
    socket->open(url);
}

void RelayWorker::cancelTask() {
    heartbeatTimer_->stop();
    answerTimer_->stop();
    helloTimer_->stop();
    QWebSocket* socket = task_;
    if (!socket) return;
    task_ = nullptr;
    taskClosing_ = false;
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

void RelayWorker::onSocketOpened(QWebSocket* socket) {
    if (socket != task_) return;
    log(QStringLiteral("socket opened, awaiting hello…"));
    lastPong_.restart();
}

// Qt may report the end of a socket as "disconnected" or as an error, in
// either order. Whichever comes first decides, from the socket's state rather
// than from the signal: a close frame read from the relay gives its code (4006
// above all), a transport failure is an abnormal drop.
void RelayWorker::onSocketClosed(QWebSocket* socket) {
    if (socket != task_) return;
    if (!taskClosing_ && socket->error() != QAbstractSocket::UnknownSocketError) {
        onSocketError(socket);
        return;
    }
    const int code = taskClosing_ ? int(socket->closeCode()) : kAbnormal;
    log(QStringLiteral("socket closed (code ") % QString::number(code) % QLatin1Char(')'));
    handleDrop(code);
}

void RelayWorker::onSocketError(QWebSocket* socket) {
    if (socket != task_) return;
    if (taskClosing_) {
        onSocketClosed(socket);
        return;
    }
    log(QStringLiteral("receive error: ") % redacted(socket->errorString()));
    handleDrop(kAbnormal);
}

void RelayWorker::onFrame(QWebSocket* socket, const char* data, size_t length) {
    if (socket != task_) return;
    handle(data, length);
}

void RelayWorker::handle(const char* data, size_t length) {
    // Counted before the stamp is taken, so that the main thread never sees
    // a moment past this frame's arrival with the frame neither read nor
    // handed over.
    client_->framesReading_.fetch_add(1, std::memory_order_acq_rel);
    const auto readingDone =
        qScopeGuard([this] { client_->framesReading_.fetch_sub(1, std::memory_order_acq_rel); });
    const std::int64_t arrived = RelayClient::steadyNowNs();
    const RelayFrame frame = RelayFrame::read(parser_, data, length);
    if (length > kParserShrinkBytes) parser_ = simdjson::dom::parser();

    switch (frame.type) {
        case RelayFrame::Type::ignored:
            return;
        case RelayFrame::Type::hello: {
            helloReceived_ = true;
            tokenRenewed_ = false;
            connected_ = true;
            reconnectAttempt_ = 0;
            lastPong_.restart();
            noteAnswer();
            helloTimer_->stop();
            log(QStringLiteral("hello: ") %
                (frame.text.isNull() ? QStringLiteral("?") : frame.text));
            if (!subscribedChannels_.isEmpty()) {
                QStringList channels(subscribedChannels_.begin(), subscribedChannels_.end());
                channels.sort();
                sendJSON(QJsonObject{
                    {QStringLiteral("action"), QStringLiteral("subscribe")},
                    {QStringLiteral("channels"), QJsonArray::fromStringList(channels)}});
            }
            startHeartbeat();
            onMain([client = client_] {
                if (client->onConnected) client->onConnected();
            });
            return;
        }
        case RelayFrame::Type::pong:
            lastPong_.restart();
            noteAnswer();
            return;
        case RelayFrame::Type::error:
            log(QStringLiteral("server error: ") %
                (frame.text.isNull() ? QStringLiteral("unknown") : frame.text));
            // Its close code may be lost when the socket's end is reported
            // as a transport failure first; the error says it as well.
            if (!helloReceived_ && frame.text == QLatin1String("invalid token")) noteTokenRefused();
            return;
        case RelayFrame::Type::snapshot:
            fire(frame.text, frame.payload, kindSnapshot(), arrived);
            return;
        case RelayFrame::Type::event:
            fire(frame.text, frame.payload, kindEvent(), arrived);
            return;
        case RelayFrame::Type::batch:
            // One main-thread job for the whole batch, so its events arrive together.
            auto job = [client = QPointer<RelayClient>(client_), channel = frame.text,
                        events = frame.payload, arrived] {
                const QString kind = kindBatch();
                simdjson::dom::array array;
                if ((*events).get_array().get(array) != simdjson::SUCCESS) return;
                for (simdjson::dom::element event : array) {
                    if (!client) return;  // a callback tore the pane down
                    client->deliver(channel, events.child(event), kind, arrived);
                }
            };
            client_->post(std::move(job), true);
            return;
    }
}

void RelayWorker::fire(const QString& channel, const JsonRef& payload, const QString& kind,
                       std::int64_t arrived) {
    auto job = [client = client_, channel, payload, kind, arrived] {
        client->deliver(channel, payload, kind, arrived);
    };
    client_->post(std::move(job), true);
}

void RelayWorker::sendJSON(const QJsonObject& message) {
    if (!task_) return;
    const QByteArray text = QJsonDocument(message).toJson(QJsonDocument::Compact);
    if (task_->state() != QAbstractSocket::ConnectedState) {
        log(QStringLiteral("send failed: socket not open"));
        return;
    }
    if (task_->sendTextMessage(QString::fromUtf8(text)) < 0) {
        log(QStringLiteral("send failed: ") % redacted(task_->errorString()));
    }
}

void RelayWorker::startHeartbeat() {
    heartbeatTimer_->stop();
    heartbeatTimer_->start(toMs(timing_.heartbeatInterval));
    // Looked at twice per answerCheck, so a ping goes out at most half of
    // it late.
    answerTimer_->start(std::max(1, toMs(timing_.answerCheck / 2)));
}

void RelayWorker::heartbeatTick() {
    if (!connected_) return;
    if (double(lastPong_.nsecsElapsed()) > timing_.heartbeatTimeout * 1e9) {
        log(QStringLiteral("heartbeat timeout, reconnecting"));
        handleDrop(kAbnormal);
        return;
    }
    sendPing();
}

void RelayWorker::sendPing() {
    sendJSON(QJsonObject{{QStringLiteral("type"), QStringLiteral("ping")},
                         {QStringLiteral("ts"), QDateTime::currentMSecsSinceEpoch()}});
    if (pingOutstanding_) return;
    pingOutstanding_ = true;
    pongTimer_->start(toMs(timing_.pongGrace));
}

void RelayWorker::answerCheckTick() {
    if (!connected_) return;
    if (pingOutstanding_) {
        // The ping a stalled relay dropped will never be answered: a fresh
        // one lets the first pong after the stall clear the state.
        if (reportedSilent_) sendPing();
        return;
    }
    // Data alone says nothing of the relay's health: a relay whose feed runs
    // on while it answers nothing is found out within about pongGrace of its
    // next check.
    if (double(lastPong_.nsecsElapsed()) >= timing_.answerCheck * 1e9) sendPing();
}

void RelayWorker::probe() {
    if (!connected_ || pingOutstanding_) return;
    sendPing();
}

void RelayWorker::pongOverdue() {
    if (!connected_ || !pingOutstanding_ || reportedSilent_) return;
    // The socket may stay open for a minute before the heartbeat timeout
    // drops it: a relay that stopped is told now.
    reportedSilent_ = true;
    log(QStringLiteral("no answer to a ping within ") % QString::number(timing_.pongGrace) %
        QStringLiteral("s"));
    onMain([client = client_] {
        if (client->onAnswering) client->onAnswering(false);
    });
}

void RelayWorker::noteAnswer() {
    pingOutstanding_ = false;
    pongTimer_->stop();
    if (!reportedSilent_) return;
    reportedSilent_ = false;
    onMain([client = client_] {
        if (client->onAnswering) client->onAnswering(true);
    });
}

void RelayWorker::resetAnswerState() {
    pingOutstanding_ = false;
    reportedSilent_ = false;
    pongTimer_->stop();
}

void RelayWorker::helloDeadlinePassed() {
    if (!task_ || helloReceived_) return;
    log(QStringLiteral("no hello within ") % QString::number(timing_.helloTimeout) %
        QStringLiteral("s, reconnecting"));
    handleDrop(kAbnormal);
}

void RelayWorker::noteTokenRefused() {
    tokenRefused_ = true;
    refusedToken_ = currentToken_;
}

void RelayWorker::handleDrop(int closeCode) {
    if (!task_) return;
    if (closeCode == kTokenRefused) noteTokenRefused();
    connected_ = false;
    // A new connection starts answering afresh; the model drops the notice
    // with the connection anyway.
    resetAnswerState();
    cancelTask();
    onMain([client = client_] {
        if (client->onDisconnected) client->onDisconnected();
    });
    if (manualClose_) return;
    if (closeCode == kConnectionLimit) {
        onMain([client = client_] {
            if (client->onConnectionLimit) client->onConnectionLimit();
        });
        scheduleReconnect(timing_.connectionLimitDelay);
    } else if (tokenRefused_ && tokenRenewer_ && !tokenRenewed_) {
        // The relay is up and only the token is stale (a relay restarted
        // since it was issued): a fresh one is asked for at once rather than
        // after a back-off grown while the relay was away.
        scheduleReconnect(timing_.reconnectBase);
    } else {
        scheduleReconnect();
    }
}

void RelayWorker::scheduleReconnect(std::optional<double> forcedDelay) {
    if (manualClose_ || reconnectPending_) return;
    reconnectPending_ = true;
    const int n = reconnectAttempt_++;
    const double delay = forcedDelay ? *forcedDelay
                                     : std::min(timing_.reconnectBase * std::pow(2.0, double(n)),
                                                timing_.reconnectMax);
    log(QStringLiteral("reconnecting in ") % QString::number(delay) %
        QStringLiteral("s (attempt ") % QString::number(reconnectAttempt_) % QLatin1Char(')'));
    reconnectTimer_->start(toMs(delay));
}

QString RelayWorker::redacted(QString text) const {
    // Short test tokens would only mangle ordinary words; real ones are long.
    if (currentToken_.size() >= 8) {
        text.replace(currentToken_, QStringLiteral("***"));
        text.replace(QString::fromLatin1(QUrl::toPercentEncoding(currentToken_)),
                     QStringLiteral("***"));
    }
    return text;
}

void RelayWorker::log(const QString& text) {
    const QString line = QStringLiteral("[relay] ") % text;
    const QByteArray out = line.toUtf8() + '\n';
    std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
    std::fflush(stdout);
    onMain([client = client_, line] {
        if (client->onLog) client->onLog(line);
    });
}

}  // namespace velmora
