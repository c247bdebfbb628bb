// A pane against the whole stand-in stack: a session remembered in the real
// secure store, the relay with its simulated market, and the contract map that
// moves the default chart onto the front contract.

#include "cloud/FirebaseRESTAuth.h"
#include "cloud/SecretStore.h"
#include "cloud/ServiceEndpoints.h"
#include "devstack/DevStack.h"
#include "devstack/RelayServer.h"
#include "feed/RelayClient.h"
#include "sim/SimEngine.h"
#include "state/AppModel.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

namespace velmora {
namespace {

constexpr int kWaitMs = 60'000;

class PaneDevStack : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        DevStack::Options o;
        // A Tuesday, 10:00 in New York, in December: the front contracts are March's.
        o.startMs = QDateTime::fromString(QStringLiteral("2026-12-15T15:00:00Z"), Qt::ISODate)
                        .toMSecsSinceEpoch();
        o.seed = 11;
        o.speed = 20;
        o.tickIntervalMs = 50;
        stack_ = std::make_unique<DevStack>(o);
        QString error;
        ASSERT_TRUE(stack_->start(&error)) << qPrintable(error);
        const QString ini = dir_.filePath(QStringLiteral("install.ini"));
        ASSERT_TRUE(stack_->writeInstallSettings(ini));
        endpoints_ = ServiceEndpoints::fromSettings(QSettings(ini, QSettings::IniFormat));
        defaults_ = std::make_unique<QSettings>(dir_.filePath(QStringLiteral("defaults.ini")),
                                                QSettings::IniFormat);
        SimEngine::Environment simEnv;
        simEnv.folder = dir_.filePath(QStringLiteral("sim"));
        sim_ = std::make_unique<SimEngine>(simEnv);
    }

    void TearDown() override {
        model_.reset();
        SecretStore store(secretService_);
        bool done = false;
        store.remove(QString::fromLatin1(FirebaseRESTAuth::kRefreshTokenKey),
                     [&](SecretStore::Status, const QString&) { done = true; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, kWaitMs));
    }

    std::unique_ptr<FirebaseRESTAuth> makeAuth() {
        FirebaseRESTAuth::Options o;
        o.endpoints = endpoints_;
        o.secretService = secretService_;
        o.userDefaults = defaults_.get();
        auto auth = std::make_unique<FirebaseRESTAuth>(o);
        EXPECT_TRUE(QTest::qWaitFor([&] { return auth->isLoaded(); }, kWaitMs));
        return auth;
    }

    QTemporaryDir dir_;
    std::unique_ptr<DevStack> stack_;
    ServiceEndpoints endpoints_;
    std::unique_ptr<QSettings> defaults_;
    std::unique_ptr<SimEngine> sim_;
    QString secretService_ = QStringLiteral("VelmoraPaneStack-") + QUuid::createUuid().toString();
    std::unique_ptr<FirebaseRESTAuth> auth_;
    std::unique_ptr<AppModel> model_;
};

TEST_F(PaneDevStack, RememberedSessionConnectsAndFollowsTheContractRoll) {
    {
        // An earlier run that signed in with "remember me".
        std::unique_ptr<FirebaseRESTAuth> earlier = makeAuth();
        earlier->setPersistSession(true);
        bool done = false;
        earlier->signIn(stack_->options().email, stack_->options().password,
                        [&](const auto& error) {
                            EXPECT_FALSE(error);
                            done = true;
                        });
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, kWaitMs));
    }
    // Let the secure store catch up with the earlier client's write.
    std::unique_ptr<FirebaseRESTAuth> probe;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            probe = makeAuth();
            return probe->hasSession();
        },
        kWaitMs));
    auth_ = std::move(probe);

    QStringList subscribed;
    QObject::connect(&stack_->relay(), &RelayServer::messageReceived, &stack_->relay(),
            [&](int, const QByteArray& text) {
                if (text.contains("\"subscribe\"")) subscribed << QString::fromUtf8(text);
            });

    AppModel::Environment env;
    env.auth = auth_.get();
    env.sim = sim_.get();
    env.userDefaults = defaults_.get();
    model_ = std::make_unique<AppModel>(std::nullopt, env);
    EXPECT_TRUE(model_->isSignedIn());
    EXPECT_EQ(model_->userEmail(), stack_->options().email);

    ASSERT_TRUE(QTest::qWaitFor([&] { return model_->connected(); }, kWaitMs));
    // The default chart opens first; the relay's contract map then moves it
    // and its pair onto the contracts the market trades.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return model_->chartChannel() == QStringLiteral("futures:NQH7"); }, kWaitMs))
        << qPrintable(model_->chartChannel());
    EXPECT_EQ(model_->secondaryChannel(), QStringLiteral("futures:ESH7"));
    EXPECT_EQ(model_->levelsChannel(), QStringLiteral("derived:QQQ"));
    EXPECT_EQ(model_->subscribedChans().size(), 17);
    bool rollLogged = false;
    for (const AppModel::LogLine& line : model_->logLines())
        rollLogged = rollLogged || line.text == QStringLiteral("→ contract roll: NQ → NQH7");
    EXPECT_TRUE(rollLogged);
    ASSERT_TRUE(QTest::qWaitFor([&] { return subscribed.size() >= 2; }, kWaitMs));
    EXPECT_TRUE(subscribed.front().contains(QStringLiteral("futures:NQU6")));

    // The market's bars reach the pane's candles.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !model_->displayCandles().empty(); }, kWaitMs));
    // No second roll once the chart is on the front contract.
    const qsizetype rolls = subscribed.size();
    QTest::qWait(1500);
    EXPECT_EQ(subscribed.size(), rolls);
    model_->shutdown();
}

}  // namespace
}  // namespace velmora
