// The user's direct changes to the account: cancelling, moving prices,
// projected bracket legs, protective orders, flatten and reset.

#include "sim/SimEngine.h"

#include "feed/FixedText.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace velmora {

namespace {

bool usablePrice(double price) {
    return std::isfinite(price) && price > 0;
}

// A price as the panel and the chart's tags write it: two decimals, ","
// between thousands.
QString priceWords(double price) {
    QString text = fixedText(price, 2);
    qsizetype dot = text.indexOf(QLatin1Char('.'));
    if (dot < 0) dot = text.size();
    const qsizetype first = text.startsWith(QLatin1Char('-')) ? 1 : 0;
    for (qsizetype i = dot - 3; i > first; i -= 3) text.insert(i, QLatin1Char(','));
    return text;
}

}  // namespace

// Every command that is refused says so once, in the log of a pane that
// shows its root: what was asked and why it did not go through.
std::optional<SimEngine::Refusal> SimEngine::told(const QString& sym, const QString& what,
                                                  std::optional<Refusal> refusal) {
    if (refusal && !quietRefusals_) tellRefused(sym, what, refusal->reason);
    return refusal;
}

QString SimEngine::symOf(const QUuid& id) const {
    const auto idx = indexOf(id);
    return idx < 0 ? QString() : orders_.at(idx).sym;
}

std::optional<SimEngine::Refusal> SimEngine::cancel(const QUuid& id) {
    const QString sym = symOf(id);
    return told(sym, QStringLiteral("CANCEL"), cancelNow(id));
}

std::optional<SimEngine::Refusal> SimEngine::cancelAll(const QString& sym) {
    return told(sym, QStringLiteral("CANCEL ALL"), cancelAllNow(sym));
}

std::optional<SimEngine::Refusal> SimEngine::modify(const QUuid& id, double price) {
    const QString sym = symOf(id);
    return told(sym, QStringLiteral("MOVE to ") + QString::number(price, 'g', 10),
                modifyNow(id, price));
}

std::optional<SimEngine::Refusal> SimEngine::modifyProjectedLeg(const QUuid& id, const QString& leg,
                                                                double price) {
    const QString sym = symOf(id);
    return told(sym, QStringLiteral("MOVE ") + leg + QStringLiteral(" to ") +
                         QString::number(price, 'g', 10),
                modifyProjectedLegNow(id, leg, price));
}

std::optional<SimEngine::Refusal> SimEngine::setProtective(const QString& sym, const QString& kind,
                                                           double price) {
    return told(sym, QStringLiteral("+ ") + kind + QStringLiteral(" at ") +
                         QString::number(price, 'g', 10),
                setProtectiveNow(sym, kind, price));
}

std::optional<SimEngine::Refusal> SimEngine::flatten(const QString& sym) {
    return told(sym, QStringLiteral("FLAT"), flattenNow(sym));
}

std::optional<SimEngine::Refusal> SimEngine::resetAccount(double balance) {
    return told(QString(), QStringLiteral("RESET"), resetAccountNow(balance));
}

std::optional<SimEngine::Refusal> SimEngine::cancelNow(const QUuid& id) {
    const auto idx = indexOf(id);
    if (idx < 0) return std::nullopt;
    const QString& tag = orders_.at(idx).tag;
    if (const auto held = accountRefusal(tag == kStopLossTag || tag == kTakeProfitTag)) return held;
    orders_.removeAt(idx);
    touch(OrdersChange);
    persist();
    publish();
    return std::nullopt;
}

std::optional<SimEngine::Refusal> SimEngine::cancelAllNow(const QString& sym) {
    const bool protective = std::any_of(orders_.cbegin(), orders_.cend(), [&](const Order& o) {
        return o.sym == sym && (o.tag == kStopLossTag || o.tag == kTakeProfitTag);
    });
    if (const auto held = accountRefusal(protective)) return held;
    if (orders_.removeIf([&](const Order& o) { return o.sym == sym; }) > 0) touch(OrdersChange);
    persist();
    publish();
    return std::nullopt;
}

