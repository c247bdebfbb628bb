// The stand-in relay's own duties, seen through real clients: who gets what,
// which channels are live for the data source, and the per-user limit.

#include "RelayTestHarness.h"

namespace velmora::test {
namespace {
namespace VELMORA_UNITY_ID {

TEST(RelayServer, PublishesOnlyToSubscribersAndTellsTheSourceWhichChannelsAreLive) {
    RelayHarness relay;
    ProbeClient a(relay.server.endpoint());
    ProbeClient b(relay.server.endpoint());
    a.client->subscribe({QStringLiteral("x"), QStringLiteral("y")});
    b.client->subscribe({QStringLiteral("y")});
    a.client->connect(fixedToken(QStringLiteral("alice")));
    b.client->connect(fixedToken(QStringLiteral("bob")));
    // One message per subscribed channel arrives before anything is published, two for a and one
    // for b. The later counts build on these, and by now both subscriptions are in place for the
    // checks below.
    ASSERT_TRUE(waitFor([&] { return a.messages.size() == 2 && b.messages.size() == 1; }));
    EXPECT_EQ(relay.data.activeChannels(),
              (QSet<QString>{QStringLiteral("x"), QStringLiteral("y")}));
    EXPECT_EQ(relay.server.subscriberCount(QStringLiteral("y")), 2);

    relay.server.publishEvent(QStringLiteral("x"), QByteArrayLiteral("1"));
    relay.server.publishEvent(QStringLiteral("y"), QByteArrayLiteral("2"));
    // x reaches a alone and y reaches both, so a goes from 2 to 4 and b from 1 to 2.
    ASSERT_TRUE(waitFor([&] { return a.messages.size() == 4 && b.messages.size() == 2; }));
    EXPECT_EQ(b.events.last(), QStringLiteral("msg:y|event|2"));

    a.client->unsubscribe({QStringLiteral("x")});
    // The request travels over the connection, so the server's own count is awaited. Publishing
    // earlier could still deliver "3" to a.
    ASSERT_TRUE(waitFor([&] { return relay.server.subscriberCount(QStringLiteral("x")) == 0; }));
    EXPECT_EQ(relay.data.activeChannels(), QSet<QString>{QStringLiteral("y")});
    relay.server.publishEvent(QStringLiteral("x"), QByteArrayLiteral("3"));
    relay.server.publishEvent(QStringLiteral("y"), QByteArrayLiteral("4"));
    // Only y's "4" counts here: a goes from 4 to 5, b from 2 to 3.
    ASSERT_TRUE(waitFor([&] { return a.messages.size() == 5 && b.messages.size() == 3; }));
    EXPECT_EQ(a.events.last(), QStringLiteral("msg:y|event|4"));

    // A connection that goes away takes its subscriptions with it.
    a.client.reset();
    b.client.reset();
    ASSERT_TRUE(waitFor([&] { return relay.server.connectionCount() == 0; }));
    EXPECT_TRUE(relay.data.activeChannels().isEmpty());
}

TEST(RelayServer, PublishingFromAnotherThreadReachesSubscribers) {
    RelayHarness relay;
    ProbeClient a(relay.server.endpoint());
    a.client->subscribe({QStringLiteral("x")});
    a.client->connect(fixedToken(QStringLiteral("alice")));
    ASSERT_TRUE(waitFor([&] { return a.messages.size() == 1; }));
    std::unique_ptr<QThread> publisher(QThread::create([&] {
        relay.server.publishBatch(QStringLiteral("x"),
                                  {QByteArrayLiteral("1"), QByteArrayLiteral("2")});
    }));
    publisher->start();
    // The batch arrives as one message per item, in order: 1 + 2 = 3, with "2" last. Waiting here
    // keeps this thread's event loop running while the other thread publishes.
    ASSERT_TRUE(waitFor([&] { return a.messages.size() == 3; }));
    // A QThread must have finished before its object is destroyed.
    publisher->wait();
    EXPECT_EQ(a.events.last(), QStringLiteral("msg:x|batch|2"));
}

TEST(RelayServer, ConnectionLimitCountsPerUser) {
    RelayHarness relay;
    relay.server.setMaxConnectionsPerUser(2);
    std::vector<std::unique_ptr<ProbeClient>> clients;
    // Four connections in all exceed the limit of 2, but neither user does, so a limit counted
    // over all users would fail here.
    const QString users[] = {QStringLiteral("bob"), QStringLiteral("bob"), QStringLiteral("carol"),
                             QStringLiteral("carol")};
    for (const QString& user : users) {
        clients.push_back(std::make_unique<ProbeClient>(relay.server.endpoint()));
        clients.back()->client->connect(fixedToken(user));
    }
    // All four must be in before bob's third attempt, or the refusal could fall on one of them.
    ASSERT_TRUE(waitFor([&] { return relay.accepted == 4; }));
    ProbeClient third(relay.server.endpoint());
    third.client->connect(fixedToken(QStringLiteral("bob")));
    ASSERT_TRUE(waitFor([&] { return third.limitCount == 1; }));
    EXPECT_TRUE(waitFor([&] { return relay.server.connectionCount() == 4; }));
    // A client that had been dropped and had reconnected would show 2.
    for (const auto& c : clients) EXPECT_EQ(c->connectedCount, 1);
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora::test
