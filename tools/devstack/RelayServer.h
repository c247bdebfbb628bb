#pragma once

// The stand-in market-data relay: a WebSocket server on loopback that speaks
// the relay side of the protocol (token check, hello, ping/pong, subscribe and
// unsubscribe with a snapshot on every subscribe, events and batches to
// subscribers, the per-user connection limit), plus fault switches for tests.
//
// The server lives on the thread that created it. publishEvent and
// publishBatch may be called from any thread; everything else belongs to the
// server's thread.

#include "devstack/RelayDataSource.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QWebSocket;
class QWebSocketServer;

namespace velmora {

class RelayServer : public QObject {
    Q_OBJECT

public:
    // Returns the user id for a token, or no value to refuse it.
    using TokenCheck = std::function<std::optional<QString>(const QString& token)>;

    // The close code of a connection refused for its token.
    static constexpr int unauthorizedCloseCode = 4001;
    static constexpr int connectionLimitCloseCode = 4006;

    explicit RelayServer(QObject* parent = nullptr);
    ~RelayServer() override;

    // Port 0 picks a free port.
    bool listen(const QHostAddress& address = QHostAddress::LocalHost, quint16 port = 0);
    quint16 port() const;
    // Stops listening and cuts every connection without a close frame, as a
    // relay that went down; listen() serves again.
    void close();
    // The endpoint a client appends "?token=" to, e.g. "ws://127.0.0.1:4321/".
    QString endpoint() const;

    // Without a check every non-empty token is accepted as its own user id.
    void setTokenCheck(TokenCheck check);
    // Not owned; must outlive the server or be reset first. Called on the
    // server's thread. Without a source every snapshot goes out without "data".
    void setDataSource(RelayDataSource* source);
    void setMaxConnectionsPerUser(int count);

    // Sends {"type":"event","channel":…,"payload":…} to every subscriber of
    // the channel; payloadJson must be one JSON value.
    void publishEvent(const QString& channel, const QByteArray& payloadJson);
    // Sends {"type":"batch","channel":…,"events":[…]} to every subscriber;
    // each item must be one JSON value.
    void publishBatch(const QString& channel, const QList<QByteArray>& items);

    int connectionCount() const;
    int subscriberCount(const QString& channel) const;

    // Fault switches.
    void dropAllWithoutClose();    // abort every socket: no close frame
    void closeAll(int closeCode);  // close every socket with this code
    void setAnswerPings(bool answer);
    // Like a stopped relay process: the sockets stay open, nothing more is
    // sent or answered (no events, no pongs, no snapshots) until unfrozen.
    void setFrozen(bool frozen);
    // A channel that says nothing for a while (an instrument with no trades,
    // levels not computed yet): no snapshot, event or batch of it goes out
    // while silenced. A name ending in '*' stands for every channel that
    // starts with the rest.
    void setChannelSilenced(const QString& channel, bool silenced);
    void setHelloDelay(int ms);  // 0 says hello at once
    void setWithholdHello(bool withhold);
    void setSendAsBinary(bool binary);  // every later frame goes out as binary
    // Sends bytes as they are (malformed frames welcome) to every connection.
    void sendRaw(const QByteArray& bytes, bool binary = false);
    // Sends one snapshot of about this many bytes as a single binary frame
    // (binary, so the server need not hold it twice) to every connection.
    void sendOversizedFrame(qint64 bytes);

Q_SIGNALS:
    // A client's opening request, as it arrived (path and query).
    void connectionRequested(const QUrl& requestUrl);
    // A connection passed the token check (before the connection limit).
    void tokenChecked(const QString& token, bool accepted);
    void clientAccepted(int connectionId, const QString& userId);
    // Every text message a client sent, as received.
    void messageReceived(int connectionId, const QByteArray& message);
    // closeCode is the client's close code, 1006 when it sent none.
    void clientClosed(int connectionId, int closeCode);

private:
    struct Connection {
        int id = 0;
        QWebSocket* socket = nullptr;
        QString userId;
        QSet<QString> channels;
        bool helloSent = false;
    };

    void onNewConnection();
    void onMessage(Connection* connection, const QString& text);
    void onClosed(QWebSocket* socket);
    void sayHello(Connection* connection);
    void subscribe(Connection* connection, const QStringList& channels);
    void unsubscribe(Connection* connection, const QStringList& channels);
    void sendFrame(Connection* connection, const QByteArray& frame);
    void publish(const QString& channel, const QByteArray& frame);
    Connection* find(QWebSocket* socket) const;
    bool isSilenced(const QString& channel) const;
    int connectionsOf(const QString& userId) const;

    QWebSocketServer* server_;
    TokenCheck tokenCheck_;
    RelayDataSource* dataSource_ = nullptr;
    int maxConnectionsPerUser_ = 4;
    int nextId_ = 1;
    QList<Connection*> connections_;
    QHash<QString, int> subscribers_;  // channel -> number of subscribed connections

    bool answerPings_ = true;
    bool frozen_ = false;
    QSet<QString> silenced_;
    int helloDelayMs_ = 0;
    bool withholdHello_ = false;
    bool sendAsBinary_ = false;
};

}  // namespace velmora
