// Installation settings: where the services live.

#include "cloud/ServiceEndpoints.h"
#include "devstack/RelayServer.h"
#include "feed/RelayClient.h"

#include <gtest/gtest.h>

#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrlQuery>

namespace velmora {
namespace {
namespace VELMORA_UNITY_ID {

// Blank, written and hand-edited settings all go through one INI file, so later steps start from
// the keys the earlier ones left there.
TEST(AuthEndpoints, ReadFromTheInstallGroup) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QSettings settings(dir.filePath(QStringLiteral("install.ini")), QSettings::IniFormat);
    // With no keys in the file, the result must equal a default-constructed value; this has to run
    // before anything is written.
    EXPECT_EQ(ServiceEndpoints::fromSettings(settings), ServiceEndpoints{});

    ServiceEndpoints written{QStringLiteral("https://id.example.com"),
                             QStringLiteral("https://token.example.com"),
                             QStringLiteral("key-1"),
                             QStringLiteral("https://docs.example.com"),
                             QStringLiteral("project-1"),
                             QStringLiteral("https://fn.example.com/base"),
                             QStringLiteral("https://www.example.com"),
                             QStringLiteral("wss://relay.example.com/ws")};
    written.writeTo(settings);
    EXPECT_EQ(ServiceEndpoints::fromSettings(settings), written);
    // The round trip alone would still pass if writer and reader both moved to another key name.
    // Reading the raw key ties the name to what installed files contain.
    EXPECT_EQ(settings.value(QStringLiteral("install/apiKey")).toString(), QStringLiteral("key-1"));

    // Blanks and trailing slashes, as hand-written files have them.
    settings.setValue(QStringLiteral("install/identityEndpoint"),
                      QStringLiteral("  https://id.example.com//  "));
    settings.setValue(QStringLiteral("install/apiKey"), QStringLiteral(" key-1 "));
    EXPECT_EQ(ServiceEndpoints::fromSettings(settings), written);
}

TEST(AuthEndpoints, CloudClientsReadTheSameSettings) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QSettings settings(dir.filePath(QStringLiteral("install.ini")), QSettings::IniFormat);
    // The slash sits in front of a trailing blank, so blanks have to be trimmed before slashes are
    // removed; the other way round the slash would stay.
    settings.setValue(QStringLiteral("install/documentsEndpoint"),
                      QStringLiteral(" https://docs.example.com/ "));
    settings.setValue(QStringLiteral("install/projectId"), QStringLiteral("project-1"));
    settings.setValue(QStringLiteral("install/functionsEndpoint"),
                      QStringLiteral("https://fn.example.com/base/"));
    settings.setValue(QStringLiteral("install/websiteUrl"),
                      QStringLiteral("https://www.example.com"));

    // Keys missing here, such as the API key, do not stop the cloud part from being filled in.
    const CloudEndpoints cloud = ServiceEndpoints::fromSettings(settings).cloud();
    EXPECT_EQ(cloud.documentsEndpoint, QStringLiteral("https://docs.example.com"));
    EXPECT_EQ(cloud.projectId, QStringLiteral("project-1"));
    EXPECT_EQ(cloud.functionsEndpoint, QStringLiteral("https://fn.example.com/base"));
    EXPECT_EQ(cloud.webSite, QStringLiteral("https://www.example.com"));
}

// The relay client appends "?token=" to the address as written; the relay
// must see the very path the installation names, trailing "/" included.
TEST(AuthEndpoints, RelayAddressReachesTheRelayAsWritten) {
    struct Case {
        const char* path;   // after the relay's "ws://host:port"
        const char* blank;  // around the whole value, as hand-written files have it
    };
    const Case cases[] = {{"/relay/", ""}, {"/relay/", "  "}, {"/relay", ""}, {"/", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        // A new relay for each case keeps one round's connection out of the next round's results.
        RelayServer relay;
        ASSERT_TRUE(relay.listen());
        QString base = relay.endpoint();
        base.chop(1);  // the server's own "/"
        const QString blank = QString::fromLatin1(c.blank);
        QSettings settings(dir.filePath(QStringLiteral("install.ini")), QSettings::IniFormat);
        const QString value = blank + base + QString::fromUtf8(c.path) + blank;
        settings.setValue(QLatin1String(ServiceEndpoints::kRelayEndpointKey), value);
        const ServiceEndpoints endpoints = ServiceEndpoints::fromSettings(settings);
        // Blanks are trimmed here as for the other addresses, but the trailing slash stays.
        // Dropping it would turn "/relay/" into "/relay", which the third case treats as a path of
        // its own.
        EXPECT_EQ(endpoints.relayEndpoint, base + QString::fromUtf8(c.path));

        // A spy records signals emitted after its construction, so it has to exist before the
        // client connects.
        QSignalSpy requested(&relay, &RelayServer::connectionRequested);
        RelayClient client(endpoints.relayEndpoint);
        // The provider answers within the call. Its token holds "/" and "+", so the test also
        // covers how the client escapes the query.
        client.connect([](TokenCallback done) { done(TokenResult{QStringLiteral("t/k+n"), {}}); });
        // A timeout ends the test here, before first() is called on an empty list.
        ASSERT_TRUE(requested.wait(15000));
        // The outer first() picks the signal emission and the inner one its first argument, the
        // requested address.
        const QUrl url = requested.first().first().toUrl();
        EXPECT_EQ(url.path(), QString::fromUtf8(c.path));
        EXPECT_EQ(QUrlQuery(url).queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded),
                  QStringLiteral("t/k+n"));
        client.disconnect();
    }
}

TEST(AuthEndpoints, ServiceUrl) {
    struct Case {
        const char* endpoint;
        const char* path;
        const char* key;  // null: no key
        const char* url;  // null: no address
    };
    // The second key shows why escaping matters: a raw "&" would begin another parameter and a raw
    // "#" the fragment, so "a+b&c=d#e" has to leave as "a%2Bb%26c%3Dd%23e". The last five rows
    // give no address: empty, without a scheme, with a scheme other than http or https, with a
    // query already present, and without a host.
    const Case cases[] = {
        {"https://id.example.com", "/v1/accounts:signInWithPassword", "abc",
         "https://id.example.com/v1/accounts:signInWithPassword?key=abc"},
        {"http://127.0.0.1:8080", "/v1/token", "a+b&c=d#e",
         "http://127.0.0.1:8080/v1/token?key=a%2Bb%26c%3Dd%23e"},
        {"https://fn.example.com/base", "/updatePresence", nullptr,
         "https://fn.example.com/base/updatePresence"},
        {"", "/v1/token", "k", nullptr},
        {"id.example.com", "/v1/token", "k", nullptr},
        {"ftp://id.example.com", "/v1/token", "k", nullptr},
        {"https://id.example.com?x=1", "/v1/token", "k", nullptr},
        {"https:///nohost", "/v1/token", "k", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.endpoint);
        // A null key becomes a null QString, and the result then has no "?key=" part.
        const auto url =
            ServiceEndpoints::serviceUrl(QString::fromUtf8(c.endpoint), QString::fromUtf8(c.path),
                                         c.key ? QString::fromUtf8(c.key) : QString());
        // Past this check, a present url means c.url is not null, which the comparison below
        // relies on.
        ASSERT_EQ(url.has_value(), c.url != nullptr);
        if (url) {
            // The encoded form is compared because toString() may show some escapes decoded and so
            // hide a missing one.
            EXPECT_EQ(url->toEncoded(), QByteArray(c.url));
        }
    }
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora
