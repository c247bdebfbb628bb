// Sign-in, refresh and the token rule against the stand-in identity service.

#include "AuthTestSupport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>
#include <vector>

namespace velmora::test {
namespace {
namespace VELMORA_UNITY_ID {

const QString kSignInPath = QLatin1String(IdentityService::kSignInPath);
const QString kTokenPath = QLatin1String(IdentityService::kTokenPath);

TEST_F(AuthTest, SignInStartsASessionWithAValidToken) {
    auto client = makeClient();
    // Without this check a session left in storage would make the hasSession() expectation below
    // pass for the wrong reason.
    ASSERT_FALSE(client->hasSession());
    ASSERT_EQ(signIn(*client, kAda), std::nullopt);

    EXPECT_TRUE(client->hasSession());
    EXPECT_EQ(client->email(), kAda.email);
    EXPECT_EQ(client->localId(), kAda.uid);

    // Asked before the token requests are counted, so a needless refresh would show up in the
    // count.
    const TokenOutcome token = validIdToken(*client);
    ASSERT_TRUE(token.ok());
    EXPECT_EQ(service_->uidForIdToken(token.idToken), kAda.uid);
    // The token came with the sign-in; no refresh was needed.
    EXPECT_EQ(service_->requestCount(kTokenPath), 0);

    const auto requests = service_->requests();
    // An ASSERT, because requests[0] below must not be reached with an empty list.
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].path, kSignInPath);
    EXPECT_EQ(requests[0].key, service_->apiKey());
    EXPECT_EQ(requests[0].contentType, "application/json");
    const QJsonObject body = QJsonDocument::fromJson(requests[0].body).object();
    EXPECT_EQ(body.value(QStringLiteral("email")).toString(), kAda.email);
    EXPECT_EQ(body.value(QStringLiteral("password")).toString(), kAda.password);
    // Compared as a JSON value, so the string "true" or a missing field fails as well as false.
    EXPECT_EQ(body.value(QStringLiteral("returnSecureToken")), QJsonValue(true));
}

TEST_F(AuthTest, ApiKeyWithReservedCharactersArrivesWhole) {
    IdentityService::Options o;
    // Each of these characters changes the query if sent raw: '&' ends the value, '#' starts the
    // fragment, and '+' may be read as a blank. Unencoded, the key would arrive cut off at "k+y",
    // followed by a second key "other".
    o.apiKey = QStringLiteral("k+y&key=other#frag/ü");
    startService(o);
    auto client = makeClient();
    ASSERT_EQ(signIn(*client, kAda), std::nullopt);
    // value(0) yields a default request when none arrived, so the test fails on the comparison
    // instead of reading past the end.
    EXPECT_EQ(service_->requests().value(0).key, o.apiKey);
}

// One row of the table below. The status also picks the password: a non-zero one queues a canned
// reply and sends the right password, while 0 queues nothing and sends a wrong one, leaving body
// unused.
struct FailedSignInCase {
    const char* name;
    int status;  // 0: the stand-in's own answer to a wrong password
    QByteArray body;
    AuthError::Kind kind;
    const char* description;  // empty: not checked
};

// One client signed in as kAda goes through all the rows while kBob tries to sign in. Anything a
// failed attempt overwrites therefore shows as a changed value, and damage from one row is not
// hidden by a fresh client.
TEST_F(AuthTest, FailedSignInLeavesThePreviousSessionUntouched) {
    // The rows fall into three groups. An error status gives http, with the service's message or
    // "request failed" when none can be read; a 200 whose JSON lacks a usable field gives
    // malformed; a 200 that is not JSON gives unreadable. The malformed rows with an object body
    // each spoil one required field: expiresIn must be a string of digits, so both the number 3600
    // and " 3600" are refused.
    const FailedSignInCase cases[] = {
        {"wrong password", 0, {}, AuthError::Kind::http, "Auth error (400): INVALID_PASSWORD"},
        {"empty error body", 400, {}, AuthError::Kind::http, "Auth error (400): request failed"},
        {"error body not JSON", 502, "<html>Bad gateway</html>", AuthError::Kind::http,
         "Auth error (502): request failed"},
        {"error without message", 403, R"({"error":{"code":403}})", AuthError::Kind::http,
         "Auth error (403): request failed"},
        {"expiresIn as a number", 200,
         R"({"idToken":"i","refreshToken":"r","expiresIn":3600,"localId":"x"})",
         AuthError::Kind::malformed, "Unexpected auth response."},
        {"expiresIn with a leading blank", 200,
         R"({"idToken":"i","refreshToken":"r","expiresIn":" 3600"})", AuthError::Kind::malformed,
         "Unexpected auth response."},
        {"no idToken", 200, R"({"refreshToken":"r","expiresIn":"3600"})",
         AuthError::Kind::malformed, "Unexpected auth response."},
        {"empty refreshToken", 200, R"({"idToken":"i","refreshToken":"","expiresIn":"3600"})",
         AuthError::Kind::malformed, "Unexpected auth response."},
        {"top level an array", 200, R"([1,2])", AuthError::Kind::malformed,
         "Unexpected auth response."},
        {"body not JSON", 200, "idToken=i", AuthError::Kind::unreadable, ""},
    };

    auto client = makeClient();
    ASSERT_EQ(signIn(*client, kAda), std::nullopt);
    const QString token = validIdToken(*client).idToken;
    const QString stored = storedRefreshToken();
    // An empty value here would also equal a secret that had vanished, and the comparison in the
    // loop would prove nothing.
    ASSERT_FALSE(stored.isEmpty());

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.status != 0) service_->replyNextWith(c.status, c.body);
        const auto error =
            signIn(*client, kBob.email, c.status ? kBob.password : QStringLiteral("x"));
        // The error is dereferenced next, so an unexpected success has to stop the test here.
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->kind(), c.kind);
        if (*c.description) {
            EXPECT_EQ(error->description(), QLatin1String(c.description));
        }

        EXPECT_EQ(client->email(), kAda.email);
        EXPECT_EQ(client->localId(), kAda.uid);
        // The clock has not moved, so an intact session answers with the token it already holds; a
        // replaced or dropped one gives another token or an error.
        EXPECT_EQ(validIdToken(*client).idToken, token);
        // Storage is checked apart from memory: a token overwritten only there would surface at
        // the next start, not in this client.
        EXPECT_EQ(readSecret().value, stored);
        EXPECT_EQ(defaultsValue(FirebaseRESTAuth::kEmailKey).toString(), kAda.email);
    }
}

TEST_F(AuthTest, SignInReplyWithoutLocalIdDropsThePreviousUserId) {
    auto client = makeClient();
    ASSERT_EQ(signIn(*client, kAda), std::nullopt);
    service_->replyNextWith(200, R"({"idToken":"id-2","refreshToken":"rt-2","expiresIn":"3600"})");
    ASSERT_EQ(signIn(*client, kBob), std::nullopt);
    // Keeping the old value would pair kBob's email with kAda's user id, so a missing localId has
    // to clear it.
    EXPECT_EQ(client->localId(), std::nullopt);
    EXPECT_EQ(client->email(), kBob.email);  // the address typed, not the reply's
}

TEST_F(AuthTest, RefreshWithoutASessionSendsNothing) {
    auto client = makeClient();
    // Both calls finish while the braced list is being built, before the loop body first runs. The
    // check after the loop therefore covers the two of them.
    for (const TokenOutcome& outcome : {refresh(*client), validIdToken(*client)}) {
        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.error->kind(), AuthError::Kind::notSignedIn);
        EXPECT_EQ(outcome.error->description(), QStringLiteral("Not signed in."));
    }
    EXPECT_TRUE(service_->requests().isEmpty());
}

TEST_F(AuthTest, RefreshSendsTheTokenFormEncoded) {
    auto client = makeClient();
    ASSERT_EQ(signIn(*client, kAda), std::nullopt);
    const TokenOutcome outcome = refresh(*client);
    // The stand-in's refresh tokens hold '+', '/' and '=', which a form
    // reader would misread unless encoded.
    ASSERT_TRUE(outcome.ok()) << outcome.error->description().toStdString();
    EXPECT_EQ(service_->uidForIdToken(outcome.idToken), kAda.uid);

    const auto requests = service_->requests();
    // The first request is the sign-in and the second the refresh, hence index 1 below.
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[1].path, kTokenPath);
    EXPECT_EQ(requests[1].contentType, "application/x-www-form-urlencoded");
    // "%2B" and "%2F" stand for '+' and '/', so the token sent begins "AMf+v/". Only the start of
    // the body is compared.
    EXPECT_TRUE(requests[1].body.startsWith("grant_type=refresh_token&refresh_token=AMf%2Bv%2F"))
        << requests[1].body.constData();
}

