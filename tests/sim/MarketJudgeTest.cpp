// The market judge on tapes at real prices: timed quotes and trades of one
// contract, and what the judge must make of them — which prints are the
// market, which are dropped, and what an order fills at meanwhile.

#include "sim/MarketJudge.h"
#include "sim/MarketJudges.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace velmora {
namespace {
namespace VELMORA_UNITY_ID {

using Kind = MarketJudge::Kind;
using State = MarketJudge::State;
using Decision = JudgeDecision;

// NaN is used because 0 already has a meaning of its own on a tape. It compares unequal to
// everything, itself included, so play must look for it with std::isnan, and a comparison such as
// `stamp < x` on a message left at the default is false.
constexpr double kArrival = std::numeric_limits<double>::quiet_NaN();

// One message of a tape. `stamp` NaN: stamped at its arrival; 0: unstamped.
struct Msg {
    // An advance uses only `at`, and an outage is handed to the judge with no time at all: its
    // `at` serves merely to place it among the other messages.
    enum class Type { quote, trade, advance, outage } type;
    double at = 0;
    double a = 0;  // bid, or the trade's price
    double b = 0;  // ask
    double stamp = kArrival;
    bool snapshot = false;
};

Msg Q(double at, double bid, double ask, double stamp = kArrival) {
    return {Msg::Type::quote, at, bid, ask, stamp};
}
Msg T(double at, double price, double stamp = kArrival) {
    return {Msg::Type::trade, at, price, 0, stamp};
}
// Works on its own copy, so it can wrap Q or T directly in a tape's initializer list. The flag
// goes to the judge with the message and also keeps the trade out of liveTrades.
Msg snapshotOf(Msg m) {
    m.snapshot = true;
    return m;
}

// What the judge said after each message of a tape.
struct After {
    // The message as the tape holds it: a defaulted stamp is still NaN here, since play resolves
    // it only for the call to the judge. Checks about time therefore go by `at`.
    Msg msg;
    State state;
    // Empty when the judge offers nothing. Comparing it with a plain number fails for an empty
    // optional as well, so a check like EXPECT_EQ(a.buy, 21000) also demands that there is an
    // offer.
    std::optional<double> buy;
    std::optional<double> sell;
    std::optional<double> last;
};

// `after` gets exactly one entry for each message, the advances that merged puts in included,
// while `decisions` grows only when the judge decides something. An index into the one says
// nothing about the other, and indexing `after` by tape position works only for a tape returned
// without merged.
struct TapeRun {
    MarketJudge judge;
    std::vector<Decision> decisions;
    std::vector<After> after;

    // Filters on what the decision is about as well as on its kind, so dropped quotes and
    // snapshots decided as history are in neither taken() nor dropped(). The order is the one in
    // which the decisions were appended.
    std::vector<Decision> trades(Decision::Kind kind) const {
        std::vector<Decision> out;
        for (const Decision& d : decisions)
            if (d.of == Decision::Of::trade && d.kind == kind) out.push_back(d);
        return out;
    }
    std::vector<Decision> taken() const { return trades(Decision::Kind::taken); }
    std::vector<Decision> dropped() const { return trades(Decision::Kind::dropped); }
    // Live trades the tape sent.
    std::size_t liveTrades() const {
        return std::size_t(std::count_if(after.begin(), after.end(), [](const After& a) {
            return a.msg.type == Msg::Type::trade && !a.msg.snapshot;
        }));
    }
};

// Feeds the tape to the judge in the order given and does no sorting, so a tape must come already
// ordered by arrival. All decisions go to one vector that is not cleared between messages, which
// is what lets the checks count over the whole tape.
void play(TapeRun& run, const std::vector<Msg>& tape) {
    for (const Msg& m : tape) {
        const double stamp = std::isnan(m.stamp) ? m.at : m.stamp;
        switch (m.type) {
            case Msg::Type::quote:
                run.judge.quote({m.a, m.b, stamp, m.snapshot}, m.at, run.decisions);
                break;
            case Msg::Type::trade:
                run.judge.trade({m.a, stamp, m.snapshot}, m.at, run.decisions);
                break;
            case Msg::Type::advance:
                run.judge.advance(m.at, run.decisions);
                break;
            case Msg::Type::outage:
                run.judge.outage(run.decisions);
                break;
        }
        // Read after the message has been handled, so each entry is what an order sent just after
        // that message would meet. A print that moved the market for one message only would still
        // show up here.
        run.after.push_back({m, run.judge.state(), run.judge.offer(JudgeSide::buy),
                             run.judge.offer(JudgeSide::sell), run.judge.last()});
    }
}

// Every message in time order, with the judge's 250 ms tick between them.
std::vector<Msg> merged(std::vector<Msg> tape) {
    // The sort must be stable: messages with equal arrival keep the order in which the tape pushed
    // them. steady pushes its quotes before its trades, so a quote and a trade of the same
    // millisecond reach the judge quote first.
    std::stable_sort(tape.begin(), tape.end(),
                     [](const Msg& x, const Msg& y) { return x.at < y.at; });
    std::vector<Msg> out;
    double tick = 0;
    for (const Msg& m : tape) {
        // Ticks lie on a 250 ms grid from 0 and go in only before a strictly later message. With
        // messages at 0 and 600 the result is the message at 0, ticks at 0, 250 and 500, then the
        // message at 600; a message at exactly 250 comes before the tick of 250.
        for (; tick < m.at; tick += 250) out.push_back({Msg::Type::advance, tick});
        out.push_back(m);
    }
    // One closing tick, 250 to 500 ms after the last message: after a last message at 600, `tick`
    // is 750 and this one is at 1000. A tape whose last print must wait longer than that has to
    // append advances of its own.
    out.push_back({Msg::Type::advance, tick + 250});
    return out;
}

// Computed here rather than asked of the judge, so that the checks do not lean on the value they
// test. At 21000 with a tick of 0.25 it is max(21, 1) = 21; at 15.05 with a tick of 0.05 it is
// max(0.01505, 0.2) = 0.2, so for low prices the four ticks decide.
double width(double price, double tick) {
    return std::max(0.001 * price, 4 * tick);
}

// A repeating book and prints at it: a market where nothing happens.
void steady(std::vector<Msg>& tape, double from, double to, double bid, double ask,
            double quoteEvery, double tradeEvery) {
    // The end is exclusive, so a following stretch can start at the same time without sending that
    // moment twice. The messages are appended quotes first and are not in time order until the
    // tape is sorted.
    for (double t = from; t < to; t += quoteEvery) tape.push_back(Q(t, bid, ask));
    // Zero means no trades, and the test also keeps the loop below from running forever on a step
    // of 0. The trades start 10 ms after the quotes, so the first print finds a book already
    // there.
    if (tradeEvery > 0)
        for (double t = from + 10; t < to; t += tradeEvery) tape.push_back(T(t, ask));
}

// A small deterministic random source, so that a noisy tape is the same
// tape on every run.
struct Lcg {
    std::uint64_t s;
    double next() {
        // The product is meant to wrap: unsigned arithmetic modulo 2^64 is well defined, which
        // makes the sequence the same on every platform.
        s = s * 6364136223846793005ULL + 1442695040888963407ULL;
        // Keeps the upper 53 bits, as many as a double holds exactly, so the result is at least 0
        // and strictly below 1.
        return double(s >> 11) / double(1ULL << 53);
    }
};

// Goes to the nearest tick: 21000.15 at 0.25 is 84000.6 ticks, rounded to 84001, hence 21000.25.
// Multiples of 0.25 are exact in binary, which is why tapes with that tick can compare prices with
// EXPECT_EQ.
double roundTo(double price, double tick) {
    return std::round(price / tick) * tick;
}

struct Tape {
    // Becomes part of the test's name, so it must be unique in the table and made only of
    // characters that GoogleTest accepts there.
    const char* name;
    Kind kind;
    double tick;
    // A function rather than a finished tape, so the messages are built when the tape's own test
    // runs and not when the table is set up.
    std::function<std::vector<Msg>()> make;
    std::function<void(const TapeRun&)> check;
};

// Reports each dropped print with its price, time and reason rather than comparing a count with
// zero, so a failing tape shows at once which rule turned the print away.
void expectNoneDropped(const TapeRun& r) {
    for (const Decision& d : r.dropped())
        ADD_FAILURE() << "dropped " << d.price << " at " << d.atMs << ": " << text(d.why);
}

// A steady market at 21000, then a 20 % leap stamped at 5.3 s and read at
// 7.6 s, the book that moved with it (stamped with it) read at `bookAt`, and
// the market trading on at the new level.
std::vector<Msg> lateLimitMove(double bookAt) {
    // The leap is 21000 * 1.2 = 25200. `bookAt` decides whether a judge tick falls between leap
    // and book: ticks come at 7500 and 7750, so a book at 7601 follows the leap directly, while
    // one at 7900 has the tick of 7750 in between. It must be later than 7600, or the book would
    // no longer come second.
    std::vector<Msg> t;
    steady(t, 0, 5000, 20999.75, 21000, 250, 200);
    t.push_back(T(7600, 25200, 5300));
    t.push_back(Q(bookAt, 25199.75, 25200, 5300));
    for (int i = 0; i < 20; ++i) {
        // The ask alternates so that the book is seen to live at its new level. The last round, i
        // = 19, is odd and leaves 25200, the offer that expectLateLimitMoveTaken asks for at the
        // end; an odd number of rounds would leave 25200.25.
        const double ask = i % 2 ? 25200 : 25200.25;
        t.push_back(Q(bookAt + 100 + 250 * i, ask - 0.25, ask));
        t.push_back(T(bookAt + 200 + 250 * i, ask));
    }
    return merged(t);
}

// lateLimitMove's leap was taken, witnessed by its book, at its own time,
// and the market is the new level's.
void expectLateLimitMoveTaken(const TapeRun& r) {
    expectNoneDropped(r);
    const std::vector<Decision> taken = r.taken();
    // Later trades of the tape print at 25200 too, and this finds the first one taken. The reason
    // and the stamp of 5300 checked below are what tell the leap from those.
    const auto leap = std::find_if(taken.begin(), taken.end(),
                                   [](const Decision& d) { return d.price == 25200; });
    ASSERT_NE(leap, taken.end()) << "the leap was not taken";
    EXPECT_EQ(leap->why, JudgeReason::quoteCame);
    EXPECT_EQ(leap->atMs, 5300);
    EXPECT_EQ(r.judge.state(), State::quoted);
    EXPECT_EQ(r.judge.offer(JudgeSide::buy), 25200);
}

// Checks both directions: everything dropped lies within [lo, hi], exactly `n` prints were
// dropped, and nothing taken lies in that band. The band must hold the tape's bad prices and none
// of its good ones, as 20000 to 20500 does for prints at 20370 in a market at 21000.
void expectDroppedAll(const TapeRun& r, double lo, double hi, std::size_t n) {
    std::size_t count = 0;
    for (const Decision& d : r.dropped()) {
        EXPECT_TRUE(d.price >= lo && d.price <= hi) << "dropped a good print " << d.price;
        ++count;
    }
    EXPECT_EQ(count, n);
    for (const Decision& d : r.taken())
        EXPECT_FALSE(d.price >= lo && d.price <= hi) << "took a bad print " << d.price;
}

// Quotes dropped as stamped far ahead of their stream.
std::size_t droppedAhead(const TapeRun& r) {
    // Goes by the reason and by the decision being about a quote, so quotes turned away for
    // another cause, such as a crossed book, are not counted.
    return std::size_t(std::count_if(r.decisions.begin(), r.decisions.end(), [](const Decision& d) {
        return d.of == Decision::Of::quote && d.why == JudgeReason::stampAhead;
    }));
}

// From `fromMs` on, orders fill at the newest book the tape sent stamped
// within the hour.
void expectOrdersAtTheNewestBook(const TapeRun& r, double fromMs) {
    std::optional<Msg> book;
    for (const After& a : r.after) {
        // Stamps are compared as absolute times, so the tape itself must be shorter than an hour:
        // a quote stamped 70'000 + 3'600'000 is passed over. The quotes need explicit stamps,
        // since a default NaN fails this comparison and would not be remembered as a book.
        if (a.msg.type == Msg::Type::quote && a.msg.stamp < 3'600'000) book = a.msg;
        // Comes after the book is remembered, so a quote sent before `fromMs` still counts as the
        // newest one when the checks begin.
        if (a.msg.at < fromMs || !book) continue;
        EXPECT_EQ(a.state, State::quoted) << "at " << a.msg.at;
        // A buy fills at the ask, held in `b`, and a sell at the bid, held in `a`. This is checked
        // after the trades and ticks between quotes as well, so nothing but a new book may move
        // the offers.
        EXPECT_EQ(a.buy, book->b) << "at " << a.msg.at;
        EXPECT_EQ(a.sell, book->a) << "at " << a.msg.at;
    }
}

// Every trade decided, one way or the other, by the tape's end.
void expectAllDecided(const TapeRun& r) {
    // Snapshot trades are on neither side of this sum: they are decided as history, and liveTrades
    // leaves them out. A live trade left undecided or decided twice upsets the count, and the
    // pending list must agree.
    EXPECT_EQ(r.taken().size() + r.dropped().size(), r.liveTrades());
    EXPECT_TRUE(r.judge.pending().empty());
}

// A static local, so the table is built once, by whichever caller comes first, and an index means
// the same tape when the tests are counted, named and run.
const std::vector<Tape>& tapes() {
    static const std::vector<Tape> all = {
        // ---- faults of the count-and-spacing rule
        {"SixBadPrintsThreePercentDownWithTheQuoteStanding", Kind::quotedFuture, 0.25,
         [] {
             std::vector<Msg> t;
             steady(t, 0, 1000, 20999.75, 21000, 500, 100);
             // Six prints from 1000 to 2250 ms, each 630 points or 3 % below the market. Their
             // number and even spacing look like a real move; what speaks against them is the
             // book, which keeps standing at 21000, and the trades that resume at 2510.
             for (int i = 0; i < 6; ++i) t.push_back(T(1000 + 250 * i, 20370));
             steady(t, 1000, 6000, 20999.75, 21000, 500, 0);
             steady(t, 2500, 6000, 20999.75, 21000, 1000, 200);
             return merged(t);
         },
         [](const TapeRun& r) {
             expectDroppedAll(r, 20000, 20500, 6);
             for (const After& a : r.after) {
                 if (a.state == State::none) continue;
                 EXPECT_EQ(a.buy, 21000) << "at " << a.msg.at;
                 EXPECT_EQ(a.sell, 20999.75) << "at " << a.msg.at;
                 // The stop a bad print would trigger sees none of them.
                 EXPECT_GT(a.last.value_or(21000), 20900) << "at " << a.msg.at;
             }
             EXPECT_EQ(r.judge.last(), 21000);
             EXPECT_EQ(r.judge.state(), State::quoted);
         }},
        {"OnePercentDownForASecondThenTheTradesComeBack", Kind::quotedFuture, 0.25,
         [] {
             std::vector<Msg> t;
             steady(t, 0, 1000, 5999.75, 6000, 250, 150);
             // Seven prints from 1000 to 2200 ms at 5940, 1 % under 6000. The trades at the market
             // resume at 2310, so the bad stream has the tape's trades to itself for over a
             // second.
             for (int i = 0; i <= 6; ++i) t.push_back(T(1000 + 200 * i, 5940));
             steady(t, 1000, 5000, 5999.75, 6000, 250, 0);
             steady(t, 2300, 5000, 5999.75, 6000, 250, 150);
             return merged(t);
         },
         [](const TapeRun& r) {
             expectDroppedAll(r, 5900, 5950, 7);
             for (const After& a : r.after)
                 if (a.state != State::none) {
                     EXPECT_EQ(a.buy, 6000);
                 }
             expectAllDecided(r);
         }},
        {"OnePercentDownForASecondWhileTheQuoteTicksOn", Kind::quotedFuture, 0.25,
         [] {
             std::vector<Msg> t;
             t.push_back(Q(0, 5999.75, 6000));
             t.push_back(T(50, 6000));
             for (int i = 0; i <= 6; ++i) t.push_back(T(1000 + 200 * i, 5940));
             // The book goes on at its level, a tick up and down, and nothing
             // trades.
             for (int i = 0; i < 20; ++i)
                 t.push_back(i % 2 ? Q(1100 + 250 * i, 5999.75, 6000)
                                   : Q(1100 + 250 * i, 6000, 6000.25));
             return merged(t);
         },
         [](const TapeRun& r) {
             expectDroppedAll(r, 5900, 5950, 7);
             for (const Decision& d : r.dropped()) {
                 // No trade comes back on this tape, so the reason cannot be cameBack: the quotes
                 // that move while staying at their level are the only evidence against the
                 // prints.
                 EXPECT_EQ(d.why, JudgeReason::contradicted);
                 // The extra 250 ms is one judge tick: a waiting print can be decided only when a
                 // message or an advance reaches the judge.
                 EXPECT_LE(d.decidedMs - d.atMs, MarketJudge::kDecideMs + 250);
             }
             EXPECT_EQ(r.judge.last(), 6000);
         }},
        {"DeadQuoteWhileTradesEveryTwoSecondsMove85Points", Kind::quotedFuture, 0.25,
         [] {
             std::vector<Msg> t;
             // The relay re-sends a book the market has left.
             steady(t, 0, 30'000, 20999.75, 21000, 500, 0);
             // Eleven prints, the last at 21000 + 85 = 21085. Each step of 8.5 is well inside the
             // width of about 21, but the sum is not: from the fourth print, at 21025.5, the
             // trades are more than a width above the book that keeps being sent.
             for (int i = 0; i <= 10; ++i) t.push_back(T(1000 + 2000 * i, 21000 + 8.5 * i));
             return merged(t);
         },
         [](const TapeRun& r) {
             expectNoneDropped(r);
             expectAllDecided(r);
             for (const Decision& d : r.taken())
                 EXPECT_LE(d.decidedMs - d.atMs, MarketJudge::kDecideMs) << d.price;
             EXPECT_EQ(r.judge.state(), State::tradesOnly);
             EXPECT_FALSE(r.judge.quote());
             EXPECT_EQ(r.judge.last(), 21085);
             // The width is 21.085, so the buy offer may lie up to 10.54 above the last trade,
             // that is between 21085 and 21095.54, and the fmod below demands that it is a price
             // on the tick grid.
             const double w = width(21085, 0.25);
             const std::optional<double> buy = r.judge.offer(JudgeSide::buy);
             ASSERT_TRUE(buy);
             EXPECT_GE(*buy, 21085);
             EXPECT_LE(*buy, 21085 + w / 2);
             EXPECT_EQ(std::fmod(*buy, 0.25), 0);
             for (const After& a : r.after) {
                 // Trades left the book: an order can still be filled.
                 if (a.msg.at < 1000) continue;
                 EXPECT_TRUE(a.buy && a.sell) << "at " << a.msg.at;
             }
         }},
        {"QuoteChannelStopsWhileTradesRun", Kind::quotedFuture, 0.25,
         [] {
             std::vector<Msg> t;
             steady(t, 0, 2000, 20999.75, 21000, 250, 100);
             // A hundred trades, half a point down each 100 ms, ending at 21000 - 49.5 = 20950.5.
             // The last quote is from before 2000 ms, so an offer still tied to it would be about
             // 50 points too high for a seller.
             for (int i = 0; i < 100; ++i) t.push_back(T(2000 + 100 * i, 21000 - 0.5 * i));
             return merged(t);
         },
         [](const TapeRun& r) {
             expectNoneDropped(r);
             for (const After& a : r.after) EXPECT_TRUE(a.buy && a.sell) << "at " << a.msg.at;
             const std::optional<double> sell = r.judge.offer(JudgeSide::sell);
             ASSERT_TRUE(sell);
             // Without a book the sell offer is built from the trades: no better than the last one
             // and at most half a width, about 10.5 points, below it.
             EXPECT_LE(*sell, 20950.5);
             EXPECT_GE(*sell, 20950.5 - width(20950.5, 0.25) / 2);
         }},
        {"QuoteLaggingOneAndAHalfSecondsInAFastMove", Kind::quotedFuture, 0.25,
         [] {
             // 150 points a second for three seconds; the book shows where
             // the trades were 1.5 s before.
             std::vector<Msg> t;
             // Here `ms` counts from the start of the move, and the messages are sent 1000 later,
             // so the first second of the tape is flat: std::max holds the price at 21000 for
             // negative times. At full speed the quotes, 1500 ms behind, are 225 points below the
             // trades, more than ten widths.
             const auto at = [](double ms) {
                 return roundTo(21000 + 0.15 * std::max(0.0, ms), 0.25);
             };
             for (double ms = -1000; ms <= 3000; ms += 50) t.push_back(T(ms + 1000, at(ms)));
             for (double ms = -1000; ms <= 5000; ms += 100)
                 t.push_back(Q(ms + 1000, at(ms - 1500) - 0.25, at(ms - 1500)));
             return merged(t);
         },
         [](const TapeRun& r) {
             expectNoneDropped(r);
             expectAllDecided(r);
             for (const After& a : r.after) {
                 if (a.msg.type != Msg::Type::trade || a.msg.at < 1500 || a.msg.at > 4000) continue;
                 ASSERT_TRUE(a.buy);
                 // The buy offer has to follow the trades and not the lagging ask: it may be a
                 // full width of about 21 points from the print just sent, while the ask trails by
                 // up to 225.
                 EXPECT_LE(std::abs(*a.buy - a.msg.a), width(a.msg.a, 0.25))
                     << "buy at " << *a.buy << " while trading " << a.msg.a;
             }
         }},
        {"QuoteLaggingTwoSecondsInAFastMove", Kind::quotedFuture, 0.25,
         [] {
             std::vector<Msg> t;
             // A slower move with a longer lag: 100 points a second with the book 1900 ms behind,
             // so 190 points at full speed. The quotes go on for three seconds after the last
             // trade and catch up with it, at `ms` = 4900, and no print may be dropped on the way.
             const auto at = [](double ms) {
                 return roundTo(21000 + 0.1 * std::max(0.0, ms), 0.25);
             };
             for (double ms = -1000; ms <= 3000; ms += 50) t.push_back(T(ms + 1000, at(ms)));
             for (double ms = -1000; ms <= 6000; ms += 100)
                 t.push_back(Q(ms + 1000, at(ms - 1900) - 0.25, at(ms - 1900)));
             return merged(t);
         },
         [](const TapeRun& r) {
             expectNoneDropped(r);
             expectAllDecided(r);
         }},
        {"SnapshotsQuoteFirstMakeNoBookUntilALiveQuote", Kind::quotedFuture, 0.25,
         [] {
             return std::vector<Msg>{snapshotOf(Q(0, 20999.75, 21000, 1)),
                                     snapshotOf(T(1, 21000, 1)), T(500, 21000.25),
                                     Q(600, 21000, 21000.25)};
         },
         [](const TapeRun& r) {
             // The tape is returned without merged, so `after` has one entry for each of the four
             // messages and can be indexed by position. The two snapshots are also the first two
             // decisions, both history.
             ASSERT_EQ(r.after.size(), 4u);
             for (int i = 0; i < 2; ++i) {
                 EXPECT_EQ(r.after[i].state, State::none);
                 EXPECT_FALSE(r.after[i].buy);
                 EXPECT_EQ(r.decisions[i].kind, Decision::Kind::history);
                 EXPECT_FALSE(r.after[i].last);
             }
             EXPECT_EQ(r.after[2].state, State::tradesOnly);
             // With trades only, the offer is half a width from the last trade: 21000.25 * 0.001 /
             // 2 is 10.500125, which on the tick grid comes to 10.5.
             EXPECT_EQ(r.after[2].buy, 21000.25 + 10.5);
             EXPECT_EQ(r.after[3].state, State::quoted);
             EXPECT_EQ(r.after[3].buy, 21000.25);
         }},
        {"SnapshotsTradeFirstMakeNoBookUntilALiveQuote", Kind::quotedFuture, 0.25,
         [] {
             return std::vector<Msg>{snapshotOf(T(0, 21000, 1)),
                                     snapshotOf(Q(1, 20999.75, 21000, 1)),
                                     {Msg::Type::advance, 3000},
                                     Q(3500, 21000, 21000.25)};
         },
         [](const TapeRun& r) {
             for (int i = 0; i < 3; ++i) {
                 EXPECT_EQ(r.after[i].state, State::none);
                 // The third entry is a plain advance at 3000 ms: time passing does not turn a
                 // snapshot into a book.
                 EXPECT_FALSE(r.after[i].buy || r.after[i].sell);
             }
             EXPECT_EQ(r.after[3].state, State::quoted);
             EXPECT_EQ(r.after[3].sell, 21000);
             // The only trade on this tape is a snapshot. It must not become the last price even
             // once a live quote has opened the market.
             EXPECT_FALSE(r.judge.last());
         }},
        {"QuotesStampedFourSecondsAheadOfTradesStand", Kind::quotedFuture, 0.25,
         [] {
             std::vector<Msg> t;
             for (int i = 0; i < 40; ++i) {
                 const double p = 21000 + 0.25 * (i % 5);
                 t.push_back(Q(250 * i, p - 0.25, p, 250 * i + 4000));
                 t.push_back(T(250 * i + 100, p, 250 * i + 100));
             }
             return merged(t);
         },
         [](const TapeRun& r) {
             expectNoneDropped(r);
             // Quotes the judge accepts leave no decision, so one about a quote would mean that a
             // steady lead of four seconds over the trades had been held against it.
             for (const Decision& d : r.decisions) EXPECT_NE(d.of, Decision::Of::quote);
             EXPECT_EQ(r.judge.state(), State::quoted);
             ASSERT_TRUE(r.judge.quote());
             EXPECT_EQ(r.judge.quote()->ask, 21001);
         }},
        {"QuoteStampedAnHourAheadIsDropped", Kind::quotedFuture, 0.25,
         [] {
             std::vector<Msg> t;
             steady(t, 0, 3000, 20999.75, 21000, 250, 200);
             // Priced 500 points above the market, so that if the judge used it, the book and the
             // offer would show it plainly.
             t.push_back(Q(3100, 21499.75, 21500, 3100 + 3'600'000));
             t.push_back(T(3200, 21000));
             return merged(t);
         },
         [](const TapeRun& r) {
             std::size_t ahead = 0;
             for (const Decision& d : r.decisions)
                 if (d.of == Decision::Of::quote) {
                     EXPECT_EQ(d.why, JudgeReason::stampAhead);
                     ++ahead;
                 }
             EXPECT_EQ(ahead, 1u);
             ASSERT_TRUE(r.judge.quote());
             EXPECT_EQ(r.judge.quote()->ask, 21000);
             EXPECT_EQ(r.judge.offer(JudgeSide::buy), 21000);
             expectNoneDropped(r);
         }},
        {"LatePrintOverTheNewAskMovesNoOfferOrMark", Kind::quotedFuture, 0.25,
         [] {
             return std::vector<Msg>{Q(0, 20999.75, 21000), T(100, 21000), Q(1000, 20950, 20950.25),
                                     T(1050, 20950), T(1100, 20990, 900)};
         },
         [](const TapeRun& r) {
             // No ticks are merged in, so the last decision belongs to the last message: the print
             // at 20990, stamped 900, before the book of 1000 and the trade of 1050. It is taken
             // as a print of the old market yet must leave the last price at 20950.
             const Decision& d = r.decisions.back();
             EXPECT_EQ(d.price, 20990);
             EXPECT_EQ(d.kind, Decision::Kind::taken);
             EXPECT_TRUE(d.late);
             EXPECT_EQ(r.judge.last(), 20950);
             EXPECT_EQ(r.judge.offer(JudgeSide::buy), 20950.25);
             // A short position is valued at the ask, the price at which it would be bought back.
             EXPECT_EQ(r.judge.mark(-1), 20950.25);
             EXPECT_EQ(r.judge.state(), State::quoted);
         }},
        {"CrossedQuoteIsNoWitness", Kind::quotedFuture, 0.25,
         [] {
             return std::vector<Msg>{Q(0, 20999.75, 21000), T(100, 21000), Q(200, 21001, 21000),
                                     T(300, 21000.25)};
         },
         [](const TapeRun& r) {
             // The three decisions are those of the two trades and, between them, the dropped
             // quote whose bid of 21001 is above its ask of 21000. The first quote was accepted
             // and left none, and its book is the one that still stands.
             ASSERT_EQ(r.decisions.size(), 3u);
             EXPECT_EQ(r.decisions[1].of, Decision::Of::quote);
             EXPECT_EQ(r.decisions[1].why, JudgeReason::crossed);
             ASSERT_TRUE(r.judge.quote());
             EXPECT_EQ(r.judge.quote()->bid, 20999.75);
             expectNoneDropped(r);
         }},
        {"VixPrintFivePercentOverTheBook", Kind::quotedFuture, 0.05,
         [] {
             std::vector<Msg> t;
             steady(t, 0, 5000, 15.0, 15.05, 250, 300);
             t.push_back(T(1020, 15.80));
             return merged(t);
         },
         [](const TapeRun& r) {
             expectDroppedAll(r, 15.5, 16, 1);
             expectAllDecided(r);
             // Four ticks through the book is still the book.
             EXPECT_DOUBLE_EQ(r.judge.width(), 0.2);
         }},

        {"WrongStreamThatOutlastsTheWaitWithNoQuoteAgainstItIsTaken", Kind::quotedFuture, 0.25,
         [] {
             // The one case the judge cannot tell: prints 3 % off for longer
             // than the wait while the book only repeats itself.
             std::vector<Msg> t;
             steady(t, 0, 6000, 20999.75, 21000, 500, 0);
             t.push_back(T(100, 21000));
             // Twelve prints over 2750 ms with no trade back at the book. The quotes are sent
             // again unchanged, and here such repetition does not count as evidence against the
             // prints, unlike the moving quotes of the 1 % tape.
             for (int i = 0; i < 12; ++i) t.push_back(T(1000 + 250 * i, 20370));
             return merged(t);
         },
         [](const TapeRun& r) {
             expectNoneDropped(r);
             expectAllDecided(r);
             EXPECT_EQ(r.judge.last(), 20370);
             EXPECT_EQ(r.judge.state(), State::tradesOnly);
         }},
        {"PrintsTwelvePercentOffAreNeverTakenByTimeAlone", Kind::quotedFuture, 0.25,
         [] {
             std::vector<Msg> t;
             steady(t, 0, 6000, 20999.75, 21000, 500, 0);
             t.push_back(T(100, 21000));
             // The same tape as the one before but for the distance: 18480 is 12 % below 21000
             // instead of 3 %. Lasting is enough for the nearer prints and not for these, and the
             // limit down tape, at 7 %, is on the taken side.
             for (int i = 0; i < 12; ++i) t.push_back(T(1000 + 250 * i, 18480));
             return merged(t);
         },
         [](const TapeRun& r) {
             expectDroppedAll(r, 18000, 19000, 12);
             expectAllDecided(r);
             for (const Decision& d : r.dropped()) EXPECT_EQ(d.why, JudgeReason::tooFar);
             EXPECT_EQ(r.judge.last(), 21000);
             EXPECT_EQ(r.judge.offer(JudgeSide::sell), 20999.75);
         }},
        {"TradeStampedAnHourAheadIsJudgedAtItsArrival", Kind::quotedFuture, 0.25,
         [] {
             std::vector<Msg> t;
             steady(t, 0, 3000, 20999.75, 21000, 250, 200);
             t.push_back(T(3100, 21000.25, 3100 + 3'600'000));
             t.push_back(T(3300, 21000));
             return merged(t);
         },
         [](const TapeRun& r) {
             expectNoneDropped(r);
             std::size_t restamped = 0;
             for (const Decision& d : r.taken())
                 if (d.restamped) {
                     EXPECT_EQ(d.price, 21000.25);
                     // The time becomes the arrival, 3100. Were the stamp of an hour ahead kept,
                     // the next print, stamped 3300, would look older than it, and the last price
                     // checked below would stay at 21000.25.
                     EXPECT_EQ(d.atMs, 3100);
                     ++restamped;
                 }
             EXPECT_EQ(restamped, 1u);
             // The next print, stamped as its stream is, is the newest.
             EXPECT_EQ(r.judge.last(), 21000);
         }},
        {"QuoteStampedAnHourAheadAfterAQuietNightIsDropped", Kind::quotedFuture, 0.25,
         [] {
             // Quotes stamped 4 s ahead of their arrival, then nothing for
             // ten minutes: the clock learned before the night still holds.
             std::vector<Msg> t;
             for (int i = 0; i < 12; ++i) t.push_back(Q(250 * i, 20999.75, 21000, 250 * i + 4000));
             const double dawn = 600'000;
             t.push_back(Q(dawn, 21499.75, 21500, dawn + 4000 + 3'600'000));
             t.push_back(Q(dawn + 500, 21000, 21000.25, dawn + 4500));
             return t;
         },
         [](const TapeRun& r) {
             // Twelve good quotes leave no decision, so the one here is the bad quote's. The tape
             // is not merged, which makes that quote entry 12 of `after`, and the buy offer right
             // after it is still the old ask.
             ASSERT_EQ(r.decisions.size(), 1u);
             EXPECT_EQ(r.decisions[0].why, JudgeReason::stampAhead);
             EXPECT_EQ(r.after[12].buy, 21000);
             ASSERT_TRUE(r.judge.quote());
             EXPECT_EQ(r.judge.quote()->ask, 21000.25);
         }},
        {"AReaderFortySecondsBehindCatchesUpAndItsQuotesStandAgain", Kind::quotedFuture, 0.25,
         [] {
             // The program falls behind its feed: for forty seconds every
             // message of both streams is read 4-4.2 s after its stamp, then
             // the backlog is read in one burst and the feed is on time
             // again. The market climbs a tick a second meanwhile.
             std::vector<Msg> t;
             double read = 0;
             auto arrive = [&](double stamp) {
                 // Over each half second the four messages lag by 4000, 4080, 4200 and 4280 ms.
                 // The quote stamped 10'000 is read at 14'000 and the one stamped 10'250 at
                 // 14'450.
                 const double lag = stamp >= 10'000 && stamp < 50'000
                                        ? 4'000 + 200 * std::fmod(stamp / 250, 2)
                                        : 0;
                 // Read in the order sent: the backlog waits behind its
                 // oldest message.
                 read = std::max(read + 1, stamp + lag);
                 return read;
             };
             for (int i = 0; i < 280; ++i) {
                 const double stamp = 250.0 * i;
                 const double ask = 21000 + 0.25 * std::floor(stamp / 1000);
                 t.push_back(Q(arrive(stamp), ask - 0.25, ask, stamp));
                 t.push_back(T(arrive(stamp + 100), ask, stamp + 100));
             }
             // An hour-ahead stamp after the catch-up is still no time.
             t.push_back(Q(arrive(70'000), 21500, 21500.25, 70'000 + 3'600'000));
             t.push_back(Q(arrive(70'100), 21017.25, 21017.5, 70'100));
             return merged(t);
         },
         [](const TapeRun& r) {
             expectNoneDropped(r);
             // Only the quote stamped an hour ahead. After forty seconds of late reading, stamps
             // that are on time again sit about four seconds closer to their arrival than those
             // before, and none of these may be dropped for it.
             EXPECT_EQ(droppedAhead(r), 1u);
             // From a second after the catch-up on.
             expectOrdersAtTheNewestBook(r, 55'000);
             EXPECT_EQ(r.judge.last(), 21017.25);
             ASSERT_TRUE(r.judge.quote());
             EXPECT_EQ(r.judge.quote()->ask, 21017.5);
         }},
        {"ALimitMoveAndTheQuoteThatConfirmsItReadTwoAndAHalfSecondsLate", Kind::quotedFuture,
         0.25,
         // The relay stalls for 2.3 s and then hands over a 20 % leap and
         // the book that moved with it, both stamped at 5.3 s: the book
         // witnesses the print of its own time, however late both are read.
         [] { return lateLimitMove(7601); }, expectLateLimitMoveTaken},
        {"ALimitMoveReadTwoAndAHalfSecondsLateAndTheQuoteThatConfirmsItAFrameBehind",
         Kind::quotedFuture, 0.25,
         // As above, but the book comes in the relay's next frame, a judge
         // tick after the leap: the leap's window is over on its arrival, and
         // the tick must not decide it before the feed has had its time to
         // send the rest of that window.
         [] { return lateLimitMove(7900); }, expectLateLimitMoveTaken},
        {"ALeapReadLateThatNoQuoteConfirmsIsDecidedOnceTheFeedHasHadItsWindow",
         Kind::quotedFuture, 0.25,
         [] {
             // The leap read 2.3 s late, then silence: no book comes for it.
             // It is given up once the feed has had most of a window after
             // it arrived, not at once and not never.
             std::vector<Msg> t;
             steady(t, 0, 5000, 20999.75, 21000, 250, 200);
             t.push_back(T(7600, 25200, 5300));
             t = merged(t);
             // merged ends with a tick at 8000, so that tick is sent twice, which changes nothing.
             // The advances up to 12'000 stand in for the silent feed: without them nothing would
             // reach the judge to make it decide.
             for (double at = 8000; at <= 12'000; at += 250) t.push_back({Msg::Type::advance, at});
             return t;
         },
         [](const TapeRun& r) {
             const std::vector<Decision> dropped = r.dropped();
             ASSERT_EQ(dropped.size(), 1u);
             EXPECT_EQ(dropped[0].price, 25200);
             EXPECT_EQ(dropped[0].why, JudgeReason::tooFar);
             // Counted from the arrival at 7600 and not from the stamp of 5300, because the feed
             // must have had time to deliver the rest of the window. On a silent feed the decision
             // can fall only on a tick, hence the 250 ms of room above.
             const double due = 7600 + MarketJudge::kDecideMs - MarketJudge::kReadLateMs;
             EXPECT_GE(dropped[0].decidedMs, due);
             EXPECT_LE(dropped[0].decidedMs, due + 250);
         }},
        {"ABadPrintAndTheTradesBackAtTheMarketReadTwoAndAHalfSecondsLate", Kind::quotedFuture,
         0.25,
         [] {
             // The relay stalls and then hands over a print 1 % down and the
             // trades that came back to the book right after it: the trades
             // of its own window drop it, however late all are read. No
             // stop sees it.
             std::vector<Msg> t;
             steady(t, 0, 5000, 20999.75, 21000, 250, 200);
             // 20790 is 1 % below 21000. The trades at 7610 and 7630 are stamped 100 and 200 ms
             // after it, so by the feed's own times the market was back at once, though all of it
             // arrives more than two seconds late.
             t.push_back(T(7600, 20790, 5300));
             t.push_back(T(7610, 21000, 5400));
             t.push_back(Q(7620, 20999.75, 21000, 5450));
             t.push_back(T(7630, 21000, 5500));
             steady(t, 7700, 12'000, 20999.75, 21000, 250, 200);
             return merged(t);
         },
         [](const TapeRun& r) {
             expectDroppedAll(r, 20700, 20800, 1);
             ASSERT_FALSE(r.dropped().empty());
             // The assertion before this line matters: expectDroppedAll does not stop the test
             // when its count is wrong, and front() of an empty vector is undefined.
             EXPECT_EQ(r.dropped().front().why, JudgeReason::cameBack);
             for (const After& a : r.after) {
                 if (a.state == State::none) continue;
                 EXPECT_EQ(a.sell, 20999.75) << "at " << a.msg.at;
                 EXPECT_GT(a.last.value_or(21000), 20900) << "at " << a.msg.at;
             }
             expectAllDecided(r);
         }},
        {"AQuoteClockThatStepsFiveSecondsAheadIsLearnedAgain", Kind::quotedFuture, 0.25,
         [] {
             // The quote server's clock is corrected by five seconds at 10 s;
             // the trades' is not. A tick a second up meanwhile.
             std::vector<Msg> t;
             for (int i = 0; i < 160; ++i) {
                 const double at = 250.0 * i;
                 const double ask = 21000 + 0.25 * std::floor(at / 1000);
                 t.push_back(Q(at, ask - 0.25, ask, at >= 10'000 ? at + 5'000 : at));
                 t.push_back(T(at + 100, ask));
             }
             return merged(t);
         },
         [](const TapeRun& r) {
             expectNoneDropped(r);
             // Dropped only until the stream has kept its new clock for a
             // while; the trades carry the market meanwhile.
             EXPECT_GE(droppedAhead(r), 4u);
             EXPECT_LE(droppedAhead(r), std::size_t(MarketJudge::kMovedClockMs / 250) + 1);
             expectOrdersAtTheNewestBook(r, 10'000 + MarketJudge::kMovedClockMs + 500);
             EXPECT_EQ(r.judge.last(), 21009.75);
         }},
        {"QuotesStampedAnHourAheadAmongTheLiveOnesAreAllDropped", Kind::quotedFuture, 0.25,
         [] {
             // For half a minute every other quote is stamped an hour ahead,
             // each a little differently: however long it lasts, the live
             // quotes among them say they are wrong.
             std::vector<Msg> t;
             steady(t, 0, 3000, 20999.75, 21000, 250, 200);
             for (int i = 0; i < 120; ++i) {
                 const double at = 3000 + 250.0 * i;
                 if (i % 2 == 0)
                     t.push_back(Q(at, 21499.75, 21500, at + 3'600'000 + 7.0 * i));
                 else
                     t.push_back(Q(at, 20999.75, 21000));
                 t.push_back(T(at + 100, 21000));
             }
             return merged(t);
         },
         [](const TapeRun& r) {
             expectNoneDropped(r);
             // Half of the 120 quotes, those with even i, carry the wrong stamp, so 60 drops are
             // due. The `7.0 * i` makes each lead differ from the last by 14 ms, so the wrong
             // stamps do not even agree with one another.
             std::size_t ahead = 0;
             for (const Decision& d : r.decisions)
                 if (d.of == Decision::Of::quote) {
                     EXPECT_EQ(d.why, JudgeReason::stampAhead);
                     ++ahead;
                 }
             EXPECT_EQ(ahead, 60u);
             for (const After& a : r.after) {
                 if (a.state != State::none) {
                     EXPECT_EQ(a.buy, 21000) << "at " << a.msg.at;
                 }
             }
         }},
        {"PrintStampedWithTheQuoteThatMovedTheBookIsNotLate", Kind::quotedFuture, 0.25,
         [] {
             // The book and its trade carry one exchange time; the trade's
             // stream delivers a few milliseconds faster.
             return std::vector<Msg>{Q(0, 5999.75, 6000), T(10, 6000), Q(1000, 6004.75, 6005, 1000),
                                     T(1005, 6005, 990)};
         },
         [](const TapeRun& r) {
             expectNoneDropped(r);
             // The print is stamped 990, 10 ms before the book that it trades at, and must still
             // count as news. On the tape of the late print over the new ask, a print stamped 100
             // ms before the book is late, so the allowance lies between the two.
             EXPECT_FALSE(r.decisions.back().late);
             EXPECT_EQ(r.judge.last(), 6005);
         }},
        {"LimitMoveUnderAReSentBookIsTakenWithinTheWait", Kind::quotedFuture, 0.25,
         [] {
             // The relay re-sends the book it held while the market goes
             // limit down 7 % and trades there every 1.5 s.
             std::vector<Msg> t;
             steady(t, 0, 1000, 6079.75, 6080, 250, 200);
             steady(t, 1000, 12'000, 6079.75, 6080, 1000, 0);
             // 5654.5 is 7 % below 6080. The prints are sparse, seven over nine seconds, so the
             // judge has few of them to go by within one wait, and the book sent again each second
             // never moves.
             for (int i = 0; i < 7; ++i) t.push_back(T(1500 + 1500 * i, 5654.5 + 0.25 * (i % 2)));
             return merged(t);
         },
         [](const TapeRun& r) {
             expectNoneDropped(r);
             for (const Decision& d : r.taken())
                 EXPECT_LE(d.decidedMs - d.atMs, MarketJudge::kDecideMs + 250) << d.price;
             EXPECT_EQ(r.judge.state(), State::tradesOnly);
             for (const After& a : r.after) {
                 // Until the first print's wait is over, and one tick more, the old level may
                 // still be offered. After that both the offers and the last price must be at the
                 // new one.
                 if (a.msg.at < 1500 + MarketJudge::kDecideMs + 250) continue;
                 ASSERT_TRUE(a.buy && a.sell);
                 EXPECT_LT(*a.buy, 5700) << "at " << a.msg.at;
                 EXPECT_LT(a.last.value_or(0), 5700) << "at " << a.msg.at;
             }
         }},
        {"SpikeUnderADeadBookIsTakenAsItPrints", Kind::quotedFuture, 0.25,
         [] {
             // The quote channel died; the market runs up 30 points and back
             // within a second, in prints a few ticks apart.
             std::vector<Msg> t;
             steady(t, 0, 1000, 20999.75, 21000, 250, 200);
             for (int i = 1; i <= 10; ++i) t.push_back(T(1000 + 50 * i, 21000 + 3 * i));
             // Here `i` counts down while time runs forward: i = 9 is sent at 1550 and i = 0 at
             // 2000. Neighbouring prints are 3 points apart, though the peak of 21030 is more than
             // a width over the dead book.
             for (int i = 9; i >= 0; --i) t.push_back(T(2000 - 50 * i, 21000 + 3 * i));
             return merged(t);
         },
         [](const TapeRun& r) {
             expectNoneDropped(r);
             // Equal times mean that each print was taken on arrival. Had the judge measured from
             // the dead book alone, those beyond its width would have had to wait.
             for (const Decision& d : r.taken()) EXPECT_EQ(d.decidedMs, d.atMs) << d.price;
         }},
        {"StockPrintThreePercentOffIsDroppedWhenTheTradesComeBack", Kind::stock, 0.01,
         [] {
             std::vector<Msg> t;
             for (int i = 0; i < 20; ++i) t.push_back(T(200 * i, 200.0 + 0.01 * (i % 3)));
             t.push_back(T(2110, 206.0));
             return merged(t);
         },
         [](const TapeRun& r) {
             expectDroppedAll(r, 205, 207, 1);
             expectAllDecided(r);
             for (const After& a : r.after) {
                 if (!a.buy) continue;
                 // The highest good print is 200.02 and half a width is about 0.1, so a correct
                 // buy offer stays near 200.12. One that gave way to the print at 206 would be far
                 // above the bound.
                 EXPECT_LT(*a.buy, 200.2) << "at " << a.msg.at;
                 EXPECT_LT(a.last.value_or(0), 200.1) << "at " << a.msg.at;
             }
         }},
        {"StockLatePrintMovesNothing", Kind::stock, 0.01,
         [] {
             std::vector<Msg> t;
             for (int i = 0; i < 10; ++i) t.push_back(T(200 * i, 200.0));
             for (int i = 10; i < 20; ++i) t.push_back(T(200 * i, 203.0));
             t.push_back(T(4100, 200.0, 1500));
             return merged(t);
         },
         [](const TapeRun& r) {
             // Found by its stamp: the other prints are stamped at multiples of 200, so 1500
             // belongs to the late one alone.
             const auto late = std::find_if(r.decisions.begin(), r.decisions.end(),
                                            [](const Decision& d) { return d.atMs == 1500; });
             ASSERT_NE(late, r.decisions.end());
             EXPECT_EQ(late->kind, Decision::Kind::taken);
             EXPECT_TRUE(late->late);
             EXPECT_EQ(r.judge.last(), 203.0);
             // Half a width below 203 is about 202.9. An offer drawn down by the late print at 200
             // would be under 202.8.
             EXPECT_GT(*r.judge.offer(JudgeSide::sell), 202.8);
         }},
        // ---- what the old rule did right and must stay right
        {"OnePrintFivePercentEitherWay", Kind::quotedFuture, 0.25,
         [] {
             std::vector<Msg> t;
             steady(t, 0, 8000, 20999.75, 21000, 250, 100);
             t.push_back(T(2030, 22050));
             t.push_back(T(5030, 19950));
             return merged(t);
         },
         [](const TapeRun& r) {
             ASSERT_EQ(r.dropped().size(), 2u);
             // Good trades come every 100 ms, so the one at 2110 follows the first bad print by 80
             // ms. The drop must be credited to it, for the print 5 % up as for the one 5 % down.
             for (const Decision& d : r.dropped()) EXPECT_EQ(d.why, JudgeReason::cameBack);
             for (const After& a : r.after) EXPECT_EQ(a.buy.value_or(21000), 21000);
             expectAllDecided(r);
         }},
        {"BurstsAtOnePointTwoAndOnePointZeroFiveTimes", Kind::quotedFuture, 0.25,
         [] {
             std::vector<Msg> t;
             steady(t, 0, 8000, 5999.75, 6000, 250, 100);
             // The prints fall at 2005 to 2085 while the steady trades go on, one of them at 2010,
             // so the burst has good prints before, within and after it.
             for (int i = 0; i < 5; ++i) t.push_back(T(2005 + 20 * i, 7200));
             for (int i = 0; i < 5; ++i) t.push_back(T(5005 + 20 * i, 6300));
             return merged(t);
         },
         [](const TapeRun& r) {
             expectDroppedAll(r, 6200, 7300, 10);
             expectAllDecided(r);
         }},
        {"NoisyFeedIsAllTaken", Kind::quotedFuture, 0.25,
         [] {
             std::vector<Msg> t;
             Lcg rng{7};
             double mid = 21000;
             for (int i = 0; i < 2000; ++i) {
                 const double at = 10.0 * i;
                 if (i % 3 == 0) {
                     // The middle moves by at most a point between quotes, and the prints below
                     // lie within 3 points of it. All that noise is far smaller than the width of
                     // about 21, so none of it is a reason to drop anything.
                     mid = roundTo(mid + (rng.next() - 0.5) * 2, 0.25);
                     t.push_back(Q(at, mid - 0.25, mid + 0.25));
                 } else {
                     // Prints inside the book and sweeping a few ticks through.
                     t.push_back(T(at, roundTo(mid + (rng.next() - 0.5) * 6, 0.25)));
                 }
             }
             return merged(t);
         },
         [](const TapeRun& r) {
             expectNoneDropped(r);
             expectAllDecided(r);
             EXPECT_EQ(r.judge.state(), State::quoted);
         }},
        {"StockLimitMoveOfSevenPercentIsTaken", Kind::stock, 0.01,
         [] {
             std::vector<Msg> t;
             for (int i = 0; i < 10; ++i) t.push_back(T(200 * i, 200.0 + 0.01 * (i % 3)));
             for (int i = 0; i < 20; ++i) t.push_back(T(2000 + 200 * i, 214.0 + 0.01 * (i % 2)));
             return merged(t);
         },
         [](const TapeRun& r) {
             expectNoneDropped(r);
             expectAllDecided(r);
             for (const Decision& d : r.taken())
                 EXPECT_LE(d.decidedMs - d.atMs, MarketJudge::kDecideMs + 200) << d.price;
             EXPECT_EQ(r.judge.last(), 214.01);
             EXPECT_EQ(r.judge.state(), State::tradesOnly);
             // The trades are the market: half a sweep beyond the last, in cents.
             EXPECT_DOUBLE_EQ(*r.judge.offer(JudgeSide::sell), 213.91);
         }},
        {"StockReopeningFiftyPercentHigherAfterAHaltIsTakenOnceItsTradesGoOn", Kind::stock, 0.01,
         [] {
             std::vector<Msg> t;
             for (int i = 0; i < 10; ++i) t.push_back(T(200 * i, 200.0 + 0.01 * (i % 3)));
             // Five minutes halted, then the trades go on a second apart.
             for (int i = 0; i < 10; ++i)
                 t.push_back(T(301'800 + 1000 * i, 300.0 + 0.01 * (i % 3)));
             return merged(t);
         },
         [](const TapeRun& r) {
             expectNoneDropped(r);
             expectAllDecided(r);
             // The limit is measured from each print's own time. The slack of 1000 is the spacing
             // of the trades after the halt, as a print may have to wait for the next one to
             // settle it.
             for (const Decision& d : r.taken())
                 EXPECT_LE(d.decidedMs - d.atMs, MarketJudge::kDecideMs + 1000) << d.price;
             EXPECT_GT(*r.judge.last(), 299.9);
             EXPECT_EQ(r.judge.state(), State::tradesOnly);
         }},
        {"StockTenfoldBurstIsDroppedWhenTheTradesGoOnNearTheMarket", Kind::stock, 0.01,
         [] {
             std::vector<Msg> t;
             for (int i = 0; i < 10; ++i) t.push_back(T(200 * i, 200.0));
             for (int i = 0; i < 3; ++i) t.push_back(T(2000 + 100 * i, 2000.0));
             // Half a percent up: a move that waits too, and is the market.
             t.push_back(T(2300, 201.0));
             t = merged(t);
             // The advances run past the whole wait of the print at 2300, so that both it and the
             // burst are decided before expectAllDecided looks.
             for (double at = 2750; at <= 2300 + MarketJudge::kDecideMs + 500; at += 250)
                 t.push_back({Msg::Type::advance, at});
             return t;
         },
         [](const TapeRun& r) {
             expectDroppedAll(r, 1000, 3000, 3);
             expectAllDecided(r);
             EXPECT_EQ(r.judge.last(), 201.0);
             for (const After& a : r.after) {
                 if (a.buy) {
                     EXPECT_LT(*a.buy, 201.5) << "at " << a.msg.at;
                 }
             }
         }},
        {"StockTenfoldPrintThatNothingFollowsIsGivenUp", Kind::stock, 0.01,
         [] {
             std::vector<Msg> t;
             for (int i = 0; i < 10; ++i) t.push_back(T(200 * i, 200.0));
             t.push_back(T(2000, 2000.0));
             t = merged(t);
             // merged stops at 2250 here, and these ticks go on from 2500 until past kMaxWaitMs.
             // No trade and no quote follows the print, so only time can end its wait.
             for (double at = 2500; at <= 2000 + MarketJudge::kMaxWaitMs + 500; at += 250)
                 t.push_back({Msg::Type::advance, at});
             return t;
         },
         [](const TapeRun& r) {
             expectDroppedAll(r, 1000, 3000, 1);
             expectAllDecided(r);
             // The reason differs from the tooFar of the quoted tapes: with no book and no later
             // trade there is nothing to measure the print against, and it lapses.
             for (const Decision& d : r.dropped()) EXPECT_EQ(d.why, JudgeReason::expired);
             EXPECT_EQ(r.judge.last(), 200.0);
             for (const After& a : r.after) {
                 if (a.buy) {
                     EXPECT_LT(*a.buy, 200.5) << "at " << a.msg.at;
                 }
             }
         }},
        {"EightPercentGapAtAReopenIsTaken", Kind::unquoted, 0.25,
         [] {
             std::vector<Msg> t;
             for (int i = 0; i < 10; ++i) t.push_back(T(300 * i, 6000));
             // An hour's break, then the market opens 8 % higher.
             for (int i = 0; i < 20; ++i)
                 t.push_back(T(3'603'000 + 300 * i, 6480 + 0.25 * (i % 3)));
             // Returned without merged, so no ticks run through the hour's break or between the
             // trades. The gap to 6480 has to be settled by the trades alone, which is why the
             // limit in the check allows one more spacing of 300 ms.
             return t;
         },
         [](const TapeRun& r) {
             expectNoneDropped(r);
             expectAllDecided(r);
             for (const Decision& d : r.taken())
                 EXPECT_LE(d.decidedMs - d.atMs, MarketJudge::kDecideMs + 300) << d.price;
             EXPECT_GT(*r.judge.last(), 6470);
         }},
        {"QuietNightWithTheBookUnchangedForMinutes", Kind::quotedFuture, 0.25,
         [] {
             std::vector<Msg> t;
             steady(t, 0, 600'000, 20999.75, 21000, 5000, 30'000);
             return merged(t);
         },
         [](const TapeRun& r) {
             expectNoneDropped(r);
             expectAllDecided(r);
             EXPECT_EQ(r.judge.state(), State::quoted);
             EXPECT_EQ(r.judge.offer(JudgeSide::buy), 21000);
             for (const After& a : r.after)
                 if (a.msg.at > 0) {
                     // The quotes are 5 s apart and the trades 30 s. A book that is merely
                     // confirmed and not changed must not grow stale between them, nor give way to
                     // the trades.
                     EXPECT_EQ(a.state, State::quoted) << "at " << a.msg.at;
                 }
         }},
        {"ReopenAtSixWithTheTradeBeforeItsBook", Kind::quotedFuture, 0.25,
         [] {
             std::vector<Msg> t;
             steady(t, 0, 3000, 20999.75, 21000, 500, 300);
             const double open = 3'600'000;
             // Two trades, 150 points above the last book, arrive 300 and 180 ms before the first
             // new quote. They must be taken although the only book known at that moment is the
             // one from before the break.
             t.push_back(T(open, 21150));
             t.push_back(T(open + 120, 21150.25));
             steady(t, open + 300, open + 5000, 21150, 21150.25, 250, 200);
             return merged(t);
         },
         [](const TapeRun& r) {
             expectNoneDropped(r);
             expectAllDecided(r);
             EXPECT_EQ(r.judge.state(), State::quoted);
             EXPECT_EQ(r.judge.offer(JudgeSide::buy), 21150.25);
         }},
        // ---- the first print after the feed was lost
        {"ATenthOfTheMarketFirstAfterALossWaitsAndTheTradesDropIt", Kind::quotedFuture, 0.25,
         [] {
             std::vector<Msg> t;
             steady(t, 0, 3000, 5640.5, 5640.75, 250, 300);
             // The outage is sorted in by its `at`, after the last quote and trade of the steady
             // stretch, so that nothing live follows it until the print at 173'000.
             t.push_back({Msg::Type::outage, 3100});
             // Nearly three minutes without a message, then a print at a
             // tenth of the market before the market's own.
             t.push_back(T(173'000, 639));
             t.push_back(T(173'400, 5641));
             steady(t, 173'600, 178'000, 5640.75, 5641, 250, 300);
             return merged(t);
         },
         [](const TapeRun& r) {
             expectDroppedAll(r, 600, 700, 1);
             expectAllDecided(r);
             // Nothing is offered or valued at it meanwhile.
             for (const After& a : r.after) {
                 // There may be no offer at all while the feed is lost or the print at 639 waits;
                 // that is accepted. What is ruled out is an offer, or below a last price, taken
                 // from it.
                 if (a.sell) {
                     EXPECT_GT(*a.sell, 5000) << "at " << a.msg.at;
                 }
                 if (a.last) {
                     EXPECT_GT(*a.last, 5000) << "at " << a.msg.at;
                 }
             }
             EXPECT_EQ(r.judge.state(), State::quoted);
         }},
        {"SixPercentGapAcrossALossIsTakenAtOnce", Kind::unquoted, 0.25,
         [] {
             std::vector<Msg> t;
             for (int i = 0; i < 10; ++i) t.push_back(T(300 * i, 6000));
             t.push_back({Msg::Type::outage, 3100});
             for (int i = 0; i < 10; ++i) t.push_back(T(60'000 + 300 * i, 6360 + 0.25 * (i % 3)));
             return merged(t);
         },
         [](const TapeRun& r) {
             expectNoneDropped(r);
             expectAllDecided(r);
             // 6360 is 6 % above the last trade, and after an outage that is no reason to wait:
             // each print is decided at its own time. The print at about a ninth of the market, on
             // the tape above, does have to wait.
             for (const Decision& d : r.taken())
                 EXPECT_EQ(d.decidedMs, d.atMs) << d.price;
         }},
        {"AStockReopeningHalfAgainHigherAfterALossIsTakenOnceItTradesOn", Kind::stock, 0.01,
         [] {
             std::vector<Msg> t;
             for (int i = 0; i < 10; ++i) t.push_back(T(300 * i, 200));
             t.push_back({Msg::Type::outage, 3100});
             for (int i = 0; i < 20; ++i) t.push_back(T(60'000 + 250 * i, 300 + 0.01 * (i % 3)));
             return merged(t);
         },
         [](const TapeRun& r) {
             expectNoneDropped(r);
             expectAllDecided(r);
             EXPECT_GT(*r.judge.last(), 299);
             // Only the prints after the loss are held to the limit: 300 is half as much again as
             // the 200 before it, so they may wait, but no longer than kDecideMs and a little over
             // one spacing.
             for (const Decision& d : r.taken())
                 if (d.atMs >= 60'000) {
                     EXPECT_LE(d.decidedMs - d.atMs, MarketJudge::kDecideMs + 300) << d.price;
                 }
         }},
        {"StormOf1880TradesASecond", Kind::quotedFuture, 0.25,
         [] {
             std::vector<Msg> t;
             Lcg rng{11};
             double mid = 21000;
             for (int i = 0; i < 1000; ++i) {
                 // Subtracting 0.45 instead of a half gives an upward drift of 0.15 points a step
                 // on average, some 150 over the thousand quotes, so the storm also covers a
                 // moving market.
                 mid = roundTo(mid + (rng.next() - 0.45) * 3, 0.25);
                 t.push_back(Q(2.0 * i, mid - 0.25, mid + 0.25));
             }
             // The prints draw from their own source, so changing how they are priced leaves the
             // path of the book as it is.
             Lcg prints{5};
             // 3760 trades at 1.88 per millisecond fill the two seconds that the quotes span. The
             // 0.1 added to each time puts the first trade after the first quote, so there is a
             // book to price it from.
             for (int i = 0; i < 3760; ++i) {
                 t.push_back(T(i / 1.88 + 0.1, 0));  // priced at the book below
             }
             // The prices can be filled in only once the messages are in time order, because the
             // loop below carries the latest bid and ask forward from quote to trade.
             std::stable_sort(t.begin(), t.end(),
                              [](const Msg& x, const Msg& y) { return x.at < y.at; });
             double bid = 0, ask = 0;
             for (Msg& m : t) {
                 if (m.type == Msg::Type::quote) {
                     bid = m.a;
                     ask = m.b;
                 } else {
                     // About half the prints are at the bid, the others at the ask or up to three
                     // ticks above it, since floor(next * 4) runs from 0 to 3.
                     m.a = prints.next() < 0.5 ? bid : ask + 0.25 * std::floor(prints.next() * 4);
                 }
             }
             return merged(t);
         },
         [](const TapeRun& r) {
             EXPECT_EQ(r.liveTrades(), 3760u);
             expectNoneDropped(r);
             expectAllDecided(r);
         }},
    };
    return all;
}

// The parameter is an index into tapes() and not the tape itself, which holds functions that
// GoogleTest could not print usefully.
class MarketJudgeTapes : public ::testing::TestWithParam<std::size_t> {};

TEST_P(MarketJudgeTapes, DecidesTheMarket) {
    const Tape& tape = tapes()[GetParam()];
    TapeRun run;
    // Kind and tick are set before the first message, so that the whole tape is judged by the
    // rules and the width of its instrument.
    run.judge.setKind(tape.kind);
    run.judge.setTick(tape.tick);
    play(run, tape.make());
    tape.check(run);
}

// The range excludes its end, so every tape in the table is run and a new entry needs no
// registration.
INSTANTIATE_TEST_SUITE_P(Tapes, MarketJudgeTapes, ::testing::Range(std::size_t(0), tapes().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             return std::string(tapes()[info.param].name);
                         });

TEST(MarketJudge, OutageRefusesUntilALiveMessage) {
    MarketJudge judge;
    judge.setTick(0.25);
    std::vector<Decision> out;
    judge.quote({20999.75, 21000, 100}, 100, out);
    // 100 points over the ask with a width of 21. It has to be waiting when the outage comes, so
    // that the outage is what decides it.
    judge.trade({21100, 150}, 150, out);  // beyond the book: waits
    ASSERT_EQ(judge.state(), State::undecided);
    judge.outage(out);
    EXPECT_EQ(judge.state(), State::none);
    EXPECT_FALSE(judge.offer(JudgeSide::buy));
    EXPECT_FALSE(judge.mark(1));
    EXPECT_FALSE(judge.range());
    ASSERT_FALSE(out.empty());
    // The waiting print is not silently forgotten: the outage reports a decision for it, so a
    // caller that counts prints sees an end to each.
    EXPECT_EQ(out.back().why, JudgeReason::outage);
    EXPECT_TRUE(judge.pending().empty());
    // The relay's snapshot after reconnecting is no book.
    judge.quote({21050, 21050.25, 60'000, true}, 60'000, out);
    EXPECT_EQ(judge.state(), State::none);
    // The same prices as the snapshot 100 ms earlier. Only the missing snapshot flag differs, and
    // that alone opens the market again.
    judge.quote({21050, 21050.25, 60'100}, 60'100, out);
    EXPECT_EQ(judge.state(), State::quoted);
    EXPECT_EQ(judge.offer(JudgeSide::buy), 21050.25);
}

TEST(MarketJudge, OfferWhileUndecidedIsTheWorstPriceTheMarketMayBeAt) {
    MarketJudge judge;
    judge.setTick(0.25);
    std::vector<Decision> out;
    judge.quote({20990, 21000}, 0, out);
    judge.trade({20990}, 10, out);
    // Beyond the book's reach and more than a step from the last trade, but
    // a step from the book's ask: may be the market.
    judge.trade({21040}, 20, out);
    judge.trade({20370}, 30, out);  // a leap: no market the book leads to
    ASSERT_EQ(judge.state(), State::undecided);
    EXPECT_EQ(judge.pending().size(), 2u);
    // The buyer gets the worse of the ask, 21000, and the waiting 21040. The seller stays at the
    // bid of 20990, because the leap to 20370, though still pending, is left out of the range.
    EXPECT_EQ(judge.offer(JudgeSide::buy), 21040);
    EXPECT_EQ(judge.offer(JudgeSide::sell), 20990);
    EXPECT_EQ(judge.range(), (std::pair<double, double>{20990, 21040}));
    // The book stands for the valuation until the prints are decided.
    EXPECT_EQ(judge.mark(2), 20990);
    EXPECT_EQ(judge.last(), 20990);
}

TEST(MarketJudge, ResetForgetsTheContractButKeepsItsKindAndTick) {
    MarketJudge judge;
    judge.setKind(Kind::stock);
    judge.setTick(0.01);
    std::vector<Decision> out;
    judge.trade({200}, 0, out);
    judge.reset();
    EXPECT_EQ(judge.state(), State::none);
    EXPECT_FALSE(judge.last());
    EXPECT_EQ(judge.kind(), Kind::stock);
    EXPECT_EQ(judge.tick(), 0.01);
    // A quarter of the earlier price, yet it becomes the last price at once: after a reset there
    // is no 200 left to measure it against.
    judge.trade({50}, 10, out);
    EXPECT_EQ(judge.last(), 50);
}

TEST(MarketJudge, SteadyStateAllocatesNothing) {
    MarketJudge judge;
    judge.setTick(0.25);
    std::vector<Decision> out;
    out.reserve(16);
    // clear() keeps the vector's capacity, so this pointer changes only if some round appends more
    // than the 16 decisions reserved.
    const auto* data = out.data();
    for (int i = 0; i < 10'000; ++i) {
        out.clear();
        const double p = 21000 + 0.25 * (i % 7);
        judge.quote({p - 0.25, p}, i, out);
        judge.trade({p}, i + 0.5, out);
    }
    EXPECT_EQ(out.data(), data);
    EXPECT_EQ(judge.state(), State::quoted);
}

TEST(MarketJudges, InternsEachContractOnce) {
    MarketJudges judges;
    const auto nq = judges.intern("NQH7");
    const auto es = judges.intern("ESH7");
    EXPECT_NE(nq, es);
    EXPECT_EQ(judges.intern("NQH7"), nq);
    EXPECT_EQ(judges.find("ESH7"), es);
    EXPECT_FALSE(judges.find("VXH7"));
    EXPECT_EQ(judges.name(es), "ESH7");
    // This reference is held while a hundred more contracts are added, so the judges must stay
    // where they are in memory: callers may keep a reference for as long as the collection lives.
    MarketJudge& first = judges[nq];
    first.setTick(0.25);
    for (int i = 0; i < 100; ++i) judges.intern(std::string("C").append(std::to_string(i)));
    // Judges do not move as contracts are added.
    EXPECT_EQ(&judges[nq], &first);
    EXPECT_EQ(judges[nq].tick(), 0.25);
    // The two futures and the hundred others. Interning the first name again and looking up an
    // unknown one have added nothing.
    EXPECT_EQ(judges.size(), 102u);
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora
