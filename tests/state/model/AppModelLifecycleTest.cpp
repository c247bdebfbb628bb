// One pane's life against real stand-ins: the channel set it subscribes, the
// first chart it picks, its status through drops and refusals, the shared
// session across panes, and its end.

#include "state/model/PaneTestSupport.h"

namespace velmora::test {
namespace {
namespace VELMORA_UNITY_ID {

// Expected subscription of an NQ chart, in the order it is sent; the lists are compared whole, so
// moving an entry here fails the test. The arguments are contract codes such as NQM6, while the
// levels line at the end uses the bare root NQ.
QStringList nqList(const QString& nq, const QString& es) {
    return {QStringLiteral("futures:") + nq,
            QStringLiteral("futures:") + nq + QStringLiteral(":1m"),
            QStringLiteral("futures:") + nq + QStringLiteral(":trades"),
            QStringLiteral("meta:contracts"),
            QStringLiteral("meta:instruments"),
            QStringLiteral("futures:") + nq + QStringLiteral(":quote"),
            QStringLiteral("indices:I:VIX"),
            QStringLiteral("indices:I:VIX:1m"),
            QStringLiteral("derived:QQQ"),
            QStringLiteral("derived:gexBubbles:QQQ"),
            QStringLiteral("derived:hfTriangles:QQQ"),
            QStringLiteral("derived:osc:QQQ"),
            QStringLiteral("derived:hfHistory:QQQ"),
            QStringLiteral("futures:") + es,
            QStringLiteral("futures:") + es + QStringLiteral(":1m"),
            QStringLiteral("futures:") + es + QStringLiteral(":trades"),
            QStringLiteral("derived:srlevels:NQ")};
}

// One step of a single pane's tour through the charts. Steps share the model, so the set each one
// must drop is the set the step before it left behind.
struct ChannelCase {
    const char* name;
    QString symbol;
    QString gexSource;
    // The wait that follows publishing only asks for a non-empty catalogue, so a second row with
    // its own catalogue would need a stricter wait: the earlier one could satisfy it at once.
    QByteArray catalog;  // published on "meta:instruments" first, when set
    QStringList expected;
};

TEST_F(PaneTest, EachChartSubscribesItsChannelSetInOrderAfterDroppingTheOldOne) {
    QStringList nqBoth = nqList(QStringLiteral("NQM6"), QStringLiteral("ESM6"));
    // The plain list has 17 entries, 0 to 16, with the levels line last. Inserting at 16 puts
    // derived:NDX after the paired future's trades and before derived:srlevels:NQ.
    nqBoth.insert(16, QStringLiteral("derived:NDX"));
    const std::vector<ChannelCase> cases{
        {"NQ", QStringLiteral("NQ"), QStringLiteral("ETF"), {},
         nqList(QStringLiteral("NQM6"), QStringLiteral("ESM6"))},
        {"NQ both", QStringLiteral("NQ"), QStringLiteral("BOTH"), {}, nqBoth},
        {"ES", QStringLiteral("ES"), QStringLiteral("ETF"), {},
         {QStringLiteral("futures:ESM6"), QStringLiteral("futures:ESM6:1m"),
          QStringLiteral("futures:ESM6:trades"), QStringLiteral("meta:contracts"),
          QStringLiteral("meta:instruments"), QStringLiteral("futures:ESM6:quote"),
          QStringLiteral("indices:I:VIX"), QStringLiteral("indices:I:VIX:1m"),
          QStringLiteral("derived:SPY"), QStringLiteral("derived:gexBubbles:SPY"),
          QStringLiteral("derived:hfTriangles:SPY"), QStringLiteral("derived:osc:SPY"),
          QStringLiteral("derived:hfHistory:SPY"), QStringLiteral("futures:NQM6"),
          QStringLiteral("futures:NQM6:1m"), QStringLiteral("futures:NQM6:trades"),
          QStringLiteral("derived:srlevels:ES")}},
        {"AAPL", QStringLiteral("AAPL"), QStringLiteral("ETF"), {},
         {QStringLiteral("stocks:AAPL"), QStringLiteral("stocks:AAPL:1m"),
          QStringLiteral("stocks:AAPL:trades"), QStringLiteral("meta:contracts"),
          QStringLiteral("meta:instruments"), QStringLiteral("indices:I:VIX"),
          QStringLiteral("indices:I:VIX:1m"), QStringLiteral("derived:AAPL"),
          QStringLiteral("derived:gexBubbles:AAPL"), QStringLiteral("derived:hfTriangles:AAPL"),
          QStringLiteral("derived:osc:AAPL"), QStringLiteral("derived:hfHistory:AAPL")}},
        // Known only from the catalogue: no root, so no quotes, pair or levels lines.
        {"catalogue-only MNQ", QStringLiteral("MNQ"), QStringLiteral("ETF"),
         R"({"catalog":{"futures":[{"sym":"MNQ","sources":["QQQ"],"tick":"0.25","tickValue":0.5}]}})",
         {QStringLiteral("futures:MNQ"), QStringLiteral("futures:MNQ:1m"),
          QStringLiteral("futures:MNQ:trades"), QStringLiteral("meta:contracts"),
          QStringLiteral("meta:instruments"), QStringLiteral("indices:I:VIX"),
          QStringLiteral("indices:I:VIX:1m"), QStringLiteral("derived:QQQ"),
          QStringLiteral("derived:gexBubbles:QQQ"), QStringLiteral("derived:hfTriangles:QQQ"),
          QStringLiteral("derived:osc:QQQ"), QStringLiteral("derived:hfHistory:QQQ")}},
    };

    signInAuth();
    AppModel& model = makeModel();
    ASSERT_TRUE(connected(model));
    // Connecting opens a chart unasked. Its subscription has to be out before the loop starts, or
    // the first row could take it for the answer to its own switch.
    ASSERT_FALSE(nextSubscription(0).isEmpty());  // the first chart

    for (const ChannelCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.catalog.isEmpty()) {
            publish(QStringLiteral("meta:instruments"), c.catalog);
            ASSERT_TRUE(waitFor([&] { return !model.catFutures().empty(); }));
        }
        // The source is set before the old channels and the message count are read, so whatever it
        // does to the subscriptions counts as the old state. The "NQ both" row keeps the symbol of
        // the row before it and differs only here, yet must subscribe anew.
        model.updateConfig([&](GexConfig& config) { config.gexSource = c.gexSource; });
        const QStringList before = model.subscribedChans();
        // Counted before the switch, so that the lookup below starts at the first subscription
        // sent after it and not at an earlier chart's.
        const std::size_t seen = subscriptions().size();
        model.switchSymbol(c.symbol);
        EXPECT_EQ(nextSubscription(seen), c.expected);
        // The message on the wire and the model's own record are checked separately, because the
        // next row takes its expected unsubscribe from that record.
        EXPECT_EQ(model.subscribedChans(), c.expected);

        // The old set went first, whole, in one message.
        const auto unsubscribes = relay_.messagesWith(QStringLiteral("unsubscribe"));
        // Calling back() on an empty list is undefined, so the test stops here if no unsubscribe
        // came.
        ASSERT_FALSE(unsubscribes.empty());
        EXPECT_EQ(RelayHarness::channelsOf(unsubscribes.back()), before);
        // What is stored is the symbol, not the resolved channel: NQ, not futures:NQM6. A later
        // start can then resolve it to the contract current at that time.
        EXPECT_EQ(defaults_->value(AppModel::kLastSymbolKey).toString(), c.symbol);
    }
    // From here on the pane still shows the last row, MNQ. It is labelled NQ in the oscillator but
    // has no simulator root.
    EXPECT_TRUE(logged(model, QStringLiteral("→ chart: futures:MNQ + derived:QQQ")));
    EXPECT_EQ(model.oscPrimaryLabel(), QStringLiteral("NQ"));
    EXPECT_FALSE(model.oscSingle());
    EXPECT_TRUE(model.simRoot().isEmpty());
    // The catalogue's tick table reached the simulator.
    ASSERT_TRUE(SimEngine::spec(QStringLiteral("MNQ")));
    // Exact comparison is fine, since 0.5 has an exact binary form. The assertion above guards the
    // dereference.
    EXPECT_EQ(SimEngine::spec(QStringLiteral("MNQ"))->tickValue, 0.5);
}

// An absent lastSymbol leaves the key unset, which differs from storing an unusable one, though
// both end on the default chart.
struct FirstChartCase {
    const char* name;
    std::optional<QString> lastSymbol;
    std::optional<PaneState> restore;
    QString chart;
    QString levels;
    QString gexSource;
};

TEST_F(PaneTest, FirstConnectOpensRestoredLastOrDefaultChart) {
    // Precedence is restored pane, then last symbol, then default. In the fourth row AAPL is
    // stored but the pane restores ES with INDEX, giving futures:ESM6 and derived:SPX where ETF
    // would give derived:SPY. The default is the fixed-looking futures:NQU6, not the NQM6 that
    // switching to NQ gives in the test above.
    const std::vector<FirstChartCase> cases{
        {"nothing stored", std::nullopt, std::nullopt, QStringLiteral("futures:NQU6"),
         QStringLiteral("derived:QQQ"), QStringLiteral("ETF")},
        {"last stock", QStringLiteral("AAPL"), std::nullopt, QStringLiteral("stocks:AAPL"),
         QStringLiteral("derived:AAPL"), QStringLiteral("ETF")},
        {"last root", QStringLiteral("ES"), std::nullopt, QStringLiteral("futures:ESM6"),
         QStringLiteral("derived:SPY"), QStringLiteral("ETF")},
        {"restored pane wins", QStringLiteral("AAPL"),
         PaneState{QStringLiteral("ES"), 5, QStringLiteral("INDEX")},
         QStringLiteral("futures:ESM6"), QStringLiteral("derived:SPX"), QStringLiteral("INDEX")},
        {"unknown symbol", QStringLiteral("XYZ"), std::nullopt, QStringLiteral("futures:NQU6"),
         QStringLiteral("derived:QQQ"), QStringLiteral("ETF")},
    };
    signInAuth();
    for (const FirstChartCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Rows share one settings store, so each starts from an empty one and holds only what it
        // sets itself.
        defaults_->clear();
        if (c.lastSymbol) defaults_->setValue(AppModel::kLastSymbolKey, *c.lastSymbol);
        AppModel& model = makeModel(c.restore);
        ASSERT_TRUE(waitFor([&] { return !model.chartChannel().isEmpty(); }));
        EXPECT_EQ(model.chartChannel(), c.chart);
        EXPECT_EQ(model.levelsChannel(), c.levels);
        EXPECT_EQ(model.config().gexSource, c.gexSource);
        if (c.restore) {
            EXPECT_EQ(model.timeframe(), c.restore->timeframe);
        }
        // Ends this row's pane before the next row clears and rewrites the settings they share.
        model.shutdown();
    }
}

TEST_F(PaneTest, ChartChosenBeforeTheConnectionIsKeptOnConnect) {
    signInAuth();
    AppModel& model = makeModel();
    // With a chart already chosen, connecting must not pick the stored or default one. It takes
    // the same path as a reconnect, which is why the log line below says "reconnected" on a first
    // connection.
    model.switchSymbol(QStringLiteral("AAPL"));  // still "Signed in, connecting…"
    ASSERT_TRUE(connected(model));
    EXPECT_EQ(model.chartChannel(), QStringLiteral("stocks:AAPL"));
    EXPECT_TRUE(logged(model, QStringLiteral(
                                  "→ reconnected — subscriptions re-flushed, snapshots merge in place")));
}

struct TimeframeCase {
    QString stored;
    std::optional<int> restored;
    int expected;
};

TEST_F(PaneTest, TimeframeComesFromStorageThenFromTheRestoredPane) {
    // Text that is no number, zero, negatives and 5000 all give 1; too large a value is not cut
    // down to the largest allowed. A restored timeframe of 0 is ignored rather than turned into 1,
    // so the stored 15 stands.
    const std::vector<TimeframeCase> cases{
        {QStringLiteral("15"), std::nullopt, 15}, {QStringLiteral("abc"), std::nullopt, 1},
        {QStringLiteral("0"), std::nullopt, 1},   {QStringLiteral("-5"), std::nullopt, 1},
        {QStringLiteral("5000"), std::nullopt, 1}, {QStringLiteral("15"), 5, 5},
        {QStringLiteral("15"), 0, 15},
    };
    for (const TimeframeCase& c : cases) {
        SCOPED_TRACE(c.stored.toStdString());
        defaults_->setValue(AppModel::kTimeframeKey, c.stored);
        std::optional<PaneState> restore;
        if (c.restored) restore = PaneState{QStringLiteral("ES"), *c.restored, QString()};
        // Read straight after construction, with no sign-in and no waiting: the timeframe must be
        // settled before any connection exists.
        EXPECT_EQ(makeModel(restore).timeframe(), c.expected);
    }
    AppModel& model = makeModel();
    // The corrected value is what gets stored: 0 becomes 1, and the settings then hold "1".
    model.setTimeframe(0);
    EXPECT_EQ(model.timeframe(), 1);
    EXPECT_EQ(defaults_->value(AppModel::kTimeframeKey).toString(), QStringLiteral("1"));
    model.setTimeframe(5);
    EXPECT_EQ(defaults_->value(AppModel::kTimeframeKey).toString(), QStringLiteral("5"));
}

TEST_F(PaneTest, StatusFollowsConnectDropReconnectAndTheConnectionLimit) {
    signInAuth();
    AppModel& model = makeModel();
    EXPECT_TRUE(model.isSignedIn());
    EXPECT_EQ(model.userEmail(), kTrader.email);
    EXPECT_EQ(model.status(), QStringLiteral("Signed in, connecting…"));
    ASSERT_TRUE(connected(model));
    EXPECT_EQ(model.status(), QStringLiteral("Connected"));

    relay_.server.dropAllWithoutClose();
    // The drop has to be noticed first. Without this wait the connected check below could pass on
    // the old connection.
    ASSERT_TRUE(waitFor([&] { return !model.connected(); }));
    EXPECT_EQ(model.status(), QStringLiteral("Disconnected (reconnecting…)"));
    ASSERT_TRUE(connected(model));
    EXPECT_TRUE(logged(model, QStringLiteral(
                                  "→ reconnected — subscriptions re-flushed, snapshots merge in place")));

    relay_.server.closeAll(4006);
    // Waiting for the flag comes first, because just after the close the pane may still look
    // connected and unlimited, which is exactly what the next wait accepts. That one then shows
    // that the pane returns by itself and clears the flag.
    ASSERT_TRUE(waitFor([&] { return model.connLimited(); }));
    ASSERT_TRUE(waitFor([&] { return model.connected() && !model.connLimited(); }));
}

TEST_F(PaneTest, WithoutASessionThePaneWaitsSignedOut) {
    AppModel& model = makeModel();
    // There is no event to wait for when nothing should happen, so a fixed pause gives a wrong
    // connection attempt time to show up.
    QTest::qWait(200);
    EXPECT_FALSE(model.isSignedIn());
    EXPECT_EQ(model.status(), QStringLiteral("Not connected"));
    EXPECT_EQ(relay_.accepted, 0);
}

TEST_F(PaneTest, RevokedStoredSessionSignsThePaneOutWithItsMessage) {
    auth_ = makeAuth(true);
    signInAuth();
    // The signed-in object goes before the sessions are revoked, so only the stored session is
    // left to start from.
    auth_.reset();
    identity_->revokeSessions(kTrader.uid);

    auth_ = makeAuth(true);  // loads the stored session: no identity token yet
    // Revocation is not known yet: the stored session counts until the identity service refuses
    // it, and the pane's start brings that out.
    ASSERT_TRUE(auth_->hasSession());
    AppModel& model = makeModel();
    ASSERT_TRUE(waitFor([&] { return model.authError().has_value(); }));
    EXPECT_EQ(*model.authError(), QStringLiteral("Session expired — please sign in again."));
    EXPECT_FALSE(model.isSignedIn());
    EXPECT_EQ(model.status(), QStringLiteral("Not connected"));
    EXPECT_FALSE(auth_->hasSession());
    EXPECT_EQ(relay_.accepted, 0);
}

TEST_F(PaneTest, StoredSessionSurvivesAnUnreachableIdentityServiceAndConnectsLater) {
    auth_ = makeAuth(true);
    signInAuth();
    auth_.reset();
    identity_->setFailureStatus(503);

    auth_ = makeAuth(true);
    AppModel& model = makeModel();
    // The request must have been made, and the pause gives its failed answer time to arrive;
    // otherwise the checks below could pass simply because nothing had been tried. Unlike a
    // revoked session, a 503 must leave the session in place.
    ASSERT_TRUE(waitFor([&] { return identity_->requestCount(QStringLiteral("/v1/token")) > 0; }));
    QTest::qWait(200);
    EXPECT_TRUE(model.isSignedIn());
    EXPECT_TRUE(auth_->hasSession());
    identity_->setFailureStatus(0);
    // No new sign-in happens here: the pane has to retry by itself once the service answers again.
    EXPECT_TRUE(connected(model));
}

TEST_F(PaneTest, ShutdownLowersTheLiveCountOnceAndSilencesThePane) {
    signInAuth();
    // The count is shared by all panes, so it is compared with its value before this one. The
    // second shutdown must change nothing: a repeated decrement would end at before - 1.
    const int before = AppModel::liveCount();
    AppModel& model = makeModel();
    EXPECT_EQ(AppModel::liveCount(), before + 1);
    ASSERT_TRUE(connected(model));
    model.shutdown();
    model.shutdown();
    EXPECT_EQ(AppModel::liveCount(), before);
    EXPECT_FALSE(model.hfpTimerActive());
    EXPECT_FALSE(model.barRollTimerActive());
    ASSERT_TRUE(waitFor([&] { return relay_.server.connectionCount() == 0; }));

    // Taken after the connection has closed, so lines logged by the shutdown itself are not held
    // against the silence checked below.
    const std::size_t lines = model.logLines().size();
    publish(QStringLiteral("meta:instruments"), R"({"catalog":{"futures":[{"sym":"ZZ"}]}})");
    QTest::qWait(200);
    EXPECT_EQ(model.logLines().size(), lines);
    EXPECT_TRUE(model.catFutures().empty());
}

TEST_F(PaneTest, LogKeepsTheNewest500Lines) {
    AppModel& model = makeModel();
    for (int i = 0; i < 501; ++i) model.append(QStringLiteral("line %1").arg(i));
    ASSERT_EQ(model.logLines().size(), 500u);
    EXPECT_EQ(model.logLines().front().text, QStringLiteral("line 1"));
    EXPECT_EQ(model.logLines().back().text, QStringLiteral("line 500"));
    EXPECT_NE(model.logLines().front().id, model.logLines().back().id);
}

TEST_F(PaneTest, SignOutEndsEveryPaneAndASignInBringsThemAllBack) {
    signInAuth();
    AppModel& first = makeModel();
    AppModel& second = makeModel();
    ASSERT_TRUE(connected(first));
    ASSERT_TRUE(connected(second));
    // The panes share the session but not the connection: each holds its own.
    ASSERT_EQ(relay_.server.connectionCount(), 2);

    first.signOut();
    // Checked without waiting, so both panes must change state within the signOut call; only the
    // closing of the connections may take longer.
    EXPECT_FALSE(first.isSignedIn());
    EXPECT_FALSE(second.isSignedIn());
    EXPECT_EQ(second.status(), QStringLiteral("Not connected"));
    EXPECT_TRUE(first.logLines().empty());
    EXPECT_FALSE(auth_->hasSession());
    ASSERT_TRUE(waitFor([&] { return relay_.server.connectionCount() == 0; }));
    EXPECT_FALSE(first.chartChannel().isEmpty());  // the chart stays for the next session

    second.signIn(kTrader.email, kTrader.password, false);
    EXPECT_TRUE(second.signingIn());
    ASSERT_TRUE(waitFor([&] { return !second.signingIn(); }));
    EXPECT_FALSE(second.authError());
    EXPECT_TRUE(connected(second));
    // The first pane never signs in itself; the shared session brings it back. The count of 2
    // below also rules out a leftover or doubled connection.
    EXPECT_TRUE(connected(first));
    EXPECT_TRUE(first.isSignedIn());
    EXPECT_EQ(relay_.server.connectionCount(), 2);
}

TEST_F(PaneTest, FailedSignInShowsTheErrorAndKeepsTheRememberChoice) {
    AppModel& model = makeModel();
    model.signIn(kTrader.email, QStringLiteral("wrong"), false);
    ASSERT_TRUE(waitFor([&] { return !model.signingIn(); }));
    ASSERT_TRUE(model.authError());
    // Only the prefix is compared, as the rest of the text comes from the service's answer.
    EXPECT_TRUE(model.authError()->startsWith(QStringLiteral("Auth error (400): ")));
    EXPECT_FALSE(model.isSignedIn());
    // The false passed to signIn holds even though the attempt failed.
    EXPECT_FALSE(auth_->persistSession());
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora::test
