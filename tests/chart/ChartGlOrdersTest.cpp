// Trading the simulator on the chart in a real window: the right-click menu,
// order and projected-leg lines dragged, close buttons, market hours.

#include "ChartGlTestSupport.h"

#include <QAction>
#include <QKeyEvent>
#include <QMenu>

#include <gmock/gmock.h>

namespace velmora::gltest {
namespace {
namespace VELMORA_UNITY_ID {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Side = SimEngine::Side;
using Type = SimEngine::OrderType;

const QString kES = QStringLiteral("ES");
const QString kNQ = QStringLiteral("NQ");

// Leaves separators out and keeps the menu's order. An index into this list therefore runs behind
// the one in actions() once a separator has passed.
std::vector<std::string> titles(const QMenu& menu) {
    std::vector<std::string> out;
    for (const QAction* a : menu.actions()) {
        if (!a->isSeparator()) out.push_back(a->text().toStdString());
    }
    return out;
}

// Returns the first action with exactly this text, price format included, or null when there is
// none.
QAction* find(const QMenu& menu, const QString& title) {
    for (QAction* a : menu.actions()) {
        if (a->text() == title) return a;
    }
    return nullptr;
}

// An ES chart of 200 bars at 500 over prices 400 to 600 in a 1000 x 600 view;
// the last ES trade was at 500.
class ChartGlOrders : public ChartGlFixture {
protected:
    void SetUp() override {
        open(0, {1000, 600});
        ASSERT_NE(view->renderer(), nullptr);
        ChartView::Inputs in;
        in.candles = bars(200, 500);
        in.simRoot = kES;
        push(in);
        range(400, 600);
        // The last price decides which entries the menu offers; without it all four appear at any
        // price.
        engine->seedLast(kES, 500);
    }

    // Sets the visible prices and draws a frame, so that positions asked for afterwards belong to
    // the new range. At 400 to 600 in 600 points, one price unit is 3 points.
    void range(double lo, double hi) {
        r().mirrorPrice(lo, hi);
        drawn();
    }

    // Reads the optional without a check, so the price must be one the view can place: call
    // range() first for prices outside the current one.
    double yOf(double price) { return *view->yForPrice(price); }

    // Builds the menu for a right-click at this price without opening it; null where the chart
    // offers none. The default x lies well left of the price ruler.
    std::unique_ptr<QMenu> menuAt(double price, double x = 300) {
        return view->buildOrderMenu({x, yOf(price)});
    }

    // A position of qty at 500 (negative: short).
    void position(int qty) {
        // Bid and ask are equal, so a buy and a sell at market both fill at 500.
        engine->onQuote(kES, 500, 500);
        ASSERT_TRUE(
            engine->submit(kES, qty > 0 ? Side::buy : Side::sell, Type::market, std::abs(qty)));
        // Puts the last price back to 500, the value the menu cases are measured from.
        engine->seedLast(kES, 500);
    }

