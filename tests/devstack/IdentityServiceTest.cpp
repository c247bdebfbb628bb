// The stand-in identity service answers in the real service's shapes.

#include "devstack/IdentityService.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTest>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {
namespace {
namespace VELMORA_UNITY_ID {

// The one account start() gives each service, so a question about another address is one about an
// unknown user.
const IdentityService::Account kAda{QStringLiteral("ada@example.com"),
                                    QStringLiteral("correct horse"), QStringLiteral("uid-ada")};

struct Answer {
    int status = 0;
    QByteArray contentType;
    QJsonObject json;
};

// Gives each test its own running service, reached over HTTP by Qt's network stack, so status,
// content type and body are judged as a client gets them.
class IdentityServiceTest : public ::testing::Test {
protected:
    void SetUp() override { start({}); }

    // Replaces the running service, destroying the one before; a test may call it again midway to
    // try other options. The ASSERT leaves only this function, so a failed second start does not
    // end the calling test.
    void start(IdentityService::Options options) {
        service_ = std::make_unique<IdentityService>(QList{kAda}, options);
        ASSERT_NE(service_->listen(), 0);
    }

    // `key` has three meanings: left out, the service's own key is sent; a null QString sends no
    // key at all; another value is sent as it stands, so "wrong" gives key=wrong. Returns once the
    // reply has come or 20 seconds have passed.
    Answer post(const char* path, const QByteArray& contentType, const QByteArray& body,
                std::optional<QString> key = {}) {
        QUrl url = service_->baseUrl();
        url.setPath(QLatin1String(path));
        const QString k = key.value_or(service_->apiKey());
        if (!k.isNull()) {
            url.setQuery(QStringLiteral("key=") + QString::fromLatin1(QUrl::toPercentEncoding(k)));
        }
        QNetworkRequest request(url);
        request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
        QNetworkReply* reply = network_.post(request, body);
        // The wait runs the event loop, without which the reply could never finish. A timeout is
        // recorded as a failure but does not stop the function; the status then reads as 0.
        EXPECT_TRUE(QTest::qWaitFor([&] { return reply->isFinished(); }, 20'000));
        Answer a;
        a.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        a.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
        // A body that is not a JSON object turns into an empty object here, so the canned
        // plain-text reply in FaultSwitches can pass through the same helper.
        a.json = QJsonDocument::fromJson(reply->readAll()).object();
        reply->deleteLater();
        return a;
    }

    Answer signIn(const QString& email, const QString& password) {
        const QJsonObject body{{QStringLiteral("email"), email},
                               {QStringLiteral("password"), password},
                               {QStringLiteral("returnSecureToken"), true}};
        return post(IdentityService::kSignInPath, "application/json",
                    QJsonDocument(body).toJson(QJsonDocument::Compact));
    }

    // Takes the token already percent-encoded, so a test can also send it raw and see what the
    // form decoding makes of it.
    Answer refreshForm(const QByteArray& encodedToken) {
        return post(IdentityService::kTokenPath, "application/x-www-form-urlencoded",
                    "grant_type=refresh_token&refresh_token=" + encodedToken);
    }

    QNetworkAccessManager network_;
    std::unique_ptr<IdentityService> service_;
};

// A missing member at either step reads as an empty object or text, so an answer without an error
// gives an empty string.
QString errorMessage(const Answer& a) {
    return a.json.value(QStringLiteral("error"))
        .toObject()
        .value(QStringLiteral("message"))
        .toString();
}

TEST_F(IdentityServiceTest, SignInAnswersMemberForMember) {
    const Answer a = signIn(kAda.email, kAda.password);
    ASSERT_EQ(a.status, 200);
    EXPECT_TRUE(a.contentType.startsWith("application/json"));
    const QJsonObject& j = a.json;
    EXPECT_EQ(j.value(QStringLiteral("kind")).toString(),
              QStringLiteral("identitytoolkit#VerifyPasswordResponse"));
    EXPECT_EQ(j.value(QStringLiteral("localId")).toString(), kAda.uid);
    EXPECT_EQ(j.value(QStringLiteral("email")).toString(), kAda.email);
    EXPECT_TRUE(j.value(QStringLiteral("displayName")).isString());
    // Compared as a JSON value: the text "true" or a missing member fails.
    EXPECT_EQ(j.value(QStringLiteral("registered")), QJsonValue(true));
    ASSERT_TRUE(j.value(QStringLiteral("expiresIn")).isString());  // a text, as the real one
    EXPECT_EQ(j.value(QStringLiteral("expiresIn")).toString(), QStringLiteral("3600"));
    const QString idToken = j.value(QStringLiteral("idToken")).toString();
    EXPECT_EQ(idToken.count(QLatin1Char('.')), 2);  // JWT-shaped
    EXPECT_EQ(service_->uidForIdToken(idToken), kAda.uid);
    EXPECT_FALSE(j.value(QStringLiteral("refreshToken")).toString().isEmpty());
}

TEST_F(IdentityServiceTest, RefreshAnswersMemberForMember) {
    const QString refreshToken =
        signIn(kAda.email, kAda.password).json.value(QStringLiteral("refreshToken")).toString();
    const Answer a = refreshForm(QUrl::toPercentEncoding(refreshToken));
    ASSERT_EQ(a.status, 200);
    const QJsonObject& j = a.json;
    // Here every member is a text, the lifetime included, and the names are written with
    // underscores, unlike the sign-in answer's.
    for (const char* member : {"access_token", "expires_in", "token_type", "refresh_token",
                               "id_token", "user_id", "project_id"}) {
        EXPECT_TRUE(j.value(QLatin1String(member)).isString()) << member;
    }
    EXPECT_EQ(j.value(QStringLiteral("expires_in")).toString(), QStringLiteral("3600"));
    EXPECT_EQ(j.value(QStringLiteral("token_type")).toString(), QStringLiteral("Bearer"));
    // The refresh token sent comes back unchanged, while the new id token must lead to the same
    // user.
    EXPECT_EQ(j.value(QStringLiteral("refresh_token")).toString(), refreshToken);
    EXPECT_EQ(j.value(QStringLiteral("user_id")).toString(), kAda.uid);
    EXPECT_EQ(service_->uidForIdToken(j.value(QStringLiteral("id_token")).toString()), kAda.uid);

    // Sent without form encoding, the token's '+' reads as a blank.
    EXPECT_EQ(errorMessage(refreshForm(refreshToken.toLatin1())),
              QStringLiteral("INVALID_REFRESH_TOKEN"));
}

// Runs each bad request from a table and checks that the HTTP status is repeated as `code` in the
// body, next to a text `message`. A null `message` in a case means that only the presence of a
// text is checked.
TEST_F(IdentityServiceTest, ErrorsAnswerInTheServiceShape) {
    struct Case {
        const char* name;
        std::function<Answer()> call;
        int status;
        const char* message;
    };
    // Each sign-in case differs from a good one in a single point. The cases about the key send an
    // empty object and still hear about the key, so the service must judge the key before the
    // body's members.
    const Case cases[] = {
        {"wrong password", [&] { return signIn(kAda.email, QStringLiteral("nope")); }, 400,
         "INVALID_PASSWORD"},
        {"unknown e-mail", [&] { return signIn(QStringLiteral("x@example.com"), kAda.password); },
         400, "EMAIL_NOT_FOUND"},
        {"no password", [&] { return signIn(kAda.email, QString()); }, 400, "MISSING_PASSWORD"},
        {"no key",
         [&] { return post(IdentityService::kSignInPath, "application/json", "{}", QString()); },
         403, nullptr},
        {"wrong key",
         [&] {
             return post(IdentityService::kSignInPath, "application/json", "{}",
                         QStringLiteral("wrong"));
         },
         400, "API key not valid. Please pass a valid API key."},
        {"unknown refresh token", [&] { return refreshForm("nope"); }, 400,
         "INVALID_REFRESH_TOKEN"},
        {"no refresh token", [&] { return refreshForm(""); }, 400, "MISSING_REFRESH_TOKEN"},
        {"wrong grant type",
         [&] {
             return post(IdentityService::kTokenPath, "application/x-www-form-urlencoded",
                         "grant_type=password");
         },
         400, "INVALID_GRANT_TYPE"},
        {"reset for an unknown address",
         [&] {
             return post(IdentityService::kResetPath, "application/json",
                         R"({"requestType":"PASSWORD_RESET","email":"x@example.com"})");
         },
         400, "EMAIL_NOT_FOUND"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Answer a = c.call();
        EXPECT_EQ(a.status, c.status);
        const QJsonObject error = a.json.value(QStringLiteral("error")).toObject();
        EXPECT_EQ(error.value(QStringLiteral("code")).toInt(), c.status);
        ASSERT_TRUE(error.value(QStringLiteral("message")).isString());
        if (c.message) {
            EXPECT_EQ(error.value(QStringLiteral("message")).toString(), QLatin1String(c.message));
        }
    }
}

TEST_F(IdentityServiceTest, PasswordResetIsRecorded) {
    const Answer a = post(IdentityService::kResetPath, "application/json",
                          R"({"requestType":"PASSWORD_RESET","email":"ada@example.com"})");
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(a.json.value(QStringLiteral("kind")).toString(),
              QStringLiteral("identitytoolkit#GetOobConfirmationCodeResponse"));
    EXPECT_EQ(a.json.value(QStringLiteral("email")).toString(), kAda.email);
    // The whole list is compared, so a reset recorded twice or for another address fails too.
    EXPECT_EQ(service_->passwordResetEmails(), QStringList{kAda.email});
}

// Three ways a token leads to no user: it was never issued, its user's sessions were revoked, or
// its lifetime has run out.
TEST_F(IdentityServiceTest, IdTokensStopBeingValid) {
    const QString token =
        signIn(kAda.email, kAda.password).json.value(QStringLiteral("idToken")).toString();
    EXPECT_EQ(service_->uidForIdToken(QStringLiteral("forged")), std::nullopt);
    ASSERT_EQ(service_->uidForIdToken(token), kAda.uid);
    service_->revokeSessions(kAda.uid);
    EXPECT_EQ(service_->uidForIdToken(token), std::nullopt);

    IdentityService::Options o;
    // With a lifetime of 0 the token is over at the moment it is issued, so no waiting is needed,
    // while the sign-in itself still answers.
    o.tokenLifetimeSec = 0;
    start(o);
    const Answer a = signIn(kAda.email, kAda.password);
    EXPECT_EQ(a.json.value(QStringLiteral("expiresIn")).toString(), QStringLiteral("0"));
    EXPECT_EQ(service_->uidForIdToken(a.json.value(QStringLiteral("idToken")).toString()),
              std::nullopt);
}

// The two switches last differently: a failure status holds until it is set back to 0, a canned
// reply is used up by one request.
TEST_F(IdentityServiceTest, FaultSwitches) {
    service_->setFailureStatus(503);
    const Answer down = signIn(kAda.email, kAda.password);
    EXPECT_EQ(down.status, 503);
    EXPECT_FALSE(errorMessage(down).isEmpty());
    service_->setFailureStatus(0);

    service_->replyNextWith(200, "not json", "text/plain");
    const Answer canned = signIn(kAda.email, kAda.password);
    EXPECT_EQ(canned.status, 200);
    EXPECT_EQ(canned.contentType, "text/plain");
    EXPECT_EQ(signIn(kAda.email, kAda.password).status, 200);
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora
