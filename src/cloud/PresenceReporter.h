#pragma once

// Tells the presence function which chart a pane shows: "online" when the pane
// opens its first chart, a "heartbeat" every minute and on every change of
// chart or layout, "offline" when the pane shuts down. Every report is
// fire-and-forget: nobody waits for it and its reply is not read.

#include "feed/TokenProvider.h"

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

namespace velmora {

class PresenceReporter : public QObject {
    Q_OBJECT

public:
    enum class Action { Online, Heartbeat, Offline };

    // functionsEndpoint: the cloud functions' endpoint (see CloudEndpoints).
    PresenceReporter(QString functionsEndpoint, TokenProvider tokens, QObject* parent = nullptr);

    // "mac" for a pane alone in its window, "mac-dual" while the window shows two.
    QString pageKind() const { return pageKind_; }
    void setPageKind(const QString& kind) { pageKind_ = kind; }

    // Eight lower-case hex digits, new for every reporter; the window gives a
    // second pane the first pane's id followed by "d" before it starts.
    QString tabId() const { return tabId_; }
    void setTabId(const QString& id) { tabId_ = id; }

    // The pane's current symbol and levels source, asked at each report.
    void setCurrentSymbol(std::function<QString()> symbol);
    void setCurrentSource(std::function<std::optional<QString>()> source);

    bool started() const { return started_; }

    // Sends "online" and starts the heartbeat; nothing when already started.
    void start();
    // Stops the heartbeat and sends "offline"; nothing when not started.
    void stop();
    // Builds and posts one report.
    void send(Action action);

    // One minute in production; tests shorten it. Takes effect on start().
    std::chrono::milliseconds heartbeatInterval() const { return heartbeatInterval_; }
    void setHeartbeatInterval(std::chrono::milliseconds interval) { heartbeatInterval_ = interval; }

    static QString actionName(Action action);
    static QString newTabId();
    // The request body: {"data": {"symbol", ["gexSource",] "action", "tabId", "page"}}.
    static QJsonObject reportBody(Action action, const QString& symbol,
                                  const std::optional<QString>& source, const QString& tabId,
                                  const QString& page);

private:
    QString functionsEndpoint_;
    TokenProvider tokens_;
    QString pageKind_ = QStringLiteral("mac");
    QString tabId_ = newTabId();
    QTimer timer_;
    bool started_ = false;
    std::function<QString()> currentSymbol_;
    std::function<std::optional<QString>()> currentSource_;
    std::chrono::milliseconds heartbeatInterval_{std::chrono::seconds(60)};
};

}  // namespace velmora
