// Installation settings: where the services live.

#include "cloud/ServiceEndpoints.h"

#include <gtest/gtest.h>

#include <QSettings>
#include <QTemporaryDir>

namespace velmora {
namespace {

TEST(AuthEndpoints, ReadFromTheInstallGroup) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QSettings settings(dir.filePath(QStringLiteral("install.ini")), QSettings::IniFormat);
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
    settings.setValue(QStringLiteral("install/documentsEndpoint"),
                      QStringLiteral(" https://docs.example.com/ "));
    settings.setValue(QStringLiteral("install/projectId"), QStringLiteral("project-1"));
    settings.setValue(QStringLiteral("install/functionsEndpoint"),
                      QStringLiteral("https://fn.example.com/base/"));
    settings.setValue(QStringLiteral("install/websiteUrl"),
                      QStringLiteral("https://www.example.com"));

    const CloudEndpoints cloud = ServiceEndpoints::fromSettings(settings).cloud();
    EXPECT_EQ(cloud.documentsEndpoint, QStringLiteral("https://docs.example.com"));
    EXPECT_EQ(cloud.projectId, QStringLiteral("project-1"));
    EXPECT_EQ(cloud.functionsEndpoint, QStringLiteral("https://fn.example.com/base"));
    EXPECT_EQ(cloud.webSite, QStringLiteral("https://www.example.com"));
}

TEST(AuthEndpoints, ServiceUrl) {
    struct Case {
        const char* endpoint;
        const char* path;
        const char* key;  // null: no key
        const char* url;  // null: no address
    };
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
        const auto url =
            ServiceEndpoints::serviceUrl(QString::fromUtf8(c.endpoint), QString::fromUtf8(c.path),
                                         c.key ? QString::fromUtf8(c.key) : QString());
        ASSERT_EQ(url.has_value(), c.url != nullptr);
        if (url) {
            EXPECT_EQ(url->toEncoded(), QByteArray(c.url));
        }
    }
}

}  // namespace
}  // namespace velmora
