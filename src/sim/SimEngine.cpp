/*
 * Runs a paper trading account against incoming market prices and hands its bytes to a store that
 * keeps them on disk. Trades and quotes are checked first; with a judge for the symbol and a live
 * feed they pass through that judge and its decisions go on to afterJudge(), otherwise they are
 * merely remembered in lasts_ or quotes_. The price queries read the judge first and then, where a
 * stale answer is acceptable, those remembered values. Contract specs sit in one table shared by
 * every engine in the process. Changes to the account gather as bits in changed_ until publish()
 * turns them into signals.
 */
#include "sim/SimEngine.h"

#include "feed/SessionTime.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>

namespace velmora {

namespace {

QHash<QString, SimEngine::Spec>& specTable() {
    static QHash<QString, SimEngine::Spec> table{
        {QStringLiteral("NQ"), {0.25, 5}}, {QStringLiteral("ES"), {0.25, 12.5}},
        {QStringLiteral("RTY"), {0.1, 5}}, {QStringLiteral("YM"), {1, 5}},
        {QStringLiteral("GC"), {0.1, 10}}, {QStringLiteral("CL"), {0.01, 10}},
    };
    return table;
}

// The tick is a divisor in roundTick() and usableMarketPrice(), so zero or a non-finite number
// must never enter the table.
bool usableSpec(const SimEngine::Spec& s) {
    return std::isfinite(s.tick) && s.tick > 0 && std::isfinite(s.tickValue) && s.tickValue > 0;
}

}  // namespace

// The order matters: defaults are filled in before the store copies the folder and clock, and the
// signals are connected before load(), so whatever loading reports reaches this engine.
SimEngine::SimEngine(Environment env, QObject* parent) : QObject(parent), env_(std::move(env)) {
    if (!env_.wallClock) {
        env_.wallClock = [] { return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0; };
    }
    if (!env_.futuresMarketOpen) {
        env_.futuresMarketOpen = [](std::int64_t t) { return SessionTime::marketOpen(t, false); };
    }
    if (env_.folder.isEmpty()) env_.folder = defaultFolder();

    SimAccountStore::Account account;
    account.encode = [this](bool* ok) { return encodeSnapshot(snapshot(), ok); };
    // Decoding finishes before anything is taken over, so bytes that fail to decode leave the
    // account as it was and only the reason goes back to the store.
    account.adopt = [this](const QByteArray& data) {
        QString error;
        std::optional<Snapshot> s = decodeSnapshot(data, &error);
        if (s) adopt(std::move(*s));
        return error;
    };
    store_ = std::make_unique<SimAccountStore>(
        SimAccountStore::Environment{env_.folder, env_.wallClock, env_.startTimer},
        std::move(account));
    connect(store_.get(), &SimAccountStore::saved, this, &SimEngine::saved);
    connect(store_.get(), &SimAccountStore::saveFailed, this, &SimEngine::saveFailed);
    connect(store_.get(), &SimAccountStore::fileStatusChanged, this, &SimEngine::fileStatusChanged);
    // A copy kept beside the account file counts as written too, so the tally starts again from
    // zero in either case.
    connect(store_.get(), &SimAccountStore::accountWritten, this, [this] { unwrittenFills_ = 0; });
    // A reread replaces the whole account rather than adding to it, so every kind of change is
    // announced.
    connect(store_.get(), &SimAccountStore::reread, this, [this] {
        touch(BalanceChange | StartBalanceChange | PositionsChange | OrdersChange | FillsChange |
              TradesChange);
        publish();
    });
    store_->load();
}

SimEngine::~SimEngine() {
    // While the account is still here to be encoded.
    store_->flushAtEnd();
}

std::optional<SimEngine::Refusal> SimEngine::accountRefusal() const {
    if (std::optional<QString> reason = store_->refusal()) return Refusal{*std::move(reason)};
    return std::nullopt;
}

// The exception needs both conditions: a change that opens risk always gets the store's answer,
// and so does a closing one when watchedNotSaved() is false.
std::optional<SimEngine::Refusal> SimEngine::accountRefusal(bool opensRisk) const {
    // A trader is never left with a position that can be neither closed nor
    // stopped because the account cannot be saved.
    if (!opensRisk && watchedNotSaved()) return std::nullopt;
    return accountRefusal();
}

// Takes the unsaved fills from the front of fills_, so this holds only while new fills are put in
// at the front. The count is capped by the list's length: 3 unwritten with 2 fills listed gives 2
// ids. While the store can still write, the set is empty, even with a save waiting.
QSet<QUuid> SimEngine::unsavedFills() const {
    QSet<QUuid> ids;
    if (!store_->unwritten()) return ids;
    const qsizetype n = std::min<qsizetype>(unwrittenFills_, fills_.size());
    for (qsizetype i = 0; i < n; ++i) ids.insert(fills_[i].id);
    return ids;
}

// Make the first call after the application object exists: without one, the engine gets neither
// the quit-time flush nor a parent to destroy it, and the choice is not made again on later calls.
SimEngine& SimEngine::shared() {
    static SimEngine* engine = [] {
        auto* e = new SimEngine();
        if (auto* app = QCoreApplication::instance()) {
            connect(app, &QCoreApplication::aboutToQuit, e, &SimEngine::flushPendingSave);
            // Destroyed with the application, so its shutdown (the last
            // flush of anything changed after the quit-time save) runs.
            e->setParent(app);
        }
        return e;
    }();
    return *engine;
}

QString SimEngine::toText(Side side) {
    return side == Side::buy ? QStringLiteral("buy") : QStringLiteral("sell");
}

// These words must stay the same as those orderTypeFromText() accepts, or a type written as text
// cannot be read back. The empty string is reached only by a value outside the enum.
QString SimEngine::toText(OrderType type) {
    switch (type) {
        case OrderType::market:
            return QStringLiteral("market");
        case OrderType::limit:
            return QStringLiteral("limit");
        case OrderType::stop:
            return QStringLiteral("stop");
        case OrderType::stopLimit:
            return QStringLiteral("stopLimit");
    }
    return {};
}

QString SimEngine::toText(OrderState state) {
    switch (state) {
        case OrderState::working:
            return QStringLiteral("working");
        case OrderState::filled:
            return QStringLiteral("filled");
        case OrderState::cancelled:
            return QStringLiteral("cancelled");
    }
    return {};
}

// The match is exact and case-sensitive, so "Buy" gives nothing; callers must handle the empty
// result rather than assume a side.
std::optional<SimEngine::Side> SimEngine::sideFromText(QStringView text) {
    if (text == u"buy") return Side::buy;
    if (text == u"sell") return Side::sell;
    return std::nullopt;
}

std::optional<SimEngine::OrderType> SimEngine::orderTypeFromText(QStringView text) {
    if (text == u"market") return OrderType::market;
    if (text == u"limit") return OrderType::limit;
    if (text == u"stop") return OrderType::stop;
    if (text == u"stopLimit") return OrderType::stopLimit;
    return std::nullopt;
}

std::optional<SimEngine::OrderState> SimEngine::orderStateFromText(QStringView text) {
    if (text == u"working") return OrderState::working;
    if (text == u"filled") return OrderState::filled;
    if (text == u"cancelled") return OrderState::cancelled;
    return std::nullopt;
}

// This is the live table, not a copy: updateSpecs() shows through the reference and may invalidate
// iterators held into it.
const QHash<QString, SimEngine::Spec>& SimEngine::specs() {
    return specTable();
}

std::optional<SimEngine::Spec> SimEngine::spec(const QString& sym) {
    const auto& table = specTable();
    const auto it = table.constFind(sym);
    if (it == table.cend()) return std::nullopt;
    return *it;
}

// Merges into the table: known roots are replaced, new ones added, and roots not mentioned keep
// their spec. One bad entry is skipped without holding up the rest.
void SimEngine::updateSpecs(const QHash<QString, Spec>& entries) {
    auto& table = specTable();
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        if (!usableSpec(it.value())) {
            qWarning("[sim] ignored contract spec for %s: tick %g, tick value %g",
                     qUtf8Printable(it.key()), it.value().tick, it.value().tickValue);
            continue;
        }
        table.insert(it.key(), it.value());
    }
}

