/*
 * Gives the cloud clients one network access manager, ready-made requests, address checks and a
 * uniform reading of replies. A client validates its address with serviceUrl or functionUrl, wraps
 * it in a plain or authorized request, sends it through the shared manager and passes the finished
 * reply to readReply. That splits the outcome into an HTTP answer or a transport failure, and
 * transportText words the latter for the user. The link checks stand apart and decide which
 * addresses may be offered.
 */
#include "cloud/CloudHttp.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

namespace velmora::CloudHttp {

QNetworkAccessManager* sharedNetworkAccess() {
    // The application object owns the manager and deletes it. The QPointer then reads null, so a
    // later application object in the same process gets a fresh manager instead of a dangling
    // pointer.
    static QPointer<QNetworkAccessManager> manager;
    if (!manager) {
        Q_ASSERT(QCoreApplication::instance());
        manager = new QNetworkAccessManager(QCoreApplication::instance());
    }
    return manager;
}

QNetworkRequest request(const QUrl& url) {
    QNetworkRequest req(url);
    // This limits the time without any bytes moving, not the whole transfer; a slow reply that
    // keeps arriving is not cut off.
    req.setTransferTimeout(requestTimeoutMs);
    return req;
}

QNetworkRequest authorizedRequest(const QUrl& url, const QString& idToken) {
    QNetworkRequest req = request(url);
    // Redirects are followed only within the same scheme, host and port, so the bearer token is
    // not carried to another server.
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                     QNetworkRequest::SameOriginRedirectPolicy);
    req.setRawHeader("Authorization", "Bearer " + idToken.toUtf8());
    return req;
}

std::optional<QUrl> serviceUrl(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative() || url.host().isEmpty()) return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http")) return std::nullopt;
    return url;
}

std::optional<QUrl> functionUrl(const QString& endpoint, const QString& name) {
    if (endpoint.isEmpty()) return std::nullopt;
    const QString separator = endpoint.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/");
    return serviceUrl(endpoint % separator % name);
}

bool isLoopbackHost(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// Accepts https for any host, but plain http only for this machine, where the traffic does not
// cross a network.
bool isOfferableLink(const QUrl& url) {
    if (!url.isValid() || url.isRelative() || url.host().isEmpty()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https")) return true;
    return scheme == QLatin1String("http") && isLoopbackHost(url.host());
}

QString transportText(int networkError, const QString& service) {
    switch (QNetworkReply::NetworkError(networkError)) {
        case QNetworkReply::ConnectionRefusedError:
            return QStringLiteral("Could not connect to the %1.").arg(service);
        case QNetworkReply::RemoteHostClosedError:
            return QStringLiteral("The %1 closed the connection.").arg(service);
        case QNetworkReply::HostNotFoundError:
            return QStringLiteral("The %1 could not be found. Check the connection.").arg(service);
        case QNetworkReply::TimeoutError:
        // A transfer time-out aborts the request, which can surface as a cancelled operation, so
        // both codes share one text.
        case QNetworkReply::OperationCanceledError:
            return QStringLiteral("The %1 did not answer in time.").arg(service);
        case QNetworkReply::SslHandshakeFailedError:
            return QStringLiteral("No secure connection to the %1 could be made.").arg(service);
        case QNetworkReply::TemporaryNetworkFailureError:
        case QNetworkReply::NetworkSessionFailedError:
        case QNetworkReply::UnknownNetworkError:
            return QStringLiteral("No network connection.");
        case QNetworkReply::ProxyConnectionRefusedError:
        case QNetworkReply::ProxyConnectionClosedError:
        case QNetworkReply::ProxyNotFoundError:
        case QNetworkReply::ProxyTimeoutError:
        case QNetworkReply::ProxyAuthenticationRequiredError:
            return QStringLiteral("The network proxy did not let the request through.");
        // Takes every code not listed, with its number kept in the text: 202 gives "Network error
        // (202)."
        default:
            return QStringLiteral("Network error (") + QString::number(networkError) +
                   QStringLiteral(").");
    }
}

// Fills either status and body or the error text. A time-out after a 200 status line counts as a
// transport failure and its partial body is left unread, whereas a 404 keeps its status and body.
Reply readReply(QNetworkReply* reply) {
    Reply out;
    // Errors below 200 are the connection's (refused, timed out, aborted,
    // TLS, proxy), even when a status line had already arrived; the others
    // only echo the HTTP status, which the caller judges itself.
    const bool transportFailed = reply->error() != QNetworkReply::NoError &&
                                 reply->error() < QNetworkReply::ContentAccessDenied;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!transportFailed && status.isValid()) {
        out.status = status.toInt();
        // readAll consumes the data, so a second reading of the same reply would find an empty
        // body.
        out.body = reply->readAll();
    } else {
        out.transportError = reply->errorString();
    }
    return out;
}

}  // namespace velmora::CloudHttp
