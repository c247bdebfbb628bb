/*
 * Runs the real auth client against local services and turns its callbacks into return values, so
 * that tests read as straight-line code. Clients built from options() share one defaults file,
 * secure-store name and clock, which is why destroying one client and making another acts as a
 * restart of the program. The helpers run the event loop until the answer arrives and record a
 * failure after kWaitMs. Clients borrow the defaults object and the fixture itself, so they must
 * be gone before the fixture is.
 */
#pragma once

// A stand-in identity service on loopback, a user-defaults file of the test's
// own, a secure-store service name of its own (tests run in parallel against
// the one real keyring of the test session) and a clock the test moves.

#include "cloud/FirebaseRESTAuth.h"
#include "cloud/SecretStore.h"
#include "devstack/IdentityService.h"

#include <gtest/gtest.h>

#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <memory>
#include <optional>

namespace velmora::test {

using AuthError = FirebaseRESTAuth::AuthError;
using TokenOutcome = FirebaseRESTAuth::TokenOutcome;

// An upper limit in milliseconds. A wait returns once its condition holds, so a high value costs
// time just when something fails.
inline constexpr int kWaitMs = 20'000;

inline const IdentityService::Account kAda{QStringLiteral("ada@example.com"),
                                           QStringLiteral("correct horse"),
                                           QStringLiteral("uid-ada-0001")};
inline const IdentityService::Account kBob{QStringLiteral("bob@example.com"),
                                           QStringLiteral("battery staple"),
                                           QStringLiteral("uid-bob-0002")};

struct SecretRead {
    // Starts as unavailable so that a read without an answer is not taken for notFound, which
    // secretGone() looks for.
    SecretStore::Status status = SecretStore::Status::unavailable;
    QString value;
};

class AuthTest : public ::testing::Test {
protected:
    // A fatal failure here makes the test framework skip the test body, so tests can rely on the
    // service and the defaults file.
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        startService();
        defaults_ = std::make_unique<QSettings>(dir_.filePath(QStringLiteral("defaults.ini")),
                                                QSettings::IniFormat);
    }

    // The item lives in the session's keyring and would outlast the temporary directory. The
    // status is ignored, as a test may have left no item or have no reachable store; the callback
    // just has to arrive before the locals it refers to go away.
    void TearDown() override {
        SecretStore store(secretService_);
        bool done = false;
        store.remove(QString::fromLatin1(FirebaseRESTAuth::kRefreshTokenKey),
                     [&](SecretStore::Status, const QString&) { done = true; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, kWaitMs));
    }

    // A second call replaces the service. Clients made earlier keep the endpoints they were given,
    // so options() has to be called again afterwards.
    void startService(IdentityService::Options options = {}) {
        service_ = std::make_unique<IdentityService>(QList{kAda, kBob}, options);
        ASSERT_NE(service_->listen(), 0);
    }

    ServiceEndpoints endpoints() const {
        ServiceEndpoints e;
        e.identityEndpoint = service_->baseUrl().toString();
        // One service answers both sign-ins and token refreshes, hence the same address twice.
        e.tokenEndpoint = e.identityEndpoint;
        e.apiKey = service_->apiKey();
        return e;
    }

    FirebaseRESTAuth::Options options() {
        FirebaseRESTAuth::Options o;
        o.endpoints = endpoints();
        o.secretService = secretService_;
        o.userDefaults = defaults_.get();
        // The lambda reads clockMs_ at each call, so moving the clock also affects clients that
        // already exist.
        o.clock = [this] { return clockMs_; };
        return o;
    }

    // A client whose stored session has finished loading.
    std::unique_ptr<FirebaseRESTAuth> makeClient(std::optional<FirebaseRESTAuth::Options> o = {}) {
        // A test that needs other settings can change the result of options() and pass it in;
        // without an argument the fixture's own are used.
        auto client = std::make_unique<FirebaseRESTAuth>(o ? std::move(*o) : options());
        EXPECT_TRUE(QTest::qWaitFor([&] { return client->isLoaded(); }, kWaitMs));
        return client;
    }

    static std::optional<AuthError> signIn(FirebaseRESTAuth& client, const QString& email,
                                           const QString& password) {
        bool done = false;
        std::optional<AuthError> error;
        client.signIn(email, password, [&](const std::optional<AuthError>& e) {
            error = e;
            done = true;
        });
        EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, kWaitMs));
        // No value means success. A timeout returns the same, so it shows up through the failed
        // expectation above.
        return error;
    }

    static std::optional<AuthError> signIn(FirebaseRESTAuth& client,
                                           const IdentityService::Account& account) {
        return signIn(client, account.email, account.password);
    }

    static TokenOutcome validIdToken(FirebaseRESTAuth& client) {
        // The optional tells "not answered yet" apart from an answer that carries an error.
        std::optional<TokenOutcome> outcome;
        client.validIdToken([&](const TokenOutcome& o) { outcome = o; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }, kWaitMs));
        return outcome.value_or(TokenOutcome{});
    }

    static TokenOutcome refresh(FirebaseRESTAuth& client) {
        std::optional<TokenOutcome> outcome;
        client.refresh([&](const TokenOutcome& o) { outcome = o; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }, kWaitMs));
        return outcome.value_or(TokenOutcome{});
    }

    // The refresh token item in the real secure store.
    SecretRead readSecret() const {
        // A separate store object looks at the keyring directly and does not depend on what a
        // client believes it has written.
        SecretStore store(secretService_);
        std::optional<SecretRead> read;
        store.read(QString::fromLatin1(FirebaseRESTAuth::kRefreshTokenKey),
                   [&](SecretStore::Status status, const QString& value, const QString&) {
                       read = SecretRead{status, value};
                   });
        EXPECT_TRUE(QTest::qWaitFor([&] { return read.has_value(); }, kWaitMs));
        return read.value_or(SecretRead{});
    }

    void writeSecret(const QString& value) const {
        SecretStore store(secretService_);
        std::optional<SecretStore::Status> status;
        store.write(QString::fromLatin1(FirebaseRESTAuth::kRefreshTokenKey), value,
                    [&](SecretStore::Status s, const QString&) { status = s; });
        // These assertions return from this helper and not from the calling test, which carries on
        // with the failure recorded.
        ASSERT_TRUE(QTest::qWaitFor([&] { return status.has_value(); }, kWaitMs));
        ASSERT_EQ(*status, SecretStore::Status::ok) << "the test session's keyring is not usable";
    }

    // The refresh token the secure store holds once it has caught up with
    // the client's writes.
    QString storedRefreshToken() {
        QString value;
        (void)QTest::qWaitFor(
            [&] {
                const SecretRead r = readSecret();
                // The value is set anew in each round, so a failed read cannot leave an older
                // token behind. If none turns up in time, the result is empty.
                value = r.status == SecretStore::Status::ok ? r.value : QString();
                return !value.isEmpty();
            },
            kWaitMs);
        return value;
    }

    bool secretGone() {
        // An unavailable store does not count as gone; the store has to answer that the item is
        // missing.
        return QTest::qWaitFor([&] { return readSecret().status == SecretStore::Status::notFound; },
                               kWaitMs);
    }

    QVariant defaultsValue(const char* key) const {
        // Writes pending changes and reloads the file, so the value matches what is on disk.
        defaults_->sync();
        return defaults_->value(QString::fromLatin1(key));
    }

    // Declared first and therefore destroyed last: QSettings may still write its file when it is
    // destroyed.
    QTemporaryDir dir_;
    std::unique_ptr<QSettings> defaults_;
    std::unique_ptr<IdentityService> service_;
    // The test framework builds a new fixture for each test, so each test gets its own name in the
    // shared keyring.
    QString secretService_ =
        QStringLiteral("velmora-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    // Milliseconds from a fixed start, which keeps expiry independent of the real time; adding
    // 3600'000 moves it by one hour.
    qint64 clockMs_ = 1'800'000'000'000;
};

}  // namespace velmora::test
