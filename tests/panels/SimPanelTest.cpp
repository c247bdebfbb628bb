// The simulator panel's texts, frame, order ticket and market-hours gate in
// real windows, with clicks on the real buttons and a real engine.

#include "SimPanelTestSupport.h"
#include "panels/SimAccountBar.h"
#include "panels/SimPnLText.h"
#include "panels/SimTicket.h"
#include "shell/Fonts.h"
#include "shell/SimSecondTicker.h"
#include "shell/TweenNumber.h"

#include <QFontMetricsF>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>

#include <climits>
#include <map>

namespace velmora::test {
namespace {
namespace VELMORA_UNITY_ID {

using Side = SimEngine::Side;
using OrderType = SimEngine::OrderType;

// These checks call static text functions with tables of values, so they need no fixture, window
// or engine. Each expectation prints its input, which tells a failing row from the others.
TEST(SimPanelTexts, MoneyDurationsAndLiveFigures) {
    struct Num {
        double v;
        const char* text;
    };
    // Negative zero must lose its sign. 0.125 and 21345.125 are exact in binary, so they are true
    // ties at two decimals, and the expected texts take the even digit: 0.12, not 0.13.
    for (const Num& c : {Num{50000, "50,000.00"}, Num{-62.5, "-62.50"}, Num{0, "0.00"}, Num{-0.0, "0.00"},
                         Num{-0.5, "-0.50"}, Num{1e6, "1,000,000.00"}, Num{0.125, "0.12"},
                         Num{21345.125, "21,345.12"}})
        EXPECT_EQ(SimPanel::num(c.v), QString::fromUtf8(c.text)) << c.v;

    // The unit is picked from the unrounded seconds and the number is rounded afterwards. That is
    // why 59.6 reads "60s" and not "1m", and 3599, which is 59.98 minutes, reads "60m" and not
    // "1.0h".
    for (const Num& c : {Num{42, "42s"}, Num{59.4, "59s"}, Num{59.6, "60s"}, Num{60, "1m"}, Num{125, "2m"},
                         Num{3599, "60m"}, Num{3600, "1.0h"}, Num{5400, "1.5h"}})
        EXPECT_EQ(SimPanel::dur(c.v), QString::fromUtf8(c.text)) << c.v;

    // Account money and the signed form; a value that rounds to zero is
    // never "+-0.00".
    EXPECT_EQ(SimPanel::money(50000), QStringLiteral("$50,000.00"));
    // The minus sign stands behind the dollar sign, because the symbol is put before the finished
    // number text.
    EXPECT_EQ(SimPanel::money(-1250), QStringLiteral("$-1,250.00"));
    struct Signed {
        double v;
        const char* text;
        bool teal;
    };
    // Text and colour must both follow the rounded value. -0.001 rounds to zero and so counts as a
    // gain, with plus and teal, while -0.01 is the first loss that still shows.
    for (const Signed& c : {Signed{0, "+0.00", true}, Signed{125, "+125.00", true},
                            Signed{-62.5, "-62.50", false}, Signed{-0.001, "+0.00", true},
                            Signed{-0.0, "+0.00", true}, Signed{-0.01, "-0.01", false}}) {
        EXPECT_EQ(SimPanel::signedMoney(c.v), QString::fromUtf8(c.text)) << c.v;
        EXPECT_EQ(SimPanel::signColor(c.v), c.teal ? SimPanel::teal() : SimPanel::red()) << c.v;
    }

    // Live P&L in whole tick values: NQ is worth 5 a tick, an unknown root
    // counts 5, ES 12.5.
    struct Live {
        const char* sym;
        double v;
        const char* text;
        bool teal;
    };
    // The value is divided by the tick value, rounded to whole ticks and multiplied back. For NQ
    // 7.4 / 5 = 1.48 gives 1 tick or 5.00, and 7.5 / 5 = 1.5 gives 2 ticks or 10.00. -2.4 is less
    // than half a tick, so it becomes zero and takes the plus and the teal. For ES 7.4 / 12.5 =
    // 0.59 rounds up to one tick.
    for (const Live& c : {Live{"NQ", 7.4, "+5.00", true}, Live{"NQ", 7.5, "+10.00", true},
                          Live{"NQ", -7.5, "-10.00", false}, Live{"NQ", -2.4, "+0.00", true},
                          Live{"ZZ", 7.4, "+5.00", true}, Live{"ZZ", 7.5, "+10.00", true},
                          Live{"ZZ", -7.5, "-10.00", false}, Live{"ZZ", -2.4, "+0.00", true},
                          Live{"ES", 7.4, "+12.50", true}}) {
        const QString sym = QString::fromUtf8(c.sym);
        EXPECT_EQ(SimPnLText::format(sym, c.v), QString::fromUtf8(c.text)) << c.sym << " " << c.v;
        EXPECT_EQ(SimPnLText::color(sym, c.v), c.teal ? SimPanel::teal() : SimPanel::red())
            << c.sym << " " << c.v;
    }

    // Clock texts of engine dates are local times.
    const QDateTime local(QDate(2026, 12, 14), QTime(9, 31, 7));
    // Qt counts seconds from 1970 and the engine from a later epoch, so the offset is taken off.
    // The date is built from a local wall time, and the same wall time is expected back, so the
    // check does not depend on the machine's time zone.
    const SimEngine::Date d = double(local.toSecsSinceEpoch()) - SimEngine::kEpochTo2001;
    EXPECT_EQ(SimPanel::hhmm(d), QStringLiteral("09:31"));
    EXPECT_EQ(SimPanel::hhmmss(d), QStringLiteral("09:31:07"));
}

TEST(SimPanelTexts, PriceTextsAndTicks) {
    struct Price {
        const char* text;
        std::optional<double> price;
    };
    // A comma is read as the decimal separator, so a text with both comma and point is refused
    // rather than guessed at. Surrounding blanks, hex, half an exponent and values that are not
    // finite, such as 1e999, give no price. A sign is allowed, so refusing negative prices is not
    // this function's job.
    for (const Price& c : {Price{"71,25", 71.25}, Price{"21345.25", 21345.25}, Price{"-1e2", -100.0},
                           Price{"+5", 5.0}, Price{".5", 0.5}, Price{"5.", 5.0},
                           Price{"1,071.25", std::nullopt}, Price{"", std::nullopt},
                           Price{" 5", std::nullopt}, Price{"5 ", std::nullopt}, Price{"inf", std::nullopt},
                           Price{"nan", std::nullopt}, Price{"0x10", std::nullopt},
                           Price{"1e999", std::nullopt}, Price{"1e", std::nullopt}, Price{"-", std::nullopt}})
        EXPECT_EQ(SimPanel::readPrice(QString::fromUtf8(c.text)), c.price) << c.text;

    struct Ticks {
        int distance;
        bool useTicks;
        double tick;
        int ticks;
    };
    // A distance in points is divided by the tick size: 10 / 0.25 = 40. Halves go away from zero,
    // so 5 / 2.0 = 2.5 becomes 3 and -5 becomes -3. A tick size of 0 returns the distance as it is
    // instead of dividing by it. INT_MAX / 0.01 would not fit an int, so the result is held within
    // plus or minus 1,000,000,000.
    for (const Ticks& c : {Ticks{10, false, 0.25, 40}, Ticks{1, false, 0.01, 100}, Ticks{40, true, 0.25, 40},
                           Ticks{7, false, 0.0, 7}, Ticks{5, false, 2.0, 3}, Ticks{-5, false, 2.0, -3},
                           Ticks{INT_MAX, false, 0.01, 1'000'000'000},
                           Ticks{INT_MIN, false, 0.01, -1'000'000'000}})
        EXPECT_EQ(SimPanel::toTicks(c.distance, c.useTicks, c.tick), c.ticks) << c.distance << " " << c.tick;
}

TEST_F(SimPanelTest, FrameTitleAndFuturesOnlyText) {
    AppModel& model = chart(QStringLiteral("AAPL"));
    // The flag is raised here so that the last check of the test has a true value to see cleared
    // by the close button.
    model.setSimPanelOpen(true);
    FloatingPanel* panel = open(model);
    const FloatingPanel::Options& o = panel->options();
    EXPECT_DOUBLE_EQ(o.bgOpacity, 0.72);
    EXPECT_EQ(o.id, QStringLiteral("sim"));
    EXPECT_EQ(o.defaultSize, QSizeF(360, 560));
    EXPECT_EQ(o.minSize, QSizeF(320, 380));
    EXPECT_TRUE(o.autoFit);
    // A stock chart: the title ends in two dashes, only the text follows.
    EXPECT_EQ(o.title, QStringLiteral("Trade Simulator — —"));
    SimPanel* sim = body(panel);
    settle();
    EXPECT_TRUE(sim->accountBar()->isVisible());
    EXPECT_TRUE(sim->futuresOnlyLabel()->isVisible());
    EXPECT_EQ(sim->futuresOnlyLabel()->text(), SimPanel::kFuturesOnly);
    EXPECT_FALSE(sim->ticketView()->isVisible());
    EXPECT_FALSE(sim->closedBox()->isVisible());
    // This is the beat a panel gets when its options are left alone. MarketHoursGate shortens it
    // through the options to avoid a wait of half a minute.
    EXPECT_EQ(sim->gateRecheckMs(), 30000);
    shoot(QStringLiteral("sim-panel-stock"));

    // The chart switches to a root: title and sections follow the same panel.
    model.switchSymbol(QStringLiteral("NQ"));
    settle();
    EXPECT_EQ(panel->options().title, QStringLiteral("Trade Simulator — NQ"));
    EXPECT_FALSE(sim->futuresOnlyLabel()->isVisible());
    EXPECT_TRUE(sim->ticketView()->isVisible());

    // The close button clears the model's flag.
    click(panel->closeButton());
    EXPECT_FALSE(model.simPanelOpen());
}

// One row: a starting account, what is done on the ticket, what the engine
// must hold afterwards.
struct OrderCase {
    const char* name;
    int longQty;  // position opened first (0: none)
    // Runs on the ticket of a freshly opened panel. Expectations about what the ticket itself
    // shows belong here, since the check below receives only the engine.
    std::function<void(SimTicket&)> act;
    // Runs after the window has settled and before the panel is deleted.
    std::function<void(const SimEngine&)> check;
};

TEST_F(SimPanelTest, OrdersFromTheTicketButtons) {
    // Types key by key so that the text takes the field's normal input path, including any
    // validator, which setText would bypass. The field is cleared first because it may already
    // hold a default. The case lambdas hold this helper by reference, so it must be declared in
    // the same scope and before them.
    const auto fieldText = [](QLineEdit* e, const QString& text) {
        e->clear();
        QTest::keyClicks(e, text);
    };
    // Returns a default order when there is none, since back() on an empty list is undefined.
    const auto lastOrder = [](const SimEngine& e) { return e.orders().isEmpty() ? SimEngine::Order{} : e.orders().back(); };
    const std::vector<OrderCase> cases = {
        {"buy market with the position adds the ticket quantity", 2,
         [](SimTicket& t) { click(t.button(QStringLiteral("BUY MKT"))); },
         [](const SimEngine& e) {
             EXPECT_EQ(e.positions().value(QStringLiteral("NQ")).qty, 3);
             // The newest fill stands at the front: the opening fill of 2 came first, and the one
             // read here is the ticket's 1.
             EXPECT_EQ(e.fills().front().qty, 1);
         }},
        {"sell market against a long reverses to the ticket quantity", 2,
         [](SimTicket& t) { click(t.button(QStringLiteral("SELL MKT"))); },
         [](const SimEngine& e) {
             EXPECT_EQ(e.positions().value(QStringLiteral("NQ")).qty, -1);
             // The market button adds the open position to the ticket quantity when it turns the
             // side: 2 to close the long plus 1 to open the short makes 3, and leaves -1.
             EXPECT_EQ(e.fills().front().qty, 3);
             EXPECT_DOUBLE_EQ(e.fills().front().price, 21000.0);  // the bid
         }},
        {"sell limit against a long sends the ticket quantity", 2,
         [&](SimTicket& t) {
             fieldText(t.limitField(), QStringLiteral("21050"));
             click(t.button(QStringLiteral("SELL LMT")));
         },
         [&](const SimEngine& e) {
             const SimEngine::Order o = lastOrder(e);
             EXPECT_EQ(o.type, OrderType::limit);
             // Unlike the market button, a limit order does not add the open position to its size.
             // At 21050 it lies above the bid of 21000, so it rests and the long of 2 is
             // untouched.
             EXPECT_EQ(o.qty, 1);
             EXPECT_EQ(o.limitPrice, 21050.0);
             EXPECT_EQ(e.positions().value(QStringLiteral("NQ")).qty, 2);
         }},
        {"a buy limit above the ask fills at the ask", 0,
         [&](SimTicket& t) {
             // The comma makes this 21001.5, which is above the ask of 21000.25. The order can
             // fill at once, and it must get the better price, the ask, not its own limit.
             fieldText(t.limitField(), QStringLiteral("21001,5"));
             click(t.button(QStringLiteral("BUY LMT")));
         },
         [](const SimEngine& e) {
             EXPECT_EQ(e.positions().value(QStringLiteral("NQ")).qty, 1);
             EXPECT_DOUBLE_EQ(e.fills().front().price, 21000.25);
         }},
        {"a mistyped sell limit far below the bid fills at the bid", 0,
         [&](SimTicket& t) {
             // A limit far from the market is still a valid order. The ticket shows no message and
             // sends it, and the fill price is protected by the bid, not by the typed number.
             fieldText(t.limitField(), QStringLiteral("2.1"));
             click(t.button(QStringLiteral("SELL LMT")));
             EXPECT_FALSE(t.statusLine()->isVisible());
         },
         [](const SimEngine& e) {
             EXPECT_EQ(e.positions().value(QStringLiteral("NQ")).qty, -1);
             EXPECT_DOUBLE_EQ(e.fills().front().price, 21000.0);
         }},
        {"a stop beyond the market stays working", 0,
         [&](SimTicket& t) {
             fieldText(t.stopField(), QStringLiteral("20990"));
             click(t.button(QStringLiteral("BUY STP")));
         },
         [&](const SimEngine& e) {
             // ASSERT returns from this lambda only, which is enough to keep the index below from
             // reading an empty list. The loop then goes on with the next case.
             ASSERT_EQ(e.orders().size(), 1);
             EXPECT_EQ(e.orders()[0].type, OrderType::stop);
             EXPECT_EQ(e.orders()[0].stopPrice, 20990.0);
             EXPECT_TRUE(e.fills().isEmpty());
         }},
        {"an unreadable price places nothing", 0,
         [&](SimTicket& t) {
             // With the comma as decimal separator this text has two separators, so it could mean
             // 1.071 or 1071.25. The button must then do nothing rather than choose one.
             fieldText(t.limitField(), QStringLiteral("1,071.25"));
             click(t.button(QStringLiteral("BUY LMT")));
             fieldText(t.stopField(), QStringLiteral("inf"));
             click(t.button(QStringLiteral("SELL STP")));
             click(t.button(QStringLiteral("BUY STP")));  // empty field
         },
         [](const SimEngine& e) {
             EXPECT_TRUE(e.orders().isEmpty());
             EXPECT_TRUE(e.fills().isEmpty());
         }},
        {"points on NQ make a bracket of 40 and 80 ticks", 0,
         [&](SimTicket& t) {
             // The unit is switched before the numbers are typed, so 10 and 20 are points. With a
             // tick of 0.25 they become 10 / 0.25 = 40 and 20 / 0.25 = 80 ticks.
             click(t.pointsBox());
             fieldText(t.slField(), QStringLiteral("10"));
             fieldText(t.tpField(), QStringLiteral("20"));
             click(t.button(QStringLiteral("BUY MKT")));
         },
         [](const SimEngine& e) {
             EXPECT_EQ(e.ticketBracket(), (SimEngine::BracketSpec{40, 80}));
             ASSERT_EQ(e.orders().size(), 2);
             for (const SimEngine::Order& o : e.orders()) {
                 // The legs are told apart by their tag, so the test does not depend on their
                 // order in the list. Both distances run from the fill price of 21000.25: the stop
                 // lies at 20990.25 and the target at 21020.25.
                 if (o.tag == SimEngine::kStopLossTag)
                     EXPECT_EQ(o.stopPrice, 21000.25 - 10);
                 else
                     EXPECT_EQ(o.limitPrice, 21000.25 + 20);
             }
         }},
        {"SL 0 refuses the order rather than leave the stop-loss out", 0,
         [&](SimTicket& t) {
             fieldText(t.slField(), QStringLiteral("0"));
             click(t.button(QStringLiteral("BUY MKT")));
             EXPECT_EQ(t.statusLine()->text(),
                       QStringLiteral("The stop-loss distance must be above 0: no order placed."));
         },
         [](const SimEngine& e) {
             // The zero does reach the engine's bracket. It is the press of the button that is
             // refused, so neither the entry nor a lone target leg may appear.
             EXPECT_EQ(e.ticketBracket(), (SimEngine::BracketSpec{0, 80}));
             EXPECT_TRUE(e.orders().isEmpty());
             EXPECT_TRUE(e.fills().isEmpty());
         }},
        {"bracket off places no legs", 0,
         [&](SimTicket& t) {
             click(t.bracketBox());
             EXPECT_FALSE(t.bracketRow()->isVisible());
             click(t.button(QStringLiteral("BUY MKT")));
         },
         [](const SimEngine& e) {
             // Off is an empty optional, not a bracket with zero distances, which the case above
             // shows to be refused. The panel has to overwrite the 40 and 80 that the loop set
             // beforehand.
             EXPECT_FALSE(e.ticketBracket().has_value());
             EXPECT_TRUE(e.orders().isEmpty());
             EXPECT_EQ(e.positions().value(QStringLiteral("NQ")).qty, 1);
         }},
        {"unticking a unit keeps it", 0,
         [&](SimTicket& t) {
             // Ticks and points work as a pair in which one stays chosen. A click on the ticked
             // box must not leave the distances without a unit.
             click(t.ticksBox());
             EXPECT_TRUE(t.ticksBox()->isChecked());
             EXPECT_FALSE(t.pointsBox()->isChecked());
             EXPECT_TRUE(t.values().useTicks);
         },
         [](const SimEngine& e) {
             EXPECT_EQ(e.ticketBracket(), (SimEngine::BracketSpec{40, 80}));
         }},
        {"a distance that does not fit is not taken", 0,
         [&](SimTicket& t) {
             fieldText(t.slField(), QStringLiteral("99999999999"));
             // The longest prefix the field took while typing.
             EXPECT_EQ(t.values().slTicks, SimPanel::kMaxDistance);
         },
         [](const SimEngine& e) {
             // The unit is ticks here, so the limit reaches the engine without conversion.
             EXPECT_EQ(e.ticketBracket(), (SimEngine::BracketSpec{SimPanel::kMaxDistance, 80}));
         }},
    };

    for (const OrderCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The order of these steps matters. The reset removes what the previous case left behind,
        // the quote must be there before a market order can fill against it, and the opening long
        // must exist before the panel's buttons are pressed.
        sim_->resetAccount(50000);
        sim_->setTicketBracket(SimEngine::BracketSpec{40, 80});
        sim_->onQuote(QStringLiteral("NQ"), 21000, 21000.25);
        if (c.longQty > 0) {
            ASSERT_TRUE(sim_->submit(QStringLiteral("NQ"), Side::buy, OrderType::market, c.longQty));
        }
        AppModel& model = chart(QStringLiteral("NQ"));
        FloatingPanel* panel = open(model);
        SimTicket* ticket = body(panel)->ticketView();
        ASSERT_TRUE(ticket->isVisible());
        c.act(*ticket);
        settle();
        c.check(*sim_);
        // Each case gets its own panel, so typed text, ticked boxes and messages do not carry over
        // into the next one.
        delete panel;
    }
}

// Toggling "Bracket" moves no other control of the panel: a click aimed at
// BUY LMT lands on BUY LMT whichever way the box stands.
TEST_F(SimPanelTest, TogglingBracketMovesNoOtherControl) {
    AppModel& model = chart(QStringLiteral("NQ"));
    FloatingPanel* panel = open(model);
    SimTicket* ticket = body(panel)->ticketView();
    ASSERT_TRUE(ticket->isVisible());
    // Records where each visible widget of the panel stands on the screen. Global coordinates are
    // used so that a shift of a parent or of the whole panel is noticed too. The bracket row and
    // its children are left out because they are meant to come and go.
    const auto places = [&] {
        settle();
        std::map<QWidget*, QRect> at;
        for (QWidget* w : panel->findChildren<QWidget*>()) {
            if (!w->isVisible() || w == ticket->bracketRow() ||
                ticket->bracketRow()->isAncestorOf(w))
                continue;
            at[w] = QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
        }
        return at;
    };
    const std::map<QWidget*, QRect> before = places();
    // Without these two checks an empty or partial record would let the comparison loop pass
    // without testing the buttons that matter.
    ASSERT_TRUE(before.count(ticket->button(QStringLiteral("BUY LMT"))));
    ASSERT_TRUE(before.count(ticket->button(QStringLiteral("SELL STP"))));
    // The first round switches the bracket off and the second switches it on again, so both
    // directions are compared with the same starting places.
    for (int round = 0; round < 2; ++round) {
        click(ticket->bracketBox());
        EXPECT_EQ(ticket->values().bracketOn, round == 1);
        EXPECT_EQ(ticket->bracketRow()->isVisible(), round == 1);
        const std::map<QWidget*, QRect> after = places();
        for (const auto& [w, rect] : before) {
            // The widget must be present before at() reads it, since at() throws for a missing
            // key. It also catches a control that vanished together with the bracket row.
            ASSERT_TRUE(after.count(w)) << w->metaObject()->className();
            EXPECT_EQ(after.at(w), rect) << w->metaObject()->className() << " "
                                         << w->objectName().toStdString() << " round " << round;
        }
    }
    // With the bracket off, what stands at BUY LMT's old place is BUY LMT.
    click(ticket->bracketBox());
    ASSERT_FALSE(ticket->values().bracketOn);
    settle();
    const QRect lmt = before.at(ticket->button(QStringLiteral("BUY LMT")));
    // Asks which widget the screen point really hits, so a widget lying on top of the button would
    // be found even if the button's own rectangle were unchanged.
    QWidget* hit = QApplication::widgetAt(lmt.center());
    EXPECT_EQ(hit, ticket->button(QStringLiteral("BUY LMT")));
    delete panel;
}

TEST_F(SimPanelTest, StepperStopsAtItsEndsAndReopeningResetsTheTicket) {
    AppModel& model = chart(QStringLiteral("NQ"));
    FloatingPanel* panel = open(model);
    SimTicket* ticket = body(panel)->ticketView();
    SimStepper* stepper = ticket->stepper();
    // The two rectangles are in the stepper's own coordinates, which is what mouseClick expects
    // for its position.
    const QPoint down = stepper->downRect().center();
    const QPoint up = stepper->upRect().center();
    QTest::mouseClick(stepper, Qt::LeftButton, {}, down);
    EXPECT_EQ(ticket->values().qty, 1);
    // Going from 1 to 100 takes 99 clicks. The other 6 must be ignored, neither passing 100 nor
    // wrapping round to 1.
    for (int i = 0; i < 105; ++i) QTest::mouseClick(stepper, Qt::LeftButton, {}, up);
    EXPECT_EQ(ticket->values().qty, 100);
    EXPECT_EQ(ticket->qtyLabel()->text(), QStringLiteral("100"));
    EXPECT_EQ(sim_->ticketQty(), 100);
    QTest::mouseClick(stepper, Qt::LeftButton, {}, down);
    EXPECT_EQ(sim_->ticketQty(), 99);

    ticket->slField()->clear();
    QTest::keyClicks(ticket->slField(), QStringLiteral("12"));
    click(ticket->pointsBox());
    // Changing the unit keeps the typed numbers and reads them anew: 12 points / 0.25 = 48 ticks,
    // and the untouched target of 80 points / 0.25 = 320 ticks.
    EXPECT_EQ(sim_->ticketBracket(), (SimEngine::BracketSpec{48, 320}));
    delete panel;
    // The engine keeps the last defaults while the panel is closed.
    EXPECT_EQ(sim_->ticketQty(), 99);

    FloatingPanel* again = open(model);
    // A default-constructed ticket is the reference, so the comparison follows the defaults if
    // they change. The literal values below it do not and would need editing.
    const SimPanel::Ticket fresh;
    EXPECT_EQ(body(again)->ticket(), fresh);
    // Opening the panel writes the ticket's defaults over the 99 that the engine had kept, so a
    // quantity from an earlier session of the panel is not reused.
    EXPECT_EQ(sim_->ticketQty(), 1);
    EXPECT_EQ(sim_->ticketBracket(), (SimEngine::BracketSpec{40, 80}));
    EXPECT_EQ(body(again)->ticketView()->slField()->text(), QStringLiteral("40"));
}

TEST_F(SimPanelTest, MarketHoursGate) {
    struct Gate {
        const char* name;
        double at;
        bool ticket;
    };
    // The rows sit on the edges of the New York trading week. The opening minute already counts as
    // open and the closing minute already as closed: Sunday 17:59 is shut and 18:00 is not, and
    // Friday 17:00 is shut. Wednesday 17:30 lies in the daily break.
    const Gate cases[] = {
        {"Saturday noon", nyTime(2026, 12, 19, 12, 0), false},
        {"Sunday 17:59", nyTime(2026, 12, 20, 17, 59), false},
        {"Sunday 18:00", nyTime(2026, 12, 20, 18, 0), true},
        {"Friday 17:00", nyTime(2026, 12, 18, 17, 0), false},
        {"Wednesday 17:30", nyTime(2026, 12, 16, 17, 30), false},
        {"Wednesday 10:00", nyTime(2026, 12, 16, 10, 0), true},
    };
    AppModel& model = chart(QStringLiteral("NQ"));
    for (const Gate& c : cases) {
        SCOPED_TRACE(c.name);
        // The clock is set before the panel opens so that the first test of the gate sees it. A
        // change made afterwards would show only at the next beat, 30 seconds later.
        clock = c.at;
        FloatingPanel* panel = open(model);
        SimPanel* sim = body(panel);
        settle();
        EXPECT_EQ(sim->ticketView()->isVisible(), c.ticket);
        EXPECT_EQ(sim->closedBox()->isVisible(), !c.ticket);
        EXPECT_TRUE(sim->accountBar()->isVisible());
        delete panel;
    }

    // The gate is tested again on its own beat, with no other change: here
    // a short beat stands in for the 30 s one.
    clock = nyTime(2026, 12, 20, 17, 59, 58);
    SimPanel::Options o = options();
    o.gateRecheckMs = 40;
    FloatingPanel* panel = open(model, o);
    SimPanel* sim = body(panel);
    EXPECT_TRUE(sim->closedBox()->isVisible());
    // A quantity that differs from the default, put into the engine while no ticket is showing. It
    // lets the last check prove that the appearing ticket wrote its own 1 there.
    sim_->setTicketQty(7);
    const QImage closed = shoot(QStringLiteral("sim-panel-closed"));
    // The box is mapped to container coordinates, the ones in which the screenshot's pixels are
    // read.
    const QRect box(inContainer(sim->closedBox(), {0, 0}), sim->closedBox()->size());
    EXPECT_TRUE(near(closed.pixelColor(box.left() + 14, box.center().y() + 24), Color::grey(0.07), 3));
    // Its outline is the grey of level 0.2 (51), not white at 20 % over the
    // panel (about 61).
    EXPECT_TRUE(near(closed.pixelColor(box.left(), box.center().y()), Color::grey(0.2), 3))
        << closed.pixelColor(box.left(), box.center().y()).name().toStdString();
    clock = nyTime(2026, 12, 20, 18, 0, 0);
    // Nothing but the clock was changed, so the ticket can appear only if the panel looks at the
    // time on its own.
    ASSERT_TRUE(waitFor([&] { return sim->ticketView()->isVisible(); }));
    EXPECT_FALSE(sim->closedBox()->isVisible());
    // The panel fits its height to what it shows now, both ways.
    const auto fitted = [&] {
        // The expected height is the column's wish plus 34, but never under 380, the minimum
        // height given in the panel's options. One pixel is allowed for rounding.
        return std::abs(panel->height() - std::max(380, sim->column()->sizeHint().height() + 34)) <= 1;
    };
    EXPECT_TRUE(waitFor(fitted)) << panel->height() << " " << sim->column()->sizeHint().height();
    // From here on this number hides the fixture's open() in the rest of the scope, so another
    // panel could not be opened by that plain name below.
    const int open = panel->height();
    // The clock goes back an hour, to a time before the Sunday opening. The gate looks only at the
    // present time, so this closes it again.
    clock = nyTime(2026, 12, 20, 17, 0, 0);
    ASSERT_TRUE(waitFor([&] { return sim->closedBox()->isVisible(); }));
    EXPECT_TRUE(waitFor(fitted)) << panel->height() << " " << sim->column()->sizeHint().height();
    EXPECT_LT(panel->height(), open);
    // The ticket that appears copies its defaults into the engine.
    EXPECT_EQ(sim_->ticketQty(), 1);
}

TEST_F(SimPanelTest, PriceChangeShowsAtTheNextWholeSecond) {
    AppModel& model = chart(QStringLiteral("NQ"));
    // Without a bracket the position has no stop or target legs beside it, so the trades below
    // move only its open profit.
    sim_->setTicketBracket(std::nullopt);
    sim_->onQuote(QStringLiteral("NQ"), 21000, 21000.25);
    ASSERT_TRUE(sim_->submit(QStringLiteral("NQ"), Side::buy, OrderType::market, 2));
    // A trade at the entry price of 21000.25 makes the open profit exactly zero, so equity starts
    // equal to the balance.
    sim_->onTrade(QStringLiteral("NQ"), 21000.25);
    FloatingPanel* panel = open(model);
    SimAccountBar* bar = body(panel)->accountBar();
    // A second live figure on the same engine, built directly rather than through the panel. It is
    // a local object, so it is destroyed before the container that is its parent.
    SimPnLText live(*sim_, QStringLiteral("NQ"), container_.get());
    const double balance = sim_->balance();
    // target() is the value a figure is easing towards, so these checks need not wait for the
    // animation to end.
    EXPECT_DOUBLE_EQ(bar->balance()->target(), balance);
    EXPECT_DOUBLE_EQ(bar->equity()->target(), balance);
    EXPECT_DOUBLE_EQ(live.target(), 0.0);

    // Wait until just after a beat so that the change cannot meet one at once.
    QSignalSpy beats(&SimSecondTicker::shared(), &SimSecondTicker::second);
    // The limit of 2000 ms is above the one second between beats, so a timeout means that the
    // ticker is not running. After this beat nearly a full second is left for the checks that must
    // see no change.
    ASSERT_TRUE(beats.wait(2000));
    sim_->onTrade(QStringLiteral("NQ"), 21010.25);  // +10 points on 2 contracts: +400
    settle();
    EXPECT_DOUBLE_EQ(bar->equity()->target(), balance);
    EXPECT_DOUBLE_EQ(live.target(), 0.0);
    ASSERT_TRUE(beats.wait(2000));
    // 10 points are 40 ticks of 0.25, worth 5 each, on 2 contracts: 40 x 5 x 2 = 400. The position
    // is still open, so the gain goes into equity and the balance stays as it was.
    EXPECT_DOUBLE_EQ(bar->equity()->target(), balance + 400);
    EXPECT_DOUBLE_EQ(bar->dayPnL()->target(), sim_->dayPnL());
    EXPECT_DOUBLE_EQ(live.target(), 400.0);
    // The text's room is that of the figure it eases to, from the start.
    const QFontMetricsF fm(Font::saira(13, Font::Weight::semibold));
    // The width must already fit the final text while the figure still shows smaller values, or
    // the layout around it would shift as the digits run.
    EXPECT_GE(live.sizeHint().width(), fm.horizontalAdvance(QStringLiteral("+400.00")));
    EXPECT_GE(bar->equity()->sizeHint().width(), fm.horizontalAdvance(SimPanel::money(balance + 400)));
    EXPECT_DOUBLE_EQ(bar->balance()->target(), balance);
    EXPECT_EQ(SimSecondTicker::msToNextSecond(1'700'000'000'250), 750);
    // Exactly on a second the answer is a full 1000, not 0. A timer set to 0 there would fire
    // again at once for the same second.
    EXPECT_EQ(SimSecondTicker::msToNextSecond(1'700'000'000'000), 1000);
}

TEST_F(SimPanelTest, ScreenshotOfATicketWithAFill) {
    AppModel& model = chart(QStringLiteral("NQ"));
    sim_->onQuote(QStringLiteral("NQ"), 21000, 21000.25);
    FloatingPanel* panel = open(model);
    SimPanel* sim = body(panel);
    click(sim->ticketView()->button(QStringLiteral("BUY MKT")));
    ASSERT_EQ(sim_->positions().value(QStringLiteral("NQ")).qty, 1);
    QTest::qWait(1200);  // the figures ease to their values
    const QImage img = shoot(QStringLiteral("sim-panel-ticket"));
    // Button faces: their colour at 0.85 over the card.
    SimTicket* ticket = sim->ticketView();
    for (const char* label : {"BUY MKT", "SELL MKT", "BUY LMT", "SELL STP"}) {
        SimTradeButton* b = ticket->button(QString::fromLatin1(label));
        const QPoint face = inContainer(b, {6, b->height() / 2});
        // Takes the card's colour from a point 3 pixels inside the ticket's left edge, level with
        // the middle of the button, as the background to mix with.
        const QColor under = img.pixelColor(inContainer(ticket, {3, b->mapTo(ticket, QPoint(0, b->height() / 2)).y()}));
        const QColor c = b->color();
        // Repeats the blend that a face of 0.85 opacity gives on that background. A channel of 200
        // over 20 comes to 0.85 x 200 + 0.15 x 20 = 173.
        const QColor want = QColor::fromRgbF(0.85f * c.redF() + 0.15f * under.redF(),
                                             0.85f * c.greenF() + 0.15f * under.greenF(),
                                             0.85f * c.blueF() + 0.15f * under.blueF());
        EXPECT_TRUE(near(img.pixelColor(face), want, 6)) << label;
    }
    EXPECT_EQ(ticket->button(QStringLiteral("BUY STP"))->color(), SimPanel::teal());
    EXPECT_EQ(ticket->button(QStringLiteral("SELL LMT"))->color(), SimPanel::red());
    // The account bar shows the commission charged.
    EXPECT_EQ(sim->accountBar()->balance()->text(), SimPanel::money(sim_->balance()));
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora::test
