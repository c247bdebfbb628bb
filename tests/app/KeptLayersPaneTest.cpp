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
        AppModel& model = makeModel(countedLater());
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

    // Whatever was in flight has arrived, the pane has done what it
    // coalesces and every eased figure of the overlay has reached its value.
    void settle(MainView& pane) {
        EXPECT_TRUE(atRest(pane));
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
    // An image of a widget's size at its device pixel ratio.
    static QImage canvas(const QWidget& w, QImage::Format format) {
        const qreal dpr = w.devicePixelRatioF();
        QImage img((QSizeF(w.size()) * dpr).toSize(), format);
        img.setDevicePixelRatio(dpr);
        img.fill(Qt::black);
        return img;
    }
    static QImage stripFresh(OscillatorPane& s) {
        QImage img = canvas(s, QImage::Format_RGB32);
        QPainter p(&img);
        OscillatorPane::paintPass(p, s.inputs(), s.width(), s.height());
        return img;
    }

    // The overlay over black as its widget paints it, and drawn anew.
    static QImage overlayShown(ChartOverlay& o) {
        QImage img = canvas(o, QImage::Format_ARGB32_Premultiplied);
        o.render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
        return img.convertToFormat(QImage::Format_RGB32);
    }
    static QImage overlayFresh(ChartOverlay& o) {
        QImage img = canvas(o, QImage::Format_ARGB32_Premultiplied);
        QPainter p(&img);
        o.paintOverlay(p, QSizeF(o.size()), TweenTicker::now(), false);
        p.end();
        return img.convertToFormat(QImage::Format_RGB32);
    }

    // Pixels that differ by more than `tol` on a channel, and where; read a
    // row at a time, as at two device pixels a point there are millions.
    static int differing(const QImage& a, const QImage& b, QRect* where = nullptr, int tol = 2) {
        if (a.size() != b.size()) return a.width() * a.height() + 1;
        const QImage ra = a.convertToFormat(QImage::Format_RGB32);
        const QImage rb = b.convertToFormat(QImage::Format_RGB32);
        int n = 0;
        QRect area;
        for (int y = 0; y < ra.height(); ++y) {
            const auto* rowA = reinterpret_cast<const QRgb*>(ra.constScanLine(y));
            const auto* rowB = reinterpret_cast<const QRgb*>(rb.constScanLine(y));
            for (int x = 0; x < ra.width(); ++x) {
                const QRgb p = rowA[x], q = rowB[x];
                if (std::abs(qRed(p) - qRed(q)) > tol || std::abs(qGreen(p) - qGreen(q)) > tol ||
                    std::abs(qBlue(p) - qBlue(q)) > tol) {
                    ++n;
                    area |= QRect(x, y, 1, 1);
                }
            }
        }
        if (where) *where = area;
        return n;
    }

    static void expectAsFresh(MainView& pane, const QString& name, int tol = 2) {
        OscillatorPane& s = *strip(pane);
        ChartOverlay& o = *pane.chartOverlay();
        const QImage shownStrip = stripShown(s);
        const QImage shownOverlay = overlayShown(o);
        const QImage freshStrip = stripFresh(s);
        const QImage freshOverlay = overlayFresh(o);
        // The pictures of a step that differs, the one shown beside the
        // fresh one: saving every step's (dozens, at two device pixels a
        // point) cost a third of the test.
        QRect where;
        if (differing(shownStrip, freshStrip, &where, tol) > 0) {
            saveShot(shownStrip, QStringLiteral("kept-strip-") + name);
            saveShot(freshStrip, QStringLiteral("kept-strip-fresh-") + name);
            ADD_FAILURE() << qPrintable(name) << ": the strip differs from a fresh paint in "
                          << where.x() << "," << where.y() << " " << where.width() << "x" << where.height();
        }
        if (differing(shownOverlay, freshOverlay, &where) > 0) {
            saveShot(shownOverlay, QStringLiteral("kept-overlay-") + name);
            saveShot(freshOverlay, QStringLiteral("kept-overlay-fresh-") + name);
            ADD_FAILURE() << qPrintable(name) << ": the overlay differs from a fresh paint in "
                          << where.x() << "," << where.y() << " " << where.width() << "x" << where.height();
        }
    }

    // A horizontal drag of the chart with the mouse, by `dx` pixels.
    static void drag(MainView& pane, int dx) {
        AppModel& model = *pane.model();
        ChartView* chart = pane.chartView();
        const double before = model.viewport().vp().first;
        const QPointF from(chart->width() * 0.4, chart->height() * 0.5);
        const QPointF to = from + QPointF(dx, 0);
        const auto send = [&](QEvent::Type type, QPointF at, Qt::MouseButton button,
                              Qt::MouseButtons held) {
            QMouseEvent e(type, at, chart->mapToGlobal(at), button, held, Qt::NoModifier);
            QApplication::sendEvent(chart, &e);
        };
        send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        send(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
        ASSERT_TRUE(waitLong([&] { return model.viewport().vp().first != before; }));
        QCoreApplication::processEvents();
    }

    // Drags by whole pixels at several zooms, from wide bars with smoothed
    // curves to several bars a pixel drawn through the columns' extremes:
    // the strip shows what a fresh paint shows after each drag. Where every
    // piece is smoothed whatever the window (under a point a pixel), each
    // drag moves the strip's picture and draws only some columns; with
    // about two points a pixel, a piece the window cuts may be drawn the
    // other way at the next window, and then the strip draws it all.
    void dragsMoveTheSeriesPicture(MainView& pane) {
        AppModel& model = *pane.model();
        ChartRenderer* chart = pane.chartView()->renderer();
        OscillatorPane& s = *strip(pane);
        const double bars = double(model.displayCandles().size());
        const double width = pane.chartView()->width();
        ASSERT_GT(bars, width) << "the dense zoom needs more bars than pixels";
        // Whole and round numbers of pixels a bar put many points exactly on
        // a pixel's edge.
        const struct {
            double pixelsPerBar;
            bool moves;
        } zooms[] = {{7, true}, {1.618, true}, {0.45, false}, {0.4471, false}};
        const int drags[] = {5, -13, 1, -90, 333, -2};
        int k = 0;
        for (const auto& [perBar, moves] : zooms) {
            SCOPED_TRACE(perBar);
            chart->zoom(width / perBar / chart->visibleCount);
            // In the middle of the bars, with room to drag both ways.
            chart->pan((bars - chart->visibleCount) / 2 - chart->firstVisible);
            chart->panByPrice(0, pane.chartView()->height());
            settle(pane);
            stripShown(s);
            const int whole = s.kept().layer.wholeDraws;
            for (int dx : drags) {
                const int parts = s.kept().layer.partDraws;
                drag(pane, dx);
                // The strip blends its series into their own picture and
                // that over the background, a fresh paint straight onto it:
                // where two lines' smoothed edges overlap, a level more of
                // rounding.
                expectAsFresh(pane,
                              QStringLiteral("drag-%1x-%2").arg(s.devicePixelRatioF()).arg(k++), 3);
                if (moves) {
                    EXPECT_GT(s.kept().layer.partDraws, parts) << "drag by " << dx;
                }
            }
            if (moves) {
                EXPECT_EQ(s.kept().layer.wholeDraws, whole);
            }
        }
        saveShot(pane.grab().toImage(),
                 QStringLiteral("kept-pane-after-drags-%1x").arg(s.devicePixelRatioF()));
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
             // The market runs on, ten seconds at a time (it publishes the
             // newest figures once in each), until they change.
             const std::vector<OscPt> nq = model.oscLines().nq;
             for (int i = 0; i < 30 && model.oscLines().nq == nq; ++i) {
                 stack_->market().advanceBy(10'000);
                 ASSERT_TRUE(atRest(pane));
             }
             ASSERT_NE(model.oscLines().nq, nq);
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

TEST_F(KeptLayers, AWholePixelDragMovesTheStripsSeriesAndShowsWhatAFreshPaintShows) {
    dragsMoveTheSeriesPicture(stillPane());
}

// The same at two device pixels a point, where a drag by whole points moves
// the picture by twice as many device pixels.
TEST_F(KeptLayers, AtTwoDevicePixelsAPointADragMovesTheStripsSeries) {
    MainView& pane = stillPane();
    ASSERT_EQ(strip(pane)->devicePixelRatioF(), 2.0);
    dragsMoveTheSeriesPicture(pane);
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora::test