TEST_F(AuthTest, RefreshReplyWithoutUserIdKeepsTheUserId) {
    auto client = makeClient();
    ASSERT_EQ(signIn(*client, kAda), std::nullopt);
    // Refresh replies use snake_case names (id_token, expires_in), unlike the camelCase of sign-in
    // replies. This one has no user id.
    service_->replyNextWith(200, R"({"id_token":"id-2","refresh_token":"rt-2","expires_in":"60"})");
    const TokenOutcome outcome = refresh(*client);
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(outcome.idToken, QStringLiteral("id-2"));
    // The opposite of the rule for sign-in: a refresh continues the same session, so a missing
    // user id means unchanged, not unknown.
    EXPECT_EQ(client->localId(), kAda.uid);
    EXPECT_EQ(client->email(), kAda.email);
}

TEST_F(AuthTest, ValidIdTokenAnswersFromTheTokenUntilAMinuteBeforeItsEnd) {
    auto client = makeClient();
    ASSERT_EQ(signIn(*client, kAda), std::nullopt);  // "expiresIn": "3600"
    const QString first = validIdToken(*client).idToken;
    ASSERT_FALSE(first.isEmpty());

    // A lifetime of 3600 s is 3,600,000 ms; less the 60,000 ms margin, that leaves 3,540,000. This
    // is the last millisecond at which the held token is still handed out.
    clockMs_ += 3539'999;
    EXPECT_EQ(validIdToken(*client).idToken, first);
    EXPECT_EQ(service_->requestCount(kTokenPath), 0);

    // Now exactly 3,540,000 ms after the sign-in: the boundary itself already counts as too late,
    // so a refresh is sent.
    clockMs_ += 1;
    const TokenOutcome renewed = validIdToken(*client);
    ASSERT_TRUE(renewed.ok());
    EXPECT_NE(renewed.idToken, first);
    EXPECT_EQ(service_->requestCount(kTokenPath), 1);
    // The new lifetime counts from the refresh.
    clockMs_ += 3539'999;
    // 7,079,999 ms have passed since the sign-in, so an expiry still measured from there would
    // cause a second refresh.
    EXPECT_EQ(validIdToken(*client).idToken, renewed.idToken);
    EXPECT_EQ(service_->requestCount(kTokenPath), 1);
}

TEST_F(AuthTest, ConcurrentCallersShareOneRefresh) {
    auto client = makeClient();
    ASSERT_EQ(signIn(*client, kAda), std::nullopt);
    // The whole lifetime has passed, so none of the calls below can be answered from the held
    // token.
    clockMs_ += 3600'000;

    std::vector<TokenOutcome> outcomes;
    for (int i = 0; i < 10; ++i) {
        // Nothing in this loop returns to the event loop, so the later callers ask while the first
        // one's refresh is still unanswered and have to join it.
        client->validIdToken([&](const TokenOutcome& o) { outcomes.push_back(o); });
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return outcomes.size() == 10; }, kWaitMs));
    EXPECT_EQ(service_->requestCount(kTokenPath), 1);
    for (const auto& o : outcomes) {
        ASSERT_TRUE(o.ok());
        EXPECT_EQ(o.idToken, outcomes.front().idToken);
    }
    // A caller after the answer gets the same token without another request.
    EXPECT_EQ(validIdToken(*client).idToken, outcomes.front().idToken);
    EXPECT_EQ(service_->requestCount(kTokenPath), 1);
}

TEST_F(AuthTest, SignOutDuringARefreshIsNotUndoneByItsAnswer) {
    auto client = makeClient();
    ASSERT_EQ(signIn(*client, kAda), std::nullopt);
    clockMs_ += 3600'000;
    std::optional<TokenOutcome> outcome;
    client->validIdToken([&](const TokenOutcome& o) { outcome = o; });
    // Runs before the event loop can deliver the answer, so the refresh is still open when the
    // session ends.
    client->signOut();
    // The waiting caller must still be called back; signing out may not leave it without an
    // answer.
    ASSERT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }, kWaitMs));
    ASSERT_FALSE(outcome->ok());
    EXPECT_EQ(outcome->error->kind(), AuthError::Kind::notSignedIn);
    EXPECT_FALSE(client->hasSession());
    EXPECT_EQ(client->email(), std::nullopt);
}

// The service's error body for a refusal with this message.
QByteArray serviceError(int status, const char* message) {
    // The message is pasted in without JSON escaping, so it must not hold quotes or backslashes.
    // The inner "status" text is the same for any message, which leaves the code and the message
    // to tell refusals apart.
    return QByteArray(R"({"error":{"code":)") + QByteArray::number(status) +
           R"(,"message":")" + message + R"(","status":"INVALID_ARGUMENT"}})";
}

// What a failed refresh does to the session: only the service's refusal of the
// refresh token or of its user ends it.
TEST_F(AuthTest, RefreshFailuresKeepTheSessionUnlessTheServiceRefusesIt) {
    // arrange runs after the sign-in and shapes what the service says to the refresh; sessionKept
    // selects which set of checks follows.
    struct Case {
        const char* name;
        std::function<void(IdentityService&)> arrange;
        AuthError::Kind kind;
        bool sessionKept;
        const char* description = "";  // empty: not checked
    };
    // Builds an arrange function for a canned refusal. The inner lambda copies both arguments
    // because it runs long after this call returns; message is kept as a pointer, so it must
    // outlive the table, as string literals do.
    const auto refusal = [](int status, const char* message) {
        return [status, message](IdentityService& s) {
            s.replyNextWith(status, serviceError(status, message));
        };
    };
    // The HTTP status does not decide the outcome, since 400 appears among the kept and the ended
    // sessions. The code in the message does, and it must match whole: "TOKEN_EXPIRED" followed by
    // " : " and an explanation ends the session, while "TOKEN_EXPIRED_LATER" keeps it.
    const Case cases[] = {
        {"service unavailable", [](IdentityService& s) { s.setFailureStatus(503); },
         AuthError::Kind::http, true},
        {"rate limited",
         [](IdentityService& s) { s.replyNextWith(429, R"({"error":{"message":"TOO_MANY"}})"); },
         AuthError::Kind::http, true},
        {"client error without an error body",
         [](IdentityService& s) { s.replyNextWith(400, "<html></html>", "text/html"); },
         AuthError::Kind::http, true},
        {"malformed answer",
         [](IdentityService& s) { s.replyNextWith(200, R"({"id_token":"x"})"); },
         AuthError::Kind::malformed, true},
        {"API key not valid", refusal(400, "API key not valid. Please pass a valid API key."),
         AuthError::Kind::http, true,
         "Auth error (400): API key not valid. Please pass a valid API key."},
        {"caller not allowed", refusal(403, "PERMISSION_DENIED"), AuthError::Kind::http, true},
        {"request refused", refusal(400, "INVALID_GRANT_TYPE"), AuthError::Kind::http, true},
        {"quota", refusal(400, "QUOTA_EXCEEDED : Exceeded quota."), AuthError::Kind::http, true},
        {"a code that only starts like a refusal", refusal(400, "TOKEN_EXPIRED_LATER"),
         AuthError::Kind::http, true},
        {"session revoked", [](IdentityService& s) { s.revokeSessions(kAda.uid); },
         AuthError::Kind::http, false, "Auth error (400): TOKEN_EXPIRED"},
        {"refresh token unknown", refusal(400, "INVALID_REFRESH_TOKEN"), AuthError::Kind::http,
         false},
        {"user disabled", refusal(400, "USER_DISABLED"), AuthError::Kind::http, false},
        {"user deleted", refusal(400, "USER_NOT_FOUND"), AuthError::Kind::http, false},
        {"identity token refused", refusal(400, "INVALID_ID_TOKEN"), AuthError::Kind::http, false},
        {"credential too old", refusal(400, "CREDENTIAL_TOO_OLD_LOGIN_AGAIN"),
         AuthError::Kind::http, false},
        {"code with an explanation", refusal(400, "TOKEN_EXPIRED : The credential is no longer valid."),
         AuthError::Kind::http, false,
         "Auth error (400): TOKEN_EXPIRED : The credential is no longer valid."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh service for each row, so a failure status, an unused canned reply or a
        // revocation does not carry over.
        startService();
        auto client = makeClient();
        ASSERT_EQ(signIn(*client, kAda), std::nullopt);
        const QString stored = storedRefreshToken();
        // Must come after the sign-in, which would otherwise receive the arranged failure itself.
        c.arrange(*service_);
        // Expires the token so that validIdToken() has to ask the service.
        clockMs_ += 3600'000;

        const TokenOutcome outcome = validIdToken(*client);
        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.error->kind(), c.kind);
        if (*c.description) {
            EXPECT_EQ(outcome.error->description(), QLatin1String(c.description));
        }
        EXPECT_EQ(client->hasSession(), c.sessionKept);
        if (c.sessionKept) {
            EXPECT_EQ(client->email(), kAda.email);
            EXPECT_EQ(readSecret().value, stored);
            // Once the service is back, the same session goes on.
            service_->setFailureStatus(0);
            // The token is still expired, so this sends a new refresh. It succeeds in the rows
            // with a canned reply because that reply was used up by the failed attempt.
            EXPECT_TRUE(validIdToken(*client).ok());
        } else {
            // The stored token and email must both go, or the next start would bring back a
            // session the service has refused.
            EXPECT_TRUE(secretGone());
            EXPECT_FALSE(defaultsValue(FirebaseRESTAuth::kEmailKey).isValid());
        }
        // Clears the store in the rows that kept their session, so the next row's client does not
        // start out signed in.
        client->signOut();
        ASSERT_TRUE(secretGone());
    }
}

// An installation with a wrong key (a typo, a key rotated on the service)
// fails every refresh; the remembered session must outlive it.
TEST_F(AuthTest, WrongApiKeyKeepsTheRememberedSession) {
    auto first = makeClient();
    ASSERT_EQ(signIn(*first, kAda), std::nullopt);
    const QString stored = storedRefreshToken();
    ASSERT_FALSE(stored.isEmpty());
    // Destroys the client that signed in, so the next one can have its session only from storage.
    first.reset();

    auto o = options();
    // Only the client's key changes. The service keeps its own, so the refusal is its real answer
    // and not a canned one.
    o.endpoints.apiKey = QStringLiteral("not-the-installed-key");
    auto misconfigured = makeClient(std::move(o));
    ASSERT_TRUE(misconfigured->hasSession());
    // The clock need not move: a restored session has a refresh token but no ID token yet, so the
    // first request for one goes to the service.
    const TokenOutcome outcome = validIdToken(*misconfigured);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error->description(),
              QStringLiteral("Auth error (400): API key not valid. Please pass a valid API key."));
    EXPECT_TRUE(misconfigured->hasSession());
    EXPECT_EQ(misconfigured->email(), kAda.email);
    EXPECT_EQ(defaultsValue(FirebaseRESTAuth::kEmailKey).toString(), kAda.email);
    EXPECT_EQ(readSecret().value, stored);
    misconfigured.reset();

    // With the key put right, the same remembered session goes on.
    auto fixed = makeClient();
    ASSERT_TRUE(fixed->hasSession());
    EXPECT_TRUE(validIdToken(*fixed).ok());
}

// The service's message is shown whole, however long.
TEST_F(AuthTest, LongServiceMessagesAreShownWhole) {
    auto client = makeClient();
    // 16 + 1500 = 1516 characters, so a length limit anywhere below that on the way to the
    // description breaks the comparison.
    const QByteArray message = QByteArray("WEAK_PASSWORD : ") + QByteArray(1500, 'w');
    service_->replyNextWith(400, serviceError(400, message.constData()));
    const auto error = signIn(*client, kAda);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->description(),
              QStringLiteral("Auth error (400): ") + QString::fromLatin1(message));
}

TEST_F(AuthTest, ServiceDownKeepsTheSessionAndSaysSoWithoutAddressOrToken) {
    auto client = makeClient();
    ASSERT_EQ(signIn(*client, kAda), std::nullopt);
    const QString stored = storedRefreshToken();
    const QString oldToken = validIdToken(*client).idToken;

    // The connection is now refused, which gives a network error without waiting for a timeout.
    service_.reset();  // nothing listens on the port any more
    clockMs_ += 3600'000;
    const TokenOutcome outcome = validIdToken(*client);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error->kind(), AuthError::Kind::network);
    const QString text = outcome.error->description();
    EXPECT_FALSE(text.isEmpty());
    // Qt's own network error texts can quote the request URL, and that URL carries the API key.
    // The text is searched for parts of the URL and for both tokens.
    for (const QString& secret : {QStringLiteral("key="), QStringLiteral("127.0.0.1"),
                                  QStringLiteral("velmora-demo-key"), stored, oldToken}) {
        EXPECT_FALSE(text.contains(secret)) << text.toStdString();
    }
    EXPECT_TRUE(client->hasSession());
    EXPECT_EQ(client->localId(), kAda.uid);
    EXPECT_EQ(readSecret().value, stored);

    // A sign-in must hide the same details and leave kAda in place; using kBob makes an
    // overwritten email visible.
    const auto signInError = signIn(*client, kBob);
    ASSERT_TRUE(signInError.has_value());
    EXPECT_EQ(signInError->kind(), AuthError::Kind::network);
    EXPECT_FALSE(signInError->description().contains(QStringLiteral("key=")));
    EXPECT_EQ(client->email(), kAda.email);
}

TEST_F(AuthTest, MissingSettingsSendNothing) {
    // Empty endpoints, an empty key, and endpoints that are filled in but unusable: a scheme other
    // than HTTP and text that is no URL. All three must give notConfigured, not a network error.
    const std::vector<std::function<void(ServiceEndpoints&)>> variants = {
        [](ServiceEndpoints& e) {
            e.identityEndpoint.clear();
            e.tokenEndpoint.clear();
        },
        [](ServiceEndpoints& e) { e.apiKey.clear(); },
        [](ServiceEndpoints& e) {
            e.identityEndpoint = QStringLiteral("ftp://example.com");
            e.tokenEndpoint = QStringLiteral("not a url");
        },
    };
    for (const auto& spoil : variants) {
        // Fresh options for each variant, so one spoiled setting does not mask the next.
        auto o = options();
        spoil(o.endpoints);
        auto client = makeClient(std::move(o));
        const auto error = signIn(*client, kAda);
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->kind(), AuthError::Kind::notConfigured);
    }
    // A stored session with no token endpoint cannot refresh either.
    auto o = options();
    o.endpoints.tokenEndpoint.clear();
    auto client = makeClient(std::move(o));
    // Succeeds because the identity endpoint is still set; the missing token endpoint matters only
    // to the refresh.
    ASSERT_EQ(signIn(*client, kAda), std::nullopt);
    const TokenOutcome outcome = refresh(*client);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error->kind(), AuthError::Kind::notConfigured);
    // A missing setting says nothing about the session itself, so it must not end it.
    EXPECT_TRUE(client->hasSession());
    EXPECT_EQ(service_->requestCount(kTokenPath), 0);
}

TEST_F(AuthTest, TokenProviderFollowsTheTokenRule) {
    auto client = makeClient();
    // Taken before the sign-in and used through to the end, which shows that it consults the
    // client at each call and does not hold a copy of its state.
    const TokenProvider provider = client->tokenProvider();
    auto provide = [&] {
        std::optional<TokenResult> result;
        provider([&](const TokenResult& r) { result = r; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, kWaitMs));
        // ASSERT macros cannot be used in a lambda that returns a value, so a callback that never
        // came is recorded by the EXPECT and a default result goes back.
        return result.value_or(TokenResult{});
    };

    TokenResult r = provide();
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.error, QStringLiteral("Not signed in."));

    ASSERT_EQ(signIn(*client, kAda), std::nullopt);
    r = provide();
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(service_->uidForIdToken(r.token), kAda.uid);

    // The provider outlives the client here. It must still call back with an error, neither
    // touching the destroyed object nor leaving the caller waiting.
    client.reset();
    r = provide();
    EXPECT_FALSE(r.ok());
    EXPECT_FALSE(r.error.isEmpty());
}

TEST_F(AuthTest, TokenRenewerRefreshesARefusedTokenOnceForAllWhoWereRefused) {
    auto client = makeClient();
    const TokenRenewer renewer = client->tokenRenewer();
    // The caller names the token that was refused. If it is the one the client holds, a refresh
    // follows; if the client has moved on to another, that one is returned without a request.
    auto renew = [&](const QString& refused) {
        std::optional<TokenResult> result;
        renewer(refused, [&](const TokenResult& r) { result = r; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, kWaitMs));
        return result.value_or(TokenResult{});
    };
    ASSERT_EQ(signIn(*client, kAda), std::nullopt);
    const QString first = renew(QString()).token;  // nothing refused: the held one
    EXPECT_EQ(service_->requestCount(kTokenPath), 0);

    // The held token was refused although it is unexpired: a refresh.
    const TokenResult second = renew(first);
    ASSERT_TRUE(second.ok());
    EXPECT_NE(second.token, first);
    EXPECT_EQ(service_->uidForIdToken(second.token), kAda.uid);
    EXPECT_EQ(service_->requestCount(kTokenPath), 1);
    // A second pane refused with the same old token gets the new one as it is.
    EXPECT_EQ(renew(first).token, second.token);
    EXPECT_EQ(service_->requestCount(kTokenPath), 1);
    EXPECT_FALSE(client->sessionRefused());

    // A refresh the service refuses ends the session, marked as refused,
    // until the next sign-in.
    service_->revokeSessions(kAda.uid);
    // second.token is the held one, so this call goes to the service, which now refuses the
    // refresh.
    const TokenResult refused = renew(second.token);
    EXPECT_FALSE(refused.ok());
    EXPECT_FALSE(client->hasSession());
    EXPECT_TRUE(client->sessionRefused());
    ASSERT_EQ(signIn(*client, kAda), std::nullopt);
    EXPECT_FALSE(client->sessionRefused());
}

TEST_F(AuthTest, SilentServiceTimesOutAndKeepsTheSession) {
    auto client = makeClient();
    ASSERT_EQ(signIn(*client, kAda), std::nullopt);

    // Takes the connection, never answers.
    QTcpServer silent;
    // No port is given, so the system picks a free one; serverPort() reports it below.
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    auto o = options();
    o.endpoints.tokenEndpoint =
        QStringLiteral("http://127.0.0.1:") + QString::number(silent.serverPort());
    // Real time, not clockMs_: the timeout has to run out while the test waits, so it is kept
    // short.
    o.requestTimeoutMs = 300;
    // The first client only put a refresh token into storage. This one restores it and, having no
    // ID token, must contact the silent server at once.
    auto restored = makeClient(std::move(o));
    ASSERT_TRUE(restored->hasSession());

    const TokenOutcome outcome = validIdToken(*restored);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error->kind(), AuthError::Kind::network);
    EXPECT_EQ(outcome.error->description(),
              QStringLiteral("The sign-in service did not answer in time."));
    EXPECT_TRUE(restored->hasSession());
    EXPECT_FALSE(readSecret().value.isEmpty());
}

TEST_F(AuthTest, RedirectIsNotFollowed) {
    // Answers every request with a redirect to the real stand-in.
    QTcpServer redirector;
    ASSERT_TRUE(redirector.listen(QHostAddress::LocalHost));
    // A complete, working sign-in URL including the key, so a client that followed the redirect
    // would succeed and be noticed.
    const QByteArray location = service_->baseUrl().toEncoded() + IdentityService::kSignInPath +
                                "?key=" + QUrl::toPercentEncoding(service_->apiKey());
    QObject::connect(&redirector, &QTcpServer::newConnection, [&] {
        QTcpSocket* socket = redirector.nextPendingConnection();
        // The location is copied because the handler runs after the enclosing lambda has returned.
        // With the socket as context, the connection ends when the socket does.
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, location] {
            socket->readAll();
            // Status 307 keeps the method and body, so following it would send the POST with the
            // password again to the new address.
            socket->write("HTTP/1.1 307 Temporary Redirect\r\nLocation: " + location +
                          "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            socket->disconnectFromHost();
        });
    });
    auto o = options();
    o.endpoints.identityEndpoint =
        QStringLiteral("http://127.0.0.1:") + QString::number(redirector.serverPort());
    auto client = makeClient(std::move(o));
    const auto error = signIn(*client, kAda);
    ASSERT_TRUE(error.has_value());
    // The redirect is treated like any other failed status; its empty body has no message, hence
    // the fallback text.
    EXPECT_EQ(error->description(), QStringLiteral("Auth error (307): request failed"));
    EXPECT_TRUE(service_->requests().isEmpty());  // the password went nowhere else
    EXPECT_FALSE(client->hasSession());
}

TEST_F(AuthTest, WhenLoadedRunsOnceTheStoredSessionIsIn) {
    writeSecret(QStringLiteral("stored-token"));
    // Built directly and not through makeClient(), so that the callback is registered right after
    // construction.
    auto client = std::make_unique<FirebaseRESTAuth>(options());
    std::optional<bool> sessionSeen;
    client->whenLoaded(client.get(), [&] { sessionSeen = client->hasSession(); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return sessionSeen.has_value(); }, kWaitMs));
    EXPECT_TRUE(*sessionSeen);

    // Once loaded, later and only while the context lives.
    bool ran = false;
    {
        QObject context;
        client->whenLoaded(&context, [&] { ran = true; });
        // Even with the session already loaded, the callback is not run inside whenLoaded()
        // itself.
        EXPECT_FALSE(ran);
    }
    // The context is gone by now. Running the event loop for a while gives a pending call the
    // chance to fire wrongly.
    QTest::qWait(50);
    EXPECT_FALSE(ran);
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora::test
