// Live bars: trades move the newest one-minute bar, the bar roll opens flat
// bars while the market is quiet, and the display candles follow.

#include "state/AppModel.h"

#include "state/BarRoll.h"
#include "state/OverlaySeries.h"

#include <cmath>

namespace velmora {

namespace {

// A stamp further ahead than this would hold the live bar in the future.
constexpr double kFutureSlackMs = 60'000;
constexpr double kMaxTimeMs = 1099511627776.0 * 1000;  // 2^40 s
// A price this far from the last close is a broken print, not a market move.
constexpr double kAbsurdFactor = 1000;

}  // namespace

bool AppModel::usableTrade(double price, double tsMs) const {
    if (!std::isfinite(price) || price <= 0) return false;
    if (!std::isfinite(tsMs) || std::fabs(tsMs) > kMaxTimeMs) return false;
    if (tsMs > double(nowMs()) + kFutureSlackMs) return false;
    if (!candles_.empty()) {
        const double last = candles_.back().close;
        if (last > 0 && (price > last * kAbsurdFactor || price < last / kAbsurdFactor)) return false;
    }
    return true;
}

void AppModel::dropUnusableCandles(std::vector<Candle>& candles) const {
    const double limitSec = (double(nowMs()) + kFutureSlackMs) / 1000;
    std::erase_if(candles, [limitSec](const Candle& c) {
        return double(c.time) > limitSec || !std::isfinite(c.close) || c.close <= 0;
    });
}

void AppModel::applyTrade(double price, double tsMs) {
    if (candles_.empty()) return;
    const auto minute = std::int64_t(std::floor(tsMs / 60000)) * 60;
    Candle& last = candles_.back();
    if (minute == last.time) {
        last.high = std::max(last.high, price);
        last.low = std::min(last.low, price);
        last.close = price;
    } else if (minute > last.time) {
        candles_.push_back(Candle{minute, price, price, price, price, 0});
        if (candles_.size() > BarRoll::kMaxCandles) {
            candles_.erase(candles_.begin(),
                           candles_.begin() + std::ptrdiff_t(candles_.size() - BarRoll::kMaxCandles));
        }
    } else {
        return;
    }
    scheduleDisplayRebuild();
}

void AppModel::applySecondaryTrade(double price, double tsMs) {
    if (secondaryCandles_.empty()) return;
    const auto minute = std::int64_t(std::floor(tsMs / 60000)) * 60;
    Candle& last = secondaryCandles_.back();
    if (minute == last.time) {
        last.high = std::max(last.high, price);
        last.low = std::min(last.low, price);
        last.close = price;
    } else if (minute > last.time) {
        secondaryCandles_.push_back(Candle{minute, price, price, price, price, 0});
    } else {
        return;
    }
    scheduleOverlays();
}

void AppModel::rollForwardBarIfNeeded() {
    if (!connected_ || candles_.empty()) return;
    const bool isStock = chartChannel_.startsWith(QStringLiteral("stocks:"));
    if (BarRoll::rollForward(candles_, nowMs() / 1000, isStock)) rebuildDisplay();
}

void AppModel::scheduleDisplayRebuild() {
    if (displayRebuildScheduled_) return;
    displayRebuildScheduled_ = true;
    later(8, [this] {
        displayRebuildScheduled_ = false;
        rebuildDisplay();
    });
}

void AppModel::rebuildDisplay() {
    OverlaySeries::aggregate(candles_, timeframe_, displayCandles_);
    if (!displayCandles_.empty()) {
        const double close = displayCandles_.back().close;
        if (std::isfinite(lastSeenClose_)) priceRising_ = close >= lastSeenClose_;
        lastSeenClose_ = close;
    }
    Q_EMIT candlesChanged();
    scheduleOverlays();
}

}  // namespace velmora
