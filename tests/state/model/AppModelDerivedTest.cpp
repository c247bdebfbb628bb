// What a pane derives from the levels channel and the per-minute channels:
// the expirations offered and chosen, the fields of the chosen expiration,
// the second GEX source, the bounded per-minute maps, the 3D surface and the
// HF-pressure samples.

#include "state/model/MarketPaneSupport.h"

#include "chart/Perf.h"

#include <QSignalSpy>

namespace velmora::test {
namespace {
namespace VELMORA_UNITY_ID {

// setTimeZone keeps the date and clock reading and changes only the zone, so the text means New
// York time whatever zone the machine runs in. For example, 2026-12-16T12:00:00 becomes the
// instant 17:00 UTC.
qint64 newYork(const char* localIso) {
    QDateTime t = QDateTime::fromString(QString::fromLatin1(localIso), Qt::ISODate);
    t.setTimeZone(QTimeZone("America/New_York"));
    return t.toMSecsSinceEpoch();
}

// A pane on a chart whose channels the market does not serve, fed by hand:
// its levels are only what the test sends.
class Derived : public MarketPaneTest {
protected:
    // The lambda reads mono_ on each call, so a test that adds to mono_ moves the model's
    // monotonic time without waiting.
    AppModel& quietPane() {
        AppModel& model = makeMarketModel([this] { return mono_; });
        // A stock the contract map cannot roll, so the chart stays this one.
        model.openChart(QStringLiteral("stocks:ZZZZ"), QStringLiteral("derived:TEST"));
        return model;
    }

    // Goes in through the model's own message handler. Payloads merge by key: one that carries a
    // single field leaves the earlier fields in force, and the tests build on that by sending only
    // what changes.
    static void levels(AppModel& model, std::string_view payload) {
        model.onChannelMessage(model.levelsChannel(), json(payload), QStringLiteral("event"));
    }

    // A flat bar at `close`: a real one, which the intake keeps.
    static void bar(AppModel& model, std::int64_t minute, double close) {
        // The default format keeps six significant digits: 20000 arrives exactly, while 20000.26
        // would arrive as 20000.3.
        const QByteArray c = QByteArray::number(close);
        model.onChannelMessage(model.chartChannel(),
                               json(R"({"minuteTs":)" + QByteArray::number(minute) +
                                    R"(,"candle":{"o":)" + c + R"(,"h":)" + c + R"(,"l":)" + c +
                                    R"(,"c":)" + c + "}}"),
                               QStringLiteral("snapshot"));
    }

    // Monotonic time in seconds, which paces the surface rebuilds. It is separate from clockMs_,
    // the wall clock in milliseconds that decides which expirations have passed and stamps the
    // samples.
    double mono_ = 1000;
};

TEST_F(Derived, ExpirationsOfferTwoWeeksAndTheChoiceFollowsTheFrontUntilPicked) {
    AppModel& model = quietPane();
    // Has to be set before the first payload, because the offered dates are measured against it
    // when the message arrives.
    clockMs_ = newYork("2026-12-16T12:00:00");  // a Wednesday
    // Created after the chart is opened, so the counts below cover only what the level messages
    // publish.
    QSignalSpy changed(&model, &AppModel::expirationsChanged);

    // Out of order on purpose. From December 16 the 18th and 21st lie 2 and 5 days ahead, January
    // 6 lies 21 days ahead and falls outside the two weeks, and the bare 5 is no date string. What
    // remains is offered in ascending order.
    levels(model, R"({"expirations":["2027-01-06","2026-12-21","2026-12-18",5]})");
    EXPECT_EQ(model.futureExps(),
              (QStringList{QStringLiteral("2026-12-18"), QStringLiteral("2026-12-21")}));
    EXPECT_EQ(model.selectedExp(), QStringLiteral("2026-12-18"));
    EXPECT_EQ(changed.count(), 1);
    levels(model, R"({"spot":1})");  // the list unchanged: nothing published
    EXPECT_EQ(changed.count(), 1);

    model.setExpiration(QStringLiteral("2026-12-21"));
    // The 18th is still the front here, so keeping the 21st shows that a pick survives a new
    // message as long as its date is listed.
    levels(model, R"({"expirations":["2026-12-18","2026-12-21"]})");
    EXPECT_EQ(model.selectedExp(), QStringLiteral("2026-12-21"));
    // The pick leaves the list: the front is chosen, and then stays in turn.
    levels(model, R"({"expirations":["2026-12-18"]})");
    EXPECT_EQ(model.selectedExp(), QStringLiteral("2026-12-18"));
    levels(model, R"({"expirations":["2026-12-17","2026-12-18"]})");
    EXPECT_EQ(model.selectedExp(), QStringLiteral("2026-12-18"));

    // An empty list is a value and replaces the old one, unlike the message above that left the
    // key out. With nothing offered there is no choice either.
    levels(model, R"({"expirations":[]})");
    EXPECT_TRUE(model.futureExps().isEmpty());
    EXPECT_FALSE(model.selectedExp());

    // From 20:00 in New York the day's expiration has passed.
    clockMs_ = newYork("2026-12-16T20:30:00");
    levels(model, R"({"expirations":["2026-12-16","2026-12-17"]})");
    EXPECT_EQ(model.futureExps(), QStringList{QStringLiteral("2026-12-17")});
}

// The overlay works field by field: what the chosen expiration's entry holds wins, and what it
// lacks is still read from the top level. Both expirations are tried on the same payload, first
// the default front and then a pick.
TEST_F(Derived, TheChosenExpirationsFieldsLieOverTheTopLevel) {
    AppModel& model = quietPane();
    clockMs_ = newYork("2026-12-16T12:00:00");
    levels(model, R"({"expirations":["2026-12-18","2026-12-21"],"etfRatio":40,
        "callWallStrike":510,"putWallStrike":"490","gammaFlipStrike":499.5,
        "totalCallOI":10,"totalPutOI":"20","totalCallGex":3e9,"totalPutGex":"x","hfTotal":7,
        "gexByStrike":[{"strike":500,"callGex":1,"callHf":4}],
        "byExpiration":{"2026-12-21":{"gexByStrike":[{"strike":505,"callGex":2},{"strike":"495"}],
                                      "putWallStrike":480,"totalCallOI":1},
                        "2026-12-18":"not an object"}})");
    // The front, the 18th, is chosen by default. Its entry is a string instead of an object, so
    // the top-level rows stand.
    ASSERT_EQ(model.strikes().size(), 1u);
    // Columns the payload does not name are zero; the 1 and the 4 are the callGex and callHf that
    // were sent.
    EXPECT_EQ(model.strikes().front(), (StrikeRow{500, 1, 0, 0, 0, 4, 0, 0, 0}));
    ASSERT_EQ(model.levels().size(), 2u);
    EXPECT_EQ(model.levels()[0].label, QStringLiteral("Call Wall 510"));
    // A level's price is its strike times the ETF ratio, 510 * 40 = 20400, while its label keeps
    // the bare strike.
    EXPECT_EQ(model.levels()[0].price, 510 * 40);
    EXPECT_EQ(model.levels()[1].price, 490 * 40);
    EXPECT_EQ(model.etfRatio(), 40);
    EXPECT_EQ(model.gammaFlipStrike(), 499.5);
    // Numbers sent as text count, so "20" gives 20, and the unreadable "x" gives 0.
    EXPECT_EQ(model.hud(), (HudMetrics{10, 20, 3e9, 0, 7}));

    model.setExpiration(QStringLiteral("2026-12-21"));
    // The row list is replaced as a whole, not merged by strike: the top level's 500 is gone. The
    // rows come out ascending although 505 was sent before 495.
    ASSERT_EQ(model.strikes().size(), 2u);
    EXPECT_EQ(model.strikes()[0].strike, 495);
    EXPECT_EQ(model.strikes()[1].callGex, 2);
    EXPECT_EQ(model.levels()[0].price, 510 * 40);  // the top level's call wall
    EXPECT_EQ(model.levels()[1].label, QStringLiteral("Put Wall 480"));
    EXPECT_EQ(model.hud().callOI, 1);

    // Unusable ratios leave the last good one; an unreadable flip clears it.
    for (const std::string_view payload :
         {R"({"etfRatio":0})", R"({"etfRatio":"abc"})", R"({"etfRatio":"nan"})"}) {
        // Since prices are strike times ratio, accepting a 0 would put every level at price 0. The
        // text "nan" is refused too, even though number parsers may accept it.
        levels(model, payload);
        EXPECT_EQ(model.etfRatio(), 40) << payload;
    }
    levels(model, R"({"gammaFlipStrike":"n/a"})");
    EXPECT_FALSE(model.gammaFlipStrike());
    // Sets a readable flip again, so that the reload below has something to clear.
    levels(model, R"({"gammaFlipStrike":501})");
    EXPECT_EQ(model.gammaFlipStrike(), 501);
    // This pane has no relay connection, so a reload brings no snapshot to
    // refresh the flip: it goes with the rest of the readout. (A connected
    // pane keeps it until then: AppModelSourceSwitchTest.)
    model.reloadChart();
    EXPECT_FALSE(model.gammaFlipStrike());
    // A message without a flip would bring 501 back if the reload had cleared only the readout and
    // kept the merged field underneath.
    levels(model, R"({"spot":500})");
    EXPECT_FALSE(model.gammaFlipStrike());
}

// The second source follows the same merge rules as the chart's own levels, but into its own rows
// and ratio, so neither source can overwrite the other.
TEST_F(Derived, SecondSourceMergesPerKeyAndIsNotLogged) {
    AppModel& model = makeMarketModel();
    model.updateConfig([](GexConfig& c) { c.gexSource = QStringLiteral("BOTH"); });
    model.openChart(QStringLiteral("futures:NQZ9"), QStringLiteral("derived:TEST"));
    ASSERT_EQ(model.secondaryGexChannel(), QStringLiteral("derived:NDX"));
    // Counted after the setup, so only the messages sent below could change the number.
    const std::size_t lines = model.logLines().size();
    const auto send = [&](std::string_view payload) {
        model.onChannelMessage(model.secondaryGexChannel(), json(payload), QStringLiteral("event"));
    };
    send(R"({"gexByStrike":[{"strike":21000,"putGex":5}],"etfRatio":"0.98"})");
    ASSERT_EQ(model.secStrikes().size(), 1u);
    EXPECT_EQ(model.secStrikes().front().putGex, 5);
    EXPECT_EQ(model.secEtfRatio(), 0.98);
    send(R"({"etfRatio":0})");
    EXPECT_EQ(model.secEtfRatio(), 0.98);
    EXPECT_EQ(model.secStrikes().size(), 1u);  // kept from the first message
    // A missing row list keeps the old rows, as the message before showed; an empty one clears
    // them.
    send(R"({"gexByStrike":[]})");
    EXPECT_TRUE(model.secStrikes().empty());
    EXPECT_EQ(model.logLines().size(), lines);
    EXPECT_TRUE(model.strikes().empty());  // the chart's own levels untouched
}

// One per-minute channel: how to name it, write one entry for it and read its keys back. The
// channel and the keys are functions because the table is built once and they must read the model
// as it is at the time of the check. plural is the JSON field that holds the entries, and keep is
// the number of minutes retained.
struct PruneCase {
    const char* name;
    std::function<QString(const AppModel&)> channel;
    std::function<QByteArray(std::int64_t key)> entry;  // "key":{...}
    QByteArray plural;
    std::function<std::vector<std::int64_t>(const AppModel&)> keys;
    std::size_t keep;
};

// A template because the maps hold different value types. Keys come out in the map's own order,
// and the pruning test depends on that being ascending: it takes the first as the oldest and the
// last as the newest.
template <typename Map>
std::vector<std::int64_t> keysOf(const Map& map) {
    std::vector<std::int64_t> out;
    for (const auto& [k, v] : map) out.push_back(k);
    return out;
}

// Each map is filled exactly to its limit, then given one newer and one older minute. The limit
// counts keys and not elapsed time, and it differs by channel.
TEST_F(Derived, PerMinuteMapsKeepOnlyTheirNewestKeys) {
    AppModel& model = quietPane();
    const std::vector<PruneCase> cases{
        {"bubbles", [](const AppModel& m) { return m.bubblesChannel(); },
         [](std::int64_t k) -> QByteArray {
             return R"(")" + QByteArray::number(k) + R"(":{"s":100,"dom":1,"pos":true})";
         },
         "bubbles", [](const AppModel& m) { return keysOf(m.bubbleByMin()); }, 600},
        {"triangles", [](const AppModel& m) { return m.trianglesChannel(); },
         [](std::int64_t k) -> QByteArray {
             return R"(")" + QByteArray::number(k) + R"(":{"d":[[100,-3]]})";
         },
         "triangles", [](const AppModel& m) { return keysOf(m.triByMin()); }, 600},
        {"hf history", [](const AppModel& m) { return m.hfHistoryChannel(); },
         [](std::int64_t k) -> QByteArray {
             return R"(")" + QByteArray::number(k) + R"(":{"o":1,"c":2})";
         },
         "candles", [](const AppModel& m) { return keysOf(m.hfByMin()); }, 5000},
        {"oscillator", [](const AppModel& m) { return m.oscChannel(); },
         [](std::int64_t k) -> QByteArray {
             return R"(")" + QByteArray::number(k) + R"(":{"nq":1,"es":2})";
         },
         "points", [](const AppModel& m) { return keysOf(m.oscByMin()); }, 14000},
    };
    // In the past: points stamped ahead of the clock are dropped on arrival.
    const std::int64_t base = 1'700'000'000 / 60 * 60;
    // The cases share one model but feed different channels, so the bubbles and triangles of the
    // first two are still there for the marker checks after the loop.
    for (const PruneCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Packs all the entries into one message, a minute apart, so the limit is also tested
        // against a single large snapshot.
        const auto send = [&](std::int64_t first, std::size_t count) {
            QByteArray payload = "{\"" + c.plural + "\":{";
            for (std::size_t i = 0; i < count; ++i) {
                if (i > 0) payload += ',';
                payload += c.entry(first + std::int64_t(i) * 60);
            }
            model.onChannelMessage(c.channel(model), json(payload + "}}"), QStringLiteral("event"));
        };
        send(base, c.keep);
        EXPECT_EQ(c.keys(model).size(), c.keep);
        send(base + std::int64_t(c.keep) * 60, 1);  // one more: the oldest goes
        std::vector<std::int64_t> keys = c.keys(model);
        ASSERT_EQ(keys.size(), c.keep);
        // With a limit of 600, the fill covers base to base + 599 * 60. Adding base + 600 * 60
        // pushes out base, which leaves base + 60 as the oldest.
        EXPECT_EQ(keys.front(), base + 60);
        EXPECT_EQ(keys.back(), base + std::int64_t(c.keep) * 60);
        send(base - 60, 1);  // older than all: stored and pruned at once
        EXPECT_EQ(c.keys(model), keys);
    }
    // The markers are every kept minute's, in ascending minutes.
    EXPECT_EQ(model.bubblePts().size(), 600u);
    EXPECT_TRUE(std::is_sorted(
        model.bubblePts().begin(), model.bubblePts().end(),
        [](const BubblePt& a, const BubblePt& b) { return a.minuteTs < b.minuteTs; }));
    // Each entry carries a single pair, so there is one marker per kept minute.
    EXPECT_EQ(model.trianglePts().size(), 600u);
}

TEST_F(Derived, BubbleMinutesArePublishedInAscendingOrderWhateverTheArrival) {
    AppModel& model = quietPane();
    // Uses the single-minute message form, with the minute sent as text. The strike also serves as
    // a tag that tells which message a published point came from.
    const auto bubble = [&](std::int64_t minute, double strike) {
        model.onChannelMessage(
            model.bubblesChannel(),
            json(R"({"minuteTs":")" + QByteArray::number(minute) + R"(","bubble":{"s":)" +
                 QByteArray::number(strike) + R"(,"dom":2,"pos":false}})"),
            QStringLiteral("event"));
    };
    bubble(1'800'000'120, 3);
    bubble(1'800'000'060, 2);
    bubble(1'800'000'000, 1);
    bubble(1'800'000'060, 5);  // replaces that minute's
    std::vector<double> strikes;
    for (const BubblePt& p : model.bubblePts()) strikes.push_back(p.strike);
    // Sent as minutes +120, +60, +0 and then +60 again. In ascending order that reads 1, then 5 in
    // place of 2, then 3.
    EXPECT_EQ(strikes, (std::vector<double>{1, 5, 3}));
}

// ------------------------------------------------------------ the 3D surface

const char* kSurface = R"({"spot":500,"etfRatio":40,
    "expirations":["2026-12-21","2026-12-18",7],
    "gexByStrike":[{"strike":489.9,"callGex":1},{"strike":490,"callGex":5,"putGex":2},
                   {"strike":"510","putGex":4},{"strike":510.1,"callGex":1},{"strike":"x"}]})";

TEST_F(Derived, SurfaceKeepsTheStrikesNearTheSpotAndTheNearestExpirationsOwnRows) {
    AppModel& model = quietPane();
    clockMs_ = newYork("2026-12-16T12:00:00");
    levels(model, kSurface);
    EXPECT_FALSE(model.gex3D());  // the view is not open

    // Builds straight away from the fields already received; no further message is needed.
    model.setGex3DActive(true);
    ASSERT_TRUE(model.gex3D());
    const AppModel::Gex3DData& d = *model.gex3D();
    EXPECT_EQ(d.spot, 500);
    EXPECT_EQ(d.strikes, (std::vector<double>{490, 510}));
    // Labels depend on the current time, so the expected ones are made with the same clock the
    // model reads.
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(clockMs_, QTimeZone::utc());
    EXPECT_EQ(d.expLabels, (QStringList{AppModel::expLabel(u"2026-12-18", now),
                                        AppModel::expLabel(u"2026-12-21", now)}));
    // Net is call minus put: 5 - 2 = 3 at 490 and 0 - 4 = -4 at 510. The later expiration has no
    // rows of its own and gets zeros, not a copy of the top level.
    EXPECT_EQ(d.net, (std::vector<std::vector<double>>{{3, -4}, {0, 0}}));
    EXPECT_EQ(model.gex3DVersion(), 1u);

    // Per-expiration rows where given; the nearest falls back to the top level.
    levels(model, R"({"byExpiration":{"2026-12-21":{"gexByStrike":[{"strike":495,"callGex":9}]},
                                      "2026-12-18":{}}})");
    // The monotonic clock has not moved since the first build, so the live update is held back;
    // opening the view again forces the build.
    model.setGex3DActive(true);
    EXPECT_EQ(model.gex3D()->strikes, (std::vector<double>{490, 495, 510}));
    // The columns are the union of the strikes of both expirations, with 0 where one has no row.
    // The empty entry for the 18th still counts as having no rows, so it keeps 3 and -4.
    EXPECT_EQ(model.gex3D()->net, (std::vector<std::vector<double>>{{3, 0, -4}, {0, 9, 0}}));
    EXPECT_EQ(model.gex3DVersion(), 2u);
}

TEST_F(Derived, SurfaceFollowsLiveDataAtMostEveryThreeSecondsUnlessOpened) {
    AppModel& model = quietPane();
    levels(model, kSurface);
    model.setGex3DActive(true);
    ASSERT_EQ(model.gex3DVersion(), 1u);
    // There is no put here, so the net at 490 equals the call. The bare 510 row is needed because
    // a surface takes at least two strikes in the band.
    const auto withCall = [](int call) {
        return R"({"gexByStrike":[{"strike":490,"callGex":)" + std::to_string(call) +
               R"(},{"strike":510}]})";
    };

    mono_ += 1;
    levels(model, withCall(7));
    // Only one second after the build at 1000, so the value is still the 5 - 2 of the first
    // payload.
    EXPECT_EQ(model.gex3D()->net[0][0], 3);  // too soon
    // Now 1003.5, more than three seconds after the last build, so the next message may rebuild.
    mono_ += 2.5;
    levels(model, withCall(8));
    EXPECT_EQ(model.gex3D()->net[0][0], 8);
    EXPECT_EQ(model.gex3DVersion(), 2u);
    // Opening the view builds at once, however recent the last build.
    levels(model, withCall(9));
    EXPECT_EQ(model.gex3D()->net[0][0], 8);
    model.setGex3DActive(true);
    EXPECT_EQ(model.gex3D()->net[0][0], 9);
    EXPECT_EQ(model.gex3DVersion(), 3u);
    // The same values again publish nothing.
    QSignalSpy published(&model, &AppModel::gex3DChanged);
    // Moves the clock on so that the lack of a signal comes from equal values and not from a
    // message that was merely too soon.
    mono_ += 3;
    levels(model, withCall(9));
    EXPECT_EQ(published.count(), 0);
    EXPECT_EQ(model.gex3DVersion(), 3u);
    // A hidden view costs nothing.
    model.setGex3DActive(false);
    mono_ += 10;
    levels(model, withCall(10));
    // Hiding the view stops the rebuilding but keeps the last surface readable.
    EXPECT_EQ(model.gex3D()->net[0][0], 9);
}

struct SpotCase {
    const char* name;
    std::string_view payload;
    // None means that no candle is sent, which leaves the payload's own spot as the only source.
    std::optional<double> barClose;
    std::optional<double> spot;  // none: no surface
};

// A last close is divided by the ratio and wins over the spot field: 20000 / 40 = 500 although the
// payload says 1. The refused cases each lack one requirement: a spot, a second strike in the
// band, a readable expiration or a positive spot. In the last one the strikes lie right beside -3,
// so only the sign can be the reason.
TEST_F(Derived, SurfaceSpotComesFromTheLastCloseElseFromTheFields) {
    const std::vector<SpotCase> cases{
        {"no candle, no spot",
         R"({"expirations":["2026-12-18"],"gexByStrike":[{"strike":450},{"strike":451}]})",
         std::nullopt, std::nullopt},
        {"no candle, spot 450", R"({"spot":450,"expirations":["2026-12-18"],
            "gexByStrike":[{"strike":445},{"strike":455}]})",
         std::nullopt, 450},
        {"last close over the ratio", R"({"spot":1,"etfRatio":40,"expirations":["2026-12-18"],
            "gexByStrike":[{"strike":495},{"strike":505}]})",
         20000, 500},
        {"one strike in the band", R"({"spot":500,"expirations":["2026-12-18"],
            "gexByStrike":[{"strike":500},{"strike":520}]})",
         std::nullopt, std::nullopt},
        {"no expiration", R"({"spot":500,"expirations":[1],
            "gexByStrike":[{"strike":499},{"strike":501}]})",
         std::nullopt, std::nullopt},
        {"spot not positive", R"({"spot":"-3","expirations":["2026-12-18"],
            "gexByStrike":[{"strike":-3},{"strike":-3.01}]})",
         std::nullopt, std::nullopt},
    };
    clockMs_ = newYork("2026-12-16T12:00:00");
    for (const SpotCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new model for each case, so no candle or merged field from one can supply what the
        // next leaves out.
        AppModel& model = quietPane();
        // Milliseconds to the start of the current minute in seconds; the division has to come
        // first to drop the remainder.
        if (c.barClose) bar(model, clockMs_ / 60000 * 60, *c.barClose);
        levels(model, c.payload);
        model.setGex3DActive(true);
        ASSERT_EQ(model.gex3D().has_value(), c.spot.has_value());
        if (c.spot) {
            EXPECT_EQ(model.gex3D()->spot, *c.spot);
        }
    }
}

// ------------------------------------------------------------ HF pressure

struct BandCase {
    const char* name;
    // A missing, zero or negative spot empties the band but does not prevent the sample.
    std::optional<double> spot;
    std::vector<double> band;
};

// The band is the strike nearest the spot with up to two neighbours on each side, cut at the ends
// and not refilled. Spot 112 centres on 110 and gives 100 to 120; spot 101 centres on 100 and has
// only 105 and 110 above it. At 112.5 the strikes 110 and 115 are equally near, and the lower one
// wins.
TEST(HfpSample, BandIsTheFiveStrikesNearestTheSpotHighestFirst) {
    std::vector<StrikeRow> rows;
    // Seven rows, 100 to 130. The call figure is a tenth of the strike, so each band entry can be
    // traced to its row; the put figure is 1, so the put total counts the rows.
    for (double s = 100; s <= 130; s += 5)
        rows.push_back(StrikeRow{s, 0, 0, 0, 0, s / 10, 1, 0, 0});
    const std::vector<BandCase> cases{
        {"spot 112", 112, {120, 115, 110, 105, 100}},
        {"near the low end", 101, {110, 105, 100}},
        {"near the high end", 131, {130, 125, 120}},
        {"between two: the first", 112.5, {120, 115, 110, 105, 100}},
        {"spot 0", 0, {}},
        {"negative spot", -5, {}},
        {"no spot", std::nullopt, {}},
    };
    for (const BandCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<HfpSample> s = AppModel::makeHfpSample(rows, c.spot, 42);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->t, 42);
        // The totals cover all seven rows, not just the band, and so are the same with or without
        // a spot.
        EXPECT_DOUBLE_EQ(s->call, 10 + 10.5 + 11 + 11.5 + 12 + 12.5 + 13);
        EXPECT_EQ(s->put, 7);
        EXPECT_EQ(s->band, c.band);
        ASSERT_EQ(s->atm.size(), c.band.size());
        for (const double strike : c.band) {
            EXPECT_EQ(s->atm.at(strike), std::make_pair(strike / 10, 1.0));
        }
    }
    // Without rows there is no sample at all, even with a good spot.
    EXPECT_FALSE(AppModel::makeHfpSample({}, 112, 42));
}

TEST_F(MarketPaneTest, HfPressureSamplesEverySecondAndKeepsHalfAnHour) {
    AppModel& model = openNq();
    model.updateConfig([](GexConfig& c) { c.hfPressure = true; });
    ASSERT_TRUE(model.hfpTimerActive());
    ASSERT_TRUE(waitFor([&] { return model.hfp().samples().size() == 1; }));
    const HfpSample first = model.hfp().samples().front();
    const std::optional<double> spot =
        AppModel::dbl(model.derivedFields().at(QStringLiteral("spot")));
    ASSERT_TRUE(spot);
    // The timer's sample must equal one made directly from the same rows, spot and time. The time
    // is passed in seconds with its fraction, hence the conversion to double before dividing.
    EXPECT_EQ(first, *AppModel::makeHfpSample(model.strikes(), spot, double(clockMs_) / 1000));
    EXPECT_EQ(first.band.size(), 5u);

    // A sample exactly 30 minutes old stays; one a second older goes.
    clockMs_ += 1'800'000;
    ASSERT_TRUE(waitFor([&] { return model.hfp().samples().size() == 2; }));
    clockMs_ += 1'000;
    // Waits on the newest time and not on the count, which is 2 both before and after: the new
    // sample comes in as the first, now 1801 seconds old, goes out.
    ASSERT_TRUE(waitFor([&] { return model.hfp().samples().back().t == double(clockMs_) / 1000; }));
    ASSERT_EQ(model.hfp().samples().size(), 2u);
    EXPECT_NE(model.hfp().samples().front(), first);

    // A spot given as text reads as its number.
    model.onChannelMessage(model.levelsChannel(), json(R"({"spot":"512.5"})"),
                           QStringLiteral("event"));
    // A new time to wait for, so that the sample compared below is one taken after the text spot
    // arrived.
    clockMs_ += 1'000;
    ASSERT_TRUE(waitFor([&] { return model.hfp().samples().back().t == double(clockMs_) / 1000; }));
    EXPECT_EQ(model.hfp().samples().back(),
              *AppModel::makeHfpSample(model.strikes(), 512.5, double(clockMs_) / 1000));

    model.updateConfig([](GexConfig& c) { c.hfPressure = false; });
    EXPECT_FALSE(model.hfpTimerActive());
}

