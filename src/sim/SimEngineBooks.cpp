// The one authority on whether a root's book may be traded now: who feeds
// each root, whether those feeds are live, and whether the stored quote and
// last trade came from the market as it is now.
//
// Stored prices outlive what stood behind them: a pane switched to another
// instrument, a relay that went away, a contract that rolled. Each of those
// leaves a quote that looks as good as a fresh one. So prices are kept (the
// position's figures and the chart's menu read them) but marked stale, and
// only a quote that comes through live feeds again makes the book tradeable.
//
// And a live quote is the market only while the trades agree with it: a
// relay may re-send a book the market has left, or replay its last book
// after a reconnection. The trades reaching the engine are the confirmed
// ones (the pane's print filter holds a lone bad print back), so a trade
// after the quote that printed beyond it means the market has gone.

#include "sim/SimEngine.h"

#include "sim/QuoteAgreement.h"

#include <algorithm>
#include <cmath>

namespace velmora {

QList<SimEngine::Feed> SimEngine::feedsOf(const QString& sym) const {
    QList<Feed> out;
    for (const Feed& f : feeds_)
        if (f.root == sym) out.append(f);
    return out;
}

bool SimEngine::feedsLive(const QString& sym) const {
    const QList<Feed> feeds = feedsOf(sym);
    if (feeds.isEmpty()) return false;
    return std::all_of(feeds.cbegin(), feeds.cend(), [&](const Feed& f) {
        return f.live && f.contract == feeds.front().contract;
    });
}

std::optional<double> SimEngine::liveLast(const QString& sym) const {
    if (!liveLasts_.contains(sym)) return std::nullopt;
    return lastPrice(sym);
}

void SimEngine::staleBook(const QString& sym) {
    liveQuotes_.remove(sym);
    liveLasts_.remove(sym);
    joinedQuotes_.remove(sym);
    tradesAfterQuote_.remove(sym);
}

std::optional<double> SimEngine::tradeAfterQuote(const QString& sym) const {
    if (!tradesAfterQuote_.contains(sym)) return std::nullopt;
    return liveLast(sym);
}

bool SimEngine::quoteLeft(const QString& sym) const {
    const std::optional<double> after = tradeAfterQuote(sym);
    const auto q = quotes_.constFind(sym);
    if (!after || q == quotes_.cend()) return false;
    const std::optional<Spec> s = spec(sym);
    return !QuoteAgreement::agrees(*after, q->first, q->second, s ? s->tick : 0);
}

bool SimEngine::matchable(const QString& sym) const {
    return spec(sym) && marketOpen() && pricesLive(sym);
}

bool SimEngine::quoteStands(const QString& sym) const {
    return liveQuotes_.contains(sym) && joinedQuotes_.contains(sym) && !quoteLeft(sym);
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
    // of its own, and the new contract's first quote opens the book.
    quotes_.remove(sym);
    lasts_.remove(sym);
    staleBook(sym);
    bookContract_.insert(sym, contract);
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
        if (!watchedFeeds_.contains(source)) {
            watchedFeeds_.insert(source);
            // A pane that goes says nothing more.
            connect(source, &QObject::destroyed, this, [this, source] {
                watchedFeeds_.remove(source);
                setFeed(source, Feed{});
            });
        }
    }

    // The root it left: without any feed, its prices have nothing behind them.
    if (old && !old->root.isEmpty() && old->root != feed.root && feedsOf(old->root).isEmpty())
        staleBook(old->root);
    if (!feed.root.isEmpty()) {
        const bool joins = !old || old->root != feed.root;
        if (bookContract_.value(feed.root) != feed.contract) {
            newBook(feed.root, feed.contract);
        } else if (joins) {
            // The first feed of a root nobody fed: what is stored is old.
            if (feedsOf(feed.root).size() == 1) staleBook(feed.root);
        } else if (old->connection != feed.connection || (old->live && !feed.live) ||
                   old->contract != feed.contract) {
            staleBook(feed.root);
        }
    }
    Q_EMIT booksChanged();
}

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
    // Only a quote is a price someone stands ready to trade at: a book made
    // up from the last trade would invent a spread, and before the first
    // quote after a reconnection or a roll it would be an old one.
    if (!liveQuotes_.contains(sym)) {
        return {BookStatus::waits, QStringLiteral("No live price for ") + contract +
                                       QStringLiteral(" yet — waiting for its first quote")};
    }
    // A snapshot repeats the relay's newest book, however old: the market
    // must show it is still there.
    if (!joinedQuotes_.contains(sym)) {
        return {BookStatus::waits, QStringLiteral("No live price for ") + contract +
                                       QStringLiteral(" yet — waiting for a live quote")};
    }
    // A quote the trades have left is no offer, however new its stamp.
    if (quoteLeft(sym)) {
        return {BookStatus::waits, QStringLiteral("No live price for ") + contract +
                                       QStringLiteral(" — its trades have left the quote")};
    }
    if (std::any_of(feeds.cbegin(), feeds.cend(), [](const Feed& f) { return f.holding; })) {
        return {BookStatus::waits, contract + QStringLiteral(" price move awaiting confirmation — "
                                                             "try again in a moment")};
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
    if (feedState(sym).status == BookStatus::live) return true;
    // The trades that left the quote are the market: they value a position,
    // though nothing trades until a quote joins them.
    return feedsLive(sym) && liveQuotes_.contains(sym) && quoteLeft(sym);
}

}  // namespace velmora
