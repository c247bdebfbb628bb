#pragma once

// Stand-in for the identity service (password sign-in, token refresh,
// password-reset e-mail) on loopback HTTP. Requests and replies follow the
// real service's documented shapes member for member, because the
// application will meet the real one: "expiresIn" is a text, errors are
// {"error":{"code":400,"message":"INVALID_PASSWORD",...}}.
//
// Both the identity endpoint and the token endpoint are baseUrl().

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>

class QHttpServer;
class QHttpServerRequest;
class QHttpServerResponse;

namespace velmora {

class IdentityService : public QObject {
    Q_OBJECT
public:
    struct Account {
        QString email;
        QString password;
        QString uid;
    };

    struct Options {
        QString apiKey = QStringLiteral("velmora-demo-key");
        // Lifetime of an identity token, sent as "expiresIn"/"expires_in".
        int tokenLifetimeSec = 3600;
        // Sent as "project_id" by the token call.
        QString projectNumber = QStringLiteral("100000000001");
    };

    // One request as it arrived.
    struct Request {
        QString path;  // "/v1/accounts:signInWithPassword", "/v1/token", ...
        QString key;   // the "key" query item, decoded
        QByteArray contentType;
        QByteArray body;
    };

    static constexpr const char* kSignInPath = "/v1/accounts:signInWithPassword";
    static constexpr const char* kTokenPath = "/v1/token";
    static constexpr const char* kResetPath = "/v1/accounts:sendOobCode";

    explicit IdentityService(QList<Account> accounts, QObject* parent = nullptr);
    IdentityService(QList<Account> accounts, Options options, QObject* parent = nullptr);
    ~IdentityService() override;

    // Serves on the address and port (0: any free one). Returns the port, 0
    // when it cannot listen.
    quint16 listen(const QHostAddress& address = QHostAddress(QHostAddress::LocalHost),
                   quint16 port = 0);
    quint16 port() const { return port_; }
    // Stops serving: the port is let go and open connections are cut, as
    // when the service goes down. listen() serves again.
    void close();
    QUrl baseUrl() const;
    const QString& apiKey() const { return options_.apiKey; }

    // The user id of a current identity token this service issued; nothing
    // for an unknown, revoked or expired one. Any thread may call it, so the
    // relay and cloud stand-ins can check bearer tokens.
    std::optional<QString> uidForIdToken(const QString& idToken) const;

    // Fault switch: every identity token issued so far stops being valid, as
    // after a restart of the stand-in; refresh tokens stay good, as the real
    // service keeps its sessions.
    void forgetIdTokens();
    // Lifetime of the tokens issued from now on.
    void setTokenLifetimeSec(int seconds);
    // Ends every session of the user: refreshes answer TOKEN_EXPIRED and the
    // user's identity tokens stop being valid.
    void revokeSessions(const QString& uid);
    // Fault switch: while non-zero, every call answers with this status and
    // the service's error body (e.g. 503).
    void setFailureStatus(int status);
    // Fault switch: the next call answers with exactly this, whatever it asks.
    void replyNextWith(int status, QByteArray body,
                       QByteArray contentType = QByteArrayLiteral("application/json"));

    QList<Request> requests() const;
    int requestCount(const QString& path) const;
    // Addresses a password-reset e-mail went to, in order.
    QStringList passwordResetEmails() const;

Q_SIGNALS:
    void requestServed(const QString& path);

private:
    struct IdToken {
        QString uid;
        qint64 expiresAtMs;
    };
    struct Canned {
        int status;
        QByteArray body;
        QByteArray contentType;
    };

    QHttpServerResponse handle(const QString& name, const QHttpServerRequest& request);
    QHttpServerResponse signIn(const QByteArray& body);
    QHttpServerResponse token(const QByteArray& contentType, const QByteArray& body);
    QHttpServerResponse sendOobCode(const QByteArray& body);

    const Account* accountByEmail(const QString& email) const;
    const Account* accountByUid(const QString& uid) const;
    QString issueIdToken(const Account& account);
    QString issueRefreshToken(const Account& account);

    QList<Account> accounts_;
    Options options_;
    std::unique_ptr<QHttpServer> server_;
    quint16 port_ = 0;

    mutable QMutex mutex_;  // guards the token tables, read from other threads
    QHash<QString, IdToken> idTokens_;
    QHash<QString, QString> refreshTokens_;  // refresh token → uid

    QList<Request> requests_;
    QStringList resets_;
    int failureStatus_ = 0;
    QList<Canned> canned_;
};

}  // namespace velmora
