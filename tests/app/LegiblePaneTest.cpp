// What the trader reads can be read: the bracket fields show the largest
// distance they take whole, the VIX tag's "30D" does not read as "300", the
// HF chart's caption is in the panel's text size, the 3D view's labels stand
// apart and in front of the bars, the strike column labels its rows wherever
// they are far enough apart to hold a label, and a stock's expiration box
// shows the stock from the first frame of the switch. The real pane with the
// program's panels on the stand-in relay; every case saves a picture.

#include "AppPaneFixture.h"

#include "chart/ChartRenderer.h"
#include "chart/ChartView.h"
#include "panels/Gex3DSceneView.h"
#include "panels/HFPInner.h"
#include "panels/SimPanel.h"
#include "panels/SimTicket.h"
#include "shell/ChartOverlay.h"
#include "shell/Fonts.h"
#include "shell/PaneToolbar.h"
#include "shell/PaneViewTestSupport.h"
#include "shell/SairaMenu.h"
#include "support/PaintRecorder.h"

#include <QFontMetricsF>
#include <QLineEdit>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace velmora::test {
namespace {
namespace VELMORA_UNITY_ID {

class Legible : public AppPaneFixture {
protected:
    void SetUp() override { startAppStack(37, QStringLiteral("VelmoraLegibleTest-")); }

    // A picture of part of a window, as it is and three times larger with
    // its pixels kept, for a person to look at.
    static void saveCrop(QWidget& w, const QRect& area, const QString& name) {
        const QImage img = w.grab(area).toImage();
        saveShot(img, name);
        saveShot(img.scaled(img.size() * 3, Qt::IgnoreAspectRatio, Qt::FastTransformation),
                 name + QStringLiteral("-x3"));
    }
};

TEST_F(Legible, BracketFieldsShowTheLargestDistanceTheyTakeWhole) {
    MainView& pane = livePane();
    AppModel& model = *pane.model();
    SimPanel* panel = openSimPanel(pane);
    ASSERT_NE(panel, nullptr);
    SimTicket* ticket = panel->ticketView();
    ASSERT_TRUE(waitLong([&] { return ticket->isVisible(); }));
    for (const QString& typed : {QStringLiteral("30000"), QString::number(SimPanel::kMaxDistance),
                                 QString::number(-SimPanel::kMaxDistance)}) {
        for (QLineEdit* field : {ticket->slField(), ticket->tpField()}) {
            SCOPED_TRACE(qPrintable(typed));
            field->setFocus();
            field->selectAll();
            QTest::keyClicks(field, typed);
            QTest::keyClick(field, Qt::Key_Return);
            // Written back in the user's notation, grouped.
            const QString shown = field->text();
            EXPECT_EQ(QLocale().toInt(shown), typed.toInt()) << qPrintable(shown);
            // All of it inside the field's padding (3 a side) and clear of
            // its caret, once the field is laid out and styled as shown: a
            // busy machine runs the layout a few turns later.
            const auto room = [&] {
                return field->width() -
                       (QFontMetricsF(field->font()).horizontalAdvance(field->text()) + 2 * 3 + 2);
            };
            EXPECT_TRUE(QTest::qWaitFor([&] { return room() >= 0; }, 10'000))
                << qPrintable(shown) << " short by " << -room();
        }
    }
    // The bracket row still fits the panel: nothing of it is cut.
    QWidget* row = ticket->bracketRow();
    const auto cut = [&] {
        QStringList out;
        for (QWidget* child : row->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (child->isVisible() && child->geometry().right() > row->width())
                out << QString::fromLatin1(child->metaObject()->className());
        return out;
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return cut().isEmpty(); }, 10'000))
        << qPrintable(cut().join(u' '));
    QCoreApplication::processEvents();
    saveCrop(*pane.window(), QRect(ticket->mapTo(pane.window(), QPoint(0, 0)), ticket->size()),
             QStringLiteral("legible-bracket-fields"));
    model.shutdown();
}

TEST_F(Legible, TheVixTagKeepsTheDOfThirtyDayApart) {
    MainView& pane = livePane();
    AppModel& model = *pane.model();
    ChartOverlay* overlay = pane.chartOverlay();
    std::optional<ChartOverlay::Pill> vix;
    ASSERT_TRUE(waitLong([&] {
        for (const ChartOverlay::Pill& p : ChartOverlay::pills(
                 overlay->width(), overlay->height(), model.viewport().vp(), overlay->inputs()))
            if (p.text.startsWith(QStringLiteral("VIX "))) vix = p;
        return vix.has_value() && model.vixSpot().has_value();
    }));
    // The figure, a middle dot, and the D set apart from the 30 by a thin
    // space: "VIX 12.57 · 30 D", never read as "300".
    EXPECT_TRUE(vix->text.endsWith(QStringLiteral(" \u00b7 30\u2009D"))) << qPrintable(vix->text);
    // Where the overlay drew it, among the other pills.
    std::optional<QRectF> drawn;
    ASSERT_TRUE(waitLong([&] {
        overlay->grab();
        const ChartOverlay::LabelLayout& labels = overlay->drawnLabels();
        for (std::size_t i = 0; i < labels.pills.size() && i < labels.pillSpots.size(); ++i)
            if (labels.pills[i].text.startsWith(QStringLiteral("VIX ")) &&
                labels.pillSpots[i].shown)
                drawn = labels.pillSpots[i].rect;
        return drawn.has_value();
    }));
    const QRect area = drawn->toAlignedRect()
                           .adjusted(-4, -4, 4, 4)
                           .translated(overlay->mapTo(pane.window(), QPoint()));
    saveCrop(*pane.window(), area, QStringLiteral("legible-vix-tag"));
    model.shutdown();
}

TEST_F(Legible, TheHfChartCaptionIsInThePanelsTextSize) {
    MainView& pane = livePane();
    AppModel& model = *pane.model();
    model.updateConfig([](GexConfig& c) { c.hfPressure = true; });
    QWidget* column = nullptr;
    ASSERT_TRUE(waitLong([&] {
        column = pane.hfPanel();
        return column != nullptr && column->isVisible() && model.hfp().samples().size() >= 3;
    }));
    // Every text the column paints, with the face it is painted in.
    QWidget* chart = nullptr;
    const bool found = waitLong(
        [&] {
            for (QWidget* w : column->findChildren<QWidget*>()) {
                PaintRecorder rec(w->size());
                w->render(&rec, QPoint(), QRegion(), QWidget::DrawWindowBackground);
                for (const PaintRecorder::Text& t : rec.texts())
                    if (t.text.startsWith(QStringLiteral("SIZE"))) chart = w;
            }
            return chart != nullptr;
        },
        20'000);
    saveShot(pane.window()->grab().toImage(), QStringLiteral("legible-hf-column"));
    ASSERT_TRUE(found);
    PaintRecorder rec(chart->size());
    chart->render(&rec, QPoint(), QRegion(), QWidget::DrawWindowBackground);
    std::optional<PaintRecorder::Text> caption, scale;
    for (const PaintRecorder::Text& t : rec.texts()) {
        // The Σ may come in a run of its own (another face has the glyph).
        if (t.text.startsWith(QStringLiteral("SIZE"))) caption = t;
        // The scale's top figure.
        else if (!t.text.isEmpty() && t.text.front().isDigit() &&
                 (!scale || t.at.y() < scale->at.y()))
            scale = t;
    }
    ASSERT_TRUE(caption && scale);
    EXPECT_EQ(caption->font.pointSizeF(), Font::saira(13).pointSizeF());
    EXPECT_EQ(caption->font.pointSizeF(), scale->font.pointSizeF());
    // Its ink inside the chart, and centred on the scale's top line as the
    // scale's figures are.
    const QRectF ink =
        QFontMetricsF(caption->font).tightBoundingRect(caption->text).translated(caption->at);
    EXPECT_GE(ink.top(), 0) << "cut at the top";
    EXPECT_NEAR(caption->at.y(), scale->at.y(), 0.5);
    QCoreApplication::processEvents();
    saveCrop(*pane.window(),
             QRect(chart->mapTo(pane.window(), QPoint(0, 0)), QSize(chart->width(), 60)),
             QStringLiteral("legible-hf-caption"));
    model.shutdown();
}

// The strike column labels a row whose bar is tall enough to carry a label
// (10 points, its rows at least 12.5 apart), at every timeframe; where a
// wide price range puts the rows closer than that they carry none, and a
// price range zoomed in brings them back at the same timeframe.
TEST_F(Legible, StrikeLabelsFollowTheRowSpacingAtEveryTimeframe) {
    MainView& pane = livePane();
    AppModel& model = *pane.model();
    ChartView* chart = pane.chartView();
    ChartOverlay* overlay = pane.chartOverlay();
    ASSERT_TRUE(waitLong(
        [&] { return !model.strikes().empty() && !model.viewport().barLabels().empty(); }));
    // The market held still: each case's rows and labels are those of its
    // timeframe and price range, not of a market that moved meanwhile.
    stack_->market().stop();
    ASSERT_TRUE(drained(model));
    // The least gap between the rows on screen.
    const auto rowGap = [&] {
        std::vector<double> ys;
        for (const StrikeRow& r : model.strikes())
            if (const std::optional<double> y = chart->yForPrice(r.strike * model.etfRatio()))
                if (*y > 0 && *y < chart->height()) ys.push_back(*y);
        std::sort(ys.begin(), ys.end());
        double gap = std::numeric_limits<double>::infinity();
        for (std::size_t i = 1; i < ys.size(); ++i) gap = std::min(gap, ys[i] - ys[i - 1]);
        return gap;
    };
    // The strike labels the overlay draws now.
    const auto drawnStrikeLabels = [&] {
        overlay->grab();
        const std::vector<BarLabel>& labels = model.viewport().barLabels();
        const std::vector<bool>& shown = overlay->drawnLabels().barLabelShown;
        int n = 0;
        for (std::size_t i = 0; i < labels.size() && i < shown.size(); ++i)
            if (shown[i] && labels[i].alignRight && !labels[i].text.isEmpty() &&
                labels[i].text.front().isDigit())
                ++n;
        return n;
    };
    struct Case {
        int minutes;
        double zoom;  // the price range narrowed (above 1) or widened (below 1), 1 as it comes
        const char* name;
    };
    int withRoom = 0, withoutRoom = 0;
    for (const Case& c :
         {Case{1, 1, "legible-strikes-1m"}, Case{5, 1, "legible-strikes-5m"},
          Case{15, 1, "legible-strikes-15m"}, Case{5, 0.3, "legible-strikes-5m-wide"},
          Case{5, 3, "legible-strikes-5m-zoomed"}}) {
        SCOPED_TRACE(c.name);
        model.setTimeframe(c.minutes);
        ASSERT_TRUE(waitLong(
            [&] { return model.timeframe() == c.minutes && !model.displayCandles().empty(); }));
        // The price range fitted to the timeframe's bars.
        ASSERT_TRUE(paneSettled(pane));
        if (c.zoom != 1) {
            const Viewport vp = model.viewport().vp();
            const double mid = (vp.minP + vp.maxP) / 2, half = (vp.maxP - vp.minP) / 2 / c.zoom;
            chart->renderer()->mirrorPrice(mid - half, mid + half);
        }
        ASSERT_TRUE(paneSettled(pane));  // the bars settle on their rows
        const double gap = rowGap();
        ASSERT_TRUE(std::isfinite(gap));
        const bool roomForLabels =
            ChartViewState::barFillFactor * gap >= ChartViewState::barLabelMinHeightPx;
        (roomForLabels ? withRoom : withoutRoom) += 1;
        EXPECT_TRUE(waitLong([&] { return (drawnStrikeLabels() > 0) == roomForLabels; }, 5000))
            << "rows " << gap << " apart, " << drawnStrikeLabels() << " strike labels drawn";
        saveShot(pane.window()->grab().toImage(), QString::fromLatin1(c.name));
    }
    EXPECT_GE(withRoom, 3);
    EXPECT_GE(withoutRoom, 1);
    model.shutdown();
}

// Expiration labels far from the camera and strike labels in front of tall
// bars: each label shown stands apart from every other and is drawn over
// the bars, its first digit in sight.
TEST_F(Legible, GexThreeDLabelsStandApartInFrontOfTheBars) {
    MainView& pane = livePane({1400, 900});
    AppModel& model = *pane.model();
    pane.setGex3DOpen(true);
    Gex3DSceneView* scene = nullptr;
    ASSERT_TRUE(waitLong([&] {
        scene = pane.findChild<Gex3DSceneView*>();
        return scene != nullptr && scene->glReady() && !scene->content().empty() &&
               scene->framesDrawn() > 2;
    }));
    QTest::qWait(500);
    const QImage img = scene->grabFramebuffer();
    saveShot(pane.window()->grab().toImage(), QStringLiteral("legible-3d"));
    saveShot(img, QStringLiteral("legible-3d-scene"));
    const std::vector<Gex3DSceneView::ShownLabel>& shown = scene->shownLabels();
    ASSERT_FALSE(shown.empty());
    int strikes = 0, expirations = 0;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const Gex3DContent::Label& label = scene->content().labels[shown[i].index];
        strikes += label.kind == Gex3DContent::Label::Kind::strike;
        expirations += label.kind == Gex3DContent::Label::Kind::expiration;
        for (std::size_t j = i + 1; j < shown.size(); ++j)
            EXPECT_FALSE(shown[i].rect.adjusted(-1, -1, 1, 1).intersects(shown[j].rect))
                << qPrintable(label.text) << " touches "
                << qPrintable(scene->content().labels[shown[j].index].text);
    }
    EXPECT_GE(strikes, 3);
    EXPECT_GE(expirations, 2);
    // The first digit of each strike label is drawn: label grey in its left
    // quarter, whatever bar stands behind it.
    const qreal dpr = img.devicePixelRatio();
    for (const Gex3DSceneView::ShownLabel& s : shown) {
        const Gex3DContent::Label& label = scene->content().labels[s.index];
        if (label.kind != Gex3DContent::Label::Kind::strike) continue;
        const QRectF r = s.rect;
        const QRect firstDigit(int(r.left() * dpr), int(r.top() * dpr),
                               int(r.width() * dpr / 4) + 1, int(r.height() * dpr) + 1);
        EXPECT_GT(countPixels(img, firstDigit,
                              [](QColor c) {
                                  return std::abs(c.red() - c.green()) < 12 &&
                                         std::abs(c.green() - c.blue()) < 12 && c.red() > 80;
                              }),
                  2)
            << qPrintable(label.text);
    }
    pane.setGex3DOpen(false);
    model.shutdown();
}

// From the turn of the switch, a stock's expiration box shows the stock:
// nothing of the future's expiration, the stock's own once its levels come.
TEST_F(Legible, AStocksExpirationBoxShowsTheStockFromTheSwitch) {
    signIn();
    defaults_->setValue(AppModel::kLastSymbolKey, QStringLiteral("ES"));
    AppModel& model = makeModel();
    MainView& pane = makePane(model, {1400, 820});
    ASSERT_TRUE(waitLong([&] {
        return model.connected() && model.currentSymbol() == QStringLiteral("ES") &&
               model.selectedExp().has_value();
    }));
    SairaMenuLabel* box = pane.toolbar()->expirationMenu();
    QTest::qWait(300);
    const QString before = box->text();
    ASSERT_TRUE(box->isEnabled());
    model.switchSymbol(QStringLiteral("AAPL"));
    // The same turn: nothing of AAPL's can have come yet.
    const QImage first = pane.window()->grab().toImage();
    saveShot(first, QStringLiteral("legible-expiration-switch"));
    std::vector<std::pair<QString, bool>> frames{{box->text(), box->isEnabled()}};
    ASSERT_TRUE(waitLong([&] {
        frames.emplace_back(box->text(), box->isEnabled());
        return model.selectedExp().has_value() && box->isEnabled();
    }));
    for (const auto& [text, enabled] : frames) {
        EXPECT_NE(text, before) << "the future's expiration after the switch";
        if (!enabled) {
            EXPECT_EQ(text, PaneToolbar::kLoadingExpirations) << "a date that is not the stock's";
        }
    }
    EXPECT_EQ(box->text(), AppModel::expDteLabel(*model.selectedExp()));
    saveShot(pane.window()->grab().toImage(), QStringLiteral("legible-expiration-stock"));
    model.shutdown();
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora::test
