#pragma once

// Keeps bad prints off the chart and the simulator, and real moves on it. A
// feed now and then sends one trade at ten times or a tenth of the price, or
// a bar with a high of 1e9; every value of it is a valid number, so only its
// disagreement with the rest of the market gives it away. Applied, one such
// print stops out a paper position at a fantasy price and stretches the price
// axis until the next snapshot. Dropped, a real gap (a session open, a halt
// reopening, a limit move) leaves the chart and the account on a market that
// is gone.
//
// So a trade is judged by its witnesses, not by its size alone:
// - the accepted level (the last trade taken) and the current quote: a trade
//   near either is the market and is taken at once, however far it is from
//   the other;
// - the prints around it: a trade near neither waits. Prints that follow it
//   and lead back, step by step, to the level or the quote make the whole
//   path real (a gap that fades keeps its high); one that jumps back to the
//   level gives the waiting ones up (a lone bad print);
// - a quote that comes to the waiting prints confirms them at once.
// Prints alone confirm a new level (three in a row near each other) only
// while no fresh quote says otherwise: a run of bad prints at a price the
// quote never showed stays held, and the market right after it is taken.
//
// Bars are judged by their shape and against the bars around them: a body
// far from the bar before it stays when what follows it (the next bars, or
// for the newest bar the accepted level or the quote) is at its level too.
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
    // Within this ratio (either way) of a witness, a price is the market.
    // Futures daily limits are 7 % and less for a single step; 10 % leaves
    // room for every real step between two prints.
    static constexpr double kBand = 0.10;
    // Prints in a row near each other that make a new level when no fresh
    // quote is there to ask.
    static constexpr std::size_t kConfirmations = 3;
    // A quote older than this (against the trade's stamp) is no witness:
    // a quote feed that stopped must not hold the market forever.
    static constexpr double kQuoteFreshMs = 10'000;
    // Prints that wait at most; the oldest go beyond it.
    static constexpr std::size_t kMaxHeld = 64;
    // A bar whose wick reaches more than this factor past its body (up, or
    // down as a fraction) is no market's minute: 1e9 on a 23,000 future.
    static constexpr double kWickFactor = 2.0;
    // A bar without any witness after it may be this factor from the bar
    // before it (an index such as VIX has no trades to confirm it).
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
        // print with it once they are confirmed.
        std::vector<Print> apply;
        // Held prints given up: the market went on at the old level, or
        // another far print started a new wait.
        std::vector<Print> dropped;
        // This print waits for confirmation.
        bool held = false;
        // This verdict confirmed a move beyond the band of the old level.
        bool gap = false;
        // What confirmed it: the quote (else the prints).
        bool byQuote = false;
        // The level the print was judged against (none without any).
        std::optional<double> reference;
        // A quote held back earlier that now fits the confirmed level: the
        // simulator takes it before the applied prints.
        std::optional<Quote> releasedQuote;
    };

    // Judges one trade. `fallback` is the reference while no trade has been
    // accepted yet (the newest bar's close, say); without either the trade is
    // accepted and sets the level. The price must be finite and above 0.
    Verdict offerTrade(Print print, std::optional<double> fallback = std::nullopt);

    // Takes a quote arriving at `atMs` (the same clock as trade stamps) as a
    // witness. `pass` says whether it may reach the simulator: it lies within
    // the band of the accepted level (or there is none yet), or it confirms
    // the prints that wait (then `apply` holds them, oldest first). One that
    // does neither is kept and handed back when trades confirm a level it
    // fits.
    struct QuoteVerdict {
        bool pass = false;
        std::vector<Print> apply;
        std::optional<double> reference;
    };
    QuoteVerdict offerQuote(Quote quote, double atMs,
                            std::optional<double> fallback = std::nullopt);

    // Forgets everything: a new chart starts from its own prints.
    void reset();

    std::optional<double> level() const { return level_; }
    // Non-empty while a price move is held for confirmation: the prints that
    // wait, oldest first.
    const std::vector<Print>& held() const { return held_; }
    // Whether a price move waits for confirmation: prints held, or a quote
    // held beyond the band of the accepted level.
    bool holding() const { return !held_.empty() || heldQuote_.has_value(); }
    // The prices that say where the market is, for judging a newest bar: the
    // accepted level and the latest quote's middle.
    std::vector<double> witnesses() const;

    // Whether two prices lie within `band` of each other (as a ratio either way).
    static bool withinBand(double price, double reference, double band = kBand);

    // ---- bars
    struct DroppedCandle {
        Candle candle;
        std::string why;
    };

    // Orders `fresh` by time (stable) and removes the bars that cannot be
    // true: a price not finite or not above 0, a low above the open or close
    // or a high below them, a wick beyond kWickFactor of the body, an open
    // beyond the wide band of the bar before it, or a close beyond the band
    // of the bar before it (in `fresh`, else the newest of `existing` before
    // it) that what follows does not confirm. The bars after it confirm it;
    // the newest bar has none after it: one of `witnesses` near its close
    // does, and without any only a close beyond the wide band is dropped.
    // Returns what was removed, with the reason.
    static std::vector<DroppedCandle> screenCandles(std::vector<Candle>& fresh,
                                                    std::span<const Candle> existing,
                                                    std::span<const double> witnesses);

    // Whether a bar's prices are finite, above 0 and consistent, and its
    // wicks within kWickFactor of its body; the reason when not.
    static std::optional<std::string> shapeFault(const Candle& candle);

private:
    bool quoteWitness(double tsMs) const;
    Verdict confirmHeld(Print last, bool byQuote);

    std::optional<double> level_;
    std::optional<double> quoteMid_;
    double quoteAtMs_ = 0;
    std::optional<Quote> heldQuote_;
    std::vector<Print> held_;
};

}  // namespace velmora
