// The overlay rebuild: which series each switch lets through, what reaches
// the renderer and in which order, and the cost that spaces rebuilds.

#include "state/StateTestSupport.h"
#include "state/model/ModelFeed.h"
#include "state/model/PaneTestSupport.h"

#include "chart/Perf.h"

#include <QSignalSpy>

#include <cmath>
#include <set>

namespace velmora::test {
namespace {
namespace VELMORA_UNITY_ID {

const QString kChart = QStringLiteral("futures:NQM6");
const QString kLevels = QStringLiteral("derived:QQQ");

// A Tuesday. The previous session's last bars (Monday afternoon) and the
// current session's from 09:30 to 10:29 New York.
std::vector<Candle> chartBars(int lastMinuteOfDay = 10 * 60 + 29, int year = 2026, int month = 12,
                              int day = 8) {
    std::vector<Candle> bars;
    for (int m = 0; m < 5; ++m) {
        const double p = 20000 + m;
        bars.push_back(bar(ny(year, month, day - 1, 15, m), p, p + 2, p - 2, p + 1, 50));
    }
    const int first = 9 * 60 + 30;
    for (int m = first; m <= lastMinuteOfDay; ++m) {
        const double p = 21000 + (m - first);
        bars.push_back(bar(ny(year, month, day, m / 60, m % 60), p, p + 3, p - 3, p + 1, 100));
    }
    return bars;
}

// The paired instrument: a falling bar every other minute.
std::vector<Candle> pairBars() {
    std::vector<Candle> bars;
    for (int m = 9 * 60 + 30; m < 10 * 60 + 30; ++m) {
        const double o = 6000 + (m % 7);
        const double c = (m % 2 == 0) ? o + 1 : o - 1;
        bars.push_back(bar(ny(2026, 12, 8, m / 60, m % 60), o, o + 2, o - 2, c, 10));
    }
    return bars;
}

// The first bar at 03:15 is the session's VIX reference.
std::vector<Candle> vixBars() {
    std::vector<Candle> bars{flat(ny(2026, 12, 8, 3, 15), 16)};
    for (int m = 9 * 60 + 30; m < 10 * 60 + 30; ++m)
        bars.push_back(flat(ny(2026, 12, 8, m / 60, m % 60), 16 + (m % 5) * 0.1));
    return bars;
}

std::map<std::int64_t, double> hfMinutes() {
    std::map<std::int64_t, double> minutes;
    for (int m = 9 * 60 + 30; m < 10 * 60 + 30; ++m)
        minutes[ny(2026, 12, 8, m / 60, m % 60)] = (m % 6 < 3 ? 1 : -1) * 4e7;
    return minutes;
}

QByteArray srJson() {
    return "{\"sessionOpenTs\":" + QByteArray::number(qint64(ny(2026, 12, 7, 18, 0))) +
           ",\"openPrice\":21000,\"up\":[{\"i\":1,\"price\":21500,\"label\":\"R1\"}],"
           "\"dn\":[{\"i\":1,\"price\":20800,\"label\":\"S1\"}]}";
}

class OverlayTest : public PaneTest {
protected:
    // A pane with a chart open and every kind of overlay data fed.
    AppModel& chartPane(std::function<double()> monotonic = {}) {
        AppModel::Environment env = paneEnv();
        env.monotonicSec = std::move(monotonic);
        AppModel& model = addModel(std::nullopt, std::move(env));
        model.openChart(kChart, kLevels);
        return model;
    }

    void feedAll(AppModel& model, const std::vector<Candle>& bars = chartBars()) {
        feed(model, model.srChannel(), srJson());
        feed(model, model.vixChannel(), candlesJson(vixBars()));
        feed(model, model.secondaryChannel() + QStringLiteral(":1m"), candlesJson(pairBars()));
        feed(model, model.hfHistoryChannel(), hfJson(hfMinutes()));
        feed(model, kChart + QStringLiteral(":1m"), candlesJson(bars));
    }

