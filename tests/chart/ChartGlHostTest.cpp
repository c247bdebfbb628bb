// The view as the pane's host of the renderer: what each input change does
// to the renderer and whether it asks for a frame.

#include "ChartGlTestSupport.h"

#include <limits>

namespace velmora::gltest {
namespace {
namespace VELMORA_UNITY_ID {

// Sets the two fields these tests read; the rest of the row stays as StrikeRow starts out.
StrikeRow row(double strike, double gex) {
    StrikeRow s;
    s.strike = strike;
    s.callGex = gex;
    return s;
}

class ChartGlHost : public ChartGlFixture {
protected:
    // Kept across calls, so a test changes one field and hands the whole set over again: a
    // reaction can then come only from that field.
    ChartView::Inputs in;

    void SetUp() override {
        open(0, {1000, 600});
        ASSERT_NE(view->renderer(), nullptr);
        in.candles = bars(100, 500);
        in.strikes = {row(500, 1e8), row(505, -5e7)};
        in.etfRatio = 2;
        PriceLevel l;
        l.price = 510;
        in.levels = {l};
        push(in);
    }

    // Applies the inputs; true when a redraw was asked for.
    bool apply() {
        // Compared as a count because SetUp and earlier calls may already have asked for redraws.
        // Several requests from one apply still give a plain true.
        const auto before = view->redrawRequests();
        view->applyInputs(in);
        return view->redrawRequests() > before;
    }

    // Draws what SetUp or an earlier step left pending. Without it a dirty flag from the first
    // push could fail a test that expects none, or satisfy one that expects its own change to set
    // it.
    void settle() {
        drawn();  // clears the dirty flags
        ASSERT_FALSE(r().markersDirty);
        ASSERT_FALSE(r().wallsDirty);
        ASSERT_FALSE(r().staticDirty);
    }
};

TEST_F(ChartGlHost, UnchangedInputsAskForNothing) {
    settle();
    EXPECT_FALSE(apply());
    // The copy has its own storage, so a comparison by address would report a change here.
    in.levels = std::vector<PriceLevel>(in.levels);  // a new list, equal content
    EXPECT_FALSE(apply());
    EXPECT_FALSE(r().wallsDirty);
}

TEST_F(ChartGlHost, RatioThatIsNotAFiniteNonZeroNumberChangesNothing) {
    settle();
    // NaN needs its own case: it compares unequal to everything, so it passes both a test against
    // zero and a test for a changed value.
    for (double ratio : {0.0, -0.0, std::numeric_limits<double>::quiet_NaN(),
                         std::numeric_limits<double>::infinity()}) {
        in.etfRatio = ratio;
        EXPECT_FALSE(apply()) << ratio;
        EXPECT_EQ(r().etfRatio, 2) << ratio;
        EXPECT_FALSE(r().markersDirty) << ratio;
    }
    // A negative ratio counts as valid: the rule is finite and not zero, not positive.
    in.etfRatio = -2;
    EXPECT_TRUE(apply());
    EXPECT_EQ(r().etfRatio, -2);
    EXPECT_TRUE(r().markersDirty);
}

TEST_F(ChartGlHost, StrikesAloneDoNotMarkTheMarkers) {
    settle();
    in.strikes.push_back(row(510, 3e7));
    EXPECT_TRUE(apply());
    EXPECT_EQ(r().strikes.size(), 3u);
    EXPECT_FALSE(r().markersDirty);
}

TEST_F(ChartGlHost, FlipStrikeChanges) {
    settle();
    in.flipStrike = 500;
    EXPECT_TRUE(apply()) << "absent to present";
    in.flipStrike = 505;
    EXPECT_TRUE(apply()) << "between two values";
    EXPECT_FALSE(apply()) << "unchanged";
    in.flipStrike.reset();
    EXPECT_TRUE(apply()) << "present to absent";
    EXPECT_FALSE(apply()) << "staying absent";
}

TEST_F(ChartGlHost, ChangedLevelsMarkTheWalls) {
    settle();
    // The list keeps its length of one, so the change from 510 to 520 shows only in the content.
    in.levels[0].price = 520;
    EXPECT_TRUE(apply());
    EXPECT_TRUE(r().wallsDirty);
}

TEST_F(ChartGlHost, MarkerGenerationRebuildsMarkersWithEqualEnds) {
    BubblePt a;
    a.minuteTs = in.candles[50].time;
    a.strike = 250;
    a.dom = 0.5;
    BubblePt b = a;
    b.minuteTs = in.candles[90].time;
    in.bubblePts = {a, b};
    in.markersGeneration = 1;
    ASSERT_TRUE(apply());
    settle();
    // The first bubble moves; the length and the last bubble stay.
    in.bubblePts[0].strike = 251;
    EXPECT_FALSE(apply()) << "same generation: the renderer's own test sees no change";
    // The moved bubble is already in the inputs; the new number alone makes the renderer take the
    // list over.
    in.markersGeneration = 2;
    EXPECT_TRUE(apply());
    EXPECT_TRUE(r().markersDirty);
    EXPECT_EQ(r().bubblePts[0].strike, 251);
}

TEST_F(ChartGlHost, CandleGenerationRebuildsAListWithTheSameEnds) {
    // Generation 1 is applied and drawn first, so the edit below meets a renderer that already
    // knows this number.
    in.candlesGeneration = 1;
    apply();
    settle();
    // Bar 10 of 100 lies inside the list: its length and its first and last bars stay equal.
    in.candles[10].high = 600;
    EXPECT_FALSE(apply()) << "same generation";
    in.candlesGeneration = 2;
    EXPECT_TRUE(apply());
    EXPECT_TRUE(r().staticDirty);
    EXPECT_EQ(r().candles[10].high, 600);
}

TEST_F(ChartGlHost, SimRootIsWrittenOnEveryUpdate) {
    in.simRoot = QStringLiteral("NQ");
    apply();
    EXPECT_EQ(view->simRoot(), QStringLiteral("NQ"));
    // An empty root has to overwrite NQ; skipping empty values would leave the old root on the
    // view.
    in.simRoot.clear();
    apply();
    EXPECT_TRUE(view->simRoot().isEmpty());
}

// Builds its own view because the callback must be set before the first show. The view gets
// pointers to perf and engine, so both are declared before it and are destroyed after it.
TEST(ChartGlHostReady, RendererReadyOnceWhenItCanDraw) {
    Perf perf{Perf::Options{{}, [](const QString&) {}, false, false}};
    QTemporaryDir dir;
    SimEngine::Environment env;
    env.folder = dir.path();
    SimEngine engine(env);
    ChartView::Options o;
    o.perf = &perf;
    o.engine = &engine;
    ChartView view(o);
    int ready = 0;
    ChartRenderer* got = nullptr;
    view.onRendererReady = [&](ChartRenderer* r) {
        ++ready;
        got = r;
    };
    // Data may arrive before the first show.
    ChartView::Inputs in;
    in.candles = bars(50, 100);
    view.applyInputs(in);
    view.resize(900, 550);
    view.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.framesDrawn() > 0; }, 20'000));
    EXPECT_EQ(ready, 1);
    EXPECT_EQ(got, view.renderer());
    EXPECT_EQ(view.renderer()->candles.size(), 50u);
    // Showing the view a second time must not announce the renderer again; the wait lets a late
    // call arrive before the count is read.
    view.hide();
    view.show();
    QTest::qWait(50);
    EXPECT_EQ(ready, 1);
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora::gltest
