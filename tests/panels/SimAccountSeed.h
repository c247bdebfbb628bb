/*
 * Derives an account snapshot from loop indices and turns it into a file that an engine can load.
 * `seedSnapshot` fills positions, orders, fills and trades by modulo patterns, so apart from the
 * random ids the same size and `now` give the same account. `writeSeed` then encodes a snapshot
 * and stores it under the engine's file name. Times arrive as Unix seconds and are shifted once to
 * the engine's 2001-based seconds.
 */
#pragma once

// A simulated account of a chosen size, written as the engine's account file
// so that an engine made on that folder starts with it: positions in the
// built-in roots, working orders of every kind, fills a minute apart and
// round trips five minutes apart with a mix of results and exits, all ending
// at `now` (epoch seconds).

#include "sim/SimEngine.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <array>
#include <cstdlib>

namespace velmora::test {

// How many of each kind to make. Tests count on the cycles below, so a size also decides which
// sides, tags and roots appear.
struct SeedSize {
    int positions = 2;
    int orders = 5;
    int fills = 20;
    int trades = 30;
};

inline SimEngine::Snapshot seedSnapshot(const SeedSize& size, double now) {
    using Side = SimEngine::Side;
    using OrderType = SimEngine::OrderType;
    struct Root {
        const char* sym;
        double price;
        double tick;
    };
    // Round prices with each root's tick, so an expected price can be worked out by hand as a
    // number of ticks from the entry.
    static constexpr std::array<Root, 6> roots = {{{"CL", 75.0, 0.01},
                                                   {"ES", 6000.0, 0.25},
                                                   {"GC", 2400.0, 0.1},
                                                   {"NQ", 21000.0, 0.25},
                                                   {"RTY", 2300.0, 0.1},
                                                   {"YM", 44000.0, 1.0}}};
    // Every time in the snapshot derives from this shifted value; mixing in `now` itself would put
    // an entry decades off.
    const double t0 = now - SimEngine::kEpochTo2001;
    SimEngine::Snapshot s;
    s.balance = 51234.5;
    for (int i = 0; i < size.positions; ++i) {
        const Root& r = roots[std::size_t(i) % roots.size()];
        // Even indices are long 2 and odd ones short 1, so the default two positions are long 2 CL
        // and short 1 ES.
        const int qty = i % 2 == 0 ? 2 : -1;
        s.positions.insert(QString::fromLatin1(r.sym), SimEngine::Position{qty, r.price, 0});
        // The open trade mirrors its position in side, size and entry price, and started fifteen
        // minutes before `now`.
        SimEngine::OpenTrade open;
        open.side = qty > 0 ? Side::buy : Side::sell;
        open.maxQty = std::abs(qty);
        open.entryAvg = r.price;
        open.openedAt = t0 - 900;
        open.fees = 2.5 * std::abs(qty);
        s.openTrades.insert(QString::fromLatin1(r.sym), open);
    }
    for (int i = 0; i < size.orders; ++i) {
        // Orders cycle through the roots that hold positions. The `max` keeps the modulo from
        // dividing by zero when there are none, and the orders then all go to CL.
        const Root& r = roots[std::size_t(i) % std::size_t(std::max(1, size.positions))];
        SimEngine::Order o;
        o.id = QUuid::createUuid();
        o.sym = QString::fromLatin1(r.sym);
        o.qty = 1 + i % 3;
        o.createdAt = t0 - 60 * i;
        // Five kinds repeat. With two positions, order 0 is a CL buy limit at 74.60, order 2 a CL
        // take-profit at 76.20 and order 3 an ES stop-limit triggering at 6005 with limit 6006.
        // The distances leave room for small price moves that trigger nothing.
        switch (i % 5) {
        case 0:
            o.side = Side::buy;
            o.type = OrderType::limit;
            o.limitPrice = r.price - 40 * r.tick;
            break;
        case 1:
            o.side = Side::sell;
            o.type = OrderType::stop;
            o.stopPrice = r.price - 80 * r.tick;
            o.tag = SimEngine::kStopLossTag;
            break;
        case 2:
            o.side = Side::sell;
            o.type = OrderType::limit;
            o.limitPrice = r.price + 120 * r.tick;
            o.tag = SimEngine::kTakeProfitTag;
            break;
        case 3:
            o.side = Side::buy;
            o.type = OrderType::stopLimit;
            o.stopPrice = r.price + 20 * r.tick;
            o.limitPrice = r.price + 24 * r.tick;
            break;
        default:
            o.side = Side::sell;
            o.type = OrderType::stop;
            o.stopPrice = r.price - 200 * r.tick;
            break;
        }
        s.orders.append(o);
    }
    // Index 0 is the newest fill, the order in which the engine lists its own. The first three
    // roots take turns.
    for (int i = 0; i < size.fills; ++i) {
        const Root& r = roots[std::size_t(i) % 3];
        SimEngine::Fill f;
        f.id = QUuid::createUuid();
        f.sym = QString::fromLatin1(r.sym);
        f.side = i % 2 == 0 ? Side::buy : Side::sell;
        f.qty = 1 + i % 2;
        f.price = r.price + (i % 7) * r.tick;
        f.commission = 2.5 * f.qty;
        f.ts = t0 - 60.0 * i;
        // Of every six fills, the second is tagged as a stop-loss and the fourth as a take-profit;
        // the rest are untagged.
        f.tag = i % 6 == 1 ? SimEngine::kStopLossTag : i % 6 == 3 ? SimEngine::kTakeProfitTag : QString();
        s.fills.append(f);
    }
    for (int i = 0; i < size.trades; ++i) {
        const Root& r = roots[std::size_t(i) % 3];
        SimEngine::Trade t;
        t.id = QUuid::createUuid();
        t.sym = QString::fromLatin1(r.sym);
        t.side = i % 3 == 2 ? Side::sell : Side::buy;
        t.qty = 1 + i % 2;
        t.entry = r.price;
        // Runs over -4 to 6 and meets each value once in eleven trades, starting -4, 0, 4, -3, 1,
        // so wins, losses and break-even trades mix without random numbers.
        const int ticks = (i * 37) % 11 - 4;
        // `ticks` is the result, not the price move, so a short flips its sign. Trade 2 is a GC
        // short with 4 ticks: it exits at 2399.60 and earns 40.
        t.exit = r.price + (t.side == Side::buy ? ticks : -ticks) * r.tick;
        t.pnl = ticks * 10.0 * t.qty;
        t.fees = 5.0 * t.qty;
        t.closedAt = t0 - 300.0 * i;
        t.openedAt = t.closedAt - 240 - 13 * (i % 9);
        // The tag follows the result: more than 2 ticks of gain reads as a take-profit, more than
        // 2 of loss as a stop-loss, and anything between as a manual exit.
        t.exitTag = ticks > 2 ? SimEngine::kTakeProfitTag : ticks < -2 ? SimEngine::kStopLossTag : QString();
        s.trades.append(t);
    }
    return s;
}

// Writes the account file into `folder`; true when it was written.
inline bool writeSeed(const QString& folder, const SimEngine::Snapshot& snapshot) {
    QDir().mkpath(folder);
    QFile file(folder + QStringLiteral("/") + SimEngine::kFileName);
    bool ok = false;
    const QByteArray json = SimEngine::encodeSnapshot(snapshot, &ok);
    // The checks run in order, so a failed encoding never opens, and thereby never truncates, an
    // existing file. A short write counts as failure too.
    return ok && file.open(QIODevice::WriteOnly) && file.write(json) == json.size();
}

}  // namespace velmora::test
