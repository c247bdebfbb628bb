// One fact, one figure on screen: the chart's position pill and the
// simulator panel's position row show the same open P&L at every moment
// while the price moves, and the readout's net GEX is the call total less the
// put total's magnitude whichever sign the relay gives the puts. The real
// pane with the program's panels on the stand-in relay.

#include "AppPaneFixture.h"

#include "panels/SimAccountBar.h"
#include "panels/SimPanel.h"
#include "panels/SimPnLText.h"
#include "panels/SimPositionsCard.h"
#include "panels/SimTicket.h"
#include "shell/ChartOverlay.h"
#include "shell/CrosshairHudOverlay.h"
#include "shell/PaneViewTestSupport.h"
#include "shell/SimEntryPill.h"
#include "shell/SimLinesLayer.h"
#include "shell/TweenNumber.h"
#include "support/FeedJson.h"
#include "support/MoneyText.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QSet>

#include <algorithm>

namespace velmora::test {
namespace {
namespace VELMORA_UNITY_ID {

class OneFigure : public AppPaneFixture {
protected:
    void SetUp() override { startAppStack(29, QStringLiteral("VelmoraOneFigureTest-")); }

    // The readout's figures by their names, as last painted.
    static std::vector<CrosshairHudOverlay::Segment> figures(MainView& pane) {
        const std::vector<CrosshairHudOverlay::Line>& lines = pane.crosshairHud()->drawn().lines;
        std::vector<CrosshairHudOverlay::Segment> out;
        if (lines.empty()) return out;
        for (std::size_t i = 1; i < lines.front().size(); i += 2) out.push_back(lines.front()[i]);
        return out;
    }
};

// A position whose P&L moves with every quote: looked at in one turn of the
// event loop every few milliseconds while the book steps up and down, the
// pill on the chart and the row in the panel read alike, and EQUITY is
// BALANCE plus that row. The book is the test's own, so that every step is
// one the test knows it caused, however slowly a busy machine draws.
TEST_F(OneFigure, ThePillAndThePositionRowShowTheSameProfitAndLoss) {
    MainView& pane = livePane();
    AppModel& model = *pane.model();
    SimPanel* panel = nullptr;
    SimTicket* ticket = liveTicket(pane, panel);
    ASSERT_NE(ticket, nullptr);
    const QString root = model.simRoot();
    ASSERT_TRUE(waitLong([&] { return quoted(root); }));
    QTest::mouseClick(ticket->button(QStringLiteral("BUY MKT")), Qt::LeftButton);
    QTest::mouseClick(ticket->button(QStringLiteral("BUY MKT")), Qt::LeftButton);
    QTest::mouseClick(ticket->button(QStringLiteral("BUY MKT")), Qt::LeftButton);
    ASSERT_EQ(sim_->positions().value(root).qty, 3) << qPrintable(ticket->statusLine()->text());

    SimPnLText* row = nullptr;
    SimLinesLayer* lines = pane.simLines();
    ASSERT_TRUE(waitLong([&] {
        row = panel->positionsCard()->findChild<SimPnLText*>();
        return row != nullptr && lines->pill() != nullptr && lines->drawnPill().has_value();
    }));

    // From here the book is the test's.
    auto& relay = stack_->relay();
    const QString quotes = model.chartChannel() + QStringLiteral(":quote");
    const QString trades = model.chartChannel() + QStringLiteral(":trades");
    silenceChartMarket(model);
    const double tick = SimEngine::spec(root)->tick;
    const double start = sim_->standingQuote(root)->bid;

    SimAccountBar* bar = panel->accountBar();
    QSet<QString> seen;
    int looks = 0, disagreements = 0, misplaced = 0;
    QString firstDisagreement;
    // One look: the two figures alike, EQUITY their sum with BALANCE, and
    // now and then the pill where the overlay's labels keep clear of it.
    const auto look = [&] {
        ++looks;
        SimEntryPill* pill = lines->pill();
        if (pill == nullptr) return;
        const QString onChart = pill->shownPnl();
        const QString inPanel = row->text();
        const bool agree =
            pill->live() ? row->isVisible() && onChart == inPanel : !row->isVisible();
        if (!agree && disagreements++ == 0) {
            firstDisagreement = onChart + QStringLiteral(" on the chart, ") +
                                (row->isVisible() ? inPanel : QStringLiteral("no figure")) +
                                QStringLiteral(" in the panel");
            saveShot(pane.grab().toImage(), QStringLiteral("one-figure-disagreement"));
        }
        EXPECT_NEAR(moneyValue(bar->equity()->text()),
                    moneyValue(bar->balance()->text()) + moneyValue(inPanel), 0.005);
        if (looks % 10 == 0) {
            ChartOverlay* overlay = pane.chartOverlay();
            overlay->grab();
            const std::optional<QRectF> painted = lines->drawnPill();
            const std::vector<ChartOverlay::LabelSpot>& kept = overlay->simulatorSpots();
            if (painted &&
                std::none_of(kept.begin(), kept.end(),
                             [&](const ChartOverlay::LabelSpot& spot) {
                                 return spot.rect.contains(painted->adjusted(0.5, 0.5, -0.5, -0.5));
                             }) &&
                misplaced++ == 0) {
                ADD_FAILURE() << "the pill is painted " << painted->width()
                              << " wide, the overlay keeps clear of a narrower one";
            }
        }
        seen << inPanel;
    };

    // The book steps up and down, a print at each bid; after each step the
    // two are looked at until both show the step's figure: the long three
    // valued at that print. A step may land on the price the position was
    // bought at, so the figure is the one the print makes, not just another.
    const int steps[] = {3, 7, -2, 12, -6, 1, 9, -4, 15, -10, 5, 20};
    const double avg = sim_->positions().value(root).avg;
    const double perPoint = SimEngine::spec(root)->tickValue / tick;
    for (const int k : steps) {
        SCOPED_TRACE(k);
        const double bid = SimEngine::roundTick(root, start + k * tick);
        const double figure = (bid - avg) * 3 * perPoint;
        const QString before = row->text();
        relay.publishThroughSilence(quotes, {quoteJson(bid, bid + tick)});
        relay.publishThroughSilence(trades, {tradeJson(bid)});
        // The book is quoted again every two seconds, as a live market's
        // is: a crowded machine can take long enough over a step for the
        // pane to call the feed stalled, and only a live message brings the
        // book back.
        QElapsedTimer quoted;
        quoted.start();
        ASSERT_TRUE(waitLong([&] {
            if (quoted.elapsed() >= 2000) {
                relay.publishThroughSilence(quotes, {quoteJson(bid, bid + tick)});
                quoted.restart();
            }
            QTest::qWait(15);
            look();
            const std::optional<SimEngine::Book> book = sim_->standingQuote(root);
            return book && book->bid == bid && row->isVisible() &&
                   std::abs(moneyValue(row->text()) - figure) < 0.005 &&
                   lines->pill()->shownPnl() == row->text();
        })) << qPrintable(row->text()) << " in the panel for " << figure << " (before the step "
            << qPrintable(before) << "), " << qPrintable(lines->pill()->shownPnl())
            << " on the chart; the book stands at "
            << (sim_->standingQuote(root) ? sim_->standingQuote(root)->bid : 0.0) << " for " << bid
            << " (" << qPrintable(sim_->bookState(root).reason) << ")\n"
            << qPrintable(lastLogLines(model, 20));
        for (int i = 0; i < 5; ++i) {
            QTest::qWait(15);
            look();
        }
    }
    EXPECT_EQ(disagreements, 0) << qPrintable(firstDisagreement) << " (" << looks << " looks)";
    EXPECT_GE(seen.size(), 10) << looks << " looks";
    // Both in one picture, alike.
    const QImage img = pane.grab().toImage();
    saveShot(img, QStringLiteral("one-figure-pill-and-row"));
    EXPECT_EQ(lines->pill()->shownPnl(), row->text());
    model.shutdown();
}

// The relay gives the put total as 0 or negative; another source may give it
// as a magnitude. Either way the net is the call total less it, coloured by
// the figure shown.
TEST_F(OneFigure, NetGexIsCallsLessPutsWhateverSignThePutTotalHas) {
    MainView& pane = livePane();
    AppModel& model = *pane.model();
    ASSERT_TRUE(waitLong([&] { return model.hudKnown(); }));
    // The stand-in's own payload: its put total is not positive.
    EXPECT_LE(model.hud().putGex, 0);
    stack_->market().stop();
    QTest::qWait(300);

    struct Case {
        const char* what;
        double call, put;
        const char* plus;
        const char* minus;
        const char* net;
        QColor netColour;
    };
    const Case cases[] = {
        {"a negative put total", 1.2e9, -1.5e9, "1.2B", "1.5B", "-300.0M",
         CrosshairHudOverlay::hudRed()},
        {"a positive put total", 1.2e9, 1.5e9, "1.2B", "1.5B", "-300.0M",
         CrosshairHudOverlay::hudRed()},
        {"calls ahead, puts negative", 4.34e10, -2.48e10, "43.4B", "24.8B", "18.6B",
         CrosshairHudOverlay::hudTeal()},
        {"calls ahead, puts positive", 4.34e10, 2.48e10, "43.4B", "24.8B", "18.6B",
         CrosshairHudOverlay::hudTeal()},
        {"a net that reads 0", 1000.3, 1000, "1.0K", "1.0K", "0", CrosshairHudOverlay::hud888()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The totals of the source, and of the expiration the pane shows.
        const QByteArray totals = "\"totalCallGex\":" + QByteArray::number(c.call, 'g', 17) +
                                  ",\"totalPutGex\":" + QByteArray::number(c.put, 'g', 17);
        const QByteArray payload = "{" + totals + ",\"byExpiration\":{\"" +
                                   model.selectedExp().value_or(QString()).toUtf8() + "\":{" +
                                   totals + "}}}";
        stack_->relay().publishEvent(model.levelsChannel(), payload);
        ASSERT_TRUE(
            waitLong([&] { return model.hud().putGex == c.put && model.hud().callGex == c.call; }));
        // The figures ease to their values; once there, as they read.
        ASSERT_TRUE(waitLong([&] {
            pane.crosshairHud()->grab();
            const auto f = figures(pane);
            return f.size() == 7 && f[3].text == QLatin1String(c.plus) &&
                   f[4].text == QLatin1String(c.minus) && f[5].text == QLatin1String(c.net);
        })) << qPrintable(figures(pane).size() == 7 ? figures(pane)[5].text : QStringLiteral("?"));
        const auto f = figures(pane);
        EXPECT_EQ(f[3].text, QLatin1String(c.plus));
        EXPECT_EQ(f[4].text, QLatin1String(c.minus));
        EXPECT_EQ(f[5].color, c.netColour);
    }
    saveShot(pane.grab().toImage(), QStringLiteral("one-figure-net-gex"));
    model.shutdown();
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora::test
