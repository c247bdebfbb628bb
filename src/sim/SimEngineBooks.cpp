// The one authority on whether a root's book may be traded now: who feeds
// each root, whether those feeds are live, and whether the stored quote and
// last trade came from the market as it is now.
//
// Stored prices outlive what stood behind them: a pane switched to another
// instrument, a relay that went away, a contract that rolled. Each of those
// leaves a quote that looks as good as a fresh one. So prices are kept (the
// position's figures and the chart's menu read them) but marked stale, and
// only a quote that comes through live feeds again makes the book tradeable.

#include "sim/SimEngine.h"

#include "sim/FreshQuote.h"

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
}

void SimEngine::newBook(const QString& sym, const QString& contract) {
    // Nothing of the old contract is a price of the new one: no fill, no
    // trigger and no open figure from it. The new chart seeds a last price
    // of its own, and the new contract's first quote opens the book.
    quotes_.remove(sym);
    quoteAtMs_.remove(sym);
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
    // A quote the market has left is no offer: trades may have gone on
    // while the quote channel said nothing.
    if (const std::optional<double> age = quoteAgeMs(sym); !age || !FreshQuote::fresh(*age)) {
        const double seconds = age ? std::floor(*age / 1000) : 0;
        return {BookStatus::waits, QStringLiteral("No live price for ") + contract +
                                       QStringLiteral(" — no quote for ") +
                                       QString::number(seconds, 'f', 0) + QStringLiteral(" s")};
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
    return feedState(sym).status == BookStatus::live;
}

}  // namespace velmora
