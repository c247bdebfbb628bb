#pragma once

// What the cloud clients share about talking HTTP: one network access manager
// for the process (so a report sent just before its sender goes away, such as
// a pane's "offline", still leaves), the request time-out, URL checks and the
// reading of a finished reply.

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

namespace velmora::CloudHttp {

inline constexpr int requestTimeoutMs = 60'000;

// Lives on the main thread until the application object goes.
QNetworkAccessManager* sharedNetworkAccess();

// A request to url with the time-out set; the caller adds its headers.
QNetworkRequest request(const QUrl& url);

// The same carrying the identity token as a bearer token. Redirects are
// followed only within the same origin, so the token never travels to a
// host it was not meant for.
QNetworkRequest authorizedRequest(const QUrl& url, const QString& idToken);

// The text as an absolute http or https URL with a host, or no value.
std::optional<QUrl> serviceUrl(const QString& text);

// A function's URL: the endpoint followed by the name, with a "/" between
// them when the endpoint does not end in one.
std::optional<QUrl> functionUrl(const QString& endpoint, const QString& name);

// "localhost" or a loopback address.
bool isLoopbackHost(const QString& host);

// A link safe to offer the user for a download: https, or http to this
// machine only.
bool isOfferableLink(const QUrl& url);

// What the user is told of a request that got no answer, naming the service
// ("sign-in service", "service"). Qt's own texts name the request address,
// which can carry a key; these never do.
QString transportText(int networkError, const QString& service);

// What came back for a finished reply: the HTTP status and body when the
// server answered, else the transport's own error text.
struct Reply {
    std::optional<int> status;
    QByteArray body;
    QString transportError;

    bool answered() const { return status.has_value(); }
};
Reply readReply(QNetworkReply* reply);

}  // namespace velmora::CloudHttp
