#include "panels/HFPressurePanel.h"
#include "shell/TweenNumber.h"
#include "support/PaintRecorder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QHBoxLayout>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <memory>

namespace velmora {
namespace {
namespace VELMORA_UNITY_ID {

constexpr double kT0 = 1768491000;  // a whole minute

// Strikes 100..120 around the money; strike 110 is at the money.
HfpSample sampleAt(double t, int i) {
    HfpSample s;
    s.t = t;
    s.call = 1000 + 40.0 * i;
    s.put = -(600 + 20.0 * i);
    for (double k : {100.0, 105.0, 110.0, 115.0, 120.0}) {
        s.band.push_back(k);
        s.atm[k] = {k + i, -(k / 2 + i)};
    }
    return s;
}

class Counter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        return false;
    }
};

struct Fixture {
    HfpState hfp;
    double now = kT0;
    QStringList printed;
    std::unique_ptr<HFPressurePanel> panel;

    explicit Fixture(QSet<QString> off = {}) {
        HFPressurePanel::Options o;
        o.wallClock = [this] { return now; };
        o.print = [this](const QString& line) { printed << line; };
        o.debugOff = std::move(off);
        panel = std::make_unique<HFPressurePanel>(hfp, o);
        panel->resize(300, 800);
        panel->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
    }
    // One sampling tick, as the model takes it once a second.
    void tick(int i) {
        now = kT0 + i;
        hfp.append(sampleAt(now, i), 1800);
        QTest::qWait(40);  // lets the easing numbers run a few frames
    }
    QImage shoot(const QString& name) {
        const QImage img = panel->grab().toImage().convertToFormat(QImage::Format_RGB32);
        QDir().mkpath(QStringLiteral(VELMORA_TEST_OUTPUT_DIR));
        img.save(QStringLiteral(VELMORA_TEST_OUTPUT_DIR "/") + name);
        return img;
    }
};

bool near(QRgb px, const QColor& c, int tol) {
    return std::abs(qRed(px) - c.red()) <= tol && std::abs(qGreen(px) - c.green()) <= tol &&
           std::abs(qBlue(px) - c.blue()) <= tol;
}

int countColour(const QImage& img, const QRect& r, const QColor& c) {
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) n += near(img.pixel(x, y), c, 10) ? 1 : 0;
    return n;
}

TEST(HFPressurePanel, DrawsFlowLinesAndTheAtmBox) {
    Fixture f;
    for (int i = 0; i < 20; ++i) f.tick(i);
    const QImage img = f.shoot(QStringLiteral("hfp-panel.png"));
    const QRect chart(f.panel->mainChart()->mapTo(f.panel.get(), QPoint(0, 0)), f.panel->mainChart()->size());
    EXPECT_GT(countColour(img, chart, HFPInner::call), 40);
    EXPECT_GT(countColour(img, chart, HFPInner::put), 40);

    // The money strike's box: the third of five, framed in grey 0.6, 2 wide.
    const auto boxes = f.panel->ladder()->findChildren<QWidget*>(QStringLiteral("hfpStrike"));
    ASSERT_EQ(boxes.size(), 5);
    std::vector<QWidget*> sorted(boxes.begin(), boxes.end());
    std::sort(sorted.begin(), sorted.end(), [](QWidget* a, QWidget* b) { return a->y() < b->y(); });
    const QPoint mid = sorted[2]->mapTo(f.panel.get(), QPoint(0, sorted[2]->height() / 2));
    EXPECT_TRUE(near(img.pixel(mid.x() + 1, mid.y()), QColor(153, 153, 153), 4)) << std::hex << img.pixel(mid.x() + 1, mid.y());
    const QPoint other = sorted[0]->mapTo(f.panel.get(), QPoint(0, sorted[0]->height() / 2));
    EXPECT_FALSE(near(img.pixel(other.x() + 1, other.y()), QColor(153, 153, 153), 40));

    // Readouts of the latest sample: shares and signed sums.
    const auto numbers = f.panel->readoutCard()->findChildren<TweenNumberLabel*>();
    ASSERT_EQ(numbers.size(), 4);
    const double c = 1000 + 40 * 19.0;
    const double p = -(600 + 20 * 19.0);
    EXPECT_DOUBLE_EQ(numbers[0]->target(), c / (c - p) * 100);
    EXPECT_DOUBLE_EQ(numbers[3]->target(), p);
}

TEST(HFPressurePanel, AFullWindowDrawsItsDenseLinesThroughEveryColumn) {
    // Thirty minutes of a second each, wandering: 600 samples shown across
    // fewer pixel columns, in the chart and in each sparkline.
    Fixture f;
    f.hfp.setWindowMin(30);
    std::vector<HfpSample> samples;
    for (int i = 0; i < 1800; ++i) {
        HfpSample s = sampleAt(kT0 + i, 0);
        s.call = 2000 + 800 * std::sin(i * 0.05) + 300 * std::sin(i * 0.9);
        s.put = -(1200 + 500 * std::cos(i * 0.04) + 200 * std::sin(i * 1.3));
        for (auto& [k, cp] : s.atm) cp = {k + 40 * std::sin(i * 0.07 + k), -(k / 2 + 30 * std::cos(i * 0.05 + k))};
        samples.push_back(std::move(s));
    }
    f.now = kT0 + 1799;
    f.hfp.setSamples(std::move(samples));
    QTest::qWait(100);
    const QImage img = f.shoot(QStringLiteral("hfp-dense.png"));
    ASSERT_EQ(f.panel->visibleSamples()->size(), 601u);
    QWidget* chart = f.panel->mainChart();
    const QPoint at = chart->mapTo(f.panel.get(), QPoint(0, 0));
    // Each line runs through the columns without a gap, the put line
    // (drawn last) hiding the call line only where they cross.
    int columns = 0;
    int call = 0;
    int put = 0;
    for (int x = at.x() + 8; x < at.x() + chart->width() - 52; ++x, ++columns) {
        const QRect column(x, at.y() + 12, 1, chart->height() - 26);
        call += countColour(img, column, HFPInner::call) > 0 ? 1 : 0;
        put += countColour(img, column, HFPInner::put) > 0 ? 1 : 0;
    }
    EXPECT_EQ(put, columns);
    EXPECT_GE(call, columns * 95 / 100);
    const auto boxes = f.panel->ladder()->findChildren<QWidget*>(QStringLiteral("hfpSparkline"));
    ASSERT_EQ(boxes.size(), 5);
    for (QWidget* spark : boxes) {
        const QRect r(spark->mapTo(f.panel.get(), QPoint(0, 0)), spark->size());
        EXPECT_GT(countColour(img, r, HFPInner::call), r.width() / 2);
        EXPECT_GT(countColour(img, r, HFPInner::put), r.width() / 2);
    }
}

TEST(HFPressurePanel, MainChartDrawsOncePerSampleNotPerEasingFrame) {
    Fixture f;
    f.tick(0);
    f.tick(1);
    Counter counter;
    f.panel->mainChart()->installEventFilter(&counter);
    constexpr int kTicks = 8;
    for (int i = 2; i < 2 + kTicks; ++i) f.tick(i);
    EXPECT_GE(counter.paints, 1);
    EXPECT_LE(counter.paints, kTicks + 2);
    // A republish that changes nothing the gate sees rebuilds nothing. The
    // last sample's own paint may still wait on a busy machine: it is drawn
    // now, so that only what the republish asks for is counted.
    f.panel->repaint();
    const int before = counter.paints;
    std::vector<HfpSample> same = f.hfp.samples();
    same.front().call = -1;
    f.hfp.setSamples(same);
    QTest::qWait(40);
    EXPECT_EQ(counter.paints, before);
}

TEST(HFPressurePanel, WindowButtonPrintsAndSetsTheWindow) {
    Fixture f;
    QTest::mouseClick(f.panel->windowButton(15), Qt::LeftButton);
    EXPECT_EQ(f.hfp.windowMin(), 15);
    QTest::mouseClick(f.panel->windowButton(15), Qt::LeftButton);
    EXPECT_EQ(f.printed, (QStringList{QStringLiteral("[hfp] window → 15m"), QStringLiteral("[hfp] window → 15m")}));
    f.shoot(QStringLiteral("hfp-window-15.png"));
}

TEST(HFPressurePanel, DebugWordsLeaveOutChartAndLadder) {
    Fixture f({QStringLiteral("nochart"), QStringLiteral("noladder")});
    for (int i = 0; i < 3; ++i) f.tick(i);
    f.shoot(QStringLiteral("hfp-nochart-noladder.png"));
    EXPECT_EQ(f.panel->mainChart(), nullptr);
    EXPECT_EQ(f.panel->ladder(), nullptr);
    EXPECT_EQ(f.panel->ladderTitle(), nullptr);
    ASSERT_NE(f.panel->readoutCard(), nullptr);
    EXPECT_TRUE(f.panel->readoutCard()->isVisible());
    EXPECT_TRUE(f.panel->timeStrip()->isVisible());
    EXPECT_TRUE(f.panel->windowButton(5)->isVisible());
}

// The sums keep their sign while the chart plots the size of the flow: the
// chart says so, so that "Σ PUT -817K" and a put line at +0.8M agree.
TEST(HFPressurePanel, TheChartSaysItShowsMagnitudesBesideSignedSums) {
    Fixture f;
    for (int i = 0; i < 20; ++i) {
        f.now = kT0 + i;
        HfpSample s = sampleAt(f.now, i);
        s.call = 400000;
        s.put = -817000;
        f.hfp.append(std::move(s), 1800);
    }
    f.panel->evaluate();
    QTest::qWait(4500);  // the sums ease to their values

    const auto numbers = f.panel->readoutCard()->findChildren<TweenNumberLabel*>();
    ASSERT_EQ(numbers.size(), 4);
    EXPECT_EQ(numbers[2]->text(), QStringLiteral("400K"));
    EXPECT_EQ(numbers[3]->text(), QStringLiteral("-817K"));

    QWidget* chart = f.panel->mainChart();
    test::PaintRecorder rec(chart->size());
    chart->render(&rec);
    const QStringList words = rec.words();
    // (A glyph from a fallback font comes as a text item of its own.)
    EXPECT_TRUE(words.join(QString()).contains(HFPInner::magnitudeCaption())) << qPrintable(words.join(u", "));
    // The axis reads upward from 0 to the size of the largest flow; no
    // value on it carries a sign.
    QStringList axis;
    for (const test::PaintRecorder::Text& t : rec.texts())
        if (t.at.x() >= chart->width() - 50) axis << t.text;
    EXPECT_TRUE(axis.contains(QStringLiteral("0")));
    EXPECT_TRUE(axis.contains(QStringLiteral("1.0M"))) << qPrintable(axis.join(u", "));
    for (const QString& label : axis) EXPECT_FALSE(label.startsWith(u'-')) << qPrintable(label);
    f.shoot(QStringLiteral("hfp-signed-sums.png"));
}

TEST(HFPressurePanel, NoSampleShowsDashes) {
    Fixture f;
    const QImage img = f.shoot(QStringLiteral("hfp-empty.png"));
    for (TweenNumberLabel* n : f.panel->readoutCard()->findChildren<TweenNumberLabel*>()) EXPECT_FALSE(n->isVisible());
    EXPECT_TRUE(f.panel->ladder()->findChildren<QWidget*>(QStringLiteral("hfpStrike")).isEmpty());
    // Panel background and its left border.
    EXPECT_TRUE(near(img.pixel(150, img.height() - 60), HFPInner::bg, 2));
    EXPECT_TRUE(near(img.pixel(0, 400), QColor(51, 51, 51), 2));
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora
