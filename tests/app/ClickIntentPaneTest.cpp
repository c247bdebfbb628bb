// A click moves money only as the trader meant it, in the real pane with the
// program's panels on the stand-in stack: a protective order on the wrong
// side of the market is refused where the button was; an order line dragged
// on the chart changes where it is let go, not on its way; and while the
// market is closed the account's figures stay readable, marked as the
// close's.

#include "AppPanels.h"

#include "chart/ChartView.h"
#include "panels/SimAccountBar.h"
#include "panels/SimHistoryCard.h"
#include "panels/SimPanel.h"
#include "panels/SimPillButton.h"
#include "panels/SimPositionsCard.h"
#include "panels/SimRowCanvas.h"
#include "panels/SimTicket.h"
#include "shell/PaneViewTestSupport.h"
#include "shell/SimLinesLayer.h"
#include "shell/TweenNumber.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>

namespace velmora::test {
namespace {
namespace VELMORA_UNITY_ID {

// 10:00 to 17:30 New York on the stand-in's Tuesday.
constexpr double kToTheClose = 7.5 * 3600;

class ClickIntent : public StandInPaneFixture {
protected:
    void SetUp() override {
        installAppPanels();
        DevStack::Options o;
        o.seed = 29;
        startStack(o, QStringLiteral("VelmoraClickIntentTest-"), false);
        // The account on the market's clock, moved on by shift_ seconds,
        // with the real futures hours: the stand-in opens at 10:00 New York.
        SimEngine::Environment env;
        env.folder = dir_.filePath(QStringLiteral("sim-intent"));
        env.wallClock = [this] { return double(stack_->market().nowMs()) / 1000 + shift_; };
        sim_ = std::make_unique<SimEngine>(env);
    }

    void TearDown() override { stopStack(); }

    MainView& pane() {
        signIn();
        AppModel& model = makeModel();
        model.updateConfig([](GexConfig& c) { c.simEnabled = true; });
        MainView& view = makePane(model, {1400, 900});
        EXPECT_TRUE(waitLong([&] { return model.connected() && !model.displayCandles().empty(); }));
        return view;
    }

    SimPanel* openPanel(MainView& view) {
        view.model()->setSimPanelOpen(true);
        SimPanel* panel = nullptr;
        EXPECT_TRUE(waitLong([&] { return (panel = view.findChild<SimPanel*>()) != nullptr; }));
        return panel;
    }

    bool live(const QString& root) {
        return waitLong([&] { return sim_->bookLive(root); });
    }

    // A long of 1 at the market, bought with the ticket, bracket off.
    void buy(SimPanel* panel, const QString& root) {
        SimTicket* ticket = panel->ticketView();
        ASSERT_TRUE(waitLong([&] { return ticket->isVisible(); }));
        ticket->bracketBox()->setChecked(false);
        ASSERT_TRUE(live(root));
        QTest::mouseClick(ticket->button(QStringLiteral("BUY MKT")), Qt::LeftButton);
        ASSERT_EQ(sim_->positions().value(root).qty, 1) << qPrintable(ticket->statusLine()->text());
    }

    static void mouse(ChartView* chart, QEvent::Type type, QPointF at, Qt::MouseButtons held) {
        QMouseEvent e(type, at, chart->mapToGlobal(at),
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held,
                      Qt::NoModifier);
        QApplication::sendEvent(chart, &e);
    }

    static QImage look(QWidget& w, const QString& name) {
        QTest::qWait(500);  // figures ease in, the panel fades in
        const QImage image = w.grab().toImage();
        saveShot(image, name);
        return image;
    }

    double shift_ = 0;
};

// A long 1 NQ well under water: "+ SL" at the ticket's distance from the
// entry would put a sell stop above the market, which would close the
// position on the next price. It is refused, the reason naming the market
// under the button, and nothing is placed or traded.
TEST_F(ClickIntent, PlusSLOnALosingLongIsRefusedWithItsReasonUnderTheButton) {
    MainView& view = pane();
    AppModel& model = *view.model();
    SimPanel* panel = openPanel(view);
    ASSERT_NE(panel, nullptr);
    const QString root = model.simRoot();
    buy(panel, root);
    const double avg = sim_->positions().value(root).avg;
    const double tick = SimEngine::spec(root)->tick;
    // The market falls some 80 ticks under the entry.
    ASSERT_TRUE(stack_->market().shiftPrice(root, 1 - 80 * tick / avg));
    ASSERT_TRUE(
        waitLong([&] { return sim_->bookLive(root) && sim_->book(root)->bid < avg - 40 * tick; }));
    // The ticket's bracket, ticked again, shows the distance: 20 ticks.
    SimTicket* ticket = panel->ticketView();
    ticket->bracketBox()->setChecked(true);
    ticket->slField()->setText(QStringLiteral("20"));
    Q_EMIT ticket->slField()->textEdited(ticket->slField()->text());
    SimPositionsCard* card = panel->positionsCard();
    SimPillButton* sl = nullptr;
    ASSERT_TRUE(waitLong([&] { return (sl = card->button(root, QStringLiteral("+ SL (20t)"))); }));
    EXPECT_EQ(sl->text(), QStringLiteral("+ SL (20t) ticket"));
    EXPECT_TRUE(sl->toolTip().contains(QStringLiteral("the ticket's SL distance")))
        << qPrintable(sl->toolTip());
    const auto fills = sim_->fills();
    QTest::mouseClick(sl, Qt::LeftButton);
    QLabel* said = card->refusalLabel(root);
    ASSERT_NE(said, nullptr);
    EXPECT_TRUE(said->isVisible());
    EXPECT_TRUE(said->text().startsWith(QStringLiteral("The stop-loss at ") +
                                        SimPanel::num(avg - 20 * tick) +
                                        QStringLiteral(" would stand above the market (")))
        << qPrintable(said->text());
    EXPECT_TRUE(said->text().endsWith(QStringLiteral("): no order placed.")));
    // Beside the button: right under its row, not in the ticket far above.
    const QPoint button = sl->mapTo(panel, QPoint(0, sl->height()));
    const QPoint text = said->mapTo(panel, QPoint(0, 0));
    EXPECT_GE(text.y(), button.y());
    EXPECT_LT(text.y() - button.y(), 30);
    EXPECT_FALSE(ticket->statusLine()->isVisible());
    EXPECT_TRUE(sim_->orders().isEmpty());
    EXPECT_EQ(sim_->fills(), fills);
    EXPECT_EQ(sim_->positions().value(root).qty, 1);
    EXPECT_TRUE(sim_->trades().isEmpty());
    // Nothing in History.
    EXPECT_TRUE(panel->historyCard()->noneLabel()->isVisible());
    EXPECT_TRUE(panel->historyCard()->rows()->rows().empty());
    // It stays while the market moves on: seconds later the trader still
    // reads why, and still nothing traded.
    QTest::qWait(2500);
    EXPECT_TRUE(said->isVisible());
    EXPECT_TRUE(sim_->trades().isEmpty());
    EXPECT_EQ(sim_->positions().value(root).qty, 1);
    look(view, QStringLiteral("plus-sl-on-a-losing-long-refused"));

    // With the bracket unticked its hidden fields give no distance: the
    // buttons say they take the default one.
    ticket->bracketBox()->setChecked(false);
    ASSERT_TRUE(waitLong([&] {
        return card->button(root, QStringLiteral("+ SL (40t) default")) != nullptr &&
               card->button(root, QStringLiteral("+ TP (80t) default")) != nullptr;
    }));
}

// A buy limit under the market, dragged up past the market and back under
// it before the button is let go: nothing fills, the line follows the
// pointer all the way and the order ends at the release price. Let go above
// the market, it fills at the book then.
// Two panes, NQ and ES. A sell limit on NQ dragged under the market, the
// pointer taken away by a right-click's menu before it is let go, and then a
// pan of the ES chart: the NQ order stays where it was and nothing sells.
TEST_F(ClickIntent, ADragThePointerWasTakenFromMovesNothingWhenAnotherPanePans) {
    MainView& nqView = pane();
    AppModel& nqModel = *nqView.model();
    const QString nq = nqModel.simRoot();
    ASSERT_EQ(nq, QStringLiteral("NQ"));
    AppModel& esModel = makeModel();
    esModel.updateConfig([](GexConfig& c) { c.simEnabled = true; });
    MainView& esView = makePane(esModel, {1400, 900});
    esModel.switchSymbol(QStringLiteral("ES"));
    ASSERT_TRUE(waitLong([&] {
        return esModel.simRoot() == QStringLiteral("ES") && !esModel.displayCandles().empty();
    }));
    ChartView* nqChart = nqView.chartView();
    ChartView* esChart = esView.chartView();
    ASSERT_TRUE(live(nq));
    ASSERT_TRUE(waitLong([&] {
        const std::optional<double> y = nqChart->yForPrice(*sim_->lastPrice(nq));
        return y && *y > 100 && *y < nqChart->height() - 100;
    }));
    const double h = nqChart->height();
    const double from = SimEngine::roundTick(nq, *nqChart->priceAtY(h * 0.1));
    ASSERT_GT(from, sim_->book(nq)->ask);
    ASSERT_TRUE(sim_->submit(nq, SimEngine::Side::sell, SimEngine::OrderType::limit, 1, from));
    const QUuid id = sim_->orders().front().id;

    const double x = nqChart->width() / 3.0;
    const double fromY = *nqChart->yForPrice(from);
    mouse(nqChart, QEvent::MouseButtonPress, {x, fromY}, Qt::LeftButton);
    ASSERT_EQ(nqChart->draggingOrder(), id);
    for (int i = 1; i <= 20; ++i)
        mouse(nqChart, QEvent::MouseMove, {x, fromY + (h * 0.9 - fromY) * i / 20}, Qt::LeftButton);
    ASSERT_LT(*nqChart->draggingPrice(), sim_->book(nq)->bid);
    // The right-click's menu takes the pointer, and the release with it.
    QMouseEvent right(QEvent::MouseButtonPress, {x, h * 0.9}, nqChart->mapToGlobal(QPointF(x, h * 0.9)),
                      Qt::RightButton, Qt::LeftButton | Qt::RightButton, Qt::NoModifier);
    QApplication::sendEvent(nqChart, &right);
    EXPECT_FALSE(nqChart->draggingOrder());
    QMenu* menu = nullptr;
    ASSERT_TRUE(waitLong([&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())); }));
    menu->close();

    // A pan of the ES chart, from its middle.
    const QPointF esFrom(esChart->width() / 3.0, esChart->height() / 2.0);
    mouse(esChart, QEvent::MouseButtonPress, esFrom, Qt::LeftButton);
    EXPECT_FALSE(esChart->draggingOrder());
    for (int i = 1; i <= 20; ++i)
        mouse(esChart, QEvent::MouseMove, esFrom + QPointF(-6 * i, 8 * i), Qt::LeftButton);
    mouse(esChart, QEvent::MouseButtonRelease, esFrom + QPointF(-120, 160), Qt::NoButton);
    // And the NQ chart's own next move and release, with no button down.
    mouse(nqChart, QEvent::MouseMove, {x, h * 0.9}, Qt::NoButton);
    mouse(nqChart, QEvent::MouseButtonRelease, {x, h * 0.9}, Qt::NoButton);

    ASSERT_EQ(sim_->orders().size(), 1);
    EXPECT_EQ(sim_->orders().front().id, id);
    EXPECT_EQ(sim_->orders().front().limitPrice, from);
    EXPECT_TRUE(sim_->fills().isEmpty());
    EXPECT_EQ(sim_->positions().value(nq).qty, 0);
    // The NQ line is back at its order's price.
    SimLinesLayer* lines = nqView.simLines();
    EXPECT_TRUE(waitLong([&] {
        return lines->drawnBadges().size() == 1 &&
               std::abs(lines->drawnBadges().front().rect.center().y() -
                        *nqChart->yForPrice(from)) < 2;
    }));
    look(esView, QStringLiteral("two-panes-es-after-its-pan"));
    look(nqView, QStringLiteral("two-panes-nq-order-where-it-was"));
}

TEST_F(ClickIntent, ALineDraggedThroughTheMarketAndBackFillsNothing) {
    MainView& view = pane();
    AppModel& model = *view.model();
    const QString root = model.simRoot();
    ChartView* chart = view.chartView();
    ASSERT_TRUE(live(root));
    ASSERT_TRUE(waitLong([&] {
        const std::optional<double> y = chart->yForPrice(*sim_->lastPrice(root));
        return y && *y > 100 && *y < chart->height() - 100;
    }));
    const double h = chart->height();
    const double from = SimEngine::roundTick(root, *chart->priceAtY(h * 0.9));
    ASSERT_LT(from, sim_->book(root)->bid);
    ASSERT_TRUE(sim_->submit(root, SimEngine::Side::buy, SimEngine::OrderType::limit, 1, from));
    const QUuid id = sim_->orders().front().id;
    SimLinesLayer* lines = view.simLines();
    ASSERT_TRUE(waitLong([&] { return lines->drawnBadges().size() == 1; }));

    const double x = chart->width() / 3.0;
    const double fromY = *chart->yForPrice(from);
    const double topY = 20;  // well above the market
    const double backY = h * 0.8;
    mouse(chart, QEvent::MouseButtonPress, {x, fromY}, Qt::LeftButton);
    ASSERT_EQ(chart->draggingOrder(), id);
    constexpr int kSteps = 30;
    for (int i = 1; i <= kSteps; ++i)
        mouse(chart, QEvent::MouseMove, {x, fromY + (topY - fromY) * i / kSteps}, Qt::LeftButton);
    ASSERT_GT(*chart->draggingPrice(), sim_->book(root)->ask);
    // Above the market, held there: the line and its tag are at the
    // pointer, the order where it was, nothing filled.
    ASSERT_TRUE(waitLong([&] {
        return lines->drawnBadges().size() == 1 &&
               std::abs(lines->drawnBadges().front().rect.center().y() - topY) < 2;
    }));
    const QString tag = SimLinesLayer::tagText(*chart->draggingPrice(), root);
    EXPECT_TRUE(waitLong([&] {
        for (const SimLinesLayer::DrawnTag& t : lines->drawnTags())
            if (t.text == tag && std::abs(t.rect.center().y() - topY) < 2) return true;
        return false;
    }));
    EXPECT_EQ(sim_->orders().front().limitPrice, from);
    EXPECT_TRUE(sim_->fills().isEmpty());
    const QImage mid = look(view, QStringLiteral("order-line-mid-drag-above-the-market"));
    EXPECT_TRUE(sim_->fills().isEmpty());
    ASSERT_EQ(chart->draggingOrder(), id);

    for (int i = 1; i <= kSteps; ++i)
        mouse(chart, QEvent::MouseMove, {x, topY + (backY - topY) * i / kSteps}, Qt::LeftButton);
    const double released = SimEngine::roundTick(root, *chart->priceAtY(backY));
    mouse(chart, QEvent::MouseButtonRelease, {x, backY}, Qt::NoButton);
    EXPECT_TRUE(sim_->fills().isEmpty());
    ASSERT_EQ(sim_->orders().size(), 1);
    EXPECT_EQ(sim_->orders().front().limitPrice, released);
    ASSERT_TRUE(waitLong([&] {
        return lines->drawnBadges().size() == 1 &&
               std::abs(lines->drawnBadges().front().rect.center().y() -
                        *chart->yForPrice(released)) < 2;
    }));

    // Let go above the market: it fills at what the market offered at that
    // moment.
    ASSERT_TRUE(live(root));
    const double againY = *chart->yForPrice(released);
    mouse(chart, QEvent::MouseButtonPress, {x, againY}, Qt::LeftButton);
    ASSERT_EQ(chart->draggingOrder(), id);
    for (int i = 1; i <= kSteps; ++i)
        mouse(chart, QEvent::MouseMove, {x, againY + (topY - againY) * i / kSteps}, Qt::LeftButton);
    EXPECT_TRUE(sim_->fills().isEmpty());
    const SimEngine::Book atRelease = *sim_->book(root);
    // What the market offered a buyer then: the ask, or a trade above it
    // since the quote.
    const std::optional<double> offered = sim_->offered(root, SimEngine::Side::buy);
    ASSERT_TRUE(offered);
    mouse(chart, QEvent::MouseButtonRelease, {x, topY}, Qt::NoButton);
    ASSERT_EQ(sim_->fills().size(), 1);
    EXPECT_EQ(sim_->fills().front().price, *offered);
    EXPECT_GE(sim_->fills().front().price, atRelease.ask);
    EXPECT_TRUE(sim_->orders().isEmpty());
    EXPECT_EQ(sim_->positions().value(root).qty, 1);
}

// 17:30 New York, the market closed: EQUITY, DAY P&L and the position's row
// keep the last figures read while it was open, muted and marked as the
// close's, and they no longer move. An outage while the market is open is
// still no live price.
TEST_F(ClickIntent, AClosedMarketKeepsTheCloseFiguresReadable) {
    MainView& view = pane();
    AppModel& model = *view.model();
    SimPanel* panel = openPanel(view);
    ASSERT_NE(panel, nullptr);
    const QString root = model.simRoot();
    buy(panel, root);
    SimAccountBar* bar = panel->accountBar();
    SimPositionsCard* card = panel->positionsCard();
    ASSERT_TRUE(waitLong([&] { return bar->equity()->isVisible() && !bar->showsClose(); }));
    EXPECT_EQ(bar->equityName()->text(), QStringLiteral("EQUITY"));

    shift_ = kToTheClose;
    ASSERT_FALSE(sim_->marketOpen());
    ASSERT_TRUE(waitLong([&] { return bar->showsClose(); }));
    EXPECT_TRUE(bar->equity()->isVisible());
    EXPECT_TRUE(bar->dayPnL()->isVisible());
    EXPECT_FALSE(bar->equityNotLive()->isVisible());
    EXPECT_FALSE(bar->dayPnLNotLive()->isVisible());
    EXPECT_EQ(bar->equityName()->text(), QStringLiteral("EQUITY at close"));
    EXPECT_EQ(bar->dayPnLName()->text(), QStringLiteral("DAY P&L at close"));
    EXPECT_FALSE(bar->equity()->toolTip().isEmpty());
    ASSERT_TRUE(waitLong([&] { return card->atCloseLabel(root)->isVisible(); }));
    QStringList rowTexts;
    for (const QLabel* label : card->row(root)->findChildren<QLabel*>())
        if (label->isVisibleTo(card->row(root))) rowTexts << label->text();
    EXPECT_FALSE(rowTexts.contains(SimPositionsCard::kNoLivePrice))
        << qPrintable(rowTexts.join(u'|'));
    // The stand-in's prices go on; the figures are the close's and stay.
    const double equity = bar->equity()->target();
    const double day = bar->dayPnL()->target();
    QTest::qWait(3000);
    EXPECT_EQ(bar->equity()->target(), equity);
    EXPECT_EQ(bar->dayPnL()->target(), day);
    const QImage shot = look(view, QStringLiteral("account-bar-market-closed"));
    // Muted: the figure's pixels are grey, not white.
    const QRect figure(bar->equity()->mapTo(&view, QPoint(0, 0)), bar->equity()->size());
    int white = 0;
    for (int y = figure.top(); y <= figure.bottom(); ++y)
        for (int x = figure.left(); x <= figure.right(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            if (c.red() > 220 && c.green() > 220 && c.blue() > 220) ++white;
        }
    EXPECT_EQ(white, 0);

    // 10:00 again, the market open: the feed goes out, and that is no
    // price at all.
    shift_ = 0;
    ASSERT_TRUE(sim_->marketOpen());
    ASSERT_TRUE(waitLong([&] { return !bar->showsClose() && bar->equity()->isVisible(); }));
    stack_->stop();
    ASSERT_TRUE(waitLong([&] { return model.feedNotice().has_value(); }));
    ASSERT_TRUE(waitLong(
        [&] { return bar->equityNotLive()->isVisible() && bar->dayPnLNotLive()->isVisible(); }));
    EXPECT_FALSE(bar->showsClose());
    EXPECT_FALSE(card->atCloseLabel(root)->isVisible());
    look(view, QStringLiteral("account-bar-outage-while-open"));
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora::test
