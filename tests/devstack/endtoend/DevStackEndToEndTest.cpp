// The whole stand-in stack against the application's own clients: the
// installation settings the stack writes, a real sign-in, a relay client
// subscribing a chart, and the cloud clients with the same identity tokens.

#include "cloud/Announcements.h"
#include "cloud/CloudTestSupport.h"
#include "cloud/FirebaseRESTAuth.h"
#include "cloud/PresenceReporter.h"
#include "cloud/ServiceEndpoints.h"
#include "cloud/TemplatesService.h"
#include "devstack/DevStack.h"
#include "devstack/MarketCatalog.h"
#include "feed/CandleParser.h"
#include "feed/LevelsParser.h"
#include "feed/RelayClient.h"
#include "feed/StrikesParser.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>

namespace velmora {
namespace {
namespace VELMORA_UNITY_ID {

// Upper limit for each wait, not a delay: qWaitFor runs the event loop and returns as soon as its
// condition holds. At the fixture's speed of a simulated minute every three seconds, the limit
// spans about 20 simulated minutes.
constexpr int kWaitMs = 60'000;

// A Tuesday, 10:00 in New York: every market of the stack is open.
const std::int64_t kStartMs =
    QDateTime::fromString(QStringLiteral("2026-12-15T15:00:00Z"), Qt::ISODate).toMSecsSinceEpoch();

// Tally for one channel, filled by the message handler in relayClient() and read by the tests.
// snapshots and snapshotsWithData differ when a snapshot arrives with a null payload.
struct ChannelLog {
    int snapshots = 0;
    int snapshotsWithData = 0;
    int live = 0;  // events and batches
    // What the application's parsers read from the snapshot, for the
    // channels of bars and of levels.
    std::size_t candles = 0;
    // Set from levels channels only and zero for the rest. Like candles, these hold the result of
    // the latest snapshot rather than a running sum.
    std::size_t strikes = 0;
    std::size_t walls = 0;
};

// The suffixes have to be ruled out because trade and quote channels share the prefixes of the bar
// channels.
bool isBarChannel(const QString& channel) {
    return (channel.startsWith(QLatin1String("futures:")) ||
            channel.startsWith(QLatin1String("stocks:")) ||
            channel.startsWith(QLatin1String("indices:"))) &&
           !channel.endsWith(QLatin1String(":trades")) &&
           !channel.endsWith(QLatin1String(":quote"));
}

// "derived:QQQ", "derived:NDX": the levels of one source.
bool isLevelsChannel(const QString& channel) {
    // The colon count keeps out longer names under the same prefix: "derived:QQQ" has one colon
    // and passes, a name with a further ":part" has two and does not.
    return channel.startsWith(QLatin1String("derived:")) && channel.count(QLatin1Char(':')) == 1;
}

// Gives each test its own running stack and a client side already signed in to it. Clients and
// stack share the test's thread of control, so replies are delivered only while a test waits in
// qWaitFor.
class DevStackEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure anywhere in SetUp makes GoogleTest skip the test body, so the tests use
        // stack_ and auth_ without null checks. TearDown still runs in that case.
        ASSERT_TRUE(dir_.isValid());
        DevStack::Options o;
        o.startMs = kStartMs;
        o.seed = 7;
        o.speed = 20;  // a simulated minute every three seconds
        o.tickIntervalMs = 50;
        stack_ = std::make_unique<DevStack>(o);
        QString error;
        ASSERT_TRUE(stack_->start(&error)) << qPrintable(error);

        // The client side reads only what the stack wrote, as an installation would.
        const QString ini = dir_.filePath(QStringLiteral("install.ini"));
        ASSERT_TRUE(stack_->writeInstallSettings(ini));
        const QSettings install(ini, QSettings::IniFormat);
        // The endpoints are taken out here because the settings object is local to SetUp, while
        // the tests build their clients from endpoints_ later.
        endpoints_ = ServiceEndpoints::fromSettings(install);

        // The user defaults live in the temporary directory, so a test neither reads nor changes
        // the settings of the person running it.
        defaults_ = std::make_unique<QSettings>(dir_.filePath(QStringLiteral("defaults.ini")),
                                                QSettings::IniFormat);
        FirebaseRESTAuth::Options ao;
        ao.endpoints = endpoints_;
        // A fresh UUID gives every fixture its own secret service name, so runs side by side do
        // not meet each other's entries.
        ao.secretService = QStringLiteral("VelmoraTest-") + QUuid::createUuid().toString();
        // Passed as a raw pointer: defaults_ keeps ownership and has to outlive auth_.
        ao.userDefaults = defaults_.get();
        auth_ = std::make_unique<FirebaseRESTAuth>(ao);
        auth_->setPersistSession(false);
        // Loading finishes through the event loop, so sign-in waits until the client reports it is
        // loaded.
        ASSERT_TRUE(QTest::qWaitFor([&] { return auth_->isLoaded(); }, kWaitMs));

        // A separate flag is needed because an empty signInError means both "no answer yet" and
        // "succeeded". The callback stores the error before raising the flag, so the wait never
        // ends on a half-written result.
        bool done = false;
        std::optional<FirebaseRESTAuth::AuthError> signInError;
        auth_->signIn(o.email, o.password, [&](const auto& e) {
            signInError = e;
            done = true;
        });
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, kWaitMs));
        // The streamed message is evaluated only when the assertion fails, which is exactly when
        // signInError holds a value to dereference.
        ASSERT_FALSE(signInError) << qPrintable(signInError->description());
        ASSERT_EQ(auth_->localId(), o.uid);
    }

    // The cloud clients' requests end with the test, while the stack still answers.
    void TearDown() override { test::drainSharedNetwork(); }

    // A relay client of the installation's relay endpoint that logs what
    // arrives per channel and subscribes channels once connected.
    std::unique_ptr<RelayClient> relayClient(const QStringList& channels) {
        auto client = std::make_unique<RelayClient>(endpoints_.relayEndpoint);
        // The handler is stored inside the client, so it captures a plain pointer to it; the
        // unique_ptr itself goes to the caller. Subscribing here rather than after connect() means
        // each new connection would subscribe again, and connects_ would show it.
        client->onConnected = [this, c = client.get(), channels] {
            ++connects_;
            c->subscribe(channels);
        };
        client->onChannelMessage = [this](const QString& channel, const JsonRef& payload,
                                          const QString& kind) {
            // Indexing creates the entry on a channel's first message, so an empty logs_ proves
            // that no channel message arrived at all.
            ChannelLog& log = logs_[channel];
            if (kind == QLatin1String("snapshot")) {
                ++log.snapshots;
                // A null payload still counts as a snapshot, but there is nothing to parse, so the
                // parsers below are not reached.
                if (!payload) return;
                ++log.snapshotsWithData;
                if (isBarChannel(channel)) log.candles = CandleParser::parse(*payload).size();
                // Strikes and walls are two readings of the same payload, each by its own parser.
                if (isLevelsChannel(channel)) {
                    log.strikes = StrikesParser::parse(*payload).size();
                    log.walls = LevelsParser::parse(*payload).size();
                }
            } else {
                // Every kind other than "snapshot" lands here, so events and batches are counted
                // alike, one per message.
                ++log.live;
            }
        };
        return client;
    }

    // Answers at once, inside the call, with the given token and a default second field. It lets a
    // test present a token that no sign-in produced.
    static TokenProvider fixedToken(const QString& token) {
        return [token](TokenCallback done) { done(TokenResult{token, {}}); };
    }

    // Members are destroyed in reverse order: auth_ goes before the defaults_ it points to, then
    // the stack, and the directory with the settings files last.
    QTemporaryDir dir_;
    std::unique_ptr<DevStack> stack_;
    ServiceEndpoints endpoints_;
    std::unique_ptr<QSettings> defaults_;
    std::unique_ptr<FirebaseRESTAuth> auth_;
    std::map<QString, ChannelLog> logs_;
    int connects_ = 0;
};

TEST_F(DevStackEndToEnd, SignedInChartReceivesEverySnapshotThenLiveEvents) {
    // The catalog takes the time in seconds while the stack's clock is in milliseconds, hence the
    // division.
    const QStringList channels = MarketCatalog::chartChannels(
        QStringLiteral("NQ"), QStringLiteral("BOTH"), QStringLiteral("30d"), kStartMs / 1000);
    ASSERT_GE(channels.size(), 10);

    auto client = relayClient(channels);
    client->connect(auth_->tokenProvider());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Indexing adds empty entries for silent channels, which is harmless here because this
            // test never checks whether logs_ is empty.
            for (const QString& ch : channels)
                if (logs_[ch].snapshots == 0) return false;
            return true;
        },
        kWaitMs));
    EXPECT_EQ(connects_, 1);
    for (const QString& ch : channels) {
        SCOPED_TRACE(qPrintable(ch));
        // Exactly one: a second snapshot would mean a repeated subscription or a reconnect.
        EXPECT_EQ(logs_[ch].snapshots, 1);
        EXPECT_EQ(logs_[ch].snapshotsWithData, 1);
        EXPECT_EQ(stack_->relay().subscriberCount(ch), 1);
        if (isBarChannel(ch)) {
            EXPECT_GT(logs_[ch].candles, 0u);
        }
        if (isLevelsChannel(ch)) {
            EXPECT_GE(logs_[ch].strikes, 10u);
            EXPECT_EQ(logs_[ch].walls, 2u);
        }
    }
    // Both sources' levels and the chart's own bars were among them.
    EXPECT_EQ(std::count_if(channels.begin(), channels.end(), isLevelsChannel), 2);
    // Relies on the catalog listing the chart's own candle channel first; the live check below
    // uses the same position.
    EXPECT_GE(logs_[channels.front()].candles, 1000u);
    EXPECT_EQ(stack_->relay().connectionCount(), 1);

    // The market runs on: trades move the chart's own candles, and the
    // levels' minute series follow at their own cadence.
    const QString candles = channels.front();
    auto liveOn = [&](const QString& ch) { return logs_[ch].live > 0; };
    ASSERT_TRUE(QTest::qWaitFor([&] { return liveOn(candles); }, kWaitMs)) << qPrintable(candles);
    // Declared outside the predicate so that the failure message can print the last count.
    int channelsLive = 0;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // The predicate runs many times, so the count starts over on each pass; otherwise one
            // live channel would be added again and again.
            channelsLive = 0;
            for (const QString& ch : channels) channelsLive += liveOn(ch) ? 1 : 0;
            // At least half, rounded up: of 11 channels 5 are too few (10 < 11) and 6 suffice.
            // Dividing 11 by 2 instead would let 5 pass.
            return channelsLive * 2 >= channels.size();
        },
        kWaitMs))
        << channelsLive << " of " << channels.size() << " channels live";
    client->disconnect();
    // The server learns of the closed connection through the event loop, so its count is awaited
    // rather than read at once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return stack_->relay().connectionCount() == 0; }, kWaitMs));
}

TEST_F(DevStackEndToEnd, RelayRefusesATokenTheIdentityServiceDidNotIssue) {
    // The spy is in place before connect() so that the first check is recorded. Argument 0 is the
    // token presented, argument 1 whether it was accepted.
    QSignalSpy checked(&stack_->relay(), &RelayServer::tokenChecked);
    auto client = relayClient({QStringLiteral("catalog")});
    client->connect(fixedToken(QStringLiteral("forged-token")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !checked.isEmpty(); }, kWaitMs));
    EXPECT_EQ(checked.first().at(0).toString(), QStringLiteral("forged-token"));
    EXPECT_FALSE(checked.first().at(1).toBool());
    client->disconnect();
    EXPECT_EQ(connects_, 0);
    EXPECT_TRUE(logs_.empty());

    // The real token of the same stack gets in.
    checked.clear();
    // No channels are needed, as only the connection matters. connects_ is shared by both clients,
    // and it was 0 above, so reaching 1 can only come from this one.
    auto good = relayClient({});
    good->connect(auth_->tokenProvider());
    ASSERT_TRUE(QTest::qWaitFor([&] { return connects_ == 1; }, kWaitMs));
    ASSERT_FALSE(checked.isEmpty());
    EXPECT_TRUE(checked.last().at(1).toBool());
}

TEST_F(DevStackEndToEnd, CloudStandInsAcceptTheIdentityTokens) {
    const CloudEndpoints cloud = endpoints_.cloud();

    // Chart templates: a save and a load with the signed-in user's token.
    TemplatesService templates(cloud.functionsEndpoint, auth_->tokenProvider());
    // The optional doubles as the completion flag: it stays empty until the callback stores a
    // result, whether that is a success or an error. The later calls in this test wait the same
    // way.
    std::optional<TemplatesService::CallResult> saved;
    templates.call(QStringLiteral("saveChartTemplate"),
                   QJsonObject{{QLatin1String("symbolSource"), QStringLiteral("NQ_QQQ")},
                               {QLatin1String("slot"), QStringLiteral("slot_1")},
                               {QLatin1String("config"), QJsonObject{{QLatin1String("a"), 1}}}},
                   [&](const auto& r) { saved = r; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return saved.has_value(); }, kWaitMs));
    ASSERT_TRUE(saved->ok()) << qPrintable(saved->error->description);
    std::optional<TemplatesService::LoadResult> loaded;
    templates.load(QStringLiteral("NQ_QQQ"), [&](const auto& r) { loaded = r; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return loaded.has_value(); }, kWaitMs));
    ASSERT_TRUE(loaded->ok()) << qPrintable(loaded->error->description);
    // The slot saved above comes back under the same symbol source, so the save and the load agree
    // on the key.
    EXPECT_EQ(loaded->list.slots.count(QStringLiteral("slot_1")), 1u);

    // The alerts poller reads the document database at the same settings.
    stack_->cloud().setAlertDocument(
        QStringLiteral("maintenance"),
        CloudServices::typedFields({{QLatin1String("active"), true},
                                    {QLatin1String("message"), QStringLiteral("Back at 5")}}));
    // The document is set before the poller starts, so its reads can find the message from the
    // beginning.
    Announcements alerts(cloud, auth_->tokenProvider());
    alerts.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return alerts.maintenance().has_value(); }, kWaitMs));
    EXPECT_EQ(*alerts.maintenance(), QStringLiteral("Back at 5"));

    // A token nobody issued is turned away.
    TemplatesService forged(cloud.functionsEndpoint, fixedToken(QStringLiteral("forged")));
    std::optional<TemplatesService::LoadResult> refused;
    forged.load(QStringLiteral("NQ_QQQ"), [&](const auto& r) { refused = r; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return refused.has_value(); }, kWaitMs));
    EXPECT_FALSE(refused->ok());

    // Presence reports reach the function with the same bearer token.
    const QString presencePath = CloudServices::functionPath(QStringLiteral("updatePresence"));
    PresenceReporter presence(cloud.functionsEndpoint, auth_->tokenProvider());
    presence.setCurrentSymbol([] { return QStringLiteral("NQH7"); });
    presence.send(PresenceReporter::Action::Heartbeat);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !stack_->cloud().requestsTo(presencePath).isEmpty(); },
                                kWaitMs));
    // Taken from the request as the stack received it, so this checks what was really sent and not
    // what the client meant to send.
    const QByteArray bearer = stack_->cloud().requestsTo(presencePath).first().authorization;
    ASSERT_TRUE(bearer.startsWith("Bearer "));
    // mid(7) drops "Bearer ", which is seven characters long. Mapping the rest back to a uid shows
    // that the token belongs to the signed-in user, not merely that some token was present.
    EXPECT_EQ(stack_->identity().uidForIdToken(QString::fromUtf8(bearer.mid(7))),
              stack_->options().uid);

    // The demo user's profile document, as the account card reads it.
    std::optional<FirebaseRESTAuth::TokenOutcome> token;
    auth_->validIdToken([&](const auto& t) { token = t; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return token.has_value(); }, kWaitMs));
    ASSERT_TRUE(token->ok());
    QNetworkAccessManager network;
    QNetworkRequest request(
        QUrl(cloud.documentsEndpoint + QStringLiteral("/v1/projects/") + cloud.projectId +
             QStringLiteral("/databases/(default)/documents/users/") + *auth_->localId()));
    request.setRawHeader("Authorization", "Bearer " + token->idToken.toUtf8());
    QNetworkReply* reply = network.get(request);
    ASSERT_TRUE(QTest::qWaitFor([&] { return reply->isFinished(); }, kWaitMs));
    EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    // Each field is wrapped in an object naming its type, as in {"firstName": {"stringValue":
    // "..."}}. A missing step yields an empty object or value, so a wrong document fails the
    // comparisons below instead of crashing.
    const QJsonObject fields = QJsonDocument::fromJson(reply->readAll())
                                   .object()
                                   .value(QLatin1String("fields"))
                                   .toObject();
    // The body has been read by now; deletion is left to the event loop, as Qt asks for network
    // replies.
    reply->deleteLater();
    EXPECT_EQ(
        fields.value(QLatin1String("firstName")).toObject().value(QLatin1String("stringValue")),
        stack_->options().firstName);
    EXPECT_EQ(
        fields.value(QLatin1String("lastName")).toObject().value(QLatin1String("stringValue")),
        stack_->options().lastName);
    const QString created = fields.value(QLatin1String("accountCreatedAt"))
                                .toObject()
                                .value(QLatin1String("timestampValue"))
                                .toString();
    // A missing timestamp gives an empty string, which does not parse to a valid date, so this
    // also checks that the field is there.
    EXPECT_TRUE(QDateTime::fromString(created, Qt::ISODate).isValid()) << qPrintable(created);
}

// Uses no fixture, since each stack here is meant to fail at start and no sign-in is needed.
TEST(DevStack, ABusyPortIsReportedNotIgnored) {
    QTcpServer busy;
    // With no port given the system picks a free one, and busy holds it for the whole test.
    ASSERT_TRUE(busy.listen(QHostAddress::LocalHost));
    for (int which = 0; which < 3; ++which) {
        SCOPED_TRACE(which);
        // Fresh options on each pass, so only one service meets the taken port: 0 is identity, 1
        // cloud, 2 relay.
        DevStack::Options o;
        o.startMs = kStartMs;
        (which == 0 ? o.identityPort : which == 1 ? o.cloudPort : o.relayPort) = busy.serverPort();
        DevStack stack(o);
        QString error;
        EXPECT_FALSE(stack.start(&error));
        // The message has to name the port, so that whoever starts the stack can tell which one is
        // taken.
        EXPECT_TRUE(error.contains(QString::number(busy.serverPort()))) << qPrintable(error);
    }
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora
