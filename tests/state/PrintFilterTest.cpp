// The bad-print filter on its own: sequences of trades and quotes with what
// each must lead to, and bar lists with the bars that must go.

#include "state/PrintFilter.h"

#include "sim/QuoteAgreement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <utility>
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
    std::optional<double> fallback;  // the newest bar's close, stamped at 0
    std::vector<Step> steps;         // a second apart
};

std::vector<double> prices(const std::vector<PrintFilter::Print>& prints) {
    std::vector<double> out;
    for (const PrintFilter::Print& p : prints) out.push_back(p.price);
    return out;
}

std::optional<PrintFilter::Print> barClose(std::optional<double> close, double atMs = 0) {
    if (!close) return std::nullopt;
    return PrintFilter::Print{*close, atMs};
}

// Prints alone, a second apart, with no quote ever: how far a step may go.
TEST(PrintFilter, TradesAreHeldDroppedOrConfirmed) {
    const std::vector<Sequence> table{
        {"steady market",
         21000,
         {{21000.25, {21000.25}, {}}, {20999.75, {20999.75}, {}}, {21001, {21001}, {}}}},
        {"an 8 % jump a second after the last print waits",
         21000,
         {{21000, {21000}, {}}, {22680, {}, {}, true}, {22681, {}, {}, true}}},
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
        {"a 15 % gap is not made by three prints",
         100,
         {{100, {100}, {}}, {115, {}, {}, true}, {115.5, {}, {}, true}, {115.25, {}, {}, true}}},
        {"a 1.2 times burst is not either",
         21000,
         {{21000, {21000}, {}},
          {25200, {}, {}, true},
          {25200, {}, {}, true},
          {25200, {}, {}, true},
          {21000.25, {21000.25}, {25200, 25200, 25200}}}},
        {"the first trade of a chart without bars sets the level",
         {},
         {{50, {50}, {}}, {500, {}, {}, true}, {50.25, {50.25}, {500}}}},
        {"prints alone do not take a new chart far from its last bar",
         1000,
         {{100, {}, {}, true}, {100.5, {}, {}, true}, {100.25, {}, {}, true}}},
        {"just inside the step either way",
         100,
         {{100.5, {100.5}, {}}, {100, {100}, {}}, {99.5, {99.5}, {}}}},
        {"just outside the step",
         100,
         {{100, {100}, {}}, {100.6, {}, {}, true}, {100, {100}, {100.6}}}},
        {"a spike that fades step by step keeps its path",
         100,
         {{100, {100}, {}},
          {100.6, {}, {}, true},
          {100.2, {100.6, 100.2}, {}, false, true},
          {100.1, {100.1}, {}}}},
    };
    for (const Sequence& s : table) {
        SCOPED_TRACE(s.name);
        PrintFilter f;
        double ts = 1000;
        for (const Step& step : s.steps) {
            SCOPED_TRACE(step.price);
            const PrintFilter::Verdict v =
                f.offerTrade({step.price, ts += 1000}, barClose(s.fallback));
            EXPECT_EQ(prices(v.apply), step.applied);
            EXPECT_EQ(prices(v.dropped), step.dropped);
            EXPECT_EQ(v.held, step.held);
            EXPECT_EQ(v.gap, step.gap);
        }
    }
}

// The step a market makes between prints grows with the time between them:
// a session's break takes a reopening gap, a second does not.
TEST(PrintFilter, TheStepGrowsWithTheTimeBetweenPrints) {
    struct Case {
        const char* name;
        PrintFilter::Market market;
        double ratio;  // the second print against the first
        double gapMs;
        bool taken;
    };
    using M = PrintFilter::Market;
    const std::vector<Case> table{
        {"a future, 0.4 % a second later", M::future, 1.004, 1'000, true},
        {"a future, 1 % a second later", M::future, 1.01, 1'000, false},
        {"a future, 1 % two minutes later", M::future, 1.01, 120'000, true},
        {"a future, 3 % over the daily hour's break", M::quotedFuture, 0.97, 3'600'000, true},
        {"a future, 7 % over the daily hour's break", M::quotedFuture, 1.07, 3'600'000, false},
        {"a stock, 5 % a second later", M::stock, 1.05, 1'000, true},
        {"a stock, 10 % a second later", M::stock, 0.9, 1'000, false},
        {"a stock, 3 % over the night", M::stock, 1.03, 63'000'000, true},
        {"a stock, 60 % after a five-minute halt", M::stock, 1.6, 300'000, false},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.name);
        PrintFilter f(c.market);
        f.offerTrade({100, 1'000});
        const PrintFilter::Verdict v = f.offerTrade({100 * c.ratio, 1'000 + c.gapMs});
        EXPECT_EQ(!v.apply.empty(), c.taken);
        EXPECT_EQ(v.held, !c.taken);
    }
}

// A sweep prints a few ticks through the quote: on a contract whose tick is
// a large part of its price (a volatility future at 15, ticks of 0.05) that
// is more than the tenth of a percent that is a few ticks of the index
// futures.
TEST(PrintFilter, AFewTicksThroughTheQuoteAreItsMarket) {
    struct Case {
        double tick;
        double price;
        bool taken;
    };
    const Case cases[] = {{0.05, 15.10, true},
                          {0.05, 15.25, true},
                          {0.05, 15.30, false},
                          {0, 15.10, false},
                          {0.25, 21'151.50, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.price);
        SCOPED_TRACE(c.tick);
        PrintFilter f;
        f.setTick(c.tick);
        const bool vix = c.price < 100;
        f.offerQuote(vix ? PrintFilter::Quote{15, 15.05, 0}
                         : PrintFilter::Quote{21'149.75, 21'150, 0});
        f.offerTrade({vix ? 15.0 : 21'150.0, 10});
        const PrintFilter::Verdict v = f.offerTrade({c.price, 20});
        EXPECT_EQ(!v.apply.empty(), c.taken);
        EXPECT_EQ(v.held, !c.taken);
    }
}

TEST(PrintFilter, ReleasedPrintsKeepTheirOwnStamps) {
    // A move that goes on for 20 s in five prints is the market's.
    PrintFilter f(PrintFilter::Market::future);
    f.offerTrade({100, 1000});
    for (double ts : {2000.0, 7000.0, 12000.0, 17000.0}) EXPECT_TRUE(f.offerTrade({120, ts}).held);
    const PrintFilter::Verdict v = f.offerTrade({120.5, 22000});
    ASSERT_TRUE(v.gap);
    EXPECT_EQ(v.apply, (std::vector<PrintFilter::Print>{
                           {120, 2000}, {120, 7000}, {120, 12000}, {120, 17000}, {120.5, 22000}}));
    EXPECT_EQ(f.level(), 120.5);
    EXPECT_TRUE(f.held().empty());
}

TEST(PrintFilter, QuotesFollowTheAcceptedLevel) {
    PrintFilter f;
    EXPECT_TRUE(f.offerQuote({99.75, 100.25, 0}, PrintFilter::Print{100, 0}).pass);  // the fallback
    f.offerTrade({100, 1});
    EXPECT_TRUE(f.offerQuote({100, 100.25, 1}).pass);
    // A tenth of the price never reaches the simulator's book.
    EXPECT_FALSE(f.offerQuote({10, 10.25, 1}).pass);
    // A quote that moved within the band passes; a trade far through it
    // waits for the next quotes.
    EXPECT_TRUE(f.offerQuote({109.75, 110, 1}).pass);
    EXPECT_TRUE(f.offerTrade({118, 2}).held);
    EXPECT_EQ(prices(f.offerTrade({110, 3}).apply), std::vector<double>{110});

    // A quote held at a new level comes back with the first trade that
    // agrees with it: two witnesses make the move real at once.
    PrintFilter g;
    g.offerTrade({100, 1});
    EXPECT_FALSE(g.offerQuote({129.75, 130, 1}).pass);
    const PrintFilter::Verdict v = g.offerTrade({130, 2});
    EXPECT_EQ(prices(v.apply), std::vector<double>{130});
    EXPECT_TRUE(v.gap);
    EXPECT_TRUE(v.byQuote);
    ASSERT_TRUE(v.releasedQuote);
    EXPECT_EQ(*v.releasedQuote, (PrintFilter::Quote{129.75, 130, 1}));

    g.reset();
    EXPECT_FALSE(g.level());
    EXPECT_TRUE(g.offerQuote({10, 10.25, 5}).pass);
}

TEST(PrintFilter, TheQuoteWitnessesTrades) {
    // A fresh quote at the old level: a run of bad prints stays held, the
    // market after it is taken at once.
    PrintFilter f;
    f.offerQuote({99.75, 100.25, 0}, PrintFilter::Print{100, 0});
    for (double p : {1000.0, 1000.25, 1000.5, 1000.25}) {
        const PrintFilter::Verdict v = f.offerTrade({p, 100});
        EXPECT_TRUE(v.held) << p;
        EXPECT_TRUE(v.contested) << p;
        EXPECT_TRUE(v.apply.empty()) << p;
    }
    EXPECT_EQ(f.held().size(), 4u);
    PrintFilter::Verdict v = f.offerTrade({100.25, 200});
    EXPECT_EQ(prices(v.apply), std::vector<double>{100.25});
    EXPECT_EQ(v.dropped.size(), 4u);
    EXPECT_TRUE(f.held().empty());

    // The quote stands however old it grows while the market prints at it;
    // bad prints against it stay out whatever the time since it came.
    for (double p : {1000.0, 1000.25, 1000.5, 1000.25, 1000.5, 1000.25}) {
        v = f.offerTrade({p, 60'000 + p});
        EXPECT_TRUE(v.held) << p;
        EXPECT_FALSE(v.gap) << p;
    }
    v = f.offerTrade({100.25, 63'000});
    EXPECT_EQ(prices(v.apply), std::vector<double>{100.25});

    // Prints that leave it for good, within the band and near each other
    // for a second, are the market: the quote is left behind, and prints
    // alone move the level again, as far as a market moves by prints.
    PrintFilter left;
    left.offerQuote({99.75, 100.25, 0}, PrintFilter::Print{100, 0});
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(left.offerTrade({101.5, 1'000.0 + i * 250}).held);
    v = left.offerTrade({101.5, 2'000});
    EXPECT_TRUE(v.gap);
    EXPECT_TRUE(v.quoteLeft);
    EXPECT_EQ(v.apply.size(), 5u);
    EXPECT_TRUE(left.quoteLeft());
    EXPECT_FALSE(left.standingQuote());
    EXPECT_EQ(prices(left.offerTrade({101.75, 2'100}).apply), std::vector<double>{101.75});
    // Re-sent, the same quote is no market again.
    EXPECT_TRUE(left.offerQuote({99.75, 100.25, 4'000}).repeat);
    EXPECT_TRUE(left.quoteLeft());
    // A bad print against the trades is held as against any price.
    EXPECT_TRUE(left.offerTrade({120, 4'100}).held);
    // A new quote where the trades are stands.
    EXPECT_TRUE(left.offerQuote({101.5, 101.75, 4'200}).pass);
    EXPECT_FALSE(left.quoteLeft());

    // A quote that comes to the held prints confirms them.
    PrintFilter g;
    g.offerQuote({99.75, 100.25, 0}, PrintFilter::Print{100, 0});
    g.offerTrade({100, 1});
    EXPECT_TRUE(g.offerTrade({120, 2}).held);
    const PrintFilter::QuoteVerdict q = g.offerQuote({119.75, 120.25, 3});
    EXPECT_TRUE(q.pass);
    EXPECT_EQ(prices(q.apply), std::vector<double>{120});
    EXPECT_EQ(g.level(), 120);
    EXPECT_TRUE(g.held().empty());

    // Prints beyond a fresh quote that lead back towards it stay out: only
    // the book says where the market is, and it did not go there.
    PrintFilter h;
    h.offerQuote({99.75, 100.25, 0}, PrintFilter::Print{100, 0});
    EXPECT_TRUE(h.offerTrade({112, 1}).held);
    EXPECT_TRUE(h.offerTrade({111, 2}).held);
    v = h.offerTrade({109, 3});
    EXPECT_TRUE(v.held);
    EXPECT_TRUE(v.apply.empty());
    // The same quote re-sent says nothing new; one that changed since, and
    // had the time to come to them, gives them up.
    EXPECT_TRUE(h.offerQuote({99.75, 100.25, 1'100}).dropped.empty());
    const PrintFilter::QuoteVerdict back = h.offerQuote({99.5, 100, 1'150});
    EXPECT_TRUE(back.apply.empty());
    EXPECT_EQ(prices(back.dropped), (std::vector<double>{112, 111, 109}));
    EXPECT_FALSE(h.holding());
}

// The quote and the trades together, at each instrument's real price and
// tick: a sweep's few ticks through the quote are its market; a print twice
// the width through it waits; a run of prints beyond it for a second leaves
// it (the trades are the market); a burst of a moment does not; the same
// quote re-sent makes a left quote no market again; the trades coming back
// to it do.
TEST(PrintFilter, TheQuoteAndTheTradesAtRealPrices) {
    struct Instrument {
        const char* name;
        PrintFilter::Market market;
        double price;
        double tick;
    };
    const Instrument instruments[] = {
        {"NQ", PrintFilter::Market::quotedFuture, 21'000, 0.25},
        {"ES", PrintFilter::Market::quotedFuture, 6'000, 0.25},
        {"VX", PrintFilter::Market::quotedFuture, 15, 0.05},
        {"a stock", PrintFilter::Market::stock, 200, 0.01},
    };
    for (const Instrument& in : instruments) {
        SCOPED_TRACE(in.name);
        const double width = QuoteAgreement::throughWidth(in.price + in.tick, in.tick);
        // VX's tenth of a percent is less than a tick: four ticks it is.
        EXPECT_GE(width, 4 * in.tick - 1e-12);
        const auto onTick = [&](double p) { return std::round(p / in.tick) * in.tick; };
        PrintFilter f(in.market);
        f.setTick(in.tick);
        const double bid = in.price, ask = in.price + in.tick;
        ASSERT_TRUE(f.offerQuote({bid, ask, 0}, PrintFilter::Print{in.price, 0}).pass);
        EXPECT_EQ(prices(f.offerTrade({ask, 100}).apply), std::vector<double>{ask});
        // A sweep a few ticks through.
        const double sweep = onTick(ask + 3 * in.tick);
        EXPECT_EQ(prices(f.offerTrade({sweep, 150}).apply), std::vector<double>{sweep});
        // Twice the width through: it waits for its quote, and the market
        // printing at the quote gives it up.
        const double far = onTick(ask + 3 * width);
        EXPECT_TRUE(f.offerTrade({far, 200}).held);
        PrintFilter::Verdict v = f.offerTrade({ask, 300});
        EXPECT_EQ(prices(v.apply), std::vector<double>{ask});
        EXPECT_EQ(prices(v.dropped), std::vector<double>{far});
        // A burst of a moment beyond it stays held.
        for (int i = 0; i < 8; ++i) EXPECT_TRUE(f.offerTrade({far, 400.0 + i * 50}).held);
        EXPECT_FALSE(f.quoteLeft());
        // Prints that go on beyond it for a second leave it.
        for (int i = 0; i < 5; ++i) EXPECT_TRUE(f.offerTrade({far, 2'000.0 + i * 200}).held);
        v = f.offerTrade({far, 3'000});
        EXPECT_TRUE(v.quoteLeft);
        EXPECT_FALSE(f.standingQuote());
        EXPECT_EQ(f.level(), far);
        // Re-sent, the quote is still no market; the trades back at it are.
        EXPECT_TRUE(f.offerQuote({bid, ask, 3'200}).repeat);
        EXPECT_TRUE(f.quoteLeft());
        EXPECT_EQ(prices(f.offerTrade({ask, 3'300}).apply), std::vector<double>{ask});
        EXPECT_FALSE(f.quoteLeft());
    }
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
    // A quote's sides; 0: a twentieth of a percent either side of its middle.
    double bid = 0;
    double ask = 0;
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
Told book(double bid, double ask, double atMs, std::vector<double> applied = {},
          std::vector<double> dropped = {}) {
    return {Told::quote,        (bid + ask) / 2, atMs, std::move(applied),
            std::move(dropped), false,           bid,  ask};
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

// A market that moves from `from` by `step` a print, `n` prints `everyMs`
// apart from `atMs`, each taken at once; with a quote before each print
// when `quoted`.
std::vector<Told> walk(double from, double step, int n, double atMs, double everyMs, bool quoted) {
    std::vector<Told> out;
    double p = from;
    for (int i = 0; i < n; ++i) {
        p += step;
        if (quoted) out.push_back(book(p - 0.25, p, atMs + i * everyMs));
        out.push_back(trade(p, atMs + i * everyMs + 1, {p}));
    }
    return out;
}

struct Story {
    const char* name;
    PrintFilter::Market market;
    std::vector<std::vector<Told>> parts;
    std::optional<double> level;  // the accepted level at the end
    bool holding = false;         // prints still wait at the end
    std::optional<double> fallback{};  // the newest bar's close, stamped at 0
};

using M = PrintFilter::Market;

TEST(PrintFilter, FarPricesNeedAWitnessTheMarketCanGive) {
    const double pause = 10'600;  // just past a quote's freshness
    const std::vector<Story> table{
        {"three tenfold prints after a 10 s quote pause stay held",
         M::quotedFuture,
         {{quote(100, 0), trade(100, 100, {100})}, heldBurst(1000, pause, 3)},
         100,
         true},
        {"five",
         M::quotedFuture,
         {{quote(100, 0), trade(100, 100, {100})}, heldBurst(1000, pause, 5)},
         100,
         true},
        {"ten, then the market trades on and gives them up",
         M::quotedFuture,
         {{quote(100, 0), trade(100, 100, {100})},
          heldBurst(1000, pause, 10),
          {trade(100, pause + 2000, {100},
                 {1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000})}},
         100},
        {"a tenth of the price after a 60 s pause",
         M::quotedFuture,
         {{quote(100, 0), trade(100, 100, {100})}, heldBurst(10, 60'000, 10)},
         100,
         true},
        {"a 20 % move after the pause waits for its quote",
         M::quotedFuture,
         {{quote(100, 0), trade(100, 100, {100})}, heldBurst(120, pause, 3)},
         100,
         true},
        {"and takes it",
         M::quotedFuture,
         {{quote(100, 0), trade(100, 100, {100})},
          heldBurst(120, pause, 3),
          {quote(120, pause + 400, {120, 120, 120})}},
         120},
        {"bursts of 1.05 to 1.3 times after a quote pause stay out",
         M::quotedFuture,
         {{quote(100, 0), trade(100, 100, {100})},
          heldBurst(105, pause, 5),
          {quote(100.02, pause + 1'500, {}, {105, 105, 105, 105, 105})},
          heldBurst(130, pause + 15'000, 9)},
         100,
         true},
        {"prints a fresh quote contradicted do not count once it goes stale",
         M::quotedFuture,
         {{quote(100, 0), trade(100, 100, {100})},
          heldBurst(118, 5'000, 2),
          heldBurst(118, 12'000, 3)},
         100,
         true},
        {"nor once they expire: a quote stands against prints beyond its band however old",
         M::quotedFuture,
         {{quote(100, 0), trade(100, 100, {100})},
          heldBurst(118, 5'000, 2),
          heldBurst(118, 12'000, 3),
          {heldTrade(118, 36'000, {118, 118})}},
         100,
         true},
        {"prints a fresh quote contradicted do not fade back into the market by prints",
         M::quotedFuture,
         {{quote(100, 0), trade(100, 100, {100}), heldTrade(118, 9'000), heldTrade(118, 9'100),
           heldTrade(108.5, 10'500)}},
         100,
         true},
        {"prints beyond a fresh quote stay out however they lead back",
         M::quotedFuture,
         {{quote(100, 0), trade(100, 100, {100}), heldTrade(112, 200), heldTrade(111, 300),
           heldTrade(109, 400)}},
         100,
         true},
        {"a quote at the level leaves them waiting a moment for the quotes to follow",
         M::quotedFuture,
         {{quote(100, 0), trade(100, 100, {100}), heldTrade(1000, 200), heldTrade(1000, 300),
           quote(100, 400), trade(100.05, 500, {100.05}, {1000, 1000})}},
         100.05},
        {"the quotes that follow give them up when they do not come to them",
         M::quotedFuture,
         {{quote(100, 0), trade(100, 100, {100}), heldTrade(1000, 200), heldTrade(1000, 300),
           quote(100.01, 800), quote(100.02, 1'250, {}, {1000}), quote(100.01, 1'300, {}, {1000})}},
         100},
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
        {"a 7 % limit move with its quote",
         M::quotedFuture,
         {{quote(100, 0), trade(100, 100, {100}), quote(107, 60'000), trade(107, 60'100, {107})}},
         107},
        {"held prints expire",
         M::quotedFuture,
         {{quote(100, 0), trade(100, 100, {100}), heldTrade(1000, 200),
           expireAt(200 + PrintFilter::kHoldMs + 1, {1000})}},
         100},
        {"an old quote the trades agreed with is a witness still",
         M::quotedFuture,
         {{quote(100, 0), trade(100, 100, {100}), heldTrade(100.5, 11'000)}},
         100,
         true},
        {"a fresh one is",
         M::quotedFuture,
         {{quote(100, 2'000), trade(100, 2'100, {100}), heldTrade(100.5, 11'000)}},
         100,
         true},
        {"one print 5 % below a fresh NQ quote stays out",
         M::quotedFuture,
         {{book(21149.75, 21150, 0), trade(21150, 100, {21150}), heldTrade(20092.5, 200),
           book(21149.75, 21150, 500), trade(21150, 600, {21150}, {20092.5})}},
         21150},
        {"one 5 % above, with only quotes after it",
         M::quotedFuture,
         {{book(21149.75, 21150, 0), trade(21150, 100, {21150}), heldTrade(22207.5, 200),
           book(21149.75, 21150.25, 700), book(21150, 21150.25, 1'200, {}, {22207.5})}},
         21150},
        {"one 0.2 % away",
         M::quotedFuture,
         {{book(21149.75, 21150, 0), trade(21150, 100, {21150}), heldTrade(21192.25, 200),
           book(21149.75, 21150.25, 1'300, {}, {21192.25})}},
         21150},
        {"a sweep a few ticks through the quote is the market",
         M::quotedFuture,
         {{book(21149.75, 21150, 0), trade(21150, 100, {21150}), trade(21151.5, 150, {21151.5}),
           trade(21148, 200, {21148})}},
         21148},
        {"a fast market moving 1 % in seconds, prints ahead of the quotes",
         M::quotedFuture,
         {{book(21149.75, 21150, 0), trade(21150, 100, {21150}), heldTrade(21190, 200),
           heldTrade(21200, 250), book(21199.75, 21200, 300, {21190, 21200}), heldTrade(21250, 400),
           book(21255, 21255.25, 500, {21250}), heldTrade(21310, 600),
           book(21320, 21320.25, 700, {21310}), heldTrade(21362, 800),
           book(21361.75, 21362, 900, {21362})}},
         21362},
        {"quotes stop while trades climb 0.5 %: a second beyond the quote, they are the market",
         M::quotedFuture,
         {{quote(100, 0), trade(100, 100, {100}), heldTrade(100.2, 1'000), heldTrade(100.25, 2'000),
           heldTrade(100.3, 3'000), heldTrade(100.35, 4'000),
           trade(100.4, 5'000, {100.2, 100.25, 100.3, 100.35, 100.4})},
          walk(100.4, 0.01, 10, 6'000, 1'000, false)},
         100.5},
        {"a quiet instrument: a trade after a minute without one",
         M::quotedFuture,
         {{quote(100, 0), trade(100, 100, {100}), quote(100, 9'000),
           trade(100.1, 60'000, {100.1})}},
         100.1},
        {"a busy one",
         M::quotedFuture,
         {{quote(100, 0), trade(100, 100, {100})}, walk(100, 0.05, 40, 200, 50, true)},
         102},
        {"a future whose quotes have not come takes its own minute bar",
         M::quotedFuture,
         {{trade(100, 100, {100})}, heldBurst(130, 1'000, 3), {minuteBar(130, 0, {130, 130, 130})}},
         130},
        {"a future with quotes does not",
         M::quotedFuture,
         {{quote(100, 0), trade(100, 100, {100})}, heldBurst(130, 11'000, 3), {minuteBar(130, 0)}},
         100,
         true},
        {"the paired future's 30 % gap, confirmed by its bar",
         M::future,
         {{trade(100, 100, {100})}, heldBurst(130, 1'000, 3), {minuteBar(130, 0, {130, 130, 130})}},
         130},
        {"or by the move going on",
         M::future,
         {{trade(100, 100, {100}), heldTrade(130, 1'000), heldTrade(130.25, 6'000),
           heldTrade(130, 11'000), heldTrade(130.5, 16'000),
           trade(130.25, 21'000, {130, 130.25, 130, 130.5, 130.25})}},
         130.25},
        {"a bar of a minute before the wait confirms nothing",
         M::future,
         {{trade(100, 100, {100})}, heldBurst(130, 61'000, 3), {minuteBar(130, 0)}},
         100,
         true},
        {"a stock halted and reopened 60 % higher: the move going on",
         M::stock,
         {{trade(100, 0, {100}), heldTrade(160, 300'000), heldTrade(160.5, 305'000),
           heldTrade(160.25, 310'000), heldTrade(161, 315'000),
           trade(160.75, 320'000, {160, 160.5, 160.25, 161, 160.75})}},
         160.75},
        {"a stock halted and reopened 70 % lower: its bar",
         M::stock,
         {{trade(100, 0, {100})},
          heldBurst(30, 300'000, 3),
          {minuteBar(30, 300'000, {30, 30, 30})}},
         30},
        {"or the move persisting",
         M::stock,
         {{trade(100, 0, {100})},
          heldBurst(30, 300'000, 1),
          {heldTrade(30.1, 305'000), heldTrade(30.05, 310'000), heldTrade(30, 315'000),
           trade(30.1, 320'000, {30, 30.1, 30.05, 30, 30.1})}},
         30.1},
        {"a tenfold burst on a stock stays held, and goes with the next print",
         M::stock,
         {{trade(100, 0, {100})},
          heldBurst(1000, 1'000, 10),
          {trade(100.5, 3'000, {100.5},
                 {1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000})}},
         100.5},
        {"a $2 stock moving 10 cents",
         M::stock,
         {{trade(2, 0, {2}), trade(2.1, 1'000, {2.1})}},
         2.1},
        {"a 40 cent stock moving 2 cents",
         M::stock,
         {{trade(0.4, 0, {0.4}), trade(0.42, 1'000, {0.42})}},
         0.42},
        {"a 5 cent stock doubling waits for the move to go on",
         M::stock,
         {{trade(0.05, 0, {0.05}), heldTrade(0.1, 1'000), heldTrade(0.1, 1'100),
           heldTrade(0.1, 1'200)}},
         0.05,
         true},
        {"the first prints of a chart against a wild bar close heal with the first quote",
         M::quotedFuture,
         {{heldTrade(100, 0), heldTrade(100.5, 100), heldTrade(100.25, 200),
           quote(100.25, 300, {100, 100.5, 100.25})}},
         100.25,
         false,
         1000},
        {"or, with no quote, once they go on",
         M::future,
         {{heldTrade(100, 0), heldTrade(100.5, 100), heldTrade(100.25, 200),
           heldTrade(100.5, 10'000), trade(100.25, 20'200, {100, 100.5, 100.25, 100.5, 100.25})}},
         100.25,
         false,
         1000},
        {"three tenfold-down prints before a new chart's first quote stay held",
         M::quotedFuture,
         {heldBurst(6831, 0, 3)},
         std::nullopt,
         true,
         20476},
    };
    for (const Story& story : table) {
        SCOPED_TRACE(story.name);
        PrintFilter f(story.market);
        const std::optional<PrintFilter::Print> fallback = barClose(story.fallback);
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
                        const double bid = t.bid > 0 ? t.bid : t.price * 0.9995;
                        const double ask = t.ask > 0 ? t.ask : t.price * 1.0005;
                        const PrintFilter::QuoteVerdict v =
                            f.offerQuote({bid, ask, t.atMs}, fallback);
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
        if (story.level) {
            ASSERT_TRUE(f.level());
            EXPECT_NEAR(*f.level(), *story.level, 1e-9);
        } else {
            EXPECT_FALSE(f.level());
        }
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
