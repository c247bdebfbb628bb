#pragma once

// Decides, print by print, what the market of one contract is: which trades
// happened, which quote is the book, and what an order would fill at now.
//
// A feed lies in several ways at once: a trade prints at -3 % while the book
// stands, a quote channel stops or lags while the trades run, a relay re-sends
// a book the market left, one stream's stamps run seconds ahead of the
// other's. Neither stream is trusted alone. A print is judged against the
// quotes around it in time (a quote lags the trades by up to kDecideMs), and
// prints that leave the quote are decided by how long they stay away, never by
// how many there are or how close together they come:
//
//   quote  |--q0-----------q0------------q0------------ (unchanged: no witness
//   trades |    p1  p2           p3 ... p9     p10          against p1..p9)
//          |    <------ kDecideMs ------>
//          p1..p9 stayed away for kDecideMs with no changed quote against
//          them: the market; q0 is stale. p10 back at q0 would have made
//          them outliers instead.
//
// The market moves in steps and a bad print leaps: a print within two
// sweep widths of the newest decided trade is taken at once (a spike or a
// fast move under a dead book), and a book it is beyond the reach of is
// stale. A book that prints leave and that does not follow within kDecideMs
// is stale too, and so is one that arrives more than kDecideMs after its
// time; the trades are then the market, half a sweep either side of the
// newest.
//
// Plain values in, decisions out: no Qt, no clock of its own (the caller
// passes its monotonic arrival time), no allocation per message once warm.

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace velmora {

// One quote as it came off the feed.
struct JudgeQuote {
    double bid = 0;
    double ask = 0;
    // The feed's stamp (ms, its own clock); 0 when the message has none.
    double stampMs = 0;
    // The relay's snapshot after a (re)connect: history, not the market now.
    bool snapshot = false;
};

// One trade as it came off the feed.
struct JudgeTrade {
    double price = 0;
    double stampMs = 0;
    bool snapshot = false;
};

// Why a message was decided as it was; text() names it for a log line.
enum class JudgeReason : std::uint8_t {
    // Taken.
    firstPrint,   // nothing yet to judge it against
    bracketed,    // a quote of its window brackets it
    quoteCame,    // a quote came to it within kDecideMs
    step,         // without a quote standing: a plausible step from the last trade
    persisted,    // stayed away from the quote for kDecideMs: the quote is stale
    backAtQuote,  // trades came back to a quote they had left: it stands again
    late,         // older than the market it came into: drawn, moves nothing
    // Dropped.
    cameBack,      // a later print came back to the market it left
    overtaken,     // the newest print stood neither with it nor where it left
    contradicted,  // a changed quote stood elsewhere throughout its window
    tooFar,        // beyond kFarRatio of the quote: never taken by time alone
    expired,       // no evidence either way within kMaxWaitMs
    overflow,      // more undecided prints than kMaxPending: the oldest go
    outage,        // the feed was lost while it waited
    crossed,       // a quote with its bid above its ask: no witness
    stampAhead,    // a quote stamped far ahead of its own stream
    invalid,       // a price that is not a finite number above 0
    // History.
    snapshot,  // the relay's snapshot: drawn, trades nothing
};

const char* text(JudgeReason reason);

struct JudgeDecision {
    enum class Kind : std::uint8_t { taken, dropped, history };
    enum class Of : std::uint8_t { trade, quote };
    Kind kind = Kind::taken;
    JudgeReason why = JudgeReason::bracketed;
    Of of = Of::trade;
    // The trade's price, or the quote's middle.
    double price = 0;
    // The message's judge time: its stamp mapped onto the arrival clock.
    double atMs = 0;
    // The judge time at which it was decided.
    double decidedMs = 0;
    // Taken, but older than the standing quote: may be drawn, moves no
    // offer, mark or last().
    bool late = false;
    // A trade stamped far ahead of its stream, judged at its arrival instead.
    bool restamped = false;
};

enum class JudgeSide : std::uint8_t { buy, sell };

class MarketJudge {
public:
    // Which witnesses a contract's feed offers besides its prints.
    enum class Kind : std::uint8_t {
        quotedFuture,  // a future whose quotes are fed
        unquoted,      // a future without a quote channel (the paired future)
        stock,         // a stock: no quotes, and larger steps
    };
    enum class State : std::uint8_t {
        none,        // no live data (start, outage): the only refusal
        quoted,      // a live quote stands and no print waits
        undecided,   // prints wait for their decision
        tradesOnly,  // no quote stands; the trades are the market
    };

    struct Book {
        double bid = 0;
        double ask = 0;
        double atMs = 0;  // judge time
        bool operator==(const Book&) const = default;
    };
    struct Pending {
        double price = 0;
        double atMs = 0;  // judge time
        double arrivalMs = 0;
        bool late = false;
        bool operator==(const Pending&) const = default;
    };

    // Quotes lag the trades by up to this long; prints that leave the quote
    // are decided within it.
    static constexpr double kDecideMs = 2'000;
    // How far the quote and trade streams' clocks may disagree once their
    // offsets are learned (each message's own delivery varies by this much).
    static constexpr double kJitterMs = 50;
    // A print this many sweep widths from the newest decided trade is a step
    // of the market, taken at once; one farther from it (and beyond the
    // book's reach) is a leap and waits.
    static constexpr double kNearWidths = 2;
    // With no quote standing, an order fills this part of a sweep width
    // beyond the last trade, on the trader's bad side.
    static constexpr double kTradesOnlyReach = 0.5;
    // A feed read up to this much behind its stamps (jitter, a busy moment)
    // is judged at this clock's pace; one read later, at its own: between
    // messages the judge's tick then gives the rest of a late print's window
    // (its quote, the trades back) this long less than kDecideMs to come.
    static constexpr double kReadLateMs = 500;
    // A quote arriving this long after its time is no book to fill at.
    static constexpr double kLateQuoteMs = kDecideMs;
    // A print is contradicted by this many changed books standing elsewhere
    // within its window.
    static constexpr std::uint8_t kContradictions = 2;
    // Beyond this ratio from the quote, prints are never taken by time alone.
    static constexpr double kFarRatio = 0.10;
    // A stream's clock offset is its least-delayed message over this long.
    static constexpr double kOffsetWindowMs = 30'000;
    // A stamp more than this far ahead of what its stream's offset says is
    // not the market's time.
    static constexpr double kAheadMs = 3'000;
    // ...unless every message of the stream says so this long: its clock
    // moved, and it is learned again.
    static constexpr double kMovedClockMs = 10'000;
    // An undecided print with no evidence either way is given up after this.
    static constexpr double kMaxWaitMs = 30'000;
    static constexpr std::size_t kMaxPending = 256;
    static constexpr std::size_t kQuoteRing = 128;
    static constexpr std::size_t kTakenRing = 256;

    // The largest move (a ratio, either way) that prints `gapMs` apart make
    // in a real market: a future 0.5 % between prints growing with the
    // square root of the time; a stock 5 %.
    static double stepLimit(Kind kind, double gapMs);

    MarketJudge();

    // The contract's price increment; 0 when unknown.
    void setTick(double tick);
    void setKind(Kind kind);
    Kind kind() const { return kind_; }
    double tick() const { return tick_; }

    // `arrivalMs`: the caller's monotonic clock at arrival. Decisions are
    // appended to `out`.
    void quote(const JudgeQuote& q, double arrivalMs, std::vector<JudgeDecision>& out);
    void trade(const JudgeTrade& t, double arrivalMs, std::vector<JudgeDecision>& out);
    // Time passes without a message (about every 250 ms).
    void advance(double arrivalMs, std::vector<JudgeDecision>& out);
    // The feed was lost: nothing trades until a live message. The undecided
    // prints are given up (into `out` when given); where the market stood is
    // kept only to weigh the first print after the loss.
    void outage();
    void outage(std::vector<JudgeDecision>& out);
    // A new contract: everything is forgotten (tick and kind stay).
    void reset();

    // The standing live quote (not stale, not a snapshot, not crossed).
    std::optional<Book> quote() const;
    // The newest decided trade (not a late one, not a snapshot).
    std::optional<double> last() const;
    // Undecided prints, oldest first.
    std::span<const Pending> pending() const { return pending_; }
    State state() const;
    // What a market order (or FLAT) of `side` fills at now; empty only in
    // state none.
    std::optional<double> offer(JudgeSide side) const;
    // What a position of `qty` (signed) is valued at: what closing it would
    // get from the decided market.
    std::optional<double> mark(int qty) const;
    // The prices the market may be at now.
    std::optional<std::pair<double, double>> range() const;
    // The sweep width at the current price.
    double width() const;
    double widthAt(double price) const;

private:
    struct StoredQuote {
        double bid = 0;
        double ask = 0;
        double atMs = 0;
    };
    struct StoredTrade {
        double price = 0;
        double atMs = 0;
    };
    struct Wait {
        // The quote standing when the print came (its anchor), if any.
        double anchorBid = 0;
        double anchorAsk = 0;
        bool anchored = false;
        // Changed books that stood elsewhere within its window.
        std::uint8_t against = 0;
        bool contradicted() const { return against >= kContradictions; }
        double reference = 0;  // the price it was judged against
        bool restamped = false;
        bool decided = false;  // compacted away after the pass that decided it
    };
    // A stream's learned offset (arrival minus stamp of its least-delayed
    // message), as the minimum over a few time buckets.
    struct Clock {
        static constexpr std::size_t kBuckets = 6;
        static constexpr double kBucketMs = kOffsetWindowMs / kBuckets;
        // Fewer messages than this in the window show no new offset.
        static constexpr int kMessages = 4;
        std::array<double, kBuckets> mins{};
        std::array<int, kBuckets> counts{};
        std::int64_t bucket = 0;
        // The learned offset; kept while the window holds no message.
        double min = std::numeric_limits<double>::infinity();
        bool seeded = false;
        // The messages stamped far ahead since the last one that was not,
        // while they agree with one another.
        struct Run {
            double offset = std::numeric_limits<double>::infinity();
            double fromMs = 0;
            int count = 0;
        } aheadRun;
        // Forgets the buckets older than the window at `arrivalMs`.
        void roll(double arrivalMs);
        void note(double offset);
        // A message far ahead of the learned offset: whether the stream's
        // messages have all been so, by as much, for kMovedClockMs; the
        // offset is then theirs.
        bool moved(double offset, double arrivalMs);
        static std::size_t slot(std::int64_t k) {
            const auto n = static_cast<std::int64_t>(kBuckets);
            return static_cast<std::size_t>(((k % n) + n) % n);
        }
        void reset() { *this = Clock{}; }
    };

    double judgeTime(Clock& clock, double stampMs, double arrivalMs, bool& ahead);
    bool brackets(double price, double bid, double ask) const;
    bool windowBrackets(double price, double atMs) const;
    // Decides the waiting print i (compacted away by compact()).
    void decide(std::size_t i, JudgeDecision::Kind kind, JudgeReason why,
                std::vector<JudgeDecision>& out);
    void take(std::size_t i, JudgeReason why, std::vector<JudgeDecision>& out);
    void drop(std::size_t i, JudgeReason why, std::vector<JudgeDecision>& out);
    void compact();
    void takeNow(double price, double atMs, bool late, bool restamped, JudgeReason why,
                 std::vector<JudgeDecision>& out);
    void addPending(double price, double atMs, double arrivalMs, bool late, bool restamped,
                    double reference, std::vector<JudgeDecision>& out);
    // Decides the prints whose window ended by `untilMs` (judge time).
    void settle(std::vector<JudgeDecision>& out, double untilMs);
    // A message of the market's time `atMs` arrived at `arrivalMs`.
    void heard(double atMs, double arrivalMs);
    void drift(double price, double atMs);
    void comeBack(double price, double atMs, double reach, std::vector<JudgeDecision>& out);
    void persistence(double price, double atMs, std::vector<JudgeDecision>& out);
    void noteTaken(double price, double atMs);
    std::optional<double> reference() const;
    void extremes(double& lo, double& hi) const;

    Kind kind_ = Kind::quotedFuture;
    double tick_ = 0;
    double nowMs_ = 0;
    bool live_ = false;

    Clock quoteClock_;
    Clock tradeClock_;

    // Recent live quotes, newest at head_ - 1.
    std::array<StoredQuote, kQuoteRing> ring_{};
    std::size_t head_ = 0;
    std::size_t count_ = 0;

    std::optional<StoredQuote> standing_;
    // The trades left the standing quote: it is no witness until it changes
    // or they come back to it.
    bool stale_ = false;
    // The judge time of the first print outside the standing book since the
    // last one inside it.
    std::optional<double> awayFromMs_;
    // The judge time of the first print back at a stale book since the last
    // one off it.
    std::optional<double> backFromMs_;

    // Recent decided trades (not late), newest at takenHead_ - 1.
    std::array<StoredTrade, kTakenRing> taken_{};
    std::size_t takenHead_ = 0;
    std::size_t takenCount_ = 0;

    // The newest live print, decided or not.
    double newest_ = 0;
    double newestMs_ = 0;

    // The message furthest on in the market's time, and when it arrived:
    // between messages the tick reckons the feed's time on from it. A feed
    // read seconds late (a relay lagging, a burst after a stall) has the
    // witnesses of its prints still on the way, and they come at its pace.
    struct Heard {
        double atMs = 0;  // judge time
        double arrivalMs = 0;
    };
    std::optional<Heard> heard_;

    std::optional<double> last_;
    double lastMs_ = 0;
    // Where the market stood when the feed was last lost. Nothing from
    // before is the market after it, but a first print a leap away from it
    // is no more the market than a leap from a standing one.
    std::optional<double> beforeLoss_;

    std::vector<Pending> pending_;
    std::vector<Wait> waits_;
};

}  // namespace velmora
