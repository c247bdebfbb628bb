/*
 * Pins down what equality means for the plain records passed on by the feed code: which members
 * count, and how NaN, signed zero and absent values behave. Code that compares an old record with
 * a new one depends on these answers.
 */
#include "feed/Records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace velmora {
namespace {
namespace VELMORA_UNITY_ID {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(Records, PriceLevelEqualityIgnoresIdentity) {
    const PriceLevel a(QStringLiteral("Call Wall 215"), 215, 0.1, 0.8, 0.3);
    const PriceLevel b(QStringLiteral("Call Wall 215"), 215, 0.1, 0.8, 0.3);
    // Identical arguments still give two ids, so a later match by id tells apart what == calls
    // equal.
    EXPECT_NE(a.id, b.id);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, PriceLevel(QStringLiteral("Call Wall 215"), 215.25, 0.1, 0.8, 0.3));
    EXPECT_NE(a, PriceLevel(QStringLiteral("Put Wall 215"), 215, 0.1, 0.8, 0.3));
}

TEST(Records, NaNMemberMakesRecordUnequalToItself) {
    const Candle c{60, kNaN, 2, 1, 1.5, 0};
    EXPECT_NE(c, c);
    const PriceLevel level(QStringLiteral("x"), kNaN, 0, 0, 0);
    EXPECT_NE(level, level);
    // The NaN sits in a level inside the session's list, so it must carry through the comparison
    // of nested members.
    const SRSession session{60, 1, {SRLevel{1, {}, kNaN, 0}}, {}};
    EXPECT_NE(session, session);
}

TEST(Records, SignedZerosCompareEqual) {
    EXPECT_EQ((OvPoint{0.0, 1}), (OvPoint{-0.0, 1}));
}

TEST(Records, OverlayLineAbsentEndDiffersFromAnyPresentEnd) {
    const OverlayLine open{100, 60, std::nullopt, QStringLiteral("Open"), false};
    // Zero is among the ends because an absent end must not compare like a zero one.
    for (std::int64_t end : {std::int64_t{0}, std::int64_t{60}, std::int64_t{120}}) {
        OverlayLine closed = open;
        closed.endTime = end;
        EXPECT_NE(open, closed) << end;
    }
    EXPECT_EQ(open, open);
}

TEST(Records, EmptyOscLinesAreEqual) {
    EXPECT_EQ(OscLines{}, OscLines{});
    EXPECT_TRUE(OscLines{}.isEmpty());
    OscLines one;
    one.net.push_back({60, 1});
    EXPECT_NE(one, OscLines{});
    EXPECT_FALSE(one.isEmpty());
}

TEST(Records, OptionalValueTakesPartInEquality) {
    BarLabel a{10, 20, QStringLiteral("215 "), 11, true, 1, 1, 1, std::nullopt};
    BarLabel b = a;
    // An absent value on one side is enough to make the labels differ.
    b.value = 215;
    EXPECT_NE(a, b);
    a.value = 215;
    EXPECT_EQ(a, b);
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora
