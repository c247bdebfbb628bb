/*
 * Carries the service addresses between QSettings and a plain struct, and builds request URLs from
 * them. Text is tidied on reading only: writeTo() stores the fields as they are. Loading does not
 * judge an address; serviceUrl() does so when a URL is needed.
 */
#include "cloud/ServiceEndpoints.h"

#include <QSettings>

namespace velmora {

namespace {

QString readText(const QSettings& settings, const char* key) {
    return settings.value(QLatin1String(key)).toString().trimmed();
}

QString readAddress(const QSettings& settings, const char* key) {
    // Every trailing slash goes, not just one: "host/api//" becomes "host/api".
    QString value = readText(settings, key);
    while (value.endsWith(QLatin1Char('/'))) value.chop(1);
    return value;
}

}  // namespace

ServiceEndpoints ServiceEndpoints::fromSettings(const QSettings& settings) {
    ServiceEndpoints e;
    e.identityEndpoint = readAddress(settings, kIdentityEndpointKey);
    e.tokenEndpoint = readAddress(settings, kTokenEndpointKey);
    e.apiKey = readText(settings, kApiKeyKey);
    e.documentsEndpoint = readAddress(settings, kDocumentsEndpointKey);
    e.projectId = readText(settings, kProjectIdKey);
    e.functionsEndpoint = readAddress(settings, kFunctionsEndpointKey);
    e.websiteUrl = readAddress(settings, kWebsiteUrlKey);
    // The relay client appends its query to this text as it stands, so a
    // trailing "/" is part of the address the relay serves.
    e.relayEndpoint = readText(settings, kRelayEndpointKey);
    return e;
}

ServiceEndpoints ServiceEndpoints::fromApplicationSettings() {
    // A default QSettings finds its storage by the application's organization and name, so those
    // must be set before this runs.
    const QSettings settings;
    return fromSettings(settings);
}

void ServiceEndpoints::writeTo(QSettings& settings) const {
    settings.setValue(QLatin1String(kIdentityEndpointKey), identityEndpoint);
    settings.setValue(QLatin1String(kTokenEndpointKey), tokenEndpoint);
    settings.setValue(QLatin1String(kApiKeyKey), apiKey);
    settings.setValue(QLatin1String(kDocumentsEndpointKey), documentsEndpoint);
    settings.setValue(QLatin1String(kProjectIdKey), projectId);
    settings.setValue(QLatin1String(kFunctionsEndpointKey), functionsEndpoint);
    settings.setValue(QLatin1String(kWebsiteUrlKey), websiteUrl);
    settings.setValue(QLatin1String(kRelayEndpointKey), relayEndpoint);
}

CloudEndpoints ServiceEndpoints::cloud() const {
    // Values are matched by position, so their order must follow CloudEndpoints.
    return CloudEndpoints{documentsEndpoint, projectId, functionsEndpoint, websiteUrl};
}

std::optional<QUrl> ServiceEndpoints::serviceUrl(const QString& endpoint, const QString& path,
                                                 const QString& key) {
    // Strict mode rejects malformed text where the default mode would try to repair it.
    QUrl url(endpoint, QUrl::StrictMode);
    const QString scheme = url.scheme();
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("https") && scheme != QLatin1String("http")) || url.hasQuery() ||
        url.hasFragment()) {
        return std::nullopt;
    }
    // No slash is added between the two: "/api" and "/v1" give "/api/v1", so the path must bring
    // its own.
    url.setPath(url.path() + path);
    // Null, the default argument, means no key item; an empty but non-null key still adds "key=".
    if (!key.isNull()) {
        // Encoded here so that no character of the key can end the item or
        // start another one.
        url.setQuery(QStringLiteral("key=") + QString::fromLatin1(QUrl::toPercentEncoding(key)),
                     QUrl::StrictMode);
    }
    // Catches what the joining can break, such as a path without a leading slash after a bare
    // host.
    if (!url.isValid()) return std::nullopt;
    return url;
}

}  // namespace velmora
