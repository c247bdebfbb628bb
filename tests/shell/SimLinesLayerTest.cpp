// The simulator on the chart with the real engine (its account in a test
// folder): lines, legs, badges, ruler tags and the position pill, painted in
// a real overlay over a black host.

#include "chart/ChartView.h"
#include "shell/ChartOverlay.h"
#include "shell/Fonts.h"
#include "shell/SimEntryPill.h"
#include "shell/SimLinesLayer.h"
#include "shell/Theme.h"
#include "sim/SimEngine.h"
#include "support/PriceFeeds.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QEvent>
#include <QFontMetricsF>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <optional>

namespace velmora {
namespace {
namespace VELMORA_UNITY_ID {

constexpr int kW = 900;
constexpr int kH = 500;
const QString kNQ = QStringLiteral("NQ");

QString outputPath(const QString& name) {
    QDir().mkpath(QStringLiteral(VELMORA_TEST_OUTPUT_DIR "/shell"));
    return QStringLiteral(VELMORA_TEST_OUTPUT_DIR "/shell/") + name;
}

::testing::AssertionResult near(QRgb c, const QColor& want, int tol = 6) {
    if (std::abs(qRed(c) - want.red()) <= tol && std::abs(qGreen(c) - want.green()) <= tol &&
        std::abs(qBlue(c) - want.blue()) <= tol)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got (" << qRed(c) << ", " << qGreen(c) << ", "
                                         << qBlue(c) << "), want (" << want.red() << ", "
                                         << want.green() << ", " << want.blue() << ")";
}

QColor overBlack(const QColor& c) {
    const double a = c.alphaF();
    return QColor::fromRgbF(float(c.redF() * a), float(c.greenF() * a), float(c.blueF() * a));
}

class SimLines : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        SimEngine::Environment env;
        env.folder = dir.filePath(QStringLiteral("sim"));
        env.futuresMarketOpen = [](std::int64_t) { return true; };
        env.wallClock = [] { return 1'765'000'000.0; };
        engine = std::make_unique<SimEngine>(env);
        feeds = std::make_unique<test::PriceFeeds>(*engine);

        host.resize(kW, kH);
        host.setAutoFillBackground(true);
        QPalette pal = host.palette();
        pal.setColor(QPalette::Window, Qt::black);
        host.setPalette(pal);
        overlay = new ChartOverlay(viewport, &host);
        overlay->setGeometry(0, 0, kW, kH);
        layer = std::make_unique<SimLinesLayer>(*overlay, *engine, viewport);
        viewport.setVp(vp);
        setCandles({});
        host.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    }

    void TearDown() override { layer.reset(); }

    void setCandles(std::vector<double> closes, QString root = QStringLiteral("NQ"),
                    std::optional<double> held = std::nullopt) {
        ChartOverlay::Inputs in;
        in.heldPrice = held;
        for (std::size_t i = 0; i < closes.size(); ++i)
            in.candles.push_back(Candle{1'765'000'000 + std::int64_t(i) * 60, closes[i],
                                        closes[i], closes[i], closes[i], 1});
        in.symbol = root;
        in.simRoot = root;
        overlay->setInputs(in);
    }

    // A long (qty > 0) or short position at 100.
    void openPosition(int qty) {
        engine->onQuote(kNQ, 100, 100);
        ASSERT_TRUE(engine->submit(kNQ, qty > 0 ? SimEngine::Side::buy : SimEngine::Side::sell,
                                   SimEngine::OrderType::market, std::abs(qty)));
        ASSERT_EQ(engine->positions().value(kNQ).qty, qty);
    }

    QImage shot(const QString& name) {
        QImage image = host.grab().toImage().convertToFormat(QImage::Format_RGB32);
        image.save(outputPath(name));
        return image;
    }

    double y(double price) const { return ChartOverlay::yFor(price, kH, vp); }

    QTemporaryDir dir;
    std::unique_ptr<SimEngine> engine;
    // Live panes of every root, as the program's charts give them.
    std::unique_ptr<test::PriceFeeds> feeds;
    Viewport vp{0, 100, 80, 130};
    ViewportState viewport;
    QWidget host;
    ChartOverlay* overlay = nullptr;
    std::unique_ptr<SimLinesLayer> layer;
};

TEST_F(SimLines, BadgeAnchorIsTheChartViewsClickBand) {
    constexpr double none = std::numeric_limits<double>::quiet_NaN();
    const struct {
        double w;
        double newestRight;  // where the newest candle ends
        double x;
    } cases[] = {
        {600, none, 398},
        {300, none, 240},
        {1920, none, 1920 - 74 - 312 - 80},
        {0, none, 240},
        // A wide pane keeps its gap right of the newest candle: the badges
        // stand by the strike column.
        {1920, 1100, 1920 - 74 - 312 - 80},
        // A narrow pane with the newest candles under that place: left of
        // the newest tenth of the view.
        {360, 180, 180 - 36 - 4},
        {634, 320, 320 - 63.4 - 4},
        // Candles panned away to the left, or no room left of the newest:
        // by the column.
        {360, 90, 240},
        {360, 150, 240},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " " << c.newestRight);
        EXPECT_DOUBLE_EQ(ChartView::simBadgeX(c.w, c.newestRight), c.x);
        if (std::isnan(c.newestRight)) {
            EXPECT_DOUBLE_EQ(SimLinesLayer::badgeX(c.w), c.x);
        }
    }
    ChartView view;
    for (int w : {300, 600, 1200}) {
        view.resize(w, 400);
        const auto [first, last] = view.closeButtonBand();
        EXPECT_DOUBLE_EQ(first, SimLinesLayer::badgeX(w) - 16);
        EXPECT_DOUBLE_EQ(last, SimLinesLayer::badgeX(w) + 2);
    }
}

TEST_F(SimLines, StopLossOfALongShowsItsLoss) {
    openPosition(2);
    engine->setProtective(kNQ, SimEngine::kStopLossTag, 90);
    const QImage img = shot(QStringLiteral("sim-lines-long-sl.png"));
    const auto& badges = layer->drawnBadges();
    ASSERT_EQ(badges.size(), 1u);
    EXPECT_EQ(badges[0].kind, QStringLiteral("SL"));
    EXPECT_EQ(badges[0].qty, QStringLiteral("2"));
    EXPECT_EQ(badges[0].pnl, QStringLiteral("-400.00"));
    EXPECT_EQ(badges[0].pnlColor, SimLinesLayer::red());
    const double anchor = SimLinesLayer::badgeX(kW);
    EXPECT_DOUBLE_EQ(badges[0].rect.right(), anchor);
    EXPECT_DOUBLE_EQ(badges[0].rect.height(), 18);
    EXPECT_NEAR(badges[0].rect.center().y(), y(90), 1e-9);
    // The kind label on the full colour, the line dashed in it left of the badge.
    EXPECT_TRUE(near(img.pixel(int(badges[0].rect.left()) + 2, int(y(90)) - 6), SimLinesLayer::red()));
    int lineInk = 0;
    for (int x = 10; x < 60; ++x) {
        bool red = false;
        for (int dy = -1; dy <= 1; ++dy) {
            const QRgb c = img.pixel(x, int(y(90)) + dy);
            red = red || (qRed(c) > 60 && qRed(c) > qGreen(c) + 40);
        }
        if (red) ++lineInk;
    }
    EXPECT_GE(lineInk, 20);  // dashed 4 on, 3 off
    EXPECT_LE(lineInk, 40);
    // The position: the pill right-aligned at the anchor, the entry tag.
    ASSERT_TRUE(layer->drawnPill());
    EXPECT_DOUBLE_EQ(layer->drawnPill()->right(), anchor);
    EXPECT_TRUE(near(img.pixel(int(layer->drawnPill()->left()) + 2, int(y(100)) - 6),
                     SimEntryPill::teal()));
    const auto& tags = layer->drawnTags();
    ASSERT_EQ(tags.size(), 2u);
    EXPECT_EQ(tags[0].id, QStringLiteral("entry"));
    EXPECT_EQ(tags[0].text, QStringLiteral("100.00"));
    EXPECT_TRUE(near(img.pixel(kW - 72, int(tags[0].rect.center().y())),
                     overBlack(Color::grey(0.85, 0.9))));
    EXPECT_EQ(tags[1].text, QStringLiteral("90.00"));
    EXPECT_TRUE(near(img.pixel(kW - 72, int(tags[1].rect.center().y())),
                     overBlack(QColor::fromRgbF(0.937f, 0.325f, 0.314f, 0.9f))));
    EXPECT_DOUBLE_EQ(tags[1].rect.width(), 74);
}

// The stop-loss badge, the bar's countdown and the VIX tag at one price,
// where the newest bar leaves the countdown under the badge: they stand
// apart, each by its price, the badge on its line.
TEST_F(SimLines, TagsAtOnePriceBesideTheNewestBarStandApart) {
    openPosition(1);
    engine->setProtective(kNQ, SimEngine::kStopLossTag, 90);
    engine->onTrade(kNQ, 90.25);
    // The newest bar at x 490, where the countdown falls under the badge.
    vp = Viewport{0, 900 * 99 / 490.0, 80, 130};
    viewport.setVp(vp);
    ChartOverlay::Inputs in;
    for (int i = 0; i < 100; ++i)
        in.candles.push_back(Candle{1'765'000'000 + std::int64_t(i) * 60, 90, 90, 90, 90, 1});
    in.symbol = in.simRoot = kNQ;
    in.config.showCountdown = true;
    in.vixLine = {{98, 90.5}, {99, 90}};
    in.vixSpot = 14.1;
    overlay->wallClock = [] { return 1'765'005'969.0; };
    overlay->setInputs(in);
    const QImage img = shot(QStringLiteral("sim-lines-three-tags-one-price.png"));

    ASSERT_EQ(layer->drawnBadges().size(), 1u);
    const QRectF badge = layer->drawnBadges()[0].rect;
    EXPECT_NEAR(badge.center().y(), y(90), 1e-9);
    const QRectF countdown = overlay->countdownDrawn();
    ASSERT_FALSE(countdown.isEmpty());
    const ChartOverlay::LabelLayout& labels = overlay->drawnLabels();
    std::optional<QRectF> vix;
    for (std::size_t i = 0; i < labels.pills.size(); ++i)
        if (labels.pills[i].text.startsWith(QStringLiteral("VIX ")) && labels.pillSpots[i].shown)
            vix = labels.pillSpots[i].rect;
    ASSERT_TRUE(vix.has_value());
    EXPECT_FALSE(badge.intersects(countdown));
    EXPECT_FALSE(badge.intersects(*vix));
    EXPECT_FALSE(countdown.intersects(*vix));
    // Each near its price.
    for (const QRectF& r : {countdown, *vix}) EXPECT_LE(std::abs(r.center().y() - y(90)), 60);
    // And drawn so: the countdown's own tag colour where it stands.
    EXPECT_FALSE(near(img.pixel(int(countdown.center().x()), int(countdown.top()) + 2), Qt::black, 3));
}

TEST_F(SimLines, TakeProfitOfAShortIsAProfit) {
    openPosition(-1);
    engine->setProtective(kNQ, SimEngine::kTakeProfitTag, 95);
    shot(QStringLiteral("sim-lines-short-tp.png"));
    ASSERT_EQ(layer->drawnBadges().size(), 1u);
    EXPECT_EQ(layer->drawnBadges()[0].kind, QStringLiteral("TP"));
    EXPECT_EQ(layer->drawnBadges()[0].pnl, QStringLiteral("+100.00"));
    EXPECT_EQ(layer->drawnBadges()[0].pnlColor, SimLinesLayer::teal());
}

// A stop a fraction of a tick value below the average reads +0.00: that is
// no loss and is not shown in the loss colour.
TEST_F(SimLines, AnEvenResultIsNotShownAsALoss) {
    openPosition(1);
    engine->onQuote(kNQ, 100.1, 100.1);
    ASSERT_TRUE(engine->submit(kNQ, SimEngine::Side::buy, SimEngine::OrderType::market, 1));
    ASSERT_DOUBLE_EQ(engine->positions().value(kNQ).avg, 100.05);
    engine->setProtective(kNQ, SimEngine::kStopLossTag, 100);  // -2.00 in dollars
    shot(QStringLiteral("sim-lines-even-sl.png"));
    ASSERT_EQ(layer->drawnBadges().size(), 1u);
    EXPECT_EQ(layer->drawnBadges()[0].pnl, QStringLiteral("+0.00"));
    EXPECT_EQ(layer->drawnBadges()[0].pnlColor, SimLinesLayer::teal());
    // The position pill at a last price a fraction of a tick below the average.
    EXPECT_EQ(SimEntryPill::pnlText(-2.0, kNQ), QStringLiteral("+0.00"));
    EXPECT_EQ(SimEntryPill::pnlColor(-2.0, kNQ), SimEntryPill::teal());
    EXPECT_EQ(SimEntryPill::pnlColor(-2.5, kNQ), SimEntryPill::red());
    EXPECT_EQ(SimEntryPill::pnlColor(0.0, kNQ), SimEntryPill::teal());
}

TEST_F(SimLines, PendingBracketedEntryProjectsItsLegs) {
    engine->onQuote(kNQ, 101, 101.25);
    ASSERT_TRUE(engine->submit(kNQ, SimEngine::Side::buy, SimEngine::OrderType::limit, 1, 100.0,
                               std::nullopt, SimEngine::BracketSpec{40, 80}));
    const QImage img = shot(QStringLiteral("sim-lines-bracket.png"));
    const SimLinesLayer::Scene scene = SimLinesLayer::simLinesView(*engine, kNQ, vp, kW, kH);
    ASSERT_EQ(scene.legs.size(), 2u);
    EXPECT_EQ(scene.legs[0].label, QStringLiteral("SL"));
    EXPECT_DOUBLE_EQ(scene.legs[0].y, y(90));
    EXPECT_EQ(scene.legs[1].label, QStringLiteral("TP"));
    EXPECT_DOUBLE_EQ(scene.legs[1].y, y(120));
    ASSERT_EQ(layer->drawnBadges().size(), 1u);
    EXPECT_EQ(layer->drawnBadges()[0].kind, QStringLiteral("BUY"));
    EXPECT_FALSE(layer->drawnBadges()[0].pnl);
    ASSERT_EQ(layer->drawnTags().size(), 1u);  // legs get none
    EXPECT_FALSE(layer->drawnPill());
    // The leg label centred 18 left of the anchor on red at 55 %.
    const double x = SimLinesLayer::badgeX(kW) - 18;
    EXPECT_TRUE(near(img.pixel(int(x) - 9, int(y(90)) - 5),
                     overBlack(QColor::fromRgbF(0.937f, 0.325f, 0.314f, 0.55f)), 10));
    EXPECT_TRUE(near(img.pixel(kW - 72, int(y(100))),
                     overBlack(QColor::fromRgbF(0.31f, 0.65f, 1.0f, 0.9f))));
}

TEST_F(SimLines, RulerTagsKeepApart) {
    engine->onQuote(kNQ, 200, 200.25);  // every buy limit below stays working
    const double top = ChartOverlay::priceAt(-8, kH, vp);  // just above the top edge
    ASSERT_TRUE(engine->submit(kNQ, SimEngine::Side::buy, SimEngine::OrderType::limit, 1, top));
    ASSERT_TRUE(engine->submit(kNQ, SimEngine::Side::buy, SimEngine::OrderType::limit, 1, 110.0));
    ASSERT_TRUE(engine->submit(kNQ, SimEngine::Side::buy, SimEngine::OrderType::limit, 2, 110.0));
    ASSERT_TRUE(engine->submit(kNQ, SimEngine::Side::buy, SimEngine::OrderType::limit, 1, 95.0));

    // An order just above the top: a tag, no line.
    shot(QStringLiteral("sim-lines-tags.png"));
    EXPECT_EQ(layer->drawnBadges().size(), 3u);
    auto tags = SimLinesLayer::simRulerTags(*engine, kNQ, {}, vp, kH);
    ASSERT_EQ(tags.size(), 4u);
    EXPECT_NEAR(tags[0].y, -8, 1e-6);
    // Two at one price: 17 apart, in the order they came.
    EXPECT_DOUBLE_EQ(tags[1].y, y(110));
    EXPECT_DOUBLE_EQ(tags[2].y, y(110) + 17);
    EXPECT_EQ(tags[1].id, engine->orders()[1].id.toString(QUuid::WithoutBraces).toUpper());

    // Near the last price: pushed below its tag, the next one below that.
    const double lastPx = ChartOverlay::priceAt(y(110) - 5, kH, vp);
    tags = SimLinesLayer::simRulerTags(*engine, kNQ, {Candle{0, lastPx, lastPx, lastPx, lastPx, 1}},
                                       vp, kH);
    ASSERT_EQ(tags.size(), 4u);
    EXPECT_NEAR(tags[1].y, y(110) - 5 + 17, 1e-9);
    EXPECT_NEAR(tags[2].y, y(110) - 5 + 34, 1e-9);
    EXPECT_DOUBLE_EQ(tags[3].y, y(95));

    // The last price just under the two at 110: they stack upwards from its
    // tag, so the ruler still reads in price order from top to bottom.
    const double under = ChartOverlay::priceAt(y(110) + 5, kH, vp);
    tags = SimLinesLayer::simRulerTags(*engine, kNQ, {Candle{0, under, under, under, under, 1}},
                                       vp, kH);
    ASSERT_EQ(tags.size(), 4u);
    EXPECT_NEAR(tags[2].y, y(110) + 5 - 17, 1e-9);
    EXPECT_NEAR(tags[1].y, y(110) + 5 - 34, 1e-9);
    EXPECT_NEAR(tags[0].y, -8, 1e-6);
    EXPECT_DOUBLE_EQ(tags[3].y, y(95));
    std::vector<double> ys{y(110) + 5};  // the last price's tag among them
    for (const auto& t : tags) ys.push_back(t.y);
    std::sort(ys.begin(), ys.end());
    for (std::size_t i = 1; i < ys.size(); ++i) EXPECT_GE(ys[i] - ys[i - 1], 17 - 1e-9);
    // Read top to bottom, the prices fall.
    std::vector<std::pair<double, double>> byY{{y(110) + 5, under}};
    for (const auto& t : tags) byY.emplace_back(t.y, t.px);
    std::sort(byY.begin(), byY.end());
    for (std::size_t i = 1; i < byY.size(); ++i) EXPECT_GE(byY[i - 1].second, byY[i].second);
}

// A held print's tag stands at its price, at the axis's end on its side when
// that is off the scale, moved apart from the last price's on the side of the
// print, or on the other where the pane's edge leaves no room; the position's
// and the orders' tags stack clear of both, the ruler still falling in price
// from top to bottom.
TEST_F(SimLines, RulerTagsStackClearOfTheHeldTag) {
    openPosition(1);
    engine->setProtective(kNQ, SimEngine::kStopLossTag, 98);
    engine->setProtective(kNQ, SimEngine::kTakeProfitTag, 102);
    const double tagH = QFontMetricsF(Font::saira(13, Font::Weight::semibold)).height() + 2;
    const struct {
        const char* what;
        std::vector<double> closes;
        double held;
        bool heldAbove;  // where its tag stands, against the last price's
    } cases[] = {
        {"a print over the market", {100}, 1000, true},
        {"a print under the market", {100}, 10, false},
        {"a print among the ruler's tags, by its price", {100}, 101.5, true},
        {"over the market, the last price at the top", {129.5}, 1000, false},
        {"under the market, the last price at the foot", {80.5}, 10, true},
        {"no bars, a print over the scale: at the top of the axis", {}, 1000, true},
        {"no bars, a print under the scale: at the foot of the axis", {}, 10, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        setCandles(c.closes, kNQ, c.held);
        const QImage img = shot(QStringLiteral("sim-lines-held-") + QString::number(&c - cases) +
                                QStringLiteral(".png"));
        const QRectF held = overlay->heldTagRect();
        ASSERT_FALSE(held.isEmpty());
        EXPECT_GE(held.top(), 0);
        EXPECT_LE(held.bottom(), kH);
        std::vector<std::pair<double, double>> ruler;  // y and price, the last price's among them
        std::optional<QRectF> lastTag;
        if (!c.closes.empty()) {
            const double lastY = y(c.closes.back());
            lastTag = QRectF(kW - ChartOverlay::kAxisWidth, lastY - tagH / 2,
                             ChartOverlay::kAxisWidth, tagH);
            EXPECT_FALSE(held.intersects(*lastTag));
            EXPECT_EQ(held.center().y() < lastY, c.heldAbove);
            ruler.emplace_back(lastY, c.closes.back());
        } else {
            EXPECT_EQ(held.center().y() < kH / 2.0, c.heldAbove);
        }
        // The frame's inside shows the ground, not a fill.
        EXPECT_TRUE(near(img.pixel(int(held.center().x()) - 30, int(held.center().y())),
                         Color::vlmBG(), 3));
        ASSERT_EQ(layer->drawnTags().size(), 3u);
        for (const auto& tag : layer->drawnTags()) {
            EXPECT_FALSE(tag.rect.intersects(held)) << qPrintable(tag.text);
            const auto order =
                std::find_if(engine->orders().begin(), engine->orders().end(), [&](const auto& o) {
                    return o.id.toString(QUuid::WithoutBraces).toUpper() == tag.id;
                });
            ruler.emplace_back(tag.rect.center().y(), tag.id == QStringLiteral("entry")
                                                          ? engine->positions().value(kNQ).avg
                                                      : *order->limitPrice ? *order->limitPrice
                                                                           : *order->stopPrice);
        }
        std::sort(ruler.begin(), ruler.end());
        for (std::size_t i = 1; i < ruler.size(); ++i) {
            EXPECT_GE(ruler[i].first - ruler[i - 1].first, SimLinesLayer::kTagGap - 1e-9);
            EXPECT_GE(ruler[i - 1].second, ruler[i].second);
        }
    }
    // Nothing held: no tag, the ruler as before.
    setCandles({100});
    shot(QStringLiteral("sim-lines-held-none.png"));
    EXPECT_TRUE(overlay->heldTagRect().isEmpty());
}

TEST_F(SimLines, Texts) {
    EXPECT_EQ(SimLinesLayer::tagText(1200.38, QStringLiteral("ES")), QStringLiteral("1,200.50"));
    EXPECT_EQ(SimLinesLayer::tagText(1200.38, QStringLiteral("NOSPEC")), QStringLiteral("1,200.50"));
    EXPECT_EQ(SimLinesLayer::pnlText(-1.0, kNQ), QStringLiteral("+0.00"));
    EXPECT_EQ(SimLinesLayer::pnlText(262.4, kNQ), QStringLiteral("+260.00"));
    EXPECT_EQ(SimLinesLayer::pnlText(-262.4, kNQ), QStringLiteral("-260.00"));
    EXPECT_EQ(SimLinesLayer::pnlText(1202.4, kNQ), QStringLiteral("+1,200.00"));
    EXPECT_EQ(SimLinesLayer::pnlText(-37.4, kNQ), QStringLiteral("-35.00"));
    EXPECT_EQ(SimLinesLayer::pnlText(2.5, QStringLiteral("NOSPEC")), QStringLiteral("+5.00"));  // halves away
    EXPECT_EQ(SimEntryPill::sizeText(3), QStringLiteral("+3"));
    EXPECT_EQ(SimEntryPill::sizeText(-2), QStringLiteral("-2"));
    EXPECT_EQ(SimEntryPill::sizeText(LLONG_MIN), QStringLiteral("-9223372036854775808"));
}

TEST_F(SimLines, FlatPositionShowsNoPillAndNoPnl) {
    openPosition(1);
    engine->setProtective(kNQ, SimEngine::kStopLossTag, 90);
    host.grab();
    ASSERT_TRUE(layer->drawnPill());
    engine->onQuote(kNQ, 100, 100);
    ASSERT_TRUE(engine->submit(kNQ, SimEngine::Side::sell, SimEngine::OrderType::market, 1));
    ASSERT_EQ(engine->positions().value(kNQ).qty, 0);
    host.grab();
    EXPECT_FALSE(layer->drawnPill());
    EXPECT_EQ(layer->pill(), nullptr);
    for (const auto& t : layer->drawnTags()) EXPECT_NE(t.id, QStringLiteral("entry"));
    for (const auto& b : layer->drawnBadges()) EXPECT_FALSE(b.pnl);
}

TEST_F(SimLines, PillFollowsTheMarketOncePerTick) {
    openPosition(3);
    // The market moves there, book and trades.
    engine->onQuote(kNQ, 113, 113.25);
    engine->onTrade(kNQ, 113.12);  // +13.12 x 3 x 20 = 787.2
    host.grab();
    SimEntryPill* pill = layer->pill();
    ASSERT_NE(pill, nullptr);
    EXPECT_EQ(pill->qty(), 3);
    EXPECT_DOUBLE_EQ(pill->u(), engine->unrealized(kNQ));  // read when shown
    EXPECT_EQ(pill->shownPnl(), QStringLiteral("+785.00"));
    EXPECT_TRUE(SimEntryPill::tickRunning());
    EXPECT_EQ(SimEntryPill::tickIntervalMs(), 1000);

    // Trades in between do not move it; the next tick does.
    const double before = pill->u();
    engine->onQuote(kNQ, 89.75, 90.25);
    engine->onTrade(kNQ, 90);
    host.grab();
    EXPECT_DOUBLE_EQ(pill->u(), before);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pill->u() != before; }, 5000));
    EXPECT_DOUBLE_EQ(pill->u(), engine->unrealized(kNQ));
    EXPECT_LT(pill->u(), 0);

    // Gone when flat, with the shared timer; a new pill starts afresh.
    engine->onQuote(kNQ, 90, 90);
    ASSERT_TRUE(engine->submit(kNQ, SimEngine::Side::sell, SimEngine::OrderType::market, 3));
    host.grab();
    EXPECT_EQ(layer->pill(), nullptr);
    EXPECT_FALSE(SimEntryPill::tickRunning());
}

TEST_F(SimLines, PillSizeLabelColours) {
    openPosition(-2);
    const QImage img = shot(QStringLiteral("sim-pill-short.png"));
    ASSERT_TRUE(layer->drawnPill());
    EXPECT_TRUE(near(img.pixel(int(layer->drawnPill()->left()) + 2, int(y(100)) - 6),
                     SimEntryPill::red()));
    EXPECT_EQ(layer->pill()->qty(), -2);
}

TEST_F(SimLines, EngineChangesRepaintTheOverlay) {
    host.grab();
    EXPECT_TRUE(layer->drawnBadges().empty());
    engine->onQuote(kNQ, 101, 101.25);
    ASSERT_TRUE(engine->submit(kNQ, SimEngine::Side::buy, SimEngine::OrderType::limit, 1, 100.0));
    ASSERT_TRUE(QTest::qWaitFor([&] { return layer->drawnBadges().size() == 1; }, 5000));
    engine->cancel(engine->orders()[0].id);
    ASSERT_TRUE(QTest::qWaitFor([&] { return layer->drawnBadges().empty(); }, 5000));
    EXPECT_TRUE(overlay->simulatorRefreshing());
    setCandles({}, QString());  // simulator off
    EXPECT_FALSE(overlay->simulatorRefreshing());
}

// Counts a widget's paint events.
class PaintCount : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        return false;
    }
};

TEST_F(SimLines, AQuietLayerAsksForNoNewPicture) {
    openPosition(2);
    engine->submit(kNQ, SimEngine::Side::sell, SimEngine::OrderType::limit, 1, 120.0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return layer->drawnBadges().size() == 1; }, 5000));
    ASSERT_TRUE(layer->drawnPill());
    // Let every figure arrive.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !TweenTicker::shared().follows(overlay); }, 10'000));
    PaintCount count;
    overlay->installEventFilter(&count);
    // Ten refreshes and a pill tick with nothing new: no new picture.
    QTest::qWait(1300);
    EXPECT_TRUE(overlay->simulatorRefreshing());
    EXPECT_EQ(count.paints, 0);
    // A market move reaches the pill on its next tick, and that repaints.
    engine->onQuote(kNQ, 103.75, 104.25);
    engine->onTrade(kNQ, 104);
    EXPECT_TRUE(QTest::qWaitFor([&] { return count.paints > 0; }, 3000));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return layer->pill()->shownPnl() == QStringLiteral("+160.00"); }, 10'000));
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora
