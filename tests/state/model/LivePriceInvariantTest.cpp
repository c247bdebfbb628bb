// One rule for a real, live price, checked at every step of a generated
// market: seeded streams of trades, quotes and bars with real moves (steps,
// gaps beyond the bad-print band), bursts of bad prints, quote pauses,
// relay outages and reconnections, contract rolls, symbol switches and panes
// opened and closed, while orders are placed, moved, protected and closed at
// random through the simulator's own commands. Real panes on the stand-in
// relay; the market's messages go through each pane's own dispatcher.
//
// After every step:
// - a fill is at a quote of the root's current contract that came while a
//   pane fed the root and its feed was live (since the last outage, roll or
//   time without a pane), or at the order's own price inside what that
//   market traded;
// - no root fills while no pane feeds it;
// - once a pane has a quote, no bar it draws reaches a price the market did
//   not trade or quote.
//
// The seed of a failing run is printed; VELMORA_LIVE_PRICE_SEED runs that
// one seed, VELMORA_LIVE_PRICE_STEPS sets the steps per seed.

#include "state/model/PaneTestSupport.h"

#include "feed/JsonRef.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <set>

namespace velmora::test {
namespace {
namespace VELMORA_UNITY_ID {

#if defined(__SANITIZE_ADDRESS__)
constexpr int kDefaultSteps = 600;
#else
constexpr int kDefaultSteps = 2000;
#endif
const std::uint64_t kDefaultSeeds[] = {20260557, 7};

const qint64 kTuesdayMs =
    QDateTime::fromString(QStringLiteral("2026-12-15T15:00:00Z"), Qt::ISODate).toMSecsSinceEpoch();

const QStringList kRoots{QStringLiteral("NQ"), QStringLiteral("ES")};

QByteArray num(double v) {
    return QByteArray::number(v, 'g', 17);
}

// The market of one root as the generator makes it.
struct Market {
    QString contract;
    int month = 0;  // of the contract code, for the next roll
    double level = 0;
    double tick = 0.25;
    // Quotes pause until this time (epoch ms).
    qint64 quotesFromMs = 0;
    // What the market said since the book last had to start over (an
    // outage, a roll, time without a pane): quote sides, and the range of
    // every price it traded or quoted.
    std::set<double> quoteSides;
    double low = std::numeric_limits<double>::infinity();
    double high = -std::numeric_limits<double>::infinity();
    // Every price the current contract traded, quoted or drew in a bar
    // since it became current: what its bars may reach.
    double everLow = std::numeric_limits<double>::infinity();
    double everHigh = -std::numeric_limits<double>::infinity();

    void forget() {
        quoteSides.clear();
        low = std::numeric_limits<double>::infinity();
        high = -std::numeric_limits<double>::infinity();
    }
    void saw(double p) {
        low = std::min(low, p);
        high = std::max(high, p);
        everLow = std::min(everLow, p);
        everHigh = std::max(everHigh, p);
    }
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
    // When its filter last took a quote of its current contract; none
    // since it opened the chart.
    std::optional<qint64> quoteMs;
};

class LivePriceInvariant : public PaneTest {
protected:
    void SetUp() override {
        PaneTest::SetUp();
        signInAuth();
    }

    void TearDown() override {
        models_.clear();
        PaneTest::TearDown();
    }

    // Runs the whole generated session of one seed; false at the first
    // broken rule, with `why` filled in.
    bool run(std::uint64_t seed, int steps, QString& why);
    // Fills checked in the last run.
    std::size_t fillsChecked() const { return std::size_t(seenFills_.size()); }

private:
    double uniform(double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng_); }
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
    bool chance(double p) { return uniform(0, 1) < p; }
    double onTick(const Market& m, double p) const { return std::round(p / m.tick) * m.tick; }

    static void send(AppModel& model, const QString& channel, const QByteArray& json,
                     const QString& kind = QStringLiteral("event")) {
        const JsonRef payload = JsonRef::parse(std::string_view(json.constData(), std::size_t(json.size())));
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

    // The book starts over: nothing said before counts.
    void forget(const QString& root) { markets_[root].forget(); }

    void bars(Pane& p) {
        Market& m = markets_[p.root];
        const std::int64_t minute = clockMs_ / 60000 * 60;
        QByteArray json = "{\"candles\":{";
        for (int i = 3; i >= 0; --i) {
            json += '"' + QByteArray::number(qint64(minute - 60 * i)) + "\":{\"open\":" + num(m.level) +
                    ",\"high\":" + num(m.level) + ",\"low\":" + num(m.level) + ",\"close\":" +
                    num(m.level) + ",\"v\":10}" + (i > 0 ? "," : "");
        }
        m.saw(m.level);
        send(*p.model, p.model->chartChannel(), json + "}}", QStringLiteral("snapshot"));
    }

    void show(Pane& p, const QString& symbol) {
        p.model->switchSymbol(symbol);
        const QString before = p.root;
        p.root = kRoots.contains(symbol) ? symbol : QString();
        p.quoteMs.reset();
        if (!before.isEmpty() && showing(before).empty()) forget(before);
        if (!p.root.isEmpty()) bars(p);
    }

    bool openPane() {
        AppModel::Environment env = paneEnv();
        env.wallClockMs = [this] { return clockMs_; };
        env.monotonicSec = [] { return 1000.0; };
        AppModel& model = addModel(std::nullopt, env);
        if (!waitFor([&] { return model.connected() && !model.chartChannel().isEmpty(); })) return false;
        send(model, QStringLiteral("meta:contracts"), contractMap());
        panes_.push_back(Pane{&model, {}, {}});
        show(panes_.back(), chance(0.15) ? QStringLiteral("AAPL") : kRoots.at(pick(2)));
        return true;
    }

    void closePane() {
        const int i = pick(int(panes_.size()));
        AppModel* model = panes_[std::size_t(i)].model;
        const QString root = panes_[std::size_t(i)].root;
        panes_.erase(panes_.begin() + i);
        model->shutdown();
        std::erase_if(models_, [&](const auto& m) { return m.get() == model; });
        if (!root.isEmpty() && showing(root).empty()) forget(root);
    }

    // A quote and a trade of the market as it is; either may be left out.
    void tick(const QString& root, bool withQuote, bool withTrade) {
        Market& m = markets_[root];
        const double bid = onTick(m, m.level - m.tick * pick(2));
        const double ask = bid + m.tick * (1 + pick(2));
        const bool quote = withQuote && clockMs_ >= m.quotesFromMs;
        for (Pane* p : showing(root)) {
            if (quote) {
                send(*p->model, p->model->chartChannel() + QStringLiteral(":quote"),
                     "{\"bid\":" + num(bid) + ",\"ask\":" + num(ask) + '}');
                p->quoteMs = clockMs_;
            }
            if (withTrade) {
                send(*p->model, p->model->chartChannel() + QStringLiteral(":trades"),
                     "{\"price\":" + num(onTick(m, m.level)) + ",\"ts\":" + QByteArray::number(clockMs_) + '}');
            }
        }
        if (!fed(root)) return;
        if (quote) {
            m.quoteSides.insert(bid);
            m.quoteSides.insert(ask);
            m.saw(bid);
            m.saw(ask);
        }
        if (withTrade) m.saw(onTick(m, m.level));
    }

    // Prints far from the market that nothing confirms.
    bool badBurst(const QString& root) {
        Market& m = markets_[root];
        const std::vector<Pane*> panes = showing(root);
        if (panes.empty()) return false;
        // Whether the panes' quotes are fresh or paused, just switched to or
        // not come yet: no quote then witnesses the burst, and prints alone
        // must not make it the market.
        // 0.1 to 0.5 or 2 to 10 times the price: beyond any real step or
        // gap, so that no real move can be taken for one of them.
        const double factor = chance(0.5) ? uniform(0.1, 0.5) : uniform(2, 10);
        const int prints = 1 + pick(10);
        for (int i = 0; i < prints; ++i) {
            const double price = onTick(m, m.level * factor * uniform(0.995, 1.005));
            for (Pane* p : panes) {
                send(*p->model, p->model->chartChannel() + QStringLiteral(":trades"),
                     "{\"price\":" + num(price) + ",\"ts\":" + QByteArray::number(clockMs_) + '}');
            }
        }
        return true;
    }

    void rollContract(const QString& root) {
        Market& m = markets_[root];
        static const char kMonths[] = "HMUZ";
        m.month = (m.month + 1) % 4;
        m.contract = root + QLatin1Char(kMonths[m.month]) + QString::number(7 + (m.month == 0 ? 1 : 0));
        // The next contract trades a little away from the one before.
        m.level = onTick(m, m.level * (1 + uniform(-0.02, 0.02)));
        m.forget();
        m.everLow = std::numeric_limits<double>::infinity();
        m.everHigh = -std::numeric_limits<double>::infinity();
        for (Pane& p : panes_) {
            // A pane opens its chart anew when its contract or its paired
            // future's rolls: its bars and its filter start over.
            const std::uint64_t opened = p.model->chartGeneration();
            send(*p.model, QStringLiteral("meta:contracts"), contractMap());
            if (p.model->chartGeneration() != opened) {
                p.quoteMs.reset();
                if (!p.root.isEmpty()) bars(p);
            }
        }
    }

    bool outageAndBack() {
        const quint16 port = relay_.server.port();
        relay_.server.close();
        out_ = true;
        for (const QString& root : kRoots) forget(root);
        for (Pane& p : panes_)
            if (!waitFor([&] { return !p.model->connected(); })) return false;
        // Nothing trades while the relay is away.
        const auto fills = sim_->fills().size();
        for (const QString& root : kRoots) sim_->flatten(root);
        if (sim_->fills().size() != fills) return false;
        if (!relay_.server.listen(QHostAddress::LocalHost, port)) return false;
        for (Pane& p : panes_) {
            if (!waitFor([&] { return p.model->connected() && !p.model->feedNotice(); })) return false;
            p.quoteMs.reset();
        }
        out_ = false;
        return true;
    }

    void order(const QString& root) {
        Market& m = markets_[root];
        using Side = SimEngine::Side;
        using Type = SimEngine::OrderType;
        const Side side = chance(0.5) ? Side::buy : Side::sell;
        const double near = onTick(m, m.level + m.tick * (pick(81) - 40));
        // A moved order that meets the market fills at once, at its new
        // price when that is its own.
        movedTo_ = near;
        std::optional<SimEngine::BracketSpec> bracket;
        if (chance(0.5)) bracket = SimEngine::BracketSpec{4 + pick(60), 4 + pick(60)};
        const QList<SimEngine::Order>& orders = sim_->orders();
        switch (pick(8)) {
            case 0:
                sim_->submit(root, side, Type::market, 1 + pick(3), std::nullopt, std::nullopt, bracket);
                break;
            case 1:
                sim_->submit(root, side, Type::limit, 1 + pick(3), near, std::nullopt, bracket);
                break;
            case 2:
                sim_->submit(root, side, Type::stop, 1 + pick(3), std::nullopt, near, bracket);
                break;
            case 3:
                if (!orders.isEmpty()) sim_->modify(orders.at(pick(int(orders.size()))).id, near);
                break;
            case 4:
                sim_->setProtective(root, chance(0.5) ? SimEngine::kStopLossTag : SimEngine::kTakeProfitTag,
                                    near);
                break;
            case 5:
                sim_->flatten(root);
                break;
            case 6:
                if (!orders.isEmpty()) sim_->cancel(orders.at(pick(int(orders.size()))).id);
                break;
            case 7:
                if (!orders.isEmpty()) {
                    sim_->modifyProjectedLeg(orders.at(pick(int(orders.size()))).id,
                                             chance(0.5) ? SimEngine::kStopLossTag : SimEngine::kTakeProfitTag,
                                             near);
                }
                break;
        }
    }

    // Whether the market of `m` reached `price` for an order of this type
    // and side resting there: a buy limit or sell stop when it went at or
    // below it, a sell limit or buy stop when it went at or above it.
    static bool reached(const Market& m, bool limit, bool buy, double price) {
        const bool below = m.low <= price + 1e-9;
        const bool above = m.high >= price - 1e-9;
        return limit == buy ? below : above;
    }

    // The rules, after a step that began with `before` working.
    bool check(const QList<SimEngine::Order>& before, QString& why) {
        for (const SimEngine::Fill& f : sim_->fills()) {
            if (seenFills_.contains(f.id)) break;
            seenFills_.insert(f.id);
            if (!markets_.contains(f.sym) || !fed(f.sym)) {
                why = QStringLiteral("a fill of %1 at %2 while no live pane feeds it").arg(f.sym).arg(f.price);
                return false;
            }
            const Market& m = markets_[f.sym];
            const bool buy = f.side == SimEngine::Side::buy;
            bool atOwnPrice = false;
            for (const auto* list : {&before, &sim_->orders()}) {
                for (const SimEngine::Order& o : *list) {
                    if (o.sym != f.sym || o.side != f.side) continue;
                    if (o.limitPrice == f.price && reached(m, true, buy, f.price)) atOwnPrice = true;
                    if (o.stopPrice == f.price && reached(m, false, buy, f.price)) atOwnPrice = true;
                }
            }
            if (movedTo_ == f.price && (reached(m, true, buy, f.price) || reached(m, false, buy, f.price)))
                atOwnPrice = true;
            // A leg placed by an execution of this very step is in neither
            // list: a take-profit is a limit, a stop-loss a stop.
            if (f.tag == SimEngine::kTakeProfitTag && reached(m, true, buy, f.price)) atOwnPrice = true;
            if (f.tag == SimEngine::kStopLossTag && reached(m, false, buy, f.price)) atOwnPrice = true;
            if (!m.quoteSides.contains(f.price) && !atOwnPrice) {
                why = QStringLiteral("%1 %2 %3 filled at %4: no live quote of %5 said it, nor did its "
                                     "market reach an order's own price there (quoted and traded %6 to "
                                     "%7 since the book last started)")
                          .arg(SimEngine::toText(f.side), f.tag, f.sym)
                          .arg(f.price)
                          .arg(m.contract)
                          .arg(m.low)
                          .arg(m.high);
                return false;
            }
        }
        for (const Pane& p : panes_) {
            if (p.root.isEmpty() || !p.quoteMs) continue;
            const Market& m = markets_[p.root];
            for (const Candle& c : p.model->candles()) {
                if (c.low < m.everLow - 1e-9 || c.high > m.everHigh + 1e-9) {
                    why = QStringLiteral("the %1 chart drew a bar from %2 to %3; the market of %4 traded "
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
        return true;
    }

    std::mt19937_64 rng_;
    qint64 clockMs_ = kTuesdayMs;
    std::map<QString, Market> markets_;
    std::vector<Pane> panes_;
    bool out_ = false;
    QSet<QUuid> seenFills_;
    std::optional<double> movedTo_;
    int engines_ = 0;
};

bool LivePriceInvariant::run(std::uint64_t seed, int steps, QString& why) {
    rng_.seed(seed);
    clockMs_ = kTuesdayMs;
    panes_.clear();
    models_.clear();
    seenFills_.clear();
    out_ = false;
    SimEngine::Environment env;
    env.folder = dir_.filePath(QStringLiteral("sim-%1").arg(++engines_));
    env.wallClock = [this] { return double(clockMs_) / 1000; };
    env.futuresMarketOpen = [](std::int64_t) { return true; };
    sim_ = std::make_unique<SimEngine>(env);
    sim_->setSaveDelayMs(3'600'000);
    markets_.clear();
    markets_[QStringLiteral("NQ")] = market(QStringLiteral("NQH7"), 20'800);
    markets_[QStringLiteral("ES")] = market(QStringLiteral("ESH7"), 6'000);
    for (int i = 0; i < 2; ++i) {
        if (!openPane()) {
            why = QStringLiteral("a pane did not connect");
            return false;
        }
    }

    for (int step = 0; step < steps; ++step) {
        const QList<SimEngine::Order> before = sim_->orders();
        movedTo_.reset();
        const QString root = kRoots.at(pick(2));
        Market& m = markets_[root];
        const int what = pick(1000);
        QString did;
        if (what < 420) {
            // The market moves a few ticks.
            m.level = onTick(m, m.level + m.tick * std::round(uniform(-4, 4)));
            tick(root, chance(0.9), chance(0.8));
            did = QStringLiteral("tick");
        } else if (what < 450) {
            // A real move: a step inside the band, or a gap beyond it that
            // the quote (or, while quotes pause, the prints) confirms.
            m.level = onTick(m, m.level * (1 + (chance(0.5) ? 1 : -1) * uniform(0.01, 0.14)));
            for (int i = 0; i < 4; ++i) tick(root, chance(0.7), true);
            did = QStringLiteral("real move");
        } else if (what < 500) {
            did = badBurst(root) ? QStringLiteral("bad prints") : QStringLiteral("no bad prints");
            tick(root, chance(0.5), true);
        } else if (what < 520) {
            m.quotesFromMs = clockMs_ + qint64(uniform(0, 60'000));
            did = QStringLiteral("quote pause");
        } else if (what < 650) {
            clockMs_ += qint64(uniform(100, 5'000));
            did = QStringLiteral("time");
        } else if (what < 655) {
            if (!outageAndBack()) {
                why = QStringLiteral("something traded during an outage, or a pane did not come back");
            }
            did = QStringLiteral("outage");
        } else if (what < 662) {
            rollContract(root);
            did = QStringLiteral("roll");
        } else if (what < 680 && !panes_.empty()) {
            Pane& p = panes_[std::size_t(pick(int(panes_.size())))];
            show(p, chance(0.15) ? QStringLiteral("AAPL") : kRoots.at(pick(2)));
            did = QStringLiteral("switch");
        } else if (what < 686) {
            if (panes_.size() > 2 || (!panes_.empty() && chance(0.5))) {
                closePane();
                did = QStringLiteral("close pane");
            } else if (panes_.size() < 3) {
                if (!openPane()) why = QStringLiteral("a pane did not connect");
                did = QStringLiteral("open pane");
            }
        } else {
            order(root);
            did = QStringLiteral("order");
        }
        QCoreApplication::processEvents();
        if (why.isEmpty()) check(before, why);
        if (!why.isEmpty()) {
            why = QStringLiteral("step %1 (%2 on %3): ").arg(step).arg(did, root) + why;
            // What the panes of the root said last.
            for (Pane* p : showing(root)) {
                const std::vector<AppModel::LogLine>& lines = p->model->logLines();
                why += QStringLiteral("\n  pane log:");
                for (std::size_t i = lines.size() > 12 ? lines.size() - 12 : 0; i < lines.size(); ++i)
                    why += QStringLiteral("\n    ") + lines[i].text;
            }
            return false;
        }
    }
    return true;
}

TEST_F(LivePriceInvariant, NoFillOrBarFromAPriceNoLiveMarketStandsBehind) {
    std::vector<std::uint64_t> seeds(std::begin(kDefaultSeeds), std::end(kDefaultSeeds));
    if (const QByteArray s = qgetenv("VELMORA_LIVE_PRICE_SEED"); !s.isEmpty()) seeds = {s.toULongLong()};
    int steps = kDefaultSteps;
    if (const QByteArray s = qgetenv("VELMORA_LIVE_PRICE_STEPS"); !s.isEmpty()) steps = s.toInt();
    for (const std::uint64_t seed : seeds) {
        QString why;
        const bool held = run(seed, steps, why);
        EXPECT_TRUE(held) << "seed " << seed << " (VELMORA_LIVE_PRICE_SEED=" << seed
                          << " runs it alone): " << qPrintable(why);
        if (!held) return;
        // The market did trade: fills happened and were checked.
        EXPECT_GT(fillsChecked(), 10u) << "seed " << seed;
    }
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora::test
