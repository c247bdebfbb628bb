/*
 * Turns the signed-in user's stored profile into an AccountInfo and asks the identity service to
 * mail a password reset. A fetch passes through stages: the user id, a token from the identity
 * client, the address, the GET, and then readProfile, which maps status and body to a result. What
 * a later stage needs travels in the lambda captures, as nothing is stored between calls. Failures
 * found before a request goes out are queued through deliver, while replies are reported from
 * their finished signal. In both cases the context object is the receiver, so its destruction
 * drops the callback.
 */
#include "cloud/AccountService.h"

#include "cloud/CloudHttp.h"
#include "cloud/FirebaseRESTAuth.h"
#include "cloud/InternetTime.h"
#include "cloud/ServiceEndpoints.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

namespace velmora {

namespace {

// HTTP statuses and this service's own codes 1 to 3 share this domain; they stay distinct because
// HTTP statuses have three digits.
const QString kDomain = QStringLiteral("acct");

// Hands a result to the caller on a later turn of the event loop, unless the
// context is gone by then.
template <typename Result>
void deliver(QObject* context, std::function<void(const Result&)> done, Result result) {
    // A queued call needs a receiver to post to, so without a context the result is dropped.
    if (context == nullptr) return;
    // Qt discards a queued call whose receiver is destroyed first. The callback and result are
    // moved into the closure because the caller's frame has ended by the time it runs.
    QMetaObject::invokeMethod(
        context, [done = std::move(done), result = std::move(result)] { done(result); },
        Qt::QueuedConnection);
}

// The database's typed value of one member of "fields", when it is an object
// holding `kind` as a string.
std::optional<QString> typedString(const QJsonObject& fields, const QString& name,
                                   const QString& kind) {
    // A missing member reads as an undefined value, so it fails the same test as one of the wrong
    // type. With kind "stringValue", {"stringValue":"Ada"} gives "Ada" and {"integerValue":"5"}
    // gives no value.
    const QJsonValue member = fields.value(name);
    if (!member.isObject()) return std::nullopt;
    const QJsonValue value = member.toObject().value(kind);
    if (!value.isString()) return std::nullopt;
    return value.toString();
}

}  // namespace

// Appends the encoded id to a base path that ends in "users/", so "a/b" becomes ".../users/a%2Fb".
// An empty id would leave the collection's own address; fetch turns that case away before it gets
// here.
std::optional<QUrl> AccountService::profileUrl(const ServiceEndpoints& endpoints,
                                               const QString& uid) {
    const std::optional<QUrl> base = ServiceEndpoints::serviceUrl(
        endpoints.documentsEndpoint, QStringLiteral("/v1/projects/") + endpoints.projectId +
                                         QStringLiteral("/databases/(default)/documents/users/"));
    if (!base) return std::nullopt;
    QUrl url = *base;
    // Encoded as a whole: a "/" in an id would otherwise reach into another
    // collection, and "?" or "#" would cut the address short.
    url.setPath(base->path(QUrl::FullyEncoded) + QString::fromLatin1(QUrl::toPercentEncoding(uid)),
                QUrl::StrictMode);
    // A strict-mode parse failure in setPath leaves the URL invalid, so it has to be tested after
    // the path is set.
    if (!url.isValid()) return std::nullopt;
    return url;
}

// Checks go from the outside in: status, then JSON, then shape. An HTML error page with status 503
// is therefore reported as 503 and not as a JSON error. Missing names or a missing date are no
// error; they leave their members unset.
AccountService::FetchResult AccountService::readProfile(const QString& uid, int status,
                                                        const QByteArray& body) {
    if (status < 200 || status > 299) {
        return {std::nullopt,
                Error{kDomain, status, QStringLiteral("Firestore HTTP ") + QString::number(status)}};
    }
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        return {std::nullopt,
                Error{QStringLiteral("json"), int(parseError.error), parseError.errorString()}};
    }
    // Valid JSON that is not an object, such as an array, becomes a null value here and ends as
    // code 2, as does a document without "fields".
    const QJsonValue fieldsValue = doc.isObject() ? doc.object().value(QLatin1String("fields"))
                                                  : QJsonValue();
    if (!fieldsValue.isObject()) {
        return {std::nullopt, Error{kDomain, 2, QStringLiteral("Malformed Firestore response.")}};
    }
    const QJsonObject fields = fieldsValue.toObject();
    const QString stringKind = QStringLiteral("stringValue");

    AccountInfo info;
    info.uid = uid;
    // Empty parts are left out so that the join adds no stray space: "Ada" and "" give "Ada". With
    // neither name, fullName stays unset.
    QStringList names;
    for (const char* name : {"firstName", "lastName"}) {
        const QString part = typedString(fields, QLatin1String(name), stringKind).value_or(QString());
        if (!part.isEmpty()) names.append(part);
    }
    if (!names.isEmpty()) info.fullName = names.join(QLatin1Char(' '));
    if (const std::optional<QString> created = typedString(
            fields, QStringLiteral("accountCreatedAt"), QStringLiteral("timestampValue"))) {
        info.memberSince = InternetTime::parse(*created);
    }
    return {info, std::nullopt};
}

// The id is checked first, then the token, then the address, and the first failure is the one
// reported. A wrong address setting thus shows as code 3 only once a token has been obtained.
void AccountService::fetch(FirebaseRESTAuth& auth, QObject* context, FetchCallback done) {
    const std::optional<QString>& localId = auth.localId();
    // An empty id would name the whole collection, not a document.
    if (!localId || localId->isEmpty()) {
        deliver<FetchResult>(context, std::move(done),
                             {std::nullopt, Error{kDomain, 1, QStringLiteral("Not signed in.")}});
        return;
    }
    // The id and endpoints are copied before the token is requested, so the request keeps the
    // values of this call even if the identity client changes in the meantime.
    const QString uid = *localId;
    const ServiceEndpoints endpoints = auth.endpoints();
    // The context may be destroyed before the token arrives; the QPointer then reads null, where a
    // raw pointer would dangle.
    QPointer<QObject> ctx(context);
    auth.validIdToken([ctx, uid, endpoints,
                       done = std::move(done)](const FirebaseRESTAuth::TokenOutcome& token) {
        if (!ctx) return;
        if (!token.ok()) {
            // Queued, so that the callback stays outside fetch even if the token outcome is handed
            // over at once.
            deliver<FetchResult>(
                ctx, done,
                {std::nullopt, Error{QStringLiteral("auth"), 0, token.error->description()}});
            return;
        }
        const std::optional<QUrl> url = profileUrl(endpoints, uid);
        if (!url) {
            deliver<FetchResult>(
                ctx, done,
                {std::nullopt, Error{kDomain, 3,
                                     QStringLiteral("The account service is not set up for this "
                                                    "installation.")}});
            return;
        }
        QNetworkReply* reply =
            CloudHttp::sharedNetworkAccess()->get(CloudHttp::authorizedRequest(*url, token.idToken));
        // The reply is its own receiver here, so it is freed even when the context has gone.
        // deleteLater waits for the event loop, which leaves the reply readable in the handler
        // below.
        QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
        QObject::connect(reply, &QNetworkReply::finished, ctx, [reply, uid, done] {
            const CloudHttp::Reply r = CloudHttp::readReply(reply);
            // This test has to stay ahead of the use of `*r.status` below.
            if (!r.answered()) {
                done({std::nullopt, Error{QStringLiteral("network"), int(reply->error()),
                                          CloudHttp::transportText(int(reply->error()), QStringLiteral("service"))}});
                return;
            }
            done(readProfile(uid, *r.status, r.body));
        });
    });
}

// Takes the endpoints directly, since no session is involved; the API key goes into the address
// instead of a bearer token.
void AccountService::sendPasswordReset(const ServiceEndpoints& endpoints, const QString& email,
                                       QObject* context, ResetCallback done) {
    const std::optional<QUrl> url = ServiceEndpoints::serviceUrl(
        endpoints.identityEndpoint, QStringLiteral("/v1/accounts:sendOobCode"), endpoints.apiKey);
    if (!url) {
        deliver<ResetResult>(
            context, std::move(done),
            {Error{kDomain, 3,
                   QStringLiteral("The identity service is not set up for this installation.")}});
        return;
    }
    QNetworkRequest request = CloudHttp::request(*url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // Building the body through QJsonObject escapes quotes and backslashes in the address the user
    // typed.
    const QByteArray body =
        QJsonDocument(QJsonObject{{QLatin1String("requestType"), QStringLiteral("PASSWORD_RESET")},
                                  {QLatin1String("email"), email}})
            .toJson(QJsonDocument::Compact);
    QNetworkReply* reply = CloudHttp::sharedNetworkAccess()->post(request, body);
    QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
    // With no context the mail is still requested, but nobody hears the outcome. The deleteLater
    // connection must come before this return, or the reply would not be freed on finishing.
    if (context == nullptr) return;
    QObject::connect(reply, &QNetworkReply::finished, context, [reply, done = std::move(done)] {
        const CloudHttp::Reply r = CloudHttp::readReply(reply);
        if (!r.answered()) {
            done({Error{QStringLiteral("network"), int(reply->error()),
                        CloudHttp::transportText(int(reply->error()), QStringLiteral("service"))}});
            return;
        }
        if (*r.status < 200 || *r.status > 299) {
            done({Error{kDomain, *r.status, QStringLiteral("HTTP ") + QString::number(*r.status)}});
            return;
        }
        // An empty result means success. Any 2xx status is enough; the reply's body is not
        // examined.
        done({});
    });
}

}  // namespace velmora