std::optional<SimEngine::Refusal> SimEngine::modifyNow(const QUuid& id, double price) {
    if (const auto held = accountRefusal()) return held;
    const auto idx = indexOf(id);
    if (idx < 0) return std::nullopt;
    const double rounded = roundTick(orders_.at(idx).sym, price);
    if (!usablePrice(rounded)) return std::nullopt;
    Order moved = orders_.at(idx);
    if (moved.limitPrice) {
        moved.limitPrice = rounded;
    } else if (moved.stopPrice) {
        moved.stopPrice = rounded;
    }
    // Moved to or through the market, the order meets it as a new one
    // would: at the book, at once. Against a book that is not live it
    // cannot, so it stays where it was.
    if (const BookState fed = feedState(moved.sym); fed.status == BookStatus::unfed)
        return Refusal{fed.reason};
    // A stop-loss or take-profit moved to or through the market would close
    // the position at once: it stays where it was, as when it is set.
    if (moved.tag == kStopLossTag || moved.tag == kTakeProfitTag) {
        if (const QString problem = protectiveProblem(moved.sym, moved.tag, rounded);
            !problem.isEmpty())
            return Refusal{problem};
    }
    const BookState state = bookState(moved.sym);
    if (executionOnEntry(moved, true) && state.status != BookStatus::live)
        return Refusal{state.reason, state.status == BookStatus::marketClosed};
    // A stop moved to or through the last trade would fire at once: a stop
    // is an order for when the market gets there, and the trader moving one
    // past it means to wait for another price, not to trade now. A limit
    // moved through the market is what the trader asks of it: it trades.
    if (moved.type == OrderType::stop && moved.stopPrice && executionOnEntry(moved, true)) {
        const double last = lastPrice(moved.sym).value_or(*moved.stopPrice);
        const bool buy = moved.side == Side::buy;
        const QString where = *moved.stopPrice > last   ? QStringLiteral("above")
                              : *moved.stopPrice < last ? QStringLiteral("below")
                                                        : QStringLiteral("at");
        return Refusal{(buy ? QStringLiteral("The buy stop at ") : QStringLiteral("The sell stop at ")) +
                       priceWords(*moved.stopPrice) + QStringLiteral(" would stand ") + where +
                       QStringLiteral(" the market (") + priceWords(last) +
                       QStringLiteral("): it would fill at once, so it stays where it was.")};
    }
    if (moved != orders_.at(idx)) {
        orders_[idx] = std::move(moved);
        touch(OrdersChange);
    }
    fillOnEntry(idx);
    persist();
    publish();
    return std::nullopt;
}

std::optional<SimEngine::Refusal> SimEngine::modifyProjectedLegNow(const QUuid& id, const QString& leg,
                                                                double price) {
    if (const auto held = accountRefusal()) return held;
    const auto idx = indexOf(id);
    if (idx < 0) return std::nullopt;
    const Order& o = orders_.at(idx);
    if (!isPendingEntry(o)) return std::nullopt;
    const std::optional<double> entry = o.limitPrice ? o.limitPrice : o.stopPrice;
    if (!entry) return std::nullopt;
    const auto s = spec(o.sym);
    if (!s || !(s->tick > 0)) return std::nullopt;
    const double rounded = roundTick(o.sym, price);
    if (!usablePrice(rounded)) return std::nullopt;
    // Whatever the hours: a root no pane feeds has no market to work it.
    if (const BookState fed = feedState(o.sym); fed.status == BookStatus::unfed)
        return Refusal{fed.reason};
    const double distance = std::round(std::abs(rounded - *entry) / s->tick);
    // Far beyond any real drag; clamped so the count fits its integer.
    const int ticks = int(std::clamp(distance, 1.0, 1e9));
    BracketSpec bracket = *o.bracket;
    if (leg == kStopLossTag) {
        bracket.slTicks = ticks;
    } else if (leg == kTakeProfitTag) {
        bracket.tpTicks = ticks;
    } else {
        return std::nullopt;
    }
    // The distance is taken either way from the entry, so a leg dragged far
    // across it could land at or below 0, where it could never fire.
    const int dir = o.side == Side::buy ? 1 : -1;
    const double sl = *entry - s->tick * dir * bracket.slTicks.value_or(0);
    const double tp = *entry + s->tick * dir * bracket.tpTicks.value_or(0);
    if (!(sl > 0) || !(tp > 0)) return std::nullopt;
    orders_[idx].bracket = bracket;
    touch(OrdersChange);
    persist();
    publish();
    return std::nullopt;
}

