#pragma once

// A market whose truth is known, and the feed a program would receive of it.
//
// A test that checks the program's price rule against a copy of that rule
// can never find the rule wrong. So the generator here first makes the TRUE
// market of one instrument (its real bid, ask and trades over time, through
// quiet spells, fast moves, spikes, gaps, limit moves, sweeps, closes and
// reopens, quiet nights), and only then the messages a faulty feed delivers
// of it, each labelled with the fault that made it. The oracle answers from
// the truth alone: what the market offered at a time, whether a price was
// ever the market, whether an order's price was reached.
//
// Faults are drawn so that the truth can be told from the feed: a bad stream
// lasts less than D and a real print at the market follows it within D; while
// the quote channel lags, dies or re-sends a stale book, every change of the
// true book comes with a real trade at each side that changed, so the trades
// carry what the quotes do not. A wrong stream that outlasts D with nothing
// to contradict it cannot be told from a real move and is never generated.
//
// Plain C++: no Qt, no test framework. Times are epoch milliseconds.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmora::test {

struct Instrument {
    std::string name;
    double price = 0;
    double tick = 0;
    // Whether the program receives quotes of it (a stock has trades only).
    bool quoted = true;

    static Instrument nq() { return {"NQ", 21'000, 0.25, true}; }
    static Instrument es() { return {"ES", 6'000, 0.25, true}; }
    static Instrument vx() { return {"VX", 15, 0.05, true}; }
    static Instrument stock() { return {"AAPL", 200, 0.01, false}; }

    // How far a print may stand through the quote and still be its market:
    // max(0.1 % of the price, 4 ticks).
    double width(double at) const;
};

// The true book from `atMs` until the next one.
struct TrueQuote {
    double atMs = 0;
    double bid = 0;
    double ask = 0;
};

struct TrueTrade {
    double atMs = 0;
    double price = 0;
};

struct Spell {
    double fromMs = 0;
    double toMs = 0;
    bool contains(double t) const { return t >= fromMs && t <= toMs; }
};

enum class Regime : std::uint8_t {
    quiet,
    fast,       // some 0.7 % a second: 150 NQ points
    spike,      // out and back within a few seconds
    gap,        // 0.5-3 % at once
    limitMove,  // 7 % at once, then trading at the limit
    sweep,      // prints a few ticks through the quote, the quote following
    close,      // shut, reopening a little away
    reopenGap,  // shut, reopening 8 % away
    night,      // no quote change for minutes
    count,
};
const char* regimeName(Regime r);

struct RegimeSpell {
    Regime regime = Regime::quiet;
    double fromMs = 0;
    double toMs = 0;
};

struct Truth {
    Instrument instrument;
    double startMs = 0;
    double endMs = 0;
    // By time; the first stands from startMs. While shut the book stands as
    // it closed.
    std::vector<TrueQuote> quotes;
    std::vector<TrueTrade> trades;
    std::vector<Spell> closed;
    std::vector<RegimeSpell> regimes;

    bool open(double t) const;
    // The index of the book standing at `t` (the first one before startMs).
    std::size_t quoteIndexAt(double t) const;
};

enum class Fault : std::uint8_t {
    none,
    quoteLag,            // the quote channel delivers 0.3-3 s late
    quoteDeath,          // no quotes while the trades go on
    staleResend,         // the last book re-sent with new stamps
    quoteSkew,           // quote stamps a steady -5..+10 s off the trades'
    stampAhead,          // a message stamped an hour ahead
    badPrint,            // one trade nothing real stands behind
    badBurst,            // several such trades of one stamp
    spreadBurst,         // several over up to 2 s, at one wrong level
    latePrint,           // a real trade delivered 3-30 s late
    snapshotQuoteFirst,  // after a reconnect: snapshot quote, then trade
    snapshotTradeFirst,  // snapshot trade, then quote
    outage,              // nothing arrives
    crossedQuote,        // bid above ask
    count,
};
inline constexpr std::size_t kFaultKinds = std::size_t(Fault::count);
const char* faultName(Fault f);

struct FaultSpell {
    Fault fault = Fault::none;
    double fromMs = 0;
    double toMs = 0;
};

struct FeedMessage {
    enum class Kind : std::uint8_t { quote, trade, outageBegin, outageEnd };
    Kind kind = Kind::trade;
    double bid = 0;
    double ask = 0;
    double price = 0;
    // The feed's stamp; 0: unstamped.
    double stampMs = 0;
    double arrivalMs = 0;
    // The relay's snapshot after a (re)connection: history, not a live book.
    bool snapshot = false;
    // Fault::none: a timely message of the truth.
    Fault fault = Fault::none;
};

struct Feed {
    // By arrival.
    std::vector<FeedMessage> messages;
    // Every fault drawn, over the arrival times it touched.
    std::vector<FaultSpell> faults;
    // From the feed's loss until the first live message after it: the only
    // time a program has nothing to trade on.
    std::vector<Spell> outages;
    double quoteSkewMs = 0;
    std::array<int, kFaultKinds> counts{};
};

struct MarketRun {
    Truth truth;
    Feed feed;
};

struct MarketOptions {
    Instrument instrument = Instrument::nq();
    // Tuesday 15 December 2026, 15:00 UTC.
    double startMs = 1'797'346'800'000;
    double durationMs = 20 * 60'000;
    // The steady offset of the quote stamps; drawn when absent.
    std::optional<double> quoteSkewMs;
    bool faults = true;
};

// The same seed and options make the same run.
MarketRun generateMarket(std::uint64_t seed, const MarketOptions& options = {});

enum class Side : std::uint8_t { buy, sell };
enum class OrderKind : std::uint8_t { limit, stop };

// What a test checks against the truth.
enum class Check : std::uint8_t {
    marketFill,
    restingFill,
    restingWaits,
    mark,
    print,
    refusal,
    count,
};
inline constexpr std::size_t kCheckKinds = std::size_t(Check::count);
const char* checkName(Check c);

class TruthOracle {
public:
    // How long a program may take to learn the market.
    static constexpr double kDMs = 2'000;

    // `latencyMs`: how late a timely message may arrive, and how often the
    // program under test is asked; the window the truth is read in grows by it.
    explicit TruthOracle(const MarketRun& run, double latencyMs = 50);

    struct Verdict {
        bool ok = true;
        std::string why;
        explicit operator bool() const { return ok; }
    };
    struct Range {
        double low = 0;
        double high = 0;
    };

    double width(double price) const { return run_->truth.instrument.width(price); }
    double windowMs() const { return kDMs + latencyMs_; }

    // The prices the true market let `side` trade at in [fromMs, toMs]: the
    // asks and the trades for a buyer, the bids and the trades for a seller.
    std::optional<Range> offered(Side side, double fromMs, double toMs) const;
    // Every true bid, ask and trade in [fromMs, toMs].
    std::optional<Range> prices(double fromMs, double toMs) const;
    // The nearest distance from `price` to a true bid, ask or trade then.
    std::optional<double> distance(double price, double fromMs, double toMs) const;

    bool open(double t) const { return run_->truth.open(t); }
    // The feed is lost, or not yet live again: no live data at all.
    bool outage(double t) const;
    // The faults that touched [t - window, t]; empty when none did. The
    // steady skew of the quote stamps, which touches every moment, is left
    // out (a check counts under it, and under `none` when nothing else).
    std::vector<Fault> faultsAround(double t) const;

    // A market order of `side` filled at `price` at time t: no better than
    // the best the true market offered in [t - D, t], no worse than the worst
    // widened by the width.
    Verdict marketFill(Side side, double price, double t);
    // A figure or the chart's price at time t: within the width of some true
    // price in [t - D, t].
    Verdict mark(double price, double t);
    // A print the program took as the market at time t: the same.
    Verdict print(double price, double t);
    // A market order or FLAT refused at t: only while the feed is lost (or
    // the market shut).
    Verdict refusal(double t);

    // The first time in [fromMs, toMs] the true market crossed an order's
    // price: a buy limit by an ask or a trade at or below it, a stop by a
    // trade at or through it.
    std::optional<double> crossed(OrderKind kind, Side side, double price, double fromMs,
                                  double toMs) const;
    // Whether any true price reached it: a bid, ask or trade at or through it.
    bool reached(OrderKind kind, Side side, double price, double fromMs, double toMs) const;
    // A resting order placed at `placedMs` filled at `fillMs` and
    // `fillPrice`: the true market reached its price (from D before it was
    // placed); a limit at its price or better but no better than the market
    // offered; a stop no worse than the market around its trigger (D either
    // side) widened by the width, and no better than it offered.
    Verdict restingFill(OrderKind kind, Side side, double price, double placedMs, double fillMs,
                        double fillPrice);
    // An order still resting at `nowMs`: the true market did not cross its
    // price more than D before.
    Verdict restingWaits(OrderKind kind, Side side, double price, double placedMs, double nowMs);

    int count(Check check, Fault fault) const {
        return counts_[std::size_t(check)][std::size_t(fault)];
    }
    int failures() const { return failures_; }
    // The checks made, by kind and by the faults around them.
    std::string report() const;
    // The fault kinds of the feed that no check was made near.
    std::vector<Fault> unexercised() const;

private:
    Verdict record(Check check, double t, Verdict v);

    const MarketRun* run_;
    double latencyMs_;
    std::array<std::array<int, kFaultKinds>, kCheckKinds> counts_{};
    int failures_ = 0;
};

}  // namespace velmora::test
