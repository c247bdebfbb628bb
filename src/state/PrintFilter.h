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
// Prints alone (three in a row near each other) confirm a new level only
// while no fresh quote says otherwise, and only within a move that a real
// market makes in minutes: a quarter for a future (the equity-index limits
// stop a day at a fifth, a reopening after a limit halt lands within the
// next limit), double or half for a stock (a halted stock reopens 20–50 %
// away, a cheap one moves tens of percent). Beyond that a future waits for
// its quote; an instrument without quotes (a stock, the paired future) for
// its own minute bar at the new level, or for the move to persist. Prints
// that a fresh quote contradicted never count towards prints alone, and
// waiting prints expire, so bursts of bad prints cannot add up to a level.
//
// Times are the feed's own stamps: a trade's, and a quote's (its stamp, or
// its arrival on the feed's clock), never this machine's clock.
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
    // Which witnesses an instrument's feed offers besides its prints, and so
    // how a far price is confirmed.
    enum class Market {
        // A futures contract whose quotes the pane takes.
        quotedFuture,
        // A futures contract without quotes (the paired future).
        future,
        // A stock: no quote channel.
        stock,
    };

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
    // The widest move from the accepted level that prints alone confirm
    // (a ratio band, either way): 1.25 for a future, 2 for a stock.
    static constexpr double kFuturesBound = 0.25;
    static constexpr double kStockBound = 1.0;
    // A waiting print is given up once the feed has gone on this long past
    // its stamp without a witness for it.
    static constexpr double kHoldMs = 30'000;
    // Without quotes, a move beyond the bound that goes on in this many
    // prints over this long (feed time), with no print back at the old
    // level, is the market: a bad burst lasts a moment.
    static constexpr double kPersistMs = 20'000;
    static constexpr std::size_t kPersistPrints = 5;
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
        // Held prints given up: the market went on at the old level, another
        // far print started a new wait, or they waited too long.
        std::vector<Print> dropped;
        // This print waits for confirmation.
        bool held = false;
        // This verdict confirmed a move beyond the band of the old level.
        bool gap = false;
        // What confirmed it: the quote, the instrument's own minute bar
        // (else the prints).
        bool byQuote = false;
        bool byBar = false;
        // The level the print was judged against (none without any).
        std::optional<double> reference;
        // A quote held back earlier that now fits the confirmed level: the
        // simulator takes it before the applied prints.
        std::optional<Quote> releasedQuote;
    };

    explicit PrintFilter(Market market = Market::quotedFuture) : market_(market) {}

    // Judges one trade. `fallback` is the reference while no trade has been
    // accepted yet (the newest bar's close, say); without either the trade is
    // accepted and sets the level. The price must be finite and above 0.
    Verdict offerTrade(Print print, std::optional<double> fallback = std::nullopt);

    // Takes a quote of feed time `atMs` (the clock of the trade stamps) as a
    // witness. `pass` says whether it may reach the simulator: it lies within
    // the band of the accepted level (or there is none yet), or it confirms
    // the prints that wait (then `apply` holds them, oldest first). One that
    // does neither is kept and handed back when trades confirm a level it
    // fits. Prints that waited too long by its time are given up (`dropped`).
    struct QuoteVerdict {
        bool pass = false;
        std::vector<Print> apply;
        std::vector<Print> dropped;
        std::optional<double> reference;
    };
    QuoteVerdict offerQuote(Quote quote, double atMs,
                            std::optional<double> fallback = std::nullopt);

    // Takes the instrument's own minute bar (from its bar channel) as a
    // witness for an instrument without quotes: a bar of the minute the
    // waiting prints began or later whose open and close stand at their
    // level confirms them (`apply`, `gap`, `byBar`).
    Verdict offerBar(const Candle& bar);

    // Gives up the prints that have waited more than kHoldMs by feed time
    // `nowMs`; returns them, oldest first.
    std::vector<Print> expire(double nowMs);

    // Forgets everything: a new chart starts from its own prints. The market
    // stays, or becomes `market`.
    void reset();
    void reset(Market market);
    Market market() const { return market_; }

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
    // or a high below them, a wick beyond kWickFactor of the body, or an open
    // beyond the wide band or a close beyond the band of the bar before it
    // (in `fresh`, else the newest of `existing` before it) that what follows
    // does not confirm. The bars after it confirm it; the newest bar has
    // none after it: one of `witnesses` near its open or close does, and
    // without any only a close beyond the wide band is dropped.
    // Returns what was removed, with the reason.
    static std::vector<DroppedCandle> screenCandles(std::vector<Candle>& fresh,
                                                    std::span<const Candle> existing,
                                                    std::span<const double> witnesses);

    // Whether a bar's prices are finite, above 0 and consistent, and its
    // wicks within kWickFactor of its body; the reason when not.
    static std::optional<std::string> shapeFault(const Candle& candle);

private:
    bool quoteWitness(double tsMs) const;
    // Whether a quote of this instrument has been seen since the reset: a
    // future whose quote channel says nothing yet has no quote to wait for.
    bool quoted() const { return market_ == Market::quotedFuture && quoteMid_.has_value(); }
    double bound() const { return market_ == Market::stock ? kStockBound : kFuturesBound; }
    // Every waiting print within the bound of `reference`: the accepted
    // level, or before one the newest bar. True without either. A newest bar
    // from before a break or a split bounds prints alone only: a real new
    // level there persists, or its quote or bar confirms it.
    bool heldWithinBound(std::optional<double> reference) const;
    // Whether a fresh quote stood elsewhere when one of the waiting prints came.
    bool heldContested() const;
    // Whether the waiting prints alone make a new level now.
    bool printsConfirm(std::optional<double> reference) const;
    void hold(Print print, bool contested);
    std::vector<Print> releaseHeld();
    // Moves the waiting prints stamped before `nowMs` - kHoldMs into `out`.
    void expireInto(double nowMs, std::vector<Print>& out);
    Verdict confirmHeld(Print last, bool byQuote);

    Market market_;
    std::optional<double> level_;
    std::optional<double> quoteMid_;
    double quoteAtMs_ = 0;
    std::optional<Quote> heldQuote_;
    std::vector<Print> held_;
    // One per waiting print: a fresh quote stood elsewhere when it came.
    std::vector<bool> contested_;
    // When the current wait began (feed time, within the last kHoldMs), and
    // how many prints it has had, however many of them are still kept.
    double waitSinceMs_ = 0;
    std::size_t waitCount_ = 0;
};

}  // namespace velmora
