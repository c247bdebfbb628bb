#pragma once

// Named market tapes: the true market of a moment (its books and trades) and
// the feed a program receives of it, written by hand at a real instrument's
// price, with what the trader does at moments of it. The truth is what
// answers whether the program did right: what a trader could have got then,
// whether a price was ever the market, whether a resting order was reached.

#include "support/TrueMarket.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace velmora::test {

// What the trader does at a moment of a tape.
struct TapeAction {
    enum Kind {
        buy,
        sell,
        flat,
        sellStop,
        buyStop,
        buyLimit,
        sellLimit,
        stopLoss,
        mark
    } kind = buy;
    // mark: what the open position is valued at now (atMost, atLeast).
    // The resting order's or the stop-loss's price.
    double price = 0;
    // A market order, FLAT or "+ SL" goes in (accepted), is refused, or may
    // be either: refused only while the oracle allows it.
    enum Expect { accepted, refused, either } expect = accepted;
    // Bounds on its fill that the tape knows beyond the oracle's window (a
    // book the market left less than D ago stays in that window).
    std::optional<double> atMost;
    std::optional<double> atLeast;
};

struct TapeStep {
    enum Kind { feed, order, dropAll } kind = feed;
    double arrivalMs = 0;  // absolute, on the shared clock
    int seq = 0;           // insertion order among steps of one arrival
    FeedMessage msg;
    TapeAction action;
};

// A tape under construction; times are ms from its start.
class Tape {
public:
    static constexpr double kLatencyMs = 20;

    explicit Tape(double startMs) : startMs_(startMs) {
        run.truth.instrument = Instrument::nq();
        run.truth.startMs = startMs;
    }

    double at(double ms) const { return startMs_ + ms; }
    double startMs() const { return startMs_; }

    // The truth.
    void book(double ms, double bid, double ask) { run.truth.quotes.push_back({at(ms), bid, ask}); }
    void print(double ms, double price) { run.truth.trades.push_back({at(ms), price}); }
    void closed(double fromMs, double toMs) { run.truth.closed.push_back({at(fromMs), at(toMs)}); }

    // The feed; a stamp of 0 sends none.
    void quoteMsg(double stampMs, double arriveMs, double bid, double ask, Fault f = Fault::none,
                  bool snapshot = false) {
        FeedMessage m;
        m.kind = FeedMessage::Kind::quote;
        m.bid = bid;
        m.ask = ask;
        m.stampMs = stampMs == 0 ? 0 : at(stampMs);
        m.arrivalMs = at(arriveMs);
        m.snapshot = snapshot;
        m.fault = f;
        add(m);
    }
    void tradeMsg(double stampMs, double arriveMs, double price, Fault f = Fault::none,
                  bool snapshot = false) {
        FeedMessage m;
        m.kind = FeedMessage::Kind::trade;
        m.price = price;
        m.stampMs = at(stampMs);
        m.arrivalMs = at(arriveMs);
        m.snapshot = snapshot;
        m.fault = f;
        add(m);
    }

    // The truth and a timely message of it.
    void quote(double ms, double bid, double ask) {
        book(ms, bid, ask);
        quoteMsg(ms, ms + kLatencyMs, bid, ask);
    }
    void trade(double ms, double price) {
        print(ms, price);
        tradeMsg(ms, ms + kLatencyMs, price);
    }

    void act(double ms, TapeAction a) {
        TapeStep s;
        s.kind = TapeStep::order;
        s.arrivalMs = at(ms);
        s.action = a;
        push(s);
        end(ms);
    }

    // The relay drops every connection without a word at `ms`; the feed is
    // lost until the first live message after it.
    void reconnect(double ms) {
        TapeStep s;
        s.kind = TapeStep::dropAll;
        s.arrivalMs = at(ms);
        push(s);
        lossMs_.push_back(at(ms));
        end(ms);
    }

    void fault(Fault f, double fromMs, double toMs) {
        run.feed.faults.push_back({f, at(fromMs), at(toMs)});
        ++run.feed.counts[std::size_t(f)];
    }

    // Time passes with nothing sent.
    void until(double ms) { end(ms); }
    double endMs() const { return endMs_; }

    // Orders the truth and the steps, and works out the feed's outages.
    std::vector<TapeStep> finish() {
        const auto byTime = [](const auto& a, const auto& b) { return a.atMs < b.atMs; };
        std::stable_sort(run.truth.quotes.begin(), run.truth.quotes.end(), byTime);
        std::stable_sort(run.truth.trades.begin(), run.truth.trades.end(), byTime);
        std::stable_sort(steps_.begin(), steps_.end(), [](const TapeStep& a, const TapeStep& b) {
            return a.arrivalMs != b.arrivalMs ? a.arrivalMs < b.arrivalMs : a.seq < b.seq;
        });
        run.truth.endMs = endMs_;
        run.feed.messages.clear();
        for (const TapeStep& s : steps_)
            if (s.kind == TapeStep::feed) run.feed.messages.push_back(s.msg);
        for (const double loss : lossMs_) {
            double back = endMs_;
            for (const FeedMessage& m : run.feed.messages) {
                if (m.arrivalMs > loss && !m.snapshot) {
                    back = m.arrivalMs;
                    break;
                }
            }
            run.feed.outages.push_back({loss, back});
        }
        return steps_;
    }

    MarketRun run;

private:
    void add(const FeedMessage& m) {
        TapeStep s;
        s.kind = TapeStep::feed;
        s.arrivalMs = m.arrivalMs;
        s.msg = m;
        push(s);
        endMs_ = std::max(endMs_, m.arrivalMs);
    }
    void push(TapeStep s) {
        s.seq = int(steps_.size());
        steps_.push_back(s);
    }
    void end(double ms) { endMs_ = std::max(endMs_, at(ms)); }

    double startMs_ = 0;
    double endMs_ = 0;
    std::vector<TapeStep> steps_;
    std::vector<double> lossMs_;
};

// NQ's increment, and prices on it.
inline constexpr double kNqTick = 0.25;
inline double onTick(double price) {
    return std::round(price / kNqTick) * kNqTick;
}

}  // namespace velmora::test
