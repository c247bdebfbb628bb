/*
 * Posts small JSON reports about a pane to the "updatePresence" function: one on start, one per
 * timer tick and one on stop. They share send(), which captures the pane's state, asks the token
 * provider for a token and posts from its callback. The started_ flag pairs start() with stop(),
 * so repeated calls add no reports. A report with no token or no usable address is dropped without
 * notice to the caller.
 */
#include "cloud/PresenceReporter.h"

#include "cloud/CloudHttp.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUuid>

namespace velmora {

PresenceReporter::PresenceReporter(QString functionsEndpoint, TokenProvider tokens, QObject* parent)
    : QObject(parent),
      functionsEndpoint_(std::move(functionsEndpoint)),
      tokens_(std::move(tokens)) {
    // Passing empty functions installs the fallbacks, so send() can call both without testing
    // them.
    setCurrentSymbol({});
    setCurrentSource({});
    timer_.setTimerType(Qt::CoarseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] { send(Action::Heartbeat); });
}

void PresenceReporter::setCurrentSymbol(std::function<QString()> symbol) {
    if (!symbol) symbol = [] { return QStringLiteral("unknown"); };
    currentSymbol_ = std::move(symbol);
}

void PresenceReporter::setCurrentSource(std::function<std::optional<QString>()> source) {
    if (!source) source = [] { return std::optional<QString>(); };
    currentSource_ = std::move(source);
}

void PresenceReporter::start() {
    if (started_) return;
    // Set before send() runs the caller's functions, so a start() from inside one of them returns
    // at once.
    started_ = true;
    send(Action::Online);
    timer_.start(heartbeatInterval_);
}

void PresenceReporter::stop() {
    if (!started_) return;
    started_ = false;
    // Stopped first, so no later tick follows the "offline" with a heartbeat.
    timer_.stop();
    send(Action::Offline);
}

QString PresenceReporter::actionName(Action action) {
    switch (action) {
        case Action::Online:
            return QStringLiteral("online");
        case Action::Heartbeat:
            return QStringLiteral("heartbeat");
        case Action::Offline:
            return QStringLiteral("offline");
    }
    // Reached only by a value outside the enum. With no default case, the compiler can warn when a
    // new action is left out above.
    return QStringLiteral("heartbeat");
}

QString PresenceReporter::newTabId() {
    // The first eight characters are the UUID's first group, hex digits only, ending before the
    // first dash.
    return QUuid::createUuid().toString(QUuid::WithoutBraces).left(8).toLower();
}

QJsonObject PresenceReporter::reportBody(Action action, const QString& symbol,
                                         const std::optional<QString>& source, const QString& tabId,
                                         const QString& page) {
    // An offline report names no chart: the symbol becomes "unknown" and "gexSource" is left out,
    // whatever was passed in.
    const bool offline = action == Action::Offline;
    QJsonObject data;
    data.insert(QLatin1String("symbol"),
                offline || symbol.isEmpty() ? QStringLiteral("unknown") : symbol);
    if (!offline && source && !source->isEmpty()) data.insert(QLatin1String("gexSource"), *source);
    data.insert(QLatin1String("action"), actionName(action));
    data.insert(QLatin1String("tabId"), tabId);
    data.insert(QLatin1String("page"), page);
    return QJsonObject{{QLatin1String("data"), data}};
}

void PresenceReporter::send(Action action) {
    // What the pane shows is taken now; the page when the token is in.
    const bool offline = action == Action::Offline;
    // Offline asks neither function, as reportBody() would discard their answers.
    const QString symbol = offline ? QString() : currentSymbol_();
    const std::optional<QString> source = offline ? std::nullopt : currentSource_();
    const QString tabId = tabId_;
    const QString pageAtSend = pageKind_;
    const QString endpoint = functionsEndpoint_;
    QPointer<PresenceReporter> self(this);
    // The report goes out even when the reporter is gone by the time the token
    // arrives: an "offline" is sent just before its pane is torn down.
    tokens_([self, action, symbol, source, tabId, pageAtSend, endpoint](const TokenResult& token) {
        if (!token.ok()) return;
        const std::optional<QUrl> url =
            CloudHttp::functionUrl(endpoint, QStringLiteral("updatePresence"));
        if (!url) return;
        // If setPageKind() changes "mac" to "mac-dual" while the token is pending, the report says
        // "mac-dual". Once the reporter is gone, the copy taken in send() stands in.
        const QString page = self ? self->pageKind_ : pageAtSend;
        QNetworkRequest req = CloudHttp::authorizedRequest(*url, token.token);
        req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        const QByteArray body = QJsonDocument(reportBody(action, symbol, source, tabId, page))
                                    .toJson(QJsonDocument::Compact);
        QNetworkReply* reply = CloudHttp::sharedNetworkAccess()->post(req, body);
        // The reply is its own context here, so it is freed even when no reporter is left.
        QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
    });
}

}  // namespace velmora
