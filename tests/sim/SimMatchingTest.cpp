/*
 * Checks how a SimEngine accepts orders and matches them against the market. Tests feed prices
 * through onQuote, onTrade and seedLast, enter orders with submit, and then read orders, fills,
 * positions, signals and the save flag. A quote sets the book; without one the book is derived
 * from the last trade. Orders either fill on entry, wait for a later price or are refused. The
 * fixture supplies the clock and the marketOpen switch, and several tests advance the clock
 * between an old trade and a new quote, because a trade of the same moment counts as the market
 * too. Contract specs are static and outlive an engine.
 */
#include "SimTestSupport.h"

#include <QSignalSpy>

#include <cmath>
#include <limits>

namespace velmora::simtest {
namespace {
namespace VELMORA_UNITY_ID {

const QString NQ = QStringLiteral("NQ");
const QString ES = QStringLiteral("ES");
// NaN compares false with everything, so a plain check for a price at or below zero would let it
// through; the tests pass it alongside infinity wherever a price must be usable.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

using SimFresh = SimFixture;

TEST_F(SimFresh, DefaultAccount) {
    auto e = makeEngine();
    EXPECT_EQ(e->balance(), 50000);
    EXPECT_EQ(e->startBalance(), 50000);
    EXPECT_EQ(e->commission(), 2.5);
    EXPECT_EQ(e->ticketQty(), 1);
    // An assertion that ends the test, because the next line dereferences the optional.
    ASSERT_TRUE(e->ticketBracket().has_value());
    EXPECT_EQ(*e->ticketBracket(), (BracketSpec{40, 80}));
    EXPECT_TRUE(e->positions().isEmpty());
    EXPECT_TRUE(e->orders().isEmpty());
    EXPECT_TRUE(e->fills().isEmpty());
    EXPECT_TRUE(e->trades().isEmpty());
    EXPECT_TRUE(e->openTrades().isEmpty());
}

TEST(SimTexts, EnumerationsRoundTripOnlyExactTexts) {
    for (auto s : {Side::buy, Side::sell})
        EXPECT_EQ(SimEngine::sideFromText(SimEngine::toText(s)), s);
    for (auto t : {OrderType::market, OrderType::limit, OrderType::stop, OrderType::stopLimit}) {
        EXPECT_EQ(SimEngine::orderTypeFromText(SimEngine::toText(t)), t);
    }
    for (auto s : {OrderState::working, OrderState::filled, OrderState::cancelled}) {
        EXPECT_EQ(SimEngine::orderStateFromText(SimEngine::toText(s)), s);
    }
    // The round trips above would pass with any consistent spelling; this pins the camel-case text
    // itself.
    EXPECT_EQ(SimEngine::orderTypeFromText(u"stopLimit"), OrderType::stopLimit);
    // Matching is exact: different case, a leading space and empty text are rejected. Each text
    // goes through all three parsers, so none of them may accept what belongs to another.
    for (const char16_t* bad : {u"Buy", u"SELL", u"stoplimit", u"Limit", u"", u" buy"}) {
        EXPECT_FALSE(SimEngine::sideFromText(bad).has_value());
        EXPECT_FALSE(SimEngine::orderTypeFromText(bad).has_value());
        EXPECT_FALSE(SimEngine::orderStateFromText(bad).has_value());
    }
}

// Rounding goes to the nearest tick, with halves away from zero: 100.125 / 0.25 is 400.5 ticks,
// which becomes 401 and so 100.25, while -0.125 is -0.5 ticks and becomes -0.25. A root without a
// spec has no tick, so its price comes back unchanged.
TEST(SimSpecs, BuiltInTableAndRounding) {
    struct Case {
        const char* root;
        double tick, tickValue;
    };
    const Case cases[] = {{"NQ", 0.25, 5}, {"ES", 0.25, 12.5}, {"RTY", 0.1, 5},
                          {"YM", 1, 5},    {"GC", 0.1, 10},    {"CL", 0.01, 10}};
    for (const auto& c : cases) {
        const auto s = SimEngine::spec(QString::fromLatin1(c.root));
        ASSERT_TRUE(s) << c.root;
        EXPECT_EQ(s->tick, c.tick) << c.root;
        EXPECT_EQ(s->tickValue, c.tickValue) << c.root;
    }
    struct Round {
        const char* root;
        double in, out;
    };
    const Round rounds[] = {{"NQ", 100.1, 100},
                            {"NQ", 100.125, 100.25},
                            {"NQ", -0.125, -0.25},
                            {"YM", 40000.5, 40001},
                            {"XX", 1.2345, 1.2345}};
    for (const auto& r : rounds) {
        EXPECT_DOUBLE_EQ(SimEngine::roundTick(QString::fromLatin1(r.root), r.in), r.out)
            << r.root << " " << r.in;
    }
}

TEST_F(SimFresh, UpdateSpecsInstallsOnlyUsableEntries) {
    // A copy taken before the update. The table is shared by the whole process, so without the
    // restore at the end later tests would see an ES tick worth 50 instead of 12.5.
    const auto oldEs = *SimEngine::spec(ES);
    SimEngine::updateSpecs({{ES, {0.25, 50}}, {QStringLiteral("MNQX"), {0.25, 0.5}}});
    EXPECT_EQ(SimEngine::spec(ES)->tickValue, 50);

    auto e = makeEngine();
    feeds.back()->add(QStringLiteral("MNQX"));  // a pane shows the catalogue root
    exec(*e, ES, Side::buy, 1, 5000);
    exec(*e, ES, Side::sell, 1, 5001);
    EXPECT_DOUBLE_EQ(e->positions().value(ES).realized, 200);  // 4 ticks × 50
    exec(*e, QStringLiteral("MNQX"), Side::buy, 1, 100);       // a catalogue root is tradable

    // Tick and tick value must both be finite and above zero. Each bad entry is offered for a
    // known root and for a new one: the known root keeps its last good spec, and the new one stays
    // unknown.
    const SimEngine::Spec bad[] = {{0, 5},    {-0.25, 5}, {kNaN, 5},    {kInf, 5},
                                   {0.25, 0}, {0.25, -1}, {0.25, kNaN}, {0.25, kInf}};
    for (const auto& b : bad) {
        SimEngine::updateSpecs({{ES, b}, {QStringLiteral("BADX"), b}});
        EXPECT_EQ(SimEngine::spec(ES)->tickValue, 50) << b.tick << " " << b.tickValue;
        EXPECT_FALSE(SimEngine::spec(QStringLiteral("BADX"))) << b.tick << " " << b.tickValue;
    }
    SimEngine::updateSpecs({{ES, oldEs}});
}

// With no price at all there is no book. The first quote replaces the book derived from trades,
// and the ask moves from 100.5 to 100.75.
TEST_F(SimFresh, BookFromQuoteOrFromLast) {
    auto e = makeEngine();
    EXPECT_FALSE(e->book(NQ));
    e->onTrade(NQ, 100);
    auto b = e->book(NQ);
    ASSERT_TRUE(b);
    // Without a quote the trades are the market: half a sweep (2 ticks at
    // this price) on either side, as far as the book may have strayed
    // without a print.
    EXPECT_EQ(b->bid, 99.5);
    EXPECT_EQ(b->ask, 100.5);
    // The bid equals the derived one, so it is the ask that shows where the book now comes from.
    e->onQuote(NQ, 99.5, 100.75);
    b = e->book(NQ);
    EXPECT_EQ(b->bid, 99.5);
    EXPECT_EQ(b->ask, 100.75);
    // A root without a contract spec has a book only from quotes.
    e->onTrade(QStringLiteral("ZZ"), 10);
    EXPECT_FALSE(e->book(QStringLiteral("ZZ")));
    EXPECT_EQ(e->lastPrice(QStringLiteral("ZZ")), 10);
}

TEST_F(SimFresh, BadPricesAreIgnored) {
    auto e = makeEngine();
    e->onTrade(NQ, 100);
    e->onQuote(NQ, 99.75, 100.25);
    for (double p : {0.0, -1.0, kNaN, kInf, -kInf}) e->onTrade(NQ, p);
    EXPECT_EQ(e->lastPrice(NQ), 100);
    struct Q {
        double bid, ask;
    };
    // A quote is taken or dropped as a whole: one unusable side leaves both old sides in place. A
    // bid above the ask is dropped as well, whereas equal sides are accepted, which
    // AbsurdPricesLeaveTheAccountSaveable relies on.
    for (const Q q : {Q{0, 100}, Q{100, 0}, Q{-1, 100}, Q{101, 100}, Q{kNaN, 100}, Q{100, kInf}}) {
        e->onQuote(NQ, q.bid, q.ask);
        EXPECT_EQ(e->book(NQ)->bid, 99.75) << q.bid << "/" << q.ask;
        EXPECT_EQ(e->book(NQ)->ask, 100.25) << q.bid << "/" << q.ask;
    }
}

// A seed only fills an empty last price. The 102 is ignored because 101 is already there, while a
// real trade replaces the seeded value. Unusable seeds leave the price empty, so a good one can
// still follow.
TEST_F(SimFresh, SeedLast) {
    auto e = makeEngine();
    for (double p : {0.0, -5.0, kNaN, kInf}) e->seedLast(NQ, p);
    EXPECT_FALSE(e->lastPrice(NQ));
    e->seedLast(NQ, 101);
    EXPECT_EQ(e->lastPrice(NQ), 101);
    e->seedLast(NQ, 102);
    EXPECT_EQ(e->lastPrice(NQ), 101);
    e->onTrade(NQ, 103);
    EXPECT_EQ(e->lastPrice(NQ), 103);
}

// Market data alone must not mark the account for saving or announce changes; otherwise each tick
// would cause a save and a refresh.
TEST_F(SimFresh, TradeWithoutOrdersChangesOnlyTheLast) {
    auto e = makeEngine();
    QSignalSpy orders(e.get(), &SimEngine::ordersChanged);
    QSignalSpy balance(e.get(), &SimEngine::balanceChanged);
    e->onTrade(NQ, 100);
    e->onQuote(NQ, 99.75, 100.25);
    EXPECT_FALSE(e->savePending());
    EXPECT_EQ(orders.count(), 0);
    EXPECT_EQ(balance.count(), 0);
}

// Each case breaks one condition while the others hold, so the refusal can be traced to it. Prices
// are checked even when the order type has no use for them, as with the market order that carries
// a NaN limit. A stop-limit without a limit is not among the refusals:
// StopLimitBecomesALimitWithTheSameIdentity submits one and it is accepted.
TEST_F(SimFresh, SubmissionRefusals) {
    struct Case {
        const char* what;
        QString sym;
        OrderType type;
        int qty;
        std::optional<double> limit, stop;
        bool withPrice;
        bool open;
    };
    const Case cases[] = {
        {"no contract spec", QStringLiteral("ZZ"), OrderType::limit, 1, 90, {}, true, true},
        {"quantity 0", NQ, OrderType::limit, 0, 90, {}, true, true},
        {"negative quantity", NQ, OrderType::market, -1, {}, {}, true, true},
        {"quantity above the bound",
         NQ,
         OrderType::limit,
         SimEngine::kMaxOrderQty + 1,
         90,
         {},
         true,
         true},
        {"market closed", NQ, OrderType::limit, 1, 90, {}, true, false},
        {"market without book", NQ, OrderType::market, 1, {}, {}, false, true},
        {"limit without price", NQ, OrderType::limit, 1, {}, {}, true, true},
        {"limit at NaN", NQ, OrderType::limit, 1, kNaN, {}, true, true},
        {"limit at infinity", NQ, OrderType::limit, 1, kInf, {}, true, true},
        {"limit at 0", NQ, OrderType::limit, 1, 0.0, {}, true, true},
        {"limit below 0", NQ, OrderType::limit, 1, -21000.0, {}, true, true},
        {"stop at 0", NQ, OrderType::stop, 1, {}, 0.0, true, true},
        {"stop below 0", NQ, OrderType::stop, 1, {}, -5.0, true, true},
        {"stop-limit with a NaN limit", NQ, OrderType::stopLimit, 1, kNaN, 99, true, true},
        {"stop-limit with a negative limit", NQ, OrderType::stopLimit, 1, -1.0, 99, true, true},
        {"stop-limit with an infinite stop", NQ, OrderType::stopLimit, 1, 99, -kInf, true, true},
        {"market with a NaN limit", NQ, OrderType::market, 1, kNaN, {}, true, true},
        {"stop without price", NQ, OrderType::stop, 1, {}, {}, true, true},
        {"stop-limit without stop", NQ, OrderType::stopLimit, 1, 99, {}, true, true},
        {"stop at infinity", NQ, OrderType::stop, 1, {}, kInf, true, true},
    };
    for (const auto& c : cases) {
        auto e = freshEngine();
        marketOpen = c.open;
        // Comes before the spy so that the signal count covers the submission alone. The case
        // without a price leaves the engine with no book, which a market order cannot do without.
        if (c.withPrice) e->onTrade(c.sym, 100);
        QSignalSpy orders(e.get(), &SimEngine::ordersChanged);
        EXPECT_FALSE(e->submit(c.sym, Side::buy, c.type, c.qty, c.limit, c.stop)) << c.what;
        EXPECT_TRUE(e->orders().isEmpty()) << c.what;
        EXPECT_TRUE(e->fills().isEmpty()) << c.what;
        EXPECT_FALSE(e->savePending()) << c.what;
        EXPECT_EQ(orders.count(), 0) << c.what;
        // The switch belongs to the fixture and outlasts the engine of this case. The checks above
        // do not end the test when they fail, so this line is reached and the next case starts
        // with an open market.
        marketOpen = true;
    }
}

// Trading stops at 17:00 New York time and resumes at 18:00, and from Friday 17:00 it stays shut
// until Sunday 18:00. The closing instant is already closed and the reopening instant already
// open. The case at 17:59:59.9 makes sure that a fraction of a second is not rounded up into the
// open session.
TEST_F(SimFresh, MarketHoursAtTheBoundaries) {
    struct Case {
        const char* what;
        double t;
        bool accepted;
    };
    // 12 December 2026 is a Saturday.
    const Case cases[] = {
        {"Saturday noon", nyTime(2026, 12, 12, 12, 0), false},
        {"Sunday 17:59:59", nyTime(2026, 12, 13, 17, 59, 59), false},
        {"Sunday 18:00", nyTime(2026, 12, 13, 18, 0), true},
        {"Friday 16:59:59", nyTime(2026, 12, 11, 16, 59, 59), true},
        {"Friday 17:00", nyTime(2026, 12, 11, 17, 0), false},
        {"Wednesday 17:00", nyTime(2026, 12, 9, 17, 0), false},
        {"Wednesday 17:30", nyTime(2026, 12, 9, 17, 30), false},
        {"Wednesday 17:59:59.9", nyTime(2026, 12, 9, 17, 59, 59) + 0.9, false},
        {"Wednesday 18:00", nyTime(2026, 12, 9, 18, 0), true},
    };
    for (const auto& c : cases) {
        // Set before the engine is built, so that it sees the case's time from the start.
        clock = c.t;
        auto e = freshEngine(/*realMarketHours=*/true);
        // A stop waits and needs no book, so it can be accepted without any price; the hours alone
        // decide the result.
        EXPECT_EQ(e->submit(NQ, Side::buy, OrderType::stop, 1, {}, 200).has_value(), c.accepted)
            << c.what;
    }
}

// A buy pays the ask and a sale gets the bid, also when a limit would allow a worse price: a buy
// limit at 101 against an ask of 100.5 fills at 100.5. A limit that equals the opposite side fills
// at once, while one tick short of it the order rests.
TEST_F(SimFresh, ImmediateExecutions) {
    struct Case {
        const char* what;
        std::optional<SimEngine::Book> quote;
        double last;
        Side side;
        OrderType type;
        std::optional<double> limit;
        bool fills;
        double price;
        bool refused = false;
    };
    const Case cases[] = {
        // Without a quote the trades are the market: half a sweep (2 ticks
        // here) beyond the last on the trader's bad side.
        {"market buy with only a last trade", {}, 100, Side::buy, OrderType::market, {}, true, 100.5},
        {"market sell with only a last trade", {}, 100, Side::sell, OrderType::market, {}, true, 99.5},
        {"market buy at ask",
         SimEngine::Book{99.5, 100.5},
         100,
         Side::buy,
         OrderType::market,
         {},
         true,
         100.5},
        {"market sell at bid",
         SimEngine::Book{99.5, 100.5},
         100,
         Side::sell,
         OrderType::market,
         {},
         true,
         99.5},
        {"marketable buy limit at the ask", SimEngine::Book{100.25, 100.5}, 100.25, Side::buy,
         OrderType::limit, 101, true, 100.5},
        {"marketable sell limit at the bid", SimEngine::Book{100.25, 100.5}, 100.25, Side::sell,
         OrderType::limit, 99, true, 100.25},
        {"buy limit exactly at the ask", SimEngine::Book{100.25, 100.5}, 100.25, Side::buy,
         OrderType::limit, 100.5, true, 100.5},
        {"sell limit exactly at the bid", SimEngine::Book{100.25, 100.5}, 100.25, Side::sell,
         OrderType::limit, 100.25, true, 100.25},
        {"resting buy limit", SimEngine::Book{100.25, 100.5}, 100.25, Side::buy, OrderType::limit,
         100, false, 0},
        {"resting sell limit a tick above the bid", SimEngine::Book{100.25, 100.5}, 100.25,
         Side::sell, OrderType::limit, 100.5, false, 0},
    };
    for (const auto& c : cases) {
        auto e = freshEngine();
        // The last trade goes in before the quote, so the cases with a quote show that the book
        // then decides and not the last price.
        e->onTrade(NQ, c.last);
        if (c.quote) e->onQuote(NQ, c.quote->bid, c.quote->ask);
        const auto o = e->submit(NQ, c.side, c.type, 1, c.limit);
        if (c.refused) {
            EXPECT_FALSE(o) << c.what;
            EXPECT_TRUE(e->fills().isEmpty()) << c.what;
            EXPECT_TRUE(e->orders().isEmpty()) << c.what;
            continue;
        }
        ASSERT_TRUE(o) << c.what;
        if (c.fills) {
            EXPECT_EQ(o->state, OrderState::filled) << c.what;
            EXPECT_EQ(o->fillPrice, c.price) << c.what;
            EXPECT_TRUE(o->filledAt.has_value()) << c.what;
            ASSERT_EQ(e->fills().size(), 1) << c.what;
            EXPECT_EQ(e->fills().front().price, c.price) << c.what;
            EXPECT_TRUE(e->orders().isEmpty()) << c.what;
        } else {
            EXPECT_EQ(o->state, OrderState::working) << c.what;
            ASSERT_EQ(e->orders().size(), 1) << c.what;
            // The returned order and the one in the list must be equal, so a caller can go on
            // working with what submit gave back.
            EXPECT_EQ(e->orders().front(), *o) << c.what;
            EXPECT_TRUE(e->fills().isEmpty()) << c.what;
        }
        // A filled order and a resting one both change what has to be saved, unlike the refusals
        // in SubmissionRefusals.
        EXPECT_TRUE(e->savePending()) << c.what;
    }
}

// A limit that meets the book when it is entered trades at the book's price,
// never at a worse limit; one that does not meet it waits. Quote 100.25 /
// 100.50. Without a quote the trades are the market: a last trade at 100.25
// offers half a sweep (2 NQ ticks) beyond it, 99.75 / 100.75.
TEST_F(SimFresh, LimitOrdersEnteredAgainstTheBook) {
    struct Case {
        const char* what;
        bool quoted;
        Side side;
        double limit;
        // Also the expected average price, since the account starts flat and the order is its
        // first fill.
        std::optional<double> fill;  // none: the order waits
        bool refused = false;
    };
    const Case cases[] = {
        {"buy far above the ask", true, Side::buy, 99999999, 100.5},
        {"buy a tick above the ask", true, Side::buy, 100.75, 100.5},
        {"buy at the ask", true, Side::buy, 100.5, 100.5},
        {"buy a tick below the ask", true, Side::buy, 100.25, std::nullopt},
        {"buy far below the ask", true, Side::buy, 1, std::nullopt},
        {"sell far below the bid", true, Side::sell, 0.25, 100.25},
        {"sell a tick below the bid", true, Side::sell, 100, 100.25},
        {"sell at the bid", true, Side::sell, 100.25, 100.25},
        {"sell a tick above the bid", true, Side::sell, 100.5, std::nullopt},
        {"sell far above the bid", true, Side::sell, 99999999, std::nullopt},
        {"buy above the book of the last trade", false, Side::buy, 105, 100.75},
        {"buy at the book of the last trade", false, Side::buy, 100.75, 100.75},
        {"buy below the book of the last trade", false, Side::buy, 100.5, std::nullopt},
        {"sell below the book of the last trade", false, Side::sell, 95, 99.75},
        {"sell at the book of the last trade", false, Side::sell, 99.75, 99.75},
        {"sell above the book of the last trade", false, Side::sell, 100, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto e = freshEngine();
        e->onTrade(NQ, 100.25);
        if (c.quoted) e->onQuote(NQ, 100.25, 100.5);
        // Taken before the order, so that the check below sees nothing but the cost of this one
        // fill.
        const double before = e->balance();
        const auto o = e->submit(NQ, c.side, OrderType::limit, 2, c.limit);
        if (c.refused) {
            EXPECT_FALSE(o);
            EXPECT_TRUE(e->fills().isEmpty());
            EXPECT_TRUE(e->orders().isEmpty());
            continue;
        }
        ASSERT_TRUE(o);
        if (c.fill) {
            EXPECT_EQ(o->state, OrderState::filled);
            EXPECT_EQ(o->fillPrice, c.fill);
            ASSERT_EQ(e->fills().size(), 1);
            EXPECT_EQ(e->fills().front().price, *c.fill);
            const auto pos = e->positions().value(NQ);
            EXPECT_EQ(pos.qty, c.side == Side::buy ? 2 : -2);
            EXPECT_EQ(pos.avg, *c.fill);
            // Only the commission: the open P&L is what the book says (at
            // most the half point paid beyond the last trade), not a loss
            // made up by the limit.
            EXPECT_EQ(e->balance(), before - 2 * e->commission());
            // Two contracts at 20 a point, half a point away from the last trade, make -20 the
            // worst allowed figure. Had the buy limit of 105 filled at its own price, it would
            // stand 4.75 points above the last trade, a loss of 190.
            EXPECT_GE(e->totalUnrealized(), -2 * 20.0 * 0.5);
            EXPECT_TRUE(e->orders().isEmpty());
        } else {
            EXPECT_EQ(o->state, OrderState::working);
            ASSERT_EQ(e->orders().size(), 1);
            EXPECT_EQ(e->orders().front().limitPrice, c.limit);
            EXPECT_TRUE(e->fills().isEmpty());
        }
    }
}

// A limit already resting is reached by the market and trades at its own
// price; when the market jumps past it (a gap, an open, a book that comes
// back), at the book it jumped to: no market fills a limit worse than it
// offers.
TEST_F(SimFresh, RestingLimitsTradeAtTheirOwnPriceOrTheBookBeyondIt) {
    struct Case {
        const char* what;
        bool buy;
        double limit;
        double bid, ask;              // the book that reaches it
        // When set, the quote of the same case must leave the order alone and the trade must fill
        // it.
        std::optional<double> trade;  // a trade before that book, at the limit
        double filled;
    } const cases[] = {
        {"a buy limit the book jumps past", true, 99, 97, 97.25, {}, 97.25},
        {"a sell limit the book jumps past", false, 102, 104, 104.25, {}, 104},
        {"a buy limit the ask comes to", true, 99, 98.75, 99, {}, 99},
        {"a sell limit the bid comes to", false, 102, 102, 102.25, {}, 102},
        {"a buy limit a trade touches with the book still above", true, 99, 99.25, 99.5, 99, 99},
        {"a sell limit a trade touches with the book still below", false, 102, 101.5, 101.75, 102,
         102},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto e = freshEngine();
        e->onTrade(NQ, 100.25);
        e->onQuote(NQ, 100.25, 100.5);
        // The book of 100.25 / 100.5 reaches neither 99 from above nor 102 from below, so the
        // order is sure to rest before the market moves.
        ASSERT_TRUE(e->submit(NQ, c.buy ? Side::buy : Side::sell, OrderType::limit, 1, c.limit));
        // A moment later: a trade of the same moment as the new book would
        // be as much the market as the book is.
        clock += 1;
        if (c.trade) {
            e->onQuote(NQ, c.bid, c.ask);
            EXPECT_TRUE(e->fills().isEmpty());
            e->onTrade(NQ, *c.trade);
        } else {
            e->onQuote(NQ, c.bid, c.ask);
        }
        ASSERT_EQ(e->fills().size(), 1);
        EXPECT_EQ(e->fills().front().price, c.filled);
    }
}

// A stop-limit whose stop is reached enters the market as a limit: when it
// meets the book then, it trades at the book, not at a limit beyond it.
TEST_F(SimFresh, TriggeredStopLimitMeetsTheBookAtItsPrice) {
    struct Case {
        const char* what;
        Side side;
        double limit, stop;
        SimEngine::Book book;
        double trade;
        std::optional<double> fill;
    };
    // The waiting cases keep the limit out of reach of the last trade as well as of the book,
    // because a trade that touches a limit fills it. The buy limit at 104.75 is below both the 105
    // trade and the 105.25 ask.
    const Case cases[] = {
        {"buy, limit far above the ask", Side::buy, 1000, 105, {105, 105.25}, 105, 105.25},
        {"buy, limit at the ask", Side::buy, 105.25, 105, {105, 105.25}, 105, 105.25},
        {"buy, limit below the ask and the last: waits", Side::buy, 104.75, 105, {105, 105.25},
         105, std::nullopt},
        {"sell, limit far below the bid", Side::sell, 1, 99, {98.75, 99}, 99, 98.75},
        {"sell, limit above the bid and the last: waits", Side::sell, 99.25, 99, {98.75, 99}, 99,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto e = freshEngine();
        // Lies between the two stops, so that neither the buy stop at 105 nor the sell stop at 99
        // is reached before the case's own prices arrive.
        e->onQuote(NQ, 101.75, 102);
        e->onTrade(NQ, 102);
        ASSERT_TRUE(e->submit(NQ, c.side, OrderType::stopLimit, 1, c.limit, c.stop));
        // The quote goes first so that the book is in place when the trade triggers the stop and
        // the new limit is matched in the same pass.
        e->onQuote(NQ, c.book.bid, c.book.ask);
        e->onTrade(NQ, c.trade);
        if (c.fill) {
            ASSERT_EQ(e->fills().size(), 1);
            EXPECT_EQ(e->fills().front().price, *c.fill);
            EXPECT_TRUE(e->orders().isEmpty());
        } else {
            EXPECT_TRUE(e->fills().isEmpty());
            ASSERT_EQ(e->orders().size(), 1);
            // The order stays in the list as a plain limit, which shows that the stop did trigger
            // and that only the limit keeps it waiting.
            EXPECT_EQ(e->orders().front().type, OrderType::limit);
        }
    }
}

TEST_F(SimFresh, RestingOrdersFillOnTradesAndQuotes) {
    // With quote set, a is the bid and b the ask; otherwise a is the trade price and b is unused.
    struct Price {
        bool quote;
        double a, b;
    };
    struct Case {
        const char* what;
        Side side;
        OrderType type;
        std::optional<double> limit, stop;
        QList<Price> prices;  // the last one triggers; the ones before must not
        double fillPrice;
    };
    // Limits react to quotes and trades, stops to trades alone: the buy stop at 105 stays quiet
    // under a quote of 105.25 / 105.5 and fires on the trade at 105. It then fills at the worse of
    // stop and book, here 105.5, while an ask of 104.75 leaves the fill at 105. A sell stop at 99
    // with a bid of 98.5 fills at 98.5.
    const Case cases[] = {
        {"buy limit by trade",
         Side::buy,
         OrderType::limit,
         100,
         {},
         {{true, 100.25, 100.5}, {false, 100.25, 0}, {false, 100, 0}},
         100},
        {"buy limit by quote",
         Side::buy,
         OrderType::limit,
         100,
         {},
         {{true, 100.25, 100.5}, {true, 99.75, 100}},
         100},
        {"sell limit by quote bid",
         Side::sell,
         OrderType::limit,
         101,
         {},
         {{true, 100.25, 100.5}, {true, 101, 101.25}},
         101},
        {"buy stop at the stop",
         Side::buy,
         OrderType::stop,
         {},
         105,
         {{true, 104.5, 104.75}, {false, 104.75, 0}, {false, 105, 0}},
         105},
        {"buy stop at the higher ask",
         Side::buy,
         OrderType::stop,
         {},
         105,
         {{true, 105.25, 105.5}, {false, 105, 0}},
         105.5},
        {"sell stop at the lower bid",
         Side::sell,
         OrderType::stop,
         {},
         99,
         {{true, 98.5, 98.75}, {false, 99, 0}},
         98.5},
        {"sell stop-limit fills in the same pass, at the bid",
         Side::sell,
         OrderType::stopLimit,
         98.5,
         99,
         {{true, 98.75, 99}, {false, 99.25, 0}, {false, 99, 0}},
         98.75},
    };
    for (const auto& c : cases) {
        auto e = freshEngine();
        e->onTrade(NQ, 100.25);
        const auto o = e->submit(NQ, c.side, c.type, 1, c.limit, c.stop);
        ASSERT_TRUE(o) << c.what;
        ASSERT_EQ(e->orders().size(), 1) << c.what;
        for (qsizetype i = 0; i < c.prices.size(); ++i) {
            const auto& p = c.prices[i];
            if (p.quote) {
                e->onQuote(NQ, p.a, p.b);
            } else {
                e->onTrade(NQ, p.a);
            }
            // Steps before the last must leave the order waiting, so that the fill can be credited
            // to the last price and not to an earlier one.
            if (i + 1 < c.prices.size()) {
                EXPECT_EQ(e->orders().size(), 1) << c.what << " step " << i;
            }
        }
        EXPECT_TRUE(e->orders().isEmpty()) << c.what;
        ASSERT_EQ(e->fills().size(), 1) << c.what;
        EXPECT_EQ(e->fills().front().price, c.fillPrice) << c.what;
    }
}

TEST_F(SimFresh, EveryOrderTheWalkReachesIsTested) {
    // A fill takes its order out of the list; the next one moves into its
    // place and must still be looked at in the same pass.
    auto e = makeEngine();
    e->onTrade(NQ, 100);
    e->onQuote(NQ, 99.75, 100.25);
    ASSERT_TRUE(e->submit(NQ, Side::buy, OrderType::limit, 1, 99));
    ASSERT_TRUE(e->submit(NQ, Side::buy, OrderType::limit, 1, 98));
    ASSERT_TRUE(e->submit(NQ, Side::sell, OrderType::limit, 1, 200));
    // Sits behind the sell limit at 200, which the market does not reach, so the walk has to pass
    // a surviving order as well as removed ones. The quantity of 2 makes the expected position 1 +
    // 1 + 2 = 4.
    ASSERT_TRUE(e->submit(NQ, Side::buy, OrderType::limit, 2, 97.5));
    // The book moves down with the trades a moment later, reaching three
    // limits at once.
    clock += 1;
    // The ask of 97.25 is below all three buy limits. A walk that stepped on after removing the
    // first order would miss the one at 98.
    e->onQuote(NQ, 96.75, 97.25);
    e->onTrade(NQ, 97);
    ASSERT_EQ(e->orders().size(), 1);
    EXPECT_EQ(e->orders().front().limitPrice, 200);
    ASSERT_EQ(e->fills().size(), 3);
    EXPECT_EQ(e->positions().value(NQ).qty, 4);
}

// As a trade, 99 would reach both the buy limit and the sell stop at 100. As a seed it sets the
// last price without matching, so loading an old price cannot execute orders. The real quote and
// trade afterwards fill both, which shows that the orders were within reach all along.
TEST_F(SimFresh, SeedLastNeverFills) {
    auto e = makeEngine();
    const auto buy = e->submit(NQ, Side::buy, OrderType::limit, 1, 100);
    const auto sell = e->submit(NQ, Side::sell, OrderType::stop, 1, {}, 100);
    ASSERT_TRUE(buy && sell);
    ASSERT_EQ(e->orders().size(), 2);  // no price yet: nothing is marketable
    QSignalSpy orders(e.get(), &SimEngine::ordersChanged);
    e->seedLast(NQ, 99);
    EXPECT_EQ(e->lastPrice(NQ), 99);
    EXPECT_EQ(e->orders().size(), 2);
    EXPECT_TRUE(e->fills().isEmpty());
    EXPECT_EQ(orders.count(), 0);
    e->onQuote(NQ, 98.75, 99.25);
    e->onTrade(NQ, 99);
    EXPECT_TRUE(e->orders().isEmpty());
    EXPECT_EQ(e->fills().size(), 2);
}

// Whatever prices arrive, the account keeps figures that can be saved.
TEST_F(SimFresh, AbsurdPricesLeaveTheAccountSaveable) {
    struct Case {
        const char* what;
        void (*run)(SimEngine&);
    };
    const Case cases[] = {
        {"short stopped out in a market at 1e307",
         [](SimEngine& e) {
             exec(e, NQ, Side::sell, 1, 100, BracketSpec{4, std::nullopt});
             e.onQuote(NQ, 1e307, 1e307);
             e.onTrade(NQ, 1e307);
         }},
        {"long sold at a quote of 1e307",
         [](SimEngine& e) {
             exec(e, NQ, Side::buy, 1, 100);
             e.onQuote(NQ, 1e307, 1e307);
             e.submit(NQ, Side::sell, OrderType::market, 1);
         }},
        {"buy limit at 1e307 against a normal book",
         [](SimEngine& e) {
             e.onTrade(NQ, 100);
             e.submit(NQ, Side::buy, OrderType::limit, 1, 1e307);
             e.onTrade(NQ, 99);
         }},
        {"largest orders bought low and sold at the largest usable price",
         [](SimEngine& e) {
             // Chosen so that one round trip, top × 20 × kMaxOrderQty, comes to about 1.7e308 and
             // still fits a double, while the sum of two would not. The loop repeats the trade
             // three times to push the running totals past that limit.
             const double top = 1.7e308 / 20 / SimEngine::kMaxOrderQty;
             for (int i = 0; i < 3; ++i) {
                 e.onQuote(NQ, 0.25, 0.25);
                 e.submit(NQ, Side::buy, OrderType::market, SimEngine::kMaxOrderQty);
                 e.onQuote(NQ, top, top);
                 e.submit(NQ, Side::sell, OrderType::market, SimEngine::kMaxOrderQty);
             }
         }},
    };
    for (const auto& c : cases) {
        auto e = freshEngine();
        c.run(*e);
        EXPECT_TRUE(std::isfinite(e->balance())) << c.what;
        for (const auto& p : e->positions()) {
            EXPECT_TRUE(std::isfinite(p.avg) && std::isfinite(p.realized)) << c.what;
        }
        EXPECT_TRUE(std::isfinite(e->totalUnrealized())) << c.what;
        EXPECT_TRUE(std::isfinite(e->dayPnL())) << c.what;
        // Starts as false, so the check passes only if encodeSnapshot itself reports success.
        bool encoded = false;
        SimEngine::encodeSnapshot(e->snapshot(), &encoded);
        EXPECT_TRUE(encoded) << c.what;
    }
}

// Growing a position past the largest int would be signed overflow. With 2147 orders of a million,
// 2147000000 contracts are held and 483647 still fit. One more full market order is refused at
// once, while a limit may rest, since it changes no position until it is reached.
TEST_F(SimFresh, PositionStaysWithinItsInteger) {
    auto e = makeEngine();
    constexpr int kMax = std::numeric_limits<int>::max();
    // 2147 orders of a million contracts, then one more would pass the
    // largest int.
    for (int i = 0; i < kMax / SimEngine::kMaxOrderQty; ++i)
        exec(*e, NQ, Side::buy, SimEngine::kMaxOrderQty, 100);
    const int held = e->positions().value(NQ).qty;
    ASSERT_EQ(held, kMax / SimEngine::kMaxOrderQty * SimEngine::kMaxOrderQty);
    EXPECT_FALSE(e->submit(NQ, Side::buy, OrderType::market, SimEngine::kMaxOrderQty));
    ASSERT_TRUE(e->submit(NQ, Side::buy, OrderType::limit, SimEngine::kMaxOrderQty, 99));
    // Reaches the limit, but a fill would overflow the position, so the order is neither filled
    // nor dropped.
    e->onTrade(NQ, 99);
    EXPECT_EQ(e->positions().value(NQ).qty, held);
    EXPECT_EQ(e->orders().size(), 1);  // still waiting
    // The remaining 483647 contracts land exactly on the largest int, so the bound itself is
    // allowed.
    ASSERT_TRUE(e->submit(NQ, Side::buy, OrderType::market, kMax - held));
    EXPECT_EQ(e->positions().value(NQ).qty, kMax);
    // The same size that was refused on the buy side goes through here, because it reduces the
    // position.
    EXPECT_TRUE(e->submit(NQ, Side::sell, OrderType::market, SimEngine::kMaxOrderQty));
    EXPECT_EQ(e->positions().value(NQ).qty, kMax - SimEngine::kMaxOrderQty);
}

TEST_F(SimFresh, StopLimitBecomesALimitWithTheSameIdentity) {
    auto e = makeEngine();
    e->onTrade(NQ, 100);
    // The limit of 99.5 lies above the stop of 99, so the trade at 99 triggers the order without
    // filling it, and the converted limit can be inspected while it rests.
    const auto o = e->submit(NQ, Side::sell, OrderType::stopLimit, 1, 99.5, 99);
    ASSERT_TRUE(o);
    e->onQuote(NQ, 98.75, 99.25);
    e->onTrade(NQ, 99);  // book 98.75 / 99.25: not at 99.5 yet
    ASSERT_EQ(e->orders().size(), 1);
    // Refers to the order inside the engine's list, so it is read only before the next trade,
    // which fills the order and takes it out.
    const auto& limit = e->orders().front();
    EXPECT_EQ(limit.id, o->id);
    EXPECT_EQ(limit.type, OrderType::limit);
    EXPECT_EQ(limit.limitPrice, 99.5);
    // The stop price is cleared on conversion, so the order cannot be triggered a second time,
    // while id and creation time stay the same.
    EXPECT_FALSE(limit.stopPrice.has_value());
    EXPECT_EQ(limit.createdAt, o->createdAt);
    e->onTrade(NQ, 99.5);
    EXPECT_TRUE(e->orders().isEmpty());

    // Without a limit price the converted order can never fill.
    const auto bare = e->submit(NQ, Side::buy, OrderType::stopLimit, 1, {}, 101);
    e->onQuote(NQ, 100.75, 101.25);
    e->onTrade(NQ, 101);
    ASSERT_EQ(e->orders().size(), 1);
    EXPECT_EQ(e->orders().front().type, OrderType::limit);
    EXPECT_FALSE(e->orders().front().limitPrice.has_value());
    // Far below any likely buy limit, so the order would fill here if it had a price to compare
    // with.
    e->onQuote(NQ, 50, 51);
    e->onTrade(NQ, 50);
    EXPECT_EQ(e->orders().size(), 1);
}

// The market at 110 is already past the buy stop at 105, yet entering the order does not trigger
// it. The next trade does, even though it repeats the same price: a stop waits for a trade after
// its submission.
TEST_F(SimFresh, StopNeverFiresAtSubmission) {
    auto e = makeEngine();
    e->onTrade(NQ, 110);
    e->onQuote(NQ, 109.75, 110.25);
    const auto o = e->submit(NQ, Side::buy, OrderType::stop, 1, {}, 105);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->state, OrderState::working);
    EXPECT_EQ(e->orders().size(), 1);
    e->onTrade(NQ, 110);
    EXPECT_TRUE(e->orders().isEmpty());
}

TEST_F(SimFresh, OrdersOfOtherRootsAreUntouched) {
    auto e = makeEngine();
    e->onTrade(ES, 5000);
    e->onQuote(ES, 4999.75, 5000.25);
    e->onTrade(NQ, 100);
    ASSERT_TRUE(e->submit(ES, Side::buy, OrderType::limit, 1, 4990));
    // 4000 is far below the ES buy limit at 4990, so the order would fill here if prices of one
    // root were matched against orders of another.
    e->onTrade(NQ, 4000);
    e->onQuote(NQ, 3999, 4000);
    EXPECT_EQ(e->orders().size(), 1);
    // ES itself moves there, book and trades.
    clock += 1;
    e->onQuote(ES, 4989.75, 4990.25);
    e->onTrade(ES, 4990);
    EXPECT_TRUE(e->orders().isEmpty());
}

TEST_F(SimFresh, ExecutionPublishesItsChanges) {
    auto e = makeEngine();
    e->onTrade(NQ, 100);
    e->onQuote(NQ, 99.75, 100.25);
    ASSERT_TRUE(e->submit(NQ, Side::buy, OrderType::limit, 1, 99));
    // The spies are set up after the order is placed, so the counts cover the execution alone.
    // Balance, positions, orders and fills are each announced once, not once per internal step.
    QSignalSpy balance(e.get(), &SimEngine::balanceChanged);
    QSignalSpy positions(e.get(), &SimEngine::positionsChanged);
    QSignalSpy orders(e.get(), &SimEngine::ordersChanged);
    QSignalSpy fills(e.get(), &SimEngine::fillsChanged);
    QSignalSpy trades(e.get(), &SimEngine::tradesChanged);
    e->onTrade(NQ, 99);
    EXPECT_EQ(balance.count(), 1);
    EXPECT_EQ(positions.count(), 1);
    EXPECT_EQ(orders.count(), 1);
    EXPECT_EQ(fills.count(), 1);
    // The fill opens a position and closes nothing, so the list of finished trips has no change to
    // announce.
    EXPECT_EQ(trades.count(), 0);
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora::simtest
