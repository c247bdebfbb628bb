#include "model/PaneTestSupport.h"
#include "panels/OscillatorGeometry.h"
#include "panels/OscillatorPane.h"
#include "support/PaintRecorder.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QPainter>
#include <QPainterPath>
#include <QTest>

#include <algorithm>
#include <memory>

namespace velmora {
namespace {
namespace VELMORA_UNITY_ID {

// A window that runs the strip's pass on its own inputs.
class PassHost : public QWidget {
public:
    OscillatorPane::Inputs in;
    OscLines lines;
    std::vector<Candle> candles;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        in.lines = &lines;
        in.candles = candles;
        OscillatorPane::paintPass(p, in, width(), height());
    }
};

// H 225 puts the 0 and ±80 grid lines and the series at pixel centres.
constexpr int kW = 600;
constexpr int kH = 225;

std::unique_ptr<PassHost> makeHost(bool single) {
    auto host = std::make_unique<PassHost>();
    for (int i = 0; i < 100; ++i) host->candles.push_back(Candle{i * 60, 1, 1, 1, 1, 0});
    for (int i = 0; i < 100; ++i) {
        host->lines.nq.push_back({i * 60, 40});
        host->lines.es.push_back({i * 60, -40});
    }
    host->in.vp = Viewport{0, 99, 0, 0};
    host->in.single = single;
    host->resize(kW, kH);
    return host;
}

QImage shoot(QWidget& w, const QString& name) {
    w.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&w));
    const QImage img = w.grab().toImage().convertToFormat(QImage::Format_RGB32);
    QDir().mkpath(QStringLiteral(VELMORA_TEST_OUTPUT_DIR));
    img.save(QStringLiteral(VELMORA_TEST_OUTPUT_DIR "/") + name);
    return img;
}

int rowMaxRed(const QImage& img, int y, int x0, int x1) {
    int m = 0;
    for (int x = x0; x < x1; ++x) m = std::max(m, qRed(img.pixel(x, y)));
    return m;
}

bool near(QRgb px, const QColor& c, int tol = 4) {
    return std::abs(qRed(px) - c.red()) <= tol && std::abs(qGreen(px) - c.green()) <= tol &&
           std::abs(qBlue(px) - c.blue()) <= tol;
}

TEST(OscillatorPane, DrawsGridLinesPillsAndLegend) {
    auto host = makeHost(false);
    const QImage img = shoot(*host, QStringLiteral("oscillator-pane.png"));
    ASSERT_EQ(img.height(), kH);
    // Grid rows, between legend and labels, away from the series.
    EXPECT_NEAR(rowMaxRed(img, 52, 250, 400), 58, 3);   // +80, grey 0.227
    EXPECT_NEAR(rowMaxRed(img, 172, 250, 400), 58, 3);  // -80
    EXPECT_NEAR(rowMaxRed(img, 112, 250, 400), 68, 3);  // 0, grey 0.267
    // The lines at their rows: NQ white at y(40) = 82.5, ES orange at y(-40) = 142.5.
    EXPECT_TRUE(near(img.pixel(300, 82), Qt::white)) << std::hex << img.pixel(300, 82);
    EXPECT_TRUE(near(img.pixel(300, 142), OscillatorPane::cES));
    // Their pills at the right edge, covering the scale labels.
    EXPECT_TRUE(near(img.pixel(kW - 3, 77), Qt::white));
    EXPECT_TRUE(near(img.pixel(kW - 3, 137), OscillatorPane::cES));
    // Background between.
    EXPECT_TRUE(near(img.pixel(300, 30), QColor(10, 10, 10), 2));
}

TEST(OscillatorPane, SingleLeavesOutES) {
    auto host = makeHost(true);
    const QImage img = shoot(*host, QStringLiteral("oscillator-single.png"));
    EXPECT_TRUE(near(img.pixel(300, 82), Qt::white));
    EXPECT_FALSE(near(img.pixel(300, 142), OscillatorPane::cES, 60));
    EXPECT_FALSE(near(img.pixel(kW - 3, 137), OscillatorPane::cES, 60));
}

TEST(OscillatorPane, EmptyViewportOrFewBarsShowsBackgroundOnly) {
    for (int variant = 0; variant < 3; ++variant) {
        SCOPED_TRACE(variant);
        auto host = makeHost(false);
        if (variant == 0) host->in.vp.count = 0;
        if (variant == 1) host->candles.resize(1);
        if (variant == 2) host->in.vp.first = std::numeric_limits<double>::infinity();
        const QImage img = shoot(*host, QStringLiteral("oscillator-empty-%1.png").arg(variant));
        for (int y = 0; y < img.height(); y += 3)
            for (int x = 0; x < img.width(); x += 3)
                ASSERT_TRUE(near(img.pixel(x, y), QColor(10, 10, 10), 1)) << x << "," << y;
    }
}

// A series with no recent data (the options' series after the close) has
// no line near the newest bar: its legend shows its last figure greyed with
// the time of it, and no pill stands at the right edge for it. A current
// series keeps both.
TEST(OscillatorPane, ASeriesWithNoRecentDataShowsItsFigureAsOld) {
    auto host = makeHost(false);
    host->in.show = {false, false, false, true, true, false};
    // CALL ends 89 minutes before the newest bar, PUT runs to it.
    for (int i = 0; i <= 10; ++i) host->lines.call.push_back({i * 60, 99});
    for (int i = 0; i < 100; ++i) host->lines.put.push_back({i * 60, -60});
    test::PaintRecorder rec(QSize(kW, kH));
    {
        QPainter p(&rec);
        host->in.lines = &host->lines;
        host->in.candles = host->candles;
        OscillatorPane::paintPass(p, host->in, kW, kH);
    }
    const QString old = QStringLiteral("CALL 99 \u00b7 ") +
                        QDateTime::fromSecsSinceEpoch(600).toString(QStringLiteral("HH:mm"));
    EXPECT_TRUE(rec.drew(old)) << qPrintable(rec.words().join(u'|'));
    EXPECT_TRUE(rec.drew(QStringLiteral("PUT -60")));
    EXPECT_FALSE(rec.drew(QStringLiteral("99.00")));
    EXPECT_TRUE(rec.drew(QStringLiteral("-60.00")));

    const QImage img = shoot(*host, QStringLiteral("oscillator-stale-series.png"));
    int green = 0, grey = 0;
    for (int y = 6; y < 26; ++y)
        for (int x = 10; x < 120; ++x) {
            green += near(img.pixel(x, y), OscillatorPane::cCALL, 60);
            grey += near(img.pixel(x, y), OscillatorPane::staleGrey(), 12);
        }
    EXPECT_EQ(green, 0);
    EXPECT_GT(grey, 10);
    // The right edge at CALL's last value: background and scale, no pill.
    const int yCall = int(OscillatorGeometry::yFor(99, kH));
    for (int x = kW - 40; x < kW - 2; ++x)
        EXPECT_FALSE(near(img.pixel(x, yCall), OscillatorPane::cCALL, 60)) << x;
}

TEST(OscillatorPane, SinglePointIsADot) {
    auto host = makeHost(false);
    host->lines = OscLines{};
    host->lines.vix.push_back({50 * 60, 40});
    const QImage img = shoot(*host, QStringLiteral("oscillator-dot.png"));
    const int x = int(kW * 50.0 / 99);
    int best = 0;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            const QRgb px = img.pixel(x + dx, 82 + dy);
            if (qRed(px) < 40) best = std::max(best, qGreen(px));
        }
    EXPECT_GT(best, 120);  // cyan
    // A disc wider than the line, which the eye finds as a point of its
    // series, and nothing beyond it.
    const int r = int(OscillatorPane::dotRadius(2));
    ASSERT_EQ(r, 3);
    for (const QPoint d : {QPoint(-2, 0), QPoint(2, 0), QPoint(0, -2), QPoint(0, 2)}) {
        EXPECT_TRUE(near(img.pixel(QPoint(x, 82) + d), OscillatorPane::cVIX, 60))
            << d.x() << "," << d.y() << " " << std::hex << img.pixel(QPoint(x, 82) + d);
    }
    EXPECT_TRUE(near(img.pixel(x + 6, 82), QColor(10, 10, 10), 2));
}

// Where a curve of `colour`'s red channel lies: pixels whose red is at least
// `level` (the background is 10).
std::vector<QPoint> inked(const QImage& img, int level) {
    std::vector<QPoint> out;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (qRed(img.pixel(x, y)) >= level) out.emplace_back(x, y);
    return out;
}

// How many strongly inked pixels of `a` inside `area` have no inked pixel of
// `b` within one pixel.
int strayPixels(const QImage& a, const QImage& b, const QRect& area) {
    int stray = 0;
    for (const QPoint& pt : inked(a, 128)) {
        if (!area.contains(pt)) continue;
        bool found = false;
        for (int dy = -1; dy <= 1 && !found; ++dy)
            for (int dx = -1; dx <= 1 && !found; ++dx) {
                const QPoint q = pt + QPoint(dx, dy);
                if (b.rect().contains(q) && qRed(b.pixel(q)) >= 40) found = true;
            }
        if (!found) ++stray;
    }
    return stray;
}

// `count` bars a minute apart under a series that wanders (a damped random
// walk of the given step), shown alone in the strip.
struct Walk {
    std::vector<Candle> candles;
    OscLines lines;
    OscillatorPane::Inputs in;
};

std::unique_ptr<Walk> wander(int count, std::uint64_t seed, double keep, double step,
                             std::vector<OscPt> OscLines::*series, std::size_t shown) {
    auto w = std::make_unique<Walk>();
    double v = 0;
    for (int i = 0; i < count; ++i) {
        w->candles.push_back(Candle{i * 60, 1, 1, 1, 1, 0});
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        v = std::clamp(v * keep + (double(seed >> 11) / double(1ULL << 53) * 2 - 1) * step, -140.0,
                       140.0);
        (w->lines.*series).push_back({i * 60, v});
    }
    w->in.lines = &w->lines;
    w->in.candles = w->candles;
    w->in.vp = Viewport{0, double(count), 0, 0};
    w->in.show = {false, false, false, false, false, false};
    w->in.show[shown] = true;
    return w;
}

// The strip as it draws the walk.
QImage drawnStrip(const Walk& w) {
    QImage img(kW, kH, QImage::Format_RGB32);
    QPainter p(&img);
    OscillatorPane::paintPass(p, w.in, kW, kH);
    return img;
}

// The strip's background, grid and legend without the series, and the
// series' every point stroked through one whole smoothed path on top.
QImage strokedWhole(const Walk& w, const std::vector<OscPt>& series, QColor colour) {
    QImage img(kW, kH, QImage::Format_RGB32);
    QPainter p(&img);
    OscillatorPane::Inputs none = w.in;
    none.show = {false, false, false, false, false, false};
    OscillatorPane::paintPass(p, none, kW, kH);
    const auto win = OscillatorGeometry::window(w.candles, w.in.vp, 60);
    if (!win) return {};
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(colour, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    for (const std::vector<QPointF>& piece :
         OscillatorGeometry::pieces(series, w.candles, *win, w.in.vp, 60, false, kW, kH)) {
        QPainterPath path(piece.front());
        for (std::size_t i = 1; i < piece.size(); ++i)
            path.quadTo(piece[i - 1], (piece[i - 1] + piece[i]) / 2);
        path.lineTo(piece.back());
        p.drawPath(path);
    }
    return img;
}

TEST(OscillatorPane, ADenseSeriesDrawnThroughColumnExtremesMatchesTheWholeCurve) {
    // 5 000 bars of one a minute across 600 pixels: eight points a column,
    // a wandering value that swings within columns too.
    const auto walk = wander(5000, 99, 0.99, 12, &OscLines::nq, 0);
    const std::vector<Candle>& candles = walk->candles;
    const OscLines& lines = walk->lines;
    const OscillatorPane::Inputs& in = walk->in;

    // The strip as drawn, and every point of the series stroked in full on
    // the same background, grid and legend.
    const QImage drawn = drawnStrip(*walk);
    const QImage full = strokedWhole(*walk, lines.nq, Qt::white);
    ASSERT_FALSE(full.isNull());
    QDir().mkpath(QStringLiteral(VELMORA_TEST_OUTPUT_DIR));
    drawn.save(QStringLiteral(VELMORA_TEST_OUTPUT_DIR "/oscillator-dense-drawn.png"));
    full.save(QStringLiteral(VELMORA_TEST_OUTPUT_DIR "/oscillator-dense-full.png"));
    // Both ways of drawing ink the same pixels, give or take one, clear of
    // the legend and the value pill, which only the strip draws.
    const QRect area(0, 28, kW - 110, kH - 28);
    EXPECT_GT(inked(drawn, 128).size(), 3000u);
    // Every pixel of the whole curve is matched; the other way round a few
    // peaks stand out, since the whole curve is smoothed through the
    // midpoints and cuts the extremes that the columns keep.
    EXPECT_EQ(strayPixels(full, drawn, area), 0);
    EXPECT_LE(strayPixels(drawn, full, area), int(inked(drawn, 128).size() / 100));
    // And far fewer points go to the painter than the series has.
    const auto win = OscillatorGeometry::window(candles, in.vp, 60);
    const auto pieces = OscillatorGeometry::pieces(lines.nq, candles, *win, in.vp, 60, false, kW, kH);
    std::size_t points = 0;
    for (const OscillatorPane::Curve& c : OscillatorPane::curves(pieces)) points += std::size_t(c.straight.size());
    EXPECT_LE(points, std::size_t(4 * kW));
}

TEST(OscillatorPane, ASparseSeriesKeepsItsSmoothedCurve) {
    // 100 bars across 600 pixels: every point is drawn, through the same
    // smoothed path as ever.
    auto host = makeHost(false);
    const auto win = OscillatorGeometry::window(host->candles, host->in.vp, 60);
    ASSERT_TRUE(win);
    const auto pieces =
        OscillatorGeometry::pieces(host->lines.nq, host->candles, *win, host->in.vp, 60, false, kW, kH);
    const std::vector<OscillatorPane::Curve> curves = OscillatorPane::curves(pieces);
    ASSERT_EQ(curves.size(), 1u);
    EXPECT_TRUE(curves.front().straight.isEmpty());
    EXPECT_FALSE(curves.front().smooth.isEmpty());
}

TEST(OscillatorPane, ASparseSeriesPaintsTheSamePixelsAsItsWholeSmoothedPath) {
    // 300 bars across 600 pixels, a value that wanders and jumps: the strip
    // strokes the smoothed path piecewise; the picture is that of the path
    // stroked whole, pixel for pixel.
    const auto walk = wander(300, 7, 0.97, 30, &OscLines::es, 1);
    const auto win = OscillatorGeometry::window(walk->candles, walk->in.vp, 60);
    ASSERT_TRUE(win);
    const std::vector<OscillatorPane::Curve> curves = OscillatorPane::curves(OscillatorGeometry::pieces(
        walk->lines.es, walk->candles, *win, walk->in.vp, 60, false, kW, kH));
    ASSERT_EQ(curves.size(), 1u);
    EXPECT_GT(curves.front().strips.size(), 5u);
    const QImage drawn = drawnStrip(*walk);
    const QImage whole = strokedWhole(*walk, walk->lines.es, OscillatorPane::cES);
    ASSERT_FALSE(whole.isNull());
    QDir().mkpath(QStringLiteral(VELMORA_TEST_OUTPUT_DIR));
    drawn.save(QStringLiteral(VELMORA_TEST_OUTPUT_DIR "/oscillator-sparse-strips.png"));
    // Clear of the legend and the value pill, which only the strip draws.
    int differing = 0;
    int inked = 0;
    for (int y = 28; y < kH; ++y)
        for (int x = 0; x < kW - 110; ++x) {
            const QRgb a = drawn.pixel(x, y);
            const QRgb b = whole.pixel(x, y);
            if (qRed(b) > 128) ++inked;
            if (std::abs(qRed(a) - qRed(b)) > 2 || std::abs(qGreen(a) - qGreen(b)) > 2) ++differing;
        }
    EXPECT_GT(inked, 1000);
    EXPECT_EQ(differing, 0);
}

class OscillatorPaneModel : public test::PaneTest {};

TEST_F(OscillatorPaneModel, FreshPaneShowsBackgroundOnly) {
    AppModel& model = makeModel();
    OscillatorPane pane(model);
    pane.resize(400, 200);
    const QImage img = shoot(pane, QStringLiteral("oscillator-model-empty.png"));
    for (int y = 0; y < img.height(); y += 4)
        for (int x = 0; x < img.width(); x += 4) ASSERT_TRUE(near(img.pixel(x, y), QColor(10, 10, 10), 1));
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora
