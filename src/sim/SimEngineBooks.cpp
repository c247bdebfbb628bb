// The one authority on whether a root's book may be traded now: who feeds
// each root, whether those feeds are live, and what the market judge of the
// contract they show says the market is.
//
// Stored prices outlive what stood behind them: a pane switched to another
// instrument, a relay that went away, a contract that rolled. Each of those
// leaves a quote that looks as good as a fresh one. So the judge loses the
// market (MarketJudge::outage) and only a live message through live feeds
// gives it back.
//
// Which prints and quotes are the market is the judge's call alone, made
// once per contract for every pane and for the engine: a pane that judged
// on its own could draw a market the engine does not fill at.

#include "sim/SimEngine.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace velmora {

namespace {

// The waiting prints whose stamps are kept: about what the judge keeps.
constexpr std::size_t kMaxStamps = 2 * MarketJudge::kMaxPending;

}  // namespace

QList<SimEngine::Feed> SimEngine::feedsOf(const QString& sym) const {
    QList<Feed> out;
    for (const Feed& f : feeds_)
        if (f.root == sym) out.append(f);
    return out;
}

bool SimEngine::feedsLive(const QString& sym) const {
    return liveRoots_.contains(sym);
}

void SimEngine::relistLive(const QString& sym) {
    // Asked of every message, so kept here rather than worked out from the
    // feeds each time: every feed of the root live, all of one contract.
    const QString* contract = nullptr;
    bool live = true;
    for (const Feed& f : feeds_) {
        if (f.root != sym) continue;
        if (!f.live || (contract != nullptr && f.contract != *contract)) live = false;
        contract = &f.contract;
    }
    if (live && contract != nullptr) {
        liveRoots_.insert(sym);
    } else {
        liveRoots_.remove(sym);
    }
}

SimEngine::Room& SimEngine::room(JudgeId id) {
    if (rooms_.size() <= id) rooms_.resize(std::size_t(id) + 1);
    return rooms_[id];
}

const MarketJudge* SimEngine::judgeOf(const QString& sym) const {
    const auto it = rootJudge_.constFind(sym);
    return it == rootJudge_.cend() ? nullptr : &judges_[*it];
}

MarketJudge* SimEngine::judgeOf(const QString& sym) {
    const auto it = rootJudge_.constFind(sym);
    return it == rootJudge_.cend() ? nullptr : &judges_[*it];
}

double SimEngine::arrivalNowMs() const {
    if (env_.arrivalMs) return env_.arrivalMs();
    return double(std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count()) /
           1e6;
}

SimEngine::JudgeId SimEngine::bindRoot(const QString& sym, const QString& contract) {
    const QString name = contract.isEmpty() ? sym : contract;
    const JudgeId id = judges_.intern(name.toStdString());
    Room& r = room(id);
    r.root = sym;
    MarketJudge& j = judges_[id];
    j.setKind(MarketJudge::Kind::quotedFuture);
    if (const std::optional<Spec> s = spec(sym)) j.setTick(s->tick);
    rootJudge_.insert(sym, id);
    return id;
}

std::optional<double> SimEngine::liveLast(const QString& sym) const {
    const auto it = rootJudge_.constFind(sym);
    if (it == rootJudge_.cend() || *it >= rooms_.size() || !rooms_[*it].tradeSince) return std::nullopt;
    const MarketJudge& j = judges_[*it];
    if (j.state() == MarketJudge::State::none) return std::nullopt;
    return j.last();
}

std::optional<SimEngine::Book> SimEngine::standingQuote(const QString& sym) const {
    const MarketJudge* j = judgeOf(sym);
    if (j == nullptr) return std::nullopt;
    const std::optional<MarketJudge::Book> q = j->quote();
    if (!q) return std::nullopt;
    return Book{q->bid, q->ask};
}

void SimEngine::staleBook(const QString& sym) {
    const auto it = rootJudge_.constFind(sym);
    if (it == rootJudge_.cend()) return;
    const JudgeId id = *it;
    Room& r = room(id);
    r.tradeSince = false;
    r.snapshotOnly = false;
    // The judge forgets its last trade with the market; the figures keep it
    // (a stale price, which fills and triggers nothing) until a live one.
    if (const std::optional<double> last = judges_[id].last()) lasts_.insert(sym, *last);
    decisions_.clear();
    judges_[id].outage(decisions_);
    if (decisions_.empty()) {
        r.stamps.clear();
        return;
    }
    judgedList_.clear();
    for (const JudgeDecision& d : decisions_) {
        Judged j{d};
        for (const Room::Stamp& s : r.stamps)
            if (s.atMs == d.atMs && s.price == d.price) j.stampMs = s.stampMs;
        judgedList_.push_back(j);
    }
    r.stamps.clear();
    Q_EMIT judged(id, judgedList_);
}

bool SimEngine::matchable(const QString& sym) const {
    return spec(sym) && marketOpen() && pricesLive(sym);
}

void SimEngine::tellRefused(const QString& sym, const QString& what, const QString& reason) {
    Q_EMIT refused(sym, what, reason);
}

const QObject* SimEngine::refusalWitness(const QString& sym) const {
    // One pane tells it: the first that feeds the root, else any.
    const QObject* any = nullptr;
    for (auto it = feeds_.cbegin(); it != feeds_.cend(); ++it) {
        if (it->root == sym) return it.key();
        if (any == nullptr) any = it.key();
    }
    return any;
}

void SimEngine::newBook(const QString& sym, const QString& contract) {
    // Nothing of the old contract is a price of the new one: no fill, no
    // trigger and no open figure from it. The new chart seeds a last price
    // of its own, and the new contract's judge is its market.
    quotes_.remove(sym);
    lasts_.remove(sym);
    bookContract_.insert(sym, contract);
    bindRoot(sym, contract);
}

void SimEngine::watch(const QObject* source) {
    if (watchedFeeds_.contains(source)) return;
    watchedFeeds_.insert(source);
    // A pane that goes says nothing more.
    connect(source, &QObject::destroyed, this, [this, source] {
        watchedFeeds_.remove(source);
        setFeed(source, Feed{});
        leaveJudge(source);
    });
}

void SimEngine::setFeed(const QObject* source, const Feed& feed) {
    if (source == nullptr) return;
    const auto it = feeds_.constFind(source);
    const std::optional<Feed> old = it != feeds_.cend() ? std::optional(*it) : std::nullopt;
    if (old ? *old == feed : feed.root.isEmpty()) return;
    if (feed.root.isEmpty()) {
        feeds_.remove(source);
    } else {
        feeds_.insert(source, feed);
        watch(source);
    }
    if (old && !old->root.isEmpty()) relistLive(old->root);
    if (!feed.root.isEmpty()) relistLive(feed.root);

    // The root it left: without any feed, its prices have nothing behind them.
    if (old && !old->root.isEmpty() && old->root != feed.root && feedsOf(old->root).isEmpty())
        staleBook(old->root);
    if (!feed.root.isEmpty()) {
        const bool joins = !old || old->root != feed.root;
        if (bookContract_.value(feed.root) != feed.contract || !rootJudge_.contains(feed.root)) {
            newBook(feed.root, feed.contract);
        } else if (joins) {
            // The first feed of a root nobody fed: what the judge holds is old.
            if (feedsOf(feed.root).size() == 1) staleBook(feed.root);
        } else if (old->connection != feed.connection || (old->live && !feed.live) ||
                   old->contract != feed.contract) {
            staleBook(feed.root);
        }
    }
    Q_EMIT booksChanged();
}

// ---- the judges

SimEngine::JudgeId SimEngine::joinJudge(const QObject* pane, const QString& contract,
                                        MarketJudge::Kind kind, double tick) {
    const JudgeId id = judges_.intern(contract.toStdString());
    if (const auto it = paneJudges_.constFind(pane); it != paneJudges_.cend() && *it != id)
        leaveJudge(pane);
    Room& r = room(id);
    // A root's judge keeps the terms of its root (bindRoot).
    if (r.root.isEmpty()) judges_[id].setKind(kind);
    // Offers are whole ticks only once the judge knows the tick: a root
    // bound before its contract terms came learns it from the pane.
    if (tick > 0 && (r.root.isEmpty() || !(judges_[id].tick() > 0))) judges_[id].setTick(tick);
    if (std::find(r.panes.begin(), r.panes.end(), pane) == r.panes.end()) r.panes.push_back(pane);
    paneJudges_.insert(pane, id);
    watch(pane);
    return id;
}

void SimEngine::leaveJudge(const QObject* pane) {
    const auto it = paneJudges_.constFind(pane);
    if (it == paneJudges_.cend()) return;
    // The next pane of the contract feeds it from its next message on.
    std::erase(room(*it).panes, pane);
    paneJudges_.erase(it);
}

bool SimEngine::feedsJudge(const QObject* pane, JudgeId id) const {
    return id < rooms_.size() && !rooms_[id].panes.empty() && rooms_[id].panes.front() == pane;
}

void SimEngine::judgeTrade(const QObject* pane, JudgeId id, const JudgeTrade& trade,
                           double arrivalMs) {
    if (!feedsJudge(pane, id)) return;
    MarketJudge& j = judges_[id];
    const bool wasLive = j.state() != MarketJudge::State::none;
    const std::size_t before = j.pending().size();
    decisions_.clear();
    j.trade(trade, arrivalMs, decisions_);
    afterJudge(id, wasLive, trade.price, trade.stampMs, 0, 0, true, arrivalMs, before);
}

void SimEngine::judgeQuote(const QObject* pane, JudgeId id, const JudgeQuote& quote,
                           double arrivalMs) {
    if (!feedsJudge(pane, id)) return;
    MarketJudge& j = judges_[id];
    const bool wasLive = j.state() != MarketJudge::State::none;
    decisions_.clear();
    j.quote(quote, arrivalMs, decisions_);
    if (quote.snapshot && !wasLive) room(id).snapshotOnly = true;
    afterJudge(id, wasLive, (quote.bid + quote.ask) / 2, quote.stampMs, quote.bid, quote.ask,
               false, arrivalMs, j.pending().size());
}

void SimEngine::judgeAdvance(const QObject* pane, JudgeId id, double arrivalMs) {
    if (!feedsJudge(pane, id)) return;
    MarketJudge& j = judges_[id];
    if (j.pending().empty()) return;
    const bool wasLive = j.state() != MarketJudge::State::none;
    decisions_.clear();
    j.advance(arrivalMs, decisions_);
    if (decisions_.empty()) return;
    afterJudge(id, wasLive, 0, 0, 0, 0, false, arrivalMs, j.pending().size());
}

void SimEngine::afterJudge(JudgeId id, bool wasLive, double price, double stampMs, double bid,
                           double ask, bool isTrade, double arrivalMs, std::size_t pendingBefore) {
    Room& r = room(id);
    const MarketJudge& j = judges_[id];
    judgedList_.clear();
    for (const JudgeDecision& d : decisions_) {
        Judged out{d};
        if (d.of == JudgeDecision::Of::trade) {
            // A print that waited carries the stamp it came with; one decided
            // on arrival is the message just fed.
            const auto waited = std::find_if(r.stamps.begin(), r.stamps.end(), [&](const Room::Stamp& s) {
                return s.atMs == d.atMs && s.price == d.price;
            });
            if (d.kind != JudgeDecision::Kind::history && waited != r.stamps.end()) {
                out.stampMs = waited->stampMs;
                r.stamps.erase(waited);
            } else if (isTrade) {
                out.stampMs = stampMs;
            }
            if (d.kind == JudgeDecision::Kind::taken && !d.late) {
                r.lastTakenMs = r.tradeSince ? std::max(r.lastTakenMs, d.atMs) : d.atMs;
                r.tradeSince = true;
            }
        } else {
            out.bid = bid;
            out.ask = ask;
        }
        judgedList_.push_back(out);
    }
    const std::span<const MarketJudge::Pending> pending = j.pending();
    if (isTrade && pending.size() > pendingBefore && pending.back().arrivalMs == arrivalMs &&
        pending.back().price == price) {
        const MarketJudge::Pending& p = pending.back();
        if (r.stamps.size() >= kMaxStamps) r.stamps.erase(r.stamps.begin());
        r.stamps.push_back({p.atMs, p.price, stampMs});
        Judged waits;
        waits.decision.price = p.price;
        waits.decision.atMs = p.atMs;
        waits.decision.late = p.late;
        waits.stampMs = stampMs;
        waits.waits = true;
        judgedList_.push_back(waits);
    }
    const bool live = j.state() != MarketJudge::State::none;
    if (live) r.snapshotOnly = false;
    if (!isTrade) {
        if (const std::optional<MarketJudge::Book> q = j.quote()) r.quote = std::pair{q->bid, q->ask};
    }
    if (!judgedList_.empty()) Q_EMIT judged(id, judgedList_);
    if (r.root.isEmpty()) return;
    if (live != wasLive) Q_EMIT booksChanged();
    if (!orders_.isEmpty() && matchable(r.root)) {
        match(r.root);
        publish();
    }
}

// ---- the authority

SimEngine::BookState SimEngine::feedState(const QString& sym) const {
    const QList<Feed> feeds = feedsOf(sym);
    if (feeds.isEmpty()) {
        return {BookStatus::unfed, QStringLiteral("No live price for ") + sym +
                                       QStringLiteral(" — open ") + sym +
                                       QStringLiteral(" in a pane to trade it")};
    }
    // The contract as the trader knows it ("NQH7").
    const QString contract = feeds.front().contract.isEmpty() ? sym : feeds.front().contract;
    QStringList contracts;
    for (const Feed& f : feeds)
        if (!contracts.contains(f.contract)) contracts.append(f.contract);
    if (contracts.size() > 1) {
        // Panes caught in the middle of a roll.
        contracts.sort();
        return {BookStatus::waits, QStringLiteral("No live price for ") + sym +
                                       QStringLiteral(" — its panes show ") +
                                       contracts.join(QStringLiteral(" and "))};
    }
    if (!std::all_of(feeds.cbegin(), feeds.cend(), [](const Feed& f) { return f.live; })) {
        return {BookStatus::waits,
                QStringLiteral("No live price for ") + contract + QStringLiteral(" — the feed is out")};
    }
    // Nothing live since the last (re)connection: the only market the
    // judge does not know. A snapshot repeats the relay's newest book,
    // however old: the market must show it is still there.
    const auto it = rootJudge_.constFind(sym);
    if (it == rootJudge_.cend() || judges_[*it].state() == MarketJudge::State::none) {
        const bool snapshot = it != rootJudge_.cend() && *it < rooms_.size() && rooms_[*it].snapshotOnly;
        return {BookStatus::waits, QStringLiteral("No live price for ") + contract +
                                       (snapshot ? QStringLiteral(" yet — waiting for a live quote")
                                                 : QStringLiteral(" yet — waiting for its first quote"))};
    }
    return {BookStatus::live, QString()};
}

SimEngine::BookState SimEngine::bookState(const QString& sym) const {
    if (!spec(sym)) {
        return {BookStatus::unknown,
                QStringLiteral("The simulator does not know the contract terms of ") + sym};
    }
    if (!marketOpen())
        return {BookStatus::marketClosed, QStringLiteral("Market closed: no order placed.")};
    return feedState(sym);
}

bool SimEngine::marketOpen() const {
    const double now = std::floor(env_.wallClock());
    return std::isfinite(now) && env_.futuresMarketOpen(std::int64_t(now));
}

bool SimEngine::pricesLive(const QString& sym) const {
    // What feedState() calls live, without the words it explains the rest with.
    if (!feedsLive(sym)) return false;
    const auto it = rootJudge_.constFind(sym);
    return it != rootJudge_.cend() && judges_[*it].state() != MarketJudge::State::none;
}

}  // namespace velmora
