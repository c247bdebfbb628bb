/*
 * Answers password sign-in, token refresh and password-reset calls over HTTP from a fixed account
 * list. One route passes POST requests under /v1/ to a dispatcher, which records the request,
 * applies the test overrides, checks the API key and then picks a handler by path. Signing in
 * fills two tables, identity tokens with an expiry and refresh tokens with a uid; refreshing reads
 * the second and adds to the first. A single non-recursive mutex covers the tables, the request
 * log and the fault switches, so code that already holds it must not call the public methods that
 * lock it.
 */
#include "devstack/IdentityService.h"

#include <QDateTime>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QUrlQuery>

namespace velmora {

namespace {

using StatusCode = QHttpServerResponder::StatusCode;

// The status is a plain int so that callers can put the same number into the body's "code" member
// and the HTTP status line.
QHttpServerResponse jsonReply(const QJsonObject& object, int status = 200) {
    return QHttpServerResponse(QByteArrayLiteral("application/json; charset=UTF-8"),
                               QJsonDocument(object).toJson(QJsonDocument::Indented),
                               static_cast<StatusCode>(status));
}

// The sign-in service's error shape.
QHttpServerResponse accountsError(const QString& message, int status = 400) {
    // The message goes out twice, at the top of the error and inside the one-element "errors"
    // array, so a client may read either place.
    const QJsonObject detail{{QStringLiteral("message"), message},
                             {QStringLiteral("domain"), QStringLiteral("global")},
                             {QStringLiteral("reason"), QStringLiteral("invalid")}};
    const QJsonObject error{{QStringLiteral("code"), status},
                            {QStringLiteral("message"), message},
                            {QStringLiteral("errors"), QJsonArray{detail}}};
    return jsonReply({{QStringLiteral("error"), error}}, status);
}

// The token service's and the platform's error shape.
QHttpServerResponse statusError(const QString& message, const QString& statusText,
                                int status = 400) {
    // Unlike accountsError(), this shape has no "errors" array and carries a symbolic "status"
    // text such as INVALID_ARGUMENT instead.
    const QJsonObject error{{QStringLiteral("code"), status},
                            {QStringLiteral("message"), message},
                            {QStringLiteral("status"), statusText}};
    return jsonReply({{QStringLiteral("error"), error}}, status);
}

// The platform's answer to a key it does not know, member for member.
QHttpServerResponse apiKeyError() {
    const QString message = QStringLiteral("API key not valid. Please pass a valid API key.");
    const QJsonObject detail{{QStringLiteral("message"), message},
                             {QStringLiteral("domain"), QStringLiteral("global")},
                             {QStringLiteral("reason"), QStringLiteral("badRequest")}};
    const QJsonObject info{
        {QStringLiteral("@type"), QStringLiteral("type.googleapis.com/google.rpc.ErrorInfo")},
        {QStringLiteral("reason"), QStringLiteral("API_KEY_INVALID")},
        {QStringLiteral("domain"), QStringLiteral("googleapis.com")},
        {QStringLiteral("metadata"),
         QJsonObject{{QStringLiteral("service"), QStringLiteral("identitytoolkit.googleapis.com")}}}};
    const QJsonObject error{{QStringLiteral("code"), 400},
                            {QStringLiteral("message"), message},
                            {QStringLiteral("errors"), QJsonArray{detail}},
                            {QStringLiteral("status"), QStringLiteral("INVALID_ARGUMENT")},
                            {QStringLiteral("details"), QJsonArray{info}}};
    return jsonReply({{QStringLiteral("error"), error}}, 400);
}

QByteArray randomBytes(int count) {
    // The buffer can start uninitialized because the loop overwrites every byte; bounded(256)
    // gives 0 to 255.
    QByteArray bytes(count, Qt::Uninitialized);
    for (char& b : bytes) b = static_cast<char>(QRandomGenerator::global()->bounded(256));
    return bytes;
}

// The URL alphabet has no '.', so the dots that issueIdToken() puts between the encoded parts
// remain unambiguous separators. Padding is dropped, as JWT requires.
QByteArray base64Url(const QByteArray& bytes) {
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// application/x-www-form-urlencoded: '+' is a space, then percent-decoding.
QHash<QString, QString> formFields(const QByteArray& body) {
    QHash<QString, QString> fields;
    for (const QByteArray& pair : body.split('&')) {
        if (pair.isEmpty()) continue;
        // Only the first '=' separates name from value, so "a=b=c" gives "a" the value "b=c". A
        // pair without '=' becomes a name with an empty value.
        const qsizetype eq = pair.indexOf('=');
        QByteArray name = eq < 0 ? pair : pair.left(eq);
        QByteArray value = eq < 0 ? QByteArray() : pair.mid(eq + 1);
        // This must come before percent-decoding: "a+b%2Bc" becomes "a b+c". In the opposite order
        // the encoded plus would turn into a space as well.
        name.replace('+', ' ');
        value.replace('+', ' ');
        const QString key = QString::fromUtf8(QByteArray::fromPercentEncoding(name));
        // When a name is repeated, the first value wins.
        if (!fields.contains(key)) {
            fields.insert(key, QString::fromUtf8(QByteArray::fromPercentEncoding(value)));
        }
    }
    return fields;
}

}  // namespace

IdentityService::IdentityService(QList<Account> accounts, QObject* parent)
    : IdentityService(std::move(accounts), Options(), parent) {}

IdentityService::IdentityService(QList<Account> accounts, Options options, QObject* parent)
    : QObject(parent),
      accounts_(std::move(accounts)),
      options_(std::move(options)),
      server_(std::make_unique<QHttpServer>()) {
    // "accounts:signInWithPassword", "accounts:sendOobCode" and "token" all sit
    // right under /v1/.
    server_->route(QStringLiteral("/v1/<arg>"), QHttpServerRequest::Method::Post,
                   [this](const QString& name, const QHttpServerRequest& request) {
                       return handle(name, request);
                   });
}

IdentityService::~IdentityService() = default;

quint16 IdentityService::listen(const QHostAddress& address, quint16 port) {
    // A failed attempt stores 0. close() leaves the number as it is, so port() and baseUrl() still
    // report the last port after an outage.
    port_ = server_->listen(address, port);
    return port_;
}

void IdentityService::close() {
    // Each listening server holds the connections it accepted.
    for (QTcpServer* server : server_->servers()) {
        server->close();
        // Closing ends listening; deleting also destroys the accepted connections. server_ itself
        // and its route survive, which lets listen() serve again without registering anything.
        delete server;
    }
}

void IdentityService::forgetIdTokens() {
    const QMutexLocker lock(&mutex_);
    idTokens_.clear();
}

QUrl IdentityService::baseUrl() const {
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(port_);
    return url;
}

std::optional<QString> IdentityService::uidForIdToken(const QString& idToken) const {
    const QMutexLocker lock(&mutex_);
    const auto it = idTokens_.constFind(idToken);
    // The expiry moment itself counts as expired: a token issued at 1,000 ms for 3600 s is good up
    // to 3,600,999 ms and refused at 3,601,000. Expired entries are not removed here.
    if (it == idTokens_.cend() || QDateTime::currentMSecsSinceEpoch() >= it->expiresAtMs) {
        return std::nullopt;
    }
    return it->uid;
}

void IdentityService::setTokenLifetimeSec(int seconds) {
    const QMutexLocker lock(&mutex_);
    // Each stored token carries an absolute expiry, so earlier tokens are unaffected. A lifetime
    // of 0 yields tokens that have already expired when they are issued.
    options_.tokenLifetimeSec = seconds;
}

void IdentityService::revokeSessions(const QString& uid) {
    const QMutexLocker lock(&mutex_);
    for (auto it = idTokens_.begin(); it != idTokens_.end();) {
        // erase() returns the following element, so the loop advances by exactly one step whether
        // or not it removes something.
        it = it->uid == uid ? idTokens_.erase(it) : std::next(it);
    }
    // Revoked refresh tokens stay known, so that they answer TOKEN_EXPIRED
    // rather than INVALID_REFRESH_TOKEN, as the real service does.
    for (auto it = refreshTokens_.begin(); it != refreshTokens_.end(); ++it) {
        // An empty uid is the revoked mark that token() tests for. Accounts therefore need a
        // non-empty uid, or their fresh refresh tokens would read as revoked.
        if (it.value() == uid) it.value().clear();
    }
}

void IdentityService::setFailureStatus(int status) {
    const QMutexLocker lock(&mutex_);
    failureStatus_ = status;
}

void IdentityService::replyNextWith(int status, QByteArray body, QByteArray contentType) {
    const QMutexLocker lock(&mutex_);
    // Repeated calls queue up, and each reply is used once, in the order given.
    canned_.append({status, std::move(body), std::move(contentType)});
}

QList<IdentityService::Request> IdentityService::requests() const {
    const QMutexLocker lock(&mutex_);
    return requests_;
}

int IdentityService::requestCount(const QString& path) const {
    const QMutexLocker lock(&mutex_);
    int n = 0;
    // Paths are stored with their "/v1/" prefix, so compare with kSignInPath and its siblings
    // rather than the bare call name.
    for (const Request& r : requests_) n += r.path == path ? 1 : 0;
    return n;
}

QStringList IdentityService::passwordResetEmails() const {
    const QMutexLocker lock(&mutex_);
    return resets_;
}

QHttpServerResponse IdentityService::handle(const QString& name,
                                            const QHttpServerRequest& request) {
    const QString path = QStringLiteral("/v1/") + name;
    const QUrlQuery query = request.query();
    // Presence is tested separately because a missing key and an empty one both read as empty
    // text. No key at all answers 403, a wrong one 400.
    const bool hasKey = query.hasQueryItem(QStringLiteral("key"));
    const QString key = query.queryItemValue(QStringLiteral("key"), QUrl::FullyDecoded);
    const QByteArray contentType = request.value(QByteArrayLiteral("Content-Type"));
    const QByteArray body = request.body();

    // The lambda runs at once and exists to bound the lock: the mutex is released when it returns,
    // before the signal below. A directly connected slot may then call requests() or
    // requestCount(), which would deadlock if the lock were still held.
    auto response = [&]() -> QHttpServerResponse {
        QMutexLocker lock(&mutex_);
        // Recording comes first, so calls that end in a canned reply, a simulated failure or a key
        // error are counted as well.
        requests_.append({path, key, contentType, body});
        // A canned reply outranks the standing failure status, and both come before the key check.
        // With status 503 set and one reply queued, the next call gets the queued reply and the
        // one after it 503.
        if (!canned_.isEmpty()) {
            Canned c = canned_.takeFirst();
            return QHttpServerResponse(c.contentType, c.body, static_cast<StatusCode>(c.status));
        }
        if (failureStatus_ != 0) {
            return statusError(QStringLiteral("The service is currently unavailable."),
                               QStringLiteral("UNAVAILABLE"), failureStatus_);
        }
        if (!hasKey) {
            return statusError(
                QStringLiteral("Method doesn't allow unregistered callers (callers without "
                               "established identity). Please use API Key or other form of API "
                               "consumer identity to call this API."),
                QStringLiteral("PERMISSION_DENIED"), 403);
        }
        if (key != options_.apiKey) return apiKeyError();
        if (path == QLatin1String(kSignInPath)) return signIn(body);
        if (path == QLatin1String(kTokenPath)) return token(contentType, body);
        if (path == QLatin1String(kResetPath)) return sendOobCode(body);
        // Reached with a valid key but a call name that matches none of the three paths.
        return QHttpServerResponse(StatusCode::NotFound);
    }();
    Q_EMIT requestServed(path);
    return response;
}

// The handlers below run with mutex_ held.

QHttpServerResponse IdentityService::signIn(const QByteArray& body) {
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    // Malformed text parses to a null document, so it fails here just as a JSON array does.
    if (!doc.isObject()) {
        return statusError(QStringLiteral("Invalid JSON payload received."),
                           QStringLiteral("INVALID_ARGUMENT"));
    }
    const QJsonObject request = doc.object();
    const QString email = request.value(QStringLiteral("email")).toString();
    const QString password = request.value(QStringLiteral("password")).toString();
    // A missing or non-string member reads as empty text, so a request without "email" is answered
    // INVALID_EMAIL.
    if (email.isEmpty() || !email.contains(QLatin1Char('@'))) {
        return accountsError(QStringLiteral("INVALID_EMAIL"));
    }
    if (password.isEmpty()) return accountsError(QStringLiteral("MISSING_PASSWORD"));
    const Account* account = accountByEmail(email);
    if (!account) return accountsError(QStringLiteral("EMAIL_NOT_FOUND"));
    // The password must match exactly, whereas the e-mail lookup ignores case. The reply then
    // gives the address as the account spells it, not as the client typed it.
    if (account->password != password) return accountsError(QStringLiteral("INVALID_PASSWORD"));

    QJsonObject reply{
        {QStringLiteral("kind"), QStringLiteral("identitytoolkit#VerifyPasswordResponse")},
        {QStringLiteral("localId"), account->uid},
        {QStringLiteral("email"), account->email},
        {QStringLiteral("displayName"), QString()},
        {QStringLiteral("idToken"), issueIdToken(*account)},
        {QStringLiteral("registered"), true}};
    // Without a JSON true here the client still gets an identity token, but no refresh token and
    // no lifetime. The text "true" does not count, since toBool() gives false for a string.
    if (request.value(QStringLiteral("returnSecureToken")).toBool()) {
        reply.insert(QStringLiteral("refreshToken"), issueRefreshToken(*account));
        reply.insert(QStringLiteral("expiresIn"), QString::number(options_.tokenLifetimeSec));
    }
    return jsonReply(reply);
}

QHttpServerResponse IdentityService::token(const QByteArray& contentType, const QByteArray& body) {
    QString grantType, refreshToken;
    // Testing the prefix admits parameters such as "; charset=UTF-8". Other content types, or
    // none, are read as a form.
    if (contentType.startsWith("application/json")) {
        // A body that does not parse gives an empty object, and so ends in INVALID_GRANT_TYPE
        // below.
        const QJsonObject request = QJsonDocument::fromJson(body).object();
        grantType = request.value(QStringLiteral("grant_type")).toString();
        refreshToken = request.value(QStringLiteral("refresh_token")).toString();
    } else {
        const auto fields = formFields(body);
        grantType = fields.value(QStringLiteral("grant_type"));
        refreshToken = fields.value(QStringLiteral("refresh_token"));
    }
    const auto invalid = [](const char* message) {
        return statusError(QLatin1String(message), QStringLiteral("INVALID_ARGUMENT"));
    };
    if (grantType != QLatin1String("refresh_token")) return invalid("INVALID_GRANT_TYPE");
    if (refreshToken.isEmpty()) return invalid("MISSING_REFRESH_TOKEN");
    // The lookup uses an iterator, not value(), because an unknown token and a revoked one, stored
    // with an empty uid, need different answers.
    const auto it = refreshTokens_.constFind(refreshToken);
    if (it == refreshTokens_.cend()) return invalid("INVALID_REFRESH_TOKEN");
    if (it->isEmpty()) return invalid("TOKEN_EXPIRED");
    const Account* account = accountByUid(*it);
    if (!account) return invalid("USER_NOT_FOUND");

    // The same new token serves as "access_token" and "id_token". The refresh token is returned
    // unchanged and stays in the table, so a client can use it again and again until its sessions
    // are revoked.
    const QString idToken = issueIdToken(*account);
    return jsonReply({{QStringLiteral("access_token"), idToken},
                      {QStringLiteral("expires_in"), QString::number(options_.tokenLifetimeSec)},
                      {QStringLiteral("token_type"), QStringLiteral("Bearer")},
                      {QStringLiteral("refresh_token"), refreshToken},
                      {QStringLiteral("id_token"), idToken},
                      {QStringLiteral("user_id"), account->uid},
                      {QStringLiteral("project_id"), options_.projectNumber}});
}

QHttpServerResponse IdentityService::sendOobCode(const QByteArray& body) {
    const QJsonObject request = QJsonDocument::fromJson(body).object();
    const QString requestType = request.value(QStringLiteral("requestType")).toString();
    const QString email = request.value(QStringLiteral("email")).toString();
    // Bad JSON also ends here, because it leaves every member empty. The checks run in a fixed
    // order, request type before e-mail, so a request with several mistakes reports the first.
    if (requestType.isEmpty()) return accountsError(QStringLiteral("MISSING_REQ_TYPE"));
    if (requestType != QLatin1String("PASSWORD_RESET")) {
        return accountsError(QStringLiteral("INVALID_REQ_TYPE : Unsupported request parameters."));
    }
    if (email.isEmpty()) return accountsError(QStringLiteral("MISSING_EMAIL"));
    if (!email.contains(QLatin1Char('@'))) return accountsError(QStringLiteral("INVALID_EMAIL"));
    if (!accountByEmail(email)) return accountsError(QStringLiteral("EMAIL_NOT_FOUND"));
    // The reset is merely noted for passwordResetEmails(), in the client's spelling of the
    // address; the password stays as it was.
    resets_.append(email);
    return jsonReply(
        {{QStringLiteral("kind"), QStringLiteral("identitytoolkit#GetOobConfirmationCodeResponse")},
         {QStringLiteral("email"), email}});
}

// The pointer refers into accounts_, which is not altered after construction, so it stays good
// while the service lives. If two accounts share an address, the first is returned.
const IdentityService::Account* IdentityService::accountByEmail(const QString& email) const {
    for (const Account& a : accounts_) {
        if (a.email.compare(email, Qt::CaseInsensitive) == 0) return &a;
    }
    return nullptr;
}

const IdentityService::Account* IdentityService::accountByUid(const QString& uid) const {
    for (const Account& a : accounts_) {
        if (a.uid == uid) return &a;
    }
    return nullptr;
}

QString IdentityService::issueIdToken(const Account& account) {
    // Shaped like the real service's tokens (a signed JWT) so that anything
    // passing it on meets realistic lengths and characters; validity is
    // decided by this service's table, not by the signature.
    const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
    // The claims count whole seconds, the table milliseconds. At 1,700,000,000,750 ms with a
    // lifetime of 3600, "iat" is 1,700,000,000 and "exp" 1,700,003,600, while the table expires
    // the token at 1,700,003,600,750, up to a second after the claim.
    const qint64 iat = nowMs / 1000;
    const qint64 exp = iat + options_.tokenLifetimeSec;
    const QJsonObject header{{QStringLiteral("alg"), QStringLiteral("RS256")},
                             {QStringLiteral("kid"), QStringLiteral("velmora-stand-in")},
                             {QStringLiteral("typ"), QStringLiteral("JWT")}};
    const QJsonObject identities{{QStringLiteral("email"), QJsonArray{account.email}}};
    const QJsonObject claims{
        {QStringLiteral("iss"),
         QString(QStringLiteral("https://securetoken.google.com/") + options_.projectNumber)},
        {QStringLiteral("aud"), options_.projectNumber},
        {QStringLiteral("auth_time"), QJsonValue(iat)},
        {QStringLiteral("user_id"), account.uid},
        {QStringLiteral("sub"), account.uid},
        {QStringLiteral("iat"), QJsonValue(iat)},
        {QStringLiteral("exp"), QJsonValue(exp)},
        {QStringLiteral("email"), account.email},
        {QStringLiteral("email_verified"), false},
        {QStringLiteral("firebase"),
         QJsonObject{{QStringLiteral("identities"), identities},
                     {QStringLiteral("sign_in_provider"), QStringLiteral("password")}}}};
    // The random part also keeps tokens apart: two sign-ins of one account within the same second
    // have identical claims and would otherwise share one table entry. Its 256 bytes encode to 342
    // characters.
    const QByteArray token = base64Url(QJsonDocument(header).toJson(QJsonDocument::Compact)) + '.' +
                             base64Url(QJsonDocument(claims).toJson(QJsonDocument::Compact)) + '.' +
                             base64Url(randomBytes(256));
    const QString text = QString::fromLatin1(token);
    // Widening before the multiplication prevents int overflow, which would begin above 2,147,483
    // seconds.
    idTokens_.insert(text, {account.uid, nowMs + qint64(options_.tokenLifetimeSec) * 1000});
    return text;
}

// The fixed prefix supplies '+' and '/', and 127 bytes, being 42 × 3 + 1, make the Base64 text end
// in "==", so each token has all three characters whatever the random bytes are. Sent unencoded in
// a form, the '+' becomes a space in formFields() and the lookup answers INVALID_REFRESH_TOKEN.
QString IdentityService::issueRefreshToken(const Account& account) {
    // Deliberately holds '+', '/' and '=': a client that puts the token into
    // a form body without encoding it fails here, not first in the field.
    const QString token =
        QStringLiteral("AMf+v/") + QString::fromLatin1(randomBytes(127).toBase64());
    // No expiry is stored: a refresh token remains usable until revokeSessions() blanks its uid.
    refreshTokens_.insert(token, account.uid);
    return token;
}

}  // namespace velmora
