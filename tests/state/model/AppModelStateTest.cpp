// What a pane derives and publishes: the catalogue and contract map, toasts,
// configuration changes, benchmark forcing, the GEX source and expirations.

#include "state/StateTestSupport.h"
#include "state/model/ModelFeed.h"
#include "state/model/PaneTestSupport.h"

#include "chart/ChartViewState.h"
#include "state/ConfigIO.h"

#include <QSignalSpy>

namespace velmora::test {
namespace {
namespace VELMORA_UNITY_ID {

// The catalogue text goes through the model's own parser types, so each test can state its input
// as plain JSON. The ASSERT needs a void function and leaves only this helper, so text that fails
// to parse marks the test failed while the test body runs on.
void applyCatalog(AppModel& model, std::string_view json) {
    const JsonRef doc = JsonRef::parse(json);
    ASSERT_TRUE(doc);
    model.applyCatalog(*doc);
}

// The entry gives a symbol and nothing else, so each value checked here comes from a fallback: the
// symbol stands as its own default source, and the tick of 0.25 and tick value of 5 are filled in.
TEST_F(PaneTest, CatalogueEntryWithOnlyASymbolTakesEveryDefault) {
    AppModel& model = makeModel();
    // The scale table is static and outlives each model, so an earlier test may have left an NQ
    // scale in it. The test therefore compares before with after instead of expecting no entry.
    const std::optional<double> scaleBefore =
        AppModel::hfScaleOverrides().contains(QStringLiteral("NQ"))
            ? std::optional(AppModel::hfScaleOverrides().value(QStringLiteral("NQ")))
            : std::nullopt;
    applyCatalog(model, R"({"futures":[{"sym":"NQ"}]})");
    ASSERT_EQ(model.catFutures().size(), 1u);
    const AppModel::CatalogFut& nq = model.catFutures().front();
    EXPECT_TRUE(nq.sources.isEmpty());
    EXPECT_EQ(nq.defaultSource, QStringLiteral("NQ"));
    EXPECT_FALSE(nq.pair);
    EXPECT_EQ(nq.tick, 0.25);
    EXPECT_EQ(nq.tickValue, 5.0);
    EXPECT_EQ(nq.hfScale, 1.0);
    EXPECT_FALSE(model.pairFor(QStringLiteral("NQ")));
    EXPECT_EQ(model.defaultSourceFor(QStringLiteral("NQ")), QStringLiteral("NQ"));
    // The entry lists no sources, yet the index source is still NDX, so this lookup does not
    // depend on the catalogue's own source list.
    EXPECT_EQ(model.indexSourceFor(QStringLiteral("NQ")), QStringLiteral("NDX"));
    // Nothing given: no HF scale recorded, the simulator keeps NQ's own ticks.
    const std::optional<double> scaleAfter =
        AppModel::hfScaleOverrides().contains(QStringLiteral("NQ"))
            ? std::optional(AppModel::hfScaleOverrides().value(QStringLiteral("NQ")))
            : std::nullopt;
    EXPECT_EQ(scaleAfter, scaleBefore);
    ASSERT_TRUE(SimEngine::spec(QStringLiteral("NQ")));
    EXPECT_EQ(SimEngine::spec(QStringLiteral("NQ"))->tickValue, 5.0);
    EXPECT_EQ(SimEngine::spec(QStringLiteral("NQ"))->tick, 0.25);
}

// The expected numbers are what holds after this case and all those before it, because the
// simulator's specs and the scale table carry over from one case to the next.
struct CatalogueValueCase {
    const char* json;
    double tick;       // what the simulator ends with for XX
    double tickValue;
    // The loop dereferences this without a check, so each case has to give a value.
    std::optional<double> hfScale;
};

TEST_F(PaneTest, CatalogueNumbersAreUsedOnlyWhenFiniteAndPositive) {
    // The first case takes numbers written as strings. Zero and negative values in the second, and
    // infinity, "nan" and "x" in the third, leave 0.5, 12.5 and 3e-6 standing. In the last, the
    // later XX entry replaces the earlier one whole: its tick of 0.2 is used, and as it has no
    // tick value the old 12.5 stays, not the first entry's 1.
    const std::vector<CatalogueValueCase> cases{
        {R"({"futures":[{"sym":"XX","tick":"0.5","tickValue":12.5,"hfScale":"3e-6"}]})", 0.5, 12.5,
         3e-6},
        {R"({"futures":[{"sym":"XX","tick":0,"tickValue":-1,"hfScale":0}]})", 0.5, 12.5, 3e-6},
        {R"({"futures":[{"sym":"XX","tick":"1e999","tickValue":"nan","hfScale":"x"}]})", 0.5,
         12.5, 3e-6},
        {R"({"futures":[{"sym":"XX","tick":0.1,"tickValue":1},{"sym":"XX","tick":0.2}]})", 0.2,
         12.5, 3e-6},
    };
    // One model takes all the cases in order. Reordering them, or making a new first case out of a
    // rejected one, would change what the expected values mean.
    AppModel& model = makeModel();
    for (const CatalogueValueCase& c : cases) {
        SCOPED_TRACE(c.json);
        applyCatalog(model, c.json);
        ASSERT_TRUE(SimEngine::spec(QStringLiteral("XX")));
        EXPECT_EQ(SimEngine::spec(QStringLiteral("XX"))->tick, c.tick);
        EXPECT_EQ(SimEngine::spec(QStringLiteral("XX"))->tickValue, c.tickValue);
        EXPECT_EQ(AppModel::hfScaleOverrides().value(QStringLiteral("XX")), *c.hfScale);
    }
}

TEST_F(PaneTest, CataloguePublishesOnlyChangesAndNeverEmptiesItsLists) {
    AppModel& model = makeModel();
    QSignalSpy published(&model, &AppModel::catalogChanged);
    // The second stock object has no symbol and must be dropped without costing AAPL its place in
    // the list.
    const char* catalog =
        R"({"futures":[{"sym":"NQ","sources":["QQQ","NDX"],"pair":"ES","tick":0.25,"tickValue":5}],
            "stocks":[{"sym":"AAPL","hfScale":0.3},{"nosym":1}]})";
    applyCatalog(model, catalog);
    // The same catalogue a second time must not signal again, hence a count of one after two
    // calls.
    applyCatalog(model, catalog);
    EXPECT_EQ(published.count(), 1);
    EXPECT_EQ(model.catStocks(), QStringList{QStringLiteral("AAPL")});
    EXPECT_EQ(AppModel::hfScaleOverrides().value(QStringLiteral("AAPL")), 0.3);

    applyCatalog(model, R"({"futures":[],"stocks":[]})");
    applyCatalog(model, R"({"futures":[{"sym":"NQ"}, 3]})");  // one non-object: no futures
    // Had the list with the stray 3 been taken, NQ would have lost its sources and pair and a
    // second signal would have gone out. The unchanged count below shows that neither list was
    // touched.
    EXPECT_EQ(model.catFutures().size(), 1u);
    EXPECT_EQ(model.stockList(), QStringList{QStringLiteral("AAPL")});
    EXPECT_EQ(published.count(), 1);

    // The tick moves from 0.25 to 0.5, which is enough of a change to publish. The stocks are
    // absent here rather than empty.
    applyCatalog(model,
                 R"({"futures":[{"sym":"NQ","sources":["QQQ","NDX"],"pair":"ES","tick":0.5}]})");
    EXPECT_EQ(published.count(), 2);
    // The menu pairs the symbol with the first of its listed sources, QQQ.
    EXPECT_EQ(model.futuresList(), (std::vector<AppModel::MenuEntry>{{QStringLiteral("NQ"),
                                                                       QStringLiteral("QQQ")}}));
}

TEST_F(PaneTest, ContractQueriesPreferTheMapThenBuiltInsThenTheCatalogue) {
    AppModel& model = makeModel();
    // No contract map has arrived, so ES resolves from the built-in contracts. MNQ has no built-in
    // one and resolves to nothing until the catalogue names it, and then to the bare symbol.
    EXPECT_EQ(model.effectiveContract(QStringLiteral("ES")), QStringLiteral("ESM6"));
    EXPECT_FALSE(model.effectiveContract(QStringLiteral("MNQ")));
    applyCatalog(model, R"({"futures":[{"sym":"MNQ"}]})");
    EXPECT_EQ(model.effectiveContract(QStringLiteral("MNQ")), QStringLiteral("MNQ"));
    const std::size_t seen = subscriptions().size();
    // A symbol that resolves to no contract opens no chart and sends no subscription, yet it is
    // still stored as the last symbol.
    model.switchSymbol(QStringLiteral("ZZZ"));
    EXPECT_TRUE(model.chartChannel().isEmpty());
    EXPECT_EQ(subscriptions().size(), seen);
    EXPECT_EQ(defaults_->value(AppModel::kLastSymbolKey).toString(), QStringLiteral("ZZZ"));
}

TEST_F(PaneTest, ContractMapRollsTheChartAndItsPairOnce) {
    signInAuth();
    // The last symbol has to be stored before the model is made and connects, since it decides
    // which chart the pane opens.
    defaults_->setValue(AppModel::kLastSymbolKey, QStringLiteral("NQ"));
    AppModel& model = makeModel();
    ASSERT_TRUE(connected(model));
    ASSERT_TRUE(opened(model, QStringLiteral("futures:NQM6")));
    const std::size_t afterOpen = subscriptions().size();

    // The chart is on the named contract already, and so is its pair.
    publish(QStringLiteral("meta:contracts"), R"({"map":{"NQ":"NQM6","ES":"ESM6"}})");
    // Waiting for the map to arrive comes first. Without it, an unchanged subscription count could
    // just mean the message had not been handled yet.
    ASSERT_TRUE(waitFor([&] { return !model.contractOverrides().isEmpty(); }));
    // There is no signal for something that does not happen, so the test allows a short time in
    // which an unwanted resubscription would show.
    QTest::qWait(100);
    EXPECT_EQ(subscriptions().size(), afterOpen);

    publish(QStringLiteral("meta:contracts"), R"({"map":{"NQ":"NQH7","ES":"ESH7"}})");
    // The chart and its pair move in one subscription: the new list starts with the chart's
    // contract and also holds the pair's trades.
    const QStringList rolled = nextSubscription(afterOpen);
    ASSERT_FALSE(rolled.isEmpty());
    EXPECT_EQ(rolled.front(), QStringLiteral("futures:NQH7"));
    EXPECT_TRUE(rolled.contains(QStringLiteral("futures:ESH7:trades")));
    EXPECT_EQ(model.secondaryContract(), QStringLiteral("ESH7"));
    EXPECT_TRUE(logged(model, QStringLiteral("→ contract roll: NQ → NQH7")));

    publish(QStringLiteral("meta:contracts"), R"({"map":{"NQ":"NQH7","ES":"ESH7"}})");
    QTest::qWait(150);
    // One more than at opening: the roll cost a single subscription for both contracts, and the
    // repeated map cost none.
    EXPECT_EQ(subscriptions().size(), afterOpen + 1);

    // Only the pair's contract moves: the chart reopens with the new pair.
    publish(QStringLiteral("meta:contracts"), R"({"map":{"NQ":"NQH7","ES":"ESM7"}})");
    const QStringList pairRolled = nextSubscription(afterOpen + 1);
    EXPECT_TRUE(pairRolled.contains(QStringLiteral("futures:ESM7")));
    // The chart's own contract did not change, so it stays on NQH7 while the list around it is
    // sent again with ESM7.
    EXPECT_EQ(model.chartChannel(), QStringLiteral("futures:NQH7"));

    // An empty contract is no contract: the chart stays where it is.
    publish(QStringLiteral("meta:contracts"), R"({"map":{"NQ":"","ES":"ESM7"}})");
    ASSERT_TRUE(waitFor([&] { return !model.contractOverrides().contains(QStringLiteral("NQ")); }));
    EXPECT_EQ(model.chartChannel(), QStringLiteral("futures:NQH7"));
    // With NQ gone from the map the query falls back to the built-in NQM6, although the open chart
    // remains on NQH7. The two may differ until the next chart is opened.
    EXPECT_EQ(model.effectiveContract(QStringLiteral("NQ")), QStringLiteral("NQM6"));

    // Malformed maps are logged and change nothing.
    publish(QStringLiteral("meta:contracts"), R"({"map":{"NQ":7}})");
    // A rejected map changes no state that could be waited on, so its log line is the sign that it
    // has been handled.
    ASSERT_TRUE(waitFor([&] {
        return logged(model, QStringLiteral("meta:contracts [event] → { map }"));
    }));
    EXPECT_EQ(model.contractOverrides().value(QStringLiteral("ES")), QStringLiteral("ESM7"));
}

TEST_F(PaneTest, ContractMapNeverRollsAStockChart) {
    signInAuth();
    defaults_->setValue(AppModel::kLastSymbolKey, QStringLiteral("AAPL"));
    AppModel& model = makeModel();
    ASSERT_TRUE(opened(model, QStringLiteral("stocks:AAPL")));
    const std::size_t seen = subscriptions().size();
    // The map names a contract for the very symbol on the chart, so only the chart being a stock
    // keeps it from rolling. The NQ entry must not cause a subscription either.
    publish(QStringLiteral("meta:contracts"), R"({"map":{"AAPL":"AAPLX","NQ":"NQH7"}})");
    ASSERT_TRUE(waitFor([&] { return !model.contractOverrides().isEmpty(); }));
    QTest::qWait(100);
    EXPECT_EQ(subscriptions().size(), seen);
}

TEST_F(PaneTest, NewerToastReplacesTheOlderAndKeepsItsOwnTime) {
    AppModel& model = makeModel();
    // In real time, the first toast would end at 2.5 s. The second is raised at 1 s and ends at
    // 3.5 s, so the check at 2.8 s falls between the two: the first timer has fired and must not
    // have cleared the newer toast.
    model.flashToast(QStringLiteral("Sync"), QStringLiteral("On"));
    QTest::qWait(1000);
    model.flashToast(QStringLiteral("ES"));
    // The whole message is replaced. The second toast has no detail text, and "On" from the first
    // must not linger.
    EXPECT_EQ(model.toast(), (AppModel::ToastMsg{QStringLiteral("ES"), std::nullopt}));
    QTest::qWait(1800);  // past the first toast's 2.5 s
    EXPECT_TRUE(model.toast().has_value());
    EXPECT_TRUE(waitFor([&] { return !model.toast().has_value(); }));

    model.flashMarketClosedNotice();
    EXPECT_TRUE(model.marketClosedNotice());
    EXPECT_TRUE(waitFor([&] { return !model.marketClosedNotice(); }));
}

TEST_F(PaneTest, ConfigurationChangesAreStoredAndReachTheSimulator) {
    AppModel& model = makeModel();
    QSignalSpy changed(&model, &AppModel::configChanged);
    // Setting an equal configuration neither signals nor writes, so a fresh store stays without
    // the key.
    model.setConfig(model.config());
    EXPECT_EQ(changed.count(), 0);
    EXPECT_FALSE(defaults_->contains(QStringLiteral("gex-config")));

    model.updateConfig([](GexConfig& c) { c.simCommission = 4.25; });
    EXPECT_EQ(changed.count(), 1);
    // One update has to arrive in three places: the signal, the running simulator and the stored
    // settings.
    EXPECT_EQ(sim_->commission(), 4.25);
    EXPECT_EQ(ConfigIO::load(*defaults_).simCommission, 4.25);

    model.updateConfig([](GexConfig& c) { c.hfPressure = true; });
    EXPECT_FALSE(model.hfpTimerActive());  // signed out: no sampling
}

TEST_F(PaneTest, VixModeChangeReopensTheChartAndStillSwitchesHfPressure) {
    signInAuth();
    AppModel& model = makeModel();
    // No last symbol is stored in this test, and the chart that opens is futures:NQU6, where the
    // tests that store NQ get futures:NQM6.
    ASSERT_TRUE(opened(model, QStringLiteral("futures:NQU6")));
    const std::size_t seen = subscriptions().size();
    // Both fields change in one update. The VIX mode makes the chart reopen, and that path must
    // not skip the HF pressure switch that came along with it.
    model.updateConfig([](GexConfig& c) {
        c.vixMode = QStringLiteral("1d");
        c.hfPressure = true;
    });
    const QStringList reopened = nextSubscription(seen);
    EXPECT_TRUE(reopened.contains(QStringLiteral("indices:I:VIX1D:1m")));
    EXPECT_TRUE(model.hfpTimerActive());
    model.updateConfig([](GexConfig& c) { c.hfPressure = false; });
    EXPECT_FALSE(model.hfpTimerActive());
}

TEST_F(PaneTest, BenchmarkModeForcesEveryOverlayWithoutStoringIt) {
    GexConfig stored;
    stored.gexEnabled = false;
    stored.oscNet = false;
    stored.ema1Enabled = false;
    stored.gexLabels = false;
    ConfigIO::save(stored, *defaults_);
    // The override has to be in place before the models are made, as they take the forced switches
    // into their configuration at that point.
    BenchFlags::overrideForTest(BenchFlags::Values{true, false});
    AppModel& model = makeModel();
    // A second pane is made from the same store to show that the forcing applies to later panes as
    // well as the first.
    AppModel& later = makeModel();
    // Cleared before the checks, so that a failing one cannot leave benchmark mode on for other
    // tests. The models keep the configuration they already have.
    BenchFlags::overrideForTest(std::nullopt);
    ConfigIO::suppressSave = false;  // for the tests after this one

    for (const AppModel* m : {&model, &later}) {
        EXPECT_TRUE(m->config().gexEnabled);
        EXPECT_TRUE(m->config().oscNet);
        EXPECT_TRUE(m->config().ema1Enabled);
        EXPECT_FALSE(m->config().gexLabels);  // not one of the forced switches
    }
    // The forced switches live only in the panes: what is stored still equals what was saved at
    // the start.
    EXPECT_EQ(ConfigIO::load(*defaults_), stored);
}

TEST_F(PaneTest, GexSourceCyclesAndResubscribesFuturesOnly) {
    signInAuth();
    defaults_->setValue(AppModel::kLastSymbolKey, QStringLiteral("NQ"));
    AppModel& model = makeModel();
    ASSERT_TRUE(opened(model, QStringLiteral("futures:NQM6")));
    std::size_t seen = subscriptions().size();

    // The cycle runs from ETF to INDEX to BOTH and back to ETF.
    model.cycleGexSource();
    EXPECT_EQ(model.config().gexSource, QStringLiteral("INDEX"));
    // Position 8 of the subscription is the levels channel, so this line also fixes the order in
    // which the channels are sent.
    EXPECT_EQ(nextSubscription(seen).at(8), QStringLiteral("derived:NDX"));
    EXPECT_EQ(model.symbolSource(), QStringLiteral("NQ_NDX"));
    model.cycleGexSource();
    EXPECT_EQ(model.config().gexSource, QStringLiteral("BOTH"));
    EXPECT_EQ(model.symbolSource(), QStringLiteral("NQ_QQQNDX"));
    model.cycleGexSource();
    EXPECT_EQ(model.config().gexSource, QStringLiteral("ETF"));
    // An unknown source steps to INDEX, just as ETF does, so a bad stored value cannot get the
    // cycle stuck.
    model.updateConfig([](GexConfig& c) { c.gexSource = QStringLiteral("odd"); });
    model.cycleGexSource();
    EXPECT_EQ(model.config().gexSource, QStringLiteral("INDEX"));

    model.switchSymbol(QStringLiteral("AAPL"));
    ASSERT_TRUE(opened(model, QStringLiteral("stocks:AAPL")));
    seen = subscriptions().size();
    // For a stock the cycle has nothing to resubscribe, and the symbol's source is the plain
    // symbol with no suffix.
    model.cycleGexSource();
    QTest::qWait(100);
    EXPECT_EQ(subscriptions().size(), seen);
    EXPECT_EQ(model.symbolSource(), QStringLiteral("AAPL"));
}

TEST_F(PaneTest, ExpirationChoiceMarksTheUserAndLaysItsFieldsOver) {
    signInAuth();
    defaults_->setValue(AppModel::kLastSymbolKey, QStringLiteral("NQ"));
    AppModel& model = makeModel();
    ASSERT_TRUE(opened(model, QStringLiteral("futures:NQM6")));
    // Spot is 500 at the top level and 501 under the expiration, so the value read back tells
    // which of the two was used. Flip exists only under the expiration.
    publish(QStringLiteral("derived:QQQ"),
            R"({"spot":500,"byExpiration":{"2026-12-18":{"spot":501,"flip":499}}})");
    ASSERT_TRUE(waitFor([&] { return model.derivedFields().count(QStringLiteral("spot")) == 1; }));

    model.setExpiration(QStringLiteral("2026-12-18"));
    EXPECT_TRUE(model.userPickedExp());
    EXPECT_TRUE(logged(model, QStringLiteral("→ exp: 2026-12-18")));
    // The chosen expiration's fields are laid over the top-level ones: spot becomes 501, flip is
    // added, and fields the expiration does not have, such as byExpiration itself, stay.
    const AppModel::JsonFields fields = model.effectiveDerivedFields();
    EXPECT_EQ(AppModel::dbl(fields.at(QStringLiteral("spot"))), 501);
    EXPECT_EQ(AppModel::dbl(fields.at(QStringLiteral("flip"))), 499);
    EXPECT_EQ(fields.count(QStringLiteral("byExpiration")), 1u);

    const std::size_t lines = model.logLines().size();
    // Choosing the same expiration again is no change and writes no second log line.
    model.setExpiration(QStringLiteral("2026-12-18"));
    EXPECT_EQ(model.logLines().size(), lines);
    model.setExpiration(QStringLiteral("2027-01-15"));  // not offered: as sent
    EXPECT_EQ(AppModel::dbl(model.effectiveDerivedFields().at(QStringLiteral("spot"))), 500);
}

TEST_F(PaneTest, OverlayRequestsAreThrottledAndHeldDuringAPan) {
    double clock = 100;
    AppModel::Environment env = paneEnv();
    // The throttle reads this clock, so the test decides how much time has passed between
    // requests. The trailing rebuild still runs on a real timer, hence the waits below.
    env.monotonicSec = [&clock] { return clock; };
    AppModel model(std::nullopt, env);
    ChartViewState renderer;
    QObject rendererOwner;
    model.setRendererBridge(&renderer, &rendererOwner);

    model.scheduleOverlays();  // nothing built yet: at once
    EXPECT_EQ(model.overlayRebuildCount(), 1);
    clock += 0.001;
    model.scheduleOverlays();  // too soon: one trailing rebuild absorbs both
    model.scheduleOverlays();
    EXPECT_EQ(model.overlayRebuildCount(), 1);
    EXPECT_TRUE(waitFor([&] { return model.overlayRebuildCount() == 2; }));
    // Allows time for a second trailing rebuild to show itself, had the two requests each queued
    // one.
    QTest::qWait(50);
    EXPECT_EQ(model.overlayRebuildCount(), 2);

    // Held while the user drags, released by the end of the drag.
    clock += 1;
    // The clock has just moved a full second, so the throttle would let a rebuild through. Only
    // the drag holds this one back.
    renderer.interacting = true;
    model.scheduleOverlays();
    EXPECT_EQ(model.overlayRebuildCount(), 2);
    renderer.interacting = false;
    // The callback is installed by setRendererBridge. Without it, a rebuild held during a drag
    // would have nothing to release it.
    ASSERT_TRUE(renderer.onInteractionEnd);
    renderer.onInteractionEnd();
    EXPECT_EQ(model.overlayRebuildCount(), 3);
    renderer.onInteractionEnd();  // nothing was held this time
    EXPECT_EQ(model.overlayRebuildCount(), 3);

    // Baseline runs rebuild during a drag as the throttle allows.
    BenchFlags::overrideForTest(BenchFlags::Values{false, true});
    clock += 1;
    renderer.interacting = true;
    model.scheduleOverlays();
    BenchFlags::overrideForTest(std::nullopt);
    EXPECT_EQ(model.overlayRebuildCount(), 4);

    // A renderer whose view is gone is no renderer.
    {
        QObject gone;
        // The bridge is tied to the life of the owner object, not to the renderer, which is still
        // alive here. Once the owner is destroyed at the end of this block, the model must give no
        // renderer.
        model.setRendererBridge(&renderer, &gone);
    }
    EXPECT_EQ(model.rendererBridge(), nullptr);
}

TEST_F(PaneTest, TrailingOverlayRebuildOfAReleasedPaneRunsNothing) {
    // Delayed work is collected here instead of being timed, so the test can run it after the pane
    // has been destroyed.
    std::vector<std::function<void()>> held;
    AppModel::Environment env = paneEnv();
    // A clock that never moves makes each request after the first come too soon, so it always goes
    // down the trailing path.
    env.monotonicSec = [] { return 5.0; };
    env.runLater = [&held](int, std::function<void()> fn) { held.push_back(std::move(fn)); };
    ChartViewState renderer;
    QObject rendererOwner;
    int redraws = 0;
    renderer.redrawHook = [&redraws] { ++redraws; };
    // Held by pointer so that the pane can be destroyed in the middle of the test while the
    // renderer and the collected work live on.
    auto model = std::make_unique<AppModel>(std::nullopt, env);
    model->setRendererBridge(&renderer, &rendererOwner);
    model->scheduleOverlays();  // at once
    model->scheduleOverlays();  // too soon: trailing
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(model->overlayRebuildCount(), 1);
    // While the pane lives, the trailing rebuild reaches the renderer.
    std::uint64_t generation = renderer.lineVerts.generation;
    held.front()();
    EXPECT_EQ(model->overlayRebuildCount(), 2);
    EXPECT_GT(renderer.lineVerts.generation, generation);

    model->scheduleOverlays();  // the clock stands still: trailing again
    ASSERT_EQ(held.size(), 2u);
    generation = renderer.lineVerts.generation;
    const int redrawsBefore = redraws;
    // From here the collected callback outlives its pane. It has to notice that and return without
    // touching the model or the renderer.
    model.reset();
    held.back()();  // finds no pane: the renderer is left alone
    EXPECT_EQ(renderer.lineVerts.generation, generation);
    EXPECT_EQ(redraws, redrawsBefore);
}

// Timed work of a pane held by the test and run when it says.
struct HeldWork {
    struct Item {
        int ms;
        std::function<void()> fn;
    };
    // Items stay in the list after they have run, so their positions are fixed: index 0 is the
    // first work scheduled, whatever has run since.
    std::vector<Item> items;
    // The returned function holds a pointer to this object, which must therefore not move and must
    // outlive its use by the model. The tests declare it before the model for that reason.
    std::function<void(int, std::function<void()>)> sink() {
        return [this](int ms, std::function<void()> fn) { items.push_back({ms, std::move(fn)}); };
    }
};

TEST_F(PaneTest, AToastShowsForTwoAndAHalfSecondsFromItsOwnFlash) {
    HeldWork work;
    AppModel::Environment env = paneEnv();
    env.runLater = work.sink();
    AppModel model(std::nullopt, env);

    model.flashToast(QStringLiteral("Sync"), QStringLiteral("On"));
    ASSERT_EQ(work.items.size(), 1u);
    EXPECT_EQ(work.items[0].ms, 2500);
    model.flashToast(QStringLiteral("ES"));
    ASSERT_EQ(work.items.size(), 2u);
    EXPECT_EQ(work.items[1].ms, 2500);  // its own time, not what the first had left

    // Run by hand in the order real timers would fire. The first expiry belongs to a toast already
    // replaced, so it must do nothing.
    work.items[0].fn();  // the first toast's time is up: the newer one stays
    EXPECT_EQ(model.toast(), (AppModel::ToastMsg{QStringLiteral("ES"), std::nullopt}));
    // The spy starts only now, so it counts just the second expiry and not the two flashes.
    QSignalSpy notices(&model, &AppModel::noticesChanged);
    work.items[1].fn();
    EXPECT_FALSE(model.toast());
    EXPECT_EQ(notices.count(), 1);
}

TEST_F(PaneTest, TheMarketClosedBannerShowsForFourSecondsFromTheNewestRaise) {
    HeldWork work;
    AppModel::Environment env = paneEnv();
    env.runLater = work.sink();
    AppModel model(std::nullopt, env);

    model.flashMarketClosedNotice();
    model.flashMarketClosedNotice();
    ASSERT_EQ(work.items.size(), 2u);
    EXPECT_EQ(work.items[0].ms, 4000);
    EXPECT_EQ(work.items[1].ms, 4000);
    // Each raise schedules its own end, and only the end of the newest raise may take the banner
    // down.
    work.items[0].fn();
    EXPECT_TRUE(model.marketClosedNotice());
    work.items[1].fn();
    EXPECT_FALSE(model.marketClosedNotice());
    // A toast and the banner keep their own times.
    model.flashToast(QStringLiteral("T"));
    model.flashMarketClosedNotice();
    ASSERT_EQ(work.items.size(), 4u);
    // Items 2 and 3 are the toast's end and the banner's. Running the toast's must leave the
    // banner up, so the two cannot share one notion of which raise is newest.
    work.items[2].fn();
    EXPECT_FALSE(model.toast());
    EXPECT_TRUE(model.marketClosedNotice());
}

struct HfScaleCase {
    const char* name;
    QString chart, levels;
    double scale;
};

TEST_F(PaneTest, HfScaleComesFromTheLevelsSourceWithoutItsPrefix) {
    AppModel& model = makeModel();
    // A catalogue scale is looked up by the stock's source, "derived:" removed.
    const JsonRef doc = JsonRef::parse(
        std::string_view(R"({"stocks":[{"sym":"ZZQA","hfScale":0.125}]})"));
    ASSERT_TRUE(doc);
    model.applyCatalog(*doc);
    // The order matters: the case without levels expects the 0.125 left by the stock before it. NQ
    // and ES each appear with two sources to show that the scale follows the levels and not the
    // chart alone.
    const std::vector<HfScaleCase> cases{
        {"NQ on its ETF", QStringLiteral("futures:NQM6"), QStringLiteral("derived:QQQ"), 2e-7},
        {"NQ on its index", QStringLiteral("futures:NQM6"), QStringLiteral("derived:NDX"), 1.5e-6},
        {"ES on its ETF", QStringLiteral("futures:ESM6"), QStringLiteral("derived:SPY"), 2e-7},
        {"ES on its index", QStringLiteral("futures:ESM6"), QStringLiteral("derived:SPX"), 2.5e-7},
        {"YM", QStringLiteral("futures:YMM6"), QStringLiteral("derived:DIA"), 1e-4},
        {"a stock with a catalogue scale", QStringLiteral("stocks:ZZQA"),
         QStringLiteral("derived:ZZQA"), 0.125},
        {"no levels: the last scale stays", QStringLiteral("futures:GCQ6"), QString(), 0.125},
        {"GC", QStringLiteral("futures:GCQ6"), QStringLiteral("derived:GLD"), 4e-6},
    };
    for (const HfScaleCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The same model opens each chart in turn, which is what lets a scale carry over when no
        // levels are given.
        model.openChart(c.chart, c.levels);
        EXPECT_EQ(model.hfScale(), c.scale);
    }
}

TEST_F(PaneTest, RestoringAnOpenPaneTakesItsGexSourceFirst) {
    AppModel& model = makeModel();
    model.openChart(QStringLiteral("futures:NQM6"), QStringLiteral("derived:QQQ"));
    ASSERT_EQ(model.config().gexSource, QStringLiteral("ETF"));

    // The source has to be taken before the chart is opened: with INDEX in place the levels come
    // from NDX, where the old ETF setting would have picked QQQ again. The new source is also
    // stored.
    model.applyRestore(PaneState{QStringLiteral("NQ"), 5, QStringLiteral("INDEX")});
    EXPECT_EQ(model.config().gexSource, QStringLiteral("INDEX"));
    EXPECT_EQ(ConfigIO::load(*defaults_).gexSource, QStringLiteral("INDEX"));
    EXPECT_EQ(model.levelsChannel(), QStringLiteral("derived:NDX"));
    EXPECT_EQ(model.timeframe(), 5);

    // No source in the saved pane: the pane's own stays.
    model.applyRestore(PaneState{QStringLiteral("ES"), 0, QString()});
    // ES opens with the INDEX source the pane already had, which gives SPX. The saved timeframe of
    // 0 is not usable and becomes 1.
    EXPECT_EQ(model.config().gexSource, QStringLiteral("INDEX"));
    EXPECT_EQ(model.levelsChannel(), QStringLiteral("derived:SPX"));
    EXPECT_EQ(model.timeframe(), 1);

    // With BOTH, the ETF's levels are the main channel and the index's the secondary one.
    model.applyRestore(PaneState{QStringLiteral("ES"), 3, QStringLiteral("BOTH")});
    EXPECT_EQ(model.levelsChannel(), QStringLiteral("derived:SPY"));
    EXPECT_EQ(model.secondaryGexChannel(), QStringLiteral("derived:SPX"));

    // Before the first chart only the timeframe is taken; the source waits
    // for the first connect.
    AppModel& fresh = makeModel();
    fresh.applyRestore(PaneState{QStringLiteral("NQ"), 15, QStringLiteral("ETF")});
    EXPECT_EQ(fresh.timeframe(), 15);
    // The new pane reads BOTH from the store, left there by the restore above. The saved ETF is
    // kept apart in restorePane until a chart can be opened with it.
    EXPECT_EQ(fresh.config().gexSource, QStringLiteral("BOTH"));
    EXPECT_EQ(fresh.restorePane()->gexSource, QStringLiteral("ETF"));
    EXPECT_TRUE(fresh.chartChannel().isEmpty());
}

TEST_F(PaneTest, SupportAndResistanceKeepTheNewestMonthOfSessions) {
    AppModel& model = makeModel();
    model.openChart(QStringLiteral("futures:NQM6"), QStringLiteral("derived:QQQ"));
    const std::int64_t firstOpen = utc(2026, 10, 1, 22, 0);
    // Builds sessions for days from up to but not including to, each keyed by its own opening
    // time, so a call with 2 and 3 yields the single session of day 2.
    const auto sessionsJson = [&](int from, int to) -> QByteArray {
        QByteArray json = "{\"sessions\":{";
        for (int day = from; day < to; ++day) {
            if (day > from) json += ',';
            const QByteArray open = QByteArray::number(qint64(firstOpen + day * 86'400));
            json += '"' + open + "\":{\"sessionOpenTs\":" + open +
                    ",\"openPrice\":1,\"up\":[{\"i\":1,\"price\":2}],\"dn\":[]}";
        }
        return json + "}}";
    };
    feed(model, model.srChannel(), sessionsJson(0, 40));
    // Of the 40 sessions for days 0 to 39, the newest 31 stay, so the oldest one left is day 9.
    ASSERT_EQ(model.srSessions().size(), 31u);
    EXPECT_EQ(model.srSessions().begin()->first, firstOpen + 9 * 86'400);
    EXPECT_EQ(model.srSessions().rbegin()->first, firstOpen + 39 * 86'400);
    // An older session comes and goes at once; a newer one pushes out the oldest.
    feed(model, model.srChannel(), sessionsJson(2, 3));
    EXPECT_EQ(model.srSessions().begin()->first, firstOpen + 9 * 86'400);
    // Day 40 makes 32 sessions, and the oldest, day 9, is dropped: the size stays 31 and the list
    // now starts at day 10.
    feed(model, model.srChannel(), sessionsJson(40, 41));
    EXPECT_EQ(model.srSessions().size(), 31u);
    EXPECT_EQ(model.srSessions().begin()->first, firstOpen + 10 * 86'400);
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora::test
