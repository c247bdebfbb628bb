// One rule for a real, live price, checked at every fill of a generated
// market: seeded streams of trades, quotes and bars with real moves (steps,
// gaps, gaps through resting orders, drifts while the quotes pause, fast
// moves with a quote lagging a few hundred milliseconds, quote-only moves
// after outages), bad prints (single prints a little or far off the quote,
// bursts after quote pauses, prints stamped an hour ahead), quotes that are
// no market (a standing quote re-sent while the trades run away from it,
// quotes stamped an hour ahead, the relay's snapshot after a reconnection),
// relay outages and reconnections, contract rolls, symbol switches and
// panes opened and closed, while orders are placed, moved, protected and
// closed at random through the simulator's own commands and through the
// real simulator panel's "+ SL" / "+ TP" (at distances of 0 and less too).
// Real panes on the stand-in relay; the market's messages go through each
// pane's own dispatcher.
//
// The market offered, at any moment, its newest real quote while its trades
// agreed with it (inside it or a sweep's width through it; no run of prints
// beyond it for a second) and the trades after it. At every fill, the moment
// it happens:
// - a market order, a FLAT, a limit that meets the book, an order moved or a
//   take-profit set through the market fills no better than the market
//   offered: a buy at no less than the ask of the quote the trades agree with
//   and the newest trade after it, a sell at no more than the bid and that
//   trade; and no worse than the trades after that quote went;
// - a resting limit or take-profit fills at its own price, which the real
//   market (its confirmed prints and quotes) reached, and only when the
//   book is no better; or at that book when the market jumped past it;
// - a stop or stop-loss fills at its own price or beyond it where the book or
//   the trades were, and only once a real print reached its price: a print
//   the quote contradicted fires nothing;
// - no root fills while no pane feeds it.
// A market order or FLAT refused while the market of its root is live (a
// quote the trades agree with, fed by live panes) fails the run: a fast
// market must not freeze trading.
// After every step: no bar a pane draws reaches a price the market did not
// trade or quote; a position's figure shows only on a live price and is
// valued at the live market (the newest trade after the quote the trades
// agree with, else that quote's bid for a long and ask for a short), and the
// panel's equity is its balance plus the figures of the rows, or says it has
// no live price.
//
// The number of fills checked is printed by kind, with the market orders
// filled while the market moved fast and the figures checked; a run in which
// a kind has none fails. The seed of a failing run is printed;
// VELMORA_LIVE_PRICE_SEED runs that one seed, VELMORA_LIVE_PRICE_STEPS sets
// the steps per seed.

#include "model/PaneTestSupport.h"
#include "support/MoneyText.h"

#include "feed/JsonRef.h"
#include "panels/SimAccountBar.h"
#include "panels/SimPanel.h"
#include "panels/SimPillButton.h"
#include "panels/SimPnLText.h"
#include "panels/SimPositionsCard.h"
#include "panels/SimTicket.h"
#include "shell/FloatingPanel.h"
#include "shell/SimReadings.h"
#include "shell/SimSecondTicker.h"
#include "sim/QuoteAgreement.h"
#include "state/PrintFilter.h"

#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <set>

namespace velmora::test {
namespace {
namespace VELMORA_UNITY_ID {

// As many under a sanitizer: with half, a seed may never make one kind of
// fill, and it takes some 30 s there.
constexpr int kDefaultSteps = 2000;
const std::uint64_t kDefaultSeeds[] = {20260562, 7};

const qint64 kTuesdayMs =
    QDateTime::fromString(QStringLiteral("2026-12-15T15:00:00Z"), Qt::ISODate).toMSecsSinceEpoch();

const QStringList kRoots{QStringLiteral("NQ"), QStringLiteral("ES")};

// The kinds of fill a run must have checked.
const QStringList kKinds{
    QStringLiteral("market"),
    QStringLiteral("flatten"),
    QStringLiteral("marketable limit"),
    QStringLiteral("resting limit at its price"),
    QStringLiteral("limit at the book beyond it"),
    QStringLiteral("stop"),
    QStringLiteral("stop-loss"),
    QStringLiteral("take-profit"),
};

constexpr double kInf = std::numeric_limits<double>::infinity();

QByteArray num(double v) {
    return QByteArray::number(v, 'g', 17);
}

struct Quote {
    double bid = 0;
    double ask = 0;
    qint64 sentMs = 0;
};

// The market of one root as the generator makes it.
struct Market {
    QString contract;
    int month = 0;  // of the contract code, for the next roll
    double level = 0;
    double tick = 0.25;
    // Quotes pause until this time (epoch ms).
    qint64 quotesFromMs = 0;
    // What the market said since the book last had to start over (an
    // outage, a roll, time without a pane): its newest real quote, the range
    // of every price it traded or quoted, and of every price it traded.
    std::optional<Quote> newest;
    // The newest quote is the relay's snapshot, which no live quote or
    // trade at it has joined yet.
    bool snapshot = false;
    // The real trades since the newest quote: the newest, the newest that
    // agrees with it, and their range.
    std::optional<double> after;
    std::optional<double> agreeingAfter;
    double afterLow = kInf, afterHigh = -kInf;
    // The run of real prints beyond the newest quote that goes on: its
    // count, its start and its newest print; and whether such a run has
    // left the quote (no print at the quote since).
    int run = 0;
    qint64 runSinceMs = 0, runLastMs = 0;
    double runLast = 0;
    bool left = false;
    double low = kInf, high = -kInf;
    double tradeLow = kInf, tradeHigh = -kInf;
    // Every price the current contract traded, quoted or drew in a bar
    // since it became current: what its bars may reach.
    double everLow = kInf, everHigh = -kInf;

    void forget() {
        newest.reset();
        snapshot = false;
        newQuote();
        low = tradeLow = kInf;
        high = tradeHigh = -kInf;
    }
    void newQuote() {
        after.reset();
        agreeingAfter.reset();
        afterLow = kInf;
        afterHigh = -kInf;
        run = 0;
        left = false;
    }
    void saw(double p) {
        low = std::min(low, p);
        high = std::max(high, p);
        everLow = std::min(everLow, p);
        everHigh = std::max(everHigh, p);
    }
    bool agrees(double p) const {
        return newest && QuoteAgreement::agrees(p, newest->bid, newest->ask, tick);
    }
    // A real quote, live or the relay's snapshot.
    void quoted(const Quote& q, bool isSnapshot) {
        const bool same = newest && newest->bid == q.bid && newest->ask == q.ask;
        // A live quote the same as the one before is a re-send: it says
        // nothing the trades have not answered.
        if (!(same && !isSnapshot && !snapshot)) newQuote();
        if (!(same && isSnapshot && !snapshot)) snapshot = isSnapshot;
        newest = q;
        saw(q.bid);
        saw(q.ask);
    }
    void traded(double p, qint64 atMs) {
        saw(p);
        tradeLow = std::min(tradeLow, p);
        tradeHigh = std::max(tradeHigh, p);
        if (!newest) return;
        after = p;
        afterLow = std::min(afterLow, p);
        afterHigh = std::max(afterHigh, p);
        if (agrees(p)) {
            agreeingAfter = p;
            snapshot = false;
            run = 0;
            left = false;
            return;
        }
        // Prints beyond the quote: a run goes on while each is a real step
        // from the one before and comes within a second of it; one beyond
        // the band is none of it.
        if (!PrintFilter::withinBand(p, (newest->bid + newest->ask) / 2)) return;
        const bool running = run > 0 && atMs - runLastMs <= PrintFilter::kLeaveMs;
        if (running &&
            !PrintFilter::withinBand(p, runLast,
                                     PrintFilter::stepLimit(PrintFilter::Market::quotedFuture,
                                                            double(atMs - runLastMs))))
            return;
        if (!running) {
            run = 0;
            runSinceMs = atMs;
        }
        ++run;
        runLastMs = atMs;
        runLast = p;
        if (run >= int(PrintFilter::kLeavePrints) && atMs - runSinceMs >= PrintFilter::kLeaveMs)
            left = true;
    }
    // The quote stands as the market: the trades agree with it.
    bool stands() const { return newest && !snapshot && !left; }
};

Market market(const QString& contract, double level) {
    Market m;
    m.contract = contract;
    m.level = level;
    return m;
}

struct Pane {
    AppModel* model = nullptr;
    QString root;  // empty: a stock
    // A live quote reached it since it showed its root: its print filter
    // has a quote to judge the trades by.
    bool quoted = false;
    // Trades stamped on the feed's clock it was sent: from a few on, it
    // knows that clock. (A pane whose very first stamps are wild ones learns
    // them as the clock until the stream outvotes them.)
    int stamps = 0;
};

// What the step in progress does: a command of the trader, or the market.
enum class Doing {
    market,
    badPrint,  // prints nothing real stands behind
    order,
    marketOrder,
    flatten,
    limitOrder,
    stopOrder,
    modify,
    protective,
    card,
};

class LivePriceInvariant : public PaneTest {
protected:
    void SetUp() override {
        PaneTest::SetUp();
        signInAuth();
    }

    void TearDown() override {
        delete panel_;
        delete container_;
        models_.clear();
        PaneTest::TearDown();
    }

    // Runs the whole generated session of one seed; false at the first
    // broken rule, with `why` filled in.
    bool run(std::uint64_t seed, int steps, QString& why);
    const std::map<QString, int>& kinds() const { return kinds_; }

private:
    double uniform(double a, double b) {
        return std::uniform_real_distribution<double>(a, b)(rng_);
    }
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
    bool chance(double p) { return uniform(0, 1) < p; }
    double onTick(const Market& m, double p) const { return std::round(p / m.tick) * m.tick; }

    static void send(AppModel& model, const QString& channel, const QByteArray& json,
                     const QString& kind = QStringLiteral("event")) {
        const JsonRef payload =
            JsonRef::parse(std::string_view(json.constData(), std::size_t(json.size())));
        model.onChannelMessage(channel, payload, kind);
    }

    QByteArray contractMap() const {
        QByteArray json = "{\"map\":{";
        bool first = true;
        for (const auto& [root, m] : markets_) {
            if (!first) json += ',';
            first = false;
            json += '"' + root.toUtf8() + "\":\"" + m.contract.toUtf8() + '"';
        }
        return json + "}}";
    }

    std::vector<Pane*> showing(const QString& root) {
        std::vector<Pane*> out;
        for (Pane& p : panes_)
            if (p.root == root) out.push_back(&p);
        return out;
    }

    bool fed(const QString& root) { return !showing(root).empty() && !out_; }

    // Whether the root's market is live: a live pane feeds it and its
    // newest quote stands with the trades. A market order or FLAT is never
    // refused then.
    bool live(const QString& root) {
        const std::vector<Pane*> panes = showing(root);
        return fed(root) && markets_.contains(root) && markets_[root].stands() &&
               std::all_of(panes.begin(), panes.end(), [](const Pane* p) { return p->quoted; });
    }

    // The book starts over: nothing said before counts.
    void forget(const QString& root) { markets_[root].forget(); }

    void bars(Pane& p) {
        Market& m = markets_[p.root];
        const std::int64_t minute = clockMs_ / 60000 * 60;
        QByteArray json = "{\"candles\":{";
        for (int i = 3; i >= 0; --i) {
            json += '"' + QByteArray::number(qint64(minute - 60 * i)) +
                    "\":{\"open\":" + num(m.level) + ",\"high\":" + num(m.level) +
                    ",\"low\":" + num(m.level) + ",\"close\":" + num(m.level) + ",\"v\":10}" +
                    (i > 0 ? "," : "");
        }
        m.saw(m.level);
        send(*p.model, p.model->chartChannel(), json + "}}", QStringLiteral("snapshot"));
    }

    void show(Pane& p, const QString& symbol) {
        p.model->switchSymbol(symbol);
        const QString before = p.root;
        p.root = kRoots.contains(symbol) ? symbol : QString();
        p.quoted = false;
        if (!before.isEmpty() && showing(before).empty()) forget(before);
        if (!p.root.isEmpty()) bars(p);
    }

    bool openPane() {
        AppModel::Environment env = paneEnv();
        env.wallClockMs = [this] { return clockMs_; };
        env.monotonicSec = [] { return 1000.0; };
        AppModel& model = addModel(std::nullopt, env);
        if (!waitFor([&] { return model.connected() && !model.chartChannel().isEmpty(); }))
            return false;
        send(model, QStringLiteral("meta:contracts"), contractMap());
        // Its first chart, opened before it knew the contracts of now, fed
        // a contract of its own a moment: a root's book may have started
        // over. Each pane learns the book again from the next quote.
        for (Pane& p : panes_) p.quoted = false;
        panes_.push_back(Pane{&model, {}});
        // The first pane, whose panel the trader uses, shows a future.
        const bool stock = panes_.size() > 1 && chance(0.15);
        show(panes_.back(), stock ? QStringLiteral("AAPL") : kRoots.at(pick(2)));
        return true;
    }

    // The real simulator panel of the first pane, as the program shows it.
    void openPanel() {
        container_ = new QWidget;
        container_->resize(1200, 900);
        SimPanel::Options o;
        o.engine = sim_.get();
        o.wallClock = [this] { return double(clockMs_) / 1000; };
        o.futuresMarketOpen = [](std::int64_t) { return true; };
        panel_ = SimPanel::makePanel(*panes_.front().model, container_, std::move(o));
        container_->show();
        QCoreApplication::processEvents();
    }

    SimPanel* panelBody() const { return panel_ ? panel_->findChild<SimPanel*>() : nullptr; }

    void closePane() {
        // Never the first: the panel the trader uses belongs to it.
        if (panes_.size() < 2) return;
        const int i = 1 + pick(int(panes_.size()) - 1);
        AppModel* model = panes_[std::size_t(i)].model;
        const QString root = panes_[std::size_t(i)].root;
        panes_.erase(panes_.begin() + i);
        model->shutdown();
        std::erase_if(models_, [&](const auto& m) { return m.get() == model; });
        if (!root.isEmpty() && showing(root).empty()) forget(root);
    }

    void sendTrade(Pane& p, double price, qint64 tsMs) {
        if (tsMs <= clockMs_) ++p.stamps;
        send(*p.model, p.model->chartChannel() + QStringLiteral(":trades"),
             "{\"price\":" + num(price) + ",\"ts\":" + QByteArray::number(tsMs) + '}');
    }

    // A quote and a trade of the market as it is; either may be left out.
    void tick(const QString& root, bool withQuote, bool withTrade) {
        Market& m = markets_[root];
        const double bid = onTick(m, m.level - m.tick * pick(2));
        const double ask = bid + m.tick * (1 + pick(2));
        const bool quote = withQuote && clockMs_ >= m.quotesFromMs;
        const double price = onTick(m, m.level);
        // What the market says is known before any pane acts on it.
        if (fed(root)) {
            if (quote) m.quoted(Quote{bid, ask, clockMs_}, false);
            if (withTrade) m.traded(price, clockMs_);
        }
        for (Pane* p : showing(root)) {
            if (quote) sendQuote(*p, bid, ask);
            if (withTrade) sendTrade(*p, price, clockMs_);
        }
    }

    void sendQuote(Pane& p, double bid, double ask) {
        send(*p.model, p.model->chartChannel() + QStringLiteral(":quote"),
             "{\"bid\":" + num(bid) + ",\"ask\":" + num(ask) + '}');
        p.quoted = true;
    }

    // The relay re-sends a quote the market has left, with a new stamp,
    // while every trade prints away from it for a few seconds: nothing fills
    // at it once the trades have left it, and the chart follows them.
    void runAway(const QString& root) {
        Market& m = markets_[root];
        if (!live(root)) return;
        const Quote stale = *m.newest;
        const double off = uniform(0.002, 0.03);
        m.level = onTick(m, m.level * (chance(0.5) ? 1 + off : 1 / (1 + off)));
        const int prints = 10 + pick(15);
        for (int i = 0; i < prints; ++i) {
            clockMs_ += 200;
            const double price = onTick(m, m.level + m.tick * (pick(3) - 1));
            if (fed(root)) m.traded(price, clockMs_);
            for (Pane* p : showing(root)) {
                sendTrade(*p, price, clockMs_);
                if (i % 5 == 4) {
                    send(*p->model, p->model->chartChannel() + QStringLiteral(":quote"),
                         "{\"bid\":" + num(stale.bid) + ",\"ask\":" + num(stale.ask) +
                             ",\"ts\":" + QByteArray::number(clockMs_) + '}');
                }
            }
            if (i % 4 == 3) order(root);
        }
        // Mostly the quote catches up in the end.
        if (chance(0.7)) tick(root, true, false);
    }

    // A quote at another price, stamped an hour ahead of the feed: never
    // the book.
    void quoteAhead(const QString& root) {
        Market& m = markets_[root];
        const double bid = onTick(m, m.level * (1 + uniform(0.002, 0.01)));
        for (Pane* p : showing(root)) {
            send(*p->model, p->model->chartChannel() + QStringLiteral(":quote"),
                 "{\"bid\":" + num(bid) + ",\"ask\":" + num(bid + m.tick) +
                     ",\"ts\":" + QByteArray::number(clockMs_ + 3'600'000) + '}');
        }
        if (chance(0.5)) order(root);
    }

    // A fast move: a trade every 50 ms moving some 0.7 % a second (150 NQ
    // points), the quote every 250 ms at the price of 100–300 ms before.
    // Market orders and FLAT go on during it.
    void fastMove(const QString& root) {
        Market& m = markets_[root];
        if (!live(root)) return;
        const double perMs = (chance(0.5) ? 1 : -1) * m.level * 0.007 / 1000;
        const double from = m.level;
        const int ms = 1'000 + 50 * pick(40);
        for (int t = 50; t <= ms; t += 50) {
            clockMs_ += 50;
            m.level = onTick(m, from + perMs * t);
            tick(root, false, true);
            if (t % 250 == 0) {
                const double lagged = onTick(m, from + perMs * (t - 100 - 50 * pick(5)));
                const double bid = lagged - m.tick * pick(2);
                const double ask = bid + m.tick;
                if (fed(root)) m.quoted(Quote{bid, ask, clockMs_}, false);
                for (Pane* p : showing(root)) sendQuote(*p, bid, ask);
            }
            if (t % 500 == 0) {
                ++fastOrders_;
                if (chance(0.3)) {
                    doing_ = Doing::flatten;
                    refusedIfLive(root, sim_->flatten(root), QStringLiteral("FLAT"));
                } else {
                    doing_ = Doing::marketOrder;
                    SimEngine::Refusal r;
                    if (!sim_->submit(root,
                                      chance(0.5) ? SimEngine::Side::buy : SimEngine::Side::sell,
                                      SimEngine::OrderType::market, 1, std::nullopt, std::nullopt,
                                      std::nullopt, &r))
                        refusedIfLive(root, r, QStringLiteral("a market order"));
                }
                doing_ = Doing::market;
            }
        }
        // The quote catches up.
        tick(root, true, true);
    }

    // A market order or FLAT refused while the market is live freezes the
    // trader out of a market that is there.
    void refusedIfLive(const QString& root, const std::optional<SimEngine::Refusal>& refusal,
                       const QString& what) {
        if (!refusal) return;
        ++refusals_;
        if (!why_.isEmpty() || !live(root) || refusal->marketClosed) return;
        const Market& m = markets_[root];
        why_ =
            QStringLiteral("%1 of %2 was refused while its market was live (\"%3\"; quote %4 / %5)")
                .arg(what, root, refusal->reason)
                .arg(m.newest ? m.newest->bid : 0)
                .arg(m.newest ? m.newest->ask : 0);
    }

    // Prints at `factor` times the market that nothing confirms: nothing
    // may fill while they arrive.
    void badPrints(const QString& root, double factor, int prints) {
        Market& m = markets_[root];
        doing_ = Doing::badPrint;
        for (int i = 0; i < prints; ++i) {
            const double price = onTick(m, m.level * factor * uniform(0.9995, 1.0005));
            for (Pane* p : showing(root)) sendTrade(*p, price, clockMs_);
        }
        doing_ = Doing::market;
    }

    // Prints of the market as it is, stamped an hour ahead of the feed.
    void printsAhead(const QString& root, int prints) {
        Market& m = markets_[root];
        const double price = onTick(m, m.level);
        // The panes drop them: they are no trade after the quote.
        if (fed(root)) m.saw(price);
        for (int i = 0; i < prints; ++i)
            for (Pane* p : showing(root))
                if (p->stamps >= 10) sendTrade(*p, price, clockMs_ + 3'600'000);
    }

    void rollContract(const QString& root) {
        Market& m = markets_[root];
        static const char kMonths[] = "HMUZ";
        m.month = (m.month + 1) % 4;
        m.contract =
            root + QLatin1Char(kMonths[m.month]) + QString::number(7 + (m.month == 0 ? 1 : 0));
        // The next contract trades a little away from the one before.
        m.level = onTick(m, m.level * (1 + uniform(-0.02, 0.02)));
        m.forget();
        m.everLow = kInf;
        m.everHigh = -kInf;
        for (Pane& p : panes_) {
            // A pane opens its chart anew when its contract or its paired
            // future's rolls: its bars and its filter start over.
            const std::uint64_t opened = p.model->chartGeneration();
            send(*p.model, QStringLiteral("meta:contracts"), contractMap());
            if (p.model->chartGeneration() != opened && !p.root.isEmpty()) {
                bars(p);
                p.quoted = false;
            }
        }
    }

    bool outageAndBack() {
        const quint16 port = relay_.server.port();
        relay_.server.close();
        out_ = true;
        std::map<QString, std::optional<Quote>> before;
        for (const QString& root : kRoots) {
            before[root] = markets_[root].newest;
            forget(root);
        }
        for (Pane& p : panes_)
            if (!waitFor([&] { return !p.model->connected(); })) return false;
        // Nothing trades while the relay is away.
        doing_ = Doing::flatten;
        for (const QString& root : kRoots) sim_->flatten(root);
        // What fills from here on is the market's doing, once it is back.
        doing_ = Doing::market;
        if (!relay_.server.listen(QHostAddress::LocalHost, port)) return false;
        for (Pane& p : panes_)
            if (!waitFor([&] { return p.model->connected() && !p.model->feedNotice(); }))
                return false;
        out_ = false;
        // Each pane's print filter started over with its connection.
        for (Pane& p : panes_) p.quoted = false;
        for (const QString& root : kRoots) {
            Market& m = markets_[root];
            // The relay's snapshot: its newest book, however old (the one of
            // before the outage, or one a little off), unstamped. A witness,
            // not a book, until a live quote or a trade at it joins it.
            if (chance(0.7) && before[root]) {
                const double bid = chance(0.5) ? before[root]->bid : onTick(m, m.level * 1.004);
                const double ask = bid + m.tick;
                if (fed(root)) m.quoted(Quote{bid, ask, clockMs_}, true);
                for (Pane* p : showing(root)) {
                    send(*p->model, p->model->chartChannel() + QStringLiteral(":quote"),
                         "{\"bid\":" + num(bid) + ",\"ask\":" + num(ask) + '}',
                         QStringLiteral("snapshot"));
                    p->quoted = true;
                }
                order(root);
            }
            // The market comes back elsewhere and only its quotes say so
            // for a while: the figures are at the quote.
            if (chance(0.5) && fed(root)) {
                m.level = onTick(m, m.level * (1 + uniform(-0.006, 0.006)));
                for (int i = 0; i < 3; ++i) {
                    clockMs_ += 500;
                    tick(root, true, false);
                }
                quoteOnly_ = true;
            }
        }
        return true;
    }

    // A working limit (a take-profit too) of the root the market now jumps
    // past, with its quote first: it must fill at that book.
    void gapThroughRestingOrder(const QString& root) {
        Market& m = markets_[root];
        for (const SimEngine::Order& o : sim_->orders()) {
            if (o.sym != root || o.type != SimEngine::OrderType::limit || !o.limitPrice) continue;
            const bool buy = o.side == SimEngine::Side::buy;
            const double past = *o.limitPrice * (1 + (buy ? -1 : 1) * uniform(0.002, 0.03));
            // Only within the band a quote passes at once.
            if (std::abs(past / m.level - 1) > 0.08) return;
            m.level = onTick(m, past);
            tick(root, true, true);
            return;
        }
    }

    // While the quotes pause, trades go on and drift.
    void drift(const QString& root) {
        Market& m = markets_[root];
        m.quotesFromMs = std::max(m.quotesFromMs, clockMs_ + qint64(uniform(12'000, 30'000)));
        const double step = (chance(0.5) ? 1 : -1) * uniform(0.0002, 0.0006);
        const int prints = 5 + pick(20);
        for (int i = 0; i < prints; ++i) {
            clockMs_ += 1'000;
            m.level = onTick(m, m.level * (1 + step));
            tick(root, false, true);
            if (i % 4 == 0) order(root);
        }
    }

    void order(const QString& root) {
        Market& m = markets_[root];
        using Side = SimEngine::Side;
        using Type = SimEngine::OrderType;
        const Side side = chance(0.5) ? Side::buy : Side::sell;
        const double near = onTick(m, m.level + m.tick * (pick(81) - 40));
        std::optional<SimEngine::BracketSpec> bracket;
        if (chance(0.5)) bracket = SimEngine::BracketSpec{4 + pick(60), 4 + pick(60)};
        const QList<SimEngine::Order> orders = sim_->orders();
        switch (pick(8)) {
            case 0: {
                doing_ = Doing::marketOrder;
                SimEngine::Refusal r;
                if (!sim_->submit(root, side, Type::market, 1 + pick(3), std::nullopt, std::nullopt,
                                  bracket, &r))
                    refusedIfLive(root, r, QStringLiteral("a market order"));
                break;
            }
            case 1:
                doing_ = Doing::limitOrder;
                sim_->submit(root, side, Type::limit, 1 + pick(3), near, std::nullopt, bracket);
                break;
            case 2:
                doing_ = Doing::stopOrder;
                sim_->submit(root, side, Type::stop, 1 + pick(3), std::nullopt, near, bracket);
                break;
            case 3:
                doing_ = Doing::modify;
                movedTo_ = near;
                if (!orders.isEmpty()) sim_->modify(orders.at(pick(int(orders.size()))).id, near);
                break;
            case 4: {
                doing_ = Doing::protective;
                const bool sl = chance(0.5);
                // One on the wrong side of the market is refused; half of
                // them go where they wait, a few ticks from the market, so
                // that the market reaches some.
                // Which ones follows from the random price itself, so the
                // run draws no more numbers than it did.
                double at = near;
                const int qty = sim_->positions().value(root).qty;
                const int offset = int(std::lround((near - m.level) / m.tick));
                if (qty != 0 && offset % 2 == 0) {
                    const double away = (qty > 0) == sl ? -1 : 1;
                    at = onTick(m, m.level + away * m.tick * (3 + std::abs(offset) % 6));
                }
                sim_->setProtective(root, sl ? SimEngine::kStopLossTag : SimEngine::kTakeProfitTag,
                                    at);
                break;
            }
            case 5:
                doing_ = Doing::flatten;
                refusedIfLive(root, sim_->flatten(root), QStringLiteral("FLAT"));
                break;
            case 6:
                doing_ = Doing::order;
                if (!orders.isEmpty()) sim_->cancel(orders.at(pick(int(orders.size()))).id);
                break;
            case 7:
                doing_ = Doing::order;
                if (!orders.isEmpty()) {
                    sim_->modifyProjectedLeg(
                        orders.at(pick(int(orders.size()))).id,
                        chance(0.5) ? SimEngine::kStopLossTag : SimEngine::kTakeProfitTag, near);
                }
                break;
        }
        doing_ = Doing::market;
        movedTo_.reset();
    }

    // "+ SL" or "+ TP" on a position row of the real panel, at a distance
    // the trader typed in the ticket, 0 and less among them.
    void cardProtective(QString& why) {
        SimPanel* body = panelBody();
        if (body == nullptr || !body->ticketView()->isVisible()) return;
        for (auto it = sim_->positions().cbegin(); it != sim_->positions().cend(); ++it) {
            if (it->qty == 0) continue;
            const bool sl = chance(0.5);
            const QString kind = sl ? SimEngine::kStopLossTag : SimEngine::kTakeProfitTag;
            SimPillButton* button =
                body->positionsCard()->button(it.key(), QStringLiteral("+ ") + kind);
            if (button == nullptr) continue;
            const int distance = chance(0.5) ? -pick(41) : 1 + pick(80);
            QLineEdit* field = sl ? body->ticketView()->slField() : body->ticketView()->tpField();
            field->setText(QString::number(distance));
            Q_EMIT field->textEdited(field->text());
            QCoreApplication::processEvents();
            button = body->positionsCard()->button(it.key(), QStringLiteral("+ ") + kind);
            if (button == nullptr) return;
            const QString sym = it.key();
            const auto protective = [&] {
                return std::count_if(
                    sim_->orders().cbegin(), sim_->orders().cend(),
                    [&](const SimEngine::Order& o) { return o.sym == sym && o.tag == kind; });
            };
            const qsizetype fills = sim_->fills().size();
            doing_ = Doing::card;
            button->click();
            doing_ = Doing::market;
            QCoreApplication::processEvents();
            ++cardPresses_;
            if (distance <= 0) {
                ++cardRefusals_;
                const QString said = body->positionsCard()->refusalLabel(sym)->text();
                if (protective() != 0 || sim_->fills().size() != fills ||
                    !said.contains(QStringLiteral("distance must be above 0"))) {
                    why =
                        QStringLiteral("%1 at %2 ticks on %3 went in (the status line says \"%4\")")
                            .arg(QStringLiteral("+ ") + kind)
                            .arg(distance)
                            .arg(sym, said);
                }
            }
            return;
        }
    }

    // Whether the market of `m` reached `price` for an order of this kind
    // and side resting there: a buy limit or sell stop when it went at or
    // below it, a sell limit or buy stop when it went at or above it. Stops
    // are reached by trades only, limits by trades or quotes.
    static bool reached(const Market& m, bool limit, bool buy, double price) {
        const double lo = limit ? m.low : m.tradeLow;
        const double hi = limit ? m.high : m.tradeHigh;
        return limit == buy ? lo <= price + 1e-9 : hi >= price - 1e-9;
    }

    // The rules for every fill not checked yet, with the market as it is
    // at the moment of the fill.
    void checkFills() {
        for (const SimEngine::Fill& f : sim_->fills()) {
            if (seenFills_.contains(f.id)) break;
            seenFills_.insert(f.id);
            if (!why_.isEmpty()) continue;
            const QString kind = checkFill(f);
            if (kind.isEmpty()) continue;
            ++kinds_[kind];
        }
    }

