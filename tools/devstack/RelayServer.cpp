/*
 * Runs a WebSocket relay that admits clients by token, greets them, answers subscriptions with
 * snapshots and fans published frames out to subscribers. onNewConnection registers each socket in
 * connections_, onMessage handles what it sends, and onClosed undoes both the registration and the
 * subscriptions. subscribers_ counts connections per channel and must move in step with each
 * connection's own channel set, because its changes to and from zero tell the data source when a
 * channel goes live or idle. Switches for freezing, silencing, withheld greetings and binary
 * frames alter this behaviour while it runs. publishEvent and publishBatch hop to the object's own
 * thread; the other methods touch the shared state directly and belong on that thread.
 */
#include "devstack/RelayServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QTimer>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketServer>

namespace velmora {

namespace {

// Clients only send subscriptions and heartbeats; anything bigger is abuse.
constexpr quint64 kMaxClientMessageBytes = 1024 * 1024;
// The WebSocket standard reserves 1006 for a connection that ended without a close frame; it is
// reported locally and not sent.
constexpr int kAbnormal = 1006;

// A JSON string literal for text, with its quotes.
QByteArray jsonString(const QString& text) {
    // The text is wrapped in an array to get Qt's escaping, then the two brackets are cut off:
    // ["a"] becomes "a".
    QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

// The object is left open on purpose: callers append their own fields and must add the closing
// brace. The type goes in unescaped, so it has to be a plain word.
QByteArray channelFrame(const char* type, const QString& channel) {
    return QByteArrayLiteral("{\"type\":\"") + type + QByteArrayLiteral("\",\"channel\":") +
           jsonString(channel);
}

QStringList channelsOf(const QJsonObject& message) {
    QStringList channels;
    // A missing or non-array "channels" gives an empty list, so such a request does nothing.
    const QJsonArray array = message.value(QStringLiteral("channels")).toArray();
    for (const QJsonValue& value : array) {
        if (value.isString()) channels.append(value.toString());
    }
    return channels;
}

}  // namespace

RelayServer::RelayServer(QObject* parent)
    : QObject(parent),
      server_(new QWebSocketServer(QStringLiteral("velmora-relay"), QWebSocketServer::NonSecureMode,
                                   this)) {
    connect(server_, &QWebSocketServer::newConnection, this, &RelayServer::onNewConnection);
}

RelayServer::~RelayServer() {
    for (Connection* connection : std::as_const(connections_)) {
        // The sockets are children of this object and outlive this body, so their signals are cut
        // first; otherwise a late disconnect would reach onClosed after the connections are gone.
        connection->socket->disconnect(this);
        delete connection;
    }
    connections_.clear();
    server_->close();
}

// Port 0 lets the system pick a free port, which port() and endpoint() then report.
bool RelayServer::listen(const QHostAddress& address, quint16 port) {
    return server_->listen(address, port);
}

void RelayServer::close() {
    server_->close();
    dropAllWithoutClose();
}

quint16 RelayServer::port() const {
    return server_->serverPort();
}

QString RelayServer::endpoint() const {
    return QStringLiteral("ws://") % server_->serverAddress().toString() % QLatin1Char(':') %
           QString::number(server_->serverPort()) % QLatin1Char('/');
}

void RelayServer::setTokenCheck(TokenCheck check) {
    tokenCheck_ = std::move(check);
}

// The source is not owned here and must outlive its use. Channels that already have subscribers
// are not announced to a newly set source.
void RelayServer::setDataSource(RelayDataSource* source) {
    dataSource_ = source;
}

// Checked when a client connects, so lowering it leaves existing connections open.
void RelayServer::setMaxConnectionsPerUser(int count) {
    maxConnectionsPerUser_ = count;
}

int RelayServer::connectionCount() const {
    return int(connections_.size());
}

int RelayServer::subscriberCount(const QString& channel) const {
    return subscribers_.value(channel);
}

void RelayServer::onNewConnection() {
    while (QWebSocket* socket = server_->nextPendingConnection()) {
        socket->setParent(this);
        socket->setMaxAllowedIncomingMessageSize(kMaxClientMessageBytes);
        socket->setMaxAllowedIncomingFrameSize(kMaxClientMessageBytes);

        Q_EMIT connectionRequested(socket->requestUrl());
        const QString token = QUrlQuery(socket->requestUrl())
                                  .queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded);
        std::optional<QString> userId;
        // Without a token check, any non-empty token is accepted and serves as the user id itself.
        if (tokenCheck_) {
            userId = tokenCheck_(token);
        } else if (!token.isEmpty()) {
            userId = token;
        }
        if (userId && userId->isEmpty()) userId.reset();  // an empty id marks the refused
        Q_EMIT tokenChecked(token, userId.has_value());

        auto* connection = new Connection;
        connection->id = nextId_++;
        connection->socket = socket;
        connection->userId = userId.value_or(QString());
        // The handlers capture the socket and look the connection up each time, since the
        // Connection may have been deleted by then.
        connect(socket, &QWebSocket::textMessageReceived, this,
                [this, socket](const QString& text) {
                    if (Connection* c = find(socket)) onMessage(c, text);
                });
        // onClosed reads this mark to tell an orderly close, whose code it reports, from a dropped
        // connection.
        connect(socket, &QWebSocket::aboutToClose, this,
                [socket] { socket->setProperty("velmoraClosing", true); });
        connect(socket, &QWebSocket::disconnected, this, [this, socket] { onClosed(socket); });

        if (!userId) {
            // A refused client is registered too, so that onClosed finds it and reports its end;
            // its empty user id makes onMessage ignore what it sends.
            connections_.append(connection);
            sendFrame(connection,
                      QByteArrayLiteral(R"({"type":"error","message":"invalid token"})"));
            socket->close(QWebSocketProtocol::CloseCode(unauthorizedCloseCode));
            continue;
        }
        // Counted before the new connection is added: with a limit of 2, the third one finds 2 and
        // is turned away.
        const bool overLimit = connectionsOf(*userId) >= maxConnectionsPerUser_;
        connections_.append(connection);
        if (overLimit) {
            // Not counted against the user: it never becomes a live connection.
            connection->userId.clear();
            socket->close(QWebSocketProtocol::CloseCode(connectionLimitCloseCode),
                          QStringLiteral("connection limit"));
            continue;
        }
        Q_EMIT clientAccepted(connection->id, connection->userId);
        // A client accepted while the hello is withheld is not greeted later when the switch is
        // turned off.
        if (withholdHello_) continue;
        if (helloDelayMs_ > 0) {
            // The socket is the timer's context, so destroying it cancels the hello; find covers
            // the time between onClosed and the deferred deletion.
            QTimer::singleShot(helloDelayMs_, socket, [this, socket] {
                if (Connection* c = find(socket)) sayHello(c);
            });
        } else {
            sayHello(connection);
        }
    }
}

// helloSent also opens the gate in publish: until it is set, a client gets snapshots for its
// subscriptions but no events.
void RelayServer::sayHello(Connection* connection) {
    if (withholdHello_ || connection->helloSent) return;
    connection->helloSent = true;
    sendFrame(connection, QByteArrayLiteral(R"({"type":"hello","email":)") +
                              jsonString(connection->userId) + '}');
}

void RelayServer::onMessage(Connection* connection, const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    // Emitted before the checks below, so listeners also see messages from refused clients and
    // those that arrive while frozen.
    Q_EMIT messageReceived(connection->id, utf8);
    if (connection->userId.isEmpty()) return;  // refused, on its way out
    if (frozen_) return;

    const QJsonDocument document = QJsonDocument::fromJson(utf8);
    if (!document.isObject()) return;
    const QJsonObject message = document.object();
    const QString action = message.value(QStringLiteral("action")).toString();
    if (action == QLatin1String("subscribe")) {
        subscribe(connection, channelsOf(message));
    } else if (action == QLatin1String("unsubscribe")) {
        unsubscribe(connection, channelsOf(message));
    } else if (message.value(QStringLiteral("type")).toString() == QLatin1String("ping")) {
        if (!answerPings_) return;
        QJsonObject pong{{QStringLiteral("type"), QStringLiteral("pong")}};
        // The client's ts is echoed back unchanged, whatever its JSON type, and left out when the
        // ping had none.
        if (message.contains(QStringLiteral("ts"))) {
            pong.insert(QStringLiteral("ts"), message.value(QStringLiteral("ts")));
        }
        sendFrame(connection, QJsonDocument(pong).toJson(QJsonDocument::Compact));
    }
}

void RelayServer::subscribe(Connection* connection, const QStringList& channels) {
    for (const QString& channel : channels) {
        if (!connection->channels.contains(channel)) {
            connection->channels.insert(channel);
            // Only a channel new to this connection is counted, so repeats do not inflate the
            // count. The source hears of the first subscriber before it is asked for the snapshot.
            if (++subscribers_[channel] == 1 && dataSource_) {
                dataSource_->channelActive(channel, true);
            }
        }
        // Every subscribe gets a snapshot, also a repeated one: a client
        // re-subscribing after a reconnection merges it in place.
        if (isSilenced(channel)) continue;
        const std::optional<QByteArray> data =
            dataSource_ ? dataSource_->snapshot(channel) : std::nullopt;
        QByteArray frame = channelFrame("snapshot", channel);
        // The source's bytes are pasted in as they are, so they must already be valid JSON.
        if (data) frame += QByteArrayLiteral(",\"data\":") + *data;
        frame += '}';
        sendFrame(connection, frame);
    }
}

void RelayServer::unsubscribe(Connection* connection, const QStringList& channels) {
    for (const QString& channel : channels) {
        // Channels this connection never subscribed to are skipped; counting them would take
        // subscribers away from other clients.
        if (!connection->channels.remove(channel)) continue;
        if (--subscribers_[channel] == 0) {
            subscribers_.remove(channel);
            if (dataSource_) dataSource_->channelActive(channel, false);
        }
    }
}

void RelayServer::onClosed(QWebSocket* socket) {
    Connection* connection = find(socket);
    if (!connection) return;
    const int code =
        socket->property("velmoraClosing").toBool() ? int(socket->closeCode()) : kAbnormal;
    // Passes a copy of the channel set, because unsubscribe removes entries from the original as
    // it goes.
    unsubscribe(connection, QStringList(connection->channels.begin(), connection->channels.end()));
    connections_.removeOne(connection);
    // The id is saved before the delete, and the signal comes last so that its listeners see the
    // connection already gone from the counts.
    const int id = connection->id;
    delete connection;
    socket->disconnect(this);
    // This runs inside the socket's own disconnected signal, so the deletion has to wait for the
    // event loop.
    socket->deleteLater();
    Q_EMIT clientClosed(id, code);
}

void RelayServer::sendFrame(Connection* connection, const QByteArray& frame) {
    if (sendAsBinary_) {
        connection->socket->sendBinaryMessage(frame);
    } else {
        connection->socket->sendTextMessage(QString::fromUtf8(frame));
    }
}

void RelayServer::publish(const QString& channel, const QByteArray& frame) {
    // Frames stopped here are dropped, not queued: a client does not catch up on them after a
    // thaw.
    if (frozen_ || !subscribers_.contains(channel) || isSilenced(channel)) return;
    // Converted once for all subscribers rather than once per socket.
    const QString text = sendAsBinary_ ? QString() : QString::fromUtf8(frame);
    for (Connection* connection : std::as_const(connections_)) {
        if (!connection->helloSent || !connection->channels.contains(channel)) continue;
        if (sendAsBinary_) {
            connection->socket->sendBinaryMessage(frame);
        } else {
            connection->socket->sendTextMessage(text);
        }
    }
}

void RelayServer::publishEvent(const QString& channel, const QByteArray& payloadJson) {
    // The arguments are captured by value because the caller will have moved on when the queued
    // call runs.
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this, [this, channel, payloadJson] { publishEvent(channel, payloadJson); },
            Qt::QueuedConnection);
        return;
    }
    publish(channel, channelFrame("event", channel) + QByteArrayLiteral(",\"payload\":") +
                         payloadJson + '}');
}

void RelayServer::publishBatch(const QString& channel, const QList<QByteArray>& items) {
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this, [this, channel, items] { publishBatch(channel, items); }, Qt::QueuedConnection);
        return;
    }
    QByteArray frame = channelFrame("batch", channel) + QByteArrayLiteral(",\"events\":[");
    // Items are joined as ready-made JSON: a and b give "events":[a,b], and an empty list still
    // sends an empty array.
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (i > 0) frame += ',';
        frame += items[i];
    }
    frame += "]}";
    publish(channel, frame);
}

void RelayServer::dropAllWithoutClose() {
    for (Connection* connection : std::as_const(connections_)) connection->socket->abort();
}

void RelayServer::closeAll(int closeCode) {
    // Walks a copy, since onClosed removes entries from connections_.
    const QList<Connection*> all = connections_;
    for (Connection* connection : all) {
        connection->socket->close(QWebSocketProtocol::CloseCode(closeCode));
    }
}

void RelayServer::setAnswerPings(bool answer) {
    answerPings_ = answer;
}

// Connections stay open while frozen, but subscriptions and pings arriving then are ignored for
// good, so a client has to send them again.
void RelayServer::setFrozen(bool frozen) {
    frozen_ = frozen;
}

void RelayServer::setChannelSilenced(const QString& channel, bool silenced) {
    if (silenced) {
        silenced_.insert(channel);
    } else {
        // Removes the exact entry only: a channel silenced through a pattern such as "a*" stays
        // silent until that pattern itself is removed.
        silenced_.remove(channel);
    }
}

bool RelayServer::isSilenced(const QString& channel) const {
    for (const QString& entry : silenced_) {
        // A trailing * makes the entry a prefix: "flow:*" covers "flow:" and all that starts with
        // it, and "*" alone covers every channel.
        if (entry.endsWith(u'*') ? channel.startsWith(QStringView(entry).chopped(1))
                                 : channel == entry)
            return true;
    }
    return false;
}

void RelayServer::setHelloDelay(int ms) {
    helloDelayMs_ = ms;
}

void RelayServer::setWithholdHello(bool withhold) {
    withholdHello_ = withhold;
}

void RelayServer::setSendAsBinary(bool binary) {
    sendAsBinary_ = binary;
}

// Goes to all registered connections, greeted or not, and ignores the frozen and silenced
// switches. In text mode the bytes are decoded as UTF-8 first, so invalid sequences do not arrive
// unchanged.
void RelayServer::sendRaw(const QByteArray& bytes, bool binary) {
    for (Connection* connection : std::as_const(connections_)) {
        if (binary) {
            connection->socket->sendBinaryMessage(bytes);
        } else {
            connection->socket->sendTextMessage(QString::fromUtf8(bytes));
        }
    }
}

void RelayServer::sendOversizedFrame(qint64 bytes) {
    QByteArray frame = QByteArrayLiteral(R"({"type":"snapshot","channel":"oversized","data":")");
    const QByteArray tail = QByteArrayLiteral("\"}");
    // The envelope counts toward the requested size: 100 bytes leave 100 - 49 - 2 = 49 for
    // filling. A request smaller than the envelope sends the envelope with empty data.
    const qint64 fill = std::max<qint64>(0, bytes - frame.size() - tail.size());
    frame.append(QByteArray(fill, 'x'));
    frame.append(tail);
    // One frame, not fragments: the client can refuse it from its header.
    for (Connection* connection : std::as_const(connections_)) {
        QWebSocket* socket = connection->socket;
        // The frame size is a lasting setting of the socket, so it is put back for later messages.
        const quint64 usual = socket->outgoingFrameSize();
        socket->setOutgoingFrameSize(quint64(frame.size()));
        socket->sendBinaryMessage(frame);
        socket->setOutgoingFrameSize(usual);
    }
}

RelayServer::Connection* RelayServer::find(QWebSocket* socket) const {
    for (Connection* connection : connections_) {
        if (connection->socket == socket) return connection;
    }
    // Null tells the callers that the connection has already been removed.
    return nullptr;
}

int RelayServer::connectionsOf(const QString& userId) const {
    int count = 0;
    for (const Connection* connection : connections_) {
        // Refused connections carry an empty id and so do not use up a user's limit.
        if (connection->userId == userId) ++count;
    }
    return count;
}

}  // namespace velmora
