// The tags beside the newest bar stand apart in a real window split in two
// panes: the simulator's stop-loss badge and position pill, the bar's
// countdown and the VIX tag, brought within a few pixels of one another on
// the price scale, are drawn clear of each other, in the order of their
// prices, each by its own price; in the price axis a held print's tag stands
// clear of the last price's, on the side of its price. Each "✕" closes what
// it stands for where it was drawn, a badge moved off its line included.

#include "AppShellFixture.h"

#include "chart/ChartRenderer.h"
#include "chart/ChartView.h"
#include "shell/ChartOverlay.h"
#include "shell/Fonts.h"
#include "shell/SimLinesLayer.h"

#include <QFontMetricsF>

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
        // The held print stays held while the test looks at its tag.
        judgedOnTheTestsClock_ = true;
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

    // The last price's tag in the axis, as the overlay draws it.
    static QRectF lastPriceTag(const ChartOverlay& overlay, const Viewport& vp) {
        const double w = overlay.width(), h = overlay.height();
        const double y = ChartOverlay::yFor(overlay.inputs().candles.back().close, h, vp);
        const double tagH = QFontMetricsF(Font::saira(13, Font::Weight::semibold)).height() + 2;
        return {w - ChartOverlay::kAxisWidth, y - tagH / 2, ChartOverlay::kAxisWidth, tagH};
    }

    // A trade of the chart's contract far enough over the market to be held
    // until the market confirms it; nothing else trades meanwhile.
    void printHeld(const AppModel& model, double price) {
        const QString trades = model.chartChannel() + QStringLiteral(":trades");
        relay_.server.publishEvent(trades, "{\"price\":" + QByteArray::number(price, 'g', 17) +
                                               ",\"ts\":" + QByteArray::number(clockMs_) + '}');
        relay_.server.setChannelSilenced(trades, true);
    }
};

