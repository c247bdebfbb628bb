// The live price of the whole program judged against the true market.
//
// A seeded generator makes the TRUE market of a future (its real book and
// trades through quiet spells, fast moves, spikes, gaps, limit moves,
// sweeps, closes and reopens) and then the faulty feed a program would
// receive of it (lagging, dead and re-sent quotes, skewed and wild stamps,
// bad prints and bursts, late prints, snapshots at reconnections, outages,
// crossed quotes). That feed goes out on a relay of our own on loopback, to
// real panes that subscribe to it; the panes feed the real simulator, which
// fills real orders placed at random moments: market orders, FLAT, resting
// limits and stops, brackets and "+ SL" on open positions. Panes open and
// close along the way, so the market passes from one pane to the next.
//
// Time is the feed's: every clock the panes and the simulator read is the
// arrival time of the message being delivered, so minutes of market take
// seconds, and a pane's 250 ms beat of the judge comes on that clock too.
//
// The oracle knows only the truth. It judges:
// - every market order and FLAT fill: no better than the best the true
//   market offered in the last D, no worse than the worst widened by the
//   sweep width; a refusal only while the feed is lost or the market shut;
// - every resting fill (limits, stops, take-profits, stop-losses): at a price
//   the true market reached, a stop no worse than the market around its
//   trigger; and every order still resting the true market did not cross
//   more than D ago;
// - every pane's chart price and every figure of the simulator (its marks
//   and last price, the open position's valuation): within the width of the
//   true market of the last D, once the feed has been live for D.
// Checks are counted by kind and by the faults around them; a fault kind no
// check came near fails the run, and so does any check the truth refutes.
// The seed of a failing run is printed; VELMORA_TRUE_MARKET_SEED runs that
// one seed.

#include "model/PaneTestSupport.h"
#include "support/TrueMarket.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QScopeGuard>
#include <QSet>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace velmora::test {
namespace {
namespace VELMORA_UNITY_ID {

// The program is looked at this often as feed time passes.
constexpr double kStepMs = 50;
// How often a pane advances its judge when no message comes: a print that
// waits is decided on the first beat after D.
constexpr double kBeatMs = 250;
constexpr double kPulseMs = 1'000;
// The oracle's window grows by the beat and by a timely message's delivery.
constexpr double kLatencyMs = kBeatMs + 20;
// Enough market for every regime and fault kind to come up once; the
// generator plays its whole deck of them whatever the length asked.
constexpr double kMarketMs = 3 * 60'000;
// 3: reconnections answered quote first and trade first; 9: a fast move
// under a re-sent quote decided across a minute's end; 34: quote stamps 9 s
// ahead of the trades', which once rolled the bars early.
const std::uint64_t kDefaultSeeds[] = {1, 2, 3, 9, 34};

struct Contract {
    Instrument instrument;
    QString root;
    QString code;
};

const Contract kContracts[] = {
    {Instrument::nq(), QStringLiteral("NQ"), QStringLiteral("NQH7")},
    {Instrument::es(), QStringLiteral("ES"), QStringLiteral("ESH7")},
};

QByteArray num(double v) {
    return QByteArray::number(v, 'g', 17);
}

// A working order of the simulator as the oracle judges it.
struct Resting {
    OrderKind kind = OrderKind::limit;
    Side side = Side::buy;
    double price = 0;
    double placedMs = 0;
    QString tag;
    int qty = 0;
};

struct Pane {
    AppModel* model = nullptr;
    // Messages of its chart's trades and quote it has handled.
    std::shared_ptr<int> handled;
    // Snapshots of its chart's quote channel it has handled: one per
    // (re)subscription.
    std::shared_ptr<int> quoteSnapshots;
    // Messages of the side channel it has handled.
    std::shared_ptr<int> pulses;
};

class LivePriceInvariant : public PaneTest {
protected:
    void SetUp() override {
        PaneTest::SetUp();
        signInAuth();
    }

    void TearDown() override {
        panes_.clear();
        models_.clear();
        PaneTest::TearDown();
    }

    struct Outcome {
        std::string setup;  // a step of the wiring that did not happen
        std::vector<std::string> failures;
        std::map<std::string, int> byKind;
        int failed = 0;
        std::string report;
        std::vector<Fault> unexercised;
        std::map<std::string, int> fills;
        int messages = 0, refusals = 0, panesOpened = 0;
    };

    Outcome run(std::uint64_t seed);

protected:
    double uniform(double a, double b) {
        return std::uniform_real_distribution<double>(a, b)(rng_);
    }
    bool chance(double p) { return uniform(0, 1) < p; }
    double onTick(double p) const {
        const double tick = market_.truth.instrument.tick;
        return std::round(p / tick) * tick;
    }
    QString chart() const { return QStringLiteral("futures:") + contract_.code; }

    void judged(const TruthOracle::Verdict& v, const std::string& context = {}) {
        if (v) return;
        ++outcome_.failed;
        // The first of each kind of failure, by what was checked and the
        // faults around it.
        const std::string kind =
            v.why.substr(0, v.why.find(" at ")) + v.why.substr(v.why.rfind(" (faults around"));
        if (++outcome_.byKind[kind] == 1 && outcome_.failures.size() < 12)
            outcome_.failures.push_back(v.why + (context.empty() ? "" : " [" + context + "]"));
    }

    // Runs the event loop until `done`, waking on every event the relay's
    // thread posts rather than sleeping between looks.
    static bool pump(const std::function<bool()>& done, int timeoutMs = kWaitMs) {
        QElapsedTimer clock;
        clock.start();
        while (!done()) {
            if (clock.elapsed() > timeoutMs) return false;
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        return true;
    }

    // The bars the relay answers a chart subscription with: flat at the
    // true book of `t`, the minutes up to its own.
    void barsSnapshot(double t) {
        const TrueQuote& q = market_.truth.quotes[market_.truth.quoteIndexAt(t)];
        const double mid = onTick((q.bid + q.ask) / 2);
        const std::int64_t minute = std::int64_t(t) / 60'000 * 60;
        QByteArray json = "{\"candles\":{";
        for (int i = 3; i >= 0; --i) {
            json += '"' + QByteArray::number(qint64(minute - 60 * i)) + "\":{\"open\":" +
                    num(mid) + ",\"high\":" + num(mid) + ",\"low\":" + num(mid) +
                    ",\"close\":" + num(mid) + ",\"v\":10}" + (i > 0 ? "," : "");
        }
        relay_.data.setSnapshot(chart(), json + "}}");
    }

    bool openPane();
    void closePane();
    bool panesLive() {
        for (const Pane& p : panes_) {
            if (!p.model->connected() || p.model->chartChannel() != chart() ||
                p.model->candles().empty())
                return false;
        }
        return relay_.server.subscriberCount(chart() + QStringLiteral(":trades")) ==
                   int(panes_.size()) &&
               relay_.server.subscriberCount(chart() + QStringLiteral(":quote")) ==
                   int(panes_.size());
    }
    bool deliver(const FeedMessage& m);
    bool sendAndWait(const QString& channel, const QByteArray& payload, bool snapshot);
    // A real relay's other channels (the contracts, levels, the index) go
    // on while an instrument is quiet: a pane tells a stalled feed by
    // silence on all of them, which this relay's market alone would make.
    void pulse(double t);
    void beat(double t);
    void check(double t);
    void command(double t);
    void collect(double t, const char* during);
    bool feedLiveFor(double t) const;

    std::mt19937_64 rng_;
    MarketRun market_;
    std::unique_ptr<TruthOracle> oracle_;
    Contract contract_;
    double nowMs_ = 0;
    double lastBeatMs_ = 0;
    double lastPulseMs_ = 0;
    QByteArray contractsMap_;
    // A message is on its way to the panes (sent, not yet handled by all);
    // the clock stood at beforeFlightMs_ before it. delivering_: a pane is
    // handling one.
    bool inFlight_ = false;
    bool delivering_ = false;
    double beforeFlightMs_ = 0;
    // The feed was lost and nothing live has come since.
    bool lost_ = false;
    quint16 port_ = 0;
    bool out_ = false;
    std::vector<Pane> panes_;
    std::map<QUuid, Resting> resting_;
    // An entry placed by the command in progress: it may fill as it goes in.
    std::optional<Resting> placing_;
    // VELMORA_TRUE_MARKET_TRACE="from,to" (feed ms): every message and
    // decision in that time is printed, to read a failure by.
    double traceFrom_ = 0, traceTo_ = -1;
    bool tracing(double t) const { return t >= traceFrom_ && t <= traceTo_; }
    QSet<QUuid> seenFills_;
    Outcome outcome_;
};

bool LivePriceInvariant::openPane() {
    AppModel::Environment env = paneEnv();
    env.wallClockMs = [this] { return qint64(nowMs_); };
    env.monotonicSec = [this] { return nowMs_ / 1000; };
    // A message reaches a pane at its arrival time; until it has, the pane's
    // clock has not passed the moment before it, as a real connection's has
    // not while the frame is on its way.
    env.arrivalMs = [this] { return inFlight_ && !delivering_ ? beforeFlightMs_ : nowMs_; };
    AppModel& model = addModel(std::nullopt, env);
    Pane pane{&model, std::make_shared<int>(0), std::make_shared<int>(0),
              std::make_shared<int>(0)};
    // Counts what the pane has handled, so that the next message goes out
    // only once the one before was taken at its own arrival time.
    const std::function<void(const QString&, const JsonRef&, const QString&)> inner =
        model.relay().onChannelMessage;
    const QString trades = chart() + QStringLiteral(":trades");
    const QString quote = chart() + QStringLiteral(":quote");
    model.relay().onChannelMessage = [this, inner, trades, quote, handled = pane.handled,
                                      snapshots = pane.quoteSnapshots, pulses = pane.pulses](
                                         const QString& channel, const JsonRef& payload,
                                         const QString& kind) {
        delivering_ = true;
        inner(channel, payload, kind);
        delivering_ = false;
        // The relay's answers to a (re)subscription carry nothing on these
        // channels here and come when they come: only what the test sent
        // counts, or a late answer would pass for the next message.
        if ((channel == trades || channel == quote) && payload) ++*handled;
        if (channel == quote && kind == QLatin1StringView("snapshot")) ++*snapshots;
        if (channel == QLatin1StringView("meta:contracts") && kind == QLatin1StringView("event"))
            ++*pulses;
    };
    if (!pump([&] { return model.connected() && !model.chartChannel().isEmpty(); })) return false;
    model.switchSymbol(contract_.root);
    panes_.push_back(pane);
    ++outcome_.panesOpened;
    return pump([&] { return panesLive() && *pane.quoteSnapshots > 0; });
}

void LivePriceInvariant::closePane() {
    if (panes_.size() < 2) return;
    AppModel* model = panes_.front().model;
    panes_.erase(panes_.begin());
    model->shutdown();
    std::erase_if(models_, [&](const auto& m) { return m.get() == model; });
}

bool LivePriceInvariant::sendAndWait(const QString& channel, const QByteArray& payload,
                                     bool snapshot) {
    std::vector<int> before;
    for (const Pane& p : panes_) before.push_back(*p.handled);
    inFlight_ = true;
    const auto landed = qScopeGuard([this] { inFlight_ = false; });
    if (snapshot) {
        relay_.server.sendRaw("{\"type\":\"snapshot\",\"channel\":\"" + channel.toUtf8() +
                              "\",\"data\":" + payload + '}');
    } else {
        relay_.server.publishEvent(channel, payload);
    }
    return pump([&] {
        for (std::size_t i = 0; i < panes_.size(); ++i)
            if (*panes_[i].handled <= before[i]) return false;
        return true;
    });
}

bool LivePriceInvariant::deliver(const FeedMessage& m) {
    beforeFlightMs_ = nowMs_;
    nowMs_ = m.arrivalMs;
    if (tracing(m.arrivalMs) && !panes_.empty() && !panes_.front().model->candles().empty()) {
        const Candle& bar = panes_.front().model->candles().back();
        std::printf("[trace] %.0f   chart: bar of %lld, close %g\n", m.arrivalMs,
                    static_cast<long long>(bar.time), bar.close);
    }
    // Orders are not judged across a time nothing could trade: what rests
    // meets the market again from its first live message.
    if (lost_ && !m.snapshot &&
        (m.kind == FeedMessage::Kind::quote || m.kind == FeedMessage::Kind::trade)) {
        lost_ = false;
        for (auto& [id, r] : resting_) r.placedMs = std::max(r.placedMs, m.arrivalMs);
    }
    if (tracing(m.arrivalMs)) {
        static const char* const kKinds[] = {"quote", "trade", "outage", "back"};
        std::printf("[trace] %.0f %s %g / %g / %g stamp %.0f%s (%s)\n", m.arrivalMs,
                    kKinds[int(m.kind)], m.bid, m.price, m.ask, m.stampMs,
                    m.snapshot ? " snapshot" : "", faultName(m.fault));
    }
    switch (m.kind) {
        case FeedMessage::Kind::quote: {
            QByteArray json = "{\"bid\":" + num(m.bid) + ",\"ask\":" + num(m.ask);
            if (m.stampMs != 0) json += ",\"ts\":" + num(m.stampMs);
            ++outcome_.messages;
            return sendAndWait(chart() + QStringLiteral(":quote"), json + '}', m.snapshot);
        }
        case FeedMessage::Kind::trade: {
            QByteArray json = "{\"price\":" + num(m.price);
            if (m.stampMs != 0) json += ",\"ts\":" + num(m.stampMs);
            ++outcome_.messages;
            return sendAndWait(chart() + QStringLiteral(":trades"), json + '}', m.snapshot);
        }
        case FeedMessage::Kind::outageBegin:
            relay_.server.close();
            out_ = true;
            lost_ = true;
            return pump([&] {
                return std::none_of(panes_.begin(), panes_.end(),
                                    [](const Pane& p) { return p.model->connected(); });
            });
        case FeedMessage::Kind::outageEnd: {
            barsSnapshot(m.arrivalMs);
            std::vector<int> snapshots;
            for (const Pane& p : panes_) snapshots.push_back(*p.quoteSnapshots);
            if (!relay_.server.listen(QHostAddress::LocalHost, port_)) return false;
            out_ = false;
            // Back once every pane has subscribed again and taken the
            // relay's answer.
            return pump([&] {
                for (std::size_t i = 0; i < panes_.size(); ++i)
                    if (*panes_[i].quoteSnapshots <= snapshots[i]) return false;
                return panesLive();
            });
        }
    }
    return true;
}

void LivePriceInvariant::pulse(double t) {
    if (out_ || t - lastPulseMs_ < kPulseMs) return;
    lastPulseMs_ = t;
    // Handled at its time: a pane's watch on its feed runs on this machine's
    // clock and may look at any moment.
    std::vector<int> before;
    for (const Pane& p : panes_) before.push_back(*p.pulses);
    relay_.server.publishEvent(QStringLiteral("meta:contracts"), contractsMap_);
    pump([&] {
        for (std::size_t i = 0; i < panes_.size(); ++i)
            if (*panes_[i].pulses <= before[i]) return false;
        return true;
    });
}

// A pane's judge hears time pass on its 250 ms beat; here the beat comes on
// the feed's clock, which runs far faster than this machine's.
void LivePriceInvariant::beat(double t) {
    if (t - lastBeatMs_ < kBeatMs) return;
    lastBeatMs_ = t;
    const std::optional<SimEngine::JudgeId> id =
        sim_->judges().find(contract_.code.toStdString());
    if (!id) return;
    for (const Pane& p : panes_) sim_->judgeAdvance(p.model, *id, t);
}

// Whether the feed has been live for a window: the program may take D to
// learn the market again after it had nothing.
bool LivePriceInvariant::feedLiveFor(double t) const {
    if (out_) return false;
    for (const Spell& s : market_.feed.outages)
        if (t >= s.fromMs && t <= s.toMs + oracle_->windowMs()) return false;
    return true;
}

void LivePriceInvariant::collect(double t, const char* during) {
    std::vector<SimEngine::Fill> fresh;
    for (const SimEngine::Fill& f : sim_->fills()) {
        if (seenFills_.contains(f.id)) break;
        fresh.push_back(f);
    }
    std::reverse(fresh.begin(), fresh.end());
    const QList<SimEngine::Order>& working = sim_->orders();
    const auto stillWorking = [&](const QUuid& id) {
        return std::any_of(working.begin(), working.end(),
                           [&](const SimEngine::Order& o) { return o.id == id; });
    };
    for (const SimEngine::Fill& f : fresh) {
        seenFills_.insert(f.id);
        const Side side = f.side == SimEngine::Side::buy ? Side::buy : Side::sell;
        if (during != nullptr && f.tag.isEmpty()) {
            ++outcome_.fills[during];
            judged(oracle_->marketFill(side, f.price, t), during);
            continue;
        }
        // A resting order that is gone: a leg by its tag (one of each at a
        // time), an entry by its quantity (each working entry has its own).
        auto it = std::find_if(resting_.begin(), resting_.end(), [&](const auto& e) {
            const Resting& r = e.second;
            return r.side == side && r.tag == f.tag && (!f.tag.isEmpty() || r.qty == f.qty) &&
                   !stillWorking(e.first);
        });
        if (it == resting_.end() && placing_ && placing_->side == side && f.tag.isEmpty() &&
            placing_->qty == f.qty) {
            const std::string kind = placing_->kind == OrderKind::limit ? "marketable limit"
                                                                         : "stop through the market";
            ++outcome_.fills[kind];
            judged(oracle_->restingFill(placing_->kind, side, placing_->price, t, t, f.price), kind);
            placing_.reset();
            continue;
        }
        if (it == resting_.end()) {
            ++outcome_.failed;
            if (outcome_.failures.size() < 12)
                outcome_.failures.push_back("a fill of no order placed: " +
                                            std::string(side == Side::buy ? "buy " : "sell ") +
                                            std::to_string(f.qty) + " at " +
                                            std::to_string(f.price) + " tag '" +
                                            f.tag.toStdString() + "'");
            continue;
        }
        const Resting& r = it->second;
        const std::string kind = f.tag == SimEngine::kStopLossTag     ? "stop-loss"
                                 : f.tag == SimEngine::kTakeProfitTag ? "take-profit"
                                 : r.kind == OrderKind::limit         ? "resting limit"
                                                                      : "stop";
        ++outcome_.fills[kind];
        judged(oracle_->restingFill(r.kind, r.side, r.price, r.placedMs, t, f.price), kind);
        resting_.erase(it);
    }
    // What rests now: new orders from now, moved ones from their move.
    std::map<QUuid, Resting> now;
    for (const SimEngine::Order& o : working) {
        if (o.type != SimEngine::OrderType::limit && o.type != SimEngine::OrderType::stop)
            continue;
        Resting r;
        r.kind = o.type == SimEngine::OrderType::limit ? OrderKind::limit : OrderKind::stop;
        r.side = o.side == SimEngine::Side::buy ? Side::buy : Side::sell;
        r.price = r.kind == OrderKind::limit ? o.limitPrice.value_or(0) : o.stopPrice.value_or(0);
        r.placedMs = t;
        r.tag = o.tag;
        r.qty = o.qty;
        const auto was = resting_.find(o.id);
        if (was != resting_.end() && was->second.price == r.price && was->second.kind == r.kind)
            r.placedMs = was->second.placedMs;
        now[o.id] = r;
    }
    resting_ = std::move(now);
}

void LivePriceInvariant::check(double t) {
    const bool open = oracle_->open(t);
    if (feedLiveFor(t)) {
        for (std::size_t i = 0; i < panes_.size(); ++i) {
            const AppModel& model = *panes_[i].model;
            if (model.candles().empty()) continue;
            const Candle& bar = model.candles().back();
            judged(oracle_->mark(bar.close, t),
                   "chart price of pane " +
                       std::to_string(outcome_.panesOpened - int(panes_.size()) + int(i) + 1) +
                       (model.feedsChartJudge() ? ", which feeds the judge" : "") +
                       ", its bar of " + std::to_string(bar.time) + " from " +
                       QByteArray::number(bar.low, 'g', 10).toStdString() + " to " +
                       QByteArray::number(bar.high, 'g', 10).toStdString());
        }
        const QString& root = contract_.root;
        for (const int qty : {1, -1}) {
            if (const std::optional<double> mark = sim_->markPrice(root, qty))
                judged(oracle_->mark(*mark, t), qty > 0 ? "mark of a long" : "mark of a short");
        }
        if (const std::optional<double> last = sim_->lastPrice(root))
            judged(oracle_->mark(*last, t), "the simulator's last price");
        const SimEngine::Position pos = sim_->positions().value(root);
        if (pos.qty != 0 && sim_->markPrice(root, pos.qty)) {
            // The figure shown, back to the price it values the position at.
            const SimEngine::Spec spec = *SimEngine::spec(root);
            const double perPoint = spec.tickValue / spec.tick * double(pos.qty);
            judged(oracle_->mark(pos.avg + sim_->unrealized(root) / perPoint, t),
                   "open position's figure");
        }
        // Orders meet the market only while it trades.
        if (open) {
            for (const auto& [id, r] : resting_)
                judged(oracle_->restingWaits(r.kind, r.side, r.price, r.placedMs, t),
                       r.tag.isEmpty() ? "entry" : r.tag.toStdString());
        }
    }
    command(t);
}

// A trader's command now and then, priced off the true book.
void LivePriceInvariant::command(double t) {
    // More often while the feed is lost and just after: refused only then,
    // and filled at the market as soon as it is live again.
    const bool nearOutage = std::any_of(
        market_.feed.outages.begin(), market_.feed.outages.end(), [&](const Spell& s) {
            return t >= s.fromMs && t <= s.toMs + 2 * oracle_->windowMs();
        });
    if (!chance(kStepMs / (nearOutage ? 300 : 1'500))) return;
    // The engine's market hours are read by whole seconds: no command on
    // the second a session opens or shuts.
    if (oracle_->open(t) != oracle_->open(t - 1'500) || oracle_->open(t) != oracle_->open(t + 1'500))
        return;
    const QString& root = contract_.root;
    const TrueQuote& q = market_.truth.quotes[market_.truth.quoteIndexAt(t)];
    const double tick = market_.truth.instrument.tick;
    const double away = std::max(tick, onTick((q.bid + q.ask) / 2 * uniform(0.0002, 0.004)));
    const SimEngine::Position pos = sim_->positions().value(root);
    const double what = uniform(0, 1);
    using S = SimEngine::Side;
    using T = SimEngine::OrderType;
    const auto refused = [&](const std::optional<SimEngine::Refusal>& r, const char* during) {
        if (!r) return;
        ++outcome_.refusals;
        judged(oracle_->refusal(t), std::string(during) + " refused: " + r->reason.toStdString());
    };
    if (what < 0.35 || (pos.qty == 0 && what < 0.5)) {
        const S side = chance(0.5) ? S::buy : S::sell;
        std::optional<SimEngine::BracketSpec> bracket;
        if (chance(0.4))
            bracket = SimEngine::BracketSpec{4 + int(uniform(0, 60)), 4 + int(uniform(0, 60))};
        SimEngine::Refusal r;
        const bool filled = sim_->submit(root, side, T::market, 1 + int(uniform(0, 2)),
                                         std::nullopt, std::nullopt, bracket, &r)
                                .has_value();
        collect(t, "market order");
        if (!filled) refused(r, "a market order");
    } else if (what < 0.5 || std::abs(pos.qty) >= 4) {
        if (pos.qty == 0) return;
        const std::optional<SimEngine::Refusal> r = sim_->flatten(root);
        collect(t, "FLAT");
        refused(r, "FLAT");
    } else if (what < 0.85) {
        const bool limit = chance(0.5);
        const S side = chance(0.5) ? S::buy : S::sell;
        // A buy limit below the market, a buy stop above it.
        const bool below = limit == (side == S::buy);
        const double price = below ? q.bid - away : q.ask + away;
        // Each working entry its own quantity, so that its fill is told apart.
        int qty = 1;
        for (bool taken = true; taken; ++qty) {
            taken = std::any_of(resting_.begin(), resting_.end(), [&](const auto& e) {
                return e.second.tag.isEmpty() && e.second.qty == qty;
            });
            if (!taken) break;
        }
        placing_ = Resting{limit ? OrderKind::limit : OrderKind::stop,
                           side == S::buy ? Side::buy : Side::sell, price, t, QString(), qty};
        if (limit)
            sim_->submit(root, side, T::limit, qty, price, std::nullopt, std::nullopt);
        else
            sim_->submit(root, side, T::stop, qty, std::nullopt, price, std::nullopt);
        collect(t, nullptr);
        placing_.reset();
    } else if (pos.qty != 0) {
        // "+ SL" on the open position, where the trader would put it.
        const double price = pos.qty > 0 ? q.bid - away : q.ask + away;
        sim_->setProtective(root, SimEngine::kStopLossTag, price);
        collect(t, nullptr);
    }
}

LivePriceInvariant::Outcome LivePriceInvariant::run(std::uint64_t seed) {
    outcome_ = Outcome{};
    rng_.seed(seed ^ 0x9e3779b97f4a7c15ull);
    contract_ = kContracts[seed % std::size(kContracts)];
    MarketOptions options;
    options.instrument = contract_.instrument;
    options.durationMs = kMarketMs;
    market_ = generateMarket(seed, options);
    oracle_ = std::make_unique<TruthOracle>(market_, kLatencyMs);
    const Truth& truth = market_.truth;
    nowMs_ = lastBeatMs_ = lastPulseMs_ = truth.startMs;
    lost_ = false;
    if (const char* t = std::getenv("VELMORA_TRUE_MARKET_TRACE"); t != nullptr && *t != 0) {
        char* rest = nullptr;
        traceFrom_ = std::strtod(t, &rest);
        traceTo_ = rest != nullptr && *rest == ',' ? std::strtod(rest + 1, nullptr) : traceFrom_;
    }
    out_ = false;
    resting_.clear();
    seenFills_.clear();
    panes_.clear();
    models_.clear();

    SimEngine::Environment env;
    env.folder = dir_.filePath(QStringLiteral("sim-%1").arg(seed));
    env.wallClock = [this] { return nowMs_ / 1000; };
    env.arrivalMs = [this] { return nowMs_; };
    // The market's own hours: shut while the true market is. A second
    // asked about is now when it is this one.
    env.futuresMarketOpen = [this](std::int64_t sec) {
        const double at = std::abs(double(sec) * 1000 - nowMs_) < 1'000 ? nowMs_ : double(sec) * 1000;
        return market_.truth.open(at);
    };
    sim_ = std::make_unique<SimEngine>(env);
    sim_->setSaveDelayMs(3'600'000);
    // Every print the market's judge takes (a late one is drawn but moves
    // nothing) was the market then.
    QObject::connect(sim_.get(), &SimEngine::judged, sim_.get(),
                     [this](SimEngine::JudgeId, const std::vector<SimEngine::Judged>& list) {
                         for (const SimEngine::Judged& j : list) {
                             const JudgeDecision& d = j.decision;
                             if (tracing(nowMs_)) {
                                 std::printf("[trace] %.0f   %s %s %g (%s)%s\n", nowMs_,
                                             d.of == JudgeDecision::Of::trade ? "trade" : "quote",
                                             j.waits ? "waits"
                                             : d.kind == JudgeDecision::Kind::taken ? "taken"
                                             : d.kind == JudgeDecision::Kind::dropped ? "dropped"
                                                                                     : "history",
                                             d.price, text(d.why), d.late ? " late" : "");
                             }
                             if (j.waits || d.of != JudgeDecision::Of::trade ||
                                 d.kind != JudgeDecision::Kind::taken || d.late ||
                                 !oracle_->open(nowMs_))
                                 continue;
                             judged(oracle_->print(d.price, nowMs_), "print taken");
                         }
                     });

    contractsMap_ = "{\"map\":{\"" + contract_.root.toUtf8() + "\":\"" +
                    contract_.code.toUtf8() + "\"}}";
    relay_.data.setSnapshot(QStringLiteral("meta:contracts"), contractsMap_);
    barsSnapshot(truth.startMs);
    port_ = relay_.server.port();
    if (!openPane()) {
        outcome_.setup = "the first pane did not open its chart";
        return outcome_;
    }
    // Panes come and go: a second opens, the first closes (the second then
    // feeds the market), a third opens.
    const double span = truth.endMs - truth.startMs;
    std::vector<std::pair<double, bool>> schedule{{truth.startMs + span * uniform(0.1, 0.3), true},
                                                  {truth.startMs + span * uniform(0.4, 0.6), false},
                                                  {truth.startMs + span * uniform(0.65, 0.85), true}};

    double next = truth.startMs;
    for (const FeedMessage& m : market_.feed.messages) {
        while (next < m.arrivalMs) {
            nowMs_ = next;
            pulse(next);
            beat(next);
            collect(next, nullptr);
            check(next);
            if (!schedule.empty() && next >= schedule.front().first && !out_) {
                barsSnapshot(next);
                if (schedule.front().second) {
                    if (!openPane()) {
                        outcome_.setup = "a pane opened later did not open its chart";
                        return outcome_;
                    }
                } else {
                    closePane();
                }
                schedule.erase(schedule.begin());
            }
            next += kStepMs;
        }
        if (!deliver(m)) {
            outcome_.setup = "a message was not handled by every pane, or the relay did not come "
                             "back, at " +
                             std::to_string(m.arrivalMs);
            return outcome_;
        }
        collect(m.arrivalMs, nullptr);
    }
    outcome_.report = oracle_->report();
    outcome_.unexercised = oracle_->unexercised();
    return outcome_;
}

TEST_F(LivePriceInvariant, EveryFillAndFigureIsTheTrueMarketWithinD) {
    std::vector<std::uint64_t> seeds(std::begin(kDefaultSeeds), std::end(kDefaultSeeds));
    if (const char* one = std::getenv("VELMORA_TRUE_MARKET_SEED"); one != nullptr && *one != 0)
        seeds = {std::strtoull(one, nullptr, 10)};
    for (const std::uint64_t seed : seeds) {
        QElapsedTimer took;
        took.start();
        const Outcome o = run(seed);
        const std::string& name = contract_.instrument.name;
        ASSERT_TRUE(o.setup.empty()) << "seed " << seed << " on " << name << ": " << o.setup;
        std::string fills;
        for (const auto& [kind, n] : o.fills) fills += " " + kind + " " + std::to_string(n) + ";";
        std::printf(
            "[invariant] seed %llu on %s: %d messages over %.0f s of market in %.1f s (quote "
            "stamps %+.0f ms off the trades'), %d panes, refusals %d, fills:%s\n%s",
            static_cast<unsigned long long>(seed), name.c_str(), o.messages,
            (market_.truth.endMs - market_.truth.startMs) / 1000, double(took.elapsed()) / 1000,
            market_.feed.quoteSkewMs, o.panesOpened, o.refusals, fills.c_str(), o.report.c_str());
        std::string why;
        for (const std::string& f : o.failures) why += "\n  " + f;
        why += "\n  failures by kind:";
        for (const auto& [kind, n] : o.byKind) why += "\n    " + kind + ": " + std::to_string(n);
        EXPECT_EQ(o.failed, 0) << "seed " << seed << " on " << name
                               << " (VELMORA_TRUE_MARKET_SEED=" << seed << " runs it alone), "
                               << o.failed << " answers the truth refutes, the first of each kind:"
                               << why;
        std::string never;
        for (const Fault f : o.unexercised) never += std::string(" ") + faultName(f) + ";";
        EXPECT_TRUE(o.unexercised.empty())
            << "seed " << seed << ": no check came near the faults:" << never;
        for (const char* kind : {"market order", "FLAT", "resting limit", "stop"}) {
            EXPECT_GT(o.fills.count(kind) ? o.fills.at(kind) : 0, 0)
                << "seed " << seed << ": no fill of the kind \"" << kind << "\" was checked";
        }
    }
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora::test
