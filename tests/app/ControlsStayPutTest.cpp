// Nothing moves under the pointer: the toolbar's controls, the simulator
// panel's controls and cards and the readout box keep their places on the
// screen while the GEX source changes, the ticket says why it refused an
// order, the feed goes down and its banner comes, and the pane's other
// notices come and go. The real pane with the program's panels on the
// stand-in relay; places are compared in global coordinates.

#include "AppPaneFixture.h"

#include "panels/SimPanel.h"
#include "panels/SimPillButton.h"
#include "panels/SimPositionsCard.h"
#include "panels/SimTicket.h"
#include "shell/CrosshairHudOverlay.h"
#include "shell/NYClockView.h"
#include "shell/PaneNotices.h"
#include "shell/PaneToolbar.h"
#include "shell/PaneViewTestSupport.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLineEdit>

#include <map>

namespace velmora::test {
namespace {
namespace VELMORA_UNITY_ID {

class ControlsStayPut : public AppPaneFixture {
protected:
    void SetUp() override { startAppStack(31, QStringLiteral("VelmoraControlsStayPutTest-")); }

    using Places = std::map<std::string, QRect>;

    static QRect global(const QWidget* w) { return {w->mapToGlobal(QPoint(0, 0)), w->size()}; }

    // Every control of the toolbar and of the simulator panel, the panel's
    // cards, and where the readout box starts.
    static Places places(MainView& pane, SimPanel& panel) {
        Places out;
        PaneToolbar* bar = pane.toolbar();
        out["symbol menu"] = global(bar->symbolMenu());
        out["GEX source"] = global(bar->gexButton());
        out["timeframe menu"] = global(bar->timeframeMenu());
        out["expiration menu"] = global(bar->expirationMenu());
        out["clock"] = global(bar->clock());
        for (const ToolIcon* icon : bar->icons())
            if (icon->isVisible()) out["icon " + icon->symbolName().toStdString()] = global(icon);
        SimTicket* ticket = panel.ticketView();
        for (const char* label :
             {"BUY MKT", "SELL MKT", "BUY LMT", "SELL LMT", "BUY STP", "SELL STP"})
            out[label] = global(ticket->button(QString::fromLatin1(label)));
        out["quantity"] = global(ticket->qtyLabel());
        out["bracket"] = global(ticket->bracketBox());
        out["SL field"] = global(ticket->slField());
        out["TP field"] = global(ticket->tpField());
        out["limit field"] = global(ticket->limitField());
        out["stop field"] = global(ticket->stopField());
        out["positions card"] = global(panel.positionsCard());
        for (const QString& kind :
             {QStringLiteral("FLAT"), QStringLiteral("+ SL"), QStringLiteral("+ TP")})
            if (QWidget* b = panel.positionsCard()->button(pane.model()->simRoot(), kind))
                out["positions " + kind.toStdString()] = global(b);
        const QRectF box = pane.crosshairHud()->drawn().box;
        out["readout box corner"] =
            QRect(pane.crosshairHud()->mapToGlobal(box.topLeft().toPoint()), QSize(1, 1));
        return out;
    }

    static void expectSame(const Places& before, const Places& after, const char* what) {
        for (const auto& [name, rect] : before) {
            const auto it = after.find(name);
            if (it == after.end()) {
                ADD_FAILURE() << what << ": " << name << " is gone";
                continue;
            }
            EXPECT_EQ(it->second, rect)
                << what << ": " << name << " moved from (" << rect.x() << ", " << rect.y() << " "
                << rect.width() << "x" << rect.height() << ") to (" << it->second.x() << ", "
                << it->second.y() << " " << it->second.width() << "x" << it->second.height() << ")";
        }
    }

    // Layout and paint settled.
    static void settle() {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            QTest::qWait(60);
        }
    }
};

TEST_F(ControlsStayPut, SourceSwitchesRefusalsBannersAndNoticesMoveNoControl) {
    MainView& pane = livePane({1400, 900});
    AppModel& model = *pane.model();
    ASSERT_TRUE(waitLong([&] { return model.hudKnown(); }));
    SimPanel* panel = nullptr;
    SimTicket* ticket = liveTicket(pane, panel);
    ASSERT_NE(ticket, nullptr);
    const QString root = model.simRoot();
    QTest::mouseClick(ticket->button(QStringLiteral("BUY MKT")), Qt::LeftButton);
    ASSERT_EQ(sim_->positions().value(root).qty, 1) << qPrintable(ticket->statusLine()->text());
    ASSERT_TRUE(waitLong(
        [&] { return panel->positionsCard()->button(root, QStringLiteral("FLAT")) != nullptr; }));
    ticket->bracketBox()->setChecked(true);
    settle();
    const Places start = places(pane, *panel);
    ASSERT_TRUE(start.count("positions FLAT"));

    // The source, round the three of them; the button keeps one width.
    for (int i = 0; i < 3; ++i) {
        QTest::mouseClick(pane.toolbar()->gexButton(), Qt::LeftButton);
        settle();
        SCOPED_TRACE(qPrintable(model.config().gexSource));
        expectSame(start, places(pane, *panel), "after a source switch");
    }
    ASSERT_TRUE(waitLong([&] { return model.connected() && model.hudKnown(); }));

    // A refusal in the ticket, short and long, and cleared.
    for (const QString& text :
         {QStringLiteral("Enter a limit price."),
          QStringLiteral("No live price for NQH7 — open NQ in a pane to trade it. The stop-loss "
                         "distance \"12a\" "
                         "is not a usable whole number; it stays 40. No order placed."),
          QString()}) {
        ticket->setStatus(text);
        settle();
        EXPECT_EQ(ticket->statusLine()->isVisible(), !text.isEmpty());
        expectSame(start, places(pane, *panel), "with a refusal in the ticket");
    }
    // The ticket's own refusal, from a click.
    ticket->limitField()->clear();
    QTest::mouseClick(ticket->button(QStringLiteral("BUY LMT")), Qt::LeftButton);
    settle();
    EXPECT_TRUE(ticket->statusLine()->isVisible());
    saveShot(pane.grab().toImage(), QStringLiteral("controls-stay-refusal"));
    expectSame(start, places(pane, *panel), "after a refused click");

    // The pane's notices, one by one.
    struct Notice {
        const char* what;
        std::function<void()> on;
        std::function<bool()> shown;
    };
    const Notice notices[] = {
        {"the connection-limit banner", [&] { model.setConnLimited(true); },
         [&] { return !pane.connLimitBanner()->isHidden(); }},
        {"the market-closed notice", [&] { model.flashMarketClosedNotice(); },
         [&] { return pane.marketClosedNotice()->shown(); }},
        {"a toast", [&] { model.flashToast(QStringLiteral("ES"), QStringLiteral("Loading…")); },
         [&] { return pane.toastCard()->shown(); }},
    };
    for (const Notice& n : notices) {
        SCOPED_TRACE(n.what);
        n.on();
        ASSERT_TRUE(waitLong([&] { return n.shown(); }, 5000));
        settle();
        expectSame(start, places(pane, *panel), n.what);
        const QRect banner = global(pane.connLimitBanner());
        if (!pane.connLimitBanner()->isHidden()) {
            const QRect box(start.at("readout box corner").topLeft(),
                            pane.crosshairHud()->drawn().box.size().toSize());
            EXPECT_FALSE(banner.intersects(box)) << "the banner covers the readout";
        }
    }
    model.setConnLimited(false);

    // The feed goes down: its banner comes and stays while the relay is away.
    model.relay().reconnectBase = 0.2;
    model.relay().reconnectMax = 1;
    stack_->stop();
    ASSERT_TRUE(waitLong([&] { return !pane.feedBanner()->isHidden(); }));
    settle();
    saveShot(pane.grab().toImage(), QStringLiteral("controls-stay-outage"));
    expectSame(start, places(pane, *panel), "with the outage banner");
    const QRect box(start.at("readout box corner").topLeft(),
                    pane.crosshairHud()->drawn().box.size().toSize());
    EXPECT_FALSE(global(pane.feedBanner()).intersects(box))
        << "the outage banner covers the readout";
    QString error;
    ASSERT_TRUE(stack_->restart(&error)) << qPrintable(error);
    ASSERT_TRUE(waitLong([&] { return model.connected() && pane.feedBanner()->isHidden(); }));
    settle();
    expectSame(start, places(pane, *panel), "once the feed is back");
    model.shutdown();
}

// In a pane too narrow for the banner beside the readout, the banner stands
// under it; the box stays in its corner all the same.
TEST_F(ControlsStayPut, TheOutageBannerKeepsClearOfTheReadoutInANarrowPane) {
    MainView& pane = livePane({760, 600});
    AppModel& model = *pane.model();
    ASSERT_TRUE(waitLong([&] { return model.hudKnown(); }));
    settle();
    const QPointF corner = pane.crosshairHud()->drawn().box.topLeft();
    EXPECT_EQ(corner, QPointF(13, 6));
    model.relay().reconnectBase = 0.2;
    model.relay().reconnectMax = 1;
    stack_->stop();
    ASSERT_TRUE(waitLong([&] { return !pane.feedBanner()->isHidden(); }));
    settle();
    saveShot(pane.grab().toImage(), QStringLiteral("controls-stay-outage-narrow"));
    const CrosshairHudOverlay* hud = pane.crosshairHud();
    EXPECT_EQ(hud->drawn().box.topLeft(), corner);
    const QRectF box = hud->drawn().box.translated(hud->mapTo(&pane, QPoint(0, 0)));
    EXPECT_FALSE(QRectF(pane.feedBanner()->geometry()).intersects(box));
    EXPECT_TRUE(pane.rect().contains(pane.feedBanner()->geometry()));
    model.shutdown();
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora::test
