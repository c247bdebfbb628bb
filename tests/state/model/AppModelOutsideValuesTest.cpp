// Values no market produces change no figure: an oscillator point stamped
// decades ahead, a bar with an absurd volume, a levels readout before any
// levels came. Through the stand-in market and relay into the real model.

#include "state/model/MarketPaneSupport.h"
#include "state/model/ModelFeed.h"

#include <cmath>

namespace velmora::test {
namespace {
namespace VELMORA_UNITY_ID {

class OutsideValues : public MarketPaneTest {};

TEST_F(OutsideValues, AnOscillatorPointFarAheadIsDroppedAndStaysDropped) {
    AppModel& model = openNq();
    ASSERT_TRUE(waitFor([&] { return !model.oscLines().nq.empty(); }));
    const std::int64_t limit = clockMs_ / 1000 + 60;
    // 2100-01-01, once in seconds and once in milliseconds.
    publish(model.oscChannel(),
            "{\"points\":{\"4102444800\":{\"nq\":9999,\"es\":1,\"vix\":1,\"call\":1,\"put\":1,"
            "\"net\":1},\"4102444860000\":{\"nq\":9999}}}");
    ASSERT_TRUE(drained(model));
    ASSERT_TRUE(waitFor([&] { return loggedWithPrefix(model, QStringLiteral("→ dropped 2 oscillator points ")) == 1; }));
    QTest::qWait(50);  // the coalesced oscillator rebuild
    ASSERT_FALSE(model.oscLines().nq.empty());
    EXPECT_LE(model.oscLines().nq.back().t, limit);
    EXPECT_NE(model.oscLines().nq.back().v, 9999);

    // A reconnect merges the snapshot into what is held: the point is not in it.
    const int hellos = int(relay_.accepted);
    relay_.server.dropAllWithoutClose();
    ASSERT_TRUE(waitFor([&] { return relay_.accepted > hellos && model.connected(); }, kSnapshotWaitMs));
    ASSERT_TRUE(drained(model));
    QTest::qWait(50);
    ASSERT_FALSE(model.oscLines().nq.empty());
    EXPECT_LE(model.oscLines().nq.back().t, limit);
    EXPECT_NE(model.oscLines().nq.back().v, 9999);
}

TEST_F(OutsideValues, AnAbsurdVolumeLeavesTheSessionVwapAlone) {
    AppModel& model = openNq();
    ASSERT_TRUE(rebuildNow(model));
    ASSERT_FALSE(model.vwapMain().empty());
    const Candle newest = model.candles().back();
    // The newest bar again at 3 % above its close: with any volume the
    // market could trade, it would barely move the session's VWAP.
    const double price = newest.close * 1.03;
    const QByteArray p = QByteArray::number(price, 'g', 17);
    struct Case {
        const char* name;
        const char* volume;
    };
    const Case cases[] = {{"1e300", "1e300"}, {"1e13", "1e13"}, {"negative", "-5"}, {"not finite", "\"inf\""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(rebuildNow(model));
        const double before = model.vwapMain().back().v;
        publish(model.chartChannel() + QStringLiteral(":1m"),
                "{\"minuteTs\":" + QByteArray::number(qint64(newest.time)) + ",\"candle\":{\"o\":" +
                    p + ",\"h\":" + p + ",\"l\":" + p + ",\"c\":" + p + ",\"v\":" + c.volume + "}}");
        ASSERT_TRUE(drained(model));
        ASSERT_DOUBLE_EQ(model.candles().back().close, price);
        ASSERT_TRUE(rebuildNow(model));
        ASSERT_FALSE(model.vwapMain().empty());
        const double after = model.vwapMain().back().v;
        EXPECT_TRUE(std::isfinite(after));
        EXPECT_LT(std::fabs(after - before), newest.close * 0.002) << before << " → " << after;
    }
}

TEST_F(OutsideValues, TheLevelsReadoutIsUnknownUntilLevelsArrive) {
    signInAuth();
    AppModel& model = makeMarketModel();
    const HudMetrics before = model.hud();
    EXPECT_TRUE(std::isnan(before.callOI) && std::isnan(before.putOI) &&
                std::isnan(before.callGex) && std::isnan(before.putGex) && std::isnan(before.hf));
    ASSERT_TRUE(waitFor([&] { return !model.levels().empty(); }, kSnapshotWaitMs));
    const HudMetrics after = model.hud();
    EXPECT_TRUE(std::isfinite(after.callOI) && std::isfinite(after.putOI) &&
                std::isfinite(after.callGex) && std::isfinite(after.putGex) &&
                std::isfinite(after.hf));
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora::test
