// The road of every relay message into a pane: the stand-in market's own
// snapshots and live events, what they become and what reaches the pane log,
// the outcome of each malformed payload, and snapshots merging in place after
// the connection comes back.

#include "state/model/MarketPaneSupport.h"

namespace velmora::test {
namespace {
namespace VELMORA_UNITY_ID {

// Compares an NQ pane's model state and its log before and after some input, so that a message
// that changes too much, too little or logs the wrong line shows up. Market data reaches the pane
// through the relay as the clock is advanced, and has to be drained before the model is read. The
// hand-written payloads go straight into onChannelMessage instead, and their effect is read right
// after the call. Counts and copies taken before the input are the baselines, so they must stay
// above the step they measure.
TEST_F(MarketPaneTest, MarketSnapshotsFillEveryPartOfTheChartAndOnlySomeAreLogged) {
    AppModel& model = openNq();
    ASSERT_TRUE(drained(model));
    const QString chart = model.chartChannel();

    EXPECT_FALSE(model.displayCandles().empty());
    EXPECT_EQ(model.levels().size(), 2u);  // the call and put walls
    EXPECT_FALSE(model.futureExps().isEmpty());
    EXPECT_EQ(model.selectedExp(), model.futureExps().front());
    EXPECT_GT(model.etfRatio(), 1);  // QQQ to NQ
    EXPECT_GT(model.hud().callOI, 0);
    EXPECT_FALSE(model.hfByMin().empty());
    EXPECT_FALSE(model.oscByMin().empty());
    EXPECT_FALSE(model.srSessions().empty());
    EXPECT_FALSE(model.srLines().empty());
    // The support and resistance lines must have been worked out over all the bars now held, not
    // over a shorter list from before the history arrived.
    EXPECT_EQ(model.srLinesCandleCount(), std::int64_t(model.candles().size()));
    EXPECT_EQ(model.secondaryContract(), front(QStringLiteral("ES")));
    EXPECT_FALSE(model.catFutures().empty());  // the market's catalogue
    EXPECT_EQ(model.contractOverrides().value(QStringLiteral("NQ")), front(QStringLiteral("NQ")));

    // Candles, levels and support/resistance are logged, with their brief.
    EXPECT_EQ(loggedWithPrefix(model, chart + QStringLiteral(" [snapshot] → { candles }")), 1);
    // (The pane's first chart, before the contract map rolled it, had the
    // same levels and support/resistance channels.)
    EXPECT_GE(loggedWithPrefix(model, model.levelsChannel() + QStringLiteral(" [snapshot] → { ")),
              1);
    // This prefix stops at the arrow, so any form of brief passes, while the levels line above
    // must show an object.
    EXPECT_GE(loggedWithPrefix(model, model.srChannel() + QStringLiteral(" [snapshot] → ")), 1);
    // The rest of the chart's data is not.
    const QStringList quietChannels{QStringLiteral("meta:instruments"),
                                    QStringLiteral("meta:contracts"),
                                    chart + QStringLiteral(":trades"),
                                    chart + QStringLiteral(":quote"),
                                    model.secondaryChannel(),
                                    model.vixBaseChannel(),
                                    model.oscChannel(),
                                    model.hfHistoryChannel(),
                                    model.bubblesChannel(),
                                    model.trianglesChannel()};
    for (const QString& quiet : quietChannels) {
        // The closing " [" lets one prefix catch both snapshot and event lines, and keeps a
        // channel from matching longer names that begin with it, such as the secondary channel and
        // its ":trades".
        EXPECT_EQ(loggedWithPrefix(model, quiet + QStringLiteral(" [")), 0) << qPrintable(quiet);
    }

    // Three live minutes: trades, quotes, bars, levels, markers and flow.
    const std::size_t bars = model.candles().size();
    const std::size_t hfMinutes = model.hfByMin().size();
    const std::size_t oscKeys = model.oscByMin().size();
    const int levelLines =
        loggedWithPrefix(model, model.levelsChannel() + QStringLiteral(" [event]"));
    // 185 s is three minutes and five seconds. Started less than 55 s into a minute, it crosses
    // three minute boundaries, which the count of three new bars relies on; from second 55 on it
    // would cross four.
    advance(185'000);
    ASSERT_TRUE(drained(model));
    // The expected count stops at 5000 bars: 4,000 bars become 4,003, but 4,999 become 5,000, the
    // oldest making room.
    EXPECT_EQ(model.candles().size(), std::min<std::size_t>(bars + 3, 5000));
    // Integer division cuts the clock down to its minute, and bar times are in seconds: 90,500 ms
    // gives minute 1, so a bar time of 60.
    EXPECT_EQ(model.candles().back().time, (clockMs_ / 60000) * 60);
    EXPECT_GT(model.hfByMin().size(), hfMinutes);
    EXPECT_GT(model.oscByMin().size(), oscKeys);
    EXPECT_FALSE(model.bubblePts().empty());
    EXPECT_FALSE(model.trianglePts().empty());
    // Level events are logged as they arrive, unlike the trades and quotes checked further down,
    // so the count must have grown past the baseline.
    EXPECT_GT(loggedWithPrefix(model, model.levelsChannel() + QStringLiteral(" [event]")),
              levelLines);
    EXPECT_EQ(model.secondaryCandles().back().time, model.candles().back().time);
    // Trades and quotes went to the simulator under the chart's root.
    ASSERT_TRUE(sim_->lastPrice(QStringLiteral("NQ")));
    // The simulator's price and the newest bar's close are fed by the same trades, so they must be
    // equal exactly. The assertion above guards this dereference of an empty result.
    EXPECT_EQ(*sim_->lastPrice(QStringLiteral("NQ")), model.candles().back().close);
    EXPECT_TRUE(sim_->book(QStringLiteral("NQ")));
    const QStringList liveQuiet{chart + QStringLiteral(":trades"), chart + QStringLiteral(":quote"),
                                model.secondaryChannel() + QStringLiteral(":trades")};
    for (const QString& quiet : liveQuiet) {
        EXPECT_EQ(loggedWithPrefix(model, quiet + QStringLiteral(" [")), 0) << qPrintable(quiet);
    }
}

// One row of the malformed-payload table. With logged false the message must add no line at all;
// with logged true and no dropLine, the line must be the channel, the event mark and the payload's
// brief.
struct RouteCase {
    const char* name;
    QString channel;  // "%c" stands for the chart channel, "%l" for the levels channel
    std::string_view payload;
    bool logged;
    // A drop that is logged in its own words ("%c" as above), not as the
    // message's brief.
    QString dropLine = {};
};

// Fills in the channel names known only once the pane is open, "%s" being the secondary channel.
// The replacements run one after another over the same copy, so a channel name must not itself
// contain a later placeholder.
QString resolve(const QString& channel, const AppModel& model) {
    QString c = channel;
    c.replace(QStringLiteral("%c"), model.chartChannel());
    c.replace(QStringLiteral("%l"), model.levelsChannel());
    c.replace(QStringLiteral("%s"), model.secondaryChannel());
    return c;
}

TEST_F(MarketPaneTest, MalformedPayloadsHaveOneOutcomeEachAndOnlySomeAreLogged) {
    AppModel& model = openNq();
    ASSERT_TRUE(drained(model));
    const std::vector<RouteCase> cases{
        {"trade not an object", QStringLiteral("%c:trades"), "[1,2]", false},
        {"trade without price", QStringLiteral("%c:trades"), R"({"ts":1})", false},
        {"trade price not a number", QStringLiteral("%c:trades"), R"({"price":"x"})", false},
        // A price that is no number at all is no trade; one that reads as
        // a number but not a finite one is a broken print, and is told.
        {"trade price infinite", QStringLiteral("%c:trades"), R"({"price":"inf"})", true,
         QStringLiteral("→ dropped trade inf (%c:trades): the price is not a finite number")},
        {"quote without ask", QStringLiteral("%c:quote"), R"({"bid":1})", false},
        {"quote not finite", QStringLiteral("%c:quote"), R"({"bid":"nan","ask":2})", true,
         QStringLiteral("→ dropped quote nan / 2 (%c:quote): the bid is not a finite number")},
        {"pair trade not an object", QStringLiteral("%s:trades"), "7", false},
        {"pair candles without bars", QStringLiteral("%s:1m"), R"({"x":1})", false},
        {"vix candles without bars", QStringLiteral("indices:I:VIX"), "null", false},
        {"catalogue without catalog", QStringLiteral("meta:instruments"), R"({"x":1})", true},
        {"contract map of numbers", QStringLiteral("meta:contracts"), R"({"map":{"NQ":1}})", true},
        {"hf history not an object", QStringLiteral("derived:hfHistory:QQQ"), "[]", true},
        {"bubbles not an object", QStringLiteral("derived:gexBubbles:QQQ"), "\"b\"", true},
        {"triangles not an object", QStringLiteral("derived:hfTriangles:QQQ"), "3", true},
        {"levels not an object", QStringLiteral("%l"), "[1,2,3]", true},
        {"chart candles without bars", QStringLiteral("%c:1m"), R"({"candles":[]})", true},
        {"channel nothing claims", QStringLiteral("futures:ZZZ9:trades"), R"({"price":1})", true},
    };
    // These are copies, not references: compared with the live model after the loop, a reference
    // would only be compared with itself.
    const std::vector<Candle> candles = model.candles();
    const std::vector<Candle> pair = model.secondaryCandles();
    const std::vector<StrikeRow> strikes = model.strikes();
    const auto overrides = model.contractOverrides();
    const std::size_t hf = model.hfByMin().size();
    const std::size_t bubbles = model.bubbleByMin().size();
    const std::optional<double> last = sim_->lastPrice(QStringLiteral("NQ"));
    for (const RouteCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString channel = resolve(c.channel, model);
        const std::size_t lines = model.logLines().size();
        model.onChannelMessage(channel, json(c.payload), QStringLiteral("event"));
        // The exact count catches a missing line as well as an extra one, and stops the test
        // before back() is read for a line that never came.
        ASSERT_EQ(model.logLines().size(), lines + (c.logged ? 1 : 0));
        if (c.logged && !c.dropLine.isEmpty()) {
            EXPECT_EQ(model.logLines().back().text, resolve(c.dropLine, model));
        } else if (c.logged) {
            // The payload is parsed again because the first parse was a temporary handed to the
            // call.
            const JsonRef payload = json(c.payload);
            const QString line =
                channel + QStringLiteral(" [event] → ") + AppModel::brief(*payload);
            EXPECT_EQ(model.logLines().back().text, line);
        }
    }
    // Checked once after all the cases, so a single malformed message that altered bars, strikes,
    // overrides or the last price fails here, whichever case it was.
    EXPECT_EQ(model.candles(), candles);
    EXPECT_EQ(model.secondaryCandles(), pair);
    EXPECT_EQ(model.strikes(), strikes);
    EXPECT_EQ(model.contractOverrides(), overrides);
    EXPECT_EQ(model.hfByMin().size(), hf);
    EXPECT_EQ(model.bubbleByMin().size(), bubbles);
    EXPECT_EQ(sim_->lastPrice(QStringLiteral("NQ")), last);
    // The loop builds its expected text with brief itself, so this literal is what pins the
    // format: {"price":1} is shown by its key, without the value.
    EXPECT_TRUE(logged(model, QStringLiteral("futures:ZZZ9:trades [event] → { price }")));
}

TEST_F(MarketPaneTest, PerMinuteEnvelopesStoreTheirGoodEntriesAndReplaceWholeMinutes) {
    AppModel& model = openNq();
    // Ten minutes past the clock's current minute, in seconds. The test also uses the one and two
    // minutes after it.
    const std::int64_t m = (clockMs_ / 60000) * 60 + 600;  // minutes of nobody else's
    const QString hf = model.hfHistoryChannel();
    const QString bubbles = model.bubblesChannel();

    const std::size_t lines = model.logLines().size();
    // Four entries in one envelope: a good one whose "h" is a string, a key that is no number, a
    // key with a plus sign, and a bare 7 where an object belongs. The bad ones must not cost the
    // good ones their place.
    model.onChannelMessage(
        hf,
        json(QByteArray(R"({"candles":{")") + QByteArray::number(m) +
             R"(":{"o":1,"h":"3","c":2},"x12":{"o":1},"+)" + QByteArray::number(m + 60) +
             R"(":{"o":5},")" + QByteArray::number(m + 120) + R"(":7}})"),
        QStringLiteral("snapshot"));
    EXPECT_EQ(model.logLines().size(), lines);
    ASSERT_TRUE(model.hfByMin().contains(m));
    EXPECT_TRUE(model.hfByMin().contains(m + 60));  // a signed decimal key
    EXPECT_FALSE(model.hfByMin().contains(m + 120));
    const HfCandle& stored = model.hfByMin().at(m);
    EXPECT_EQ(stored.o, 1);
    // The string "3" is read as the number 3.
    EXPECT_EQ(stored.h, 3);
    EXPECT_EQ(stored.c, 2);
    // The entry had no "l", and the gap must stay a gap and not be filled from the other fields.
    EXPECT_FALSE(stored.l);

    const auto bubble = [&](std::int64_t minute, double strike) {
        return json(QByteArray(R"({"minuteTs":)") + QByteArray::number(minute) +
                    R"(,"bubble":{"s":)" + QByteArray::number(strike) + R"(,"dom":5,"pos":true}})");
    };
    // at() throws for a minute that is not held, so the first use comes after a contains check.
    const auto strikesAt = [&](std::int64_t minute) {
        std::vector<double> out;
        for (const BubblePt& p : model.bubbleByMin().at(minute)) out.push_back(p.strike);
        return out;
    };
    model.onChannelMessage(bubbles, bubble(m, 100), QStringLiteral("event"));
    model.onChannelMessage(bubbles, bubble(m + 60, 200), QStringLiteral("event"));
    ASSERT_TRUE(model.bubbleByMin().contains(m));
    const std::vector<double> first = strikesAt(m);
    ASSERT_FALSE(first.empty());
    // A second message for a minute already held must change that minute and leave its neighbour
    // with its one bubble.
    model.onChannelMessage(bubbles, bubble(m, 300), QStringLiteral("event"));
    EXPECT_NE(strikesAt(m), first);
    EXPECT_EQ(strikesAt(m + 60).size(), 1u);
    EXPECT_EQ(model.logLines().size(), lines);
}

TEST_F(MarketPaneTest, SnapshotsAfterAReconnectMergeInPlace) {
    AppModel& model = openNq();
    // Two minutes of live data come first, so that the snapshots after the reconnection meet bars
    // built from events and not just those of the first history.
    advance(125'000);
    ASSERT_TRUE(drained(model));
    const std::vector<Candle> candles = model.candles();
    // For these parts sizes are enough: entries added twice would raise them, and a cleared store
    // would lower them.
    const std::size_t fields = model.derivedFields().size();
    const std::size_t hf = model.hfByMin().size();
    const std::size_t osc = model.oscByMin().size();
    const std::size_t bubbles = model.bubbleByMin().size();
    const std::size_t sessions = model.srSessions().size();
    const int snapshots =
        loggedWithPrefix(model, model.chartChannel() + QStringLiteral(" [snapshot]"));

    relay_.server.dropAllWithoutClose();
    // Without this wait the checks below could run on the state from before the drop and pass
    // without any merge having happened.
    ASSERT_TRUE(waitFor([&] {
        return loggedWithPrefix(model, model.chartChannel() + QStringLiteral(" [snapshot]")) ==
               snapshots + 1;
    }));
    // The chart's snapshot is only one of several, and the others may still be on their way when
    // it is logged.
    ASSERT_TRUE(drained(model));
    EXPECT_TRUE(logged(
        model,
        QStringLiteral("→ reconnected — subscriptions re-flushed, snapshots merge in place")));
    // The clock has not moved since the copy was taken, so the bars must match one for one, with
    // none doubled, lost or altered.
    EXPECT_EQ(model.candles(), candles);
    EXPECT_EQ(model.derivedFields().size(), fields);
    EXPECT_EQ(model.hfByMin().size(), hf);
    EXPECT_EQ(model.oscByMin().size(), osc);
    EXPECT_EQ(model.bubbleByMin().size(), bubbles);
    EXPECT_EQ(model.srSessions().size(), sessions);
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora::test
