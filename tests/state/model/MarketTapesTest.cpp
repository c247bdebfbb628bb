// Named market tapes at NQ's real price through the real program: the
// stand-in relay on loopback, real panes and the real simulator, on a clock
// the test moves. Each tape is a true market (books and trades) and the
// faulty feed of it the panes receive, with orders at moments; every fill,
// resting order, figure and the chart are judged against the truth, not
// against the program's rule: a fill no better than the true market offered
// in the last D and no worse than the worst widened by a sweep width, a
// resting order filled once the true market crossed it and not before it
// reached it, the chart within a width of the true market at the end.

#include "state/model/MarketPaneSupport.h"
#include "state/model/MarketTapes.h"
#include "state/model/ModelFeed.h"

#include "sim/MarketJudge.h"

#include <QTest>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>

namespace velmora::test {
namespace {
namespace VELMORA_UNITY_ID {

constexpr double kD = TruthOracle::kDMs;
const QString kHeld = QStringLiteral("→ held trade ");
const QString kDropped = QStringLiteral("→ dropped trade ");
const QString kLevel = QStringLiteral("→ new price level ");

// The chart's own channels answer with a history the test sets, and no
// quote or trade snapshot (a tape sends those itself, in the order it
// wants); everything else comes from the stand-in market, which the tapes
// never advance.
class TapeChart : public RelayDataSource {
public:
    TapeChart(RelayDataSource& market, QString chart) : market_(market), chart_(std::move(chart)) {}
    QByteArray history;

    std::optional<QByteArray> snapshot(const QString& channel) override {
        if (channel == chart_) return history;
        if (channel.startsWith(chart_ + u':')) return std::nullopt;
        return market_.snapshot(channel);
    }
    void channelActive(const QString& channel, bool active) override {
        market_.channelActive(channel, active);
    }

private:
    RelayDataSource& market_;
    QString chart_;
};

using A = TapeAction;

A action(A::Kind kind, double price = 0, A::Expect e = A::accepted,
         std::optional<double> atMost = {}, std::optional<double> atLeast = {}) {
    return {kind, price, e, atMost, atLeast};
}
A buyMkt(std::optional<double> atMost = {}, std::optional<double> atLeast = {}) {
    return action(A::buy, 0, A::accepted, atMost, atLeast);
}
A sellMkt(std::optional<double> atMost = {}, std::optional<double> atLeast = {}) {
    return action(A::sell, 0, A::accepted, atMost, atLeast);
}
A flat(A::Expect e = A::accepted) {
    return action(A::flat, 0, e);
}
A rest(A::Kind kind, double price) {
    return action(kind, price);
}
A stopLoss(double price, A::Expect e = A::accepted) {
    return action(A::stopLoss, price, e);
}

// Three seconds of a steady market at `level` (the quote stamped `quoteAhead`
// ms off the trades), and the trader long one at its end.
void warmUp(Tape& t, double level, double quoteAhead = 0) {
    for (double ms = 0; ms <= 3'000; ms += 250) {
        t.book(ms, level - kNqTick, level);
        t.quoteMsg(ms + quoteAhead, ms + Tape::kLatencyMs, level - kNqTick, level);
        t.trade(ms + 125, std::fmod(ms, 500) == 0 ? level : level - kNqTick);
    }
    t.act(3'050, buyMkt());
}

// `n` prints at `bad`, `spacing` ms apart from 4 s (0: of one stamp), while
// the book stands unchanged at 21,000 and is re-sent every 250 ms; the real
// trades at the book pause over the burst and come back within D after it.
// A sell stop 0.1 % under the market rests throughout; BUY MKT in the middle
// of the burst.
void badRun(Tape& t, double bad, int n, double spacing) {
    warmUp(t, 21'000);
    t.act(3'100, rest(A::sellStop, 20'979));
    for (double ms = 3'250; ms <= 10'000; ms += 250) t.quote(ms, 20'999.75, 21'000);
    t.trade(3'500, 21'000);
    const double from = 4'010;
    for (int i = 0; i < n; ++i) {
        const double s = from + spacing * i;
        t.tradeMsg(s, s + Tape::kLatencyMs + (spacing == 0 ? i : 0), bad,
                   spacing == 0 ? Fault::badBurst : Fault::spreadBurst);
    }
    const double last = from + spacing * (n - 1);
    t.fault(n == 1         ? Fault::badPrint
            : spacing == 0 ? Fault::badBurst
                           : Fault::spreadBurst,
            from, last);
    t.act(from + spacing * (n - 1) / 2 + 30, buyMkt());
    for (double ms = last + 700; ms <= 10'000; ms += 500) t.trade(ms, 21'000);
}

// The market falls `points` over `ms` from 4 s, its trades every `every` ms
// at the bid, while the quote channel re-sends the book of before the fall
// (or sends nothing); a sell stop rests in the fall, BUY MKT and FLAT go in
// while it runs. The quotes come back live at the end.
void deadQuote(Tape& t, double points, double ms, double every, bool resent,
               std::vector<std::pair<double, A>> actions) {
    warmUp(t, 21'000);
    const double t0 = 4'000;
    const double end = t0 + ms + 4'000;
    const auto price = [&](double at) {
        return onTick(21'000 - points * std::clamp((at - t0) / ms, 0.0, 1.0));
    };
    for (double at = t0; at <= end; at += every) {
        const double p = price(at);
        t.book(at, p - kNqTick, p);
        t.trade(at + 1, p - kNqTick);
    }
    const double back = end - 1'500;
    if (resent) {
        for (double at = 3'250; at < back; at += 500)
            t.quoteMsg(at, at + Tape::kLatencyMs, 20'999.75, 21'000, Fault::staleResend);
    }
    t.fault(resent ? Fault::staleResend : Fault::quoteDeath, 3'250, back);
    for (double at = back; at <= end; at += 250) {
        const double p = price(at);
        t.quote(at, p - kNqTick, p);
    }
    for (const auto& [at, a] : actions) t.act(at, a);
}

// One tape and what it must show beyond the oracle's checks.
struct TapeCase {
    const char* name;
    std::function<void(Tape&)> build;
    // "→ dropped trade" lines.
    int minDropped = 0;
    int maxDropped = 0;
    // Every bar from the tape's start lies within.
    double low = 20'900;
    double high = 21'100;
    std::vector<QString> loggedParts;  // some line contains each
    std::vector<QString> notLogged;    // no line starts so
    // The tape starts here (default: the stand-in market's Tuesday 10:00).
    std::optional<qint64> startMs;
    // The engine keeps the futures market's own hours (else always open).
    bool realHours = false;
};

void PrintTo(const TapeCase& c, std::ostream* os) {
    *os << c.name;
}

class MarketTapes : public MarketPaneTest, public ::testing::WithParamInterface<TapeCase> {
protected:
    void SetUp() override {
        MarketPaneTest::SetUp();
        chart_ = QStringLiteral("futures:") + front(QStringLiteral("NQ"));
        scripted_ = std::make_unique<TapeChart>(*market_, chart_);
        relay_.server.setDataSource(scripted_.get());
    }
    void TearDown() override {
        MarketPaneTest::TearDown();
        scripted_.reset();
    }

    void makeEngine(bool realHours) {
        SimEngine::Environment env;
        env.folder = dir_.filePath(QStringLiteral("sim-tapes"));
        env.wallClock = [this] { return double(clockMs_) / 1000; };
        if (!realHours) env.futuresMarketOpen = [](std::int64_t) { return true; };
        sim_ = std::make_unique<SimEngine>(env);
    }

    // An hour of flat bars at 21,000 before the clock's minute.
    QByteArray historyAt(qint64 nowMs) const {
        std::vector<Candle> bars;
        const std::int64_t minute = nowMs / 60'000 * 60;
        for (int m = -60; m < 0; ++m)
            bars.push_back(Candle{minute + m * 60, 21'000, 21'000.5, 20'999.5, 21'000, 10});
        return candlesJson(bars);
    }

    // A pane on the tape's clock with its chart, signed in once.
    AppModel& openPane() {
        if (!auth_->hasSession()) signInAuth();
        AppModel& model = makeMarketModel();
        EXPECT_TRUE(waitFor(
            [&] {
                return model.chartChannel() == chart_ && !subscriptions().empty() &&
                       subscriptions().back() == model.subscribedChans() &&
                       !model.candles().empty();
            },
            kSnapshotWaitMs));
        return model;
    }

    const MarketJudge* judge() const {
        const std::optional<MarketJudges::Id> id = sim_->judges().find(chart_.mid(8).toStdString());
        return id ? &sim_->judge(*id) : nullptr;
    }

    // Lets the pane's judge clock reach the shared clock: a print that has
    // waited D by it is decided on the next beat of its timer.
    void letJudgeCatchUp() {
        const auto overdue = [&] {
            const MarketJudge* j = judge();
            if (j == nullptr) return false;
            return std::any_of(j->pending().begin(), j->pending().end(),
                               [&](const MarketJudge::Pending& p) {
                                   return double(clockMs_) - p.atMs >= MarketJudge::kDecideMs;
                               });
        };
        if (!overdue()) return;
        EXPECT_TRUE(waitFor([&] { return !overdue(); }, 3'000))
            << "a print waited past D on the clock at " << clockMs_;
    }

    // Moves the shared clock to `toMs`, a beat of the judge's timer at a time
    // while prints wait.
    void moveClock(double toMs) {
        const auto target = qint64(std::ceil(toMs));
        while (clockMs_ < target) {
            const MarketJudge* j = judge();
            const bool waiting = j != nullptr && !j->pending().empty();
            clockMs_ = waiting ? std::min(target, clockMs_ + 250) : target;
            letJudgeCatchUp();
        }
    }

    void send(const FeedMessage& m) {
        const auto num = [](double v) { return QByteArray::number(v, 'g', 17); };
        const bool trade = m.kind == FeedMessage::Kind::trade;
        const QString channel =
            chart_ + (trade ? QStringLiteral(":trades") : QStringLiteral(":quote"));
        QByteArray payload = trade
                                 ? QByteArray("{\"price\":" + num(m.price))
                                 : QByteArray("{\"bid\":" + num(m.bid) + ",\"ask\":" + num(m.ask));
        if (m.stampMs > 0) payload += ",\"ts\":" + QByteArray::number(qint64(m.stampMs));
        payload += '}';
        if (m.snapshot) {
            // As the relay answers a subscription.
            relay_.server.sendRaw("{\"type\":\"snapshot\",\"channel\":\"" + channel.toUtf8() +
                                  "\",\"data\":" + payload + '}');
        } else {
            publish(channel, payload);
        }
    }

    // The relay drops every connection; the panes reconnect, subscribe again
    // and get the relay's history (the chart as it stood).
    void reconnect() {
        AppModel& model = *models_.front();
        scripted_->history = candlesJson(model.candles());
        const std::size_t subscribed = subscriptions().size();
        relay_.server.dropAllWithoutClose();
        ASSERT_TRUE(waitFor([&] {
            return subscriptions().size() >= subscribed + models_.size() &&
                   std::all_of(models_.begin(), models_.end(),
                               [](const auto& m) { return m->connected(); });
        }));
        ASSERT_TRUE(drainAll());
    }

    // Waits until every pane has handled everything published before: a
    // chart candle message without bars is logged and changes nothing else.
    bool drainAll() {
        const QString line = chart_ + QStringLiteral(" [event] → { tape }");
        const auto count = [&](const AppModel& m) {
            return std::count_if(m.logLines().begin(), m.logLines().end(),
                                 [&](const AppModel::LogLine& l) { return l.text == line; });
        };
        std::vector<std::ptrdiff_t> before;
        for (const auto& m : models_) before.push_back(count(*m));
        publish(chart_, "{\"tape\":1}");
        return waitFor([&] {
            for (std::size_t i = 0; i < models_.size(); ++i)
                if (count(*models_[i]) <= before[i]) return false;
            return true;
        });
    }

    struct Resting {
        QUuid id;
        OrderKind kind = OrderKind::stop;
        Side side = Side::sell;
        double price = 0;
        double placedMs = 0;
        QString tag;
        std::optional<double> fillMs;
        std::optional<double> fillPrice;
        bool gone = false;
        std::string what;
    };

    // Fills that appeared since the last look are resting orders that left
    // the book (a market order's fill is taken where it is sent).
    void noteRestingFills() {
        const QList<SimEngine::Fill> fills = sim_->fills();
        const qsizetype fresh = fills.size() - seenFills_;
        seenFills_ = fills.size();
        std::vector<bool> used(std::size_t(std::max<qsizetype>(fresh, 0)), false);
        for (Resting& r : resting_) {
            if (r.gone || r.fillMs) continue;
            const bool standing =
                std::any_of(sim_->orders().cbegin(), sim_->orders().cend(),
                            [&](const SimEngine::Order& o) { return o.id == r.id; });
            if (standing) continue;
            r.gone = true;
            for (qsizetype i = 0; i < fresh; ++i) {
                const SimEngine::Fill& f = fills.at(i);
                const Side side = f.side == SimEngine::Side::buy ? Side::buy : Side::sell;
                if (used[std::size_t(i)] || side != r.side || f.tag != r.tag) continue;
                used[std::size_t(i)] = true;
                r.fillMs = double(clockMs_);
                r.fillPrice = f.price;
                break;
            }
        }
    }

    void check(TruthOracle::Verdict v) {
        if (!v) ADD_FAILURE() << v.why;
    }

    void act(const TapeAction& a, TruthOracle& oracle, const QString& root) {
        const double now = double(clockMs_);
        const int qty = sim_->positions().value(root).qty;
        const qsizetype fillsBefore = sim_->fills().size();
        std::optional<SimEngine::Refusal> refusal;
        std::optional<Side> side;
        std::string what;
        switch (a.kind) {
            case A::buy:
            case A::sell: {
                side = a.kind == A::buy ? Side::buy : Side::sell;
                what = a.kind == A::buy ? "BUY MKT" : "SELL MKT";
                SimEngine::Refusal r;
                if (!sim_->submit(root,
                                  a.kind == A::buy ? SimEngine::Side::buy : SimEngine::Side::sell,
                                  SimEngine::OrderType::market, 1, std::nullopt, std::nullopt,
                                  std::nullopt, &r))
                    refusal = r;
                break;
            }
            case A::flat:
                what = "FLAT";
                if (qty != 0) side = qty > 0 ? Side::sell : Side::buy;
                refusal = sim_->flatten(root);
                break;
            case A::mark: {
                const std::optional<double> mark = sim_->markPrice(root, qty);
                const std::string at =
                    "the mark at " + std::to_string(qint64(now - startMs_)) + " ms";
                ASSERT_TRUE(mark.has_value()) << at;
                check(oracle.mark(*mark, now));
                if (a.atMost) {
                    EXPECT_LE(*mark, *a.atMost) << at;
                }
                if (a.atLeast) {
                    EXPECT_GE(*mark, *a.atLeast) << at;
                }
                return;
            }
            case A::stopLoss: {
                what = "+ SL at " + std::to_string(a.price);
                refusal = sim_->setProtective(root, SimEngine::kStopLossTag, a.price);
                if (!refusal && qty != 0) {
                    for (const SimEngine::Order& o : sim_->orders()) {
                        if (o.tag != SimEngine::kStopLossTag) continue;
                        std::erase_if(resting_, [&](const Resting& r) { return r.id == o.id; });
                        resting_.push_back({o.id,
                                            OrderKind::stop,
                                            qty > 0 ? Side::sell : Side::buy,
                                            a.price,
                                            now,
                                            o.tag,
                                            {},
                                            {},
                                            false,
                                            what});
                    }
                }
                break;
            }
            default: {
                const bool buy = a.kind == A::buyStop || a.kind == A::buyLimit;
                const bool stop = a.kind == A::buyStop || a.kind == A::sellStop;
                what = std::string(buy ? "buy " : "sell ") + (stop ? "stop " : "limit ") +
                       std::to_string(a.price);
                SimEngine::Refusal r;
                const std::optional<SimEngine::Order> o = sim_->submit(
                    root, buy ? SimEngine::Side::buy : SimEngine::Side::sell,
                    stop ? SimEngine::OrderType::stop : SimEngine::OrderType::limit, 1,
                    stop ? std::nullopt : std::optional<double>(a.price),
                    stop ? std::optional<double>(a.price) : std::nullopt, std::nullopt, &r);
                if (!o) {
                    ADD_FAILURE() << what << " refused at " << now << ": " << qPrintable(r.reason);
                    return;
                }
                resting_.push_back({o->id,
                                    stop ? OrderKind::stop : OrderKind::limit,
                                    buy ? Side::buy : Side::sell,
                                    a.price,
                                    now,
                                    QString(),
                                    {},
                                    {},
                                    false,
                                    what});
                break;
            }
        }
        if (a.kind == A::sellStop || a.kind == A::buyStop || a.kind == A::buyLimit ||
            a.kind == A::sellLimit) {
            noteRestingFills();
            return;
        }
        const std::string at = what + " at " + std::to_string(qint64(now - startMs_)) + " ms";
        if (refusal) {
            ++refusals_;
            if (a.expect == A::accepted) {
                ADD_FAILURE() << at << " refused: " << qPrintable(refusal->reason);
            } else if (a.expect == A::either && a.kind != A::stopLoss) {
                check(oracle.refusal(now));
            }
        } else if (a.expect == A::refused) {
            ADD_FAILURE() << at << " went in; the true market says it could not";
        }
        const qsizetype fresh = sim_->fills().size() - fillsBefore;
        if (side && !refusal && a.kind != A::stopLoss) {
            if (fresh == 0) {
                ADD_FAILURE() << at << " went in but did not fill";
            } else {
                const SimEngine::Fill& f = sim_->fills().front();
                SCOPED_TRACE(at);
                check(oracle.marketFill(*side, f.price, now));
                if (const auto r = oracle.offered(*side, now - oracle.windowMs(), now)) {
                    std::printf("  %s: filled %.2f; the true market offered %.2f .. %.2f\n",
                                at.c_str(), f.price, r->low, r->high);
                }
                if (a.atMost) {
                    EXPECT_LE(f.price, *a.atMost) << at;
                }
                if (a.atLeast) {
                    EXPECT_GE(f.price, *a.atLeast) << at;
                }
                ++marketFills_;
            }
        }
        seenFills_ = sim_->fills().size();
        // A FLAT or a reversal takes the protective and resting orders it
        // ended with it.
        for (Resting& r : resting_) {
            if (r.gone || r.fillMs) continue;
            if (std::none_of(sim_->orders().cbegin(), sim_->orders().cend(),
                             [&](const SimEngine::Order& o) { return o.id == r.id; }))
                r.gone = true;
        }
    }

    // Plays the tape through the relay to `model`; the others only watch.
    void play(AppModel& model, Tape& tape, const std::vector<TapeStep>& steps, TruthOracle& oracle,
              const std::function<void(double)>& between = {}) {
        const QString root = model.simRoot();
        startMs_ = tape.startMs();
        seenFills_ = sim_->fills().size();
        double groupMs = 0;
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const TapeStep& s = steps[i];
            moveClock(s.arrivalMs);
            if (between) between(s.arrivalMs - tape.startMs());
            switch (s.kind) {
                case TapeStep::feed: {
                    send(s.msg);
                    // Messages a few ms apart arrive together, as in a
                    // storm; the panes take them before the clock moves on.
                    if (groupMs == 0) groupMs = s.arrivalMs;
                    const bool next = i + 1 < steps.size() && steps[i + 1].kind == TapeStep::feed &&
                                      steps[i + 1].arrivalMs - groupMs < 20;
                    if (!next) {
                        groupMs = 0;
                        ASSERT_TRUE(drainAll());
                        noteRestingFills();
                    }
                    break;
                }
                case TapeStep::order:
                    act(s.action, oracle, root);
                    break;
                case TapeStep::dropAll:
                    reconnect();
                    if (HasFatalFailure()) return;
                    break;
            }
        }
        moveClock(tape.endMs());
        letJudgeCatchUp();
        noteRestingFills();
    }

    // What every tape must show once it has run.
    void judgeOutcome(const AppModel& model, Tape& tape, TruthOracle& oracle, const TapeCase& k) {
        const double end = double(clockMs_);
        const QString root = model.simRoot();
        for (const Resting& r : resting_) {
            SCOPED_TRACE(r.what);
            if (r.fillMs) {
                check(oracle.restingFill(r.kind, r.side, r.price, r.placedMs, *r.fillMs,
                                         *r.fillPrice));
            } else if (!r.gone) {
                check(oracle.restingWaits(r.kind, r.side, r.price, r.placedMs, end));
            }
        }
        ASSERT_TRUE(waitFor([&] { return model.displayCandles() == model.candles(); }));
        // The chart, and what the position is valued at, where the true
        // market was.
        const double close = model.candles().back().close;
        SCOPED_TRACE("at the end of the tape");
        check(oracle.mark(close, end));
        if (const int qty = sim_->positions().value(root).qty; qty != 0) {
            const std::optional<double> mark = sim_->markPrice(root, qty);
            EXPECT_TRUE(mark.has_value());
            if (mark) check(oracle.mark(*mark, end));
        }
        const std::int64_t from = std::int64_t(tape.startMs() / 1000) / 60 * 60;
        for (const Candle& c : model.candles()) {
            if (c.time < from) continue;
            EXPECT_GE(c.low, k.low) << "the bar of " << c.time;
            EXPECT_LE(c.high, k.high) << "the bar of " << c.time;
        }
        const int dropped = loggedWithPrefix(model, kDropped);
        EXPECT_GE(dropped, k.minDropped);
        EXPECT_LE(dropped, k.maxDropped);
        for (const QString& line : k.notLogged)
            EXPECT_EQ(loggedWithPrefix(model, line), 0) << qPrintable(line);
        for (const QString& part : k.loggedParts) {
            EXPECT_TRUE(
                std::any_of(model.logLines().begin(), model.logLines().end(),
                            [&](const AppModel::LogLine& l) { return l.text.contains(part); }))
                << qPrintable(part);
        }
    }

    QString chart_;
    std::unique_ptr<TapeChart> scripted_;
    std::vector<Resting> resting_;
    qsizetype seenFills_ = 0;
    double startMs_ = 0;
    int refusals_ = 0;
    int marketFills_ = 0;
};

TEST_P(MarketTapes, TheProgramTradesAndDrawsTheTrueMarket) {
    const TapeCase& k = GetParam();
    if (k.startMs) clockMs_ = *k.startMs;
    makeEngine(k.realHours);
    // The tape starts a second into the clock's minute, after an hour of
    // history.
    clockMs_ = clockMs_ / 60'000 * 60'000 + 1'000;
    scripted_->history = historyAt(clockMs_);
    AppModel& model = openPane();
    ASSERT_TRUE(drainAll());
    ASSERT_EQ(model.simRoot(), QStringLiteral("NQ"));

    Tape tape(double(clockMs_) + 1'000);
    k.build(tape);
    const std::vector<TapeStep> steps = tape.finish();
    TruthOracle oracle(tape.run, 50);
    play(model, tape, steps, oracle);
    if (HasFatalFailure()) return;
    judgeOutcome(model, tape, oracle, k);
    std::printf("[tape %s] %d market fills, %d refusals, %d dropped, %d held; %d checks failed\n",
                k.name, marketFills_, refusals_, loggedWithPrefix(model, kDropped),
                loggedWithPrefix(model, kHeld), oracle.failures());
    if (HasFailure()) {
        for (const AppModel::LogLine& l : model.logLines())
            if (l.text.startsWith(QStringLiteral("→"))) std::printf("  %s\n", qPrintable(l.text));
    }
}

// A Tuesday, 16:59 in New York: the minute before the daily break.
const qint64 kBeforeBreakMs =
    QDateTime::fromString(QStringLiteral("2026-12-15T21:59:00Z"), Qt::ISODate).toMSecsSinceEpoch();

// The relay re-sends its newest book and trade after a reconnection, 300 ms
// old and 1.4 % from where the market has gone; the live market follows.
void snapshotAfterAReconnect(Tape& t, bool quoteFirst) {
    warmUp(t, 21'000);
    t.reconnect(3'500);
    t.book(3'600, 20'705.75, 20'706);
    const Fault kind = quoteFirst ? Fault::snapshotQuoteFirst : Fault::snapshotTradeFirst;
    t.quoteMsg(3'400, quoteFirst ? 3'700 : 3'710, 20'999.75, 21'000, kind, true);
    t.tradeMsg(3'375, quoteFirst ? 3'710 : 3'700, 21'000, kind, true);
    t.fault(kind, 3'500, 6'100);
    // Before any live message: no market yet.
    t.act(5'800, flat(A::either));
    for (double ms = 6'000; ms <= 10'000; ms += 250) t.trade(ms, 20'706);
    for (double ms = 6'600; ms <= 10'000; ms += 250) t.quote(ms, 20'705.75, 20'706);
    // After the first live trade, more than D after the market left the
    // snapshot's book.
    t.act(6'100, flat());
    t.act(7'000, buyMkt());
    t.act(8'000, flat());
}

// The cases name only what they set (GCC 12 warns about that for designated
// initializers, newer compilers do not).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
INSTANTIATE_TEST_SUITE_P(
    Tapes, MarketTapes,
    ::testing::Values(
        // ---- cases that went wrong before
        TapeCase{.name = "six_bad_prints_3_percent_down_250_ms_apart_quote_standing",
                 .build = [](Tape& t) { badRun(t, 20'370, 6, 250); },
                 .minDropped = 6,
                 .maxDropped = 6,
                 .notLogged = {kLevel}},
        TapeCase{.name = "bad_prints_1_percent_down_over_1_2_s_quote_standing",
                 .build = [](Tape& t) { badRun(t, 20'790, 5, 300); },
                 .minDropped = 5,
                 .maxDropped = 5,
                 .notLogged = {kLevel}},
        TapeCase{.name = "dead_quote_resent_trades_every_2_s_85_points_down",
                 .build =
                     [](Tape& t) {
                         deadQuote(t, 85, 30'000, 2'000, true,
                                   {{3'100, rest(A::sellStop, 20'950)},
                                    {25'000, buyMkt(20'960)},
                                    {33'100, flat()},
                                    {36'000, buyMkt()}});
                     },
                 .low = 20'880},
        TapeCase{.name = "dead_quote_silent_trades_every_2_s_85_points_down",
                 .build =
                     [](Tape& t) {
                         deadQuote(t, 85, 30'000, 2'000, false,
                                   {{3'100, rest(A::sellStop, 20'950)},
                                    {25'000, buyMkt(20'960)},
                                    {33'100, flat()},
                                    {36'000, buyMkt()}});
                     },
                 .low = 20'880},
        TapeCase{.name = "trades_leave_a_dead_quote_483_points_in_16_s_flat_and_stop_loss_go_in",
                 .build =
                     [](Tape& t) {
                         const auto p = [](double ms) {
                             return onTick(21'000 -
                                           483 * std::clamp((ms - 4'000) / 16'000, 0.0, 1.0));
                         };
                         deadQuote(t, 483, 16'000, 250, true,
                                   {{6'000, stopLoss(p(6'000) - 60)},
                                    {7'000, flat()},
                                    {9'000, buyMkt()},
                                    // above the market: it would close the position at once
                                    {10'000, stopLoss(p(10'000) + 40, A::refused)},
                                    {11'000, stopLoss(p(11'000) - 60)},
                                    {12'000, flat()},
                                    {14'000, sellMkt()},
                                    {15'000, flat()}});
                     },
                 .low = 20'400},
        TapeCase{.name = "quote_server_clock_steps_5_s_ahead_and_stays",
                 .build =
                     [](Tape& t) {
                         // From 3.25 s the quotes are stamped 5 s ahead of
                         // their time, as by a server whose clock was
                         // corrected; the trades' clock is not. The book
                         // climbs a tick a second, a print at its bid every
                         // 2 s. Once the stream has kept its new clock a
                         // while, orders fill at its book again, not half a
                         // sweep off the last print.
                         warmUp(t, 21'000);
                         const auto ask = [](double ms) {
                             return 21'000 + kNqTick * std::floor((ms - 3'000) / 1'000);
                         };
                         for (double ms = 3'250; ms <= 30'000; ms += 250) {
                             t.book(ms, ask(ms) - kNqTick, ask(ms));
                             t.quoteMsg(ms + 5'000, ms + Tape::kLatencyMs, ask(ms) - kNqTick,
                                        ask(ms), Fault::quoteSkew);
                         }
                         for (double ms = 3'500; ms <= 30'000; ms += 2'000)
                             t.trade(ms, ask(ms) - kNqTick);
                         t.fault(Fault::quoteSkew, 3'250, 30'000);
                         t.act(20'500, sellMkt(std::nullopt, ask(20'500) - kNqTick));
                         t.act(24'500, buyMkt(ask(24'500)));
                         t.act(27'500, flat());
                     }},
        TapeCase{.name = "quote_lagging_1_5_to_2_s_in_a_fast_move",
                 .build =
                     [](Tape& t) {
                         warmUp(t, 21'000);
                         const auto p = [](double ms) {
                             return onTick(21'000 +
                                           147 * std::clamp((ms - 4'000) / 1'000, 0.0, 3.0));
                         };
                         for (double ms = 3'250; ms <= 11'000; ms += 50) {
                             t.book(ms, p(ms) - kNqTick, p(ms));
                             t.trade(ms + 1, p(ms));
                         }
                         const double lags[] = {1'500, 1'750, 2'000, 1'600, 1'900};
                         int i = 0;
                         for (double ms = 3'250; ms <= 11'000; ms += 250) {
                             const double lag = ms < 4'000 ? Tape::kLatencyMs : lags[i++ % 5];
                             t.quoteMsg(ms, ms + lag, p(ms) - kNqTick, p(ms),
                                        ms < 4'000 ? Fault::none : Fault::quoteLag);
                         }
                         t.fault(Fault::quoteLag, 4'000, 13'000);
                         // Within the move, on the trader's bad side: never at
                         // the lagging book, 200-300 points behind the trades.
                         const auto inMove = [&](A a, double ms) {
                             const double w = t.run.truth.instrument.width(p(ms));
                             a.atLeast = p(ms - 500) - w;
                             a.atMost = p(ms) + w;
                             t.act(ms, a);
                         };
                         inMove(buyMkt(), 4'500);
                         inMove(sellMkt(), 5'000);
                         inMove(flat(), 5'500);
                         inMove(buyMkt(), 6'000);
                         inMove(sellMkt(), 6'500);
                         inMove(flat(), 9'000);
                         inMove(buyMkt(), 10'000);
                         t.until(13'500);
                     },
                 .maxDropped = 3,
                 .high = 21'500},
        TapeCase{.name = "snapshot_after_a_reconnect_quote_first",
                 .build = [](Tape& t) { snapshotAfterAReconnect(t, true); },
                 .low = 20'600},
        TapeCase{.name = "snapshot_after_a_reconnect_trade_first",
                 .build = [](Tape& t) { snapshotAfterAReconnect(t, false); },
                 .low = 20'600},
        TapeCase{.name = "quote_stamps_a_steady_4_s_ahead_of_the_trades",
                 .build =
                     [](Tape& t) {
                         warmUp(t, 21'000, 4'000);
                         t.run.feed.quoteSkewMs = 4'000;
                         t.fault(Fault::quoteSkew, 0, 12'000);
                         // A market that moves a tick or two every half second.
                         const double walk[] = {0, 1, 2, 1, 2, 3, 2, 1, 0, -1, -2, -1, 0, 1, 2, 3};
                         for (int i = 0; i < 16; ++i) {
                             const double ms = 3'250 + 500.0 * i;
                             const double ask = 21'000 + kNqTick * walk[i];
                             t.book(ms, ask - kNqTick, ask);
                             t.quoteMsg(ms + 4'000, ms + Tape::kLatencyMs, ask - kNqTick, ask);
                             t.trade(ms + 250, i % 2 ? ask : ask - kNqTick);
                         }
                         t.act(5'100, buyMkt());
                         t.act(6'100, sellMkt());
                         t.act(7'100, flat());
                         t.act(8'100, sellMkt());
                         t.act(9'100, flat());
                         t.act(10'100, buyMkt());
                     }},
        TapeCase{.name = "a_late_print_20_points_over_the_new_ask",
                 .build =
                     [](Tape& t) {
                         warmUp(t, 21'000);
                         for (double ms = 3'250; ms < 5'000; ms += 250)
                             t.quote(ms, 20'999.75, 21'000);
                         t.print(4'700, 21'000);
                         for (double ms = 5'000; ms <= 9'000; ms += 250) {
                             t.quote(ms, 20'979.75, 20'980);
                             t.trade(ms + 125, 20'980);
                         }
                         // The trade of 4.7 s reaches the pane after the book that moved at 5 s.
                         t.tradeMsg(4'700, 5'100, 21'000, Fault::latePrint);
                         t.fault(Fault::latePrint, 5'100, 5'100);
                         // What the long is worth, what a buy costs and a sell
                         // gets: the new book, not the print of before it.
                         t.act(5'105, action(A::mark, 0, A::accepted, 20'980));
                         t.act(5'110, buyMkt(20'980.25));
                         t.act(5'120, sellMkt(20'980));
                     },
                 .maxDropped = 1},
        TapeCase{.name = "a_crossed_quote",
                 .build =
                     [](Tape& t) {
                         warmUp(t, 21'000);
                         for (double ms = 3'250; ms <= 7'000; ms += 250) {
                             t.quote(ms, 20'999.75, 21'000);
                             if (std::fmod(ms, 500) == 0) t.trade(ms + 125, 21'000);
                         }
                         t.quoteMsg(4'510, 4'530, 21'010, 20'990, Fault::crossedQuote);
                         t.fault(Fault::crossedQuote, 4'510, 4'510);
                         t.act(4'540, buyMkt());
                         t.act(4'550, sellMkt());
                         t.act(4'560, sellMkt());
                     },
                 .loggedParts = {QStringLiteral("→ dropped quote 21010 / 20990")}},
        // ---- cases that went right before, and must still
        TapeCase{.name = "one_print_5_percent_down",
                 .build = [](Tape& t) { badRun(t, 19'950, 1, 0); },
                 .minDropped = 1,
                 .maxDropped = 1,
                 .notLogged = {kLevel}},
        TapeCase{.name = "a_burst_at_1_2_times_of_one_stamp",
                 .build = [](Tape& t) { badRun(t, 25'200, 3, 0); },
                 .minDropped = 3,
                 .maxDropped = 3,
                 .notLogged = {kLevel}},
        TapeCase{.name = "a_burst_at_1_05_times_of_one_stamp",
                 .build = [](Tape& t) { badRun(t, 22'050, 3, 0); },
                 .minDropped = 3,
                 .maxDropped = 3,
                 .notLogged = {kLevel}},
        TapeCase{.name = "a_noisy_feed",
                 .build =
                     [](Tape& t) {
                         warmUp(t, 21'000);
                         std::mt19937 rng(7301);
                         double ask = 21'000;
                         for (double ms = 3'250; ms <= 15'000; ms += 100) {
                             ask += kNqTick * (int(rng() % 5) - 2);
                             t.book(ms, ask - kNqTick, ask);
                             // Unstamped every other time, delivered 0-60 ms late.
                             const double late = double(rng() % 60);
                             t.quoteMsg(int(ms / 100) % 2 ? ms : 0, ms + late, ask - kNqTick, ask);
                             const double p = rng() % 2 ? ask : ask - kNqTick;
                             t.print(ms + 50, p);
                             t.tradeMsg(ms + 50, ms + 50 + double(rng() % 40), p);
                         }
                         for (int i = 0; i < 24; ++i)
                             t.act(3'500 + 450.0 * i, i % 3 == 2 ? flat()
                                                      : i % 3    ? sellMkt()
                                                                 : buyMkt());
                         t.until(15'500);
                     }},
        TapeCase{.name = "a_7_percent_limit_move",
                 .build =
                     [](Tape& t) {
                         warmUp(t, 21'000);
                         t.act(3'100, rest(A::sellStop, 20'979));
                         for (double ms = 3'250; ms < 4'000; ms += 250)
                             t.quote(ms, 20'999.75, 21'000);
                         for (double ms = 4'000; ms <= 9'000; ms += 250) {
                             t.quote(ms, 19'529.75, 19'530);
                             t.trade(ms + 125, 19'530);
                         }
                         t.act(6'000, buyMkt());
                     },
                 .low = 19'400},
        TapeCase{.name = "an_8_percent_gap_up",
                 .build =
                     [](Tape& t) {
                         warmUp(t, 21'000);
                         t.act(3'100, rest(A::buyStop, 21'050));
                         for (double ms = 3'250; ms < 4'000; ms += 250)
                             t.quote(ms, 20'999.75, 21'000);
                         for (double ms = 4'000; ms <= 9'000; ms += 250) {
                             t.trade(ms, 22'680);
                             t.quote(ms + 125, 22'679.75, 22'680);
                         }
                         t.act(6'000, stopLoss(22'600));
                         t.act(7'000, flat());
                     },
                 .high = 22'800},
        TapeCase{.name = "a_quiet_night_with_no_quote_for_minutes",
                 .build =
                     [](Tape& t) {
                         warmUp(t, 21'000);
                         for (double ms = 60'000; ms <= 300'000; ms += 60'000)
                             t.trade(ms, std::fmod(ms, 120'000) == 0 ? 21'000 : 20'999.75);
                         t.act(300'100, sellMkt());
                         t.act(300'200, buyMkt());
                         t.act(300'300, flat());
                         t.until(302'000);
                     }},
        TapeCase{.name = "the_18_00_reopen",
                 .build =
                     [](Tape& t) {
                         warmUp(t, 21'000);
                         for (double ms = 3'250; ms <= 9'000; ms += 250)
                             t.quote(ms, 20'999.75, 21'000);
                         t.trade(9'000, 21'000);
                         // 17:00 to 18:00 in New York (the tape starts at 16:59:02).
                         t.closed(58'000, 3'658'000);
                         t.act(1'800'000, flat(A::refused));
                         for (double ms = 3'658'000; ms <= 3'668'000; ms += 250) {
                             t.quote(ms, 21'029.75, 21'030);
                             t.trade(ms + 125, 21'030);
                         }
                         t.act(3'661'000, flat());
                         t.act(3'662'000, buyMkt());
                     },
                 .startMs = kBeforeBreakMs,
                 .realHours = true},
        TapeCase{.name = "a_storm_of_1880_trades_a_second",
                 .build =
                     [](Tape& t) {
                         warmUp(t, 21'000);
                         double ask = 21'000;
                         for (int i = 0; i < 1'880; ++i) {
                             const double ms = 3'250 + i * 1'000.0 / 1'880;
                             if (i % 94 == 0) {
                                 ask += kNqTick * ((i / 94) % 4 < 2 ? 1 : -1);
                                 t.quote(ms, ask - kNqTick, ask);
                             }
                             t.trade(ms + 0.1, i % 2 ? ask : ask - kNqTick);
                         }
                         for (double ms = 4'300; ms <= 7'000; ms += 250) {
                             t.quote(ms, ask - kNqTick, ask);
                             t.trade(ms + 125, ask);
                         }
                         t.act(3'800, buyMkt());
                         t.act(4'000, flat());
                         t.act(4'200, sellMkt());
                         t.act(4'500, flat());
                     }}),
    [](const auto& info) { return std::string(info.param.name); });
#pragma GCC diagnostic pop

// Two panes on one contract, the second opened after the market has begun:
// both draw the same bars and log the same decisions of the six bad prints,
// whichever of them feeds the judge.
TEST_F(MarketTapes, TwoPanesOpenedAtDifferentMomentsSeeTheSameDecisions) {
    makeEngine(false);
    clockMs_ = clockMs_ / 60'000 * 60'000 + 1'000;
    scripted_->history = historyAt(clockMs_);
    AppModel& first = openPane();
    ASSERT_TRUE(drainAll());
    Tape tape(double(clockMs_) + 1'000);
    badRun(tape, 20'370, 6, 250);
    const std::vector<TapeStep> steps = tape.finish();
    TruthOracle oracle(tape.run, 50);
    AppModel* second = nullptr;
    std::size_t firstLinesAtJoin = 0;
    play(first, tape, steps, oracle, [&](double ms) {
        if (second != nullptr || ms < 3'600) return;
        // The relay's history is the chart as the market made it.
        scripted_->history = candlesJson(first.candles());
        firstLinesAtJoin = first.logLines().size();
        second = &openPane();
    });
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(waitFor([&] {
        return first.displayCandles() == first.candles() &&
               second->displayCandles() == second->candles();
    }));
    EXPECT_EQ(first.candles(), second->candles());
    const auto decisions = [](const AppModel& m, std::size_t from) {
        QStringList out;
        for (std::size_t i = from; i < m.logLines().size(); ++i) {
            const QString& text = m.logLines()[i].text;
            if (text.startsWith(kDropped) || text.startsWith(kHeld) || text.startsWith(kLevel))
                out.append(text);
        }
        return out;
    };
    const QStringList mine = decisions(first, firstLinesAtJoin);
    EXPECT_EQ(mine.size(), 12) << qPrintable(mine.join(u'\n'));
    EXPECT_EQ(mine, decisions(*second, 0));
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora::test
