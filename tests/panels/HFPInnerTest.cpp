/*
 * Checks the calculations behind the HFP panel with small inputs whose results can be worked out
 * by hand; no widget is created. Samples come from one helper, and the tests follow them through
 * the window cut and the thinning to the sparkline points. The axis tests chain in the same way: a
 * scale feeds the grid values, and a time span picks the tick interval that decides the label
 * format. The tests share no state and can run in any order.
 */
#include "panels/HFPInner.h"

#include <gtest/gtest.h>

#include <cmath>

namespace velmora {
namespace {
namespace VELMORA_UNITY_ID {

// Samples one second apart from t0. The call value is the index and ignores t0, so lists with
// different starts differ only in their times.
std::vector<HfpSample> seconds(int n, double t0 = 1000) {
    std::vector<HfpSample> out;
    for (int i = 0; i < n; ++i) {
        HfpSample s;
        s.t = t0 + i;
        s.call = i;
        out.push_back(s);
    }
    return out;
}

// The gate is a cheap key for "nothing new to draw". Each inequality changes one input against the
// same base, except that a sixth sample also moves the last time, from 1004 to 1005.
TEST(HFPInner, GateComparesWindowCountLastTimeAndIdentity) {
    HfpState a;
    HfpState b;
    std::vector<HfpSample> one = seconds(5);
    std::vector<HfpSample> other = seconds(5);
    other[1].call = 99;  // earlier samples are not compared
    const auto g = HFPInner::gateOf(one, 5, &a);
    EXPECT_EQ(g, HFPInner::gateOf(other, 5, &a));
    EXPECT_NE(g, HFPInner::gateOf(one, 1, &a));
    EXPECT_NE(g, HFPInner::gateOf(one, 5, &b));
    EXPECT_NE(g, HFPInner::gateOf(seconds(6), 5, &a));
    // Still five samples, but the last is at 1005 instead of 1004, so the time alone must change
    // the gate.
    EXPECT_NE(g, HFPInner::gateOf(seconds(5, 1001), 5, &a));
    EXPECT_EQ(HFPInner::gateOf({}, 5, &a), HFPInner::gateOf({}, 5, &a));
    // A single sample at time 0 must not pass for an empty list.
    EXPECT_NE(HFPInner::gateOf({}, 5, &a), HFPInner::gateOf(seconds(1, 0), 5, &a));
}

TEST(HFPInner, WindowIncludesItsBoundary) {
    const std::vector<HfpSample> s = seconds(400, 1000);  // 1000..1399
    const double now = 1300 + 60;                          // 1-minute cutoff 1300
    const auto v = HFPInner::visible(s, 1, now);
    ASSERT_FALSE(v.empty());
    EXPECT_EQ(v.front().t, 1300);
    // The cutoff becomes 1300.001, so the sample at 1300 drops out and 1301 leads.
    EXPECT_EQ(HFPInner::visible(s, 1, now + 0.001).front().t, 1301);
    EXPECT_TRUE(HFPInner::visible(s, 1, 5000).empty());
}

// 1800 samples at a limit of 600 give a stride of 3: indices 0, 3, ... 1797, then the newest,
// 1799, which the stride misses. The result can therefore hold one more than the limit.
TEST(HFPInner, DecimationKeepsEveryStepAndTheNewest) {
    const auto s = seconds(1800, 0);
    const auto d = HFPInner::decimate(s, 600);
    ASSERT_EQ(d.size(), 601u);
    for (std::size_t i = 0; i < 600; ++i) ASSERT_EQ(d[i].t, double(i * 3));
    EXPECT_EQ(d.back().t, 1799);
    EXPECT_EQ(HFPInner::visible(s, 30, 1799).size(), 601u);
    for (int n : {0, 1, 599, 600}) EXPECT_EQ(HFPInner::decimate(seconds(n), 600).size(), std::size_t(n));
    // A limit of zero or less still yields the newest sample, so there is no division by zero and
    // no empty result.
    for (int limit : {0, -3}) {
        const auto one = HFPInner::decimate(seconds(10), limit);
        ASSERT_EQ(one.size(), 1u);
        EXPECT_EQ(one[0].t, 1009);
    }
}

TEST(HFPInner, VisibleIsTheDecimatedWindowWhateverItsSize) {
    // The window's samples, filtered and then decimated, whatever their
    // number and wherever the window starts; out-of-order stragglers before
    // the cutoff stay out.
    struct Case {
        int count;
        int windowMin;
        double now;
    };
    for (const Case c : {Case{0, 30, 1000}, Case{1, 30, 1000}, Case{599, 30, 1598}, Case{600, 30, 1599},
                         Case{601, 30, 1600}, Case{1800, 30, 2799}, Case{2500, 30, 3499}, Case{2500, 5, 3499},
                         Case{1801, 30, 2800}}) {
        SCOPED_TRACE(c.count);
        std::vector<HfpSample> s = seconds(c.count, 1000);
        for (HfpSample& x : s) {
            x.band = {x.t};
            x.atm[x.t] = {x.call, -x.call};
        }
        // The straggler at time 0 breaks the time order in the middle of the list, so a search
        // that assumes sorted times would fail. With 1800 samples the cutoff is 999 and it stays
        // out; with 599 the cutoff is -202, so it counts and makes 600.
        if (!s.empty()) s.insert(s.begin() + std::ptrdiff_t(s.size() / 2), seconds(1, 0).front());
        std::vector<HfpSample> in;
        for (const HfpSample& x : s)
            if (x.t >= c.now - c.windowMin * 60.0) in.push_back(x);
        // The expected value uses decimate itself, so this pins the filtering and the choice to
        // thin; the test above pins the thinning.
        const std::vector<HfpSample> want =
            int(in.size()) <= HFPInner::kMaxVisible ? in : HFPInner::decimate(in, HFPInner::kMaxVisible);
        EXPECT_EQ(HFPInner::visible(s, c.windowMin, c.now), want);
    }
}

TEST(HFPInner, ChartHeight) {
    EXPECT_EQ(HFPInner::chartHeight(500), 110);
    EXPECT_NEAR(HFPInner::chartHeight(900), 242.55, 1e-9);
}

// The unit, like the sign, follows the rounded figure: 999999 would round to 1000K and so reads
// 1.0M, and -999.6 rounds to -1000 and reads -1K.
TEST(HFPInner, Fmt) {
    struct Case {
        double v;
        const char* text;
    };
    // The sign is decided after the rounding: a figure that shows as 0 is
    // never "-0", from either side.
    for (const Case& k : {Case{999999, "1.0M"}, Case{1e6, "1.0M"}, Case{-2.5e9, "-2.50B"},
                          Case{-42.4, "-42"}, Case{-0.4, "0"}, Case{0.4, "0"}, Case{-0.49, "0"},
                          Case{-0.6, "-1"}, Case{-0.0, "0"}, Case{0, "0"}, Case{1500, "2K"},
                          Case{-1500, "-2K"}, Case{-999.6, "-1K"}, Case{-1.04e6, "-1.0M"}}) {
        EXPECT_EQ(HFPInner::fmt(k.v), QString::fromUtf8(k.text)) << k.v;
    }
}

// The top is the first multiple of the step that reaches the largest value: 1234 with step 500
// gives 1500. The grid includes both 0 and the top.
TEST(HFPInner, ScaleAndGrid) {
    struct Case {
        double maxAbs, step, top;
        std::vector<double> grid;
    };
    for (const Case& k : {Case{1234, 500, 1500, {0, 500, 1000, 1500}}, Case{95, 20, 100, {0, 20, 40, 60, 80, 100}},
                          Case{1, 0.2, 1, {0, 0.2, 0.4, 0.6000000000000001, 0.8, 1}}}) {
        SCOPED_TRACE(k.maxAbs);
        const auto s = HFPInner::scaleFor(k.maxAbs);
        ASSERT_TRUE(s);
        EXPECT_NEAR(s->step, k.step, 1e-12);
        EXPECT_NEAR(s->top, k.top, 1e-12);
        const auto g = HFPInner::gridValues(*s);
        ASSERT_EQ(g.size(), k.grid.size());
        for (std::size_t i = 0; i < g.size(); ++i) EXPECT_NEAR(g[i], k.grid[i], 1e-12);
    }
    // Labels round to whole thousands, so the even steps 1000 and 1500 read 1K and 2K.
    const std::vector<double> labels{0, 500, 1000, 1500};
    QStringList texts;
    for (double v : labels) texts << HFPInner::fmt(v);
    EXPECT_EQ(texts, (QStringList{QStringLiteral("0"), QStringLiteral("500"), QStringLiteral("1K"),
                                  QStringLiteral("2K")}));
    // Too large to scale: the chart shows its card only, and never loops.
    const auto huge = HFPInner::scaleFor(1e308);
    ASSERT_TRUE(huge);
    EXPECT_EQ(HFPInner::gridValues(*huge).size(), 6u);
    // No scale exists for zero, negative or non-finite input, nor for 1.7e308: with a step of
    // 5e307 its top would be 2e308, beyond the largest double.
    for (double bad : {1.7e308, std::numeric_limits<double>::infinity(), 0.0, -5.0, std::nan("")})
        EXPECT_FALSE(HFPInner::scaleFor(bad)) << bad;
    // The cap bounds the list even when the two scale values lie a factor of a billion apart.
    EXPECT_LE(HFPInner::gridValues({1, 1e9}).size(), std::size_t(HFPInner::kMaxGridLines));
}

TEST(HFPInner, TickIntervalBoundaries) {
    struct Case {
        double span, interval;
    };
    // The upper bounds are inclusive: 95 still takes 15 and 760 still takes 120, while 95.5 and
    // 761 move on to the next interval.
    for (const Case& k : {Case{95, 15}, Case{95.5, 60}, Case{330, 60}, Case{760, 120}, Case{761, 300}, Case{1800, 300}})
        EXPECT_EQ(HFPInner::tickInterval(k.span), k.interval) << k.span;
    // A span of 60 takes interval 15, and ticks fall on multiples of it rather than on the start:
    // 105 is the first past 100.
    EXPECT_EQ(HFPInner::ticks(100, 160), (std::vector<double>{105, 120, 135, 150}));
    EXPECT_TRUE(HFPInner::ticks(5, 5).empty());
}

TEST(HFPInner, TickLabelsInNewYorkTime) {
    // 2026-01-15 15:30:15 UTC is 10:30:15 in New York (EST).
    const double t = 1768491015;
    EXPECT_EQ(HFPInner::tickLabel(t, 15), QStringLiteral("10:30:15"));
    EXPECT_EQ(HFPInner::tickLabel(t, 60), QStringLiteral("10:30"));
}

// Each label is centred on its x, then held between 50 and 2 short of the right edge. It is drawn
// only if it starts more than 8 past the end of the last drawn one.
TEST(HFPInner, StripLabelsClampAndSkip) {
    const std::vector<double> xs{55, 90, 100, 295};
    const std::vector<double> ws{40, 40, 20, 30};
    const auto l = HFPInner::placeLabels(xs, ws, 300);
    ASSERT_EQ(l.size(), 4u);
    EXPECT_EQ(l[0], 50.0);           // 35 clamped to 50; ends at 90
    EXPECT_EQ(l[1], std::nullopt);   // starts at 70, not past 98
    EXPECT_EQ(l[2], std::nullopt);   // starts at 90: within 8 of 90
    EXPECT_EQ(l[3], 268.0);          // 280 would end within 2 of the edge
    const std::vector<double> next{90, 98.5};
    const std::vector<double> w2{40, 10};
    // Alone, the label at 90 is placed at 90 - 20 = 70, so above it was its neighbour that
    // suppressed it.
    const auto m = HFPInner::placeLabels(std::span(next).first(1), std::span(w2).first(1), 300);
    EXPECT_EQ(m[0], 70.0);
    const std::vector<double> pair{70, 114.5};
    const std::vector<double> pw{40, 10};
    // First ends at 90; the second starts at 109.5 > 98: drawn; at exactly 98 it is skipped.
    EXPECT_TRUE(HFPInner::placeLabels(pair, pw, 300)[1]);
    const std::vector<double> pair2{70, 103};
    EXPECT_FALSE(HFPInner::placeLabels(pair2, pw, 300)[1]);
}

TEST(HFPInner, AtmStrikeAndLabels) {
    // The middle entry counts as the money strike: index 1 of three, index 2 of five.
    EXPECT_EQ(HFPInner::atmStrike({100, 105, 110}), 105.0);
    EXPECT_EQ(HFPInner::atmStrike({100, 105, 110, 115, 120}), 110.0);
    EXPECT_FALSE(HFPInner::atmStrike({}));
    EXPECT_EQ(HFPInner::strikeLabel(21500), QStringLiteral("21500"));
    EXPECT_EQ(HFPInner::strikeLabel(452.5), QStringLiteral("452.5"));
    EXPECT_EQ(HFPInner::strikeLabel(0.1), QStringLiteral("0.1"));
}

TEST(HFPInner, SparklineBreaksWhereTheStrikeIsMissing) {
    std::vector<HfpSample> s = seconds(30, 0);
    // Strike 100 is absent from samples 10 to 19. The gap must split the line in two, not be
    // bridged or drawn as zero.
    for (int i = 0; i < 30; ++i)
        if (i < 10 || i >= 20) s[std::size_t(i)].atm[100] = {double(-i), 2.0 * i};
    const auto call = HFPInner::sparkPieces(100, s, 60, true, 290, 50);
    ASSERT_EQ(call.size(), 2u);
    EXPECT_EQ(call[0].size(), 10u);
    EXPECT_EQ(call[1].size(), 10u);
    EXPECT_DOUBLE_EQ(call[0][0].y(), 48);                 // 0 on the base line
    EXPECT_DOUBLE_EQ(call[1].back().x(), 290);
    EXPECT_DOUBLE_EQ(call[1].back().y(), 48 - 44 * 29.0 / 60);  // magnitude of a negative flow
    // A zero maximum gives nothing to scale by, and a single sample gives no line, so both return
    // no pieces.
    EXPECT_TRUE(HFPInner::sparkPieces(100, s, 0, true, 290, 50).empty());
    EXPECT_TRUE(HFPInner::sparkPieces(100, std::span(s).first(1), 60, true, 290, 50).empty());
    // The maximum covers both sides by size: the last put, 2 * 29 = 58, beats the call's 29.
    EXPECT_DOUBLE_EQ(HFPInner::ladderMaxAbs(s), 58);
}

TEST(HFPInner, DebugWords) {
    EXPECT_TRUE(HFPInner::debugWordsFor(std::nullopt).isEmpty());
    // Empty entries are dropped but spaces are kept, so " noanim" is not the same word as
    // "noanim".
    const auto w = HFPInner::debugWordsFor(QByteArray("nochart,,noladder, noanim"));
    EXPECT_EQ(w, (QSet<QString>{QStringLiteral("nochart"), QStringLiteral("noladder"), QStringLiteral(" noanim")}));
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora
