// The market judge against the truth: a generated true market, the faulty
// feed of it fed to the judge message by message, and at every moment (each
// 50 ms of feed time) what the judge says the market is judged by the oracle,
// which knows only the truth:
// - a market order or FLAT fills, at the judge's offer, no better than the
//   true market offered in the last D and no worse than it widened by the
//   sweep width; it is refused only while the feed is lost;
// - the judge's marks and last price are within the width of the true market
//   of the last D, and so is every print it takes;
// - resting orders placed at random near the market fill, as the simulator
//   fills them on the judge's last price and book, only at prices the true
//   market reached, a stop no worse than the market around its trigger; and
//   every one the true market crossed has filled within D.
// Checks are counted by kind and by the faults around them and printed; a
// fault kind no check came near fails the run, and so does any check the
// truth refutes. The seed of a failing run is printed;
// VELMORA_TRUE_MARKET_SEED runs that one seed.

#if __has_include("sim/MarketJudge.h")

#include "sim/MarketJudge.h"
#include "support/TrueMarket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace velmora::test {
namespace {
namespace VELMORA_UNITY_ID {

// The judge is asked this often as feed time passes; the oracle's window
// grows by as much, and by a timely message's delivery.
constexpr double kStepMs = 50;
constexpr double kLatencyMs = kStepMs + 20;

struct Resting {
    OrderKind kind = OrderKind::limit;
    Side side = Side::buy;
    double price = 0;
    double placedMs = 0;
    // The prints the judge took since the order was placed.
    double low = std::numeric_limits<double>::infinity();
    double high = -std::numeric_limits<double>::infinity();
};

struct Outcome {
    std::vector<std::string> failures;
    std::map<std::string, int> byKind;
    int failed = 0;
    std::string report;
    std::vector<Fault> unexercised;
    // Dropped: of them, how many were real, timely trades.
    int taken = 0, dropped = 0, realDropped = 0, history = 0, fills = 0;
};

class JudgedRun {
public:
    JudgedRun(std::uint64_t seed, const Instrument& instrument)
        : rng_(seed ^ 0x9e3779b97f4a7c15ull),
          market_(generate(seed, instrument)),
          oracle_(market_, kLatencyMs) {
        for (const FeedMessage& m : market_.feed.messages) {
            if (m.kind == FeedMessage::Kind::trade && m.fault == Fault::none && !m.snapshot)
                realTrades_.push_back({m.stampMs, m.price});
        }
        std::sort(realTrades_.begin(), realTrades_.end(),
                  [](const TrueTrade& a, const TrueTrade& b) { return a.atMs < b.atMs; });
        judge_.setTick(instrument.tick);
        judge_.setKind(instrument.quoted ? MarketJudge::Kind::quotedFuture
                                         : MarketJudge::Kind::stock);
    }

    Outcome go() {
        double next = market_.truth.startMs;
        for (const FeedMessage& m : market_.feed.messages) {
            while (next < m.arrivalMs) {
                out_.clear();
                judge_.advance(next, out_);
                decided(next);
                check(next);
                next += kStepMs;
            }
            out_.clear();
            switch (m.kind) {
                case FeedMessage::Kind::quote:
                    judge_.quote({m.bid, m.ask, m.stampMs, m.snapshot}, m.arrivalMs, out_);
                    break;
                case FeedMessage::Kind::trade:
                    judge_.trade({m.price, m.stampMs, m.snapshot}, m.arrivalMs, out_);
                    break;
                case FeedMessage::Kind::outageBegin:
                    judge_.outage(out_);
                    // Orders are not judged across a time nothing could trade.
                    resting_.clear();
                    break;
                case FeedMessage::Kind::outageEnd:
                    break;
            }
            decided(m.arrivalMs);
        }
        outcome_.report = oracle_.report();
        outcome_.unexercised = oracle_.unexercised();
        return outcome_;
    }

private:
    static MarketRun generate(std::uint64_t seed, const Instrument& instrument) {
        MarketOptions o;
        o.instrument = instrument;
        return generateMarket(seed, o);
    }

    double uniform(double a, double b) {
        return std::uniform_real_distribution<double>(a, b)(rng_);
    }
    bool chance(double p) { return uniform(0, 1) < p; }

    void judged(const TruthOracle::Verdict& v) {
        if (v) return;
        ++outcome_.failed;
        // The first of each kind of failure, by what was checked and the
        // faults around it.
        const std::string kind =
            v.why.substr(0, v.why.find(" at ")) + v.why.substr(v.why.rfind(" (faults around"));
        if (++outcome_.byKind[kind] == 1 && outcome_.failures.size() < 12)
            outcome_.failures.push_back(v.why);
    }

    // Whether a print the judge decided was a real, timely trade: one at its
    // price stamped a moment before its judge time (the trade stream's
    // clock runs a delivery behind its arrivals).
    bool real(double price, double atMs) const {
        auto it = std::lower_bound(realTrades_.begin(), realTrades_.end(), atMs - 60,
                                   [](const TrueTrade& t, double at) { return t.atMs < at; });
        for (; it != realTrades_.end() && it->atMs <= atMs + 10; ++it)
            if (it->price == price) return true;
        return false;
    }

    void decided(double now) {
        for (const JudgeDecision& d : out_) {
            if (d.kind == JudgeDecision::Kind::history) {
                ++outcome_.history;
                continue;
            }
            if (d.of != JudgeDecision::Of::trade) continue;
            if (d.kind == JudgeDecision::Kind::dropped) {
                ++outcome_.dropped;
                if (real(d.price, d.atMs)) ++outcome_.realDropped;
                continue;
            }
            ++outcome_.taken;
            // A late print may be drawn; it moves nothing.
            if (d.late || !oracle_.open(now)) continue;
            for (Resting& o : resting_) {
                o.low = std::min(o.low, d.price);
                o.high = std::max(o.high, d.price);
            }
            judged(oracle_.print(d.price, d.decidedMs > 0 ? d.decidedMs : now));
        }
    }

