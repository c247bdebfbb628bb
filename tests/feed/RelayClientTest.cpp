// The relay client against the stand-in relay on loopback: subscriptions,
// message delivery, reconnection, heartbeats, closing and large frames.

#include "RelayTestHarness.h"
#include "support/RefusingPort.h"

#include <QElapsedTimer>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

namespace velmora::test {
namespace {
namespace VELMORA_UNITY_ID {

// Drops order and repeats, for checks where only the membership of a subscription list matters.
// Where the exact message matters the lists are compared directly.
QSet<QString> asSet(const QStringList& list) {
    return QSet<QString>(list.begin(), list.end());
}

// Follows the subscription set through its three situations: collected before the hello, changed
// while connected, and sent again after a drop. Before the hello the two subscribe calls end up in
// one message. Afterwards each call sends its own.
TEST(RelayClient, SubscriptionsWaitForHelloThenGoOutExactlyAndAfterEveryDrop) {
    RelayHarness relay;
    ProbeClient probe(relay.server.endpoint());
    probe.client->subscribe({QStringLiteral("futures:NQ"), QStringLiteral("meta:contracts")});
    probe.client->subscribe({QStringLiteral("derived:QQQ")});
    probe.client->connect(fixedToken(QStringLiteral("alice")));
    ASSERT_TRUE(waitFor([&] { return probe.connectedCount == 1; }));
    // The client being connected does not mean the relay has read the subscribe message yet, so
    // its arrival is waited for separately.
    ASSERT_TRUE(
        waitFor([&] { return relay.messagesWith(QStringLiteral("subscribe")).size() == 1; }));
    EXPECT_EQ(asSet(RelayHarness::channelsOf(relay.messagesWith(QStringLiteral("subscribe"))[0])),
              asSet({QStringLiteral("futures:NQ"), QStringLiteral("meta:contracts"),
                     QStringLiteral("derived:QQQ")}));

    // While ready: exactly the names asked for, in order, repeats included.
    probe.client->subscribe({QStringLiteral("vix"), QStringLiteral("futures:NQ")});
    ASSERT_TRUE(
        waitFor([&] { return relay.messagesWith(QStringLiteral("subscribe")).size() == 2; }));
    EXPECT_EQ(RelayHarness::channelsOf(relay.messagesWith(QStringLiteral("subscribe"))[1]),
              (QStringList{QStringLiteral("vix"), QStringLiteral("futures:NQ")}));
    // The name "never" was not subscribed, yet it goes out as well: the client sends the list as
    // given and does not filter it by its own set.
    probe.client->unsubscribe({QStringLiteral("derived:QQQ"), QStringLiteral("never")});
    ASSERT_TRUE(
        waitFor([&] { return relay.messagesWith(QStringLiteral("unsubscribe")).size() == 1; }));
    EXPECT_EQ(RelayHarness::channelsOf(relay.messagesWith(QStringLiteral("unsubscribe"))[0]),
              (QStringList{QStringLiteral("derived:QQQ"), QStringLiteral("never")}));

    // A drop: the whole remaining set goes out again after the next hello.
    relay.server.dropAllWithoutClose();
    ASSERT_TRUE(waitFor([&] { return probe.connectedCount == 2; }));
    ASSERT_TRUE(
        waitFor([&] { return relay.messagesWith(QStringLiteral("subscribe")).size() == 3; }));
    // What is left is the three first names plus "vix", less "derived:QQQ". The second request for
    // "futures:NQ" adds no new member, and removing "never" changes nothing.
    EXPECT_EQ(asSet(RelayHarness::channelsOf(relay.messagesWith(QStringLiteral("subscribe"))[2])),
              asSet({QStringLiteral("futures:NQ"), QStringLiteral("meta:contracts"),
                     QStringLiteral("vix")}));
    EXPECT_EQ(probe.disconnectedCount, 1);
    EXPECT_FALSE(probe.offMainThread);
}

// Covers the three kinds of message with payloads of several JSON types. The received ones must
// keep the order in which the relay sent them, with a batch split into one message for each of its
// events.
TEST(RelayClient, SnapshotEventAndBatchReachTheCallbackInOrderOnTheMainThread) {
    RelayHarness relay;
    relay.data.setSnapshot(QStringLiteral("futures:NQ"), QByteArrayLiteral(R"({"bars":[1,2]})"));
    ProbeClient probe(relay.server.endpoint());
    probe.client->subscribe({QStringLiteral("futures:NQ")});
    probe.client->connect(fixedToken(QStringLiteral("alice")));
    // Waiting for the first snapshot before subscribing to the second channel fixes the order of
    // the first two messages.
    ASSERT_TRUE(waitFor([&] { return probe.messages.size() == 1; }));
    probe.client->subscribe({QStringLiteral("empty")});
    ASSERT_TRUE(waitFor([&] { return probe.messages.size() == 2; }));

    relay.server.publishEvent(QStringLiteral("futures:NQ"), QByteArrayLiteral(R"({"p":1})"));
    relay.server.publishBatch(
        QStringLiteral("futures:NQ"),
        {QByteArrayLiteral("1"), QByteArrayLiteral(R"({"p":2})"), QByteArrayLiteral(R"("three")")});
    // Must not show up. The event for "empty" is published after it, so once that one has arrived
    // this one would have been seen too.
    relay.server.publishEvent(QStringLiteral("not-subscribed"), QByteArrayLiteral("0"));
    relay.server.publishEvent(QStringLiteral("empty"), QByteArrayLiteral("null"));
    // Two snapshots, one event, three batch items and the null event make 7.
    ASSERT_TRUE(waitFor([&] { return probe.messages.size() == 7; }));

    // An absent payload and a JSON null are kept apart: the channel "empty" has no snapshot set
    // and shows <absent>, while its event carries a real null.
    const QStringList expected{
        QStringLiteral("msg:futures:NQ|snapshot|{\"bars\":[1,2]}"),
        QStringLiteral("msg:empty|snapshot|<absent>"),
        QStringLiteral("msg:futures:NQ|event|{\"p\":1}"),
        QStringLiteral("msg:futures:NQ|batch|1"),
        QStringLiteral("msg:futures:NQ|batch|{\"p\":2}"),
        QStringLiteral("msg:futures:NQ|batch|\"three\""),
        QStringLiteral("msg:empty|event|null"),
    };
    QStringList got;
    // The probe records logs and connection changes in the same list, so the messages are picked
    // out by their prefix.
    for (const QString& e : probe.events) {
        if (e.startsWith(QLatin1String("msg:"))) got.append(e);
    }
    EXPECT_EQ(got, expected);
    EXPECT_FALSE(probe.offMainThread);

    // A payload kept beyond its message stays readable.
    const JsonRef kept = probe.messages[0].ref;
    // Drops the probe's own references, so the read below depends on the copy alone.
    probe.messages.clear();
    simdjson::dom::array bars;
    ASSERT_EQ(kept.element()["bars"].get_array().get(bars), simdjson::SUCCESS);
    EXPECT_EQ(bars.size(), 2u);
}

// Bad frames must cost nothing but themselves: no delivery, no drop of the connection, and the
// next good frame still gets through.
TEST(RelayClient, MalformedAndIncompleteFramesAreIgnored) {
    RelayHarness relay;
    ProbeClient probe(relay.server.endpoint());
    probe.client->subscribe({QStringLiteral("c")});
    probe.client->connect(fixedToken(QStringLiteral("alice")));
    // The snapshot answering the subscription is message 1, so the good event at the end has to be
    // message 2.
    ASSERT_TRUE(waitFor([&] { return probe.messages.size() == 1; }));

    struct Frame {
        QByteArray bytes;
        bool binary;
    };
    // The frames fail at different depths: not JSON, JSON of the wrong kind, an object with a
    // missing, unknown or wrongly typed field, a payload cut short, and bytes that are not UTF-8.
    // The last frame gives its length explicitly because it starts with a zero byte, where a plain
    // C string would end.
    const Frame frames[] = {
        {"not json", false},
        {"", false},
        {"[1,2,3]", false},
        {"\"hello\"", false},
        {R"({"type":5})", false},
        {R"({"kind":"event","channel":"c"})", false},
        {R"({"type":"weird","channel":"c","payload":1})", false},
        {R"({"type":"snapshot","data":1})", false},
        {R"({"type":"event","channel":7,"payload":1})", false},
        {R"({"type":"batch","channel":"c"})", false},
        {R"({"type":"batch","channel":"c","events":{"a":1}})", false},
        {R"({"type":"event","channel":"c","payload":{"a":)", false},
        {QByteArray("{\"type\":\"event\",\"channel\":\"c\",\"payload\":\"\xff\xfe\"}"), true},
        {QByteArray("\x00\x01\x02", 3), true},
    };
    for (const Frame& frame : frames) relay.server.sendRaw(frame.bytes, frame.binary);
    // Sent last over the same connection, so its delivery shows that the bad frames were already
    // dealt with. Had one of them been delivered, it would have taken this event's place as
    // message 2.
    relay.server.publishEvent(QStringLiteral("c"), QByteArrayLiteral("42"));
    ASSERT_TRUE(waitFor([&] { return probe.messages.size() == 2; }));
    EXPECT_EQ(probe.events.last(), QStringLiteral("msg:c|event|42"));
    EXPECT_EQ(probe.disconnectedCount, 0);
    EXPECT_EQ(probe.connectedCount, 1);
}

TEST(RelayClient, LogsHelloWithoutEmailAndServerErrors) {
    RelayHarness relay;
    // The relay keeps its own hello back so that the test can send a hand-written one after the
    // two errors.
    relay.server.setWithholdHello(true);
    ProbeClient probe(relay.server.endpoint());
    probe.client->connect(fixedToken(QStringLiteral("alice")));
    ASSERT_TRUE(probe.waitLog(QStringLiteral("[relay] socket opened, awaiting hello…")));
    relay.server.sendRaw(QByteArrayLiteral(R"({"type":"error"})"));
    relay.server.sendRaw(QByteArrayLiteral(R"({"type":"error","message":"bad channel"})"));
    // An email that is a number is treated like a missing one and logged as "?". The hello still
    // counts, so the client becomes connected.
    relay.server.sendRaw(QByteArrayLiteral(R"({"type":"hello","email":7})"));
    ASSERT_TRUE(waitFor([&] { return probe.connectedCount == 1; }));
    EXPECT_TRUE(probe.hasLog(QStringLiteral("[relay] server error: unknown")));
    EXPECT_TRUE(probe.hasLog(QStringLiteral("[relay] server error: bad channel")));
    EXPECT_TRUE(probe.hasLog(QStringLiteral("[relay] hello: ?")));
    EXPECT_TRUE(probe.hasLog(QStringLiteral("[relay] connecting…")));
}

// Six refusals bring the delay up to its cap, and the seventh attempt is accepted. A later drop
// must then begin at the first delay again.
TEST(RelayClient, BackoffDoublesToItsCapAndStartsAgainAfterHello) {
    RelayHarness relay;
    int refusals = 6;
    // An empty result refuses the token, and any other names the user. The counter is captured by
    // reference, so the check starts to accept by itself once the refusals are used up.
    relay.server.setTokenCheck([&](const QString& token) -> std::optional<QString> {
        if (refusals > 0) {
            --refusals;
            return std::nullopt;
        }
        return token;
    });
    ProbeClient probe(relay.server.endpoint());
    // 1, 2, 4, 8, 16 then 30, scaled down a thousandfold.
    probe.client->reconnectBase = 0.001;
    // The delay is the base times 2 for each earlier attempt, held at this cap. Attempt 5 waits
    // 0.001 * 16 = 0.016 s, and attempt 6 would wait 0.032 s but gets 0.03 s.
    probe.client->reconnectMax = 0.03;
    probe.client->connect(fixedToken(QStringLiteral("alice")));
    ASSERT_TRUE(waitFor([&] { return probe.connectedCount == 1; }));

    QStringList retries;
    for (const QString& line : probe.logs) {
        if (line.startsWith(QLatin1String("[relay] reconnecting in "))) retries.append(line);
    }
    EXPECT_EQ(retries, (QStringList{
                           QStringLiteral("[relay] reconnecting in 0.001s (attempt 1)"),
                           QStringLiteral("[relay] reconnecting in 0.002s (attempt 2)"),
                           QStringLiteral("[relay] reconnecting in 0.004s (attempt 3)"),
                           QStringLiteral("[relay] reconnecting in 0.008s (attempt 4)"),
                           QStringLiteral("[relay] reconnecting in 0.016s (attempt 5)"),
                           QStringLiteral("[relay] reconnecting in 0.03s (attempt 6)"),
                       }));
    EXPECT_TRUE(probe.hasLog(QStringLiteral("[relay] server error: invalid token")));
    EXPECT_TRUE(probe.hasLog(QStringLiteral("[relay] socket closed (code 4001)")));

    relay.server.dropAllWithoutClose();
    ASSERT_TRUE(waitFor([&] { return probe.connectedCount == 2; }));
    // The second such line belongs to the drop just made. Without the reset after the hello it
    // would have read attempt 7.
    EXPECT_EQ(probe.logCount(QStringLiteral("[relay] reconnecting in 0.001s (attempt 1)")), 2);
}

TEST(RelayClient, FailedTokenFetchIsLoggedAndRetried) {
    RelayHarness relay;
    ProbeClient probe(relay.server.endpoint());
    int calls = 0;
    // The provider answers in three ways in turn: an error, an empty token without an error, and a
    // usable token. Both failures must lead to another call.
    probe.client->connect([&calls](TokenCallback done) {
        ++calls;
        if (calls == 1) {
            done(TokenResult{QString(), QStringLiteral("offline")});
        } else if (calls == 2) {
            done(TokenResult{});  // empty token: retried without a word
        } else {
            done(TokenResult{QStringLiteral("alice"), QString()});
        }
    });
    ASSERT_TRUE(waitFor([&] { return probe.connectedCount == 1; }));
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(probe.logCount(QStringLiteral("[relay] token fetch failed: offline")), 1);
    // Failed fetches use the same growing delay as failed connections. Attempt 2 waits twice the
    // first delay of 0.02 s.
    EXPECT_TRUE(probe.hasLog(QStringLiteral("[relay] reconnecting in 0.04s (attempt 2)")));
    // One token in all, so the empty one was not offered to the relay.
    EXPECT_EQ(relay.tokens, QStringList{QStringLiteral("alice")});
}

// An endpoint that cannot be used must not end the client's efforts, whether it fails while the
// address is read or when the connection is refused.
TEST(RelayClient, UnusableEndpointsAreRetriedWithBackoff) {
    const RefusingPort closed;
    const QString refused = closed.url("ws") + QStringLiteral("/");
    struct Case {
        QString endpoint;
        QString firstLog;  // empty: none besides the retry
    };
    const Case cases[] = {
        {QStringLiteral("not a url"), QString()},
        {QStringLiteral("ws:///"), QString()},
        {refused, QStringLiteral("[relay] receive error: ")},
    };
    for (const Case& c : cases) {
        ProbeClient probe(c.endpoint);
        probe.client->connect(fixedToken(QStringLiteral("alice")));
        // Reaching attempt 2 shows that the retry itself failed and was followed by another, not
        // just that one retry was planned.
        ASSERT_TRUE(probe.waitLog(QStringLiteral("[relay] reconnecting in 0.04s (attempt 2)")))
            << c.endpoint.toStdString();
        bool sawError = false;
        for (const QString& line : probe.logs) {
            if (line.startsWith(QLatin1String("[relay] receive error: "))) sawError = true;
        }
        // Only whether firstLog is empty matters here. The first two endpoints fail before there
        // is a socket to receive from, so no receive error may be logged for them.
        EXPECT_EQ(sawError, !c.firstLog.isEmpty()) << c.endpoint.toStdString();
        EXPECT_EQ(probe.connectedCount, 0);
    }
}

// The fifth connection of one user is refused with code 4006. That refusal has a callback of its
// own and a fixed wait in place of the growing delay used for other drops.
TEST(RelayClient, ConnectionLimitReportsDisconnectThenLimitThenWaits) {
    RelayHarness relay;
    std::vector<std::unique_ptr<ProbeClient>> holders;
    // Four clients with the same token take all the slots. All of them must be connected before
    // the fifth tries, or it could take a slot itself.
    for (int i = 0; i < 4; ++i) {
        holders.push_back(std::make_unique<ProbeClient>(relay.server.endpoint()));
        holders.back()->client->connect(fixedToken(QStringLiteral("bob")));
    }
    ASSERT_TRUE(waitFor([&] {
        for (const auto& h : holders) {
            if (h->connectedCount != 1) return false;
        }
        return true;
    }));

    {
        // Lives in a block of its own, so it is gone before the sixth client starts and cannot
        // compete for the slot freed later.
        ProbeClient fifth(relay.server.endpoint());
        fifth.client->connect(fixedToken(QStringLiteral("bob")));
        ASSERT_TRUE(fifth.waitLog(QStringLiteral("[relay] reconnecting in 5s (attempt 1)")));
        const qsizetype at = fifth.events.indexOf(QStringLiteral("disconnected"));
        // At least 1, because the slice below starts one entry before the disconnect.
        ASSERT_GE(at, 1);
        // Pins the order of the four steps: close code, disconnect, limit, retry. A handler for
        // the limit can therefore count on the disconnect having been reported already.
        EXPECT_EQ(fifth.events.mid(at - 1, 4),
                  (QStringList{QStringLiteral("log:[relay] socket closed (code 4006)"),
                               QStringLiteral("disconnected"), QStringLiteral("limit"),
                               QStringLiteral("log:[relay] reconnecting in 5s (attempt 1)")}));
        EXPECT_EQ(fifth.connectedCount, 0);
    }

    // With the wait shortened, the refused client gets in once a slot frees.
    ProbeClient sixth(relay.server.endpoint());
    sixth.client->connectionLimitDelay = 0.05;
    sixth.client->connect(fixedToken(QStringLiteral("bob")));
    // One refusal or more: with a wait of 0.05 s the client may be turned away several times
    // before a slot is free.
    ASSERT_TRUE(waitFor([&] { return sixth.limitCount >= 1; }));
    EXPECT_TRUE(sixth.hasLog(QStringLiteral("[relay] reconnecting in 0.05s (attempt 1)")));
    // Frees one of the four slots, and the sixth client's next retry takes it.
    holders.front()->client->disconnect();
    ASSERT_TRUE(waitFor([&] { return sixth.connectedCount == 1; }));
    EXPECT_FALSE(sixth.offMainThread);
}

TEST(RelayClient, SilentRelayTimesOutTheHeartbeat) {
    RelayHarness relay;
    ProbeClient probe(relay.server.endpoint());
    // Short pings with a much longer timeout: about twenty pings fit into the timeout, so a single
    // slow pong does not end the connection during the first half of the test.
    probe.client->heartbeatInterval = 0.05;
    probe.client->heartbeatTimeout = 1.0;
    probe.client->connect(fixedToken(QStringLiteral("alice")));
    ASSERT_TRUE(waitFor([&] { return relay.messagesWith(QStringLiteral("ping")).size() >= 3; }));
    for (const QJsonObject& ping : relay.messagesWith(QStringLiteral("ping"))) {
        const double ts = ping.value(QStringLiteral("ts")).toDouble();
        // The time stamp is in milliseconds since 1970 and whole. The same moment in seconds would
        // be near 1.7e9, far below this bound.
        EXPECT_GT(ts, 1.6e12);
        EXPECT_EQ(ts, std::floor(ts));
    }

    relay.server.setAnswerPings(false);
    ASSERT_TRUE(probe.waitLog(QStringLiteral("[relay] heartbeat timeout, reconnecting")));
    ASSERT_TRUE(waitFor([&] { return probe.disconnectedCount == 1; }));
    // Pongs must be back for the new connection, which would otherwise time out in the same way.
    relay.server.setAnswerPings(true);
    ASSERT_TRUE(waitFor([&] { return probe.connectedCount == 2; }));
}

// A relay that stops answering pings is told within a few seconds, with the
// default timings, whether or not its feed runs on meanwhile; its next pongs
// clear it. The socket stays up all along. The cases run side by side, each
// with its own relay and client: each waits on its own client's timers.
TEST(RelayClient, ARelayThatAnswersNoPingIsToldWithinSecondsWhateverItSends) {
    struct Case {
        const char* name;
        int feedEveryMs;  // 0: nothing is sent
    };
    // One case with all it needs. The relay is declared before the probe because the probe's
    // constructor asks it for the endpoint. Members are destroyed in reverse, so the client also
    // goes before its relay.
    struct Run {
        explicit Run(Case which) : c(which), probe(relay.server.endpoint()) {}
        Case c;
        RelayHarness relay;
        ProbeClient probe;
        QTimer feed;
        std::vector<bool> answering;
        QElapsedTimer took;
        // When the client last told, and how many messages it had then.
        std::vector<qint64> toldAfterMs;
        std::vector<std::size_t> messagesWhenTold;
    };
    // Held by pointer because the callbacks below keep a reference to their Run, which must not
    // move when the vector grows.
    std::vector<std::unique_ptr<Run>> runs;
    for (const Case& c : {Case{"a feed every 100 ms", 100}, Case{"no feed", 0}}) {
        runs.push_back(std::make_unique<Run>(c));
        Run& r = *runs.back();
        // Records each report together with the time since took was started and the number of
        // messages so far, so the checks do not depend on when the test thread gets round to
        // looking.
        r.probe.client->onAnswering = [&r](bool a) {
            r.answering.push_back(a);
            r.toldAfterMs.push_back(r.took.elapsed());
            r.messagesWhenTold.push_back(r.probe.messages.size());
        };
        r.probe.client->subscribe({QStringLiteral("feed")});
        r.probe.client->connect(fixedToken(QStringLiteral("alice")));
    }
    for (auto& r : runs) {
        SCOPED_TRACE(r->c.name);
        // The feed starts only when the relay knows the subscriber, since events published earlier
        // would reach nobody.
        ASSERT_TRUE(waitFor(
            [&] { return r->relay.server.subscriberCount(QStringLiteral("feed")) == 1; }));
        QObject::connect(&r->feed, &QTimer::timeout, &r->relay.server, [run = r.get()] {
            run->relay.server.publishEvent(QStringLiteral("feed"), "{\"x\":1}");
        });
        if (r->c.feedEveryMs > 0) r->feed.start(r->c.feedEveryMs);
    }
    // Answered pings go out meanwhile and change nothing.
    QTest::qWait(3500);
    std::vector<std::size_t> before;
    for (auto& r : runs) {
        SCOPED_TRACE(r->c.name);
        // The callback reports changes only. A relay that has answered all along gives no call,
        // not even a first one with true.
        EXPECT_TRUE(r->answering.empty());
        EXPECT_GE(r->relay.messagesWith(QStringLiteral("ping")).size(), 1u);
        r->relay.server.setAnswerPings(false);
        // The clock starts as the pongs stop, so toldAfterMs measures the client's delay from that
        // moment.
        r->took.start();
        before.push_back(r->probe.messages.size());
    }

    const auto told = [&](std::size_t times) {
        // Waits for all runs together. They were set up side by side, so the test takes as long as
        // the slowest and not the sum.
        return waitFor(
            [&] {
                return std::all_of(runs.begin(), runs.end(),
                                   [&](const auto& r) { return r->answering.size() >= times; });
            },
            10'000);
    };
    ASSERT_TRUE(told(1));
    for (std::size_t i = 0; i < runs.size(); ++i) {
        Run& r = *runs[i];
        SCOPED_TRACE(r.c.name);
        ASSERT_EQ(r.answering.size(), 1u);
        EXPECT_FALSE(r.answering.back());
        // answerCheck, pongGrace and a check's half-interval.
        EXPECT_LE(r.toldAfterMs.back(), 7000);
        if (r.c.feedEveryMs > 0) {
            // At one event each 100 ms, more than ten messages mean over a second of feed after
            // the pongs stopped. Incoming data alone must not pass for an answer to the pings.
            EXPECT_GT(r.messagesWhenTold.back(), before[i] + 10);
        }
        r.relay.server.setAnswerPings(true);
        // Starts the clock again, so the next report is timed from the return of the pongs.
        r.took.restart();
    }

    ASSERT_TRUE(told(2));
    for (auto& r : runs) {
        SCOPED_TRACE(r->c.name);
        // Exactly two reports, false and then true: the state may not flicker in between.
        ASSERT_EQ(r->answering.size(), 2u);
        EXPECT_TRUE(r->answering.back());
        EXPECT_LE(r->toldAfterMs.back(), 3000);
        EXPECT_EQ(r->probe.disconnectedCount, 0);
        EXPECT_EQ(r->probe.connectedCount, 1);
    }
}

// An open socket without a hello is not a connection. When the deadline passes, the client reports
// a disconnect although it never reported being connected, and it retries.
TEST(RelayClient, HelloDeadlineCountsAsADrop) {
    RelayHarness relay;
    relay.server.setWithholdHello(true);
    ProbeClient probe(relay.server.endpoint());
    probe.client->helloTimeout = 0.2;
    probe.client->connect(fixedToken(QStringLiteral("alice")));
    ASSERT_TRUE(probe.waitLog(QStringLiteral("[relay] no hello within 0.2s, reconnecting")));
    // At least one, since the relay keeps withholding its hello and each further attempt may run
    // into the deadline too.
    ASSERT_TRUE(waitFor([&] { return probe.disconnectedCount >= 1; }));
    EXPECT_TRUE(probe.waitLog(QStringLiteral("[relay] reconnecting in 0.02s (attempt 1)")));

    // A late hello inside the deadline is fine.
    relay.server.setWithholdHello(false);
    relay.server.setHelloDelay(50);
    probe.client->helloTimeout = 10;
    // Connects again without waiting for the planned retry. The hello comes after 50 ms, well
    // inside the new deadline of 10 s.
    probe.client->connect(fixedToken(QStringLiteral("alice")));
    ASSERT_TRUE(waitFor([&] { return probe.connectedCount == 1; }));
}

// A disconnect asked for by the caller is not a drop: no callback and no retry follow it. The
// relay sees the regular close code 1001, going away.
TEST(RelayClient, DisconnectClosesWithGoingAwayAndFiresNothing) {
    RelayHarness relay;
    ProbeClient probe(relay.server.endpoint());
    probe.client->connect(fixedToken(QStringLiteral("alice")));
    ASSERT_TRUE(waitFor([&] { return probe.connectedCount == 1; }));
    probe.client->disconnect();
    ASSERT_TRUE(waitFor([&] { return relay.closeCodes.size() == 1; }));
    EXPECT_EQ(relay.closeCodes.first(), 1001);
    QTest::qWait(300);  // room for a wrong callback or retry to show up
    EXPECT_EQ(probe.disconnectedCount, 0);
    // Still the one connection from the start, so no retry was made during the wait.
    EXPECT_EQ(relay.accepted, 1);
    EXPECT_EQ(relay.server.connectionCount(), 0);

    // Closed is not final: connect again, and the kept subscriptions go out.
    probe.client->subscribe({QStringLiteral("later")});
    probe.client->connect(fixedToken(QStringLiteral("alice")));
    ASSERT_TRUE(
        waitFor([&] { return relay.messagesWith(QStringLiteral("subscribe")).size() == 1; }));
    EXPECT_EQ(RelayHarness::channelsOf(relay.messagesWith(QStringLiteral("subscribe"))[0]),
              QStringList{QStringLiteral("later")});
    EXPECT_TRUE(waitFor([&] { return probe.connectedCount == 2; }));
}

// The token provider answers at a time of its own choosing, so its answer can come after the
// client was told to disconnect. Such an answer must be dropped and not open a socket.
TEST(RelayClient, TokenArrivingAfterDisconnectOpensNothing) {
    RelayHarness relay;
    ProbeClient probe(relay.server.endpoint());
    TokenCallback pending;
    // Stores the callback and does not answer, which leaves the client waiting for its token.
    probe.client->connect([&pending](TokenCallback done) { pending = std::move(done); });
    ASSERT_TRUE(waitFor([&] { return bool(pending); }));
    probe.client->disconnect();
    // The disconnect must have reached the connection thread before the token.
    QTest::qWait(100);
    pending(TokenResult{QStringLiteral("alice"), QString()});
    QTest::qWait(300);
    // The relay notes the tokens offered to it, so an empty list means that the late one was not
    // used.
    EXPECT_TRUE(relay.tokens.isEmpty());
    EXPECT_EQ(probe.disconnectedCount, 0);
}

// A new connect replaces the retry that is still waiting. Otherwise both would run and the client
// would end up with two connections.
TEST(RelayClient, ConnectCancelsAPendingReconnect) {
    RelayHarness relay;
    bool accept = false;
    relay.server.setTokenCheck([&](const QString& token) -> std::optional<QString> {
        if (!accept) return std::nullopt;
        return token;
    });
    ProbeClient probe(relay.server.endpoint());
    // A whole second leaves room to call connect again before the planned retry comes due.
    probe.client->reconnectBase = 1.0;
    probe.client->reconnectMax = 30;
    probe.client->connect(fixedToken(QStringLiteral("alice")));
    ASSERT_TRUE(probe.waitLog(QStringLiteral("[relay] reconnecting in 1s (attempt 1)")));
    accept = true;
    probe.client->connect(fixedToken(QStringLiteral("alice")));
    ASSERT_TRUE(waitFor([&] { return probe.connectedCount == 1; }));
    QTest::qWait(1500);  // past the cancelled retry
    // One refused and one accepted. If the old retry had survived, a third token would have
    // arrived by now.
    EXPECT_EQ(relay.tokens.size(), 2);
    EXPECT_EQ(relay.accepted, 1);
    EXPECT_EQ(relay.server.connectionCount(), 1);
    EXPECT_EQ(probe.connectedCount, 1);
    EXPECT_EQ(probe.disconnectedCount, 1);  // only the refused first attempt
}

// The token travels as part of the connection address, so characters with a meaning there must be
// escaped on the way out and come back unchanged.
TEST(RelayClient, ReservedCharactersInTheTokenArriveIntactAndNeverReachTheLog) {
    // Each token holds characters that break careless escaping: & and # would cut it short, +
    // could turn into a space, and %41 would become A if it were decoded once too often.
    const QString tokens[] = {
        QStringLiteral("a+b/c=d"),
        QStringLiteral("x&token=y?z#w %41 %2B"),
        QStringLiteral("eyJhbGciOiJSUzI1NiJ9.e30.c2ln+/=="),
    };
    for (const QString& token : tokens) {
        RelayHarness relay;
        // The hello names the user, who must not be the token itself here.
        relay.server.setTokenCheck([](const QString&) { return QStringLiteral("user-1"); });
        ProbeClient probe(relay.server.endpoint());
        probe.client->connect(fixedToken(token));
        ASSERT_TRUE(waitFor([&] { return probe.connectedCount == 1; })) << token.toStdString();
        EXPECT_EQ(relay.tokens, QStringList{token});
        // The drop adds the log lines of a second connection, so the search below covers the
        // reconnect path as well.
        relay.server.dropAllWithoutClose();
        ASSERT_TRUE(waitFor([&] { return probe.connectedCount == 2; }));
        for (const QString& line : probe.logs) {
            EXPECT_FALSE(line.contains(token)) << line.toStdString();
            // Looks for the parameter name too, which would also catch an escaped token that the
            // search for the plain text misses.
            EXPECT_FALSE(line.contains(QStringLiteral("token="))) << line.toStdString();
        }
    }
}

TEST(RelayClient, LargeSnapshotsAndBinaryFramesArriveWhole) {
    RelayHarness relay;
    // 5 MiB, large enough that the message will hardly come in one read and has to be put
    // together.
    const qsizetype blobSize = 5 * 1024 * 1024;
    relay.data.setSnapshot(QStringLiteral("big"), QByteArrayLiteral("{\"blob\":\"") +
                                                      QByteArray(blobSize, 'q') +
                                                      QByteArrayLiteral("\",\"n\":7}"));
    ProbeClient probe(relay.server.endpoint());
    probe.client->subscribe({QStringLiteral("big")});
    probe.client->connect(fixedToken(QStringLiteral("alice")));
    ASSERT_TRUE(waitFor([&] { return probe.messages.size() == 1; }));
    std::string_view blob;
    ASSERT_EQ(probe.messages[0].ref.element()["blob"].get_string().get(blob), simdjson::SUCCESS);
    EXPECT_EQ(qsizetype(blob.size()), blobSize);
    // Together with the length this shows that no part was lost or overwritten: each character
    // must still be a q.
    EXPECT_EQ(blob.find_first_not_of('q'), std::string_view::npos);

    // From here the relay sends the same JSON in binary frames, which the client must treat just
    // like text frames.
    relay.server.setSendAsBinary(true);
    relay.server.publishEvent(QStringLiteral("big"), QByteArrayLiteral(R"({"bin":true})"));
    relay.server.publishBatch(QStringLiteral("big"), {QByteArrayLiteral("1")});
    ASSERT_TRUE(waitFor([&] { return probe.messages.size() == 3; }));
    EXPECT_EQ(probe.events.mid(probe.events.size() - 2),
              (QStringList{QStringLiteral("msg:big|event|{\"bin\":true}"),
                           QStringLiteral("msg:big|batch|1")}));
}

TEST(RelayClient, FrameOverTheSizeLimitIsRefusedAndTheClientCarriesOn) {
    RelayHarness relay;
    ProbeClient probe(relay.server.endpoint());
    probe.client->subscribe({QStringLiteral("c")});
    probe.client->connect(fixedToken(QStringLiteral("alice")));
    ASSERT_TRUE(waitFor([&] { return probe.messages.size() == 1; }));

    // Just over the limit, by 1024 bytes. The client closes with 1009, the standard code for a
    // message that is too big, and then connects again like after any other drop.
    relay.server.sendOversizedFrame(RelayClient::maxMessageBytes + 1024);
    ASSERT_TRUE(waitFor([&] { return probe.disconnectedCount == 1; }));
    EXPECT_TRUE(probe.hasLog(QStringLiteral("[relay] socket closed (code 1009)")));
    ASSERT_TRUE(waitFor([&] { return probe.connectedCount == 2; }));
    relay.server.publishEvent(QStringLiteral("c"), QByteArrayLiteral("1"));
    ASSERT_TRUE(waitFor([&] { return probe.events.last() == QStringLiteral("msg:c|event|1"); }));
    // Not even part of the refused frame may have been handed on as a message.
    for (const ChannelMessage& m : probe.messages) {
        EXPECT_NE(m.channel, QStringLiteral("oversized"));
    }
}

TEST(RelayClient, ServerCloseCodeIsReportedAndRetried) {
    RelayHarness relay;
    ProbeClient probe(relay.server.endpoint());
    probe.client->connect(fixedToken(QStringLiteral("alice")));
    ASSERT_TRUE(waitFor([&] { return probe.connectedCount == 1; }));
    // A code with no special meaning to the client. It must appear in the log, lead to a normal
    // retry, and not be taken for the connection limit, which has code 4006.
    relay.server.closeAll(4321);
    ASSERT_TRUE(probe.waitLog(QStringLiteral("[relay] socket closed (code 4321)")));
    ASSERT_TRUE(waitFor([&] { return probe.connectedCount == 2; }));
    EXPECT_EQ(probe.limitCount, 0);
}

// Destroys the client at awkward moments. In the first round it may still be connecting. In the
// later ones it is connected and fifty events are on their way.
TEST(RelayClient, DestroyedWhileBusyWithoutHarm) {
    RelayHarness relay;
    relay.data.setSnapshot(QStringLiteral("c"), QByteArrayLiteral("[1,2,3]"));
    for (int i = 0; i < 3; ++i) {
        auto probe = std::make_unique<ProbeClient>(relay.server.endpoint());
        probe->client->subscribe({QStringLiteral("c")});
        probe->client->connect(fixedToken(QStringLiteral("alice")));
        if (i > 0) {
            ASSERT_TRUE(waitFor([&] { return probe->connectedCount == 1; }));
        }
        for (int k = 0; k < 50; ++k) {
            relay.server.publishEvent(QStringLiteral("c"), QByteArrayLiteral("1"));
        }
        probe.reset();
        // Lets this thread's event loop run, so that a callback still queued for the destroyed
        // client would fire now and show itself.
        QTest::qWait(20);
    }
    // The relay must see each of the connections end, so none is left open by a destroyed client.
    ASSERT_TRUE(waitFor([&] { return relay.server.connectionCount() == 0; }));
}

// A relay that accepts only tokens beginning with "fresh", as a restarted one
// refuses every token issued before its restart.
void acceptOnlyFresh(RelayHarness& relay) {
    relay.server.setTokenCheck([](const QString& token) -> std::optional<QString> {
        if (token.startsWith(QStringLiteral("fresh"))) return QStringLiteral("alice");
        return std::nullopt;
    });
}

struct Renewals {
    QStringList refused;  // what each call was told was refused
    QStringList answers;  // what each call answers, in turn; the last repeats
    TokenRenewer renewer() {
        return [this](const QString& token, TokenCallback done) {
            // The index is the number of calls so far, held at the last answer. It must be read
            // before the refused token is added below, so the first call gets answer 0.
            const QString answer = answers.at(std::min(refused.size(), answers.size() - 1));
            refused << token;
            // Answers on a later turn of the event loop and not inside the call, as a renewal over
            // the network would.
            QTimer::singleShot(0, qApp, [done, answer] {
                // A leading "!" marks a failure, and the rest is its message: "!offline" gives an
                // empty token with the error "offline".
                if (answer.startsWith(QStringLiteral("!")))
                    done(TokenResult{QString(), answer.mid(1)});
                else
                    done(TokenResult{answer, QString()});
            });
        };
    }
};

// Once a token was refused, the client turns to the renewer and stays with it until a token is
// accepted. The provider is asked a single time, whatever the renewals bring.
TEST(RelayClient, RefusedTokenIsRenewedInsteadOfAskedOfTheProviderAgain) {
    struct Case {
        const char* name;
        QStringList answers;
        int renewals;
    };
    // In the second case the first renewal fails and the second gives "fresh-2". In the third,
    // "stale-2" is itself refused by the relay and has to be renewed in turn.
    const Case cases[] = {
        {"renewed at once", {QStringLiteral("fresh-1")}, 1},
        {"renewal fails, then renews again",
         {QStringLiteral("!offline"), QStringLiteral("fresh-2")},
         2},
        {"renewed token refused, renewed again",
         {QStringLiteral("stale-2"), QStringLiteral("fresh-3")},
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RelayHarness relay;
        acceptOnlyFresh(relay);
        ProbeClient probe(relay.server.endpoint());
        int provided = 0;
        Renewals renewals{{}, c.answers};
        probe.client->connect(
            [&provided](TokenCallback done) {
                ++provided;
                done(TokenResult{QStringLiteral("stale"), QString()});
            },
            renewals.renewer());
        ASSERT_TRUE(waitFor([&] { return probe.connectedCount == 1; }));
        EXPECT_EQ(provided, 1);
        EXPECT_EQ(renewals.refused.size(), c.renewals);
        // The renewer is told the exact token that was refused, here the one from the provider.
        EXPECT_EQ(renewals.refused.front(), QStringLiteral("stale"));
        EXPECT_TRUE(relay.tokens.last().startsWith(QStringLiteral("fresh")));
        EXPECT_TRUE(probe.hasLog(QStringLiteral("[relay] token refused, renewing it")));
    }
}

// The close code decides where the next token comes from. After a plain drop the provider is asked
// again, and after 4001 the renewer is, even though the hello had already been received.
TEST(RelayClient, TokenRefusedAfterHelloIsRenewedAndANormalDropIsNot) {
    RelayHarness relay;
    ProbeClient probe(relay.server.endpoint());
    int provided = 0;
    Renewals renewals{{}, {QStringLiteral("fresh-1")}};
    probe.client->connect(
        [&provided](TokenCallback done) {
            ++provided;
            done(TokenResult{QStringLiteral("alice"), QString()});
        },
        renewals.renewer());
    ASSERT_TRUE(waitFor([&] { return probe.connectedCount == 1; }));

    relay.server.dropAllWithoutClose();
    ASSERT_TRUE(waitFor([&] { return probe.connectedCount == 2; }));
    // The second call comes from the drop. The token itself was not refused, so the renewer was
    // left alone.
    EXPECT_EQ(provided, 2);
    EXPECT_TRUE(renewals.refused.isEmpty());

    relay.server.closeAll(4001);
    ASSERT_TRUE(waitFor([&] { return probe.connectedCount == 3; }));
    // Still 2: after the 4001 close the new token came from the renewer and not from the provider.
    EXPECT_EQ(provided, 2);
    EXPECT_EQ(renewals.refused, QStringList{QStringLiteral("alice")});
    EXPECT_EQ(relay.tokens.last(), QStringLiteral("fresh-1"));
}

TEST(RelayClient, WithoutARenewerARefusedTokenIsAskedOfTheProvider) {
    RelayHarness relay;
    acceptOnlyFresh(relay);
    ProbeClient probe(relay.server.endpoint());
    int provided = 0;
    probe.client->connect([&provided](TokenCallback done) {
        ++provided;
        // The first token is refused by the relay, and the second call gives one it accepts.
        // Without a renewer, asking again is the only way to a new token.
        done(TokenResult{provided == 1 ? QStringLiteral("stale") : QStringLiteral("fresh"),
                         QString()});
    });
    ASSERT_TRUE(waitFor([&] { return probe.connectedCount == 1; }));
    EXPECT_EQ(provided, 2);
    EXPECT_FALSE(probe.hasLog(QStringLiteral("[relay] token refused, renewing it")));
}

// Frames the relay sent while this thread was busy are known to be there
// before it reads them: decisions made by the passing of time wait for them.
TEST(RelayClient, FramesThatReachedTheConnectionAreKnownBeforeThisThreadReadsThem) {
    // The relay on a thread of its own, so that it sends while this one is
    // busy.
    QThread relayThread;
    relayThread.start();
    QObject onRelayThread;
    // Gives the object to the relay thread, so that calls invoked on it run there.
    onRelayThread.moveToThread(&relayThread);
    const auto onRelay = [&](const std::function<void()>& fn) {
        // Runs fn on the relay thread and waits until it is done, so the captured references stay
        // valid. It must not be called from the relay thread itself, where it would wait for
        // itself for ever.
        QMetaObject::invokeMethod(&onRelayThread, fn, Qt::BlockingQueuedConnection);
    };
    std::unique_ptr<RelayHarness> relay;
    QString endpoint;
    // The harness is built on the relay thread because Qt objects belong to the thread that
    // creates them. The endpoint is copied out so that this thread need not touch the server for
    // it.
    onRelay([&] {
        relay = std::make_unique<RelayHarness>();
        endpoint = relay->server.endpoint();
    });
    {
        ProbeClient probe(endpoint);
        probe.client->subscribe({QStringLiteral("futures:NQ")});
        probe.client->connect(fixedToken(QStringLiteral("alice")));
        ASSERT_TRUE(waitFor([&] { return probe.messages.size() == 1; }));
        // The snapshot has been delivered, so nothing is left waiting. This is the baseline for
        // the check during the busy spell.
        EXPECT_FALSE(probe.client->framesWaiting());

        // Busy: no event of this thread runs until the frames are there.
        onRelay([&] {
            relay->server.publishEvent(QStringLiteral("futures:NQ"), QByteArrayLiteral("1"));
            relay->server.publishBatch(QStringLiteral("futures:NQ"),
                                       {QByteArrayLiteral("2"), QByteArrayLiteral("3")});
        });
        // The loop below only sleeps and runs no events, so nothing can be delivered here. The
        // flag can then turn true only through the client's own connection thread. The time limit
        // keeps a failure from hanging the test.
        QElapsedTimer busy;
        busy.start();
        while (!probe.client->framesWaiting() && busy.elapsed() < kWaitMs) QThread::msleep(1);
        EXPECT_TRUE(probe.client->framesWaiting());
        // Still the snapshot alone: the frames are known to be there but have not been delivered.
        EXPECT_EQ(probe.messages.size(), 1u);

        // The snapshot, the event and the two batch items make 4. Once they are delivered the flag
        // must be false again.
        ASSERT_TRUE(waitFor([&] { return probe.messages.size() == 4; }));
        EXPECT_FALSE(probe.client->framesWaiting());
        probe.client->disconnect();
    }
    // Destroyed on its own thread and before quit, since the blocking call needs that thread's
    // event loop to be running.
    onRelay([&] { relay.reset(); });
    relayThread.quit();
    // The thread must have finished before the QThread object goes out of scope, as Qt aborts when
    // a running one is destroyed.
    relayThread.wait();
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora::test