void SimEngine::setCommission(double dollarsPerContract) {
    // A non-finite fee would poison the balance and make every save fail.
    if (!std::isfinite(dollarsPerContract)) return;
    commission_ = dollarsPerContract;
}

// Dates are the clock's epoch seconds less kEpochTo2001; shift a raw wallClock() value the same
// way before comparing the two.
SimEngine::Date SimEngine::now() const {
    return env_.wallClock() - kEpochTo2001;
}

// Tests the value of the largest order at this price, so that later sums stay finite. For NQ a
// point is 5 / 0.25 = 20, so a price of 1e308 overflows to infinity and is refused although the
// price itself is finite.
bool SimEngine::usableMarketPrice(const QString& sym, double price) const {
    const auto s = spec(sym);
    if (!s) return true;  // nothing can be booked until the root has a spec
    if (std::isfinite(s->tickValue / s->tick * price * kMaxOrderQty)) return true;
    qWarning("[sim] ignored %s price %g: beyond any value the account can hold",
             qUtf8Printable(sym), price);
    return false;
}

void SimEngine::onTrade(const QString& sym, double price) {
    if (!std::isfinite(price) || price <= 0) return;
    if (!usableMarketPrice(sym, price)) return;
    const auto id = rootJudge_.constFind(sym);
    // A price with no live feed behind it is kept (the book shows it) but
    // is no market: it fills nothing and triggers nothing.
    if (id == rootJudge_.cend() || !feedsLive(sym)) {
        lasts_.insert(sym, price);
        return;
    }
    MarketJudge& j = judges_[*id];
    // State and pending count are read before trade() runs, because the judge may change both and
    // afterJudge() needs them as they were.
    const bool wasLive = j.state() != MarketJudge::State::none;
    const std::size_t before = j.pending().size();
    const double arrival = arrivalNowMs();
    // decisions_ is a buffer reused by trades and quotes; without clearing it, decisions from the
    // previous event would be handled again.
    decisions_.clear();
    j.trade(JudgeTrade{price, 0, false}, arrival, decisions_);
    afterJudge(*id, wasLive, price, 0, 0, 0, true, arrival, before);
}