std::optional<SimEngine::Refusal> SimEngine::setProtectiveNow(const QString& sym, const QString& kind,
                                                           double price) {
    if (kind != kStopLossTag && kind != kTakeProfitTag) return std::nullopt;
    if (const auto held = accountRefusal(false)) return held;
    const auto pos = positions_.constFind(sym);
    if (pos == positions_.cend() || pos->qty == 0) return std::nullopt;
    const double rounded = roundTick(sym, price);
    if (!usablePrice(rounded)) return std::nullopt;
    if (const QString problem = protectiveProblem(sym, kind, rounded); !problem.isEmpty())
        return Refusal{problem};
    const int qty = pos->qty;
    const bool stopLoss = kind == kStopLossTag;
    Order o = newOrder(sym, qty > 0 ? Side::sell : Side::buy,
                       stopLoss ? OrderType::stop : OrderType::limit, std::abs(qty));
    if (stopLoss) {
        o.stopPrice = rounded;
    } else {
        o.limitPrice = rounded;
    }
    o.tag = kind;
    removeTagged(sym, kind);
    orders_.append(std::move(o));
    legNotes_.remove(sym);
    touch(OrdersChange);
    relinkOco(sym);
    persist();
    publish();
    return std::nullopt;
}

QString SimEngine::protectiveProblem(const QString& sym, const QString& kind, double price) const {
    if (kind != kStopLossTag && kind != kTakeProfitTag) return {};
    const auto pos = positions_.constFind(sym);
    if (pos == positions_.cend() || pos->qty == 0) return {};
    const double rounded = roundTick(sym, price);
    if (!usablePrice(rounded)) return {};
    // A stop no market can reach protects nothing, though the trader would
    // believe it does, while the market is closed as much as open.
    const BookState fed = feedState(sym);
    if (fed.status == BookStatus::unfed) return fed.reason;
    const BookState state = bookState(sym);
    if (state.status == BookStatus::unknown) return state.reason;
    // Out of hours nothing trades until the open: the book the market
    // closed on is where it stands. In hours, only a live book says where
    // the market is; an outage's could be anywhere.
    if (state.status != BookStatus::live && state.status != BookStatus::marketClosed)
        return state.reason;
    const bool isLong = pos->qty > 0;
    const bool stopLoss = kind == kStopLossTag;
    // The closing side trades at the bid for a long and at the ask for a
    // short: a stop-loss must wait beyond it, a take-profit short of it.
    // While prints are undecided the market may be anywhere in the judge's
    // range: the closing side's edge of it.
    std::optional<double> near;
    if (const MarketJudge* j = judgeOf(sym)) {
        if (const auto range = j->range()) near = isLong ? range->first : range->second;
    }
    if (!near) {
        if (const std::optional<Book> bk = book(sym)) near = isLong ? bk->bid : bk->ask;
    }
    if (!near) return fed.reason.isEmpty() ? QStringLiteral("No live price for ") + sym : fed.reason;
    double market = *near;
    bool wrong = stopLoss == isLong ? rounded >= market : rounded <= market;
    if (!wrong && stopLoss) {
        // Stops trigger on trades: one that the last trade already reached
        // fires on the next price, whatever the book says.
        Order probe =
            newOrder(sym, isLong ? Side::sell : Side::buy, OrderType::stop, std::abs(pos->qty));
        probe.stopPrice = rounded;
        const std::optional<double> last = lastPrice(sym);
        if (last && executionOnEntry(probe, true)) {
            wrong = true;
            market = *last;
        }
    }
    if (!wrong) return {};
    const QString where = rounded > market   ? QStringLiteral("above")
                          : rounded < market ? QStringLiteral("below")
                                             : QStringLiteral("at");
    return QStringLiteral("The ") +
           (stopLoss ? QStringLiteral("stop-loss") : QStringLiteral("take-profit")) +
           QStringLiteral(" at ") + priceWords(rounded) + QStringLiteral(" would stand ") + where +
           QStringLiteral(" the market (") + priceWords(market) +
           QStringLiteral("): no order placed.");
}

std::optional<SimEngine::Refusal> SimEngine::flattenNow(const QString& sym) {
    if (const auto held = accountRefusal(false)) return held;
    const auto pos = positions_.constFind(sym);
    if (pos == positions_.cend() || pos->qty == 0) return std::nullopt;
    const int qty = pos->qty;
    // The close goes first: a refused close (market closed, no live book)
    // must not strip the still-open position of its protection. An accepted
    // close leaves the root flat, and the execution itself removes the
    // protective orders; the sweep below only covers what the execution
    // left behind.
    Refusal refused;
    quietRefusals_ = true;
    const auto closed = submit(sym, qty > 0 ? Side::sell : Side::buy, OrderType::market,
                               std::abs(qty), std::nullopt, std::nullopt, std::nullopt, &refused);
    quietRefusals_ = false;
    if (!closed) return refused;
    if (removeTagged(sym, QString())) persist();
    publish();
    return std::nullopt;
}

SimEngine::ProjectedBracket SimEngine::projectedBracket(const Order& order) {
    if (!isPendingEntry(order)) return {};
    const std::optional<double> entry = order.limitPrice ? order.limitPrice : order.stopPrice;
    if (!entry) return {};
    const auto s = spec(order.sym);
    if (!s) return {};
    const int dir = order.side == Side::buy ? 1 : -1;
    ProjectedBracket out;
    if (order.bracket->slTicks) out.sl = *entry - s->tick * dir * *order.bracket->slTicks;
    if (order.bracket->tpTicks) out.tp = *entry + s->tick * dir * *order.bracket->tpTicks;
    return out;
}

QString SimEngine::bracketProblem(const std::optional<BracketSpec>& bracket) {
    if (!bracket) return {};
    if (bracket->slTicks) {
        if (QString problem = distanceProblem(kStopLossTag, *bracket->slTicks); !problem.isEmpty())
            return problem;
    }
    if (bracket->tpTicks) return distanceProblem(kTakeProfitTag, *bracket->tpTicks);
    return {};
}

QString SimEngine::distanceProblem(const QString& kind, int ticks) {
    if (ticks >= 1) return {};
    if (kind == kStopLossTag)
        return QStringLiteral("The stop-loss distance must be above 0: no order placed.");
    return QStringLiteral("The take-profit distance must be above 0: no order placed.");
}

bool SimEngine::isPendingEntry(const Order& order) {
    return order.state == OrderState::working && order.tag.isEmpty() && order.bracket.has_value();
}

std::optional<SimEngine::Refusal> SimEngine::resetAccountNow(double balance) {
    if (const auto held = accountRefusal()) return held;
    // A non-finite balance could never be saved again.
    if (!std::isfinite(balance)) return std::nullopt;
    balance_ = balance;
    startBalance_ = balance;
    positions_.clear();
    orders_.clear();
    fills_.clear();
    trades_.clear();
    openTrades_.clear();
    legNotes_.clear();
    touch(BalanceChange | StartBalanceChange | PositionsChange | OrdersChange | FillsChange |
          TradesChange);
    persist();
    publish();
    return std::nullopt;
}

}  // namespace velmora
