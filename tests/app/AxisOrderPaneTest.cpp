// The price scale reads in order, in the real pane with the program's panels
// on the stand-in relay: where the labels right of the newest bar crowd they
// stand in price order (a wall never above a higher level), and the tags in
// the price axis (the held print's, the simulator's, the last price's) never
// stand over one another. Every case saves a picture.

#include "AppPaneFixture.h"

#include "chart/ChartRenderer.h"
#include "chart/ChartView.h"
#include "feed/SessionTime.h"
#include "shell/ChartOverlay.h"
#include "shell/Fonts.h"
#include "shell/PaneViewTestSupport.h"
#include "shell/SimLinesLayer.h"
#include "shell/Theme.h"
#include "shell/TweenNumber.h"

#include <QFontMetricsF>

#include <algorithm>
#include <cmath>
#include <optional>

namespace velmora::test {
namespace {
namespace VELMORA_UNITY_ID {

class AxisOrderPane : public AppPaneFixture {
protected:
    void SetUp() override { startAppStack(64, QStringLiteral("VelmoraAxisOrderPaneTest-")); }

    static std::optional<double> openLine(const AppModel& model, const QString& label) {
        for (const OverlayLine& line : model.srLines())
            if (line.label == label && !line.endTime) return line.price;
        return std::nullopt;
    }

    // A part of the window around `area` (in the overlay's coordinates).
    static void saveAround(MainView& pane, const QRectF& area, const QString& name) {
        QWidget* window = pane.window();
        const QRect r = area.toAlignedRect()
                            .translated(pane.chartOverlay()->mapTo(window, QPoint()))
                            .intersected(window->rect());
        const QImage img = window->grab(r).toImage();
        saveShot(img, name);
        saveShot(img.scaled(img.size() * 3, Qt::IgnoreAspectRatio, Qt::FastTransformation),
                 name + QStringLiteral("-x3"));
    }
};

// Seen on NQ: "Prev High · 23,793.75", then "Put Wall 580 · 23,780.00", then
// "R1 · 23,790.75". The same three here: the previous session's high, the
// put wall at the strike under it, and R1 at the same share of the way
// down, on a price scale where they crowd as they did.
TEST_F(AxisOrderPane, CrowdedLevelLabelsReadInPriceOrder) {
    MainView& pane = livePane({1400, 900});
    AppModel& model = *pane.model();
    ChartOverlay* overlay = pane.chartOverlay();
    ASSERT_EQ(model.currentSymbol(), QStringLiteral("NQ"));
    ASSERT_TRUE(waitLong([&] {
        return openLine(model, QStringLiteral("Prev High")) && !model.levels().empty() &&
               model.etfRatio() > 0 && !model.srChannel().isEmpty() &&
               ChartOverlay::drawable(model.viewport().vp(), overlay->height());
    }));
    const double prevHigh = *openLine(model, QStringLiteral("Prev High"));
    const double ratio = model.etfRatio();
    const double strike = std::floor((prevHigh - 8) / ratio);
    const double wall = strike * ratio;
    const double r1 = std::round((prevHigh - (prevHigh - wall) * 3 / 13.75) * 4) / 4;
    const QString wallName = QStringLiteral("Put Wall ") + QString::number(strike, 'f', 0);

    // The stand-in's own levels and walls stop; the pane gets these.
    auto& relay = stack_->relay();
    const auto publish = [&](const QString& channel, const QByteArray& payload) {
        relay.publishThroughSilence(channel, {payload});
    };
    relay.setChannelSilenced(model.levelsChannel(), true);
    relay.setChannelSilenced(model.srChannel(), true);
    const std::int64_t newest = model.candles().back().time;
    const std::int64_t open = SessionTime::sessionOpenSec(newest, model.sessionHHMM());
    publish(model.srChannel(),
            "{\"sessionOpenTs\":" + QByteArray::number(open) +
                ",\"openPrice\":" + QByteArray::number(prevHigh, 'g', 17) +
                ",\"up\":[{\"i\":1,\"price\":" + QByteArray::number(r1, 'g', 17) +
                ",\"triggerTime\":" + QByteArray::number(open) + "}],\"dn\":[]}");
    // The wall of the source and of the expiration the pane shows.
    const QByteArray walls = "\"putWallStrike\":" + QByteArray::number(strike, 'f', 0);
    publish(model.levelsChannel(), "{" + walls + ",\"byExpiration\":{\"" +
                                       model.selectedExp().value_or(QString()).toUtf8() + "\":{" +
                                       walls + "}}}");
    const auto hasWall = [&] {
        return std::any_of(model.levels().begin(), model.levels().end(), [&](const PriceLevel& l) {
            return l.label == wallName && std::abs(l.price - wall) < 1e-6;
        });
    };
    ASSERT_TRUE(waitLong([&] { return openLine(model, QStringLiteral("R1")) == r1 && hasWall(); }));

    // A price scale on which the wall is 26 points of height under the
    // high, R1 between them, with no room for a row there.
    const double h = overlay->height();
    const double span = 0.9 * h * (prevHigh - wall) / 26;
    pane.chartView()->renderer()->mirrorPrice(prevHigh - 0.6 * span, prevHigh + 0.4 * span);
    const auto spotOf = [&](const QString& prefix) -> std::optional<ChartOverlay::LabelSpot> {
        const ChartOverlay::LabelLayout& drawn = overlay->drawnLabels();
        for (const ChartOverlay::LabelSpot& s : drawn.srSpots)
            if (s.shown && s.text.startsWith(prefix)) return s;
        for (const ChartOverlay::LabelSpot& s : drawn.wallSpots)
            if (s.shown && s.text.startsWith(prefix)) return s;
        return std::nullopt;
    };
    ASSERT_TRUE(waitLong([&] {
        const Viewport vp = model.viewport().vp();
        overlay->repaint();
        return std::abs(vp.maxP - vp.minP - span) < 1e-6 && spotOf(QStringLiteral("Prev High")) &&
               spotOf(QStringLiteral("R1")) && spotOf(wallName);
    }));
    QTest::qWait(300);
    overlay->repaint();
    const auto high = spotOf(QStringLiteral("Prev High"));
    const auto level = spotOf(QStringLiteral("R1"));
    const auto put = spotOf(wallName);
    ASSERT_TRUE(high && level && put);
    EXPECT_EQ(high->text, QStringLiteral("Prev High · ") + ChartOverlay::fmtPrice(prevHigh));
    EXPECT_EQ(level->text, QStringLiteral("R1 · ") + ChartOverlay::fmtPrice(r1));
    EXPECT_EQ(put->text, wallName + QStringLiteral(" · ") + ChartOverlay::fmtPrice(wall));
    saveShot(pane.window()->grab().toImage(), QStringLiteral("axis-order-nq-levels"));
    saveAround(pane, high->rect.united(put->rect).adjusted(-120, -60, 260, 60),
               QStringLiteral("axis-order-nq-levels-detail"));

    // Top to bottom: the high, R1, the wall, none over another.
    EXPECT_LT(high->rect.center().y(), level->rect.center().y());
    EXPECT_LT(level->rect.center().y(), put->rect.center().y());
    EXPECT_FALSE(high->rect.intersects(level->rect));
    EXPECT_FALSE(level->rect.intersects(put->rect));

    // And so every label of the column beside another: its price's order.
    const ChartOverlay::LabelLayout& drawn = overlay->drawnLabels();
    struct Shown {
        QString text;
        QRectF rect;
        double y;  // where its price is
    };
    std::vector<Shown> shown;
    for (std::size_t i = 0; i < drawn.srSpots.size(); ++i)
        if (drawn.srSpots[i].shown)
            shown.push_back({drawn.srSpots[i].text, drawn.srSpots[i].rect, drawn.srLines[i].y});
    for (const ChartOverlay::LabelSpot& s : drawn.wallSpots)
        if (s.shown) shown.push_back({s.text, s.rect, s.askedY});
    for (std::size_t i = 0; i < drawn.pillSpots.size(); ++i)
        if (drawn.pillSpots[i].shown)
            shown.push_back(
                {drawn.pills[i].text, drawn.pillSpots[i].rect, drawn.pills[i].anchor.y()});
    for (const Shown& a : shown)
        for (const Shown& b : shown) {
            if (a.y >= b.y || !(a.rect.left() < b.rect.right() && a.rect.right() > b.rect.left()))
                continue;
            EXPECT_LT(a.rect.center().y(), b.rect.center().y())
                << qPrintable(a.text) << " stands under " << qPrintable(b.text);
        }
}

// While prints are held, a long's tags stand where the held tag goes: the
// stop-loss under the last price, the take-profit over it, the position at
// it. A print ten times the market puts the held tag over the last price's,
// one a tenth of it under; either way every tag, the amber word and price
// included, stays whole.
TEST_F(AxisOrderPane, TheHeldTagAndTheSimulatorsTagsAtItsPlaceAllRead) {
    MainView& pane = livePane({1400, 900});
    AppModel& model = *pane.model();
    ChartOverlay* overlay = pane.chartOverlay();
    SimLinesLayer* sim = pane.simLines();
    model.updateConfig([](GexConfig& c) { c.simEnabled = true; });
    ASSERT_TRUE(waitLong([&] { return !overlay->inputs().simRoot.isEmpty(); }));
    const QString root = overlay->inputs().simRoot;
    ASSERT_TRUE(waitLong([&] {
        return sim_->book(root).has_value() && sim_->bookLive(root) &&
               ChartOverlay::drawable(model.viewport().vp(), overlay->height());
    }));
    sim_->resetAccount(50000);
    ASSERT_TRUE(sim_->submit(root, SimEngine::Side::buy, SimEngine::OrderType::market, 1));
    ASSERT_TRUE(waitLong([&] { return sim_->positions().value(root).qty == 1; }));

    auto& relay = stack_->relay();
    const QString trades = model.chartChannel() + QStringLiteral(":trades");
    const QString quotes = model.chartChannel() + QStringLiteral(":quote");
    const struct {
        const char* what;
        double factor;
    } cases[] = {{"a print ten times the market", 10}, {"a print a tenth of the market", 0.1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The market's own trades pause, so that nothing gives the print up
        // before the pane is looked at.
        relay.setChannelSilenced(trades, true);
        QTest::qWait(300);
        const Viewport vp = model.viewport().vp();
        const double h = overlay->height();
        const double last = model.candles().back().close;
        const double lastY = ChartOverlay::yFor(last, h, vp);
        // 30 points of height under and over the last price: where the held
        // tag stands beside the last price's.
        sim_->setProtective(root, SimEngine::kStopLossTag,
                            SimEngine::roundTick(root, ChartOverlay::priceAt(lastY + 30, h, vp)));
        sim_->setProtective(root, SimEngine::kTakeProfitTag,
                            SimEngine::roundTick(root, ChartOverlay::priceAt(lastY - 30, h, vp)));
        const double bad = std::round(last * c.factor);
        // Nor do its quotes from the print on: on a slow machine a quote a
        // second after it, read in the same turn, would give it up first.
        relay.setChannelSilenced(quotes, true);
        relay.publishThroughSilence(
            trades, {"{\"price\":" + QByteArray::number(bad, 'g', 17) +
                     ",\"ts\":" + QByteArray::number(stack_->market().nowMs()) + '}'});
        ASSERT_TRUE(waitLong([&] { return model.heldPrice() == bad; }));
        ASSERT_TRUE(waitLong([&] {
            overlay->repaint();
            return !overlay->heldTagRect().isEmpty() && sim->drawnTags().size() == 3;
        }));
        // The figures ease to their prices.
        ASSERT_TRUE(waitLong([&] { return !TweenTicker::shared().follows(overlay); }));
        overlay->repaint();
        QCoreApplication::processEvents();

        const QImage image = pane.window()->grab().toImage();
        const QString name = c.factor > 1 ? QStringLiteral("axis-order-held-over")
                                          : QStringLiteral("axis-order-held-under");
        saveShot(image, name);
        const double w = overlay->width();
        saveAround(pane, QRectF(w - 140, lastY - 70, 140, 140), name + QStringLiteral("-detail"));

        // The held tag on the side of its print, clear of the last price's
        // tag where the overlay drew it (a trade of the market's own may
        // have come with the print).
        const QRectF held = overlay->heldTagRect();
        const double lastDrawnY =
            ChartOverlay::yFor(overlay->inputs().candles.back().close, h, model.viewport().vp());
        const double tagH = QFontMetricsF(Font::saira(13, Font::Weight::semibold)).height() + 2;
        const QRectF lastTag(w - ChartOverlay::kAxisWidth, lastDrawnY - tagH / 2,
                             ChartOverlay::kAxisWidth, tagH);
        EXPECT_FALSE(held.intersects(lastTag));
        EXPECT_EQ(held.center().y() < lastDrawnY, c.factor > 1);
        // The bar countdown stands by the newest bar, clear of the axis and
        // its tags.
        const QRectF countdown = overlay->countdownDrawn();
        if (!countdown.isEmpty()) {
            EXPECT_LE(countdown.right(), w - ChartOverlay::kAxisWidth);
            EXPECT_FALSE(countdown.intersects(held));
        }
        // No tag over the held one; the simulator's keep the ruler's own
        // spacing from each other and from the last price.
        std::vector<double> centres{lastDrawnY};
        for (const auto& tag : sim->drawnTags()) {
            EXPECT_FALSE(tag.rect.intersects(held)) << qPrintable(tag.text);
            for (double y : centres)
                EXPECT_GE(std::abs(tag.rect.center().y() - y), SimLinesLayer::kTagGap - 1e-6)
                    << qPrintable(tag.text);
            centres.push_back(tag.rect.center().y());
        }
        // The amber word and price show whole: amber in both halves of the
        // frame, its top and bottom edges included.
        const QRect where =
            held.toAlignedRect().translated(overlay->mapTo(pane.window(), QPoint()));
        const auto amber = [](QColor col) { return near(col, ChartOverlay::heldAmber(), 40); };
        const QRect word(where.left(), where.top(), where.width(), where.height() / 2);
        const QRect price(where.left(), where.top() + where.height() / 2, where.width(),
                          where.height() - where.height() / 2);
        // The word's thin strokes are mostly edges: amber-ish is enough.
        const auto amberish = [](QColor col) {
            return col.red() > 140 && col.green() > 90 && col.blue() < 90 &&
                   col.red() > col.green();
        };
        EXPECT_GT(countPixels(image, word.adjusted(2, 2, -2, 0), amberish), 12) << "the word";
        EXPECT_GT(countPixels(image, price.adjusted(2, 0, -2, -2), amber), 25) << "the price";
        EXPECT_GT(
            countPixels(image, QRect(where.left(), where.bottom() - 1, where.width(), 2), amber),
            where.width() / 2)
            << "the frame's foot";
        EXPECT_GT(countPixels(image, QRect(where.left(), where.top(), where.width(), 2), amber),
                  where.width() / 2)
            << "the frame's top";
        // Inside the frame, the pane's dark ground under the amber text:
        // nothing laid over it.
        const QRect inside = where.adjusted(3, 3, -3, -3);
        EXPECT_GT(
            countPixels(image, inside, [](QColor col) { return near(col, Color::vlmBG(), 12); }),
            inside.width() * inside.height() / 2)
            << "the ground under the word";

        // The market trades on at its level: the print is given up.
        relay.setChannelSilenced(quotes, false);
        relay.setChannelSilenced(trades, false);
        ASSERT_TRUE(waitLong([&] { return !model.heldPrice(); }));
    }
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora::test
