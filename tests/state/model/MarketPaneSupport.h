#pragma once

// A pane fed by the stand-in market through the stand-in relay on loopback.
// The market and the pane share one clock that the test moves by hand, so
// bars, trades and the pane's minute boundaries line up wherever the test
// sets them, and the market publishes only when the test advances it.

#include "devstack/MarketCatalog.h"
#include "devstack/MarketSimulation.h"
#include "state/model/PaneTestSupport.h"

#include <QDateTime>
#include <QSignalSpy>

#include <algorithm>

namespace velmora::test {

// A Tuesday, 10:00 in New York: every market of the stand-in is open.
inline const qint64 kMarketStartMs =
    QDateTime::fromString(QStringLiteral("2026-12-15T15:00:00Z"), Qt::ISODate).toMSecsSinceEpoch();

inline JsonRef json(std::string_view text) {
    JsonRef ref = JsonRef::parse(text);
    EXPECT_TRUE(ref) << text;
    return ref;
}

inline JsonRef json(const char* text) {
    return json(std::string_view(text));
}

inline JsonRef json(const QByteArray& text) {
    return json(std::string_view(text.constData(), std::size_t(text.size())));
}

class MarketPaneTest : public PaneTest {
protected:
    void SetUp() override {
        PaneTest::SetUp();
        clockMs_ = kMarketStartMs;
        MarketSimulation::Options options;
        options.seed = 7;
        options.startMs = kMarketStartMs;
        market_ = std::make_unique<MarketSimulation>(options, [this] { return clockMs_; });
        market_->setSinks(
            [this](const QString& channel, const QByteArray& payload) {
                relay_.server.publishEvent(channel, payload);
            },
            [this](const QString& channel, const QList<QByteArray>& items) {
                relay_.server.publishBatch(channel, items);
            });
        relay_.server.setDataSource(market_.get());
    }

    void TearDown() override {
        PaneTest::TearDown();
        relay_.server.setDataSource(&relay_.data);
    }

    // A pane on the shared clock (its machine's clock off by paneClockSkewMs_);
    // the monotonic clock too, when given.
    AppModel& makeMarketModel(std::function<double()> monotonicSec = {}) {
        AppModel::Environment env = paneEnv();
        env.wallClockMs = [this] { return clockMs_ + paneClockSkewMs_; };
        env.monotonicSec = std::move(monotonicSec);
        // Messages arrive when the market's clock says, not when this
        // machine got to them.
        env.arrivalMs = [this] { return double(clockMs_ + arrivalLeadMs_); };
        return addModel(std::nullopt, std::move(env));
    }

    static QString front(const QString& root) {
        return MarketCatalog::frontContract(root, kMarketStartMs / 1000);
    }

    // The stand-in's first snapshots; a sanitizer build beside the market
    // simulation tests can take a while.
    static constexpr int kSnapshotWaitMs = 60'000;

    // Signs in and waits for the NQ chart at the market's front contract
    // (the contract map rolls the pane there) with its snapshots in place.
    AppModel& openNq(std::function<double()> monotonicSec = {}) {
        signInAuth();
        AppModel& model = makeMarketModel(std::move(monotonicSec));
        const QString chart = QStringLiteral("futures:") + front(QStringLiteral("NQ"));
        EXPECT_TRUE(waitFor([&] {
            return model.chartChannel() == chart && !subscriptions().empty() &&
                   subscriptions().back() == model.subscribedChans() && !model.candles().empty() &&
                   !model.strikes().empty() && !model.secondaryCandles().empty() &&
                   !model.vixCandles().empty();
        }, kSnapshotWaitMs));
        return model;
    }

    // Moves the shared clock and lets the market publish what happened.
    void advance(qint64 ms) {
        clockMs_ += ms;
        market_->advanceTo(clockMs_);
    }

    // Waits until the pane has handled everything published before: a chart
    // candle message without bars is logged and changes nothing else.
    bool drained(const AppModel& model) {
        const QByteArray marker = "{\"drain\":" + QByteArray::number(++drains_) + '}';
        publish(model.chartChannel(), marker);
        const QString line = model.chartChannel() + QStringLiteral(" [event] → { drain }");
        return waitFor([&] {
            return std::count_if(model.logLines().begin(), model.logLines().end(),
                                 [&](const AppModel::LogLine& l) { return l.text == line; }) ==
                   drains_;
        });
    }

    static int loggedWithPrefix(const AppModel& model, const QString& prefix) {
        return int(
            std::count_if(model.logLines().begin(), model.logLines().end(),
                          [&](const AppModel::LogLine& l) { return l.text.startsWith(prefix); }));
    }

    qint64 clockMs_ = 0;
    qint64 paneClockSkewMs_ = 0;
    // How far past clockMs_ the message being published arrives (a case
    // that stamps its messages ahead of the shared clock moves this too).
    qint64 arrivalLeadMs_ = 0;
    std::unique_ptr<MarketSimulation> market_;
    int drains_ = 0;
};

}  // namespace velmora::test
