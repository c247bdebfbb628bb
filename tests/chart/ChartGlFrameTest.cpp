// The GL frame widget in a real window: what reaches the screen, which paints
// draw a new frame, and what lies over it.

#include "chart/GlFrameWidget.h"

#include <QApplication>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QPainter>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace velmora {
namespace {
namespace VELMORA_UNITY_ID {

// Clears to one colour per frame and counts its frames.
class ClearFrame : public GlFrameWidget {
public:
    QColor colour{0, 96, 160};
    int frames = 0;

protected:
    void paintGL() override {
        QOpenGLFunctions* gl = context()->functions();
        gl->glClearColor(colour.redF(), colour.greenF(), colour.blueF(), 1);
        gl->glClear(GL_COLOR_BUFFER_BIT);
        ++frames;
    }
};

// Half-transparent white, as a label or a panel's shadow lies over a chart.
class Veil : public QWidget {
public:
    using QWidget::QWidget;
    int paints = 0;

protected:
    void paintEvent(QPaintEvent*) override {
        ++paints;
        QPainter(this).fillRect(rect(), QColor(255, 255, 255, 128));
    }
};

bool near(QRgb px, QColor want, int tolerance = 3) {
    return std::abs(qRed(px) - want.red()) <= tolerance &&
           std::abs(qGreen(px) - want.green()) <= tolerance &&
           std::abs(qBlue(px) - want.blue()) <= tolerance;
}

struct Rig {
    QWidget window;
    ClearFrame* frame = new ClearFrame;
    Veil* veil = nullptr;

    Rig() {
        frame->setParent(&window);
        veil = new Veil(&window);
        window.resize(400, 300);
        frame->setGeometry(0, 0, 400, 300);
        veil->setGeometry(100, 100, 100, 50);
        veil->raise();
        window.show();
    }

    bool shown() {
        return QTest::qWaitForWindowExposed(&window, 10'000) &&
               QTest::qWaitFor([&] { return frame->frames > 0; }, 20'000);
    }
};

TEST(GlFrame, TheScreenShowsTheFrameWithTranslucentWidgetsOverIt) {
    Rig rig;
    ASSERT_TRUE(rig.shown());
    if (!rig.frame->isValid()) GTEST_SKIP() << "no OpenGL here";
    rig.frame->colour = QColor(200, 40, 40);
    const int before = rig.frame->frames;
    rig.frame->update();
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.frame->frames > before; }, 10'000));
    QTest::qWait(50);

    const QColor veiled((200 + 255) / 2, (40 + 255) / 2, (40 + 255) / 2);
    // What the window system holds, and what a grab of the window makes.
    const QImage screen =
        rig.window.screen()->grabWindow(rig.window.winId()).toImage().convertToFormat(
            QImage::Format_RGB32);
    const QImage grabbed = rig.window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    for (const QImage& img : {screen, grabbed}) {
        ASSERT_GE(img.width(), 400);
        EXPECT_TRUE(near(img.pixel(20, 20), rig.frame->colour)) << std::hex << img.pixel(20, 20);
        EXPECT_TRUE(near(img.pixel(150, 125), veiled)) << std::hex << img.pixel(150, 125);
        EXPECT_TRUE(near(img.pixel(390, 290), rig.frame->colour));
    }
}

TEST(GlFrame, OnlyAskedForFramesAreDrawnAndEachReportsItsSwap) {
    Rig rig;
    ASSERT_TRUE(rig.shown());
    if (!rig.frame->isValid()) GTEST_SKIP() << "no OpenGL here";
    QSignalSpy swaps(rig.frame, &GlFrameWidget::frameSwapped);
    QTest::qWait(50);
    const int frames = rig.frame->frames;
    swaps.clear();

    // The window repaints the widget's pixels under a changed label, and for
    // a grab: the frame drawn last serves.
    for (int i = 0; i < 5; ++i) {
        rig.veil->update();
        QTest::qWait(20);
    }
    static_cast<QWidget*>(rig.frame)->update();
    QTest::qWait(20);
    (void)rig.window.grab();
    EXPECT_GE(rig.veil->paints, 5);
    EXPECT_EQ(rig.frame->frames, frames);
    EXPECT_EQ(swaps.count(), 0);

    // Asked for: one frame, and its swap after the window got it.
    rig.frame->update();
    rig.frame->update();
    ASSERT_TRUE(swaps.wait(10'000));
    EXPECT_EQ(rig.frame->frames, frames + 1);
    QTest::qWait(50);
    EXPECT_EQ(swaps.count(), 1);
}

TEST(GlFrame, ANewSizeDrawsAFrameOfThatSize) {
    Rig rig;
    ASSERT_TRUE(rig.shown());
    if (!rig.frame->isValid()) GTEST_SKIP() << "no OpenGL here";
    const int frames = rig.frame->frames;
    rig.frame->resize(260, 180);
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.frame->frames > frames; }, 10'000));
    const QImage img = rig.frame->grabFramebuffer();
    const qreal dpr = rig.frame->devicePixelRatioF();
    EXPECT_EQ(img.size(), QSize(qRound(260 * dpr), qRound(180 * dpr)));
    EXPECT_TRUE(near(img.pixel(img.width() - 1, img.height() - 1), rig.frame->colour));
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora
