/*
 * Records both ends of a relay conversation and waits until they reach an expected state.
 * RelayHarness owns the server and keeps what its signals report, while ProbeClient owns one
 * RelayClient and keeps what its callbacks report. A test joins them by giving the probe the
 * server's endpoint and passing a fixedToken to connect, then reads the records after waitFor,
 * which runs the event loop that fills them. Both recorders capture their own address in lambdas,
 * so they must not be moved or copied once built.
 */
#pragma once

// A stand-in relay on loopback and relay clients whose callbacks are written
// down in the order they ran, for the relay tests.

#include "devstack/RelayServer.h"
#include "devstack/StaticRelayData.h"
#include "feed/RelayClient.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace velmora::test {

// Generous: CI machines may be slow and busy; a passing wait returns early.
constexpr int kWaitMs = 15000;

// Processes events between checks of the condition; a plain sleep would stall the server and
// clients that live on this thread. Gives false if the condition still doesn't hold at the
// timeout, so callers must check the result.
inline bool waitFor(const std::function<bool()>& condition, int timeoutMs = kWaitMs) {
    return QTest::qWaitFor(condition, timeoutMs);
}

// Both lambdas copy the token, because the provider may run long after the caller's string is
// gone.
inline TokenProvider fixedToken(const QString& token) {
    return [token](TokenCallback done) {
        // Asynchronous like the identity client's, still on the main thread.
        QTimer::singleShot(0, qApp, [done, token] { done(TokenResult{token, QString()}); });
    };
}

inline QString payloadText(const JsonRef& payload) {
    // Keeps a missing payload apart from a JSON null, which comes out as "null".
    if (!payload) return QStringLiteral("<absent>");
    return QString::fromStdString(simdjson::to_string(payload.element()));
}

struct ServerMessage {
    int connectionId = 0;
    QJsonObject json;
};

class RelayHarness {
public:
    RelayHarness() {
        server.setDataSource(&data);
        // EXPECT rather than ASSERT, since ASSERT returns from the function and can't be used in a
        // constructor. A failed listen marks the test failed, but the test goes on.
        EXPECT_TRUE(server.listen());
        QObject::connect(&server, &RelayServer::messageReceived, &server,
                         [this](int id, const QByteArray& text) {
                             // Text that isn't a JSON object is still recorded, as an empty object
                             // with its connection id.
                             messages.push_back({id, QJsonDocument::fromJson(text).object()});
                         });
        QObject::connect(&server, &RelayServer::tokenChecked, &server,
                         [this](const QString& token, bool) { tokens.append(token); });
        QObject::connect(&server, &RelayServer::clientAccepted, &server,
                         [this](int, const QString&) { ++accepted; });
        QObject::connect(&server, &RelayServer::clientClosed, &server,
                         [this](int, int code) { closeCodes.append(code); });
    }

    // Client messages with this "action" (or "type" for pings), in order.
    std::vector<QJsonObject> messagesWith(const QString& actionOrType) const {
        std::vector<QJsonObject> found;
        for (const ServerMessage& m : messages) {
            // A missing key reads as an empty string, so a message with only a "type" is matched
            // by the second test.
            if (m.json.value(QStringLiteral("action")).toString() == actionOrType ||
                m.json.value(QStringLiteral("type")).toString() == actionOrType) {
                found.push_back(m.json);
            }
        }
        return found;
    }

    static QStringList channelsOf(const QJsonObject& message) {
        QStringList channels;
        // A missing "channels", or one that isn't an array, gives an empty list; an entry that
        // isn't a string becomes an empty string.
        for (const QJsonValue& v : message.value(QStringLiteral("channels")).toArray()) {
            channels.append(v.toString());
        }
        return channels;
    }

    // Declared before the server, which is given a pointer to it, so that it is destroyed after
    // the server.
    StaticRelayData data;
    RelayServer server;
    std::vector<ServerMessage> messages;
    // Holds each checked token whatever the check's result, as the signal's bool is ignored.
    QStringList tokens;
    int accepted = 0;
    QList<int> closeCodes;
};

struct ChannelMessage {
    QString channel;
    QString payload;
    QString kind;
    JsonRef ref;
};

// One client with every callback recorded as a line in `events`:
// "connected", "disconnected", "limit", "log:<line>", "msg:<channel>|<kind>|<payload>".
class ProbeClient {
public:
    explicit ProbeClient(const QString& url) : client(std::make_unique<RelayClient>(url)) {
        // Short but not racy: retries come quickly; nothing else is shortened
        // unless a test asks.
        client->reconnectBase = 0.02;
        client->reconnectMax = 0.1;
        RelayClient* c = client.get();
        c->onLog = [this](const QString& line) {
            noteThread();
            logs.append(line);
            events.append(QStringLiteral("log:") + line);
        };
        c->onConnected = [this] {
            noteThread();
            ++connectedCount;
            events.append(QStringLiteral("connected"));
        };
        c->onDisconnected = [this] {
            noteThread();
            ++disconnectedCount;
            events.append(QStringLiteral("disconnected"));
        };
        c->onConnectionLimit = [this] {
            noteThread();
            ++limitCount;
            events.append(QStringLiteral("limit"));
        };
        c->onChannelMessage = [this](const QString& channel, const JsonRef& payload,
                                     const QString& kind) {
            noteThread();
            messages.push_back({channel, payloadText(payload), kind, payload});
            events.append(QStringLiteral("msg:") + channel + QLatin1Char('|') + kind +
                          QLatin1Char('|') + payloadText(payload));
        };
    }

    // Matches a whole line, not a part of one.
    bool hasLog(const QString& line) const { return logs.contains(line); }
    // A line logged earlier satisfies this at once; to wait for a repeat, compare logCount.
    bool waitLog(const QString& line) const {
        return waitFor([&] { return hasLog(line); });
    }
    int logCount(const QString& line) const { return int(logs.count(line)); }

    // The flag is never cleared, so one callback on a wrong thread still shows at the end of the
    // test.
    void noteThread() {
        if (QThread::currentThread() != qApp->thread()) offMainThread = true;
    }

    // Can be reset early to end the connection while the records stay readable.
    std::unique_ptr<RelayClient> client;
    QStringList events;
    QStringList logs;
    std::vector<ChannelMessage> messages;
    int connectedCount = 0;
    int disconnectedCount = 0;
    int limitCount = 0;
    bool offMainThread = false;
};

}  // namespace velmora::test
