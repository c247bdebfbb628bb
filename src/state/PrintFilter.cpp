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

PrintFilter::Verdict PrintFilter::offerTrade(Print print, std::optional<double> fallback) {
    Verdict v;
    const std::optional<double> reference =
        level_ ? level_ : (fallback && positiveFinite(*fallback) ? fallback : std::nullopt);
    v.reference = reference;
    const bool nearLevel = !reference || withinBand(print.price, *reference);
    const bool nearQuote = quoteMid_ && withinBand(print.price, *quoteMid_);
    if (nearLevel || nearQuote) {
        // The market is where it was: whatever waited was a bad print.
        v.dropped = std::exchange(held_, {});
        v.apply.push_back(print);
        level_ = print.price;
        return v;
    }
    if (!held_.empty() && withinBand(print.price, held_.front().price)) {
        held_.push_back(print);
        if (held_.size() < kConfirmations) {
            v.held = true;
            return v;
        }
        v.apply = std::exchange(held_, {});
        v.gap = true;
        level_ = print.price;
        // The quote of the old level says nothing about the new one.
        quoteMid_.reset();
        if (heldQuote_ && withinBand(middle(*heldQuote_), print.price)) {
            v.releasedQuote = heldQuote_;
            quoteMid_ = middle(*heldQuote_);
        }
        heldQuote_.reset();
        return v;
    }
    // Far from the level and from what waited: a new wait begins.
    v.dropped = std::exchange(held_, {print});
    v.held = true;
    return v;
}

bool PrintFilter::offerQuote(Quote quote, std::optional<double> fallback) {
    const double mid = middle(quote);
    const std::optional<double> reference =
        level_ ? level_ : (fallback && positiveFinite(*fallback) ? fallback : std::nullopt);
    if (!reference || withinBand(mid, *reference)) {
        quoteMid_ = mid;
        heldQuote_.reset();
        return true;
    }
    heldQuote_ = quote;
    return false;
}

void PrintFilter::reset() {
    level_.reset();
    quoteMid_.reset();
    heldQuote_.reset();
    held_.clear();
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
    if (!withinBand(c.high, top) || !withinBand(c.low, bottom)) {
        return std::string("high or low far outside the bar's open and close");
    }
    return std::nullopt;
}

std::vector<PrintFilter::DroppedCandle> PrintFilter::screenCandles(
    std::vector<Candle>& fresh, std::span<const Candle> existing, std::optional<double> level) {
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
    // 0 when there is no accepted trade level.
    const double live = level && positiveFinite(*level) ? *level : 0.0;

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
        if (first ? withinBand(c.close, *reference) : bodyWithin(c, *reference)) {
            kept.push_back(c);
            continue;
        }
        // Beyond the band: true only as a move to a new level that what
        // follows confirms. A bar that jumps and comes back is a bad print.
        bool confirmed = false;
        if (!withinBand(c.close, *reference)) {
            const std::size_t after = shaped.size() - i - 1;
            if (after > 0) {
                confirmed = true;
                for (std::size_t k = 1; k <= std::min(after, kConfirmations - 1); ++k)
                    confirmed = confirmed && bodyWithin(shaped[i + k], c.close);
            } else if (live > 0) {
                confirmed = withinBand(c.close, live);
            } else {
                confirmed = bodyWithin(c, *reference, kWideBand);
            }
        }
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
