// How GL widgets reach the screen: the surface this run was given, the frame
// read back upright in every read mode, device pixels at a device pixel ratio
// of 2, and what the chart shows when OpenGL cannot be made or is lost.

#include "ChartGlTestSupport.h"
#include "support/SurfaceRun.h"

#include "chart/GlFrameWidget.h"
#include "chart/GlSurface.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QScreen>
#include <QSignalSpy>

namespace velmora::gltest {
namespace {
namespace VELMORA_UNITY_ID {

using velmora::test::composedRun;

// Sets an environment switch for one scope.
class EnvSwitch {
public:
    EnvSwitch(const char* name, const QByteArray& value) : name_(name) { qputenv(name, value); }
    ~EnvSwitch() { qunsetenv(name_); }
    EnvSwitch(const EnvSwitch&) = delete;
    EnvSwitch& operator=(const EnvSwitch&) = delete;

private:
    const char* name_;
};

QImage screenOf(QWidget& w) {
    return w.screen()->grabWindow(w.winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

TEST(GlSurface, SoftwareRasterisersAreToldFromHardwareDrivers) {
    const std::pair<const char*, bool> cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"softpipe", true},
        {"Software Rasterizer", true},
        {"Mesa X11 swrast", true},
        {"SwiftShader Device (Subzero)", true},
        {"", true},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0)", false},
        {"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
    };
    for (const auto& [renderer, software] : cases)
        EXPECT_EQ(GlSurface::isSoftwareRenderer(QString::fromLatin1(renderer)), software)
            << renderer;
}

// The log line says what was chosen and why, and never claims a GPU that is
// not known to be there.
TEST(GlSurface, TheLogLineIsTrueOfEveryDriver) {
    using K = GlSurface::Kind;
    struct Case {
        K kind;
        const char* why;
        const char* renderer;
        const char* want;
    };
    const Case cases[] = {
        {K::Readback, "software rasteriser \"llvmpipe (LLVM 15.0.6, 256 bits)\"",
         "llvmpipe (LLVM 15.0.6, 256 bits)",
         "[chart] surface: readback (software rasteriser \"llvmpipe (LLVM 15.0.6, 256 bits)\") - "
         "each frame read back into the window"},
        {K::Composed, "hardware driver \"NVIDIA GeForce RTX 3060/PCIe/SSE2\"",
         "NVIDIA GeForce RTX 3060/PCIe/SSE2",
         "[chart] surface: composed (hardware driver \"NVIDIA GeForce RTX 3060/PCIe/SSE2\") - "
         "the window composed on the GPU, no frame read back"},
        // Asked for by name: the driver was not probed.
        {K::Composed, "VELMORA_CHART_SURFACE=composed", "",
         "[chart] surface: composed (VELMORA_CHART_SURFACE=composed) - "
         "the window composed through OpenGL, no frame read back"},
        {K::Composed, "setting chart/surface=composed", "llvmpipe (LLVM 15.0.6, 256 bits)",
         "[chart] surface: composed (setting chart/surface=composed) - "
         "the window composed by the software rasteriser, no frame read back"},
        {K::Readback, "VELMORA_CHART_SURFACE=readback", "",
         "[chart] surface: readback (VELMORA_CHART_SURFACE=readback) - "
         "each frame read back into the window"},
    };
    for (const Case& c : cases) {
        GlSurface::Choice choice;
        choice.kind = c.kind;
        choice.why = QString::fromUtf8(c.why);
        choice.renderer = QString::fromUtf8(c.renderer);
        EXPECT_EQ(GlSurface::logLine(choice), QString::fromUtf8(c.want));
    }
}

// Red in the top-left quarter only, blue elsewhere: a frame that shows a
// flip either way. `edge` (device pixels) is where the red ends.
// With `patch` set, a frame that finds the last one kept paints only that
// rectangle (device pixels, top-left origin) green and says so.
class QuarterFrame : public GlFrameWidget {
public:
    int frames = 0;
    int edge = -1;  // half the width when negative
    QRect patch;
    bool keptWhenAsked = false;

protected:
    void paintGL() override {
        QOpenGLFunctions* gl = context()->functions();
        const qreal dpr = devicePixelRatioF();
        const int w = qRound(width() * dpr), h = qRound(height() * dpr);
        ++frames;
        if (!patch.isNull()) {
            keptWhenAsked = frameKept();
            if (keptWhenAsked) {
                gl->glEnable(GL_SCISSOR_TEST);
                gl->glScissor(patch.x(), h - patch.y() - patch.height(), patch.width(),
                              patch.height());
                gl->glClearColor(0, 1, 0, 1);
                gl->glClear(GL_COLOR_BUFFER_BIT);
                gl->glDisable(GL_SCISSOR_TEST);
                setFrameDamage(patch);
                return;
            }
        }
        gl->glClearColor(0, 0, 1, 1);
        gl->glClear(GL_COLOR_BUFFER_BIT);
        gl->glEnable(GL_SCISSOR_TEST);
        gl->glScissor(0, h / 2, edge < 0 ? w / 2 : edge, h - h / 2);
        gl->glClearColor(1, 0, 0, 1);
        gl->glClear(GL_COLOR_BUFFER_BIT);
        gl->glDisable(GL_SCISSOR_TEST);
    }
};

bool red(QRgb px) { return near(px, 255, 0, 0); }
bool blue(QRgb px) { return near(px, 0, 0, 255); }
bool green(QRgb px) { return near(px, 0, 255, 0); }

struct QuarterRig {
    QWidget window;
    QuarterFrame* frame = new QuarterFrame;

