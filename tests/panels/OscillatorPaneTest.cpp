#include "model/PaneTestSupport.h"
#include "panels/OscillatorGeometry.h"
#include "panels/OscillatorPane.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QPainter>
#include <QTest>

#include <algorithm>
#include <memory>

namespace velmora {
namespace {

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
    EXPECT_TRUE(near(img.pixel(x + 6, 82), QColor(10, 10, 10), 2));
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

}  // namespace
}  // namespace velmora
