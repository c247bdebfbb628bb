// Chart templates in the pane: what a capture holds, what applying one does
// to the configuration and to the renderer's view, and the preferred
// template applied once per key through the functions stand-in.

#include "cloud/TemplatesService.h"
#include "devstack/CloudServices.h"
#include "state/StateTestSupport.h"
#include "state/model/ModelFeed.h"
#include "state/model/PaneTestSupport.h"

#include <QJsonArray>
#include <QSignalSpy>

#include <cmath>

namespace velmora::test {
namespace {
namespace VELMORA_UNITY_ID {

const QString kChart = QStringLiteral("futures:NQM6");

class TemplateTest : public PaneTest {
protected:
    void SetUp() override {
        PaneTest::SetUp();
        cloud_.setTokenVerifier(
            [this](const QString& token) { return identity_->uidForIdToken(token); });
        // A failed ASSERT in SetUp keeps the test body from running.
        ASSERT_TRUE(cloud_.listen());
    }

    // A pane whose templates go to the functions stand-in.
    AppModel& cloudPane() {
        AppModel::Environment env = paneEnv();
        env.functionsEndpoint = cloud_.functionsEndpoint();
        return addModel(std::nullopt, std::move(env));
    }

    // A renderer of `count` bars around 150 linked to the pane.
    void linkRenderer(AppModel& model, int count) {
        std::vector<Candle> bars;
        for (int i = 0; i < count; ++i) bars.push_back(flat(1'700'000'000 + 60 * i, 150));
        renderer_.setCandles(bars, false);
        model.setRendererBridge(&renderer_, &owner_);
    }

    // Gives the pane two candles of its own, the last one closing at `close`. The feed goes to the
    // chart's channel with ":1m" added. A failed ASSERT leaves only this helper, not the test that
    // called it.
    void lastClose(AppModel& model, double close) {
        model.openChart(kChart, QStringLiteral("derived:QQQ"));
        feed(model, kChart + QStringLiteral(":1m"),
             candlesJson({flat(1'700'000'000, 150), flat(1'700'000'060, close)}));
        ASSERT_EQ(model.candles().back().close, close);
    }

    // Waits for the answer, so the template is stored once this returns. The token comes from
    // auth_, so callers run signInAuth() first. No further call picks a preferred slot; the tests
    // then see the saved one applied as preferred.
    void save(const QString& key, const QString& slot, const QJsonObject& config) {
        TemplatesService service(cloud_.functionsEndpoint(), auth_->tokenProvider());
        std::optional<TemplatesService::CallResult> result;
        service.call(QStringLiteral("saveChartTemplate"),
                     QJsonObject{{QStringLiteral("symbolSource"), key},
                                 {QStringLiteral("slot"), slot},
                                 {QStringLiteral("config"), config}},
                     [&](const auto& r) { result = r; });
        // The callback writes to a local by reference, so the wait has to come before the function
        // ends.
        ASSERT_TRUE(waitFor([&] { return result.has_value(); }));
        ASSERT_TRUE(result->ok()) << qPrintable(result->error->description);
    }

    // Counts requests, not handled answers: 1 means that the model asked, and a test that needs
    // the answer's effect must wait for that separately. The requests share one path, so the key
    // is read from the "data" object of each body.
    int loadsOf(const QString& key) const {
        int n = 0;
        for (const CloudServices::Request& r :
             cloud_.requestsTo(CloudServices::functionPath(QStringLiteral("loadChartTemplates")))) {
            const QJsonObject data =
                QJsonDocument::fromJson(r.body).object().value(QStringLiteral("data")).toObject();
            if (data.value(QStringLiteral("symbolSource")).toString() == key) ++n;
        }
        return n;
    }

    CloudServices cloud_;
    ChartViewState renderer_;
    QObject owner_;
};

TEST_F(TemplateTest, CaptureHoldsTheConfigurationAndTheViewWhenARendererIsLinked) {
    AppModel& model = makeModel();
    model.updateConfig([](GexConfig& c) {
        c.ema1Enabled = true;
        c.hfScaleBySymbol.insert(QStringLiteral("NQ"), 7.5);
    });
    std::optional<QJsonObject> captured = model.captureTemplateConfig();
    ASSERT_TRUE(captured);
    EXPECT_FALSE(captured->contains(QStringLiteral("_view")));
    // The whole configuration must survive the way through JSON, including the map of scales by
    // symbol.
    EXPECT_EQ(GexConfig::fromJsonObject(*captured), model.config());

    linkRenderer(model, 300);
    renderer_.visibleCount = 140;
    renderer_.autoY = false;
    renderer_.yMinManual = 90;
    renderer_.yMaxManual = 180;
    captured = model.captureTemplateConfig();
    ASSERT_TRUE(captured);
    // "bs" is the count of visible bars, "as" the automatic scaling flag, and "pf" and "pt" are
    // the lower and upper manual bounds.
    EXPECT_EQ(captured->value(QStringLiteral("_view")).toObject(),
              (QJsonObject{{QStringLiteral("bs"), 140.0},
                           {QStringLiteral("as"), false},
                           {QStringLiteral("pf"), 90.0},
                           {QStringLiteral("pt"), 180.0}}));
    captured->remove(QStringLiteral("_view"));
    EXPECT_EQ(GexConfig::fromJsonObject(*captured), model.config());
}

// JSON has no NaN and no infinity, so the capture gives nothing at all rather than a template with
// a changed number.
TEST_F(TemplateTest, CaptureOfANumberJsonCannotCarryFailsInsteadOfSavingSomethingElse) {
    AppModel& model = makeModel();
    model.updateConfig([](GexConfig& c) { c.lineOpacity = AppModel::kNaN; });
    EXPECT_FALSE(model.captureTemplateConfig());
    model.updateConfig([](GexConfig& c) {
        // Made finite again, so that the second failure can come only from the infinity inside the
        // map.
        c.lineOpacity = 80;
        c.hfScaleBySymbol.insert(QStringLiteral("ES"), std::numeric_limits<double>::infinity());
    });
    EXPECT_FALSE(model.captureTemplateConfig());
    model.updateConfig([](GexConfig& c) { c.hfScaleBySymbol.clear(); });
    // With both values gone the capture works again, which shows that they were the reason.
    EXPECT_TRUE(model.captureTemplateConfig());
}

struct BarsCase {
    const char* name;
    // A QJsonValue and not a number, so that rows can send text or leave the key out.
    QJsonValue bs;  // undefined: no "bs"
    int rendererBars;
    std::optional<double> visible;  // none: count and scroll left alone
};

TEST_F(TemplateTest, VisibleBarsComeFromTheTemplateWithinTheRenderersBars) {
    // The count is capped at the renderer's bars, 500 of 120 giving 120, but not below 10, so 500
    // of 5 gives 10. A value under 10 is not raised: 9 is ignored like a missing or unreadable
    // one. Text that holds a number counts as that number.
    const std::vector<BarsCase> cases{
        {"500 of 120", 500, 120, 120},
        {"500 of 5", 500, 5, 10},
        {"60 of 120", 60, 120, 60},
        {"text 80 of 120", QStringLiteral("80"), 120, 80},
        {"9", 9, 120, std::nullopt},
        {"missing", QJsonValue(QJsonValue::Undefined), 120, std::nullopt},
        {"not a number", QStringLiteral("many"), 120, std::nullopt},
    };
    AppModel& model = makeModel();
    for (const BarsCase& c : cases) {
        SCOPED_TRACE(c.name);
        linkRenderer(model, c.rendererBars);
        // 33 bars from bar 1 without following is a state that no row asks for, so a view left
        // alone can be told from one that was set.
        renderer_.visibleCount = 33;
        renderer_.firstVisible = 1;
        renderer_.followLive = false;
        // Automatic scaling in every row keeps the price range out of this test.
        QJsonObject view{{QStringLiteral("as"), true}};
        if (!c.bs.isUndefined()) view.insert(QStringLiteral("bs"), c.bs);
        model.applyTemplate(QJsonObject{{QStringLiteral("_view"), view}});
        if (c.visible) {
            EXPECT_EQ(renderer_.visibleCount, *c.visible);
            // Taking over a count also moves the view to the right edge and follows live bars
            // again, wherever it was scrolled before.
            EXPECT_EQ(renderer_.firstVisible, renderer_.rightEdgeFirst());
            EXPECT_TRUE(renderer_.followLive);
        } else {
            EXPECT_EQ(renderer_.visibleCount, 33);
            EXPECT_EQ(renderer_.firstVisible, 1);
            EXPECT_FALSE(renderer_.followLive);
        }
    }
}

struct RangeCase {
    const char* name;
    QJsonObject view;
    std::optional<double> close;  // none: the pane has no candles
    bool manual;
};

// An undefined `as` leaves the key out altogether, which is a different case from sending false.
QJsonObject range(QJsonValue as, double pf, double pt) {
    QJsonObject view{{QStringLiteral("pf"), pf}, {QStringLiteral("pt"), pt}};
    if (!as.isUndefined()) view.insert(QStringLiteral("as"), as);
    return view;
}

TEST_F(TemplateTest, ManualPriceRangeHoldsOnlyAroundTheLastCloseWithinFivePercent) {
    // The margin is 5% of the range's height: 100 to 200 is 100 high, so the close must lie above
    // 95 and below 205, both limits excluded. Without candles the close counts as 0, which lies in
    // -10 to 10 but not in 95 to 205. Only a real boolean false asks for a manual range; a missing
    // flag or the text "false" does not.
    const std::vector<RangeCase> cases{
        {"close inside", range(false, 100, 200), 150, true},
        {"close within the margin above", range(false, 100, 200), 204.9, true},
        {"close at the margin above", range(false, 100, 200), 205, false},
        {"close at the margin below", range(false, 100, 200), 95, false},
        {"close within the margin below", range(false, 100, 200), 95.1, true},
        {"no candles, range around 0", range(false, -10, 10), std::nullopt, true},
        {"no candles, range away from 0", range(false, 100, 200), std::nullopt, false},
        {"bounds reversed", range(false, 200, 100), 150, false},
        {"automatic", range(true, 100, 200), 150, false},
        {"flag missing", range(QJsonValue(QJsonValue::Undefined), 100, 200), 150, false},
        {"flag not a boolean", range(QStringLiteral("false"), 100, 200), 150, false},
    };
    for (const RangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new model for each row: candles fed for an earlier row would otherwise give a close to
        // the rows that must have none.
        AppModel& model = makeModel();
        if (c.close) lastClose(model, *c.close);
        // These bars all close at 150, inside most of the ranges, yet a close of 205 or no candles
        // at all is still refused: the pane's own candles decide, not the renderer's.
        linkRenderer(model, 50);
        renderer_.autoY = !c.manual;  // the opposite of what the template must give
        renderer_.yMinManual = -1;
        renderer_.yMaxManual = -1;
        model.applyTemplate(QJsonObject{{QStringLiteral("_view"), c.view}});
        EXPECT_EQ(renderer_.autoY, !c.manual);
        if (c.manual) {
            EXPECT_EQ(renderer_.yMinManual, c.view.value(QStringLiteral("pf")).toDouble());
            EXPECT_EQ(renderer_.yMaxManual, c.view.value(QStringLiteral("pt")).toDouble());
        } else {
            EXPECT_EQ(renderer_.yMinManual, -1);  // the manual bounds stay as they were
        }
        model.shutdown();
    }
}

TEST_F(TemplateTest, ApplyKeepsThePanesGexSourceAndResetsWhatTheTemplateLacks) {
    AppModel& model = makeModel();
    // All three differ from what the template or the defaults would give, so each check below can
    // tell where a value came from.
    model.updateConfig([](GexConfig& c) {
        c.gexSource = QStringLiteral("ETF");
        c.vwapEnabled = false;
        c.ema2Period = 50;
    });
    // Watches only from here on, so the change just made is not counted.
    QSignalSpy changed(&model, &AppModel::configChanged);
    model.applyTemplate(QJsonObject{{QStringLiteral("gexSource"), QStringLiteral("BOTH")},
                                    {QStringLiteral("ema1Enabled"), true},
                                    {QStringLiteral("ema1Period"), 21},
                                    {QStringLiteral("noSuchSetting"), 3}});
    // One signal for the whole template, however many settings it changes. The unknown key does no
    // harm to the rest.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(model.config().gexSource, QStringLiteral("ETF"));
    EXPECT_TRUE(model.config().ema1Enabled);
    EXPECT_EQ(model.config().ema1Period, 21);
    EXPECT_TRUE(model.config().vwapEnabled);  // the default, not the pane's
    EXPECT_EQ(model.config().ema2Period, GexConfig().ema2Period);
    // Stored like any change of the configuration.
    EXPECT_TRUE(ConfigIO::load(*defaults_).ema1Enabled);

    // A view part that is not an object is no view part; the renderer is untouched.
    linkRenderer(model, 100);
    renderer_.visibleCount = 42;
    model.applyTemplate(QJsonObject{{QStringLiteral("_view"), QJsonArray{1, 2}}});
    EXPECT_EQ(renderer_.visibleCount, 42);
}

TEST_F(TemplateTest, PreferredTemplateIsFetchedOncePerKeyPerModel) {
    signInAuth();
    save(QStringLiteral("NQ_QQQ"), QStringLiteral("slot_2"),
         QJsonObject{{QStringLiteral("ema1Enabled"), true}, {QStringLiteral("ema1Period"), 34}});

    AppModel& model = cloudPane();
    const QString line = QStringLiteral("→ template: applied preferred slot_2 for NQ_QQQ");
    // The test opens no chart: the pane starts on NQ with the ETF source, and showing that chart
    // while signed in is enough to fetch its template.
    ASSERT_TRUE(waitFor([&] { return logged(model, line); }));
    EXPECT_EQ(model.config().ema1Period, 34);
    EXPECT_TRUE(model.preferredApplied().contains(QStringLiteral("NQ_QQQ")));

    // The user changes it; going to ES and back does not apply it again. (ES
    // has a template of its own, so that its answer is seen handled while ES
    // is shown: an answer that finds another chart is dropped.)
    save(QStringLiteral("ES_SPY"), QStringLiteral("slot_1"),
         QJsonObject{{QStringLiteral("ema1Enabled"), true}, {QStringLiteral("ema1Period"), 8}});
    // The ES template says 8 as well, so at the end 8 is right whether the user or ES wrote it
    // last, while a second application of the NQ template would show as 34.
    model.updateConfig([](GexConfig& c) { c.ema1Period = 8; });
    model.switchSymbol(QStringLiteral("ES"));
    ASSERT_TRUE(waitFor([&] {
        return logged(model, QStringLiteral("→ template: applied preferred slot_1 for ES_SPY"));
    }));
    model.switchSymbol(QStringLiteral("NQ"));
    ASSERT_EQ(model.symbolSource(), QStringLiteral("NQ_QQQ"));
    // A round trip later nothing more came.
    save(QStringLiteral("ES_SPY"), QStringLiteral("slot_2"), QJsonObject{});
    EXPECT_EQ(loadsOf(QStringLiteral("NQ_QQQ")), 1);
    EXPECT_EQ(loadsOf(QStringLiteral("ES_SPY")), 1);
    EXPECT_EQ(model.config().ema1Period, 8);
    EXPECT_EQ(model.preferredApplied(),
              (QSet<QString>{QStringLiteral("NQ_QQQ"), QStringLiteral("ES_SPY")}));

    // Another pane is a new model: it fetches for itself.
    AppModel& other = cloudPane();
    // The marks belong to the model, so the first pane's mark on NQ_QQQ does not stop this one,
    // and the count over both panes goes from 1 to 2.
    ASSERT_TRUE(waitFor([&] { return loadsOf(QStringLiteral("NQ_QQQ")) == 2; }));
    // The key is marked when the request is made, so the mark is there without waiting for the
    // answer.
    EXPECT_TRUE(other.preferredApplied().contains(QStringLiteral("NQ_QQQ")));
}

struct RaceCase {
    const char* name;
    QStringList switches;              // all within one round trip of the service
    // None means that the first chart's 9 stays.
    std::optional<int> appliedPeriod;  // ema1Period of the template that ends applied
    QString appliedLine;
};

TEST_F(TemplateTest, OnlyTheShownSourcesAnswerIsAppliedWhenSwitchingWithinARoundTrip) {
    signInAuth();
    save(QStringLiteral("NQ_QQQ"), QStringLiteral("slot_2"),
         QJsonObject{{QStringLiteral("ema1Enabled"), true}, {QStringLiteral("ema1Period"), 34}});
    save(QStringLiteral("ES_SPY"), QStringLiteral("slot_1"),
         QJsonObject{{QStringLiteral("ema1Enabled"), true}, {QStringLiteral("ema1Period"), 55}});
    // The first chart's own template, so that its answer is seen handled.
    save(QStringLiteral("AAPL"), QStringLiteral("slot_1"),
         QJsonObject{{QStringLiteral("ema1Enabled"), true}, {QStringLiteral("ema1Period"), 9}});
    // In the first row the NQ answer finds ES shown and is dropped, leaving 55. In the second
    // there is nothing for MSFT and the NQ answer is dropped too, so 9 stays. In the third NQ is
    // shown again when its answers come, and 34 must be applied just once.
    const std::vector<RaceCase> cases{
        {"NQ then ES",
         {QStringLiteral("NQ"), QStringLiteral("ES")},
         55,
         QStringLiteral("→ template: applied preferred slot_1 for ES_SPY")},
        {"NQ then a stock without a template",
         {QStringLiteral("NQ"), QStringLiteral("MSFT")},
         std::nullopt,
         QString()},
        {"NQ, ES and back to NQ",
         {QStringLiteral("NQ"), QStringLiteral("ES"), QStringLiteral("NQ")},
         34,
         QStringLiteral("→ template: applied preferred slot_2 for NQ_QQQ")},
    };
    for (const RaceCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Has to be in the settings before the pane is made, since it decides the chart the pane
        // opens first.
        defaults_->setValue(AppModel::kLastSymbolKey, QStringLiteral("AAPL"));
        AppModel& model = cloudPane();
        ASSERT_TRUE(opened(model, QStringLiteral("stocks:AAPL")));
        ASSERT_TRUE(waitFor([&] {
            return logged(model, QStringLiteral("→ template: applied preferred slot_1 for AAPL"));
        }));

        for (const QString& symbol : c.switches) model.switchSymbol(symbol);
        // Every answer handled: a dropped one unmarks its key, so only the
        // first chart's key and the shown one stay marked.
        const QSet<QString> done{QStringLiteral("AAPL"), model.symbolSource()};
        // The marks alone are not enough: a key is marked from the request on, so the set can be
        // right while the shown chart's answer is still on its way. The period shows that it has
        // arrived.
        ASSERT_TRUE(waitFor([&] {
            return model.preferredApplied() == done &&
                   model.config().ema1Period == c.appliedPeriod.value_or(9);
        })) << model.config().ema1Period;
        // Runs the event loop a little longer, so that a late answer would still get the chance to
        // change the period before it is checked again.
        QTest::qWait(100);
        EXPECT_EQ(model.config().ema1Period, c.appliedPeriod.value_or(9));
        int appliedLines = 0;
        for (const AppModel::LogLine& line : model.logLines())
            if (line.text.startsWith(QStringLiteral("→ template: applied"))) ++appliedLines;
        // The first chart's line plus at most one more; a template applied twice would leave the
        // same period but one line too many.
        EXPECT_EQ(appliedLines, c.appliedPeriod ? 2 : 1);  // with the first chart's
        if (c.appliedPeriod) {
            EXPECT_TRUE(logged(model, c.appliedLine));
        }
        model.shutdown();
    }
}

TEST_F(TemplateTest, ADroppedAnswerIsFetchedAgainWhenItsSourceReturns) {
    signInAuth();
    save(QStringLiteral("NQ_QQQ"), QStringLiteral("slot_2"),
         QJsonObject{{QStringLiteral("ema1Enabled"), true}, {QStringLiteral("ema1Period"), 34}});
    defaults_->setValue(AppModel::kLastSymbolKey, QStringLiteral("AAPL"));
    AppModel& model = cloudPane();
    ASSERT_TRUE(opened(model, QStringLiteral("stocks:AAPL")));
    // The two switches follow each other directly, so the answer for NQ comes back to a pane that
    // shows AAPL again.
    model.switchSymbol(QStringLiteral("NQ"));
    model.switchSymbol(QStringLiteral("AAPL"));
    // The request is awaited first: only then does a missing mark mean that the answer was
    // dropped, and not that nothing was asked yet.
    ASSERT_TRUE(waitFor([&] { return loadsOf(QStringLiteral("NQ_QQQ")) == 1; }));
    ASSERT_TRUE(waitFor([&] { return !model.preferredApplied().contains(QStringLiteral("NQ_QQQ")); }));
    EXPECT_NE(model.config().ema1Period, 34);

    // Had the dropped answer left its mark behind, this switch would fetch nothing and the
    // template would never reach the pane.
    model.switchSymbol(QStringLiteral("NQ"));
    ASSERT_TRUE(waitFor([&] { return model.config().ema1Period == 34; }));
    EXPECT_EQ(loadsOf(QStringLiteral("NQ_QQQ")), 2);
}

TEST_F(TemplateTest, AnAnswerThatArrivesAfterASignOutIsDropped) {
    signInAuth();
    save(QStringLiteral("NQ_QQQ"), QStringLiteral("slot_2"),
         QJsonObject{{QStringLiteral("ema1Enabled"), true}, {QStringLiteral("ema1Period"), 34}});
    defaults_->setValue(AppModel::kLastSymbolKey, QStringLiteral("AAPL"));
    AppModel& model = cloudPane();
    ASSERT_TRUE(opened(model, QStringLiteral("stocks:AAPL")));
    // The handler below looks at the path and not at the key, so the first chart's own load must
    // be over, or the sign-out would come during that one.
    ASSERT_TRUE(waitFor([&] { return loadsOf(QStringLiteral("AAPL")) == 1; }));
    // The user signs out while the answer is on its way back.
    bool signedOut = false;
    QObject::connect(&cloud_, &CloudServices::requestServed, &model, [&](const QString& path) {
        // Signs out at the first load served after connecting; any later one is let through.
        if (!path.endsWith(QStringLiteral("loadChartTemplates")) || signedOut) return;
        signedOut = true;
        model.signOut();
    });
    model.switchSymbol(QStringLiteral("NQ"));
    ASSERT_TRUE(waitFor([&] { return signedOut; }));
    // An answer dropped because of the sign-out takes its mark away, just as one dropped because
    // of another chart does.
    ASSERT_TRUE(waitFor([&] { return !model.preferredApplied().contains(QStringLiteral("NQ_QQQ")); }));
    QTest::qWait(100);
    EXPECT_NE(model.config().ema1Period, 34);
}

struct KeyCase {
    const char* name;
    const char* catalogue;  // empty: none
    QString chart;
    QString etf, index, both;  // the key for each GEX source
};

TEST_F(TemplateTest, TemplateKeyComesFromTheBuiltInTablesWhateverTheCatalogueSays) {
    // For NQ the ETF is QQQ and the index NDX, and BOTH joins them to QQQNDX. YM has no index, so
    // all three sources give YM_DIA. A catalogue that lists other sources for NQ changes nothing.
    // A stock known only from the catalogue gets a key ending in an underscore, while the built-in
    // AAPL stays bare although the same catalogue names it. A future known only from the catalogue
    // has no key.
    const std::vector<KeyCase> cases{
        {"built-in future", "", QStringLiteral("futures:NQM6"), QStringLiteral("NQ_QQQ"),
         QStringLiteral("NQ_NDX"), QStringLiteral("NQ_QQQNDX")},
        {"future without an index", "", QStringLiteral("futures:YMM6"), QStringLiteral("YM_DIA"),
         QStringLiteral("YM_DIA"), QStringLiteral("YM_DIA")},
        {"catalogue entry without the ETF",
         R"({"futures":[{"sym":"NQ","sources":["NQ","NDXW"],"defaultSource":"NQ"}]})",
         QStringLiteral("futures:NQM6"), QStringLiteral("NQ_QQQ"), QStringLiteral("NQ_NDX"),
         QStringLiteral("NQ_QQQNDX")},
        {"catalogue stock", R"({"stocks":[{"sym":"XYZ"},{"sym":"AAPL"}]})",
         QStringLiteral("stocks:XYZ"), QStringLiteral("XYZ_"), QStringLiteral("XYZ_"),
         QStringLiteral("XYZ_")},
        {"built-in stock", R"({"stocks":[{"sym":"XYZ"},{"sym":"AAPL"}]})",
         QStringLiteral("stocks:AAPL"), QStringLiteral("AAPL"), QStringLiteral("AAPL"),
         QStringLiteral("AAPL")},
        {"catalogue-only future", R"({"futures":[{"sym":"ZB"}]})", QStringLiteral("futures:ZBH7"),
         QString(), QString(), QString()},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        AppModel& model = makeModel();
        if (*c.catalogue) {
            const JsonRef doc = JsonRef::parse(std::string_view(c.catalogue));
            ASSERT_TRUE(doc);
            model.applyCatalog(*doc);
        }
        // The same second channel in every row, so the key can depend only on the chart and the
        // chosen source.
        model.openChart(c.chart, QStringLiteral("derived:X"));
        const std::pair<const char*, QString> expected[] = {
            {"ETF", c.etf}, {"INDEX", c.index}, {"BOTH", c.both}};
        for (const auto& [source, key] : expected) {
            // The chart stays open while the source changes; the key has to follow the
            // configuration without the chart being opened again.
            model.updateConfig([&](GexConfig& g) { g.gexSource = QLatin1String(source); });
            EXPECT_EQ(model.symbolSource(), key) << source;
        }
        model.shutdown();
    }
}

TEST_F(TemplateTest, ATemplateSavedUnderTheSharedKeyIsFoundForACatalogueStock) {
    signInAuth();
    // Saved by another client of the service: a catalogue stock's key has an
    // empty ETF part.
    save(QStringLiteral("XYZ_"), QStringLiteral("slot_3"),
         QJsonObject{{QStringLiteral("ema2Enabled"), true}, {QStringLiteral("ema2Period"), 21}});
    // The pane starts on a built-in stock because XYZ becomes known only with the catalogue
    // applied below.
    defaults_->setValue(AppModel::kLastSymbolKey, QStringLiteral("AAPL"));
    AppModel& model = cloudPane();
    ASSERT_TRUE(opened(model, QStringLiteral("stocks:AAPL")));
    const JsonRef doc = JsonRef::parse(std::string_view(R"({"stocks":[{"sym":"XYZ"}]})"));
    ASSERT_TRUE(doc);
    model.applyCatalog(*doc);
    model.switchSymbol(QStringLiteral("XYZ"));
    // Makes sure that the symbol was found as a catalogue stock before the template is waited for.
    ASSERT_EQ(model.chartChannel(), QStringLiteral("stocks:XYZ"));
    ASSERT_TRUE(waitFor([&] {
        return logged(model, QStringLiteral("→ template: applied preferred slot_3 for XYZ_"));
    }));
    EXPECT_EQ(model.config().ema2Period, 21);
}

TEST_F(TemplateTest, SignedOutPaneFetchesNothingAndMarksNothing) {
    AppModel& model = cloudPane();
    ASSERT_FALSE(model.isSignedIn());
    model.openChart(kChart, QStringLiteral("derived:QQQ"));
    // A mark left here would count the key as fetched already, and the template would be passed
    // over after a later sign-in.
    EXPECT_TRUE(model.preferredApplied().isEmpty());
    // Looks at requests of every kind, not only at the loading of templates.
    EXPECT_TRUE(cloud_.requests().isEmpty());
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora::test
