// The bad-print filter on its own: sequences of trades and quotes with what
// each must lead to, and bar lists with the bars that must go.

#include "state/PrintFilter.h"

#include <gtest/gtest.h>

#include <limits>
#include <utility>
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
        {"prints alone do not take a new chart far from its last bar",
         1000,
         {{100, {}, {}, true}, {100.5, {}, {}, true}, {100.25, {}, {}, true}}},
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

    // The quote goes stale: prints alone confirm again, as far as a market
    // moves by prints; ten times the price they never confirm.
    f.offerTrade({1000, 100 + PrintFilter::kQuoteFreshMs + 1});
    f.offerTrade({1000.25, 100 + PrintFilter::kQuoteFreshMs + 2});
    v = f.offerTrade({1000.5, 100 + PrintFilter::kQuoteFreshMs + 3});
    EXPECT_FALSE(v.gap);
    EXPECT_TRUE(v.held);
    f.offerTrade({115, 100 + PrintFilter::kQuoteFreshMs + 4});
    f.offerTrade({115.25, 100 + PrintFilter::kQuoteFreshMs + 5});
    v = f.offerTrade({115.5, 100 + PrintFilter::kQuoteFreshMs + 6});
    EXPECT_TRUE(v.gap);
    EXPECT_FALSE(v.byQuote);
    EXPECT_EQ(prices(v.apply), (std::vector<double>{115, 115.25, 115.5}));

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

// One event of a story told to the filter, on the feed's clock, with what it
// must lead to.
struct Told {
    enum Kind { trade, quote, bar, expire } kind;
    double price = 0;   // the trade, the quote's middle, the bar's open and close
    double atMs = 0;    // the trade's stamp, the quote's time, the bar's minute, now
    std::vector<double> applied{};
    std::vector<double> dropped{};
    bool held = false;
};

Told trade(double price, double atMs, std::vector<double> applied = {},
           std::vector<double> dropped = {}) {
    return {Told::trade, price, atMs, std::move(applied), std::move(dropped)};
}
Told heldTrade(double price, double atMs, std::vector<double> dropped = {}) {
    return {Told::trade, price, atMs, {}, std::move(dropped), true};
}
Told quote(double mid, double atMs, std::vector<double> applied = {},
           std::vector<double> dropped = {}) {
    return {Told::quote, mid, atMs, std::move(applied), std::move(dropped)};
}
Told minuteBar(double price, double minuteMs, std::vector<double> applied = {}) {
    return {Told::bar, price, minuteMs, std::move(applied)};
}
Told expireAt(double nowMs, std::vector<double> dropped) {
    return {Told::expire, 0, nowMs, {}, std::move(dropped)};
}

// `n` prints at `price`, 100 ms apart from `fromMs`, each held.
std::vector<Told> heldBurst(double price, double fromMs, int n) {
    std::vector<Told> out;
    for (int i = 0; i < n; ++i) out.push_back(heldTrade(price, fromMs + i * 100));
    return out;
}

struct Story {
    const char* name;
    PrintFilter::Market market;
    std::vector<std::vector<Told>> parts;
    std::optional<double> level;  // the accepted level at the end
    bool holding = false;         // prints still wait at the end
    std::optional<double> fallback{};  // the newest bar's close
};

using M = PrintFilter::Market;

TEST(PrintFilter, FarPricesNeedAWitnessTheMarketCanGive) {
    const double pause = 10'600;  // just past a quote's freshness
    const std::vector<Story> table{
        {"three tenfold prints after a 10 s quote pause stay held",
         M::quotedFuture,
         {{quote(100, 0), trade(100, 100, {100})}, heldBurst(1000, pause, 3)},
         100, true},
        {"five", M::quotedFuture,
         {{quote(100, 0), trade(100, 100, {100})}, heldBurst(1000, pause, 5)}, 100, true},
        {"ten, then the market trades on and gives them up",
         M::quotedFuture,
         {{quote(100, 0), trade(100, 100, {100})},
          heldBurst(1000, pause, 10),
          {trade(100.25, pause + 2000, {100.25},
                 {1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000})}},
         100.25},
        {"a tenth of the price after a 60 s pause",
         M::quotedFuture,
         {{quote(100, 0), trade(100, 100, {100})}, heldBurst(10, 60'000, 10)},
         100, true},
        {"a 20 % move after the pause is confirmed by three prints",
         M::quotedFuture,
         {{quote(100, 0), trade(100, 100, {100}), heldTrade(120, pause),
           heldTrade(120.25, pause + 100), trade(120.5, pause + 200, {120, 120.25, 120.5})}},
         120.5},
        {"prints a fresh quote contradicted do not count once it goes stale",
         M::quotedFuture,
         {{quote(100, 0), trade(100, 100, {100})},
          heldBurst(118, 5'000, 2),
          heldBurst(118, 12'000, 3)},
         100, true},
        {"until they expire: then the prints that came without a quote confirm",
         M::quotedFuture,
         {{quote(100, 0), trade(100, 100, {100})},
          heldBurst(118, 5'000, 2),
          heldBurst(118, 12'000, 3),
          {trade(118, 36'000, {118, 118, 118, 118}, {118, 118})}},
         118},
        {"prints a fresh quote contradicted do not fade back into the market by prints",
         M::quotedFuture,
         {{quote(100, 0), trade(100, 100, {100}), heldTrade(118, 9'000), heldTrade(118, 9'100),
           trade(108.5, 10'500, {108.5}, {118, 118})}},
         108.5},
        {"though a fade back to the quote keeps them",
         M::quotedFuture,
         {{quote(100, 0), trade(100, 100, {100}), heldTrade(112, 200), heldTrade(111, 300),
           trade(109, 400, {112, 111, 109})}},
         109},
        {"a quote at the level leaves them waiting for the next print",
         M::quotedFuture,
         {{quote(100, 0), trade(100, 100, {100}), heldTrade(1000, 200), heldTrade(1000, 300),
           quote(100, 400), trade(100.25, 500, {100.25}, {1000, 1000})}},
         100.25},
        {"or until its time says they waited too long",
         M::quotedFuture,
         {{quote(100, 0), trade(100, 100, {100}), heldTrade(1000, 200),
           quote(100, 200 + PrintFilter::kHoldMs + 1, {}, {1000})}},
         100},
        {"a real 30 % futures gap after a 40 s pause, confirmed by the quote",
         M::quotedFuture,
         {{quote(100, 0), trade(100, 100, {100})},
          heldBurst(130, 40'000, 3),
          {quote(130, 40'400, {130, 130, 130})}},
         130},
        {"a real gap the quote shows first is taken at once",
         M::quotedFuture,
         {{quote(100, 0), trade(100, 100, {100}), quote(88, 200), trade(88, 300, {88})}},
         88},
        {"held prints expire",
         M::quotedFuture,
         {{quote(100, 0), trade(100, 100, {100}), heldTrade(1000, 200),
           expireAt(200 + PrintFilter::kHoldMs + 1, {1000})}},
         100},
        {"a stale quote is no witness",
         M::quotedFuture,
         {{quote(100, 0), trade(100, 100, {100}), trade(108, 11'000, {108}), trade(116, 11'100, {116}),
           heldTrade(100.5, 11'200)}},
         116, true},
        {"a fresh one is",
         M::quotedFuture,
         {{quote(100, 2'000), trade(100, 2'100, {100}), trade(108, 11'000, {108}),
           trade(116, 11'100, {116}), trade(100.5, 11'200, {100.5})}},
         100.5},
        {"a future whose quotes have not come takes its own minute bar",
         M::quotedFuture,
         {{trade(100, 100, {100})}, heldBurst(130, 1'000, 3), {minuteBar(130, 0, {130, 130, 130})}},
         130},
        {"a future with quotes does not",
         M::quotedFuture,
         {{quote(100, 0), trade(100, 100, {100})}, heldBurst(130, 11'000, 3), {minuteBar(130, 0)}},
         100, true},
        {"the paired future's 30 % gap, confirmed by its bar",
         M::future,
         {{trade(100, 100, {100})}, heldBurst(130, 1'000, 3), {minuteBar(130, 0, {130, 130, 130})}},
         130},
        {"a bar of a minute before the wait confirms nothing",
         M::future,
         {{trade(100, 100, {100})}, heldBurst(130, 61'000, 3), {minuteBar(130, 0)}},
         100, true},
        {"a stock halted and reopened 50 % higher: three prints",
         M::stock,
         {{trade(100, 0, {100}), heldTrade(150, 300'000), heldTrade(150.5, 300'100),
           trade(151, 300'200, {150, 150.5, 151})}},
         151},
        {"a stock halted and reopened 70 % lower: its bar",
         M::stock,
         {{trade(100, 0, {100})}, heldBurst(30, 300'000, 3), {minuteBar(30, 300'000, {30, 30, 30})}},
         30},
        {"or the move persisting",
         M::stock,
         {{trade(100, 0, {100})}, heldBurst(30, 300'000, 1),
          {heldTrade(30.1, 305'000), heldTrade(30.05, 310'000), heldTrade(30, 315'000),
           trade(30.1, 320'000, {30, 30.1, 30.05, 30, 30.1})}},
         30.1},
        {"a tenfold burst on a stock stays held, and goes with the next print",
         M::stock,
         {{trade(100, 0, {100})}, heldBurst(1000, 1'000, 10),
          {trade(100.5, 3'000, {100.5},
                 {1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000})}},
         100.5},
        {"a $2 stock moving 10 cents", M::stock, {{trade(2, 0, {2}), trade(2.1, 1'000, {2.1})}}, 2.1},
        {"a 5 cent stock doubling in three prints",
         M::stock,
         {{trade(0.05, 0, {0.05}), heldTrade(0.1, 1'000), heldTrade(0.1, 1'100),
           trade(0.1, 1'200, {0.1, 0.1, 0.1})}},
         0.1},
        {"the first prints of a chart against a wild bar close heal with the first quote",
         M::quotedFuture,
         {{heldTrade(100, 0), heldTrade(100.5, 100), heldTrade(100.25, 200),
           quote(100.25, 300, {100, 100.5, 100.25})}},
         100.25, false, 1000},
        {"or, with no quote, once they go on",
         M::future,
         {{heldTrade(100, 0), heldTrade(100.5, 100), heldTrade(100.25, 200),
           heldTrade(100.5, 10'000), trade(100.25, 20'200, {100, 100.5, 100.25, 100.5, 100.25})}},
         100.25, false, 1000},
        {"three tenfold-down prints before a new chart's first quote stay held",
         M::quotedFuture,
         {heldBurst(6831, 0, 3)},
         std::nullopt, true, 20476},
    };
    for (const Story& story : table) {
        SCOPED_TRACE(story.name);
        PrintFilter f(story.market);
        const std::optional<double> fallback = story.fallback;
        int step = 0;
        for (const std::vector<Told>& part : story.parts) {
            for (const Told& t : part) {
                SCOPED_TRACE(++step);
                switch (t.kind) {
                    case Told::trade: {
                        const PrintFilter::Verdict v = f.offerTrade({t.price, t.atMs}, fallback);
                        EXPECT_EQ(prices(v.apply), t.applied);
                        EXPECT_EQ(prices(v.dropped), t.dropped);
                        EXPECT_EQ(v.held, t.held);
                        break;
                    }
                    case Told::quote: {
                        const PrintFilter::QuoteVerdict v = f.offerQuote(
                            {t.price * 0.9995, t.price * 1.0005}, t.atMs, fallback);
                        EXPECT_EQ(prices(v.apply), t.applied);
                        EXPECT_EQ(prices(v.dropped), t.dropped);
                        break;
                    }
                    case Told::bar: {
                        const Candle c{std::int64_t(t.atMs / 1000), t.price, t.price * 1.001,
                                       t.price * 0.999, t.price, 10};
                        const PrintFilter::Verdict v = f.offerBar(c);
                        EXPECT_EQ(prices(v.apply), t.applied);
                        EXPECT_EQ(v.byBar, !t.applied.empty());
                        break;
                    }
                    case Told::expire:
                        EXPECT_EQ(prices(f.expire(t.atMs)), t.dropped);
                        break;
                }
            }
        }
        EXPECT_EQ(f.level(), story.level);
        EXPECT_EQ(!f.held().empty(), story.holding);
    }
}

TEST(PrintFilter, AResetKeepsOrChangesTheMarket) {
    PrintFilter f(M::stock);
    f.offerTrade({100, 0});
    f.reset();
    EXPECT_EQ(f.market(), M::stock);
    EXPECT_FALSE(f.level());
    f.reset(M::future);
    EXPECT_EQ(f.market(), M::future);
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
        {"a halted stock reopening at a third, then trading there",
         before,
         {bar(2, 33, 34, 32.5, 33.5), bar(3, 33.5, 34, 33, 33.25), bar(4, 33.25, 33.5, 33, 33.2)},
         {},
         {2, 3, 4}},
        {"its newest bar, where trades have taken the new level",
         before,
         {bar(2, 33, 34, 32.5, 33.5)},
         {33.4},
         {2}},
        {"its newest bar, where trades have not",
         before,
         {bar(2, 33, 34, 32.5, 33.5)},
         {100},
         {}},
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
