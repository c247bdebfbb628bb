#include "state/PrintFilter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace velmora {

namespace {

bool positiveFinite(double v) {
    return std::isfinite(v) && v > 0;
}

double middle(const PrintFilter::Quote& q) {
    return (q.bid + q.ask) / 2;
}

// Both ends of the bar's body within the band of the reference.
bool bodyWithin(const Candle& c, double reference, double band = PrintFilter::kBand) {
    return PrintFilter::withinBand(c.open, reference, band) &&
           PrintFilter::withinBand(c.close, reference, band);
}

std::string priceText(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.10g", v);
    return buf;
}

}  // namespace

bool PrintFilter::withinBand(double price, double reference, double band) {
    if (!positiveFinite(price) || !positiveFinite(reference)) return false;
    const double ratio = price / reference;
    return ratio <= 1 + band && ratio * (1 + band) >= 1;
}

bool PrintFilter::withinQuote(double price, const Quote& quote) const {
    return QuoteAgreement::agrees(price, quote.bid, quote.ask, tick_);
}

double PrintFilter::stepLimit(Market market, double gapMs) {
    return QuoteAgreement::stepLimit(market == Market::stock, gapMs);
}

std::optional<PrintFilter::Quote> PrintFilter::standingQuote() const {
    if (quote_ && !left_) return quote_;
    return std::nullopt;
}

std::optional<PrintFilter::Witness> PrintFilter::lastPrice(std::optional<Print> fallback) const {
    const std::optional<Quote> quote = standingQuote();
    if (level_ && (!quote || level_->atMs >= quote->atMs)) return level_;
    if (quote) return Witness{middle(*quote), quote->atMs};
    if (fallback && positiveFinite(fallback->price))
        return Witness{fallback->price, fallback->tsMs};
    return std::nullopt;
}

bool PrintFilter::realStep(double price, double atMs, const Witness& from) const {
    if (!positiveFinite(price) || !positiveFinite(from.price)) return false;
    return withinBand(price, from.price, stepLimit(market_, atMs - from.atMs));
}

bool PrintFilter::anyContested() const {
    return std::any_of(waiting_.begin(), waiting_.end(),
                       [](const Waiting& w) { return w.contested; });
}

bool PrintFilter::joinsRun(const Print& print, const Quote& quote) {
    // A market leaves its book by what it moves in a moment; a limit move or
    // an open beyond the band comes with its quotes.
    if (!withinBand(print.price, middle(quote))) return false;
    const bool running = runCount_ > 0 && print.tsMs - runLast_.atMs <= kLeaveMs;
    if (running && !realStep(print.price, print.tsMs, runLast_)) return false;
    if (!running) {
        runSinceMs_ = print.tsMs;
        runCount_ = 0;
    }
    ++runCount_;
    runLast_ = Witness{print.price, print.tsMs};
    return true;
}

bool PrintFilter::leaves() const {
    return runCount_ >= kLeavePrints && runLast_.atMs - runSinceMs_ >= kLeaveMs;
}

PrintFilter::Verdict PrintFilter::leaveQuote(Print last) {
    // The run is the market; what else waits (a bad print among its
    // prints, one from before it) is not.
    Verdict v;
    for (std::size_t i = 0; i < held_.size(); ++i) {
        const Print& p = held_[i];
        const bool ofTheRun = waiting_[i].contested && p.tsMs >= runSinceMs_ &&
                              withinBand(p.price, last.price, stepLimit(market_, last.tsMs - p.tsMs));
        (ofTheRun ? v.apply : v.dropped).push_back(p);
    }
    held_.clear();
    waiting_.clear();
    waitCount_ = 0;
    runCount_ = 0;
    v.apply.push_back(last);
    v.gap = true;
    accept(last);
    left_ = true;
    v.quoteLeft = true;
    return v;
}

bool PrintFilter::persisted() const {
    // What a quote contradicted does not become true because the
    // quote then went quiet. A busy market prints more in a second than the
    // waiting list keeps: the wait's own start and count say how long it
    // has gone on.
    return !held_.empty() && !anyContested() && waitCount_ >= kPersistPrints &&
           held_.back().tsMs - waitSinceMs_ >= kPersistMs;
}

void PrintFilter::hold(Print print, double anchor, bool contested) {
    if (held_.empty()) {
        waitSinceMs_ = print.tsMs;
        waitCount_ = 0;
    }
    held_.push_back(print);
    waiting_.push_back({anchor, contested});
    ++waitCount_;
}

std::vector<PrintFilter::Print> PrintFilter::releaseHeld() {
    waiting_.clear();
    waitCount_ = 0;
    return std::exchange(held_, {});
}

template <typename Gives>
void PrintFilter::giveUpHeld(Gives gives, std::vector<Print>& out) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < held_.size(); ++i) {
        if (gives(held_[i])) {
            out.push_back(held_[i]);
            continue;
        }
        held_[kept] = held_[i];
        waiting_[kept] = waiting_[i];
        ++kept;
    }
    held_.resize(kept);
    waiting_.resize(kept);
}

void PrintFilter::expireInto(double nowMs, std::vector<Print>& out) {
    giveUpHeld([&](const Print& p) { return nowMs - p.tsMs > kHoldMs; }, out);
    if (held_.empty()) {
        waitCount_ = 0;
    } else {
        waitSinceMs_ = std::max(waitSinceMs_, nowMs - kHoldMs);
    }
}

std::vector<PrintFilter::Print> PrintFilter::expire(double nowMs) {
    std::vector<Print> out;
    expireInto(nowMs, out);
    return out;
}

void PrintFilter::accept(Print print) {
    level_ = Witness{print.price, print.tsMs};
}

PrintFilter::Verdict PrintFilter::confirmHeld(Print last, bool byQuote) {
    Verdict v;
    v.apply = releaseHeld();
    v.apply.push_back(last);
    v.gap = true;
    v.byQuote = byQuote;
    accept(last);
    if (heldQuote_ && withinQuote(last.price, *heldQuote_)) {
        v.releasedQuote = heldQuote_;
        quote_ = heldQuote_;
        left_ = false;
    }
    heldQuote_.reset();
    return v;
}

