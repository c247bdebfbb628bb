// A pane split down to 360 points in a real window, with the program's own
// panels, live from the stand-in relay: its walls, levels, pills, strike
// labels, the readout box and, in one case, a simulator position with its
// stop-loss and take-profit. What the pane draws is read from the pane
// itself (what its layers last painted) and from a grab of it.

#include "AppPanels.h"
#include "ShellTestSupport.h"

#include "chart/ChartRenderer.h"
#include "shell/ChartOverlay.h"
#include "shell/CrosshairHudOverlay.h"
#include "shell/DualSplit.h"
#include "shell/Fonts.h"
#include "shell/PaneNotices.h"
#include "shell/PaneToolbar.h"
#include "shell/PanelRegistry.h"
#include "shell/SimLinesLayer.h"

#include <QDir>
#include <QFontMetricsF>
#include <QTest>

#include <algorithm>

namespace velmora::test {
namespace {
namespace VELMORA_UNITY_ID {

constexpr double kNarrow = 360;
constexpr QSize kWindow{1000, 720};

class NarrowPane : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        // Orders are accepted whatever the real clock says.
        SimEngine::Environment env;
        env.folder = dir_.filePath(QStringLiteral("sim-open"));
        env.futuresMarketOpen = [](std::int64_t) { return true; };
        sim_ = std::make_unique<SimEngine>(env);
        installAppPanels();
    }

    void TearDown() override {
        ShellTest::TearDown();
        PanelRegistry::set({});
    }

    static QString saveShot(const QImage& image, const QString& name) {
        const QString dir = QStringLiteral(VELMORA_TEST_OUTPUT_DIR "/app");
        QDir().mkpath(dir);
        const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".png");
        EXPECT_TRUE(image.save(path)) << qPrintable(path);
        return path;
    }

    // A window split so that its left pane is 360 points wide; both panes
    // live, with their strike columns and levels.
    ContentView& splitWindow() {
        // The split fraction that gives the left pane 360 of 1000.
        defaults_->setValue(ContentView::kSplitKey, (kNarrow + 3) / kWindow.width());
        // The charts draw the test's simulator, as the program's draw its one.
        ContentView::Shared s = shared();
        s.chart.engine = sim_.get();
        app_ = std::make_unique<VelmoraApp>(s);
        ContentView& w = chartWindow(kWindow);
        QTest::mouseClick(w.mainView()->toolbar()->icon(QStringLiteral("rectangle.split.2x1")),
                          Qt::LeftButton);
        EXPECT_TRUE(waitFor([&] { return w.split() != nullptr && w.dualView() != nullptr; }));
        EXPECT_TRUE(waitFor([&] { return w.mainView()->width() == int(kNarrow); }));
        for (MainView* pane : {w.mainView(), w.dualView()}) {
            AppModel& m = *pane->model();
            m.updateConfig([](GexConfig& c) {
                c.lineRates = c.showCountdown = c.wallsEnabled = c.levelsEnabled = true;
                c.sessionEnabled = c.showOpen = c.showPrev = true;
            });
            EXPECT_TRUE(waitFor(
                [&] {
                    const Viewport vp = m.viewport().vp();
                    return m.connected() && !m.displayCandles().empty() && !m.strikes().empty() &&
                           !m.levels().empty() && vp.count > 0 &&
                           ChartOverlay::drawable(vp, pane->chartOverlay()->height()) &&
                           !m.viewport().barLabels().empty() &&
                           pane->chartOverlay()->inputs().strikePanel;
                },
                kSnapshotWaitMs));
        }
        return w;
    }

    // Grabs the pane twice (the overlay keeps clear of where the other
    // layers drew last) and checks what it drew.
    QImage look(MainView& pane, const QString& name) {
        QTest::qWait(400);  // figures ease in
        pane.grab();
        const QImage image = pane.grab().toImage().convertToFormat(QImage::Format_RGB32);
        saveShot(image, name);
        return image;
    }
};

