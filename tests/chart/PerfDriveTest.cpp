// The synthetic drag and the benchmark timeline under a hand-moved clock: the
// environment they read, the motion of every tick, when the measuring window
// opens and the run ends, and that neither starts twice.

#include "chart/BenchFlags.h"
#include "chart/PerfDrive.h"

#include "ChartTestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace velmora {
namespace {
namespace VELMORA_UNITY_ID {

using Env = std::map<std::string, QByteArray>;

// The map is held by shared pointer, so a test can change a variable after the driver was built
// and the next lookup sees it. A name not in the map gives nullopt, a name with an empty value an
// empty array; the two must stay apart, because the flags go by presence.
BenchFlags::EnvLookup lookup(const std::shared_ptr<Env>& env) {
    return [env](const char* name) -> std::optional<QByteArray> {
        const auto it = env->find(name);
        if (it == env->end()) return std::nullopt;
        return it->second;
    };
}

// Timers on a clock the test moves: events fire in time order, each at its
// own time.
class FakeTimers : public DriveTimers {
public:
    double now = 0;
    int repeatsMade = 0;

    // The entry is keyed by the address of the ticket handed to the caller and lives until that
    // ticket is destroyed. The interval must be above zero, or advanceTo would find the same entry
    // due forever.
    std::unique_ptr<Ticket> repeat(double first, double interval,
                                   std::function<void()> fn) override {
        ++repeatsMade;
        auto ticket = std::make_unique<FakeTicket>(this);
        Repeating r{ticket.get(), now + first, interval, std::move(fn)};
        repeating_.push_back(std::move(r));
        return ticket;
    }

    void after(double delay, std::function<void()> fn) override {
        once_.push_back({now + delay, std::move(fn)});
    }

    // Each pass runs the earliest event due by t, then searches afresh, since the callback may
    // have added or removed events. During a callback now is that event's own time, so chained
    // delays add up: 3 s and then 4 s end at 7, even in one jump to 20.
    void advanceTo(double t) {
        for (;;) {
            double next = t;
            int which = -1;  // -1 none; >= 0 repeating index; <= -2 once index
            for (std::size_t i = 0; i < repeating_.size(); ++i) {
                if (repeating_[i].due <= next) {
                    next = repeating_[i].due;
                    which = static_cast<int>(i);
                }
            }
            for (std::size_t i = 0; i < once_.size(); ++i) {
                // At equal times a repeating event goes before a one-shot, which must be strictly
                // earlier to displace it. Among equal one-shots the last added goes first.
                if (once_[i].first <= next && (which < 0 || once_[i].first < next)) {
                    next = once_[i].first;
                    // Index i is kept as -2 - i to stay clear of -1: one-shot 3 becomes -5, and -2
                    // - (-5) gives 3 back below.
                    which = -2 - static_cast<int>(i);
                }
            }
            if (which == -1) break;
            now = next;
            if (which >= 0) {
                Repeating& r = repeating_[static_cast<std::size_t>(which)];
                // The due time is moved on and fn is copied before the call, because the callback
                // may destroy its own ticket or add a timer, and either can leave r dangling.
                r.due += r.interval;
                auto fn = r.fn;
                fn();
            } else {
                auto fn = std::move(once_[static_cast<std::size_t>(-2 - which)].second);
                // Erased before the call, so a callback that queues another one-shot does not find
                // itself still in the list.
                once_.erase(once_.begin() + (-2 - which));
                fn();
            }
        }
        now = t;
    }

    // Moves to just after the n-th tick of a drive started at `start`.
    void toTick(double start, long long n) {
        // Due times grow by repeated addition while this is one multiplication, so the two can
        // differ in the last digits. The 1e-7 makes sure that tick n has fired, and is far too
        // short to reach the next one.
        advanceTo(start + PerfDrive::kFirstTickDelay +
                  static_cast<double>(n - 1) * PerfDrive::kTickInterval + 1e-7);
    }

private:
    class FakeTicket : public Ticket {
    public:
        explicit FakeTicket(FakeTimers* owner) : owner_(owner) {}
        // Destroying the ticket is what cancels the timer. It calls back into its owner, so
        // FakeTimers must outlive every ticket.
        ~FakeTicket() override { owner_->drop(this); }

