// The chart of a program started on an account another Velmora holds: it
// shows that account's position and orders, and a click on the chart that
// would change them (an order line's or the position's close button) is
// refused with the reason over the chart, where the click was; nothing
// changes. The real pane with the program's panels on the stand-in stack.

#include "AppPanels.h"

#include "chart/ChartView.h"
#include "devstack/PricePath.h"
#include "shell/ChartOverlay.h"
#include "shell/PaneNotices.h"
#include "shell/SimLinesLayer.h"
#include "panels/SimPanel.h"
#include "panels/SimTicket.h"
#include "shell/PaneViewTestSupport.h"
#include "support/SimPanelOpen.h"
#include "support/PriceFeeds.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMouseEvent>
#include <QTimer>

namespace velmora::test {
namespace {
namespace VELMORA_UNITY_ID {

class HeldAccount : public StandInPaneFixture {
protected:
    void SetUp() override {
        installAppPanels();
        DevStack::Options o;
        o.seed = 23;
        startStack(o, QStringLiteral("VelmoraHeldAccountTest-"), false);
        env_.folder = dir_.filePath(QStringLiteral("sim-held"));
        env_.wallClock = [this] { return double(stack_->market().nowMs()) / 1000; };
        env_.futuresMarketOpen = [](std::int64_t) { return true; };
    }

    void TearDown() override {
        stopStack();
        holder_.reset();
    }

    // A signed-in pane on the stand-in market, its notices' endings held.
    MainView& pane() {
        signIn();
        AppModel& model = makeModel([](int ms, std::function<void()> fn) {
            if (ms == AppModel::kOrderNoticeMs) return;
            QTimer::singleShot(ms, qApp, std::move(fn));
        });
        model.updateConfig([](GexConfig& c) { c.simEnabled = true; });
        MainView& view = makePane(model, {1400, 900});
        EXPECT_TRUE(waitLong([&] { return model.connected() && !model.displayCandles().empty(); }));
        return view;
    }

    static void click(ChartView* chart, QPointF at) {
        for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            QMouseEvent e(type, at, chart->mapToGlobal(at), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                          Qt::NoModifier);
            QApplication::sendEvent(chart, &e);
        }
    }

    SimEngine::Environment env_;
    std::unique_ptr<SimEngine> holder_;
};

TEST_F(HeldAccount, AChartClickThatWouldChangeTheAccountSaysWhyAndChangesNothing) {
    // The first program: long NQ at the stand-in market's price, with a buy
    // limit working a little under it.
    const QString nq = QStringLiteral("NQ");
    const double mid = SimEngine::roundTick(
        nq, stack_->call([&](DevStack& s) { return s.market().path(nq)->mid(); }));
    const double limit = mid - 30;
    holder_ = std::make_unique<SimEngine>(env_);
    {
        const PriceFeeds panes(*holder_, {nq});
        holder_->onQuote(nq, mid, mid);
        ASSERT_TRUE(holder_->submit(nq, SimEngine::Side::buy, SimEngine::OrderType::market, 1));
        ASSERT_TRUE(
            holder_->submit(nq, SimEngine::Side::buy, SimEngine::OrderType::limit, 1, limit));
    }
    holder_->flushPendingSave();
    // This program, started second on the same account.
    sim_ = std::make_unique<SimEngine>(env_);
    ASSERT_TRUE(sim_->heldElsewhere());
    const QByteArray saved = SimEngine::encodeSnapshot(sim_->snapshot());

    MainView& view = pane();
    AppModel& model = *view.model();
    ASSERT_EQ(model.simRoot(), nq);
    ChartView* chart = view.chartView();
    MarketClosedNotice* notice = view.marketClosedNotice();
    SimLinesLayer* lines = view.simLines();
    struct Case {
        const char* what;
        bool position;
        QString said;
    };
    const Case cases[] = {
        {"the working order's ✕", false, QStringLiteral("Order not cancelled")},
        {"the position's ✕", true, QStringLiteral("Position not closed")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Where the layer drew it.
        std::optional<QRectF> close;
        ASSERT_TRUE(waitLong([&] {
            view.chartOverlay()->repaint();
            if (c.position)
                close = lines->drawnPillClose();
            else if (!lines->drawnBadges().empty())
                close = lines->drawnBadges().front().closeRect;
            return close.has_value();
        }));
        click(chart, chart->mapFromGlobal(view.chartOverlay()->mapToGlobal(close->center())));
        ASSERT_TRUE(waitLong([&] {
            return notice->isVisible() && notice->accessibleName() == c.said;
        })) << notice->accessibleName().toStdString();
        EXPECT_EQ(notice->accessibleDescription(), SimEngine::kHeldElsewhere);
        EXPECT_EQ(SimEngine::encodeSnapshot(sim_->snapshot()), saved);
    }
    // The quotes go on and the book is live, but the reason stands: it is
    // the account that takes no change, whatever the book.
    QTest::qWait(800);
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(notice->accessibleName(), QStringLiteral("Position not closed"));
    saveShot(view.grab().toImage(), QStringLiteral("chart-refused-account-held-elsewhere"));
    EXPECT_EQ(SimEngine::encodeSnapshot(holder_->snapshot()), saved);

    // The ticket's order is refused too. Each refusal is told to the log;
    // the same reason again within the minute is counted, not repeated.
    std::vector<QString> told;
    QObject::connect(sim_.get(), &SimEngine::refused, view.model(),
                     [&](const QString&, const QString& what, const QString& why) {
                         told.push_back(what + QStringLiteral(": ") + why);
                     });
    SimPanel* panel = openSimPanel(view);
    ASSERT_NE(panel, nullptr);
    SimTicket* ticket = panel->ticketView();
    ASSERT_TRUE(waitLong([&] { return ticket->isVisible(); }));
    ticket->bracketBox()->setChecked(false);
    QTest::mouseClick(ticket->button(QStringLiteral("BUY MKT")), Qt::LeftButton);
    EXPECT_EQ(ticket->statusLine()->text(), SimEngine::kHeldElsewhere);
    EXPECT_EQ(told, std::vector<QString>{QStringLiteral("BUY MKT 1: ") + SimEngine::kHeldElsewhere});
    const QString firstLine =
        QStringLiteral("→ refused CANCEL (NQ): ") + SimEngine::kHeldElsewhere;
    EXPECT_EQ(std::count_if(model.logLines().begin(), model.logLines().end(),
                            [&](const AppModel::LogLine& l) { return l.text == firstLine; }),
              1);
    EXPECT_EQ(SimEngine::encodeSnapshot(sim_->snapshot()), saved);
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora::test
