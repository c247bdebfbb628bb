// The window workspace: reading the saved list record by record, handing it
// out to windows in order, and snapshots of the registered windows, left to
// right, written only when they change.

#include "state/WorkspaceStore.h"
#include "state/model/PaneTestSupport.h"

#include <QJsonArray>

namespace velmora::test {
namespace {
namespace VELMORA_UNITY_ID {

// Builds an expected pane. The defaults are what a chart has when the test changes nothing but its
// symbol, so pane("NQ") is an untouched NQ chart.
PaneState pane(const char* symbol, int timeframe = 1, const char* source = "ETF") {
    return PaneState{QString::fromLatin1(symbol), timeframe, QString::fromLatin1(source)};
}

class WorkspaceTest : public PaneTest {
protected:
    void SetUp() override {
        PaneTest::SetUp();
        // A file apart from the models' defaults.ini, so whether the key is there or missing tells
        // only of the workspace store.
        settings_ = std::make_unique<QSettings>(dir_.filePath(QStringLiteral("workspace.ini")),
                                                QSettings::IniFormat);
    }

    void store(const QByteArray& json) { settings_->setValue(WorkspaceStore::kKey, json); }
    QByteArray stored() const { return settings_->value(WorkspaceStore::kKey).toByteArray(); }

    // A signed-in pane showing a chart of `symbol`.
    AppModel& chartPane(const QString& symbol) {
        // Call signInAuth() first; this helper checks the session but does not open one.
        AppModel& model = makeModel();
        EXPECT_TRUE(model.isSignedIn());
        model.switchSymbol(symbol);
        return model;
    }

    // Makes a box as a real window would register it. The window object belongs to windows_, not
    // to the box, so a test can destroy it and keep the box; right after this call it is
    // windows_.back(). The frame is captured by value and never changes.
    std::shared_ptr<WorkspaceWindowBox> window(AppModel* primary, QRectF frame,
                                               AppModel* dual = nullptr) {
        auto box = std::make_shared<WorkspaceWindowBox>();
        windows_.push_back(std::make_unique<QObject>());
        box->window = windows_.back().get();
        box->primary = primary;
        box->dual = dual;
        box->frame = [frame] { return frame; };
        return box;
    }

    std::unique_ptr<QSettings> settings_;
    std::vector<std::unique_ptr<QObject>> windows_;
};

TEST_F(WorkspaceTest, SavedRecordsAreHandedOutOnceEachInStoredOrder) {
    // One pane, then two panes with a split and non-default settings, then a record with an empty
    // frame: all three must survive encoding and reading back unchanged.
    const std::vector<WindowRecord> saved{
        {{0, 0, 800, 600}, std::nullopt, pane("NQ"), std::nullopt},
        {{800, 0, 800, 600}, 0.4, pane("ES", 5, "INDEX"), pane("AAPL", 15)},
        {{}, std::nullopt, pane("RTY"), std::nullopt},
    };
    store(WorkspaceStore::encode(saved));
    WorkspaceStore workspace(*settings_);
    EXPECT_EQ(workspace.records(), saved);
    // Before any snapshot is taken, the current list is the one that was loaded.
    EXPECT_EQ(workspace.current(), saved);
    for (const WindowRecord& record : saved) EXPECT_EQ(workspace.claimNext(), record);
    EXPECT_EQ(workspace.claimIdx(), 3);
    // A fourth claim on three records gives nothing and leaves the index at 3 rather than counting
    // on.
    EXPECT_FALSE(workspace.claimNext());
    EXPECT_EQ(workspace.claimIdx(), 3);
}

struct DecodeCase {
    const char* name;
    QByteArray json;
    std::vector<WindowRecord> records;
};

TEST_F(WorkspaceTest, EachStoredRecordIsReadOnItsOwnAndABadOneIsLeftOut) {
    // A bare object without brackets, so rows can join it to a bad record. A reader that gave up
    // at the first bad record would lose this one and fail the row.
    const QByteArray good =
        R"({"frame":[1,2,3,4],"primary":{"symbol":"NQ","timeframe":5,"gexSource":"ETF"}})";
    const WindowRecord goodRecord{{1, 2, 3, 4}, std::nullopt, pane("NQ", 5), std::nullopt};
    // The first two rows show what is tolerated: a null split counts as none, a frame may have a
    // single number, and unknown keys are ignored. In the middle rows just the faulty record goes.
    // In the last two the whole text is unusable, even where it is a valid record that merely
    // lacks its array.
    const std::vector<DecodeCase> cases{
        {"one pane, split null",
         R"([{"frame":[1,2,3,4],"split":null,"primary":{"symbol":"NQ","timeframe":5,"gexSource":"ETF"}}])",
         {goodRecord}},
        {"two panes",
         R"([{"frame":[1],"split":0.3,"primary":{"symbol":"ES","timeframe":1,"gexSource":"BOTH"},"dual":{"symbol":"AAPL","timeframe":15,"gexSource":"ETF"},"extra":true}])",
         {{{1}, 0.3, pane("ES", 1, "BOTH"), pane("AAPL", 15)}}},
        {"no primary", "[" + good + R"(,{"frame":[1,2,3,4]}])", {goodRecord}},
        {"no frame",
         R"([{"primary":{"symbol":"NQ","timeframe":5,"gexSource":"ETF"}},)" + good + "]",
         {goodRecord}},
        {"frame of texts",
         R"([{"frame":["1"],"primary":{"symbol":"NQ","timeframe":5,"gexSource":"ETF"}},)" + good +
             "]",
         {goodRecord}},
        {"split of text",
         R"([{"frame":[],"split":"0.5","primary":{"symbol":"NQ","timeframe":5,"gexSource":"ETF"}},)" +
             good + "]",
         {goodRecord}},
        {"dual without a pane key",
         R"([{"frame":[],"primary":{"symbol":"NQ","timeframe":5,"gexSource":"ETF"},"dual":{"symbol":"ES"}},)" +
             good + "]",
         {goodRecord}},
        {"timeframe not whole",
         R"([{"frame":[],"primary":{"symbol":"NQ","timeframe":5.5,"gexSource":"ETF"}},)" + good +
             "]",
         {goodRecord}},
        {"record not an object", "[3," + good + "]", {goodRecord}},
        {"not an array", good, {}},
        {"not JSON", "[{", {}},
    };
    for (const DecodeCase& c : cases) {
        // Names the row in any failure, since all rows share one EXPECT.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WorkspaceStore::decode(c.json), c.records);
    }
}

TEST_F(WorkspaceTest, FrameOrSplitThatIsNotANumberIsNotUsed) {
    const double nan = AppModel::kNaN;
    const std::vector<WindowRecord> records{
        {{10, nan, 800, 600}, nan, pane("NQ"), pane("ES")},
        {{20, 0, 800, 600}, 0.25, pane("ES"), pane("NQ")},
    };
    // A single NaN costs the first record its whole frame, not just that number, and the NaN split
    // is dropped too, yet both panes are kept. The second record, with real numbers, comes back as
    // it was.
    const std::vector<WindowRecord> read = WorkspaceStore::decode(WorkspaceStore::encode(records));
    EXPECT_EQ(read,
              (std::vector<WindowRecord>{{{}, std::nullopt, pane("NQ"), pane("ES")}, records[1]}));
}

TEST_F(WorkspaceTest, SnapshotSortsWindowsLeftToRightAndKeepsRegistrationOrderOnTies) {
    signInAuth();
    AppModel& nq = chartPane(QStringLiteral("NQ"));
    AppModel& es = chartPane(QStringLiteral("ES"));
    AppModel& aapl = chartPane(QStringLiteral("AAPL"));
    es.setTimeframe(5);
    WorkspaceStore workspace(*settings_);
    // Two windows share x = 800 and differ in y, and none is registered in its final place by
    // chance: the leftmost one comes second.
    auto right = window(&nq, {800, 0, 640, 480});
    auto left = window(&es, {100, 50, 640, 480});
    auto tie = window(&aapl, {800, 10, 300, 200});
    workspace.registerWindow(right);
    workspace.registerWindow(left);
    workspace.registerWindow(tie);
    // Registering alone starts the timer; the test then saves directly instead of waiting for it.
    EXPECT_TRUE(workspace.saveTimerActive());

    workspace.collectAndSave();
    const std::vector<WindowRecord> expected{
        {{100, 50, 640, 480}, std::nullopt, pane("ES", 5), std::nullopt},
        {{800, 0, 640, 480}, std::nullopt, pane("NQ"), std::nullopt},
        {{800, 10, 300, 200}, std::nullopt, pane("AAPL"), std::nullopt},
    };
    EXPECT_EQ(workspace.current(), expected);
    // The list in memory and the one on disk must agree after a save.
    EXPECT_EQ(WorkspaceStore::decode(stored()), expected);

    // Registering again moves a window to the end of the order.
    workspace.registerWindow(right);
    // Still three: the old entry is replaced, not joined by a second.
    EXPECT_EQ(workspace.boxes().size(), 3u);
    workspace.collectAndSave();
    // ES stays at index 0 because x = 100 sorts first. The two at x = 800 swap, which also shows
    // that y does not break ties: AAPL at y = 10 now precedes NQ at y = 0.
    EXPECT_EQ(workspace.current().at(1).primary, pane("AAPL"));
    EXPECT_EQ(workspace.current().at(2).primary, pane("NQ"));
}

TEST_F(WorkspaceTest, IdenticalSnapshotsAreWrittenOnce) {
    signInAuth();
    AppModel& nq = chartPane(QStringLiteral("NQ"));
    WorkspaceStore workspace(*settings_);
    workspace.registerWindow(window(&nq, {0, 0, 800, 600}));
    workspace.collectAndSave();
    // Without a first write the missing key checked below would prove nothing.
    ASSERT_FALSE(stored().isEmpty());

    // Taking the key away makes a second write visible, as it would bring the key back. It stays
    // away, so the store compares with its own last snapshot and not with the settings.
    settings_->remove(WorkspaceStore::kKey);
    workspace.collectAndSave();
    EXPECT_FALSE(settings_->contains(WorkspaceStore::kKey));

    // A changed timeframe makes the snapshot differ, and writing resumes.
    nq.setTimeframe(15);
    workspace.collectAndSave();
    EXPECT_EQ(WorkspaceStore::decode(stored()).at(0).primary, pane("NQ", 15));
}

TEST_F(WorkspaceTest, FirstWriteOfTheProcessHappensEvenForTheSavedList) {
    signInAuth();
    AppModel& nq = chartPane(QStringLiteral("NQ"));
    const std::vector<WindowRecord> saved{
        {{0, 0, 800, 600}, std::nullopt, pane("NQ"), std::nullopt}};
    store("[ " + WorkspaceStore::encode(saved).mid(1));  // the same list, other bytes
    WorkspaceStore workspace(*settings_);
    workspace.registerWindow(window(&nq, {0, 0, 800, 600}));
    workspace.collectAndSave();
    // The extra blank after the bracket is gone, so the text was written anew although the list it
    // holds is equal to the loaded one.
    EXPECT_EQ(stored(), WorkspaceStore::encode(saved));
}

TEST_F(WorkspaceTest, OnlySignedInWindowsWithAChartAreSavedAndNoneLeavesTheStoreAlone) {
    // YM appears in no pane below, so any write would change these bytes.
    const QByteArray before =
        WorkspaceStore::encode({{{5, 5, 5, 5}, std::nullopt, pane("YM"), std::nullopt}});
    store(before);
    WorkspaceStore workspace(*settings_);

    // A pane of its own identity client, which has no session.
    std::unique_ptr<FirebaseRESTAuth> otherAuth = makeAuth(false);
    AppModel::Environment env = paneEnv();
    env.auth = otherAuth.get();
    // Declared after otherAuth, so the model is destroyed before the client it points to.
    AppModel signedOut(std::nullopt, env);
    // It has a chart, so the missing session is the one reason to leave it out.
    signedOut.openChart(QStringLiteral("futures:NQM6"), QStringLiteral("derived:QQQ"));
    workspace.registerWindow(window(&signedOut, {0, 0, 1, 1}));
    signInAuth();
    AppModel& noChart = makeModel();
    noChart.shutdown();  // it never opens one
    workspace.registerWindow(window(&noChart, {0, 0, 1, 1}));
    AppModel& unknownRoot = makeModel();
    unknownRoot.openChart(QStringLiteral("futures:ZZZ9"), QString());
    workspace.registerWindow(window(&unknownRoot, {0, 0, 1, 1}));
    AppModel& windowGone = chartPane(QStringLiteral("ES"));
    auto gone = window(&windowGone, {0, 0, 1, 1});
    workspace.registerWindow(gone);
    // The window made last is the one in `gone`. Its pane is alive, signed in and has a chart;
    // only the window object is missing.
    windows_.back().reset();
    // Signing in auth_ must not have reached the other client, or this case would test nothing.
    ASSERT_FALSE(signedOut.isSignedIn());

    workspace.collectAndSave();
    EXPECT_EQ(stored(), before);
    // With nothing worth saving, the current list stays the loaded one instead of becoming empty.
    EXPECT_EQ(workspace.current(), workspace.records());

    // A qualifying window is saved alone.
    AppModel& es = chartPane(QStringLiteral("ES"));
    workspace.registerWindow(window(&es, {0, 0, 1, 1}));
    workspace.collectAndSave();
    // The four unfit windows are still registered and still left out, and the old YM record is
    // replaced rather than merged.
    ASSERT_EQ(workspace.current().size(), 1u);
    EXPECT_EQ(workspace.current().front().primary, pane("ES"));
}

TEST_F(WorkspaceTest, SecondPaneIsSavedWithItsSplitWhileItIsOpen) {
    signInAuth();
    AppModel& nq = chartPane(QStringLiteral("NQ"));
    // Made last on purpose: models_.back() is reset further down to close this pane.
    AppModel* dual = &makeModel();
    dual->updateConfig([](GexConfig& c) { c.gexSource = QStringLiteral("INDEX"); });
    WorkspaceStore workspace(*settings_);
    auto box = window(&nq, {0, 0, 1200, 800}, dual);
    box->split = 0.35;
    workspace.registerWindow(box);
    workspace.collectAndSave();
    // A second pane without a chart yet is saved as NQ.
    EXPECT_EQ(
        workspace.current(),
        (std::vector<WindowRecord>{{{0, 0, 1200, 800}, 0.35, pane("NQ"), pane("NQ", 1, "INDEX")}}));

    // Destroys the model but leaves an empty slot in models_, and `dual` must not be used after
    // this. The box keeps its split of 0.35, yet the next snapshot has neither split nor second
    // pane.
    models_.back().reset();  // the second pane closed
    workspace.collectAndSave();
    EXPECT_EQ(
        workspace.current(),
        (std::vector<WindowRecord>{{{0, 0, 1200, 800}, std::nullopt, pane("NQ"), std::nullopt}}));
    // Reads the raw JSON because decoding treats a null split like a missing one and could not
    // show that the key is absent.
    const QJsonArray json = QJsonDocument::fromJson(stored()).array();
    EXPECT_FALSE(json.at(0).toObject().contains(QStringLiteral("split")));
    EXPECT_FALSE(json.at(0).toObject().contains(QStringLiteral("dual")));
}

TEST_F(WorkspaceTest, RegisteredWindowsAreSavedByTheTimerAndUnregisteredOnesAreNot) {
    signInAuth();
    AppModel& nq = chartPane(QStringLiteral("NQ"));
    AppModel& es = chartPane(QStringLiteral("ES"));
    WorkspaceStore workspace(*settings_);
    auto first = window(&nq, {0, 0, 800, 600});
    auto second = window(&es, {900, 0, 800, 600});
    workspace.registerWindow(first);
    workspace.registerWindow(second);
    // Done before the wait, so the first timed save already leaves ES out.
    workspace.unregisterWindow(*second);
    // The key is not there at the start and nothing here saves directly, so its appearance is the
    // timer's work.
    ASSERT_TRUE(waitFor([&] { return settings_->contains(WorkspaceStore::kKey); }));
    EXPECT_EQ(
        WorkspaceStore::decode(stored()),
        (std::vector<WindowRecord>{{{0, 0, 800, 600}, std::nullopt, pane("NQ"), std::nullopt}}));
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora::test
