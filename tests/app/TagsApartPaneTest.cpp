// The tags beside the newest bar stand apart in a real window split in two
// panes: the simulator's stop-loss badge and position pill, the bar's
// countdown and the VIX tag, brought within a few pixels of one another on
// the price scale, are drawn clear of each other, in the order of their
// prices, each by its own price.

#include "AppShellFixture.h"

#include "chart/ChartRenderer.h"
#include "chart/ChartView.h"
#include "shell/ChartOverlay.h"
#include "shell/SimLinesLayer.h"

#include <algorithm>
#include <optional>

namespace velmora::test {
namespace {
namespace VELMORA_UNITY_ID {

class TagsApartPane : public AppShellTest {
protected:
    void SetUp() override {
        AppShellTest::SetUp();
        // Market hours read as open whatever day the test runs on.
        SimEngine::Environment env;
        env.folder = dir_.filePath(QStringLiteral("sim-open"));
        env.futuresMarketOpen = [](std::int64_t) { return true; };
        sim_ = std::make_unique<SimEngine>(env);
    }

    static std::optional<QRectF> vixTag(const ChartOverlay& overlay) {
        const ChartOverlay::LabelLayout& labels = overlay.drawnLabels();
        for (std::size_t i = 0; i < labels.pills.size() && i < labels.pillSpots.size(); ++i)
            if (labels.pills[i].text.startsWith(QStringLiteral("VIX ")) && labels.pillSpots[i].shown)
                return labels.pillSpots[i].rect;
        return std::nullopt;
    }

    static std::optional<SimLinesLayer::DrawnBadge> stopLossBadge(const SimLinesLayer& sim) {
        for (const SimLinesLayer::DrawnBadge& b : sim.drawnBadges())
            if (b.kind == SimEngine::kStopLossTag) return b;
        return std::nullopt;
    }
};

TEST_F(TagsApartPane, StopLossCountdownAndVixAtOnePriceStandApartInBothPanes) {
    ContentView& w = splitChartWindow();
    std::vector<MainView*> panes{w.mainView(), w.dualView()};
    for (MainView* pane : panes) {
        ASSERT_NE(pane, nullptr);
        pane->model()->updateConfig([](GexConfig& c) {
            c.simEnabled = c.showCountdown = c.vixEnabled = true;
            // Nothing else beside the newest bar.
            c.wallsEnabled = c.levelsEnabled = c.sessionEnabled = c.vwapEnabled = c.hfEnabled =
                c.showSecondary = false;
        });
    }
    ASSERT_TRUE(waitFor([&] {
        return std::all_of(panes.begin(), panes.end(), [](MainView* p) {
            const ChartOverlay::Inputs& in = p->chartOverlay()->inputs();
            return !in.simRoot.isEmpty() && !in.vixLine.empty() && !in.candles.empty();
        });
    }, kSnapshotWaitMs));
    const QString root = panes[0]->chartOverlay()->inputs().simRoot;
    const double last = panes[0]->chartOverlay()->inputs().candles.back().close;
    const double vix = panes[0]->chartOverlay()->inputs().vixLine.back().v;
    ASSERT_GT(std::abs(vix - last), 0);

    // A position whose stop-loss stands half way between the last price and
    // the VIX line: a long when that is under the last price, else a short.
    const double stop = SimEngine::roundTick(root, (last + vix) / 2);
    const bool longPosition = stop < last;
    // The panes feed the simulator's book of the root once their contract
    // is settled.
    ASSERT_TRUE(waitFor([&] { return sim_->bookLive(root); }, kSnapshotWaitMs));
    sim_->onQuote(root, last, last);
    ASSERT_FALSE(sim_->resetAccount(50000));
    ASSERT_TRUE(sim_->submit(root, longPosition ? SimEngine::Side::buy : SimEngine::Side::sell,
                             SimEngine::OrderType::market, 1));
    ASSERT_TRUE(waitFor([&] { return sim_->positions().value(root).qty != 0; }));
    ASSERT_FALSE(sim_->setProtective(root, SimEngine::kStopLossTag, stop));
    const double entry = sim_->positions().value(root).avg;

    // A price scale on which the three prices are within ten pixels.
    for (MainView* pane : panes) {
        const double h = pane->chartOverlay()->height();
        const double span = std::abs(vix - last) * h / 10;
        const double mid = (last + vix) / 2;
        pane->chartView()->renderer()->mirrorPrice(mid - span / 2, mid + span / 2);
    }
    const auto settled = [&](MainView& pane) {
        ChartOverlay& overlay = *pane.chartOverlay();
        overlay.repaint();
        return !overlay.countdownDrawn().isEmpty() && vixTag(overlay) &&
               stopLossBadge(*pane.simLines()) && pane.simLines()->drawnPill();
    };
    const bool ready = waitFor([&] { return settled(*panes[0]) && settled(*panes[1]); }, 20'000);
    QCoreApplication::processEvents();
    saveShot(w, QStringLiteral("tags-apart-two-panes"));
    for (MainView* pane : panes)
        ASSERT_TRUE(ready) << !pane->chartOverlay()->countdownDrawn().isEmpty() << ' '
                           << vixTag(*pane->chartOverlay()).has_value() << ' '
                           << stopLossBadge(*pane->simLines()).has_value() << ' '
                           << pane->simLines()->drawnPill().has_value() << ' '
                           << sim_->positions().value(root).qty << ' ' << qPrintable(root);

    for (MainView* pane : panes) {
        SCOPED_TRACE(pane == panes[0] ? "left pane" : "right pane");
        ChartOverlay& overlay = *pane->chartOverlay();
        const Viewport vp = pane->model()->viewport().vp();
        const double h = overlay.height();
        const double lastNow = overlay.inputs().candles.back().close;
        struct Tag {
            const char* what;
            QRectF rect;
            double price;
        };
        const std::vector<Tag> tags{
            {"stop-loss", stopLossBadge(*pane->simLines())->rect, stop},
            {"countdown", overlay.countdownDrawn(), lastNow},
            {"VIX", *vixTag(overlay), overlay.inputs().vixLine.back().v},
            {"position", *pane->simLines()->drawnPill(), entry},
        };
        for (std::size_t i = 0; i < tags.size(); ++i) {
            // Near its price: within the furthest a label slides.
            EXPECT_LE(std::abs(tags[i].rect.center().y() - ChartOverlay::yFor(tags[i].price, h, vp)),
                      60)
                << tags[i].what;
            for (std::size_t j = i + 1; j < tags.size(); ++j) {
                EXPECT_FALSE(tags[i].rect.intersects(tags[j].rect))
                    << tags[i].what << " over " << tags[j].what;
                if (tags[i].price != tags[j].price) {
                    EXPECT_EQ(tags[i].rect.center().y() < tags[j].rect.center().y(),
                              tags[i].price > tags[j].price)
                        << tags[i].what << " and " << tags[j].what << " out of price order";
                }
            }
        }
    }
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora::test