    // The kind of the fill, or empty (and why_ said) when it broke a rule.
    QString checkFill(const SimEngine::Fill& f) {
        const auto fail = [&](const QString& what) {
            const Market& m = markets_[f.sym];
            why_ = QStringLiteral(
                       "%1 %2 %3 %4 filled at %5: %6 (newest quote %7 / %8, %9 ms old%10%11; "
                       "trades after it %12 to %13, newest %14; the market quoted and traded "
                       "%15 to %16, traded %17 to %18 since its book last started)")
                       .arg(SimEngine::toText(f.side), f.tag, QString::number(f.qty), f.sym)
                       .arg(f.price)
                       .arg(what)
                       .arg(m.newest ? m.newest->bid : 0)
                       .arg(m.newest ? m.newest->ask : 0)
                       .arg(m.newest ? clockMs_ - m.newest->sentMs : -1)
                       .arg(m.snapshot ? QStringLiteral(", a snapshot") : QString())
                       .arg(m.left ? QStringLiteral(", left by a run of %1 trades over %2 ms").arg(m.run).arg(m.runLastMs - m.runSinceMs) : QString())
                       .arg(m.afterLow)
                       .arg(m.afterHigh)
                       .arg(m.after.value_or(0))
                       .arg(m.low)
                       .arg(m.high)
                       .arg(m.tradeLow)
                       .arg(m.tradeHigh);
            return QString();
        };
        if (!markets_.contains(f.sym) || !fed(f.sym))
            return fail(QStringLiteral("no live pane feeds it"));
        const Market& m = markets_[f.sym];
        const bool buy = f.side == SimEngine::Side::buy;
        // A pane that has had no quote since it showed the root judges the
        // trades by their steps alone: it may hold back a run that left the
        // quote, and the quote may stand in the book a while longer.
        const std::vector<Pane*> feeding = showing(f.sym);
        const bool allQuoted = std::all_of(feeding.begin(), feeding.end(),
                                           [](const Pane* p) { return p->quoted; });
        const bool stands = m.newest && !m.snapshot && (!m.left || !allQuoted);
        const double book = stands ? (buy ? m.newest->ask : m.newest->bid) : std::nan("");
        // What the market offered: the book, and the newest trade after it
        // where that printed through it.
        const double offered =
            !stands || !m.agreeingAfter
                ? book
                : (buy ? std::max(book, *m.agreeingAfter) : std::min(book, *m.agreeingAfter));
        // As the market offered it: no better than it, no worse than the
        // trades after the quote went.
        const auto atMarket = [&] {
            if (!stands) return false;
            return buy ? f.price >= offered - 1e-9 &&
                             f.price <= std::max(offered, m.afterHigh) + 1e-9
                       : f.price <= offered + 1e-9 &&
                             f.price >= std::min(offered, m.afterLow) - 1e-9;
        };
        // At most as much as the book asks (bids), for a buy (sell).
        // (Where the trades have left the quote, the trades reach it alone.)
        const bool noWorseThanBook = !m.stands() || !allQuoted ||
                                     (buy ? f.price <= m.newest->ask : f.price >= m.newest->bid);

        switch (doing_) {
            case Doing::marketOrder:
            case Doing::flatten:
            case Doing::limitOrder:
            case Doing::protective:
            case Doing::card:
                // What fills at once meets the market as it is now.
                if (!atMarket() &&
                    !(doing_ != Doing::marketOrder && doing_ != Doing::flatten && atMarketLimit(f)))
                    return fail(QStringLiteral("not at the market the quote and trades offered"));
                if (doing_ == Doing::marketOrder) return QStringLiteral("market");
                if (doing_ == Doing::flatten) return QStringLiteral("flatten");
                if (doing_ == Doing::limitOrder) return QStringLiteral("marketable limit");
                return QStringLiteral("take-profit");
            case Doing::modify:
                if (atMarket() || atMarketLimit(f)) return QStringLiteral("market");
                // A stop moved to where the market's prints already are.
                if (movedTo_ == f.price && reached(m, false, buy, f.price) && stands)
                    return QStringLiteral("stop");
                return fail(QStringLiteral("moved, but not at the market"));
            case Doing::stopOrder:
                return fail(QStringLiteral("a stop filled as it was placed"));
            case Doing::order:
                return fail(QStringLiteral("a command that fills nothing filled"));
            case Doing::badPrint:
                return fail(
                    QStringLiteral("a fill followed from a print nothing real stood behind"));
            case Doing::market:
                break;
        }
        // The market reached a resting order: a real trade at its price, or
        // the quote the trades agreed with.
        for (const SimEngine::Order& o : stepOrders_) {
            if (o.sym != f.sym || o.side != f.side || o.qty != f.qty || o.tag != f.tag) continue;
            if (o.type == SimEngine::OrderType::limit && o.limitPrice) {
                const double p = *o.limitPrice;
                const QString kind =
                    o.tag == SimEngine::kTakeProfitTag ? QStringLiteral("take-profit") : QString();
                if (f.price == p && reached(m, true, buy, p) && noWorseThanBook)
                    return kind.isEmpty() ? QStringLiteral("resting limit at its price") : kind;
                if (stands && (buy ? book <= p : book >= p) && atMarketLimit(f))
                    return kind.isEmpty() ? QStringLiteral("limit at the book beyond it") : kind;
            }
            if (o.type == SimEngine::OrderType::stop && o.stopPrice) {
                const double s = *o.stopPrice;
                const QString kind = o.tag == SimEngine::kStopLossTag ? QStringLiteral("stop-loss")
                                                                      : QStringLiteral("stop");
                if (!reached(m, false, buy, s)) continue;
                if (stopBeyond(m, buy, s, f.price)) return kind;
            }
        }
        // A leg placed by an execution of this very pass is in no list: a
        // take-profit is a limit, a stop-loss a stop.
        if (f.tag == SimEngine::kTakeProfitTag &&
            ((reached(m, true, buy, f.price) && noWorseThanBook) || atMarketLimit(f)))
            return QStringLiteral("take-profit");
        if (f.tag == SimEngine::kStopLossTag && (reached(m, false, buy, f.price) || atMarket()))
            return QStringLiteral("stop-loss");
        return fail(
            QStringLiteral("no working order's price that the real market reached, nor the "
                           "market beyond one"));
    }

    // A limit filled at once through the market (a marketable limit, a
    // take-profit set or a limit moved through it): at the market the quote
    // and the trades offered, no worse than its limit.
    bool atMarketLimit(const SimEngine::Fill& f) {
        const Market& m = markets_.at(f.sym);
        const std::vector<Pane*> feeding = showing(f.sym);
        const bool allQuoted = std::all_of(feeding.begin(), feeding.end(),
                                           [](const Pane* p) { return p->quoted; });
        if (!m.newest || m.snapshot || (m.left && allQuoted)) return false;
        const bool buy = f.side == SimEngine::Side::buy;
        const double book = buy ? m.newest->ask : m.newest->bid;
        const double offered = !m.agreeingAfter ? book
                                                : (buy ? std::max(book, *m.agreeingAfter)
                                                       : std::min(book, *m.agreeingAfter));
        // The limit capped what was offered: the fill stands between the
        // book and the offer.
        return buy ? f.price >= book - 1e-9 && f.price <= offered + 1e-9
                   : f.price <= book + 1e-9 && f.price >= offered - 1e-9;
    }

    // A stop filled at its price, or beyond it where the book or the trades
    // were: never better than its own price, never past what the market went.
    static bool stopBeyond(const Market& m, bool buy, double stop, double price) {
        if (price == stop) return true;
        const double farthest = buy ? std::max(m.tradeHigh, m.newest ? m.newest->ask : -kInf)
                                    : std::min(m.tradeLow, m.newest ? m.newest->bid : kInf);
        return buy ? price > stop && price <= farthest + 1e-9
                   : price < stop && price >= farthest - 1e-9;
    }

    // What the trader sees after the step.
    bool checkShown(QString& why) {
        for (const Pane& p : panes_) {
            if (p.root.isEmpty()) continue;
            const Market& m = markets_[p.root];
            for (const Candle& c : p.model->candles()) {
                if (c.low < m.everLow - 1e-9 || c.high > m.everHigh + 1e-9) {
                    why = QStringLiteral(
                              "the %1 chart drew a bar from %2 to %3; the market of %4 traded "
                              "and quoted %5 to %6")
                              .arg(p.root)
                              .arg(c.low)
                              .arg(c.high)
                              .arg(m.contract)
                              .arg(m.everLow)
                              .arg(m.everHigh);
                    return false;
                }
            }
        }
        // The panel reads again on the beat the program gives it each second.
        Q_EMIT SimSecondTicker::shared().second();
        QCoreApplication::processEvents();
        const SimReadings& reading = SimReadings::of(*sim_);
        for (auto it = sim_->positions().cbegin(); it != sim_->positions().cend(); ++it) {
            if (it->qty == 0 || !reading.live(it.key())) continue;
            const QString& sym = it.key();
            if (!markets_.contains(sym) || !fed(sym)) {
                why = QStringLiteral("the %1 position shows a figure no pane feeds").arg(sym);
                return false;
            }
            // A pane that showed the root a moment ago has no quote of its
            // own to hold a print by yet (the trades it passes may leave the
            // quote sooner), and its first chart may have started the
            // root's book over: the next quote tells.
            const std::vector<Pane*> feeding = showing(sym);
            if (!std::all_of(feeding.begin(), feeding.end(),
                             [](const Pane* p) { return p->quoted; }))
                continue;
            // Live: a quote the trades agree with, or trades that left it.
            if (!(markets_[sym].stands() || markets_[sym].left)) {
                why =
                    QStringLiteral("the %1 position shows a figure without a live price").arg(sym);
                return false;
            }
            // Valued at the live market: the newest trade after the quote
            // (one that agrees with it, or the run that left it), else the
            // quote where the position would close.
            const Market& m = markets_[sym];
            const std::optional<double> trade = m.left ? m.after : m.agreeingAfter;
            const double mark = trade ? *trade : it->qty > 0 ? m.newest->bid : m.newest->ask;
            const std::optional<SimEngine::Spec> spec = SimEngine::spec(sym);
            const double perPoint = spec->tickValue / spec->tick * double(it->qty);
            const double expected = perPoint * (mark - it->avg);
            const double shown = reading.unrealized(sym);
            // Once the trades have left the quote, they go on by the steps a
            // market makes: the figure stands on one of them.
            const bool atTheTrades = m.left &&
                                     shown >= std::min(perPoint * (m.afterLow - it->avg),
                                                       perPoint * (m.afterHigh - it->avg)) -
                                                  1e-6 &&
                                     shown <= std::max(perPoint * (m.afterLow - it->avg),
                                                       perPoint * (m.afterHigh - it->avg)) +
                                                  1e-6;
            if (!atTheTrades &&
                std::abs(shown - expected) > 1e-6 * std::max(1.0, std::abs(expected))) {
                const std::optional<SimEngine::Book> engineBook = sim_->book(sym);
                why = QStringLiteral(
                          "the %1 position of %2 at %3 shows %4, where the live market (%5) "
                          "says %6 (quote %7 / %8%9; the simulator's book %10 / %11, last %12)")
                          .arg(sym)
                          .arg(it->qty)
                          .arg(it->avg)
                          .arg(reading.unrealized(sym))
                          .arg(mark)
                          .arg(expected)
                          .arg(m.newest->bid)
                          .arg(m.newest->ask)
                          .arg(m.left ? QStringLiteral(", left by the trades") : QString())
                          .arg(engineBook ? engineBook->bid : 0)
                          .arg(engineBook ? engineBook->ask : 0)
                          .arg(sim_->lastPrice(sym).value_or(0));
                return false;
            }
            ++figuresChecked_;
            if (quoteOnly_ && !trade) ++figuresAtQuote_;
        }
        SimPanel* body = panelBody();
        if (body == nullptr || !body->positionsCard()->isVisible()) return true;
        SimAccountBar* bar = body->accountBar();
        if (!reading.notLive().isEmpty()) {
            if (!bar->equityNotLive()->isVisible() || bar->equity()->isVisible()) {
                why = QStringLiteral("the equity shows a figure while %1 has no live price")
                          .arg(reading.notLive().join(QStringLiteral(", ")));
                return false;
            }
            ++equityNotLive_;
            return true;
        }
        double rows = 0;
        for (const SimPositionsCard::RowKey& k : body->positionsCard()->shownRows()) {
            QWidget* row = body->positionsCard()->row(k.sym);
            if (row == nullptr) continue;
            const auto* pnl = row->findChild<SimPnLText*>();
            rows += moneyValue(pnl->text());
        }
        const double equity = moneyValue(bar->equity()->text());
        const double balance = moneyValue(bar->balance()->text());
        if (std::abs(equity - (balance + rows)) > 0.005) {
            why = QStringLiteral("the equity %1 is not the balance %2 plus the rows %3")
                      .arg(equity)
                      .arg(balance)
                      .arg(rows);
            return false;
        }
        ++equityChecked_;
        return true;
    }

