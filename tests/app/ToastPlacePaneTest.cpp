// A toast keeps clear of the figures the trader reads while it is up: the
// strike column's rows and labels, the price axis, the level labels by the
// newest bar and the readout box, in a
// wide pane, beside the HF column and in a narrow pane. The real pane with
// the program's panels on the stand-in relay; every case saves a picture.

#include "AppPaneFixture.h"

#include "chart/ChartRenderer.h"
#include "shell/ChartOverlay.h"
#include "shell/CrosshairHudOverlay.h"
#include "shell/Fonts.h"
#include "shell/PaneNotices.h"
#include "shell/PaneViewTestSupport.h"

#include <QFontMetricsF>

#include <algorithm>

namespace velmora::test {
namespace {
namespace VELMORA_UNITY_ID {

class ToastPlacePane : public AppPaneFixture {
protected:
    void SetUp() override { startAppStack(71, QStringLiteral("VelmoraToastPlacePaneTest-")); }
};

TEST_F(ToastPlacePane, AToastStandsBesideTheStrikeColumnAndClearOfTheReadout) {
    MainView& pane = livePane({1400, 900});
    AppModel& model = *pane.model();
    ChartOverlay* overlay = pane.chartOverlay();
    ToastCard& toast = *pane.toastCard();
    const struct {
        const char* what;
        QSize window;
        bool hf;
        bool roomy;  // room in the chart for the card clear of the level labels too
    } cases[] = {
        {"a wide pane", {1400, 900}, false, true},
        {"beside the HF column", {1400, 900}, true, true},
        {"a narrow pane", {720, 700}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        model.updateConfig([&](GexConfig& g) { g.hfPressure = c.hf; });
        pane.window()->resize(c.window);
        // As near the size as the window's least size lets it come.
        const QSize size = c.window.expandedTo(pane.window()->minimumSize());
        EXPECT_TRUE(waitFor([&] { return pane.window()->size() == size; }));
        SCOPED_TRACE("window " + std::to_string(pane.window()->width()) + " wide");
        ASSERT_TRUE(waitLong([&] {
            return pane.hfColumnShown() == c.hf && !model.viewport().barLabels().empty() &&
                   overlay->inputs().strikePanel && !pane.crosshairHud()->drawn().box.isEmpty();
        }));
        QTest::qWait(300);  // the strike column eases to its rows
        model.flashToast(QStringLiteral("Sync"), QStringLiteral("On"));
        // Slid in and at rest; a main thread too slow to see it before it
        // left gets the same toast again.
        const auto settled = [&] {
            return toast.isVisible() && toast.shown() &&
                   std::abs(toast.pos().x() + toast.cardRect().right() - toast.anchor().x()) < 1;
        };
        if (!waitLong(settled, 2000))
            model.flashToast(QStringLiteral("Sync"), QStringLiteral("On"));
        ASSERT_TRUE(waitLong(settled));
        const QImage img = pane.window()->grab().toImage();
        const QString name = QStringLiteral("toast-place-%1%2")
                                 .arg(c.window.width())
                                 .arg(c.hf ? QStringLiteral("-hf") : QString());
        saveShot(img, name);

        const QRectF card = toast.cardRect().translated(toast.pos());
        const QPointF origin(overlay->mapTo(&pane, QPoint(0, 0)));
        const double w = overlay->width(), h = overlay->height();
        // Left of the strike column's room and of the price axis.
        EXPECT_LE(card.right(), origin.x() + w - ChartOverlay::kAxisWidth -
                                    ChartOverlay::strikePanelWidth(w) + 1e-6);
        // Over none of the strike column's labels shown now.
        const ChartOverlay::LabelLayout& drawn = overlay->drawnLabels();
        const std::vector<BarLabel> labels = model.viewport().barLabels();
        int shown = 0;
        for (std::size_t i = 0; i < labels.size(); ++i) {
            const BarLabel& l = labels[i];
            if (!l.alignRight || !(l.y >= 0 && l.y <= h) ||
                (i < drawn.barLabelShown.size() && !drawn.barLabelShown[i]))
                continue;
            QString text = l.text;
            if (l.value) text += ChartRenderer::fmtFlow(*l.value);
            const double advance =
                std::min(QFontMetricsF(Font::saira(l.fontSize)).horizontalAdvance(text),
                         ChartOverlay::kBarLabelFrame);
            const QRectF r(origin.x() + l.anchorX - advance, origin.y() + l.y - l.fontSize / 2,
                           advance, l.fontSize);
            EXPECT_FALSE(card.intersects(r)) << qPrintable(text);
            ++shown;
        }
        EXPECT_GT(shown, 0);
        // Clear of the level labels and pills by the newest bar where the
        // chart has room for that; above its time axis in any case.
        int overLabels = 0;
        for (const auto* spots : {&drawn.srSpots, &drawn.wallSpots, &drawn.pillSpots})
            for (const ChartOverlay::LabelSpot& spot : *spots)
                overLabels += spot.shown && card.intersects(spot.rect.translated(origin));
        if (c.roomy) {
            EXPECT_EQ(overLabels, 0);
        }
        EXPECT_LE(card.bottom(), origin.y() + h - MainView::kTimeAxisRoom);
        // Clear of the readout box, and inside the pane.
        const QRectF box = pane.crosshairHud()->drawn().box.translated(
            QPointF(pane.crosshairHud()->mapTo(&pane, QPoint(0, 0))));
        EXPECT_FALSE(card.intersects(box));
        EXPECT_GE(card.left(), 0);
        EXPECT_GE(card.top(), ToastCard::kTop - 1e-6);
        // Beside the HF column, as far from it as ever.
        EXPECT_LE(
            card.right(),
            pane.width() - (c.hf ? ToastCard::kTrailingBesideHf : ToastCard::kTrailing) + 1e-6);
        // Still up when the next case changes the pane under it; that
        // case's toast replaces it, as a newer toast does.
        model.flashToast(QStringLiteral("Sync"), QStringLiteral("Off"));
    }
    ASSERT_TRUE(waitLong([&] { return !model.toast(); }, 10'000));
    ASSERT_TRUE(waitLong([&] { return !toast.isVisible(); }));
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora::test
