/*
 * Checks how requests and function addresses are built and which links may be shown to a user. The
 * code under test is called as plain functions on values, so no server or event loop is involved.
 * The two table tests pair accepted input with near misses that have to be refused.
 */
#include "cloud/CloudHttp.h"

#include <QNetworkRequest>

#include <gtest/gtest.h>

namespace velmora {
namespace {
namespace VELMORA_UNITY_ID {

using namespace Qt::StringLiterals;

TEST(CloudHttpTest, RequestsGiveUpAfterAMinute) {
    const QUrl url(u"https://example.com/x"_s);
    // Both ways of building a request are checked, as the timeout has to hold with and without a
    // token.
    EXPECT_EQ(CloudHttp::request(url).transferTimeout(), 60'000);
    const QNetworkRequest authorized = CloudHttp::authorizedRequest(url, u"tok"_s);
    EXPECT_EQ(authorized.transferTimeout(), 60'000);
    EXPECT_EQ(authorized.rawHeader("Authorization"), QByteArray("Bearer tok"));
}

TEST(CloudHttpTest, FunctionUrls) {
    struct Case {
        const char* endpoint;
        std::optional<const char*> expected;
    };
    // A base with or without a trailing slash must give exactly one slash before the function
    // name. Rows without a result lack a scheme or host, or use a scheme other than http and
    // https.
    const Case cases[] = {
        {"https://fn.example.net/", "https://fn.example.net/updatePresence"},
        {"https://fn.example.net", "https://fn.example.net/updatePresence"},
        {"http://127.0.0.1:9/functions/", "http://127.0.0.1:9/functions/updatePresence"},
        {"", std::nullopt},
        {"fn.example.net/", std::nullopt},
        {"ftp://fn.example.net/", std::nullopt},
        {"https:///", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.endpoint);
        const auto url =
            CloudHttp::functionUrl(QString::fromLatin1(c.endpoint), u"updatePresence"_s);
        // Stops before a missing expected value could be dereferenced below.
        ASSERT_EQ(url.has_value(), c.expected.has_value());
        if (url) {
            EXPECT_EQ(url->toString(), QString::fromLatin1(*c.expected));
        }
    }
}

TEST(CloudHttpTest, OfferableLinks) {
    struct Case {
        const char* url;
        bool offerable;
    };
    const Case cases[] = {
        {"https://cdn.example.com/Velmora.zip", true},
        {"HTTPS://cdn.example.com/x", true},
        {"http://cdn.example.com/x", false},
        {"http://127.0.0.1:8080/x", true},
        {"http://127.9.9.9/x", true},
        {"http://[::1]:8080/x", true},
        {"http://localhost/x", true},
        {"http://localhost.evil.example/x", false},
        {"http://10.0.0.1/x", false},
        {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},
        {"/download", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(CloudHttp::isOfferableLink(QUrl(QString::fromLatin1(c.url))), c.offerable);
    }
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora
