/*
 * Builds a random market in two layers and then judges a program against it. A generator first
 * plays out the true history of books, trades and shut spells on one forward-running clock, and
 * then derives the feed of messages a program would receive, with delays, outages and injected
 * faults. The truth has to be finished first, because the feed reads it together with the fault
 * spells chosen while it was made. The oracle keeps a pointer to the resulting run, compares
 * fills, marks, prints and refusals with the truth over a look-back window, and tallies each check
 * under the faults around its time.
 */
#include "support/TrueMarket.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <utility>

namespace velmora::test {

// The tolerance around a price: a tenth of a percent of it, but no less than four ticks. With a
// tick of 0.25, a price of 5000 gives 5, while a price of 100 gives 1, since 0.1 is below four
// ticks.
double Instrument::width(double at) const {
    return std::max(0.001 * std::abs(at), 4 * tick);
}

const char* regimeName(Regime r) {
    switch (r) {
        case Regime::quiet:
            return "quiet";
        case Regime::fast:
            return "fast move";
        case Regime::spike:
            return "spike";
        case Regime::gap:
            return "gap";
        case Regime::limitMove:
            return "limit move";
        case Regime::sweep:
            return "sweep";
        case Regime::close:
            return "close and reopen";
        case Regime::reopenGap:
            return "reopen gap";
        case Regime::night:
            return "quiet night";
        // Listing the count value in place of a default branch lets compilers that check enum
        // switches warn when a new value has no name here.
        case Regime::count:
            break;
    }
    return "?";
}

const char* faultName(Fault f) {
    switch (f) {
        case Fault::none:
            return "none";
        case Fault::quoteLag:
            return "quote lag";
        case Fault::quoteDeath:
            return "quote death";
        case Fault::staleResend:
            return "stale re-send";
        case Fault::quoteSkew:
            return "quote stamp skew";
        case Fault::stampAhead:
            return "stamp an hour ahead";
        case Fault::badPrint:
            return "bad print";
        case Fault::badBurst:
            return "bad burst of one stamp";
        case Fault::spreadBurst:
            return "bad burst over time";
        case Fault::latePrint:
            return "late print";
        case Fault::snapshotQuoteFirst:
            return "snapshot, quote first";
        case Fault::snapshotTradeFirst:
            return "snapshot, trade first";
        case Fault::outage:
            return "outage";
        case Fault::crossedQuote:
            return "crossed quote";
        case Fault::count:
            break;
    }
    return "?";
}

const char* checkName(Check c) {
    switch (c) {
        case Check::marketFill:
            return "market fill";
        case Check::restingFill:
            return "resting fill";
        case Check::restingWaits:
            return "resting order waits";
        case Check::mark:
            return "mark";
        case Check::print:
            return "print taken";
        case Check::refusal:
            return "refusal";
        case Check::count:
            break;
    }
    return "?";
}

// Both ends are exclusive, so the exact moments of closing and reopening count as open. shut()
// relies on this: the reopening book and its first prints carry the stamp at which the spell ends.
bool Truth::open(double t) const {
    return std::none_of(closed.begin(), closed.end(),
                        [&](const Spell& s) { return t > s.fromMs && t < s.toMs; });
}

// Finds the last book stamped at or before t. With books at 0, 100 and 200, both t = 100 and t =
// 150 give index 1. A time before the first book gives 0, so a caller may index with the result
// unchecked as long as there is one book, which the generator's constructor ensures.
std::size_t Truth::quoteIndexAt(double t) const {
    const auto it = std::upper_bound(quotes.begin(), quotes.end(), t,
                                     [](double at, const TrueQuote& q) { return at < q.atMs; });
    return it == quotes.begin() ? 0 : std::size_t(it - quotes.begin()) - 1;
}

namespace {

using Ticks = std::int64_t;

// The feed runs healthy this long before its first spell of faults.
constexpr double kCleanStartMs = 5'000;

// Spells that disturb the quote channel alone. An outage is not among them because it silences
// trades as well and is handled apart, in outages().
bool isQuoteSpell(Fault f) {
    return f == Fault::quoteLag || f == Fault::quoteDeath || f == Fault::staleResend;
}

// Draws everything from one random stream, so an added, removed or reordered draw changes whatever
// is drawn after it for the same seed. An instance serves for one run, since make() moves the
// result out.
class Generator {
public:
    // The tick must be set before the opening book is built, as both spreadTicks() and px() read
    // it. The book pushed here keeps the list of true quotes from ever being empty, which the
    // index lookups depend on.
    Generator(std::uint64_t seed, const MarketOptions& o) : rng_(seed), o_(o) {
        Truth& tr = run_.truth;
        tr.instrument = o.instrument;
        tr.startMs = o.startMs;
        tick_ = o.instrument.tick;
        base_ = std::llround(o.instrument.price / tick_);
        t_ = o.startMs;
        bid_ = base_;
        ask_ = base_ + spreadTicks();
        tr.quotes.push_back({t_, px(bid_), px(ask_)});
    }

    MarketRun make() {
        truth();
        // Set before feed() runs, because clean() measures its distance from the end of the
        // history with it.
        run_.truth.endMs = t_;
        if (o_.faults) {
            // The skew is drawn after the truth is complete, so forcing it leaves the true history
            // of a seed unchanged. The feed does change, because a forced skew saves one draw.
            run_.feed.quoteSkewMs = o_.quoteSkewMs ? *o_.quoteSkewMs : skewDraw();
        } else {
            run_.feed.quoteSkewMs = o_.quoteSkewMs.value_or(0);
        }
        feed();
        return std::move(run_);
    }

private:
    double uniform(double a, double b) {
        return std::uniform_real_distribution<double>(a, b)(rng_);
    }
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
    bool chance(double p) { return uniform(0, 1) < p; }
    template <typename T>
    void shuffle(std::vector<T>& v) {
        // A Fisher-Yates shuffle. The element at i - 1 may be swapped with itself, which is needed
        // for all orders to be equally likely.
        for (std::size_t i = v.size(); i > 1; --i)
            std::swap(v[i - 1], v[std::size_t(pick(int(i)))]);
    }

    double px(Ticks k) const { return double(k) * tick_; }
    // The middle of the book in whole ticks, rounded down: a bid of 100 and an ask of 101 give
    // 100.
    double price() const { return px((bid_ + ask_) / 2); }
    Ticks widthTicks() const {
        // The small addend keeps a quotient that should be whole, but came out a hair below, from
        // losing a full tick to the floor. A width of 5 over a tick of 0.25 has to give 20, not
        // 19.
        return Ticks(std::floor(o_.instrument.width(price()) / tick_ + 1e-9));
    }
    // A stock's cent is a smaller part of its spread than a future's tick.
    Ticks spreadTicks() { return tick_ <= 0.01 ? 1 + pick(3) : 1 + pick(2); }
    // Values too small to matter become plus 200 ms whatever their sign, so -150 turns into 200.
    // The result is therefore never zero, and feed() can take a skew of zero to mean that there is
    // none.
    double skewDraw() {
        const double s = uniform(-5'000, 10'000);
        return std::abs(s) < 200 ? 200 : s;
    }
    // Up or down, back towards the instrument's price once far from it.
    int direction() {
        const double ratio = price() / o_.instrument.price;
        if (ratio > 1.05) return -1;
        if (ratio < 0.95) return 1;
        return chance(0.5) ? 1 : -1;
    }

    // ---- the truth

    void trade(Ticks k) { run_.truth.trades.push_back({t_, px(k)}); }

    // A new true book at t_. While a quote fault may hide it, each side that
    // changed prints at once, so that the trades carry the change.
    void book(Ticks bid, Ticks ask, bool withTrades = false) {
        // Keeps the bid at one tick or more and the ask above the bid, so the true book is never
        // locked or crossed, however far a move would carry it. After this clamp the book may be
        // the old one, in which case nothing is recorded.
        bid = std::max<Ticks>(bid, 1);
        ask = std::max<Ticks>(ask, bid + 1);
        if (bid == bid_ && ask == ask_) return;
        // Decided by the clock as well as by the caller: inside a quote spell, and for a while
        // after it, even a change asked for without trades is printed.
        const bool witnessed = withTrades || t_ <= tradeDrivenUntil_;
        const bool bidMoved = bid != bid_, askMoved = ask != ask_;
        bid_ = bid;
        ask_ = ask;
        std::vector<TrueQuote>& q = run_.truth.quotes;
        // A second change at the same moment replaces the first, so the stamps of the true books
        // strictly increase and each stamp names one book.
        if (!q.empty() && q.back().atMs == t_)
            q.back() = {t_, px(bid_), px(ask_)};
        else
            q.push_back({t_, px(bid_), px(ask_)});
        if (witnessed) {
            if (bidMoved) trade(bid_);
            if (askMoved) trade(ask_);
        }
    }
    void shift(Ticks by, bool withTrades) { book(bid_ + by, ask_ + by, withTrades); }

    // Lets exactly durMs pass, with book changes and trades at random moments. The drift is in
    // ticks per second, and its fraction is carried over: at 0.4 ticks per second and steps of one
    // second the carry goes 0.4, 0.8, 1.2, then one tick is moved and 0.2 is kept. The cast
    // truncates towards zero, so a downward drift works the same way.
    void quiet(double durMs, double driftPerSec) {
        const double end = t_ + durMs;
        double carry = 0;
        for (;;) {
            // Spacing from 50 ms to 5 s, most of them short.
            const double dt = 50 * std::pow(100.0, uniform(0, 1) * uniform(0, 1));
            if (t_ + dt >= end) break;
            t_ += dt;
            carry += driftPerSec * dt / 1000;
            const Ticks drift = Ticks(carry);
            carry -= double(drift);
            if (drift != 0 || chance(0.5)) {
                // The bid wanders by at most one tick either way on top of the drift, and the ask
                // is placed anew from it with a fresh spread.
                const Ticks b = bid_ + drift + (pick(3) - 1);
                book(b, b + spreadTicks());
                if (drift != 0) trade(drift > 0 ? ask_ : bid_);
            } else {
                trade(chance(0.5) ? bid_ : ask_);
            }
        }
        // The clock is set to the end even though the last event came earlier, so the stretch
        // after it is true silence and the regime has its full length.
        t_ = end;
    }

    // A move of `perSec` (a fraction of the price) for durMs, a step every
    // 50 ms, each printed.
    void move(double durMs, int dir, double perSec) {
        // Worked out once from the starting price, so a move is a straight line in ticks. A rate
        // of 0.007 at a price of 5000 and a tick of 0.25 gives 0.007 * 5000 / 0.25 * 0.05 = 7
        // ticks a step.
        const double ticksPerStep = perSec * price() / tick_ * 0.05;
        double carry = 0;
        // Only whole steps are taken: a duration of 320 ms makes six steps and advances the clock
        // by 300 ms.
        for (double e = 50; e <= durMs; e += 50) {
            t_ += 50;
            carry += ticksPerStep;
            const Ticks by = Ticks(carry);
            carry -= double(by);
            // A step too small to move a tick still prints, on the side the move presses against,
            // so a slow move in a low-priced instrument does not fall silent.
            if (by != 0)
                shift(dir * by, true);
            else
                trade(dir > 0 ? ask_ : bid_);
        }
    }

    void jump(double fraction, int dir) {
        t_ += uniform(20, 200);
        // A jump is at least one tick, even where the fraction of a low price rounds to nothing. A
        // fraction of 0.07 at 5000 with a tick of 0.25 is 1400 ticks in a single book change, with
        // the spread kept.
        const Ticks by = std::max<Ticks>(1, std::llround(fraction * price() / tick_));
        const Ticks spread = ask_ - bid_;
        const Ticks b = bid_ + dir * by;
        book(b, b + spread, true);
    }

    void shut(double durMs, double gapFraction, int dir) {
        t_ += uniform(100, 1'000);
        // The spell is recorded before the clock skips over it. Nothing is generated inside it, so
        // the book from before the close is what stands until the reopening.
        run_.truth.closed.push_back({t_, t_ + durMs});
        t_ += durMs;
        const Ticks by = std::llround(gapFraction * price() / tick_);
        const Ticks b = bid_ + dir * by;
        // Stamped exactly at the end of the spell, which Truth::open() counts as open. With a gap
        // of zero ticks only the spread may change, and then just the ask prints, or nothing at
        // all.
        book(b, b + spreadTicks(), true);
        // The reopen trades.
        t_ += uniform(20, 300);
        trade(chance(0.5) ? bid_ : ask_);
    }

    // Plays one regime from the current time and lays the given fault over it. The spell's bounds
    // are known only once the regime has run, so it is recorded at the end, while its effect on
    // printing has to be switched on before.
    void regime(Regime r, Fault spell) {
        const double from = t_;
        // In ticks per second, and used by the quiet regime alone, as the others move the price by
        // themselves. At a price of 5000 and a tick of 0.25 the range is 6 to 20 ticks per second.
        double driftPerSec = 0;
        if (spell == Fault::quoteDeath || spell == Fault::staleResend) {
            // Trades leave the book the quotes no longer show.
            driftPerSec = direction() * uniform(0.0003, 0.001) * price() / tick_;
        }
        // The end of the spell is not known yet, so printing is forced without limit here and
        // given its real limit after the switch.
        if (isQuoteSpell(spell)) tradeDrivenUntil_ = std::numeric_limits<double>::infinity();
        switch (r) {
            case Regime::quiet:
                quiet(uniform(5'000, 20'000), driftPerSec);
                break;
            case Regime::fast:
                move(uniform(1'000, 4'000), direction(), 0.007);
                quiet(uniform(1'000, 3'000), 0);
                break;
            case Regime::spike: {
                const int dir = direction();
                const double ms = uniform(300, 800);
                move(ms, dir, 0.012);
                // The way back takes its step from the price reached at the top or bottom, so the
                // spike ends close to where it started and not always on the same tick.
                move(ms, -dir, 0.012);
                quiet(uniform(1'000, 3'000), 0);
                break;
            }
            case Regime::gap:
                jump(uniform(0.005, 0.03), direction());
                quiet(uniform(2'000, 6'000), 0);
                break;
            case Regime::limitMove:
                jump(0.07, direction());
                quiet(uniform(3'000, 10'000), 0);
                break;
            case Regime::sweep: {
                const int dir = direction();
                // The depth stays below the width of the instrument. A width of 4 ticks allows 1
                // to 3, and a width of 5 or more allows 1 to 4.
                const Ticks depth = 1 + pick(int(std::clamp<Ticks>(widthTicks() - 1, 1, 4)));
                const Ticks edge = dir > 0 ? ask_ : bid_;
                // The prints walk from the near edge through depth further ticks while the true
                // book still stands at its old place, so for a few milliseconds the trades run
                // ahead of the book.
                for (Ticks i = 0; i <= depth; ++i) {
                    t_ += uniform(5, 40);
                    trade(edge + dir * i);
                }
                shift(dir * depth, false);
                quiet(uniform(1'000, 4'000), 0);
                break;
            }
            case Regime::close:
                shut(uniform(60'000, 180'000), uniform(0, 0.005), direction());
                quiet(uniform(2'000, 5'000), 0);
                break;
            case Regime::reopenGap:
                shut(uniform(60'000, 180'000), 0.08, direction());
                quiet(uniform(2'000, 5'000), 0);
                break;
            case Regime::night: {
                const double end = t_ + uniform(120'000, 240'000);
                // In about three nights of ten nothing trades at all. The book does not change in
                // either case, so a long silence here is the market's own and no fault.
                const bool silent = chance(0.3);
                for (;;) {
                    const double dt = uniform(5'000, 60'000);
                    if (t_ + dt >= end) break;
                    t_ += dt;
                    if (!silent) trade(chance(0.5) ? bid_ : ask_);
                }
                t_ = end;
                break;
            }
            case Regime::count:
                break;
        }
        run_.truth.regimes.push_back({r, from, t_});
        if (spell == Fault::none) return;
        if (spell == Fault::outage) {
            // The outage begins in the first third of the regime and ends at least 150 ms before
            // the regime does, unless that would leave it shorter than 100 ms. In a regime from 0
            // to 6000 that starts its outage at 1500 and draws a length of 7000, the end is cut
            // from 8500 to 5850.
            const double a = from + uniform(0, (t_ - from) / 3);
            // Back, snapshots and a live message too, within the regime.
            const double b = std::max(a + 100, std::min(t_ - 150, a + uniform(1'000, 8'000)));
            spells_.push_back({Fault::outage, a, b});
        } else {
            // A quote spell covers the whole regime, so whatever the price does there happens
            // while the quotes are wrong.
            spells_.push_back({spell, from, t_});
            // Quotes that lag arrive after the spell; until the channel has
            // caught up the trades still carry the book.
            tradeDrivenUntil_ = t_ + 3'500;
        }
    }

    void truth() {
        // The deck holds one card for each regime but the one numbered 0, and the loop below does
        // not stop before it is empty, so even a short run contains them all.
        std::vector<Regime> deck;
        for (int r = 1; r < int(Regime::count); ++r) deck.push_back(Regime(r));
        shuffle(deck);
        // Two outages are dealt so that both snapshot orders can occur: outages() gives its first
        // two outages different orders when the instrument is quoted.
        std::vector<Fault> spellDeck{Fault::outage, Fault::outage};
        if (o_.instrument.quoted) {
            spellDeck.insert(spellDeck.end(),
                             {Fault::quoteLag, Fault::quoteDeath, Fault::staleResend});
        }
        // With faults off no card is ever taken from this deck, so leaving it full would keep the
        // loop below from ending.
        if (!o_.faults) spellDeck.clear();
        shuffle(spellDeck);
        const double end = o_.startMs + o_.durationMs;
        bool quietNext = true;
        // The asked duration is a minimum. The history runs on past it until both decks are empty,
        // and the real end is what make() stores.
        while (t_ < end || !deck.empty() || !spellDeck.empty()) {
            Regime r = Regime::quiet;
            // Each second regime is a quiet one, which puts calm between the events and gives the
            // point faults healthy stretches to land in.
            if (!quietNext) {
                if (!deck.empty()) {
                    r = deck.back();
                    deck.pop_back();
                } else {
                    static constexpr Regime kWeighted[] = {
                        Regime::quiet, Regime::quiet,     Regime::fast,  Regime::fast,
                        Regime::spike, Regime::gap,       Regime::sweep, Regime::sweep,
                        Regime::close, Regime::limitMove, Regime::night, Regime::reopenGap};
                    r = kWeighted[pick(int(std::size(kWeighted)))];
                }
            }
            quietNext = !quietNext;
            Fault spell = Fault::none;
            const bool shutting = r == Regime::close || r == Regime::reopenGap;
            // A lagging or dead quote channel over a night of no quotes says
            // nothing; over a gap or a move it is the case that matters.
            if (!shutting && o_.faults && r != Regime::night) {
                bool fromDeck = false;
                // While cards remain, half of the suitable regimes take one. The other half still
                // has the 12 percent chance of a random spell, which leaves the deck as it is.
                if (!spellDeck.empty() && chance(0.5)) {
                    spell = spellDeck.back();
                    spellDeck.pop_back();
                    fromDeck = true;
                } else if (chance(0.12)) {
                    static constexpr Fault kSpells[] = {Fault::quoteLag, Fault::quoteDeath,
                                                        Fault::staleResend, Fault::outage};
                    // A quoted instrument picks among all four entries. Without quotes pick(1) is
                    // 0, and the offset of 3 lands on the outage, the one spell that means
                    // something for trades alone.
                    spell = kSpells[pick(o_.instrument.quoted ? 4 : 1) +
                                    (o_.instrument.quoted ? 0 : 3)];
                }
                // A channel that lags or re-sends from the first message on
                // looks like a steady clock offset: nothing can tell it until
                // the feed has been seen healthy. Its turn comes later.
                if (spell != Fault::none && t_ < o_.startMs + kCleanStartMs) {
                    // Cards are dealt from the back, so putting this one at the front makes it the
                    // last to come up again. A spell that was not from the deck is simply dropped.
                    if (fromDeck) spellDeck.insert(spellDeck.begin(), spell);
                    spell = Fault::none;
                }
            }
            regime(r, spell);
        }
    }

    // ---- the feed

    double delivery() { return uniform(0, 20); }

    // Looks up by true time, not by arrival. Both ends belong to the spell, and where two spells
    // meet the earlier one wins, as the list is in time order.
    const FaultSpell* spellAt(double t) const {
        for (const FaultSpell& s : spells_)
            if (isQuoteSpell(s.fault) && t >= s.fromMs && t <= s.toMs) return &s;
        return nullptr;
    }

    // No spell, outage or close near t: a point fault here has a healthy
    // market around it to be told from.
    bool clean(double t) const {
        // The margin of 4 s after a spell is longer than the longest quote lag of 3 s, so the
        // channel has caught up before a point fault may come.
        for (const FaultSpell& s : spells_)
            if (t >= s.fromMs - 3'000 && t <= s.toMs + 4'000) return false;
        for (const Spell& s : run_.truth.closed)
            if (t >= s.fromMs - 3'000 && t <= s.toMs + 3'000) return false;
        return t > run_.truth.startMs + 3'000 && t < run_.truth.endMs - 3'000;
    }

    FeedMessage quoteMsg(double bid, double ask, double stamp, double arrival, Fault f) {
        FeedMessage m;
        m.kind = FeedMessage::Kind::quote;
        m.bid = bid;
        m.ask = ask;
        m.stampMs = stamp;
        m.arrivalMs = arrival;
        m.fault = f;
        return m;
    }
    FeedMessage tradeMsg(double price, double stamp, double arrival, Fault f) {
        FeedMessage m;
        m.kind = FeedMessage::Kind::trade;
        m.price = price;
        m.stampMs = stamp;
        m.arrivalMs = arrival;
        m.fault = f;
        return m;
    }

    // Rounds to the nearest tick but never below one tick, so a bad price far under the market is
    // still positive.
    double onGrid(double p) const { return std::max(tick_, std::round(p / tick_) * tick_); }

    // A price no real market stood at near t: well beyond the width of every
    // true price within D either side.
    double badPrice(double t) {
        const Truth& tr = run_.truth;
        double low = std::numeric_limits<double>::infinity(), high = -low;
        // Starts from the book already standing 3 s before t, whose own stamp may be much older.
        // Starting at the first stamp inside the range would miss it in a slow market.
        for (std::size_t i = tr.quoteIndexAt(t - 3'000); i < tr.quotes.size(); ++i) {
            if (tr.quotes[i].atMs > t + 3'000) break;
            low = std::min(low, tr.quotes[i].bid);
            high = std::max(high, tr.quotes[i].ask);
        }
        for (const TrueTrade& tt : tr.trades) {
            if (tt.atMs < t - 3'000 || tt.atMs > t + 3'000) continue;
            low = std::min(low, tt.price);
            high = std::max(high, tt.price);
        }
        const bool up = chance(0.5);
        // Four in ten are gross errors, of at least twice the highest true price or at most half
        // the lowest. The rest are near misses, which are harder to tell from a real move.
        if (chance(0.4)) return onGrid(up ? high * uniform(2, 10) : low * uniform(0.1, 0.5));
        // The near miss is at least three widths away. At a price of 5000 with a width of 5 that
        // is 0.003, and the offset is drawn between 0.003 and 0.10. At a price of 1 with a tick of
        // 0.01 the width is 0.04, so the range becomes 0.12 to 0.18.
        const double least = std::max(0.002, 3 * o_.instrument.width(high) / high);
        const double off = uniform(least, std::max(least * 1.5, 0.10));
        // Downwards the price is divided and not reduced by the fraction, so it stays positive for
        // any offset.
        return onGrid(up ? high * (1 + off) : low / (1 + off));
    }

    // Keeps the fault's interval and its count together. The oracle attributes checks by the
    // interval, and unexercised() uses the count to know which faults this feed contains at all.
    void point(Fault f, double from, double to) {
        run_.feed.faults.push_back({f, from, to});
        ++run_.feed.counts[std::size_t(f)];
    }

    // Collects the messages channel by channel, out of order, then adds the point faults, cuts out
    // the outages and sorts by arrival. The bounds of the outages are settled last, since they
    // depend on which message really arrives first.
    void feed() {
        Feed& fd = run_.feed;
        const Truth& tr = run_.truth;
        std::vector<FeedMessage>& out = fd.messages;
        const double skew = fd.quoteSkewMs;

        // Timely quotes, lagging or missing in their spells.
        if (o_.instrument.quoted) {
            // One lag for each spell, so all its quotes are late by the same amount apart from
            // their delivery. The key is the address of an element of spells_, which must not grow
            // from here on.
            std::vector<std::pair<const FaultSpell*, double>> lags;
            for (const FaultSpell& s : spells_)
                if (s.fault == Fault::quoteLag) lags.emplace_back(&s, uniform(300, 3'000));
            double last = 0;
            for (const TrueQuote& q : tr.quotes) {
                const FaultSpell* s = spellAt(q.atMs);
                // In a dead or re-sending spell the true changes are not sent at all. They exist
                // only in the truth, and in the trades that book() printed for them.
                if (s != nullptr && s->fault != Fault::quoteLag) continue;
                double arrival = q.atMs + delivery();
                Fault f = Fault::none;
                if (s != nullptr) {
                    for (const auto& [spell, lag] : lags)
                        if (spell == s) arrival += lag;
                    f = Fault::quoteLag;
                }
                // A channel keeps its order, so a prompt quote waits behind a lagging one. If the
                // last lagged quote arrives at 4000, a quote true at 2000 with no lag of its own
                // arrives at 4000 too. This backlog is why trades carry the book for 3.5 s after a
                // spell.
                arrival = std::max(arrival, last);
                last = arrival;
                out.push_back(quoteMsg(q.bid, q.ask, q.atMs + skew, arrival, f));
            }
            for (const FaultSpell& s : spells_) {
                // A lag is felt until its last delayed quote is in, so the fault's interval is
                // stretched by the lag.
                double to = s.toMs;
                if (s.fault == Fault::quoteLag) {
                    for (const auto& [spell, lag] : lags)
                        if (spell == &s) to += lag;
                }
                if (isQuoteSpell(s.fault)) point(s.fault, s.fromMs, to);
                if (s.fault == Fault::staleResend) {
                    // The book from the start of the spell is repeated with fresh stamps, so the
                    // stamp alone gives no sign that the price is old.
                    const TrueQuote& q = tr.quotes[tr.quoteIndexAt(s.fromMs)];
                    for (double at = s.fromMs + uniform(500, 2'000); at < s.toMs;
                         at += uniform(1'000, 3'000))
                        out.push_back(quoteMsg(q.bid, q.ask, at + skew, at, Fault::staleResend));
                }
                if (s.fault == Fault::quoteDeath || s.fault == Fault::staleResend) {
                    // The channel comes back with the book as it is.
                    const TrueQuote& q = tr.quotes[tr.quoteIndexAt(s.toMs)];
                    // Sent as a healthy message even if the true book did not change at that
                    // moment. Otherwise the old book would remain the channel's last word until
                    // the next true change.
                    const double at = s.toMs + delivery();
                    out.push_back(quoteMsg(q.bid, q.ask, at + skew, at, Fault::none));
                }
            }
            if (skew != 0) point(Fault::quoteSkew, tr.startMs, tr.endMs);
        }
        // Timely trades.
        double last = 0;
        for (const TrueTrade& t : tr.trades) {
            // Trades have their own order, separate from that of the quotes, so a lagging quote
            // channel does not hold them back.
            const double arrival = std::max(t.atMs + delivery(), last);
            last = arrival;
            out.push_back(tradeMsg(t.price, t.atMs, arrival, Fault::none));
        }

        // Point faults go in before the outages are cut, so that the cut applies to injected
        // messages as well as to real ones.
        if (o_.faults) points();
        outages();

        // The sort is stable, so messages that arrive at the same moment keep the order in which
        // they were added, and a run stays repeatable.
        std::stable_sort(out.begin(), out.end(), [](const FeedMessage& a, const FeedMessage& b) {
            return a.arrivalMs < b.arrivalMs;
        });
        // Each outage lasts until the first live message after it.
        for (Spell& s : fd.outages) {
            // Snapshots do not end an outage, and neither do the markers of its begin and end. If
            // the relay is back at 10000 and the first live message comes at 10060, the outage is
            // moved to end at 10060, and a refusal until then is right. With no later message it
            // keeps its end.
            const auto it = std::find_if(out.begin(), out.end(), [&](const FeedMessage& m) {
                return m.arrivalMs > s.toMs && !m.snapshot &&
                       (m.kind == FeedMessage::Kind::quote || m.kind == FeedMessage::Kind::trade);
            });
            if (it != out.end()) s.toMs = it->arrivalMs;
        }
        for (FaultSpell& f : fd.faults) {
            if (f.fault != Fault::outage && f.fault != Fault::snapshotQuoteFirst &&
                f.fault != Fault::snapshotTradeFirst)
                continue;
            // The recorded fault intervals follow the moved end, so that checks made just after
            // the relay's return are still counted under the outage and its snapshot.
            for (const Spell& s : fd.outages)
                if (f.fromMs >= s.fromMs && f.fromMs <= s.toMs) f.toMs = s.toMs;
        }
        // Before its first message a program knows nothing either.
        const auto first = std::find_if(out.begin(), out.end(), [](const FeedMessage& m) {
            return !m.snapshot && m.fault == Fault::none;
        });
        // This stretch goes in after the ends have been moved, so it keeps its own end: the first
        // live message that carries no fault.
        if (first != out.end())
            fd.outages.insert(fd.outages.begin(), {tr.startMs, first->arrivalMs});
    }

    void outages() {
        Feed& fd = run_.feed;
        const Truth& tr = run_.truth;
        std::vector<FeedMessage>& out = fd.messages;
        // Used up from the back, one for each outage. After two outages the order is a coin toss.
        std::vector<Fault> order{Fault::snapshotQuoteFirst, Fault::snapshotTradeFirst};
        shuffle(order);
        for (const FaultSpell& s : spells_) {
            if (s.fault != Fault::outage) continue;
            const double a = s.fromMs, b = s.toMs;
            // Nothing arrives until the relay is back and has sent its
            // snapshots, the first live message after them.
            const double liveAt = b + uniform(30, 100);
            // Cut by arrival and not by stamp, so a quote that was true before the outage but
            // still under way is lost too. A message arriving exactly at liveAt survives.
            std::erase_if(out, [&](const FeedMessage& m) {
                return m.arrivalMs >= a && m.arrivalMs < liveAt;
            });
            FeedMessage begin, end;
            begin.kind = FeedMessage::Kind::outageBegin;
            begin.arrivalMs = a;
            begin.fault = Fault::outage;
            end.kind = FeedMessage::Kind::outageEnd;
            end.arrivalMs = b;
            end.fault = Fault::outage;
            out.push_back(begin);
            out.push_back(end);
            fd.outages.push_back({a, b});
            point(Fault::outage, a, b);

            Fault kind = order.empty()
                             ? (chance(0.5) ? Fault::snapshotQuoteFirst : Fault::snapshotTradeFirst)
                             : order.back();
            if (!order.empty()) order.pop_back();
            // Without quotes the trade is the only snapshot there can be, so the kind is forced
            // whatever was dealt.
            if (!o_.instrument.quoted) kind = Fault::snapshotTradeFirst;
            // The relay's newest book: the one of now, or the one it held
            // before it lost the exchange.
            const TrueQuote& q =
                tr.quotes[tr.quoteIndexAt(chance(0.5) ? b : std::max(tr.startMs, a - 1))];
            // The last true trade up to the relay's return, which may have happened during the
            // outage and so never have been delivered live.
            const auto lastTrade =
                std::upper_bound(tr.trades.begin(), tr.trades.end(), b,
                                 [](double at, const TrueTrade& t) { return at < t.atMs; });
            // The snapshots arrive before live messages resume: the first at most 10 ms after b
            // and the second at most 5 ms later, while liveAt is at least 30 ms after b.
            double at = b + uniform(1, 10);
            auto snapQuote = [&] {
                if (!o_.instrument.quoted) return;
                // A snapshot quote has the stamp 0, so its age cannot be read from it. The
                // snapshot trade keeps the stamp of the real trade.
                FeedMessage m = quoteMsg(q.bid, q.ask, 0, at, kind);
                m.snapshot = true;
                out.push_back(m);
                at += uniform(1, 5);
            };
            auto snapTrade = [&] {
                // Before the first true trade there is nothing to show, and the snapshot is left
                // out.
                if (lastTrade == tr.trades.begin()) return;
                const TrueTrade& t = *(lastTrade - 1);
                FeedMessage m = tradeMsg(t.price, t.atMs, at, kind);
                m.snapshot = true;
                out.push_back(m);
                at += uniform(1, 5);
            };
            if (kind == Fault::snapshotQuoteFirst) {
                snapQuote();
                snapTrade();
            } else {
                snapTrade();
                snapQuote();
            }
            point(kind, b, at);
            // Live again.
            const TrueQuote& now = tr.quotes[tr.quoteIndexAt(liveAt)];
            at = liveAt;
            // The true changes inside the cut are gone, so the present book is stated once more.
            // For an instrument without quotes a print at one side of that book takes its place.
            // It goes into the feed only and is not among the true trades.
            if (o_.instrument.quoted)
                out.push_back(quoteMsg(now.bid, now.ask, at + fd.quoteSkewMs, at, Fault::none));
            else
                out.push_back(tradeMsg(chance(0.5) ? now.bid : now.ask, at, at, Fault::none));
        }
    }

    void points() {
        Feed& fd = run_.feed;
        const Truth& tr = run_.truth;
        std::vector<FeedMessage>& out = fd.messages;
        // Real, timely trades with a healthy market around them: each bad
        // stream ends before one of them, which tells it from the market.
        std::vector<std::size_t> anchors;
        // The two probes, 2.5 s before the arrival and 0.5 s after it, make room for a bad stream,
        // which starts at most 1830 ms before its anchor.
        for (std::size_t i = 0; i < out.size(); ++i) {
            const FeedMessage& m = out[i];
            if (m.kind == FeedMessage::Kind::trade && m.fault == Fault::none &&
                clean(m.arrivalMs - 2'500) && clean(m.arrivalMs + 500))
                anchors.push_back(i);
        }
        shuffle(anchors);
        std::vector<double> used;
        // Hands out the stamp of a real trade, each at most once and at least 5 s from those given
        // before. When none is left the loops below stop early, so a short or troubled run has
        // fewer point faults.
        auto anchor = [&]() -> std::optional<double> {
            while (!anchors.empty()) {
                const double at = out[anchors.back()].stampMs;
                anchors.pop_back();
                // Bad streams apart, each with its own real print after it.
                if (std::any_of(used.begin(), used.end(),
                                [&](double u) { return std::abs(u - at) < 5'000; }))
                    continue;
                used.push_back(at);
                return at;
            }
            return std::nullopt;
        };
        // A bad stream ends before its real print arrives, whatever their
        // deliveries: a bad print that came after it would stand alone for
        // as long as the market stays quiet, which no feed can tell from a
        // real move.
        constexpr double kBeforeAnchorMs = 30;
        const bool quoted = o_.instrument.quoted;
        // Gathered apart and appended at the end, because the anchors are positions in the message
        // list and count on its real trades staying where they are.
        std::vector<FeedMessage> added;
        auto add = [&](FeedMessage m) { added.push_back(m); };

        // Two to five single bad prints, each stamped between 1.5 s and 30 ms before its anchor.
        // Delivery takes less than 20 ms, so each arrives before the real trade.
        for (int n = 2 + pick(4); n > 0; --n) {
            const auto at = anchor();
            if (!at) break;
            const double s = *at - uniform(kBeforeAnchorMs, 1'500);
            add(tradeMsg(badPrice(s), s, s + delivery(), Fault::badPrint));
            point(Fault::badPrint, s, s + 20);
        }
        for (int n = 1 + pick(3); n > 0; --n) {
            const auto at = anchor();
            if (!at) break;
            const double s = *at - uniform(kBeforeAnchorMs, 1'200);
            const double level = badPrice(s);
            const int prints = 2 + pick(7);
            // Two to eight prints share one stamp and lie within two ticks of a common level, so
            // they seem to confirm each other. The last can arrive 0.7 + 20 ms after the stamp,
            // still inside the 30 ms kept free before the anchor.
            for (int i = 0; i < prints; ++i)
                add(tradeMsg(onGrid(level + tick_ * (pick(5) - 2)), s, s + i * 0.1 + delivery(),
                             Fault::badBurst));
            point(Fault::badBurst, s, s + 30);
        }
        for (int n = 1 + pick(3); n > 0; --n) {
            const auto at = anchor();
            if (!at) break;
            const double span = uniform(300, 1'800);
            const double s = *at - kBeforeAnchorMs - span;
            const double level = badPrice(s);
            const int prints = 3 + pick(8);
            for (int i = 0; i < prints; ++i) {
                // Spaced evenly from s to s + span. Four prints over 900 ms come at 0, 300, 600
                // and 900. There are at least three prints, so the divisor is never zero.
                const double ts = s + span * i / (prints - 1);
                add(tradeMsg(onGrid(level + tick_ * (pick(5) - 2)), ts, ts + delivery(),
                             Fault::spreadBurst));
            }
            point(Fault::spreadBurst, s, s + span + 20);
        }
        // A late print is a true trade with its true stamp that arrives 3 to 30 s after it. It
        // needs no anchor, but its arrival has to fall in a clean stretch. The cap on tries ends
        // the loop in a run that has no such stretch.
        for (int n = 2 + pick(4), tries = 0; n > 0 && tries < 200; ++tries) {
            const TrueTrade& t = tr.trades[std::size_t(pick(int(tr.trades.size())))];
            const double arrival = t.atMs + uniform(3'000, 30'000);
            if (!clean(arrival) || !tr.open(arrival)) continue;
            add(tradeMsg(t.price, t.atMs, arrival, Fault::latePrint));
            point(Fault::latePrint, arrival, arrival);
            --n;
        }
        for (int n = 2 + pick(3); n > 0; --n) {
            const auto at = anchor();
            if (!at) break;
            const double s = *at - uniform(100, 1'000);
            const TrueQuote& q = tr.quotes[tr.quoteIndexAt(s)];
            // The count runs down from at least 2, so a quoted instrument gets both kinds in turn:
            // starting at 3 it is a trade, a quote, then a trade.
            if (quoted && n % 2 == 0) {
                // Another price, an hour ahead: no book.
                const double bid =
                    onGrid(q.bid * (1 + (chance(0.5) ? 1 : -1) * uniform(0.002, 0.01)));
                add(quoteMsg(bid, bid + (q.ask - q.bid), s + fd.quoteSkewMs + 3'600'000, s,
                             Fault::stampAhead));
            } else {
                // The market's price, an hour ahead: a clock gone wrong.
                add(tradeMsg(chance(0.5) ? q.bid : q.ask, s + 3'600'000, s, Fault::stampAhead));
            }
            point(Fault::stampAhead, s, s);
        }
        if (quoted) {
            for (int n = 1 + pick(3); n > 0; --n) {
                const auto at = anchor();
                if (!at) break;
                const double s = *at - uniform(100, 1'000);
                const TrueQuote& q = tr.quotes[tr.quoteIndexAt(s)];
                // The bid is put one to three ticks above the true ask and the ask at the true
                // bid. The stamp is a normal one with the usual skew, so only the crossing gives
                // the message away.
                add(quoteMsg(q.ask + tick_ * (1 + pick(3)), q.bid, s + fd.quoteSkewMs, s,
                             Fault::crossedQuote));
                point(Fault::crossedQuote, s, s);
            }
        }
        out.insert(out.end(), added.begin(), added.end());
    }

    std::mt19937_64 rng_;
    MarketOptions o_;
    MarketRun run_;
    double tick_ = 0;
    Ticks base_ = 0;
    // The clock of the true history. It only moves forward, which keeps the quotes, trades,
    // regimes and spells in time order, and the binary searches need that.
    double t_ = 0;
    Ticks bid_ = 0, ask_ = 0;
    // Up to this time each changed side of the book is printed. It is infinite while a quote spell
    // runs, and starts below zero so that nothing is forced at first.
    double tradeDrivenUntil_ = -1;
    // Filled by regime() and only read by feed(), which holds pointers into it.
    std::vector<FaultSpell> spells_;
};

}  // namespace

// The standard fixes the output of the engine but not that of the distributions, so the same seed
// and options repeat a run only with the same standard library.
MarketRun generateMarket(std::uint64_t seed, const MarketOptions& options) {
    return Generator(seed, options).make();
}

// ---- the oracle

TruthOracle::TruthOracle(const MarketRun& run, double latencyMs)
    : run_(&run), latencyMs_(latencyMs) {}

namespace {

// Visits every true book standing in [from, to] and every true trade then.
template <typename OnQuote, typename OnTrade>
void scan(const Truth& tr, double from, double to, OnQuote onQuote, OnTrade onTrade) {
    // Both ends of the range are included, and a reversed range visits nothing. A book that began
    // before the range is reported as starting at its beginning: with books at 0, 100 and 200 and
    // a range of 150 to 250, the callback gets the second book at 150 and the third at 200.
    if (to < from) return;
    for (std::size_t i = tr.quoteIndexAt(from); i < tr.quotes.size(); ++i) {
        if (tr.quotes[i].atMs > to) break;
        onQuote(tr.quotes[i], std::max(tr.quotes[i].atMs, from));
    }
    auto it = std::lower_bound(tr.trades.begin(), tr.trades.end(), from,
                               [](const TrueTrade& t, double at) { return t.atMs < at; });
    for (; it != tr.trades.end() && it->atMs <= to; ++it) onTrade(*it);
}

// Starts out reversed, with low above high, so any() is false until a price has been added and the
// first price sets both ends.
struct Extent {
    double low = std::numeric_limits<double>::infinity();
    double high = -std::numeric_limits<double>::infinity();
    void add(double p) {
        low = std::min(low, p);
        high = std::max(high, p);
    }
    bool any() const { return low <= high; }
};

std::string num(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.10g", v);
    return buf;
}

}  // namespace

// The prices this side could have dealt at: the asks for a buyer or the bids for a seller, and the
// true trades for both. It is empty if the range is reversed or ends before the first book.
std::optional<TruthOracle::Range> TruthOracle::offered(Side side, double fromMs,
                                                       double toMs) const {
    Extent e;
    scan(
        run_->truth, fromMs, toMs,
        [&](const TrueQuote& q, double) { e.add(side == Side::buy ? q.ask : q.bid); },
        [&](const TrueTrade& t) { e.add(t.price); });
    if (!e.any()) return std::nullopt;
    return Range{e.low, e.high};
}

std::optional<TruthOracle::Range> TruthOracle::prices(double fromMs, double toMs) const {
    Extent e;
    scan(
        run_->truth, fromMs, toMs,
        [&](const TrueQuote& q, double) {
            e.add(q.bid);
            e.add(q.ask);
        },
        [&](const TrueTrade& t) { e.add(t.price); });
    if (!e.any()) return std::nullopt;
    return Range{e.low, e.high};
}

// The distance to the nearest true market in the range. Anywhere inside a spread it is zero. With
// a book of 100 to 101 a price of 103 is 2 away, and a trade at 102.5 in the same range brings
// that down to 0.5.
std::optional<double> TruthOracle::distance(double price, double fromMs, double toMs) const {
    double best = std::numeric_limits<double>::infinity();
    scan(
        run_->truth, fromMs, toMs,
        [&](const TrueQuote& q, double) {
            best = std::min(best, price < q.bid   ? q.bid - price
                                  : price > q.ask ? price - q.ask
                                                  : 0.0);
        },
        [&](const TrueTrade& t) { best = std::min(best, std::abs(price - t.price)); });
    if (!std::isfinite(best)) return std::nullopt;
    return best;
}

// Also true before the first healthy live message, because feed() lists that stretch as an outage
// too.
bool TruthOracle::outage(double t) const {
    return std::any_of(run_->feed.outages.begin(), run_->feed.outages.end(),
                       [&](const Spell& s) { return s.contains(t); });
}

// Looks back only: a fault that ended within the window before t still counts, one that starts
// after t does not. Each kind is named once, and the steady skew is left to record().
std::vector<Fault> TruthOracle::faultsAround(double t) const {
    std::vector<Fault> out;
    for (const FaultSpell& f : run_->feed.faults) {
        if (f.fault == Fault::quoteSkew) continue;
        if (f.toMs >= t - windowMs() && f.fromMs <= t &&
            std::find(out.begin(), out.end(), f.fault) == out.end())
            out.push_back(f.fault);
    }
    return out;
}

// Each verdict passes through here, so the tallies and the failure count stay complete. A check is
// counted once under every fault around it, so one made near two faults adds to two columns, and a
// skewed run adds one more.
TruthOracle::Verdict TruthOracle::record(Check check, double t, Verdict v) {
    const std::vector<Fault> faults = faultsAround(t);
    auto& row = counts_[std::size_t(check)];
    if (faults.empty()) ++row[std::size_t(Fault::none)];
    for (const Fault f : faults) ++row[std::size_t(f)];
    // The steady skew of the quote stamps touches every check.
    if (run_->feed.quoteSkewMs != 0) ++row[std::size_t(Fault::quoteSkew)];
    if (!v.ok) {
        ++failures_;
        std::string around;
        for (const Fault f : faults)
            around += std::string(around.empty() ? "" : ", ") + faultName(f);
        v.why = std::string(checkName(check)) + " at " + num(t) + ": " + v.why +
                " (faults around: " + (around.empty() ? "none" : around) + ")";
    }
    return v;
}

// The two bounds are not alike. A fill may not be better than the best true price in the window,
// apart from rounding, but it may be worse than the worst by the width. With offers of 100.00 to
// 100.50 and a tick of 0.01, a buy passes from 100.00 up to about 100.60.
TruthOracle::Verdict TruthOracle::marketFill(Side side, double price, double t) {
    if (!open(t)) return record(Check::marketFill, t, {false, "filled while the market was shut"});
    const std::optional<Range> r = offered(side, t - windowMs(), t);
    if (!r) return record(Check::marketFill, t, {false, "no true market then"});
    const double eps = 1e-9 * std::abs(price);
    const bool buy = side == Side::buy;
    const std::string what = std::string(buy ? "buy" : "sell") + " at " + num(price);
    const std::string then = "; the true market offered " + num(r->low) + " .. " + num(r->high);
    if (buy ? price < r->low - eps : price > r->high + eps)
        return record(Check::marketFill, t, {false, what + " is better than it offered" + then});
    const double worst = buy ? r->high + width(r->high) : r->low - width(r->low);
    if (buy ? price > worst + eps : price < worst - eps)
        return record(Check::marketFill, t,
                      {false, what + " is worse than it offered widened by the width" + then});
    return record(Check::marketFill, t, {});
}

// Measured against both sides of the book, as a mark has no side of its own. Without any true
// market in the window the mark fails.
TruthOracle::Verdict TruthOracle::mark(double price, double t) {
    const std::optional<double> d = distance(price, t - windowMs(), t);
    if (!d || *d > width(price) * (1 + 1e-9)) {
        const std::optional<Range> r = prices(t - windowMs(), t);
        return record(Check::mark, t,
                      {false, num(price) + " is " + (d ? num(*d) : "?") +
                                  " from the true market, which stood at " +
                                  (r ? num(r->low) + " .. " + num(r->high) : "nothing")});
    }
    return record(Check::mark, t, {});
}

// The same measure as for a mark, counted in its own row: a print that was accepted must lie
// within the width of some true price in the window.
TruthOracle::Verdict TruthOracle::print(double price, double t) {
    const std::optional<double> d = distance(price, t - windowMs(), t);
    if (!d || *d > width(price) * (1 + 1e-9)) {
        const std::optional<Range> r = prices(t - windowMs(), t);
        return record(Check::print, t,
                      {false, num(price) + " was taken as the market, " + (d ? num(*d) : "?") +
                                  " from the true market at " +
                                  (r ? num(r->low) + " .. " + num(r->high) : "nothing")});
    }
    return record(Check::print, t, {});
}

// Refusing is right only in an outage or while the market is shut. A fault on its own, even a dead
// quote channel, does not excuse it.
TruthOracle::Verdict TruthOracle::refusal(double t) {
    if (outage(t) || !open(t)) return record(Check::refusal, t, {});
    return record(Check::refusal, t, {false, "refused while the feed was live"});
}

namespace {

// Whether a price at `p` is at or through an order's price, for the side of
// the book that fills it.
bool through(OrderKind kind, Side side, double p, double price) {
    // Up for a buy stop and a sell limit, down for a sell stop and a buy limit. A buy stop at 100
    // is met by 100 or more, a buy limit at 100 by 100 or less.
    const bool up = (kind == OrderKind::stop) == (side == Side::buy);
    return up ? p >= price : p <= price;
}

}  // namespace

// Gives the first moment at which the order surely had to fill. A limit needs the opposite side of
// the book, or a trade, at its price. The minimum is kept because the scan visits all books before
// it turns to the trades.
std::optional<double> TruthOracle::crossed(OrderKind kind, Side side, double price, double fromMs,
                                           double toMs) const {
    double first = std::numeric_limits<double>::infinity();
    const double eps = 1e-9 * std::abs(price);
    const double at = kind == OrderKind::limit ? (side == Side::buy ? price + eps : price - eps)
                                               : (side == Side::buy ? price - eps : price + eps);
    scan(
        run_->truth, fromMs, toMs,
        [&](const TrueQuote& q, double from) {
            // A limit fills once the book offers its price; a stop only on
            // a trade.
            if (kind == OrderKind::limit &&
                through(kind, side, side == Side::buy ? q.ask : q.bid, at))
                first = std::min(first, from);
        },
        [&](const TrueTrade& t) {
            if (through(kind, side, t.price, at)) first = std::min(first, t.atMs);
        });
    if (!std::isfinite(first)) return std::nullopt;
    return first;
}

// Looser than crossed(): it takes the side of the book that gets to the price first, and lets a
// quote count for a stop. For a buy limit at 100 a book of 99.9 to 100.1 has reached the price but
// not crossed it. Fills are judged by this test and waiting orders by the stricter one, so the
// doubtful cases pass both.
bool TruthOracle::reached(OrderKind kind, Side side, double price, double fromMs,
                          double toMs) const {
    bool hit = false;
    const double eps = 1e-9 * std::abs(price);
    const bool up = (kind == OrderKind::stop) == (side == Side::buy);
    const double at = up ? price - eps : price + eps;
    scan(
        run_->truth, fromMs, toMs,
        [&](const TrueQuote& q, double) {
            hit = hit || through(kind, side, up ? q.ask : q.bid, at);
        },
        [&](const TrueTrade& t) { hit = hit || through(kind, side, t.price, at); });
    return hit;
}

TruthOracle::Verdict TruthOracle::restingFill(OrderKind kind, Side side, double price,
                                              double placedMs, double fillMs, double fillPrice) {
    const bool buy = side == Side::buy;
    const std::string what = std::string(buy ? "buy " : "sell ") +
                             (kind == OrderKind::limit ? "limit " : "stop ") + num(price) +
                             " filled at " + num(fillPrice);
    // The order may have met a market the program still held from before it was placed, so the
    // window reaches back from the placing.
    const double from = placedMs - windowMs();
    if (!reached(kind, side, price, from, fillMs))
        return record(Check::restingFill, fillMs,
                      {false, what + ": the true market never reached its price"});
    const double eps = 1e-9 * std::abs(fillPrice);
    const std::optional<Range> since = offered(side, from, fillMs);
    if (since && (buy ? fillPrice < since->low - eps : fillPrice > since->high + eps))
        return record(Check::restingFill, fillMs,
                      {false, what + ": better than the true market offered, " + num(since->low) +
                                  " .. " + num(since->high)});
    if (kind == OrderKind::limit) {
        // A limit needs no widening: its fill lies between the best true offer and its own price.
        // For a buy at 100 with a lowest offer of 99.8, fills from 99.8 to 100 pass.
        if (buy ? fillPrice > price + eps : fillPrice < price - eps)
            return record(Check::restingFill, fillMs, {false, what + ": beyond its limit"});
        return record(Check::restingFill, fillMs, {});
    }
    // The stop's trigger: the first true trade through it once it was
    // placed, else before (a program may see the market up to D late), else
    // the first true price that reached it.
    double trigger = fillMs;
    std::optional<double> c = crossed(kind, side, price, placedMs, fillMs);
    if (!c) c = crossed(kind, side, price, from, fillMs);
    if (c) {
        trigger = *c;
    } else {
        // Only quotes reached the stop, so no trade gives the moment. Each step widens the same
        // range, so the first hit is the earliest to within 10 ms. If the steps end just short of
        // the fill, the trigger stays at the fill time.
        for (double step = from; step <= fillMs; step += 10) {
            if (reached(kind, side, price, from, step)) {
                trigger = step;
                break;
            }
        }
    }
    // A stop fills at whatever the market is once triggered, so its price is compared with the
    // offers on both sides of the trigger time and not with the stop price.
    const std::optional<Range> around = offered(side, trigger - kDMs, trigger + kDMs);
    if (around) {
        const double worst =
            buy ? around->high + width(around->high) : around->low - width(around->low);
        if (buy ? fillPrice > worst + eps : fillPrice < worst - eps)
            return record(Check::restingFill, fillMs,
                          {false, what + ": worse than the true market around its trigger at " +
                                      num(trigger) + " (" + num(around->low) + " .. " +
                                      num(around->high) + ") widened by the width"});
    }
    return record(Check::restingFill, fillMs, {});
}

TruthOracle::Verdict TruthOracle::restingWaits(OrderKind kind, Side side, double price,
                                               double placedMs, double nowMs) {
    // The search ends one window before now, because a newer crossing may not have been seen yet.
    // For an order placed more recently than that the range is reversed, nothing is visited and
    // the check passes.
    const std::optional<double> c = crossed(kind, side, price, placedMs, nowMs - windowMs());
    if (c)
        return record(Check::restingWaits, nowMs,
                      {false, std::string(side == Side::buy ? "buy " : "sell ") +
                                  (kind == OrderKind::limit ? "limit " : "stop ") + num(price) +
                                  " still rests; the true market crossed it at " + num(*c)});
    return record(Check::restingWaits, nowMs, {});
}

std::string TruthOracle::report() const {
    std::string out;
    for (std::size_t c = 0; c < kCheckKinds; ++c) {
        // The sum of the columns, so a check made near several faults is in it more than once.
        int total = 0;
        std::string by;
        for (std::size_t f = 0; f < kFaultKinds; ++f) {
            if (counts_[c][f] == 0) continue;
            total += counts_[c][f];
            by += std::string(by.empty() ? "" : ", ") + faultName(Fault(f)) + " " +
                  std::to_string(counts_[c][f]);
        }
        out += std::string(checkName(Check(c))) + ": " + std::to_string(total) +
               (by.empty() ? "" : " (" + by + ")") + "\n";
    }
    out += "failures: " + std::to_string(failures_) + "\n";
    return out;
}

// Names the faults the feed contained but that no check fell near, which shows that a run without
// failures proved nothing about them. The slot numbered 0 is skipped.
std::vector<Fault> TruthOracle::unexercised() const {
    std::vector<Fault> out;
    for (std::size_t f = 1; f < kFaultKinds; ++f) {
        if (run_->feed.counts[f] == 0) continue;
        int n = 0;
        for (std::size_t c = 0; c < kCheckKinds; ++c) n += counts_[c][f];
        if (n == 0) out.push_back(Fault(f));
    }
    return out;
}

}  // namespace velmora::test