TEST_F(TagsApartPane, StopLossCountdownVixHeldAndLastPriceAtOnePriceStandApartInBothPanes) {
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
    // is settled, and the market moves on (its clock is the test's): the
    // relay's snapshot is history, a live message is the market.
    ASSERT_TRUE(waitFor([&] {
        advance(250);
        return sim_->bookLive(root);
    }, kSnapshotWaitMs));
    sim_->onQuote(root, last, last);
    ASSERT_FALSE(sim_->resetAccount(50000));
    ASSERT_TRUE(sim_->submit(root, longPosition ? SimEngine::Side::buy : SimEngine::Side::sell,
                             SimEngine::OrderType::market, 1));
    ASSERT_TRUE(waitFor([&] { return sim_->positions().value(root).qty != 0; }));
    ASSERT_FALSE(sim_->setProtective(root, SimEngine::kStopLossTag, stop));
    const double entry = sim_->positions().value(root).avg;
    // A print a fiftieth over the market, held in both panes.
    const double held = SimEngine::roundTick(root, last * 1.02);
    printHeld(*panes[0]->model(), held);
    ASSERT_TRUE(waitFor([&] {
        return std::all_of(panes.begin(), panes.end(),
                           [&](MainView* p) { return p->model()->heldPrice() == held; });
    }));

    // A price scale on which all those prices are within ten pixels.
    const double lo = std::min({last, vix, stop, entry, held});
    const double hi = std::max({last, vix, stop, entry, held});
    // (A new snapshot of the chart may fit the scale to the bars again: it
    // is set again until the pane shows it.)
    const auto scaled = [&](MainView& pane) {
        const double h = pane.chartOverlay()->height();
        const double span = (hi - lo) * h / 10;
        const double mid = (lo + hi) / 2;
        const Viewport vp = pane.model()->viewport().vp();
        if (std::abs(vp.minP - (mid - span / 2)) < 1e-6 && std::abs(vp.maxP - (mid + span / 2)) < 1e-6)
            return true;
        pane.chartView()->renderer()->mirrorPrice(mid - span / 2, mid + span / 2);
        return false;
    };
    const auto settled = [&](MainView& pane) {
        ChartOverlay& overlay = *pane.chartOverlay();
        if (!scaled(pane)) return false;
        overlay.repaint();
        // The tags below are where the last paint put them: one of the
        // scale the test set.
        return overlay.paintedViewport() == pane.model()->viewport().vp() &&
               !overlay.countdownDrawn().isEmpty() && vixTag(overlay) &&
               stopLossBadge(*pane.simLines()) && pane.simLines()->drawnPill() &&
               !overlay.heldTagRect().isEmpty();
    };
    const bool ready = waitFor([&] { return settled(*panes[0]) && settled(*panes[1]); }, 20'000);
    QCoreApplication::processEvents();
    saveShot(w, QStringLiteral("tags-apart-two-panes"));
    for (MainView* pane : panes)
        ASSERT_TRUE(ready) << !pane->chartOverlay()->countdownDrawn().isEmpty() << ' '
                           << vixTag(*pane->chartOverlay()).has_value() << ' '
                           << stopLossBadge(*pane->simLines()).has_value() << ' '
                           << pane->simLines()->drawnPill().has_value() << ' '
                           << !pane->chartOverlay()->heldTagRect().isEmpty() << ' '
                           << sim_->positions().value(root).qty << ' ' << qPrintable(root);

    for (MainView* pane : panes) {
        SCOPED_TRACE(pane == panes[0] ? "left pane" : "right pane");
        ChartOverlay& overlay = *pane->chartOverlay();
        const Viewport vp = pane->model()->viewport().vp();
        const double h = overlay.height();
        const double lastNow = overlay.inputs().candles.back().close;
        // Beside the newest bar, or in the price axis: each reads in price
        // order with the others it stands beside (one column), as the
        // labels of the right do.
        struct Tag {
            const char* what;
            QRectF rect;
            double price;
            bool inAxis;
        };
        const std::vector<Tag> tags{
            {"stop-loss", stopLossBadge(*pane->simLines())->rect, stop, false},
            {"countdown", overlay.countdownDrawn(), lastNow, false},
            {"VIX", *vixTag(overlay), overlay.inputs().vixLine.back().v, false},
            {"position", *pane->simLines()->drawnPill(), entry, false},
            {"held", overlay.heldTagRect(), held, true},
            {"last price", lastPriceTag(overlay, vp), lastNow, true},
        };
        for (std::size_t i = 0; i < tags.size(); ++i) {
            // Near its price: within the furthest a label slides.
            EXPECT_LE(std::abs(tags[i].rect.center().y() - ChartOverlay::yFor(tags[i].price, h, vp)),
                      60)
                << tags[i].what;
            EXPECT_EQ(tags[i].inAxis, tags[i].rect.left() >= overlay.width() - ChartOverlay::kAxisWidth)
                << tags[i].what;
            for (std::size_t j = i + 1; j < tags.size(); ++j) {
                EXPECT_FALSE(tags[i].rect.intersects(tags[j].rect))
                    << tags[i].what << " over " << tags[j].what;
                const bool besideEachOther = tags[i].rect.left() < tags[j].rect.right() &&
                                             tags[i].rect.right() > tags[j].rect.left();
                if (tags[i].price != tags[j].price && besideEachOther) {
                    EXPECT_EQ(tags[i].rect.center().y() < tags[j].rect.center().y(),
                              tags[i].price > tags[j].price)
                        << tags[i].what << " and " << tags[j].what << " out of price order";
                }
            }
        }
    }
}

// Two orders at one price in the right pane of two: their badges step apart
// off the line, each with its "✕"; a press on each drawn "✕" closes its
// order, and one on the pill's closes the position.
TEST_F(TagsApartPane, EachDrawnCrossClosesWhatItStandsFor) {
    ContentView& w = splitChartWindow();
    MainView* pane = w.dualView();
    ASSERT_NE(pane, nullptr);
    pane->model()->updateConfig([](GexConfig& c) { c.simEnabled = true; });
    ChartOverlay& overlay = *pane->chartOverlay();
    ASSERT_TRUE(waitFor([&] {
        return !overlay.inputs().simRoot.isEmpty() && !overlay.inputs().candles.empty();
    }, kSnapshotWaitMs));
    const QString root = overlay.inputs().simRoot;
    // The relay's snapshot is history; the market moving on is live.
    ASSERT_TRUE(waitFor([&] {
        advance(250);
        return sim_->bookLive(root);
    }, kSnapshotWaitMs));
    const double last = overlay.inputs().candles.back().close;
    sim_->onQuote(root, last, last);
    ASSERT_FALSE(sim_->resetAccount(50000));
    ASSERT_TRUE(sim_->submit(root, SimEngine::Side::buy, SimEngine::OrderType::market, 1));
    ASSERT_TRUE(waitFor([&] { return sim_->positions().value(root).qty == 1; }));
    // Under the market, clear of the last price: a stop-loss and a buy limit
    // at one price.
    const Viewport vp = pane->model()->viewport().vp();
    const double h = overlay.height();
    const double under = SimEngine::roundTick(
        root, ChartOverlay::priceAt(ChartOverlay::yFor(last, h, vp) + 80, h, vp));
    ASSERT_LT(under, last);
    ASSERT_FALSE(sim_->setProtective(root, SimEngine::kStopLossTag, under));
    ASSERT_TRUE(sim_->submit(root, SimEngine::Side::buy, SimEngine::OrderType::limit, 1, under));

    SimLinesLayer& sim = *pane->simLines();
    ChartView* chart = pane->chartView();
    const auto lineY = [&] {
        return ChartOverlay::yFor(under, overlay.height(), pane->model()->viewport().vp());
    };
    const auto onLine = [&](const SimLinesLayer::DrawnBadge& b) {
        return std::abs(b.rect.center().y() - lineY()) < 1;
    };
    ASSERT_TRUE(waitFor([&] {
        overlay.repaint();
        return sim.drawnBadges().size() == 2 && sim.drawnPillClose();
    }));
    QCoreApplication::processEvents();
    saveShot(w, QStringLiteral("crosses-where-drawn"));
    EXPECT_LT(std::count_if(sim.drawnBadges().begin(), sim.drawnBadges().end(), onLine), 2);
    for (const SimLinesLayer::DrawnBadge& b : sim.drawnBadges()) {
        // Every badge drawn ends in its ✕.
        EXPECT_FALSE(b.closeRect.isEmpty()) << qPrintable(b.kind);
        EXPECT_DOUBLE_EQ(b.closeRect.right(), b.rect.right()) << qPrintable(b.kind);
    }

    const auto working = [&](const QUuid& id) {
        return std::any_of(sim_->orders().begin(), sim_->orders().end(), [&](const auto& o) {
            return o.id == id && o.state == SimEngine::OrderState::working;
        });
    };
    const struct {
        const char* what;
        // The "✕" to press, and the order it closes (none: the position).
        std::function<std::optional<std::pair<QRectF, std::optional<QUuid>>>()> cross;
    } cases[] = {
        {"the badge stepped off its line",
         [&]() -> std::optional<std::pair<QRectF, std::optional<QUuid>>> {
             for (const auto& b : sim.drawnBadges())
                 if (!onLine(b)) return std::pair{b.closeRect, std::optional<QUuid>(b.id)};
             return std::nullopt;
         }},
        {"the badge on its line",
         [&]() -> std::optional<std::pair<QRectF, std::optional<QUuid>>> {
             for (const auto& b : sim.drawnBadges())
                 if (onLine(b)) return std::pair{b.closeRect, std::optional<QUuid>(b.id)};
             return std::nullopt;
         }},
        {"the position's pill",
         [&]() -> std::optional<std::pair<QRectF, std::optional<QUuid>>> {
             if (const auto close = sim.drawnPillClose()) return std::pair{*close, std::nullopt};
             return std::nullopt;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<std::pair<QRectF, std::optional<QUuid>>> cross;
        ASSERT_TRUE(waitFor([&] {
            overlay.repaint();
            return (cross = c.cross()).has_value();
        }));
        const QPoint at = chart->mapFromGlobal(overlay.mapToGlobal(cross->first.center())).toPoint();
        QTest::mouseClick(chart, Qt::LeftButton, {}, at);
        if (cross->second) {
            const QUuid id = *cross->second;
            EXPECT_TRUE(waitFor([&] { return !working(id); })) << "pressed at " << at.x() << "," << at.y();
        } else {
            EXPECT_TRUE(waitFor([&] {
                advance(250);
                return sim_->positions().value(root).qty == 0;
            }))
                << "pressed at " << at.x() << "," << at.y();
        }
    }
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora::test
