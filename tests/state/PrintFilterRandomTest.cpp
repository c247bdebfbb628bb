// The bad-print filter against seeded random markets: a real walk with gaps,
// fades and quote pauses of up to a minute, and bursts of 1–10 bad prints at
// a tenth to ten times the price, with or without good prints between them.
// At every step: no bad print is ever applied (nothing in these markets
// witnesses one: the quotes and bars are the real market's), and once a real
// move has had the time the filter's rules give it, the accepted level is
// the market's. A failure names its seed; VELMORA_PRINT_SEED=<n> runs that
// seed alone.

#include "state/PrintFilter.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace velmora {
namespace {
namespace VELMORA_UNITY_ID {

using M = PrintFilter::Market;

// Time enough for any real move to be taken: a quoted future's with its
// quote (once the quotes come back from a pause), any other once it has
// persisted for kPersistMs or shows in its bar, or once the prints a still
// quote contested have expired.
constexpr double kRecentQuoteMs = 10'000;
constexpr double kCatchUpMs = PrintFilter::kHoldMs + kRecentQuoteMs + 5'000;
constexpr int kSteps = 4000;

class RandomMarket {
public:
    RandomMarket(M market, std::uint64_t seed) : market_(market), rng_(seed), filter_(market) {
        real_ = std::exp(uniform(std::log(0.5), std::log(30'000.0)));
    }

    // The first broken rule, or empty.
    std::string run() {
        for (int step = 0; step < kSteps && fault_.empty(); ++step) {
            const double r = uniform(0, 1);
            if (quoted() && !paused() && r < 0.01) {
                pauseQuotes();
            } else if (r < 0.016) {
                jump();
            } else if (r < 0.02) {
                fade();
            } else if (r < 0.03 && caughtUp()) {
                badBurst();
                // Often a few good prints come between bursts; sometimes none.
                if (uniform(0, 1) < 0.7) {
                    const int good = int(uniform(1, 6));
                    for (int i = 0; i < good; ++i) goodPrint();
                }
            } else {
                goodPrint();
            }
        }
        return fault_;
    }

private:
    double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng_); }
    double logUniform(double lo, double hi) { return std::exp(uniform(std::log(lo), std::log(hi))); }
    bool coin() { return uniform(0, 1) < 0.5; }

    bool quoted() const { return market_ == M::quotedFuture; }
    bool paused() const { return t_ < quotesFrom_; }

    bool caughtUp() const {
        return t_ >= settledAt_ && filter_.level() && PrintFilter::withinBand(*filter_.level(), real_);
    }

    void pauseQuotes() {
        quotesFrom_ = t_ + uniform(0, 60'000);
        // A move waiting for its quote waits for this one.
        if (t_ < settledAt_) settledAt_ = std::max(settledAt_, quotesFrom_ + kCatchUpMs);
    }

    void moved() {
        settledAt_ = std::max(t_ + kCatchUpMs, paused() ? quotesFrom_ + 5'000 : 0.0);
    }

    // A real gap: within the band, within the bound, or beyond it.
    void jump() {
        const double size = market_ == M::stock
                                ? (coin() ? logUniform(1.11, 1.9) : logUniform(2.2, 3.5))
                                : (coin() ? logUniform(1.11, 1.2) : logUniform(1.3, 1.6));
        real_ = coin() ? real_ * size : real_ / size;
        advance();
        moved();
        offerReal();
    }

    // A spike that fades back in steps.
    void fade() {
        const double base = real_;
        const double spike = logUniform(1.12, 1.2);
        const bool up = coin();
        const int steps = int(uniform(3, 6));
        for (int i = 0; i <= steps; ++i) {
            const double f = std::pow(spike, double(steps - i) / steps);
            real_ = up ? base * f : base / f;
            advance();
            offerReal();
        }
        real_ = base;
        moved();
    }

    void badBurst() {
        // What a fresh quote contradicts may be as little as a percent
        // away; without one, what no market makes between two prints.
        const bool fresh = quoted() && t_ - lastQuoteMs_ + 3'000 <= kRecentQuoteMs;
        const double least = fresh ? 1.01 : market_ == M::stock ? 1.2 : 1.05;
        const double factor = coin() ? logUniform(least, 10) : 1 / logUniform(least, 10);
        burstAt(factor);
        // The same again once the quote that contradicted it has gone stale,
        // with nothing between: the two bursts must not add up.
        if (fresh && uniform(0, 1) < 0.3) {
            t_ += uniform(kRecentQuoteMs + 500, kRecentQuoteMs + 5'000);
            tick();
            burstAt(factor);
        }
    }

    void burstAt(double factor) {
        // Against a quote, a burst within the band that went on for a second
        // would be trades leaving it: a bad burst lasts a moment.
        const bool leaving = quoted() && PrintFilter::withinBand(factor, 1);
        const int n = int(uniform(1, leaving ? double(PrintFilter::kLeavePrints) : 11));
        for (int i = 0; i < n && fault_.empty(); ++i) {
            t_ += uniform(1, 300);
            const double price = real_ * factor * (1 + uniform(-0.001, 0.001));
            bad_.insert(t_);
            check(filter_.offerTrade({price, t_}), "a bad print");
            tick();
        }
    }

    void goodPrint() {
        real_ *= std::exp(std::normal_distribution<double>(0, 0.0005)(rng_));
        advance();
        offerReal();
        if (t_ >= settledAt_ && fault_.empty() &&
            !(filter_.level() && PrintFilter::withinBand(*filter_.level(), real_))) {
            std::ostringstream out;
            out << std::fixed << "the level " << filter_.level().value_or(0) << " lags the market " << real_
                << " at " << t_;
            fault_ = out.str();
        }
    }

    // Prints come a few milliseconds apart in a busy spell, up to a second
    // apart otherwise.
    void advance() {
        t_ += uniform(0, 1) < 0.3 ? uniform(1, 50) : uniform(50, 1000);
        if (std::floor(t_ / 60'000) != minute_) {
            minute_ = std::floor(t_ / 60'000);
            minuteOpen_ = real_;
            minuteHigh_ = minuteLow_ = real_;
        }
        minuteHigh_ = std::max(minuteHigh_, real_);
        minuteLow_ = std::min(minuteLow_, real_);
    }

    // The real market's quote (while it is not paused), its bar every 5 s
    // for an instrument without quotes, then its print.
    void offerReal() {
        if (quoted() && !paused()) {
            const PrintFilter::QuoteVerdict q =
                filter_.offerQuote({real_ * 0.9999, real_ * 1.0001, t_});
            lastQuoteMs_ = t_;
            checkPrints(q.apply, "a quote");
        }
        if (!quoted() && t_ >= nextBarMs_) {
            nextBarMs_ = t_ + 5'000;
            const Candle bar{std::int64_t(minute_) * 60, minuteOpen_, minuteHigh_, minuteLow_, real_, 10};
            check(filter_.offerBar(bar), "a bar");
        }
        check(filter_.offerTrade({real_, t_}), "a real print");
        tick();
    }

    // The pane gives up prints that waited too long once a second.
    void tick() {
        if (std::floor(t_ / 1000) == second_) return;
        second_ = std::floor(t_ / 1000);
        filter_.expire(t_);
    }

    void check(const PrintFilter::Verdict& v, const char* after) { checkPrints(v.apply, after); }

    void checkPrints(const std::vector<PrintFilter::Print>& applied, const char* after) {
        for (const PrintFilter::Print& p : applied) {
            if (fault_.empty() && bad_.count(p.tsMs) > 0) {
                std::ostringstream out;
                out << std::fixed << "the bad print " << p.price << " at " << p.tsMs << " was applied after "
                    << after << " (market " << real_ << ", last quote at " << lastQuoteMs_ << ")";
                fault_ = out.str();
            }
        }
    }

    M market_;
    std::mt19937_64 rng_;
    PrintFilter filter_;
    double real_ = 100;
    double t_ = 1.8e12;
    double quotesFrom_ = 0;
    double lastQuoteMs_ = -1e18;
    double settledAt_ = 0;
    double nextBarMs_ = 0;
    double minute_ = -1;
    double second_ = -1;
    double minuteOpen_ = 0, minuteHigh_ = 0, minuteLow_ = 0;
    std::set<double> bad_;
    std::string fault_;
};

TEST(PrintFilterRandom, BadBurstsStayOutAndRealMovesAreTakenInTime) {
    std::vector<std::uint64_t> seeds;
    const QByteArray one = qgetenv("VELMORA_PRINT_SEED");
    if (!one.isEmpty()) {
        seeds.push_back(one.toULongLong());
    } else {
        for (std::uint64_t s = 1; s <= 40; ++s) seeds.push_back(s);
    }
    struct Kind {
        const char* name;
        M market;
    };
    for (const Kind& k : {Kind{"quoted future", M::quotedFuture}, Kind{"paired future", M::future},
                          Kind{"stock", M::stock}}) {
        for (std::uint64_t seed : seeds) {
            const std::string fault = RandomMarket(k.market, seed).run();
            EXPECT_EQ(fault, "") << k.name << ", seed " << seed
                                 << " (VELMORA_PRINT_SEED=" << seed << " runs it alone)";
        }
    }
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora
