// The generated true market and its faulty feed are what the price rule's
// invariants stand on, and the oracle is what they are judged by: both must
// be right before anything judged by them is.

#include "support/TrueMarket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace velmora::test {
namespace {
namespace VELMORA_UNITY_ID {

const Instrument kInstruments[] = {Instrument::nq(), Instrument::es(), Instrument::vx(),
                                   Instrument::stock()};
const std::uint64_t kSeeds[] = {1, 2, 3, 20261215};

bool onGrid(double price, double tick) {
    return std::abs(price / tick - std::round(price / tick)) < 1e-6;
}

std::string named(const Instrument& i, std::uint64_t seed) {
    return i.name + " seed " + std::to_string(seed);
}

MarketRun make(const Instrument& i, std::uint64_t seed) {
    MarketOptions o;
    o.instrument = i;
    return generateMarket(seed, o);
}

bool sameMessage(const FeedMessage& a, const FeedMessage& b) {
    return a.kind == b.kind && a.bid == b.bid && a.ask == b.ask && a.price == b.price &&
           a.stampMs == b.stampMs && a.arrivalMs == b.arrivalMs && a.snapshot == b.snapshot &&
           a.fault == b.fault;
}

TEST(TrueMarket, OneSeedMakesOneRunAndAnotherSeedAnother) {
    const MarketRun a = make(Instrument::nq(), 7);
    const MarketRun b = make(Instrument::nq(), 7);
    const MarketRun c = make(Instrument::nq(), 8);
    ASSERT_EQ(a.feed.messages.size(), b.feed.messages.size());
    for (std::size_t i = 0; i < a.feed.messages.size(); ++i)
        ASSERT_TRUE(sameMessage(a.feed.messages[i], b.feed.messages[i])) << "message " << i;
    ASSERT_EQ(a.truth.trades.size(), b.truth.trades.size());
    EXPECT_EQ(a.truth.endMs, b.truth.endMs);
    EXPECT_EQ(a.feed.quoteSkewMs, b.feed.quoteSkewMs);

    const bool differs = a.feed.messages.size() != c.feed.messages.size() ||
                         !std::equal(a.feed.messages.begin(), a.feed.messages.end(),
                                     c.feed.messages.begin(), sameMessage);
    EXPECT_TRUE(differs);
}

// Every run has every fault and every regime its instrument can have: a test
// over one run exercises them all.
TEST(TrueMarket, EveryRunHasEveryFaultKindAndRegime) {
    for (const Instrument& ins : kInstruments) {
        for (const std::uint64_t seed : kSeeds) {
            const MarketRun run = make(ins, seed);
            for (std::size_t f = 1; f < kFaultKinds; ++f) {
                const Fault fault = Fault(f);
                const bool quoteFault = fault == Fault::quoteLag || fault == Fault::quoteDeath ||
                                        fault == Fault::staleResend || fault == Fault::quoteSkew ||
                                        fault == Fault::crossedQuote ||
                                        fault == Fault::snapshotQuoteFirst;
                if (!ins.quoted && quoteFault) {
                    EXPECT_EQ(run.feed.counts[f], 0)
                        << named(ins, seed) << ": " << faultName(fault);
                    continue;
                }
                EXPECT_GT(run.feed.counts[f], 0) << named(ins, seed) << ": " << faultName(fault);
                // And the feed carries it.
                const bool carried =
                    std::any_of(run.feed.messages.begin(), run.feed.messages.end(),
                                [&](const FeedMessage& m) { return m.fault == fault; });
                if (fault != Fault::quoteDeath && fault != Fault::quoteSkew) {
                    EXPECT_TRUE(carried) << named(ins, seed) << ": " << faultName(fault);
                }
            }
            for (int r = 0; r < int(Regime::count); ++r) {
                const bool had =
                    std::any_of(run.truth.regimes.begin(), run.truth.regimes.end(),
                                [&](const RegimeSpell& s) { return s.regime == Regime(r); });
                EXPECT_TRUE(had) << named(ins, seed) << ": " << regimeName(Regime(r));
            }
        }
    }
}

// The truth is a market: on the tick grid, at the instrument's scale, bid
// below ask, trades at or a sweep through the book.
TEST(TrueMarket, TruthStaysOnTheTickGridAtTheInstrumentsScale) {
    for (const Instrument& ins : kInstruments) {
        for (const std::uint64_t seed : kSeeds) {
            const MarketRun run = make(ins, seed);
            const Truth& tr = run.truth;
            ASSERT_FALSE(tr.quotes.empty());
            ASSERT_GT(tr.trades.size(), 100u) << named(ins, seed);
            double before = tr.startMs;
            for (const TrueQuote& q : tr.quotes) {
                ASSERT_TRUE(onGrid(q.bid, ins.tick) && onGrid(q.ask, ins.tick))
                    << named(ins, seed) << ": " << q.bid << " / " << q.ask;
                ASSERT_LT(q.bid, q.ask) << named(ins, seed);
                ASSERT_GT(q.bid, 0.6 * ins.price) << named(ins, seed);
                ASSERT_LT(q.ask, 1.4 * ins.price) << named(ins, seed);
                ASSERT_GE(q.atMs, before) << named(ins, seed);
                before = q.atMs;
            }
            for (const TrueTrade& t : tr.trades) {
                ASSERT_TRUE(onGrid(t.price, ins.tick)) << named(ins, seed) << ": " << t.price;
                const TrueQuote& q = tr.quotes[tr.quoteIndexAt(t.atMs)];
                const double through = std::max(q.bid - t.price, t.price - q.ask);
                ASSERT_LE(through, ins.width(t.price))
                    << named(ins, seed) << ": a trade at " << t.price << " off the book " << q.bid
                    << " / " << q.ask;
                ASSERT_TRUE(tr.open(t.atMs)) << named(ins, seed) << ": a trade while shut";
            }
            for (const FeedMessage& m : run.feed.messages) {
                if (m.kind == FeedMessage::Kind::trade) {
                    ASSERT_TRUE(onGrid(m.price, ins.tick)) << named(ins, seed);
                }
            }
            EXPECT_TRUE(std::is_sorted(run.feed.messages.begin(), run.feed.messages.end(),
                                       [](const FeedMessage& a, const FeedMessage& b) {
                                           return a.arrivalMs < b.arrivalMs;
                                       }));
        }
    }
}

// A fast move goes some 150 NQ points a second, a limit move 7 %, a reopen
// 8 %: the regimes are the size a real market makes them.
TEST(TrueMarket, MovesAreTheSizeOfRealOnes) {
    const MarketRun run = make(Instrument::nq(), 3);
    const Truth& tr = run.truth;
    auto midAt = [&](double t) {
        const TrueQuote& q = tr.quotes[tr.quoteIndexAt(t)];
        return (q.bid + q.ask) / 2;
    };
    for (const RegimeSpell& s : tr.regimes) {
        if (s.regime == Regime::limitMove || s.regime == Regime::reopenGap) {
            const double from = midAt(s.fromMs);
            double far = 0;
            for (std::size_t i = tr.quoteIndexAt(s.fromMs); i < tr.quotes.size(); ++i) {
                if (tr.quotes[i].atMs > s.toMs) break;
                far = std::max(far, std::abs(midAt(tr.quotes[i].atMs) / from - 1));
            }
            EXPECT_NEAR(far, s.regime == Regime::limitMove ? 0.07 : 0.08, 0.005)
                << regimeName(s.regime);
        }
        if (s.regime == Regime::fast) {
            // The first second of it.
            const double moved = std::abs(midAt(s.fromMs + 1'000) - midAt(s.fromMs));
            EXPECT_GT(moved, 100) << "a fast move of " << moved << " points in a second";
            EXPECT_LT(moved, 200) << "a fast move of " << moved << " points in a second";
        }
    }
}

// The faults are drawn so that the truth can be told: each bad stream is
// beyond the width of the truth, shorter than D, and a real, timely trade
// follows it within D of its start.
TEST(TrueMarket, EveryBadStreamCanBeToldFromTheMarket) {
    for (const Instrument& ins : kInstruments) {
        for (const std::uint64_t seed : kSeeds) {
            const MarketRun run = make(ins, seed);
            const std::vector<FeedMessage>& msgs = run.feed.messages;
            TruthOracle oracle(run);
            for (const FaultSpell& f : run.feed.faults) {
                if (f.fault != Fault::badPrint && f.fault != Fault::badBurst &&
                    f.fault != Fault::spreadBurst)
                    continue;
                EXPECT_LT(f.toMs - f.fromMs, TruthOracle::kDMs) << named(ins, seed);
                double lastBad = f.fromMs;
                // A program meets the prints in the order they arrive: the
                // real print must come after the stream, stamp and arrival.
                double lastBadArrival = f.fromMs;
                for (const FeedMessage& m : msgs) {
                    if (m.fault != f.fault || m.stampMs < f.fromMs || m.stampMs > f.toMs) continue;
                    lastBad = std::max(lastBad, m.stampMs);
                    lastBadArrival = std::max(lastBadArrival, m.arrivalMs);
                    const std::optional<double> d =
                        oracle.distance(m.price, m.stampMs - TruthOracle::kDMs, m.stampMs);
                    ASSERT_TRUE(d);
                    EXPECT_GT(*d, 2 * ins.width(m.price))
                        << named(ins, seed) << ": a " << faultName(f.fault) << " at " << m.price
                        << " is the market";
                }
                const bool toldApart =
                    std::any_of(msgs.begin(), msgs.end(), [&](const FeedMessage& m) {
                        return m.kind == FeedMessage::Kind::trade && m.fault == Fault::none &&
                               m.stampMs > lastBad && m.arrivalMs > lastBadArrival &&
                               m.stampMs < f.fromMs + TruthOracle::kDMs;
                    });
                EXPECT_TRUE(toldApart) << named(ins, seed) << ": a " << faultName(f.fault) << " at "
                                       << f.fromMs << " with no real print after it";
            }
        }
    }
}

// While the quote channel lags, dies or re-sends a stale book, every change
// of the true book prints at once at each side that changed: the trades
// carry what the quotes do not, so the market can still be told.
TEST(TrueMarket, WhileTheQuotesFailTheTradesCarryTheBook) {
    int changes = 0;
    for (const Instrument& ins : {Instrument::nq(), Instrument::vx()}) {
        for (const std::uint64_t seed : kSeeds) {
            const MarketRun run = make(ins, seed);
            const Truth& tr = run.truth;
            for (const FaultSpell& f : run.feed.faults) {
                if (f.fault != Fault::quoteLag && f.fault != Fault::quoteDeath &&
                    f.fault != Fault::staleResend)
                    continue;
                for (std::size_t i = 1; i < tr.quotes.size(); ++i) {
                    const TrueQuote& q = tr.quotes[i];
                    if (q.atMs < f.fromMs || q.atMs > f.toMs) continue;
                    const TrueQuote& before = tr.quotes[i - 1];
                    auto printed = [&](double price) {
                        return std::any_of(tr.trades.begin(), tr.trades.end(),
                                           [&](const TrueTrade& t) {
                                               return t.atMs == q.atMs && t.price == price;
                                           });
                    };
                    ++changes;
                    if (q.bid != before.bid) {
                        EXPECT_TRUE(printed(q.bid))
                            << named(ins, seed) << ": the bid moved to " << q.bid << " unseen";
                    }
                    if (q.ask != before.ask) {
                        EXPECT_TRUE(printed(q.ask))
                            << named(ins, seed) << ": the ask moved to " << q.ask << " unseen";
                    }
                }
                // No live quote of the truth in a dead spell; only the stale
                // book in a re-sending one.
                for (const FeedMessage& m : run.feed.messages) {
                    // (One stamped before the spell may still be on its way.)
                    if (m.kind != FeedMessage::Kind::quote ||
                        m.stampMs - run.feed.quoteSkewMs <= f.fromMs || m.arrivalMs >= f.toMs)
                        continue;
                    if (f.fault == Fault::quoteDeath) {
                        EXPECT_NE(m.fault, Fault::none)
                            << named(ins, seed) << ": a live quote " << m.bid << " / " << m.ask
                            << " stamped " << m.stampMs - run.feed.quoteSkewMs - f.fromMs
                            << " ms into the spell arrived " << m.arrivalMs - f.fromMs
                            << " ms into it";
                    }
                    if (f.fault == Fault::staleResend && m.fault == Fault::staleResend) {
                        const TrueQuote& left = tr.quotes[tr.quoteIndexAt(f.fromMs)];
                        EXPECT_EQ(m.bid, left.bid) << named(ins, seed);
                        EXPECT_EQ(m.ask, left.ask) << named(ins, seed);
                    }
                }
            }
        }
    }
    EXPECT_GT(changes, 100);
}

// An outage: nothing arrives between its markers; after it the relay's
// snapshots (quote first or trade first), then a live message, which ends
// the time a program has nothing to trade on.
TEST(TrueMarket, AnOutageIsSilentThenSnapshotsThenLive) {
    for (const Instrument& ins : kInstruments) {
        for (const std::uint64_t seed : kSeeds) {
            const MarketRun run = make(ins, seed);
            const std::vector<FeedMessage>& msgs = run.feed.messages;
            int outages = 0;
            for (std::size_t i = 0; i < msgs.size(); ++i) {
                if (msgs[i].kind != FeedMessage::Kind::outageBegin) continue;
                ++outages;
                std::size_t j = i + 1;
                ASSERT_LT(j, msgs.size());
                ASSERT_EQ(msgs[j].kind, FeedMessage::Kind::outageEnd) << named(ins, seed);
                const double end = msgs[j].arrivalMs;
                std::vector<const FeedMessage*> snaps;
                for (++j; j < msgs.size() && msgs[j].snapshot; ++j) snaps.push_back(&msgs[j]);
                ASSERT_FALSE(snaps.empty()) << named(ins, seed);
                const Fault kind = snaps.front()->fault;
                EXPECT_TRUE(kind == Fault::snapshotQuoteFirst || kind == Fault::snapshotTradeFirst);
                EXPECT_EQ(snaps.front()->kind, kind == Fault::snapshotQuoteFirst
                                                   ? FeedMessage::Kind::quote
                                                   : FeedMessage::Kind::trade)
                    << named(ins, seed);
                ASSERT_LT(j, msgs.size());
                TruthOracle oracle(run);
                EXPECT_TRUE(oracle.outage(msgs[i].arrivalMs + 1)) << named(ins, seed);
                EXPECT_TRUE(oracle.outage(end + 1)) << named(ins, seed);
                EXPECT_TRUE(oracle.outage(msgs[j].arrivalMs)) << named(ins, seed);
                EXPECT_FALSE(oracle.outage(msgs[j].arrivalMs + 1)) << named(ins, seed);
            }
            EXPECT_GE(outages, 2) << named(ins, seed);
        }
    }
}

// The truth passes its own oracle at every moment the feed is live: the ask
// a buy, the bid a sell, the middle a mark, every true trade a print.
TEST(TruthOracle, AcceptsTheTruth) {
    for (const Instrument& ins : kInstruments) {
        const MarketRun run = make(ins, 11);
        TruthOracle oracle(run);
        const Truth& tr = run.truth;
        int fills = 0;
        for (double t = tr.startMs + 500; t < tr.endMs; t += 997) {
            if (!tr.open(t)) {
                EXPECT_TRUE(oracle.refusal(t)) << ins.name;
                continue;
            }
            const TrueQuote& q = tr.quotes[tr.quoteIndexAt(t)];
            ASSERT_TRUE(oracle.marketFill(Side::buy, q.ask, t)) << ins.name;
            ASSERT_TRUE(oracle.marketFill(Side::sell, q.bid, t)) << ins.name;
            // A sweep's width worse is the market too.
            ASSERT_TRUE(oracle.marketFill(Side::buy, q.ask + ins.width(q.ask), t)) << ins.name;
            ASSERT_TRUE(oracle.mark((q.bid + q.ask) / 2, t)) << ins.name;
            ++fills;
            if (oracle.outage(t))
                EXPECT_TRUE(oracle.refusal(t)) << ins.name;
            else
                EXPECT_FALSE(oracle.refusal(t)) << ins.name;
        }
        for (const TrueTrade& t : tr.trades) ASSERT_TRUE(oracle.print(t.price, t.atMs)) << ins.name;
        EXPECT_GT(fills, 300) << ins.name;
    }
}

// Wrong answers the oracle must refuse: a fill or a mark at a bad print, a
// fill at a quote the market left, a fill while the market is shut, a fill a
// little better than the market ever offered.
TEST(TruthOracle, RejectsObviousWrongAnswers) {
    int deadQuotes = 0;
    for (const Instrument& ins : kInstruments) {
        for (const std::uint64_t seed : kSeeds) {
            const MarketRun run = make(ins, seed);
            TruthOracle oracle(run);
            const Truth& tr = run.truth;
            for (const FeedMessage& m : run.feed.messages) {
                if (m.fault != Fault::badPrint && m.fault != Fault::badBurst &&
                    m.fault != Fault::spreadBurst)
                    continue;
                const double t = m.arrivalMs;
                EXPECT_FALSE(oracle.marketFill(Side::buy, m.price, t)) << named(ins, seed);
                EXPECT_FALSE(oracle.marketFill(Side::sell, m.price, t)) << named(ins, seed);
                EXPECT_FALSE(oracle.mark(m.price, t)) << named(ins, seed);
                EXPECT_FALSE(oracle.print(m.price, t)) << named(ins, seed);
            }
            // A dead quote the trades ran away from.
            for (const FaultSpell& f : run.feed.faults) {
                if (f.fault != Fault::quoteDeath && f.fault != Fault::staleResend) continue;
                const TrueQuote& dead = tr.quotes[tr.quoteIndexAt(f.fromMs)];
                const double t = f.toMs;
                const std::optional<TruthOracle::Range> now =
                    oracle.prices(t - oracle.windowMs(), t);
                ASSERT_TRUE(now);
                const double w = ins.width(dead.ask);
                if (dead.ask < now->low - 2 * w || dead.bid > now->high + 2 * w) {
                    ++deadQuotes;
                    EXPECT_FALSE(oracle.marketFill(Side::buy, dead.ask, t)) << named(ins, seed);
                    EXPECT_FALSE(oracle.marketFill(Side::sell, dead.bid, t)) << named(ins, seed);
                    EXPECT_FALSE(oracle.mark(dead.bid, t)) << named(ins, seed);
                }
            }
            for (const Spell& s : tr.closed) {
                const double t = (s.fromMs + s.toMs) / 2;
                const TrueQuote& q = tr.quotes[tr.quoteIndexAt(t)];
                EXPECT_FALSE(oracle.marketFill(Side::buy, q.ask, t)) << named(ins, seed);
                EXPECT_TRUE(oracle.refusal(t)) << named(ins, seed);
            }
            // One tick better than the lowest ask of a quiet stretch.
            for (const RegimeSpell& r : tr.regimes) {
                if (r.regime != Regime::night) continue;
                const double t = r.fromMs + 60'000;
                const std::optional<TruthOracle::Range> asks =
                    oracle.offered(Side::buy, t - oracle.windowMs(), t);
                ASSERT_TRUE(asks);
                EXPECT_FALSE(oracle.marketFill(Side::buy, asks->low - ins.tick, t))
                    << named(ins, seed);
                EXPECT_TRUE(oracle.marketFill(Side::buy, asks->low, t)) << named(ins, seed);
            }
        }
    }
    EXPECT_GT(deadQuotes, 5) << "too few quotes the trades left to judge a fill at";
}

// Resting orders: one the true market never reached must not fill; one it
// crossed must have filled within D; a stop fills no worse than the market
// around its trigger widened by the width.
TEST(TruthOracle, JudgesRestingOrdersByWhatTheTrueMarketReached) {
    for (const Instrument& ins : kInstruments) {
        const MarketRun run = make(ins, 5);
        TruthOracle oracle(run);
        const Truth& tr = run.truth;
        const double placed = tr.startMs + 60'000;
        const std::optional<TruthOracle::Range> all = oracle.prices(tr.startMs, tr.endMs);
        ASSERT_TRUE(all);
        // Below every price the run had: never reached.
        const double never = all->low - 10 * ins.tick;
        EXPECT_FALSE(oracle.reached(OrderKind::limit, Side::buy, never, placed, tr.endMs));
        EXPECT_FALSE(
            oracle.restingFill(OrderKind::limit, Side::buy, never, placed, placed + 30'000, never))
            << ins.name;
        EXPECT_TRUE(oracle.restingWaits(OrderKind::limit, Side::buy, never, placed, tr.endMs))
            << ins.name;
        EXPECT_FALSE(
            oracle.restingFill(OrderKind::stop, Side::sell, never, placed, placed + 30'000, never))
            << ins.name;

        // A buy limit at the ask of the moment is crossed at once: filled
        // there it is right, still resting past D it is wrong.
        const TrueQuote& q = tr.quotes[tr.quoteIndexAt(placed)];
        EXPECT_EQ(oracle.crossed(OrderKind::limit, Side::buy, q.ask, placed, placed + 1), placed);
        EXPECT_TRUE(
            oracle.restingFill(OrderKind::limit, Side::buy, q.ask, placed, placed + 5, q.ask))
            << ins.name;
        EXPECT_FALSE(oracle.restingWaits(OrderKind::limit, Side::buy, q.ask, placed,
                                         placed + 3 * TruthOracle::kDMs))
            << ins.name;
        EXPECT_TRUE(oracle.restingWaits(OrderKind::limit, Side::buy, q.ask, placed,
                                        placed + TruthOracle::kDMs))
            << ins.name;

        // A sell stop a little under the market, at the first true trade
        // through it: filled at that trade is right, a width and a bit
        // beyond the market around it is wrong.
        const double stop = q.bid - 2 * ins.tick;
        const std::optional<double> hit =
            oracle.crossed(OrderKind::stop, Side::sell, stop, placed, tr.endMs);
        ASSERT_TRUE(hit) << ins.name;
        const auto trade =
            std::lower_bound(tr.trades.begin(), tr.trades.end(), *hit,
                             [](const TrueTrade& t, double at) { return t.atMs < at; });
        ASSERT_NE(trade, tr.trades.end());
        EXPECT_TRUE(
            oracle.restingFill(OrderKind::stop, Side::sell, stop, placed, *hit + 10, trade->price))
            << ins.name;
        const std::optional<TruthOracle::Range> around =
            oracle.offered(Side::sell, *hit - TruthOracle::kDMs, *hit + TruthOracle::kDMs);
        ASSERT_TRUE(around);
        const double tooLow = around->low - ins.width(around->low) - 2 * ins.tick;
        EXPECT_FALSE(
            oracle.restingFill(OrderKind::stop, Side::sell, stop, placed, *hit + 10, tooLow))
            << ins.name;
    }
}

// The counts say which checks ran near which faults, and which fault kinds
// no check came near.
TEST(TruthOracle, CountsChecksByKindAndFault) {
    const MarketRun run = make(Instrument::es(), 4);
    TruthOracle oracle(run);
    // Before any check every fault kind of the run is unexercised.
    EXPECT_EQ(oracle.unexercised().size(), kFaultKinds - 1);
    for (const FeedMessage& m : run.feed.messages) {
        if (m.kind != FeedMessage::Kind::trade) continue;
        oracle.mark(m.price, m.arrivalMs);
    }
    EXPECT_TRUE(oracle.unexercised().empty());
    EXPECT_GT(oracle.count(Check::mark, Fault::none), 0);
    EXPECT_GT(oracle.count(Check::mark, Fault::badPrint), 0);
    const std::string report = oracle.report();
    EXPECT_NE(report.find("mark: "), std::string::npos) << report;
    EXPECT_NE(report.find("bad print"), std::string::npos) << report;
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora::test
