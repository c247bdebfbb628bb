// The simulator panel's account cards in real windows: positions with FLAT
// and protective buttons, working orders and fills, statistics and history,
// all against a real engine and clicked for real.

#include "SimPanelTestSupport.h"
#include "panels/EquityCurve.h"
#include "panels/SimHistoryCard.h"
#include "panels/SimOrdersCard.h"
#include "panels/SimPerformanceCard.h"
#include "panels/SimPillButton.h"
#include "panels/SimPositionsCard.h"
#include "panels/SimRowCanvas.h"
#include "panels/SimTicket.h"
#include "shell/SimSecondTicker.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPaintEvent>
#include <QSignalSpy>

#include <map>

#include "shell/Fonts.h"

#include <cmath>

namespace velmora::test {
namespace {
namespace VELMORA_UNITY_ID {

using Side = SimEngine::Side;
using OrderType = SimEngine::OrderType;

const QString CL = QStringLiteral("CL");
const QString ES = QStringLiteral("ES");
const QString NQ = QStringLiteral("NQ");

// The quote comes first because a market order fills against it: a buy at the ask, a sell at the
// bid. The assertion leaves this helper alone, so the calling test carries on after a failure.
void market(SimEngine& e, const QString& sym, Side side, int qty, double bid, double ask) {
    e.onQuote(sym, bid, ask);
    ASSERT_TRUE(e.submit(sym, side, OrderType::market, qty));
}

// Returns a copy of the first order that matches both the root and the tag, or nothing, so the
// result stays valid after the engine changes its list.
std::optional<SimEngine::Order> tagged(const SimEngine& e, const QString& sym, const QString& tag) {
    for (const SimEngine::Order& o : e.orders())
        if (o.sym == sym && o.tag == tag) return o;
    return std::nullopt;
}

// Types the text key by key, so the field reports edits as it does for a user; setting the text
// directly would not.
void setField(QLineEdit* e, const QString& text) {
    e->clear();
    QTest::keyClicks(e, text);
}

// One row of the table below. `setup` trades before the panel exists, `act` works the open panel,
// and `check` compares the card with the engine.
struct PositionCase {
    const char* name;
    std::function<void(SimEngine&)> setup;
    std::function<void(SimPanel&)> act;
    std::function<void(SimPanel&, const SimEngine&)> check;
};

TEST_F(SimPanelTest, PositionsCard) {
    // Looks the card up through the panel each time, since each case opens a panel of its own.
    const auto card = [](SimPanel& p) { return p.positionsCard(); };
    // Settles before the lookup, as rows and labels follow engine changes, and again after the
    // click so the result is on screen. A label may be just the beginning of the button's text: "+
    // SL" finds "+ SL (40t)".
    const auto press = [&](SimPanel& p, const QString& sym, const QString& label) {
        settle();
        SimPillButton* b = card(p)->button(sym, label);
        ASSERT_NE(b, nullptr) << qPrintable(sym + QStringLiteral(" ") + label);
        click(b);
        settle();
    };
    const std::vector<PositionCase> cases = {
        {"none", [](SimEngine&) {}, [](SimPanel&) {},
         [&](SimPanel& p, const SimEngine&) {
             // With no positions, the count and the "flat" label must agree.
             EXPECT_EQ(card(p)->header()->text(), QStringLiteral("POSITIONS (0)"));
             EXPECT_TRUE(card(p)->flatLabel()->isVisible());
             EXPECT_EQ(card(p)->flatLabel()->text(), QStringLiteral("flat"));
         }},
        {"two roots, each row acting on its own",
         [](SimEngine& e) {
             // NQ is opened before ES, yet the rows below come in symbol order, so the list does
             // not follow the order of trading.
             market(e, NQ, Side::sell, 1, 21000, 21000.25);
             market(e, ES, Side::buy, 1, 6000, 6000.25);
         },
         [&](SimPanel& p) {
             ASSERT_EQ(card(p)->shownRows().size(), 2u);
             EXPECT_EQ(card(p)->shownRows()[0].sym, ES);
             EXPECT_EQ(card(p)->shownRows()[1].sym, NQ);
             // One row gets a stop-loss while the other is closed. A button bound to the wrong
             // root would show up in either check.
             press(p, ES, QStringLiteral("+ SL"));
             press(p, NQ, QStringLiteral("FLAT"));
         },
         [&](SimPanel& p, const SimEngine& e) {
             EXPECT_TRUE(tagged(e, ES, SimEngine::kStopLossTag).has_value());
             EXPECT_FALSE(tagged(e, NQ, SimEngine::kStopLossTag).has_value());
             // `value` gives a default entry for a missing key, so this holds whether the engine
             // keeps a flat entry or drops it.
             EXPECT_EQ(e.positions().value(NQ).qty, 0);
             EXPECT_EQ(e.positions().value(ES).qty, 1);
             EXPECT_EQ(card(p)->header()->text(), QStringLiteral("POSITIONS (1)"));
             EXPECT_EQ(card(p)->row(NQ), nullptr);
         }},
        {"long 2 CL at 75.00, 40 and 80 ticks",
         [](SimEngine& e) { market(e, CL, Side::buy, 2, 74.99, 75.00); },
         [&](SimPanel& p) {
             // The label carries the distance the ticket holds at the moment, in ticks.
             EXPECT_NE(card(p)->button(CL, QStringLiteral("+ SL (40t)")), nullptr);
             press(p, CL, QStringLiteral("+ SL"));
             press(p, CL, QStringLiteral("+ TP (80t)"));
         },
         [&](SimPanel& p, const SimEngine& e) {
             const auto sl = tagged(e, CL, SimEngine::kStopLossTag);
             const auto tp = tagged(e, CL, SimEngine::kTakeProfitTag);
             ASSERT_TRUE(sl && tp);
             EXPECT_EQ(sl->side, Side::sell);
             EXPECT_EQ(sl->type, OrderType::stop);
             EXPECT_EQ(sl->qty, 2);
             // The buy filled at the ask of 75.00. With a tick of 0.01, 40 ticks below is 74.60
             // and 80 ticks above is 75.80.
             EXPECT_NEAR(*sl->stopPrice, 74.60, 1e-9);
             EXPECT_EQ(tp->type, OrderType::limit);
             EXPECT_EQ(tp->qty, 2);
             EXPECT_NEAR(*tp->limitPrice, 75.80, 1e-9);
             // Both present: no protective line.
             EXPECT_EQ(card(p)->button(CL, QStringLiteral("+ ")), nullptr);
         }},
        {"short CL mirrors the distances",
         [](SimEngine& e) { market(e, CL, Side::sell, 1, 75.00, 75.01); },
         [&](SimPanel& p) {
             press(p, CL, QStringLiteral("+ SL"));
             press(p, CL, QStringLiteral("+ TP"));
         },
         [](SimPanel&, const SimEngine& e) {
             // The sale filled at the bid of 75.00, so the stop-loss goes 40 ticks above, to
             // 75.40, and the take-profit 80 below, to 74.20. A buy closes a short.
             EXPECT_NEAR(*tagged(e, CL, SimEngine::kStopLossTag)->stopPrice, 75.40, 1e-9);
             EXPECT_NEAR(*tagged(e, CL, SimEngine::kTakeProfitTag)->limitPrice, 74.20, 1e-9);
             EXPECT_EQ(tagged(e, CL, SimEngine::kStopLossTag)->side, Side::buy);
         }},
        {"points on a CL row while the chart is NQ",
         [](SimEngine& e) { market(e, CL, Side::buy, 2, 74.99, 75.00); },
         [&](SimPanel& p) {
             // The ticket's unit and distances apply to each position row, not just to the chart's
             // own root.
             click(p.ticketView()->pointsBox());
             setField(p.ticketView()->slField(), QStringLiteral("1"));
             settle();
             EXPECT_NE(card(p)->button(CL, QStringLiteral("+ SL (1pt)")), nullptr);
             // The untouched take-profit keeps its 80, now read as points.
             EXPECT_NE(card(p)->button(CL, QStringLiteral("+ TP (80pt)")), nullptr);
             press(p, CL, QStringLiteral("+ SL"));
         },
         [](SimPanel&, const SimEngine& e) {
             // One point is a full 1.00 of price: 75.00 - 1 = 74.00. Using the tick of CL or that
             // of NQ would give another price.
             EXPECT_NEAR(*tagged(e, CL, SimEngine::kStopLossTag)->stopPrice, 74.00, 1e-9);
         }},
        {"an SL present leaves only + TP",
         [](SimEngine& e) {
             market(e, CL, Side::buy, 2, 74.99, 75.00);
             // Placed directly through the engine, so the card has to learn of the protection from
             // the engine and not from its own button.
             e.setProtective(CL, SimEngine::kStopLossTag, 74.5);
         },
         [](SimPanel&) {},
         [&](SimPanel& p, const SimEngine&) {
             EXPECT_EQ(card(p)->button(CL, QStringLiteral("+ SL")), nullptr);
             EXPECT_NE(card(p)->button(CL, QStringLiteral("+ TP")), nullptr);
         }},
        // At 0 a stop-loss would fire on the next trade and a take-profit
        // close at once: the ticket's own rule refuses both, with its words.
        {"SL 0 is refused as the ticket refuses it",
         [](SimEngine& e) { market(e, CL, Side::buy, 2, 74.99, 75.00); },
         [&](SimPanel& p) {
             setField(p.ticketView()->slField(), QStringLiteral("0"));
             // The button stays on offer with its zero distance; the refusal comes on the click.
             press(p, CL, QStringLiteral("+ SL (0t)"));
         },
         [&](SimPanel& p, const SimEngine& e) {
             // Both halves matter: no order reaches the engine, and the row shows the reason.
             EXPECT_FALSE(tagged(e, CL, SimEngine::kStopLossTag));
             EXPECT_EQ(card(p)->refusalLabel(CL)->text(),
                       QStringLiteral("The stop-loss distance must be above 0: no order placed."));
             EXPECT_TRUE(card(p)->refusalLabel(CL)->isVisible());
         }},
        {"TP below 0 is refused as the ticket refuses it",
         [](SimEngine& e) { market(e, CL, Side::buy, 2, 74.99, 75.00); },
         [&](SimPanel& p) {
             setField(p.ticketView()->tpField(), QStringLiteral("-40"));
             press(p, CL, QStringLiteral("+ TP (-40t)"));
         },
         [&](SimPanel& p, const SimEngine& e) {
             EXPECT_FALSE(tagged(e, CL, SimEngine::kTakeProfitTag));
             // A take-profit on the wrong side of the entry could close the long at once, so the
             // untouched quantity is checked too.
             EXPECT_EQ(e.positions().value(CL).qty, 2);
             EXPECT_EQ(
                 card(p)->refusalLabel(CL)->text(),
                 QStringLiteral("The take-profit distance must be above 0: no order placed."));
         }},
        {"a flat entry is neither listed nor counted",
         [](SimEngine& e) {
             market(e, CL, Side::buy, 2, 74.99, 75.00);
             e.flatten(CL);
         },
         [](SimPanel&) {},
         [&](SimPanel& p, const SimEngine& e) {
             // First confirms that the engine still holds an entry for CL with quantity 0; without
             // it the case would not test the card's filter.
             EXPECT_TRUE(e.positions().contains(CL));
             EXPECT_EQ(card(p)->header()->text(), QStringLiteral("POSITIONS (0)"));
             EXPECT_TRUE(card(p)->flatLabel()->isVisible());
         }},
    };
    // The chart stays on NQ for the whole table, so the CL cases also show that a row uses its own
    // root's tick.
    AppModel& model = chart(NQ);
    for (const PositionCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty account, and its setup trades before the panel opens, so
        // the card must build its rows from existing state and not from change signals alone.
        sim_->resetAccount(50000);
        c.setup(*sim_);
        FloatingPanel* panel = open(model);
        SimPanel& p = *body(panel);
        settle();
        c.act(p);
        settle();
        c.check(p, *sim_);
        // Removes the panel before the account is reset for the next case. The points chosen in
        // one case must not carry over: a later one expects "(0t)".
        delete panel;
    }
}

// A buy stop filled above the ask by the trades: its 4-tick stop-loss would
// stand above the bid. The long has no stop-loss, its take-profit works, and
// the row says why under its buttons.
TEST_F(SimPanelTest, ABracketLegNotPlacedAtTheFillIsToldUnderTheRow) {
    AppModel& model = chart(NQ);
    FloatingPanel* panel = open(model);
    SimPanel& p = *body(panel);
    // Sets the bid at 21,000.00. It is not quoted again, so it is still the market when the
    // bracket is placed.
    sim_->onQuote(NQ, 21000, 21000.25);
    sim_->onTrade(NQ, 21000.25);
    // The empty braces are the limit price and 21001 is the stop. The bracket asks for a stop-loss
    // 4 ticks and a take-profit 8 ticks from the fill.
    ASSERT_TRUE(sim_->submit(NQ, Side::buy, OrderType::stop, 1, {}, 21001,
                             SimEngine::BracketSpec{4, 8}));
    // The trade sets off the entry at 21,001. The stop-loss would then be 21,001 - 4 × 0.25 =
    // 21,000.00, which equals the bid, while the take-profit at 21,003 is clear of the market.
    sim_->onTrade(NQ, 21001);
    settle();
    EXPECT_EQ(sim_->positions().value(NQ).qty, 1);
    EXPECT_FALSE(tagged(*sim_, NQ, SimEngine::kStopLossTag));
    EXPECT_TRUE(tagged(*sim_, NQ, SimEngine::kTakeProfitTag));
    // The same label that carries refusals of the row's own buttons also tells of a leg the engine
    // did not place.
    QLabel* why = p.positionsCard()->refusalLabel(NQ);
    ASSERT_NE(why, nullptr);
    EXPECT_TRUE(why->isVisible());
    EXPECT_EQ(why->text(), QStringLiteral("The stop-loss at 21,000.00 would stand at the "
                                          "market (21,000.00): no order placed."));
    // The row offers the stop-loss it lacks.
    ASSERT_NE(p.positionsCard()->button(NQ, QStringLiteral("+ SL")), nullptr);
    EXPECT_TRUE(p.positionsCard()->button(NQ, QStringLiteral("+ SL"))->isVisible());
}

TEST_F(SimPanelTest, FlatClosesOrStaysWhenRefused) {
    AppModel& model = chart(NQ);
    FloatingPanel* panel = open(model);
    SimPanel& p = *body(panel);
    // Opened while the panel is already showing, so the row must appear through an update.
    market(*sim_, CL, Side::buy, 2, 74.99, 75.00);
    settle();
    // The FLAT button's own row goes with the position it closes.
    click(p.positionsCard()->button(CL, QStringLiteral("FLAT")));
    // The click deletes the row that holds the clicked button, so the card is asked again after
    // settling instead of reusing the old pointer.
    settle();
    EXPECT_EQ(sim_->positions().value(CL).qty, 0);
    EXPECT_EQ(p.positionsCard()->row(CL), nullptr);
    EXPECT_EQ(p.positionsCard()->header()->text(), QStringLiteral("POSITIONS (0)"));

    // Closed market: the close is refused and the protection stays.
    market(*sim_, CL, Side::buy, 2, 74.99, 75.00);
    // Two protective orders give the refused close something it could wrongly cancel.
    sim_->setProtective(CL, SimEngine::kStopLossTag, 74.5);
    sim_->setProtective(CL, SimEngine::kTakeProfitTag, 76);
    // A Saturday noon in New York. The clock moves only now because the market orders above need
    // an open market to fill.
    clock = nyTime(2026, 12, 19, 12, 0);
    settle();
    click(p.positionsCard()->button(CL, QStringLiteral("FLAT")));
    settle();
    EXPECT_TRUE(p.closedBox()->isVisible());
    EXPECT_EQ(sim_->positions().value(CL).qty, 2);
    // The stop-loss and the take-profit both survive: a close that cancelled them before finding
    // the market shut would leave the position unprotected.
    EXPECT_EQ(sim_->orders().size(), 2);
    EXPECT_NE(p.positionsCard()->row(CL), nullptr);
}

TEST_F(SimPanelTest, WorkingOrdersAndFills) {
    AppModel& model = chart(NQ);
    FloatingPanel* panel = open(model);
    SimPanel& p = *body(panel);
    SimOrdersCard* orders = p.ordersCard();
    SimFillsCard* fills = p.fillsCard();
    settle();
    // The empty state comes first, so the later checks show the header, button and labels really
    // change.
    EXPECT_EQ(orders->header()->text(), QStringLiteral("WORKING (0)"));
    EXPECT_FALSE(orders->cancelAll()->isVisible());
    EXPECT_TRUE(orders->noneLabel()->isVisible());
    EXPECT_TRUE(fills->noneLabel()->isVisible());

    // A bracketed entry on NQ, a stop on ES and a stop-limit on CL.
    sim_->onQuote(NQ, 21000, 21000.25);
    // Fills at the ask of 21,000.25 and leaves two working legs: a stop-loss 40 ticks below, at
    // 20,990.25, and a take-profit 80 ticks above, at 21,020.25.
    ASSERT_TRUE(sim_->submit(NQ, Side::buy, OrderType::market, 1, std::nullopt, std::nullopt,
                             SimEngine::BracketSpec{40, 80}));
    sim_->onQuote(ES, 6000, 6000.25);
    ASSERT_TRUE(sim_->submit(ES, Side::sell, OrderType::stop, 2, std::nullopt, 5990.0));
    sim_->onQuote(CL, 74.99, 75.00);
    // The limit price comes before the stop price in the call: limit 75.30, trigger 75.20.
    ASSERT_TRUE(sim_->submit(CL, Side::buy, OrderType::stopLimit, 3, 75.30, 75.20));
    settle();
    // Two bracket legs, the ES stop and the CL stop-limit. The entry itself has filled and is no
    // longer working.
    EXPECT_EQ(orders->header()->text(), QStringLiteral("WORKING (4)"));
    EXPECT_TRUE(orders->cancelAll()->isVisible());
    ASSERT_EQ(orders->rows()->rows().size(), 4u);
    // Finds a row by root, and by tag where one is given, so the test does not depend on how the
    // list is sorted. An empty tag takes the root's first row, which is enough for ES and CL with
    // one order each.
    const auto rowOf = [&](const QString& sym, const QString& tag) -> std::size_t {
        for (std::size_t i = 0; i < orders->rows()->rows().size(); ++i) {
            const QStringList t = orders->rows()->texts(i);
            if (t[0] == sym && (tag.isEmpty() || t.contains(tag))) return i;
        }
        // Out of range on purpose, so the checks against 4 below fail cleanly instead of indexing
        // a wrong row.
        return 99;
    };
    const std::size_t sl = rowOf(NQ, QStringLiteral("SL"));
    const std::size_t tp = rowOf(NQ, QStringLiteral("TP"));
    ASSERT_LT(sl, 4u);
    ASSERT_LT(tp, 4u);
    // The text list ends with the tag; the cancel cross is an item of the row but not part of its
    // texts.
    EXPECT_EQ(orders->rows()->texts(sl),
              (QStringList{NQ, QStringLiteral("SELL"), QStringLiteral("1"), QStringLiteral("STOP"),
                           QStringLiteral("20,990.25"), QStringLiteral("SL")}));
    // Item 5 is the tag and item 1 the side. A stop-loss is red and a take-profit teal, the
    // colours also used for sell and buy.
    EXPECT_EQ(orders->rows()->rows()[sl].items[5].color, SimPanel::red());
    EXPECT_EQ(orders->rows()->rows()[tp].items[5].color, SimPanel::teal());
    EXPECT_EQ(orders->rows()->rows()[sl].items[1].color, SimPanel::red());
    // An order without a tag has five texts, with no empty one in the tag's place.
    EXPECT_EQ(orders->rows()->texts(rowOf(ES, {})),
              (QStringList{ES, QStringLiteral("SELL"), QStringLiteral("2"), QStringLiteral("STOP"),
                           QStringLiteral("5,990.00")}));
    // A stop-limit shows its limit of 75.30, not its trigger of 75.20.
    EXPECT_EQ(orders->rows()->texts(rowOf(CL, {})),
              (QStringList{CL, QStringLiteral("BUY"), QStringLiteral("3"), QStringLiteral("STOPLIMIT"),
                           QStringLiteral("75.30")}));
    EXPECT_EQ(orders->rows()->rows()[rowOf(CL, {})].items[1].color, SimPanel::teal());

    // The cross of the stop-loss row cancels it alone; the take-profit stays.
    const SimRow& slRow = orders->rows()->rows()[sl];
    // The rows are painted on one canvas, so there is no button to click and the cross is hit by
    // position. The point is taken before the click because cancelling replaces the rows that
    // `slRow` refers to.
    const QPoint cross = orders->rows()->itemRect(sl, slRow.items.size() - 1).center().toPoint();
    QTest::mouseClick(orders->rows(), Qt::LeftButton, {}, cross);
    settle();
    // Cancelling one leg by hand must not take its partner along, so the count falls by one, from
    // 4 to 3.
    EXPECT_FALSE(tagged(*sim_, NQ, SimEngine::kStopLossTag));
    EXPECT_TRUE(tagged(*sim_, NQ, SimEngine::kTakeProfitTag));
    EXPECT_EQ(orders->header()->text(), QStringLiteral("WORKING (3)"));

    // CANCEL ALL empties the list and leaves the position open.
    click(orders->cancelAll());
    settle();
    EXPECT_TRUE(sim_->orders().isEmpty());
    EXPECT_EQ(orders->header()->text(), QStringLiteral("WORKING (0)"));
    EXPECT_FALSE(orders->cancelAll()->isVisible());
    // Cancelling works on orders alone; the position from the filled entry remains.
    EXPECT_EQ(sim_->positions().value(NQ).qty, 1);

    // 41 fills: the 12 newest are listed, newest first.
    for (int i = 0; i < 40; ++i) {
        // One second apart, so the fills have different times and the order of the list can be
        // told from its text.
        clock += 1;
        sim_->onQuote(NQ, 21000 + i, 21000.25 + i);
        // Starts with a sell that closes the open long, then alternates, so the position switches
        // between 0 and 1 and never grows.
        ASSERT_TRUE(sim_->submit(NQ, i % 2 == 0 ? Side::sell : Side::buy, OrderType::market, 1));
    }
    settle();
    // Forty here and the bracketed entry before them.
    ASSERT_EQ(sim_->fills().size(), 41);
    ASSERT_EQ(fills->rows()->rows().size(), 12u);
    EXPECT_FALSE(fills->noneLabel()->isVisible());
    for (std::size_t i = 0; i < 12; ++i) {
        // The engine's own list has the newest fill first, so the row index and the fill index are
        // the same.
        const SimEngine::Fill& f = sim_->fills()[qsizetype(i)];
        EXPECT_EQ(fills->rows()->texts(i),
                  (QStringList{SimPanel::hhmmss(f.ts), f.side == Side::buy ? QStringLiteral("BUY") : QStringLiteral("SELL"),
                               QStringLiteral("1 NQ"), QStringLiteral("@ ") + SimPanel::num(f.price)}));
    }
    // The clock counts Unix seconds while fills use seconds since 2001, so the offset comes off
    // before formatting.
    EXPECT_EQ(fills->rows()->texts(0)[0], SimPanel::hhmmss(clock - SimEngine::kEpochTo2001));
}

// Builds a closed NQ trade from its result instead of its prices, since the statistics read the
// profit and the fees. The closing time comes in Unix seconds and the opening time is counted back
// from it.
SimEngine::Trade trip(Side side, double pnl, double fees, double closedAtEpoch, double seconds,
                      const QString& tag = {}) {
    SimEngine::Trade t;
    t.id = QUuid::createUuid();
    t.sym = NQ;
    t.side = side;
    t.qty = 1;
    t.entry = 21000;
    // Uses 20 of profit per point whatever the side: a result of -80 puts the exit at 20,996.
    t.exit = 21000 + pnl / 20;
    t.pnl = pnl;
    t.fees = fees;
    t.closedAt = closedAtEpoch - SimEngine::kEpochTo2001;
    t.openedAt = t.closedAt - seconds;
    t.exitTag = tag;
    return t;
}

// One account history with what both cards should say about it. `today` asks the runner to click
// the performance card's picker before the check.
struct StatsCase {
    const char* name;
    QList<SimEngine::Trade> trades;  // newest first
    bool today = false;
    std::function<void(SimPerformanceCard&, SimHistoryCard&)> check;
};

TEST_F(SimPanelTest, PerformanceAndHistory) {
    const double now = clock;
    const double yesterday = now - 86400;
    QList<SimEngine::Trade> forty;
    // The gross results repeat -50, -25, 0, 25, 50 and cancel out over each five, so forty trades
    // leave just their fees: a net of -200.
    for (int i = 0; i < 40; ++i) forty.append(trip(i % 2 ? Side::buy : Side::sell, (i % 5 - 2) * 25.0, 5, now - 60 * i, 30));
    double fortyNet = 0;
    for (const SimEngine::Trade& t : forty) fortyNet += t.pnl - t.fees;
    // Metrics are addressed by position in the grid, so moving a cell on the card means
    // renumbering the checks below.
    const auto value = [](SimPerformanceCard& c, int i) { return c.metricValue(i)->text(); };
    // Reads the colour from the label's palette, so no pixels need to be compared.
    const auto colour = [](SimPerformanceCard& c, int i) {
        return c.metricValue(i)->palette().color(QPalette::WindowText);
    };

    const std::vector<StatsCase> cases = {
        {"none", {}, false,
         [](SimPerformanceCard& c, SimHistoryCard& h) {
             // Without trades the metrics are hidden as a block, and the history drops its win
             // rate and total instead of showing zeros.
             EXPECT_TRUE(c.noneLabel()->isVisible());
             EXPECT_FALSE(c.body()->isVisible());
             EXPECT_EQ(h.header()->text(), QStringLiteral("HISTORY (0)"));
             EXPECT_FALSE(h.winLabel()->isVisible());
             EXPECT_FALSE(h.totalLabel()->isVisible());
             EXPECT_TRUE(h.noneLabel()->isVisible());
         }},
        {"earlier days with Today", {trip(Side::buy, 100, 5, yesterday, 60)}, true,
         [](SimPerformanceCard& c, SimHistoryCard& h) {
             // The day filter belongs to the performance card alone. The trade from the day before
             // disappears there, while the history goes on listing it.
             EXPECT_TRUE(c.noneLabel()->isVisible());
             EXPECT_EQ(c.noneLabel()->text(), QStringLiteral("no closed trades yet"));
             EXPECT_EQ(h.header()->text(), QStringLiteral("HISTORY (1)"));
             EXPECT_EQ(h.rows()->rows().size(), 1u);
         }},
        {"one trade", {trip(Side::buy, 100, 5, now, 90)}, false,
         [&](SimPerformanceCard& c, SimHistoryCard&) {
             EXPECT_TRUE(c.body()->isVisible());
             // The curve has one point per trade, without an extra starting point at zero.
             EXPECT_EQ(c.curve()->points().size(), 1);
             EXPECT_EQ(value(c, 0), QStringLiteral("1"));
             // The trade lasted 90 seconds, which reads as two minutes and not as one.
             EXPECT_EQ(value(c, 11), QStringLiteral("2m"));
         }},
        {"only winners", {trip(Side::buy, 100, 5, now, 60), trip(Side::sell, 50, 5, now - 60, 60)}, false,
         [&](SimPerformanceCard& c, SimHistoryCard&) {
             // Without a losing trade there is nothing to divide by, so the ratio reads as
             // infinity and takes the colour of a gain.
             EXPECT_EQ(value(c, 2), QStringLiteral("∞"));
             EXPECT_EQ(colour(c, 2), SimPanel::teal());
             // A P&L that reads +0.00 is no loss, whatever cell shows it.
             EXPECT_EQ(value(c, 7), QStringLiteral("+0.00"));
             EXPECT_EQ(colour(c, 7), SimPanel::teal());
             EXPECT_EQ(value(c, 10), QStringLiteral("+0.00"));
             EXPECT_EQ(colour(c, 10), SimPanel::teal());
             // Cell 5 is an unsigned amount and keeps the red of a loss even at zero, unlike the
             // signed cells 7 and 10.
             EXPECT_EQ(value(c, 5), QStringLiteral("0.00"));
             EXPECT_EQ(colour(c, 5), SimPanel::red());
             EXPECT_EQ(value(c, 8), QStringLiteral("0.00"));
         }},
        {"two winners of three",
         {trip(Side::buy, 100, 5, now, 60), trip(Side::buy, -40, 5, now - 60, 60), trip(Side::sell, 60, 5, now - 120, 60)},
         false,
         [&](SimPerformanceCard& c, SimHistoryCard& h) {
             // Two of three is 66.67 percent. The performance card rounds it to 67 while the
             // history cuts it to 66, and both figures are meant to stay as they are.
             EXPECT_EQ(value(c, 1), QStringLiteral("67%"));
             EXPECT_EQ(colour(c, 1), SimPanel::teal());
             EXPECT_EQ(h.winLabel()->text(), QStringLiteral("66% win"));
             // Gross 100 - 40 + 60 = 120, less three fees of 5, gives 105.
             EXPECT_EQ(h.totalLabel()->text(), QStringLiteral("+105.00"));
             EXPECT_EQ(value(c, 3), QStringLiteral("+105.00"));
             // The average winner after fees: (95 + 55) / 2 = 75. The single loser is -40 - 5 =
             // -45 and so is both the average and the worst.
             EXPECT_EQ(value(c, 6), QStringLiteral("+75.00"));
             EXPECT_EQ(value(c, 7), QStringLiteral("-45.00"));
             EXPECT_EQ(colour(c, 7), SimPanel::red());
             EXPECT_EQ(value(c, 10), QStringLiteral("-45.00"));
             EXPECT_EQ(colour(c, 10), SimPanel::red());
         }},
        {"gross gain below fees", {trip(Side::buy, 3, 5, now, 60)}, false,
         [&](SimPerformanceCard& c, SimHistoryCard& h) {
             // A gross gain of 3 less a fee of 5 is a loss of 2. The performance card judges by
             // the net result and counts no winner, while the history judges by the gross one and
             // counts one.
             EXPECT_EQ(value(c, 1), QStringLiteral("0%"));
             EXPECT_EQ(colour(c, 1), SimPanel::red());
             EXPECT_EQ(h.winLabel()->text(), QStringLiteral("100% win"));
             const SimRow& row = h.rows()->rows()[0];
             // The figure at the end of the row is net, so it is red although the history counts
             // the trade as won.
             EXPECT_EQ(row.items.back().text, QStringLiteral("-2.00"));
             EXPECT_EQ(row.items.back().color, SimPanel::red());
             EXPECT_EQ(h.totalLabel()->palette().color(QPalette::WindowText), SimPanel::red());
         }},
        {"forty trades", forty, false,
         [&](SimPerformanceCard& c, SimHistoryCard& h) {
             // The header and the total cover the full history even though just 15 rows are
             // listed.
             EXPECT_EQ(h.header()->text(), QStringLiteral("HISTORY (40)"));
             EXPECT_EQ(h.totalLabel()->text(), SimPanel::signedMoney(fortyNet));
             EXPECT_EQ(h.rows()->rows().size(), 15u);
             EXPECT_EQ(value(c, 0), QStringLiteral("40"));
             // Unlike the list, the curve is not cut short.
             EXPECT_EQ(c.curve()->points().size(), 40);
         }},
        {"exits by tag",
         {trip(Side::sell, -80, 5, now, 60, SimEngine::kStopLossTag), trip(Side::buy, 200, 5, now - 60, 60, SimEngine::kTakeProfitTag),
          trip(Side::buy, 10, 5, now - 120, 60)},
         false,
         [&](SimPerformanceCard& c, SimHistoryCard& h) {
             // One exit of each kind. An empty tag counts as manual, and the fees are three times
             // 5.
             EXPECT_EQ(c.exitLabel(0)->text(), QStringLiteral("TP 1"));
             EXPECT_EQ(c.exitLabel(1)->text(), QStringLiteral("SL 1"));
             EXPECT_EQ(c.exitLabel(2)->text(), QStringLiteral("Manual 1"));
             EXPECT_EQ(c.exitLabel(3)->text(), QStringLiteral("Fees 15.00"));
             // Row 0 is the newest trade, the short that ended at its stop-loss, so its badge
             // reads S on red.
             const QStringList sl = h.rows()->texts(0);
             EXPECT_TRUE(sl.contains(QStringLiteral("SL")));
             EXPECT_EQ(sl[1], QStringLiteral("S"));
             EXPECT_EQ(h.rows()->rows()[0].items[1].fill, SimPanel::red());
             EXPECT_EQ(h.rows()->rows()[0].items[4].color, SimPanel::red());
             EXPECT_EQ(h.rows()->rows()[1].items[4].text, QStringLiteral("TP"));
             EXPECT_EQ(h.rows()->rows()[1].items[4].color, SimPanel::teal());
             // The tag has its own item only where there is one, so this row is a text shorter and
             // its item 4 is no longer a tag.
             EXPECT_EQ(h.rows()->texts(2).size(), 5);  // no tag
             // -80 at 20 a point is a move of -4 points from 21,000.
             EXPECT_EQ(sl[3], QStringLiteral("21,000.00 → 20,996.00"));
         }},
    };
    AppModel& model = chart(NQ);
    for (const StatsCase& c : cases) {
        SCOPED_TRACE(c.name);
        SimEngine::Snapshot s;
        s.trades = c.trades;
        // The engine starts with the trades already closed, so the cards are tested on a loaded
        // account and no orders need to be placed.
        seeded(s);
        FloatingPanel* panel = open(model);
        SimPanel& p = *body(panel);
        settle();
        if (c.today) {
            SimSegmentedPicker* picker = p.performanceCard()->picker();
            // The picker is a single widget that paints its segments, so the click aims at the
            // middle of the second one, Today.
            QTest::mouseClick(picker, Qt::LeftButton, {}, picker->segmentRect(1).center());
            settle();
            EXPECT_TRUE(p.performanceCard()->perfToday());
        }
        c.check(*p.performanceCard(), *p.historyCard());
        delete panel;
    }
}

TEST(EquityCurvePixels, ZeroLineAndLineColour) {
    struct Case {
        const char* name;
        QList<double> points;
        int zeroY;  // the zero line's pixel row
        bool teal;
    };
    constexpr int W = 204;
    constexpr int H = 56;
    // The range always takes in zero. With a margin of 4 pixels, gains put zero on the bottom
    // margin, losses on the top one, and 20 against -20 in the middle. The colour follows the last
    // value, so the curve ending at -5 is red though it rose at the end.
    for (const Case& c : {Case{"above", {10, 20, 30}, H - 4, true}, Case{"below", {-10, -30, -5}, 4, false},
                          Case{"crossing", {20, -20}, H / 2, false}}) {
        SCOPED_TRACE(c.name);
        EquityCurve curve;
        curve.resize(W, H);
        curve.setPoints(c.points);
        QImage img(W, H, QImage::Format_RGB32);
        img.fill(Qt::black);
        // Leaves out the widget's background, so what shows under the band is the colour the image
        // was filled with.
        curve.render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
        img.save(QStringLiteral(VELMORA_TEST_OUTPUT_DIR "/equity-curve-") + QString::fromLatin1(c.name) +
                 QStringLiteral(".png"));
        // The zero line (white 0.25 on the dark band) on its row: a line at
        // a whole coordinate shares its light between the rows either side.
        const auto grey = [&](int y) {
            // Only pixels with equal red and green count, which keeps the coloured curve out of
            // the measurement where it crosses the row.
            int m = 0;
            for (int x = 10; x < W - 10; ++x)
                if (qRed(img.pixel(x, y)) == qGreen(img.pixel(x, y))) m = std::max(m, qRed(img.pixel(x, y)));
            return m;
        };
        // Adding the two rows gets back the full strength of the line, however the smoothing
        // shared it out; 64 would be the whole of grey 0.25.
        EXPECT_GE(grey(c.zeroY - 1) + grey(c.zeroY), 55) << c.zeroY;
        // Looks 12 rows away, upwards from the bottom line and downwards otherwise, to stay inside
        // the image. That row must be dark, so the brightness above comes from a line and not from
        // a lighter band.
        EXPECT_LT(grey(c.zeroY > H / 2 ? c.zeroY - 12 : c.zeroY + 12), 10);
        // The curve's colour near its last point.
        const int lastY = int(EquityCurve::yOf(c.points, c.points.back(), H));
        QColor got;
        // Smoothing blends the curve with the band, so the most strongly coloured of up to seven
        // pixels is taken as its colour. The range is clipped because a last point on the margin
        // lies close to the edge.
        for (int y = std::max(0, lastY - 3); y <= std::min(H - 1, lastY + 3); ++y) {
            const QColor px = img.pixelColor(W - 6, y);
            if (std::abs(px.red() - px.green()) > std::abs(got.red() - got.green())) got = px;
        }
        const QColor want = c.teal ? SimPanel::teal() : SimPanel::red();
        EXPECT_TRUE(near(got, want, 60)) << got.name().toStdString();
        // The tolerance of 60 is wide, so the sign of green against red is checked as well.
        EXPECT_EQ(got.green() > got.red(), c.teal);
    }
    // Fewer than two points: only the band.
    EquityCurve one;
    one.resize(W, H);
    one.setPoints({50});
    QImage img(W, H, QImage::Format_RGB32);
    // A white ground makes the band visible: black at 0.35 over it leaves a grey of 0.65.
    img.fill(Qt::white);
    one.render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
    EXPECT_TRUE(near(img.pixelColor(W / 2, H / 2), Color::grey(0.65), 3)) << img.pixelColor(W / 2, H / 2).name().toStdString();
}

// The zero line is the grey of level 0.25, opaque: over a mid-grey card it
// reads as that grey, where white at 25 % would read far lighter.
TEST(EquityCurvePixels, ZeroLineIsAGreyLevel) {
    constexpr int W = 204;
    constexpr int H = 56;
    EquityCurve curve;
    curve.resize(W, H);
    curve.setPoints({10, 20, 30});  // zero along the bottom margin, row H - 4
    QImage img(W, H, QImage::Format_RGB32);
    img.fill(QColor(128, 128, 128));
    curve.render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
    // Row 40 at mid-width is plain band. The middle point, 20 of 30, puts the curve at row 20
    // there, and the zero line lies at row 52.
    const int band = qRed(img.pixel(W / 2, 40));
    EXPECT_NEAR(band, 83, 2);  // black 0.35 over 128
    // A line on a whole coordinate covers the rows either side by half.
    const int a = qRed(img.pixel(W / 2, H - 5));
    const int b = qRed(img.pixel(W / 2, H - 4));
    // Each row is half band and half line, about (83 + 64) / 2, so the two add up to the band plus
    // 64.
    EXPECT_NEAR(a + b, band + 64, 6);   // grey 0.25 is 64
    // White at 25 percent over a band of 83 would give 126, and the rows would add up to about
    // 209. The limit of 189 lies between the two readings.
    EXPECT_LT(a + b, band + 126 - 20);  // white at 25 % over the band: 126
}

TEST(SimRowCanvasLayout, SpacerPushesTheTailRightAndTooWideRowsGiveUpTheirWidestText) {
    SimRowCanvas canvas;
    const QFont f = Font::saira(13);
    SimRow row;
    row.spacing = 7;
    // Two texts, a spacer and a figure, the shape of a history row. The prices are the widest
    // text, so they are the ones to give way.
    row.items = {SimRowItem::label(QStringLiteral("09:31–09:45"), f, Qt::gray),
                 SimRowItem::label(QStringLiteral("21,000.00 → 21,010.25"), f, Qt::gray), SimRowItem::spacer(),
                 SimRowItem::label(QStringLiteral("+200.00"), f, Qt::green)};
    // The same row twice, so the rectangles of the second one also show the offset from row to
    // row.
    canvas.setRows({row, row}, {});
    canvas.setRowSpacing(7);
    const QFontMetricsF fm(f);
    // Two text heights and one gap between them, rounded up so the last row is not cut.
    EXPECT_EQ(canvas.heightForWidth(300), int(std::ceil(2 * fm.height() + 7)));
    // Room for the two outer texts in full, three gaps of 7 and 40 pixels more, which is too
    // little for the prices.
    const double tight = fm.horizontalAdvance(row.items[0].text) + fm.horizontalAdvance(row.items[3].text) + 21 + 40;
    for (const int width : {600, int(tight)}) {
        SCOPED_TRACE(width);
        canvas.resize(width, canvas.heightForWidth(width));
        const QRectF tail = canvas.itemRect(1, 3);
        const QRectF prices = canvas.itemRect(1, 1);
        const QRectF first = canvas.itemRect(1, 0);
        // The figure after the spacer ends at the right edge, on the second row.
        EXPECT_NEAR(tail.right(), width, 0.5);
        EXPECT_GT(tail.top(), fm.height());
        // The first text keeps its full width at both sizes; the shortage falls on the widest text
        // alone.
        EXPECT_NEAR(first.width(), fm.horizontalAdvance(QStringLiteral("09:31–09:45")), 0.5);
        if (width == 600) EXPECT_NEAR(prices.width(), fm.horizontalAdvance(row.items[1].text), 0.5);
        else EXPECT_LT(prices.width(), fm.horizontalAdvance(row.items[1].text));
        // Even when shortened, the prices stay a full gap clear of the figure.
        EXPECT_LE(prices.right() + 7, tail.left() + 0.5);
    }
}

// Paint events and the area they cover, and show, hide and move events,
// per watched widget.
struct Watch : QObject {
    // Counts are read with `[]`, so a widget that had no such event reads as 0.
    std::map<QObject*, int> paints, shows, hides, moves;
    std::map<QObject*, QRegion> painted;
    void watch(QWidget* w) { w->installEventFilter(this); }
    void clear() {
        paints.clear();
        shows.clear();
        hides.clear();
        moves.clear();
        painted.clear();
    }
    bool eventFilter(QObject* o, QEvent* e) override {
        switch (e->type()) {
        case QEvent::Paint:
            ++paints[o];
            // Adds up the areas of separate paints, so the bounding box covers the whole time
            // since the last clear.
            painted[o] += static_cast<QPaintEvent*>(e)->region();
            break;
        case QEvent::Show: ++shows[o]; break;
        case QEvent::Hide: ++hides[o]; break;
        case QEvent::Move: ++moves[o]; break;
        default: break;
        }
        // Lets the event through; returning true would swallow it, and the widget would no longer
        // paint or move.
        return false;
    }
};

TEST(SimRowCanvasRepaint, SameRowsPaintNothingAndAChangedRowOnlyItsBand) {
    const QFont f = Font::saira(13);
    // Five rows in which just the last text of the third can differ, so two calls compare equal or
    // differ in one place.
    const auto rows = [&](const QString& third) {
        std::vector<SimRow> out;
        for (int i = 0; i < 5; ++i) {
            SimRow row;
            row.items = {SimRowItem::label(QStringLiteral("row %1").arg(i), f, Qt::gray), SimRowItem::spacer(),
                         SimRowItem::label(i == 2 ? third : QStringLiteral("+1.00"), f, Qt::green)};
            out.push_back(row);
        }
        return out;
    };
    SimRowCanvas canvas;
    canvas.setRows(rows(QStringLiteral("+1.00")), {});
    canvas.resize(300, canvas.heightForWidth(300));
    canvas.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&canvas));
    // Lets the paints that follow the first showing finish before the counting starts.
    QTest::qWait(50);
    Watch seen;
    seen.watch(&canvas);

    canvas.setRows(rows(QStringLiteral("+1.00")), {});
    QTest::qWait(50);
    // Rows with equal content are newly built objects here, so the canvas has to compare what they
    // hold.
    EXPECT_EQ(seen.paints[&canvas], 0);

    canvas.setRows(rows(QStringLiteral("-2.50")), {});
    QTest::qWait(50);
    // A single paint, confined to the third row. The text height stands in for the row's band,
    // with a pixel of allowance above and below.
    EXPECT_EQ(seen.paints[&canvas], 1);
    const QRect band = canvas.itemRect(2, 0).toAlignedRect().adjusted(0, -1, 0, 1);
    const QRect paintedRect = seen.painted[&canvas].boundingRect();
    EXPECT_GE(paintedRect.top(), band.top() - 1);
    EXPECT_LE(paintedRect.bottom(), band.bottom() + 1);
    EXPECT_EQ(canvas.texts(2).back(), QStringLiteral("-2.50"));

    // A row more: everything under the first row may move, all is repainted.
    seen.clear();
    std::vector<SimRow> more = rows(QStringLiteral("-2.50"));
    // The copy goes in at the top, so the five known rows each slide down by one.
    more.insert(more.begin(), more.back());
    canvas.setRows(more, {});
    canvas.resize(300, canvas.heightForWidth(300));
    QTest::qWait(50);
    EXPECT_GE(seen.paints[&canvas], 1);
    EXPECT_EQ(seen.painted[&canvas].boundingRect(), canvas.rect());
    // Rows kept from before, now one lower, sit where freshly measured
    // rows would.
    SimRowCanvas fresh;
    // Never shown and laid out from nothing, so a position the first canvas carried over from its
    // old layout would differ from it.
    fresh.setRows(more, {});
    fresh.resize(300, fresh.heightForWidth(300));
    ASSERT_EQ(canvas.rows().size(), 6u);
    for (std::size_t r = 0; r < 6; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(canvas.texts(r), fresh.texts(r));
        for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(canvas.itemRect(r, i), fresh.itemRect(r, i));
    }
}

TEST_F(SimPanelTest, AFillThatResizesAPositionLeavesTheRowsAndTheCardsBelowInPlace) {
    // Tall enough for the cards under the positions to be on screen too; a hidden widget gets no
    // paint events and would pass the check without being tested.
    container_->resize(520, 1400);
    AppModel& model = chart(NQ);
    SimEngine& e = seeded(seedSnapshot(SeedSize{2, 5, 20, 30}, clock));
    FloatingPanel* panel = open(model);
    SimPanel& p = *body(panel);
    // Prices close to the entries, which trigger none of the seeded orders, so the list of working
    // orders stays as it is.
    e.onQuote(CL, 75.20, 75.21);
    e.onQuote(ES, 5998, 5998.25);
    // Gives the panel time to finish laying out and painting after the quotes, so that late events
    // are not counted against the fill.
    QTest::qWait(300);
    settle();
    ASSERT_EQ(p.positionsCard()->shownRows().size(), 2u);
    // These pointers are compared again further down: the card has to update its row widgets in
    // place, not rebuild them.
    QWidget* cl = p.positionsCard()->row(CL);
    QWidget* es = p.positionsCard()->row(ES);
    ASSERT_TRUE(cl && es);
    Watch seen;
    for (QWidget* w : {cl, es, static_cast<QWidget*>(p.ordersCard()), static_cast<QWidget*>(p.ordersCard()->rows())})
        seen.watch(w);

    // Long 2 CL becomes long 3: the same roots, one figure changes.
    ASSERT_TRUE(e.submit(CL, Side::buy, OrderType::market, 1));
    settle();
    QTest::qWait(50);
    EXPECT_EQ(e.positions().value(CL).qty, 3);
    EXPECT_TRUE(p.positionsCard()->button(CL, QStringLiteral("FLAT")) != nullptr);
    // Hiding, showing or moving a row would be visible as a flicker, even if it ended up in the
    // same place.
    for (QWidget* w : {cl, es}) {
        EXPECT_EQ(seen.hides[w], 0) << qPrintable(w->objectName());
        EXPECT_EQ(seen.shows[w], 0) << qPrintable(w->objectName());
        EXPECT_EQ(seen.moves[w], 0) << qPrintable(w->objectName());
    }
    // The working orders, unchanged and unmoved, are not painted again.
    EXPECT_EQ(seen.moves[p.ordersCard()], 0);
    EXPECT_EQ(seen.paints[p.ordersCard()->rows()], 0);

    // Going flat takes the row away; the other stays.
    ASSERT_TRUE(e.submit(ES, Side::buy, OrderType::market, 1));
    settle();
    QTest::qWait(50);
    EXPECT_EQ(p.positionsCard()->row(ES), nullptr);
    // The same widget as before, not a new one for the same root.
    EXPECT_EQ(p.positionsCard()->row(CL), cl);
    EXPECT_TRUE(cl->isVisible());
}

TEST_F(SimPanelTest, StatisticsOnlyWhenTradesChange) {
    AppModel& model = chart(NQ);
    SimEngine& e = seeded(seedSnapshot(SeedSize{2, 5, 20, 30}, clock));
    FloatingPanel* panel = open(model);
    SimPanel& p = *body(panel);
    settle();
    // The card counts how often it has worked out its statistics; the checks below compare with
    // this starting count.
    const int before = p.performanceCard()->computations();
    // The shared ticker drives the panel once a second. Waiting for a real beat shows that a tick
    // alone makes the card compute nothing.
    QSignalSpy beats(&SimSecondTicker::shared(), &SimSecondTicker::second);
    ASSERT_TRUE(beats.wait(2000));
    settle();
    EXPECT_EQ(p.performanceCard()->computations(), before);
    // An order that opens a position closes no trip.
    market(e, NQ, Side::buy, 1, 21000, 21000.25);
    settle();
    EXPECT_EQ(p.performanceCard()->computations(), before);
    // The seeded CL and ES and the new NQ: the positions card did follow the order, even though
    // the statistics stood still.
    EXPECT_EQ(p.positionsCard()->shownRows().size(), 3u);
    // Selling 2 closes the seeded long in one round trip, so there is exactly one more computation
    // and one trade on top of the 30.
    market(e, CL, Side::sell, 2, 75.5, 75.51);
    settle();
    EXPECT_EQ(p.performanceCard()->computations(), before + 1);
    EXPECT_EQ(p.historyCard()->header()->text(), QStringLiteral("HISTORY (31)"));
}

TEST_F(SimPanelTest, ScreenshotOfTheWholeAccount) {
    container_->resize(520, 1400);
    AppModel& model = chart(NQ);
    SimEngine& e = seeded(seedSnapshot(SeedSize{2, 5, 20, 30}, clock));
    // Quotes and trades are set before the panel opens, so its first picture already shows profit
    // and loss on both positions.
    e.onQuote(CL, 75.20, 75.21);
    e.onTrade(CL, 75.20);
    e.onQuote(ES, 5998, 5998.25);
    e.onTrade(ES, 5998);
    FloatingPanel* panel = open(model);
    SimPanel& p = *body(panel);
    // Longer than a second, so the ticker has beaten at least once before the picture is taken.
    QTest::qWait(1500);
    const QImage img = shoot(QStringLiteral("sim-panel-account"));
    EXPECT_EQ(p.positionsCard()->header()->text(), QStringLiteral("POSITIONS (2)"));
    EXPECT_EQ(p.ordersCard()->header()->text(), QStringLiteral("WORKING (5)"));
    // The seed has 20 fills, and the card stops at 12.
    EXPECT_EQ(p.fillsCard()->rows()->rows().size(), 12u);
    EXPECT_EQ(p.historyCard()->header()->text(), QStringLiteral("HISTORY (30)"));
    // FLAT on red, the L and S badges in their colours.
    SimPillButton* flat = p.positionsCard()->button(CL, QStringLiteral("FLAT"));
    ASSERT_NE(flat, nullptr);
    // Two pixels in from the left edge at mid-height lies on the button's fill, clear of its text.
    EXPECT_TRUE(near(img.pixelColor(inContainer(flat, {2, flat->height() / 2})), SimPanel::red(), 12));
    SimRowCanvas* history = p.historyCard()->rows();
    // Three rows are enough for both badges: the first two seeded trades are long and the third is
    // short.
    for (std::size_t r = 0; r < 3; ++r) {
        const QRectF badge = history->itemRect(r, 1);
        const QColor want = history->rows()[r].items[1].fill.value();
        // Just inside the corner, so the badge's letter does not disturb the colour. The canvas
        // position is mapped to the container, which is what the picture shows.
        EXPECT_TRUE(near(img.pixelColor(inContainer(history, badge.topLeft().toPoint() + QPoint(2, 2))), want, 12));
    }
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora::test
