/*
 * Holds one sign-in session in memory, mirrors it to the user defaults and a secret store, and
 * trades its refresh token for identity tokens over HTTP. Construction starts an asynchronous
 * load; token requests queue until it ends, then are answered from the held token or join a single
 * exchange. Replies go through readReply, which sorts failures into AuthError kinds, and
 * finishSignIn or finishRefresh then updates the fields, saves them and calls back. The counter
 * generation_ goes up whenever a session starts or ends, and the load and refresh handlers compare
 * it before they apply their answer.
 */
#include "cloud/FirebaseRESTAuth.h"

#include "cloud/CloudHttp.h"

#include "cloud/SecretStore.h"
#include "feed/LenientNumber.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QSettings>
#include <QThread>
#include <QTimer>
#include <QtDebug>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace velmora {

namespace {

// Identity replies are a few hundred bytes; anything far larger is not one.
constexpr qint64 kMaxReplyBytes = 1 << 20;
// A token counts as expired this long before the lifetime the service gave it
// ends, so that it does not run out on its way to a service.
constexpr qint64 kExpiryMarginMs = 60'000;
// The server's message is shown to the user whole; only a runaway one (the
// reply itself may be up to kMaxReplyBytes) is cut.
constexpr qsizetype kMaxMessageChars = 4096;
// Set on a reply by send() just before it aborts it for size, so that readReply can tell that
// abort from a network failure.
constexpr char kTooLargeProperty[] = "velmoraTooLarge";

// Expiry while no identity token is held: no clock value lies below it, so the "now() <
// expiresAtMs_" test fails.
constexpr qint64 kDistantPast = std::numeric_limits<qint64>::min();

QString keyText(const char* key) {
    return QString::fromLatin1(key);
}

// A missing member and one of another type both give no value. A lifetime sent as the JSON number
// 3600 instead of the text "3600" is therefore treated as missing, and the callers report the
// answer as malformed.
std::optional<QString> textMember(const QJsonObject& object, QLatin1String name) {
    const QJsonValue value = object.value(name);
    if (!value.isString()) return std::nullopt;
    return value.toString();
}

// A whole floating-point number of seconds, as the service sends lifetimes.
std::optional<double> secondsFromText(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    const auto value = numberFromText(std::string_view(bytes.constData(), bytes.size()));
    // Infinity and NaN must stop here: the clamp and rounding in expiryFrom give no meaningful
    // result for a NaN.
    if (!value || !std::isfinite(*value)) return std::nullopt;
    return value;
}

// With nowMs 1,000,000 and a lifetime of 3600 s the result is 1,000,000 + 3,600,000 - 60,000 =
// 4,540,000. A lifetime of 30 s gives 970,000, which is already past, so such a token is never
// served again from memory and the next request refreshes.
qint64 expiryFrom(qint64 nowMs, double lifetimeSec) {
    // Bounded so that a silly lifetime cannot overflow the arithmetic.
    constexpr double kLimitMs = 1e15;
    // The multiplication may reach infinity for a huge finite lifetime; the clamp brings that back
    // to 1e15, which fits a qint64 with ample room for the current time.
    const double ms = std::clamp(lifetimeSec * 1000.0, -kLimitMs, kLimitMs);
    return nowMs + static_cast<qint64>(std::llround(ms)) - kExpiryMarginMs;
}

void logLine(const QString& text) {
    qWarning().noquote() << QStringLiteral("[auth] ") + text;
}

}  // namespace

// ---------------------------------------------------------------- AuthError

FirebaseRESTAuth::AuthError FirebaseRESTAuth::AuthError::http(int status, QString message,
                                                              bool fromService) {
    AuthError e(Kind::http);
    e.status_ = status;
    // A message of 5000 characters becomes its first 4096 plus an ellipsis. The code that
    // rejectsSession looks for stands at the start, so the cut does not affect it.
    if (message.size() > kMaxMessageChars) message = message.left(kMaxMessageChars) + QChar(0x2026);
    e.message_ = std::move(message);
    e.fromService_ = fromService;
    return e;
}

FirebaseRESTAuth::AuthError FirebaseRESTAuth::AuthError::network(QNetworkReply::NetworkError code) {
    AuthError e(Kind::network);
    e.networkError_ = code;
    return e;
}

FirebaseRESTAuth::AuthError FirebaseRESTAuth::AuthError::unreadable(QString reason) {
    AuthError e(Kind::unreadable);
    e.message_ = std::move(reason);
    return e;
}

QString FirebaseRESTAuth::AuthError::description() const {
    switch (kind_) {
        case Kind::http:
            return QStringLiteral("Auth error (") + QString::number(status_) +
                   QStringLiteral("): ") + message_;
        case Kind::malformed:
            return QStringLiteral("Unexpected auth response.");
        case Kind::notSignedIn:
            return QStringLiteral("Not signed in.");
        case Kind::unreadable:
            return QStringLiteral("Unreadable auth response (") + message_ + QStringLiteral(").");
        case Kind::notConfigured:
            return QStringLiteral("Sign-in is not configured for this installation.");
        // Leaves the switch for the shared transport text below, which is built from the error
        // code and not from Qt's own wording.
        case Kind::network:
            break;
    }
    return CloudHttp::transportText(int(networkError_), QStringLiteral("sign-in service"));
}

bool FirebaseRESTAuth::AuthError::rejectsSession() const {
    // A 4xx answer without a readable service message, such as an error page from a proxy, has
    // fromService_ false and so cannot end the session.
    if (kind_ != Kind::http || !fromService_ || status_ < 400 || status_ > 499) return false;
    // The codes by which the service says the refresh token or its user is no
    // good any more. Every other refusal (a wrong or restricted API key, a
    // malformed request, a quota) is about this installation or the moment:
    // signing out for it would throw away every remembered session for good.
    static const QLatin1String kSessionRefusals[] = {
        QLatin1String("TOKEN_EXPIRED"),          QLatin1String("INVALID_REFRESH_TOKEN"),
        QLatin1String("USER_DISABLED"),          QLatin1String("USER_NOT_FOUND"),
        QLatin1String("INVALID_ID_TOKEN"),       QLatin1String("CREDENTIAL_TOO_OLD_LOGIN_AGAIN"),
    };
    // The service may follow the code with " : " and an explanation.
    const QStringView text(message_);
    // Takes the text up to the first space or colon: "TOKEN_EXPIRED : details" stops at 13 and
    // yields "TOKEN_EXPIRED". The comparison below is on the whole code, so a longer code that
    // merely begins with a listed one does not match, nor does an empty message.
    qsizetype end = 0;
    while (end < text.size() && text[end] != QLatin1Char(' ') && text[end] != QLatin1Char(':'))
        ++end;
    const QStringView code = text.left(end);
    return std::any_of(std::begin(kSessionRefusals), std::end(kSessionRefusals),
                       [&](QLatin1String refusal) { return code == refusal; });
}

// ---------------------------------------------------------------- the client

struct FirebaseRESTAuth::ReplyResult {
    // When set, object is empty and must not be read; when not set, object is the parsed body of a
    // 2xx answer.
    std::optional<AuthError> error;
    QJsonObject object;
};

// The instance is a child of the application object and is deleted with it. The QPointer then
// turns null, so a later call under a new application object builds a fresh client instead of
// returning a dangling one.
FirebaseRESTAuth& FirebaseRESTAuth::shared() {
    static QPointer<FirebaseRESTAuth> instance;
    if (!instance) {
        Q_ASSERT(QCoreApplication::instance());
        Options options;
        options.endpoints = ServiceEndpoints::fromApplicationSettings();
        const QString service =
            QSettings().value(QLatin1String(kSecretServiceKey)).toString().trimmed();
        // A missing or blank setting leaves the default name from Options in place.
        if (!service.isEmpty()) options.secretService = service;
        instance = new FirebaseRESTAuth(std::move(options), QCoreApplication::instance());
    }
    return *instance;
}

// The initialisers depend on the member order in the class: ownDefaults_ comes before defaults_,
// which may point into it. It is created only when the caller passes no settings object, so a
// passed one is never deleted here. Loading comes last because it uses both defaults_ and store_.
FirebaseRESTAuth::FirebaseRESTAuth(Options options, QObject* parent)
    : QObject(parent),
      endpoints_(std::move(options.endpoints)),
      clock_(std::move(options.clock)),
      requestTimeoutMs_(options.requestTimeoutMs),
      ownDefaults_(options.userDefaults ? nullptr : std::make_unique<QSettings>()),
      defaults_(options.userDefaults ? options.userDefaults : ownDefaults_.get()),
      store_(new SecretStore(options.secretService, this)),
      network_(new QNetworkAccessManager(this)),
      expiresAtMs_(kDistantPast) {
    // The real service never redirects; following one could carry the
    // password or the refresh token to another host.
    network_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    loadStoredSession();
}

// Defined here because the header only forward-declares QSettings, and destroying the unique_ptr
// needs the complete type.
FirebaseRESTAuth::~FirebaseRESTAuth() = default;

qint64 FirebaseRESTAuth::now() const {
    return clock_ ? clock_() : QDateTime::currentMSecsSinceEpoch();
}

// Queues fn on the event loop with this object as its context, which is how answers known at once
// still reach the caller after its own call has returned. If the client is destroyed first, the
// queued call is dropped.
void FirebaseRESTAuth::later(std::function<void()> fn) {
    QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
}

// The context is checked when fn is about to run, not when it is registered. A null context counts
// as gone, so fn would then never run.
void FirebaseRESTAuth::whenLoaded(QObject* context, std::function<void()> fn) {
    const QPointer<QObject> guard(context);
    auto run = [guard, fn = std::move(fn)] {
        if (guard) fn();
    };
    if (loaded_) {
        later(std::move(run));
    } else {
        loadWaiters_.push_back(std::move(run));
    }
}

// Unlike whenLoaded, this runs fn directly when the session is already loaded. Functions passed
// here must therefore hand their own immediate answers to later().
void FirebaseRESTAuth::runWhenLoaded(std::function<void()> fn) {
    if (loaded_) {
        fn();
    } else {
        loadWaiters_.push_back(std::move(fn));
    }
}

// ---------------------------------------------------------------- stored session

void FirebaseRESTAuth::loadStoredSession() {
    // A sign-in does not wait for the load. It raises generation_ instead, so when the store
    // answers afterwards, "current" is false and the old session is not put over the new one.
    const quint64 generation = generation_;
    store_->read(keyText(kRefreshTokenKey), [this, generation](SecretStore::Status status,
                                                               const QString& value,
                                                               const QString& reason) {
        // A sign-in or sign-out while the store was being read has the say.
        const bool current = generation == generation_;
        const QString legacy = defaults_->value(keyText(kRefreshTokenKey)).toString();
        QString token;
        if (status == SecretStore::Status::ok && !value.isEmpty()) {
            token = value;
            // The store's token wins; a copy left in clear by an interrupted
            // move has no use any more.
            if (!legacy.isEmpty()) removeLegacyToken();
        } else if (!legacy.isEmpty()) {
            token = legacy;
            if (status == SecretStore::Status::unavailable) {
                logLine(QStringLiteral("The secure credential store cannot be reached (") + reason +
                        QStringLiteral("): the saved session is used for this run and moved "
                                       "there on a later start."));
            } else if (current) {
                // Skipped when a newer session exists, because the write would replace that
                // session's token in the store with the old one.
                moveLegacyToken(legacy);
            }
        } else if (status == SecretStore::Status::unavailable) {
            logLine(QStringLiteral("The secure credential store cannot be reached (") + reason +
                    QStringLiteral("): no saved session is restored."));
        }

        const bool restored = current && !token.isEmpty();
        if (restored) {
            refreshToken_ = token;
            const auto text = [this](const char* key) -> std::optional<QString> {
                // An absent key stays "no value" instead of becoming an empty string;
                // finishRefresh relies on that to fill in a missing localId_.
                if (!defaults_->contains(keyText(key))) return std::nullopt;
                return defaults_->value(keyText(key)).toString();
            };
            localId_ = text(kUidKey);
            email_ = text(kEmailKey);
        }
        // Raised before the waiters run: a waiter that asks for a token or calls whenLoaded would
        // otherwise be added to a list that is not run again. The waiters, and the loaded()
        // signal, come after the fields are restored, so they see the final state.
        loaded_ = true;
        auto waiters = std::exchange(loadWaiters_, {});
        for (auto& fn : waiters) fn();
        Q_EMIT loaded();
        if (restored) Q_EMIT sessionChanged();
    });
}

// Copies the token to the secret store first and deletes the clear copy only in the callback. A
// crash or a failed write in between leaves the old copy, and the next start tries again.
void FirebaseRESTAuth::moveLegacyToken(const QString& token) {
    store_->write(
        keyText(kRefreshTokenKey), token,
        [this, token](SecretStore::Status status, const QString& reason) {
            if (status != SecretStore::Status::ok) {
                logLine(QStringLiteral("The secure credential store cannot be reached (") + reason +
                        QStringLiteral("): the saved session is used for this run and "
                                       "moved there on a later start."));
                return;
            }
            // Only now that the store holds it may the old copy go.
            if (defaults_->value(keyText(kRefreshTokenKey)).toString() == token) {
                removeLegacyToken();
            }
        });
}

void FirebaseRESTAuth::removeLegacyToken() {
    defaults_->remove(keyText(kRefreshTokenKey));
    // Writes the removal out at once, so that the clear copy does not linger on disk until the
    // settings are next flushed.
    defaults_->sync();
}

void FirebaseRESTAuth::setOrRemove(const char* key, const std::optional<QString>& value) {
    if (value) {
        defaults_->setValue(keyText(key), *value);
    } else {
        defaults_->remove(keyText(key));
    }
}

// Called after a sign-in or refresh has set the fields, so that the stored refresh token follows
// each new one the service issues.
void FirebaseRESTAuth::persist() {
    // Not being remembered also erases what an earlier session saved. The fields in memory stay,
    // so this session works on until the run ends.
    if (!persistSession_) {
        setOrRemove(kUidKey, std::nullopt);
        setOrRemove(kEmailKey, std::nullopt);
        removeLegacyToken();
        store_->remove(
            keyText(kRefreshTokenKey), [](SecretStore::Status status, const QString& reason) {
                // Only an unreachable store is reported; other outcomes are ignored.
                if (status != SecretStore::Status::unavailable) return;
                logLine(QStringLiteral("The secure credential store cannot be reached (") + reason +
                        QStringLiteral("): a saved session was not removed."));
            });
        return;
    }
    setOrRemove(kUidKey, localId_);
    setOrRemove(kEmailKey, email_);
    defaults_->sync();
    if (!refreshToken_) {
        store_->remove(keyText(kRefreshTokenKey), {});
        return;
    }
    store_->write(keyText(kRefreshTokenKey), *refreshToken_,
                  [this](SecretStore::Status status, const QString& reason) {
                      if (status == SecretStore::Status::ok) {
                          storeWarned_ = false;
                          if (defaults_->contains(keyText(kRefreshTokenKey))) removeLegacyToken();
                          return;
                      }
                      // Never a fallback to a file in clear: the session simply
                      // ends with the run.
                      if (storeWarned_) return;
                      storeWarned_ = true;
                      logLine(QStringLiteral("The secure credential store cannot be reached (") +
                              reason +
                              QStringLiteral("): the session lasts for this run only and is "
                                             "not saved."));
                  });
}

void FirebaseRESTAuth::endSession() {
    // Taken before the fields are cleared, so that ending an already empty session emits no
    // sessionChanged.
    const bool had = refreshToken_.has_value() || email_.has_value() || localId_.has_value();
    // Makes a refresh or load still on its way stale; without it, its answer could bring the ended
    // session back.
    ++generation_;
    idToken_.reset();
    refreshToken_.reset();
    localId_.reset();
    email_.reset();
    expiresAtMs_ = kDistantPast;
    setOrRemove(kUidKey, std::nullopt);
    setOrRemove(kEmailKey, std::nullopt);
    removeLegacyToken();
    store_->remove(keyText(kRefreshTokenKey),
                   [](SecretStore::Status status, const QString& reason) {
                       if (status != SecretStore::Status::unavailable) return;
                       logLine(QStringLiteral("The secure credential store cannot be reached (") +
                               reason + QStringLiteral("): a saved session was not removed."));
                   });
    if (had) Q_EMIT sessionChanged();
}

void FirebaseRESTAuth::signOut() {
    Q_ASSERT(QThread::currentThread() == thread());
    // Cleared before endSession, whose signal handlers may read it.
    sessionRefused_ = false;
    endSession();
}

// ---------------------------------------------------------------- requests

QNetworkReply* FirebaseRESTAuth::send(const QUrl& url, const QByteArray& contentType,
                                      const QByteArray& body) {
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    request.setTransferTimeout(requestTimeoutMs_);
    QNetworkReply* reply = network_->post(request, body);
    // Enforces the size limit while data arrives instead of after it is all in memory. Aborting
    // makes the reply emit finished, so the waiting handler still runs and reports the failure.
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        if (received <= kMaxReplyBytes) return;
        reply->setProperty(kTooLargeProperty, true);
        reply->abort();
    });
    return reply;
}

FirebaseRESTAuth::ReplyResult FirebaseRESTAuth::readReply(QNetworkReply* reply) {
    // Must come first: an aborted reply may already carry a 200 status or an error code, and would
    // be taken for something else.
    if (reply->property(kTooLargeProperty).toBool()) return {AuthError::malformed(), {}};
    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // No status means that no HTTP answer arrived at all.
    if (!statusAttribute.isValid()) return {AuthError::network(reply->error()), {}};
    const int status = statusAttribute.toInt();
    const QByteArray body = reply->readAll();

    // Checked before reply->error(), because Qt reports 4xx and 5xx answers as errors too, and the
    // service's own message would be lost as a network failure. Redirects are not followed, so a
    // 302 also ends up here.
    if (status < 200 || status > 299) {
        const QJsonDocument doc = QJsonDocument::fromJson(body);
        const QJsonValue message =
            doc.object().value(QLatin1String("error")).toObject().value(QLatin1String("message"));
        // For example, a 400 with {"error":{"message":"TOKEN_EXPIRED"}} becomes http(400,
        // "TOKEN_EXPIRED"), which rejectsSession recognises.
        if (doc.isObject() && message.isString()) {
            return {AuthError::http(status, message.toString()), {}};
        }
        return {AuthError::http(status, QStringLiteral("request failed"), false), {}};
    }
    // A good status with the body cut off on the way.
    if (reply->error() != QNetworkReply::NoError) return {AuthError::network(reply->error()), {}};

    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        return {AuthError::unreadable(parseError.errorString()), {}};
    }
    if (!doc.isObject()) return {AuthError::malformed(), {}};
    return {std::nullopt, doc.object()};
}

void FirebaseRESTAuth::signIn(const QString& email, const QString& password, DoneCallback done) {
    Q_ASSERT(QThread::currentThread() == thread());
    const auto url =
        endpoints_.apiKey.isEmpty()
            ? std::nullopt
            : ServiceEndpoints::serviceUrl(endpoints_.identityEndpoint,
                                           QStringLiteral("/v1/accounts:signInWithPassword"),
                                           endpoints_.apiKey);
    // No request can be formed without a key and a valid address; the answer still goes through
    // later() so that done does not run inside signIn.
    if (!url) {
        later([done] {
            if (done) done(AuthError::notConfigured());
        });
        return;
    }
    const QJsonObject body{{QLatin1String("email"), email},
                           {QLatin1String("password"), password},
                           {QLatin1String("returnSecureToken"), true}};
    QNetworkReply* reply = send(*url, QByteArrayLiteral("application/json"),
                                QJsonDocument(body).toJson(QJsonDocument::Compact));
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, email, done = std::move(done)] { finishSignIn(reply, email, done); });
}

void FirebaseRESTAuth::finishSignIn(QNetworkReply* reply, const QString& email,
                                    const DoneCallback& done) {
    // Deferred because this runs inside the reply's own finished signal, and its body is still to
    // be read.
    reply->deleteLater();
    ReplyResult result = readReply(reply);
    std::optional<QString> idToken, refreshToken, expiresIn;
    std::optional<double> lifetime;
    if (!result.error) {
        idToken = textMember(result.object, QLatin1String("idToken"));
        refreshToken = textMember(result.object, QLatin1String("refreshToken"));
        expiresIn = textMember(result.object, QLatin1String("expiresIn"));
        if (expiresIn) lifetime = secondsFromText(*expiresIn);
        // An empty token would read as "no token" everywhere downstream.
        if (!idToken || idToken->isEmpty() || !refreshToken || refreshToken->isEmpty() ||
            !lifetime) {
            result.error = AuthError::malformed();
        }
    }
    // Returns before any field is touched, so a failed sign-in leaves an existing session as it
    // was.
    if (result.error) {
        if (done) done(result.error);
        return;
    }

    // A sign-in starts a new session whatever was on its way for the old one.
    ++generation_;
    sessionRefused_ = false;
    idToken_ = *idToken;
    refreshToken_ = *refreshToken;
    // Optional: when the service leaves it out, the next refresh can supply it from "user_id".
    localId_ = textMember(result.object, QLatin1String("localId"));
    email_ = email;
    expiresAtMs_ = expiryFrom(now(), *lifetime);
    // Fields and stores are brought up to date before the signal and the callback, so both see the
    // new session.
    persist();
    Q_EMIT sessionChanged();
    if (done) done(std::nullopt);
}

void FirebaseRESTAuth::refresh(IdTokenCallback done) {
    Q_ASSERT(QThread::currentThread() == thread());
    runWhenLoaded([this, done = std::move(done)]() mutable {
        if (!refreshToken_) {
            later([done] {
                if (done) done({QString(), AuthError::notSignedIn()});
            });
            return;
        }
        // The caller joins the list first; only the one that finds no exchange under way starts
        // it. Three calls in a row thus send one request and get three answers.
        refreshWaiters_.push_back(std::move(done));
        if (!refreshReply_) startRefresh();
    });
}

void FirebaseRESTAuth::startRefresh() {
    const auto url =
        endpoints_.apiKey.isEmpty()
            ? std::nullopt
            : ServiceEndpoints::serviceUrl(endpoints_.tokenEndpoint, QStringLiteral("/v1/token"),
                                           endpoints_.apiKey);
    if (!url) {
        // The list is emptied at once while its callers are answered later, so a call made in
        // between starts its own attempt.
        later([waiters = std::exchange(refreshWaiters_, {})] {
            for (const auto& w : waiters) {
                if (w) w({QString(), AuthError::notConfigured()});
            }
        });
        return;
    }
    // Form-encoded: a token may hold characters ('+', '/', '=') that a form
    // reader would otherwise turn into something else.
    const QByteArray body = QByteArrayLiteral("grant_type=refresh_token&refresh_token=") +
                            QUrl::toPercentEncoding(*refreshToken_);
    QNetworkReply* reply = send(*url, QByteArrayLiteral("application/x-www-form-urlencoded"), body);
    refreshReply_ = reply;
    // Remembers which session the token was sent for; finishRefresh compares it with the value at
    // the time of the answer.
    const quint64 generation = generation_;
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, generation] { finishRefresh(reply, generation); });
}

void FirebaseRESTAuth::finishRefresh(QNetworkReply* reply, quint64 generation) {
    reply->deleteLater();
    // Both the marker and the list are released before any callback runs. A waiter that asks for a
    // token again then starts a new exchange and does not alter the list being walked.
    if (refreshReply_ == reply) refreshReply_ = nullptr;
    auto waiters = std::exchange(refreshWaiters_, {});

    if (generation != generation_) {
        // The session this answer belongs to has been replaced or ended; ask
        // the current one instead.
        for (auto& w : waiters) validIdToken(std::move(w));
        return;
    }

    ReplyResult result = readReply(reply);
    std::optional<QString> idToken, refreshToken, expiresIn;
    std::optional<double> lifetime;
    if (!result.error) {
        idToken = textMember(result.object, QLatin1String("id_token"));
        refreshToken = textMember(result.object, QLatin1String("refresh_token"));
        expiresIn = textMember(result.object, QLatin1String("expires_in"));
        if (expiresIn) lifetime = secondsFromText(*expiresIn);
        if (!idToken || idToken->isEmpty() || !refreshToken || refreshToken->isEmpty() ||
            !lifetime) {
            result.error = AuthError::malformed();
        }
    }

    if (result.error) {
        // Only the service's refusal of the token or its user ends the
        // session. Being offline, a time-out, a fault on the service's side or
        // a refused API key says nothing about it, and throwing it away would
        // make the user sign in again for nothing.
        if (result.error->rejectsSession()) {
            logLine(QStringLiteral("The identity service refused the session (") +
                    result.error->message() + QStringLiteral("); signed out."));
            // Set before endSession so that a sessionChanged handler can tell a refusal from a
            // sign-out.
            sessionRefused_ = true;
            endSession();
        } else if (result.error->kind() == AuthError::Kind::http) {
            logLine(QStringLiteral("The identity service refused a token refresh (") +
                    result.error->description() + QStringLiteral("); the session is kept."));
        }
        for (const auto& w : waiters) {
            if (w) w({QString(), result.error});
        }
        return;
    }

    idToken_ = *idToken;
    refreshToken_ = *refreshToken;
    expiresAtMs_ = expiryFrom(now(), *lifetime);
    // Only fills a gap; an id already known is kept.
    if (!localId_) localId_ = textMember(result.object, QLatin1String("user_id"));
    persist();
    // A copy, because a waiter may sign out and clear idToken_ while the others are still being
    // served. The token is handed over without an expiry check, so a lifetime shorter than the
    // margin still answers them instead of causing endless refreshes.
    const QString token = *idToken_;
    for (const auto& w : waiters) {
        if (w) w({token, std::nullopt});
    }
}

void FirebaseRESTAuth::validIdToken(IdTokenCallback done) {
    Q_ASSERT(QThread::currentThread() == thread());
    runWhenLoaded([this, done = std::move(done)]() mutable {
        if (idToken_ && now() < expiresAtMs_) {
            later([done, token = *idToken_] {
                if (done) done({token, std::nullopt});
            });
            return;
        }
        refresh(std::move(done));
    });
}

void FirebaseRESTAuth::renewIdToken(const QString& refused, IdTokenCallback done) {
    Q_ASSERT(QThread::currentThread() == thread());
    runWhenLoaded([this, refused, done = std::move(done)]() mutable {
        // Two requests refused with token A show why the refused token is passed in: the first
        // call fetches B, and the second, still naming A, gets B from memory without another
        // exchange.
        if (idToken_ && now() < expiresAtMs_ && *idToken_ != refused) {
            later([done, token = *idToken_] {
                if (done) done({token, std::nullopt});
            });
            return;
        }
        refresh(std::move(done));
    });
}

// The returned function holds only a QPointer, so it may outlive the client. It also turns an
// AuthError into its user-facing text, since its callers receive a token and an error string.
TokenRenewer FirebaseRESTAuth::tokenRenewer() {
    return [self = QPointer<FirebaseRESTAuth>(this)](const QString& refused,
                                                     velmora::TokenCallback done) {
        if (!self) {
            // later() needs a living client, so a zero timer keeps the answer asynchronous here.
            QTimer::singleShot(0, [done = std::move(done)] {
                if (done) done({QString(), AuthError::notSignedIn().description()});
            });
            return;
        }
        self->renewIdToken(refused, [done = std::move(done)](const TokenOutcome& outcome) {
            if (!done) return;
            if (outcome.ok()) {
                done({outcome.idToken, QString()});
            } else {
                done({QString(), outcome.error->description()});
            }
        });
    };
}

// Same wrapping as tokenRenewer, but around validIdToken: a held token that has not expired is
// given out again, whether or not a service has refused it.
TokenProvider FirebaseRESTAuth::tokenProvider() {
    return [self = QPointer<FirebaseRESTAuth>(this)](velmora::TokenCallback done) {
        if (!self) {
            QTimer::singleShot(0, [done = std::move(done)] {
                if (done) done({QString(), AuthError::notSignedIn().description()});
            });
            return;
        }
        self->validIdToken([done = std::move(done)](const TokenOutcome& outcome) {
            if (!done) return;
            if (outcome.ok()) {
                done({outcome.idToken, QString()});
            } else {
                done({QString(), outcome.error->description()});
            }
        });
    };
}

}  // namespace velmora