// Pixels of the banners' yellow frame and sign.
int countYellow(const QImage& image, const QRect& area) {
    const QColor yellow = ConnLimitBanner::yellow();
    int n = 0;
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            n += std::abs(c.red() - yellow.red()) < 70 && std::abs(c.green() - yellow.green()) < 70 &&
                 c.blue() < 90 && c.red() > 120;
        }
    return n;
}

// The longest run of the banner's yellow along one row of an area: an edge
// of the banner's frame lying across it, where the readout's own coloured
// figures give only a few pixels at a time.
int longestYellowRun(const QImage& image, const QRect& area) {
    int longest = 0;
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y) {
        int run = 0;
        for (int x = r.left(); x <= r.right(); ++x) {
            run = countYellow(image, QRect(x, y, 1, 1)) == 1 ? run + 1 : 0;
            longest = std::max(longest, run);
        }
    }
    return longest;
}

// Every label the pane shows, where its layer last painted it, in the
// chart's coordinates.
struct Shown {
    QString what;
    QRectF rect;
    bool column = false;  // the chart's own labels: walls, levels, pills
};

std::vector<Shown> labelsOf(MainView& pane) {
    std::vector<Shown> out;
    const ChartOverlay::LabelLayout& l = pane.chartOverlay()->drawnLabels();
    for (std::size_t i = 0; i < l.wallSpots.size(); ++i)
        if (l.wallSpots[i].shown) out.push_back({l.wallSpots[i].text, l.wallSpots[i].rect, true});
    for (std::size_t i = 0; i < l.srSpots.size(); ++i)
        if (l.srSpots[i].shown) out.push_back({l.srSpots[i].text, l.srSpots[i].rect, true});
    for (std::size_t i = 0; i < l.pillSpots.size(); ++i)
        if (l.pillSpots[i].shown) out.push_back({l.pills[i].text, l.pillSpots[i].rect, true});
    const SimLinesLayer* sim = pane.simLines();
    if (sim->drawnPill()) out.push_back({QStringLiteral("position pill"), *sim->drawnPill()});
    for (const auto& badge : sim->drawnBadges())
        out.push_back({badge.kind + QStringLiteral(" badge"), badge.rect});
    return out;
}

