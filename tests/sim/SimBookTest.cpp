// The engine's one answer to whether a root's book may be traded now, and
// why not, for every state its feeds can be in; and what each command does
// with a book that is not live.

#include "SimTestSupport.h"

namespace velmora::simtest {
namespace {
namespace VELMORA_UNITY_ID {

const QString NQ = QStringLiteral("NQ");
using Status = SimEngine::BookStatus;

class SimBooks : public SimFixture {
public:  // the table's rows reach the panes through the fixture
    // An engine whose only pane feeds NQ as NQH7, live, with a quote and a
    // trade of it.
    std::unique_ptr<SimEngine> liveNq() {
        auto e = freshEngine();
        feeds.back() = std::make_unique<test::PriceFeeds>(*e, QStringList{});
        panes = feeds.back().get();
        panes->add(NQ, QStringLiteral("NQH7"));
        e->onQuote(NQ, 100, 100.5);
        e->onTrade(NQ, 100.25);
        return e;
    }
    void setMarketOpen(bool open) { marketOpen = open; }
    void later(double seconds) { clock += seconds; }
    test::PriceFeeds* panes = nullptr;
    QObject secondPane;
};

TEST_F(SimBooks, OneAnswerForEveryStateOfTheFeeds) {
    struct Case {
        const char* what;
        std::function<void(SimBooks&, SimEngine&)> make;
        Status status;
        QString reason;
        // The trades stand behind the figures though nothing trades.
        bool tradesLive = false;
    };
    const Case cases[] = {
        {"a live pane and a quote", [](SimBooks&, SimEngine&) {}, Status::live, {}},
        {"no pane shows the root", [](SimBooks& t, SimEngine&) { t.panes->close(NQ); },
         Status::unfed, QStringLiteral("No live price for NQ — open NQ in a pane to trade it")},
        {"the feed is out", [](SimBooks& t, SimEngine&) { t.panes->setLive(NQ, false); },
         Status::waits, QStringLiteral("No live price for NQH7 — the feed is out")},
        {"back after an outage, no quote since",
         [](SimBooks& t, SimEngine&) {
             t.panes->setLive(NQ, false);
             t.panes->reconnect(NQ);
             t.panes->setLive(NQ, true);
         },
         Status::waits, QStringLiteral("No live price for NQH7 yet — waiting for its first quote")},
        {"a quote that came during the outage",
         [](SimBooks& t, SimEngine& e) {
             t.panes->setLive(NQ, false);
             e.onQuote(NQ, 99, 99.5);
             t.panes->setLive(NQ, true);
         },
         Status::waits, QStringLiteral("No live price for NQH7 yet — waiting for its first quote")},
        {"a reconnection without an outage told",
         [](SimBooks& t, SimEngine&) { t.panes->reconnect(NQ); }, Status::waits,
         QStringLiteral("No live price for NQH7 yet — waiting for its first quote")},
        {"rolled to the next contract",
         [](SimBooks& t, SimEngine&) { t.panes->setContract(NQ, QStringLiteral("NQM7")); },
         Status::waits, QStringLiteral("No live price for NQM7 yet — waiting for its first quote")},
        {"shown again after no pane showed it",
         [](SimBooks& t, SimEngine&) {
             t.panes->close(NQ);
             t.panes->add(NQ, QStringLiteral("NQH7"));
         },
         Status::waits, QStringLiteral("No live price for NQH7 yet — waiting for its first quote")},
        {"a second pane shows another contract",
         [](SimBooks& t, SimEngine& e) {
             e.setFeed(&t.secondPane, SimEngine::Feed{NQ, QStringLiteral("NQM7"), true, 0});
         },
         Status::waits, QStringLiteral("No live price for NQ — its panes show NQH7 and NQM7")},
        {"the market is closed", [](SimBooks& t, SimEngine&) { t.setMarketOpen(false); },
         Status::marketClosed, QStringLiteral("Market closed: no order placed.")},
        {"a quote that stood still for a minute, the trades still at it",
         [](SimBooks& t, SimEngine& e) {
             t.later(60);
             e.onTrade(NQ, 100.5);
         },
         Status::live,
         {}},
        {"a trade after the quote a sweep's few ticks through it",
         [](SimBooks&, SimEngine& e) { e.onTrade(NQ, 101.5); },
         Status::live,
         {}},
        // Undecided prints or a stale quote are still a market: it trades at
        // the judge's offer.
        {"the trades have left the quote", [](SimBooks&, SimEngine& e) { e.onTrade(NQ, 101.75); },
         Status::live,
         {}},
        {"the same quote re-sent after the trades left it",
         [](SimBooks& t, SimEngine& e) {
             e.onTrade(NQ, 101.75);
             t.later(2);
             e.onQuote(NQ, 100, 100.5);
         },
         Status::live,
         {}},
        {"a new quote where the trades went",
         [](SimBooks&, SimEngine& e) {
             e.onTrade(NQ, 101.75);
             e.onQuote(NQ, 101.5, 101.75);
         },
         Status::live,
         {}},
        {"the relay's snapshot after a reconnection",
         [](SimBooks& t, SimEngine& e) {
             t.panes->reconnect(NQ);
             e.onQuote(NQ, 100, 100.5, SimEngine::QuoteKind::snapshot);
         },
         Status::waits, QStringLiteral("No live price for NQH7 yet — waiting for a live quote")},
        {"the snapshot and a trade away from it",
         [](SimBooks& t, SimEngine& e) {
             t.panes->reconnect(NQ);
             e.onQuote(NQ, 100, 100.5, SimEngine::QuoteKind::snapshot);
             e.onTrade(NQ, 103);
         },
         // The live trade is the market's first word since the snapshot.
         Status::live,
         {}},
        {"the snapshot joined by a trade at it",
         [](SimBooks& t, SimEngine& e) {
             t.panes->reconnect(NQ);
             e.onQuote(NQ, 100, 100.5, SimEngine::QuoteKind::snapshot);
             e.onTrade(NQ, 100.25);
         },
         Status::live,
         {}},
        {"the snapshot replaced by a live quote",
         [](SimBooks& t, SimEngine& e) {
             t.panes->reconnect(NQ);
             e.onQuote(NQ, 100, 100.5, SimEngine::QuoteKind::snapshot);
             e.onQuote(NQ, 100, 100.5);
         },
         Status::live,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        marketOpen = true;
        auto e = liveNq();
        c.make(*this, *e);
        const SimEngine::BookState state = e->bookState(NQ);
        EXPECT_EQ(state.status, c.status);
        EXPECT_EQ(state.reason, c.reason);
        EXPECT_EQ(e->bookLive(NQ), c.status == Status::live);
        EXPECT_EQ(e->pricesLive(NQ),
                  c.status == Status::live || c.status == Status::marketClosed || c.tradesLive);
        // A market order goes in exactly while the book is live, and says
        // why when it does not.
        SimEngine::Refusal refusal;
        const auto o = e->submit(NQ, Side::buy, OrderType::market, 1, {}, {}, {}, &refusal);
        EXPECT_EQ(o.has_value(), c.status == Status::live);
        if (!o) {
            EXPECT_EQ(refusal.reason, c.reason);
            EXPECT_EQ(refusal.marketClosed, c.status == Status::marketClosed);
        }
        // Any feed that goes leaves nothing behind.
        e.reset();
    }
    const auto e = makeEngine();
    EXPECT_EQ(e->bookState(QStringLiteral("ZZX")).status, Status::unknown);
}

// A stale book keeps its prices for the figures, and a new quote of the
// contract shown opens it again; a new contract erases the old one's.
TEST_F(SimBooks, StalePricesStayForTheFiguresButANewContractsAreGone) {
    auto e = liveNq();
    panes->setLive(NQ, false);
    EXPECT_EQ(e->lastPrice(NQ), 100.25);
    ASSERT_TRUE(e->book(NQ));
    EXPECT_EQ(e->book(NQ)->ask, 100.5);
    panes->setLive(NQ, true);
    EXPECT_FALSE(e->bookLive(NQ));
    e->onQuote(NQ, 101, 101.25);
    EXPECT_TRUE(e->bookLive(NQ));

    panes->setContract(NQ, QStringLiteral("NQM7"));
    EXPECT_FALSE(e->lastPrice(NQ));
    EXPECT_FALSE(e->book(NQ));
    e->onQuote(NQ, 105, 105.25);
    EXPECT_TRUE(e->bookLive(NQ));
}

// What each command does while the root is fed but its book is not live
// (the feed out), and while no pane feeds it at all: nothing fills, and
// nothing is placed that no market could ever work.
TEST_F(SimBooks, CommandsAgainstABookThatIsNotLive) {
    enum class Book { feedOut, unfed };
    struct Case {
        const char* what;
        Book book;
        std::function<std::optional<SimEngine::Refusal>(SimEngine&)> command;
        bool refused;
    };
    const auto submit = [](Side side, OrderType type, std::optional<double> limit, std::optional<double> stop) {
        return [=](SimEngine& e) -> std::optional<SimEngine::Refusal> {
            SimEngine::Refusal r;
            if (e.submit(NQ, side, type, 1, limit, stop, {}, &r)) return std::nullopt;
            return r;
        };
    };
    const auto resting = [](SimEngine& e) {
        for (const SimEngine::Order& o : e.orders())
            if (o.tag.isEmpty()) return o.id;
        return QUuid();
    };
    const Case cases[] = {
        {"market order, feed out", Book::feedOut, submit(Side::buy, OrderType::market, {}, {}),
         true},
        {"marketable limit, feed out", Book::feedOut, submit(Side::buy, OrderType::limit, 101, {}),
         true},
        {"resting limit, feed out: waits", Book::feedOut,
         submit(Side::buy, OrderType::limit, 95, {}), false},
        {"stop, feed out: waits", Book::feedOut, submit(Side::sell, OrderType::stop, {}, 90),
         false},
        {"FLAT, feed out", Book::feedOut, [](SimEngine& e) { return e.flatten(NQ); }, true},
        {"take-profit through the bid, feed out", Book::feedOut,
         [](SimEngine& e) { return e.setProtective(NQ, SimEngine::kTakeProfitTag, 99); }, true},
        // Where the market stands cannot be told: a stop-loss that might
        // already stand through it is not placed.
        {"stop-loss, feed out", Book::feedOut,
         [](SimEngine& e) { return e.setProtective(NQ, SimEngine::kStopLossTag, 95); }, true},
        {"limit moved through the ask, feed out", Book::feedOut,
         [=](SimEngine& e) { return e.modify(resting(e), 102); }, true},
        {"limit moved short of the ask, feed out", Book::feedOut,
         [=](SimEngine& e) { return e.modify(resting(e), 99.5); }, false},
        {"market order, unfed", Book::unfed, submit(Side::buy, OrderType::market, {}, {}), true},
        {"resting limit, unfed", Book::unfed, submit(Side::buy, OrderType::limit, 95, {}), true},
        {"stop, unfed", Book::unfed, submit(Side::sell, OrderType::stop, {}, 90), true},
        {"FLAT, unfed", Book::unfed, [](SimEngine& e) { return e.flatten(NQ); }, true},
        {"stop-loss, unfed", Book::unfed,
         [](SimEngine& e) { return e.setProtective(NQ, SimEngine::kStopLossTag, 95); }, true},
        {"take-profit, unfed", Book::unfed,
         [](SimEngine& e) { return e.setProtective(NQ, SimEngine::kTakeProfitTag, 110); }, true},
        {"limit moved, unfed", Book::unfed, [=](SimEngine& e) { return e.modify(resting(e), 98); },
         true},
        {"projected leg dragged, unfed", Book::unfed,
         [=](SimEngine& e) {
             return e.modifyProjectedLeg(resting(e), SimEngine::kStopLossTag, 90);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto e = liveNq();
        ASSERT_TRUE(e->submit(NQ, Side::buy, OrderType::market, 1));
        ASSERT_TRUE(e->submit(NQ, Side::buy, OrderType::limit, 1, 97, {}, BracketSpec{8, 8}));
        const auto fills = e->fills();
        if (c.book == Book::feedOut) panes->setLive(NQ, false);
        else
            panes->close(NQ);
        const SimEngine::BookState state = e->bookState(NQ);
        const auto orders = e->orders();
        const std::optional<SimEngine::Refusal> refusal = c.command(*e);
        EXPECT_EQ(refusal.has_value(), c.refused);
        if (refusal) {
            EXPECT_EQ(refusal->reason, state.reason);
            EXPECT_EQ(e->orders(), orders);
        }
        EXPECT_EQ(e->fills(), fills);
        EXPECT_EQ(e->positions().value(NQ).qty, 1);
        // Prices that turn up meanwhile fill nothing either (a new quote
        // where the trades are makes the book live again).
        e->onQuote(NQ, 80, 80.25);
        e->onTrade(NQ, 80);
        EXPECT_EQ(e->fills(), fills);
        // Cancelling always goes through.
        e->cancelAll(NQ);
        EXPECT_TRUE(e->orders().isEmpty());
    }
}

// While a print the judge has not decided waits, the market still trades:
// a market order or FLAT fills at once on the trader's bad side of every
// price the market may be at, and a protective order is judged against that
// range. A print beyond two sweep widths of the book (a leap) is no such
// price.
TEST_F(SimBooks, WhileAPrintWaitsOrdersTradeAtTheJudgesOffer) {
    struct Case {
        const char* what;
        double print;  // after the quote 100 / 100.5 and the trade 100.25
        std::function<std::optional<SimEngine::Refusal>(SimEngine&)> command;
        std::optional<double> fill;  // none: nothing fills
        bool refused = false;
    };
    const Case cases[] = {
        {"BUY MKT, a leap beyond the ask", 103,
         [](SimEngine& e) -> std::optional<SimEngine::Refusal> {
             if (e.submit(NQ, Side::buy, OrderType::market, 1)) return std::nullopt;
             return SimEngine::Refusal{};
         },
         100.5},
        {"FLAT, a leap below the bid", 97.5, [](SimEngine& e) { return e.flatten(NQ); }, 100},
        {"marketable sell limit", 103,
         [](SimEngine& e) -> std::optional<SimEngine::Refusal> {
             if (e.submit(NQ, Side::sell, OrderType::limit, 1, 99)) return std::nullopt;
             return SimEngine::Refusal{};
         },
         100},
        {"+ SL below the range", 97.5,
         [](SimEngine& e) { return e.setProtective(NQ, SimEngine::kStopLossTag, 98); },
         std::nullopt},
        {"+ SL at the bid", 97.5,
         [](SimEngine& e) { return e.setProtective(NQ, SimEngine::kStopLossTag, 100); },
         std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto e = liveNq();
        ASSERT_TRUE(e->submit(NQ, Side::buy, OrderType::market, 1));
        const auto fills = e->fills();
        e->onTrade(NQ, c.print);
        ASSERT_EQ(e->judge(*e->judges().find("NQH7")).state(), MarketJudge::State::undecided);
        EXPECT_EQ(e->bookState(NQ).status, Status::live);
        const std::optional<SimEngine::Refusal> refusal = c.command(*e);
        EXPECT_EQ(refusal.has_value(), c.refused);
        if (c.fill) {
            ASSERT_EQ(e->fills().size(), fills.size() + 1);
            EXPECT_EQ(e->fills().front().price, *c.fill);
        } else if (!c.refused) {
            EXPECT_EQ(e->fills(), fills);
        }
    }
}

// While the market is closed a root that no pane feeds takes nothing new,
// protective orders included: no market would ever work them, whenever it
// opens.
TEST_F(SimBooks, WhileTheMarketIsClosedARootNoPaneShowsTakesNothingNew) {
    auto e = liveNq();
    ASSERT_TRUE(e->submit(NQ, Side::buy, OrderType::limit, 1, 97, {}, BracketSpec{8, 8}));
    ASSERT_TRUE(e->submit(NQ, Side::buy, OrderType::market, 1));
    const QUuid resting = e->orders().front().id;
    panes->close(NQ);
    setMarketOpen(false);
    const QString unfed = QStringLiteral("No live price for NQ — open NQ in a pane to trade it");
    const auto orders = e->orders();
    for (const QString& kind : {SimEngine::kStopLossTag, SimEngine::kTakeProfitTag}) {
        const std::optional<SimEngine::Refusal> r =
            e->setProtective(NQ, kind, kind == SimEngine::kStopLossTag ? 95 : 110);
        ASSERT_TRUE(r) << qPrintable(kind);
        EXPECT_EQ(r->reason, unfed);
    }
    const std::optional<SimEngine::Refusal> moved = e->modify(resting, 96);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->reason, unfed);
    const std::optional<SimEngine::Refusal> leg =
        e->modifyProjectedLeg(resting, SimEngine::kStopLossTag, 90);
    ASSERT_TRUE(leg);
    EXPECT_EQ(leg->reason, unfed);
    SimEngine::Refusal r;
    EXPECT_FALSE(e->submit(NQ, Side::sell, OrderType::stop, 1, {}, 90, {}, &r));
    EXPECT_EQ(e->orders(), orders);
}

// A last trade from before the book went stale triggers no stop and fills
// no limit; the book's new quote and a new trade do.
TEST_F(SimBooks, AStaleLastTradeTriggersNothing) {
    auto e = liveNq();
    ASSERT_TRUE(e->submit(NQ, Side::sell, OrderType::limit, 1, 100.25));  // a tick over the bid
    ASSERT_TRUE(e->submit(NQ, Side::buy, OrderType::stop, 1, {}, 100));
    ASSERT_EQ(e->orders().size(), 2);
    panes->reconnect(NQ);
    e->onQuote(NQ, 99, 99.25);  // the book is live again; the last trade of before is not
    EXPECT_TRUE(e->bookLive(NQ));
    EXPECT_EQ(e->orders().size(), 2);
    EXPECT_TRUE(e->fills().isEmpty());
    e->onTrade(NQ, 100.25);
    EXPECT_TRUE(e->orders().isEmpty());
    ASSERT_EQ(e->fills().size(), 2);
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora::simtest
