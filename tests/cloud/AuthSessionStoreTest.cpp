// The stored session: the real secure store (the test session's keyring) and
// the user-defaults file.

#include "AuthTestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

namespace velmora::test {
namespace {
namespace VELMORA_UNITY_ID {

// Refreshes go to this path, so its request count tells whether a client used its refresh token.
const QString kTokenPath = QLatin1String(IdentityService::kTokenPath);
// The presence of this variable is what counts, not its value. It lets the child test run and
// keeps the parent test from running again in the child.
constexpr char kChildEnv[] = "VELMORA_AUTH_NO_STORE_CHILD";

TEST_F(AuthTest, RememberedSessionComesBackInANewClient) {
    {
        // The inner scope destroys this client before the next one is built, so the second can
        // know the session just from what was stored.
        auto client = makeClient();
        ASSERT_EQ(signIn(*client, kAda), std::nullopt);
        // The store is written asynchronously. Waiting for the token here makes sure it has
        // arrived before the client goes away.
        ASSERT_FALSE(storedRefreshToken().isEmpty());
    }
    EXPECT_EQ(defaultsValue(FirebaseRESTAuth::kUidKey).toString(), kAda.uid);
    EXPECT_EQ(defaultsValue(FirebaseRESTAuth::kEmailKey).toString(), kAda.email);
    // Never in clear.
    EXPECT_FALSE(defaultsValue(FirebaseRESTAuth::kRefreshTokenKey).isValid());

    // Asked before the stored session has loaded: the request waits for it.
    auto client = std::make_unique<FirebaseRESTAuth>(options());
    // The client is built directly because makeClient() would wait for loading to finish. No event
    // loop has run yet, so there is no session to see.
    EXPECT_FALSE(client->hasSession());
    const TokenOutcome outcome = validIdToken(*client);
    ASSERT_TRUE(outcome.ok()) << outcome.error->description().toStdString();
    EXPECT_EQ(service_->uidForIdToken(outcome.idToken), kAda.uid);
    // The identity token is never stored, so the first use refreshes.
    EXPECT_EQ(service_->requestCount(kTokenPath), 1);
    EXPECT_TRUE(client->hasSession());
    EXPECT_EQ(client->email(), kAda.email);
    EXPECT_EQ(client->localId(), kAda.uid);
}

TEST_F(AuthTest, RememberMeOffStoresNothingAndRemovesAnEarlierSession) {
    {
        auto client = makeClient();
        ASSERT_EQ(signIn(*client, kAda), std::nullopt);
        ASSERT_FALSE(storedRefreshToken().isEmpty());
    }
    auto client = makeClient();
    // The choice has to be made before signing in, since the sign-in is what would store Bob's
    // session.
    client->setPersistSession(false);
    ASSERT_EQ(signIn(*client, kBob), std::nullopt);
    // Ada's token was in the store a moment ago, so this covers both halves: hers is removed and
    // Bob's is not written.
    EXPECT_TRUE(secretGone());
    EXPECT_FALSE(defaultsValue(FirebaseRESTAuth::kUidKey).isValid());
    EXPECT_FALSE(defaultsValue(FirebaseRESTAuth::kEmailKey).isValid());

    // The session works for the rest of the run, refreshes included...
    clockMs_ += 3600'000;
    // The clock has moved on by 3,600,000 ms, one hour, so the token from the sign-in no longer
    // serves and a new one is fetched.
    EXPECT_TRUE(validIdToken(*client).ok());
    // A refresh is a second chance to write the token to the store, so the store is checked again.
    EXPECT_TRUE(secretGone());
    // ...and is gone for the next.
    EXPECT_FALSE(makeClient()->hasSession());
}

TEST_F(AuthTest, SignOutClearsMemoryAndStores) {
    auto client = makeClient();
    ASSERT_EQ(signIn(*client, kAda), std::nullopt);
    ASSERT_FALSE(storedRefreshToken().isEmpty());
    // Signing in does not write this key. Planting a value shows that signing out clears it too,
    // and not just what the same client stored.
    defaults_->setValue(QString::fromLatin1(FirebaseRESTAuth::kRefreshTokenKey),
                        QStringLiteral("left over"));
    const int requestsBefore = service_->requests().size();

    client->signOut();
    EXPECT_FALSE(client->hasSession());
    EXPECT_EQ(client->email(), std::nullopt);
    EXPECT_EQ(client->localId(), std::nullopt);
    // Signing out ends the session but leaves the remember-me choice as it was.
    EXPECT_TRUE(client->persistSession());
    // Without a session the request fails locally, which the unchanged request count further down
    // confirms.
    EXPECT_EQ(validIdToken(*client).error->kind(), AuthError::Kind::notSignedIn);
    EXPECT_TRUE(secretGone());
    for (const char* key : {FirebaseRESTAuth::kUidKey, FirebaseRESTAuth::kEmailKey,
                            FirebaseRESTAuth::kRefreshTokenKey}) {
        EXPECT_FALSE(defaultsValue(key).isValid()) << key;
    }
    EXPECT_EQ(service_->requests().size(), requestsBefore);  // nothing sent
    EXPECT_FALSE(makeClient()->hasSession());
}

TEST_F(AuthTest, RefreshTokenInUserDefaultsMovesToTheSecureStore) {
    // A real refresh token, left in user defaults by an older version.
    QString legacy;
    {
        // A real sign-in is needed because the moved token is later exchanged at the service,
        // which would not accept an invented one.
        auto client = makeClient();
        ASSERT_EQ(signIn(*client, kAda), std::nullopt);
        legacy = storedRefreshToken();
    }
    ASSERT_FALSE(legacy.isEmpty());
    {
        SecretStore store(secretService_);
        bool done = false;
        store.remove(QString::fromLatin1(FirebaseRESTAuth::kRefreshTokenKey),
                     [&](SecretStore::Status, const QString&) { done = true; });
        // The callback writes to a local variable, so the block must not end before the removal
        // has answered.
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, kWaitMs));
    }
    defaults_->setValue(QString::fromLatin1(FirebaseRESTAuth::kRefreshTokenKey), legacy);
    defaults_->sync();

    auto client = makeClient();
    // The token in user defaults is enough to restore the session; the uid comes from the key the
    // first client left there.
    EXPECT_TRUE(client->hasSession());
    EXPECT_EQ(client->localId(), kAda.uid);
    EXPECT_EQ(storedRefreshToken(), legacy);
    // The clear copy is dropped after the secure store has confirmed the write, which may be later
    // than the end of loading, so this waits.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return !defaultsValue(FirebaseRESTAuth::kRefreshTokenKey).isValid(); }, kWaitMs));
    const TokenOutcome outcome = validIdToken(*client);
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(service_->uidForIdToken(outcome.idToken), kAda.uid);
}

TEST_F(AuthTest, SecureStoreWinsOverALeftoverCopyInUserDefaults) {
    // An invented token will do, as the test sends nothing to the service.
    writeSecret(QStringLiteral("from-the-store"));
    defaults_->setValue(QString::fromLatin1(FirebaseRESTAuth::kRefreshTokenKey),
                        QStringLiteral("left-over"));
    auto client = makeClient();
    EXPECT_TRUE(client->hasSession());
    EXPECT_FALSE(defaultsValue(FirebaseRESTAuth::kRefreshTokenKey).isValid());
    // The leftover must not be copied over the stored token on its way out.
    EXPECT_EQ(readSecret().value, QStringLiteral("from-the-store"));
}

TEST_F(AuthTest, EmptyStoredTokenIsNoSession) {
    // This creates an item with an empty value, so a read succeeds instead of reporting notFound.
    // The client has to look at the value as well as the status.
    writeSecret(QString());
    defaults_->setValue(QString::fromLatin1(FirebaseRESTAuth::kUidKey), kAda.uid);
    defaults_->setValue(QString::fromLatin1(FirebaseRESTAuth::kEmailKey), kAda.email);
    auto client = makeClient();
    EXPECT_FALSE(client->hasSession());
    // The uid and email are in user defaults, but without a token they must not be reported as a
    // signed-in user.
    EXPECT_EQ(client->localId(), std::nullopt);
    EXPECT_EQ(client->email(), std::nullopt);
}

// Run in a child process whose D-Bus session address leads nowhere, so the
// real secure store cannot be reached; skipped in a normal run.
TEST_F(AuthTest, WithoutSecureStoreChild) {
    if (!qEnvironmentVariableIsSet(kChildEnv)) GTEST_SKIP() << "run by WithoutSecureStore";
    // A Qt message handler is a plain function pointer, so the lambda cannot capture anything and
    // has to reach these through static storage. Messages are passed on to the previous handler as
    // well, because the parent test searches the child's output.
    static QStringList lines;
    static QtMessageHandler previous = nullptr;
    previous = qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext& context, const QString& text) {
            lines.append(text);
            if (previous) previous(type, context, text);
        });
    const auto logged = [](const char* part) {
        return QTest::qWaitFor([&] { return lines.filter(QLatin1String(part)).size() > 0; },
                               kWaitMs);
    };

    // A token left in clear by an older version is used, but stays put until
    // the store confirms it has it.
    defaults_->setValue(QString::fromLatin1(FirebaseRESTAuth::kRefreshTokenKey),
                        QStringLiteral("legacy-token"));
    EXPECT_TRUE(makeClient()->hasSession());
    EXPECT_EQ(defaultsValue(FirebaseRESTAuth::kRefreshTokenKey).toString(),
              QStringLiteral("legacy-token"));
    // The old token has to go, or the next client would start with a session.
    defaults_->remove(QString::fromLatin1(FirebaseRESTAuth::kRefreshTokenKey));

    auto client = makeClient();
    EXPECT_FALSE(client->hasSession());
    ASSERT_EQ(signIn(*client, kAda), std::nullopt);
    // The failed write is reported after the sign-in has already succeeded, so the message is
    // waited for.
    EXPECT_TRUE(logged("the session lasts for this run only"));
    EXPECT_TRUE(validIdToken(*client).ok());
    clockMs_ += 3600'000;
    // After an hour a refresh is due, and it has to work from the token held in memory.
    EXPECT_TRUE(validIdToken(*client).ok());

    // Pending changes must reach the disk before the file is read behind the back of QSettings.
    defaults_->sync();
    QFile file(defaults_->fileName());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Searching the raw bytes makes the check independent of the key a token might be stored
    // under.
    EXPECT_FALSE(file.readAll().contains("AMf")) << "a refresh token was written in clear";
    EXPECT_FALSE(makeClient()->hasSession());
    qInstallMessageHandler(previous);
}

TEST(AuthStore, WithoutSecureStore) {
    // The child inherits the variable, so this test cannot start a further process from there.
    if (qEnvironmentVariableIsSet(kChildEnv)) GTEST_SKIP();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QLatin1String(kChildEnv), QStringLiteral("1"));
    // The socket path lies in a new, empty directory, so nothing listens on it. The change applies
    // to the child's environment and leaves this process on its own bus.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               QStringLiteral("unix:path=") + dir.filePath(QStringLiteral("no-bus")));
    QProcess child;
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=AuthTest.WithoutSecureStoreChild")});
    // The child may run through several waits of up to kWaitMs, 20 seconds each, so it gets three
    // minutes.
    ASSERT_TRUE(child.waitForFinished(180'000));
    const QByteArray out = child.readAllStandardOutput() + child.readAllStandardError();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << out.constData();
    // Exit code 0 is not enough: a skipped test or a filter that matches nothing also exits with
    // 0, but then reports 0 tests passed.
    EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.constData();
    EXPECT_TRUE(out.contains("[auth] The secure credential store cannot be reached"))
        << out.constData();
    EXPECT_FALSE(out.contains("AMf")) << "a refresh token reached the log";
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora::test
