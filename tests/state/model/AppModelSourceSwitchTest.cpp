// A pane that changes its symbol or GEX source through the stand-in relay:
// nothing the previous levels source gave (strikes, ratio, flip, totals,
// expirations, HF-pressure samples) is shown under the new chart, whether the
// new source's levels come late or never; a reload of the same source keeps
// them only while the relay is up.

#include "state/StateTestSupport.h"
#include "state/model/ModelFeed.h"
#include "state/model/PaneTestSupport.h"

#include <QDateTime>

#include <algorithm>

namespace velmora::test {
namespace {
namespace VELMORA_UNITY_ID {

// A Tuesday, 10:00 New York: the expirations below are this week's and next.
const qint64 kNowMs =
    QDateTime::fromString(QStringLiteral("2026-12-15T15:00:00Z"), Qt::ISODate).toMSecsSinceEpoch();

// The figures of one levels source; each value is its own, so that a figure
// seen under another chart can be told apart.
struct SourceFigures {
    double strike;    // the middle strike row, also the spot
    double ratio;     // "etfRatio"
    double flip;      // "gammaFlipStrike"
    double callOI;    // "totalCallOI"
    double callHf;    // every row's call HF flow
    const char* exp;  // the one expiration offered
};

const SourceFigures kQqq{512.5, 41.5, 505.25, 123456, 7777, "2026-12-18"};
const SourceFigures kSpy{601.5, 10.25, 598.75, 654321, 3333, "2026-12-21"};

QByteArray strikeRows(double middle, double callHf) {
    QByteArray rows;
    for (double strike : {middle - 5, middle, middle + 5}) {
        if (!rows.isEmpty()) rows += ',';
        rows += "{\"strike\":" + QByteArray::number(strike, 'g', 17) +
                ",\"callGex\":10,\"putGex\":-4,\"callHf\":" + QByteArray::number(callHf, 'g', 17) +
                ",\"putHf\":2}";
    }
    return "[" + rows + "]";
}

// `expirations` is the JSON array's content, the source's one expiration
// when not given; `byExpiration` the object's content, none when empty.
QByteArray levelsJson(const SourceFigures& f, const QByteArray& expirations = {},
                      const QByteArray& byExpiration = {}) {
    const QByteArray exps = expirations.isEmpty() ? "\"" + QByteArray(f.exp) + "\"" : expirations;
    QByteArray json = "{\"spot\":" + QByteArray::number(f.strike, 'g', 17) +
                      ",\"etfRatio\":" + QByteArray::number(f.ratio, 'g', 17) +
                      ",\"gammaFlipStrike\":" + QByteArray::number(f.flip, 'g', 17) +
                      ",\"totalCallOI\":" + QByteArray::number(f.callOI, 'g', 17) +
                      ",\"totalPutOI\":5,\"totalCallGex\":6,\"totalPutGex\":-7,\"hfTotal\":8"
                      ",\"expirations\":[" + exps + "],\"gexByStrike\":" + strikeRows(f.strike, f.callHf);
    if (!byExpiration.isEmpty()) json += ",\"byExpiration\":{" + byExpiration + "}";
    return json + "}";
}

QByteArray minuteBars(double price) {
    const std::int64_t t = kNowMs / 1000 / 60 * 60;
    return candlesJson({flat(t - 120, price), flat(t - 60, price)});
}

// Whether any figure of the source shows in the pane.
bool shows(const AppModel& m, const SourceFigures& f) {
    const bool strike = std::any_of(m.strikes().begin(), m.strikes().end(),
                                    [&](const StrikeRow& r) { return r.strike == f.strike; });
    const bool sample =
        std::any_of(m.hfp().samples().begin(), m.hfp().samples().end(), [&](const HfpSample& s) {
            return s.call == 3 * f.callHf ||
                   std::find(s.band.begin(), s.band.end(), f.strike) != s.band.end();
        });
    return strike || sample || m.etfRatio() == f.ratio || m.gammaFlipStrike() == f.flip ||
           m.hud().callOI == f.callOI || m.futureExps().contains(QLatin1String(f.exp)) ||
           m.selectedExp() == QLatin1String(f.exp);
}

// Nothing of any levels source: what a chart shows until its levels arrive.
void expectNoLevelsReadout(const AppModel& m) {
    EXPECT_TRUE(m.strikes().empty());
    EXPECT_EQ(m.etfRatio(), 1.0);
    EXPECT_FALSE(m.gammaFlipStrike());
    EXPECT_EQ(m.hud(), HudMetrics::unknown());  // shown as "--", not as totals of 0
    EXPECT_TRUE(m.futureExps().isEmpty());
    EXPECT_FALSE(m.selectedExp());
    EXPECT_TRUE(m.hfp().samples().empty());
}

class SourceSwitchTest : public PaneTest {
protected:
    void SetUp() override {
        PaneTest::SetUp();
        relay_.data.setSnapshot(QStringLiteral("derived:QQQ"), levelsJson(kQqq));
        relay_.data.setSnapshot(QStringLiteral("futures:NQM6:1m"), minuteBars(21000));
        relay_.data.setSnapshot(QStringLiteral("stocks:AAPL:1m"), minuteBars(230));
        relay_.data.setSnapshot(QStringLiteral("futures:ESM6:1m"), minuteBars(6000));
    }