    void check(double t) {
        // The simulator refuses by the market's hours while it is shut; the
        // judge knows no hours.
        if (!oracle_.open(t)) {
            resting_.clear();
            return;
        }
        if (judge_.state() == MarketJudge::State::none) {
            judged(oracle_.refusal(t));
            return;
        }
        const std::optional<double> buy = judge_.offer(JudgeSide::buy);
        const std::optional<double> sell = judge_.offer(JudgeSide::sell);
        if (!buy || !sell) {
            judged(oracle_.refusal(t));
            return;
        }
        judged(oracle_.marketFill(Side::buy, *buy, t));
        judged(oracle_.marketFill(Side::sell, *sell, t));
        for (const int qty : {1, -1}) {
            if (const std::optional<double> mark = judge_.mark(qty)) judged(oracle_.mark(*mark, t));
        }
        if (const std::optional<double> last = judge_.last()) judged(oracle_.mark(*last, t));
        resting(t, *buy, *sell);
    }

    // What the simulator does with the judge's market: a limit fills at its
    // price once a print since it was placed or the book reaches it, a stop
    // once a print reaches it, at the market's offer when that is beyond it.
    // (The prints since the order, not the last price: a last price minutes
    // old is no market an order placed now could meet.)
    void resting(double t, double buy, double sell) {
        const std::optional<MarketJudge::Book> book = judge_.quote();
        for (std::size_t i = 0; i < resting_.size();) {
            const Resting& o = resting_[i];
            const bool isBuy = o.side == Side::buy;
            std::optional<double> fill;
            if (o.kind == OrderKind::limit) {
                const bool hit = (isBuy ? o.low <= o.price : o.high >= o.price) ||
                                 (book && (isBuy ? book->ask <= o.price : book->bid >= o.price));
                if (hit) fill = o.price;
            } else if (isBuy ? o.high >= o.price : o.low <= o.price) {
                fill = isBuy ? std::max(o.price, buy) : std::min(o.price, sell);
            }
            if (fill) {
                ++outcome_.fills;
                judged(oracle_.restingFill(o.kind, o.side, o.price, o.placedMs, t, *fill));
                resting_.erase(resting_.begin() + std::ptrdiff_t(i));
                continue;
            }
            if (t - o.placedMs > 120'000) {
                resting_.erase(resting_.begin() + std::ptrdiff_t(i));
                continue;
            }
            judged(oracle_.restingWaits(o.kind, o.side, o.price, o.placedMs, t));
            ++i;
        }
        // A new order now and then, near the market: some the market
        // reaches soon, some never.
        if (resting_.size() < 6 && chance(kStepMs / 5'000)) {
            const double mid = (buy + sell) / 2;
            const double tick = market_.truth.instrument.tick;
            const double away = std::round(mid * uniform(0.0002, 0.004) / tick) * tick;
            Resting o;
            o.kind = chance(0.5) ? OrderKind::limit : OrderKind::stop;
            o.side = chance(0.5) ? Side::buy : Side::sell;
            // A limit below the market to buy, a stop above it.
            const bool below = (o.kind == OrderKind::limit) == (o.side == Side::buy);
            o.price = std::round((below ? sell - away : buy + away) / tick) * tick;
            o.placedMs = t;
            resting_.push_back(o);
        }
    }

    std::mt19937_64 rng_;
    MarketRun market_;
    TruthOracle oracle_;
    MarketJudge judge_;
    std::vector<JudgeDecision> out_;
    std::vector<Resting> resting_;
    std::vector<TrueTrade> realTrades_;
    Outcome outcome_;
};

const Instrument kInstruments[] = {Instrument::nq(), Instrument::es(), Instrument::vx(),
                                   Instrument::stock()};

TEST(MarketJudgeInvariant, EveryAnswerOfTheJudgeIsTheTrueMarketWithinD) {
    std::vector<std::uint64_t> seeds;
    for (std::uint64_t s = 1; s <= 16; ++s) seeds.push_back(s);
    if (const char* one = std::getenv("VELMORA_TRUE_MARKET_SEED"); one != nullptr && *one != 0)
        seeds = {std::strtoull(one, nullptr, 10)};
    for (const std::uint64_t seed : seeds) {
        const Instrument& instrument = kInstruments[seed % std::size(kInstruments)];
        const Outcome o = JudgedRun(seed, instrument).go();
        std::printf(
            "[judge invariant] seed %llu on %s: prints taken %d, dropped %d (%d of them real "
            "trades), history %d, resting fills %d\n%s",
            static_cast<unsigned long long>(seed), instrument.name.c_str(), o.taken, o.dropped,
            o.realDropped, o.history, o.fills, o.report.c_str());
        std::string why;
        for (const std::string& f : o.failures) why += "\n  " + f;
        why += "\n  failures by kind:";
        for (const auto& [kind, n] : o.byKind) why += "\n    " + kind + ": " + std::to_string(n);
        EXPECT_EQ(o.failed, 0) << "seed " << seed << " on " << instrument.name
                               << " (VELMORA_TRUE_MARKET_SEED=" << seed << " runs it alone), "
                               << o.failed
                               << " answers the truth refutes, the first of each kind:" << why;
        std::string never;
        for (const Fault f : o.unexercised) never += std::string(" ") + faultName(f) + ";";
        EXPECT_TRUE(o.unexercised.empty())
            << "seed " << seed << ": no check came near the faults:" << never;
        EXPECT_GT(o.fills, 0) << "seed " << seed;
    }
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora::test

#endif
