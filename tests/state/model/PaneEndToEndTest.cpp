// One pane, headless, against the whole stand-in stack in-process: signed in
// from a session kept in the real secure store, it opens the default chart,
// takes snapshots and live data, rolls bars, rebuilds its overlays into a
// renderer's CPU side, and saves and loads a chart template.

#include "cloud/FirebaseRESTAuth.h"
#include "cloud/SecretStore.h"
#include "cloud/ServiceEndpoints.h"
#include "cloud/TemplatesService.h"
#include "feed/RelayTestHarness.h"
#include "sim/SimEngine.h"
#include "state/AppModel.h"
#include "support/KeptLog.h"
#include "support/RelayPatience.h"
#include "support/SharedNetwork.h"
#include "support/StandInStack.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QSettings>
#include <QTemporaryDir>
#include <QUuid>

#include <map>
#include <memory>

namespace velmora::test {
namespace {
namespace VELMORA_UNITY_ID {

// Sign-in and the stand-in's first snapshots; generous for sanitizer builds
// beside the market simulation tests.
constexpr int kLongWaitMs = 60'000;

// A Tuesday, 10:00 in New York: every market of the stack is open.
const std::int64_t kStartMs =
    QDateTime::fromString(QStringLiteral("2026-12-15T15:00:00Z"), Qt::ISODate).toMSecsSinceEpoch();

bool waitLong(const std::function<bool()>& condition) {
    return waitFor(condition, kLongWaitMs);
}

class PaneEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        DevStack::Options o;
        o.startMs = kStartMs;
        o.seed = 11;
        o.speed = 30;  // a simulated minute every two seconds
        o.tickIntervalMs = 50;
        stack_ = std::make_unique<StandInStack>(o);
        QString error;
        ASSERT_TRUE(stack_->start(&error)) << qPrintable(error);
        const QString ini = dir_.filePath(QStringLiteral("install.ini"));
        ASSERT_TRUE(stack_->writeInstallSettings(ini));
        const QSettings install(ini, QSettings::IniFormat);
        endpoints_ = ServiceEndpoints::fromSettings(install);
        defaults_ = std::make_unique<QSettings>(dir_.filePath(QStringLiteral("defaults.ini")),
                                                QSettings::IniFormat);
        SimEngine::Environment simEnv;
        simEnv.folder = dir_.filePath(QStringLiteral("sim"));
        sim_ = std::make_unique<SimEngine>(simEnv);
    }

    void TearDown() override {
        models_.clear();
        drainSharedNetwork();
        SecretStore store(secretService_);
        bool done = false;
        store.remove(QString::fromLatin1(FirebaseRESTAuth::kRefreshTokenKey),
                     [&](SecretStore::Status, const QString&) { done = true; });
        EXPECT_TRUE(waitFor([&] { return done; }));
    }

    std::unique_ptr<FirebaseRESTAuth> makeAuth() {
        FirebaseRESTAuth::Options o;
        o.endpoints = endpoints_;
        o.secretService = secretService_;
        o.userDefaults = defaults_.get();
        auto auth = std::make_unique<FirebaseRESTAuth>(o);
        EXPECT_TRUE(waitLong([&] { return auth->isLoaded(); }));
        return auth;
    }

    AppModel& makeModel(FirebaseRESTAuth& auth) {
        AppModel::Environment env;
        env.auth = &auth;
        env.sim = sim_.get();
        env.userDefaults = defaults_.get();
        env.relayEndpoint = endpoints_.relayEndpoint;
        env.relayPongGrace = kRelayPongGraceUnderTest;
        env.functionsEndpoint = endpoints_.cloud().functionsEndpoint;
        // The pane lives on the market's clock, which runs ahead of the wall clock.
        auto& market = stack_->market();
        env.wallClockMs = [&market] { return market.nowMs(); };
        models_.push_back(std::make_unique<AppModel>(std::nullopt, env));
        AppModel& model = *models_.back();
        keepLog(model, logs_[&model]);
        return model;
    }

    bool logged(const AppModel& model, const QString& text) const {
        const auto it = logs_.find(&model);
        return it != logs_.end() && it->second.contains(text);
    }

    std::map<const AppModel*, QStringList> logs_;

    QTemporaryDir dir_;
    std::unique_ptr<StandInStack> stack_;
    ServiceEndpoints endpoints_;
    std::unique_ptr<QSettings> defaults_;
    std::unique_ptr<SimEngine> sim_;
    QString secretService_ = QStringLiteral("VelmoraPaneE2E-") + QUuid::createUuid().toString();
    std::vector<std::unique_ptr<AppModel>> models_;
};

TEST_F(PaneEndToEnd, StoredSessionChartLiveDataOverlaysAndTemplates) {
    // An earlier run signed in with "remember me": the session is in the secure store.
    {
        std::unique_ptr<FirebaseRESTAuth> earlier = makeAuth();
        earlier->setPersistSession(true);
        std::optional<std::optional<FirebaseRESTAuth::AuthError>> outcome;
        earlier->signIn(stack_->options().email, stack_->options().password,
                        [&](const auto& e) { outcome = e; });
        ASSERT_TRUE(waitLong([&] { return outcome.has_value(); }));
        ASSERT_FALSE(*outcome) << qPrintable((*outcome)->description());
    }
    std::unique_ptr<FirebaseRESTAuth> auth = makeAuth();
    ASSERT_TRUE(auth->hasSession());

    ChartViewState renderer;
    QObject rendererOwner;
    int redraws = 0;
    renderer.redrawHook = [&] { ++redraws; };

    AppModel& model = makeModel(*auth);
    model.setRendererBridge(&renderer, &rendererOwner);
    // The renderer shows the display candles, as the chart pane hands them over.
    QObject::connect(&model, &AppModel::candlesChanged, &rendererOwner,
                     [&] { renderer.setCandles(model.displayCandles()); });
    ASSERT_TRUE(waitLong([&] { return model.isSignedIn() && model.connected(); }))
        << qPrintable(model.status());
    EXPECT_EQ(model.userEmail(), stack_->options().email);

    // The default chart, with its history, levels data and paired instrument.
    ASSERT_TRUE(waitLong([&] { return model.currentSymbol() == QStringLiteral("NQ"); }));
    ASSERT_TRUE(waitLong([&] {
        return model.candles().size() > 500 && !model.derivedFields().empty() &&
               !model.secondaryCandles().empty() && !model.vixCandles().empty() &&
               !model.hfByMin().empty();
    })) << model.candles().size()
        << " candles, " << model.derivedFields().size() << " levels fields, "
        << model.secondaryCandles().size() << " paired, " << model.vixCandles().size() << " VIX, "
        << model.hfByMin().size() << " HF minutes";
    EXPECT_EQ(model.displayCandles().size(), model.candles().size());  // one-minute bars
    // The default chart opened first; the relay's contract map moved it and
    // its pair onto the contracts the market trades, once.
    EXPECT_EQ(model.chartChannel(), QStringLiteral("futures:NQH7"));
    EXPECT_EQ(model.secondaryChannel(), QStringLiteral("futures:ESH7"));
    EXPECT_EQ(model.subscribedChans().size(), 17);
    EXPECT_TRUE(logged(model, QStringLiteral("→ chart: futures:NQU6 + derived:QQQ + derived:srlevels:NQ")));
    EXPECT_TRUE(logged(model, QStringLiteral("→ contract roll: NQ → NQH7")));

    // Live trades move the newest bar; the minute turns and a new bar opens.
    const Candle newest = model.candles().back();
    ASSERT_TRUE(waitLong([&] {
        const Candle& now = model.candles().back();
        return now.time > newest.time;
    }));
    EXPECT_EQ((model.candles().back().time - newest.time) % 60, 0);
    EXPECT_EQ(model.displayCandles().back().time, model.candles().back().time);

    // Overlays follow: every default series, and geometry in the renderer.
    ASSERT_TRUE(waitLong([&] {
        return !model.vwapMain().empty() && !model.hfLine().empty() && !model.vixLine().empty() &&
               !model.secondCandles().empty() && !renderer.lineVerts.verts.empty() &&
               !renderer.second.verts.empty();
    }));
    EXPECT_GT(model.overlayRebuildCount(), 0);
    EXPECT_GT(model.overlayCostEMA(), 0);
    EXPECT_GT(redraws, 0);
    const std::uint64_t generation = renderer.lineVerts.generation;
    ASSERT_TRUE(waitLong([&] { return renderer.lineVerts.generation > generation; }));

    // A template saved from this pane's state...
    model.updateConfig([](GexConfig& c) {
        c.ema1Enabled = true;
        c.ema1Period = 21;
    });
    renderer.visibleCount = 90;
    const std::optional<QJsonObject> captured = model.captureTemplateConfig();
    ASSERT_TRUE(captured);
    const QString key = model.symbolSource();
    ASSERT_EQ(key, QStringLiteral("NQ_QQQ"));
    std::optional<TemplatesService::CallResult> saved;
    model.templatesService().call(QStringLiteral("saveChartTemplate"),
                                  QJsonObject{{QStringLiteral("symbolSource"), key},
                                              {QStringLiteral("slot"), QStringLiteral("slot_3")},
                                              {QStringLiteral("config"), *captured}},
                                  [&](const auto& r) { saved = r; });
    ASSERT_TRUE(waitLong([&] { return saved.has_value(); }));
    ASSERT_TRUE(saved->ok()) << qPrintable(saved->error->description);
    ASSERT_TRUE(waitLong([&] { return !model.ema1().empty(); }));

    // ...loaded back and applied after the pane has changed.
    model.updateConfig([](GexConfig& c) { c.ema1Enabled = false; });
    renderer.visibleCount = 300;
    std::optional<TemplatesService::LoadResult> loaded;
    model.templatesService().load(key, [&](const auto& r) { loaded = r; });
    ASSERT_TRUE(waitLong([&] { return loaded.has_value(); }));
    ASSERT_TRUE(loaded->ok()) << qPrintable(loaded->error->description);
    ASSERT_EQ(loaded->list.preferred, QStringLiteral("slot_3"));
    model.applyTemplate(loaded->list.slots.at(QStringLiteral("slot_3")).config);
    EXPECT_TRUE(model.config().ema1Enabled);
    EXPECT_EQ(model.config().ema1Period, 21);
    EXPECT_EQ(renderer.visibleCount, 90);
    ASSERT_TRUE(waitLong([&] { return !model.ema1().empty(); }));

    // A new pane of the same user opens NQ and gets the preferred template
    // itself, over the configuration it starts from.
    model.updateConfig([](GexConfig& c) { c.ema1Period = 5; });
    AppModel& other = makeModel(*auth);
    ASSERT_TRUE(waitLong([&] {
        return logged(other, QStringLiteral("→ template: applied preferred slot_3 for NQ_QQQ"));
    }));
    EXPECT_EQ(other.config().ema1Period, 21);
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora::test
