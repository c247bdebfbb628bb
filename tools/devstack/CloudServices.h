#pragma once

// The stand-ins of the small cloud services, on one loopback HTTP server:
//  - the document database's REST reads of the "system_alerts" documents
//    ("announcement", "maintenance") and of a user's profile ("users/<uid>"),
//    at /v1/projects/<project>/databases/(default)/documents/...;
//  - the callable functions "updatePresence", "loadChartTemplates" and
//    "saveChartTemplate" under /functions/, speaking {"data": …} and
//    answering {"result": …} or {"error": …}; templates are kept per user and
//    template key in memory;
//  - the product web site's release manifest /downloads/version.json and its
//    /download page.
// Bearer tokens are checked through a hook, so the identity stand-in can
// decide who a token belongs to. Tests set the documents, the manifest and
// raw replies, and read back every request the server received.

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class QHttpServer;
class QHttpServerRequest;
class QHttpServerResponder;

namespace velmora {

class CloudServices : public QObject {
    Q_OBJECT

public:
    // The uid a valid identity token belongs to, or no value.
    using TokenVerifier = std::function<std::optional<QString>(const QString& idToken)>;

    struct Request {
        QString method;
        QString path;
        QByteArray authorization;  // the raw "Authorization" header, empty when missing
        QByteArray contentType;
        QByteArray body;
    };

    struct RawReply {
        RawReply(int status = 200, QByteArray body = {},
                 QByteArray contentType = QByteArrayLiteral("application/json"),
                 QByteArray location = {})
            : status(status),
              body(std::move(body)),
              contentType(std::move(contentType)),
              location(std::move(location)) {}

        int status;
        QByteArray body;
        QByteArray contentType;
        QByteArray location;  // sent as "Location" when not empty
    };

    explicit CloudServices(QString projectId = QStringLiteral("velmora-dev"),
                           QObject* parent = nullptr);
    ~CloudServices() override;

    // Port 0 picks a free one. False when the address cannot be bound.
    bool listen(const QHostAddress& address = QHostAddress::LocalHost, quint16 port = 0);
    quint16 port() const { return port_; }
    // Stops serving: the port is let go and open connections are cut.
    // listen() serves again.
    void close();

    // The endpoints the clients are given: the document database's (scheme,
    // host, port), the project id, the functions' (with a trailing "/") and
    // the product web site's.
    QString documentsEndpoint() const;
    QString projectId() const { return projectId_; }
    QString functionsEndpoint() const;
    QString webSite() const;

    // No verifier rejects every token.
    void setTokenVerifier(TokenVerifier verifier) { verifier_ = std::move(verifier); }

    // A "system_alerts" document ("announcement" or "maintenance"), its fields
    // in the database's typed form; an absent document answers 404.
    void setAlertDocument(const QString& name, const QJsonObject& typedFields);
    void removeAlertDocument(const QString& name);
    // The profile document "users/<uid>", readable by that user only.
    void setProfile(const QString& uid, const QJsonObject& typedFields);

    // The release manifest as JSON, or any bytes; the default names build 1.
    void setManifest(const QJsonObject& manifest);
    void setManifestBody(const QByteArray& body);

    // Answers every request to path (for example
    // "/functions/saveChartTemplate") with this reply, ahead of the normal
    // handling and its token check, until cleared.
    void setRawReply(const QString& path, const RawReply& reply);
    void clearRawReply(const QString& path);

    // The templates kept for a user and template key: the function's result
    // object ("slot_1"…, "preferred").
    QJsonObject templates(const QString& uid, const QString& symbolSource) const;

    QList<Request> requests() const { return requests_; }
    // Requests received whose path is path.
    QList<Request> requestsTo(const QString& path) const;
    void clearRequests() { requests_.clear(); }

    // The database's typed value of a plain JSON value: booleans, texts,
    // integers (as text), doubles, null, maps and arrays; and of every member
    // of an object.
    static QJsonObject typedValue(const QJsonValue& value);
    static QJsonObject typedFields(const QJsonObject& plain);

    // Paths of the documents and the functions, as the server serves them.
    QString alertPath(const QString& name) const;
    QString profilePath(const QString& uid) const;
    static QString functionPath(const QString& name);

Q_SIGNALS:
    // After the reply to each request has been written.
    void requestServed(const QString& path);

private:
    using Reply = RawReply;
    struct Slot {
        QJsonObject config;
        std::optional<double> atmOffset;
        QString savedAt;
    };
    struct KeyTemplates {
        std::map<QString, Slot> slots;
        QString preferred;
    };

    void handle(const QHttpServerRequest& request, QHttpServerResponder&& responder);
    Reply route(const Request& request);
    Reply document(const Request& request, const QString& relative);
    Reply function(const Request& request, const QString& name);
    Reply presence(const QJsonObject& data);
    Reply loadTemplates(const QString& uid, const QJsonObject& data) const;
    Reply saveTemplate(const QString& uid, const QJsonObject& data);
    QString documentName(const QString& relative) const;

    QString projectId_;
    std::unique_ptr<QHttpServer> server_;
    quint16 port_ = 0;
    TokenVerifier verifier_;
    QHash<QString, QJsonObject> alerts_;
    QHash<QString, QJsonObject> profiles_;
    QByteArray manifest_;
    QHash<QString, RawReply> rawReplies_;
    QList<Request> requests_;
    // uid → template key → slots
    QHash<QString, QHash<QString, KeyTemplates>> templates_;
};

}  // namespace velmora