// What a narrow pane must keep: nothing on the newest candles or under the
// strike column, nothing cut by the pane's edges, the readout box clear of
// the strike column, the price axis in price order.
void expectLegible(MainView& pane, const QImage& image) {
    ChartOverlay* overlay = pane.chartOverlay();
    AppModel& m = *pane.model();
    const Viewport vp = m.viewport().vp();
    const double w = overlay->width(), h = overlay->height();
    const ChartOverlay::LabelLayout& layout = overlay->drawnLabels();
    const double strikeColumn = w - ChartOverlay::kAxisWidth - ChartOverlay::strikePanelWidth(w);
    EXPECT_LE(layout.keepOutX, strikeColumn + 1e-6);

    const std::vector<Candle>& candles = overlay->inputs().candles;
    ASSERT_FALSE(candles.empty());
    const double xLast = ChartOverlay::xForIndex(double(candles.size() - 1), w, vp);
    const double candlesEnd = xLast + 0.5 * w / vp.count;
    // The newest candles: the last tenth of the chart's width up to the newest.
    const QRectF newest(candlesEnd - 0.1 * w, 0, 0.1 * w, h);
    const bool live = candlesEnd > 0 && xLast - 0.5 * w / vp.count < w - ChartOverlay::kAxisWidth;
    const std::vector<Shown> labels = labelsOf(pane);
    EXPECT_FALSE(labels.empty());
    for (const Shown& s : labels) {
        SCOPED_TRACE(qPrintable(s.what));
        if (s.rect.bottom() < 0 || s.rect.top() > h) continue;  // not drawn
        // Whole, inside the pane.
        EXPECT_GE(s.rect.left(), -1e-6);
        EXPECT_GE(s.rect.top(), -1e-6);
        EXPECT_LE(s.rect.bottom(), h + 1e-6);
        // The simulator's pill and badges ride their lines at the anchor the
        // chart's close band uses: clear of the strike column, not within
        // the chart's own labels' column.
        if (s.column) {
            EXPECT_LE(s.rect.right(), layout.keepOutX + 1e-6);
            EXPECT_LE(s.rect.right(), layout.columnRight + 1e-6);
        } else {
            EXPECT_LE(s.rect.right(), strikeColumn + 1e-6);
        }
        if (live) {
            EXPECT_FALSE(s.rect.intersects(newest))
                << "on the newest candles: " << s.rect.left() << " … " << s.rect.right()
                << ", candles end at " << candlesEnd;
        }
        for (const Shown& t : labels)
            if (&t != &s && t.rect.bottom() >= 0 && t.rect.top() <= h) {
                EXPECT_FALSE(s.rect.intersects(t.rect)) << "and " << qPrintable(t.what);
            }
    }

    // The strike column's labels left shown run under none of the others.
    const std::vector<BarLabel> bars = m.viewport().barLabels();
    if (bars.size() == layout.barLabelShown.size()) {
        for (std::size_t i = 0; i < bars.size(); ++i) {
            if (!layout.barLabelShown[i] || !bars[i].alignRight) continue;
            QString text = bars[i].text;
            if (bars[i].value) text += ChartRenderer::fmtFlow(*bars[i].value);
            const double advance = std::min(QFontMetricsF(Font::saira(bars[i].fontSize)).horizontalAdvance(text),
                                            ChartOverlay::kBarLabelFrame);
            const QRectF r(bars[i].anchorX - advance, bars[i].y - bars[i].fontSize / 2, advance,
                           bars[i].fontSize);
            for (const Shown& s : labels) EXPECT_FALSE(s.rect.intersects(r)) << qPrintable(s.what) << " on " << qPrintable(text);
            EXPECT_FALSE(pane.crosshairHud()->drawn().box.intersects(r)) << "the readout on " << qPrintable(text);
        }
    }

    // The readout box yields to the strike column, and the labels to it.
    const QRectF box = pane.crosshairHud()->drawn().box;
    EXPECT_FALSE(box.isEmpty());
    EXPECT_LE(box.right(), strikeColumn + 1e-6);
    for (const Shown& s : labels) EXPECT_FALSE(s.rect.intersects(box)) << qPrintable(s.what);

    // The price axis, top to bottom, falls in price: the last price's tag
    // and the simulator's tags.
    const double last = candles.back().close;
    std::vector<std::pair<double, double>> ruler;
    const double lastY = ChartOverlay::yFor(last, h, vp);
    if (lastY >= 0 && lastY <= h) ruler.emplace_back(lastY, last);
    const SimLinesLayer* sim = pane.simLines();
    for (const auto& tag : sim->drawnTags()) {
        if (tag.rect.bottom() < 0 || tag.rect.top() > h) continue;
        ruler.emplace_back(tag.rect.center().y(), QString(tag.text).remove(u',').toDouble());
    }
    std::sort(ruler.begin(), ruler.end());
    for (std::size_t i = 1; i < ruler.size(); ++i)
        EXPECT_GE(ruler[i - 1].second, ruler[i].second) << "axis tag " << i;

    // The picture holds the readout where it was drawn: its dark box is in
    // the grab at the box's place.
    const QPoint origin = overlay->mapTo(&pane, QPoint(0, 0));
    const QRect inPicture = box.toAlignedRect().translated(origin).adjusted(4, 4, -4, -4);
    int dark = 0, all = 0;
    for (int y = inPicture.top(); y <= inPicture.bottom(); y += 2)
        for (int x = inPicture.left(); x <= inPicture.right(); x += 2) {
            const QColor c = image.pixelColor(x, y);
            ++all;
            dark += std::max({c.red(), c.green(), c.blue()}) < 60;
        }
    EXPECT_GT(dark, all / 2);
}

struct NarrowCase {
    const char* name;
    bool position;
};

TEST_F(NarrowPane, LabelsStayLegibleInA360PointPane) {
    ContentView& w = splitWindow();
    const NarrowCase cases[] = {{"levels", false}, {"position", true}};
    for (const NarrowCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.position) {
            AppModel& m = w.model();
            m.updateConfig([](GexConfig& g) { g.simEnabled = true; });
            ASSERT_TRUE(waitFor([&] { return !w.mainView()->chartOverlay()->inputs().simRoot.isEmpty(); }));
            const QString root = w.mainView()->chartOverlay()->inputs().simRoot;
            // The book waits for a quote newer than the snapshot (after a
            // reconnection too, when a busy machine misses the relay's
            // ping): the market quotes when its clock, the test's, moves.
            ASSERT_TRUE(waitFor(
                [&] {
                    advance(250);
                    return sim_->bookLive(root);
                },
                kSnapshotWaitMs))
                << qPrintable(sim_->bookState(root).reason);
            sim_->resetAccount(50000);
            ASSERT_TRUE(sim_->submit(root, SimEngine::Side::buy, SimEngine::OrderType::market, 1));
            // The market moves on (its clock is the test's): the order fills.
            ASSERT_TRUE(waitFor([&] {
                advance(250);
                return sim_->positions().value(root).qty != 0;
            }));
            const double last = sim_->positions().value(root).avg;
            const double tick = SimEngine::spec(root) ? SimEngine::spec(root)->tick : 0.25;
            // Far enough apart in this pane's scale for each badge to stand
            // on its own line, with its ✕.
            sim_->setProtective(root, SimEngine::kStopLossTag, SimEngine::roundTick(root, last - 200 * tick));
            sim_->setProtective(root, SimEngine::kTakeProfitTag, SimEngine::roundTick(root, last + 200 * tick));
            const SimLinesLayer* sim = w.mainView()->simLines();
            // The pill, the tags of the position and both orders, and the
            // badges.
            ASSERT_TRUE(waitFor([&] {
                return sim->drawnPill().has_value() && sim->drawnTags().size() == 3 && sim->drawnBadges().size() == 2;
            }))
                << "orders " << sim_->orders().size() << ", pill " << sim->drawnPill().has_value()
                << ", badges " << sim->drawnBadges().size() << ", tags " << sim->drawnTags().size();
        }
        // The mouse over the middle of the narrow chart: the crosshair too.
        ChartView* chart = w.mainView()->chartView();
        QTest::mouseMove(chart, QPoint(chart->width() / 2, chart->height() / 2));
        for (MainView* pane : {w.mainView(), w.dualView()}) {
            const QString name = QStringLiteral("narrow-pane-%1-%2")
                                     .arg(QString::fromLatin1(c.name))
                                     .arg(pane->width());
            SCOPED_TRACE(qPrintable(name));
            const QImage image = look(*pane, name);
            expectLegible(*pane, image);
        }
        QCoreApplication::processEvents();
        shot(w, QStringLiteral("narrow-window-") + QString::fromLatin1(c.name));
        if (c.position) {
            // Each ✕ where it is drawn does its work: the chart takes the
            // clicks where the badges and the pill went.
            const QString root = w.mainView()->chartOverlay()->inputs().simRoot;
            const SimLinesLayer* sim = w.mainView()->simLines();
            const auto click = [&](QPointF inOverlay) {
                const QPoint at = chart->mapFromGlobal(
                    w.mainView()->chartOverlay()->mapToGlobal(inOverlay.toPoint()));
                QTest::mouseClick(chart, Qt::LeftButton, {}, at);
                return at;
            };
            const SimLinesLayer::DrawnBadge badge = sim->drawnBadges().front();
            ASSERT_FALSE(badge.closeRect.isEmpty());
            const QPoint badgeAt = click(badge.closeRect.center());
            EXPECT_TRUE(waitFor([&] {
                return std::none_of(sim_->orders().begin(), sim_->orders().end(), [&](const SimEngine::Order& o) {
                    return o.id == badge.id && o.state == SimEngine::OrderState::working;
                });
            })) << qPrintable(badge.kind) << " ✕ clicked at " << badgeAt.x() << "," << badgeAt.y();
            const QRectF pill = *sim->drawnPill();
            const QPoint pillAt = click(QPointF(pill.right() - 7, pill.center().y()));
            EXPECT_TRUE(waitFor([&] {
                advance(250);
                return sim_->positions().value(root).qty == 0;
            })) << "clicked at " << pillAt.x() << "," << pillAt.y() << " in a chart " << chart->width() << " wide";
        }
    }
}

// The feed goes down: each pane's banner says so in full, in the narrow pane
// on more than one line, and the readout box steps down under it; both stay
// legible in the picture.
TEST_F(NarrowPane, TheOutageBannerAndTheReadoutLeaveEachOtherLegible) {
    ContentView& w = splitWindow();
    for (MainView* pane : {w.mainView(), w.dualView()}) {
        pane->model()->relay().reconnectBase = 0.2;
        pane->model()->relay().reconnectMax = 1;
    }
    // A real outage: the relay goes away and stays away.
    relay_.server.close();
    relay_.server.dropAllWithoutClose();
    for (MainView* pane : {w.mainView(), w.dualView()}) {
        FeedBanner* banner = pane->feedBanner();
        ASSERT_TRUE(waitFor([&] { return !banner->isHidden(); }, 15'000));
    }
    QWidget* top = w.window();
    const auto global = [&](const QWidget* widget, QRectF r) {
        return r.translated(widget->mapTo(top, QPoint(0, 0)));
    };
    for (MainView* pane : {w.mainView(), w.dualView()}) {
        const QString name = QStringLiteral("narrow-outage-%1").arg(pane->width());
        SCOPED_TRACE(qPrintable(name));
        FeedBanner* banner = pane->feedBanner();
        const QImage image = look(*pane, name);
        // The whole banner in the pane, its whole text: wrapped, never cut.
        EXPECT_TRUE(pane->rect().contains(banner->geometry()));
        EXPECT_EQ(banner->size(), banner->sizeWithin(pane->width() - 16));
        if (pane->width() <= int(kNarrow)) {
            EXPECT_GT(banner->height(), banner->sizeHint().height());
        }
        // The readout box and the banner do not cover each other.
        const QRectF box = global(pane->crosshairHud(), pane->crosshairHud()->drawn().box);
        const QRectF bannerRect = global(banner, QRectF(banner->rect()));
        EXPECT_FALSE(box.intersects(bannerRect)) << "box at " << box.top() << ", banner "
                                                 << bannerRect.top() << " … " << bannerRect.bottom();
        // The chart's labels keep clear of the banner as of the readout.
        const QRectF inChart(pane->chartOverlay()->mapFrom(pane, banner->pos()), QSizeF(banner->size()));
        for (const Shown& s : labelsOf(*pane))
            if (s.column) {
                EXPECT_FALSE(s.rect.intersects(inChart)) << qPrintable(s.what);
            }
        // In the picture: the banner's yellow frame where it stands, the
        // readout's dark box and its figures where it stands.
        const QRect frame = banner->geometry();
        EXPECT_GT(countYellow(image, frame), 10);
        const QRectF local = pane->crosshairHud()->drawn().box.translated(
            pane->crosshairHud()->mapTo(pane, QPoint(0, 0)));
        EXPECT_LT(longestYellowRun(image, local.toAlignedRect()), 12);
    }
    shot(w, QStringLiteral("narrow-window-outage"));
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora::test
