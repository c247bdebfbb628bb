#pragma once

// The price of one instrument through time: a few weeks of one-minute history
// made when the market starts, then live trades and quotes as its clock runs.
//
// The log price is a common market factor (shared by every instrument through
// its beta) plus a part of its own. Both diffuse with a variance that follows
// the trading day's activity, so the open is busy, lunch quiet and the night
// thin. Trades arrive as a Poisson stream whose rate follows the same pattern;
// each trade hits the bid or the ask of a one-tick (sometimes two-tick) quote
// around the diffusing mid. One-minute bars are built from those trades: a bar
// opens at the previous bar's close when the minutes run on, or at its first
// trade after a closed spell.

#include "devstack/MarketCatalog.h"
#include "devstack/SimRandom.h"

#include <cstdint>
#include <deque>
#include <limits>
#include <vector>

namespace velmora {

// The common market factor: a standardised random walk on a fixed five-second
// grid (so its values never depend on who asks when), read with linear
// interpolation between grid points.
class MarketFactor {
public:
    static constexpr std::int64_t kStepSec = 5;

    MarketFactor(std::uint64_t seed, std::int64_t originSec);

    double at(double epochSec);
    // Grid points before this time are no longer needed.
    void forgetBefore(std::int64_t epochSec);

private:
    void extendTo(std::int64_t index);

    SimRandom rng_;
    std::int64_t origin_;
    std::int64_t firstIndex_ = 0;
    std::deque<double> values_;
};

class PricePath {
public:
    struct Bar {
        std::int64_t time = 0;                    // epoch seconds of the minute
        std::int64_t o = 0, h = 0, l = 0, c = 0;  // ticks
        double volume = 0;
        friend bool operator==(const Bar&, const Bar&) = default;
    };

    struct Trade {
        std::int64_t tsMs = 0;
        std::int64_t price = 0;  // ticks
        int size = 0;
        bool buy = false;
    };

    struct Quote {
        std::int64_t tsMs = 0;
        std::int64_t bid = 0, ask = 0;  // ticks
        int bidSize = 0, askSize = 0;
    };

    static constexpr std::size_t kMaxBars = 6000;

    // Builds the history of the minutes in [historyFromSec, liveFromSec),
    // both whole minutes; live trading starts at liveFromSec.
    PricePath(const MarketCatalog::Instrument& instrument, std::uint64_t seed, MarketFactor& factor,
              std::int64_t historyFromSec, std::int64_t liveFromSec);

    // Runs the live market up to the instant; trades made on the way are
    // appended to out when given.
    void advanceTo(std::int64_t epochMs, std::vector<Trade>* out = nullptr);

    const MarketCatalog::Instrument& instrument() const { return inst_; }
    const std::vector<Bar>& bars() const { return bars_; }
    // The bar of a minute, or the last bar before it; null when none.
    const Bar* barAtOrBefore(std::int64_t minuteSec) const;
    const Bar* barAt(std::int64_t minuteSec) const;
    const Bar* firstBarAtOrAfter(std::int64_t epochSec) const;
    double price(std::int64_t ticks) const { return inst_.tick.price(ticks); }

    bool hasTraded() const { return lastTrade_.tsMs > 0; }
    const Trade& lastTrade() const { return lastTrade_; }
    const Quote& quote() const { return quote_; }
    std::int64_t nowMs() const { return nowMs_; }
    // The current mid price as a double.
    double mid() const;
    // Test switch: moves the whole price level by this factor from now on,
    // as news between two trades would; the bars already made stay.
    void shiftLevel(double factor);

private:
    double logMid(double epochSec);
    void diffuse(double fromSec, double toSec);
    void fillFlatBars(std::int64_t uptoMinuteSec);
    void applyTrade(const Trade& t);
    void buildHistory(std::int64_t fromSec, std::int64_t toSec);
    double dayVol(std::int64_t epochSec);

    MarketCatalog::Instrument inst_;
    std::uint64_t seed_;
    MarketFactor& factor_;
    SimRandom rng_;
    double logBase_;
    double sysVol_;   // loading on the factor, per year
    double idioVol_;  // own volatility per square-root second
    double idio_ = 0;
    std::int64_t volDay_ = std::numeric_limits<std::int64_t>::min();
    double volOfDay_ = 1;
    double idioTime_;  // when idio_ was last moved
    double maxRate_;
    double nextCandidate_;  // epoch seconds of the next possible trade
    std::int64_t nowMs_;
    std::vector<Bar> bars_;
    Trade lastTrade_;
    Quote quote_;
};

}  // namespace velmora
