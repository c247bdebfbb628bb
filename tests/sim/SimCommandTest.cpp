#include "SimTestSupport.h"

#include <QSignalSpy>

#include <cmath>
#include <limits>

namespace velmora::simtest {
namespace {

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

TEST_F(SimCommands, MovedLimitWaitsForTheNextPrice) {
    auto e = makeEngine();
    e->onTrade(NQ, 100.5);
    const auto o = e->submit(NQ, Side::buy, OrderType::limit, 1, 99);
    e->modify(o->id, 101);
    EXPECT_EQ(e->orders().size(), 1);
    e->onTrade(NQ, 100.5);
    EXPECT_TRUE(e->orders().isEmpty());
    EXPECT_EQ(e->fills().front().price, 101);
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

TEST_F(SimCommands, ProtectiveStopBeyondMarketFillsOnNextPrice) {
    auto e = makeEngine();
    exec(*e, NQ, Side::buy, 1, 100);
    e->onTrade(NQ, 100);
    e->setProtective(NQ, SL, 105);
    EXPECT_EQ(e->orders().size(), 1);
    e->onQuote(NQ, 99.75, 100);
    EXPECT_TRUE(e->orders().isEmpty());
    EXPECT_EQ(e->fills().front().price, 99.75);
    EXPECT_EQ(e->trades().front().exitTag, SL);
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

}  // namespace
}  // namespace velmora::simtest
