// The crowded case over a live pane: the stand-in's walls, an opening and a
// previous close and the session VWAP all at the last price, over the live
// chart with its strike column. Every label of the set stays readable: none
// over another, none under the strike column or the price axis.

#include "chart/ChartRenderer.h"
#include "chart/ChartView.h"
#include "shell/ChartOverlay.h"
#include "shell/CountdownTag.h"
#include "shell/Fonts.h"
#include "shell/PaneViewTestSupport.h"

#include <QFontMetricsF>

#include <algorithm>
#include <limits>
#include <random>

namespace velmora::test {
namespace {
namespace VELMORA_UNITY_ID {

// How far the renderer's strike column reaches left of the price axis.
double strikeColumnWidth(double w) { return std::max((0.25 * w - 90) * 0.8, 40.0); }

QRectF barLabelRect(const BarLabel& label) {
    QString text = label.text;
    if (label.value) text += ChartRenderer::fmtFlow(*label.value);
    const QFontMetricsF fm(Font::saira(label.fontSize));
    const double advance = std::min(fm.horizontalAdvance(text), ChartOverlay::kBarLabelFrame);
    const double x = label.alignRight ? label.anchorX - advance : label.anchorX;
    return {x, label.y - label.fontSize / 2, advance, label.fontSize};
}

class OverlayCrowd : public PaneViewTest {};

TEST_F(OverlayCrowd, LabelsAtTheLastPriceStayApartAndClearOfTheStrikeColumn) {
    MainView& pane = livePane({1400, 800});
    AppModel& model = *pane.model();
    ChartOverlay* live = pane.chartOverlay();
    ASSERT_NE(live, nullptr);
    ASSERT_TRUE(waitLong([&] {
        const ChartOverlay::Inputs& in = live->inputs();
        const Viewport vp = model.viewport().vp();
        return !in.candles.empty() && !in.levels.empty() && !in.vwapMain.empty() &&
               in.strikePanel && !model.viewport().barLabels().empty() && vp.count > 0 &&
               ChartOverlay::drawable(vp, live->height());
    }));
    QTest::qWait(300);  // the chart settles on its frame

    // The pane's own values, crowded onto the last price.
    ChartOverlay::Inputs in = live->inputs();
    const double last = in.candles.back().close;
    for (PriceLevel& level : in.levels) level.price = last;
    const std::int64_t from = in.candles.front().time;
    in.srLines.push_back(OverlayLine{last, from, std::nullopt, QStringLiteral("Open"), false});
    in.srLines.push_back(OverlayLine{last, from, std::nullopt, QStringLiteral("Prev Close"), true});
    in.vwapMain.back().v = last;
    in.config.showCountdown = true;
    in.config.lineRates = true;
    in.config.wallsEnabled = in.config.sessionEnabled = in.config.showOpen = true;
    in.config.showPrev = in.config.levelsEnabled = true;

    // Laid over the chart in the live overlay's place.
    auto* crowd = new ChartOverlay(model.viewport(), live->parentWidget());
    crowd->setGeometry(live->geometry());
    crowd->wallClock = [] { return 1'700'000'000.25; };
    crowd->setInputs(in);
    live->hide();
    crowd->show();
    crowd->raise();
    QCoreApplication::processEvents();
    QTest::qWait(100);

    // One viewport for the layout and the pictures: nothing runs between.
    const Viewport vp = model.viewport().vp();
    const double w = crowd->width(), h = crowd->height();
    const double lastY = ChartOverlay::yFor(last, h, vp);
    ASSERT_TRUE(lastY >= 0 && lastY <= h);
    const double xLast = w * (double(in.candles.size() - 1) - vp.first) / vp.count;
    const QRectF countdown = CountdownTag::rect(QPointF(xLast + 33, lastY));
    const std::vector<BarLabel> barLabels = model.viewport().barLabels();
    const ChartOverlay::LabelLayout layout =
        ChartOverlay::placeLabels(w, h, vp, crowd->inputs(), barLabels, countdown);
    const QImage ink = crowd->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage shot = pane.grab().toImage().convertToFormat(QImage::Format_RGB32);
    saveShot(shot, QStringLiteral("overlay-crowded"));
    const QPoint origin = crowd->mapTo(&pane, QPoint(0, 0));
    saveShot(shot.copy(QRect(origin + QPoint(int(xLast) - 40, int(lastY) - 110), QSize(int(w - xLast) + 40, 220))),
             QStringLiteral("overlay-crowded-detail"));

    // Where the strike column and its labels begin.
    double keepOut = w - ChartOverlay::kAxisWidth - strikeColumnWidth(w);
    std::vector<QRectF> strikeLabels;
    for (std::size_t i = 0; i < barLabels.size(); ++i) {
        const QRectF r = barLabelRect(barLabels[i]);
        if (!layout.barLabelShown[i] || r.bottom() < 0 || r.top() > h) continue;
        strikeLabels.push_back(r);
        if (barLabels[i].alignRight) keepOut = std::min(keepOut, r.left());
    }
    ASSERT_FALSE(strikeLabels.empty());
    // Thinned strike labels run into none of their neighbours.
    for (std::size_t i = 0; i < strikeLabels.size(); ++i)
        for (std::size_t j = i + 1; j < strikeLabels.size(); ++j)
            EXPECT_FALSE(strikeLabels[i].intersects(strikeLabels[j])) << i << ' ' << j;

    struct Shown {
        QString what;
        QRectF rect;
    };
    // Where the countdown stands: beside the newest bar, by the last price.
    ASSERT_TRUE(layout.countdownShown);
    EXPECT_EQ(layout.countdownSpot.left(), countdown.left());
    EXPECT_LE(std::abs(layout.countdownSpot.center().y() - lastY), 60 + 1e-6);
    std::vector<Shown> set{{QStringLiteral("countdown"), layout.countdownSpot}};
    for (std::size_t i = 0; i < layout.wallSpots.size(); ++i) {
        EXPECT_TRUE(layout.wallSpots[i].shown) << qPrintable(in.levels[i].label);
        if (layout.wallSpots[i].shown) set.push_back({in.levels[i].label, layout.wallSpots[i].rect});
    }
    int session = 0;
    for (std::size_t i = 0; i < layout.srLines.size(); ++i) {
        const std::optional<QString>& label = layout.srLines[i].label;
        if (!label || !layout.srSpots[i].shown) continue;
        session += label->startsWith(u"Open") || label->startsWith(u"Prev Close");
        set.push_back({*label, layout.srSpots[i].rect});
    }
    EXPECT_GE(session, 2);  // the opening and the previous close
    bool vwap = false;
    for (std::size_t i = 0; i < layout.pills.size(); ++i) {
        if (!layout.pillSpots[i].shown) continue;
        vwap |= layout.pills[i].text.startsWith(u"VWAP");
        set.push_back({layout.pills[i].text, layout.pillSpots[i].rect});
    }
    EXPECT_TRUE(vwap);

    for (std::size_t i = 0; i < set.size(); ++i) {
        const Shown& a = set[i];
        if (a.rect.bottom() < 0 || a.rect.top() > h) continue;
        EXPECT_LE(a.rect.right(), keepOut + 1e-6) << qPrintable(a.what);
        EXPECT_LE(a.rect.right(), w - ChartOverlay::kAxisWidth + 1e-6) << qPrintable(a.what);
        for (const QRectF& s : strikeLabels) EXPECT_FALSE(a.rect.intersects(s)) << qPrintable(a.what);
        for (std::size_t j = i + 1; j < set.size(); ++j)
            EXPECT_FALSE(a.rect.intersects(set[j].rect))
                << qPrintable(a.what) << " and " << qPrintable(set[j].what);
        // Painted where it was placed.
        if (i == 0) continue;
        int painted = 0;
        const QRect r = a.rect.toAlignedRect().intersected(ink.rect());
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x) painted += qAlpha(ink.pixel(x, y)) > 100;
        EXPECT_GE(painted, 10) << qPrintable(a.what);
    }
    crowd->hide();
    live->show();
}

// Random crowds of every kind of label the chart shows, in panes from the
// narrowest a window splits into to a wide one: the column labels (walls,
// session and support/resistance), the value pills, the countdown, the
// strike labels and KGS, the simulator's pill and badges and the readout
// box. Whatever is shown overlaps nothing else shown, stays inside the pane
// and clear of the strike column, sits right of the newest candle while
// that is in view, and is cut only when its whole text has no room, never
// in its price.
TEST(OverlayCrowds, EveryLabelKindStaysLegibleInEveryPaneWidth) {
    std::mt19937 random(46);
    const auto uniform = [&](double lo, double hi) {
        return std::uniform_real_distribution<double>(lo, hi)(random);
    };
    const auto chance = [&](double p) { return uniform(0, 1) < p; };
    const QString wallNames[] = {QStringLiteral("Call Wall"), QStringLiteral("Put Wall"),
                                 QStringLiteral("Gamma Flip"), QStringLiteral("HVL"),
                                 QStringLiteral("Call Resistance 0DTE"),
                                 QStringLiteral("Put Support (all expirations)")};
    const QString srNames[] = {QStringLiteral("Open"), QStringLiteral("Prev Close"),
                               QStringLiteral("Prev High"), QStringLiteral("R1"),
                               QStringLiteral("S1"), QStringLiteral("Weekly Pivot")};
    const QFontMetricsF fm13(Font::saira(13));
    const double widths[] = {360, 420, 560, 720, 1000, 1400};
    const double heights[] = {300, 480, 800};
    int cut = 0, priceOnly = 0, checkedNarrow = 0, overCandles = 0;
    for (int round = 0; round < 600; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const double w = widths[round % 6], h = heights[(round / 6) % 3];
        ChartOverlay::Inputs in;
        const int n = 60 + int(uniform(0, 240));
        double price = 100;
        for (int i = 0; i < n; ++i) {
            const double open = price;
            price += uniform(-0.4, 0.4);
            in.candles.push_back(Candle{1'700'000'000 + 60 * i, open, std::max(open, price) + 0.1,
                                        std::min(open, price) - 0.1, price, 10});
        }
        Viewport vp;
        vp.count = uniform(40, 200);
        // Mostly live (the newest bar in view), now and then scrolled back.
        vp.first = double(n) - vp.count * (chance(0.8) ? uniform(0.75, 0.97) : uniform(1.02, 1.4));
        vp.minP = price - uniform(1.5, 6);
        vp.maxP = price + uniform(1.5, 6);
        GexConfig& c = in.config;
        c.wallsEnabled = c.sessionEnabled = c.showOpen = c.showPrev = c.levelsEnabled = true;
        c.lineRates = chance(0.8);
        c.showCountdown = true;
        const bool crowdAtLast = chance(0.4);
        const auto somePrice = [&] {
            return crowdAtLast && chance(0.6) ? price + uniform(-0.05, 0.05)
                                              : uniform(vp.minP - 0.5, vp.maxP + 0.5);
        };
        for (int i = 0, k = int(uniform(0, 9)); i < k; ++i)
            in.levels.emplace_back(wallNames[int(uniform(0, 6))], somePrice(), 0.5, 0.5, 0.5);
        for (int i = 0, k = int(uniform(0, 7)); i < k; ++i)
            in.srLines.push_back(OverlayLine{somePrice(), in.candles.front().time, std::nullopt,
                                             srNames[int(uniform(0, 6))], chance(0.5)});
        const double lastIdx = double(n - 1);
        if (chance(0.7)) in.vwapMain.push_back(OvPoint{lastIdx, somePrice()});
        if (chance(0.5)) in.vwapNY.push_back(OvPoint{lastIdx, somePrice()});
        if (chance(0.5)) in.hfLine.push_back(OvColorPoint{lastIdx, somePrice(), chance(0.5), 0, uniform(-2e6, 2e6)});
        if (chance(0.5)) {
            in.vixLine.push_back(OvPoint{lastIdx, somePrice()});
            in.vixSpot = uniform(9, 40);
        }
        if (chance(0.4)) {
            const double v = somePrice();
            in.secondCandles.push_back(OvCandle{lastIdx, v, v, v, v, uniform(4000, 6000)});
            in.secondSymbol = QStringLiteral("ES");
        }
        in.strikePanel = chance(0.75);

        // The strike column's labels, right-aligned left of their bars, and KGS.
        std::vector<BarLabel> bars;
        const double column = in.strikePanel ? strikeColumnWidth(w) : 0;
        if (in.strikePanel) {
            for (double strike = std::floor(vp.minP); strike <= vp.maxP; strike += 0.5) {
                BarLabel label;
                label.y = ChartOverlay::yFor(strike, h, vp);
                label.anchorX = w - ChartOverlay::kAxisWidth - uniform(4, column) - 3;
                label.text = QString::number(strike * 200, 'f', 0) + QLatin1Char(' ');
                label.fontSize = 9 + double(int(uniform(0, 5)));
                label.alignRight = true;
                label.r = label.g = label.b = 0.53;
                label.value = uniform(-3e8, 3e8);
                bars.push_back(label);
            }
            if (!bars.empty() && chance(0.5)) {
                const BarLabel& at = bars[std::size_t(uniform(0, double(bars.size())))];
                bars.push_back(BarLabel{at.anchorX, at.y - at.fontSize, QStringLiteral("KGS"),
                                        at.fontSize, true, 1, 1, 1, std::nullopt});
            }
        }

        // The readout box and the simulator's pill and badges near the last price.
        const double lastY = ChartOverlay::yFor(price, h, vp);
        std::vector<QRectF> foreign{QRectF(13, 6, uniform(200, 330), uniform(38, 58))};
        if (chance(0.6)) {
            const double anchor = ChartView::simBadgeX(w);
            foreign.emplace_back(anchor - 110, lastY + uniform(-30, 30) - 9, 110, 18);  // the pill
            foreign.emplace_back(anchor - 130, lastY + uniform(-60, 60) - 9, 130, 18);  // a badge
        }
        const double xLast = w * (lastIdx - vp.first) / vp.count;
        const QRectF countdown = lastY >= 0 && lastY <= h
                                     ? CountdownTag::rect(QPointF(xLast + 33, lastY))
                                     : QRectF();

        const ChartOverlay::LabelLayout layout =
            ChartOverlay::placeLabels(w, h, vp, in, bars, countdown, foreign);

        struct Shown {
            QString what;
            QRectF rect;
            bool ours;  // placed by the overlay (not fixed by another layer)
        };
        std::vector<Shown> shown;
        if (layout.countdownShown) {
            // Beside the newest bar, moved up or down only, by the last price.
            shown.push_back({QStringLiteral("countdown"), layout.countdownSpot, true});
            EXPECT_LE(layout.countdownSpot.right(), layout.keepOutX + 1e-6);
            EXPECT_EQ(layout.countdownSpot.left(), countdown.left());
            EXPECT_LE(std::abs(layout.countdownSpot.center().y() - countdown.center().y()), 60 + 1e-6);
        }
        for (const QRectF& r : foreign) shown.push_back({QStringLiteral("foreign"), r, false});
        std::vector<QRectF> strikeRects;
        double keepOut = w - ChartOverlay::kAxisWidth - column;
        for (std::size_t i = 0; i < bars.size(); ++i) {
            if (!layout.barLabelShown[i]) continue;
            const QRectF r = barLabelRect(bars[i]);
            if (r.bottom() < 0 || r.top() > h) continue;
            for (const QRectF& other : strikeRects)
                EXPECT_FALSE(r.intersects(other)) << "strike labels";
            strikeRects.push_back(r);
            keepOut = std::min(keepOut, r.left());
        }
        EXPECT_LE(layout.keepOutX, keepOut + 1e-6);

        const double candlesEnd = xLast + 0.5 * w / vp.count;
        const bool newestInView = candlesEnd > 0 && xLast - 0.5 * w / vp.count < w - ChartOverlay::kAxisWidth;
        // Room right of the newest candle for at least a price: the column stands there.
        const bool live = candlesEnd + 6 + fm13.horizontalAdvance(ChartOverlay::fmtPrice(vp.maxP)) <=
                          layout.keepOutX;
        const auto column_ = [&](const QString& full, const ChartOverlay::LabelSpot& spot) {
            if (!spot.shown) return;
            shown.push_back({spot.text, spot.rect, true});
            EXPECT_LE(spot.rect.right(), layout.keepOutX + 1e-6) << qPrintable(spot.text);
            EXPECT_LE(spot.rect.right(), layout.columnRight + 1e-6) << qPrintable(spot.text);
            // Never on the newest candles' last tenth while the newest one is
            // in view; right of them all where there is room.
            if (newestInView) {
                EXPECT_TRUE(spot.rect.left() >= candlesEnd || spot.rect.right() <= candlesEnd - 0.1 * w)
                    << qPrintable(spot.text) << " at " << spot.rect.left() << " … " << spot.rect.right()
                    << ", candles end at " << candlesEnd;
                overCandles += spot.rect.right() <= candlesEnd - 0.1 * w;
            }
            if (live) {
                EXPECT_GE(spot.rect.left(), candlesEnd) << qPrintable(spot.text);
            }
            EXPECT_EQ(spot.overCandles, newestInView && !live)
                << qPrintable(spot.text);
            if (spot.text == full) return;
            ++cut;
            // Cut only for want of room, and never in its price.
            EXPECT_GT(fm13.horizontalAdvance(full), layout.columnRight - spot.rect.left() - 1e-6)
                << qPrintable(full) << " shown as " << qPrintable(spot.text);
            const qsizetype at = full.lastIndexOf(QStringLiteral(" · "));
            if (at >= 0) {
                EXPECT_TRUE(spot.text.endsWith(full.mid(at + 3))) << qPrintable(spot.text);
                priceOnly += spot.text == full.mid(at + 3);
            }
        };
        for (std::size_t i = 0; i < in.levels.size(); ++i)
            column_(ChartOverlay::wallText(in.levels[i], c.lineRates), layout.wallSpots[i]);
        for (std::size_t i = 0; i < layout.srLines.size(); ++i)
            if (layout.srLines[i].label) column_(*layout.srLines[i].label, layout.srSpots[i]);
        for (std::size_t i = 0; i < layout.pills.size(); ++i) {
            const ChartOverlay::LabelSpot& spot = layout.pillSpots[i];
            if (!spot.shown || spot.rect.bottom() < 0 || spot.rect.top() > h) continue;
            shown.push_back({layout.pills[i].text, spot.rect, true});
            EXPECT_LE(spot.rect.right(), layout.keepOutX + 1e-6) << qPrintable(layout.pills[i].text);
            EXPECT_GE(spot.rect.left(), 0) << qPrintable(layout.pills[i].text);
        }
        checkedNarrow += w == 360;

        for (std::size_t i = 0; i < shown.size(); ++i) {
            const Shown& a = shown[i];
            if (!a.ours) continue;
            if (a.rect.bottom() < 0 || a.rect.top() > h) continue;  // out of sight: not drawn
            // Inside the pane, whole.
            EXPECT_GE(a.rect.top(), -1e-6) << qPrintable(a.what);
            EXPECT_LE(a.rect.bottom(), h + 1e-6) << qPrintable(a.what);
            for (const QRectF& s : strikeRects)
                EXPECT_FALSE(a.rect.intersects(s)) << qPrintable(a.what) << " on a strike label";
            for (std::size_t j = 0; j < shown.size(); ++j) {
                if (j == i || (shown[j].ours && j < i)) continue;
                if (shown[j].rect.bottom() < 0 || shown[j].rect.top() > h) continue;
                EXPECT_FALSE(a.rect.intersects(shown[j].rect))
                    << qPrintable(a.what) << " and " << qPrintable(shown[j].what);
            }
        }
    }
    // The crowds did reach the cases that matter.
    EXPECT_GT(cut, 0);
    EXPECT_GT(priceOnly, 0);
    EXPECT_GT(checkedNarrow, 50);
    EXPECT_GT(overCandles, 0);
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora::test
