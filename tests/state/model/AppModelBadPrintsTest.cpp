// Bad prints through the stand-in relay: a trade at ten times and at a tenth
// of the price and a bar with a high of 1e9 reach neither the bars nor the
// paper account, and are logged; a real gap, made by the stand-in market
// itself, is followed by the chart and the account.

#include "state/model/MarketPaneSupport.h"

#include <QTest>

#include <algorithm>
#include <cmath>
#include <string>

namespace velmora::test {
namespace {

class BadPrints : public MarketPaneTest {
protected:
    void SetUp() override {
        MarketPaneTest::SetUp();
        // The account on the market's clock, whatever the real time.
        SimEngine::Environment env;
        env.folder = dir_.filePath(QStringLiteral("sim-bad-prints"));
        env.wallClock = [this] { return double(clockMs_) / 1000; };
        env.futuresMarketOpen = [](std::int64_t) { return true; };
        sim_ = std::make_unique<SimEngine>(env);
    }

    void trade(const AppModel& model, double price) {
        publish(model.chartChannel() + QStringLiteral(":trades"),
                "{\"price\":" + QByteArray::number(price, 'g', 17) +
                    ",\"ts\":" + QByteArray::number(clockMs_) + '}');
    }

    // Every bar on show lies within [low, high]: what the price axis spans.
    static bool shownWithin(const AppModel& model, double low, double high) {
        return std::all_of(model.displayCandles().begin(), model.displayCandles().end(),
                           [&](const Candle& c) { return c.low >= low && c.high <= high; }) &&
               std::all_of(model.candles().begin(), model.candles().end(),
                           [&](const Candle& c) { return c.low >= low && c.high <= high; });
    }

    static bool loggedStart(const AppModel& model, const QString& prefix) {
        return loggedWithPrefix(model, prefix) > 0;
    }

    // Long one contract with a bracket of 40 ticks below and 80 above.
    void goLong(const QString& root) {
        ASSERT_TRUE(waitFor([&] { return sim_->book(root).has_value(); }));
        ASSERT_TRUE(sim_->submit(root, SimEngine::Side::buy, SimEngine::OrderType::market, 1,
                                 std::nullopt, std::nullopt, SimEngine::BracketSpec{40, 80}));
        ASSERT_EQ(sim_->positions().value(root).qty, 1);
        ASSERT_EQ(sim_->orders().size(), 2);
    }
};

TEST_F(BadPrints, TenfoldAndTenthTradesAndAHugeBarAreHeldOffChartAndAccount) {
    AppModel& model = openNq();
    ASSERT_TRUE(drained(model));
    const QString root = model.simRoot();
    ASSERT_EQ(root, QStringLiteral("NQ"));
    goLong(root);
    if (HasFatalFailure()) return;
    const double c = model.candles().back().close;
    // Comfortably wider than a few minutes of the stand-in's market.
    const double low = c / 1.2;
    const double high = c * 1.2;
    ASSERT_TRUE(shownWithin(model, low, high));

    struct Bad {
        const char* name;
        double factor;
    };
    for (const Bad& bad : {Bad{"ten times", 10}, Bad{"a tenth", 0.1}}) {
        SCOPED_TRACE(bad.name);
        const double price = c * bad.factor;
        trade(model, price);
        ASSERT_TRUE(drained(model));
        ASSERT_TRUE(waitFor([&] { return model.displayCandles() == model.candles(); }));
        EXPECT_TRUE(shownWithin(model, low, high));
        EXPECT_NE(sim_->lastPrice(root), price);
        EXPECT_EQ(sim_->positions().value(root).qty, 1);  // the stop was not hit
        EXPECT_EQ(sim_->orders().size(), 2);
        EXPECT_TRUE(sim_->trades().isEmpty());
        EXPECT_TRUE(loggedStart(model, QStringLiteral("→ held trade ") +
                                           QString::number(price, 'g', 10)));

        // The market trades on at its level: the held print is given up.
        const QString dropped = QStringLiteral("→ dropped trade ") + QString::number(price, 'g', 10);
        for (int i = 0; i < 30 && !loggedStart(model, dropped); ++i) {
            advance(1000);
            ASSERT_TRUE(drained(model));
        }
        EXPECT_TRUE(loggedStart(model, dropped));
        EXPECT_TRUE(shownWithin(model, low, high));
        EXPECT_EQ(sim_->positions().value(root).qty, 1);
    }

    // A bar of the current minute with a high of 1e9, then one at ten times.
    const std::int64_t minute = clockMs_ / 60000 * 60;
    const auto ohlc = [](double o, double h, double l, double cl) {
        return QByteArray("{\"o\":" + QByteArray::number(o, 'g', 17) + ",\"h\":" +
                          QByteArray::number(h, 'g', 17) + ",\"l\":" +
                          QByteArray::number(l, 'g', 17) + ",\"c\":" +
                          QByteArray::number(cl, 'g', 17) + ",\"v\":1}");
    };
    const std::vector<QByteArray> bars{ohlc(c, 1e9, c - 1, c), ohlc(c * 10, c * 10 + 1, c * 10 - 1, c * 10)};
    for (const QByteArray& candle : bars) {
        const int before = loggedWithPrefix(model, QStringLiteral("→ dropped candle "));
        publish(model.chartChannel() + QStringLiteral(":1m"),
                "{\"minuteTs\":" + QByteArray::number(minute) + ",\"candle\":" + candle + '}');
        ASSERT_TRUE(drained(model));
        EXPECT_EQ(loggedWithPrefix(model, QStringLiteral("→ dropped candle ")), before + 1)
            << candle.constData();
        EXPECT_TRUE(shownWithin(model, low, high)) << candle.constData();
    }
    EXPECT_EQ(sim_->positions().value(root).qty, 1);

    // Sound prints still move the chart.
    advance(5000);
    ASSERT_TRUE(drained(model));
    ASSERT_TRUE(sim_->lastPrice(root));
    EXPECT_NEAR(*sim_->lastPrice(root), model.candles().back().close, c * 0.005);
}

struct Gap {
    const char* name;
    double factor;
    bool held;  // beyond the band: confirmed by the prints after it
    QString exitTag;
};

class RealGap : public BadPrints, public ::testing::WithParamInterface<Gap> {};

TEST_P(RealGap, IsFollowedByChartAndAccount) {
    const Gap& gap = GetParam();
    AppModel& model = openNq();
    ASSERT_TRUE(drained(model));
    const QString root = model.simRoot();
    goLong(root);
    if (HasFatalFailure()) return;
    const double target = model.candles().back().close * gap.factor;

    // The stand-in market itself jumps: its trades, quotes and bars follow.
    ASSERT_TRUE(market_->shiftPrice(QStringLiteral("NQ"), gap.factor));
    const auto atNewLevel = [&](double price) { return std::fabs(price / target - 1) < 0.02; };
    for (int i = 0; i < 60 && !(atNewLevel(model.candles().back().close) &&
                                atNewLevel(model.displayCandles().back().close));
         ++i) {
        advance(1000);
        ASSERT_TRUE(drained(model));
        QTest::qWait(20);  // the coalesced display rebuild
    }
    EXPECT_TRUE(atNewLevel(model.candles().back().close));
    EXPECT_TRUE(atNewLevel(model.displayCandles().back().close));
    ASSERT_TRUE(sim_->lastPrice(root));
    EXPECT_TRUE(atNewLevel(*sim_->lastPrice(root)));
    EXPECT_EQ(loggedStart(model, QStringLiteral("→ new price level ")), gap.held);

    // The gap went through the bracket: the position is closed by it.
    EXPECT_EQ(sim_->positions().value(root).qty, 0);
    ASSERT_EQ(sim_->trades().size(), 1);
    EXPECT_EQ(sim_->trades().front().exitTag, gap.exitTag);
}

INSTANTIATE_TEST_SUITE_P(Gaps, RealGap,
                         ::testing::Values(Gap{"up8", 1.08, false, SimEngine::kTakeProfitTag},
                                           Gap{"down13", 0.87, true, SimEngine::kStopLossTag}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmora::test
