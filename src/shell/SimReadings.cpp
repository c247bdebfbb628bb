#include "shell/SimReadings.h"

#include "shell/SimSecondTicker.h"
#include "sim/SimEngine.h"

#include <algorithm>

namespace velmora {

SimReadings& SimReadings::of(SimEngine& engine) {
    if (auto* found = engine.findChild<SimReadings*>(QString(), Qt::FindDirectChildrenOnly))
        return *found;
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
    for (auto it = engine_->positions().cbegin(); it != engine_->positions().cend(); ++it) {
        if (it->qty == 0) continue;
        open_.insert(it.key(), engine_->unrealized(it.key()));
        if (!engine_->pricesLive(it.key())) notLive_.insert(it.key());
    }
    ++readings_;
    Q_EMIT changed();
}

}  // namespace velmora
