#pragma once

// The account card's two calls: the signed-in user's profile document from
// the document database, and the identity service's password-reset e-mail.
// No state of its own: the identity client holds the session and the
// endpoints. Main thread only; results come back later on the main thread,
// never inside the call, and not at all once the caller's context object is
// gone (a request already sent still runs to its end).

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace velmora {

class FirebaseRESTAuth;
struct ServiceEndpoints;

struct AccountInfo {
    QString uid;
    std::optional<QDateTime> memberSince;
    std::optional<QString> fullName;

    bool operator==(const AccountInfo&) const = default;
};

class AccountService {
public:
    AccountService() = delete;

    // domain "acct": code 1 not signed in, 2 a reply of the wrong shape, 3 an
    // address the settings cannot form, else the HTTP status. "auth" is the
    // identity token's failure, "network" the transport's, "json" a body that
    // is not JSON.
    struct Error {
        QString domain;
        int code = 0;
        QString description;

        bool operator==(const Error&) const = default;
    };

    struct FetchResult {
        std::optional<AccountInfo> info;
        std::optional<Error> error;
        bool ok() const { return !error; }
    };

    struct ResetResult {
        std::optional<Error> error;
        bool ok() const { return !error; }
    };

    using FetchCallback = std::function<void(const FetchResult&)>;
    using ResetCallback = std::function<void(const ResetResult&)>;

    // The profile of the user signed in on `auth`. Without a user id nothing
    // is sent and no token is asked for.
    static void fetch(FirebaseRESTAuth& auth, QObject* context, FetchCallback done);

    // Asks for a password-reset e-mail to `email`, sent as given; needs no
    // identity token.
    static void sendPasswordReset(const ServiceEndpoints& endpoints, const QString& email,
                                  QObject* context, ResetCallback done);

    // The profile document's address. The user id is one path segment,
    // percent-encoded, so that no id can name another document or add a
    // query. No value when the settings do not form an address.
    static std::optional<QUrl> profileUrl(const ServiceEndpoints& endpoints, const QString& uid);

    // The reading of a profile reply, given its HTTP status and body.
    static FetchResult readProfile(const QString& uid, int status, const QByteArray& body);
};

}  // namespace velmora
