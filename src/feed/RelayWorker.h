#pragma once

// The connection-thread half of RelayClient: the socket, timers and state.
// Every member is touched only on the worker's own thread; the main thread
// reaches it through queued calls made by RelayClient.

#include "feed/JsonRef.h"
#include "feed/TokenProvider.h"

#include <simdjson.h>

#include <QElapsedTimer>
#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <optional>

class QWebSocket;

namespace velmora {

class RelayClient;

class RelayWorker : public QObject {
    Q_OBJECT

public:
    struct Timing {
        double heartbeatInterval = 10;
        double heartbeatTimeout = 60;
        double reconnectBase = 1;
        double reconnectMax = 30;
        double helloTimeout = 20;
        double connectionLimitDelay = 5;
        double pongGrace = 3;
        double answerCheck = 2;
    };

    RelayWorker(QString urlString, RelayClient* client);
    ~RelayWorker() override;

    void connectWith(TokenProvider provider, TokenRenewer renewer, const Timing& timing);
    void disconnectForGood();
    void subscribe(const QStringList& channels);
    void unsubscribe(const QStringList& channels);
    // Sends a ping now unless one already waits for its answer.
    void probe();
    void tokenArrived(quint64 attempt, const TokenResult& result);

private:
    void openConnection();
    void openSocket(const QString& token);
    void cancelTask();
    void onSocketOpened(QWebSocket* socket);
    void onSocketClosed(QWebSocket* socket);
    void onSocketError(QWebSocket* socket);
    void onFrame(QWebSocket* socket, const char* data, size_t length);
    void handle(const char* data, size_t length);
    void fire(const QString& channel, const JsonRef& payload, const QString& kind,
              std::int64_t arrived);
    void sendJSON(const QJsonObject& message);
    void startHeartbeat();
    void heartbeatTick();
    void sendPing();
    void answerCheckTick();
    void pongOverdue();
    // A pong (or a hello) answers an outstanding ping. Other messages do
    // not: a relay whose feed runs on while it answers nothing is not well.
    void noteAnswer();
    void resetAnswerState();
    void helloDeadlinePassed();
    void handleDrop(int closeCode);
    void noteTokenRefused();
    void scheduleReconnect(std::optional<double> forcedDelay = std::nullopt);
    void log(const QString& text);
    QString redacted(QString text) const;
    template <typename F>
    void onMain(F&& job);

    const QString urlString_;
    RelayClient* const client_;  // main-thread object; only a context for queued calls
    Timing timing_;

    TokenProvider tokenProvider_;
    TokenRenewer tokenRenewer_;
    // The relay refused the current attempt's token: the next attempt renews it.
    bool tokenRefused_ = false;
    QString refusedToken_;
    // The token in hand came from the renewer; a second refusal in a row
    // waits with the back-off instead of renewing at once again.
    bool tokenRenewed_ = false;
    quint64 fetchAttempt_ = 0;  // identifies the token answer that may still act
    QString currentToken_;      // kept only to scrub it from log lines
    QWebSocket* task_ = nullptr;
    bool taskClosing_ = false;  // the current socket received or began a close handshake
    QSet<QString> subscribedChannels_;
    bool helloReceived_ = false;
    bool connected_ = false;
    bool manualClose_ = false;
    int reconnectAttempt_ = 0;
    bool reconnectPending_ = false;
    QElapsedTimer lastPong_;
    // A ping of ours waits for its answer; it did beyond pongGrace, and the
    // main thread was told so.
    bool pingOutstanding_ = false;
    bool reportedSilent_ = false;

    QTimer* heartbeatTimer_;
    QTimer* reconnectTimer_;
    QTimer* helloTimer_;
    QTimer* pongTimer_;
    QTimer* answerTimer_;
    simdjson::dom::parser parser_;
};

}  // namespace velmora