PrintFilter::Verdict PrintFilter::offerTrade(Print print, std::optional<Print> fallback) {
    std::vector<Print> expired;
    expireInto(print.tsMs, expired);
    const std::optional<Quote> standing = standingQuote();
    const std::optional<Witness> last = lastPrice(fallback);
    const bool chain = !held_.empty() && realStep(print.price, print.tsMs,
                                                  Witness{held_.back().price, held_.back().tsMs});

    Verdict v;
    if (heldQuote_ && print.tsMs - heldQuote_->atMs <= kHeldQuoteMs &&
        withinQuote(print.price, *heldQuote_)) {
        // The quote moved first and the trade followed it: two witnesses
        // make the move real at once. What waited there comes with it.
        const Quote q = *heldQuote_;
        for (std::size_t i = 0; i < held_.size(); ++i)
            (comesTo(q, held_[i], waiting_[i]) ? v.apply : v.dropped).push_back(held_[i]);
        releaseHeld();
        v.apply.push_back(print);
        accept(print);
        v.gap = true;
        v.byQuote = true;
        v.releasedQuote = q;
        quote_ = q;
        left_ = false;
        heldQuote_.reset();
    } else if (standing) {
        v.quote = standing;
        if (withinQuote(print.price, *standing)) {
            // The market prints at the quote: what waited far from it was
            // not the market. Prints near this one may be a move on its way
            // (a quote lagging a fast market): they wait for their quote.
            const double near = 2 * QuoteAgreement::throughWidth(print.price, tick_);
            giveUpHeld([&](const Print& p) { return std::abs(p.price - print.price) > near; },
                       v.dropped);
            if (held_.empty()) waitCount_ = 0;
            // The market printed at the quote: no run has left it.
            runCount_ = 0;
            v.apply.push_back(print);
            accept(print);
        } else {
            // Away from the book: the next quotes tell whether the market
            // went there, or the prints that follow leave the book for good.
            // A run of them goes on while each is a real step from the one
            // before it in the run and comes soon after it: prints scattered
            // both ways, or bursts far apart, do not add up, and a bad print
            // among them neither counts nor breaks the run.
            if (joinsRun(print, *standing) && leaves()) {
                v = leaveQuote(print);
                v.quote = standing;
            } else {
                hold(print, middle(*standing), true);
                v.held = true;
                v.contested = true;
            }
        }
    } else {
        // No book the trades agree with: the last prices are the witnesses,
        // as far as a market moves from them in the time since.
        // The chart's newest bar is one too: a snapshot or a bar update
        // may have moved it past the last trade taken.
        const bool agrees =
            !last || realStep(print.price, print.tsMs, *last) ||
            (level_ && realStep(print.price, print.tsMs, *level_)) ||
            (quote_ && realStep(print.price, print.tsMs, Witness{middle(*quote_), quote_->atMs})) ||
            (fallback &&
             realStep(print.price, print.tsMs, Witness{fallback->price, fallback->tsMs}));
        if (quote_ && withinQuote(print.price, *quote_)) {
            // Back at the quote the trades had left: two witnesses say the
            // same market, and the quote stands again.
            v.dropped = releaseHeld();
            v.apply.push_back(print);
            accept(print);
            left_ = false;
            runCount_ = 0;
        } else if (agrees && chain && !anyContested()) {
            // The waiting prints lead step by step back to where the market
            // was: a spike that faded, not a print from nowhere.
            v = confirmHeld(print, false);
        } else if (agrees) {
            v.dropped = releaseHeld();
            v.apply.push_back(print);
            accept(print);
        } else {
            if (!chain) v.dropped = releaseHeld();
            hold(print, last->price, false);
            if (persisted()) {
                held_.pop_back();
                waiting_.pop_back();
                std::vector<Print> dropped = std::move(v.dropped);
                v = confirmHeld(print, false);
                v.dropped = std::move(dropped);
            } else {
                v.held = true;
            }
        }
        // The trades came back to the quote they had left: it stands again.
        if (left_ && quote_ && !v.apply.empty() && withinQuote(v.apply.back().price, *quote_))
            left_ = false;
    }
    if (held_.size() > kMaxHeld) {
        const auto excess = std::ptrdiff_t(held_.size() - kMaxHeld);
        v.dropped.insert(v.dropped.end(), held_.begin(), held_.begin() + excess);
        held_.erase(held_.begin(), held_.begin() + excess);
        waiting_.erase(waiting_.begin(), waiting_.begin() + excess);
    }
    v.dropped.insert(v.dropped.begin(), expired.begin(), expired.end());
    if (standing) {
        v.reference = middle(*standing);
    } else if (last) {
        v.reference = last->price;
    }
    return v;
}

bool PrintFilter::comesTo(const Quote& quote, const Print& print, const Waiting& waiting) const {
    if (withinQuote(print.price, quote)) return true;
    const double mid = middle(quote);
    const double gapMs = std::abs(quote.atMs - print.tsMs);
    // A print that waited for lack of any witness has one now: the book
    // stands a real step from it.
    if (!waiting.contested && withinBand(print.price, mid, stepLimit(market_, gapMs))) return true;
    // The book moved past the print from where it stood when the print came,
    // by a step a market makes rather than a gap: the market traded there.
    // Across a gap (an open, a halt) nothing traded in between.
    const double anchor = waiting.anchor;
    return print.price >= std::min(anchor, mid) && print.price <= std::max(anchor, mid) &&
           withinBand(mid, anchor, stepLimit(market_, gapMs));
}

PrintFilter::QuoteVerdict PrintFilter::offerQuote(Quote quote, std::optional<Print> fallback) {
    QuoteVerdict v;
    expireInto(quote.atMs, v.dropped);
    quoteSeen_ = true;
    if (quote_ && !quote_->snapshot && !quote.snapshot && quote.bid == quote_->bid &&
        quote.ask == quote_->ask) {
        // The same book sent again: whatever its stamp, it says nothing
        // the trades have not already answered. It ends a quote held beyond
        // the band: the book went back.
        heldQuote_.reset();
        v.repeat = true;
        v.pass = true;
        return v;
    }
    const double mid = middle(quote);
    const std::optional<Witness> last = lastPrice(fallback);
    if (last) v.reference = last->price;

    if (!held_.empty()) {
        std::vector<Print> confirmed;
        std::size_t kept = 0;
        for (std::size_t i = 0; i < held_.size(); ++i) {
            const Print& p = held_[i];
            if (comesTo(quote, p, waiting_[i])) {
                confirmed.push_back(p);
            } else if (!quote.snapshot && quote.atMs - p.tsMs >= kQuoteAnswerMs) {
                // The book changed since and had time to follow it, and did
                // not. A snapshot repeats an old book: it answers nothing.
                v.dropped.push_back(p);
            } else {
                // Printed after the quote was made, or too little before it:
                // the next quotes tell.
                held_[kept] = p;
                waiting_[kept] = waiting_[i];
                ++kept;
            }
        }
        held_.resize(kept);
        waiting_.resize(kept);
        if (held_.empty()) waitCount_ = 0;
        // A book that changed is the quote keeping up: the prints beyond it
        // have left it only if they go on for kLeaveMs from here.
        if (!quote.snapshot) runCount_ = 0;
        if (!confirmed.empty()) {
            accept(confirmed.back());
            v.apply = std::move(confirmed);
            quote_ = quote;
            left_ = false;
            heldQuote_.reset();
            v.pass = true;
            return v;
        }
    }
    if (!last || withinBand(mid, last->price)) {
        quote_ = quote;
        left_ = false;
        heldQuote_.reset();
        v.pass = true;
        return v;
    }
    heldQuote_ = quote;
    return v;
}

PrintFilter::Verdict PrintFilter::offerBar(const Candle& bar) {
    Verdict v;
    if (held_.empty() || quoted()) return v;
    // A bar that ended before the wait began says nothing of it; one of the
    // minute it began or later is the market's own account of that minute.
    const double barEndMs = double(bar.time) * 1000 + 60'000;
    if (barEndMs <= held_.front().tsMs) return v;
    // It reached every waiting price and closed at their level (within what
    // the market moves in a minute): the minute of a reopening opens at the
    // old level and ends at the new one.
    const auto [lo, hi] =
        std::minmax_element(held_.begin(), held_.end(),
                            [](const Print& a, const Print& b) { return a.price < b.price; });
    if (bar.low > lo->price || bar.high < hi->price) return v;
    if (!withinBand(bar.close, held_.back().price, stepLimit(market_, 60'000))) return v;
    v.reference = level();
    v.apply = releaseHeld();
    accept(v.apply.back());
    heldQuote_.reset();
    v.gap = true;
    v.byBar = true;
    return v;
}

std::optional<double> PrintFilter::level() const {
    if (!level_) return std::nullopt;
    return level_->price;
}

std::vector<double> PrintFilter::witnesses() const {
    std::vector<double> out;
    if (level_) out.push_back(level_->price);
    if (const std::optional<Quote> quote = standingQuote()) out.push_back(middle(*quote));
    return out;
}

void PrintFilter::reset() {
    level_.reset();
    quote_.reset();
    left_ = false;
    quoteSeen_ = false;
    heldQuote_.reset();
    held_.clear();
    waiting_.clear();
    waitCount_ = 0;
    runCount_ = 0;
}

void PrintFilter::reset(Market market) {
    reset();
    market_ = market;
}

std::optional<std::string> PrintFilter::shapeFault(const Candle& c) {
    if (!positiveFinite(c.open) || !positiveFinite(c.high) || !positiveFinite(c.low) ||
        !positiveFinite(c.close)) {
        return std::string("a price is not a finite number above 0");
    }
    const double top = std::max(c.open, c.close);
    const double bottom = std::min(c.open, c.close);
    // Rounding in a feed may leave the last digit off; nothing more.
    const double slack = top * 1e-9;
    if (c.low > bottom + slack || c.high < top - slack) {
        return std::string("low above the open or close, or high below them");
    }
    // Halts, flash moves and thin stocks make wicks of tens of percent; a
    // wick that doubles (or halves) the body's price is a broken print.
    if (c.high > top * kWickFactor || c.low * kWickFactor < bottom) {
        return std::string("high or low far outside the bar's open and close");
    }
    return std::nullopt;
}

std::vector<PrintFilter::DroppedCandle> PrintFilter::screenCandles(
    std::vector<Candle>& fresh, std::span<const Candle> existing,
    std::span<const double> witnesses) {
    std::vector<DroppedCandle> dropped;
    const auto byTime = [](const Candle& a, const Candle& b) { return a.time < b.time; };
    if (!std::is_sorted(fresh.begin(), fresh.end(), byTime))
        std::stable_sort(fresh.begin(), fresh.end(), byTime);

    std::vector<Candle> shaped;
    shaped.reserve(fresh.size());
    for (const Candle& c : fresh) {
        if (std::optional<std::string> fault = shapeFault(c)) {
            dropped.push_back({c, std::move(*fault)});
        } else {
            shaped.push_back(c);
        }
    }

    std::vector<Candle> kept;
    kept.reserve(shaped.size());
    for (std::size_t i = 0; i < shaped.size(); ++i) {
        const Candle& c = shaped[i];
        std::optional<double> reference;
        for (auto it = kept.rbegin(); it != kept.rend() && !reference; ++it)
            if (it->time < c.time) reference = it->close;
        if (!reference) {
            const auto before = std::lower_bound(
                existing.begin(), existing.end(), c.time,
                [](const Candle& e, std::int64_t t) { return e.time < t; });
            if (before != existing.begin()) reference = std::prev(before)->close;
        }
        // Without a bar before it, its open has nothing to be judged against.
        const bool first = !reference;
        if (!reference) {
            // Nothing before it: the middle close of the first few bars, so
            // one bad bar at the start cannot become the yardstick.
            std::vector<double> closes;
            for (std::size_t k = i; k < shaped.size() && closes.size() < 5; ++k)
                closes.push_back(shaped[k].close);
            std::nth_element(closes.begin(), closes.begin() + std::ptrdiff_t(closes.size() / 2),
                             closes.end());
            reference = closes[closes.size() / 2];
        }
        // What follows a bar says where the market went: the bars after it
        // standing at a price, or for the newest bar a witness there.
        const std::size_t after = shaped.size() - i - 1;
        const auto confirmedAt = [&](double price) {
            if (after == 0) {
                return std::any_of(witnesses.begin(), witnesses.end(),
                                   [&](double w) { return withinBand(price, w); });
            }
            for (std::size_t k = 1; k <= std::min(after, kConfirmations - 1); ++k)
                if (!bodyWithin(shaped[i + k], price)) return false;
            return true;
        };
        // A session-open gap opens away from the last close; no market opens
        // at twice or half of it from one bar to the next, unless it stays
        // there: a halted stock reopening at a third of its price.
        if (!first && !withinBand(c.open, *reference, kWideBand) && !confirmedAt(c.open)) {
            dropped.push_back({c, "opens more than " + priceText(kWideBand * 100) + " % from " +
                                      priceText(*reference)});
            continue;
        }
        if (withinBand(c.close, *reference)) {
            kept.push_back(c);
            continue;
        }
        // It closes at a new level: true when what follows is there too.
        const bool confirmed = after > 0 || !witnesses.empty()
                                   ? confirmedAt(c.close)
                                   : withinBand(c.close, *reference, kWideBand);
        if (confirmed) {
            kept.push_back(c);
        } else {
            dropped.push_back({c, "more than " + priceText(kBand * 100) + " % from " +
                                      priceText(*reference) + " and not confirmed"});
        }
    }
    fresh = std::move(kept);
    return dropped;
}

}  // namespace velmora
