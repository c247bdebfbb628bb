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

bool PrintFilter::quoteWitness(double tsMs) const {
    return quoteMid_ && tsMs - quoteAtMs_ <= kQuoteFreshMs;
}

bool PrintFilter::heldWithinBound(std::optional<double> reference) const {
    if (!reference) return true;
    return std::all_of(held_.begin(), held_.end(),
                       [&](const Print& p) { return withinBand(p.price, *reference, bound()); });
}

bool PrintFilter::heldContested() const {
    return std::find(contested_.begin(), contested_.end(), true) != contested_.end();
}

bool PrintFilter::printsConfirm(std::optional<double> reference) const {
    if (held_.size() < kConfirmations) return false;
    // What a fresh quote contradicted does not become true because the
    // quote then went quiet.
    if (heldContested()) return false;
    if (heldWithinBound(reference)) return true;
    if (quoted()) return false;
    // A busy market prints more in a second than the waiting list keeps:
    // the wait's own start and count say how long it has gone on.
    return waitCount_ >= kPersistPrints && held_.back().tsMs - waitSinceMs_ >= kPersistMs;
}

void PrintFilter::hold(Print print, bool contested) {
    if (held_.empty()) {
        waitSinceMs_ = print.tsMs;
        waitCount_ = 0;
    }
    held_.push_back(print);
    contested_.push_back(contested);
    ++waitCount_;
}

std::vector<PrintFilter::Print> PrintFilter::releaseHeld() {
    contested_.clear();
    waitCount_ = 0;
    return std::exchange(held_, {});
}

void PrintFilter::expireInto(double nowMs, std::vector<Print>& out) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < held_.size(); ++i) {
        if (nowMs - held_[i].tsMs > kHoldMs) {
            out.push_back(held_[i]);
            continue;
        }
        held_[kept] = held_[i];
        contested_[kept] = contested_[i];
        ++kept;
    }
    held_.resize(kept);
    contested_.resize(kept);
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

PrintFilter::Verdict PrintFilter::confirmHeld(Print last, bool byQuote) {
    Verdict v;
    v.apply = releaseHeld();
    v.apply.push_back(last);
    v.gap = true;
    v.byQuote = byQuote;
    level_ = last.price;
    if (heldQuote_ && withinBand(middle(*heldQuote_), last.price)) v.releasedQuote = heldQuote_;
    heldQuote_.reset();
    return v;
}

PrintFilter::Verdict PrintFilter::offerTrade(Print print, std::optional<double> fallback) {
    std::vector<Print> expired;
    expireInto(print.tsMs, expired);
    const std::optional<double> reference =
        level_ ? level_ : (fallback && positiveFinite(*fallback) ? fallback : std::nullopt);
    const bool quoteFresh = quoteWitness(print.tsMs);
    const bool nearQuote = quoteFresh && withinBand(print.price, *quoteMid_);
    // Without any witness the first trade sets the level.
    const bool nearLevel =
        reference ? withinBand(print.price, *reference) : !quoteFresh;
    const bool agrees = nearLevel || nearQuote;
    const bool chain = !held_.empty() && withinBand(print.price, held_.back().price);

    Verdict v;
    if (agrees && chain && (nearQuote || (heldWithinBound(reference) && !heldContested()))) {
        // The waiting prints lead step by step to where the market is: a
        // move that came back (a gap that fades keeps its high), not a print
        // from nowhere, nor one the quote stood against.
        v = confirmHeld(print, !nearLevel);
    } else if (agrees) {
        // The market is where a witness says: whatever waited was a bad print.
        v.dropped = releaseHeld();
        v.apply.push_back(print);
        level_ = print.price;
        if (!nearLevel && reference) {
            // The quote moved first and the trade followed it: a real move.
            v.gap = true;
            v.byQuote = true;
            if (heldQuote_ && withinBand(middle(*heldQuote_), print.price))
                v.releasedQuote = heldQuote_;
            heldQuote_.reset();
        }
    } else if (chain) {
        hold(print, quoteFresh);
        // Prints alone make a new level only while no fresh quote shows
        // another price, and only as far as a real market moves by prints.
        if (!quoteFresh && printsConfirm(reference)) {
            held_.pop_back();
            contested_.pop_back();
            v = confirmHeld(print, false);
        } else {
            v.held = true;
            if (held_.size() > kMaxHeld) {
                const auto excess = std::ptrdiff_t(held_.size() - kMaxHeld);
                v.dropped.assign(held_.begin(), held_.begin() + excess);
                held_.erase(held_.begin(), held_.begin() + excess);
                contested_.erase(contested_.begin(), contested_.begin() + excess);
            }
        }
    } else {
        // Far from every witness and from what waited: a new wait begins.
        v.dropped = releaseHeld();
        hold(print, quoteFresh);
        v.held = true;
    }
    v.dropped.insert(v.dropped.begin(), expired.begin(), expired.end());
    v.reference = reference;
    return v;
}

PrintFilter::QuoteVerdict PrintFilter::offerQuote(Quote quote, double atMs,
                                                  std::optional<double> fallback) {
    QuoteVerdict v;
    expireInto(atMs, v.dropped);
    const double mid = middle(quote);
    const std::optional<double> reference =
        level_ ? level_ : (fallback && positiveFinite(*fallback) ? fallback : std::nullopt);
    v.reference = reference;
    quoteMid_ = mid;
    quoteAtMs_ = atMs;
    if (!held_.empty() && withinBand(mid, held_.back().price)) {
        // The book came to the prints that wait: they are the market.
        v.apply = releaseHeld();
        level_ = v.apply.back().price;
        heldQuote_.reset();
        v.pass = true;
        return v;
    }
    if (!reference || withinBand(mid, *reference)) {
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
    // minute it began or later, standing at its level from open to close,
    // is the market's own account of that minute.
    const double barEndMs = double(bar.time) * 1000 + 60'000;
    if (barEndMs <= held_.front().tsMs) return v;
    const double at = held_.back().price;
    if (!withinBand(bar.open, at) || !withinBand(bar.close, at)) return v;
    v.reference = level_;
    v.apply = releaseHeld();
    level_ = v.apply.back().price;
    heldQuote_.reset();
    v.gap = true;
    v.byBar = true;
    return v;
}

std::vector<double> PrintFilter::witnesses() const {
    std::vector<double> out;
    if (level_) out.push_back(*level_);
    if (quoteMid_) out.push_back(*quoteMid_);
    return out;
}

void PrintFilter::reset() {
    level_.reset();
    quoteMid_.reset();
    quoteAtMs_ = 0;
    heldQuote_.reset();
    held_.clear();
    contested_.clear();
    waitCount_ = 0;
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
