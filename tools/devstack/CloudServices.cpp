/*
 * Every HTTP request enters through one handler, which records it, looks for a canned reply set
 * for its path and otherwise routes it by path to a document read, a callable function or a static
 * body. Documents and functions check the bearer token through the verifier hook before they touch
 * the in-memory tables. Those tables, the manifest bytes and the request log are the shared state:
 * setters and saved templates change them, and later requests read them. The endpoint strings
 * contain the port, so they are useful only after a successful listen().
 */
#include "devstack/CloudServices.h"

#include <QDateTime>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpServer>
#include <QUrl>

#include <cmath>

namespace velmora {

namespace {

using Status = QHttpServerResponder::StatusCode;

QByteArray json(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The document database's error shape.
CloudServices::RawReply databaseError(int code, const QString& status, const QString& message) {
    // The code goes out twice, as the HTTP status and inside the body, so a client may read
    // either.
    return {code, json({{QLatin1String("error"), QJsonObject{{QLatin1String("code"), code},
                                                             {QLatin1String("message"), message},
                                                             {QLatin1String("status"), status}}}})};
}

// The callable functions' error shape.
CloudServices::RawReply functionError(int code, const QString& status, const QString& message) {
    // Unlike databaseError, the body has no numeric code; the number travels only as the HTTP
    // status.
    return {code, json({{QLatin1String("error"), QJsonObject{{QLatin1String("message"), message},
                                                             {QLatin1String("status"), status}}}})};
}

CloudServices::RawReply functionResult(const QJsonObject& result) {
    return {200, json({{QLatin1String("result"), result}})};
}

// UTC with milliseconds, so the text ends in "Z", as in 2024-01-02T03:04:05.678Z.
QString isoNow() {
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

}  // namespace

CloudServices::CloudServices(QString projectId, QObject* parent)
    : QObject(parent), projectId_(std::move(projectId)), server_(std::make_unique<QHttpServer>()) {
    // Alert fields are stored already typed, here {"active":{"booleanValue":false}}. Both
    // documents exist from the start, so an authenticated read gets 200 and an inactive alert, not
    // 404, until removeAlertDocument is called.
    const QJsonObject inactive = typedFields({{QLatin1String("active"), false}});
    alerts_.insert(QStringLiteral("announcement"), inactive);
    alerts_.insert(QStringLiteral("maintenance"), inactive);
    setManifest({{QLatin1String("version"), QStringLiteral("1.0.0")},
                 {QLatin1String("build"), 1},
                 {QLatin1String("notes"), QString()}});
    // No routes are registered on the server, so each request falls through to this handler,
    // unknown paths included. The lambda holds a bare this, which works because server_ is owned
    // by the object it points to.
    server_->setMissingHandler(
        [this](const QHttpServerRequest& request, QHttpServerResponder&& responder) {
            handle(request, std::move(responder));
        });
}

// Defined here because the header only forward-declares QHttpServer, and destroying the unique_ptr
// needs the complete type.
CloudServices::~CloudServices() = default;

bool CloudServices::listen(const QHostAddress& address, quint16 port) {
    // The server reports 0 when it cannot bind, so a failed call also overwrites an earlier port
    // with 0.
    port_ = server_->listen(address, port);
    return port_ != 0;
}

void CloudServices::close() {
    // Each listening server holds the connections it accepted.
    for (QTcpServer* server : server_->servers()) {
        server->close();
        // close() on its own only stops accepting; deleting the server also destroys the sockets
        // it owns. servers() returns a list by value, so the loop is not disturbed by the
        // deletion. port_ keeps its old number until the next listen().
        delete server;
    }
}

QString CloudServices::documentsEndpoint() const {
    // The host is fixed, whatever address listen() was given; before listen() the port in the text
    // is 0.
    return QStringLiteral("http://127.0.0.1:") + QString::number(port_);
}

QString CloudServices::functionsEndpoint() const {
    return documentsEndpoint() + QStringLiteral("/functions/");
}

QString CloudServices::webSite() const {
    return documentsEndpoint();
}

QString CloudServices::alertPath(const QString& name) const {
    // Must keep the same prefix as route(), which strips it and passes on "system_alerts/<name>".
    // The same path can be given to setRawReply and requestsTo, which compare whole paths.
    return QStringLiteral("/v1/projects/") % projectId_ %
           QStringLiteral("/databases/(default)/documents/system_alerts/") % name;
}

QString CloudServices::profilePath(const QString& uid) const {
    return QStringLiteral("/v1/projects/") % projectId_ %
           QStringLiteral("/databases/(default)/documents/users/") % uid;
}

QString CloudServices::functionPath(const QString& name) {
    return QStringLiteral("/functions/") + name;
}

void CloudServices::setAlertDocument(const QString& name, const QJsonObject& fields) {
    // Replaces an earlier document of that name as a whole. The fields are sent as they are, so
    // plain values have to go through typedFields first.
    alerts_.insert(name, fields);
}

void CloudServices::removeAlertDocument(const QString& name) {
    alerts_.remove(name);
}

void CloudServices::setProfile(const QString& uid, const QJsonObject& fields) {
    profiles_.insert(uid, fields);
}

void CloudServices::setManifest(const QJsonObject& manifest) {
    // Serialized now, so changing the caller's object later has no effect on what is served.
    manifest_ = json(manifest);
}

void CloudServices::setManifestBody(const QByteArray& body) {
    // The bytes are not parsed: malformed JSON is still served with status 200 and the JSON
    // content type, which lets a client's handling of a bad manifest be tried.
    manifest_ = body;
}

void CloudServices::setRawReply(const QString& path, const RawReply& reply) {
    // Keyed by path alone, so the reply covers every method. A second reply for the same path
    // replaces the first.
    rawReplies_.insert(path, reply);
}

void CloudServices::clearRawReply(const QString& path) {
    rawReplies_.remove(path);
}

// Scans the whole log and keeps arrival order; the path must match exactly, without a query
// string.
QList<CloudServices::Request> CloudServices::requestsTo(const QString& path) const {
    QList<Request> out;
    for (const Request& request : requests_) {
        if (request.path == path) out.append(request);
    }
    return out;
}

// Recurses together with typedFields for nested values: {"a":[1,"x"]} becomes a mapValue whose
// field a is an arrayValue holding {"integerValue":"1"} and {"stringValue":"x"}.
QJsonObject CloudServices::typedValue(const QJsonValue& value) {
    switch (value.type()) {
        case QJsonValue::Bool:
            return {{QLatin1String("booleanValue"), value.toBool()}};
        case QJsonValue::String:
            return {{QLatin1String("stringValue"), value.toString()}};
        case QJsonValue::Double: {
            const double number = value.toDouble();
            // JSON has a single number type, so whole values are told apart here: 3.0 gives
            // integerValue "3", while 2.5 stays a doubleValue. The bound lies below 2^53, where a
            // double still holds each whole number exactly, and it keeps the cast to qint64 in
            // range.
            if (std::isfinite(number) && number == std::trunc(number) && std::abs(number) < 9e15) {
                return {{QLatin1String("integerValue"), QString::number(qint64(number))}};
            }
            return {{QLatin1String("doubleValue"), number}};
        }
        case QJsonValue::Object:
            return {{QLatin1String("mapValue"),
                     QJsonObject{{QLatin1String("fields"), typedFields(value.toObject())}}}};
        case QJsonValue::Array: {
            QJsonArray values;
            for (const QJsonValue element : value.toArray()) values.append(typedValue(element));
            return {{QLatin1String("arrayValue"), QJsonObject{{QLatin1String("values"), values}}}};
        }
        case QJsonValue::Null:
        // An undefined value has no typed form of its own and is sent as null.
        case QJsonValue::Undefined:
            break;
    }
    return {{QLatin1String("nullValue"), QJsonValue::Null}};
}

QJsonObject CloudServices::typedFields(const QJsonObject& plain) {
    QJsonObject out;
    for (auto it = plain.begin(); it != plain.end(); ++it) out.insert(it.key(), typedValue(*it));
    return out;
}

QJsonObject CloudServices::templates(const QString& uid, const QString& symbolSource) const {
    // constFind rather than operator[], so asking about an unknown user or key adds no empty
    // entry. Either miss gives an empty object, which loadChartTemplates returns as a normal
    // result.
    const auto user = templates_.constFind(uid);
    if (user == templates_.constEnd()) return {};
    const auto key = user->constFind(symbolSource);
    if (key == user->constEnd()) return {};
    QJsonObject result;
    for (const auto& [name, slot] : key->slots) {
        QJsonObject member{{QLatin1String("config"), slot.config},
                           {QLatin1String("savedAt"), slot.savedAt}};
        // An offset that was never saved is left out instead of being sent as null.
        if (slot.atmOffset) member.insert(QLatin1String("atmOffset"), *slot.atmOffset);
        result.insert(name, member);
    }
    if (!key->preferred.isEmpty()) result.insert(QLatin1String("preferred"), key->preferred);
    return result;
}

void CloudServices::handle(const QHttpServerRequest& request, QHttpServerResponder&& responder) {
    Request record;
    switch (request.method()) {
        case QHttpServerRequest::Method::Get:
            record.method = QStringLiteral("GET");
            break;
        case QHttpServerRequest::Method::Post:
            record.method = QStringLiteral("POST");
            break;
        default:
            // Matches neither "GET" nor "POST", so documents answer 400, known functions answer
            // 400 and the static paths answer 404.
            record.method = QStringLiteral("OTHER");
            break;
    }
    // The query string is dropped here, so it affects neither routing nor raw replies nor the log.
    record.path = request.url().path();
    for (const auto& [name, value] : request.headers()) {
        // Header names are case-insensitive in HTTP. If a header is repeated, the last value is
        // kept.
        if (name.compare("authorization", Qt::CaseInsensitive) == 0) record.authorization = value;
        if (name.compare("content-type", Qt::CaseInsensitive) == 0) record.contentType = value;
    }
    record.body = request.body();
    // Logged before a reply is chosen, so refused and unknown requests are recorded too, and the
    // entry is already there when requestServed is emitted.
    requests_.append(record);

    const auto raw = rawReplies_.constFind(record.path);
    // A raw reply bypasses route() entirely, so it has no side effects: a saveChartTemplate call
    // answered this way stores no template.
    const Reply reply = raw != rawReplies_.constEnd() ? *raw : route(record);
    responder.writeStatusLine(static_cast<Status>(reply.status));
    responder.writeHeader("Content-Type", reply.contentType);
    // The responder is driven piece by piece: status line, then headers, then body. The length has
    // to be written before the body for the client to know where the reply ends.
    responder.writeHeader("Content-Length", QByteArray::number(reply.body.size()));
    if (!reply.location.isEmpty()) responder.writeHeader("Location", reply.location);
    responder.writeBody(reply.body);
    Q_EMIT requestServed(record.path);
}

// Prefixes are tested before the fixed paths, and the method is left to document() and function().
// With project "velmora-dev", "/v1/projects/velmora-dev/databases/(default)/documents/users/abc"
// is passed on as "users/abc"; another project id does not match and ends in the plain 404.
CloudServices::Reply CloudServices::route(const Request& request) {
    const QString documentsPrefix = QStringLiteral("/v1/projects/") % projectId_ %
                                    QStringLiteral("/databases/(default)/documents/");
    if (request.path.startsWith(documentsPrefix)) {
        return document(request, request.path.mid(documentsPrefix.size()));
    }
    const QString functionsPrefix = QStringLiteral("/functions/");
    if (request.path.startsWith(functionsPrefix)) {
        return function(request, request.path.mid(functionsPrefix.size()));
    }
    if (request.method == QLatin1String("GET") &&
        request.path == QLatin1String("/downloads/version.json")) {
        return {200, manifest_};
    }
    if (request.method == QLatin1String("GET") && request.path == QLatin1String("/download")) {
        return {200, QByteArrayLiteral("<html><body>Velmora downloads</body></html>"),
                QByteArrayLiteral("text/html")};
    }
    return {404, QByteArrayLiteral("Not Found"), QByteArrayLiteral("text/plain")};
}

// The resource name used inside reply bodies; unlike the request path it has no leading "/v1/".
QString CloudServices::documentName(const QString& relative) const {
    return QStringLiteral("projects/") % projectId_ %
           QStringLiteral("/databases/(default)/documents/") % relative;
}

// The checks run in a fixed order, and the first failure decides the status: wrong method 400, no
// bearer header 403, unverified token 401, another user's profile 403, nothing found 404.
CloudServices::Reply CloudServices::document(const Request& request, const QString& relative) {
    if (request.method != QLatin1String("GET")) {
        return databaseError(400, QStringLiteral("INVALID_ARGUMENT"),
                             QStringLiteral("This stand-in serves document reads only."));
    }
    // A request without credentials reaches the security rules as nobody,
    // which they refuse; credentials that do not verify are refused before.
    if (!request.authorization.startsWith("Bearer ")) {
        return databaseError(403, QStringLiteral("PERMISSION_DENIED"),
                             QStringLiteral("Missing or insufficient permissions."));
    }
    // Skips the seven characters of "Bearer ". With no verifier set, uid stays empty and the token
    // is refused.
    const QString token = QString::fromUtf8(request.authorization.mid(7));
    const std::optional<QString> uid = verifier_ ? verifier_(token) : std::nullopt;
    if (!uid) {
        return databaseError(
            401, QStringLiteral("UNAUTHENTICATED"),
            QStringLiteral(
                "Request had invalid authentication credentials. Expected OAuth 2 access "
                "token, login cookie or other valid authentication credential."));
    }

    // Only paths of exactly two parts can match: "users/abc" does, while "users/abc/x" has three
    // parts and falls to the 404 below.
    const QStringList parts = relative.split(QLatin1Char('/'));
    std::optional<QJsonObject> fields;
    if (parts.size() == 2 && parts[0] == QLatin1String("system_alerts")) {
        const auto it = alerts_.constFind(parts[1]);
        if (it != alerts_.constEnd()) fields = *it;
    } else if (parts.size() == 2 && parts[0] == QLatin1String("users")) {
        // Compared before the lookup, so another user's profile answers 403 whether or not it
        // exists.
        if (parts[1] != *uid) {
            return databaseError(403, QStringLiteral("PERMISSION_DENIED"),
                                 QStringLiteral("Missing or insufficient permissions."));
        }
        const auto it = profiles_.constFind(parts[1]);
        if (it != profiles_.constEnd()) fields = *it;
    }
    if (!fields) {
        return databaseError(404, QStringLiteral("NOT_FOUND"),
                             QStringLiteral("Document \"") % documentName(relative) %
                                 QStringLiteral("\" not found."));
    }
    // Both times are the moment of this read, not of the setter call, so they change from one read
    // to the next.
    const QString stamp = isoNow();
    return {200, json({{QLatin1String("name"), documentName(relative)},
                       {QLatin1String("fields"), *fields},
                       {QLatin1String("createTime"), stamp},
                       {QLatin1String("updateTime"), stamp}})};
}

// An unknown name is 404 before anything else is looked at. The body is checked before the token,
// so a malformed call without credentials gets 400, not 401.
CloudServices::Reply CloudServices::function(const Request& request, const QString& name) {
    const bool known = name == QLatin1String("updatePresence") ||
                       name == QLatin1String("loadChartTemplates") ||
                       name == QLatin1String("saveChartTemplate");
    if (!known) return {404, QByteArrayLiteral("Not Found"), QByteArrayLiteral("text/plain")};

    // Bytes that do not parse give a null document, which fails isObject() below. An empty
    // {"data":{}} passes here and is left to the function's own checks.
    const QJsonDocument body = QJsonDocument::fromJson(request.body);
    if (request.method != QLatin1String("POST") || !body.isObject() ||
        !body.object().value(QLatin1String("data")).isObject()) {
        return functionError(400, QStringLiteral("INVALID_ARGUMENT"),
                             QStringLiteral("Bad Request"));
    }
    if (!request.authorization.startsWith("Bearer ")) {
        return functionError(401, QStringLiteral("UNAUTHENTICATED"),
                             QStringLiteral("The function must be called while authenticated."));
    }
    const QString token = QString::fromUtf8(request.authorization.mid(7));
    const std::optional<QString> uid = verifier_ ? verifier_(token) : std::nullopt;
    if (!uid) {
        return functionError(401, QStringLiteral("UNAUTHENTICATED"),
                             QStringLiteral("Unauthenticated"));
    }

    const QJsonObject data = body.object().value(QLatin1String("data")).toObject();
    if (name == QLatin1String("updatePresence")) return presence(data);
    if (name == QLatin1String("loadChartTemplates")) return loadTemplates(*uid, data);
    // Reached only for saveChartTemplate, because known admits just three names. A name added
    // there needs its own branch above, or it would be handled as a save.
    return saveTemplate(*uid, data);
}

CloudServices::Reply CloudServices::presence(const QJsonObject& data) {
    const QString action = data.value(QLatin1String("action")).toString();
    const bool validAction = action == QLatin1String("online") ||
                             action == QLatin1String("heartbeat") ||
                             action == QLatin1String("offline");
    // A missing or non-text action reads as an empty string and so matches none of the three.
    // tabId only has to be a string, even an empty one. Nothing is stored.
    if (!validAction || !data.value(QLatin1String("tabId")).isString()) {
        return functionError(400, QStringLiteral("INVALID_ARGUMENT"),
                             QStringLiteral("action and tabId are required."));
    }
    return functionResult({{QLatin1String("ok"), true}});
}

CloudServices::Reply CloudServices::loadTemplates(const QString& uid,
                                                  const QJsonObject& data) const {
    const QJsonValue key = data.value(QLatin1String("symbolSource"));
    if (!key.isString() || key.toString().isEmpty()) {
        return functionError(400, QStringLiteral("INVALID_ARGUMENT"),
                             QStringLiteral("symbolSource is required."));
    }
    // A key with no saved templates is not an error: the result is an empty object.
    return functionResult(templates(uid, key.toString()));
}

CloudServices::Reply CloudServices::saveTemplate(const QString& uid, const QJsonObject& data) {
    const QJsonValue key = data.value(QLatin1String("symbolSource"));
    const QString slot = data.value(QLatin1String("slot")).toString();
    const QJsonValue config = data.value(QLatin1String("config"));
    const QJsonValue atmOffset = data.value(QLatin1String("atmOffset"));
    const bool validSlot = slot == QLatin1String("slot_1") || slot == QLatin1String("slot_2") ||
                           slot == QLatin1String("slot_3");
    // Everything is validated before templates_ is touched, so a refused save leaves no trace.
    // atmOffset may be absent or a number; an explicit null is neither and is refused.
    if (!key.isString() || key.toString().isEmpty() || !validSlot || !config.isObject() ||
        !(atmOffset.isUndefined() || atmOffset.isDouble())) {
        return functionError(400, QStringLiteral("INVALID_ARGUMENT"),
                             QStringLiteral("symbolSource, slot and config are required."));
    }
    // operator[] creates the user and key entries on the first save.
    KeyTemplates& stored = templates_[uid][key.toString()];
    Slot saved;
    saved.config = config.toObject();
    if (atmOffset.isDouble()) saved.atmOffset = atmOffset.toDouble();
    saved.savedAt = isoNow();
    // Replaces the whole slot, so saving again without atmOffset drops the earlier offset.
    stored.slots[slot] = saved;
    // The last slot saved becomes the preferred one: after saving slot_2 and then slot_1, both are
    // kept and preferred is slot_1.
    stored.preferred = slot;
    return functionResult({{QLatin1String("ok"), true}});
}

}  // namespace velmora