    // Places an order for one contract that must rest, so the price has to lie away from the
    // market: a buy below it, a sell above. Otherwise the expectation fails; a refused order also
    // gives a null id.
    QUuid workingLimit(const QString& root, Side side, double price,
                       std::optional<SimEngine::BracketSpec> bracket = std::nullopt) {
        const auto o = engine->submit(root, side, Type::limit, 1, price, std::nullopt, bracket);
        EXPECT_TRUE(o && o->state == SimEngine::OrderState::working);
        return o ? o->id : QUuid();
    }
};

TEST_F(ChartGlOrders, MenuItemsFollowTheClickPrice) {
    // The last price stays at 500 in all cases. Below it a buy can wait as a limit and a sell as a
    // stop, above it the reverse, and exactly at it all four fit. The titles also fix the number
    // format: 480 has no decimals, 452.25 has two, and the low price 99 is written 99.00.
    struct Case {
        double lo, hi, price;
        std::vector<std::string> items;
    } cases[] = {
        {400, 600, 480, {"Buy 1 Limit @ 480", "Sell 1 Stop @ 480"}},
        {400, 600, 520, {"Sell 1 Limit @ 520", "Buy 1 Stop @ 520"}},
        {400,
         600,
         500,
         {"Buy 1 Limit @ 500", "Sell 1 Limit @ 500", "Buy 1 Stop @ 500", "Sell 1 Stop @ 500"}},
        {440, 460, 452.25, {"Buy 1 Limit @ 452.25", "Sell 1 Stop @ 452.25"}},
        {90, 110, 99, {"Buy 1 Limit @ 99.00", "Sell 1 Stop @ 99.00"}},
        {140, 160, 150.5, {"Buy 1 Limit @ 150.50", "Sell 1 Stop @ 150.50"}},
    };
    for (const Case& c : cases) {
        // The click is given as a position on screen, so its price must be in view before the menu
        // is built.
        range(c.lo, c.hi);
        const auto menu = menuAt(c.price);
        ASSERT_TRUE(menu) << c.price;
        EXPECT_THAT(titles(*menu), ElementsAreArray(c.items)) << c.price;
    }
}

TEST_F(ChartGlOrders, WithoutALastPriceEveryEntryIsOffered) {
    ChartView::Inputs in;
    in.candles = bars(200, 500);
    // SetUp gave a last price to ES alone, so on this root the engine has none to compare the
    // click with.
    in.simRoot = kNQ;
    view->applyInputs(in);
    const auto menu = menuAt(480);
    ASSERT_TRUE(menu);
    EXPECT_THAT(titles(*menu), ElementsAre("Buy 1 Limit @ 480", "Sell 1 Limit @ 480",
                                           "Buy 1 Stop @ 480", "Sell 1 Stop @ 480"));
}

TEST_F(ChartGlOrders, StopLossAndTakeProfitItemsByPositionSide) {
    // For a long position a price below the market is a loss and one above it a profit; for a
    // short one it is the reverse. At the last price both items appear, the stop-loss first.
    struct Case {
        int qty;
        double price;
        std::vector<std::string> protective;
    } cases[] = {
        {2, 480, {"Set SL @ 480"}},
        {2, 520, {"Set TP @ 520"}},
        {2, 500, {"Set SL @ 500", "Set TP @ 500"}},
        {-2, 480, {"Set TP @ 480"}},
        {-2, 520, {"Set SL @ 520"}},
        {-2, 500, {"Set SL @ 500", "Set TP @ 500"}},
    };
    for (const Case& c : cases) {
        // Clears the position and orders of the case before. Without this the quantities would add
        // up, 2 and 2 making 4, and the check below would stop the test.
        engine->flatten(kES);
        engine->cancelAll(kES);
        position(c.qty);
        ASSERT_EQ(engine->positions().value(kES).qty, c.qty);
        const auto menu = menuAt(c.price);
        ASSERT_TRUE(menu);
        const auto items = titles(*menu);
        // The iterator range below reads this many items, so a shorter menu has to stop the test
        // here.
        ASSERT_GE(items.size(), c.protective.size());
        EXPECT_THAT(std::vector(items.begin(), items.begin() + std::ptrdiff_t(c.protective.size())),
                    ElementsAreArray(c.protective))
            << c.qty << " @ " << c.price;
        // The item after the expected ones must not be another protective one, which the
        // comparison of the leading items alone would miss.
        EXPECT_THAT(items[c.protective.size()], ::testing::Not(::testing::StartsWith("Set ")));
        // A separator follows the protective items.
        EXPECT_TRUE(menu->actions().at(qsizetype(c.protective.size()))->isSeparator());
    }
    // The stop-loss item places the protective stop at the clicked price.
    engine->flatten(kES);
    engine->cancelAll(kES);
    position(2);
    const auto menu = menuAt(480);
    // trigger() runs the entry as a click would, although this menu was never shown.
    find(*menu, QStringLiteral("Set SL @ 480"))->trigger();
    ASSERT_EQ(engine->orders().size(), 1);
    EXPECT_EQ(engine->orders().first().tag, SimEngine::kStopLossTag);
    EXPECT_EQ(engine->orders().first().stopPrice, 480);
}

TEST_F(ChartGlOrders, RightClickOpensTheMenuAndItsEntryPlacesTheOrder) {
    mouse(QEvent::MouseButtonPress, {300, yOf(480)}, Qt::RightButton, Qt::RightButton);
    mouse(QEvent::MouseButtonRelease, {300, yOf(480)}, Qt::RightButton, Qt::NoButton);
    QMenu* menu = nullptr;
    // The popup is polled, so the test does not depend on the menu being open by the time the
    // release returns.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        return menu != nullptr;
    }));
    EXPECT_THAT(titles(*menu), ElementsAre("Buy 1 Limit @ 480", "Sell 1 Stop @ 480"));
    find(*menu, QStringLiteral("Buy 1 Limit @ 480"))->trigger();
    // trigger() leaves the popup open, and an open popup would keep taking mouse input.
    menu->close();
    ASSERT_EQ(engine->orders().size(), 1 + 0);
    const SimEngine::Order& o = engine->orders().first();
    EXPECT_EQ(o.sym, kES);
    EXPECT_EQ(o.side, Side::buy);
    EXPECT_EQ(o.type, Type::limit);
    EXPECT_EQ(o.limitPrice, 480);
    EXPECT_EQ(o.qty, 1);
    EXPECT_EQ(o.bracket, engine->ticketBracket());
}

TEST_F(ChartGlOrders, NoMenuOnTheRulerOrOnAStockChart) {
    // x = 970 in a view 1000 wide lies on the price ruler.
    EXPECT_FALSE(menuAt(480, 1000 - 30));
    ChartView::Inputs in;
    in.candles = bars(200, 500);
    view->applyInputs(in);  // no simulator root
    EXPECT_FALSE(menuAt(480));
    mouse(QEvent::MouseButtonPress, {300, yOf(480)}, Qt::RightButton, Qt::RightButton);
    mouse(QEvent::MouseButtonRelease, {300, yOf(480)}, Qt::RightButton, Qt::NoButton);
    // Gives a menu that opens late the time to appear, so that finding no popup means something.
    QTest::qWait(50);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
}

TEST_F(ChartGlOrders, CancelAllCountsAndCancelsOnlyThisRoot) {
    // A buy at 480 and a sell at 530 stand on the waiting side of the last price of 500, so both
    // are still there to be counted.
    workingLimit(kES, Side::buy, 480);
    workingLimit(kES, Side::sell, 530);
    // The order on the other root needs a market of its own: 19000 rests below 20000. It must show
    // neither in the count nor among the cancelled.
    engine->seedLast(kNQ, 20000);
    workingLimit(kNQ, Side::buy, 19000);
    const auto menu = menuAt(500);
    QAction* cancelAll = find(*menu, QStringLiteral("Cancel All (2)"));
    ASSERT_NE(cancelAll, nullptr);
    EXPECT_TRUE(menu->actions().at(menu->actions().indexOf(cancelAll) - 1)->isSeparator());
    cancelAll->trigger();
    ASSERT_EQ(engine->orders().size(), 1);
    EXPECT_EQ(engine->orders().first().sym, kNQ);
    // With no order left on this root, no entry counting zero is offered. The temporary menu dies
    // with this statement, so the result may be compared but not kept.
    EXPECT_EQ(find(*menuAt(500), QStringLiteral("Cancel All (0)")), nullptr);
}

TEST_F(ChartGlOrders, ClosedMarketRefusesThroughTheCallback) {
    // Closed before the menu is built: the entries are still offered, and the refusal comes when
    // one is chosen.
    marketOpen = false;
    const auto menu = menuAt(480);
    find(*menu, QStringLiteral("Buy 1 Limit @ 480"))->trigger();
    EXPECT_EQ(marketClosedCalls, 1);
    EXPECT_TRUE(engine->orders().isEmpty());
}

TEST_F(ChartGlOrders, OrderPlacedIsTheOneTheMenuShowed) {
    const auto menu = menuAt(520);
    // The ticket changes while the menu is there. The order must still have quantity 1 and the 40
    // and 80 bracket, so the entry has to hold the values from when it was built, not read the
    // ticket when chosen.
    engine->setTicketQty(3);
    engine->setTicketBracket(std::nullopt);
    find(*menu, QStringLiteral("Buy 1 Stop @ 520"))->trigger();
    ASSERT_EQ(engine->orders().size(), 1);
    const SimEngine::Order& o = engine->orders().first();
    EXPECT_EQ(o.qty, 1);
    EXPECT_EQ(o.type, Type::stop);
    EXPECT_EQ(o.stopPrice, 520);
    EXPECT_EQ(o.bracket, (SimEngine::BracketSpec{40, 80}));
}

TEST_F(ChartGlOrders, DraggingAnOrderLineMovesTheOrderNotTheChart) {
    const QUuid id = workingLimit(kES, Side::buy, 480);
    const double first = r().firstVisible;
    // Four points below the line is still close enough to take it, and the cursor shows that
    // before the press.
    mouse(QEvent::MouseMove, {300, yOf(480) + 4}, Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(view->cursor().shape(), Qt::SizeVerCursor);
    // The gap of four points is not carried along. At 3 points per unit it is worth about 1.33,
    // and a drag that kept it would end near 471.33 instead of 470.
    mouse(QEvent::MouseButtonPress, {300, yOf(480) + 4}, Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(view->draggingOrder(), id);
    mouse(QEvent::MouseMove, {300, yOf(470)}, Qt::NoButton, Qt::LeftButton);
    // The line follows the pointer; the order changes when it is let go.
    EXPECT_EQ(view->draggingPrice(), 470);
    EXPECT_EQ(engine->orders().first().limitPrice, 480);
    mouse(QEvent::MouseButtonRelease, {300, yOf(470)}, Qt::LeftButton, Qt::NoButton);
    EXPECT_FALSE(view->draggingOrder());
    EXPECT_FALSE(view->draggingPrice());
    EXPECT_EQ(engine->orders().first().limitPrice, 470);
    // The same movement must not pan the chart as well.
    EXPECT_EQ(r().firstVisible, first);
    EXPECT_FALSE(view->liveRefreshOn());
}

// A drag of a buy limit at 480 taken to 470 ends in one of two ways: let go
// over this chart's prices, the order moves there once; any other way out,
// the line goes back and the order stays at 480.
TEST_F(ChartGlOrders, ADragMovesTheOrderOnlyWhenLetGoOnItsOwnChart) {
    // Sends the key straight to the view, so the test does not depend on keyboard focus.
    const auto key = [&](int k) {
        QKeyEvent e(QEvent::KeyPress, k, Qt::NoModifier);
        QApplication::sendEvent(view.get(), &e);
    };
    const auto release = [&](QPointF at) {
        mouse(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
    };
    // Swaps the instrument or the chart key under a drag in progress. The bars stay the same, so a
    // drag that ends here ends because of the root or the key.
    const auto chart = [&](const QString& root, const QString& chartKey) {
        ChartView::Inputs in;
        in.candles = bars(200, 500);
        in.simRoot = root;
        in.chartKey = chartKey;
        view->applyInputs(in);
    };
    struct Case {
        const char* name;
        std::function<void()> wayOut;  // after the line was taken to 470
        std::optional<double> expected;  // the order's price after; none: gone
    };
    // Each case starts on the same prices; a pan of the case before moved them.
    QPointF at470;
    // Declared before the table because its functions capture both variables by reference: the
    // table is built once, and each round fills them in before calling wayOut.
    QUuid id;
    const std::vector<Case> cases = {
        {"let go on the price area", [&] { release(at470); }, 470},
        {"Escape, then let go", [&] { key(Qt::Key_Escape); release(at470); }, 480},
        {"a right-click takes the release, then a pan",
         [&] {
             // The left button is still down here and its release is never delivered. The pan that
             // follows brings a new press, which must not carry on with the order.
             mouse(QEvent::MouseButtonPress, at470, Qt::RightButton,
                   Qt::LeftButton | Qt::RightButton);
             // The menu the right-click opened took the pointer.
             for (QWidget* w : QApplication::topLevelWidgets()) {
                 // An open menu would take the events of the next drag, so visible ones are closed
                 // first.
                 if (auto* m = qobject_cast<QMenu*>(w); m && m->isVisible()) m->close();
             }
             drag({600, yOf(520)}, {500, yOf(460)});
         },
         480},
        {"a popup takes the pointer",
         [&] {
             // Opening the popup is enough to end the drag. The release does reach the view
             // afterwards, at 470, and must no longer move the order.
             QMenu popup;
             popup.addAction(QStringLiteral("x"));
             popup.popup(view->mapToGlobal(QPoint(10, 10)));
             popup.close();
             release(at470);
         },
         480},
        {"let go outside the window", [&] { release({-40, yOf(470)}); }, 480},
        {"let go below the window", [&] { release({300, 650}); }, 480},
        {"let go on the price ruler", [&] { release({970, yOf(470)}); }, 480},
        {"let go where this chart did not see it",
         [&] { mouse(QEvent::MouseMove, at470, Qt::NoButton, Qt::NoButton); },
         480},
        {"the window loses focus",
         [&] {
             // Goes to the window, not the view, since it is the window that loses focus.
             QEvent e(QEvent::WindowDeactivate);
             QApplication::sendEvent(view->window(), &e);
             release(at470);
         },
         480},
        {"the pane is hidden",
         [&] {
             // The view is visible again before the release arrives, so the drag must have ended
             // at the hiding rather than be judged by visibility at the release.
             view->hide();
             view->show();
             release(at470);
         },
         480},
        {"the chart's timeframe changed",
         [&] {
             // The root stays ES and only the key differs, which must be enough to end the drag.
             // The key is put back for the cases that follow.
             chart(kES, QStringLiteral("ES/5"));
             release(at470);
             chart(kES, QString());
         },
         480},
        {"the chart's instrument changed, then a pan on it",
         [&] {
             // The pan happens while the other instrument is shown. A drag that survived the
             // switch would write a price from this chart to the ES order.
             chart(kNQ, QString());
             drag({600, yOf(520)}, {500, yOf(460)});
             chart(kES, QString());
         },
         480},
        {"the order was cancelled meanwhile",
         [&] {
             // A false result means the cancel went through. The drag must end together with its
             // order, before any release.
             ASSERT_FALSE(engine->cancel(id));
             EXPECT_FALSE(view->draggingOrder());
             release(at470);
         },
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        range(400, 600);
        // Computed after range(), because the same price stands at another height once a case has
        // panned.
        at470 = {300, yOf(470)};
        engine->cancelAll(kES);
        id = workingLimit(kES, Side::buy, 480);
        mouse(QEvent::MouseButtonPress, {300, yOf(480)}, Qt::LeftButton, Qt::LeftButton);
        ASSERT_EQ(view->draggingOrder(), id);
        // Goes through the last price of 500 on the way. An order moved along with the pointer
        // could fill there, which the check for no fills would show.
        mouse(QEvent::MouseMove, {300, yOf(500)}, Qt::NoButton, Qt::LeftButton);
        mouse(QEvent::MouseMove, at470, Qt::NoButton, Qt::LeftButton);
        ASSERT_EQ(view->draggingPrice(), 470);
        c.wayOut();
        EXPECT_FALSE(view->draggingOrder());
        EXPECT_FALSE(view->draggingPrice());
        if (c.expected) {
            ASSERT_EQ(engine->orders().size(), 1);
            // The same id shows that the order was moved or left alone, not cancelled and placed
            // again.
            EXPECT_EQ(engine->orders().first().id, id);
            EXPECT_EQ(engine->orders().first().limitPrice, c.expected);
        } else {
            EXPECT_TRUE(engine->orders().isEmpty());
        }
        EXPECT_TRUE(engine->fills().isEmpty());
        // The next press on empty chart pans it and moves nothing.
        drag({600, yOf(530)}, {620, yOf(455)});
        // A drag that was still alive would have taken the order along to 455.
        if (c.expected) {
            EXPECT_EQ(engine->orders().first().limitPrice, c.expected);
        }
    }
}

// The crosshair follows the pointer through a drag: an order line's, and the
// chart's own pan.
TEST_F(ChartGlOrders, TheCrosshairFollowsThePointerThroughADrag) {
    workingLimit(kES, Side::buy, 480);
    std::vector<QPointF> reported;
    // Empty reports mean the pointer left the view and are skipped, so back() below is a position.
    view->onMouseMove = [&](std::optional<QPointF> p) {
        if (p) reported.push_back(*p);
    };
    // 480 is on the order's line. 550 is 70 units or 210 points above it, out of reach, so that
    // press pans the chart.
    for (const double from : {480.0, 550.0}) {
        SCOPED_TRACE(from == 480 ? "order line" : "pan");
        const QPointF press(300, yOf(from));
        mouse(QEvent::MouseButtonPress, press, Qt::LeftButton, Qt::LeftButton);
        EXPECT_EQ(view->draggingOrder().has_value(), from == 480);
        for (int step = 1; step <= 4; ++step) {
            // A person's pace: the pane hears of the pointer 120 times a
            // second at most.
            QTest::qWait(12);
            // Four steps of 15 and 9 points end at 60 and 36, where the button is let go. The wait
            // before each step is longer than 1/120 s, about 8.3 ms, so no step falls under the
            // limit on reports.
            const QPointF at = press + QPointF(15 * step, 9 * step);
            mouse(QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton);
            ASSERT_FALSE(reported.empty());
            EXPECT_EQ(reported.back(), at) << step;
        }
        mouse(QEvent::MouseButtonRelease, press + QPointF(60, 36), Qt::LeftButton, Qt::NoButton);
    }
}

// A buy limit dragged up through the market and back under it before it is
// let go fills nothing and rests at the release price; let go through the
// market, it meets it as any move does (a limit fills at the book, a
// stop-loss is refused and stays); let go where it was taken, nothing
// changes.
TEST_F(ChartGlOrders, AnOrderLineChangesOnlyWhereItIsLetGo) {
    // Sets a bid of 500 and an ask of 500.25, so that the side an order meets shows in its fill
    // price.
    engine->onQuote(kES, 500, 500.25);
    engine->onTrade(kES, 500);
    // Hides the fixture's drag() and takes prices in place of points. The release happens at the
    // last price of the list, so the list must not be empty.
    const auto drag = [&](double from, std::vector<double> through) {
        mouse(QEvent::MouseButtonPress, {300, yOf(from)}, Qt::LeftButton, Qt::LeftButton);
        for (double p : through)
            mouse(QEvent::MouseMove, {300, yOf(p)}, Qt::NoButton, Qt::LeftButton);
        mouse(QEvent::MouseButtonRelease, {300, yOf(through.back())}, Qt::LeftButton, Qt::NoButton);
    };
    const QUuid id = workingLimit(kES, Side::buy, 480);
    // 505 and 520 are above the ask of 500.25, where a buy limit would fill at once. The order
    // must not follow the pointer there, only take the 485 at the end.
    drag(480, {490, 505, 520, 505, 485});
    ASSERT_EQ(engine->orders().size(), 1);
    EXPECT_EQ(engine->orders().first().id, id);
    EXPECT_EQ(engine->orders().first().limitPrice, 485);
    EXPECT_TRUE(engine->fills().isEmpty());

    // Leaves 485 and comes back to it: the end point counts, not the way.
    drag(485, {495, 485});
    EXPECT_EQ(engine->orders().first().limitPrice, 485);

    drag(485, {500, 510});
    EXPECT_TRUE(engine->orders().isEmpty());
    ASSERT_EQ(engine->fills().size(), 1);
    // The limit of 510 is only the most the buyer would pay; the fill takes the ask, 500.25.
    EXPECT_EQ(engine->fills().front().price, 500.25);

    // The long the fill opened: its stop-loss let go above the bid stays.
    ASSERT_FALSE(engine->setProtective(kES, SimEngine::kStopLossTag, 480));
    std::vector<QString> refusals;
    view->onOrderRefused = [&](const QString&, const QString& what, const QString& why) {
        refusals.push_back(what + QStringLiteral(": ") + why);
    };
    // A long's stop-loss is a sell stop. At 510 it would stand above the bid of 500 and trigger
    // immediately, so the move is refused and the stop stays at 480.
    drag(480, {495, 510});
    ASSERT_EQ(engine->orders().size(), 1);
    EXPECT_EQ(engine->orders().first().stopPrice, 480);
    EXPECT_EQ(engine->positions().value(kES).qty, 1);
    // One message for the whole drag: passing through prices on the way reports nothing.
    ASSERT_EQ(refusals.size(), 1u);
    EXPECT_EQ(refusals.front(),
              QStringLiteral("Order not moved: The stop-loss at 510.00 would "
                             "stand above the market (500.00): no order placed."));
}

// The menu offers a long's stop-loss at the last trade; above the bid it
// would close the position on the next price: refused, the reason naming
// the market, and nothing placed.
TEST_F(ChartGlOrders, TheMenusStopLossAboveTheBidIsRefusedWithItsReason) {
    position(1);
    // position() leaves bid and ask both at 500, so the spread is set after it. The trade at the
    // ask then puts the last price, 500.25, above the bid.
    engine->onQuote(kES, 500, 500.25);
    engine->onTrade(kES, 500.25);
    std::vector<QString> refusals;
    view->onOrderRefused = [&](const QString&, const QString& what, const QString& why) {
        refusals.push_back(what + QStringLiteral(": ") + why);
    };
    // A click exactly at the last price, where the menu offers both protective items. The menu
    // goes by the last trade and the engine by the bid, so an offered item can still be refused.
    const auto menu = menuAt(500.25);
    QAction* sl = find(*menu, QStringLiteral("Set SL @ 500.25"));
    ASSERT_NE(sl, nullptr);
    sl->trigger();
    EXPECT_TRUE(engine->orders().isEmpty());
    EXPECT_EQ(engine->positions().value(kES).qty, 1);
    ASSERT_EQ(refusals.size(), 1u);
    EXPECT_EQ(refusals.front(), QStringLiteral("Stop-loss not set: The stop-loss at 500.25 would "
                                               "stand above the market (500.00): no order placed."));
    // 495 lies below the bid and is accepted, so the refusal above came from the price and not
    // from the position. The temporary menu lives until the end of the statement, long enough to
    // trigger its item.
    find(*menuAt(495), QStringLiteral("Set SL @ 495"))->trigger();
    ASSERT_EQ(engine->orders().size(), 1);
    EXPECT_EQ(engine->orders().first().stopPrice, 495);
}

TEST_F(ChartGlOrders, DraggingAProjectedLegMovesThatLeg) {
    // A tick is 0.25: 40 ticks put the stop-loss at 480 - 10 = 470, and 200 ticks put the target
    // at 480 + 50 = 530. The leg is 30 points from the entry's line, so the press below cannot
    // mean the entry.
    const QUuid id = workingLimit(kES, Side::buy, 480, SimEngine::BracketSpec{40, 200});
    // Stop-loss leg 40 ticks below the entry: 470.
    mouse(QEvent::MouseButtonPress, {300, yOf(470)}, Qt::LeftButton, Qt::LeftButton);
    ASSERT_TRUE(view->draggingProjectedLeg());
    EXPECT_EQ(view->draggingProjectedLeg()->first, id);
    EXPECT_EQ(view->draggingProjectedLeg()->second, QStringLiteral("SL"));
    mouse(QEvent::MouseMove, {300, yOf(465)}, Qt::NoButton, Qt::LeftButton);
    // As with an order line, the engine keeps the old price until the release.
    EXPECT_EQ(SimEngine::projectedBracket(engine->orders().first()).sl, 470);
    mouse(QEvent::MouseButtonRelease, {300, yOf(465)}, Qt::LeftButton, Qt::NoButton);
    EXPECT_FALSE(view->draggingProjectedLeg());
    // 465 is 15 under the entry, so the leg now stands 60 ticks away.
    EXPECT_EQ(SimEngine::projectedBracket(engine->orders().first()).sl, 465);
}

TEST_F(ChartGlOrders, CloseButtonsCancelTheOrderAndFlattenThePosition) {
    // The left and right edge of the strip that holds the close buttons. Its position comes from
    // the view, so the test does not repeat the layout.
    const auto [x0, x1] = view->closeButtonBand();
    EXPECT_DOUBLE_EQ(x1 - x0, 18);
    workingLimit(kES, Side::buy, 480);
    // Moved over the button before the press: on an order's line the cursor would otherwise show a
    // vertical drag.
    mouse(QEvent::MouseMove, {(x0 + x1) / 2, yOf(480)}, Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(view->cursor().shape(), Qt::PointingHandCursor);
    mouse(QEvent::MouseButtonPress, {(x0 + x1) / 2, yOf(480)}, Qt::LeftButton, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, {(x0 + x1) / 2, yOf(480)}, Qt::LeftButton, Qt::NoButton);
    EXPECT_TRUE(engine->orders().isEmpty());

    position(2);
    // Within reach of both the position line and an order line: the position
    // is flattened first.
    workingLimit(kES, Side::buy, 499);
    // x0 + 1 is just inside the strip. The order at 499 is one unit or 3 points from the
    // position's line at 500, so both are in reach of this press.
    mouse(QEvent::MouseButtonPress, {x0 + 1, yOf(500)}, Qt::LeftButton, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, {x0 + 1, yOf(500)}, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(engine->positions().value(kES).qty, 0);
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora::gltest