TEST_F(Derived, HfPressureTakesNoSampleWithoutStrikeRows) {
    // Unlike the other tests on a quiet pane, this one signs in and connects before it expects the
    // sampling timer to run.
    signInAuth();
    AppModel& model = quietPane();
    ASSERT_TRUE(connected(model));
    Perf::shared().benchBegin();  // keeps every timing from here on
    // A recorded timing is the proof that a tick has run. Without waiting for it, the check for no
    // samples would pass before the timer had fired even once.
    const auto sampleTimings = [] {
        for (const auto& [name, stats] : Perf::shared().benchFigures().timings)
            if (name == QLatin1String("hfpSample")) return true;
        return false;
    };
    model.updateConfig([](GexConfig& c) { c.hfPressure = true; });
    ASSERT_TRUE(model.hfpTimerActive());
    // A tick without rows takes no sample but still reports its cost.
    ASSERT_TRUE(waitFor(sampleTimings));
    EXPECT_TRUE(model.hfp().samples().empty());
    // One row is enough for the next tick to take a sample. Its call total is 2, and it needs no
    // spot.
    levels(model, R"({"gexByStrike":[{"strike":500,"callHf":2}]})");
    ASSERT_TRUE(waitFor([&] { return !model.hfp().samples().empty(); }));
    EXPECT_TRUE(model.hfp().samples().back().band.empty());  // no spot, no bars
    EXPECT_EQ(model.hfp().samples().back().call, 2);
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora::test
