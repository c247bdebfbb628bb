/*
 * Fetches a small JSON manifest over HTTP and offers its release when that build number is above
 * the running one. The timer, the first check queued by start() and a manual request all go
 * through check(), which hands the reply to readManifest() and a newer release to publish(). The
 * offer held in available_ is the shared state: timed checks change it silently, while a manual
 * check looks at it afterwards to decide whether an alert is due.
 */
#include "cloud/UpdateChecker.h"

#include "cloud/CloudHttp.h"
#include "feed/LenientNumber.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <cmath>

#ifndef VELMORA_VERSION
#define VELMORA_VERSION "?"
#endif

namespace velmora {

UpdateChecker::AppBuild UpdateChecker::AppBuild::current() {
    AppBuild app;
    app.version = QStringLiteral(VELMORA_VERSION);
#ifdef VELMORA_BUILD_NUMBER
    // Without this macro the build stays unset and counts as 0, so a manifest with a positive
    // build is offered.
    app.build = QStringLiteral(VELMORA_BUILD_NUMBER);
#endif
    return app;
}

UpdateChecker::UpdateChecker(QString webSite, AppBuild app, QObject* parent)
    : QObject(parent), webSite_(std::move(webSite)), app_(std::move(app)) {
    timer_.setTimerType(Qt::VeryCoarseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] { check({}); });
}

void UpdateChecker::start() {
    if (timer_.isActive()) return;
    timer_.start(checkInterval_);
    // The timer first fires after a full interval, so one check is queued now; it runs from the
    // event loop, after start() has returned.
    QMetaObject::invokeMethod(
        this, [this] { check({}); }, Qt::QueuedConnection);
}

void UpdateChecker::checkManually() {
    check([this](const QString& failure) {
        if (available_) return;  // the banner already offers the update
        if (!failure.isEmpty()) {
            Q_EMIT manualCheckAlert(QStringLiteral("Couldn't check for updates"), failure);
        } else {
            const QString version = app_.version.isEmpty() ? QStringLiteral("?") : app_.version;
            Q_EMIT manualCheckAlert(
                QStringLiteral("You're up to date"),
                QStringLiteral("Velmora ") % version % QStringLiteral(" is the latest version."));
        }
    });
}

std::int64_t UpdateChecker::buildNumber(const std::optional<QString>& text) {
    // Kept in a named local because the string view below points into its bytes.
    const QByteArray digits = text.value_or(QStringLiteral("0")).toUtf8();
    return integerFromText(std::string_view(digits.constData(), size_t(digits.size()))).value_or(0);
}

// Sets either info or failure, and check() relies on that. Only the build number is required:
// {"build": 121} alone gives version "?", the download page as link and empty notes.
UpdateChecker::Manifest UpdateChecker::readManifest(const QByteArray& body,
                                                    const QString& webSite) {
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (!doc.isObject())
        return {std::nullopt, QStringLiteral("The update information is unreadable.")};
    const QJsonObject manifest = doc.object();

    // JSON has one number type; an integer is a finite number without a
    // fraction that fits 64 bits.
    const QJsonValue build = manifest.value(QLatin1String("build"));
    const double number = build.toDouble();
    if (!build.isDouble() || !std::isfinite(number) || number != std::trunc(number) ||
        !truncateToInt64(number)) {
        return {std::nullopt, QStringLiteral("The update information has no build number.")};
    }

    auto text = [&](const char* key, const QString& fallback) {
        const QJsonValue value = manifest.value(QLatin1String(key));
        return value.isString() ? value.toString() : fallback;
    };
    const QString downloadPage = webSite % QLatin1String("/download");
    QString url = text("url", downloadPage);
    // The link is offered to the user to open: only a secure one (or one to
    // this machine, for the local stand-in) is passed on.
    if (!CloudHttp::isOfferableLink(QUrl(url, QUrl::StrictMode))) url = downloadPage;

    Info info;
    info.version = text("version", QStringLiteral("?"));
    info.build = *truncateToInt64(number);
    info.url = url;
    info.notes = text("notes", QString());
    return {info, QString()};
}

void UpdateChecker::check(std::function<void(const QString& failure)> done) {
    // Held by value in the callbacks, since check() returns before they run. A manual check's
    // alert goes out before checkFinished.
    auto finish = [this, done = std::move(done)](const QString& failure) {
        if (done) done(failure);
        Q_EMIT checkFinished();
    };
    const std::optional<QUrl> url =
        CloudHttp::serviceUrl(webSite_ % QLatin1String("/downloads/version.json"));
    if (!url) {
        QMetaObject::invokeMethod(
            this,
            [finish] { finish(QStringLiteral("The product web site address is not valid.")); },
            Qt::QueuedConnection);
        return;
    }
    QNetworkRequest req = CloudHttp::request(*url);
    // A cached manifest could hide a newer release.
    req.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    QNetworkReply* reply = CloudHttp::sharedNetworkAccess()->get(req);
    // Deletion waits for the event loop, so the handler below can still read the reply. With the
    // reply itself as context, it is freed even if the checker is gone by then.
    connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
    connect(reply, &QNetworkReply::finished, this, [this, reply, finish] {
        const CloudHttp::Reply r = CloudHttp::readReply(reply);
        if (!r.answered()) {
            finish(r.transportError);
            return;
        }
        if (*r.status != 200) {
            finish(QStringLiteral("The server answered HTTP ") + QString::number(*r.status) +
                   QLatin1Char('.'));
            return;
        }
        const Manifest manifest = readManifest(r.body, webSite_);
        if (!manifest.info) {
            finish(manifest.failure);
            return;
        }
        // Must come before finish(): the manual callback reads available_ and would otherwise
        // report being up to date. An equal build is not offered.
        if (manifest.info->build > buildNumber(app_.build)) publish(*manifest.info);
        finish(QString());
    });
}

void UpdateChecker::clearAvailable() {
    if (!available_) return;
    available_.reset();
    Q_EMIT availableChanged();
}

void UpdateChecker::publish(const Info& info) {
    // All four fields are compared, so finding the same release again stays silent, while changed
    // notes alone are announced.
    if (available_ == info) return;
    available_ = info;
    Q_EMIT availableChanged();
}

}  // namespace velmora
