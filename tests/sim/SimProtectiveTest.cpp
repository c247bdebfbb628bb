// Where a stop-loss or take-profit may stand against the market: the one
// rule every door asks (the engine's protectiveProblem, and setProtective
// and modify through it).

#include "SimTestSupport.h"

namespace velmora::simtest {
namespace {
namespace VELMORA_UNITY_ID {

const QString NQ = QStringLiteral("NQ");
const QString SL = QStringLiteral("SL");
const QString TP = QStringLiteral("TP");

using SimProtective = SimFixture;

QString sideReason(const QString& kind, const char* price, const char* where, const char* market) {
    return QStringLiteral("The %1 at %2 would stand %3 the market (%4): no order placed.")
        .arg(kind == SL ? QStringLiteral("stop-loss") : QStringLiteral("take-profit"),
             QLatin1String(price), QLatin1String(where), QLatin1String(market));
}

// Long and short of 2 NQ entered at 100 against the book 100 / 100.5 with the
// last trade at 100.25, each kind above, at and below the market; a long
// stop-loss the last trade already reached; a pending entry with no
// position; and the books that cannot judge: an outage, a book waiting for
// its first quote, a closed market with and without the book it closed on.
TEST_F(SimProtective, AProtectiveOrderOnTheWrongSideOfTheMarketIsRefused) {
    enum class Market { live, lastBelowBid, feedOut, noQuote, closed, closedNoBook, pendingOnly };
    struct Case {
        const char* what;
        Market market;
        int qty;  // the position: + long, - short, 0 none
        QString kind;
        double price;
        QString reason;  // empty: placed
    };
    const QString noQuote =
        QStringLiteral("No live price for NQH7 yet — waiting for its first quote");
    const QString feedOut = QStringLiteral("No live price for NQH7 — the feed is out");
    const Case cases[] = {
        {"long's stop-loss above the bid", Market::live, 2, SL, 101,
         sideReason(SL, "101.00", "above", "100.00")},
        {"long's stop-loss at the bid", Market::live, 2, SL, 100,
         sideReason(SL, "100.00", "at", "100.00")},
        {"long's stop-loss below the bid", Market::live, 2, SL, 99, {}},
        {"long's take-profit above the bid", Market::live, 2, TP, 101, {}},
        {"long's take-profit at the bid", Market::live, 2, TP, 100,
         sideReason(TP, "100.00", "at", "100.00")},
        {"long's take-profit below the bid", Market::live, 2, TP, 99,
         sideReason(TP, "99.00", "below", "100.00")},
        {"short's stop-loss above the ask", Market::live, -2, SL, 101, {}},
        {"short's stop-loss at the ask", Market::live, -2, SL, 100.5,
         sideReason(SL, "100.50", "at", "100.50")},
        {"short's stop-loss below the ask", Market::live, -2, SL, 100,
         sideReason(SL, "100.00", "below", "100.50")},
        {"short's take-profit above the ask", Market::live, -2, TP, 101,
         sideReason(TP, "101.00", "above", "100.50")},
        {"short's take-profit at the ask", Market::live, -2, TP, 100.5,
         sideReason(TP, "100.50", "at", "100.50")},
        {"short's take-profit below the ask", Market::live, -2, TP, 99, {}},
        {"long's stop-loss under the bid that the last trade reached", Market::lastBelowBid, 2, SL,
         99.75, sideReason(SL, "99.75", "above", "99.50")},
        {"long's stop-loss under the last trade too", Market::lastBelowBid, 2, SL, 99.25, {}},
        {"pending entry, no position: nothing to protect", Market::pendingOnly, 0, SL, 101, {}},
        {"long's stop-loss during an outage", Market::feedOut, 2, SL, 99, feedOut},
        {"long's take-profit during an outage", Market::feedOut, 2, TP, 101, feedOut},
        {"long's stop-loss before the first quote", Market::noQuote, 2, SL, 99, noQuote},
        {"market closed: judged by the book it closed on", Market::closed, 2, SL, 99, {}},
        {"market closed: above the close's bid", Market::closed, 2, SL, 101,
         sideReason(SL, "101.00", "above", "100.00")},
        {"market closed, no book: nothing to judge by", Market::closedNoBook, 2, SL, 99,
         QStringLiteral("No live price for NQM7 yet — waiting for its first quote")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        marketOpen = true;
        auto e = freshEngine();
        test::PriceFeeds& panes = *feeds.back();
        panes.add(NQ, QStringLiteral("NQH7"));
        if (c.qty != 0) exec(*e, NQ, c.qty > 0 ? Side::buy : Side::sell, std::abs(c.qty), 100);
        if (c.market == Market::pendingOnly) {
            e->onQuote(NQ, 100, 100.5);
            ASSERT_TRUE(e->submit(NQ, Side::buy, OrderType::limit, 1, 98, {}, BracketSpec{8, 8}));
        }
        e->onTrade(NQ, c.market == Market::lastBelowBid ? 99.5 : 100.25);
        e->onQuote(NQ, 100, 100.5);
        switch (c.market) {
            case Market::feedOut:
                panes.setLive(NQ, false);
                break;
            case Market::noQuote:
                panes.reconnect(NQ);
                break;
            case Market::closed:
                clock += 3600;
                marketOpen = false;
                break;
            case Market::closedNoBook:
                // A new contract's book starts empty.
                panes.setContract(NQ, QStringLiteral("NQM7"));
                marketOpen = false;
                break;
            default:
                break;
        }
        const auto orders = e->orders();
        const auto fills = e->fills();
        EXPECT_EQ(e->protectiveProblem(NQ, c.kind, c.price), c.reason);
        const std::optional<SimEngine::Refusal> refusal = e->setProtective(NQ, c.kind, c.price);
        EXPECT_EQ(refusal ? refusal->reason : QString(), c.reason);
        EXPECT_EQ(e->fills(), fills);
        if (!c.reason.isEmpty() || c.qty == 0) {
            EXPECT_EQ(e->orders(), orders);
        } else {
            ASSERT_EQ(e->orders().size(), orders.size() + 1);
            const SimEngine::Order& o = e->orders().back();
            EXPECT_EQ(o.tag, c.kind);
            EXPECT_EQ(o.limitPrice ? *o.limitPrice : *o.stopPrice, c.price);
        }
        // What was refused is refused the same when a placed one is moved
        // there (a dragged line).
        if (!c.reason.isEmpty() && c.market == Market::live) {
            const double away = c.kind == SL ? (c.qty > 0 ? 95 : 105) : (c.qty > 0 ? 105 : 95);
            ASSERT_FALSE(e->setProtective(NQ, c.kind, away));
            const SimEngine::Order placed = e->orders().back();
            const auto moved = e->modify(placed.id, c.price);
            ASSERT_TRUE(moved);
            EXPECT_EQ(moved->reason, c.reason);
            EXPECT_EQ(e->orders().back(), placed);
            EXPECT_EQ(e->fills(), fills);
        }
        EXPECT_EQ(e->positions().value(NQ).qty, c.qty);
    }
    marketOpen = true;
}

// A buy stop at 101 that the trades reach while the quote still stands at
// 100 / 100.25 fills above the ask; a 4-tick stop-loss measured from that
// fill would stand above the bid and fire on the next print. It is not
// placed, the take-profit is, the long stays, and the engine says why.
TEST_F(SimProtective, ABracketLegOnTheWrongSideAtItsFillIsNotPlaced) {
    auto e = freshEngine();
    feeds.back()->add(NQ, QStringLiteral("NQH7"));
    e->onQuote(NQ, 100, 100.25);
    e->onTrade(NQ, 100.25);
    ASSERT_TRUE(e->submit(NQ, Side::buy, OrderType::stop, 1, {}, 101, BracketSpec{4, 8}));
    std::vector<QString> told;
    QObject::connect(e.get(), &SimEngine::refused,
                     [&](const QString&, const QString& what, const QString& reason) {
                         told.push_back(what + QStringLiteral(": ") + reason);
                     });
    e->onTrade(NQ, 101);
    ASSERT_EQ(e->fills().size(), 1);
    const double fill = e->fills().front().price;
    ASSERT_GT(fill, 100.25);
    EXPECT_EQ(e->positions().value(NQ).qty, 1);
    EXPECT_EQ(findTagged(*e, SL), nullptr);
    const SimEngine::Order* tp = findTagged(*e, TP);
    ASSERT_NE(tp, nullptr);
    EXPECT_EQ(tp->limitPrice, fill + 2);
    EXPECT_FALSE(tp->ocoId);
    const QString reason = e->protectiveProblem(NQ, SL, fill - 1);
    ASSERT_FALSE(reason.isEmpty());
    EXPECT_EQ(e->legNote(NQ), reason);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told.front(), QStringLiteral("+ SL at ") + QString::number(fill - 1) +
                                QStringLiteral(": ") + reason);
    // Protection set by hand answers the note; flat, nothing is missing.
    ASSERT_FALSE(e->setProtective(NQ, SL, 98));
    EXPECT_TRUE(e->legNote(NQ).isEmpty());
}

// The reason names both prices as the panel writes them.
TEST_F(SimProtective, TheReasonNamesThePricesAsThePanelWritesThem) {
    auto e = freshEngine();
    exec(*e, NQ, Side::buy, 1, 23943.25);
    e->onQuote(NQ, 23916, 23916.25);
    e->onTrade(NQ, 23916);
    const auto refusal = e->setProtective(NQ, SL, 23929.5);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->reason, sideReason(SL, "23,929.50", "above", "23,916.00"));
    EXPECT_TRUE(e->orders().isEmpty());
}

// A pending entry's projected legs are measured from its own price, where
// the entry fills, not from the market now: a take-profit of a buy limit
// resting under the market may stand under the market too.
TEST_F(SimProtective, APendingEntrysLegsAreMeasuredFromItsEntry) {
    auto e = freshEngine();
    e->onQuote(NQ, 100, 100.5);
    e->onTrade(NQ, 100.25);
    const auto entry = e->submit(NQ, Side::buy, OrderType::limit, 1, 95, {}, BracketSpec{8, 8});
    ASSERT_TRUE(entry);
    EXPECT_FALSE(e->modifyProjectedLeg(entry->id, TP, 99));
    EXPECT_EQ(SimEngine::projectedBracket(e->orders().front()).tp, 99);
    EXPECT_TRUE(e->fills().isEmpty());
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora::simtest
