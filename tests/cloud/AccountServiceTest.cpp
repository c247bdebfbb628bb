/*
 * Exercises AccountService, which reads a user's profile and requests password resets, against
 * identity and document services running on loopback. The fixture starts those services, writes
 * their addresses to a settings file, reads the endpoints back from it and builds an identity
 * client with them. Helpers turn the asynchronous calls into blocking ones, and tests then compare
 * both the answer and the requests the services recorded. The tests for profileUrl() and
 * InternetTime::parse() need no service at all.
 */
#include "cloud/AccountService.h"

#include "CloudTestSupport.h"
#include "cloud/FirebaseRESTAuth.h"
#include "cloud/InternetTime.h"
#include "cloud/SecretStore.h"
#include "cloud/ServiceEndpoints.h"
#include "devstack/DevStack.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QSettings>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

namespace velmora {
namespace {
namespace VELMORA_UNITY_ID {

using namespace Qt::StringLiterals;
using test::waitFor;
using Error = AccountService::Error;
using FetchResult = AccountService::FetchResult;
using ResetResult = AccountService::ResetResult;

constexpr int kWaitMs = 30'000;

QDateTime utc(int y, int mo, int d, int h, int mi, int s = 0, int ms = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

QJsonObject str(const QString& value) { return {{u"stringValue"_s, value}}; }

// The whole stand-in stack on free loopback ports with the demo account, and
// an identity client of the test's own whose clock the test moves.
class AccountServiceTest : public ::testing::Test {
protected:
    void SetUp() override { start({}); }

    // Apart from SetUp() so that a test can start again with other options. The stack has to run
    // before its settings are written, since they carry its ports, and the client needs the
    // endpoints read from them. A failed ASSERT leaves just this function, not the test that
    // called it.
    void start(DevStack::Options o) {
        ASSERT_TRUE(dir_.isValid());
        stack_ = std::make_unique<DevStack>(o);
        QString error;
        ASSERT_TRUE(stack_->start(&error)) << qPrintable(error);
        const QString ini = dir_.filePath(u"install.ini"_s);
        ASSERT_TRUE(stack_->writeInstallSettings(ini));
        endpoints_ = ServiceEndpoints::fromSettings(QSettings(ini, QSettings::IniFormat));
        defaults_ = std::make_unique<QSettings>(dir_.filePath(u"defaults.ini"_s),
                                                QSettings::IniFormat);
        FirebaseRESTAuth::Options a;
        a.endpoints = endpoints_;
        // A random name per client keeps stored secrets of one test from turning up in another or
        // in a parallel run.
        a.secretService = u"VelmoraAccountTest-"_s + QUuid::createUuid().toString();
        a.userDefaults = defaults_.get();
        // The lambda reads clockMs_ at each call, so a test moves the client's time by changing
        // the member.
        a.clock = [this] { return clockMs_; };
        auth_ = std::make_unique<FirebaseRESTAuth>(a);
        auth_->setPersistSession(false);
        ASSERT_TRUE(waitFor([&] { return auth_->isLoaded(); }, kWaitMs));
    }

    // The client goes first, and the shared network is drained while stack_ is still there to
    // answer what is on its way.
    void TearDown() override {
        auth_.reset();
        test::drainSharedNetwork();
    }

    void signIn() {
        // The outer optional tells whether an answer came, the inner one holds the error. A
        // successful sign-in is therefore an outcome that is set but contains nothing.
        std::optional<std::optional<FirebaseRESTAuth::AuthError>> outcome;
        auth_->signIn(stack_->options().email, stack_->options().password,
                      [&](const auto& e) { outcome = e; });
        ASSERT_TRUE(waitFor([&] { return outcome.has_value(); }, kWaitMs));
        ASSERT_FALSE(*outcome) << qPrintable((*outcome)->description());
    }

    // Blocks until the answer is in, and also checks that the callback does not run inside the
    // call. If the wait times out, the local context is destroyed on return, so a late answer
    // cannot write to the dead result; the caller then gets an empty FetchResult.
    FetchResult fetch() {
        std::optional<FetchResult> result;
        QObject context;
        AccountService::fetch(*auth_, &context, [&](const FetchResult& r) { result = r; });
        EXPECT_FALSE(result) << "answered inside the call";
        EXPECT_TRUE(waitFor([&] { return result.has_value(); }, kWaitMs));
        return result.value_or(FetchResult{});
    }

    ResetResult reset(const ServiceEndpoints& endpoints, const QString& email) {
        std::optional<ResetResult> result;
        QObject context;
        AccountService::sendPasswordReset(endpoints, email, &context,
                                          [&](const ResetResult& r) { result = r; });
        EXPECT_TRUE(waitFor([&] { return result.has_value(); }, kWaitMs));
        return result.value_or(ResetResult{});
    }

    QString profilePath() const { return stack_->cloud().profilePath(stack_->options().uid); }

    // Members are destroyed in reverse order. auth_ holds a plain pointer to the settings in
    // defaults_, so it has to stay declared after it.
    QTemporaryDir dir_;
    std::unique_ptr<DevStack> stack_;
    ServiceEndpoints endpoints_;
    std::unique_ptr<QSettings> defaults_;
    std::unique_ptr<FirebaseRESTAuth> auth_;
    // Taken once when the fixture is built; it stands still until a test adds to it.
    qint64 clockMs_ = QDateTime::currentMSecsSinceEpoch();
};

// Without a sign-in the error comes from the client side alone: neither the document service nor
// the token path sees a request.
TEST_F(AccountServiceTest, WithoutUserIdSendsNothing) {
    const FetchResult r = fetch();
    ASSERT_TRUE(r.error);
    EXPECT_EQ(*r.error, (Error{u"acct"_s, 1, u"Not signed in."_s}));
    EXPECT_TRUE(stack_->cloud().requests().isEmpty());
    EXPECT_EQ(stack_->identity().requestCount(QString::fromLatin1(IdentityService::kTokenPath)), 0);
}

TEST_F(AccountServiceTest, ReadsTheDemoProfileWithTheSessionToken) {
    signIn();
    const FetchResult r = fetch();
    ASSERT_TRUE(r.ok()) << qPrintable(r.error->description);
    EXPECT_EQ(*r.info, (AccountInfo{u"demo-user"_s, utc(2025, 1, 6, 14, 30), u"Demo Trader"_s}));
    const QList<CloudServices::Request> sent = stack_->cloud().requestsTo(profilePath());
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].method, u"GET"_s);
    EXPECT_TRUE(sent[0].authorization.startsWith("Bearer "));
    // The token of the sign-in is still good: no refresh.
    EXPECT_EQ(stack_->identity().requestCount(QString::fromLatin1(IdentityService::kTokenPath)), 0);
}

// Runs one signed-in client through many replies. Status and overall shape decide between error
// and success; a member of the wrong kind is no error and is just left out. Name parts that are
// missing or empty are skipped and the rest joined with one space. Times are converted to UTC, so
// 16:30:05+02:00 becomes 14:30:05, and fractions are cut to milliseconds, so .123456 becomes 123.
TEST_F(AccountServiceTest, RepliesAndProfileShapes) {
    struct Case {
        const char* name;
        std::optional<CloudServices::RawReply> raw;  // else the typed fields below
        QJsonObject fields;
        std::optional<Error> error;
        std::optional<QString> fullName;
        std::optional<QDateTime> memberSince;
    };
    const QJsonObject created{{u"timestampValue"_s, u"2025-01-06T14:30:00Z"_s}};
    const auto stamp = [](const QJsonValue& v) { return QJsonObject{{u"timestampValue"_s, v}}; };
    const QByteArray notJson = "<html>oops</html>";
    // The expected error comes from parsing the same bytes with Qt here, so the test does not
    // depend on the code or wording Qt uses for it.
    QJsonParseError parseError;
    (void)QJsonDocument::fromJson(notJson, &parseError);
    const Case cases[] = {
        {"404", CloudServices::RawReply(404, R"({"error":{"code":404}})"), {},
         Error{u"acct"_s, 404, u"Firestore HTTP 404"_s}, {}, {}},
        {"500 without body", CloudServices::RawReply(500, {}), {},
         Error{u"acct"_s, 500, u"Firestore HTTP 500"_s}, {}, {}},
        {"any 2xx with fields", CloudServices::RawReply(203, R"({"fields":{}})"), {}, {}, {}, {}},
        {"empty object", CloudServices::RawReply(200, "{}"), {},
         Error{u"acct"_s, 2, u"Malformed Firestore response."_s}, {}, {}},
        {"fields not an object", CloudServices::RawReply(200, R"({"fields":[1]})"), {},
         Error{u"acct"_s, 2, u"Malformed Firestore response."_s}, {}, {}},
        {"top level an array", CloudServices::RawReply(200, R"([{"fields":{}}])"), {},
         Error{u"acct"_s, 2, u"Malformed Firestore response."_s}, {}, {}},
        {"not json", CloudServices::RawReply(200, notJson, "text/html"), {},
         Error{u"json"_s, int(parseError.error), parseError.errorString()}, {}, {}},
        {"first name only", {}, {{u"firstName"_s, str(u"Ada"_s)}}, {}, u"Ada"_s, {}},
        {"last name only", {}, {{u"lastName"_s, str(u"Lovelace"_s)}}, {}, u"Lovelace"_s, {}},
        {"both empty", {}, {{u"firstName"_s, str({})}, {u"lastName"_s, str({})}}, {}, {}, {}},
        {"first name of another kind", {},
         {{u"firstName"_s, QJsonObject{{u"integerValue"_s, u"7"_s}}},
          {u"lastName"_s, str(u"Lovelace"_s)}},
         {}, u"Lovelace"_s, {}},
        {"name not typed", {}, {{u"firstName"_s, u"Ada"_s}}, {}, {}, {}},
        {"time with fraction", {}, {{u"accountCreatedAt"_s, stamp(u"2025-01-06T14:30:00.123456Z"_s)}},
         {}, {}, utc(2025, 1, 6, 14, 30, 0, 123)},
        {"time with offset", {}, {{u"accountCreatedAt"_s, stamp(u"2025-01-06T16:30:05+02:00"_s)}},
         {}, {}, utc(2025, 1, 6, 14, 30, 5)},
        {"time without zone", {}, {{u"accountCreatedAt"_s, stamp(u"2025-01-06T14:30:00"_s)}}, {}, {}, {}},
        {"date only", {}, {{u"accountCreatedAt"_s, stamp(u"2025-01-06"_s)}}, {}, {}, {}},
        {"integer kind", {},
         {{u"accountCreatedAt"_s, QJsonObject{{u"integerValue"_s, u"1736173800"_s}}}}, {}, {}, {}},
        {"timestamp not a string", {}, {{u"accountCreatedAt"_s, stamp(1736173800)}}, {}, {}, {}},
        {"everything", {},
         {{u"firstName"_s, str(u"Ada"_s)}, {u"lastName"_s, str(u"Lovelace"_s)},
          {u"accountCreatedAt"_s, created}, {u"email"_s, str(u"x@y"_s)}},
         {}, u"Ada Lovelace"_s, utc(2025, 1, 6, 14, 30)},
    };
    signIn();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.raw) {
            stack_->cloud().setRawReply(profilePath(), *c.raw);
        } else {
            // A raw reply set by an earlier case would otherwise still answer for this path and
            // hide the profile fields.
            stack_->cloud().clearRawReply(profilePath());
            stack_->cloud().setProfile(stack_->options().uid, c.fields);
        }
        const FetchResult r = fetch();
        if (c.error) {
            ASSERT_TRUE(r.error);
            EXPECT_EQ(*r.error, *c.error);
            EXPECT_FALSE(r.info);
            continue;
        }
        ASSERT_TRUE(r.ok()) << qPrintable(r.error->description);
        EXPECT_EQ(r.info->uid, stack_->options().uid);
        EXPECT_EQ(r.info->fullName, c.fullName);
        EXPECT_EQ(r.info->memberSince, c.memberSince);
    }
}

// Adds one hour, 3,600,000 ms. The next fetch has to make exactly one token request and then send
// a different Authorization header than before.
TEST_F(AccountServiceTest, ExpiredTokenIsRefreshedFirst) {
    signIn();
    ASSERT_TRUE(fetch().ok());
    const QByteArray first = stack_->cloud().requestsTo(profilePath()).last().authorization;
    // Past the held token's expiry on the client's clock.
    clockMs_ += 3'600'000;
    const FetchResult r = fetch();
    ASSERT_TRUE(r.ok()) << qPrintable(r.error->description);
    EXPECT_EQ(stack_->identity().requestCount(QString::fromLatin1(IdentityService::kTokenPath)), 1);
    const QByteArray second = stack_->cloud().requestsTo(profilePath()).last().authorization;
    EXPECT_NE(first, second);
}

TEST_F(AccountServiceTest, FailingRefreshEndsTheFetch) {
    signIn();
    clockMs_ += 3'600'000;
    // Set after signIn(), which needs the identity service to work. The refresh then fails, its
    // error is passed on, and no profile request is sent.
    stack_->identity().setFailureStatus(503);
    const FetchResult r = fetch();
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->domain, u"auth"_s);
    EXPECT_TRUE(r.error->description.startsWith(u"Auth error (503): "_s))
        << qPrintable(r.error->description);
    EXPECT_TRUE(stack_->cloud().requestsTo(profilePath()).isEmpty());
}

