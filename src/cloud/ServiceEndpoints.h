#pragma once

// Where the services live. These are installation settings, never built in:
// an installation (or the demo run) writes them once, and every client reads
// them from here.

#include "cloud/CloudEndpoints.h"

#include <QString>
#include <QUrl>

#include <optional>

class QSettings;

namespace velmora {

struct ServiceEndpoints {
    QString identityEndpoint;   // scheme and host of the sign-in service
    QString tokenEndpoint;      // scheme and host of the token service
    QString apiKey;             // the identity service's web API key
    QString documentsEndpoint;  // scheme and host of the document database
    QString projectId;          // the document database's project
    QString functionsEndpoint;  // scheme, host and any leading path of the cloud functions
    QString websiteUrl;         // the product web site (update manifest)
    QString relayEndpoint;      // the market-data relay's WebSocket address

    bool operator==(const ServiceEndpoints&) const = default;

    // The QSettings keys, all in the group "install".
    static constexpr const char* kIdentityEndpointKey = "install/identityEndpoint";
    static constexpr const char* kTokenEndpointKey = "install/tokenEndpoint";
    static constexpr const char* kApiKeyKey = "install/apiKey";
    static constexpr const char* kDocumentsEndpointKey = "install/documentsEndpoint";
    static constexpr const char* kProjectIdKey = "install/projectId";
    static constexpr const char* kFunctionsEndpointKey = "install/functionsEndpoint";
    static constexpr const char* kWebsiteUrlKey = "install/websiteUrl";
    static constexpr const char* kRelayEndpointKey = "install/relayEndpoint";

    // Missing keys read as empty texts; blanks around a value are dropped, and
    // so are the trailing slashes of the HTTP addresses, so a path can be
    // appended as is. The relay address is kept as written.
    static ServiceEndpoints fromSettings(const QSettings& settings);
    // From the application's own settings (QSettings()).
    static ServiceEndpoints fromApplicationSettings();
    void writeTo(QSettings& settings) const;

    // What the document, function and web-site clients are given.
    CloudEndpoints cloud() const;

    // The endpoint followed by the path, with an optional "key" query item
    // (percent-encoded here). No value when the endpoint is not an absolute
    // http(s) address with a host, so a missing setting never sends a request
    // somewhere unintended.
    static std::optional<QUrl> serviceUrl(const QString& endpoint, const QString& path,
                                          const QString& key = {});
};

}  // namespace velmora