    // Signed in on NQ with HF-pressure sampling on, once QQQ's figures and a
    // sample of them are in.
    AppModel& nqPane() {
        signInAuth();
        defaults_->setValue(AppModel::kLastSymbolKey, QStringLiteral("NQ"));
        AppModel::Environment env = paneEnv();
        env.wallClockMs = [] { return kNowMs; };
        AppModel& model = addModel(std::nullopt, std::move(env));
        model.updateConfig([](GexConfig& c) { c.hfPressure = true; });
        EXPECT_TRUE(opened(model, QStringLiteral("futures:NQM6")));
        EXPECT_TRUE(waitFor([&] {
            return shows(model, kQqq) && !model.hfp().samples().empty() &&
                   model.futureExps() == QStringList{QLatin1String(kQqq.exp)};
        }));
        return model;
    }

    // Counts every notification after which the pane showed a figure of `f`.
    void watchFor(AppModel& model, const SourceFigures& f) {
        const auto check = [this, &model, f] {
            if (shows(model, f)) ++leaks_;
        };
        for (auto signal : {&AppModel::levelsChanged, &AppModel::expirationsChanged,
                            &AppModel::candlesChanged, &AppModel::chartChanged})
            watches_.push_back(QObject::connect(&model, signal, &model, check));
        watches_.push_back(
            QObject::connect(&model.hfp(), &HfpState::samplesChanged, &model, check));
    }

    void stopWatching() {
        for (const QMetaObject::Connection& c : watches_) QObject::disconnect(c);
        watches_.clear();
    }

    // Signed in on NQ with HF-pressure sampling on, QQQ offering two
    // expirations (the second with its own strike rows), once a sample of
    // the nearest is in.
    AppModel& nqPaneWithTwoExpirations() {
        relay_.data.setSnapshot(
            QStringLiteral("derived:QQQ"),
            levelsJson(kQqq, kTwoExps,
                       "\"" + QByteArray(kLaterExp) + "\":{\"gexByStrike\":" +
                           strikeRows(kQqq.strike, kLaterCallHf) + "}"));
        signInAuth();
        defaults_->setValue(AppModel::kLastSymbolKey, QStringLiteral("NQ"));
        AppModel::Environment env = paneEnv();
        env.wallClockMs = [] { return kNowMs; };
        AppModel& model = addModel(std::nullopt, std::move(env));
        model.updateConfig([](GexConfig& c) { c.hfPressure = true; });
        EXPECT_TRUE(opened(model, QStringLiteral("futures:NQM6")));
        EXPECT_TRUE(waitFor([&] {
            return model.futureExps().size() == 2 && !model.hfp().samples().empty();
        }));
        return model;
    }

    static constexpr const char* kLaterExp = "2026-12-21";
    static constexpr double kLaterCallHf = 99;
    const QByteArray kTwoExps = "\"2026-12-18\",\"2026-12-21\"";

    int leaks_ = 0;
    std::vector<QMetaObject::Connection> watches_;
};

TEST_F(SourceSwitchTest, SymbolSwitchesPublishNoFigureOfThePreviousSource) {
    AppModel& model = nqPane();
    watchFor(model, kQqq);

    // AAPL's levels never come.
    model.switchSymbol(QStringLiteral("AAPL"));
    expectNoLevelsReadout(model);
    ASSERT_TRUE(opened(model, QStringLiteral("stocks:AAPL")));
    ASSERT_TRUE(waitFor([&] { return !model.candles().empty(); }));
    EXPECT_EQ(model.candles().back().close, 230);
    // Sampling goes on; with no strike rows of AAPL's it takes no sample.
    QTest::qWait(1500);
    expectNoLevelsReadout(model);

    // ES's levels come late.
    model.switchSymbol(QStringLiteral("ES"));
    expectNoLevelsReadout(model);
    ASSERT_TRUE(opened(model, QStringLiteral("futures:ESM6")));
    ASSERT_TRUE(waitFor([&] { return !model.candles().empty(); }));
    EXPECT_EQ(model.candles().back().close, 6000);
    expectNoLevelsReadout(model);
    publish(QStringLiteral("derived:SPY"), levelsJson(kSpy));
    ASSERT_TRUE(waitFor([&] { return shows(model, kSpy); }));
    EXPECT_EQ(model.etfRatio(), kSpy.ratio);
    EXPECT_EQ(model.gammaFlipStrike(), kSpy.flip);
    EXPECT_EQ(model.hud().callOI, kSpy.callOI);
    EXPECT_EQ(model.selectedExp(), QLatin1String(kSpy.exp));
    ASSERT_TRUE(waitFor([&] { return !model.hfp().samples().empty(); }));
    EXPECT_EQ(model.hfp().samples().front().call, 3 * kSpy.callHf);

    stopWatching();
    EXPECT_EQ(leaks_, 0);
    EXPECT_FALSE(shows(model, kQqq));
}

TEST_F(SourceSwitchTest, ASourceChangeClearsOnlyWhenTheLevelsChannelChanges) {
    AppModel& model = nqPane();
    model.setExpiration(QLatin1String(kQqq.exp));
    ASSERT_TRUE(model.userPickedExp());

    // ETF to BOTH: the levels channel stays derived:QQQ (the index comes on its
    // own channel), so QQQ's figures stay until its snapshot refreshes them.
    model.updateConfig([](GexConfig& c) { c.gexSource = QStringLiteral("BOTH"); });
    model.switchSymbol(QStringLiteral("NQ"));
    EXPECT_EQ(model.levelsChannel(), QStringLiteral("derived:QQQ"));
    EXPECT_EQ(model.secondaryGexChannel(), QStringLiteral("derived:NDX"));
    EXPECT_TRUE(model.candles().empty());  // the chart itself reloads
    EXPECT_EQ(model.etfRatio(), kQqq.ratio);
    EXPECT_EQ(model.hud().callOI, kQqq.callOI);
    EXPECT_FALSE(model.strikes().empty());
    EXPECT_FALSE(model.hfp().samples().empty());
    EXPECT_TRUE(model.userPickedExp());

    // BOTH to ETF to INDEX: the levels come from NDX now.
    model.cycleGexSource();
    EXPECT_EQ(model.levelsChannel(), QStringLiteral("derived:QQQ"));
    EXPECT_TRUE(shows(model, kQqq));
    model.cycleGexSource();
    EXPECT_EQ(model.levelsChannel(), QStringLiteral("derived:NDX"));
    expectNoLevelsReadout(model);
    EXPECT_FALSE(model.userPickedExp());  // the pick was one of QQQ's expirations
}

TEST_F(SourceSwitchTest, AnExpirationChangeRestartsTheHfPressureSeries) {
    AppModel& model = nqPaneWithTwoExpirations();
    EXPECT_EQ(model.selectedExp(), QStringLiteral("2026-12-18"));
    ASSERT_EQ(model.hfp().samples().back().call, 3 * kQqq.callHf);

    model.setExpiration(QLatin1String(kLaterExp));
    // Nothing of the nearest expiration's series runs on into the later one's.
    EXPECT_TRUE(model.hfp().samples().empty());
    ASSERT_TRUE(waitFor([&] { return model.hfp().samples().size() >= 2; }));
    for (const HfpSample& s : model.hfp().samples()) EXPECT_EQ(s.call, 3 * kLaterCallHf);

    // And back: a new series again.
    model.setExpiration(QStringLiteral("2026-12-18"));
    EXPECT_TRUE(model.hfp().samples().empty());
    ASSERT_TRUE(waitFor([&] { return !model.hfp().samples().empty(); }));
    for (const HfpSample& s : model.hfp().samples()) EXPECT_EQ(s.call, 3 * kQqq.callHf);
}

TEST_F(SourceSwitchTest, ASourceSwitchKeepsTheChosenExpirationOrTellsThatItChanged) {
    AppModel& model = nqPaneWithTwoExpirations();
    model.setExpiration(QLatin1String(kLaterExp));

    // ETF to INDEX: NDX offers the chosen expiration too.
    relay_.data.setSnapshot(QStringLiteral("derived:NDX"), levelsJson(kSpy, kTwoExps));
    model.cycleGexSource();
    ASSERT_EQ(model.levelsChannel(), QStringLiteral("derived:NDX"));
    expectNoLevelsReadout(model);  // until NDX's levels come
    ASSERT_TRUE(waitFor([&] { return model.futureExps().size() == 2; }));
    EXPECT_EQ(model.selectedExp(), QLatin1String(kLaterExp));
    EXPECT_TRUE(model.userPickedExp());
    EXPECT_FALSE(model.toast());

    // INDEX to BOTH: QQQ's levels again, which offer it as well.
    model.cycleGexSource();
    ASSERT_EQ(model.levelsChannel(), QStringLiteral("derived:QQQ"));
    ASSERT_TRUE(waitFor([&] { return model.futureExps().size() == 2; }));
    EXPECT_EQ(model.selectedExp(), QLatin1String(kLaterExp));
    EXPECT_FALSE(model.toast());

    // BOTH to ETF to INDEX, where NDX now offers only the nearest: the chart
    // shows that one and says so.
    model.cycleGexSource();
    ASSERT_TRUE(waitFor([&] { return model.selectedExp() == QLatin1String(kLaterExp); }));
    relay_.data.setSnapshot(QStringLiteral("derived:NDX"), levelsJson(kSpy, "\"2026-12-18\""));
    model.cycleGexSource();
    ASSERT_EQ(model.levelsChannel(), QStringLiteral("derived:NDX"));
    ASSERT_TRUE(waitFor([&] { return model.futureExps().size() == 1; }));
    EXPECT_EQ(model.selectedExp(), QStringLiteral("2026-12-18"));
    ASSERT_TRUE(model.toast());
    EXPECT_EQ(model.toast()->title, QStringLiteral("Expiration changed"));
    EXPECT_EQ(model.toast()->detail, QStringLiteral("NDX has no 2026-12-21 — showing 2026-12-18"));
}

TEST_F(SourceSwitchTest, ReloadKeepsTheFiguresWhileConnectedAndShowsNoneDuringAnOutage) {
    AppModel& model = nqPane();

    model.reloadChart();
    EXPECT_TRUE(model.candles().empty());
    EXPECT_TRUE(shows(model, kQqq));
    ASSERT_TRUE(waitFor([&] { return !model.candles().empty(); }));

    // The relay goes away and the new connection gets no hello.
    relay_.server.setWithholdHello(true);
    relay_.server.dropAllWithoutClose();
    ASSERT_TRUE(waitFor([&] { return !model.connected(); }));
    model.reloadChart();
    EXPECT_TRUE(model.candles().empty());  // the loading state
    expectNoLevelsReadout(model);

    // Back: the snapshots bring the chart and its figures again.
    relay_.server.setWithholdHello(false);
    relay_.server.dropAllWithoutClose();
    ASSERT_TRUE(waitFor([&] {
        return model.connected() && !model.candles().empty() && shows(model, kQqq);
    }));
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora::test
