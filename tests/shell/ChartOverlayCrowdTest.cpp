// The crowded case over a live pane: the stand-in's walls, an opening and a
// previous close and the session VWAP all at the last price, over the live
// chart with its strike column. Every label of the set stays readable: none
// over another, none under the strike column or the price axis.

#include "chart/ChartRenderer.h"
#include "shell/ChartOverlay.h"
#include "shell/CountdownTag.h"
#include "shell/Fonts.h"
#include "shell/PaneViewTestSupport.h"

#include <QFontMetricsF>

#include <algorithm>
#include <limits>

namespace velmora::test {
namespace {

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
    std::vector<Shown> set{{QStringLiteral("countdown"), countdown}};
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

}  // namespace
}  // namespace velmora::test
