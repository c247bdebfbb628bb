// The small observable companions of a pane and the values derived from its
// chart channel.

#include "state/model/PaneTestSupport.h"

#include <QSignalSpy>

namespace velmora::test {
namespace {
namespace VELMORA_UNITY_ID {

// The oscillator hover point is only a fallback: x is 10 while both points are set, and empty
// while neither is.
TEST(CrosshairState, CrossXPrefersTheChartsMousePoint) {
    CrosshairState crosshair;
    EXPECT_FALSE(crosshair.crossX());
    crosshair.setOscHoverPoint(QPointF(40, 3));
    EXPECT_EQ(crosshair.crossX(), 40);
    crosshair.setMousePoint(QPointF(10, 200));
    EXPECT_EQ(crosshair.crossX(), 10);
    // Clearing the mouse point must leave the hover point stored, so x returns to 40 rather than
    // to empty.
    crosshair.setMousePoint(std::nullopt);
    EXPECT_EQ(crosshair.crossX(), 40);
}

TEST(ViewportState, AnEqualReportDoesNotNotify) {
    ViewportState state;
    QSignalSpy changed(&state, &ViewportState::vpChanged);
    state.setVp(Viewport{10, 80, 100, 120});
    // The first report differs from the initial state and notifies; this repeat must not, so the
    // count stays at 1.
    state.setVp(Viewport{10, 80, 100, 120});
    EXPECT_EQ(changed.count(), 1);
    state.setVp(Viewport{10, 80, 100, 121});  // only maxP differs
    EXPECT_EQ(changed.count(), 2);
}

TEST(HfpState, AppendDropsSamplesPastTheRetention) {
    HfpState state;
    // The append at 1900 puts the cutoff at 1900 - 1800 = 100: the sample at 0 goes, while the one
    // exactly 1800 old stays.
    for (double t : {0.0, 100.0, 1900.0}) state.append(HfpSample{t, 1, 2, {}, {}}, 1800);
    ASSERT_EQ(state.samples().size(), 2u);
    EXPECT_EQ(state.samples().front().t, 100);
}

TEST_F(PaneTest, DualLinkFindsThePeerByIdentityOnly) {
    AppModel& left = makeModel();
    AppModel& right = makeModel();
    AppModel& other = makeModel();
    DualLink link;
    link.setPrimary(&left);
    EXPECT_EQ(link.peer(&left), nullptr);  // no second pane yet
    link.setSecondary(&right);
    EXPECT_EQ(link.peer(&left), &right);
    EXPECT_EQ(link.peer(&right), &left);
    EXPECT_EQ(link.peer(&other), nullptr);
    // The link must notice that the model is gone, since nobody clears the secondary here; a stale
    // pointer would fail the next check.
    models_.erase(models_.begin() + 1);  // the right pane goes
    EXPECT_EQ(link.peer(&left), nullptr);
}

// The first three fields are fed to the model, the last three are what it must derive from them.
struct DerivedCase {
    QString symbol;
    std::int64_t sessionStart;
    QString vixMode;
    QString currentSymbol;
    int sessionHHMM;
    QString vixChannel;
};

// AAPL keeps 930 whatever the configured start, ES takes its 1700, and NQ gets 1800 because 2575
// is no valid time. The unknown mode "x" yields the same channel as "30d".
TEST_F(PaneTest, ChartChannelGivesSymbolSessionStartAndVixChannel) {
    const std::vector<DerivedCase> cases{
        {QStringLiteral("AAPL"), 1700, QStringLiteral("30d"), QStringLiteral("AAPL"), 930,
         QStringLiteral("indices:I:VIX:1m")},
        {QStringLiteral("ES"), 1700, QStringLiteral("1d"), QStringLiteral("ES"), 1700,
         QStringLiteral("indices:I:VIX1D:1m")},
        {QStringLiteral("NQ"), 2575, QStringLiteral("x"), QStringLiteral("NQ"), 1800,
         QStringLiteral("indices:I:VIX:1m")},
    };
    AppModel& model = makeModel();
    for (const DerivedCase& c : cases) {
        SCOPED_TRACE(c.symbol.toStdString());
        // The cases share one model, so each sets both fields; otherwise NQ would inherit "1d"
        // from ES.
        model.updateConfig([&](GexConfig& config) {
            config.sessionStart = c.sessionStart;
            config.vixMode = c.vixMode;
        });
        model.switchSymbol(c.symbol);
        EXPECT_EQ(model.currentSymbol(), c.currentSymbol);
        EXPECT_EQ(model.sessionHHMM(), c.sessionHHMM);
        EXPECT_EQ(model.vixChannel(), c.vixChannel);
    }
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora::test