// The id must stay a single path segment whatever it contains. A bare "/" would address another
// document, "?" would start a query and "#" a fragment, so they become %2F, %3F and %23. "%"
// itself becomes %25, or an id that looks escaped would be read as something else. Without a
// documents endpoint there is no URL.
TEST(AccountServiceUrl, UserIdIsOnePathSegment) {
    ServiceEndpoints e;
    e.documentsEndpoint = u"https://db.example.com"_s;
    e.projectId = u"proj"_s;
    const QString prefix = u"/v1/projects/proj/databases/(default)/documents/users/"_s;
    struct Case {
        QString uid;
        QString encodedPath;
    };
    const Case cases[] = {
        {u"demo-user"_s, prefix + u"demo-user"_s},
        {u"Xy9_AbC0"_s, prefix + u"Xy9_AbC0"_s},
        {u"team/other"_s, prefix + u"team%2Fother"_s},
        {u"../../admin"_s, prefix + u"..%2F..%2Fadmin"_s},
        {u"a?b#c"_s, prefix + u"a%3Fb%23c"_s},
        {u"a b%"_s, prefix + u"a%20b%25"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qPrintable(c.uid));
        const std::optional<QUrl> url = AccountService::profileUrl(e, c.uid);
        ASSERT_TRUE(url);
        EXPECT_EQ(url->host(), u"db.example.com"_s);
        // The fully encoded form is needed here: in the decoded one an escaped slash and a real
        // one look the same.
        EXPECT_EQ(url->path(QUrl::FullyEncoded), c.encodedPath);
        EXPECT_FALSE(url->hasQuery());
        EXPECT_FALSE(url->hasFragment());
    }
    e.documentsEndpoint.clear();
    EXPECT_FALSE(AccountService::profileUrl(e, u"demo-user"_s));
}

// Accepts date, "T", time with seconds, an optional fraction and a zone, with nothing before it.
// Offsets are subtracted: 00:35:09+10:30 on the 8th is 14:05:09 UTC on the 7th. Digits beyond
// milliseconds are cut. A missing zone, an offset without colon, a fraction without digits and
// impossible values such as February 30 or hour 24 give no value.
TEST(InternetTimeTest, TakesOnlyTheFullInternetForm) {
    struct Case {
        const char* text;
        std::optional<QDateTime> at;
    };
    const Case cases[] = {
        {"2026-03-07T14:05:09Z", utc(2026, 3, 7, 14, 5, 9)},
        {"2026-03-07T14:05:09.123Z", utc(2026, 3, 7, 14, 5, 9, 123)},
        {"2026-03-07T14:05:09.5Z", utc(2026, 3, 7, 14, 5, 9, 500)},
        {"2026-03-07T14:05:09.123456789Z", utc(2026, 3, 7, 14, 5, 9, 123)},
        {"2026-03-07T09:05:09-05:00", utc(2026, 3, 7, 14, 5, 9)},
        {"2026-03-08T00:35:09+10:30", utc(2026, 3, 7, 14, 5, 9)},
        {"2026-03-07T14:05:09", std::nullopt},
        {"2026-03-07", std::nullopt},
        {"07.03.2026", std::nullopt},
        {"2026-03-07 14:05:09Z", std::nullopt},
        {"2026-03-07T14:05Z", std::nullopt},
        {"2026-03-07T14:05:09+0200", std::nullopt},
        {"2026-03-07T14:05:09.Z", std::nullopt},
        {"2026-02-30T14:05:09Z", std::nullopt},
        {"2026-03-07T24:05:09Z", std::nullopt},
        {"2026-03-07T14:05:09+24:00", std::nullopt},
        {"", std::nullopt},
        {" 2026-03-07T14:05:09Z", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(InternetTime::parse(QString::fromUtf8(c.text)), c.at);
    }
}

TEST_F(AccountServiceTest, UserIdWithReservedCharactersReadsItsOwnProfile) {
    // An id with "?" sent unescaped would address "users/demo" with a query.
    DevStack::Options o;
    o.uid = u"demo?team"_s;
    // SetUp() has already built a stack and a client. The client must go before start() replaces
    // the settings object it points to, and the network is drained before the old stack stops.
    auth_.reset();
    test::drainSharedNetwork();
    stack_.reset();
    start(o);
    signIn();
    ASSERT_EQ(auth_->localId(), o.uid);
    const FetchResult r = fetch();
    ASSERT_TRUE(r.ok()) << qPrintable(r.error->description);
    EXPECT_EQ(r.info->uid, o.uid);
    EXPECT_EQ(r.info->fullName, u"Demo Trader"_s);
}

// Each call sends exactly one request, even for an empty address; refusing it is left to the
// service, and its 400 comes back as the error. Counts add up over the cases, so each is compared
// with the count before it.
TEST_F(AccountServiceTest, PasswordResetRequests) {
    struct Case {
        const char* name;
        QString email;
        std::optional<Error> error;
    };
    const Case cases[] = {
        {"known address", stack_->options().email, std::nullopt},
        {"unknown address", u"nobody@example.com"_s, Error{u"acct"_s, 400, u"HTTP 400"_s}},
        {"empty address sent as it is", QString(), Error{u"acct"_s, 400, u"HTTP 400"_s}},
    };
    const QString resetPath = QString::fromLatin1(IdentityService::kResetPath);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = stack_->identity().requestCount(resetPath);
        const ResetResult r = reset(endpoints_, c.email);
        EXPECT_EQ(r.error, c.error);
        ASSERT_EQ(stack_->identity().requestCount(resetPath), before + 1);
        const IdentityService::Request sent = stack_->identity().requests().last();
        EXPECT_EQ(sent.path, resetPath);
        EXPECT_EQ(sent.key, endpoints_.apiKey);
        EXPECT_EQ(sent.contentType, "application/json");
        // Compared as parsed objects, so the order of the keys in the body does not matter.
        EXPECT_EQ(QJsonDocument::fromJson(sent.body).object(),
                  (QJsonObject{{u"requestType"_s, u"PASSWORD_RESET"_s}, {u"email"_s, c.email}}));
    }
    EXPECT_EQ(stack_->identity().passwordResetEmails(), QStringList{stack_->options().email});
}

