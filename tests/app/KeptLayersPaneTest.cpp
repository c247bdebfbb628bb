// The oscillator strip and the chart overlay keep what a pan leaves as it is
// (the strip's background, grid, scale column and legend; the overlay's price
// axis, label columns and strike labels) as pictures. In the real pane with
// the program's panels on the stand-in relay, with the market held still:
// after a pan both show exactly what a fresh paint at the new position
// shows, a pure pan draws none of those pictures again, and new data, a
// resize or a zoom of the price scale draw again what depends on them.

#include "AppPanels.h"

#include "panels/OscillatorPane.h"
#include "shell/ChartOverlay.h"
#include "shell/PaneViewTestSupport.h"
#include "shell/TweenNumber.h"

#include <QPainter>

#include <algorithm>

namespace velmora::test {
namespace {
namespace VELMORA_UNITY_ID {

class KeptLayers : public StandInPaneFixture {
protected:
    void SetUp() override {
        installAppPanels();
        DevStack::Options o;
        o.seed = 17;
        startStack(o, QStringLiteral("VelmoraKeptLayersTest-"), false);
    }

    void TearDown() override { stopStack(); }

    // A signed-in pane whose chart, strike labels and strip have data, with
    // the market then held still and the figures done easing.
    MainView& stillPane(QSize size = {1400, 800}) {
        signIn();
        AppModel& model = makeModel();
        MainView& pane = makePane(model, size);
        EXPECT_TRUE(waitLong([&] {
            return !model.displayCandles().empty() && !model.strikes().empty() &&
                   !model.viewport().barLabels().empty() && !model.oscLines().nq.empty() &&
                   ChartOverlay::drawable(model.viewport().vp(), pane.chartOverlay()->height()) &&
                   strip(pane) != nullptr && strip(pane)->isVisible();
        }));
        stack_->market().stop();
        // The overlay's countdown reads this clock: both paints compared
        // below show the same second.
        pane.chartOverlay()->wallClock = [] { return 1'765'810'800.25; };
        settle(pane);
        return pane;
    }

    static OscillatorPane* strip(MainView& pane) { return pane.findChild<OscillatorPane*>(); }

    // Whatever was in flight has arrived and every eased figure of the
    // overlay has reached its value.
    static void settle(MainView& pane) {
        QTest::qWait(1500);
        EXPECT_TRUE(waitLong([&] { return !TweenTicker::shared().follows(pane.chartOverlay()); }));
        QCoreApplication::processEvents();
    }

    // A horizontal pan of the chart by `bars`, waited for until the strip
    // and the overlay have it.
    static void pan(MainView& pane, double bars) {
        AppModel& model = *pane.model();
        const double before = model.viewport().vp().first;
        pane.chartView()->renderer()->pan(bars);
        ASSERT_TRUE(waitLong([&] { return model.viewport().vp().first != before; }));
        QCoreApplication::processEvents();
    }

    // The strip as the pane paints it now (the widget's own paint, with the
    // pictures it keeps), and as a fresh pass paints it.
    static QImage stripShown(OscillatorPane& s) {
        return s.grab().toImage().convertToFormat(QImage::Format_RGB32);
    }
    static QImage stripFresh(OscillatorPane& s) {
        QImage img(s.size(), QImage::Format_RGB32);
        img.fill(Qt::black);
        QPainter p(&img);
        OscillatorPane::paintPass(p, s.inputs(), s.width(), s.height());
        return img;
    }

    // The overlay over black as its widget paints it, and drawn anew.
    static QImage overlayShown(ChartOverlay& o) {
        QImage img(o.size(), QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::black);
        o.render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
        return img.convertToFormat(QImage::Format_RGB32);
    }
    static QImage overlayFresh(ChartOverlay& o) {
        QImage img(o.size(), QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::black);
        QPainter p(&img);
        o.paintOverlay(p, QSizeF(o.size()), TweenTicker::now(), false);
        p.end();
        return img.convertToFormat(QImage::Format_RGB32);
    }

    // Pixels that differ by more than `tol` on a channel, and where.
    static int differing(const QImage& a, const QImage& b, QRect* where = nullptr, int tol = 2) {
        if (a.size() != b.size()) return a.width() * a.height() + 1;
        int n = 0;
        QRect area;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x) {
                const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
                if (std::abs(qRed(p) - qRed(q)) > tol || std::abs(qGreen(p) - qGreen(q)) > tol ||
                    std::abs(qBlue(p) - qBlue(q)) > tol) {
                    ++n;
                    area |= QRect(x, y, 1, 1);
                }
            }
        if (where) *where = area;
        return n;
    }

    static void expectAsFresh(MainView& pane, const QString& name) {
        OscillatorPane& s = *strip(pane);
        ChartOverlay& o = *pane.chartOverlay();
        const QImage shownStrip = stripShown(s);
        const QImage shownOverlay = overlayShown(o);
        const QImage freshStrip = stripFresh(s);
        const QImage freshOverlay = overlayFresh(o);
        saveShot(shownStrip, QStringLiteral("kept-strip-") + name);
        saveShot(shownOverlay, QStringLiteral("kept-overlay-") + name);
        QRect where;
        if (differing(shownStrip, freshStrip, &where) > 0) {
            saveShot(freshStrip, QStringLiteral("kept-strip-fresh-") + name);
            ADD_FAILURE() << qPrintable(name) << ": the strip differs from a fresh paint in "
                          << where.x() << "," << where.y() << " " << where.width() << "x" << where.height();
        }
        if (differing(shownOverlay, freshOverlay, &where) > 0) {
            saveShot(freshOverlay, QStringLiteral("kept-overlay-fresh-") + name);
            ADD_FAILURE() << qPrintable(name) << ": the overlay differs from a fresh paint in "
                          << where.x() << "," << where.y() << " " << where.width() << "x" << where.height();
        }
    }

    struct Renders {
        int under, column, legend;
        ChartOverlay::KeptRenders overlay;
    };
    static Renders renders(MainView& pane) {
        const OscillatorPane::PassCache& k = strip(pane)->kept();
        return {k.under.renders(), k.column.renders(), k.legend.renders(),
                pane.chartOverlay()->keptRenders()};
    }
};

TEST_F(KeptLayers, APanRedrawsNoKeptLayerAndShowsWhatAFreshPaintShows) {
    MainView& pane = stillPane();
    AppModel& model = *pane.model();
    // The price scale held where it is, and the newest bar out of view: a
    // horizontal pan then moves only the candles, the strip's series, the
    // time labels and the pills.
    ChartRenderer* chart = pane.chartView()->renderer();
    chart->panByPrice(0, pane.chartView()->height());
    pan(pane, -model.viewport().vp().count);
    settle(pane);
    // The layers that wait for a still picture have one after two paints.
    stripShown(*strip(pane));
    overlayShown(*pane.chartOverlay());
    stripShown(*strip(pane));
    overlayShown(*pane.chartOverlay());
    const Renders before = renders(pane);
    EXPECT_GE(before.under, 1);
    EXPECT_GE(before.column, 1);
    EXPECT_GE(before.legend, 1);
    EXPECT_GE(before.overlay.axis, 1);
    EXPECT_GE(before.overlay.barLabels, 1);
    const Viewport start = model.viewport().vp();

    // Uneven steps, so that the series fall between pixels differently.
    const double steps[] = {3.3, -7.1, 0.45, 12};
    int k = 0;
    for (double bars : steps) {
        pan(pane, bars);
        ASSERT_NE(model.viewport().vp().first, start.first);
        ASSERT_EQ(model.viewport().vp().minP, start.minP);
        ASSERT_EQ(model.viewport().vp().maxP, start.maxP);
        expectAsFresh(pane, QStringLiteral("pan-%1").arg(k++));
    }
    const Renders after = renders(pane);
    EXPECT_EQ(after.under, before.under);
    EXPECT_EQ(after.column, before.column);
    EXPECT_EQ(after.legend, before.legend);
    EXPECT_EQ(after.overlay.axis, before.overlay.axis);
    EXPECT_EQ(after.overlay.barLabels, before.overlay.barLabels);
    EXPECT_EQ(after.overlay.sessionLabels, before.overlay.sessionLabels);
    EXPECT_EQ(after.overlay.wallLabels, before.overlay.wallLabels);
    saveShot(pane.grab().toImage(), QStringLiteral("kept-pane-after-pans"));
}

TEST_F(KeptLayers, NewDataAResizeAndAPriceZoomDrawWhatDependsOnThem) {
    MainView& pane = stillPane();
    AppModel& model = *pane.model();
    stripShown(*strip(pane));
    overlayShown(*pane.chartOverlay());
    stripShown(*strip(pane));
    overlayShown(*pane.chartOverlay());

    struct Case {
        const char* name;
        std::function<void()> act;
        // Whether each picture must be drawn again (1), must not be (0), or
        // may be (-1: the legend's whole numbers may stay as they were).
        int under, column, legend, axis;
    };
    const Case cases[] = {
        {"price-zoom",
         [&] {
             const Viewport vp = model.viewport().vp();
             pane.chartView()->renderer()->zoomPrice(0.8);
             ASSERT_TRUE(waitLong([&] { return model.viewport().vp().maxP != vp.maxP; }));
         },
         0, 0, 0, 1},
        {"resize",
         [&] {
             const QSize was = strip(pane)->size();
             pane.window()->resize(pane.window()->size() + QSize(-120, 60));
             ASSERT_TRUE(waitLong([&] { return strip(pane)->size() != was; }));
         },
         1, 1, 0, 1},
        {"new-data",
         [&] {
             // The market runs again until the newest figures change.
             const std::vector<OscPt> nq = model.oscLines().nq;
             stack_->market().start();
             ASSERT_TRUE(waitLong([&] { return model.oscLines().nq != nq; }));
             stack_->market().stop();
         },
         0, 1, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Renders before = renders(pane);
        c.act();
        settle(pane);
        expectAsFresh(pane, QString::fromLatin1(c.name));
        const Renders after = renders(pane);
        const auto expect = [](int was, int is, int want, const char* what) {
            if (want >= 0) {
                EXPECT_EQ(is > was, want == 1) << what;
            }
        };
        expect(before.under, after.under, c.under, "strip background");
        expect(before.column, after.column, c.column, "strip scale column");
        expect(before.legend, after.legend, c.legend, "strip legend");
        expect(before.overlay.axis, after.overlay.axis, c.axis, "price axis");
    }
    saveShot(pane.grab().toImage(), QStringLiteral("kept-pane-after-changes"));
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora::test