    ChartViewState renderer_;
    QObject rendererOwner_;
};

struct GateCase {
    const char* name;
    std::function<void(GexConfig&)> change;
    bool vwap, vwapNy, second, hf, vix, ema1, ema2;
};

TEST_F(OverlayTest, EachSwitchPublishesItsSeriesOrLeavesItEmpty) {
    const std::vector<GateCase> cases{
        {"defaults", [](GexConfig&) {}, true, false, true, true, true, false, false},
        {"every switch on",
         [](GexConfig& c) { c.vwapNyEnabled = c.ema1Enabled = c.ema2Enabled = true; }, true, true,
         true, true, true, true, true},
        {"every switch off",
         [](GexConfig& c) {
             c.vwapEnabled = c.vwapNyEnabled = c.showSecondary = c.hfEnabled = c.vixEnabled =
                 c.ema1Enabled = c.ema2Enabled = false;
         },
         false, false, false, false, false, false, false},
        {"only the EMAs",
         [](GexConfig& c) {
             c.vwapEnabled = c.showSecondary = c.hfEnabled = c.vixEnabled = false;
             c.ema1Enabled = c.ema2Enabled = true;
         },
         false, false, false, false, false, true, true},
        {"EMA with period 0", [](GexConfig& c) { c.ema1Enabled = true, c.ema1Period = 0; }, true,
         false, true, true, true, false, false},
    };
    AppModel& model = chartPane();
    feedAll(model);
    for (const GateCase& c : cases) {
        SCOPED_TRACE(c.name);
        GexConfig config;
        c.change(config);
        model.setConfig(config);
        ASSERT_TRUE(rebuildNow(model));
        EXPECT_EQ(!model.vwapMain().empty(), c.vwap);
        EXPECT_EQ(!model.vwapNY().empty(), c.vwapNy);
        EXPECT_EQ(!model.secondCandles().empty(), c.second);
        EXPECT_EQ(!model.hfLine().empty(), c.hf);
        EXPECT_EQ(!model.vixLine().empty(), c.vix);
        EXPECT_EQ(!model.ema1().empty(), c.ema1);
        EXPECT_EQ(!model.ema2().empty(), c.ema2);
        // The VIX spot follows the last VIX bar whatever the switch says.
        ASSERT_TRUE(model.vixSpot());
        EXPECT_DOUBLE_EQ(*model.vixSpot(), vixBars().back().close);
        // An EMA has a point on every display candle.
        if (c.ema2) {
            EXPECT_EQ(model.ema2().size(), model.displayCandles().size());
        }
    }
}

struct NyCase {
    const char* name;
    QString chart;
    int year, month, day;
    int lastMinuteOfDay;
    bool drawn;
};

TEST_F(OverlayTest, NewYorkVwapOnlyOnAFuturesChartDuringRegularHoursOfAWeekday) {
    const std::vector<NyCase> cases{
        {"weekday 10:00", kChart, 2026, 12, 8, 10 * 60, true},
        {"weekday 15:59", kChart, 2026, 12, 8, 15 * 60 + 59, true},
        {"weekday 16:00", kChart, 2026, 12, 8, 16 * 60, false},
        {"Saturday 10:00", kChart, 2026, 12, 12, 10 * 60, false},
        {"stock chart", QStringLiteral("stocks:AAPL"), 2026, 12, 8, 10 * 60, false},
    };
    for (const NyCase& c : cases) {
        SCOPED_TRACE(c.name);
        AppModel& model = chartPane();
        model.openChart(c.chart, QStringLiteral("derived:QQQ"));
        model.updateConfig([](GexConfig& config) { config.vwapNyEnabled = true; });
        feed(model, c.chart + QStringLiteral(":1m"),
             candlesJson(chartBars(c.lastMinuteOfDay, c.year, c.month, c.day)));
        ASSERT_TRUE(rebuildNow(model));
        EXPECT_EQ(!model.vwapNY().empty(), c.drawn);
        if (c.drawn) {
            // From 09:30 of that day: the bar index of the first current-session bar.
            EXPECT_EQ(model.vwapNY().front().idx, 5);
        }
        model.shutdown();
    }
}

// What a line vertex says about its style: colour and half width.
struct Style {
    Float4 color;
    float halfWidth;
};

// Vertices carry colours as bytes: the style's colour is the nearest of them.
bool near(const Rgba8& a, const Float4& b) {
    return a == Rgba8(b);
}

TEST_F(OverlayTest, GeometryGoesToTheRendererInStyleOrderWithItsWidthsAndOpacities) {
    AppModel& model = chartPane();
    model.setRendererBridge(&renderer_, &rendererOwner_);
    feedAll(model);
    model.updateConfig([](GexConfig& c) {
        c.vwapNyEnabled = c.ema1Enabled = c.ema2Enabled = true;
        c.ema1Color = QStringLiteral("#00E5FF");
        c.ema2Color = QStringLiteral("not a colour");
        c.hfLineOpacity = 50;
        c.lineOpacity = 40;
    });
    ASSERT_TRUE(rebuildNow(model));

    const std::vector<Style> styles{
        {{1.0f, 0.843f, 0.0f, 1.0f}, 1.0f},      // session VWAP
        {{1.0f, 0.902f, 0.502f, 1.0f}, 0.5f},    // New York VWAP
        {{0.353f, 0.82f, 0.749f, 1.0f}, 1.0f},   // VIX
        {{0.0f, 0.898f, 1.0f, 1.0f}, 0.75f},     // EMA 1
        {{1.0f, 1.0f, 1.0f, 1.0f}, 0.75f},       // EMA 2: an unreadable colour is white
        {{0.0f, 0.588f, 1.0f, 0.5f}, 1.0f},      // HF, positive flow
        {{1.0f, 0.314f, 0.314f, 0.5f}, 1.0f},    // HF, negative flow
        {{0.667f, 0.667f, 0.667f, 0.4f}, 0.5f},  // session and support/resistance lines
    };
    const std::vector<LineSegment>& verts = renderer_.lineVerts.verts;
    ASSERT_FALSE(verts.empty());
    std::vector<std::size_t> order;  // the style of each run of segments
    for (const LineSegment& v : verts) {
        std::size_t s = 0;
        while (s < styles.size() && !(near(v.color, styles[s].color) &&
                                      std::abs(v.halfWidth - styles[s].halfWidth) < 1e-6))
            ++s;
        ASSERT_LT(s, styles.size())
            << int(v.color.r) << ' ' << int(v.color.g) << ' ' << int(v.color.b) << ' '
            << int(v.color.a) << " half width " << v.halfWidth;
        if (s == 6) s = 5;  // both HF colours are one line
        if (order.empty() || order.back() != s) order.push_back(s);
    }
    EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 7}));

