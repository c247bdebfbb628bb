// Submission, the matching pass and executions: everything that turns a price
// into a fill and a fill into positions, protective orders and round trips.

#include "sim/SimEngine.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace velmora {

namespace {

// A price, when one is given, is a finite number above 0. Anything else is a
// slip of the keyboard, never an order: kept, a non-finite price could not be
// saved, and 0 or less has no meaning on any contract.
bool usablePrice(std::optional<double> price) {
    return !price || (std::isfinite(*price) && *price > 0);
}

int signOf(int v) {
    return (v > 0) - (v < 0);
}

}  // namespace

SimEngine::Order SimEngine::newOrder(const QString& sym, Side side, OrderType type, int qty) const {
    Order o;
    o.id = QUuid::createUuid();
    o.sym = sym;
    o.side = side;
    o.type = type;
    o.qty = qty;
    o.state = OrderState::working;
    o.createdAt = now();
    return o;
}

double SimEngine::atBook(const QString& sym, Side side, std::optional<double> limit) const {
    // What the market offers now; the stored book where it may not be
    // traded (a stop judged by a stale price, which fills nothing).
    std::optional<double> price = offered(sym, side);
    if (!price) {
        const auto bk = book(sym);
        price = !bk ? limit.value_or(0) : side == Side::buy ? bk->ask : bk->bid;
    }
    // The limit is the worst price accepted.
    if (limit) return side == Side::buy ? std::min(*price, *limit) : std::max(*price, *limit);
    return *price;
}

QString SimEngine::orderText(Side side, OrderType type, int qty, std::optional<double> price) {
    static const char* const kTypes[] = {"MKT", "LMT", "STP", "STP LMT"};
    QString text = (side == Side::buy ? QStringLiteral("BUY ") : QStringLiteral("SELL ")) +
                   QLatin1StringView(kTypes[int(type)]) + QLatin1Char(' ') + QString::number(qty);
    if (price && std::isfinite(*price))
        text += QStringLiteral(" @ ") + QString::number(*price, 'g', 10);
    return text;
}

qsizetype SimEngine::indexOf(const QUuid& id) const {
    for (qsizetype i = 0; i < orders_.size(); ++i) {
        if (orders_.at(i).id == id) return i;
    }
    return -1;
}

bool SimEngine::removeTagged(const QString& sym, const QString& tag) {
    const auto n = orders_.removeIf([&](const Order& o) {
        if (o.sym != sym) return false;
        if (tag.isEmpty()) return o.tag == kStopLossTag || o.tag == kTakeProfitTag;
        return o.tag == tag;
    });
    if (n > 0) touch(OrdersChange);
    return n > 0;
}

std::optional<SimEngine::Order> SimEngine::submit(const QString& sym, Side side, OrderType type,
                                                  int qty, std::optional<double> limitPrice,
                                                  std::optional<double> stopPrice,
                                                  std::optional<BracketSpec> bracket,
                                                  Refusal* refused) {
    const auto refuse = [&](const QString& reason, bool closed = false) {
        if (refused != nullptr) *refused = Refusal{reason, closed};
        if (!quietRefusals_)
            tellRefused(sym,
                        orderText(side, type, qty, type == OrderType::limit ? limitPrice : stopPrice),
                        reason);
        return std::nullopt;
    };
    // Closing what is open takes nothing that this run cannot keep; an
    // entry, or a bracket's new legs, would.
    const Position open = positions_.value(sym);
    const bool closing = !bracket && open.qty != 0 && (open.qty > 0) == (side == Side::sell) &&
                         qty <= std::abs(open.qty);
    if (const auto held = accountRefusal(!closing)) return refuse(held->reason);
    const BookState state = bookState(sym);
    if (state.status == BookStatus::unknown) return refuse(state.reason);
    if (qty < 1 || qty > kMaxOrderQty)
        return refuse(QStringLiteral("The quantity must be 1 to ") + QString::number(kMaxOrderQty) +
                      QStringLiteral(": no order placed."));
    if (!usablePrice(limitPrice) || !usablePrice(stopPrice))
        return refuse(QStringLiteral("The price must be above 0: no order placed."));
    if (state.status == BookStatus::marketClosed) return refuse(state.reason, true);
    // A root no pane feeds has no market to work an order against: one
    // placed now would wait on prices that never come.
    if (state.status == BookStatus::unfed) return refuse(state.reason);

    // A protective leg at or below 0 could never fire: the entry would go
    // in unprotected while the trader believes otherwise.
    const QString leg = unusableLeg(sym, side, type, limitPrice, stopPrice, bracket);
    if (leg == kStopLossTag)
        return refuse(QStringLiteral("The stop-loss would be at or below 0: no order placed."));
    if (!leg.isEmpty())
        return refuse(QStringLiteral("The take-profit would be at or below 0: no order placed."));

    Order order = newOrder(sym, side, type, qty);
    order.limitPrice = limitPrice;
    order.stopPrice = stopPrice;
    order.bracket = bracket;
    const bool live = state.status == BookStatus::live;
    const QString notBooked = QStringLiteral("The simulator could not book this order.");

    switch (type) {
        case OrderType::market: {
            // The book of an outage, of a held move or of a contract or
            // connection that is gone is no price anyone would trade at.
            if (!live) return refuse(state.reason);
            const std::optional<double> price = offered(sym, side);
            if (!price) return refuse(notBooked);
            if (!fill(order, *price)) return refuse(notBooked);
            break;
        }
        case OrderType::limit: {
            if (!order.limitPrice) return refuse(QStringLiteral("Enter a price."));
            const double p = *order.limitPrice;
            const auto bk = book(sym);
            const bool marketable = bk && (side == Side::buy ? bk->ask <= p : p <= bk->bid);
            if (marketable && !live) return refuse(state.reason);
            if (marketable) {
                // A limit that meets the book trades at the book, as on any
                // exchange: the limit is the worst price accepted, not the
                // price paid. Filled at the limit, a mistyped 99,999,999 would
                // book a loss no market could produce.
                if (!fill(order, atBook(sym, side, p))) return refuse(notBooked);
            } else {
                orders_.append(order);
                touch(OrdersChange);
            }
            break;
        }
        case OrderType::stop:
        case OrderType::stopLimit:
            if (!order.stopPrice) return refuse(QStringLiteral("Enter a price."));
            orders_.append(order);
            touch(OrdersChange);
            break;
    }
    persist();
    publish();
    return order;
}

QString SimEngine::unusableLeg(const QString& sym, Side side, OrderType type,
                               std::optional<double> limitPrice, std::optional<double> stopPrice,
                               const std::optional<BracketSpec>& bracket) const {
    if (!bracket) return {};
    const auto s = spec(sym);
    if (!s) return {};
    const bool buy = side == Side::buy;
    const auto bk = book(sym);
    std::optional<double> entry;
    switch (type) {
        case OrderType::market:
            if (bk) entry = buy ? bk->ask : bk->bid;
            break;
        case OrderType::limit:
            entry = limitPrice;
            if (limitPrice && bk && (buy ? bk->ask <= *limitPrice : *limitPrice <= bk->bid))
                entry = buy ? bk->ask : bk->bid;
            break;
        case OrderType::stop:
            entry = stopPrice;
            break;
        case OrderType::stopLimit:
            entry = limitPrice ? limitPrice : stopPrice;
            break;
    }
    if (!entry) return {};
    const int dir = buy ? 1 : -1;
    // Only counts of 1 or more place a leg (placeBracketLegs).
    const auto unusable = [&](std::optional<int> ticks, int sign) {
        return ticks && *ticks >= 1 && !(*entry + sign * s->tick * dir * double(*ticks) > 0);
    };
    if (unusable(bracket->slTicks, -1)) return kStopLossTag;
    if (unusable(bracket->tpTicks, +1)) return kTakeProfitTag;
    return {};
}

std::optional<double> SimEngine::executionOnEntry(const Order& o, bool staleToo) const {
    if (o.state != OrderState::working) return std::nullopt;
    const bool buy = o.side == Side::buy;
    const auto bk = book(o.sym);
    if (!bk) return std::nullopt;
    switch (o.type) {
        case OrderType::limit:
            // Only the book counts: a trade printed before the order stood
            // at its price was no offer to it.
            if (o.limitPrice && (buy ? bk->ask <= *o.limitPrice : bk->bid >= *o.limitPrice))
                return atBook(o.sym, o.side, *o.limitPrice);
            break;
        case OrderType::stop:
            // A stale last trade is no market reaching the stop.
            if (const auto last = staleToo ? lastPrice(o.sym) : liveLast(o.sym);
                last && o.stopPrice) {
                const double s = *o.stopPrice;
                if (buy && *last >= s) return std::max(s, atBook(o.sym, o.side, std::nullopt));
                if (!buy && *last <= s) return std::min(s, atBook(o.sym, o.side, std::nullopt));
            }
            break;
        case OrderType::market:
        case OrderType::stopLimit:
            break;
    }
    return std::nullopt;
}

void SimEngine::fillOnEntry(qsizetype idx) {
    if (idx < 0 || idx >= orders_.size()) return;
    const auto execution = executionOnEntry(orders_.at(idx));
    if (!execution || !bookLive(orders_.at(idx).sym)) return;
    Order taken = orders_.takeAt(idx);
    if (!fill(taken, *execution)) {
        orders_.insert(idx, std::move(taken));
        return;
    }
    touch(OrdersChange);
}

void SimEngine::match(const QString& sym) {
    // The working orders of an account another program holds are its to
    // fill; those of one this run cannot save are still watched here.
    if (!lastPrice(sym) || heldElsewhere()) return;
    // A last trade from before the judge lost the market (a reconnection, a
    // pane that left) reaches no order: only the book and new trades do.
    // Prints the judge has not decided reach none either.
    const std::optional<double> last = liveLast(sym);
    // Only the judge's standing quote is a book to fill at. Where the trades
    // have left it, they alone reach the resting orders: a limit at its own
    // price, a stop at its price or the trades beyond it.
    const std::optional<Book> bk = standingQuote(sym);
    const bool hasSpec = spec(sym).has_value();
    bool changed = false;

    qsizetype i = 0;
    while (i < orders_.size()) {
        const Order& o = orders_.at(i);
        if (o.state != OrderState::working || o.sym != sym) {
            ++i;
            continue;
        }
        const bool buy = o.side == Side::buy;
        std::optional<double> execution;
        switch (o.type) {
            case OrderType::market:
                break;
            case OrderType::limit:
                if (o.limitPrice) {
                    const double p = *o.limitPrice;
                    // A book at or through the limit fills it there: at the
                    // limit when the book stands at it, better when the
                    // market jumped past it (a gap, an open, a book that came
                    // back after an outage). No market fills a limit worse
                    // than the price it offers. A trade at the limit with the
                    // book still away is a touch: the limit's own price.
                    if (bk && (buy ? bk->ask <= p : bk->bid >= p)) {
                        execution = atBook(sym, o.side, p);
                    } else if (last && (buy ? *last <= p : *last >= p)) {
                        execution = p;
                    }
                }
                break;
            case OrderType::stop:
                // Most stops rest far from the market: the price a triggered
                // one fills at is only worked out once it has triggered.
                if (o.stopPrice && last && (buy ? *last >= *o.stopPrice : *last <= *o.stopPrice)) {
                    const double s = *o.stopPrice;
                    const double beyond = bk ? atBook(sym, o.side, std::nullopt) : *last;
                    execution = buy ? std::max(s, beyond) : std::min(s, beyond);
                }
                break;
            case OrderType::stopLimit:
                if (o.stopPrice && last && (buy ? *last >= *o.stopPrice : *last <= *o.stopPrice)) {
                    // Same identity and slot; tested again at once as a limit.
                    Order limit = o;
                    limit.type = OrderType::limit;
                    limit.stopPrice.reset();
                    limit.state = OrderState::working;
                    limit.filledAt.reset();
                    limit.fillPrice.reset();
                    orders_[i] = std::move(limit);
                    touch(OrdersChange);
                    changed = true;
                    continue;
                }
                break;
        }
        // Without a contract spec the execution could not be booked; the
        // order waits for the catalogue rather than disappearing.
        if (!execution || !hasSpec) {
            ++i;
            continue;
        }
        Order taken = orders_.takeAt(i);
        if (!fill(taken, *execution)) {
            // Not bookable at this price: the order keeps its place and waits.
            orders_.insert(i, std::move(taken));
            ++i;
            continue;
        }
        touch(OrdersChange);
        changed = true;
    }
    if (changed) persist();
}

bool SimEngine::fill(Order& order, double price) {
    const auto s = spec(order.sym);
    Q_ASSERT(s);
    if (!s) return false;
    const QString& sym = order.sym;

    const double fee = commission_ * order.qty;
    const Position old = positions_.value(sym);
    const int q = old.qty;
    const double a = old.avg;
    const bool buy = order.side == Side::buy;
    const std::int64_t wide = std::int64_t(q) + (buy ? order.qty : -order.qty);
    const bool reduction = q != 0 && ((q > 0) != buy);
    const double pointValue = s->tickValue / s->tick;

    // Everything the execution books is worked out before anything changes:
    // a position beyond its integer, or a balance, realised or open P&L that
    // is no finite number (JSON has no form for one, so every later save
    // would fail) refuses the execution instead.
    const bool fits =
        wide >= -std::numeric_limits<int>::max() && wide <= std::numeric_limits<int>::max();
    const int n = fits ? int(wide) : 0;
    double pnl = 0;
    double newAvg = 0;
    if (reduction) {
        const int closed = std::min(std::abs(q), order.qty);
        pnl = pointValue * ((price - a) * signOf(q)) * closed;
        newAvg = n == 0 ? 0 : (signOf(n) == signOf(q) ? a : price);
    } else if (n != 0) {
        newAvg = (a * std::abs(q) + price * order.qty) / std::abs(n);
    }
    const double balance = reduction ? balance_ - fee + pnl : balance_ - fee;
    const double realized = reduction ? old.realized + pnl : old.realized;
    const double openAtFill = pointValue * ((price - newAvg) * std::abs(n));
    const double openAtLast =
        pointValue * ((lastPrice(sym).value_or(price) - newAvg) * std::abs(n));
    bool tripFinite = true;
    if (const auto trip = openTrades_.constFind(sym); trip != openTrades_.cend()) {
        tripFinite = std::isfinite(trip->fees + fee) &&
                     std::isfinite(trip->exitNotional + price * std::min(order.qty, std::abs(q)));
    }
    if (!fits || !std::isfinite(fee) || !std::isfinite(balance) || !std::isfinite(realized) ||
        !std::isfinite(newAvg) || !std::isfinite(openAtFill) || !std::isfinite(openAtLast) ||
        !tripFinite) {
        qWarning("[sim] ignored %s %s %d at %g: the account could not hold the result",
                 qUtf8Printable(sym), qUtf8Printable(toText(order.side)), order.qty, price);
        return false;
    }

    const Date t = now();
    order.state = OrderState::filled;
    order.filledAt = t;
    order.fillPrice = price;
    balance_ = balance;
    positions_.insert(sym, Position{n, newAvg, realized});
    touch(BalanceChange | PositionsChange);

    reconcileBrackets(sym, n);
    if (n == 0 || signOf(n) != signOf(q)) legNotes_.remove(sym);

    if (q == 0 && n != 0) {
        openTrades_.insert(sym, OpenTrade{n > 0 ? Side::buy : Side::sell, std::abs(n), newAvg, t,
                                          realized, fee, 0, 0});
    } else if (auto it = openTrades_.find(sym); it != openTrades_.end()) {
        OpenTrade trip = *it;
        trip.fees += fee;
        if (reduction) {
            const int c = std::min(order.qty, std::abs(q));
            trip.exitQty += c;
            trip.exitNotional += price * c;
            if (n == 0 || signOf(n) != signOf(q)) {
                closeTrip(sym, trip, order, price, realized, n);
            } else {
                *it = trip;
            }
        } else {
            trip.maxQty = std::max(trip.maxQty, std::abs(n));
            trip.entryAvg = newAvg;
            *it = trip;
        }
    }
    // A position with no trip (loaded from an older file) records no trade
    // until it has been flat once.

    fills_.prepend(Fill{QUuid::createUuid(), sym, order.side, order.qty, price, fee, t, order.tag});
    unwrittenFills_ = std::min(unwrittenFills_ + 1, kMaxFills);
    if (fills_.size() > kMaxFills) fills_.resize(kMaxFills);
    touch(FillsChange);

    if (order.ocoId) {
        const auto idx = indexOf(*order.ocoId);
        if (idx >= 0) {
            orders_.removeAt(idx);
            touch(OrdersChange);
        }
    }

    if (order.bracket && n != 0) placeBracketLegs(order, price, *s, n);

    persist();
    return true;
}

void SimEngine::closeTrip(const QString& sym, OpenTrade trip, const Order& order, double price,
                          double realized, int newQty) {
    const Date t = order.filledAt.value_or(now());
    const double exit = trip.exitQty > 0 ? trip.exitNotional / trip.exitQty : price;
    // The closing fill's whole fee belongs to the closing trip, also when
    // part of the fill opens the reversed position.
    trades_.prepend(Trade{QUuid::createUuid(), sym, trip.side, trip.maxQty, trip.entryAvg, exit,
                          realized - trip.realizedStart, trip.fees, trip.openedAt, t, order.tag});
    if (trades_.size() > kMaxTrades) trades_.resize(kMaxTrades);
    touch(TradesChange);
    openTrades_.remove(sym);
    if (newQty != 0) {
        openTrades_.insert(sym, OpenTrade{newQty > 0 ? Side::buy : Side::sell, std::abs(newQty),
                                          price, t, realized, 0, 0, 0});
    }
}

void SimEngine::placeBracketLegs(const Order& order, double price, const Spec& s, int newQty) {
    const QString& sym = order.sym;
    removeTagged(sym, QString());
    legNotes_.remove(sym);
    const int dir = newQty > 0 ? 1 : -1;
    const Side closing = newQty > 0 ? Side::sell : Side::buy;
    const int q = std::abs(newQty);
    const BracketSpec& b = *order.bracket;

    // Measured from a fill beyond the book, a leg can stand on the wrong
    // side of the market: a stop-loss there fires on the next print, far
    // from what the trader meant to risk. Such a leg is not placed, and the
    // position says why.
    const auto judged = [&](const QString& tag, double at) {
        const QString problem = protectiveProblem(sym, tag, at);
        if (problem.isEmpty()) return true;
        QString& note = legNotes_[sym];
        note += (note.isEmpty() ? QString() : QStringLiteral(" ")) + problem;
        if (!quietRefusals_)
            tellRefused(sym, QStringLiteral("+ ") + tag + QStringLiteral(" at ") +
                                 QString::number(at, 'g', 10),
                        problem);
        return false;
    };

    std::optional<QUuid> slId;
    if (b.slTicks && *b.slTicks >= 1) {
        const double at = price - s.tick * dir * *b.slTicks;
        if (judged(kStopLossTag, at)) {
            Order sl = newOrder(sym, closing, OrderType::stop, q);
            sl.stopPrice = at;
            sl.tag = kStopLossTag;
            slId = sl.id;
            orders_.append(std::move(sl));
            touch(OrdersChange);
        }
    }
    if (b.tpTicks && *b.tpTicks >= 1) {
        const double at = price + s.tick * dir * *b.tpTicks;
        if (judged(kTakeProfitTag, at)) {
            Order tp = newOrder(sym, closing, OrderType::limit, q);
            tp.limitPrice = at;
            tp.tag = kTakeProfitTag;
            if (slId) {
                tp.ocoId = slId;
                const auto idx = indexOf(*slId);
                if (idx >= 0) orders_[idx].ocoId = tp.id;
            }
            orders_.append(std::move(tp));
            touch(OrdersChange);
        }
    }
}

void SimEngine::reconcileBrackets(const QString& sym, int newQty) {
    const int q = std::abs(newQty);
    const Side closing = newQty > 0 ? Side::sell : Side::buy;
    qsizetype i = 0;
    while (i < orders_.size()) {
        const Order& o = orders_.at(i);
        if (o.sym != sym || (o.tag != kStopLossTag && o.tag != kTakeProfitTag)) {
            ++i;
            continue;
        }
        if (newQty != 0 && o.side == closing) {
            if (o.qty != q) {
                Order resized = o;
                resized.qty = q;
                resized.state = OrderState::working;
                resized.filledAt.reset();
                resized.fillPrice.reset();
                resized.bracket.reset();
                orders_[i] = std::move(resized);
                touch(OrdersChange);
            }
            ++i;
        } else {
            orders_.removeAt(i);
            touch(OrdersChange);
        }
    }
}

void SimEngine::relinkOco(const QString& sym) {
    qsizetype sl = -1;
    qsizetype tp = -1;
    for (qsizetype i = 0; i < orders_.size() && (sl < 0 || tp < 0); ++i) {
        const Order& o = orders_.at(i);
        if (o.sym != sym) continue;
        if (sl < 0 && o.tag == kStopLossTag) sl = i;
        if (tp < 0 && o.tag == kTakeProfitTag) tp = i;
    }
    if (sl < 0 || tp < 0) return;
    const QUuid slId = orders_.at(sl).id;
    const QUuid tpId = orders_.at(tp).id;
    orders_[sl].ocoId = tpId;
    orders_[tp].ocoId = slId;
    touch(OrdersChange);
}

}  // namespace velmora
