#include "sim/MarketJudge.h"

#include "sim/QuoteAgreement.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>

namespace velmora {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

bool positiveFinite(double v) {
    return std::isfinite(v) && v > 0;
}

// Whether two prices lie within `ratio` of each other, either way.
bool within(double price, double reference, double ratio) {
    if (!positiveFinite(price) || !positiveFinite(reference)) return false;
    const double r = price / reference;
    return r <= 1 + ratio && r * (1 + ratio) >= 1;
}

}  // namespace

const char* text(JudgeReason reason) {
    switch (reason) {
        case JudgeReason::firstPrint:
            return "first print";
        case JudgeReason::bracketed:
            return "at the quote";
        case JudgeReason::quoteCame:
            return "the quote came to it";
        case JudgeReason::step:
            return "a plausible step from the last trade";
        case JudgeReason::persisted:
            return "stayed away from the quote: the quote is stale";
        case JudgeReason::backAtQuote:
            return "trades came back to the quote";
        case JudgeReason::late:
            return "older than the market it came into: drawn, moves nothing";
        case JudgeReason::cameBack:
            return "the prints came back";
        case JudgeReason::overtaken:
            return "the newest print stood elsewhere";
        case JudgeReason::contradicted:
            return "a changed quote stood elsewhere";
        case JudgeReason::tooFar:
            return "too far from the quote to be taken by time";
        case JudgeReason::expired:
            return "no evidence within the wait";
        case JudgeReason::overflow:
            return "too many undecided prints";
        case JudgeReason::outage:
            return "the feed was lost";
        case JudgeReason::crossed:
            return "crossed quote";
        case JudgeReason::stampAhead:
            return "stamped far ahead of its stream";
        case JudgeReason::invalid:
            return "not a price";
        case JudgeReason::snapshot:
            return "snapshot";
    }
    return "?";
}

double MarketJudge::stepLimit(Kind kind, double gapMs) {
    return QuoteAgreement::stepLimit(kind == Kind::stock, gapMs);
}

MarketJudge::MarketJudge() {
    pending_.reserve(kMaxPending + 1);
    waits_.reserve(kMaxPending + 1);
}

void MarketJudge::setTick(double tick) {
    tick_ = positiveFinite(tick) ? tick : 0;
}

void MarketJudge::setKind(Kind kind) {
    kind_ = kind;
}

// ---- clocks

void MarketJudge::Clock::roll(double arrivalMs) {
    const auto b = static_cast<std::int64_t>(std::floor(arrivalMs / kBucketMs));
    if (!seeded || b >= bucket + std::int64_t(kBuckets)) {
        mins.fill(kInf);
        counts.fill(0);
        bucket = b;
        seeded = true;
    } else {
        // An arrival before the current bucket (a caller's clock that stepped
        // back) counts in the newest one.
        for (std::int64_t k = bucket + 1; k <= b; ++k) {
            mins[slot(k)] = kInf;
            counts[slot(k)] = 0;
        }
        bucket = std::max(bucket, b);
    }
    // A quiet spell moves no clock: while the window holds too few messages
    // to show the stream's least delay (none over a quiet night, one late
    // print), the learned offset is carried into it. So a stamp an hour
    // ahead after a quiet night is still an hour ahead, a quote lagging
    // after one is still known to lag, and a print 28 s late is still late.
    int seen = 0;
    for (const int c : counts) seen += c;
    const double m = *std::min_element(mins.begin(), mins.end());
    if (std::isfinite(m) && (m <= min || seen >= kMessages))
        min = m;
    else
        mins[slot(bucket)] = std::min(mins[slot(bucket)], min);
}

void MarketJudge::Clock::note(double offset) {
    double& own = mins[slot(bucket)];
    own = std::min(own, offset);
    ++counts[slot(bucket)];
    min = std::min(min, offset);
}

bool MarketJudge::Clock::moved(double offset, double arrivalMs) {
    Run& run = aheadRun;
    if (run.count == 0 || std::abs(offset - run.offset) > kAheadMs) run = {offset, arrivalMs, 0};
    run.offset = std::min(run.offset, offset);
    ++run.count;
    if (run.count < kMessages || arrivalMs - run.fromMs < kMovedClockMs) return false;
    // A feed's clock stepped (a server corrected, a relay failed over): were
    // these dropped for ever, a live stream would be a dead one.
    mins.fill(kInf);
    counts.fill(0);
    mins[slot(bucket)] = run.offset;
    counts[slot(bucket)] = run.count;
    min = run.offset;
    run = {};
    return true;
}

double MarketJudge::judgeTime(Clock& clock, double stampMs, double arrivalMs, bool& ahead) {
    ahead = false;
    if (!positiveFinite(stampMs)) return arrivalMs;
    const double offset = arrivalMs - stampMs;
    // Judged against its own stream only: a stream whose stamps run steadily
    // ahead of the other's is learned, one message far ahead of its own
    // stream is not the market's time.
    clock.roll(arrivalMs);
    if (std::isfinite(clock.min) && offset < clock.min - kAheadMs) {
        if (!clock.moved(offset, arrivalMs)) {
            ahead = true;
            return arrivalMs;
        }
    } else {
        // A message on the learned clock: the ones ahead of it were stamped
        // wrong, not by a clock that moved.
        clock.aheadRun = {};
    }
    clock.note(offset);
    return std::min(arrivalMs, stampMs + clock.min);
}

// ---- witnesses

double MarketJudge::widthAt(double price) const {
    return QuoteAgreement::throughWidth(price, tick_);
}

bool MarketJudge::brackets(double price, double bid, double ask) const {
    const double w = widthAt(ask);
    return price >= bid - w && price <= ask + w;
}

bool MarketJudge::windowBrackets(double price, double atMs) const {
    for (std::size_t k = 0; k < count_; ++k) {
        const StoredQuote& q = ring_[(head_ + kQuoteRing - 1 - k) % kQuoteRing];
        // Quotes come in about the order of their times; one this far back
        // has none of the print's window after it.
        if (q.atMs < atMs - 2 * kDecideMs) break;
        if (std::abs(q.atMs - atMs) <= kDecideMs && brackets(price, q.bid, q.ask)) return true;
    }
    return false;
}

std::optional<double> MarketJudge::reference() const {
    if (standing_ && !stale_) return (standing_->bid + standing_->ask) / 2;
    return last_;
}

// ---- decisions

void MarketJudge::noteTaken(double price, double atMs) {
    if (!last_ || atMs >= lastMs_) {
        last_ = price;
        lastMs_ = atMs;
    }
    taken_[takenHead_] = {price, atMs};
    takenHead_ = (takenHead_ + 1) % kTakenRing;
    takenCount_ = std::min(takenCount_ + 1, kTakenRing);
}

void MarketJudge::takeNow(double price, double atMs, bool late, bool restamped, JudgeReason why,
                          std::vector<JudgeDecision>& out) {
    out.push_back({JudgeDecision::Kind::taken, why, JudgeDecision::Of::trade, price, atMs, nowMs_,
                   late, restamped});
    if (!late) noteTaken(price, atMs);
}

void MarketJudge::decide(std::size_t i, JudgeDecision::Kind kind, JudgeReason why,
                         std::vector<JudgeDecision>& out) {
    const Pending& p = pending_[i];
    Wait& w = waits_[i];
    assert(!w.decided);
    w.decided = true;
    out.push_back(
        {kind, why, JudgeDecision::Of::trade, p.price, p.atMs, nowMs_, p.late, w.restamped});
    if (kind == JudgeDecision::Kind::taken && !p.late) noteTaken(p.price, p.atMs);
}

void MarketJudge::take(std::size_t i, JudgeReason why, std::vector<JudgeDecision>& out) {
    decide(i, JudgeDecision::Kind::taken, why, out);
}

void MarketJudge::drop(std::size_t i, JudgeReason why, std::vector<JudgeDecision>& out) {
    decide(i, JudgeDecision::Kind::dropped, why, out);
}

void MarketJudge::compact() {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < pending_.size(); ++i) {
        if (waits_[i].decided) continue;
        if (kept != i) {
            pending_[kept] = pending_[i];
            waits_[kept] = waits_[i];
        }
        ++kept;
    }
    pending_.resize(kept);
    waits_.resize(kept);
}

void MarketJudge::addPending(double price, double atMs, double arrivalMs, bool late, bool restamped,
                             double reference, std::vector<JudgeDecision>& out) {
    if (pending_.size() >= kMaxPending) {
        drop(0, JudgeReason::overflow, out);
        compact();
    }
    Wait w;
    w.reference = reference;
    w.restamped = restamped;
    if (standing_ && !stale_) {
        w.anchored = true;
        w.anchorBid = standing_->bid;
        w.anchorAsk = standing_->ask;
    }
    pending_.push_back({price, atMs, arrivalMs, late});
    waits_.push_back(w);
}

void MarketJudge::settle(std::vector<JudgeDecision>& out, double untilMs) {
    bool any = false;
    bool tookAway = false;
    const bool quoteStands = standing_ && !stale_;
    const double mid = quoteStands ? (standing_->bid + standing_->ask) / 2 : 0;
    for (std::size_t i = 0; i < pending_.size(); ++i) {
        const Pending& p = pending_[i];
        const Wait& w = waits_[i];
        if (w.decided || untilMs - p.atMs < kDecideMs) continue;
        any = true;
        // It stayed away for kDecideMs and no later print came back (that
        // would have dropped it): the market, unless a changed quote stood
        // against it or it lies farther than time alone takes.
        if (w.contradicted()) {
            drop(i, JudgeReason::contradicted, out);
        } else if (newestMs_ > p.atMs && !p.late &&
                   std::abs(newest_ - p.price) > kNearWidths * widthAt(p.price) &&
                   (newest_ - w.reference) * (p.price - w.reference) < 0) {
            // The newest print stands neither with it nor at the market it
            // left but beyond that market the other way: one of the two
            // leaps is bad, and the newer is the one the market goes on from.
            drop(i, JudgeReason::overtaken, out);
        } else if (!quoteStands && !within(p.price, w.reference, kFarRatio)) {
            // No book to weigh it against: a leap this far (a halted stock
            // reopening, or a bad print) is taken only once the trades go on
            // at it kDecideMs later (persistence), and given up when they go
            // on elsewhere or nothing comes.
            if (untilMs - p.atMs >= kMaxWaitMs) drop(i, JudgeReason::expired, out);
        } else if (!within(p.price, quoteStands ? mid : w.reference, kFarRatio)) {
            drop(i, JudgeReason::tooFar, out);
        } else {
            take(i, JudgeReason::persisted, out);
            tookAway = tookAway || !p.late;
            // The market printed here after the leaps still waiting before
            // it: they were not the market.
            for (std::size_t k = 0; k < i; ++k) {
                const Pending& q = pending_[k];
                if (!waits_[k].decided && q.atMs <= p.atMs &&
                    !within(q.price, p.price, stepLimit(kind_, p.atMs - q.atMs)))
                    drop(k, JudgeReason::cameBack, out);
            }
        }
    }
    // A book a print left and that did not follow within kDecideMs is one the
    // market left, whatever printed at it since.
    if (quoteStands && awayFromMs_ && untilMs - *awayFromMs_ >= kDecideMs) {
        tookAway = true;
        awayFromMs_.reset();
    }
    if (tookAway && quoteStands) stale_ = true;
    if (any) compact();
}

void MarketJudge::drift(double price, double atMs) {
    // Prints through the book are a sweep the book follows at once; prints
    // off a book that does not move for kDecideMs show a book the market has
    // left (a relay re-sending it, a channel that stopped), however near
    // they are and whatever prints at it meanwhile.
    if (price >= standing_->bid && price <= standing_->ask) return;
    if (!awayFromMs_) {
        awayFromMs_ = atMs;
    } else if (atMs - *awayFromMs_ >= kDecideMs) {
        stale_ = true;
        awayFromMs_.reset();
    }
}

void MarketJudge::comeBack(double price, double atMs, double reach,
                           std::vector<JudgeDecision>& out) {
    // The market printed here after them: what waited farther away than the
    // market reaches in the time between was not the market. Prints near
    // this one may be a move on its way and keep waiting.
    for (std::size_t i = 0; i < pending_.size(); ++i) {
        const Pending& p = pending_[i];
        if (waits_[i].decided || p.atMs > atMs) continue;
        const double far = reach > 0 ? reach : price * stepLimit(kind_, atMs - p.atMs);
        if (std::abs(p.price - price) > far) drop(i, JudgeReason::cameBack, out);
    }
}

void MarketJudge::persistence(double price, double atMs, std::vector<JudgeDecision>& out) {
    const bool quoteStands = standing_ && !stale_;
    const double mid = quoteStands ? (standing_->bid + standing_->ask) / 2 : 0;
    // The oldest undecided print that this one has stayed with for
    // kDecideMs: they are the market, whatever the quote still says.
    bool trigger = false;
    for (std::size_t i = 0; i + 1 < pending_.size(); ++i) {
        const Pending& p = pending_[i];
        const Wait& w = waits_[i];
        if (w.decided || p.late || w.contradicted() || atMs - p.atMs < kDecideMs) continue;
        if (!within(price, p.price, stepLimit(kind_, atMs - p.atMs))) continue;
        if (quoteStands && !within(p.price, mid, kFarRatio)) {
            drop(i, JudgeReason::tooFar, out);
            continue;
        }
        trigger = true;
        break;
    }
    if (!trigger) return;
    bool taken = false;
    for (std::size_t i = 0; i < pending_.size(); ++i) {
        const Pending& p = pending_[i];
        const Wait& w = waits_[i];
        if (w.decided || w.contradicted()) continue;
        if (quoteStands && !within(p.price, mid, kFarRatio)) {
            drop(i, JudgeReason::tooFar, out);
        } else if (within(p.price, price, stepLimit(kind_, std::abs(atMs - p.atMs)))) {
            take(i, JudgeReason::persisted, out);
            taken = true;
        } else {
            drop(i, JudgeReason::cameBack, out);
        }
    }
    if (taken && quoteStands) {
        stale_ = true;
    }
}

// ---- messages

void MarketJudge::quote(const JudgeQuote& q, double arrivalMs, std::vector<JudgeDecision>& out) {
    nowMs_ = std::max(nowMs_, arrivalMs);
    const double mid = (q.bid + q.ask) / 2;
    const auto refuse = [&](JudgeDecision::Kind kind, JudgeReason why, double atMs) {
        out.push_back({kind, why, JudgeDecision::Of::quote, mid, atMs, nowMs_, false, false});
    };
    if (!positiveFinite(q.bid) || !positiveFinite(q.ask)) {
        refuse(JudgeDecision::Kind::dropped, JudgeReason::invalid, arrivalMs);
        return;
    }
    if (q.snapshot) {
        // The relay's newest book, however old: drawn, but no book.
        refuse(JudgeDecision::Kind::history, JudgeReason::snapshot,
               positiveFinite(q.stampMs) ? q.stampMs : arrivalMs);
        return;
    }
    if (q.bid > q.ask) {
        refuse(JudgeDecision::Kind::dropped, JudgeReason::crossed, arrivalMs);
        return;
    }
    bool ahead = false;
    const double atMs = judgeTime(quoteClock_, q.stampMs, arrivalMs, ahead);
    if (ahead) {
        refuse(JudgeDecision::Kind::dropped, JudgeReason::stampAhead, arrivalMs);
        return;
    }
    // What was due by this quote's time is decided first, as the market
    // would have by then. By its time, not its arrival: read late (the
    // relay lagging, a burst after a stall), it still witnesses the prints
    // of its own window, which arrival order would already have decided.
    // Messages that say nothing of the market's time (refused above) decide
    // nothing; the caller's clock does, between messages.
    settle(out, atMs);
    heard(atMs, arrivalMs);
    live_ = true;
    const bool changed = !standing_ || standing_->bid != q.bid || standing_->ask != q.ask;
    // A re-sent book says nothing new: it witnesses the market as of when it
    // was first seen, not as of its new stamp, so a book re-sent long after
    // the market left it brackets no print of now.
    const double seenMs = changed ? atMs : standing_->atMs;
    ring_[head_] = {q.bid, q.ask, seenMs};
    head_ = (head_ + 1) % kQuoteRing;
    count_ = std::min(count_ + 1, kQuoteRing);

    if (changed && (!standing_ || atMs >= standing_->atMs)) {
        standing_ = StoredQuote{q.bid, q.ask, atMs};
        // A book that arrives more than kDecideMs after its time shows a
        // market an order can no longer meet: it witnesses the prints of its
        // time, and the trades are the market until one comes back to it.
        stale_ = arrivalMs - atMs > kLateQuoteMs && last_.has_value();
        awayFromMs_.reset();
        backFromMs_.reset();
    }
    // A re-sent book says nothing new: it keeps its time (prints since it are
    // not late) and a book the trades left stays stale.

    bool any = false;
    for (std::size_t i = 0; i < pending_.size(); ++i) {
        const Pending& p = pending_[i];
        Wait& w = waits_[i];
        if (std::abs(seenMs - p.atMs) <= kDecideMs && brackets(p.price, q.bid, q.ask)) {
            take(i, JudgeReason::quoteCame, out);
            any = true;
        } else if (changed && atMs >= p.atMs && atMs - p.atMs <= kDecideMs) {
            // A book that moved towards the print by more than a sweep is
            // lagging the market, not contradicting it.
            const double reach = widthAt(p.price);
            const bool towards =
                w.anchored &&
                (p.price > w.anchorAsk ? q.ask - w.anchorAsk > reach : w.anchorBid - q.bid > reach);
            // One changed book may be a relay re-sending an old one after a
            // lagging channel's last; a live book keeps changing.
            if (!towards && w.against < kContradictions) ++w.against;
        }
    }
    if (any) compact();
}

void MarketJudge::trade(const JudgeTrade& t, double arrivalMs, std::vector<JudgeDecision>& out) {
    nowMs_ = std::max(nowMs_, arrivalMs);
    if (!positiveFinite(t.price)) {
        out.push_back({JudgeDecision::Kind::dropped, JudgeReason::invalid, JudgeDecision::Of::trade,
                       t.price, arrivalMs, nowMs_, false, false});
        return;
    }
    if (t.snapshot) {
        out.push_back({JudgeDecision::Kind::history, JudgeReason::snapshot,
                       JudgeDecision::Of::trade, t.price,
                       positiveFinite(t.stampMs) ? t.stampMs : arrivalMs, nowMs_, false, false});
        return;
    }
    bool restamped = false;
    const double atMs = judgeTime(tradeClock_, t.stampMs, arrivalMs, restamped);
    // As a quote does (quote()): a print read late still comes back from,
    // or stays with, the prints of its own window.
    settle(out, atMs);
    heard(atMs, arrivalMs);
    if (atMs >= newestMs_) {
        newest_ = t.price;
        newestMs_ = atMs;
    }
    live_ = true;
    const double price = t.price;
    const bool quoteStands = standing_ && !stale_;
    // Late: older than what the market already said, by more than the two
    // streams' clocks can disagree. A print stamped with the quote that
    // moved the book is that book's trade, not one before it.
    const bool late = (quoteStands && atMs < standing_->atMs - kJitterMs) ||
                      (last_ && atMs < lastMs_ - kJitterMs);

    // A short step from the newest decided trade is the market moving, as a
    // spike or a fast move does in prints a few ticks apart; a bad print is
    // a leap from it.
    const bool step = !late && last_ && std::abs(price - *last_) <= kNearWidths * widthAt(*last_);
    const bool atStale =
        !quoteStands && standing_ && price >= standing_->bid && price <= standing_->ask;
    if (!quoteStands && !atStale && !late) backFromMs_.reset();
    if (quoteStands) {
        const bool atStanding = brackets(price, standing_->bid, standing_->ask);
        if (atStanding || windowBrackets(price, atMs)) {
            takeNow(price, atMs, late, restamped, JudgeReason::bracketed, out);
            if (atStanding && !late) comeBack(price, atMs, widthAt(price), out);
            if (!late) drift(price, atMs);
        } else if (step) {
            // The market stepped beyond the book's reach: the book is one it
            // left, until it changes or a print comes back to it.
            takeNow(price, atMs, false, restamped, JudgeReason::step, out);
            comeBack(price, atMs, kNearWidths * widthAt(price), out);
            stale_ = true;
            awayFromMs_.reset();
        } else {
            addPending(price, atMs, arrivalMs, late, restamped,
                       (standing_->bid + standing_->ask) / 2, out);
            if (!late) persistence(price, atMs, out);
        }
    } else if (atStale && !late) {
        // Back at the book the trades had left: two witnesses say the same
        // market. The book stands again once the trades have stayed at it
        // for kDecideMs, as long as they took to leave it: prints that
        // straddle a dead book do not revive it.
        if (!backFromMs_) {
            backFromMs_ = atMs;
        } else if (atMs - *backFromMs_ >= kDecideMs) {
            stale_ = false;
            awayFromMs_.reset();
            backFromMs_.reset();
        }
        takeNow(price, atMs, false, restamped, JudgeReason::backAtQuote, out);
        comeBack(price, atMs, widthAt(price), out);
    } else if (!last_) {
        if (beforeLoss_ && !within(price, *beforeLoss_, kFarRatio)) {
            // Farther from where the market stood before the loss than it
            // gaps across one (a limit move is 7 %): taken once the trades
            // go on at it, as a halted stock's reopening is.
            addPending(price, atMs, arrivalMs, false, restamped, *beforeLoss_, out);
            persistence(price, atMs, out);
        } else {
            takeNow(price, atMs, false, restamped, JudgeReason::firstPrint, out);
            comeBack(price, atMs, kNearWidths * widthAt(price), out);
        }
    } else if (late) {
        takeNow(price, atMs, true, restamped, JudgeReason::late, out);
    } else if (step) {
        takeNow(price, atMs, false, restamped, JudgeReason::step, out);
        comeBack(price, atMs, kNearWidths * widthAt(price), out);
    } else {
        addPending(price, atMs, arrivalMs, false, restamped, *last_, out);
        persistence(price, atMs, out);
    }
    compact();
}

void MarketJudge::heard(double atMs, double arrivalMs) {
    if (!heard_ || atMs >= heard_->atMs) heard_ = Heard{atMs, arrivalMs};
}

void MarketJudge::advance(double arrivalMs, std::vector<JudgeDecision>& out) {
    nowMs_ = std::max(nowMs_, arrivalMs);
    // A print read two seconds late has its window over on arrival, and the
    // quote sent right behind it must still find it waiting: a late feed is
    // judged by its own time, reckoned on from its newest message. A silent
    // feed's time runs on with this clock, so its prints are still decided.
    double untilMs = nowMs_;
    if (heard_)
        untilMs = std::min(untilMs, heard_->atMs + kReadLateMs + (nowMs_ - heard_->arrivalMs));
    settle(out, untilMs);
}

void MarketJudge::outage() {
    std::vector<JudgeDecision> ignored;
    outage(ignored);
}

void MarketJudge::outage(std::vector<JudgeDecision>& out) {
    for (std::size_t i = 0; i < pending_.size(); ++i) drop(i, JudgeReason::outage, out);
    pending_.clear();
    waits_.clear();
    live_ = false;
    if (const std::optional<double> was = reference()) beforeLoss_ = was;
    // Nothing from before the loss is the market after it: the first live
    // print is judged afresh, never as late against an old one.
    last_.reset();
    lastMs_ = 0;
    newestMs_ = 0;
    takenCount_ = 0;
    standing_.reset();
    stale_ = false;
    awayFromMs_.reset();
    backFromMs_.reset();
    count_ = 0;
    head_ = 0;
}

void MarketJudge::reset() {
    const Kind kind = kind_;
    const double tick = tick_;
    outage();
    quoteClock_.reset();
    tradeClock_.reset();
    heard_.reset();
    last_.reset();
    lastMs_ = 0;
    beforeLoss_.reset();
    nowMs_ = 0;
    kind_ = kind;
    tick_ = tick;
}

// ---- the market now

std::optional<MarketJudge::Book> MarketJudge::quote() const {
    if (!live_ || !standing_ || stale_) return std::nullopt;
    return Book{standing_->bid, standing_->ask, standing_->atMs};
}

std::optional<double> MarketJudge::last() const {
    return last_;
}

MarketJudge::State MarketJudge::state() const {
    if (!live_) return State::none;
    if (!pending_.empty()) return State::undecided;
    if (standing_ && !stale_) return State::quoted;
    if (last_) return State::tradesOnly;
    return State::none;
}

void MarketJudge::extremes(double& lo, double& hi) const {
    lo = kInf;
    hi = -kInf;
    // The prices the market was seen at, which undecided prints may step from.
    double seenLo = 0;
    double seenHi = 0;
    if (standing_ && !stale_) {
        lo = standing_->bid;
        hi = standing_->ask;
        // The trades since the book's time are as much the market as it is
        // (a book that came late shows the market as it was then; the trades
        // that came before it, after its time, are newer). Those older than
        // kDecideMs are no market an order could meet now, but for the
        // newest: where the market was last seen.
        if (last_ && lastMs_ >= standing_->atMs - kJitterMs) {
            lo = std::min(lo, *last_);
            hi = std::max(hi, *last_);
        }
        const double from = std::max(standing_->atMs - kJitterMs, nowMs_ - kDecideMs);
        for (std::size_t k = 0; k < takenCount_; ++k) {
            const StoredTrade& t = taken_[(takenHead_ + kTakenRing - 1 - k) % kTakenRing];
            if (t.atMs < from) break;
            lo = std::min(lo, t.price);
            hi = std::max(hi, t.price);
        }
        seenLo = lo;
        seenHi = hi;
    } else if (last_) {
        // The trades are the market, but only where they print: the book
        // may have moved since the last of them without a trade. Half a
        // sweep beyond it, in whole ticks within that, is no better than
        // the market and no worse than a sweep through it while the book
        // strays less than half a sweep from the last print.
        const double w = widthAt(*last_) * kTradesOnlyReach;
        lo = *last_ - w;
        hi = *last_ + w;
        if (tick_ > 0) {
            lo = std::ceil(lo / tick_ - 1e-9) * tick_;
            hi = std::floor(hi / tick_ + 1e-9) * tick_;
        }
        seenLo = seenHi = *last_;
    } else {
        return;
    }
    // Undecided prints the market may be at: those a chain of short steps
    // leads to from where it was seen. A bad print is a leap, and no anchor;
    // a real leap is decided within kDecideMs, while the market it left is
    // still one an order could have met.
    for (const Pending& p : pending_) {
        if (p.late) continue;
        const double reach = kNearWidths * widthAt(p.price);
        if (p.price < seenLo - reach || p.price > seenHi + reach) continue;
        seenLo = std::min(seenLo, p.price);
        seenHi = std::max(seenHi, p.price);
        lo = std::min(lo, p.price);
        hi = std::max(hi, p.price);
    }
}

std::optional<double> MarketJudge::offer(JudgeSide side) const {
    if (state() == State::none) return std::nullopt;
    double lo = 0;
    double hi = 0;
    extremes(lo, hi);
    if (!std::isfinite(lo) || !std::isfinite(hi)) return std::nullopt;
    return side == JudgeSide::buy ? hi : lo;
}

std::optional<std::pair<double, double>> MarketJudge::range() const {
    if (state() == State::none) return std::nullopt;
    double lo = 0;
    double hi = 0;
    extremes(lo, hi);
    if (!std::isfinite(lo) || !std::isfinite(hi)) return std::nullopt;
    return std::pair{lo, hi};
}

std::optional<double> MarketJudge::mark(int qty) const {
    if (state() == State::none) return std::nullopt;
    if (standing_ && !stale_) {
        if (qty > 0) return standing_->bid;
        if (qty < 0) return standing_->ask;
        return (standing_->bid + standing_->ask) / 2;
    }
    return last_;
}

double MarketJudge::width() const {
    const std::optional<double> ref = reference();
    return ref ? widthAt(*ref) : 0;
}

}  // namespace velmora