// The port refuses connections, so no HTTP status exists and the error is of the "network" domain.
// Its text is a fixed sentence that carries neither the key nor the host of the endpoints.
TEST_F(AccountServiceTest, TransportFailureNamesNoAddress) {
    test::RefusingPort refusing;
    ServiceEndpoints e = endpoints_;
    e.identityEndpoint = u"http://127.0.0.1:"_s + QString::number(refusing.port());
    e.apiKey = u"secret-key-123"_s;
    const ResetResult r = reset(e, stack_->options().email);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->domain, u"network"_s);
    EXPECT_EQ(r.error->description, u"Could not connect to the service."_s);
    EXPECT_FALSE(r.error->description.contains(u"secret-key-123"_s));
    EXPECT_FALSE(r.error->description.contains(u"127.0.0.1"_s));
}

// The context dies before the event loop runs again, so both calls are still open at that point
// and neither callback may run afterwards. The counters live outside the block, so a callback that
// did run would be counted rather than write to a dead variable.
TEST_F(AccountServiceTest, AnswersAreDroppedOnceTheContextIsGone) {
    signIn();
    int fetched = 0;
    int resets = 0;
    {
        QObject context;
        AccountService::fetch(*auth_, &context, [&](const FetchResult&) { ++fetched; });
        AccountService::sendPasswordReset(endpoints_, stack_->options().email, &context,
                                          [&](const ResetResult&) { ++resets; });
    }
    // The reset already on its way still reaches the service.
    ASSERT_TRUE(waitFor([&] { return !stack_->identity().passwordResetEmails().isEmpty(); },
                        kWaitMs));
    // The service records the reset before its answer has travelled back; this leaves time for
    // late answers to arrive and be counted.
    QTest::qWait(50);
    EXPECT_EQ(fetched, 0);
    EXPECT_EQ(resets, 0);
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora
