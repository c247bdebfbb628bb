// A pane whose feed dies or cannot start says so on the chart, and comes back
// by itself: the whole stand-in stack stopped and restarted on the same
// ports (the identity tokens it issued forgotten, so the relay refuses the
// pane's cached one), and the identity service down at start.

#include "PaneViewTestSupport.h"

#include "shell/PaneNotices.h"

#include <QElapsedTimer>

#include <cstdio>

namespace velmora::test {
namespace {
namespace VELMORA_UNITY_ID {

class FeedOutage : public PaneViewTest {
protected:
    static bool bannerShows(MainView& pane, const QString& part) {
        FeedBanner* banner = pane.feedBanner();
        return !banner->isHidden() && banner->text().contains(part);
    }

    static std::optional<Candle> lastCandle(const AppModel& model) {
        if (model.displayCandles().empty()) return std::nullopt;
        return model.displayCandles().back();
    }

    // A pane on the market's clock (moved by `offsetMs`) and, when given, a
    // monotonic clock of the test's own.
    AppModel& makeModelWith(qint64 offsetMs, std::function<double()> monotonicSec = {}) {
        AppModel::Environment env;
        env.auth = auth_.get();
        env.sim = sim_.get();
        env.userDefaults = defaults_.get();
        env.relayEndpoint = endpoints_.relayEndpoint;
        env.functionsEndpoint = QString();
        env.wallClockMs = [this, offsetMs] { return stack_->market().nowMs() + offsetMs; };
        env.monotonicSec = std::move(monotonicSec);
        models_.push_back(std::make_unique<AppModel>(std::nullopt, env));
        return *models_.back();
    }

    // Retries come within a second or two, however long the outage lasted.
    static void quickRetries(AppModel& model) {
        model.relay().reconnectBase = 0.2;
        model.relay().reconnectMax = 1;
    }
};

TEST_F(FeedOutage, StackRestartShowsTheOutageThenRecoversWithARenewedToken) {
    signIn();
    AppModel& model = makeModel();
    quickRetries(model);
    MainView& pane = makePane(model, {1400, 800});
    ASSERT_TRUE(waitLong([&] { return model.connected() && !model.displayCandles().empty(); }));
    ASSERT_TRUE(waitLong([&] { return pane.feedBanner()->isHidden(); }));

    QStringList refusedTokens;
    stack_->relay().connect(&RelayServer::tokenChecked, [&](const QString& token, bool accepted) {
        if (!accepted) refusedTokens << token;
    });
    const int refreshesBefore =
        stack_->identity().requestCount(QString::fromLatin1(IdentityService::kTokenPath));

    stack_->stop();
    ASSERT_TRUE(waitLong([&] {
        return bannerShows(pane, QStringLiteral("Disconnected (reconnecting…)"));
    }));
    EXPECT_FALSE(model.connected());
    EXPECT_TRUE(pane.feedBanner()->text().contains(QStringLiteral("prices are not live")));
    // The chart keeps its candles under the notice.
    EXPECT_FALSE(model.displayCandles().empty());
    QCoreApplication::processEvents();
    const QImage image = pane.window()->grab().toImage();
    saveShot(image, QStringLiteral("feed-outage-notice"));
    // The banner is drawn: its yellow frame is in the picture where it sits.
    const QRect where = pane.feedBanner()->geometry().translated(pane.mapTo(pane.window(), QPoint()));
    EXPECT_GT(countPixels(image, where,
                          [](QColor c) { return near(c, ConnLimitBanner::yellow(), 60); }),
              10);

    QString error;
    ASSERT_TRUE(stack_->restart(&error)) << qPrintable(error);

    // The relay refuses the token it was given before the restart; the pane
    // renews it and is back without a sign-in.
    ASSERT_TRUE(waitLong([&] { return model.connected() && pane.feedBanner()->isHidden(); }));
    EXPECT_TRUE(model.isSignedIn());
    EXPECT_FALSE(refusedTokens.isEmpty());
    EXPECT_GT(stack_->identity().requestCount(QString::fromLatin1(IdentityService::kTokenPath)),
              refreshesBefore);
    // Candles go on: live trades move the newest one after the snapshot.
    const std::optional<Candle> resumed = lastCandle(model);
    ASSERT_TRUE(resumed);
    EXPECT_TRUE(waitLong([&] { return lastCandle(model) != resumed; }));
}

TEST_F(FeedOutage, SilentFeedDuringMarketHoursIsToldAndClearsWithTheNextMessage) {
    signIn();
    AppModel& model = makeModel();
    MainView& pane = makePane(model, {1400, 800});
    ASSERT_TRUE(waitLong([&] { return model.connected() && !model.displayCandles().empty(); }));

    // The connection stays up; the market stops publishing.
    stack_->market().stop();
    ASSERT_TRUE(waitLong([&] { return bannerShows(pane, QStringLiteral("No market data for")); }));
    EXPECT_TRUE(model.connected());

    stack_->market().start();
    ASSERT_TRUE(waitLong([&] { return pane.feedBanner()->isHidden(); }));
}

TEST_F(FeedOutage, IdentityDownAtStartIsToldAndThePaneStartsWhenItReturns) {
    // A session whose identity token must be refreshed before the pane can
    // connect, as after every start of the program.
    stack_->identity().setTokenLifetimeSec(60);
    signIn();
    stack_->identity().setFailureStatus(503);

    AppModel& model = makeModel();
    quickRetries(model);
    MainView& pane = makePane(model, {1400, 800});
    ASSERT_TRUE(waitLong([&] { return bannerShows(pane, QStringLiteral("Cannot renew the sign-in")); }));
    EXPECT_TRUE(pane.feedBanner()->text().contains(QStringLiteral("503")));
    EXPECT_TRUE(pane.feedBanner()->text().contains(QStringLiteral("retrying")));
    EXPECT_TRUE(model.isSignedIn());
    saveShot(pane.window()->grab().toImage(), QStringLiteral("feed-identity-down"));

    stack_->identity().setTokenLifetimeSec(3600);
    stack_->identity().setFailureStatus(0);
    ASSERT_TRUE(waitLong([&] { return model.connected() && !model.displayCandles().empty(); }));
    EXPECT_TRUE(waitLong([&] { return pane.feedBanner()->isHidden(); }));
}

TEST_F(FeedOutage, AQuietInstrumentWhoseOtherChannelsAreLiveIsNoOutage) {
    signIn();
    double mono = 1000;
    AppModel& model = makeModelWith(0, [&mono] { return mono; });
    MainView& pane = makePane(model, {1400, 800});
    ASSERT_TRUE(waitLong([&] {
        return model.connected() && !model.displayCandles().empty() &&
               !model.secondaryCandles().empty();
    }));
    ASSERT_TRUE(waitLong([&] { return pane.feedBanner()->isHidden(); }));

    // The chart's instrument goes quiet (an illiquid stock, a slow night);
    // its pair, VIX and levels keep coming.
    auto& relay = stack_->relay();
    const QString chart = model.chartChannel();
    for (const QString& suffix : {QString(), QStringLiteral(":1m"), QStringLiteral(":trades"),
                                  QStringLiteral(":quote")})
        relay.setChannelSilenced(chart + suffix, true);
    bool noticed = false;
    QObject::connect(&model, &AppModel::noticesChanged, &model,
                     [&] { noticed = noticed || model.feedNotice().has_value(); });

    // Messages of another channel as the pane reads them. The pair's last
    // trade, said again, is one at once rather than when the pair's market
    // next trades; once the pane has read it, it has read everything the
    // relay sent before it (one socket keeps the order). Held by the
    // callback, which may outlive this test's frame.
    struct Heard {
        QByteArray pairTrade;
        QByteArray said;
        bool saidBack = false;
    };
    const auto heard = std::make_shared<Heard>();
    const QString pairTrades = model.secondaryChannel() + QStringLiteral(":trades");
    const auto deliver = model.relay().onChannelMessage;
    model.relay().onChannelMessage = [deliver, heard, pairTrades](const QString& channel,
                                                                  const JsonRef& payload,
                                                                  const QString& kind) {
        deliver(channel, payload, kind);
        if (channel != pairTrades || !payload) return;
        heard->pairTrade = payloadText(payload).toUtf8();
        if (heard->pairTrade == heard->said) heard->saidBack = true;
    };
    ASSERT_TRUE(waitLong([&] { return !heard->pairTrade.isEmpty(); }));
    const auto anotherChannelSpeaks = [&] {
        heard->said = heard->pairTrade;
        heard->saidBack = false;
        relay.publishEvent(pairTrades, heard->said);
        return waitLong([&] { return heard->saidBack; });
    };
    // Trades already on their way when the channels went quiet land first,
    // however late a slow main thread reads them: the chart is taken as it
    // stands once two messages of other channels came after it unchanged
    // (one socket keeps the order).
    std::size_t chartBars = model.candles().size();
    Candle chartLast = model.candles().back();
    for (int calm = 0; calm < 2;) {
        ASSERT_TRUE(anotherChannelSpeaks());
        if (model.candles().size() == chartBars && model.candles().back() == chartLast) {
            ++calm;
        } else {
            calm = 0;
            chartBars = model.candles().size();
            chartLast = model.candles().back();
        }
    }
    // A minute on the pane's clock, two seconds at a time, each followed by
    // a message of another channel.
    for (int step = 0; step < 30; ++step) {
        mono += 2;
        ASSERT_TRUE(anotherChannelSpeaks());
        QTest::qWait(100);  // and the pane's once-a-second look at its feed
        EXPECT_FALSE(model.feedNotice()) << "at " << (step + 1) * 2 << " s: " << qPrintable(*model.feedNotice());
    }
    EXPECT_FALSE(noticed);
    // The instrument itself was quiet all along.
    EXPECT_EQ(model.candles().size(), chartBars);
    EXPECT_EQ(model.candles().back(), chartLast);
    QCoreApplication::processEvents();
    saveShot(pane.window()->grab().toImage(), QStringLiteral("feed-quiet-instrument"));
    EXPECT_TRUE(pane.feedBanner()->isHidden());
}

struct FrozenCase {
    const char* name;
    qint64 clockOffsetMs;  // the pane's clock against the market's
};

void PrintTo(const FrozenCase& c, std::ostream* os) {
    *os << c.name;
}

class FrozenRelay : public FeedOutage, public ::testing::WithParamInterface<FrozenCase> {};

TEST_P(FrozenRelay, IsToldWithinSecondsAndClearsWhenItAnswersAgain) {
    signIn();
    AppModel& model = makeModelWith(GetParam().clockOffsetMs);
    MainView& pane = makePane(model, {1400, 800});
    ASSERT_TRUE(waitLong([&] { return model.connected() && !model.strikes().empty(); }));
    ASSERT_TRUE(waitLong([&] { return pane.feedBanner()->isHidden(); }));

    // The relay process stops: its socket stays open, nothing more comes.
    QElapsedTimer took;
    took.start();
    stack_->relay().setFrozen(true);
    ASSERT_TRUE(waitLong([&] { return bannerShows(pane, QStringLiteral("The relay does not answer")); }));
    std::printf("[ frozen  ] %s: told after %lld ms\n", GetParam().name, qlonglong(took.elapsed()));
    EXPECT_TRUE(model.connected());
    QCoreApplication::processEvents();
    saveShot(pane.window()->grab().toImage(),
             QStringLiteral("feed-relay-frozen-") + QString::fromLatin1(GetParam().name));

    stack_->relay().setFrozen(false);
    EXPECT_TRUE(waitLong([&] { return pane.feedBanner()->isHidden(); }));
}

class PonglessRelay : public FeedOutage, public ::testing::WithParamInterface<FrozenCase> {};

// The relay's feed runs on while it answers no ping (its control side hung,
// a proxy that passes data but not pings): told within a few seconds, not
// after the minute the heartbeat waits before it drops the connection.
TEST_P(PonglessRelay, IsToldWithinSecondsWhileItsFeedRunsOnAndClearsWithItsPongs) {
    signIn();
    AppModel& model = makeModelWith(GetParam().clockOffsetMs);
    // The heartbeat's own pings, every ten seconds, would tell the silence
    // and clear the notice too: put ten minutes off, they leave the answer
    // check's pings, which go out within a second or two, to show that they
    // do. A bound of seconds then tells the two apart with room for a
    // sanitizer build on a crowded machine, which takes seconds to pass a
    // ping and its pong between three threads.
    model.relay().heartbeatInterval = 600;
    constexpr qint64 kWithinSecondsMs = 20'000;
    MainView& pane = makePane(model, {1400, 800});
    ASSERT_TRUE(waitLong([&] { return model.connected() && !model.strikes().empty(); }));
    ASSERT_TRUE(waitLong([&] { return pane.feedBanner()->isHidden(); }));
    // Every message the pane receives, counted on its way in.
    int messages = 0;
    const RelayClient::ChannelMessageCallback toModel = model.relay().onChannelMessage;
    model.relay().onChannelMessage = [&messages, toModel](const QString& channel,
                                                          const JsonRef& payload, const QString& kind) {
        ++messages;
        toModel(channel, payload, kind);
    };

    // The chart's channel speaks ten times a second besides the market: a
    // stand-in market on a crowded machine may publish nothing for seconds,
    // and a silent feed is asked after by a ping of its own.
    const QString chart = model.chartChannel();
    QElapsedTimer beat;
    int beats = 0;
    const auto feedRunsOn = [&] {
        if (beats > 0 && beat.elapsed() < 100) return;
        beat.start();
        stack_->relay().publishEvent(chart, "{\"beat\":" + QByteArray::number(++beats) + '}');
    };

    QElapsedTimer took;
    took.start();
    stack_->relay().setAnswerPings(false);
    ASSERT_TRUE(waitLong([&] {
        feedRunsOn();
        return bannerShows(pane, QStringLiteral("The relay does not answer"));
    }));
    std::printf("[ pongless] %s: told after %lld ms\n", GetParam().name, qlonglong(took.elapsed()));
    EXPECT_LE(took.elapsed(), kWithinSecondsMs);
    EXPECT_TRUE(model.connected());
    // The feed ran on all the while.
    EXPECT_GT(messages, 20);
    QCoreApplication::processEvents();
    saveShot(pane.window()->grab().toImage(),
             QStringLiteral("feed-relay-pongless-") + QString::fromLatin1(GetParam().name));

    took.restart();
    stack_->relay().setAnswerPings(true);
    EXPECT_TRUE(waitLong([&] { return pane.feedBanner()->isHidden(); }));
    // The ping the relay dropped is never answered: the answer check's
    // fresh one clears the notice.
    EXPECT_LE(took.elapsed(), kWithinSecondsMs);
    EXPECT_TRUE(model.connected());
    model.relay().onChannelMessage = toModel;
}

INSTANTIATE_TEST_SUITE_P(
    Markets, PonglessRelay,
    ::testing::Values(FrozenCase{"market_open", 0}, FrozenCase{"market_closed", -3LL * 86'400'000}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Markets, FrozenRelay,
    ::testing::Values(FrozenCase{"market_open", 0},
                      // Saturday morning: no market is open, no silence is an outage.
                      FrozenCase{"market_closed", -3LL * 86'400'000}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora::test