    explicit QuarterRig(int edge = -1) {
        frame->edge = edge;
        frame->setParent(&window);
        window.resize(400, 300);
        frame->setGeometry(0, 0, 400, 300);
        window.show();
    }

    bool shown() {
        return QTest::qWaitForWindowExposed(&window, 10'000) &&
               QTest::qWaitFor([&] { return frame->frames > 0; }, 20'000);
    }
};

TEST(GlFrameRead, TheFrameIsUprightInEveryReadMode) {
    if (composedRun()) GTEST_SKIP() << "the composed surface reads nothing back";
    struct Case {
        const char* name;
        const char* readMode;
        const char* cpuFlip;
    } const cases[] = {
        {"read straight, turned by the driver", "direct", "0"},
        {"read straight, turned on the CPU", "direct", "1"},
        {"read through a pixel buffer", "pbo", "0"},
        {"read through a pixel buffer, CPU flip asked", "pbo", "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EnvSwitch mode("VELMORA_CHART_READBACK", c.readMode);
        EnvSwitch flip("VELMORA_CHART_CPU_FLIP", c.cpuFlip);
        QuarterRig rig;
        ASSERT_TRUE(rig.shown());
        ASSERT_TRUE(rig.frame->isValid());
        QTest::qWait(30);
        const QImage frame = rig.frame->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
        const QImage window = rig.window.grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QImage screen = screenOf(rig.window);
        for (const QImage& img : {frame, window, screen}) {
            ASSERT_GE(img.width(), 400);
            const int w = img.width(), h = img.height();
            EXPECT_TRUE(red(img.pixel(10, 10))) << std::hex << img.pixel(10, 10);
            EXPECT_TRUE(red(img.pixel(w / 2 - 10, h / 2 - 10)));
            EXPECT_TRUE(blue(img.pixel(w - 10, 10))) << std::hex << img.pixel(w - 10, 10);
            EXPECT_TRUE(blue(img.pixel(10, h - 10))) << std::hex << img.pixel(10, h - 10);
            EXPECT_TRUE(blue(img.pixel(w - 10, h - 10)));
        }
        EXPECT_EQ(rig.frame->bytesReadLastFrame(),
                  std::uint64_t(frame.width()) * std::uint64_t(frame.height()) * 4);
    }
}

TEST(GlFrameRead, AFrameThatChangedAPartReadsAndShowsOnlyThatPartUpright) {
    if (composedRun()) GTEST_SKIP() << "the composed surface reads nothing back";
    const char* const modes[][2] = {{"direct", "0"}, {"direct", "1"}, {"pbo", "0"}};
    for (const auto& [readMode, cpuFlip] : modes) {
        SCOPED_TRACE(std::string(readMode) + " flip " + cpuFlip);
        EnvSwitch mode("VELMORA_CHART_READBACK", readMode);
        EnvSwitch flip("VELMORA_CHART_CPU_FLIP", cpuFlip);
        QuarterRig rig;
        ASSERT_TRUE(rig.shown());
        ASSERT_TRUE(rig.frame->isValid());
        QTest::qWait(30);
        const qreal dpr = rig.frame->devicePixelRatioF();
        const int w = qRound(400 * dpr), h = qRound(300 * dpr);
        // Across the red quarter's lower edge and off the middle: a part read
        // upside down or from the wrong rows lands elsewhere.
        rig.frame->patch = QRect(w / 8, h / 2 - h / 10, w / 5, h / 4);
        const int frames = rig.frame->frames;
        QSignalSpy swaps(rig.frame, &GlFrameWidget::frameSwapped);
        rig.frame->update();
        ASSERT_TRUE(swaps.wait(10'000));
        EXPECT_EQ(rig.frame->frames, frames + 1);
        ASSERT_TRUE(rig.frame->keptWhenAsked);
        EXPECT_EQ(rig.frame->bytesReadLastFrame(), std::uint64_t(w / 5) * std::uint64_t(h / 4) * 4);
        QTest::qWait(30);

        const QRect in = rig.frame->patch;
        const QImage window = rig.window.grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QImage screen = screenOf(rig.window);
        for (const QImage& img : {window, screen}) {
            ASSERT_EQ(img.width(), w);
            EXPECT_TRUE(green(img.pixel(in.left() + 1, in.top() + 1))) << std::hex << img.pixel(in.left() + 1, in.top() + 1);
            EXPECT_TRUE(green(img.pixel(in.right() - 1, in.bottom() - 1)));
            EXPECT_TRUE(red(img.pixel(in.left() + 1, in.top() - 2)));
            EXPECT_TRUE(blue(img.pixel(in.left() + 1, in.bottom() + 2)));
            EXPECT_TRUE(red(img.pixel(in.right() + 2, in.top() + 1)));
            EXPECT_TRUE(red(img.pixel(10, 10)));
            EXPECT_TRUE(blue(img.pixel(w - 10, 10)));
            EXPECT_TRUE(blue(img.pixel(10, h - 10)));
        }
        // A frame that finds the framebuffer made anew draws and reads it whole.
        rig.frame->resize(380, 300);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !rig.frame->keptWhenAsked; }, 10'000));
        EXPECT_EQ(rig.frame->bytesReadLastFrame(),
                  std::uint64_t(qRound(380 * dpr)) * std::uint64_t(h) * 4);
    }
}

using ChartGlSurface = ChartGlFixture;

TEST_F(ChartGlSurface, TheChartUsesTheSurfaceThisRunWasGivenAndReadsBackOnlyThere) {
    open();
    ASSERT_NE(view->renderer(), nullptr);
    EXPECT_EQ(view->composed(), composedRun());
    // A first chart: a new frame all over.
    ChartView::Inputs in;
    in.candles = bars(50, 100);
    view->applyInputs(in);
    drawn();
    const qreal dpr = view->devicePixelRatioF();
    const auto pixels = std::uint64_t(qRound(view->width() * dpr)) *
                        std::uint64_t(qRound(view->height() * dpr));
    EXPECT_EQ(view->bytesReadLastFrame(), composedRun() ? 0 : pixels * 4);
}

// ---- Device pixel ratio 2 (runs only under QT_SCALE_FACTOR=2) ----------------

TEST(HiDpi, TheFrameIsDrawnAtDevicePixelsAndShownOneToOne) {
    // The red quarter ends at an odd device column: half a logical pixel,
    // which a frame drawn at logical size and stretched cannot show.
    QuarterRig rig(201);
    ASSERT_TRUE(rig.shown());
    ASSERT_DOUBLE_EQ(rig.frame->devicePixelRatioF(), 2.0);
    QTest::qWait(30);
    const QImage frame = rig.frame->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(frame.size(), QSize(800, 600));
    for (const QImage& img : {frame, screenOf(rig.window),
                              rig.window.grab().toImage().convertToFormat(QImage::Format_RGB32)}) {
        ASSERT_EQ(img.size(), QSize(800, 600));
        EXPECT_TRUE(red(img.pixel(200, 100))) << std::hex << img.pixel(200, 100);
        EXPECT_TRUE(blue(img.pixel(201, 100))) << std::hex << img.pixel(201, 100);
        EXPECT_TRUE(blue(img.pixel(200, 301))) << std::hex << img.pixel(200, 301);
        EXPECT_TRUE(red(img.pixel(0, 299)));
        EXPECT_TRUE(blue(img.pixel(799, 599)));
    }
}

using HiDpiChart = ChartGlFixture;

TEST_F(HiDpiChart, CandlesAreDrawnAtDevicePixelsOverTheWholeView) {
    open();
    ASSERT_NE(view->renderer(), nullptr);
    ASSERT_DOUBLE_EQ(view->devicePixelRatioF(), 2.0);
    ChartView::Inputs in;
    in.candles = bars(100, 85);
    in.candles[30] = Candle{in.candles[30].time, 100, 120, 90, 110, 0};
    in.renderConfig.candleTheme = QStringLiteral("classic");
    push(in);
    r().mirrorView(20, 50);
    r().mirrorPrice(80, 130);
    drawn();
    QTest::qWait(30);
    // Logical (200, 300) is the body's centre, (203, 190) beside the wick.
    for (const QImage& img : {grab(), screenOf(*view)}) {
        ASSERT_EQ(img.size(), QSize(2000, 1200));
        EXPECT_TRUE(near(img.pixel(400, 600), 38, 166, 154)) << std::hex << img.pixel(400, 600);
        EXPECT_TRUE(near(img.pixel(400, 380), 38, 166, 154)) << std::hex << img.pixel(400, 380);
        EXPECT_TRUE(isBackground(img.pixel(406, 380))) << std::hex << img.pixel(406, 380);
        // The wick is a line of constant device width, not a doubled one.
        int wick = 0;
        for (int x = 390; x < 410; ++x) wick += near(img.pixel(x, 380), 38, 166, 154, 60) ? 1 : 0;
        EXPECT_GE(wick, 1);
        EXPECT_LE(wick, 4);
    }
}

// ---- OpenGL failures ----------------------------------------------------------

class ChartGlFailure : public ChartGlFixture {
protected:
    void seedChart() {
        ChartView::Inputs in;
        in.candles = bars(100, 85);
        in.candles[30] = Candle{in.candles[30].time, 100, 120, 90, 110, 0};
        in.candles[40] = Candle{in.candles[40].time, 100, 120, 90, 110, 0};
        in.renderConfig.candleTheme = QStringLiteral("classic");
        view->applyInputs(in);
        r().mirrorView(20, 50);
        r().mirrorPrice(80, 130);
    }

    // Light pixels (the words) over the chart area's dark ground.
    static int lightPixels(const QImage& img) {
        int n = 0;
        for (int y = 0; y < img.height(); y += 2)
            for (int x = 0; x < img.width(); x += 2)
                if (qGray(img.pixel(x, y)) > 128) ++n;
        return n;
    }

    static bool teal(QRgb px) { return near(px, 38, 166, 154); }
};

TEST_F(ChartGlFailure, NoContextSaysSoInPlainWordsInTheChartArea) {
    EnvSwitch fault("VELMORA_GL_TEST_FAIL", "create");
    open(0, {1000, 600}, nullptr, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->failureMessage().isEmpty(); }, 20'000));
    EXPECT_TRUE(view->failureMessage().startsWith(QStringLiteral("The chart needs OpenGL 3.3 — ")))
        << qPrintable(view->failureMessage());
    EXPECT_GT(view->failureMessage().size(), 30);
    EXPECT_FALSE(view->isValid());
    // The data still arrives and input still works, but nothing is drawn.
    seedChart();
    view->update();
    QTest::qWait(100);
    EXPECT_EQ(view->framesDrawn(), 0u);
    const QImage shown = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_GT(lightPixels(shown), 50);
    EXPECT_FALSE(teal(shown.pixel(200, 300)));
    EXPECT_TRUE(view->grabFramebuffer().isNull());
}

TEST_F(ChartGlFailure, ALostContextIsMadeAgainAndTheChartDrawsOnIt) {
    EnvSwitch fault("VELMORA_GL_TEST_FAIL", "lose");
    open();
    ASSERT_NE(view->renderer(), nullptr);
    EXPECT_EQ(view->contextsMade(), 1u);
    EXPECT_EQ(view->contextsLost(), 0u);
    // The next frame finds the context lost.
    seedChart();
    const auto before = view->framesDrawn();
    view->update();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->framesDrawn() > before; }, 20'000));
    EXPECT_TRUE(view->failureMessage().isEmpty()) << qPrintable(view->failureMessage());
    EXPECT_TRUE(view->isValid());
    ASSERT_NE(view->renderer(), nullptr);
    EXPECT_NE(view->context(), nullptr);
    // One context was lost and one made in its place, once.
    EXPECT_EQ(view->contextsLost(), 1u);
    EXPECT_EQ(view->contextsMade(), 2u);
    drawn();
    QTest::qWait(30);
    // Everything the chart had on the GPU was built again in the new context.
    for (const QImage& img : {grab(), view->grab().toImage().convertToFormat(QImage::Format_RGB32)}) {
        EXPECT_TRUE(teal(img.pixel(200, 300))) << std::hex << img.pixel(200, 300);
        EXPECT_TRUE(teal(img.pixel(400, 300))) << std::hex << img.pixel(400, 300);
        EXPECT_TRUE(isBackground(img.pixel(300, 300))) << std::hex << img.pixel(300, 300);
    }
    EXPECT_EQ(view->contextsLost(), 1u);
    EXPECT_EQ(view->contextsMade(), 2u);
}

TEST_F(ChartGlFailure, AContextThatCannotBeMadeAgainShowsTheWordsNotTheLastFrame) {
    EnvSwitch fault("VELMORA_GL_TEST_FAIL", "lose-all");
    open();
    ASSERT_NE(view->renderer(), nullptr);
    // One frame with candles on screen, then the context goes for good.
    seedChart();
    view->update();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->failureMessage().isEmpty(); }, 20'000));
    EXPECT_TRUE(view->failureMessage().startsWith(QStringLiteral("The chart needs OpenGL 3.3 — ")))
        << qPrintable(view->failureMessage());
    QTest::qWait(50);
    for (const QImage& img : {view->grab().toImage().convertToFormat(QImage::Format_RGB32),
                              screenOf(*view)}) {
        EXPECT_FALSE(teal(img.pixel(200, 300))) << std::hex << img.pixel(200, 300);
        EXPECT_GT(lightPixels(img), 50);
    }
    // Later asks draw nothing and keep the words.
    const auto frames = view->framesDrawn();
    view->update();
    QTest::qWait(100);
    EXPECT_EQ(view->framesDrawn(), frames);
    EXPECT_FALSE(view->failureMessage().isEmpty());
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora::gltest
