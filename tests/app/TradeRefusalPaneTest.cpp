// What the trader sees when the simulator will not trade a book, in the real
// pane with the program's panels on the stand-in stack: the reason where the
// click was (the ticket's status line, the line under a position row's
// buttons, a notice over the chart for the chart), gone once the book is
// live again; a position and orders no
// pane shows marked as not live; a dragged order line back where it was; a
// bracket distance of 0 or less refused, not dropped.

#include "AppPanels.h"

#include "chart/ChartView.h"
#include "panels/SimAccountBar.h"
#include "panels/SimOrdersCard.h"
#include "panels/SimPanel.h"
#include "panels/SimPillButton.h"
#include "panels/SimPositionsCard.h"
#include "panels/SimRowCanvas.h"
#include "panels/SimTicket.h"
#include "shell/PaneNotices.h"
#include "shell/PaneViewTestSupport.h"
#include "shell/SimEntryPill.h"
#include "shell/SimLinesLayer.h"
#include "shell/SimReadings.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTimer>

namespace velmora::test {
namespace {
namespace VELMORA_UNITY_ID {

class TradeRefusal : public StandInPaneFixture {
protected:
    void SetUp() override {
        installAppPanels();
        DevStack::Options o;
        o.seed = 23;
        startStack(o, QStringLiteral("VelmoraRefusalTest-"), false);
        // The account on the market's clock, its market open whatever the
        // real time: the panel's ticket follows the engine's hours.
        SimEngine::Environment env;
        env.folder = dir_.filePath(QStringLiteral("sim-refusal"));
        env.wallClock = [this] { return double(stack_->market().nowMs()) / 1000; };
        env.futuresMarketOpen = [](std::int64_t) { return true; };
        sim_ = std::make_unique<SimEngine>(env);
    }

    void TearDown() override { stopStack(); }

    // A signed-in pane on the stand-in market. The notices' 4 s endings are
    // held, so what clears them is the book going live, not the time.
    MainView& pane() {
        signIn();
        AppModel& model = makeModel([this](int ms, std::function<void()> fn) {
            if (ms == AppModel::kOrderNoticeMs) {
                heldEndings_.push_back(std::move(fn));
                return;
            }
            QTimer::singleShot(ms, qApp, std::move(fn));
        });
        model.updateConfig([](GexConfig& c) { c.simEnabled = true; });
        model.relay().reconnectBase = 0.2;
        model.relay().reconnectMax = 1;
        MainView& view = makePane(model, {1400, 900});
        EXPECT_TRUE(waitLong([&] { return model.connected() && !model.displayCandles().empty(); }));
        return view;
    }

    SimPanel* openPanel(MainView& view) {
        AppModel& model = *view.model();
        model.updateConfig([](GexConfig& c) { c.simEnabled = true; });
        model.setSimPanelOpen(true);
        SimPanel* panel = nullptr;
        EXPECT_TRUE(waitLong([&] { return (panel = view.findChild<SimPanel*>()) != nullptr; }));
        return panel;
    }

    bool live(const QString& root) {
        return waitLong([&] { return quoted(root); });
    }

    // The texts of the working-order rows of `root`.
    static std::vector<QStringList> orderRows(SimPanel* panel, const QString& root) {
        std::vector<QStringList> rows;
        SimRowCanvas* canvas = panel->ordersCard()->rows();
        for (std::size_t i = 0; i < canvas->rows().size(); ++i) {
            const QStringList texts = canvas->texts(i);
            if (!texts.isEmpty() && texts.front() == root) rows.push_back(texts);
        }
        return rows;
    }

    static QStringList rowTexts(SimPanel* panel, const QString& root) {
        QStringList texts;
        if (QWidget* row = panel->positionsCard()->row(root))
            for (const QLabel* label : row->findChildren<QLabel*>())
                if (label->isVisibleTo(row)) texts << label->text();
        return texts;
    }

    static void mouse(ChartView* chart, QEvent::Type type, QPointF at, Qt::MouseButtons held,
                      Qt::MouseButton button = Qt::LeftButton) {
        QMouseEvent e(type, at, chart->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : button,
                      held, Qt::NoModifier);
        QApplication::sendEvent(chart, &e);
    }

    // Types a distance as the trader does: the field emptied, the text
    // typed, Return.
    static void type(QLineEdit* field, const QString& text) {
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, text);
        QTest::keyClick(field, Qt::Key_Return);
    }

    static void settle() {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }

    // Long enough for a notice to have faded in on a busy machine.
    static constexpr int kSettledMs = 800;
    std::vector<std::function<void()>> heldEndings_;
};

// The trader bought NQ, then switched the pane to ES. The NQ row says its
// price is not live and its bracket orders wait; FLAT on it is refused with
// the reason under the button, and the position stays. Once a pane shows NQ
// again and its book is live, the reason goes by itself and FLAT closes.
TEST_F(TradeRefusal, FlatOnAnInstrumentNoPaneShowsIsRefusedWithItsReason) {
    MainView& view = pane();
    AppModel& model = *view.model();
    SimPanel* panel = openPanel(view);
    ASSERT_NE(panel, nullptr);
    const QString nq = model.simRoot();
    ASSERT_EQ(nq, QStringLiteral("NQ"));
    ASSERT_TRUE(live(nq));
    SimTicket* ticket = panel->ticketView();
    ASSERT_TRUE(waitLong([&] { return ticket->isVisible(); }));
    QTest::mouseClick(ticket->button(QStringLiteral("BUY MKT")), Qt::LeftButton);
    ASSERT_EQ(sim_->positions().value(nq).qty, 1);
    ASSERT_EQ(sim_->orders().size(), 2);  // the bracket's stop-loss and take-profit

    model.switchSymbol(QStringLiteral("ES"));
    ASSERT_TRUE(live(QStringLiteral("ES")));
    ASSERT_TRUE(waitLong([&] { return rowTexts(panel, nq).contains(SimPositionsCard::kNoLivePrice); }));
    ASSERT_TRUE(waitLong([&] { return orderRows(panel, nq).size() == 2; }));
    for (const QStringList& row : orderRows(panel, nq))
        EXPECT_TRUE(row.contains(SimOrdersCard::kWaits)) << qPrintable(row.join(u'|'));

    SimPillButton* flat = panel->positionsCard()->button(nq, QStringLiteral("FLAT"));
    ASSERT_NE(flat, nullptr);
    const QRect buttonsBefore = ticket->button(QStringLiteral("BUY MKT"))->geometry();
    QTest::mouseClick(flat, Qt::LeftButton);
    settle();
    EXPECT_EQ(sim_->positions().value(nq).qty, 1);
    EXPECT_EQ(sim_->orders().size(), 2);
    // Under the button pressed, not in the ticket far above it.
    QLabel* status = panel->positionsCard()->refusalLabel(nq);
    const QString reason = QStringLiteral("No live price for NQ — open NQ in a pane to trade it");
    EXPECT_EQ(status->text(), reason);
    EXPECT_FALSE(ticket->statusLine()->isVisible());
    EXPECT_TRUE(status->isVisible());
    EXPECT_EQ(ticket->button(QStringLiteral("BUY MKT"))->geometry(), buttonsBefore);
    // The chart's own root still trades, and the reason stays while NQ's
    // book is not live.
    QTest::mouseClick(ticket->button(QStringLiteral("BUY MKT")), Qt::LeftButton);
    EXPECT_EQ(sim_->positions().value(QStringLiteral("ES")).qty, 1);
    QTest::mouseClick(flat, Qt::LeftButton);
    settle();
    EXPECT_EQ(status->text(), reason);
    const QImage shot = view.grab().toImage();
    saveShot(shot, QStringLiteral("flat-refused-no-pane-shows-nq"));

    model.switchSymbol(nq);
    ASSERT_TRUE(live(nq));
    ASSERT_TRUE(waitLong([&] { return !status->isVisible(); }));
    EXPECT_TRUE(waitLong([&] { return !rowTexts(panel, nq).contains(SimPositionsCard::kNoLivePrice); }));
    // The row is made anew with its live figures: its FLAT is a new button.
    SimPillButton* flatAgain = nullptr;
    ASSERT_TRUE(waitLong([&] {
        flatAgain = panel->positionsCard()->button(nq, QStringLiteral("FLAT"));
        return flatAgain != nullptr && flatAgain->isVisible();
    }));
    QTest::mouseClick(flatAgain, Qt::LeftButton);
    EXPECT_EQ(sim_->positions().value(nq).qty, 0);
    EXPECT_FALSE(status->isVisible());
}

// A root whose price is not live has no figure anywhere: its position row,
// its pill on the chart, the account's equity and day P&L all say so in the
// same reading when no pane shows it any more, and all come back together
// once a pane shows it again. Trades that have left a quote that stopped
// are the market: nothing trades at that quote, and the figures stand on
// the trades.
TEST_F(TradeRefusal, ARootWithoutALivePriceHasNoFigureAnywhere) {
    MainView& view = pane();
    AppModel& model = *view.model();
    SimPanel* panel = openPanel(view);
    ASSERT_NE(panel, nullptr);
    const QString nq = model.simRoot();
    ASSERT_TRUE(live(nq));
    SimTicket* ticket = panel->ticketView();
    ASSERT_TRUE(waitLong([&] { return ticket->isVisible(); }));
    // Without a bracket: the trades that leave the quote below would reach
    // its take-profit or stop-loss.
    if (ticket->bracketBox()->isChecked()) ticket->bracketBox()->click();
    QTest::mouseClick(ticket->button(QStringLiteral("BUY MKT")), Qt::LeftButton);
    ASSERT_EQ(sim_->positions().value(nq).qty, 1);
    ASSERT_TRUE(sim_->orders().isEmpty());
    SimLinesLayer* lines = view.simLines();
    SimAccountBar* bar = panel->accountBar();
    const auto figuresEverywhere = [&] {
        return !rowTexts(panel, nq).contains(SimPositionsCard::kNoLivePrice) && lines->pill() &&
               lines->pill()->live() && lines->pill()->shownPnl() != SimEntryPill::kNoFigure &&
               !bar->equityNotLive()->isVisible() && bar->equity()->isVisible();
    };
    ASSERT_TRUE(waitLong(figuresEverywhere));

    // The quotes stop, and the trades run away from the last one for longer
    // than the market judge waits: they are the market, and the quote they
    // left is stale. The figures stand on the trades, and an order trades
    // at them, not at the quote they left.
    auto& relay = stack_->relay();
    const QString quotes = model.chartChannel() + QStringLiteral(":quote");
    const QString trades = model.chartChannel() + QStringLiteral(":trades");
    relay.setChannelSilenced(quotes, true);
    relay.setChannelSilenced(trades, true);
    QTest::qWait(300);
    const double away = SimEngine::roundTick(nq, model.candles().back().close * 1.004);
    // Only these prints: the stand-in's own stay silenced around each.
    for (int i = 0; i < 7; ++i) {
        relay.publishThroughSilence(
            trades, {"{\"price\":" + QByteArray::number(away, 'g', 17) +
                     ",\"ts\":" + QByteArray::number(stack_->market().nowMs()) + '}'});
        QTest::qWait(250);
    }
    ASSERT_TRUE(waitLong([&] { return sim_->lastPrice(nq) == away; }));
    EXPECT_EQ(sim_->bookState(nq).status, SimEngine::BookStatus::live);
    const double atTrades = (away - sim_->positions().value(nq).avg) *
                            SimEngine::spec(nq)->tickValue / SimEngine::spec(nq)->tick;
    ASSERT_TRUE(waitLong(
        [&] { return figuresEverywhere() && SimReadings::of(*sim_).unrealized(nq) == atTrades; }));
    QTest::qWait(kSettledMs);
    saveShot(view.grab().toImage(), QStringLiteral("figures-at-the-trades-that-left-the-quote"));
    // Sold at most half a sweep (0.1 % of the price) below the trades; the
    // quote they left stood 0.4 % below.
    const qsizetype fillsBefore = sim_->fills().size();
    const int held = sim_->positions().value(nq).qty;
    QTest::mouseClick(ticket->button(QStringLiteral("SELL MKT")), Qt::LeftButton);
    ASSERT_EQ(sim_->fills().size(), fillsBefore + 1);
    EXPECT_LE(sim_->fills().front().price, away);
    EXPECT_GE(sim_->fills().front().price, away - away * 0.0005);
    QTest::mouseClick(ticket->button(QStringLiteral("BUY MKT")), Qt::LeftButton);
    ASSERT_EQ(sim_->fills().size(), fillsBefore + 2);
    ASSERT_EQ(sim_->positions().value(nq).qty, held);
    EXPECT_GE(sim_->fills().front().price, away);
    EXPECT_LE(sim_->fills().front().price, away + away * 0.0005);
    relay.setChannelSilenced(quotes, false);
    relay.setChannelSilenced(trades, false);
    ASSERT_TRUE(live(nq));
    ASSERT_TRUE(waitLong(figuresEverywhere));

    // No pane shows NQ any more: its row, and the account's figures that
    // would carry its price, say so; the ES pane's own pill has a figure.
    model.switchSymbol(QStringLiteral("ES"));
    ASSERT_TRUE(live(QStringLiteral("ES")));
    ASSERT_TRUE(waitLong([&] {
        return rowTexts(panel, nq).contains(SimPositionsCard::kNoLivePrice) &&
               bar->equityNotLive()->isVisible() && bar->dayPnLNotLive()->isVisible();
    }));
    QTest::qWait(kSettledMs);
    saveShot(view.grab().toImage(), QStringLiteral("no-figure-nq-not-shown"));
    model.switchSymbol(nq);
    ASSERT_TRUE(live(nq));
    EXPECT_TRUE(waitLong(figuresEverywhere));
}

// During an outage the pill's ✕ on the chart is refused and the reason is
// shown over the chart, not in a panel the trader is not looking at; it goes
// when the feed is back and the book live, the 4 s ending held back.
TEST_F(TradeRefusal, ThePillsCloseDuringAnOutageSaysWhyOverTheChart) {
    MainView& view = pane();
    AppModel& model = *view.model();
    const QString root = model.simRoot();
    ASSERT_TRUE(live(root));
    ASSERT_TRUE(sim_->submit(root, SimEngine::Side::buy, SimEngine::OrderType::market, 1));
    ChartView* chart = view.chartView();
    SimLinesLayer* lines = view.simLines();
    ASSERT_TRUE(waitLong([&] { return lines->drawnPill().has_value(); }));

    stack_->stop();
    ASSERT_TRUE(waitLong([&] { return model.feedNotice().has_value(); }));
    // On the pill's ✕, where it is drawn now (the live market moves the
    // labels beside the last price, and the pill with them).
    const auto pillClose = [&] {
        std::optional<QPointF> at;
        EXPECT_TRUE(waitLong([&] {
            view.chartOverlay()->repaint();
            if (const std::optional<QRectF> close = lines->drawnPillClose())
                at = chart->mapFromGlobal(view.chartOverlay()->mapToGlobal(close->center()));
            return at.has_value();
        }));
        return at.value_or(QPointF());
    };
    QPointF close = pillClose();
    mouse(chart, QEvent::MouseButtonPress, close, Qt::LeftButton);
    mouse(chart, QEvent::MouseButtonRelease, close, Qt::NoButton);
    EXPECT_EQ(sim_->positions().value(root).qty, 1);
    MarketClosedNotice* notice = view.marketClosedNotice();
    ASSERT_TRUE(waitLong([&] { return notice->isVisible(); }));
    const QString contract = model.chartChannel().mid(QStringLiteral("futures:").size());
    EXPECT_EQ(notice->accessibleName(), QStringLiteral("Position not closed"));
    EXPECT_EQ(notice->accessibleDescription(),
              QStringLiteral("No live price for ") + contract + QStringLiteral(" — the feed is out"));
    QTest::qWait(kSettledMs);
    const QImage shot = view.grab().toImage();
    saveShot(shot, QStringLiteral("pill-close-refused-feed-out"));
    // The pill's figure is grey: no live market stands behind it.
    ASSERT_NE(lines->pill(), nullptr);
    EXPECT_FALSE(lines->pill()->live());

    QString error;
    ASSERT_TRUE(stack_->restart(&error)) << qPrintable(error);
    ASSERT_TRUE(live(root));
    EXPECT_TRUE(waitLong([&] { return !notice->isVisible(); }));
    EXPECT_TRUE(waitLong([&] { return lines->pill() && lines->pill()->live(); }));
    close = pillClose();
    mouse(chart, QEvent::MouseButtonPress, close, Qt::LeftButton);
    mouse(chart, QEvent::MouseButtonRelease, close, Qt::NoButton);
    EXPECT_EQ(sim_->positions().value(root).qty, 0);
}

// A working order's line dragged through the market during an outage would
// fill at a book nobody trades at: refused, the line goes back to where the
// order was, and the notice over the chart says why.
TEST_F(TradeRefusal, ALineDraggedThroughTheMarketWhileTheFeedIsOutGoesBack) {
    MainView& view = pane();
    AppModel& model = *view.model();
    const QString root = model.simRoot();
    ASSERT_TRUE(live(root));
    ChartView* chart = view.chartView();
    ASSERT_TRUE(waitLong([&] {
        const std::optional<double> y = chart->yForPrice(*sim_->lastPrice(root));
        return y && *y > 0 && *y < chart->height();
    }));
    const double h = chart->height();
    const double below = SimEngine::roundTick(root, *chart->priceAtY(h * 0.95));
    ASSERT_LT(below, sim_->book(root)->bid);
    ASSERT_TRUE(sim_->submit(root, SimEngine::Side::buy, SimEngine::OrderType::limit, 1, below));
    const QUuid id = sim_->orders().front().id;

    stack_->stop();
    ASSERT_TRUE(waitLong([&] { return model.feedNotice().has_value(); }));
    const double x = chart->width() / 3.0;
    const double fromY = *chart->yForPrice(below);
    mouse(chart, QEvent::MouseButtonPress, {x, fromY + 2}, Qt::LeftButton);
    ASSERT_EQ(chart->draggingOrder(), id);
    constexpr int kSteps = 40;
    for (int i = 1; i <= kSteps; ++i)
        mouse(chart, QEvent::MouseMove, {x, fromY + (3 - fromY) * i / kSteps}, Qt::LeftButton);
    mouse(chart, QEvent::MouseButtonRelease, {x, 3}, Qt::NoButton);
    EXPECT_FALSE(chart->draggingOrder());
    ASSERT_EQ(sim_->orders().size(), 1);
    EXPECT_EQ(sim_->orders().front().limitPrice, below);
    EXPECT_TRUE(sim_->fills().isEmpty());
    MarketClosedNotice* notice = view.marketClosedNotice();
    ASSERT_TRUE(waitLong([&] { return notice->isVisible(); }));
    EXPECT_EQ(notice->accessibleName(), QStringLiteral("Order not moved"));
    QTest::qWait(kSettledMs);
    saveShot(view.grab().toImage(), QStringLiteral("order-drag-refused-feed-out"));
}

// Every line the trader can drag, dragged during an outage through the
// market, where it would fill against a book nobody trades at: the line goes
// back where it was and the reason shows where the drag was.
TEST_F(TradeRefusal, EveryLineDraggedThroughTheMarketWhileTheFeedIsOutSaysWhy) {
    struct Case {
        const char* what;
        // Places the order or position; returns the price of the line to
        // drag, and where to drag it (a price through the market).
        std::function<std::pair<double, double>(const QString& root, double bid, double ask)> place;
    };
    const auto tick = [](const QString& root) { return SimEngine::spec(root)->tick; };
    const Case cases[] = {
        {"a sell stop dragged above the market",
         [&](const QString& root, double bid, double) {
             const double at = bid - 40 * tick(root);
             EXPECT_TRUE(sim_->submit(root, SimEngine::Side::sell, SimEngine::OrderType::stop, 1,
                                      std::nullopt, at));
             return std::pair{at, bid + 40 * tick(root)};
         }},
        {"a buy limit dragged above the market",
         [&](const QString& root, double bid, double ask) {
             const double at = bid - 40 * tick(root);
             EXPECT_TRUE(
                 sim_->submit(root, SimEngine::Side::buy, SimEngine::OrderType::limit, 1, at));
             return std::pair{at, ask + 40 * tick(root)};
         }},
        {"a long's stop-loss dragged above the market",
         [&](const QString& root, double bid, double) {
             EXPECT_TRUE(sim_->submit(root, SimEngine::Side::buy, SimEngine::OrderType::market, 1,
                                      std::nullopt, std::nullopt, SimEngine::BracketSpec{40, 40}));
             return std::pair{bid - 40 * tick(root) + tick(root), bid + 40 * tick(root)};
         }},
        {"a long's take-profit dragged below the market",
         [&](const QString& root, double bid, double) {
             EXPECT_TRUE(sim_->submit(root, SimEngine::Side::buy, SimEngine::OrderType::market, 1,
                                      std::nullopt, std::nullopt, SimEngine::BracketSpec{40, 40}));
             const double tp = *sim_->orders().back().limitPrice;
             return std::pair{tp, bid - 40 * tick(root)};
         }},
    };
    MainView& view = pane();
    AppModel& model = *view.model();
    const QString root = model.simRoot();
    ChartView* chart = view.chartView();
    MarketClosedNotice* notice = view.marketClosedNotice();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(live(root));
        sim_->flatten(root);
        sim_->cancelAll(root);
        ASSERT_TRUE(live(root));
        const SimEngine::Book book = *sim_->book(root);
        const auto [from, to] = c.place(root, book.bid, book.ask);
        ASSERT_TRUE(waitLong([&] {
            const std::optional<double> a = chart->yForPrice(from);
            const std::optional<double> b = chart->yForPrice(to);
            return a && b && *a > 5 && *a < chart->height() - 5 && *b > 5 &&
                   *b < chart->height() - 5;
        })) << "the lines are off the chart";
        const auto orders = sim_->orders();
        const auto fills = sim_->fills().size();

        stack_->stop();
        ASSERT_TRUE(waitLong([&] { return model.feedNotice().has_value(); }));
        const double x = chart->width() / 3.0;
        const double fromY = *chart->yForPrice(from);
        const double toY = *chart->yForPrice(to);
        mouse(chart, QEvent::MouseButtonPress, {x, fromY}, Qt::LeftButton);
        EXPECT_TRUE(chart->draggingOrder().has_value());
        constexpr int kSteps = 30;
        for (int i = 1; i <= kSteps; ++i)
            mouse(chart, QEvent::MouseMove, {x, fromY + (toY - fromY) * i / kSteps},
                  Qt::LeftButton);
        mouse(chart, QEvent::MouseButtonRelease, {x, toY}, Qt::NoButton);
        EXPECT_EQ(sim_->orders(), orders);
        EXPECT_EQ(sim_->fills().size(), fills);
        EXPECT_TRUE(waitLong([&] { return notice->isVisible(); }));
        EXPECT_EQ(notice->accessibleName(), QStringLiteral("Order not moved"));
        EXPECT_TRUE(notice->accessibleDescription().endsWith(QStringLiteral(" — the feed is out")))
            << qPrintable(notice->accessibleDescription());
        QTest::qWait(kSettledMs);
        saveShot(view.grab().toImage(),
                 QStringLiteral("drag-refused-feed-out-") + QString::number(&c - cases));
        for (auto& ending : std::exchange(heldEndings_, {})) ending();

        QString error;
        ASSERT_TRUE(stack_->restart(&error)) << qPrintable(error);
        ASSERT_TRUE(waitLong([&] { return model.connected() && !model.feedNotice(); }));
    }
}

// A stop-loss or take-profit distance of 0 or less is refused with the
// reason, in the ticket and on the chart's menu, instead of the order going
// in without that leg.
TEST_F(TradeRefusal, ABracketDistanceOfZeroOrLessRefusesTheOrder) {
    MainView& view = pane();
    AppModel& model = *view.model();
    SimPanel* panel = openPanel(view);
    ASSERT_NE(panel, nullptr);
    const QString root = model.simRoot();
    ASSERT_TRUE(live(root));
    SimTicket* ticket = panel->ticketView();
    ASSERT_TRUE(waitLong([&] { return ticket->isVisible(); }));
    QLabel* status = ticket->statusLine();
    struct Case {
        const char* what;
        QLineEdit* field;
        QString text;
        QString reason;
    };
    const QString sl = QStringLiteral("The stop-loss distance must be above 0: no order placed.");
    const QString tp = QStringLiteral("The take-profit distance must be above 0: no order placed.");
    const Case cases[] = {
        {"stop-loss 0", ticket->slField(), QStringLiteral("0"), sl},
        {"stop-loss -5", ticket->slField(), QStringLiteral("-5"), sl},
        {"take-profit 0", ticket->tpField(), QStringLiteral("0"), tp},
        {"take-profit -12", ticket->tpField(), QStringLiteral("-12"), tp},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        type(ticket->slField(), QStringLiteral("40"));
        type(ticket->tpField(), QStringLiteral("80"));
        type(c.field, c.text);
        QTest::mouseClick(ticket->button(QStringLiteral("BUY MKT")), Qt::LeftButton);
        EXPECT_EQ(status->text(), c.reason);
        EXPECT_TRUE(status->isVisible());
        EXPECT_TRUE(sim_->fills().isEmpty());
        EXPECT_TRUE(sim_->orders().isEmpty());

        // The chart's menu places with the ticket's bracket: refused too.
        ChartView* chart = view.chartView();
        const std::optional<double> y = chart->yForPrice(sim_->book(root)->bid - 20);
        ASSERT_TRUE(y);
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        EXPECT_EQ(menu, nullptr);
        mouse(chart, QEvent::MouseButtonPress, {chart->width() / 3.0, *y}, Qt::RightButton, Qt::RightButton);
        ASSERT_TRUE(waitFor([&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())); }));
        QAction* buy = nullptr;
        for (QAction* a : menu->actions())
            if (a->text().startsWith(QStringLiteral("Buy 1 Limit @ "))) buy = a;
        ASSERT_NE(buy, nullptr);
        buy->trigger();
        menu->close();
        settle();
        EXPECT_TRUE(sim_->orders().isEmpty());
        MarketClosedNotice* notice = view.marketClosedNotice();
        EXPECT_TRUE(waitLong([&] { return notice->isVisible(); }));
        EXPECT_EQ(notice->accessibleName(), QStringLiteral("Order not placed"));
        EXPECT_EQ(notice->accessibleDescription(), c.reason);
    }
    saveShot(view.grab().toImage(), QStringLiteral("bracket-distance-zero-refused"));

    // Distances above 0 place the order with both legs, once the stand-in
    // market's book is live (a loaded machine can leave a quote late).
    type(ticket->tpField(), QStringLiteral("80"));
    ASSERT_TRUE(live(root));
    QTest::mouseClick(ticket->button(QStringLiteral("BUY MKT")), Qt::LeftButton);
    EXPECT_FALSE(status->isVisible());
    EXPECT_EQ(sim_->positions().value(root).qty, 1);
    EXPECT_EQ(sim_->orders().size(), 2);
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora::test
