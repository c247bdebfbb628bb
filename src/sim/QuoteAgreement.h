#pragma once

// Whether a trade and a quote say the same market. The quote is only an
// offer, and a feed may keep sending one the market has left (a relay that
// re-sends its last book, a quote channel that lags or stopped); the trades
// are what happened, but one of them may be a bad print. Neither is trusted
// alone: a quote stands as the market while the trades agree with it, and
// trades that leave it for good make it stale, however new its stamp. The
// print filter and the simulator's book ask this one rule.
//
// A trade agrees with a quote when it prints inside it or a little through
// it, as a sweep takes a few ticks beyond the best price.

#include <algorithm>
#include <cmath>

namespace velmora::QuoteAgreement {

// How far (as a fraction of the price) a trade may print through a quote
// and still be its market. A sweep takes a few ticks beyond the best price,
// at most some 25 on the index futures; a tenth of a percent is 24 ES ticks
// (at 6,000), 84 NQ ticks (at 21,000), 7 CL ticks, and half of the smallest
// single move the bad prints of a real feed are known for.
inline constexpr double kThroughQuote = 0.001;
// And never less than this many of the contract's ticks, for a contract
// whose tick is a large part of its price (VX at 15 with a tick of 0.05:
// a tenth of a percent is less than one tick).
inline constexpr double kThroughTicks = 4;

// How far through the quote a trade may print; `tick` 0 when unknown.
inline double throughWidth(double ask, double tick) {
    return std::max(kThroughQuote * ask, kThroughTicks * (std::isfinite(tick) ? tick : 0));
}

// The largest move (a ratio, either way) that prints `gapMs` apart make in
// a real market. A move grows with the square root of the time it has, as
// prices do: a future 0.5 % between prints (the index futures' velocity
// logic pauses a market moving faster), 0.9 % a minute apart, 3.5 % over
// the daily hour's break; a stock, whose tick is a larger part of its price
// and which moves more, 5.5 % a second apart, 14 % over a five-minute halt.
inline double stepLimit(bool stock, double gapMs) {
    const double seconds = std::isfinite(gapMs) && gapMs > 0 ? gapMs / 1000 : 0;
    if (stock) return 0.05 + 0.005 * std::sqrt(seconds);
    return 0.005 + 0.0005 * std::sqrt(seconds);
}

inline bool agrees(double price, double bid, double ask, double tick) {
    if (!std::isfinite(price) || !(price > 0)) return false;
    const double through = throughWidth(ask, tick);
    return price >= bid - through && price <= ask + through;
}

}  // namespace velmora::QuoteAgreement