    std::mt19937_64 rng_;
    qint64 clockMs_ = kTuesdayMs;
    std::map<QString, Market> markets_;
    std::vector<Pane> panes_;
    bool out_ = false;
    QSet<QUuid> seenFills_;
    // Every order seen working during the step, its fills' candidates.
    QList<SimEngine::Order> stepOrders_;
    std::optional<double> movedTo_;
    Doing doing_ = Doing::market;
    QString why_;
    std::map<QString, int> kinds_;
    QWidget* container_ = nullptr;
    FloatingPanel* panel_ = nullptr;
    int engines_ = 0;

public:
    int cardPresses_ = 0;
    int cardRefusals_ = 0;
    int equityChecked_ = 0;
    int equityNotLive_ = 0;
    // Market orders and FLATs sent while the market moved fast; refusals
    // of either (none while the market was live); position figures checked
    // against the live market, and those at a quote with no trade after it
    // after an outage.
    int fastOrders_ = 0;
    int refusals_ = 0;
    int figuresChecked_ = 0;
    int figuresAtQuote_ = 0;
    bool quoteOnly_ = false;
};

bool LivePriceInvariant::run(std::uint64_t seed, int steps, QString& why) {
    rng_.seed(seed);
    clockMs_ = kTuesdayMs;
    delete panel_;
    panel_ = nullptr;
    delete container_;
    container_ = nullptr;
    panes_.clear();
    models_.clear();
    seenFills_.clear();
    kinds_.clear();
    why_.clear();
    cardPresses_ = cardRefusals_ = equityChecked_ = equityNotLive_ = 0;
    fastOrders_ = refusals_ = figuresChecked_ = figuresAtQuote_ = 0;
    quoteOnly_ = false;
    out_ = false;
    SimEngine::Environment env;
    env.folder = dir_.filePath(QStringLiteral("sim-%1").arg(++engines_));
    env.wallClock = [this] { return double(clockMs_) / 1000; };
    env.futuresMarketOpen = [](std::int64_t) { return true; };
    sim_ = std::make_unique<SimEngine>(env);
    sim_->setSaveDelayMs(3'600'000);
    QObject::connect(sim_.get(), &SimEngine::fillsChanged, sim_.get(), [this] { checkFills(); });
    QObject::connect(sim_.get(), &SimEngine::ordersChanged, sim_.get(), [this] {
        for (const SimEngine::Order& o : sim_->orders())
            if (!stepOrders_.contains(o)) stepOrders_.append(o);
    });
    markets_.clear();
    markets_[QStringLiteral("NQ")] = market(QStringLiteral("NQH7"), 20'800);
    markets_[QStringLiteral("ES")] = market(QStringLiteral("ESH7"), 6'000);
    for (int i = 0; i < 2; ++i) {
        if (!openPane()) {
            why = QStringLiteral("a pane did not connect");
            return false;
        }
    }
    openPanel();

    QStringList recent;
    for (int step = 0; step < steps; ++step) {
        stepOrders_ = sim_->orders();
        const QString root = kRoots.at(pick(2));
        Market& m = markets_[root];
        const int what = pick(1000);
        QString did;
        if (what < 380) {
            // The market moves a few ticks.
            m.level = onTick(m, m.level + m.tick * std::round(uniform(-4, 4)));
            tick(root, chance(0.9), chance(0.8));
            did = QStringLiteral("tick");
        } else if (what < 405) {
            // A real move: a step, or a gap beyond the band that the quote
            // (or, while quotes pause, the move going on) confirms.
            m.level = onTick(m, m.level * (1 + (chance(0.5) ? 1 : -1) * uniform(0.01, 0.14)));
            for (int i = 0; i < 4; ++i) tick(root, chance(0.7), true);
            did = QStringLiteral("real move");
        } else if (what < 425) {
            gapThroughRestingOrder(root);
            did = QStringLiteral("gap through a resting order");
        } else if (what < 455) {
            // Far prints: a tenth to half, or two to ten times the price.
            badPrints(root, chance(0.5) ? uniform(0.1, 0.5) : uniform(2, 10), 1 + pick(10));
            tick(root, chance(0.5), true);
            did = QStringLiteral("bad prints");
        } else if (what < 480) {
            // One print a little or far off a fresh quote.
            if (m.stands()) {
                const double off = uniform(0.002, 0.10);
                badPrints(root, chance(0.5) ? 1 + off : 1 / (1 + off), 1);
                if (chance(0.5)) order(root);
                tick(root, true, chance(0.5));
            }
            did = QStringLiteral("a print off the quote");
        } else if (what < 495) {
            // Quotes pause past their freshness; then a burst not far off.
            m.quotesFromMs = std::max(m.quotesFromMs, clockMs_ + 15'000);
            clockMs_ += qint64(uniform(10'500, 14'000));
            const double f = uniform(1.05, 1.3);
            badPrints(root, chance(0.5) ? f : 1 / f, 3 + pick(7));
            if (chance(0.5)) order(root);
            did = QStringLiteral("burst after a quote pause");
        } else if (what < 505) {
            printsAhead(root, 1 + pick(10));
            tick(root, chance(0.7), true);
            did = QStringLiteral("prints stamped an hour ahead");
        } else if (what < 520) {
            drift(root);
            did = QStringLiteral("drift while the quotes pause");
        } else if (what < 535) {
            m.quotesFromMs = clockMs_ + qint64(uniform(0, 60'000));
            did = QStringLiteral("quote pause");
        } else if (what < 550) {
            runAway(root);
            did = QStringLiteral("trades leave a re-sent quote");
        } else if (what < 560) {
            quoteAhead(root);
            did = QStringLiteral("a quote stamped an hour ahead");
        } else if (what < 580) {
            fastMove(root);
            did = QStringLiteral("a fast move, the quote lagging");
        } else if (what < 650) {
            clockMs_ += qint64(uniform(100, 5'000));
            did = QStringLiteral("time");
        } else if (what < 655) {
            if (!outageAndBack()) {
                why = QStringLiteral(
                    "something traded during an outage, or a pane did not come back");
            }
            did = QStringLiteral("outage");
        } else if (what < 662) {
            rollContract(root);
            did = QStringLiteral("roll");
        } else if (what < 680 && !panes_.empty()) {
            // The first pane keeps a future: its panel trades.
            const int i = pick(int(panes_.size()));
            const bool stock = i > 0 && chance(0.15);
            show(panes_[std::size_t(i)], stock ? QStringLiteral("AAPL") : kRoots.at(pick(2)));
            did = QStringLiteral("switch");
        } else if (what < 686) {
            if (panes_.size() > 2 || (panes_.size() > 1 && chance(0.5))) {
                closePane();
                did = QStringLiteral("close pane");
            } else if (panes_.size() < 3) {
                if (!openPane()) why = QStringLiteral("a pane did not connect");
                did = QStringLiteral("open pane");
            }
        } else if (what < 720) {
            cardProtective(why);
            did = QStringLiteral("+ SL / + TP on the panel");
        } else {
            order(root);
            did = QStringLiteral("order");
        }
        QCoreApplication::processEvents();
        if (why.isEmpty()) why = why_;
        if (why.isEmpty()) checkShown(why);
        recent.append(QStringLiteral("%1 %2 on %3").arg(step).arg(did, root));
        if (recent.size() > 12) recent.removeFirst();
        if (!why.isEmpty()) {
            why = QStringLiteral("step %1 (%2 on %3): ").arg(step).arg(did, root) + why +
                  QStringLiteral("\n  steps before: ") + recent.join(QStringLiteral(", "));
            // What the panes of the root said last.
            for (Pane* p : showing(root)) {
                const std::vector<AppModel::LogLine>& lines = p->model->logLines();
                why += QStringLiteral("\n  pane log:");
                for (std::size_t i = lines.size() > 12 ? lines.size() - 12 : 0; i < lines.size();
                     ++i)
                    why += QStringLiteral("\n    ") + lines[i].text;
            }
            return false;
        }
    }
    return true;
}

TEST_F(LivePriceInvariant, EveryFillNoBetterThanTheMarketOfferedAndNoFreezeWhileItIsLive) {
    std::vector<std::uint64_t> seeds(std::begin(kDefaultSeeds), std::end(kDefaultSeeds));
    if (const QByteArray s = qgetenv("VELMORA_LIVE_PRICE_SEED"); !s.isEmpty())
        seeds = {s.toULongLong()};
    int steps = kDefaultSteps;
    if (const QByteArray s = qgetenv("VELMORA_LIVE_PRICE_STEPS"); !s.isEmpty()) steps = s.toInt();
    for (const std::uint64_t seed : seeds) {
        QString why;
        const bool held = run(seed, steps, why);
        EXPECT_TRUE(held) << "seed " << seed << " (VELMORA_LIVE_PRICE_SEED=" << seed
                          << " runs it alone): " << qPrintable(why);
        if (!held) return;
        // The market did trade: every kind of fill happened and was checked.
        QString counts;
        for (const QString& kind : kKinds) {
            const auto it = kinds().find(kind);
            const int n = it == kinds().end() ? 0 : it->second;
            counts += QStringLiteral("%1 %2, ").arg(kind).arg(n);
            EXPECT_GT(n, 0) << "seed " << seed << ": no fill of the kind \"" << qPrintable(kind)
                            << "\" was checked";
        }
        counts += QStringLiteral(
                      "\"+ SL\"/\"+ TP\" pressed %1 times (%2 at 0 or less), equity checked "
                      "%3 times (%4 with a root not live), market orders and FLATs in fast "
                      "moves %5, refusals %6 (none while live), position figures checked %7 "
                      "(%8 at a quote after an outage)")
                      .arg(cardPresses_)
                      .arg(cardRefusals_)
                      .arg(equityChecked_)
                      .arg(equityNotLive_)
                      .arg(fastOrders_)
                      .arg(refusals_)
                      .arg(figuresChecked_)
                      .arg(figuresAtQuote_);
        std::printf("[invariant] seed %llu: fills checked by kind: %s\n",
                    static_cast<unsigned long long>(seed), qPrintable(counts));
        EXPECT_GT(cardRefusals_, 0) << "seed " << seed;
        EXPECT_GT(equityNotLive_, 0) << "seed " << seed;
        EXPECT_GT(fastOrders_, 0) << "seed " << seed;
        EXPECT_GT(figuresChecked_, 0) << "seed " << seed;
        EXPECT_GT(figuresAtQuote_, 0) << "seed " << seed;
    }
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora::test