    // The paired instrument's candles: bodies, and outlines of the falling ones.
    EXPECT_GT(renderer_.second.count(), 0);
    EXPECT_GT(renderer_.secondBorder.count(), 0);
    EXPECT_EQ(renderer_.secondBorder.count() % 4, 0);  // whole outlines
}

struct LineGateCase {
    const char* name;
    bool session, open, prev, levels;
    std::set<QString> drawn;  // labels whose prices are drawn
};

TEST_F(OverlayTest, SessionAndLevelLinesFollowTheirSwitches) {
    const std::set<QString> all{QStringLiteral("Open"),      QStringLiteral("Prev Close"),
                                QStringLiteral("Prev High"), QStringLiteral("Prev Low"),
                                QStringLiteral("R1"),        QStringLiteral("S1")};
    const std::vector<LineGateCase> cases{
        {"all on", true, true, true, true, all},
        {"session off", false, true, true, true, {QStringLiteral("R1"), QStringLiteral("S1")}},
        {"open off",
         true,
         false,
         true,
         true,
         {QStringLiteral("Prev Close"), QStringLiteral("Prev High"), QStringLiteral("Prev Low"),
          QStringLiteral("R1"), QStringLiteral("S1")}},
        {"prev off",
         true,
         true,
         false,
         true,
         {QStringLiteral("Open"), QStringLiteral("R1"), QStringLiteral("S1")}},
        {"levels off",
         true,
         true,
         true,
         false,
         {QStringLiteral("Open"), QStringLiteral("Prev Close"), QStringLiteral("Prev High"),
          QStringLiteral("Prev Low")}},
    };
    AppModel& model = chartPane();
    model.setRendererBridge(&renderer_, &rendererOwner_);
    feedAll(model);
    ASSERT_FALSE(model.srLines().empty());
    const Float4 grey{0.667f, 0.667f, 0.667f, 1.0f};
    for (const LineGateCase& c : cases) {
        SCOPED_TRACE(c.name);
        GexConfig config;
        config.vwapEnabled = config.showSecondary = config.hfEnabled = config.vixEnabled = false;
        config.sessionEnabled = c.session;
        config.showOpen = c.open;
        config.showPrev = c.prev;
        config.levelsEnabled = c.levels;
        model.setConfig(config);
        ASSERT_TRUE(rebuildNow(model));
        std::set<double> drawnPrices;
        for (const LineSegment& v : renderer_.lineVerts.verts) {
            ASSERT_TRUE(near(v.color, grey));
            drawnPrices.insert(double(v.p.y));
            drawnPrices.insert(double(v.q.y));
        }
        std::set<double> expected;
        for (const OverlayLine& line : model.srLines())
            if (c.drawn.count(line.label) != 0) expected.insert(double(float(line.price)));
        EXPECT_EQ(drawnPrices, expected);
    }
}

TEST_F(OverlayTest, FewerThanTwoBarsEmptiesEverySeriesButKeepsTheVixSpot) {
    AppModel& model = chartPane();
    model.setRendererBridge(&renderer_, &rendererOwner_);
    feedAll(model);
    ASSERT_TRUE(rebuildNow(model));
    ASSERT_FALSE(renderer_.lineVerts.verts.empty());
    ASSERT_FALSE(model.vwapMain().empty());
    const std::uint64_t generation = renderer_.lineVerts.generation;

    // A fresh chart of the same channels with a single bar.
    model.openChart(kChart, kLevels);
    feed(model, model.vixChannel(), candlesJson(vixBars()));
    feed(model, model.hfHistoryChannel(), hfJson(hfMinutes()));
    feed(model, kChart + QStringLiteral(":1m"), candlesJson({flat(ny(2026, 12, 8, 10, 0), 21000)}));
    ASSERT_TRUE(rebuildNow(model));
    EXPECT_EQ(model.displayCandles().size(), 1u);
    EXPECT_TRUE(model.vwapMain().empty());
    EXPECT_TRUE(model.hfLine().empty());
    EXPECT_TRUE(model.vixLine().empty());
    ASSERT_TRUE(model.vixSpot());
    EXPECT_GT(renderer_.lineVerts.generation, generation);
    EXPECT_TRUE(renderer_.lineVerts.verts.empty());
    EXPECT_TRUE(renderer_.second.verts.empty());
    EXPECT_TRUE(renderer_.secondBorder.verts.empty());
}

TEST_F(OverlayTest, WithoutARendererTheRebuildStillPublishesAndMeasures) {
    AppModel& model = chartPane();
    QSignalSpy published(&model, &AppModel::overlaysChanged);
    feedAll(model);
    published.clear();
    ASSERT_TRUE(rebuildNow(model));
    EXPECT_EQ(published.count(), 1);  // all series of one rebuild, one notification
    EXPECT_FALSE(model.vwapMain().empty());
    EXPECT_GT(model.overlayCostEMA(), 0);

    // A renderer linked later gets the next rebuild's geometry; one whose
    // owner is gone gets nothing.
    {
        QObject owner;
        model.setRendererBridge(&renderer_, &owner);
        ASSERT_TRUE(rebuildNow(model));
        EXPECT_FALSE(renderer_.lineVerts.verts.empty());
    }
    const std::uint64_t generation = renderer_.lineVerts.generation;
    ASSERT_TRUE(rebuildNow(model));
    EXPECT_EQ(renderer_.lineVerts.generation, generation);
}

// Asked twice within the throttle's interval, the model keeps a trailing
// rebuild; a rebuild that then runs at once sees all it was for, and
// nothing more is rebuilt or published after it.
TEST_F(OverlayTest, ARebuildThatRanAtOnceLeavesNoTrailingRebuildBehind) {
    double now = 0;
    AppModel& model = chartPane([&] { return now; });
    feedAll(model);
    now += 10;
    model.scheduleOverlays();
    const int first = model.overlayRebuildCount();
    model.scheduleOverlays();  // within the interval: waits as a trailing rebuild
    EXPECT_EQ(model.overlayRebuildCount(), first);

    QSignalSpy published(&model, &AppModel::overlaysChanged);
    now += 10;
    model.scheduleOverlays();
    EXPECT_EQ(model.overlayRebuildCount(), first + 1);
    QTest::qWait(100);  // well past the trailing rebuild's timer
    EXPECT_EQ(model.overlayRebuildCount(), first + 1);
    EXPECT_EQ(published.count(), 1);
}

TEST_F(OverlayTest, CostAverageStartsAtTheFirstCostThenMovesAFifthOfTheWay) {
    // A monotonic clock that moves `step` on each reading; a rebuild reads it
    // twice, so its measured cost is one step.
    double base = 0;
    double step = 0;
    int readings = 0;
    AppModel& model = chartPane([&] { return base + step * ++readings; });
    feedAll(model);
    const auto rebuildWithCost = [&](double cost) {
        base += 10;  // long enough since the last rebuild: the throttle runs it at once
        step = cost;
        readings = 0;
        const int before = model.overlayRebuildCount();
        model.scheduleOverlays();
        return model.overlayRebuildCount() == before + 1;
    };
    // The rebuilds of the data feed cost nothing on this clock.
    ASSERT_EQ(model.overlayCostEMA(), 0);
    // Each cost reaches the performance counters, in milliseconds.
    const auto reportedMax = [] {
        const Perf::BenchFigures figures = Perf::shared().benchFigures();
        for (const auto& [name, stats] : figures.timings)
            if (name == QLatin1String("OverlayRebuild")) return stats.max;
        return -1.0;
    };
    Perf::shared().benchBegin();
    ASSERT_TRUE(rebuildWithCost(0.004));
    EXPECT_NEAR(model.overlayCostEMA(), 0.004, 1e-12);
    EXPECT_NEAR(reportedMax(), 4, 1e-9);
    ASSERT_TRUE(rebuildWithCost(0.009));
    EXPECT_NEAR(model.overlayCostEMA(), 0.8 * 0.004 + 0.2 * 0.009, 1e-12);
    EXPECT_NEAR(reportedMax(), 9, 1e-9);
}

TEST_F(OverlayTest, RebuildsStayFourTimesTheirAverageCostApart) {
    // The clock moves `step` on each reading: a rebuild reads it twice, so
    // with a step of 0.25 s each rebuild costs 0.25 s.
    double base = 16;
    double step = 0;
    int readings = 0;
    std::vector<int> trailingDelays;
    AppModel::Environment env = paneEnv();
    env.monotonicSec = [&] { return base + step * ++readings; };
    env.runLater = [&](int ms, std::function<void()>) { trailingDelays.push_back(ms); };
    AppModel& model = addModel(std::nullopt, std::move(env));

    step = 0.25;
    model.scheduleOverlays();  // the first: at once, at 16.25, costing 0.25 s
    ASSERT_EQ(model.overlayRebuildCount(), 1);
    ASSERT_EQ(model.overlayCostEMA(), 0.25);

    // 3.5 times the cost later: too soon; the trailing one is due at 4 times.
    step = 0;
    base = 16.25 + 0.875;
    model.scheduleOverlays();
    EXPECT_EQ(model.overlayRebuildCount(), 1);
    EXPECT_EQ(trailingDelays, std::vector<int>{125});
    // 4 times the cost later: at once.
    base = 16.25 + 1.0;
    model.scheduleOverlays();
    EXPECT_EQ(model.overlayRebuildCount(), 2);
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora::test
