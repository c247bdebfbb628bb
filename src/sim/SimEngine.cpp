#include "sim/SimEngine.h"

#include "feed/SessionTime.h"
#include "sim/FreshQuote.h"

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

bool usableSpec(const SimEngine::Spec& s) {
    return std::isfinite(s.tick) && s.tick > 0 && std::isfinite(s.tickValue) && s.tickValue > 0;
}

}  // namespace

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

const QHash<QString, SimEngine::Spec>& SimEngine::specs() {
    return specTable();
}

std::optional<SimEngine::Spec> SimEngine::spec(const QString& sym) {
    const auto& table = specTable();
    const auto it = table.constFind(sym);
    if (it == table.cend()) return std::nullopt;
    return *it;
}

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

SimEngine::Date SimEngine::now() const {
    return env_.wallClock() - kEpochTo2001;
}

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
    lasts_.insert(sym, price);
    // A price that is not live is kept (the book shows it) but fills
    // nothing and triggers nothing; the next live price runs the pass.
    const bool live = feedsLive(sym);
    const bool changed = live != liveLasts_.contains(sym);
    if (live) liveLasts_.insert(sym);
    else liveLasts_.remove(sym);
    if (changed) Q_EMIT booksChanged();
    if (!orders_.isEmpty() && bookLive(sym)) {
        match(sym);
        publish();
    }
}

void SimEngine::onQuote(const QString& sym, double bid, double ask, double ageMs) {
    // A crossed or empty book would fill orders at prices nobody offered.
    if (!std::isfinite(bid) || !std::isfinite(ask) || bid <= 0 || ask <= 0 || bid > ask) return;
    if (!usableMarketPrice(sym, ask)) return;  // the bid is no higher
    quotes_.insert(sym, {bid, ask});
    quoteAtMs_.insert(sym, clockMs() - (std::isfinite(ageMs) ? std::max(0.0, ageMs) : 0.0));
    const bool live = feedsLive(sym);
    const bool changed = live != liveQuotes_.contains(sym);
    if (live) liveQuotes_.insert(sym);
    else liveQuotes_.remove(sym);
    watchQuoteAge();
    if (changed) Q_EMIT booksChanged();
    if (!orders_.isEmpty() && bookLive(sym)) {
        match(sym);
        publish();
    }
}

std::optional<double> SimEngine::quoteAgeMs(const QString& sym) const {
    const auto at = quoteAtMs_.constFind(sym);
    if (at == quoteAtMs_.cend() || !quotes_.contains(sym)) return std::nullopt;
    return std::max(0.0, clockMs() - *at);
}

void SimEngine::watchQuoteAge() {
    // The book stops trading when its quote ages out without any event of
    // its own: the views that show whether it is live hear of it then.
    double soonest = std::numeric_limits<double>::infinity();
    for (const QString& sym : std::as_const(liveQuotes_)) {
        const std::optional<double> age = quoteAgeMs(sym);
        if (age && FreshQuote::fresh(*age))
            soonest = std::min(soonest, FreshQuote::kWindowMs - *age);
    }
    if (!std::isfinite(soonest)) return;
    if (quoteAgeTimer_ == nullptr) {
        quoteAgeTimer_ = new QTimer(this);
        quoteAgeTimer_->setSingleShot(true);
        connect(quoteAgeTimer_, &QTimer::timeout, this, [this] {
            Q_EMIT booksChanged();
            watchQuoteAge();
        });
    }
    const int ms = int(std::ceil(soonest)) + 1;
    if (!quoteAgeTimer_->isActive() || quoteAgeTimer_->remainingTime() > ms)
        quoteAgeTimer_->start(ms);
}

void SimEngine::seedLast(const QString& sym, double price) {
    if (!std::isfinite(price) || price <= 0) return;
    if (!usableMarketPrice(sym, price)) return;
    if (lasts_.contains(sym)) return;
    lasts_.insert(sym, price);
}

std::optional<double> SimEngine::lastPrice(const QString& sym) const {
    const auto it = lasts_.constFind(sym);
    if (it == lasts_.cend()) return std::nullopt;
    return *it;
}

std::optional<SimEngine::Book> SimEngine::book(const QString& sym) const {
    if (const auto q = quotes_.constFind(sym); q != quotes_.cend()) {
        return Book{q->first, q->second};
    }
    const auto last = lasts_.constFind(sym);
    if (last == lasts_.cend()) return std::nullopt;
    const auto s = spec(sym);
    if (!s) return std::nullopt;
    return Book{*last - s->tick * 0.5, *last + s->tick * 0.5};
}

double SimEngine::roundTick(const QString& sym, double price) {
    const auto s = spec(sym);
    if (!s || !(s->tick > 0)) return price;
    // std::round rounds halves away from zero.
    return s->tick * std::round(price / s->tick);
}

void SimEngine::publish() {
    const unsigned c = changed_;
    changed_ = 0;
    if (c & BalanceChange) Q_EMIT balanceChanged();
    if (c & StartBalanceChange) Q_EMIT startBalanceChanged();
    if (c & PositionsChange) Q_EMIT positionsChanged();
    if (c & OrdersChange) Q_EMIT ordersChanged();
    if (c & FillsChange) Q_EMIT fillsChanged();
    if (c & TradesChange) Q_EMIT tradesChanged();
}

}  // namespace velmora
