// A pane against the whole stand-in stack for a simulated hour of trading:
// its live bars must agree with the trades it was sent.

#include "cloud/FirebaseRESTAuth.h"
#include "cloud/ServiceEndpoints.h"
#include "devstack/DevStack.h"
#include "devstack/MarketCatalog.h"
#include "feed/RelayClient.h"
#include "sim/SimEngine.h"
#include "state/AppModel.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <algorithm>
#include <map>

namespace velmora {
namespace {
namespace VELMORA_UNITY_ID {

constexpr int kWaitMs = 90'000;

struct MinuteTrades {
    double high = -std::numeric_limits<double>::infinity();
    double low = std::numeric_limits<double>::infinity();
    double last = 0;
    int count = 0;
};

TEST(PaneOnTheStandInMarket, AnHourOfLiveBarsAgreesWithTheTradesReceived) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    DevStack::Options o;
    // A Tuesday, 10:00 in New York: the market is open all hour.
    o.startMs = QDateTime::fromString(QStringLiteral("2026-12-15T15:00:00Z"), Qt::ISODate)
                    .toMSecsSinceEpoch();
    o.seed = 11;
    // The market's clock stands still: the test moves it.
    o.speed = 0;
    DevStack stack(o);
    QString error;
    ASSERT_TRUE(stack.start(&error)) << qPrintable(error);
    const QString ini = dir.filePath(QStringLiteral("install.ini"));
    ASSERT_TRUE(stack.writeInstallSettings(ini));
    const ServiceEndpoints endpoints =
        ServiceEndpoints::fromSettings(QSettings(ini, QSettings::IniFormat));

    QSettings defaults(dir.filePath(QStringLiteral("defaults.ini")), QSettings::IniFormat);
    FirebaseRESTAuth::Options ao;
    ao.endpoints = endpoints;
    ao.secretService = QStringLiteral("VelmoraPaneHour-") + QUuid::createUuid().toString();
    ao.userDefaults = &defaults;
    FirebaseRESTAuth auth(ao);
    auth.setPersistSession(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return auth.isLoaded(); }, kWaitMs));
    bool signedIn = false;
    auth.signIn(o.email, o.password, [&](const auto& e) { signedIn = !e; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return signedIn; }, kWaitMs));

    SimEngine::Environment simEnv;
    simEnv.folder = dir.filePath(QStringLiteral("sim"));
    SimEngine sim(simEnv);
    AppModel::Environment env;
    env.auth = &auth;
    env.sim = &sim;
    env.userDefaults = &defaults;
    env.relayEndpoint = endpoints.relayEndpoint;
    env.functionsEndpoint = QString();
    // The pane lives on the market's clock, as it would on a live market;
    // its messages arrive on it too, since the test moves that clock by
    // seconds at a time while this machine's moves by milliseconds (else
    // every quote would be stamped far ahead of the one before it).
    env.wallClockMs = [&stack] { return stack.market().nowMs(); };
    env.arrivalMs = [&stack] { return double(stack.market().nowMs()); };
    AppModel model(std::nullopt, env);

    const QString chart = QStringLiteral("futures:") +
                          MarketCatalog::frontContract(QStringLiteral("NQ"), o.startMs / 1000);
    std::map<std::int64_t, MinuteTrades> trades;
    int contractMaps = 0;
    auto deliver = model.relay().onChannelMessage;
    model.relay().onChannelMessage = [&](const QString& channel, const JsonRef& payload,
                                         const QString& kind) {
        if (channel == QLatin1StringView("meta:contracts") && kind == QLatin1StringView("event"))
            ++contractMaps;
        if (channel == chart + QStringLiteral(":trades") && payload && !model.candles().empty()) {
            const double price = AppModel::dbl((*payload)["price"]).value_or(0);
            const double ts = AppModel::dbl((*payload)["ts"]).value_or(0);
            MinuteTrades& m = trades[std::int64_t(std::floor(ts / 60000)) * 60];
            m.high = std::max(m.high, price);
            m.low = std::min(m.low, price);
            m.last = price;
            ++m.count;
        }
        deliver(channel, payload, kind);
    };
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return model.chartChannel() == chart && !model.candles().empty(); }, kWaitMs));
    const std::int64_t firstLive = model.candles().back().time;

    // An hour of trading, 4.5 s of it at a time. Each step's messages reach
    // the pane before the next step: the contract map, said again unchanged
    // behind them, comes in after them (one socket keeps the order). The
    // pane keeps up with its market however slowly this machine runs.
    const std::int64_t hourLater = stack.market().nowMs() + 3'600'000;
    while (stack.market().nowMs() < hourLater) {
        stack.market().advanceTo(std::min(stack.market().nowMs() + 4'500, hourLater));
        const int before = contractMaps;
        stack.relay().publishEvent(
            QStringLiteral("meta:contracts"),
            MarketCatalog::contractMapPayload(stack.market().nowMs() / 1000));
        // Woken by each event rather than every 10 ms as qWaitFor is: the
        // test waits once a step, 800 times.
        const QDeadlineTimer deadline(kWaitMs);
        while (contractMaps == before && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        ASSERT_GT(contractMaps, before);
    }
    const std::int64_t current = (stack.market().nowMs() / 60000) * 60;
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.candles().back().time == current; }, kWaitMs));

    // Every minute of the hour has its bar, in order; each finished minute's
    // bar spans its trades and closes at its last one.
    std::map<std::int64_t, Candle> bars;
    for (const Candle& c : model.candles()) bars[c.time] = c;
    for (std::size_t i = 1; i < model.candles().size(); ++i)
        ASSERT_LT(model.candles()[i - 1].time, model.candles()[i].time);
    int checked = 0;
    for (std::int64_t m = firstLive + 60; m < current; m += 60) {
        SCOPED_TRACE(m);
        ASSERT_TRUE(bars.contains(m));
        const Candle& bar = bars.at(m);
        EXPECT_LE(bar.low, bar.open);
        EXPECT_LE(bar.low, bar.close);
        EXPECT_GE(bar.high, bar.open);
        EXPECT_GE(bar.high, bar.close);
        const auto t = trades.find(m);
        if (t == trades.end()) continue;
        EXPECT_GE(bar.high, t->second.high);
        EXPECT_LE(bar.low, t->second.low);
        EXPECT_EQ(bar.close, t->second.last);
        ++checked;
    }
    EXPECT_GE(checked, 50);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return model.displayCandles() == model.candles(); }, kWaitMs));
    EXPECT_EQ(sim.lastPrice(QStringLiteral("NQ")), trades.rbegin()->second.last);
    model.shutdown();
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora
