/*
 * Builds the surroundings a pane model needs and hands tests ready-made models. SetUp starts the
 * identity service first, because the relay's token check and the auth client's endpoints both
 * come from it; models made later borrow the auth, simulator and defaults by raw pointer through
 * paneEnv(). The waiting helpers compare what the relay received with what a model reports.
 * TearDown drops the models before anything they point to is freed.
 */
#pragma once

// A pane model against real stand-ins on loopback: the identity service, a
// relay with static snapshots, a user-defaults file, a simulator account
// folder and a secure-store service name of the test's own.

#include "chart/BenchFlags.h"
#include "cloud/FirebaseRESTAuth.h"
#include "cloud/SecretStore.h"
#include "cloud/ServiceEndpoints.h"
#include "devstack/IdentityService.h"
#include "feed/RelayTestHarness.h"
#include "sim/SimEngine.h"
#include "state/AppModel.h"
#include "state/ConfigIO.h"
#include "support/RelayPatience.h"
#include "support/SharedNetwork.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <memory>

namespace velmora::test {

// The one account given to the identity service. signInAuth() reads the same constant, so the two
// cannot drift apart.
inline const IdentityService::Account kTrader{QStringLiteral("trader@example.com"),
                                              QStringLiteral("s3cret pass"),
                                              QStringLiteral("uid-trader-01")};

class PaneTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        identity_ = std::make_unique<IdentityService>(QList{kTrader});
        ASSERT_NE(identity_->listen(), 0);
        // The check goes through identity_ on each call, so the service must outlive the relay
        // server; declaring relay_ after identity_ gives that order on destruction.
        relay_.server.setTokenCheck(
            [this](const QString& token) { return identity_->uidForIdToken(token); });
        defaults_ = std::make_unique<QSettings>(dir_.filePath(QStringLiteral("defaults.ini")),
                                                QSettings::IniFormat);
        // Must follow the service and defaults_, since makeAuth() reads the endpoints and takes
        // the settings pointer at once.
        auth_ = makeAuth(false);
        SimEngine::Environment simEnv;
        simEnv.folder = dir_.filePath(QStringLiteral("sim"));
        sim_ = std::make_unique<SimEngine>(simEnv);
    }

    void TearDown() override {
        // First, while auth_, sim_ and defaults_ still exist for the models' raw pointers.
        models_.clear();
        drainSharedNetwork();
        // The temporary folder cleans up after itself, but a secure-store entry would stay on the
        // machine, so it is removed by hand when a test has used it.
        if (!usedKeyring_) return;
        SecretStore store(secretService_);
        bool done = false;
        // The answer comes through a callback that writes to a local, hence the wait below. The
        // status is not looked at: any answer ends the wait.
        store.remove(QString::fromLatin1(FirebaseRESTAuth::kRefreshTokenKey),
                     [&](SecretStore::Status, const QString&) { done = true; });
        EXPECT_TRUE(waitFor([&] { return done; }));
    }

    ServiceEndpoints endpoints() const {
        ServiceEndpoints e;
        e.identityEndpoint = identity_->baseUrl().toString();
        e.tokenEndpoint = e.identityEndpoint;
        e.apiKey = identity_->apiKey();
        e.relayEndpoint = relay_.server.endpoint();
        return e;
    }

    // A client whose stored session has finished loading; `persist` keeps
    // the session in the real secure store, as "remember me" does.
    std::unique_ptr<FirebaseRESTAuth> makeAuth(bool persist) {
        FirebaseRESTAuth::Options o;
        o.endpoints = endpoints();
        o.secretService = secretService_;
        o.userDefaults = defaults_.get();
        auto auth = std::make_unique<FirebaseRESTAuth>(o);
        auth->setPersistSession(persist);
        // Sticky: a later makeAuth(false) must not cancel the clean-up owed for an earlier
        // persistent client.
        usedKeyring_ = usedKeyring_ || persist;
        // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in
        // a function that returns one.
        EXPECT_TRUE(waitFor([&] { return auth->isLoaded(); }));
        return auth;
    }

    // Signs in the client that paneEnv() gives to models. A failed ASSERT here ends this helper,
    // not the test that called it.
    void signInAuth() {
        bool done = false;
        std::optional<FirebaseRESTAuth::AuthError> error;
        auth_->signIn(kTrader.email, kTrader.password, [&](const auto& e) {
            error = e;
            done = true;
        });
        ASSERT_TRUE(waitFor([&] { return done; }));
        ASSERT_FALSE(error) << qPrintable(error->description());
    }

    // The test's stand-ins, defaults, simulator and auth; presence reports go nowhere.
    AppModel::Environment paneEnv() const {
        AppModel::Environment env;
        env.auth = auth_.get();
        env.sim = sim_.get();
        env.userDefaults = defaults_.get();
        env.relayEndpoint = relay_.server.endpoint();
        env.relayPongGrace = kRelayPongGraceUnderTest;
        env.functionsEndpoint = QString();
        return env;
    }

    // A pane kept until the test ends, with quick relay retries.
    AppModel& addModel(std::optional<PaneState> restore, AppModel::Environment env) {
        auto model = std::make_unique<AppModel>(restore, std::move(env));
        model->relay().reconnectBase = 0.02;
        model->relay().reconnectMax = 0.1;
        model->relay().connectionLimitDelay = 0.05;
        // The vector holds pointers, so references handed out earlier stay valid when it grows.
        models_.push_back(std::move(model));
        return *models_.back();
    }

    AppModel& makeModel(std::optional<PaneState> restore = std::nullopt) {
        return addModel(restore, paneEnv());
    }

    std::vector<QStringList> subscriptions() const {
        std::vector<QStringList> lists;
        for (const QJsonObject& m : relay_.messagesWith(QStringLiteral("subscribe")))
            lists.push_back(RelayHarness::channelsOf(m));
        return lists;
    }

    // Waits for the next subscribe message after the ones seen so far.
    QStringList nextSubscription(std::size_t seen) const {
        // Take `seen` before the action under test. With seen = 2 this waits for a third message
        // and returns index 2; a timeout gives an empty list, not a failure.
        if (!waitFor([&] { return subscriptions().size() > seen; })) return {};
        return subscriptions().at(seen);
    }

    // Waits until the relay has taken the pane's newest chart subscription.
    bool opened(const AppModel& model, const QString& chart) const {
        return waitFor([&] {
            // Both sides are read again on each poll, as either may change during the wait. The
            // lists must match in order as well as content.
            const std::vector<QStringList> lists = subscriptions();
            return model.chartChannel() == chart && !lists.empty() &&
                   lists.back() == model.subscribedChans();
        });
    }

    static bool connected(const AppModel& model) {
        return waitFor([&] { return model.connected(); });
    }

    // Looks at the log as it stands, without waiting, and matches whole lines.
    static bool logged(const AppModel& model, const QString& text) {
        for (const AppModel::LogLine& line : model.logLines())
            if (line.text == text) return true;
        return false;
    }

    void publish(const QString& channel, const QByteArray& json) {
        relay_.server.publishEvent(channel, json);
    }

    // Declared first and so destroyed last: the settings and simulator files live inside it.
    QTemporaryDir dir_;
    std::unique_ptr<IdentityService> identity_;
    RelayHarness relay_;
    std::unique_ptr<QSettings> defaults_;
    // A fresh name per fixture object keeps tests running side by side from sharing a stored
    // session.
    QString secretService_ = QStringLiteral("VelmoraPaneTest-") + QUuid::createUuid().toString();
    bool usedKeyring_ = false;
    std::unique_ptr<FirebaseRESTAuth> auth_;
    std::unique_ptr<SimEngine> sim_;
    std::vector<std::unique_ptr<AppModel>> models_;
};

}  // namespace velmora::test
