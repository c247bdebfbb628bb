// The feed's clock of a pane on the stand-in market, through the relay on
// loopback: trades stamped an hour ahead among the market's own move neither
// the clock nor the newest bar, and this machine's clock set forward or back
// an hour leaves the chart live. Every half second of the market the newest
// bar is the market's minute and closes at its last trade.

#include "state/model/MarketPaneSupport.h"

#include "devstack/PricePath.h"
#include "support/KeptLog.h"

#include <algorithm>
#include <cmath>

namespace velmora::test {
namespace {
namespace VELMORA_UNITY_ID {

constexpr qint64 kHourMs = 3'600'000;

class FeedClockModel : public MarketPaneTest {
protected:
    // The NQ pane, with every line it logs kept here: the pane's own log
    // keeps its last 500.
    AppModel& openLoggedNq() {
        AppModel& model = openNq();
        keepLog(model, log_);
        return model;
    }

    // Waits until the pane has handled everything published before, by a
    // mark of its own (the pane log's count of marks does not last).
    bool handled(const AppModel& model) {
        const QString key = QStringLiteral("mark") + QString::number(++marks_);
        publish(model.chartChannel(), "{\"" + key.toUtf8() + "\":1}");
        const QString line =
            model.chartChannel() + QStringLiteral(" [event] → { ") + key + QStringLiteral(" }");
        return waitFor([&] { return log_.contains(line); });
    }

    int logged(const QString& prefix) const {
        return int(std::count_if(log_.begin(), log_.end(),
                                 [&](const QString& l) { return l.startsWith(prefix); }));
    }

    // The market's last trade, when it traded in the current minute.
    std::optional<double> lastTradeThisMinute() const {
        const PricePath* nq = market_->path(QStringLiteral("NQ"));
        if (nq == nullptr || !nq->hasTraded() || nq->lastTrade().tsMs / 60'000 != clockMs_ / 60'000)
            return std::nullopt;
        return nq->price(nq->lastTrade().price);
    }

    // The newest bar is the market's minute, none is ahead of it, and it
    // closes at the market's last trade.
    void expectLive(const AppModel& model, const std::string& when) {
        ASSERT_FALSE(model.candles().empty()) << when;
        const Candle& newest = model.candles().back();
        EXPECT_EQ(newest.time, clockMs_ / 60'000 * 60) << when;
        if (const std::optional<double> last = lastTradeThisMinute()) {
            EXPECT_DOUBLE_EQ(newest.close, *last) << when;
        }
    }

    QStringList log_;
    int marks_ = 0;
};

TEST_F(FeedClockModel, TradesStampedAnHourAheadLeaveTheClockAndTheNewestBarToTheMarket) {
    AppModel& model = openLoggedNq();
    ASSERT_TRUE(handled(model));
    const QString trades = model.chartChannel() + QStringLiteral(":trades");
    // Half a minute of the market's own trading: the clock is the feed's.
    for (int i = 0; i < 30; ++i) {
        advance(1000);
        ASSERT_TRUE(handled(model));
    }
    expectLive(model, "before");

    // Two minutes in half seconds; in the first, ten trades stamped an hour
    // ahead, one every 6 s, at the market's price: only their stamps are wrong.
    int wild = 0;
    for (int step = 1; step <= 240; ++step) {
        advance(500);
        if (step % 12 == 0 && wild < 10) {
            ++wild;
            publish(trades,
                    "{\"price\":" + QByteArray::number(model.candles().back().close, 'g', 17) +
                        ",\"ts\":" + QByteArray::number(clockMs_ + kHourMs) + '}');
        }
        ASSERT_TRUE(handled(model));
        expectLive(model, "after half second " + std::to_string(step));
        if (HasFailure()) return;
    }
    EXPECT_EQ(wild, 10);
    EXPECT_EQ(logged(QStringLiteral("→ feed clock")), 0);
    const QString dropped = QStringLiteral("→ dropped trade ");
    EXPECT_TRUE(std::any_of(log_.begin(), log_.end(), [&](const QString& l) {
        return l.startsWith(dropped) && l.endsWith(QStringLiteral("stamped after the present"));
    }));
}

// The feed's clock goes on; this machine's is set. Set back, the clock is
// learned afresh from the next stamps; set forward, the market's stamps look
// an hour late until the clock has learned it, and no bar is opened on the
// machine's minute meanwhile.
TEST_F(FeedClockModel, ThisMachinesClockSetForwardOrBackLeavesTheChartLive) {
    AppModel& model = openLoggedNq();
    ASSERT_TRUE(handled(model));
    struct Step {
        const char* name;
        qint64 skewMs;
        QString told;
    };
    const Step steps[] = {
        {"set forward an hour", kHourMs,
         QStringLiteral("→ feed clock: the feed's stamps run 3600 s behind this machine's clock")},
        {"set right again", 0,
         QStringLiteral("→ feed clock: the feed's stamps agree with this machine's clock again")},
        {"set back an hour", -kHourMs,
         QStringLiteral(
             "→ feed clock: the feed's stamps run 3600 s ahead of this machine's clock")},
    };
    for (int i = 0; i < 30; ++i) {
        advance(1000);
        ASSERT_TRUE(handled(model));
    }
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        paneClockSkewMs_ = s.skewMs;
        for (int step = 1; step <= 180; ++step) {
            advance(500);
            ASSERT_TRUE(handled(model));
            expectLive(model, "after half second " + std::to_string(step));
            if (HasFailure()) return;
        }
        EXPECT_EQ(logged(s.told), 1);
    }
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora::test
