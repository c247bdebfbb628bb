// The crosshair, the readout and the simulator's lines in a real pane against
// the stand-in stack: what the live chart shows, and a click on a drawn "✕"
// in the real chart view cancelling that order.

#include "PaneViewTestSupport.h"
#include "shell/ChartOverlay.h"
#include "shell/CrosshairHudOverlay.h"
#include "shell/OscCrosshairLayer.h"
#include "shell/SimLinesLayer.h"
#include "shell/Theme.h"

namespace velmora::test {
namespace {
namespace VELMORA_UNITY_ID {

class CrosshairAndSimPane : public PaneViewTest {
protected:
    void SetUp() override {
        PaneViewTest::SetUp();
        // Orders must be accepted whatever the real clock says.
        SimEngine::Environment env;
        env.folder = dir_.filePath(QStringLiteral("sim-open"));
        env.futuresMarketOpen = [](std::int64_t) { return true; };
        sim_ = std::make_unique<SimEngine>(env);
    }
};

TEST_F(CrosshairAndSimPane, ShowsCrosshairOrdersAndPositionAndCancelsByItsCross) {
    MainView& pane = livePane({1400, 800});
    AppModel& model = *pane.model();
    model.updateConfig([](GexConfig& c) { c.simEnabled = true; });
    ASSERT_TRUE(waitLong([&] { return !pane.chartOverlay()->inputs().simRoot.isEmpty(); }));
    const QString root = pane.chartOverlay()->inputs().simRoot;
    ASSERT_TRUE(waitLong([&] {
        const Viewport v = model.viewport().vp();
        return v.maxP > v.minP && sim_->bookLive(root);
    }));
    const Viewport vp = model.viewport().vp();
    const double range = vp.maxP - vp.minP;
    const double limit = SimEngine::roundTick(root, vp.minP + 0.25 * range);

    ASSERT_TRUE(sim_->submit(root, SimEngine::Side::buy, SimEngine::OrderType::market, 2));
    sim_->setProtective(root, SimEngine::kStopLossTag, vp.minP + 0.1 * range);
    const auto entry = sim_->submit(root, SimEngine::Side::buy, SimEngine::OrderType::limit, 1, limit);
    ASSERT_TRUE(entry);

    ChartView* chart = pane.chartView();
    const QPoint mouse(chart->width() / 3, chart->height() / 3);
    QTest::mouseMove(chart, mouse);
    ASSERT_TRUE(waitLong([&] { return model.crosshair().mousePoint().has_value(); }));

    SimLinesLayer* sim = pane.simLines();
    ASSERT_TRUE(waitLong([&] {
        return sim->drawnBadges().size() == 2 && sim->drawnPill().has_value() &&
               pane.crosshairHud()->drawn().priceTag.has_value();
    }));
    const QImage img = pane.grab().toImage().convertToFormat(QImage::Format_RGB32);
    saveShot(img, QStringLiteral("crosshair-sim-pane"));
    const QPoint origin = chart->mapTo(&pane, QPoint(0, 0));

    // The readout box in the top-left corner and the crosshair's tags.
    const CrosshairHudOverlay::Drawn& hud = pane.crosshairHud()->drawn();
    EXPECT_EQ(hud.box.topLeft(), QPointF(13, 6));
    ASSERT_GE(hud.lines.size(), 2u);
    EXPECT_TRUE(near(img.pixelColor(origin + hud.priceTagRect.topLeft().toPoint() + QPoint(2, 3)),
                     Color::grey(0.13), 6));
    // Badges: the entry's kind label in blue, the stop-loss in red; the pill's
    // size label teal; the ruler tags in their colours.
    for (const auto& badge : sim->drawnBadges()) {
        const QColor want = badge.kind == QStringLiteral("SL") ? SimLinesLayer::red() : SimLinesLayer::blue();
        EXPECT_TRUE(near(img.pixelColor(origin + QPoint(int(badge.rect.left()) + 2,
                                                        int(badge.rect.top()) + 3)),
                         want, 10))
            << qPrintable(badge.kind);
    }
    const QRectF pill = *sim->drawnPill();
    EXPECT_TRUE(near(img.pixelColor(origin + QPoint(int(pill.left()) + 2, int(pill.top()) + 3)),
                     SimEntryPill::teal(), 10));
    EXPECT_EQ(sim->drawnTags().size(), 3u);

    // A click on the entry's drawn cross cancels it in the engine.
    const auto badge = std::find_if(sim->drawnBadges().begin(), sim->drawnBadges().end(),
                                    [&](const auto& b) { return b.id == entry->id; });
    ASSERT_NE(badge, sim->drawnBadges().end());
    const QPoint cross = badge->closeRect.center().toPoint();
    QTest::mouseClick(chart, Qt::LeftButton, {}, cross);
    ASSERT_TRUE(waitLong([&] {
        return std::none_of(sim_->orders().begin(), sim_->orders().end(),
                            [&](const SimEngine::Order& o) { return o.id == entry->id; });
    }));
    ASSERT_TRUE(waitLong([&] { return sim->drawnBadges().size() == 1; }));
    EXPECT_EQ(sim->drawnBadges()[0].kind, QStringLiteral("SL"));
}

// A position with its stop-loss and take-profit close to the last price, in
// a wide live pane and in a narrow one: the simulator's pill, badges and
// ruler tags, the chart's own labels and the readout box stay apart and
// legible, the ruler reads in price order, and the readout yields to the
// strike column.
TEST_F(CrosshairAndSimPane, LabelsStayApartAroundAPositionInWideAndNarrowPanes) {
    MainView& pane = livePane({1400, 800});
    AppModel& model = *pane.model();
    {
        model.updateConfig([](GexConfig& c) {
            c.simEnabled = true;
            c.lineRates = true;
            c.showCountdown = true;
        });
        ASSERT_TRUE(waitLong([&] { return !pane.chartOverlay()->inputs().simRoot.isEmpty(); }));
        const QString root = pane.chartOverlay()->inputs().simRoot;
        ASSERT_TRUE(waitLong([&] {
            const Viewport v = model.viewport().vp();
            return v.maxP > v.minP && sim_->bookLive(root) && !model.strikes().empty();
        }));
        sim_->resetAccount(50000);
        ASSERT_TRUE(sim_->submit(root, SimEngine::Side::buy, SimEngine::OrderType::market, 1));
        const double last = model.displayCandles().back().close;
        const double tick = SimEngine::spec(root) ? SimEngine::spec(root)->tick : 0.25;
        // Close to the last price, but not so close that the moving market fills them.
        sim_->setProtective(root, SimEngine::kStopLossTag, SimEngine::roundTick(root, last - 40 * tick));
        sim_->setProtective(root, SimEngine::kTakeProfitTag, SimEngine::roundTick(root, last + 40 * tick));
    }
    for (const QSize size : {QSize(1400, 800), QSize(360, 600)}) {
        pane.window()->resize(size);
        // The narrow size is under the window's least: it stops at that.
        const QSize least = size.expandedTo(pane.window()->minimumSize());
        EXPECT_TRUE(waitFor([&] { return pane.window()->size() == least; }));
        SCOPED_TRACE("window " + std::to_string(pane.window()->width()) + ", chart " +
                     std::to_string(pane.chartOverlay()->width()));
        const QString root = pane.chartOverlay()->inputs().simRoot;
        SimLinesLayer* sim = pane.simLines();
        // Painted now, at this size, and read before the next event: what
        // was drawn is of the viewport, last price and orders read below,
        // however far the live market moved while the machine was busy.
        ASSERT_TRUE(waitLong([&] {
            pane.chartOverlay()->repaint();
            return !sim->drawnBadges().empty() && sim->drawnPill().has_value() &&
                   sim->drawnTags().size() >= 2;
        }));
        const QImage img = pane.grab().toImage().convertToFormat(QImage::Format_RGB32);
        saveShot(img, QStringLiteral("labels-position-%1").arg(size.width()));

        // The pill and the badges stand apart.
        const QRectF pill = *sim->drawnPill();
        std::vector<QRectF> simRects{pill};
        for (const auto& badge : sim->drawnBadges()) {
            EXPECT_FALSE(badge.rect.intersects(pill)) << qPrintable(badge.kind);
            for (const QRectF& other : simRects)
                if (other != pill) {
                    EXPECT_FALSE(badge.rect.intersects(other)) << qPrintable(badge.kind);
                }
            simRects.push_back(badge.rect);
        }
        // The ruler, top to bottom, falls in price: the tags and the last price's.
        ChartOverlay* overlay = pane.chartOverlay();
        const Viewport vp = model.viewport().vp();
        const double w = overlay->width(), h = overlay->height();
        const double lastNow = overlay->inputs().candles.back().close;
        std::vector<std::pair<double, double>> ruler{{ChartOverlay::yFor(lastNow, h, vp), lastNow}};
        for (const auto& tag : sim->drawnTags()) {
            const auto it = std::find_if(sim_->orders().begin(), sim_->orders().end(), [&](const auto& o) {
                return o.id.toString(QUuid::WithoutBraces).toUpper() == tag.id;
            });
            const double px = tag.id == QStringLiteral("entry")
                                  ? sim_->positions().value(root).avg
                                  : (it->limitPrice ? *it->limitPrice : *it->stopPrice);
            ruler.emplace_back(tag.rect.center().y(), px);
        }
        std::sort(ruler.begin(), ruler.end());
        for (std::size_t i = 1; i < ruler.size(); ++i) {
            EXPECT_GE(ruler[i - 1].second, ruler[i].second) << "ruler tag " << i;
            EXPECT_GE(ruler[i].first - ruler[i - 1].first, SimLinesLayer::kTagGap - 1e-6);
        }

        // The chart's labels keep clear of the simulator's and the readout's.
        const CrosshairHudOverlay::Drawn& hud = pane.crosshairHud()->drawn();
        EXPECT_LE(hud.box.right(),
                  w - ChartOverlay::kAxisWidth - ChartOverlay::strikePanelWidth(w) + 1e-6);
        // As the paint that drew the simulator's labels placed them.
        const ChartOverlay::LabelLayout& layout = overlay->drawnLabels();
        for (const std::vector<ChartOverlay::LabelSpot>* spots :
             {&layout.wallSpots, &layout.srSpots, &layout.pillSpots})
            for (const ChartOverlay::LabelSpot& spot : *spots) {
                if (!spot.shown) continue;
                for (const QRectF& r : simRects) EXPECT_FALSE(spot.rect.intersects(r)) << qPrintable(spot.text);
                EXPECT_FALSE(spot.rect.intersects(hud.box)) << qPrintable(spot.text);
                EXPECT_LE(spot.rect.right(), layout.keepOutX + 1e-6) << qPrintable(spot.text);
                EXPECT_GE(spot.rect.left(), 0);
            }
    }
}

TEST_F(CrosshairAndSimPane, OscillatorHoverDrawsInBothLayers) {
    MainView& pane = livePane({1200, 800});
    AppModel& model = *pane.model();
    ASSERT_TRUE(waitLong([&] { return model.viewport().vp().maxP > model.viewport().vp().minP; }));
    model.crosshair().setOscHoverPoint(QPointF(200, pane.oscCrosshair()->height() / 4.0));
    ASSERT_TRUE(waitLong([&] { return pane.oscCrosshair()->drawn().tag.has_value() &&
                                      pane.crosshairHud()->drawn().verticalX.has_value(); }));
    EXPECT_EQ(pane.oscCrosshair()->drawn().tag, QStringLiteral("75.00"));
    EXPECT_FALSE(pane.crosshairHud()->drawn().horizontalY);
    EXPECT_FALSE(pane.crosshairHud()->drawn().timeTag);
    // The newest bar's close, as the readout draws it once it has drawn the
    // trade the model has (the stand-in's market goes on trading).
    const auto shownClose = [&] {
        const auto& lines = pane.crosshairHud()->drawn().lines;
        return lines.size() >= 2 && !lines[1].empty() ? lines[1].back().text : QString();
    };
    EXPECT_TRUE(waitLong([&] {
        return shownClose() == ChartOverlay::fmtPrice(model.displayCandles().back().close);
    }, 10'000)) << qPrintable(shownClose());
}

// The readout names the sources the pane really subscribed, each without the
// relay's channel prefix.
TEST_F(CrosshairAndSimPane, ReadoutNamesBothGexSourcesWithoutTheirChannelPrefix) {
    MainView& pane = livePane({1200, 800});
    AppModel& model = *pane.model();
    ASSERT_EQ(model.currentSymbol(), QStringLiteral("NQ"));
    // ETF, then INDEX, then BOTH: the second source joins the first.
    while (model.config().gexSource != QStringLiteral("BOTH")) model.cycleGexSource();
    ASSERT_TRUE(waitLong([&] {
        return !model.secondaryGexChannel().isEmpty() && !model.levelsChannel().isEmpty();
    }));
    ASSERT_TRUE(model.secondaryGexChannel().startsWith(QStringLiteral("derived:")))
        << qPrintable(model.secondaryGexChannel());

    ASSERT_TRUE(waitLong([&] {
        return pane.crosshairHud()->inputs().gexSource.contains(QStringLiteral(" + "));
    }));
    EXPECT_EQ(pane.crosshairHud()->inputs().gexSource, QStringLiteral("QQQ + NDX"));
    // The readout's next paint names both (a paint is asked for, not made at once).
    ASSERT_TRUE(waitLong([&] {
        const auto& lines = pane.crosshairHud()->drawn().lines;
        return lines.size() >= 3u && lines.back().back().text.contains(QStringLiteral(" + "));
    }));
    EXPECT_EQ(pane.crosshairHud()->drawn().lines.back().back().text,
              QStringLiteral("GEX Source: QQQ + NDX"));
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora::test