void SimEngine::onQuote(const QString& sym, double bid, double ask, QuoteKind kind) {
    // A crossed or empty book would fill orders at prices nobody offered.
    if (!std::isfinite(bid) || !std::isfinite(ask) || bid <= 0 || ask <= 0 || bid > ask) return;
    if (!usableMarketPrice(sym, ask)) return;  // the bid is no higher
    const auto id = rootJudge_.constFind(sym);
    if (id == rootJudge_.cend() || !feedsLive(sym)) {
        quotes_.insert(sym, {bid, ask});
        return;
    }
    MarketJudge& j = judges_[*id];
    const bool wasLive = j.state() != MarketJudge::State::none;
    const double arrival = arrivalNowMs();
    decisions_.clear();
    const bool snapshot = kind == QuoteKind::snapshot;
    j.quote(JudgeQuote{bid, ask, 0, snapshot}, arrival, decisions_);
    // Marks the room only when the snapshot is the first market the judge has; a snapshot arriving
    // on a judge that already had one leaves the flag alone.
    if (snapshot && !wasLive) room(*id).snapshotOnly = true;
    // A quote carries no trade price, so the midpoint stands in: 100 and 100.5 give 100.25.
    afterJudge(*id, wasLive, (bid + ask) / 2, 0, bid, ask, false, arrival, j.pending().size());
}

// Fills a gap and never overrides: a last price from the judge or from lasts_ wins. It bypasses
// the judge, so seeding triggers no orders.
void SimEngine::seedLast(const QString& sym, double price) {
    if (!std::isfinite(price) || price <= 0) return;
    if (!usableMarketPrice(sym, price)) return;
    if (lastPrice(sym)) return;
    lasts_.insert(sym, price);
}

// The answer may be old, since lasts_ also holds seeded prices and those that came without a live
// feed. Use offered() or markPrice() where a live market is required.
std::optional<double> SimEngine::lastPrice(const QString& sym) const {
    if (const MarketJudge* j = judgeOf(sym)) {
        if (const std::optional<double> last = j->last()) return last;
    }
    const auto it = lasts_.constFind(sym);
    if (it == lasts_.cend()) return std::nullopt;
    return *it;
}

// Unlike book(), this has no fallback: without a live book and a judge there is no price, so a
// remembered quote never passes for an offer.
std::optional<double> SimEngine::offered(const QString& sym, Side side) const {
    if (!bookLive(sym)) return std::nullopt;
    const MarketJudge* j = judgeOf(sym);
    if (j == nullptr) return std::nullopt;
    return j->offer(side == Side::buy ? JudgeSide::buy : JudgeSide::sell);
}

std::optional<double> SimEngine::markPrice(const QString& sym, int qty) const {
    if (!pricesLive(sym)) return std::nullopt;
    const auto id = rootJudge_.constFind(sym);
    if (id == rootJudge_.cend()) return std::nullopt;
    const MarketJudge& j = judges_[*id];
    // A position is valued at the last price the market traded: a trade
    // the judge took since its standing quote, else the judge's mark.
    const Room* r = *id < rooms_.size() ? &rooms_[*id] : nullptr;
    // With a quote at 1000 ms and a trade taken at 1200 ms, the trade's price is used; once a
    // quote at 1500 ms stands, the judge's mark for this quantity is used instead.
    if (const std::optional<MarketJudge::Book> q = j.quote();
        q && r != nullptr && r->tradeSince && r->lastTakenMs >= q->atMs && j.last())
        return j.last();
    return j.mark(qty);
}

// Tries ever weaker sources in turn and does not check that the feed is live, so the result may be
// stale.
std::optional<SimEngine::Book> SimEngine::book(const QString& sym) const {
    // The judge's market while it knows one: its standing quote, else the
    // prices an order would meet on either side.
    if (const MarketJudge* j = judgeOf(sym); j != nullptr && j->state() != MarketJudge::State::none) {
        if (const std::optional<MarketJudge::Book> q = j->quote()) return Book{q->bid, q->ask};
        const std::optional<double> bid = j->offer(JudgeSide::sell);
        const std::optional<double> ask = j->offer(JudgeSide::buy);
        // Both sides are needed; with just one, the search moves on rather than return half a
        // book.
        if (bid && ask) return Book{*bid, *ask};
    }
    if (const auto id = rootJudge_.constFind(sym); id != rootJudge_.cend() && *id < rooms_.size()) {
        if (const auto& q = rooms_[*id].quote) return Book{q->first, q->second};
    }
    if (const auto q = quotes_.constFind(sym); q != quotes_.cend()) {
        return Book{q->first, q->second};
    }
    const std::optional<double> last = lastPrice(sym);
    if (!last) return std::nullopt;
    const auto s = spec(sym);
    if (!s) return std::nullopt;
    // Makes a book one tick wide around the last price: NQ at 20000 gives 19999.875 and 20000.125,
    // which are not themselves on the tick grid.
    return Book{*last - s->tick * 0.5, *last + s->tick * 0.5};
}

// Snaps to the nearest tick: NQ at 20000.13 is 80000.52 ticks, rounded to 80001, which gives
// 20000.25. Without a spec the price comes back unchanged.
double SimEngine::roundTick(const QString& sym, double price) {
    const auto s = spec(sym);
    if (!s || !(s->tick > 0)) return price;
    // std::round rounds halves away from zero.
    return s->tick * std::round(price / s->tick);
}

void SimEngine::publish() {
    const unsigned c = changed_;
    // Cleared before the first signal, so a slot that changes the account and publishes again
    // starts from a fresh set: its bits are not wiped here, and those being announced are not sent
    // twice.
    changed_ = 0;
    if (c & BalanceChange) Q_EMIT balanceChanged();
    if (c & StartBalanceChange) Q_EMIT startBalanceChanged();
    if (c & PositionsChange) Q_EMIT positionsChanged();
    if (c & OrdersChange) Q_EMIT ordersChanged();
    if (c & FillsChange) Q_EMIT fillsChanged();
    if (c & TradesChange) Q_EMIT tradesChanged();
}

}  // namespace velmora
