// The bad-print filter on its own: sequences of trades and quotes with what
// each must lead to, and bar lists with the bars that must go.

#include "state/PrintFilter.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <vector>

namespace velmora {
namespace {
namespace VELMORA_UNITY_ID {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// What one offered trade must lead to.
struct Step {
    double price;
    std::vector<double> applied;  // prices applied now, in order
    std::vector<double> dropped;  // held prices given up now
    bool held = false;
    bool gap = false;
};

struct Sequence {
    const char* name;
    std::optional<double> fallback;  // the newest bar's close
    std::vector<Step> steps;
};

std::vector<double> prices(const std::vector<PrintFilter::Print>& prints) {
    std::vector<double> out;
    for (const PrintFilter::Print& p : prints) out.push_back(p.price);
    return out;
}

TEST(PrintFilter, TradesAreHeldDroppedOrConfirmed) {
    const std::vector<Sequence> table{
        {"steady market",
         21000,
         {{21000.25, {21000.25}, {}}, {20999.75, {20999.75}, {}}, {21001, {21001}, {}}}},
        {"a real 8 % gap passes at once",
         21000,
         {{21000, {21000}, {}}, {22680, {22680}, {}}, {22681, {22681}, {}}}},
        {"ten times the price is held, then given up",
         21000,
         {{21000, {21000}, {}}, {210000, {}, {}, true}, {21000.5, {21000.5}, {210000}}}},
        {"a tenth of the price is held, then given up",
         21000,
         {{21000, {21000}, {}}, {2100, {}, {}, true}, {20999.75, {20999.75}, {2100}}}},
        {"two bad prints at the same fantasy level are still given up",
         21000,
         {{210000, {}, {}, true}, {210001, {}, {}, true}, {21000, {21000}, {210000, 210001}}}},
        {"a bad print far from an earlier one starts a new wait",
         21000,
         {{210000, {}, {}, true}, {2100, {}, {210000}, true}, {21000, {21000}, {2100}}}},
        {"a 15 % gap confirmed by the prints after it",
         100,
         {{100, {100}, {}},
          {115, {}, {}, true},
          {115.5, {}, {}, true},
          {115.25, {115, 115.5, 115.25}, {}, false, true},
          {116, {116}, {}}}},
        {"the first trade of a chart without bars sets the level",
         {},
         {{50, {50}, {}}, {500, {}, {}, true}, {50.5, {50.5}, {500}}}},
        {"a fallback far from the market heals itself",
         1000,
         {{100, {}, {}, true}, {100.5, {}, {}, true}, {100.25, {100, 100.5, 100.25}, {}, false, true}}},
        {"just inside the band either way",
         100,
         {{109.9, {109.9}, {}}, {100, {100}, {}}, {100 / 1.099, {100 / 1.099}, {}}}},
        {"just outside the band",
         100,
         {{100, {100}, {}}, {110.01, {}, {}, true}, {100, {100}, {110.01}}}},
    };
    for (const Sequence& s : table) {
        SCOPED_TRACE(s.name);
        PrintFilter f;
        double ts = 1000;
        for (const Step& step : s.steps) {
            SCOPED_TRACE(step.price);
            const PrintFilter::Verdict v = f.offerTrade({step.price, ts += 1000}, s.fallback);
            EXPECT_EQ(prices(v.apply), step.applied);
            EXPECT_EQ(prices(v.dropped), step.dropped);
            EXPECT_EQ(v.held, step.held);
            EXPECT_EQ(v.gap, step.gap);
        }
    }
}

TEST(PrintFilter, ReleasedPrintsKeepTheirOwnStamps) {
    PrintFilter f;
    f.offerTrade({100, 1000});
    f.offerTrade({120, 2000});
    f.offerTrade({120.5, 3000});
    const PrintFilter::Verdict v = f.offerTrade({121, 4000});
    ASSERT_TRUE(v.gap);
    EXPECT_EQ(v.apply, (std::vector<PrintFilter::Print>{{120, 2000}, {120.5, 3000}, {121, 4000}}));
    EXPECT_EQ(f.level(), 121);
    EXPECT_TRUE(f.held().empty());
}

TEST(PrintFilter, QuotesFollowTheAcceptedLevel) {
    PrintFilter f;
    EXPECT_TRUE(f.offerQuote({99.75, 100.25}, 0, 100).pass);  // none accepted yet: the fallback
    f.offerTrade({100, 1});
    EXPECT_TRUE(f.offerQuote({100, 100.25}, 1).pass);
    // A tenth of the price never reaches the simulator's book.
    EXPECT_FALSE(f.offerQuote({10, 10.25}, 1).pass);
    // A trade near the quote is near the market, even a little beyond the
    // level's band after the quote moved up within it.
    EXPECT_TRUE(f.offerQuote({109.75, 110}, 1).pass);
    EXPECT_EQ(prices(f.offerTrade({118, 2}).apply), std::vector<double>{118});

    // A quote held at a new level comes back with the first trade that
    // agrees with it: two witnesses make the move real at once.
    PrintFilter g;
    g.offerTrade({100, 1});
    EXPECT_FALSE(g.offerQuote({129.75, 130}, 1).pass);
    const PrintFilter::Verdict v = g.offerTrade({130, 2});
    EXPECT_EQ(prices(v.apply), std::vector<double>{130});
    EXPECT_TRUE(v.gap);
    EXPECT_TRUE(v.byQuote);
    ASSERT_TRUE(v.releasedQuote);
    EXPECT_EQ(*v.releasedQuote, (PrintFilter::Quote{129.75, 130}));

    g.reset();
    EXPECT_FALSE(g.level());
    EXPECT_TRUE(g.offerQuote({10, 10.25}, 5).pass);
}

TEST(PrintFilter, TheQuoteWitnessesTrades) {
    // A fresh quote at the old level: a run of bad prints stays held, the
    // market after it is taken at once.
    PrintFilter f;
    f.offerQuote({99.75, 100.25}, 0, 100);
    for (double p : {1000.0, 1000.25, 1000.5, 1000.25}) {
        const PrintFilter::Verdict v = f.offerTrade({p, 100});
        EXPECT_TRUE(v.held) << p;
        EXPECT_TRUE(v.apply.empty()) << p;
    }
    EXPECT_EQ(f.held().size(), 4u);
    PrintFilter::Verdict v = f.offerTrade({100.25, 200});
    EXPECT_EQ(prices(v.apply), std::vector<double>{100.25});
    EXPECT_EQ(v.dropped.size(), 4u);
    EXPECT_TRUE(f.held().empty());

    // The quote goes stale: prints alone confirm again.
    f.offerTrade({1000, 100 + PrintFilter::kQuoteFreshMs + 1});
    f.offerTrade({1000.25, 100 + PrintFilter::kQuoteFreshMs + 2});
    v = f.offerTrade({1000.5, 100 + PrintFilter::kQuoteFreshMs + 3});
    EXPECT_TRUE(v.gap);
    EXPECT_FALSE(v.byQuote);

    // A quote that comes to the held prints confirms them.
    PrintFilter g;
    g.offerQuote({99.75, 100.25}, 0, 100);
    g.offerTrade({100, 1});
    EXPECT_TRUE(g.offerTrade({120, 2}).held);
    const PrintFilter::QuoteVerdict q = g.offerQuote({119.75, 120.25}, 3);
    EXPECT_TRUE(q.pass);
    EXPECT_EQ(prices(q.apply), std::vector<double>{120});
    EXPECT_EQ(g.level(), 120);
    EXPECT_TRUE(g.held().empty());

    // A gap that fades leads back to the quote: its prints are all kept.
    PrintFilter h;
    h.offerQuote({99.75, 100.25}, 0, 100);
    EXPECT_TRUE(h.offerTrade({112, 1}, 100).held);
    EXPECT_TRUE(h.offerTrade({111, 2}, 100).held);
    v = h.offerTrade({109, 3}, 100);
    EXPECT_EQ(prices(v.apply), (std::vector<double>{112, 111, 109}));
    EXPECT_TRUE(v.dropped.empty());
}

Candle bar(std::int64_t minute, double o, double h, double l, double c) {
    return Candle{minute * 60, o, h, l, c, 1};
}

struct CandleCase {
    const char* name;
    std::vector<Candle> existing;
    std::vector<Candle> fresh;
    std::vector<double> witnesses;  // the accepted trade level, the quote
    std::vector<std::int64_t> keptMinutes;
};

TEST(PrintFilter, CandlesThatCannotBeTrueAreDropped) {
    const std::vector<Candle> before{bar(0, 100, 101, 99, 100), bar(1, 100, 100.5, 99.5, 100)};
    const std::vector<CandleCase> table{
        {"a sound bar", before, {bar(2, 100, 101, 99, 100.5)}, {100}, {2}},
        {"a high of 1e9", before, {bar(2, 100, 1e9, 99, 100.5)}, {100}, {}},
        {"a low of 1e-9", before, {bar(2, 100, 101, 1e-9, 100.5)}, {100}, {}},
        {"not finite", before, {bar(2, 100, kInf, 99, 100), bar(3, kNaN, 101, 99, 100)}, {100}, {}},
        {"zero and negative", before, {bar(2, 0, 101, 0, 100), bar(3, 100, 101, -1, 100)}, {100}, {}},
        {"low above the open", before, {bar(2, 100, 101, 100.5, 100.75)}, {100}, {}},
        {"high below the close", before, {bar(2, 100, 100.5, 99, 101)}, {100}, {}},
        {"a body at ten times, nothing after it", before, {bar(2, 1000, 1001, 999, 1000)}, {100}, {}},
        {"a body at a tenth, with sound bars after it",
         before,
         {bar(2, 10, 10.1, 9.9, 10), bar(3, 100, 100.5, 99.5, 100)},
         {100},
         {3}},
        {"a jump and back within one bar",
         before,
         {bar(2, 1000, 1000, 100, 100)},
         {100},
         {}},
        {"a real gap confirmed by the bars after it",
         before,
         {bar(2, 100, 116, 99.5, 115), bar(3, 115, 116, 114, 115.5), bar(4, 115.5, 116, 115, 115.75)},
         {},
         {2, 3, 4}},
        {"a real gap in the newest bar, confirmed by trades",
         before,
         {bar(2, 100, 116, 99.5, 115)},
         {115.25},
         {2}},
        {"a gap in the newest bar that trades do not confirm",
         before,
         {bar(2, 100, 116, 99.5, 115)},
         {100.25},
         {}},
        {"no trades: the newest bar within the wide band stays",
         before,
         {bar(2, 100, 131, 99.5, 130)},
         {},
         {2}},
        {"no trades: the newest bar at ten times goes",
         before,
         {bar(2, 1000, 1001, 999, 1000)},
         {},
         {}},
        {"a snapshot with one bad bar first",
         {},
         {bar(0, 1000, 1001, 999, 1000), bar(1, 100, 101, 99, 100), bar(2, 100, 101, 99, 100.5),
          bar(3, 100.5, 101, 100, 100.25)},
         {},
         {1, 2, 3}},
        {"a snapshot with one bad bar in the middle, out of order",
         {},
         {bar(3, 100.5, 101, 100, 100.25), bar(0, 100, 101, 99, 100), bar(2, 10, 10.1, 9.9, 10),
          bar(1, 100, 101, 99, 100.5)},
         {},
         {0, 1, 3}},
        {"a session-open gap bar", before, {bar(2, 88, 91.5, 87.5, 91)}, {}, {2}},
        {"a session-open gap bar with trades at the old level",
         before,
         {bar(2, 88, 91.5, 87.5, 91)},
         {100},
         {2}},
        {"a bar with a 15 % wick", before, {bar(2, 100, 115, 99.5, 100.5)}, {100.5}, {2}},
        {"a halt reopening 20 % higher, then trading there",
         before,
         {bar(2, 120, 121, 119.5, 120.5), bar(3, 120.5, 121, 120, 120.75)},
         {},
         {2, 3}},
        {"open above the high", before, {bar(2, 102, 101, 99, 100)}, {100}, {}},
        {"close below the low", before, {bar(2, 100, 101, 99, 98)}, {100}, {}},
        {"an update of the newest minute is judged against the minute before",
         before,
         {bar(1, 100, 100.75, 99.5, 100.5)},
         {100},
         {1}},
    };
    for (const CandleCase& c : table) {
        SCOPED_TRACE(c.name);
        std::vector<Candle> fresh = c.fresh;
        const std::vector<PrintFilter::DroppedCandle> dropped =
            PrintFilter::screenCandles(fresh, c.existing, c.witnesses);
        std::vector<std::int64_t> kept;
        for (const Candle& k : fresh) kept.push_back(k.time / 60);
        EXPECT_EQ(kept, c.keptMinutes);
        EXPECT_EQ(dropped.size() + fresh.size(), c.fresh.size());
        for (const PrintFilter::DroppedCandle& d : dropped) EXPECT_FALSE(d.why.empty());
    }
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora
