/*
 * Rebuilds one set of P&L figures per engine from its positions. Engine signals and the shared
 * second tick all lead to the same read, which refills the figures and their flags, then announces
 * them. Of the per-root data, only the last live figures outlast a read, so that a closed market
 * can still show them.
 */
#include "shell/SimReadings.h"

#include "shell/SimSecondTicker.h"
#include "sim/SimEngine.h"

#include <algorithm>

namespace velmora {

SimReadings& SimReadings::of(SimEngine& engine) {
    if (auto* found = engine.findChild<SimReadings*>(QString(), Qt::FindDirectChildrenOnly))
        return *found;
    // The constructor makes the engine the parent, which is how the search above finds this object
    // next time.
    return *new SimReadings(engine);
}

SimReadings::SimReadings(SimEngine& engine) : QObject(&engine), engine_(&engine) {
    for (auto signal :
         {&SimEngine::balanceChanged, &SimEngine::startBalanceChanged, &SimEngine::positionsChanged,
          &SimEngine::ordersChanged, &SimEngine::fillsChanged, &SimEngine::tradesChanged,
          &SimEngine::booksChanged})
        connect(&engine, signal, this, &SimReadings::read);
    connect(&SimSecondTicker::shared(), &SimSecondTicker::second, this, &SimReadings::read);
    read();
}

QStringList SimReadings::notLive() const {
    QStringList out(notLive_.cbegin(), notLive_.cend());
    std::sort(out.begin(), out.end());
    return out;
}

void SimReadings::read() {
    if (!engine_) return;
    open_.clear();
    notLive_.clear();
    atClose_.clear();
    const bool marketOpen = engine_->marketOpen();
    for (auto it = engine_->positions().cbegin(); it != engine_->positions().cend(); ++it) {
        const QString& sym = it.key();
        if (it->qty == 0) {
            // A flat root forgets its kept figure, so a later position with equal quantity and
            // average cannot inherit it.
            lastLive_.remove(sym);
            continue;
        }
        // Another program trades this account: the file says what it
        // holds, not what it is worth now.
        if (engine_->heldElsewhere()) {
            open_.insert(sym, 0);
            notLive_.insert(sym);
            continue;
        }
        const double now = engine_->unrealized(sym);
        open_.insert(sym, now);
        if (marketOpen) {
            if (engine_->pricesLive(sym))
                lastLive_.insert(sym, Kept{now, it->qty, it->avg});
            else
                notLive_.insert(sym);
            continue;
        }
        // Closed: the figure of the last live price of this very position,
        // else the one at the stored last trade (the close the chart knows).
        const auto kept = lastLive_.constFind(sym);
        // Kept 2 at 5000 with 150: if the quantity becomes 3 while closed, the 150 no longer fits
        // and the figure computed above stays.
        if (kept != lastLive_.cend() && kept->qty == it->qty && kept->avg == it->avg) {
            open_.insert(sym, kept->value);
            atClose_.insert(sym);
        } else if (engine_->lastPrice(sym)) {
            atClose_.insert(sym);
        } else {
            notLive_.insert(sym);
        }
    }
    ++readings_;
    // Comes last, so views that repaint on it find every root already updated.
    Q_EMIT changed();
}

}  // namespace velmora
