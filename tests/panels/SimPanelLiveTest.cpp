// The simulator panel in a real pane against the stand-in stack: the pane
// makes it from the registered factory, the relay's market feeds the engine,
// and the ticket's buttons place every order type with the bracket.

#include "panels/SimPanel.h"
#include "panels/SimPositionsCard.h"
#include "panels/SimTicket.h"
#include "shell/FloatingPanel.h"
#include "shell/PaneViewTestSupport.h"
#include "PointerMove.h"

#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>

namespace velmora::test {
namespace {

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

    bool marketOpen = true;
};

TEST_F(SimPanelLive, PlacesEveryOrderTypeWithItsBracketAndClosesOutOfHours) {
    MainView& pane = livePane({1400, 900});
    AppModel& model = *pane.model();
    model.updateConfig([](GexConfig& c) { c.simEnabled = true; });
    model.setSimPanelOpen(true);
    SimPanel* panel = nullptr;
    ASSERT_TRUE(waitLong([&] { return (panel = pane.findChild<SimPanel*>()) != nullptr; }));
    const QString root = model.simRoot();
    ASSERT_FALSE(root.isEmpty());
    ASSERT_TRUE(waitLong([&] { return sim_->book(root).has_value(); }));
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
TEST_F(SimPanelLive, ThirtyFillsDoNotMoveTheButtonUnderThePointer) {
    MainView& pane = livePane({1400, 900});
    AppModel& model = *pane.model();
    model.updateConfig([](GexConfig& c) { c.simEnabled = true; });
    model.setSimPanelOpen(true);
    SimPanel* panel = nullptr;
    ASSERT_TRUE(waitLong([&] { return (panel = pane.findChild<SimPanel*>()) != nullptr; }));
    const QString root = model.simRoot();
    ASSERT_TRUE(waitLong([&] { return sim_->book(root).has_value(); }));
    auto* frame = qobject_cast<FloatingPanel*>(panel->parentWidget()->parentWidget());
    ASSERT_NE(frame, nullptr);
    SimTicket* ticket = panel->ticketView();
    ASSERT_TRUE(waitLong([&] { return ticket->isVisible(); }));
    QCoreApplication::processEvents();
    QTest::qWait(100);

    QWidget* buyLimit = ticket->button(QStringLiteral("BUY LMT"));
    ASSERT_NE(buyLimit, nullptr);
    const QRect resting(buyLimit->mapToGlobal(QPoint(0, 0)), buyLimit->size());
    const int top = frame->geometry().top();
    movePointer(buyLimit, buyLimit->rect().center());

    for (int i = 0; i < 30; ++i) {
        const SimEngine::Side side = i % 2 == 0 ? SimEngine::Side::buy : SimEngine::Side::sell;
        ASSERT_TRUE(sim_->submit(root, side, SimEngine::OrderType::market, 1).has_value()) << i;
        // The panel's coalesced redraw and the layouts after it.
        QTest::qWait(30);
        QCoreApplication::processEvents();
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

}  // namespace
}  // namespace velmora::test
