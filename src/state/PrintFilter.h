#pragma once

// Keeps bad prints off the chart and the simulator. A feed now and then sends
// one trade at ten times or a tenth of the price, or a bar with a high of
// 1e9; every value of it is a valid number, so only its distance from the
// market gives it away. Applied, one such print stops out a paper position at
// a fantasy price and stretches the price axis until the next snapshot.
//
// A trade further from the last accepted price (and the quote) than a band
// wider than any futures daily limit is held back. The prints that follow
// decide: enough of them at the new level make it a real gap, and every held
// print is applied in order; one back at the old level gives the held ones up.
// Bars are judged the same way against the bar before them, with the bar after
// them (or the accepted trade level) as the confirmation.
//
// Plain values in, a decision out: no Qt, no clock, nothing but this state.

#include "feed/Records.h"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velmora {

class PrintFilter {
public:
    // A step of more than this fraction (either way, measured as a ratio) is
    // not a market move until confirmed. Futures daily limits are 7 % and
    // less for a single step; 10 % leaves room for every real one.
    static constexpr double kBand = 0.10;
    // Prints at a new level, the first included, that make it real.
    static constexpr std::size_t kConfirmations = 3;
    // Without trades to confirm a level (an index such as VIX), the newest
    // bar is dropped only when its body is this far off.
    static constexpr double kWideBand = 1.0;

    struct Print {
        double price = 0;
        double tsMs = 0;
        bool operator==(const Print&) const = default;
    };

    struct Quote {
        double bid = 0;
        double ask = 0;
        bool operator==(const Quote&) const = default;
    };

    struct Verdict {
        // What to apply now, oldest first: the print itself, or every held
        // print once the new level is confirmed.
        std::vector<Print> apply;
        // Held prints given up: the market went on at the old level, or
        // another far print started a new wait.
        std::vector<Print> dropped;
        // This print waits for confirmation.
        bool held = false;
        // This print confirmed a new level.
        bool gap = false;
        // The level the print was judged against (none without any).
        std::optional<double> reference;
        // A quote held back earlier that now fits the confirmed level.
        std::optional<Quote> releasedQuote;
    };

    // Judges one trade. `fallback` is the reference while no trade has been
    // accepted yet (the newest bar's close, say); without either the trade is
    // accepted and sets the level. The price must be finite and above 0.
    Verdict offerTrade(Print print, std::optional<double> fallback = std::nullopt);

    // Whether a quote may reach the simulator: its middle lies within the band
    // of the accepted level (or there is none yet). One that does not is kept
    // and handed back when trades confirm a level it fits.
    bool offerQuote(Quote quote, std::optional<double> fallback = std::nullopt);

    // Forgets everything: a new chart starts from its own prints.
    void reset();

    std::optional<double> level() const { return level_; }
    const std::vector<Print>& held() const { return held_; }

    // Whether two prices lie within `band` of each other (as a ratio either way).
    static bool withinBand(double price, double reference, double band = kBand);

    // ---- bars
    struct DroppedCandle {
        Candle candle;
        std::string why;
    };

    // Orders `fresh` by time (stable) and removes the bars that cannot be
    // true: a price not finite or not above 0, a low above the open or close
    // or a high below them, a high or low beyond the band of the bar's own
    // body, or a body beyond the band of the bar before it (in `fresh`, else
    // the newest of `existing` before it) that the bar after it does not
    // confirm. The newest bar has no bar after it: `level`, the accepted trade
    // level, decides for it; without one only a body beyond the wide band is
    // dropped. Returns what was removed, with the reason.
    static std::vector<DroppedCandle> screenCandles(std::vector<Candle>& fresh,
                                                    std::span<const Candle> existing,
                                                    std::optional<double> level);

    // Whether a bar's prices are finite, above 0 and consistent, and its
    // wicks within the band of its body; the reason when not.
    static std::optional<std::string> shapeFault(const Candle& candle);

private:
    std::optional<double> level_;
    std::optional<double> quoteMid_;
    std::optional<Quote> heldQuote_;
    std::vector<Print> held_;
};

}  // namespace velmora
