#pragma once

// A chart view in a real window (Xvfb, Mesa's software GL), with its own
// performance counters and a simulator engine in a throw-away folder.

#include "chart/ChartView.h"
#include "chart/Perf.h"
#include "sim/SimEngine.h"
#include "support/PriceFeeds.h"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>

namespace velmora::gltest {

inline std::vector<Candle> bars(std::size_t n, double price) {
    std::vector<Candle> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = Candle{
            1'700'000'040 + static_cast<std::int64_t>(60 * i), price, price, price, price, 0};
    }
    return out;
}

// `n` bars around 100 that rise and fall gently, as a quiet market's do.
inline std::vector<Candle> wavyBars(std::size_t n) {
    std::vector<Candle> out = bars(n, 100);
    for (std::size_t i = 0; i < out.size(); ++i) {
        Candle& c = out[i];
        c.open = 100 + 3 * std::sin(double(i) / 7);
        c.close = c.open + 0.5 * std::cos(double(i) / 3);
        c.high = std::max(c.open, c.close) + 0.3;
        c.low = std::min(c.open, c.close) - 0.3;
    }
    return out;
}

// A trade at `close` on the newest bar, pushed to the view as the pane does.
inline void tradeOn(ChartView& view, ChartView::Inputs& in, double close) {
    Candle& bar = in.candles.back();
    bar.close = close;
    bar.high = std::max(bar.high, close);
    bar.low = std::min(bar.low, close);
    view.applyInputs(in);
}

inline double steadyNow() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

inline bool near(QRgb px, int r, int g, int b, int tolerance = 3) {
    return std::abs(qRed(px) - r) <= tolerance && std::abs(qGreen(px) - g) <= tolerance &&
           std::abs(qBlue(px) - b) <= tolerance;
}

// The clear colour 0.04 in 8 bits.
constexpr int kBg = 10;

inline bool isBackground(QRgb px) {
    return near(px, kBg, kBg, kBg, 2);
}

class ChartGlFixture : public ::testing::Test {
protected:
    QTemporaryDir dir;
    Perf perf{Perf::Options{{}, [](const QString&) {}, false, false}};
    std::unique_ptr<SimEngine> engine;
    // Live panes of every root, as the program's charts give them.
    std::unique_ptr<test::PriceFeeds> feeds;
    bool marketOpen = true;
    int marketClosedCalls = 0;
    std::unique_ptr<ChartView> view;
    // Runs on the new view before it is shown (callbacks that must be
    // connected before the first frame).
    std::function<void(ChartView&)> beforeShow;

    void TearDown() override {
        view.reset();
        engine.reset();
    }

    // Opens a window of the given size and waits for its first frame (or,
    // when told not to, only for the window).
    void open(int samples = 0, QSize size = {1000, 600}, const char* shader = nullptr,
              bool waitForFrame = true) {
        SimEngine::Environment env;
        env.folder = dir.path() + QStringLiteral("/app");
        env.futuresMarketOpen = [this](std::int64_t) { return marketOpen; };
        engine = std::make_unique<SimEngine>(env);
        feeds = std::make_unique<test::PriceFeeds>(*engine);
        engine->setSaveDelayMs(60'000);
        ChartView::Options o;
        o.samples = samples;
        o.perf = &perf;
        o.engine = engine.get();
        o.shaderSource = shader;
        view = std::make_unique<ChartView>(o);
        view->onMarketClosedOrder = [this] { ++marketClosedCalls; };
        if (beforeShow) beforeShow(*view);
        view->resize(size);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get(), 10'000));
        if (!waitForFrame) return;
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return view->framesDrawn() > 0 || !view->renderer(); }, 20'000));
    }

    ChartRenderer& r() { return *view->renderer(); }

    // Pushes candles (and the rest of the inputs) and draws one frame so the
    // renderer knows the view's width.
    void push(ChartView::Inputs in) {
        view->applyInputs(in);
        drawn();
    }

    // Waits for a frame drawn after now.
    void drawn() {
        const auto before = view->framesDrawn();
        view->update();
        ASSERT_TRUE(QTest::qWaitFor([&] { return view->framesDrawn() > before; }, 20'000));
    }

    QImage grab() { return view->grabFramebuffer().convertToFormat(QImage::Format_ARGB32); }

    void mouse(QEvent::Type type, QPointF pos, Qt::MouseButton button, Qt::MouseButtons buttons,
               Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QMouseEvent e(type, pos, view->mapToGlobal(pos), button, buttons, mods);
        QApplication::sendEvent(view.get(), &e);
    }

    void drag(QPointF from, QPointF to) {
        mouse(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        mouse(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
        mouse(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
    }

    void wheel(QPoint pixelDelta, QPoint angleDelta, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        const QPointF pos(300, 200);
        QWheelEvent e(pos, view->mapToGlobal(pos), pixelDelta, angleDelta, Qt::NoButton, mods,
                      Qt::NoScrollPhase, false);
        QApplication::sendEvent(view.get(), &e);
    }
};

}  // namespace velmora::gltest
