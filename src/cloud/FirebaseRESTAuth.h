#pragma once

// The one client of the identity service: password sign-in, the exchange of
// the long-lived refresh token for short-lived identity tokens, sign-out, and
// the session kept across runs when the user asked to be remembered.
//
// The client lives on the main thread and is used only there; network replies
// and secure-store answers arrive there too, so the session needs no lock.
// Every callback runs later on the main thread, never inside the call that
// was given it.

#include "cloud/ServiceEndpoints.h"
#include "feed/TokenProvider.h"

#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QNetworkAccessManager;
class QSettings;

namespace velmora {

class SecretStore;

class FirebaseRESTAuth : public QObject {
    Q_OBJECT
public:
    class AuthError {
    public:
        enum class Kind {
            http,           // the service answered with a status outside 200..299
            malformed,      // a 2xx JSON answer without the expected members
            notSignedIn,    // no session to refresh
            network,        // no answer: no connection, time-out, cut off
            unreadable,     // a 2xx answer whose body is not JSON
            notConfigured,  // the endpoint settings or the key do not form an address
        };

        // `fromService`: the message is the service's own, read from its
        // error body (not the stand-in text for a missing one).
        static AuthError http(int status, QString message, bool fromService = true);
        static AuthError malformed() { return AuthError(Kind::malformed); }
        static AuthError notSignedIn() { return AuthError(Kind::notSignedIn); }
        static AuthError network(QNetworkReply::NetworkError code);
        static AuthError unreadable(QString reason);
        static AuthError notConfigured() { return AuthError(Kind::notConfigured); }

        Kind kind() const { return kind_; }
        int status() const { return status_; }
        const QString& message() const { return message_; }

        // What a user is shown. It never holds a request address (the key is
        // in it) or a token.
        QString description() const;

        // The service itself turned the session down: a 4xx answer whose
        // message says the refresh token was expired, revoked or invalid, or
        // its user disabled or gone. Any other failure (on the way, on the
        // service's side, or a refusal of this installation's key or request)
        // leaves the session good.
        bool rejectsSession() const;

        bool operator==(const AuthError&) const = default;

    private:
        explicit AuthError(Kind kind) : kind_(kind) {}
        Kind kind_;
        int status_ = 0;
        QString message_;
        bool fromService_ = false;
        QNetworkReply::NetworkError networkError_ = QNetworkReply::NoError;
    };

    struct TokenOutcome {
        QString idToken;  // empty on failure
        std::optional<AuthError> error;
        bool ok() const { return !error.has_value(); }
    };

    using DoneCallback = std::function<void(const std::optional<AuthError>&)>;
    using IdTokenCallback = std::function<void(const TokenOutcome&)>;
    // Milliseconds since the epoch.
    using Clock = std::function<qint64()>;

    struct Options {
        ServiceEndpoints endpoints;
        // Names this application's items in the secure store.
        QString secretService = QStringLiteral("Velmora");
        // The user-defaults store; null for the application's own QSettings.
        // Not owned; must outlive the client.
        QSettings* userDefaults = nullptr;
        // Null for the system clock.
        Clock clock;
        int requestTimeoutMs = 60'000;
    };

    static constexpr const char* kRefreshTokenKey = "vlm.auth.refreshToken";
    static constexpr const char* kUidKey = "vlm.auth.uid";
    static constexpr const char* kEmailKey = "vlm.auth.email";
    // Installation setting: the name under which this installation's items
    // sit in the secure store (Options::secretService when missing), so that
    // two installations on one account keep their sessions apart.
    static constexpr const char* kSecretServiceKey = "install/secretService";

    // The single instance of the process, made on first use from the
    // application's installation settings; call from the main thread after
    // the application object exists.
    static FirebaseRESTAuth& shared();

    // Starts loading the stored session; see isLoaded().
    explicit FirebaseRESTAuth(Options options, QObject* parent = nullptr);
    ~FirebaseRESTAuth() override;

    // Reading the secure store takes a moment (it may even have to be
    // unlocked), so the stored session arrives after construction. Until then
    // hasSession() is false; sign-in and token requests made meanwhile wait
    // for it.
    bool isLoaded() const { return loaded_; }
    // Runs `fn` once the stored session is loaded (later, when it already is),
    // unless `context` is gone by then.
    void whenLoaded(QObject* context, std::function<void()> fn);

    void signIn(const QString& email, const QString& password, DoneCallback done);
    // Exchanges the refresh token for a new identity token. Calls made while
    // one exchange is on its way share its result.
    void refresh(IdTokenCallback done);
    // The one token rule: the held identity token while it is valid, else a
    // refresh.
    void validIdToken(IdTokenCallback done);
    // validIdToken for the relay and the cloud services.
    TokenProvider tokenProvider();
    // A token other than `refused`, which a service turned down although it
    // had not expired: the held one when it is valid and another already,
    // else a refresh.
    void renewIdToken(const QString& refused, IdTokenCallback done);
    // renewIdToken for the relay.
    TokenRenewer tokenRenewer();
    // The session ended because the identity service refused it (expired,
    // revoked, its user gone), not by a sign-out; cleared by the next sign-in.
    bool sessionRefused() const { return sessionRefused_; }
    // Clears the session in memory and in the stores; sends nothing.
    void signOut();

    bool persistSession() const { return persistSession_; }
    void setPersistSession(bool persist) { persistSession_ = persist; }

    // Whether a session exists (a refresh token is held).
    bool hasSession() const { return refreshToken_.has_value(); }
    const std::optional<QString>& email() const { return email_; }
    const std::optional<QString>& localId() const { return localId_; }
    const QString& apiKey() const { return endpoints_.apiKey; }
    const ServiceEndpoints& endpoints() const { return endpoints_; }

Q_SIGNALS:
    void loaded();
    // A session began or ended, or its user changed.
    void sessionChanged();

private:
    struct ReplyResult;

    qint64 now() const;
    void loadStoredSession();
    void finishLoading();
    void runWhenLoaded(std::function<void()> fn);
    void later(std::function<void()> fn);

    QNetworkReply* send(const QUrl& url, const QByteArray& contentType, const QByteArray& body);
    static ReplyResult readReply(QNetworkReply* reply);

    void startRefresh();
    void finishRefresh(QNetworkReply* reply, quint64 generation);
    void finishSignIn(QNetworkReply* reply, const QString& email, const DoneCallback& done);
    void moveLegacyToken(const QString& token);
    void removeLegacyToken();
    void persist();
    void endSession();
    void setOrRemove(const char* key, const std::optional<QString>& value);

    ServiceEndpoints endpoints_;
    Clock clock_;
    int requestTimeoutMs_;
    std::unique_ptr<QSettings> ownDefaults_;
    QSettings* defaults_;
    SecretStore* store_;
    QNetworkAccessManager* network_;

    std::optional<QString> idToken_;
    std::optional<QString> refreshToken_;
    std::optional<QString> localId_;
    std::optional<QString> email_;
    qint64 expiresAtMs_;
    bool persistSession_ = true;

    bool loaded_ = false;
    std::vector<std::function<void()>> loadWaiters_;
    // Raised by every sign-in and sign-out, so that an answer to a request
    // sent for an earlier session is not applied to the current one.
    quint64 generation_ = 0;
    QPointer<QNetworkReply> refreshReply_;
    std::vector<IdTokenCallback> refreshWaiters_;
    bool storeWarned_ = false;
    bool sessionRefused_ = false;
};

}  // namespace velmora
