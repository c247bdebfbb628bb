/*
 * Runs the presence reporter against a loopback server and checks the reports that arrive there. A
 * report first asks the token provider and is then posted, so tests observe it at two points: a
 * counter in the provider, which moves within the call, and the server's list of requests, which
 * has to be waited for. To show that nothing more was sent, a test lets a second reporter send and
 * waits for that report before counting.
 */
#include "cloud/PresenceReporter.h"

#include "CloudTestSupport.h"

#include <QJsonDocument>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace velmora {
namespace {
namespace VELMORA_UNITY_ID {

using namespace Qt::StringLiterals;
using test::kAliceToken;
using test::waitFor;
using Action = PresenceReporter::Action;

QJsonObject parseObject(const QByteArray& text) {
    // Text that is not a JSON object gives an empty object, so a malformed body fails the
    // comparison and does not stop the test.
    return QJsonDocument::fromJson(text).object();
}

class PresenceReporterTest : public ::testing::Test {
protected:
    void SetUp() override { cloud = test::startCloud(); }
    // TearDown runs before the fixture's members are destroyed, so the server still exists while
    // the network is drained.
    void TearDown() override { test::drainSharedNetwork(); }

    std::unique_ptr<PresenceReporter> reporter(
        TokenProvider tokens = test::tokenProvider(kAliceToken)) {
        // Returned as a pointer so that a test can destroy the reporter at a moment of its
        // choosing.
        return std::make_unique<PresenceReporter>(cloud->functionsEndpoint(), std::move(tokens));
    }

    QString path() const { return CloudServices::functionPath(u"updatePresence"_s); }
    QList<CloudServices::Request> reports() const { return cloud->requestsTo(path()); }
    QList<QJsonObject> bodies() const {
        QList<QJsonObject> out;
        for (const auto& r : reports()) out.append(parseObject(r.body));
        return out;
    }
    bool waitForReports(int count) {
        // More reports than asked for also satisfy this, so tests that need an exact number
        // compare it themselves.
        return waitFor([&] { return reports().size() >= count; });
    }

    std::unique_ptr<CloudServices> cloud;
};

TEST_F(PresenceReporterTest, OnlineHeartbeatAndOfflineBodies) {
    auto p = reporter();
    p->setTabId(u"a1b2c3d4"_s);
    QString symbol = u"NQU6"_s;
    // The lambda refers to the local variable, so changing symbol later shows whether the reporter
    // asks again for each report or keeps the first answer.
    p->setCurrentSymbol([&] { return symbol; });
    p->setCurrentSource([] { return std::optional<QString>(u"QQQ"_s); });

    p->start();
    EXPECT_TRUE(p->started());
    // Waiting after each step fixes the order of arrival, which the comparison by position below
    // depends on.
    ASSERT_TRUE(waitForReports(1));
    symbol = u"ESU6"_s;
    p->setPageKind(u"mac-dual"_s);
    p->send(Action::Heartbeat);
    ASSERT_TRUE(waitForReports(2));
    p->stop();
    EXPECT_FALSE(p->started());
    ASSERT_TRUE(waitForReports(3));

    // The second report picks up the new symbol and page. The offline one keeps the page but has
    // "unknown" as symbol and no gexSource, although both callbacks are still set.
    const QList<QJsonObject> expected = {
        parseObject(R"({"data": {"symbol": "NQU6", "gexSource": "QQQ", "action": "online",
                                 "tabId": "a1b2c3d4", "page": "mac"}})"),
        parseObject(R"({"data": {"symbol": "ESU6", "gexSource": "QQQ", "action": "heartbeat",
                                 "tabId": "a1b2c3d4", "page": "mac-dual"}})"),
        parseObject(R"({"data": {"symbol": "unknown", "action": "offline",
                                 "tabId": "a1b2c3d4", "page": "mac-dual"}})"),
    };
    EXPECT_EQ(bodies(), expected);
    for (const auto& r : reports()) {
        EXPECT_EQ(r.method, u"POST"_s);
        EXPECT_EQ(r.contentType, QByteArray("application/json"));
        EXPECT_EQ(r.authorization, QByteArray("Bearer tok-alice"));
    }
}

TEST_F(PresenceReporterTest, SymbolAndSourceFallbacks) {
    struct Case {
        const char* name;
        // An empty function means the setter is not called at all, which differs from a callback
        // that returns an empty string.
        std::function<QString()> symbol;  // empty: never set by the model
        std::function<std::optional<QString>()> source;
        const char* expectedData;
    };
    // Each way of having no symbol ends as "unknown", while a missing or empty source leaves the
    // gexSource key out instead of sending it empty.
    const Case cases[] = {
        {"defaults",
         {},
         {},
         R"({"symbol": "unknown", "action": "heartbeat", "tabId": "t", "page": "mac"})"},
        {"empty symbol, no source", [] { return QString(); },
         [] { return std::optional<QString>(); },
         R"({"symbol": "unknown", "action": "heartbeat", "tabId": "t", "page": "mac"})"},
        {"empty source text", [] { return u"AAPL"_s; },
         [] { return std::optional<QString>(QString()); },
         R"({"symbol": "AAPL", "action": "heartbeat", "tabId": "t", "page": "mac"})"},
        {"source", [] { return u"GCZ6"_s; }, [] { return std::optional<QString>(u"GLD"_s); },
         R"({"symbol": "GCZ6", "gexSource": "GLD", "action": "heartbeat", "tabId": "t", "page": "mac"})"},
    };
    // The server keeps the reports of earlier cases, so the expected count grows by one per case
    // and the newest body is the last.
    int sent = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = reporter();
        p->setTabId(u"t"_s);
        if (c.symbol) p->setCurrentSymbol(c.symbol);
        if (c.source) p->setCurrentSource(c.source);
        p->send(Action::Heartbeat);
        ASSERT_TRUE(waitForReports(++sent));
        EXPECT_EQ(bodies().last(),
                  QJsonObject({{u"data"_s, parseObject(QByteArray(c.expectedData))}}));
    }
}

TEST_F(PresenceReporterTest, TabIdIsEightLowerCaseHexDigits) {
    const QRegularExpression format(u"^[0-9a-f]{8}$"_s);
    PresenceReporter first(cloud->functionsEndpoint(), test::tokenProvider(kAliceToken));
    PresenceReporter second(cloud->functionsEndpoint(), test::tokenProvider(kAliceToken));
    EXPECT_TRUE(format.match(first.tabId()).hasMatch()) << first.tabId().toStdString();
    EXPECT_TRUE(format.match(second.tabId()).hasMatch());
    // Two panes with the same id could not be told apart by the receiver.
    EXPECT_NE(first.tabId(), second.tabId());

    // A window's second pane: the first pane's id and "d".
    second.setTabId(first.tabId() + u"d"_s);
    second.start();
    ASSERT_TRUE(waitForReports(1));
    const QString sentId = bodies().first()[u"data"_s][u"tabId"_s].toString();
    // Eight digits and the "d" make nine characters; the id must be sent as set, not cut back to
    // eight.
    EXPECT_EQ(sentId.size(), 9);
    EXPECT_EQ(sentId, first.tabId() + u"d"_s);
    second.stop();
}

TEST_F(PresenceReporterTest, StartAndStopSendOnce) {
    auto calls = std::make_shared<int>(0);
    auto p = reporter(test::tokenProvider(kAliceToken, calls));
    // Without a preceding start there is no online report to take back, so no token is asked for.
    p->stop();  // never started: nothing
    EXPECT_EQ(*calls, 0);
    p->start();
    p->start();
    p->stop();
    p->stop();
    // The provider is called within start() and stop(), so the count is final before the network
    // has done anything: one for online, one for offline.
    EXPECT_EQ(*calls, 2);
    ASSERT_TRUE(waitForReports(2));
    QStringList actions;
    for (const auto& body : bodies()) actions.append(body[u"data"_s][u"action"_s].toString());
    // The two posts leave without a wait in between and may arrive in either order.
    actions.sort();
    EXPECT_EQ(actions, QStringList({u"offline"_s, u"online"_s}));
}

TEST_F(PresenceReporterTest, HeartbeatsWhileStartedOnly) {
    auto calls = std::make_shared<int>(0);
    auto p = reporter(test::tokenProvider(kAliceToken, calls));
    // A short interval keeps the test fast, and setting it before start() makes it apply from the
    // first beat.
    p->setHeartbeatInterval(std::chrono::milliseconds(20));
    p->start();
    ASSERT_TRUE(waitFor([&] {
        int heartbeats = 0;
        for (const auto& body : bodies())
            heartbeats += body[u"data"_s][u"action"_s] == u"heartbeat"_s;
        // Three beats show that the timer repeats; a single one could come from a timer that fires
        // once.
        return heartbeats >= 3;
    }));
    p->stop();
    // The provider was asked once per report, so this is the number the server must end up with,
    // online and offline included.
    const int sent = *calls;
    ASSERT_TRUE(waitForReports(sent));

    // Stopped: a later report from another pane arrives, and nothing more
    // was sent by this one.
    auto barrier = reporter();
    barrier->send(Action::Heartbeat);
    // By the time this report is in, the event loop has run on past the stop, and a stray
    // heartbeat would have raised the counter.
    ASSERT_TRUE(waitForReports(sent + 1));
    EXPECT_EQ(*calls, sent);
    int offline = 0;
    for (const auto& body : bodies()) offline += body[u"data"_s][u"action"_s] == u"offline"_s;
    EXPECT_EQ(offline, 1);
}

TEST_F(PresenceReporterTest, NoTokenNoReport) {
    auto calls = std::make_shared<int>(0);
    auto p = reporter(test::noTokenProvider(calls));
    p->start();
    p->send(Action::Heartbeat);
    p->stop();
    // One request for a token per report: online, heartbeat and offline. A failure does not keep
    // the next report from trying again.
    EXPECT_EQ(*calls, 3);
    auto barrier = reporter();
    barrier->send(Action::Heartbeat);
    ASSERT_TRUE(waitForReports(1));
    // The one report is the second reporter's, so none of the three without a token reached the
    // server.
    EXPECT_EQ(reports().size(), 1);
}

TEST_F(PresenceReporterTest, OfflineLeavesEvenWhenThePaneIsGone) {
    // This provider answers from the event loop, so stop() returns before the offline report has
    // its token.
    auto p = reporter(test::lateTokenProvider(kAliceToken));
    p->setTabId(u"gone0001"_s);
    p->start();
    ASSERT_TRUE(waitForReports(1));
    p->setPageKind(u"mac-dual"_s);
    p->stop();
    // No event loop turn lies between stop() and this, so the token reaches a callback whose
    // reporter is gone. The report therefore has to carry its own copies of the tab id, page and
    // address.
    p.reset();  // the pane shuts down before the token arrives
    ASSERT_TRUE(waitForReports(2));
    EXPECT_EQ(bodies().last(), parseObject(R"({"data": {"symbol": "unknown", "action": "offline",
                                       "tabId": "gone0001", "page": "mac-dual"}})"));
}

TEST_F(PresenceReporterTest, RejectedTokenIsIgnored) {
    // The server's verifier knows just two tokens, so this one is refused although the provider
    // itself succeeds.
    auto p = reporter(test::tokenProvider(u"forged"_s));
    p->start();
    ASSERT_TRUE(waitForReports(1));  // refused with 401; nothing to observe but no crash
    p->stop();
    // The refusal must not stop the reporter: the offline report is still sent.
    ASSERT_TRUE(waitForReports(2));
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora
