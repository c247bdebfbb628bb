#pragma once

// Keeps bad prints off the chart and the simulator, and real moves on it. A
// feed now and then sends one trade at ten times or a tenth of the price, a
// trade 5 % off while the book says otherwise, or a bar with a high of 1e9;
// every value of it is a valid number, so only its disagreement with the rest
// of the market gives it away. Applied, one such print stops out a paper
// position at a fantasy price and stretches the price axis until the next
// snapshot. Dropped, a real gap (a session open, a halt reopening, a limit
// move) leaves the chart and the account on a market that is gone.
//
// So a trade is judged by its witnesses, not by its size alone:
// - the quote is the market while the trades agree with it (QuoteAgreement),
//   whatever its age and however often it is re-sent: a trade inside it, or
//   a little through it as a sweep prints, is taken at once; one beyond it
//   waits for a quote to come to it (fast markets move the quote with the
//   print within a moment) and is given up once a quote that changed has
//   had time to and did not, or once the market prints at the quote again;
// - trades that leave the quote for good (kLeavePrints over kLeaveMs, each a
//   real step from the one before, all within kBand of the quote) are the
//   market: the quote is stale however new its stamp, and no witness until
//   one that changed comes or the trades come back to it. One lone print,
//   or a burst of a moment, never does;
// - without a quote the trades agree with, the last prices are the
//   witnesses (the last trade taken, the last quote that passed, the
//   chart's newest bar), and a trade is taken when it lies
//   within the step a market really makes in the time since that price
//   (stepLimit: half a percent between prints of a future, growing with the
//   square root of the time between them; more for a stock). Beyond it, a
//   print waits: for a quote that comes to it, for the instrument's own
//   minute bar at the new level (an instrument without quotes), for the
//   move to persist (kPersistPrints over kPersistMs, each a real step from
//   the one before), or for prints leading back step by step to the level
//   (a spike that fades keeps its high);
// - prints that a quote contradicted never count towards any of that,
//   and waiting prints expire, so bursts of bad prints cannot add up.
//
// A held print holds only itself: nothing is applied from it, and the
// market the quote and the confirmed trades show goes on meanwhile.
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
#include "sim/QuoteAgreement.h"

#include <cmath>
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

    // Bars: within this ratio (either way) of the bar before it, a bar's body
    // is the market. A quote within it of the accepted level passes at once.
    static constexpr double kBand = 0.10;
    // A quote held back (beyond kBand of the accepted level) that a trade
    // then follows within this long (feed time) makes the move real.
    static constexpr double kHeldQuoteMs = 10'000;
    // How far a trade may print through the quote and still be its market
    // (QuoteAgreement).
    static constexpr double kThroughQuote = QuoteAgreement::kThroughQuote;
    static constexpr double kThroughTicks = QuoteAgreement::kThroughTicks;
    // Trades have left the quote once this many prints beyond it, each a
    // real step (stepLimit) from the one before it and none more than
    // kLeaveMs after it, have gone on for kLeaveMs (feed time) with none at
    // the quote: a relay re-sending a book the market left, a quote channel
    // that stopped while the trades ran. A bad print is one, a bad burst
    // three or four in a moment, and bursts far apart do not add up; a real
    // market that moved prints many a second.
    static constexpr std::size_t kLeavePrints = 5;
    static constexpr double kLeaveMs = 1'000;
    // A print beyond the quote waits this long (feed time) for the quotes to
    // follow it; the first quote stamped after that which still does not
    // come to it gives it up.
    static constexpr double kQuoteAnswerMs = 1'000;
    // Prints that wait at most; the oldest go beyond it.
    static constexpr std::size_t kMaxHeld = 64;
    // A waiting print is given up once the feed has gone on this long past
    // its stamp without a witness for it.
    static constexpr double kHoldMs = 30'000;
    // Without a quote the trades agree with, a move beyond the step that
    // goes on in this many prints over this long (feed time), each a real
    // step from the one before and none back at the old level, is the
    // market: a bad burst lasts a moment.
    static constexpr double kPersistMs = 20'000;
    static constexpr std::size_t kPersistPrints = 5;
    // Bars after a bar far from the one before it that must stand at its
    // level to confirm it.
    static constexpr std::size_t kConfirmations = 3;
    // A bar whose wick reaches more than this factor past its body (up, or
    // down as a fraction) is no market's minute: 1e9 on a 23,000 future.
    static constexpr double kWickFactor = 2.0;
    // A bar without any witness after it may be this factor from the bar
    // before it (an index such as VIX has no trades to confirm it).
    static constexpr double kWideBand = 1.0;

    // The largest move (a ratio, either way) that prints `gapMs` apart make
    // in a real market. A future: 0.5 % between prints (the index futures'
    // velocity logic pauses a market moving faster), 0.9 % a minute apart,
    // 3.5 % over the daily hour's break; a stock, whose ticks are a larger
    // part of its price and which moves more: 5.5 % a second apart, 14 %
    // over a five-minute halt.
    static double stepLimit(Market market, double gapMs);

    struct Print {
        double price = 0;
        double tsMs = 0;
        bool operator==(const Print&) const = default;
    };

    struct Quote {
        double bid = 0;
        double ask = 0;
        // Feed time of the quote: its stamp, or its arrival.
        double atMs = 0;
        // The relay's snapshot after a (re)connection: the newest book it
        // holds, however old. A witness, not a live update.
        bool snapshot = false;
        bool operator==(const Quote&) const = default;
    };

    struct Verdict {
        // What to apply now, oldest first: the print itself, or every held
        // print with it once they are confirmed.
        std::vector<Print> apply;
        // Held prints given up: the market went on at the old level, the
        // quotes did not come to them, another far print started a new
        // wait, or they waited too long.
        std::vector<Print> dropped;
        // This print waits for confirmation.
        bool held = false;
        // It waits because the quote stands elsewhere (else because it
        // is beyond the step from the last price).
        bool contested = false;
        // This verdict confirmed a move beyond the step from the old level.
        bool gap = false;
        // The prints it applies left the quote (`quote`): it is stale now.
        bool quoteLeft = false;
        // What confirmed it: the quote, the instrument's own minute bar
        // (else the prints).
        bool byQuote = false;
        bool byBar = false;
        // The price the print was judged against (none without any): the
        // standing quote's middle, else the last accepted price.
        std::optional<double> reference;
        // The quote it was judged against, when there was one.
        std::optional<Quote> quote;
        // A quote held back earlier that now fits the confirmed level: the
        // simulator takes it before the applied prints.
        std::optional<Quote> releasedQuote;
    };

    explicit PrintFilter(Market market = Market::quotedFuture) : market_(market) {}

    // Judges one trade. `fallback` is the reference while nothing has been
    // accepted yet (the newest bar's close, stamped with its bar's end);
    // without either the trade is accepted and sets the level. The price
    // must be finite and above 0.
    Verdict offerTrade(Print print, std::optional<Print> fallback = std::nullopt);

    // Takes a quote as a witness. A quote the same as the last one that
    // passed (a re-send) says nothing new: it answers no waiting print and
    // makes a quote the trades left no market again (`repeat`). `pass` says whether it may reach
    // the simulator: it comes to the prints that wait (then `apply` holds those it confirms, oldest
    // first), or it lies within kBand of the accepted level (or there is none yet). One that does
    // neither is kept and handed back when a trade confirms a level it fits. Waiting prints it does
    // not confirm, and that it had time to (kQuoteAnswerMs), are given up, as are those that waited
    // too long by its time (`dropped`).
    struct QuoteVerdict {
        bool pass = false;
        bool repeat = false;
        std::vector<Print> apply;
        std::vector<Print> dropped;
        std::optional<double> reference;
    };
    QuoteVerdict offerQuote(Quote quote, std::optional<Print> fallback = std::nullopt);

    // Takes the instrument's own minute bar (from its bar channel) as a
    // witness for an instrument without quotes: a bar of the minute the
    // waiting prints began or later that reached every waiting price and
    // closed at their level (within a minute's step) confirms them
    // (`apply`, `gap`, `byBar`).
    Verdict offerBar(const Candle& bar);

    // Gives up the prints that have waited more than kHoldMs by feed time
    // `nowMs`; returns them, oldest first.
    std::vector<Print> expire(double nowMs);

    // Forgets everything: a new chart starts from its own prints. The market
    // stays, or becomes `market`.
    void reset();
    void reset(Market market);
    Market market() const { return market_; }

    // The last accepted trade price.
    std::optional<double> level() const;
    // Non-empty while a price move is held for confirmation: the prints that
    // wait, oldest first.
    const std::vector<Print>& held() const { return held_; }
    // Whether a price move waits for confirmation: prints held, or a quote
    // held beyond the band of the accepted level.
    bool holding() const { return !held_.empty() || heldQuote_.has_value(); }
    // Whether the quote itself waits: one beyond the band of the accepted
    // level, until trades follow it. Held prints hold only themselves.
    bool quoteHeld() const { return heldQuote_.has_value(); }
    // The quote the trades agree with: the last one that passed, unless the
    // trades have left it since.
    std::optional<Quote> standingQuote() const;
    // The trades have left the last quote that passed.
    bool quoteLeft() const { return quote_.has_value() && left_; }
    // The prices that say where the market is, for judging a newest bar: the
    // accepted level and the latest quote's middle.
    std::vector<double> witnesses() const;

    // Whether two prices lie within `band` of each other (as a ratio either way).
    static bool withinBand(double price, double reference, double band = kBand);
    // Whether a trade at `price` is the market a quote shows: inside it, or
    // through it by no more than kThroughQuote (kThroughTicks at least).
    bool withinQuote(double price, const Quote& quote) const;
    // The contract's price increment; 0 while unknown.
    void setTick(double tick) { tick_ = std::isfinite(tick) && tick > 0 ? tick : 0; }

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
    // A price that says where the market stood, and when (feed time).
    struct Witness {
        double price = 0;
        double atMs = 0;
    };
    // One waiting print: what it was judged against, and whether a fresh
    // quote stood elsewhere when it came.
    struct Waiting {
        double anchor = 0;
        bool contested = false;
    };

    // Whether a quote of this instrument has been seen since the reset: a
    // future whose quote channel says nothing yet has no quote to wait for.
    bool quoted() const { return market_ == Market::quotedFuture && quoteSeen_; }
    // Counts `print`, beyond `quote`, into the run of prints that may leave
    // it: within kBand of it, a real step from the run's newest print and
    // soon after it (else it starts a run). False when it cannot be one.
    bool joinsRun(const Print& print, const Quote& quote);
    // Whether the run has left the quote for good (kLeavePrints over
    // kLeaveMs).
    bool leaves() const;
    // The run is the market: its prints and `last` are applied, what else
    // waits is given up, and the quote is left.
    Verdict leaveQuote(Print last);
    // The newest price that says where the market was: the last accepted
    // trade or the last quote that passed, else `fallback`.
    std::optional<Witness> lastPrice(std::optional<Print> fallback) const;
    // Whether `price` at `atMs` is a step a market makes from `from`.
    bool realStep(double price, double atMs, const Witness& from) const;
    // Whether `quote` confirms the waiting `print`: it stands at it, it
    // stands a real step from a print that lacked any witness, or it moved
    // past it by a real step from where the print was judged.
    bool comesTo(const Quote& quote, const Print& print, const Waiting& waiting) const;
    // Whether the waiting prints alone make a new level now.
    bool persisted() const;
    bool anyContested() const;
    void hold(Print print, double anchor, bool contested);
    std::vector<Print> releaseHeld();
    // Moves the waiting prints that `gives` says are given up into `out`,
    // oldest first.
    template <typename Gives>
    void giveUpHeld(Gives gives, std::vector<Print>& out);
    // Moves the waiting prints stamped before `nowMs` - kHoldMs into `out`.
    void expireInto(double nowMs, std::vector<Print>& out);
    void accept(Print print);
    Verdict confirmHeld(Print last, bool byQuote);

    Market market_;
    double tick_ = 0;
    std::optional<Witness> level_;
    std::optional<Quote> quote_;
    // The trades left quote_ since it passed.
    bool left_ = false;
    bool quoteSeen_ = false;
    std::optional<Quote> heldQuote_;
    std::vector<Print> held_;
    // One per waiting print.
    std::vector<Waiting> waiting_;
    // When the current wait began (feed time, within the last kHoldMs), and
    // how many prints it has had, however many of them are still kept.
    double waitSinceMs_ = 0;
    std::size_t waitCount_ = 0;
    // The unbroken run of prints beyond the quote the newest held print
    // belongs to: when it began and how many it has had.
    double runSinceMs_ = 0;
    std::size_t runCount_ = 0;
    Witness runLast_;
};

}  // namespace velmora
