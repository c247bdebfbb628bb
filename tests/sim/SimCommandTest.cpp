#include "SimTestSupport.h"

#include <QSignalSpy>

#include <cmath>
#include <limits>
#include <tuple>

namespace velmora::simtest {
namespace {
namespace VELMORA_UNITY_ID {

const QString NQ = QStringLiteral("NQ");
const QString ES = QStringLiteral("ES");
const QString SL = QStringLiteral("SL");
const QString TP = QStringLiteral("TP");
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using SimCommands = SimFixture;

TEST_F(SimCommands, ModifyRoundsAndRefusesBadPrices) {
    struct Case {
        const char* what;
        OrderType type;
        std::optional<double> limit, stop;
        double to;
        std::optional<double> wantLimit, wantStop;
    };
    const Case cases[] = {
        {"limit rounded to the tick", OrderType::limit, 90, {}, 100.1, 100, {}},
        {"negative price", OrderType::limit, 90, {}, -3, 90, {}},
        {"rounds to zero", OrderType::limit, 90, {}, 0.1, 90, {}},
        {"not a number", OrderType::limit, 90, {}, kNaN, 90, {}},
        {"stop moves its stop", OrderType::stop, {}, 110, 111.3, {}, 111.25},
        {"stop-limit moves its limit", OrderType::stopLimit, 111, 110, 112, 112, 110},
    };
    for (const auto& c : cases) {
        auto e = freshEngine();
        e->onTrade(NQ, 100.5);
        const auto o = e->submit(NQ, Side::buy, c.type, 1, c.limit, c.stop);
        ASSERT_TRUE(o) << c.what;
        e->modify(o->id, c.to);
        ASSERT_EQ(e->orders().size(), 1) << c.what;
        EXPECT_EQ(e->orders().front().limitPrice, c.wantLimit) << c.what;
        EXPECT_EQ(e->orders().front().stopPrice, c.wantStop) << c.what;
    }
}

TEST_F(SimCommands, UnknownIdChangesAndSavesNothing) {
    auto e = makeEngine();
    const QUuid nobody = QUuid::createUuid();
    e->cancel(nobody);
    e->modify(nobody, 100);
    e->modifyProjectedLeg(nobody, SL, 100);
    e->flatten(NQ);
    e->setProtective(NQ, SL, 100);
    EXPECT_FALSE(e->savePending());
    EXPECT_TRUE(e->orders().isEmpty());
}

// A limit moved through the market meets it at once, as a newly entered
// marketable limit does: at the book, never at a price no seller asked.
TEST_F(SimCommands, MovedLimitThroughTheMarketFillsAtTheBook) {
    auto e = makeEngine();
    e->onTrade(NQ, 100.5);
    e->onQuote(NQ, 100.375, 100.625);
    const auto o = e->submit(NQ, Side::buy, OrderType::limit, 1, 99);
    e->modify(o->id, 101);
    EXPECT_TRUE(e->orders().isEmpty());
    ASSERT_EQ(e->fills().size(), 1);
    EXPECT_EQ(e->fills().front().price, 100.625);
    EXPECT_EQ(e->positions().value(NQ).qty, 1);
}

// Every way an order is changed or placed on a working account, against the
// book 100 / 100.5 with the last trade at 100.25: a limit moved to the book
// or through it fills at once at the book; short of it an order works at
// its new price. A stop moved to or through the last trade would fire at
// once, and a stop-loss or take-profit at or through the market would close
// the position on the click: each is refused, and one moved there stays
// where it was.
TEST_F(SimCommands, ChangedOrdersMeetTheMarketAtTheBook) {
    enum class How { moveLimit, moveStop, placeTakeProfit, moveTakeProfit, moveStopLoss };
    struct Case {
        const char* what;
        How how;
        Side side;  // of the order (for protective orders: of its closing side)
        double to;
        std::optional<double> fillAt;
        bool refused = false;
    };
    const Case cases[] = {
        {"buy limit moved to the ask", How::moveLimit, Side::buy, 100.5, 100.5},
        {"buy limit moved through the ask", How::moveLimit, Side::buy, 102, 100.5},
        {"buy limit moved short of the ask", How::moveLimit, Side::buy, 100.25, {}},
        {"sell limit moved to the bid", How::moveLimit, Side::sell, 100, 100},
        {"sell limit moved through the bid", How::moveLimit, Side::sell, 98, 100},
        {"sell limit moved short of the bid", How::moveLimit, Side::sell, 100.25, {}},
        {"buy stop moved to the last trade", How::moveStop, Side::buy, 100.25, {}, true},
        {"buy stop moved through the market", How::moveStop, Side::buy, 99, {}, true},
        {"buy stop moved short of the market", How::moveStop, Side::buy, 100.5, {}},
        {"sell stop moved to the last trade", How::moveStop, Side::sell, 100.25, {}, true},
        {"sell stop moved through the market", How::moveStop, Side::sell, 102, {}, true},
        {"sell stop moved short of the market", How::moveStop, Side::sell, 100, {}},
        {"long's take-profit placed at the bid", How::placeTakeProfit, Side::sell, 100, {}, true},
        {"long's take-profit placed through the bid",
         How::placeTakeProfit,
         Side::sell,
         99,
         {},
         true},
        {"long's take-profit placed short of the bid",
         How::placeTakeProfit,
         Side::sell,
         100.25,
         {}},
        {"short's take-profit placed at the ask", How::placeTakeProfit, Side::buy, 100.5, {}, true},
        {"short's take-profit placed through the ask",
         How::placeTakeProfit,
         Side::buy,
         102,
         {},
         true},
        {"short's take-profit placed short of the ask",
         How::placeTakeProfit,
         Side::buy,
         100.25,
         {}},
        {"long's take-profit dragged through the bid",
         How::moveTakeProfit,
         Side::sell,
         99.5,
         {},
         true},
        {"short's take-profit dragged through the ask",
         How::moveTakeProfit,
         Side::buy,
         101,
         {},
         true},
        {"long's stop-loss dragged through the market",
         How::moveStopLoss,
         Side::sell,
         101,
         {},
         true},
        {"short's stop-loss dragged through the market",
         How::moveStopLoss,
         Side::buy,
         99.5,
         {},
         true},
        {"long's stop-loss dragged short of the market", How::moveStopLoss, Side::sell, 99, {}},
    };
    for (const auto& c : cases) {
        auto e = freshEngine();
        const bool buy = c.side == Side::buy;
        QUuid id;
        std::optional<double> placedAt;
        std::optional<SimEngine::Refusal> refusal;
        if (c.how == How::moveLimit || c.how == How::moveStop) {
            e->onQuote(NQ, 100, 100.5);
            e->onTrade(NQ, 100.25);
            const bool limit = c.how == How::moveLimit;
            // Far from the market on the waiting side.
            const double start = (limit == buy) ? 90 : 110;
            const auto o = e->submit(NQ, c.side, limit ? OrderType::limit : OrderType::stop, 1,
                                     limit ? std::optional(start) : std::nullopt,
                                     limit ? std::nullopt : std::optional(start));
            ASSERT_TRUE(o && o->state == OrderState::working) << c.what;
            id = o->id;
            placedAt = start;
            refusal = e->modify(id, c.to);
        } else {
            // The position the protective order closes, entered at 100.
            exec(*e, NQ, buy ? Side::sell : Side::buy, 2, 100);
            e->onQuote(NQ, 100, 100.5);
            e->onTrade(NQ, 100.25);
            const QString kind = c.how == How::moveStopLoss ? SL : TP;
            if (c.how == How::moveTakeProfit || c.how == How::moveStopLoss) {
                // Placed where it waits, then dragged.
                const bool below = (c.how == How::moveTakeProfit) == buy;
                placedAt = below ? 95 : 105;
                ASSERT_FALSE(e->setProtective(NQ, kind, *placedAt)) << c.what;
                ASSERT_TRUE(findTagged(*e, kind)) << c.what;
                refusal = e->modify(findTagged(*e, kind)->id, c.to);
            } else {
                refusal = e->setProtective(NQ, kind, c.to);
            }
        }
        EXPECT_EQ(refusal.has_value(), c.refused) << c.what;
        const qsizetype fillsBefore = c.how == How::moveLimit || c.how == How::moveStop ? 0 : 1;
        if (c.fillAt) {
            ASSERT_EQ(e->fills().size(), fillsBefore + 1) << c.what;
            EXPECT_EQ(e->fills().front().price, *c.fillAt) << c.what;
            EXPECT_EQ(e->fills().front().side, c.side) << c.what;
            EXPECT_EQ(e->positions().value(NQ).qty, buy ? 1 : -1) << c.what;
        } else if (c.refused) {
            EXPECT_EQ(e->fills().size(), fillsBefore) << c.what;
            EXPECT_EQ(std::abs(e->positions().value(NQ).qty), fillsBefore == 0 ? 0 : 2) << c.what;
            if (placedAt) {
                ASSERT_EQ(e->orders().size(), 1) << c.what;
                const SimEngine::Order& o = e->orders().front();
                EXPECT_EQ(o.limitPrice ? *o.limitPrice : *o.stopPrice, *placedAt) << c.what;
            } else {
                EXPECT_TRUE(e->orders().isEmpty()) << c.what;
            }
        } else {
            EXPECT_EQ(e->fills().size(), fillsBefore) << c.what;
            ASSERT_EQ(e->orders().size(), 1) << c.what;
            const SimEngine::Order& o = e->orders().front();
            EXPECT_EQ(o.limitPrice ? *o.limitPrice : *o.stopPrice, c.to) << c.what;
        }
    }
}

// A resting limit that the market reaches on its own trades at its own
// price, as before; one the book jumped past trades at the book.
TEST_F(SimCommands, RestingLimitReachedByTheMarketFillsAtItsOwnPriceOrBetter) {
    auto e = makeEngine();
    e->onQuote(NQ, 100, 100.5);
    e->onTrade(NQ, 100.25);
    const auto o = e->submit(NQ, Side::buy, OrderType::limit, 1, 99);
    e->modify(o->id, 99.5);
    EXPECT_EQ(e->orders().size(), 1);
    // The book comes to the limit, a moment after the last trade (a trade
    // of the book's own moment would be as much the market as it is).
    clock += 1;
    e->onQuote(NQ, 99.25, 99.5);
    ASSERT_EQ(e->fills().size(), 1);
    EXPECT_EQ(e->fills().front().price, 99.5);
    // The book jumps past the next one.
    ASSERT_TRUE(e->submit(NQ, Side::buy, OrderType::limit, 1, 98.75));
    clock += 1;
    e->onQuote(NQ, 98, 98.25);
    ASSERT_EQ(e->fills().size(), 2);
    EXPECT_EQ(e->fills().front().price, 98.25);
}

// While a pane says its book is not live (an outage, a move held for
// confirmation) nothing of that root fills: what would fill at once is
// refused, what works waits; once live again, everything is as before.
TEST_F(SimCommands, NothingFillsAgainstABookThatIsNotLive) {
    auto e = makeEngine();
    test::PriceFeeds& panes = *feeds.back();
    e->onQuote(NQ, 100, 100.5);
    e->onTrade(NQ, 100.25);
    ASSERT_TRUE(e->submit(NQ, Side::buy, OrderType::market, 1));
    const auto resting = e->submit(NQ, Side::buy, OrderType::limit, 1, 99);
    ASSERT_TRUE(resting);
    e->setProtective(NQ, SL, 95);
    ASSERT_TRUE(findTagged(*e, SL));
    const auto account = [&] { return std::make_tuple(e->positions(), e->fills(), e->balance()); };

    panes.setLive(NQ, false);
    EXPECT_FALSE(e->bookLive(NQ));
    e->onQuote(ES, 5000, 5000.25);
    EXPECT_TRUE(e->bookLive(ES));
    const auto before = account();
    EXPECT_FALSE(e->submit(NQ, Side::buy, OrderType::market, 1));
    EXPECT_FALSE(e->submit(NQ, Side::sell, OrderType::market, 1));
    EXPECT_FALSE(e->submit(NQ, Side::buy, OrderType::limit, 1, 101));
    EXPECT_FALSE(e->submit(NQ, Side::sell, OrderType::limit, 1, 99));
    // What does not fill at once goes in and waits.
    const auto waiting = e->submit(NQ, Side::buy, OrderType::limit, 1, 98);
    ASSERT_TRUE(waiting);
    EXPECT_EQ(waiting->state, OrderState::working);
    EXPECT_TRUE(e->submit(NQ, Side::sell, OrderType::stop, 1, {}, 90));
    // Changes that would fill at once leave the account as it was.
    e->modify(resting->id, 101);
    e->setProtective(NQ, TP, 99);
    e->modify(findTagged(*e, SL)->id, 101);
    e->flatten(NQ);
    EXPECT_EQ(e->orders().at(e->orders().indexOf(*resting)).limitPrice, 99);
    EXPECT_FALSE(findTagged(*e, TP));
    EXPECT_EQ(findTagged(*e, SL)->stopPrice, 95);
    // A price that is not live reaches no order.
    e->onTrade(NQ, 98.5);
    e->onQuote(NQ, 89, 89.25);
    EXPECT_EQ(account(), before);
    EXPECT_EQ(e->orders().size(), 4);
    // Other roots trade as usual.
    e->onTrade(ES, 5000);
    EXPECT_TRUE(e->submit(ES, Side::buy, OrderType::market, 1));

    panes.setLive(NQ, true);
    e->onQuote(NQ, 98.5, 98.75);
    e->onTrade(NQ, 98.75);
    // The resting limit at 99 fills at the first live book beyond it, the
    // market it came back to; the one at 98, the stop at 90 and the
    // stop-loss at 95 still wait.
    ASSERT_EQ(e->fills().size(), std::get<1>(before).size() + 2);
    EXPECT_EQ(e->fills().front().price, 98.75);
    EXPECT_EQ(e->positions().value(NQ).qty, 2);
    EXPECT_EQ(e->orders().size(), 3);

    // A root whose pane is gone has no live book: nothing stands behind
    // its prices any more.
    panes.close(NQ);
    EXPECT_FALSE(e->bookLive(NQ));
    EXPECT_EQ(e->bookState(NQ).status, SimEngine::BookStatus::unfed);
}

// A bracket whose stop-loss or take-profit would sit at or below 0 could
// never fire: the whole order is refused before it goes in. The entry is
// priced as it would fill (book 100 / 100.5 here, tick 0.25).
TEST_F(SimCommands, AProtectiveLegAtOrBelowZeroRefusesTheOrder) {
    struct Case {
        const char* what;
        Side side;
        OrderType type;
        std::optional<double> limit, stop;
        BracketSpec bracket;
        QString refused;  // the leg that cannot fire, empty when accepted
    };
    const Case cases[] = {
        {"buy market, stop-loss at 0", Side::buy, OrderType::market, {}, {}, {402, 8}, SL},
        {"buy market, stop-loss at 0.25", Side::buy, OrderType::market, {}, {}, {401, 8}, {}},
        {"sell market, take-profit at 0", Side::sell, OrderType::market, {}, {}, {8, 400}, TP},
        {"sell market, take-profit below 0", Side::sell, OrderType::market, {}, {}, {8, 1'000'000}, TP},
        {"sell market, take-profit at 0.25", Side::sell, OrderType::market, {}, {}, {8, 399}, {}},
        {"resting sell limit, take-profit at 0", Side::sell, OrderType::limit, 110, {}, {8, 440}, TP},
        {"buy stop, stop-loss at 0", Side::buy, OrderType::stop, {}, 120, {480, 8}, SL},
        {"marketable buy limit prices from the book", Side::buy, OrderType::limit, 150, {}, {402, 8}, SL},
        {"a leg of 0 ticks is no leg", Side::buy, OrderType::market, {}, {}, {0, 8}, {}},
    };
    for (const auto& c : cases) {
        auto e = freshEngine();
        e->onQuote(NQ, 100, 100.5);
        e->onTrade(NQ, 100.25);
        EXPECT_EQ(e->unusableLeg(NQ, c.side, c.type, c.limit, c.stop, c.bracket), c.refused)
            << c.what;
        const auto o = e->submit(NQ, c.side, c.type, 1, c.limit, c.stop, c.bracket);
        EXPECT_EQ(o.has_value(), c.refused.isEmpty()) << c.what;
        if (!c.refused.isEmpty()) {
            EXPECT_TRUE(e->orders().isEmpty()) << c.what;
            EXPECT_TRUE(e->fills().isEmpty()) << c.what;
            EXPECT_FALSE(e->savePending()) << c.what;
        }
    }
}

TEST_F(SimCommands, ProjectedLegs) {
    struct Case {
        const char* what;
        QString leg;
        double to;
        BracketSpec want;
    };
    const Case cases[] = {
        {"stop-loss to 97.6", SL, 97.6, {10, 80}},
        {"stop-loss onto the entry", SL, 100.05, {1, 80}},
        {"take-profit across the entry", TP, 98, {40, 8}},
        {"lower-case leg", QStringLiteral("sl"), 97.6, {40, 80}},
        {"price below zero", SL, -1, {40, 80}},
        // Taken either way from the entry, this would put the leg below 0.
        {"stop-loss dragged to twice the entry", SL, 201, {40, 80}},
    };
    for (const auto& c : cases) {
        auto e = freshEngine();
        e->onTrade(NQ, 101);
        const auto o = e->submit(NQ, Side::buy, OrderType::limit, 1, 100, {}, BracketSpec{40, 80});
        ASSERT_TRUE(o) << c.what;
        ASSERT_TRUE(SimEngine::isPendingEntry(*o)) << c.what;
        e->modifyProjectedLeg(o->id, c.leg, c.to);
        EXPECT_EQ(e->orders().front().bracket, c.want) << c.what;
    }
}

TEST_F(SimCommands, ProjectedLegsOnlyForPendingEntries) {
    auto e = makeEngine();
    e->onTrade(NQ, 101);
    const auto plain = e->submit(NQ, Side::buy, OrderType::limit, 1, 100);
    e->modifyProjectedLeg(plain->id, SL, 97.6);
    EXPECT_FALSE(e->orders().front().bracket);
    EXPECT_FALSE(SimEngine::isPendingEntry(*plain));
    const auto bp = SimEngine::projectedBracket(*plain);
    EXPECT_FALSE(bp.sl || bp.tp);
}

TEST_F(SimCommands, ProjectedBracketPrices) {
    struct Case {
        const char* what;
        Side side;
        OrderType type;
        std::optional<double> limit, stop;
        BracketSpec bracket;
        std::optional<double> sl, tp;
    };
    const Case cases[] = {
        {"buy limit", Side::buy, OrderType::limit, 100, {}, {40, 80}, 90, 120},
        {"sell limit", Side::sell, OrderType::limit, 110, {}, {40, 80}, 120, 90},
        {"buy stop from its stop", Side::buy, OrderType::stop, {}, 110, {4, {}}, 109, {}},
        {"stop-limit from its limit", Side::buy, OrderType::stopLimit, 112, 110, {4, 8}, 111, 114},
        {"zero counts project at the entry",
         Side::buy,
         OrderType::limit,
         100,
         {},
         {0, 0},
         100,
         100},
    };
    for (const auto& c : cases) {
        auto e = freshEngine();
        e->onTrade(NQ, 105);
        const auto o = e->submit(NQ, c.side, c.type, 1, c.limit, c.stop, c.bracket);
        ASSERT_TRUE(o) << c.what;
        const auto p = SimEngine::projectedBracket(*o);
        EXPECT_EQ(p.sl, c.sl) << c.what;
        EXPECT_EQ(p.tp, c.tp) << c.what;
    }
}

TEST_F(SimCommands, SetProtective) {
    auto e = makeEngine();
    exec(*e, NQ, Side::buy, 2, 100);
    e->setProtective(NQ, TP, 110.1);
    e->setProtective(NQ, SL, 95);
    const auto* sl = findTagged(*e, SL);
    const auto* tp = findTagged(*e, TP);
    ASSERT_TRUE(sl && tp);
    EXPECT_EQ(sl->type, OrderType::stop);
    EXPECT_EQ(sl->side, Side::sell);
    EXPECT_EQ(sl->qty, 2);
    EXPECT_EQ(sl->stopPrice, 95);
    EXPECT_EQ(tp->limitPrice, 110);
    EXPECT_EQ(sl->ocoId, tp->id);
    EXPECT_EQ(tp->ocoId, sl->id);

    e->setProtective(NQ, SL, 96);
    int stops = 0;
    for (const auto& o : e->orders()) stops += o.tag == SL;
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(findTagged(*e, SL)->stopPrice, 96);
    EXPECT_EQ(findTagged(*e, TP)->ocoId, findTagged(*e, SL)->id);

    const auto before = e->orders();
    for (const QString& kind : {QStringLiteral("sl"), QStringLiteral("tp"), QStringLiteral("X")}) {
        e->setProtective(NQ, kind, 90);
    }
    e->setProtective(NQ, SL, -5);
    e->setProtective(ES, SL, 90);  // flat root
    EXPECT_EQ(e->orders(), before);
}

// A stop-loss above a long's market would close it on the next price: it is
// refused with the market it stands against, and the next price closes
// nothing.
TEST_F(SimCommands, ProtectiveStopBeyondMarketIsRefused) {
    auto e = makeEngine();
    exec(*e, NQ, Side::buy, 1, 100);
    e->onTrade(NQ, 100);
    const auto refusal = e->setProtective(NQ, SL, 105);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->reason, QStringLiteral("The stop-loss at 105.00 would stand above the "
                                              "market (100.00): no order placed."));
    EXPECT_TRUE(e->orders().isEmpty());
    e->onQuote(NQ, 99.75, 100);
    EXPECT_EQ(e->positions().value(NQ).qty, 1);
    EXPECT_EQ(e->fills().size(), 1);
}

TEST_F(SimCommands, CancelOneLegLeavesTheOther) {
    auto e = makeEngine();
    exec(*e, NQ, Side::buy, 1, 100, BracketSpec{40, 80});
    const QUuid tpId = findTagged(*e, TP)->id;
    e->cancel(tpId);
    ASSERT_EQ(e->orders().size(), 1);
    EXPECT_EQ(e->orders().front().tag, SL);
    EXPECT_EQ(e->orders().front().ocoId, tpId);
    EXPECT_TRUE(e->savePending());
}

TEST_F(SimCommands, CancelAllOnlyTheRoot) {
    auto e = makeEngine();
    e->onTrade(NQ, 100);
    e->onTrade(ES, 5000);
    e->submit(NQ, Side::buy, OrderType::limit, 1, 90);
    e->submit(NQ, Side::sell, OrderType::stop, 1, {}, 95);
    e->submit(ES, Side::buy, OrderType::limit, 1, 4000);
    e->cancelAll(NQ);
    ASSERT_EQ(e->orders().size(), 1);
    EXPECT_EQ(e->orders().front().sym, ES);
    e->flushPendingSave();
    e->cancelAll(QStringLiteral("GC"));
    EXPECT_TRUE(e->savePending());  // saves even when nothing went
}

TEST_F(SimCommands, FlattenOpenPosition) {
    auto e = makeEngine();
    exec(*e, NQ, Side::buy, 3, 100, BracketSpec{40, 80});
    e->onQuote(NQ, 101, 101.25);
    e->flatten(NQ);
    EXPECT_EQ(e->positions().value(NQ).qty, 0);
    EXPECT_TRUE(e->orders().isEmpty());
    ASSERT_EQ(e->trades().size(), 1);
    EXPECT_EQ(e->fills().front().side, Side::sell);
    EXPECT_EQ(e->fills().front().qty, 3);
    EXPECT_EQ(e->fills().front().price, 101);
    EXPECT_EQ(e->trades().front().exitTag, QString());
}

TEST_F(SimCommands, FlattenShortBuysAtTheAsk) {
    auto e = makeEngine();
    exec(*e, NQ, Side::sell, 2, 100);
    e->onQuote(NQ, 99, 99.25);
    e->flatten(NQ);
    EXPECT_EQ(e->positions().value(NQ).qty, 0);
    EXPECT_EQ(e->fills().front().price, 99.25);
}

TEST_F(SimCommands, RefusedFlattenKeepsProtection) {
    auto e = makeEngine();
    exec(*e, NQ, Side::buy, 3, 100, BracketSpec{40, 80});
    const auto orders = e->orders();
    e->flushPendingSave();
    marketOpen = false;
    e->flatten(NQ);
    EXPECT_EQ(e->positions().value(NQ).qty, 3);
    EXPECT_EQ(e->orders(), orders);
    EXPECT_FALSE(e->savePending());
}

TEST_F(SimCommands, Reset) {
    auto e = makeEngine();
    e->setCommission(4);
    e->setTicketQty(3);
    exec(*e, NQ, Side::buy, 1, 100, BracketSpec{40, 80});
    exec(*e, NQ, Side::sell, 1, 101);
    exec(*e, NQ, Side::buy, 1, 100);
    e->onTrade(NQ, 100);
    QSignalSpy balance(e.get(), &SimEngine::balanceChanged);
    QSignalSpy start(e.get(), &SimEngine::startBalanceChanged);
    e->resetAccount(25000);
    EXPECT_EQ(e->balance(), 25000);
    EXPECT_EQ(e->startBalance(), 25000);
    EXPECT_TRUE(e->positions().isEmpty());
    EXPECT_TRUE(e->orders().isEmpty());
    EXPECT_TRUE(e->fills().isEmpty());
    EXPECT_TRUE(e->trades().isEmpty());
    EXPECT_TRUE(e->openTrades().isEmpty());
    EXPECT_EQ(e->commission(), 4);
    EXPECT_EQ(e->ticketQty(), 3);
    EXPECT_EQ(e->lastPrice(NQ), 100);
    EXPECT_TRUE(e->book(NQ).has_value());
    EXPECT_EQ(balance.count(), 1);
    EXPECT_EQ(start.count(), 1);

    e->resetAccount(kNaN);
    EXPECT_EQ(e->balance(), 25000);
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora::simtest
