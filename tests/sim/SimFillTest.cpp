/*
 * Checks what executed orders leave behind in a SimEngine: balance, position, closed trips, fill
 * history and protective orders. The tests push executions through exec, or move the market with
 * onQuote and onTrade, then read the engine's state; its trade and fill lists hold the newest
 * entry first. Table-driven tests build an engine per case, so neither balance nor orders carry
 * over. The money figures rest on a start balance of 50000, 2.5 commission per contract, and 20
 * per NQ point or 50 per ES point.
 */
#include "SimTestSupport.h"

namespace velmora::simtest {
namespace {
namespace VELMORA_UNITY_ID {

const QString NQ = QStringLiteral("NQ");
const QString ES = QStringLiteral("ES");
const QString SL = QStringLiteral("SL");
const QString TP = QStringLiteral("TP");

using SimFills = SimFixture;

struct Step {
    Side side;
    int qty;
    double price;
};

// pnl is the price result before commission and fees stands apart: 2 NQ contracts up one point
// give pnl 40 and fees 10, while the balance gains 30.
struct ExpectedTrade {
    Side side;
    int qty;
    double entry, exit, pnl, fees;
};

struct RoundTripCase {
    const char* what;
    QString sym;
    QList<Step> steps;
    // Runs parallel to steps: the loop reads both with the same index, so each step needs its
    // balance here.
    QList<double> balanceAfter;  // balance after each step
    SimEngine::Position position;
    QList<ExpectedTrade> trades;               // newest first
    std::optional<SimEngine::OpenTrade> open;  // openedAt not compared
};

TEST_F(SimFills, RoundTrips) {
    // In the reversal, selling 3 at 102 closes the long 1 for 40 and opens a short 2 at 102; the
    // balance goes 49997.5 + 40 - 7.5 = 50030. Adding averages the entry, (100 + 102) / 2 = 101. A
    // partial close does not end the trip: exits at 101 and 99 become one trade with exit 100 and
    // pnl 0.
    const RoundTripCase cases[] = {
        {"buy 2, sell 2",
         NQ,
         {{Side::buy, 2, 100}, {Side::sell, 2, 101}},
         {49995, 50030},
         {0, 0, 40},
         {{Side::buy, 2, 100, 101, 40, 10}},
         {}},
        {"reversal: long 1, sell 3",
         NQ,
         {{Side::buy, 1, 100}, {Side::sell, 3, 102}},
         {49997.5, 50030},
         {-2, 102, 40},
         {{Side::buy, 1, 100, 102, 40, 10}},
         SimEngine::OpenTrade{Side::sell, 2, 102, 0, 40, 0, 0, 0}},
        {"adding, then closing",
         NQ,
         {{Side::buy, 1, 100}, {Side::buy, 1, 102}, {Side::sell, 2, 103}},
         {49997.5, 49995, 50070},
         {0, 0, 80},
         {{Side::buy, 2, 101, 103, 80, 10}},
         {}},
        {"partial close",
         NQ,
         {{Side::buy, 2, 100}, {Side::sell, 1, 101}, {Side::sell, 1, 99}},
         {49995, 50012.5, 49990},
         {0, 0, 0},
         {{Side::buy, 2, 100, 100, 0, 10}},
         {}},
        {"short ES",
         ES,
         {{Side::sell, 1, 50}, {Side::buy, 1, 49}},
         {49997.5, 50045},
         {0, 0, 50},
         {{Side::sell, 1, 50, 49, 50, 5}},
         {}},
    };
    for (const auto& c : cases) {
        auto e = freshEngine();
        for (qsizetype i = 0; i < c.steps.size(); ++i) {
            const auto& s = c.steps[i];
            exec(*e, c.sym, s.side, s.qty, s.price);
            EXPECT_DOUBLE_EQ(e->balance(), c.balanceAfter[i]) << c.what << " step " << i;
        }
        // Going flat resets quantity and average to 0 but keeps the realized sum, so a finished
        // trip still shows here.
        EXPECT_EQ(e->positions().value(c.sym), c.position) << c.what;
        ASSERT_EQ(e->trades().size(), c.trades.size()) << c.what;
        for (qsizetype i = 0; i < c.trades.size(); ++i) {
            const auto& got = e->trades()[i];
            const auto& want = c.trades[i];
            EXPECT_EQ(got.sym, c.sym) << c.what;
            EXPECT_EQ(got.side, want.side) << c.what;
            EXPECT_EQ(got.qty, want.qty) << c.what;
            EXPECT_DOUBLE_EQ(got.entry, want.entry) << c.what;
            EXPECT_DOUBLE_EQ(got.exit, want.exit) << c.what;
            EXPECT_DOUBLE_EQ(got.pnl, want.pnl) << c.what;
            EXPECT_DOUBLE_EQ(got.fees, want.fees) << c.what;
            EXPECT_EQ(got.exitTag, QString()) << c.what;
        }
        // Presence is settled first, because value() on a missing root would hand back a default
        // trade and blur the comparison below.
        ASSERT_EQ(e->openTrades().contains(c.sym), c.open.has_value()) << c.what;
        if (c.open) {
            auto got = e->openTrades().value(c.sym);
            got.openedAt = 0;
            EXPECT_EQ(got, *c.open) << c.what;
        }
        // Fills newest first, one per step.
        ASSERT_EQ(e->fills().size(), c.steps.size()) << c.what;
        EXPECT_EQ(e->fills().front().price, c.steps.back().price) << c.what;
        EXPECT_EQ(e->fills().front().commission, 2.5 * c.steps.back().qty) << c.what;
    }
}

// A trip takes its opening time from the first fill and its closing time from the last, both
// stored as the clock's value less kEpochTo2001.
TEST_F(SimFills, TripTimesComeFromTheClock) {
    auto e = makeEngine();
    exec(*e, NQ, Side::buy, 1, 100);
    const double opened = clock;
    clock += 90.5;
    exec(*e, NQ, Side::sell, 1, 101);
    ASSERT_EQ(e->trades().size(), 1);
    EXPECT_DOUBLE_EQ(e->trades().front().openedAt, opened - SimEngine::kEpochTo2001);
    EXPECT_DOUBLE_EQ(e->trades().front().closedAt, clock - SimEngine::kEpochTo2001);
    EXPECT_DOUBLE_EQ(e->fills().front().ts, clock - SimEngine::kEpochTo2001);
}

// Bracket counts are ticks from the fill price: with NQ's 0.25 tick, 40 ticks are 10 points and 80
// are 20, so a buy at 100 gets 90 and 120 and a sell gets 110 and 80. A count that is absent or 0
// gives no leg.
TEST_F(SimFills, BracketLegs) {
    struct Case {
        const char* what;
        Side side;
        BracketSpec bracket;
        std::optional<double> sl, tp;  // stop and limit prices of the legs
    };
    const Case cases[] = {
        {"buy 40/80", Side::buy, {40, 80}, 90, 120},
        {"sell 40/80", Side::sell, {40, 80}, 110, 80},
        {"no stop-loss count", Side::buy, {std::nullopt, 80}, {}, 120},
        {"stop-loss 0", Side::buy, {0, 80}, {}, 120},
        {"take-profit 0", Side::buy, {40, 0}, 90, {}},
        {"neither", Side::buy, {}, {}, {}},
    };
    for (const auto& c : cases) {
        auto e = freshEngine();
        exec(*e, NQ, c.side, 1, 100, c.bracket);
        const auto* sl = findTagged(*e, SL);
        const auto* tp = findTagged(*e, TP);
        const Side closing = c.side == Side::buy ? Side::sell : Side::buy;
        ASSERT_EQ(sl != nullptr, c.sl.has_value()) << c.what;
        ASSERT_EQ(tp != nullptr, c.tp.has_value()) << c.what;
        // Counts the whole list, so a stray order without either tag would show up too.
        EXPECT_EQ(e->orders().size(), int(c.sl.has_value()) + int(c.tp.has_value())) << c.what;
        if (sl) {
            EXPECT_EQ(sl->type, OrderType::stop) << c.what;
            EXPECT_EQ(sl->side, closing) << c.what;
            EXPECT_EQ(sl->qty, 1) << c.what;
            EXPECT_EQ(sl->stopPrice, c.sl) << c.what;
            EXPECT_FALSE(sl->limitPrice) << c.what;
            EXPECT_FALSE(sl->bracket) << c.what;
        }
        if (tp) {
            EXPECT_EQ(tp->type, OrderType::limit) << c.what;
            EXPECT_EQ(tp->side, closing) << c.what;
            EXPECT_EQ(tp->limitPrice, c.tp) << c.what;
            EXPECT_FALSE(tp->stopPrice) << c.what;
        }
        // The link runs both ways, so whichever leg fills can find the one to cancel; a lone leg
        // carries no link.
        if (sl && tp) {
            EXPECT_EQ(sl->ocoId, tp->id) << c.what;
            EXPECT_EQ(tp->ocoId, sl->id) << c.what;
        } else {
            EXPECT_FALSE(sl && sl->ocoId) << c.what;
            EXPECT_FALSE(tp && tp->ocoId) << c.what;
        }
    }
}

// An empty bracket is not the same as none: this add removes both legs, while an add without a
// bracket resizes them, as ProtectionFollowsThePosition shows.
TEST_F(SimFills, EmptyBracketStillClearsProtection) {
    auto e = makeEngine();
    exec(*e, NQ, Side::buy, 1, 100, BracketSpec{40, 80});
    ASSERT_EQ(e->orders().size(), 2);
    exec(*e, NQ, Side::buy, 1, 100, BracketSpec{});
    EXPECT_TRUE(e->orders().isEmpty());
}

// The average is 105, yet the legs are measured from the latest fill at 110: 4 ticks down is 109,
// 8 ticks up is 112. They cover the whole position of 2, not just the added contract.
TEST_F(SimFills, BracketFromFillPriceNotAverage) {
    auto e = makeEngine();
    exec(*e, NQ, Side::buy, 1, 100);
    exec(*e, NQ, Side::buy, 1, 110, BracketSpec{4, 8});
    EXPECT_EQ(e->positions().value(NQ).avg, 105);
    EXPECT_EQ(findTagged(*e, SL)->stopPrice, 109);
    EXPECT_EQ(findTagged(*e, TP)->limitPrice, 112);
    EXPECT_EQ(findTagged(*e, SL)->qty, 2);
}

TEST_F(SimFills, StopLossExitCancelsTakeProfit) {
    auto e = makeEngine();
    exec(*e, NQ, Side::buy, 1, 100, BracketSpec{40, 80});
    e->onQuote(NQ, 89.75, 90);
    // The trade at 90 reaches the stop. The quote has to come first, since the exit takes the
    // book's bid when that is below the stop.
    e->onTrade(NQ, 90);
    EXPECT_TRUE(e->orders().isEmpty());
    EXPECT_EQ(e->positions().value(NQ).qty, 0);
    ASSERT_EQ(e->trades().size(), 1);
    EXPECT_EQ(e->trades().front().exitTag, SL);
    EXPECT_EQ(e->fills().front().tag, SL);
    EXPECT_EQ(e->fills().front().price, 89.75);  // lower of stop and bid
}

TEST_F(SimFills, TakeProfitExitCancelsStopLoss) {
    auto e = makeEngine();
    exec(*e, NQ, Side::buy, 2, 100, BracketSpec{40, 80});
    // The market moves there: a print 20 % from a standing quote alone is
    // no market.
    e->onQuote(NQ, 119.75, 120);
    e->onTrade(NQ, 120);
    EXPECT_TRUE(e->orders().isEmpty());
    ASSERT_EQ(e->trades().size(), 1);
    EXPECT_EQ(e->trades().front().exitTag, TP);
    EXPECT_DOUBLE_EQ(e->trades().front().pnl, 2 * 20 * 20);
}

// Uses legs placed with setProtective rather than a bracket. Selling 3 against a long 1 leaves a
// short 2; the old sell orders would enlarge that short instead of protecting it, so they must go.
TEST_F(SimFills, ProtectionFollowsThePosition) {
    struct Case {
        const char* what;
        int startQty;
        Step second;
        int protectedQty;  // 0: no protective order left
    };
    const Case cases[] = {
        {"adding resizes", 1, {Side::buy, 2, 101}, 3},
        {"partial close resizes", 2, {Side::sell, 1, 101}, 1},
        {"flat removes", 1, {Side::sell, 1, 101}, 0},
        {"reversal removes the wrong side", 1, {Side::sell, 3, 101}, 0},
    };
    for (const auto& c : cases) {
        auto e = freshEngine();
        exec(*e, NQ, Side::buy, c.startQty, 100);
        e->setProtective(NQ, SL, 90);
        e->setProtective(NQ, TP, 120);
        exec(*e, NQ, c.second.side, c.second.qty, c.second.price);
        const auto* sl = findTagged(*e, SL);
        const auto* tp = findTagged(*e, TP);
        if (c.protectedQty > 0) {
            ASSERT_TRUE(sl && tp) << c.what;
            EXPECT_EQ(sl->qty, c.protectedQty) << c.what;
            EXPECT_EQ(tp->qty, c.protectedQty) << c.what;
            EXPECT_EQ(sl->ocoId, tp->id) << c.what;
            EXPECT_EQ(tp->ocoId, sl->id) << c.what;
        } else {
            EXPECT_FALSE(sl) << c.what;
            EXPECT_FALSE(tp) << c.what;
            EXPECT_TRUE(e->orders().isEmpty()) << c.what;
        }
    }
}

TEST_F(SimFills, HistoryCaps) {
    auto e = makeEngine();
    e->setCommission(0);
    // One trip more than the list holds, so exactly the first one drops out. Trip i enters at 100
    // + i and leaves at 101 + i, which lets the entry price identify it.
    for (int i = 0; i < SimEngine::kMaxTrades + 1; ++i) {
        clock += 1;
        exec(*e, NQ, Side::buy, 1, 100 + i);
        exec(*e, NQ, Side::sell, 1, 101 + i);
    }
    ASSERT_EQ(e->fills().size(), SimEngine::kMaxFills);
    ASSERT_EQ(e->trades().size(), SimEngine::kMaxTrades);
    // Newest first; the oldest trip (entry 100) has gone.
    EXPECT_EQ(e->trades().front().entry, 100 + SimEngine::kMaxTrades);
    EXPECT_EQ(e->trades().back().entry, 101);
    EXPECT_EQ(e->fills().front().price, 101 + SimEngine::kMaxTrades);
}

// The sale of 3 costs 7.5, all of it booked to the long it closes, as the fees of 10 in RoundTrips
// show. The short 2 it opens starts without fees and pays only 2 × 2.5 when bought back.
TEST_F(SimFills, ReversalFeeGoesToTheClosingTrip) {
    auto e = makeEngine();
    exec(*e, NQ, Side::buy, 1, 100);
    exec(*e, NQ, Side::sell, 3, 102);
    exec(*e, NQ, Side::buy, 2, 101);
    ASSERT_EQ(e->trades().size(), 2);
    const auto& shortTrip = e->trades().front();
    EXPECT_EQ(shortTrip.side, Side::sell);
    EXPECT_EQ(shortTrip.qty, 2);
    EXPECT_DOUBLE_EQ(shortTrip.pnl, 40);  // 2 × 1 point × 20
    EXPECT_DOUBLE_EQ(shortTrip.fees, 5);  // only the closing fill's fee
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora::simtest
