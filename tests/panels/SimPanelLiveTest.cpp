// The simulator panel in a real pane against the stand-in stack: the pane
// makes it from the registered factory, the relay's market feeds the engine,
// and the ticket's buttons place every order type with the bracket.

#include "PointerMove.h"
#include "chart/ChartView.h"
#include "panels/SimAccountBar.h"
#include "panels/SimHistoryCard.h"
#include "panels/SimOrdersCard.h"
#include "panels/SimPanel.h"
#include "panels/SimPillButton.h"
#include "panels/SimPnLText.h"
#include "panels/SimPositionsCard.h"
#include "panels/SimRowCanvas.h"
#include "panels/SimTicket.h"
#include "shell/ChartOverlay.h"
#include "shell/FittedText.h"
#include "shell/FloatingPanel.h"
#include "shell/PaneNotices.h"
#include "shell/PaneViewTestSupport.h"
#include "shell/SimEntryPill.h"
#include "shell/SimLinesLayer.h"
#include "shell/TweenNumber.h"
#include "support/MoneyText.h"
#include "support/SimPanelOpen.h"
#include "support/PriceFeeds.h"

#include <QApplication>
#include <QCheckBox>
#include <QFontMetricsF>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>

namespace velmora::test {
namespace {
namespace VELMORA_UNITY_ID {

class SimPanelLive : public PaneViewTest {
protected:
    void SetUp() override {
        PaneViewTest::SetUp();
        SimEngine::Environment env;
        env.folder = dir_.filePath(QStringLiteral("sim-live"));
        env.futuresMarketOpen = [this](std::int64_t) { return marketOpen; };
        sim_ = std::make_unique<SimEngine>(env);
        PanelFactories f;
        f.simPanel = [this](AppModel& model, MainView& pane) -> QWidget* {
            SimPanel::Options o;
            o.engine = sim_.get();
            o.futuresMarketOpen = [this](std::int64_t) { return marketOpen; };
            o.gateRecheckMs = 50;  // stands in for the 30 s beat
            return SimPanel::makePanel(model, &pane, o);
        };
        PanelRegistry::set(f);
    }

    static FloatingPanel* frameOf(SimPanel* panel) {
        return qobject_cast<FloatingPanel*>(panel->parentWidget()->parentWidget());
    }

    // Whether a click at the middle of `w` reaches `w` itself: nothing
    // covers it and it lies inside the panel's visible area.
    static bool clickable(QWidget* w) {
        return QApplication::widgetAt(w->mapToGlobal(w->rect().center())) == w;
    }

    bool marketOpen = true;
};

// A root the relay does not feed (the chart shows another), so that the
// test's own quotes stand.
QString quietRoot(const QString& chartRoot) {
    return chartRoot == QStringLiteral("GC") ? QStringLiteral("CL") : QStringLiteral("GC");
}

TEST_F(SimPanelLive, PlacesEveryOrderTypeWithItsBracketAndClosesOutOfHours) {
    MainView& pane = livePane({1400, 900});
    AppModel& model = *pane.model();
    model.updateConfig([](GexConfig& c) { c.simEnabled = true; });
    model.setSimPanelOpen(true);
    SimPanel* panel = nullptr;
    ASSERT_TRUE(waitLong([&] { return (panel = pane.findChild<SimPanel*>()) != nullptr; }));
    const QString root = model.simRoot();
    ASSERT_FALSE(root.isEmpty());
    ASSERT_TRUE(waitLong([&] { return sim_->bookLive(root); }));
    auto* frame = qobject_cast<FloatingPanel*>(panel->parentWidget()->parentWidget());
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->options().title, QStringLiteral("Trade Simulator — ") + root);

    SimTicket* ticket = panel->ticketView();
    ASSERT_TRUE(ticket->isVisible());
    const SimEngine::Book book = *sim_->book(root);
    const double tick = SimEngine::spec(root)->tick;
    // Wide enough that the stand-in market does not reach the legs during the test.
    const SimEngine::BracketSpec bracket{400, 800};
    for (auto [field, text] : {std::pair{ticket->slField(), QStringLiteral("400")},
                               std::pair{ticket->tpField(), QStringLiteral("800")}}) {
        field->clear();
        QTest::keyClicks(field, text);
    }

    QTest::mouseClick(ticket->button(QStringLiteral("BUY MKT")), Qt::LeftButton);
    ASSERT_EQ(sim_->positions().value(root).qty, 1);
    ASSERT_TRUE(sim_->fills().front().tag.isEmpty());
    // The bracket's legs around the fill.
    const double fill = sim_->fills().front().price;
    int legs = 0;
    for (const SimEngine::Order& o : sim_->orders()) {
        if (o.tag == SimEngine::kStopLossTag) {
            EXPECT_NEAR(*o.stopPrice, fill - 400 * tick, 1e-6);
            ++legs;
        }
        if (o.tag == SimEngine::kTakeProfitTag) {
            EXPECT_NEAR(*o.limitPrice, fill + 800 * tick, 1e-6);
            ++legs;
        }
    }
    EXPECT_EQ(legs, 2);

    const QString below = QString::number(SimEngine::roundTick(root, book.bid - 2000 * tick), 'f', 2);
    const QString above = QString::number(SimEngine::roundTick(root, book.ask + 2000 * tick), 'f', 2);
    QTest::keyClicks(ticket->limitField(), below);
    QTest::mouseClick(ticket->button(QStringLiteral("BUY LMT")), Qt::LeftButton);
    QTest::keyClicks(ticket->stopField(), above);
    QTest::mouseClick(ticket->button(QStringLiteral("BUY STP")), Qt::LeftButton);
    ticket->stopField()->clear();
    QTest::keyClicks(ticket->stopField(), below);
    QTest::mouseClick(ticket->button(QStringLiteral("SELL STP")), Qt::LeftButton);
    int limits = 0;
    int stops = 0;
    for (const SimEngine::Order& o : sim_->orders()) {
        if (!o.tag.isEmpty()) continue;
        EXPECT_EQ(o.bracket, bracket);
        if (o.type == SimEngine::OrderType::limit) {
            ++limits;
            EXPECT_EQ(o.limitPrice, below.toDouble());
        }
        if (o.type == SimEngine::OrderType::stop) {
            ++stops;
            EXPECT_EQ(o.stopPrice, o.side == SimEngine::Side::buy ? above.toDouble() : below.toDouble());
        }
    }
    EXPECT_EQ(limits, 1);
    EXPECT_EQ(stops, 2);
    ASSERT_TRUE(waitLong([&] { return panel->positionsCard()->row(root) != nullptr; }));
    QTest::qWait(1200);
    saveShot(pane.grab().toImage(), QStringLiteral("sim-panel-live"));

    // Out of hours the ticket gives way to the closed box; the cards stay.
    marketOpen = false;
    ASSERT_TRUE(waitLong([&] { return panel->closedBox()->isVisible(); }));
    EXPECT_FALSE(ticket->isVisible());
    EXPECT_TRUE(panel->positionsCard()->isVisible());
    saveShot(pane.grab().toImage(), QStringLiteral("sim-panel-live-closed"));

    // The close button hides the panel through the model.
    QTest::mouseClick(frame->closeButton(), Qt::LeftButton);
    EXPECT_FALSE(model.simPanelOpen());
    ASSERT_TRUE(waitLong([&] { return pane.findChild<SimPanel*>() == nullptr; }));
}

// Rows arriving while the pointer rests on a button never move the button:
// the panel grows downward to the pane's bottom and then scrolls, its top
// stays where it is.

TEST_F(SimPanelLive, EquityAndDayPnLAgreeWithThePositionRowWhilePricesMove) {
    MainView& pane = livePane({1400, 900});
    SimPanel* panel = openSimPanel(pane);
    ASSERT_NE(panel, nullptr);
    const QString root = pane.model()->simRoot();
    ASSERT_TRUE(waitLong([&] { return sim_->bookLive(root); }));
    SimTicket* ticket = panel->ticketView();
    for (QLineEdit* field : {ticket->slField(), ticket->tpField()}) {
        field->clear();
        QTest::keyClicks(field, QStringLiteral("4000"));  // legs the market does not reach
    }
    QTest::mouseClick(ticket->button(QStringLiteral("BUY MKT")), Qt::LeftButton);
    QTest::mouseClick(ticket->button(QStringLiteral("BUY MKT")), Qt::LeftButton);
    ASSERT_EQ(sim_->positions().value(root).qty, 2);
    SimPnLText* row = nullptr;
    ASSERT_TRUE(waitLong([&] { return (row = panel->positionsCard()->findChild<SimPnLText*>()) != nullptr; }));
    SimAccountBar* bar = panel->accountBar();

    // Looked at every 50 ms while the stand-in's trades move the price: the
    // figures on screen agree at every look, whatever moved in between.
    QSet<QString> rowTexts;
    int looks = 0;
    const bool moved = waitLong(
        [&] {
            QTest::qWait(50);
            ++looks;
            const double balance = moneyValue(bar->balance()->text());
            const double open = moneyValue(row->text());
            EXPECT_NEAR(moneyValue(bar->equity()->text()), balance + open, 0.005)
                << qPrintable(bar->equity()->text()) << " beside " << qPrintable(bar->balance()->text())
                << " and " << qPrintable(row->text());
            // No round trip closed today: the day's P&L is the open one.
            EXPECT_NEAR(moneyValue(bar->dayPnL()->text()), open, 0.005)
                << qPrintable(bar->dayPnL()->text()) << " beside " << qPrintable(row->text());
            rowTexts << row->text();
            return rowTexts.size() >= 4 && looks >= 60;
        },
        90'000);
    EXPECT_TRUE(moved) << "the price hardly moved: " << rowTexts.size() << " texts in " << looks << " looks";
    saveShot(pane.grab().toImage(), QStringLiteral("sim-figures-agree"));
}

TEST_F(SimPanelLive, ThirtyFillsDoNotMoveTheButtonUnderThePointer) {
    MainView& pane = livePane({1400, 900});
    AppModel& model = *pane.model();
    // The fills come on a root another pane feeds with the test's own
    // prices: the stand-in's market, slow on a busy machine, decides none.
    const QString root = quietRoot(model.simRoot());
    const PriceFeeds quiet(*sim_, {root});
    const double price = root == QStringLiteral("GC") ? 2000 : 70;
    sim_->onQuote(root, price, price);
    sim_->onTrade(root, price);
    SimPanel* panel = openSimPanel(pane);
    ASSERT_NE(panel, nullptr);
    FloatingPanel* frame = frameOf(panel);
    ASSERT_NE(frame, nullptr);
    SimTicket* ticket = panel->ticketView();
    ASSERT_TRUE(waitLong([&] { return ticket->isVisible(); }));
    int redraws = 0;
    QObject::connect(panel, &SimPanel::redrawn, panel, [&] { ++redraws; });
    // Whatever the panel redraws, and every layout that asks for, is done.
    const auto settled = [&](int after) {
        if (!waitLong([&] { return redraws > after; })) return false;
        for (int turn = 0; turn < 4; ++turn) QCoreApplication::processEvents();
        return true;
    };
    ASSERT_TRUE(settled(-1));

    QWidget* buyLimit = ticket->button(QStringLiteral("BUY LMT"));
    ASSERT_NE(buyLimit, nullptr);
    const QRect resting(buyLimit->mapToGlobal(QPoint(0, 0)), buyLimit->size());
    const int top = frame->geometry().top();
    movePointer(buyLimit, buyLimit->rect().center());

    for (int i = 0; i < 30; ++i) {
        const SimEngine::Side side = i % 2 == 0 ? SimEngine::Side::buy : SimEngine::Side::sell;
        const int before = redraws;
        ASSERT_TRUE(sim_->submit(root, side, SimEngine::OrderType::market, 1).has_value()) << i;
        ASSERT_TRUE(settled(before)) << "no redraw after fill " << i + 1;
        EXPECT_EQ(QRect(buyLimit->mapToGlobal(QPoint(0, 0)), buyLimit->size()), resting)
            << "after fill " << i + 1;
        EXPECT_EQ(frame->geometry().top(), top) << "after fill " << i + 1;
    }
    ASSERT_EQ(sim_->fills().size(), 30u);
    // The rows ran past the pane: the panel reaches down to the bottom
    // margin and its content scrolls instead.
    EXPECT_EQ(frame->geometry().bottom() + 1, pane.height() - 8);
    EXPECT_GT(panel->scrollArea()->verticalScrollBar()->maximum(), 0);
    // The button still takes the click where the pointer is.
    const QPoint centre = buyLimit->rect().center();
    EXPECT_EQ(pane.childAt(buyLimit->mapTo(&pane, centre)), buyLimit);
    saveShot(pane.grab().toImage(), QStringLiteral("sim-panel-thirty-fills"));
}

// An account of absurd size (a balance in the trillions, a position of a
// million contracts, round trips from 0.10 to 99,999.90): every control of
// the panel stays inside it and takes its click; the figures give way.
TEST_F(SimPanelLive, HugeFiguresLeaveEveryControlInsideAndClickable) {
    MainView& pane = livePane({1400, 900});
    const QString root = pane.model()->simRoot();
    ASSERT_FALSE(root.isEmpty());
    const QString other = quietRoot(root);
    // Another pane shows the quiet root and feeds it the test's prices.
    const PriceFeeds quiet(*sim_, {other});
    sim_->resetAccount(99'999'999'999.99);
    sim_->onQuote(other, 0.1, 0.1);
    ASSERT_TRUE(sim_->submit(other, SimEngine::Side::buy, SimEngine::OrderType::market,
                             SimEngine::kMaxOrderQty));
    sim_->onQuote(other, 99999.9, 99999.9);
    sim_->onTrade(other, 99999.9);
    ASSERT_TRUE(sim_->submit(other, SimEngine::Side::sell, SimEngine::OrderType::market,
                             SimEngine::kMaxOrderQty));
    ASSERT_TRUE(sim_->submit(other, SimEngine::Side::buy, SimEngine::OrderType::market,
                             SimEngine::kMaxOrderQty));
    sim_->onQuote(other, 0.2, 0.2);
    sim_->onTrade(other, 0.2);
    ASSERT_TRUE(sim_->submit(other, SimEngine::Side::sell, SimEngine::OrderType::limit, 7,
                             9'999'999.75));
    ASSERT_FALSE(sim_->trades().isEmpty());
    ASSERT_LT(sim_->totalUnrealized(), -1e12);

    SimPanel* panel = openSimPanel(pane);
    ASSERT_NE(panel, nullptr);
    FloatingPanel* frame = frameOf(panel);
    ASSERT_NE(frame, nullptr);
    SimTicket* ticket = panel->ticketView();
    ASSERT_TRUE(waitLong([&] { return ticket->isVisible() && panel->positionsCard()->row(other); }));
    QTest::qWait(1500);  // a beat of the account bar
    QWidget* viewport = panel->scrollArea()->viewport();
    saveShot(pane.grab().toImage(), QStringLiteral("sim-panel-huge-figures"));

    // Inside the panel across: the column is no wider than what shows of it.
    EXPECT_LE(panel->column()->width(), viewport->width());
    const auto inside = [&](QWidget* w, const char* what) {
        SCOPED_TRACE(what);
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(w->isVisible());
        const QRect r(w->mapTo(viewport, QPoint()), w->size());
        EXPECT_GE(r.left(), 0) << r.left();
        EXPECT_LE(r.right(), viewport->width() - 1) << r.right() << " of " << viewport->width();
        const QRect inFrame(w->mapTo(frame, QPoint()), w->size());
        EXPECT_TRUE(frame->rect().contains(inFrame)) << inFrame.x() << "," << inFrame.right();
    };
    const auto clickableThere = [&](QWidget* w, const char* what) {
        panel->scrollArea()->ensureWidgetVisible(w);
        QCoreApplication::processEvents();
        EXPECT_TRUE(clickable(w)) << what;
    };
    for (const QString& label : {QStringLiteral("BUY MKT"), QStringLiteral("SELL MKT"),
                                QStringLiteral("BUY LMT"), QStringLiteral("SELL LMT"),
                                QStringLiteral("BUY STP"), QStringLiteral("SELL STP")}) {
        const std::string name = label.toStdString();
        inside(ticket->button(label), name.c_str());
        clickableThere(ticket->button(label), name.c_str());
    }
    for (QWidget* w : std::initializer_list<QWidget*>{ticket->bracketBox(), ticket->ticksBox(),
                                                      ticket->pointsBox(), ticket->limitField(),
                                                      ticket->stopField()}) {
        inside(w, w->metaObject()->className());
        clickableThere(w, w->metaObject()->className());
    }
    SimPillButton* flat = panel->positionsCard()->button(other, QStringLiteral("FLAT"));
    inside(flat, "FLAT");
    SimPillButton* cancelAll = panel->ordersCard()->cancelAll();
    inside(cancelAll, "CANCEL ALL");
    for (QWidget* figure : {static_cast<QWidget*>(panel->accountBar()->balance()),
                            static_cast<QWidget*>(panel->accountBar()->equity()),
                            static_cast<QWidget*>(panel->accountBar()->dayPnL())})
        inside(figure, "account figure");

    // The history row still shows where the round trip ended.
    SimRowCanvas* history = panel->historyCard()->rows();
    const SimRow& trip = history->rows().front();
    for (std::size_t i = 0; i < trip.items.size(); ++i) {
        if (!trip.items[i].text.contains(QStringLiteral(" → "))) continue;
        const QString exit = trip.items[i].text.section(QStringLiteral(" → "), 1);
        EXPECT_EQ(exit, SimPanel::num(sim_->trades().front().exit));
        const QFontMetricsF small(FittedText::smallest(trip.items[i].font));
        EXPECT_GE(history->itemRect(0, i).width(), small.horizontalAdvance(QStringLiteral("…") + exit));
        EXPECT_LE(history->itemRect(0, i).right(), history->width());
    }

    // And they take their clicks: CANCEL ALL empties the working orders, FLAT
    // closes the huge position, BUY MKT buys the chart's root.
    clickableThere(cancelAll, "CANCEL ALL");
    QTest::mouseClick(cancelAll, Qt::LeftButton);
    EXPECT_TRUE(sim_->orders().isEmpty());
    QCoreApplication::processEvents();
    flat = panel->positionsCard()->button(other, QStringLiteral("FLAT"));
    clickableThere(flat, "FLAT");
    QTest::mouseClick(flat, Qt::LeftButton);
    EXPECT_EQ(sim_->positions().value(other).qty, 0);
    ASSERT_TRUE(waitLong([&] { return sim_->bookLive(root); }));
    SimTradeButton* buy = ticket->button(QStringLiteral("BUY MKT"));
    clickableThere(buy, "BUY MKT");
    QTest::mouseClick(buy, Qt::LeftButton);
    EXPECT_EQ(sim_->positions().value(root).qty, 1);
}

// Every entry the ticket cannot take says why in its status line, under the
// buttons, and places nothing; the buttons do not move for it.
TEST_F(SimPanelLive, TicketSaysWhyItRefusesAnEntry) {
    MainView& pane = livePane({1400, 900});
    SimPanel* panel = openSimPanel(pane);
    ASSERT_NE(panel, nullptr);
    SimTicket* ticket = panel->ticketView();
    ASSERT_TRUE(waitLong([&] { return ticket->isVisible(); }));
    const QString root = pane.model()->simRoot();
    ASSERT_TRUE(waitLong([&] { return sim_->bookLive(root); }));
    QLabel* status = ticket->statusLine();
    EXPECT_FALSE(status->isVisible());

    struct Case {
        const char* what;
        bool stop;  // the stop field and its buttons, else the limit's
        QString text;
        const char* button;
        QString says;
    };
    const Case cases[] = {
        {"empty limit", false, QString(), "BUY LMT", QStringLiteral("Enter a limit price.")},
        {"letters", false, QStringLiteral("abc"), "SELL LMT",
         QStringLiteral("The limit price \"abc\" is not a number like 21345.25.")},
        {"grouping comma", false, QStringLiteral("21,345.25"), "BUY LMT",
         QStringLiteral("The limit price \"21,345.25\" is not a number like 21345.25.")},
        {"beyond any double", false, QStringLiteral("1e999"), "BUY LMT",
         QStringLiteral("The limit price \"1e999\" is out of range.")},
        {"negative", false, QStringLiteral("-21000"), "SELL LMT",
         QStringLiteral("The limit price must be above 0.")},
        {"zero", false, QStringLiteral("0"), "BUY LMT",
         QStringLiteral("The limit price must be above 0.")},
        {"empty stop", true, QString(), "BUY STP", QStringLiteral("Enter a stop price.")},
        {"infinity", true, QStringLiteral("inf"), "SELL STP",
         QStringLiteral("The stop price \"inf\" is not a number like 21345.25.")},
        {"not a number", true, QStringLiteral("nan"), "BUY STP",
         QStringLiteral("The stop price \"nan\" is not a number like 21345.25.")},
        {"stop beyond any double", true, QStringLiteral("-1e400"), "SELL STP",
         QStringLiteral("The stop price \"-1e400\" is out of range.")},
        {"a leading space", true, QStringLiteral(" 100"), "BUY STP",
         QStringLiteral("The stop price \" 100\" is not a number like 21345.25.")},
        {"a long paste", false, QStringLiteral("21000 21000 21000 21000 21000"), "BUY LMT",
         QStringLiteral("The limit price \"21000 21000 21000 21000…\" is not a number like 21345.25.")},
    };
    // Where the button sits in the ticket (its width follows the panel's
    // scroll bar, which the panel's growth may take away).
    const auto buyLimitAt = [&] { return ticket->button(QStringLiteral("BUY LMT"))->mapTo(ticket, QPoint()); };
    const QPoint buyLimitBefore = buyLimitAt();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QLineEdit* field = c.stop ? ticket->stopField() : ticket->limitField();
        // Put in whole: typed, letters would reach the chart's hotkeys.
        field->setText(c.text);
        const qsizetype orders = sim_->orders().size();
        const qsizetype fills = sim_->fills().size();
        QTest::mouseClick(ticket->button(QString::fromLatin1(c.button)), Qt::LeftButton);
        EXPECT_EQ(status->text(), c.says);
        EXPECT_TRUE(status->isVisible());
        EXPECT_EQ(sim_->orders().size(), orders);
        EXPECT_EQ(sim_->fills().size(), fills);
        QCoreApplication::processEvents();
        EXPECT_EQ(buyLimitAt(), buyLimitBefore);
    }
    saveShot(pane.grab().toImage(), QStringLiteral("sim-panel-ticket-refusal"));

    // Editing the field takes the message away; a price that is taken
    // places its order and says nothing.
    ticket->limitField()->clear();
    EXPECT_FALSE(status->isVisible());
    const SimEngine::Book book = *sim_->book(root);
    const double tick = SimEngine::spec(root)->tick;
    QTest::keyClicks(ticket->limitField(),
                     QString::number(SimEngine::roundTick(root, book.bid - 400 * tick), 'f', 2));
    QTest::mouseClick(ticket->button(QStringLiteral("BUY LMT")), Qt::LeftButton);
    EXPECT_FALSE(status->isVisible());
    ASSERT_EQ(sim_->orders().size(), 1);
    EXPECT_EQ(sim_->orders().front().type, SimEngine::OrderType::limit);

    // A distance that is no whole number stays what it was and says so, also
    // once the order it went with is in.
    ticket->slField()->setText(QStringLiteral("4o"));
    QTest::keyClick(ticket->slField(), Qt::Key_Return);
    const QString kept =
        QStringLiteral("The stop-loss distance \"4o\" is not a usable whole number; it stays 40.");
    EXPECT_EQ(status->text(), kept);
    EXPECT_EQ(ticket->slField()->text(), QStringLiteral("40"));
    // The order that click was for does not go in with the old distance;
    // the next one, with the distance shown, does.
    QTest::mouseClick(ticket->button(QStringLiteral("BUY MKT")), Qt::LeftButton);
    EXPECT_EQ(sim_->positions().value(root).qty, 0);
    EXPECT_EQ(status->text(), kept + QStringLiteral(" No order placed."));
    EXPECT_TRUE(status->isVisible());
    QTest::mouseClick(ticket->button(QStringLiteral("BUY MKT")), Qt::LeftButton);
    EXPECT_EQ(sim_->positions().value(root).qty, 1);
    EXPECT_FALSE(status->isVisible());
    QTest::mouseClick(ticket->button(QStringLiteral("SELL MKT")), Qt::LeftButton);
    EXPECT_FALSE(status->isVisible());

    // What the engine refuses is said too: the market closed at the click.
    marketOpen = false;
    EXPECT_EQ(panel->place(SimEngine::Side::buy, SimEngine::OrderType::market, std::nullopt,
                           std::nullopt),
              QStringLiteral("Market closed: no order placed."));
    marketOpen = true;
}

// A click that comes while a distance is still being edited: no Return, no
// focus change, the field still holding what was typed or pasted. The order
// does not go in with the last distance the ticket could read, and the status
// line says why.
TEST_F(SimPanelLive, AHalfTypedDistanceStopsTheOrderItsClickWasFor) {
    MainView& pane = livePane({1400, 900});
    SimPanel* panel = openSimPanel(pane);
    ASSERT_NE(panel, nullptr);
    const QString root = pane.model()->simRoot();
    ASSERT_TRUE(waitLong([&] { return sim_->bookLive(root); }));
    SimTicket* ticket = panel->ticketView();
    ASSERT_TRUE(waitLong([&] { return ticket->isVisible(); }));
    QLabel* status = ticket->statusLine();
    const double tick = SimEngine::spec(root)->tick;
    // Far enough below the market that the limit only rests.
    QTest::keyClicks(ticket->limitField(),
                     QString::number(SimEngine::roundTick(root, sim_->book(root)->bid - 2000 * tick), 'f', 2));

    // A finished edit, as the trader makes it: select, type, Return.
    const auto enter = [](QLineEdit* field, const QString& digits) {
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, digits);
        QTest::keyClick(field, Qt::Key_Return);
    };
    // A click the button takes without taking the focus from the field.
    const auto clickInPlace = [](QWidget* button) {
        const QPointF at = QRectF(button->rect()).center();
        for (const auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            QMouseEvent e(type, at, button->mapToGlobal(at), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                          Qt::NoModifier);
            QApplication::sendEvent(button, &e);
        }
    };

    enum class Put { typed, pasted, erased };
    struct Case {
        const char* what;
        bool takeProfit;  // else the stop-loss field
        Put put;
        QString text;
        const char* button;
        QString says;
    };
    const QString sl = QStringLiteral("The stop-loss distance ");
    const QString tp = QStringLiteral("The take-profit distance ");
    const QString unusable = QStringLiteral(" is not a usable whole number; it stays ");
    const QString beyond = QStringLiteral(" is beyond \u00b1") +
                           QLocale().toString(SimPanel::kMaxDistance) +
                           QStringLiteral("; it stays ");
    const QString none = QStringLiteral(". No order placed.");
    const Case cases[] = {
        {"a letter for a zero, pasted", false, Put::pasted, QStringLiteral("4o"), "BUY MKT",
         sl + QStringLiteral("\"4o\"") + unusable + QStringLiteral("40") + none},
        {"emptied", false, Put::erased, QString(), "SELL MKT",
         sl + QStringLiteral("\"\"") + unusable + QStringLiteral("40") + none},
        {"only a minus typed", true, Put::typed, QStringLiteral("-"), "BUY LMT",
         tp + QStringLiteral("\"-\"") + unusable + QStringLiteral("80") + none},
        // Typed digit by digit: the last whole number the field could take
        // was the largest distance it takes, and that is what stays.
        {"more digits than any distance, typed", true, Put::typed, QStringLiteral("99999999999"),
         "SELL MKT",
         tp + QStringLiteral("\"99999999999\"") + beyond +
             QLocale().toString(SimPanel::kMaxDistance) + none},
        {"more digits than any distance, pasted", false, Put::pasted, QStringLiteral("99999999999"),
         "SELL LMT", sl + QStringLiteral("\"99999999999\"") + beyond + QStringLiteral("40") + none},
        {"a whole number beyond the largest distance, pasted", false, Put::pasted,
         QStringLiteral("-100000"), "BUY MKT",
         sl + QStringLiteral("\"-100000\"") + beyond + QStringLiteral("40") + none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        enter(ticket->slField(), QStringLiteral("40"));
        enter(ticket->tpField(), QStringLiteral("80"));
        QLineEdit* field = c.takeProfit ? ticket->tpField() : ticket->slField();
        field->setFocus();
        field->selectAll();
        switch (c.put) {
            case Put::typed:
                QTest::keyClicks(field, c.text);
                break;
            case Put::pasted:
                field->insert(c.text);  // what a paste does: an edit, in one piece
                break;
            case Put::erased:
                QTest::keyClick(field, Qt::Key_Delete);
                break;
        }
        ASSERT_EQ(field->text(), c.text);
        const auto orders = sim_->orders().size();
        const auto fills = sim_->fills().size();
        clickInPlace(ticket->button(QString::fromLatin1(c.button)));
        EXPECT_EQ(ticket->window()->focusWidget(), field);
        EXPECT_EQ(field->text(), c.text);
        EXPECT_EQ(status->text(), c.says);
        EXPECT_TRUE(status->isVisible());
        EXPECT_EQ(sim_->orders().size(), orders);
        EXPECT_EQ(sim_->fills().size(), fills);
        EXPECT_EQ(sim_->positions().value(root).qty, 0);
        // Clicked again, still mid-edit: still nothing.
        clickInPlace(ticket->button(QString::fromLatin1(c.button)));
        EXPECT_EQ(sim_->orders().size(), orders);
        EXPECT_EQ(sim_->fills().size(), fills);
    }
    QCoreApplication::processEvents();
    saveShot(pane.grab().toImage(), QStringLiteral("sim-panel-half-typed-distance"));

    // What the field reads mid-edit is what the order gets: the refusals
    // above came from the text, not from a click that does nothing.
    enter(ticket->tpField(), QStringLiteral("800"));
    ticket->slField()->setFocus();
    ticket->slField()->selectAll();
    QTest::keyClicks(ticket->slField(), QStringLiteral("400"));
    clickInPlace(ticket->button(QStringLiteral("BUY MKT")));
    EXPECT_FALSE(status->isVisible()) << qPrintable(status->text());
    ASSERT_EQ(sim_->positions().value(root).qty, 1);
    const double fill = sim_->fills().back().price;
    for (const SimEngine::Order& o : sim_->orders()) {
        if (o.tag == SimEngine::kStopLossTag) {
            EXPECT_NEAR(*o.stopPrice, fill - 400 * tick, 1e-6);
        }
        if (o.tag == SimEngine::kTakeProfitTag) {
            EXPECT_NEAR(*o.limitPrice, fill + 800 * tick, 1e-6);
        }
    }
    EXPECT_EQ(sim_->orders().size(), 2);
}

// A bracket the ticket cannot read, or whose stop-loss or take-profit would
// sit at or below 0 where it could never fire, refuses the whole order with
// the reason in the ticket's status line; nothing goes in with an old or a
// dead bracket.
TEST_F(SimPanelLive, ABracketThatCannotFireRefusesTheOrder) {
    MainView& pane = livePane({1400, 900});
    SimPanel* panel = openSimPanel(pane);
    ASSERT_NE(panel, nullptr);
    const QString root = pane.model()->simRoot();
    ASSERT_TRUE(waitLong([&] { return sim_->bookLive(root); }));
    SimTicket* ticket = panel->ticketView();
    QLabel* status = ticket->statusLine();
    ASSERT_TRUE(ticket->isVisible());
    // Far more ticks than the price has (the most a field takes): a leg of
    // this distance is below 0.
    const QString beyond = QString::number(SimPanel::kMaxDistance);
    struct Case {
        const char* what;
        QString sl, tp;
        bool typedOnly;  // left in the field, editing not finished
        QString button;
        QString status;
    };
    const Case cases[] = {
        {"stop-loss below 0", beyond, QStringLiteral("80"), false, QStringLiteral("BUY MKT"),
         QStringLiteral("The stop-loss would be at or below 0: no order placed.")},
        {"take-profit below 0", QStringLiteral("40"), beyond, false, QStringLiteral("SELL MKT"),
         QStringLiteral("The take-profit would be at or below 0: no order placed.")},
        {"stop-loss below 0 for a limit", beyond, QStringLiteral("80"), false,
         QStringLiteral("BUY LMT"),
         QStringLiteral("The stop-loss would be at or below 0: no order placed.")},
    };
    const SimEngine::Book book = *sim_->book(root);
    ticket->limitField()->clear();
    QTest::keyClicks(ticket->limitField(),
                     QString::number(SimEngine::roundTick(root, book.bid - 400 * SimEngine::spec(root)->tick), 'f', 2));
    for (const Case& c : cases) {
        for (auto [field, text] : {std::pair{ticket->slField(), c.sl},
                                   std::pair{ticket->tpField(), c.tp}}) {
            field->clear();
            QTest::keyClicks(field, text);
            if (!c.typedOnly) QTest::keyClick(field, Qt::Key_Return);
        }
        const auto fills = sim_->fills().size();
        const auto orders = sim_->orders().size();
        QTest::mouseClick(ticket->button(c.button), Qt::LeftButton);
        EXPECT_EQ(status->text(), c.status) << c.what;
        EXPECT_TRUE(status->isVisible()) << c.what;
        EXPECT_EQ(sim_->fills().size(), fills) << c.what;
        EXPECT_EQ(sim_->orders().size(), orders) << c.what;
        EXPECT_EQ(sim_->positions().value(root).qty, 0) << c.what;
    }
    saveShot(pane.grab().toImage(), QStringLiteral("sim-panel-bracket-refused"));
}

// A working order's line taken on the chart of a real pane and dragged with
// the mouse through the market: nothing fills while it is dragged; let go
// through the market, a buy limit fills at the ask of that moment, as a new
// marketable limit would, not at the price where it is let go; a sell stop
// let go above the last trade, where it would fire at once, stays where it
// was and the chart says why. The line is taken where the chart itself maps
// its price.
TEST_F(SimPanelLive, AnOrderLineDraggedThroughTheMarketFillsAtTheBook) {
    MainView& pane = livePane({1400, 900});
    AppModel& model = *pane.model();
    SimPanel* panel = openSimPanel(pane);
    ASSERT_NE(panel, nullptr);
    const QString root = model.simRoot();
    ChartView* chart = pane.chartView();
    // The chart maps prices to y by the price range of the frame it drew
    // last (the range it was made with says nothing): the market's price
    // lies on it once a frame with the candles is drawn.
    ASSERT_TRUE(waitLong([&] {
        // The chart trades the root once the pane has told it (its lines
        // are taken only then).
        if (!sim_->standingQuote(root) || !sim_->lastPrice(root) || !sim_->bookLive(root) ||
            model.feedNotice() || chart->simRoot() != root)
            return false;
        const std::optional<double> y = chart->yForPrice(*sim_->lastPrice(root));
        return y && *y > 0 && *y < chart->height();
    }));
    SimTicket* ticket = panel->ticketView();
    ASSERT_TRUE(waitLong([&] { return ticket->isVisible(); }));
    ticket->bracketBox()->setChecked(false);  // a plain position: no legs to tell apart
    const double tick = SimEngine::spec(root)->tick;
    const double h = chart->height();
    const double x = chart->width() / 3.0;  // clear of the badges' close band

    const auto mouse = [&](QEvent::Type type, double y, Qt::MouseButtons held) {
        const QPointF at(x, y);
        QMouseEvent e(type, at, chart->mapToGlobal(at),
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held,
                      Qt::NoModifier);
        QApplication::sendEvent(chart, &e);
    };
    // What stood when the order was let go.
    struct Crossing {
        int step = 0;
        SimEngine::Book book;
        double offeredBuy = 0;  // what the market offered a buyer then
        double last = 0;
        double linePrice = 0;  // where the step put the order
    };
    // Takes the line of `id` a little off its drawn y, within the grab reach,
    // drags it to `toY` in pointer steps and lets it go there; the market
    // stays as it is from the last step to the release.
    const auto drag = [&](const QUuid& id, double price, double toY) {
        std::optional<Crossing> crossing;
        const std::optional<double> fromY = chart->yForPrice(price);
        EXPECT_TRUE(fromY && *fromY > 0 && *fromY < h) << price;
        if (!fromY) return crossing;
        mouse(QEvent::MouseButtonPress, *fromY + 3, Qt::LeftButton);
        const auto order = std::find_if(sim_->orders().cbegin(), sim_->orders().cend(),
                                        [&](const SimEngine::Order& o) { return o.id == id; });
        EXPECT_EQ(chart->draggingOrder(), id)
            << "pressed at y " << *fromY + 3 << " for the line of " << price << " at y "
            << chart->yForPrice(price).value_or(-1) << "; the chart trades '"
            << qPrintable(chart->simRoot()) << "', the order "
            << (order == sim_->orders().cend() ? std::string("is gone")
                                               : "trades '" + order->sym.toStdString() + "'");
        const auto fills = sim_->fills().size();
        constexpr int kSteps = 60;
        for (int i = 1; i <= kSteps; ++i) {
            const double y = *fromY + (toY - *fromY) * i / kSteps;
            mouse(QEvent::MouseMove, y, Qt::LeftButton);
            EXPECT_EQ(sim_->fills().size(), fills) << "filled while dragged, at step " << i;
        }
        const Crossing now{kSteps, *sim_->book(root),
                           sim_->offered(root, SimEngine::Side::buy).value_or(0),
                           *sim_->lastPrice(root),
                           SimEngine::roundTick(root, *chart->priceAtY(toY))};
        mouse(QEvent::MouseButtonRelease, toY, Qt::NoButton);
        EXPECT_FALSE(chart->draggingOrder());
        if (sim_->fills().size() > fills) crossing = now;
        return crossing;
    };
    const auto place = [&](QLineEdit* field, double price, const QString& button) {
        field->setText(QString::number(price, 'f', 2));
        QTest::mouseClick(ticket->button(button), Qt::LeftButton);
        EXPECT_FALSE(ticket->statusLine()->isVisible()) << qPrintable(ticket->statusLine()->text());
    };

    // A buy limit below everything the chart shows, dragged to its top edge.
    const SimEngine::Book start = *sim_->book(root);
    const double below = SimEngine::roundTick(root, *chart->priceAtY(h * 0.97));
    const double top = 3;
    const double dropAt = SimEngine::roundTick(root, *chart->priceAtY(top));
    ASSERT_LT(below, start.bid - 10 * tick);
    ASSERT_GT(dropAt, start.ask + 10 * tick);
    place(ticket->limitField(), below, QStringLiteral("BUY LMT"));
    ASSERT_EQ(sim_->orders().size(), 1);
    ASSERT_TRUE(sim_->fills().isEmpty());
    const QUuid limitId = sim_->orders().front().id;
    const std::optional<Crossing> bought = drag(limitId, below, top);
    ASSERT_TRUE(bought);
    ASSERT_EQ(sim_->fills().size(), 1);
    const SimEngine::Fill buy = sim_->fills().front();  // newest first
    EXPECT_EQ(buy.side, SimEngine::Side::buy);
    // At what the market offered a buyer the moment it was let go (the ask,
    // or a trade above it since the quote), not at the drop price nor at
    // the line's own price past the ask.
    EXPECT_EQ(buy.price, bought->offeredBuy);
    EXPECT_GE(buy.price, bought->book.ask);
    EXPECT_GE(bought->linePrice, bought->book.ask);
    EXPECT_LT(buy.price, dropAt);
    EXPECT_TRUE(sim_->orders().isEmpty());
    EXPECT_EQ(sim_->positions().value(root).qty, 1);
    EXPECT_EQ(sim_->positions().value(root).avg, buy.price);

    // The positions card has the row; the chart has the position's pill and
    // no order line left.
    ASSERT_TRUE(waitLong([&] { return panel->positionsCard()->row(root) != nullptr; }));
    QStringList rowTexts;
    for (const QLabel* label : panel->positionsCard()->row(root)->findChildren<QLabel*>())
        rowTexts << label->text();
    EXPECT_TRUE(rowTexts.contains(QStringLiteral("LONG 1"))) << qPrintable(rowTexts.join(u'|'));
    EXPECT_TRUE(rowTexts.contains(QStringLiteral("@ ") + SimPanel::num(buy.price)))
        << qPrintable(rowTexts.join(u'|'));
    SimLinesLayer* lines = pane.simLines();
    ASSERT_TRUE(waitLong([&] { return lines->drawnPill().has_value() && lines->drawnBadges().empty(); }));
    QTest::qWait(400);  // the figures ease in
    QCoreApplication::processEvents();
    const QImage img = pane.grab().toImage().convertToFormat(QImage::Format_RGB32);
    saveShot(img, QStringLiteral("sim-limit-dragged-through-the-ask"));
    ASSERT_TRUE(lines->drawnPill().has_value());
    EXPECT_TRUE(lines->drawnBadges().empty());
    const QPoint origin = chart->mapTo(&pane, QPoint(0, 0));
    const QRectF pill = *lines->drawnPill();
    EXPECT_TRUE(near(img.pixelColor(origin + QPoint(int(pill.left()) + 2, int(pill.top()) + 3)),
                     SimEntryPill::teal(), 10));

    // A sell stop below the market, dragged up through the last trade and
    // let go there: it would fire at once, which is not what a stop is for.
    // It stays where it was, and the chart says why.
    const double stopAt = SimEngine::roundTick(root, *chart->priceAtY(h * 0.97));
    ASSERT_LT(stopAt, *sim_->lastPrice(root) - 10 * tick);
    place(ticket->stopField(), stopAt, QStringLiteral("SELL STP"));
    ASSERT_EQ(sim_->orders().size(), 1);
    ASSERT_EQ(sim_->fills().size(), 1);
    const QUuid stopId = sim_->orders().front().id;
    EXPECT_FALSE(drag(stopId, stopAt, top));
    ASSERT_EQ(sim_->fills().size(), 1);
    ASSERT_EQ(sim_->orders().size(), 1);
    EXPECT_EQ(sim_->orders().front().id, stopId);
    EXPECT_EQ(sim_->orders().front().stopPrice, stopAt);
    EXPECT_EQ(sim_->positions().value(root).qty, 1);
    MarketClosedNotice* notice = pane.marketClosedNotice();
    ASSERT_TRUE(waitLong([&] { return notice->isVisible(); }));
    EXPECT_EQ(notice->accessibleName(), QStringLiteral("Order not moved"));
    // Where it was let go, against the last trade.
    EXPECT_TRUE(notice->accessibleDescription().startsWith(QStringLiteral("The sell stop at ") +
                                                           SimPanel::num(dropAt) +
                                                           QStringLiteral(" would stand above")))
        << qPrintable(notice->accessibleDescription());
    const auto rectText = [](const QRectF& r) {
        return QStringLiteral("[%1,%2 %3x%4]").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    };
    const auto scene = [&] {
        QString s = QStringLiteral("pane h %1, chart h %2, line y %3; badges")
                        .arg(pane.height())
                        .arg(chart->height())
                        .arg(chart->yForPrice(stopAt).value_or(-1));
        for (const SimLinesLayer::DrawnBadge& b : lines->drawnBadges())
            s += QLatin1Char(' ') + b.kind + rectText(b.rect);
        const ChartOverlay::LabelLayout& drawn = pane.chartOverlay()->drawnLabels();
        s += QStringLiteral("; sim spots");
        for (const ChartOverlay::LabelSpot& spot : drawn.simSpots)
            s += QStringLiteral(" ") + rectText(spot.rect) + QStringLiteral(" asked ") +
                 QString::number(spot.askedY) + (spot.shown ? QString() : QStringLiteral(" hidden"));
        s += QStringLiteral("; pills");
        for (std::size_t i = 0; i < drawn.pills.size() && i < drawn.pillSpots.size(); ++i)
            if (drawn.pillSpots[i].shown) s += QLatin1Char(' ') + drawn.pills[i].text + rectText(drawn.pillSpots[i].rect);
        if (drawn.countdownShown) s += QStringLiteral("; countdown ") + rectText(drawn.countdownSpot);
        s += QStringLiteral("; column");
        for (const std::vector<ChartOverlay::LabelSpot>* spots : {&drawn.srSpots, &drawn.wallSpots})
            for (const ChartOverlay::LabelSpot& spot : *spots)
                if (spot.shown) s += QLatin1Char(' ') + spot.text + rectText(spot.rect);
        return s.toStdString();
    };
    // The one badge is the stop's, tied to the stop's line: on it, or slid
    // off it (the labels beside the last bar stand apart, and the level
    // labels at the chart's bottom edge crowd it) with a leader back to it.
    // Never off the chart.
    const auto tiedToItsLine = [&] {
        const std::optional<double> lineY = chart->yForPrice(stopAt);
        if (!lineY || lines->drawnBadges().size() != 1) return false;
        const SimLinesLayer::DrawnBadge& badge = lines->drawnBadges().front();
        if (badge.id != stopId || badge.rect.top() < 0 || badge.rect.bottom() > chart->height())
            return false;
        const double off = std::abs(badge.rect.center().y() - *lineY);
        if (off < 2) return true;
        // Where the overlay put it: the leader runs from the price it asked
        // for, which must be the line's.
        const std::vector<ChartOverlay::LabelSpot>& spots = pane.chartOverlay()->simulatorSpots();
        return std::any_of(spots.begin(), spots.end(), [&](const ChartOverlay::LabelSpot& spot) {
            return spot.shown && spot.moved && std::abs(spot.askedY - *lineY) < 2 &&
                   std::abs(spot.rect.right() - badge.rect.right()) < 0.5 &&
                   std::abs(spot.rect.center().y() - badge.rect.center().y()) < 0.5;
        });
    };
    ASSERT_TRUE(waitLong(tiedToItsLine)) << scene();
    saveShot(pane.grab().toImage(), QStringLiteral("sim-stop-dragged-through-the-last"));
}

// While the pane's feed is out the book is not live: the ticket refuses
// what would fill at once and says why, naming the contract; once the
// feed is back, orders fill as before.
TEST_F(SimPanelLive, NoOrderFillsWhileTheFeedIsOut) {
    MainView& pane = livePane({1400, 900});
    AppModel& model = *pane.model();
    SimPanel* panel = openSimPanel(pane);
    ASSERT_NE(panel, nullptr);
    const QString root = model.simRoot();
    ASSERT_TRUE(waitLong([&] { return sim_->bookLive(root); }));
    ASSERT_TRUE(waitLong([&] { return !model.feedNotice(); }));
    SimTicket* ticket = panel->ticketView();
    QLabel* status = ticket->statusLine();
    ticket->bracketBox()->setChecked(false);

    // Retries come within a second or two once the relay is back.
    model.relay().reconnectBase = 0.2;
    model.relay().reconnectMax = 1;
    stack_->stop();
    ASSERT_TRUE(waitLong([&] { return model.feedNotice().has_value(); }));
    ASSERT_TRUE(waitLong([&] { return !pane.feedBanner()->isHidden(); }));
    const QString contract = model.chartChannel().mid(QStringLiteral("futures:").size());
    ASSERT_FALSE(contract.isEmpty());
    const QString refused = QStringLiteral("No live price for ") + contract +
                            QStringLiteral(" — the feed is out");
    const SimEngine::Book book = *sim_->book(root);
    QTest::mouseClick(ticket->button(QStringLiteral("BUY MKT")), Qt::LeftButton);
    EXPECT_EQ(status->text(), refused);
    EXPECT_TRUE(status->isVisible());
    // A limit through the old book would fill at once: refused too.
    QTest::keyClicks(ticket->limitField(),
                     QString::number(SimEngine::roundTick(root, book.ask + 40 * SimEngine::spec(root)->tick), 'f', 2));
    QTest::mouseClick(ticket->button(QStringLiteral("BUY LMT")), Qt::LeftButton);
    EXPECT_EQ(status->text(), refused);
    EXPECT_TRUE(sim_->fills().isEmpty());
    EXPECT_TRUE(sim_->orders().isEmpty());
    QCoreApplication::processEvents();
    saveShot(pane.grab().toImage(), QStringLiteral("sim-panel-no-live-price"));

    QString error;
    ASSERT_TRUE(stack_->restart(&error)) << qPrintable(error);
    ASSERT_TRUE(waitLong([&] { return model.connected() && !model.feedNotice(); }));
    // The book opens with the first quote after the reconnection, and the
    // refusal goes with it.
    ASSERT_TRUE(waitLong([&] { return sim_->bookLive(root); }));
    EXPECT_FALSE(status->isVisible()) << status->text().toStdString();
    QTest::mouseClick(ticket->button(QStringLiteral("BUY MKT")), Qt::LeftButton);
    EXPECT_FALSE(status->isVisible()) << status->text().toStdString();
    EXPECT_EQ(sim_->positions().value(root).qty, 1);
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora::test