    private:
        FakeTimers* owner_;
    };

    struct Repeating {
        Ticket* ticket;
        double due;
        double interval;
        std::function<void()> fn;
    };

    void drop(Ticket* t) {
        std::erase_if(repeating_, [t](const Repeating& r) { return r.ticket == t; });
    }

    std::vector<Repeating> repeating_;
    std::vector<std::pair<double, std::function<void()>>> once_;
};

// ---- Flags and environment ------------------------------------------------------

TEST(BenchFlags, PresenceOfTheVariablesOrTheWholeArgument) {
    struct Case {
        Env env;
        QStringList args;
        bool mode;
        bool baseline;
    };
    const QStringList prog{QStringLiteral("velmora")};
    // A variable counts by being present, so "" and "0" both turn the mode on. An argument counts
    // only as the exact string --perf-bench, so neither =1 nor a longer word does. Neither flag
    // switches the other on.
    const Case cases[] = {
        {{}, prog, false, false},
        {{{"VLM_PERF_BENCH", ""}}, prog, true, false},
        {{{"VLM_PERF_BENCH", "0"}}, prog, true, false},
        {{}, prog + QStringList{QStringLiteral("-x"), QStringLiteral("--perf-bench")}, true, false},
        {{}, prog + QStringList{QStringLiteral("--perf-bench=1")}, false, false},
        {{}, prog + QStringList{QStringLiteral("--perf-benchmark")}, false, false},
        {{{"VLM_BENCH_BASELINE", ""}}, prog, false, true},
        {{{"VLM_PERF_BENCH", "1"}, {"VLM_BENCH_BASELINE", "1"}}, prog, true, true},
    };
    for (const Case& c : cases) {
        const auto v = BenchFlags::evaluate(lookup(std::make_shared<Env>(c.env)), c.args);
        EXPECT_EQ(v.benchMode, c.mode) << c.args.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(v.benchBaseline, c.baseline);
    }
}

TEST(BenchFlags, AnEmptyVariableIsSet) {
    qputenv("VLM_TEST_BENCH_FLAG_EMPTY", QByteArray(""));
    EXPECT_EQ(BenchFlags::processEnv("VLM_TEST_BENCH_FLAG_EMPTY"), QByteArray(""));
    qunsetenv("VLM_TEST_BENCH_FLAG_EMPTY");
    EXPECT_EQ(BenchFlags::processEnv("VLM_TEST_BENCH_FLAG_EMPTY"), std::nullopt);
}

TEST(BenchFlags, TestOverrideReplacesAndRestores) {
    // The environment of the test run may itself set these flags, so the restored values are
    // compared with what is read here and not with false.
    const BenchFlags::Values before{BenchFlags::benchMode(), BenchFlags::benchBaseline()};
    BenchFlags::overrideForTest(BenchFlags::Values{true, true});
    EXPECT_TRUE(BenchFlags::benchMode());
    EXPECT_TRUE(BenchFlags::benchBaseline());
    BenchFlags::overrideForTest(std::nullopt);
    EXPECT_EQ(BenchFlags::benchMode(), before.benchMode);
    EXPECT_EQ(BenchFlags::benchBaseline(), before.benchBaseline);
}

TEST(PerfDrive, SecondsAreOneWholeNumberOrNothing) {
    struct Case {
        std::optional<QByteArray> text;
        std::optional<double> want;
    };
    // The whole text must be a finite number that is not negative: "1e1" reads as 10 and "0" is
    // valid, while a space on either side, a trailing unit or an empty text gives nothing.
    const Case cases[] = {
        {QByteArray("2"), 2.0},  {QByteArray("0.5"), 0.5}, {QByteArray("1e1"), 10.0},
        {QByteArray("0"), 0.0},  {QByteArray(" 2"), {}},   {QByteArray("2 "), {}},
        {QByteArray("2s"), {}},  {QByteArray(""), {}},     {std::nullopt, {}},
        {QByteArray("nan"), {}}, {QByteArray("inf"), {}},  {QByteArray("-1"), {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PerfDrive::seconds(c.text), c.want)
            << (c.text ? c.text->toStdString() : std::string("(absent)"));
    }
}

TEST(PerfDrive, RequestFromModeAndEnvironment) {
    using M = PerfDrive::Mode;
    struct Case {
        bool benchMode;
        Env env;
        PerfDrive::Request want;
    };
    // Each want holds the mode, the warm-up and the window length in seconds. A missing or
    // unreadable value falls back to 6 or 10 on its own: "" with "0.25" gives 6 and 0.25. With the
    // mode Off, a warm-up of 2 is ignored.
    const Case cases[] = {
        {false, {}, {M::Off, 6, 10}},
        {false, {{"VLM_PERF_DRIVE", ""}}, {M::Drive, 6, 10}},
        {false, {{"VLM_BENCH_WARMUP", "2"}}, {M::Off, 6, 10}},
        {true, {}, {M::Bench, 6, 10}},
        {true, {{"VLM_PERF_DRIVE", "1"}}, {M::Bench, 6, 10}},
        {true, {{"VLM_BENCH_WARMUP", "2"}, {"VLM_BENCH_SECS", "5"}}, {M::Bench, 2, 5}},
        {true, {{"VLM_BENCH_WARMUP", " 2"}, {"VLM_BENCH_SECS", "5s"}}, {M::Bench, 6, 10}},
        {true, {{"VLM_BENCH_WARMUP", ""}, {"VLM_BENCH_SECS", "0.25"}}, {M::Bench, 6, 0.25}},
        // A window over the panes left alone: no drag, whatever else is set.
        {false, {{"VLM_BENCH_IDLE", ""}}, {M::Watch, 6, 10}},
        {false, {{"VLM_BENCH_IDLE", "1"}, {"VLM_BENCH_WARMUP", "10"}, {"VLM_BENCH_SECS", "60"}},
         {M::Watch, 10, 60}},
        {false, {{"VLM_BENCH_IDLE", "1"}, {"VLM_PERF_DRIVE", ""}}, {M::Watch, 6, 10}},
        // In benchmark mode the drag runs all the same.
        {true, {{"VLM_BENCH_IDLE", "1"}}, {M::Bench, 6, 10}},
    };
    for (const Case& c : cases) {
        const auto env = lookup(std::make_shared<Env>(c.env));
        EXPECT_EQ(PerfDrive::request(c.benchMode, env), c.want);
        EXPECT_EQ(PerfDrive::measuring(c.benchMode, env),
                  c.want.mode == M::Bench || c.want.mode == M::Watch);
    }
}

TEST(PerfDrive, StepsByPhase) {
    struct Case {
        long long tick;
        double height;
        PerfDrive::Step want;
    };
    // The phase is tick / 60 modulo 4: even phases pan by 0.7 bars, odd ones by -0.7, and phase 3
    // alone adds the vertical -0.6. Tick 420 gives 7, and 7 modulo 4 is 3, so it equals tick 180.
    // A height below 1 is raised to 1.
    const Case cases[] = {
        {1, 800, {0.7, false, 0, 800}},      {59, 800, {0.7, false, 0, 800}},
        {60, 800, {-0.7, false, 0, 800}},    {119, 800, {-0.7, false, 0, 800}},
        {120, 800, {0.7, false, 0, 800}},    {179, 800, {0.7, false, 0, 800}},
        {180, 800, {-0.7, true, -0.6, 800}}, {239, 800, {-0.7, true, -0.6, 800}},
        {240, 800, {0.7, false, 0, 800}},    {420, 800, {-0.7, true, -0.6, 800}},
        {180, 0.5, {-0.7, true, -0.6, 1}},   {1, 0, {0.7, false, 0, 1}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PerfDrive::step(c.tick, c.height), c.want) << "tick " << c.tick;
    }
}

// ---- Timeline -------------------------------------------------------------------

struct Rig {
    test::FakeClock clock;
    // The state is built from clock, so clock has to stay declared before it. Tick times come from
    // timers.now instead; the tests here leave clock alone.
    ChartViewState state{clock};
    std::shared_ptr<Env> env = std::make_shared<Env>();
    FakeTimers timers;
    QStringList printed;
    int begins = 0;
    int ends = 0;
    std::vector<double> beginAt, endAt;
    BenchWindow window{BenchWindow::Hooks{[this] {
                                              ++begins;
                                              beginAt.push_back(timers.now);
                                          },
                                          [this] {
                                              ++ends;
                                              endAt.push_back(timers.now);
                                          },
                                          [this](const QString& l) { printed << l; }}};
    bool benchMode = false;
    bool rendererAlive = true;
    double width = 0;  // none given

    Rig() {
        state.setCandles(test::flatBars(1000), false);
        state.firstVisible = 400;  // room to pan both ways
        state.followLive = false;
    }

    // The lambdas read rendererAlive, benchMode and env when they are called, so a test can change
    // them later; width is copied here and must be set before. The driver is given pointers to
    // timers, window and liveCalls, so all of these must outlive it.
    std::unique_ptr<PerfDriver> driver(int* liveCalls = nullptr) {
        PerfDriver::Target t;
        t.renderer = [this]() -> ChartViewState* { return rendererAlive ? &state : nullptr; };
        t.viewHeight = [] { return 800.0; };
        if (width > 0) t.viewWidth = [w = width] { return w; };
        t.beginLiveRefresh = [liveCalls](double hold) {
            EXPECT_EQ(hold, PerfDrive::kLiveHold);
            if (liveCalls) ++*liveCalls;
        };
        t.datasetSummary = [this]() -> std::optional<QString> {
            if (!rendererAlive) return std::nullopt;
            return state.benchDataSummary();
        };
        PerfDriver::Deps d;
        d.env = lookup(env);
        d.benchMode = [this] { return benchMode; };
        d.timers = &timers;
        d.window = &window;
        d.print = [this](const QString& l) { printed << l; };
        return std::make_unique<PerfDriver>(std::move(t), std::move(d));
    }
};

TEST(PerfDriver, PlainDriveTimeline) {
    Rig rig;
    (*rig.env)["VLM_PERF_DRIVE"] = "";
    int live = 0;
    auto drv = rig.driver(&live);
    drv->startDriverIfRequested();
    ASSERT_TRUE(drv->running());
    EXPECT_FALSE(drv->benchActive());
    EXPECT_EQ(rig.printed,
              QStringList{QStringLiteral("[perf] VLM_PERF_DRIVE active — synthetic 120 Hz drag")});

    rig.timers.advanceTo(2.5 - 1e-6);
    EXPECT_EQ(drv->driveTick(), 0);
    EXPECT_FALSE(rig.state.interacting);
    rig.timers.toTick(0, 1);
    EXPECT_EQ(drv->driveTick(), 1);
    EXPECT_TRUE(rig.state.interacting);
    EXPECT_EQ(live, 1);  // a plain drive always holds live refresh on
    EXPECT_NEAR(rig.state.firstVisible, 400.7, 1e-9);

    rig.timers.toTick(0, 59);
    EXPECT_EQ(drv->driveTick(), 59);
    EXPECT_NEAR(rig.state.firstVisible, 400 + 59 * 0.7, 1e-6);
    rig.timers.toTick(0, 60);  // phase 1: back the other way
    // Tick 60 takes back one step, which leaves 58 net steps: 400 + 40.6 = 440.6.
    EXPECT_NEAR(rig.state.firstVisible, 400 + 58 * 0.7, 1e-6);

    const double yMin = rig.state.yMinManual;
    const double yMax = rig.state.yMaxManual;
    rig.timers.toTick(0, 179);
    EXPECT_EQ(rig.state.yMinManual, yMin);  // no vertical pan before phase 3
    rig.timers.toTick(0, 180);
    // The vertical step is in pixels of an 800-pixel view and turns into price by its share of the
    // visible range: a range of 10 would give -0.0075. Both edges move alike, so the range and the
    // shift stay the same from tick to tick.
    const double shift = -0.6 / 800 * (yMax - yMin);
    EXPECT_NEAR(rig.state.yMinManual, yMin + shift, 1e-9);
    EXPECT_NEAR(rig.state.yMaxManual, yMax + shift, 1e-9);
    rig.timers.toTick(0, 240);  // phase 4: no vertical pan again
    // Ticks 180 to 239 make 60 vertical steps, and tick 240 adds none.
    EXPECT_NEAR(rig.state.yMinManual, yMin + 60 * shift, 1e-6);
    EXPECT_EQ(live, 240);
}

// Given the chart's width, every step is a drag by whole pixels, as near
// the asked bars as whole pixels come, and never none.
TEST(PerfDriver, StepsByWholePixelsOfTheChartsWidth) {
    struct Case {
        double width;
        double visible;
        double pixels;  // a step
    };
    // A step is 0.7 * width / visible, rounded, with 1 as the least: 0.7 * 1920 / 374 = 3.59 gives
    // 4, while 0.7 * 300 / 600 = 0.35 would round to 0 and is raised to 1.
    const Case cases[] = {
        {1400, 120, 8},  // 0.7 bars = 8.17 px
        {1920, 374, 4},  // 3.59 px
        {800, 500, 1},   // 1.12 px
        {300, 600, 1},   // 0.35 px: still one
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        Rig rig;
        rig.width = c.width;
        rig.state.visibleCount = c.visible;
        // Starting at 0 makes firstVisible the distance panned in bars, which width / visible
        // turns into pixels below.
        rig.state.firstVisible = 0;
        (*rig.env)["VLM_PERF_DRIVE"] = "";
        auto drv = rig.driver();
        drv->startDriverIfRequested();
        // Visits ticks 1, 30 and 59, all in phase 0. From tick 60 the pan turns back, and the
        // total is no longer tick * pixels.
        for (int tick = 1; tick <= 59; tick += 29) {
            rig.timers.toTick(0, tick);
            EXPECT_NEAR(rig.state.firstVisible * c.width / c.visible, tick * c.pixels, 1e-6);
        }
    }
}

TEST(PerfDriver, NoDoubleStartAndRestartAfterLeaving) {
    Rig rig;
    (*rig.env)["VLM_PERF_DRIVE"] = "1";
    auto drv = rig.driver();
    drv->startDriverIfRequested();
    drv->startDriverIfRequested();  // entering twice without leaving
    drv->startPerfDrive();
    EXPECT_EQ(rig.timers.repeatsMade, 1);
    EXPECT_EQ(rig.printed.size(), 1);
    rig.timers.toTick(0, 10);
    EXPECT_EQ(drv->driveTick(), 10);  // one tick per 8 ms, not two

    drv->stop();
    EXPECT_FALSE(drv->running());
    rig.timers.advanceTo(10);
    EXPECT_EQ(drv->driveTick(), 10);

    drv->startDriverIfRequested();  // a new entry: first tick 2.5 s later
    rig.timers.advanceTo(12.5 - 1e-6);
    EXPECT_EQ(drv->driveTick(), 10);
    rig.timers.toTick(10, 1);
    EXPECT_EQ(drv->driveTick(), 11);  // the count goes on
}

TEST(PerfDriver, NothingWithoutAskingAndNothingWithoutARenderer) {
    Rig rig;
    auto drv = rig.driver();
    drv->startDriverIfRequested();
    EXPECT_FALSE(drv->running());
    EXPECT_TRUE(rig.printed.isEmpty());

    (*rig.env)["VLM_PERF_DRIVE"] = "";
    // The environment is read at each start, so the driver that did nothing a moment ago starts
    // now without being rebuilt.
    drv->startDriverIfRequested();
    rig.rendererAlive = false;
    rig.timers.toTick(0, 5);
    EXPECT_EQ(drv->driveTick(), 0);
    EXPECT_FALSE(rig.state.interacting);
}

TEST(PerfDriver, BenchmarkTimeline) {
    Rig rig;
    rig.benchMode = true;
    (*rig.env)["VLM_BENCH_WARMUP"] = "2";
    (*rig.env)["VLM_BENCH_SECS"] = "5";
    int live = 0;
    auto drv = rig.driver(&live);
    drv->startDriverIfRequested();
    EXPECT_TRUE(drv->benchActive());

    rig.timers.advanceTo(2 - 1e-6);
    EXPECT_EQ(rig.begins, 0);
    // The warm-up of 2 s is over before the first drag tick at 2.5 s. The end is counted from the
    // opening: 2 + 5 = 7.
    rig.timers.advanceTo(2);
    EXPECT_EQ(rig.begins, 1);
    ASSERT_EQ(rig.printed.size(), 2);
    EXPECT_TRUE(rig.printed[1].startsWith(QStringLiteral("[bench] dataset: candles=1000 ")));

    rig.timers.toTick(0, 3);
    EXPECT_EQ(live, 0);  // the benchmark measures drawing on demand...
    (*rig.env)["VLM_BENCH_LIVE"] = "";
    rig.timers.toTick(0, 4);
    EXPECT_EQ(live, 1);  // ...unless asked, looked up at every tick

    rig.timers.advanceTo(7 - 1e-6);
    EXPECT_EQ(rig.ends, 0);
    rig.timers.advanceTo(7);
    EXPECT_EQ(rig.ends, 1);
}

TEST(PerfDriver, AWindowOverAPaneLeftAloneMovesNothing) {
    Rig rig;
    (*rig.env)["VLM_BENCH_IDLE"] = "";
    (*rig.env)["VLM_BENCH_WARMUP"] = "10";
    (*rig.env)["VLM_BENCH_SECS"] = "60";
    int live = 0;
    auto drv = rig.driver(&live);
    const double first = rig.state.firstVisible;
    drv->startDriverIfRequested();
    // The window is pending here, yet running() is false because no drag was started.
    // benchActive() is false as well: it stands for benchmark mode, not for measuring.
    EXPECT_FALSE(drv->running());
    EXPECT_FALSE(drv->benchActive());
    rig.timers.advanceTo(10 - 1e-6);
    EXPECT_EQ(rig.begins, 0);
    rig.timers.advanceTo(10);
    EXPECT_EQ(rig.begins, 1);
    rig.timers.advanceTo(70);
    EXPECT_EQ(rig.ends, 1);
    EXPECT_EQ(drv->driveTick(), 0);
    EXPECT_EQ(live, 0);
    EXPECT_EQ(rig.state.firstVisible, first);
    EXPECT_FALSE(rig.state.interacting);
}

TEST(PerfDriver, RendererGoneAtTheWarmUpStillOpensTheWindow) {
    Rig rig;
    rig.benchMode = true;
    (*rig.env)["VLM_BENCH_WARMUP"] = "1";
    (*rig.env)["VLM_BENCH_SECS"] = "1";
    auto drv = rig.driver();
    drv->startDriverIfRequested();
    // The renderer goes after the start but before the 1 s warm-up is over, so datasetSummary
    // gives nullopt when the window opens. Only the dataset line is left out; the window still
    // opens and closes.
    rig.rendererAlive = false;
    rig.timers.advanceTo(3);
    EXPECT_EQ(rig.begins, 1);
    EXPECT_EQ(rig.ends, 1);
    EXPECT_EQ(rig.printed.filter(QStringLiteral("[bench] dataset")).size(), 0);
}

TEST(PerfDriver, OneMeasuringWindowForTwoViews) {
    Rig rig;
    rig.benchMode = true;
    (*rig.env)["VLM_BENCH_WARMUP"] = "3";
    (*rig.env)["VLM_BENCH_SECS"] = "4";
    auto first = rig.driver();
    auto second = rig.driver();
    first->startDriverIfRequested();
    rig.timers.advanceTo(1);
    second->startDriverIfRequested();  // a second pane, a second later
    // Stopping the first driver does not take back the warm-up it began at 0, so the window runs
    // from 3 to 7. The starts made at 1 s would have given 4 and 8 had they counted.
    first->stop();
    first->startDriverIfRequested();  // and the first entering a window again
    rig.timers.advanceTo(20);
    EXPECT_EQ(rig.begins, 1);
    EXPECT_EQ(rig.ends, 1);
    EXPECT_EQ(rig.beginAt, std::vector<double>{3});
    EXPECT_EQ(rig.endAt, std::vector<double>{7});
    EXPECT_EQ(rig.printed.filter(QStringLiteral("[bench] dataset")).size(), 1);
    EXPECT_GT(second->driveTick(), 0);  // every view drives
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora
