// The receiving half of dual-pane sync: a peer's viewport mirrored onto the
// pane's renderer, what is remembered, and the echo suppression.

#include "state/StateTestSupport.h"
#include "state/model/PaneTestSupport.h"

#include <cmath>

namespace velmora::test {
namespace {
namespace VELMORA_UNITY_ID {

// The tests hand a model the view of a peer through its applySync calls and then look in three
// places: the fields of renderer_, the values the model remembers, and the two suppress flags, one
// for time and one for price. The model reaches renderer_ only once setRendererBridge has been
// called, so a test that leaves that call out sees the model's own state alone.
class SyncTest : public PaneTest {
protected:
    void SetUp() override {
        PaneTest::SetUp();
        std::vector<Candle> bars;
        for (int i = 0; i < 500; ++i) bars.push_back(flat(1'700'000'000 + 60 * i, 100 + i % 7));
        renderer_.setCandles(bars, false);
    }

    ChartViewState renderer_;
    // Declared after renderer_ and so destroyed before it: the owner given to the bridge is gone
    // before the renderer the bridge points at.
    QObject owner_;
};

TEST_F(SyncTest, MirroredWindowsReachTheRendererAndAreRemembered) {
    AppModel& model = makeModel();
    model.setRendererBridge(&renderer_, &owner_);

    model.applySyncTime(100, 80);
    EXPECT_EQ(renderer_.firstVisible, 100);
    EXPECT_EQ(renderer_.visibleCount, 80);
    EXPECT_EQ(model.syncedFirst(), 100);
    EXPECT_EQ(model.syncedCount(), 80);
    EXPECT_TRUE(model.syncSuppressTime());
    // Time and price are held back separately; a mirrored time window leaves the price flag down.
    EXPECT_FALSE(model.syncSuppressPrice());

    // Cross-symbol: 20 bars from the right edge, 100 bars wide, on 500 bars.
    model.applySyncTimeRel(20, 100);
    // 500 bars - 20 from the right - 100 wide = first bar 380.
    EXPECT_EQ(renderer_.firstVisible, 380);
    EXPECT_EQ(renderer_.visibleCount, 100);
    // The offset is remembered as it was sent, 20, and not as the bar index 380 worked out from
    // it.
    EXPECT_EQ(model.syncedFirst(), 20);
    EXPECT_EQ(model.syncedCount(), 100);

    model.applySyncPrice(90, 120);
    // A mirrored range is a manual one, so automatic scaling has to go off or the bounds would not
    // show.
    EXPECT_FALSE(renderer_.autoY);
    EXPECT_EQ(renderer_.yMinManual, 90);
    EXPECT_EQ(renderer_.yMaxManual, 120);
    EXPECT_EQ(model.syncedMinP(), 90);
    EXPECT_EQ(model.syncedMaxP(), 120);
    EXPECT_TRUE(model.syncSuppressPrice());

    // Both flags fall again, the values stay until the next mirror.
    EXPECT_TRUE(waitFor([&] { return !model.syncSuppressTime() && !model.syncSuppressPrice(); }));
    EXPECT_EQ(model.syncedFirst(), 20);
    EXPECT_EQ(model.syncedMaxP(), 120);
}

struct FracCase {
    double frac;
    double pinned;  // what the renderer is given
};

TEST_F(SyncTest, FractionIsPinnedWithinFivePercentOfEitherEdgeAndKeptAsSent) {
    // 0.95 and 0.05 are themselves allowed; 0.99 comes down to the one, and 0.01 and even -3 come
    // up to the other.
    const std::vector<FracCase> cases{{0.99, 0.95}, {0.95, 0.95}, {0.5, 0.5},
                                      {0.05, 0.05}, {0.01, 0.05}, {-3, 0.05}};
    AppModel& model = makeModel();
    model.setRendererBridge(&renderer_, &owner_);
    for (const FracCase& c : cases) {
        SCOPED_TRACE(c.frac);
        model.applySyncFrac(c.frac);
        EXPECT_EQ(renderer_.priceLineFrac(), c.pinned);
        // The model keeps what the peer sent, so for 0.99 the renderer holds 0.95 while
        // syncedFrac() still says 0.99.
        EXPECT_EQ(model.syncedFrac(), c.frac);
        EXPECT_TRUE(model.syncSuppressPrice());
    }
}

struct FracModeCase {
    const char* name;
    double before;  // the renderer's pinned fraction; NaN: not pinned
    bool autoYBefore;
    bool on;
    double after;  // NaN: not pinned
    // Counts only for rows that end unpinned; a row that ends pinned expects automatic scaling.
    bool autoYAfter;
};

TEST_F(SyncTest, PriceFractionModePinsOnceAndUnpinsToAutomaticScaling) {
    const double nan = AppModel::kNaN;
    // Switching on pins at the middle, 0.5, only when nothing is pinned yet; a pin at 0.3 stays.
    // Switching off brings automatic scaling back only if there was a pin to remove, so the last
    // row keeps its manual scale.
    const std::vector<FracModeCase> cases{
        {"on, unpinned", nan, false, true, 0.5, false},
        {"on, pinned at 0.3", 0.3, true, true, 0.3, true},
        {"off, pinned", 0.3, false, false, nan, true},
        {"off, unpinned", nan, false, false, nan, false},
    };
    AppModel& model = makeModel();
    model.setRendererBridge(&renderer_, &owner_);
    for (const FracModeCase& c : cases) {
        SCOPED_TRACE(c.name);
        renderer_.setPriceLineFrac(c.before);
        // Set after the fraction, so that the row's own value is what setPriceFracMode finds.
        renderer_.autoY = c.autoYBefore;
        model.setPriceFracMode(c.on);
        // NaN compares unequal to itself, so an unpinned fraction needs isnan instead of
        // EXPECT_EQ.
        if (std::isnan(c.after)) {
            EXPECT_TRUE(std::isnan(renderer_.priceLineFrac()));
        } else {
            EXPECT_EQ(renderer_.priceLineFrac(), c.after);
        }
        // Pinning scales automatically around the pinned close.
        EXPECT_EQ(renderer_.autoY, std::isfinite(c.after) ? true : c.autoYAfter);
    }
}

TEST_F(SyncTest, WithoutARendererEveryMirrorStillSetsItsFlagAndValues) {
    AppModel& model = makeModel();
    model.applySyncTime(100, 80);
    model.applySyncPrice(1, 2);
    model.applySyncFrac(0.99);
    EXPECT_TRUE(model.syncSuppressTime());
    EXPECT_TRUE(model.syncSuppressPrice());
    EXPECT_EQ(model.syncedFirst(), 100);
    EXPECT_EQ(model.syncedCount(), 80);
    EXPECT_EQ(model.syncedMinP(), 1);
    EXPECT_EQ(model.syncedMaxP(), 2);
    EXPECT_EQ(model.syncedFrac(), 0.99);
    model.setPriceFracMode(true);  // nothing to pin

    // Sync switched off: nothing held back, nothing remembered.
    model.resetSync();
    // Checked without waitFor: resetSync itself must lower the flags, not the delay that lowers
    // them after a mirror.
    EXPECT_FALSE(model.syncSuppressTime());
    EXPECT_FALSE(model.syncSuppressPrice());
    for (double v : {model.syncedFirst(), model.syncedCount(), model.syncedMinP(),
                     model.syncedMaxP(), model.syncedFrac()})
        EXPECT_TRUE(std::isnan(v));
}

TEST_F(SyncTest, ValuesThatAreNotFiniteAreNeverApplied) {
    const double nan = AppModel::kNaN;
    const double inf = std::numeric_limits<double>::infinity();
    AppModel& model = makeModel();
    model.setRendererBridge(&renderer_, &owner_);
    model.applySyncTime(100, 80);
    model.applySyncPrice(90, 120);
    model.applySyncFrac(0.3);
    // The flags raised by the good values must have fallen first; otherwise the checks below could
    // not tell them from flags raised by the bad ones.
    ASSERT_TRUE(waitFor([&] { return !model.syncSuppressTime() && !model.syncSuppressPrice(); }));

    // A peer with no chart yet reports a window of nothing.
    model.applySyncTime(nan, 80);
    // One bad number refuses the whole pair; the good half is not taken over alone.
    model.applySyncTime(100, nan);
    model.applySyncTimeRel(inf, 100);
    model.applySyncPrice(nan, 120);
    model.applySyncPrice(90, -inf);
    model.applySyncFrac(nan);
    EXPECT_FALSE(model.syncSuppressTime());
    EXPECT_FALSE(model.syncSuppressPrice());
    EXPECT_EQ(model.syncedFirst(), 100);
    EXPECT_EQ(model.syncedCount(), 80);
    EXPECT_EQ(model.syncedMinP(), 90);
    EXPECT_EQ(model.syncedMaxP(), 120);
    EXPECT_EQ(model.syncedFrac(), 0.3);
    EXPECT_EQ(renderer_.firstVisible, 100);
    EXPECT_EQ(renderer_.visibleCount, 80);
    EXPECT_EQ(renderer_.yMinManual, 90);
    // 0.3 lies between 0.05 and 0.95, so here the renderer's value equals the one sent.
    EXPECT_EQ(renderer_.priceLineFrac(), 0.3);
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora::test
