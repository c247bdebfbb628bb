// Which book the simulator may trade, through real panes on the stand-in
// relay: a root that no pane shows, a feed that is out or came back and a
// contract that rolled leave no price to trade at, by any command; while the
// market is being decided, orders go on at the worst price it may be at.
// Prices reach the panes through their own dispatcher, as the relay client
// hands them over; the connections, outages and reconnections are the
// relay's.

#include "state/model/PaneTestSupport.h"

#include "feed/JsonRef.h"
#include "sim/MarketJudge.h"

#include <QDateTime>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <random>

namespace velmora::test {
namespace {
namespace VELMORA_UNITY_ID {

// A Tuesday, 10:00 in New York: the futures market is open.
const qint64 kTuesdayMs =
    QDateTime::fromString(QStringLiteral("2026-12-15T15:00:00Z"), Qt::ISODate).toMSecsSinceEpoch();

const QString NQ = QStringLiteral("NQ");
const QString ES = QStringLiteral("ES");

QByteArray num(double v) {
    return QByteArray::number(v, 'g', 17);
}

class TradeableBook : public PaneTest {
protected:
    void SetUp() override {
        PaneTest::SetUp();
        clockMs_ = kTuesdayMs;
        fresh();
    }

    void TearDown() override {
        models_.clear();
        PaneTest::TearDown();
    }

    // A new account and no panes: each row of a table starts here.
    void fresh() {
        models_.clear();
        SimEngine::Environment env;
        env.folder = dir_.filePath(QStringLiteral("sim-%1").arg(++engines_));
        env.wallClock = [this] { return double(clockMs_) / 1000; };
        env.futuresMarketOpen = [](std::int64_t) { return true; };
        sim_ = std::make_unique<SimEngine>(env);
    }

    // A signed-in pane on the relay showing `root` as the contract map names
    // it, with its bars, a quote and a trade at `price`.
    AppModel& pane(const QString& root, double price) {
        if (!auth_->hasSession()) signInAuth();
        AppModel::Environment env = paneEnv();
        env.wallClockMs = [this] { return clockMs_; };
        // No outage but the relay's: the silence watch never runs out.
        env.monotonicSec = [] { return 1000.0; };
        // Messages arrive on the test's clock, which the market's time
        // (and the judge's waits) follow.
        env.arrivalMs = [this] { return double(clockMs_); };
        AppModel& model = addModel(std::nullopt, env);
        EXPECT_TRUE(waitFor([&] { return model.connected() && !model.chartChannel().isEmpty(); }));
        send(model, QStringLiteral("meta:contracts"), contractMap_);
        show(model, root, price);
        return model;
    }

    // Switches the pane to `root` and gives it its first prices.
    void show(AppModel& model, const QString& root, double price) {
        model.switchSymbol(root);
        EXPECT_EQ(model.simRoot(), root);
        bars(model, price);
        quote(model, price - 0.25, price);
        trade(model, price);
    }

    static void send(AppModel& model, const QString& channel, const QByteArray& json,
                     const QString& kind = QStringLiteral("event")) {
        const JsonRef payload = JsonRef::parse(std::string_view(json.constData(), std::size_t(json.size())));
        ASSERT_TRUE(payload) << json.constData();
        model.onChannelMessage(channel, payload, kind);
    }

    void bars(AppModel& model, double close) {
        const std::int64_t minute = clockMs_ / 60000 * 60;
        QByteArray json = "{\"candles\":{";
        for (int i = 5; i >= 0; --i) {
            json += '"' + QByteArray::number(qint64(minute - 60 * i)) + "\":{\"open\":" + num(close) +
                    ",\"high\":" + num(close + 1) + ",\"low\":" + num(close - 1) +
                    ",\"close\":" + num(close) + ",\"v\":100}" + (i > 0 ? "," : "");
        }
        send(model, model.chartChannel(), json + "}}", QStringLiteral("snapshot"));
    }

    void quote(AppModel& model, double bid, double ask) {
        send(model, model.chartChannel() + QStringLiteral(":quote"),
             "{\"bid\":" + num(bid) + ",\"ask\":" + num(ask) + '}');
    }

    void trade(AppModel& model, double price) {
        send(model, model.chartChannel() + QStringLiteral(":trades"),
             "{\"price\":" + num(price) + ",\"ts\":" + QByteArray::number(clockMs_) + '}');
    }

    void roll(AppModel& model, const QByteArray& map) {
        contractMap_ = map;
        send(model, QStringLiteral("meta:contracts"), map);
    }

    // The relay goes away, and every pane says so.
    void outage() {
        relayPort_ = relay_.server.port();
        relay_.server.close();
        for (const auto& m : models_) EXPECT_TRUE(waitFor([&] { return !m->connected(); }));
    }

    // The relay is back: every pane reconnects and reloads its chart.
    void recover() {
        ASSERT_TRUE(relay_.server.listen(QHostAddress::LocalHost, relayPort_));
        for (const auto& m : models_)
            EXPECT_TRUE(waitFor([&] { return m->connected() && !m->feedNotice(); }));
    }

    // Long one contract at the market, with a bracket when given.
    void goLong(const QString& root, std::optional<SimEngine::BracketSpec> bracket = std::nullopt) {
        ASSERT_TRUE(sim_->submit(root, SimEngine::Side::buy, SimEngine::OrderType::market, 1,
                                 std::nullopt, std::nullopt, bracket));
        ASSERT_EQ(sim_->positions().value(root).qty, 1);
    }

    static std::size_t loggedCount(const AppModel& model, const QString& prefix) {
        return std::size_t(
            std::count_if(model.logLines().begin(), model.logLines().end(),
                          [&](const AppModel::LogLine& l) { return l.text.startsWith(prefix); }));
    }

    const SimEngine::Order* tagged(const QString& root, const QString& tag) const {
        for (const SimEngine::Order& o : sim_->orders())
            if (o.sym == root && o.tag == tag) return &o;
        return nullptr;
    }

    qint64 clockMs_ = 0;
    int engines_ = 0;
    quint16 relayPort_ = 0;
    QByteArray contractMap_ = "{\"map\":{\"NQ\":\"NQH7\",\"ES\":\"ESH7\"}}";
};

// The trader's NQ position stays open on the account while the pane shows
// ES: nothing stands behind NQ's stored prices any more, so no command
// trades them, however recent they look, and a price that turns up for NQ
// from nowhere fills none of its orders.
TEST_F(TradeableBook, ARootNoPaneShowsTradesByNoCommand) {
    struct Case {
        const char* what;
        std::function<void()> act;
    };
    const Case cases[] = {
        {"FLAT", [this] { sim_->flatten(NQ); }},
        {"+ SL", [this] { sim_->setProtective(NQ, SimEngine::kStopLossTag, 20'790); }},
        {"+ TP", [this] { sim_->setProtective(NQ, SimEngine::kTakeProfitTag, 20'900); }},
        {"a market order",
         [this] { sim_->submit(NQ, SimEngine::Side::sell, SimEngine::OrderType::market, 1); }},
        {"a resting limit that could never be worked",
         [this] { sim_->submit(NQ, SimEngine::Side::buy, SimEngine::OrderType::limit, 1, 20'000.0); }},
        {"FLAT while the relay is out",
         [this] {
             outage();
             sim_->flatten(NQ);
             recover();
         }},
        {"prices of NQ from no pane",
         [this] {
             sim_->onQuote(NQ, 20'950, 20'950.25);
             sim_->onTrade(NQ, 20'950);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        AppModel& model = pane(NQ, 20'832);
        // Long with a take-profit 40 points up and a stop 40 points down.
        goLong(NQ, SimEngine::BracketSpec{160, 160});
        if (HasFatalFailure()) return;
        ASSERT_TRUE(tagged(NQ, SimEngine::kTakeProfitTag));
        show(model, ES, 6'000);
        clockMs_ += 66'000;
        quote(model, 6'000, 6'000.25);
        trade(model, 6'000);
        const auto fills = sim_->fills();
        const auto orders = sim_->orders();

        c.act();

        EXPECT_EQ(sim_->positions().value(NQ).qty, 1);
        EXPECT_EQ(sim_->fills(), fills);
        EXPECT_EQ(sim_->orders(), orders);
        // The chart's own root trades as before.
        quote(model, 6'000, 6'000.25);
        EXPECT_TRUE(sim_->submit(ES, SimEngine::Side::buy, SimEngine::OrderType::market, 1));
    }
}

// Once a pane shows the root again, its orders work and fill against the
// new quote, never against the one stored before.
TEST_F(TradeableBook, ARootShownAgainTradesAtItsNewQuoteOnly) {
    AppModel& model = pane(NQ, 20'832);
    goLong(NQ, SimEngine::BracketSpec{160, 160});
    if (HasFatalFailure()) return;
    const double tp = *tagged(NQ, SimEngine::kTakeProfitTag)->limitPrice;
    show(model, ES, 6'000);
    clockMs_ += 66'000;
    // The market went through the take-profit meanwhile; nobody fed it.
    sim_->onTrade(NQ, tp + 5);
    EXPECT_TRUE(tagged(NQ, SimEngine::kTakeProfitTag));

    // The pane shows NQ again: its bars come first, no quote yet.
    model.switchSymbol(NQ);
    bars(model, tp - 30);
    EXPECT_FALSE(sim_->submit(NQ, SimEngine::Side::sell, SimEngine::OrderType::market, 1));
    EXPECT_EQ(sim_->positions().value(NQ).qty, 1);
    // A quote through the take-profit: it fills at the bid of the book it
    // came back to, the first live market beyond it.
    quote(model, tp + 1, tp + 1.25);
    EXPECT_EQ(sim_->positions().value(NQ).qty, 0);
    ASSERT_FALSE(sim_->fills().isEmpty());
    EXPECT_EQ(sim_->fills().front().price, tp + 1);
    EXPECT_EQ(sim_->fills().front().tag, SimEngine::kTakeProfitTag);
}

// A pane whose relay came back trades nothing at the quote of before the
// outage, although its notice has gone: the next quote opens the book.
TEST_F(TradeableBook, AfterAReconnectionOnlyANewQuoteTrades) {
    AppModel& model = pane(NQ, 20'832);
    quote(model, 20'831.75, 20'832);
    outage();
    EXPECT_FALSE(sim_->submit(NQ, SimEngine::Side::buy, SimEngine::OrderType::market, 1));
    recover();
    if (HasFatalFailure()) return;
    ASSERT_FALSE(model.feedNotice());
    EXPECT_FALSE(sim_->submit(NQ, SimEngine::Side::buy, SimEngine::OrderType::market, 1));
    EXPECT_TRUE(sim_->fills().isEmpty());
    // A stop the old last trade would trigger waits for a trade of now.
    ASSERT_TRUE(sim_->submit(NQ, SimEngine::Side::buy, SimEngine::OrderType::stop, 1, std::nullopt,
                             20'830.0));
    quote(model, 20'811.50, 20'811.75);
    EXPECT_EQ(sim_->orders().size(), 1);
    EXPECT_TRUE(sim_->fills().isEmpty());
    const auto fill = sim_->submit(NQ, SimEngine::Side::buy, SimEngine::OrderType::market, 1);
    ASSERT_TRUE(fill);
    EXPECT_EQ(fill->fillPrice, 20'811.75);
}

// A contract roll is a new book: nothing fills at the old contract's quote,
// and the new contract's first trade is not judged against the old
// contract's price (a calendar spread on an index, or a commodity's next
// month, can be far from the one before). The new contract's first trade
// opens the book, half a sweep beyond it on the trader's bad side; its
// first quote then stands.
TEST_F(TradeableBook, AContractRollStartsANewBook) {
    AppModel& model = pane(NQ, 20'000);
    ASSERT_EQ(model.chartChannel(), QStringLiteral("futures:NQH7"));
    ASSERT_TRUE(sim_->submit(NQ, SimEngine::Side::buy, SimEngine::OrderType::limit, 1, 19'000.0));
    roll(model, "{\"map\":{\"NQ\":\"NQM7\",\"ES\":\"ESH7\"}}");
    ASSERT_EQ(model.chartChannel(), QStringLiteral("futures:NQM7"));
    EXPECT_FALSE(sim_->submit(NQ, SimEngine::Side::buy, SimEngine::OrderType::market, 1));
    EXPECT_FALSE(sim_->lastPrice(NQ));
    EXPECT_FALSE(sim_->book(NQ));
    // The working order carries over to the new contract.
    EXPECT_EQ(sim_->orders().size(), 1);

    trade(model, 23'000);
    EXPECT_EQ(sim_->lastPrice(NQ), 23'000);
    EXPECT_FALSE(model.heldPrice());
    EXPECT_EQ(std::count_if(model.logLines().begin(), model.logLines().end(),
                            [](const AppModel::LogLine& l) {
                                return l.text.startsWith(QStringLiteral("→ held trade 23000"));
                            }),
              0);
    // Without a quote the trade is the market, and a buy pays half a sweep
    // (0.1 % of the price) above it: no less than the book may ask.
    const auto onTrade = sim_->submit(NQ, SimEngine::Side::buy, SimEngine::OrderType::market, 1);
    ASSERT_TRUE(onTrade);
    EXPECT_EQ(onTrade->fillPrice, 23'011.5);
    // Its first quote stands.
    clockMs_ += 250;
    quote(model, 22'999.75, 23'000.5);
    const auto fill = sim_->submit(NQ, SimEngine::Side::buy, SimEngine::OrderType::market, 1);
    ASSERT_TRUE(fill);
    EXPECT_EQ(fill->fillPrice, 23'000.5);
    EXPECT_EQ(sim_->positions().value(NQ).qty, 2);
}

// A quote far from the traded level, in the moment of the last trade: the
// market may be at either, and each order meets the one worse for it (a
// buy the far ask, a sell the trade). Once the market has traded at the new
// quote for a while, the old trade is no price an order could meet.
TEST_F(TradeableBook, AFarQuoteInTheMomentOfATradeFillsOnTheTradersBadSide) {
    AppModel& model = pane(NQ, 20'000);
    quote(model, 22'500, 22'500.25);
    const auto buy = sim_->submit(NQ, SimEngine::Side::buy, SimEngine::OrderType::market, 1);
    ASSERT_TRUE(buy);
    EXPECT_EQ(buy->fillPrice, 22'500.25);
    const auto sell = sim_->submit(NQ, SimEngine::Side::sell, SimEngine::OrderType::market, 1);
    ASSERT_TRUE(sell);
    EXPECT_EQ(sell->fillPrice, 20'000);
    // The move is real: the market trades there.
    for (int i = 0; i < 6; ++i) {
        clockMs_ += 500;
        trade(model, 22'500.25);
    }
    const auto later = sim_->submit(NQ, SimEngine::Side::sell, SimEngine::OrderType::market, 1);
    ASSERT_TRUE(later);
    EXPECT_EQ(later->fillPrice, 22'500);
    EXPECT_EQ(sim_->positions().value(NQ).qty, -1);
}

// Two panes show NQ, the second opened while a print of the first waits:
// both see the one market of the contract, what it holds and what it gives
// up, and the book trades on at the quote the trades agree with. Closing
// panes leaves the root to the one that stays, then to nobody.
TEST_F(TradeableBook, PanesOfOneContractSeeOneMarket) {
    AppModel& first = pane(NQ, 20'000);
    quote(first, 19'999.75, 20'000);
    ASSERT_TRUE(sim_->submit(NQ, SimEngine::Side::buy, SimEngine::OrderType::market, 1));
    clockMs_ += 100;
    trade(first, 2'000);  // a tenth of the price: waits for the market to say
    ASSERT_EQ(first.heldPrice(), 2'000);
    AppModel& second = pane(NQ, 20'000);
    EXPECT_EQ(second.chartJudge(), first.chartJudge());
    EXPECT_EQ(second.heldPrice(), 2'000);
    const auto during = sim_->submit(NQ, SimEngine::Side::buy, SimEngine::OrderType::market, 1);
    ASSERT_TRUE(during);
    EXPECT_EQ(during->fillPrice, 20'000);
    clockMs_ += 100;
    trade(first, 20'000);  // the market trades on: the print is given up
    EXPECT_FALSE(first.heldPrice());
    EXPECT_FALSE(second.heldPrice());
    for (const AppModel* m : {&first, &second})
        EXPECT_EQ(loggedCount(*m, QStringLiteral("→ dropped trade 2000 ")), 1u);
    EXPECT_TRUE(sim_->submit(NQ, SimEngine::Side::buy, SimEngine::OrderType::market, 1));

    // The first pane goes: the second still feeds NQ.
    const auto gone = std::find_if(models_.begin(), models_.end(),
                                   [&](const auto& m) { return m.get() == &first; });
    (*gone)->shutdown();
    models_.erase(gone);
    quote(second, 19'999.75, 20'000);
    EXPECT_TRUE(sim_->submit(NQ, SimEngine::Side::buy, SimEngine::OrderType::market, 1));
    second.switchSymbol(ES);
    EXPECT_FALSE(sim_->submit(NQ, SimEngine::Side::buy, SimEngine::OrderType::market, 1));
    EXPECT_EQ(sim_->positions().value(NQ).qty, 4);
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora::test

namespace velmora::test {
namespace {
namespace VELMORA_UNITY_ID {

// Where money went wrong with prices the live market did not stand behind,
// through a real pane: NQ quoted 21,149.75 / 21,150, a long of one with a
// bracket 632 points either way. Each case says what the market did and
// what the account and the chart must show afterwards.
TEST_F(TradeableBook, APriceStandsOnlyWhereTheLiveMarketStandsBehindIt) {
    const double kBid = 21'149.75, kAsk = 21'150;
    struct Case {
        const char* what;
        std::function<void(AppModel&)> market;
        int qty;                    // the NQ position afterwards
        std::vector<double> fills;  // the new fills' prices, oldest first
        double chartHigh = 21'151;  // no bar above or below these
        double chartLow = 21'149;
        QString logged{};  // a pane log line starting so
    };
    // A live book every half second, moving a tick up and back as orders
    // come and go: a book that stood still while a print left it would
    // say nothing against the print.
    const auto quotes = [this](AppModel& model, int n) {
        for (int i = 0; i < n; ++i) {
            clockMs_ += 500;
            const double up = i % 2 == 1 ? 0.25 : 0;
            quote(model, 21'149.75 + up, 21'150 + up);
        }
    };
    const Case cases[] = {
        {"one print 5 % below fires no stop-loss",
         [&](AppModel& m) {
             quotes(m, 1);
             clockMs_ += 250;
             trade(m, 20'092.50);
             quotes(m, 4);
             trade(m, 21'150);
         },
         1,
         {},
         21'151,
         21'149,
         QStringLiteral("→ dropped trade 20092.5 ")},
        {"one print 5 % above fills no take-profit",
         [&](AppModel& m) {
             quotes(m, 1);
             clockMs_ += 250;
             trade(m, 22'207.50);
             quotes(m, 5);
         },
         1,
         {},
         21'151,
         21'149,
         QStringLiteral("→ dropped trade 22207.5 ")},
        {"a print 3 % above fills no buy stop there",
         [&](AppModel& m) {
             ASSERT_TRUE(sim_->submit(NQ, SimEngine::Side::buy, SimEngine::OrderType::stop, 1,
                                      std::nullopt, 21'681.5));
             quotes(m, 1);
             trade(m, 21'681.50);
             quotes(m, 5);
         },
         1,
         {},
         21'151,
         21'149,
         QStringLiteral("→ dropped trade 21681.5 ")},
        {"quotes stop while trades climb: the trades are the market, nothing trades at the quote",
         [&](AppModel& m) {
             for (int i = 1; i <= 21; ++i) {
                 clockMs_ += 1'000;
                 trade(m, 21'150 + i * 5);
             }
             // The position is worth what the trades say.
             EXPECT_TRUE(sim_->pricesLive(NQ));
             EXPECT_EQ(sim_->unrealized(NQ), (21'255 - kAsk) * 20);
             // Orders go on at the newest trade, half a sweep (0.1 % of the
             // price) beyond it on the trader's bad side, in whole ticks.
             const auto buy =
                 sim_->submit(NQ, SimEngine::Side::buy, SimEngine::OrderType::market, 1);
             ASSERT_TRUE(buy);
             EXPECT_EQ(buy->fillPrice, 21'265.5);
             ASSERT_FALSE(sim_->flatten(NQ));
         },
         0,
         {21'265.5, 21'244.5},
         21'256,
         21'149},
        {"a quote re-sent while every trade prints 1 % above it: no fill at it, the chart "
         "follows the trades",
         [&](AppModel& m) {
             for (int i = 1; i <= 50; ++i) {
                 clockMs_ += 200;
                 trade(m, 21'361.50);
                 if (i % 10 == 0) quote(m, kBid, kAsk);
             }
             // Clicked just after a re-send.
             quote(m, kBid, kAsk);
             EXPECT_EQ(m.candles().back().close, 21'361.50);
             EXPECT_EQ(sim_->unrealized(NQ), (21'361.50 - kAsk) * 20);
             // A buy meets the trades, half a sweep above the newest, never
             // the ask of the book they left.
             const auto buy =
                 sim_->submit(NQ, SimEngine::Side::buy, SimEngine::OrderType::market, 1);
             ASSERT_TRUE(buy);
             EXPECT_EQ(buy->fillPrice, 21'372);
             // A quote where the trades are is the market again.
             quote(m, 21'361.25, 21'361.50);
             ASSERT_FALSE(sim_->flatten(NQ));
         },
         0,
         {21'372, 21'361.25},
         21'362,
         21'149,
         QStringLiteral("→ new price level 21361.5 (futures:NQH7:trades) confirmed by ")},
        {"a quote stamped an hour ahead is no book",
         [&](AppModel& m) {
             // The quote stream's own stamps say what its clock is.
             for (int i = 0; i < 4; ++i) {
                 clockMs_ += 300;
                 trade(m, kAsk);
                 send(m, m.chartChannel() + QStringLiteral(":quote"),
                      "{\"bid\":21149.75,\"ask\":21150,\"ts\":" + QByteArray::number(clockMs_) +
                          '}');
             }
             send(m, m.chartChannel() + QStringLiteral(":quote"),
                  "{\"bid\":21199.75,\"ask\":21200,\"ts\":" +
                      QByteArray::number(clockMs_ + 3'600'000) + '}');
             send(m, m.chartChannel() + QStringLiteral(":quote"),
                  "{\"bid\":21199.75,\"ask\":21200,\"ts\":" +
                      QByteArray::number(clockMs_ + 3'600'100) + '}');
             ASSERT_FALSE(sim_->flatten(NQ));
         },
         0,
         {kBid},
         21'151,
         21'149,
         QStringLiteral("→ dropped quote 21199.75 / 21200 (futures:NQH7:quote): stamped far "
                        "ahead of its stream")},
        {"three prints at 1.2 times after a 10 s quote pause are no level",
         [&](AppModel& m) {
             clockMs_ += 10'500;
             for (int i = 0; i < 3; ++i) trade(m, 25'380);
             quotes(m, 2);
         },
         1,
         {},
         21'151,
         21'149},
        {"a take-profit a 7 % jump went past fills at the bid it jumped to",
         [&](AppModel& m) {
             clockMs_ += 500;
             quote(m, 22'630.25, 22'630.5);
             trade(m, 22'630.5);
         },
         0,
         {22'630.25},
         22'631,
         21'149},
        {"resting buy limits a restart 1,700 points lower went past fill at the ask",
         [&](AppModel& m) {
             ASSERT_TRUE(
                 sim_->submit(NQ, SimEngine::Side::buy, SimEngine::OrderType::limit, 1, 21'100.0));
             ASSERT_TRUE(
                 sim_->submit(NQ, SimEngine::Side::buy, SimEngine::OrderType::limit, 1, 21'064.0));
             clockMs_ += 500;
             quote(m, 19'449.75, 19'450);
             trade(m, 19'450);
         },
         // The quote fills both at its ask; the trade then reaches the
         // stop-loss at 20,518, now for all three, which sells at the bid.
         0,
         {19'450, 19'450, 19'449.75},
         21'151,
         19'449},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        AppModel& model = pane(NQ, 21'150);
        quote(model, kBid, kAsk);
        // Long at the ask with a stop 632 points down and a take-profit up.
        goLong(NQ, SimEngine::BracketSpec{2528, 2528});
        if (HasFatalFailure()) return;
        ASSERT_EQ(tagged(NQ, SimEngine::kStopLossTag)->stopPrice, 20'518);
        ASSERT_EQ(tagged(NQ, SimEngine::kTakeProfitTag)->limitPrice, 21'782);
        const qsizetype before = sim_->fills().size();

        c.market(model);
        if (HasFatalFailure()) return;

        EXPECT_EQ(sim_->positions().value(NQ).qty, c.qty);
        std::vector<double> fills;
        for (qsizetype i = sim_->fills().size() - before - 1; i >= 0; --i)
            fills.push_back(sim_->fills().at(i).price);
        EXPECT_EQ(fills, c.fills);
        for (const Candle& bar : model.candles()) {
            EXPECT_LE(bar.high, c.chartHigh);
            EXPECT_GE(bar.low, c.chartLow);
        }
        if (!c.logged.isEmpty()) {
            EXPECT_TRUE(std::any_of(
                model.logLines().begin(), model.logLines().end(),
                [&](const AppModel::LogLine& l) { return l.text.startsWith(c.logged); }))
                << qPrintable(c.logged);
        }
    }
}

// After a reconnection the relay's snapshot of its newest book, the one of
// before the outage, is history, not a book: FLAT waits for a live message.
// The live trade that follows is the market, never the snapshot; the quotes
// after it stand, value the position (at the bid, for a long) and trade it.
TEST_F(TradeableBook, AfterAnOutageTheSnapshotIsNoBookAndTheQuotesThatFollowAre) {
    AppModel& model = pane(NQ, 21'150);
    quote(model, 21'149.75, 21'150);
    goLong(NQ);
    if (HasFatalFailure()) return;
    outage();
    recover();
    if (HasFatalFailure()) return;
    send(model, model.chartChannel() + QStringLiteral(":quote"), "{\"bid\":21149.75,\"ask\":21150}",
         QStringLiteral("snapshot"));
    const std::optional<SimEngine::Refusal> flat = sim_->flatten(NQ);
    ASSERT_TRUE(flat);
    EXPECT_EQ(flat->reason,
              QStringLiteral("No live price for NQH7 yet — waiting for a live quote"));
    // The refusal leaves one line, with what was asked and why.
    EXPECT_EQ(loggedCount(model, QStringLiteral("→ refused FLAT (NQ): No live price for NQH7 yet — "
                                                "waiting for a live quote")),
              1u);
    EXPECT_FALSE(sim_->pricesLive(NQ));
    EXPECT_EQ(sim_->positions().value(NQ).qty, 1);

    // The market is back 105 points higher: a live trade says so. Its book
    // is the trade, half a sweep either way, nothing of the snapshot's.
    clockMs_ += 300;
    trade(model, 21'255);
    EXPECT_TRUE(sim_->pricesLive(NQ));
    EXPECT_EQ(sim_->unrealized(NQ), (21'255 - 21'150) * 20);
    const std::optional<SimEngine::Book> book = sim_->book(NQ);
    ASSERT_TRUE(book);
    EXPECT_EQ(book->bid, 21'244.5);
    EXPECT_EQ(book->ask, 21'265.5);

    // Its quotes follow.
    for (int i = 0; i < 3; ++i) {
        clockMs_ += 500;
        quote(model, 21'254.75, 21'255);
    }
    EXPECT_TRUE(sim_->pricesLive(NQ));
    EXPECT_EQ(sim_->unrealized(NQ), (21'254.75 - 21'150) * 20);
    ASSERT_FALSE(sim_->flatten(NQ));
    EXPECT_EQ(sim_->fills().front().price, 21'254.75);
    EXPECT_EQ(sim_->positions().value(NQ).qty, 0);
}

// A fast market at NQ's real price: about 150 points a second, a trade
// every 50 ms, the quote every 250 ms at the price of 100 to 300 ms before.
// The prints run through the lagging quote by up to four times the width a
// sweep prints through it; the quotes follow them within a few hundred
// milliseconds. Every real print reaches the chart, few wait longer than
// half a second, and market orders and FLAT go on throughout, each on the
// trader's bad side of the market now and within a sweep of it: a buy at
// no less than the newest print or ask, a sell at no more than the newest
// print or bid. The prints are real and the quote lags them, so a fill at
// the far side of the lagging book is no price the market offered.
TEST_F(TradeableBook, AFastMoveWithALaggingQuoteFreezesNothing) {
    const double kStart = 21'150;
    AppModel& model = pane(NQ, kStart);
    quote(model, kStart - 0.25, kStart);
    goLong(NQ);
    if (HasFatalFailure()) return;
    std::mt19937 rng(20261217);
    const auto lagMs = [&] { return 100 + 50 * int(rng() % 5); };
    const auto at = [&](int ms) { return SimEngine::roundTick(NQ, kStart + 0.15 * ms); };
    const std::size_t heldBefore = loggedCount(model, QStringLiteral("→ held trade "));
    std::map<double, double> heldFor;  // print time → longest wait seen, ms
    int prints = 0, orders = 0, refused = 0;
    double bid = kStart - 0.25, ask = kStart;
    const qint64 t0 = clockMs_;
    // The sweep width at a price: 0.1 % of it, at least four ticks.
    const auto width = [](double price) { return std::max(0.001 * price, 4 * 0.25); };
    for (int ms = 50; ms <= 3'000; ms += 50) {
        clockMs_ = t0 + ms;
        const double print = at(ms);
        trade(model, print);
        ++prints;
        if (ms % 250 == 0) {
            ask = at(ms - lagMs());
            bid = ask - 0.25;
            quote(model, bid, ask);
        }
        ASSERT_TRUE(model.chartJudge());
        for (const MarketJudge::Pending& p : model.chartJudge()->pending())
            heldFor[p.atMs] = std::max(heldFor[p.atMs], double(clockMs_) - p.atMs);
        if (ms % 333 < 50) {
            ++orders;
            const qsizetype fills = sim_->fills().size();
            std::optional<SimEngine::Refusal> refusal;
            if (orders % 3 == 0) {
                refusal = sim_->flatten(NQ);
            } else {
                SimEngine::Refusal r;
                if (!sim_->submit(NQ, orders % 2 ? SimEngine::Side::buy : SimEngine::Side::sell,
                                  SimEngine::OrderType::market, 1, std::nullopt, std::nullopt,
                                  std::nullopt, &r))
                    refusal = r;
            }
            if (refusal) {
                ++refused;
                ADD_FAILURE() << "refused at " << ms << " ms: " << qPrintable(refusal->reason);
                continue;
            }
            if (sim_->fills().size() == fills) continue;  // FLAT with nothing open
            const SimEngine::Fill& f = sim_->fills().front();
            if (f.side == SimEngine::Side::buy) {
                EXPECT_GE(f.price, std::max(ask, print)) << ms;
                EXPECT_LE(f.price, std::max(ask, print) + width(print)) << ms;
            } else {
                EXPECT_LE(f.price, std::max(bid, print)) << ms;
                EXPECT_GE(f.price, std::min(bid, print) - width(print)) << ms;
            }
        }
    }
    // The quote catches up.
    clockMs_ += 250;
    quote(model, at(3'000) - 0.25, at(3'000));
    trade(model, at(3'000));

    const std::size_t held = loggedCount(model, QStringLiteral("→ held trade ")) - heldBefore;
    const std::size_t dropped = loggedCount(model, QStringLiteral("→ dropped trade "));
    const auto longWaits =
        std::count_if(heldFor.begin(), heldFor.end(), [](const auto& h) { return h.second > 500; });
    std::printf(
        "[spike] %d prints, %zu held (%.0f %%), %zu dropped, %ld held longer than "
        "0.5 s; %d market orders and FLATs, %d refused\n",
        prints, held, 100.0 * double(held) / prints, dropped, long(longWaits), orders, refused);
    EXPECT_EQ(dropped, 0u);
    EXPECT_EQ(refused, 0);
    EXPECT_LE(longWaits, prints / 10);
    EXPECT_TRUE(model.chartJudge()->pending().empty());
    EXPECT_FALSE(model.heldPrice());
    // The chart followed the prints to the top of the move.
    EXPECT_EQ(model.candles().back().close, at(3'000));
    EXPECT_EQ(sim_->lastPrice(NQ), at(3'000));
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora::test
