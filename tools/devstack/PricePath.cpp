#include "devstack/PricePath.h"

#include "feed/SessionTime.h"

#include <algorithm>
#include <cmath>

namespace velmora {

namespace {

// Seconds of an ordinary trading year: 252 regular sessions of 6.5 hours.
// Annual volatilities are read against this clock, so the activity pattern
// decides how much of a year's variance a given hour carries.
constexpr double kTradingYearSec = 252.0 * 23400.0;
constexpr double kMaxActivity = 2.8;
// Prices wander but are pulled back toward where they began, with a
// half-life of about three weeks of trading, so a long run stays near the
// catalogue's levels.
constexpr double kReversionPerYear = 12.0;

// The hour between a weekday's 17:00 New York close and the 18:00 reopen.
bool dailyHalt(std::int64_t epochSec) {
    const int w = SessionTime::weekday(epochSec);
    const std::int64_t s = SessionTime::floorMod(epochSec + SessionTime::offset(epochSec), 86400);
    return w >= 1 && w <= 4 && s >= 17 * 3600 && s < 18 * 3600;
}

std::int64_t minuteOf(std::int64_t epochSec) {
    return SessionTime::floorDiv(epochSec, 60) * 60;
}

}  // namespace

MarketFactor::MarketFactor(std::uint64_t seed, std::int64_t originSec)
    : rng_(SimRandom::streamSeed(seed, QStringLiteral("market-factor"))),
      origin_(SessionTime::floorDiv(originSec, kStepSec) * kStepSec) {
    values_.push_back(0.0);
}

void MarketFactor::extendTo(std::int64_t index) {
    while (firstIndex_ + static_cast<std::int64_t>(values_.size()) <= index) {
        const std::int64_t t =
            origin_ + (firstIndex_ + static_cast<std::int64_t>(values_.size()) - 1) * kStepSec;
        double act = MarketCatalog::activity(MarketCatalog::Hours::Futures, t);
        // News still moves the market while the pits are shut over a
        // weekend; the weekday hour's halt is quiet, so the reopen starts
        // about where the close left off, as a market's does.
        if (act <= 0) act = dailyHalt(t) ? 0.001 : 0.05;
        const double years = kStepSec * act / kTradingYearSec;
        values_.push_back(values_.back() * (1 - kReversionPerYear * years) +
                          rng_.normal() * std::sqrt(years));
    }
}

double MarketFactor::at(double epochSec) {
    double x = (epochSec - static_cast<double>(origin_)) / kStepSec;
    x = std::max(x, static_cast<double>(firstIndex_));
    const auto i = static_cast<std::int64_t>(std::floor(x));
    extendTo(i + 1);
    const double f = x - static_cast<double>(i);
    const auto k = static_cast<std::size_t>(i - firstIndex_);
    return values_[k] * (1 - f) + values_[k + 1] * f;
}

void MarketFactor::forgetBefore(std::int64_t epochSec) {
    const std::int64_t index = (epochSec - origin_) / kStepSec - 1;
    while (firstIndex_ < index && values_.size() > 2) {
        values_.pop_front();
        ++firstIndex_;
    }
}

PricePath::PricePath(const MarketCatalog::Instrument& instrument, std::uint64_t seed,
                     MarketFactor& factor, std::int64_t historyFromSec, std::int64_t liveFromSec)
    : inst_(instrument),
      seed_(SimRandom::streamSeed(seed, instrument.key)),
      factor_(factor),
      rng_(seed_),
      logBase_(std::log(instrument.basePrice)),
      sysVol_(instrument.beta * instrument.annualVol),
      idioVol_(std::sqrt(std::max(0.0, 1 - instrument.beta * instrument.beta)) *
               instrument.annualVol / std::sqrt(kTradingYearSec)),
      idioTime_(static_cast<double>(historyFromSec)),
      maxRate_(instrument.tradesPerSec * kMaxActivity),
      nowMs_(liveFromSec * 1000) {
    bars_.reserve(kMaxBars + 600);
    buildHistory(historyFromSec, liveFromSec);
    nextCandidate_ = static_cast<double>(liveFromSec) + rng_.exponential(maxRate_);
    const double m = mid();
    if (inst_.kind == MarketCatalog::Kind::Index) {
        quote_.bid = quote_.ask = inst_.tick.nearestTicks(m);
    } else {
        quote_.bid = inst_.tick.floorTicks(m);
        quote_.ask = quote_.bid + 1;
    }
    quote_.bidSize = quote_.askSize = inst_.lotSize * 5;
    quote_.tsMs = nowMs_;
    if (!bars_.empty()) {
        lastTrade_ = {(bars_.back().time + 59) * 1000, bars_.back().c, inst_.lotSize, true};
    }
}

double PricePath::dayVol(std::int64_t epochSec) {
    // Some days are busier than others.
    const std::int64_t day = SessionTime::floorDiv(epochSec + SessionTime::offset(epochSec), 86400);
    if (day != volDay_) {
        volDay_ = day;
        volOfDay_ = std::exp(
            0.25 * SimRandom::hashNormal(seed_, 0xD4A7ULL, static_cast<std::uint64_t>(day)));
    }
    return volOfDay_;
}

double PricePath::logMid(double epochSec) {
    return logBase_ + sysVol_ * factor_.at(epochSec) + idio_;
}

double PricePath::mid() const {
    return std::exp(logBase_ + sysVol_ * factor_.at(static_cast<double>(nowMs_) / 1000.0) + idio_);
}

void PricePath::shiftLevel(double factor) {
    if (!(factor > 0) || !std::isfinite(factor)) return;
    logBase_ += std::log(factor);
}

void PricePath::diffuse(double fromSec, double toSec) {
    const double dt = toSec - fromSec;
    if (dt <= 0) return;
    const auto t = static_cast<std::int64_t>(toSec);
    // A closed market still drifts a little on its own news, so a stock opens
    // with a gap of its own besides the market's.
    // The weekday futures halt is an hour of quiet (see MarketFactor).
    const bool halt = inst_.hours == MarketCatalog::Hours::Futures && dailyHalt(t);
    const double act = std::max(MarketCatalog::activity(inst_.hours, t), halt ? 0.001 : 0.03);
    idio_ -= idio_ * std::min(1.0, kReversionPerYear * dt * act / kTradingYearSec);
    idio_ += idioVol_ * dayVol(t) * std::sqrt(dt * act) * rng_.normal();
}

void PricePath::buildHistory(std::int64_t fromSec, std::int64_t toSec) {
    constexpr int kSub = 12;
    const bool isIndex = inst_.kind == MarketCatalog::Kind::Index;
    for (std::int64_t m = minuteOf(fromSec); m < toSec; m += 60) {
        if (!MarketCatalog::isOpen(inst_.hours, m)) {
            // Nothing prints while closed: one step covers the minute.
            diffuse(idioTime_, static_cast<double>(m + 60));
            idioTime_ = static_cast<double>(m + 60);
            continue;
        }
        std::int64_t first = 0, hi = 0, lo = 0, last = 0;
        for (int k = 1; k <= kSub; ++k) {
            const double t = static_cast<double>(m + k * 5);
            diffuse(idioTime_, t);
            idioTime_ = t;
            const double mid = std::exp(logMid(t));
            const std::int64_t p =
                isIndex ? inst_.tick.nearestTicks(mid)
                        : inst_.tick.floorTicks(mid) + (rng_.uniform() < 0.5 ? 0 : 1);
            if (k == 1) first = hi = lo = p;
            hi = std::max(hi, p);
            lo = std::min(lo, p);
            last = p;
        }
        Bar bar;
        bar.time = m;
        bar.o = (!bars_.empty() && bars_.back().time == m - 60) ? bars_.back().c : first;
        bar.h = std::max(bar.o, hi);
        bar.l = std::min(bar.o, lo);
        bar.c = last;
        if (!isIndex) {
            const double act = MarketCatalog::activity(inst_.hours, m);
            bar.volume =
                static_cast<double>(rng_.poisson(inst_.tradesPerSec * act * 60) * inst_.lotSize) *
                1.8;
            bar.volume = std::round(bar.volume);
        }
        bars_.push_back(bar);
        if (bars_.size() > kMaxBars + 500) bars_.erase(bars_.begin(), bars_.begin() + 500);
    }
    idioTime_ = static_cast<double>(toSec);
}

void PricePath::fillFlatBars(std::int64_t uptoMinuteSec) {
    // Minutes that run on from the last bar without a trade get a flat bar at
    // its close; after a closed spell the next bar waits for its first trade.
    if (bars_.empty()) return;
    for (std::int64_t m = bars_.back().time + 60; m <= uptoMinuteSec; m += 60) {
        if (!MarketCatalog::isOpen(inst_.hours, m)) break;
        const std::int64_t c = bars_.back().c;
        bars_.push_back({m, c, c, c, c, 0});
    }
    if (bars_.size() > kMaxBars + 500) bars_.erase(bars_.begin(), bars_.begin() + 500);
}

void PricePath::applyTrade(const Trade& t) {
    const std::int64_t m = minuteOf(t.tsMs / 1000);
    fillFlatBars(m);
    if (!bars_.empty() && bars_.back().time == m) {
        Bar& b = bars_.back();
        b.h = std::max(b.h, t.price);
        b.l = std::min(b.l, t.price);
        b.c = t.price;
        b.volume += t.size;
    } else {
        bars_.push_back({m, t.price, t.price, t.price, t.price, static_cast<double>(t.size)});
    }
    lastTrade_ = t;
}

void PricePath::advanceTo(std::int64_t epochMs, std::vector<Trade>* out) {
    if (epochMs <= nowMs_) return;
    const double target = static_cast<double>(epochMs) / 1000.0;
    const bool isIndex = inst_.kind == MarketCatalog::Kind::Index;
    while (nextCandidate_ <= target) {
        const double t = nextCandidate_;
        diffuse(idioTime_, t);
        idioTime_ = t;
        const auto sec = static_cast<std::int64_t>(std::floor(t));
        const double act = MarketCatalog::activity(inst_.hours, sec);
        // Thinning: candidates come at the busiest rate, and each becomes a
        // trade with the odds of the moment's activity.
        if (act > 0 && rng_.uniform() * kMaxActivity < act) {
            const double m = std::exp(logMid(t));
            Trade trade;
            trade.tsMs = static_cast<std::int64_t>(std::floor(t * 1000.0));
            if (isIndex) {
                trade.price = inst_.tick.nearestTicks(m);
                trade.size = 0;
                quote_ = {trade.tsMs, trade.price, trade.price, 0, 0};
            } else {
                const std::int64_t bid = inst_.tick.floorTicks(m);
                const std::int64_t spread = (act < 0.5 && rng_.uniform() < 0.3) ? 2 : 1;
                const double within = m / inst_.tick.size() - static_cast<double>(bid);
                trade.buy = rng_.uniform() < within;
                trade.price = trade.buy ? bid + spread : bid;
                int lots = 1;
                while (lots < 40 && rng_.uniform() < 0.45) ++lots;
                trade.size = lots * inst_.lotSize;
                quote_.tsMs = trade.tsMs;
                quote_.bid = bid;
                quote_.ask = bid + spread;
                quote_.bidSize = inst_.lotSize * (1 + static_cast<int>(rng_.uniform() * 30));
                quote_.askSize = inst_.lotSize * (1 + static_cast<int>(rng_.uniform() * 30));
            }
            applyTrade(trade);
            if (out) out->push_back(trade);
        }
        nextCandidate_ = t + rng_.exponential(maxRate_);
    }
    fillFlatBars(minuteOf(epochMs / 1000));
    nowMs_ = epochMs;
}

const PricePath::Bar* PricePath::barAtOrBefore(std::int64_t minuteSec) const {
    auto it = std::upper_bound(bars_.begin(), bars_.end(), minuteSec,
                               [](std::int64_t v, const Bar& b) { return v < b.time; });
    if (it == bars_.begin()) return nullptr;
    return &*(it - 1);
}

const PricePath::Bar* PricePath::barAt(std::int64_t minuteSec) const {
    const Bar* b = barAtOrBefore(minuteSec);
    return (b && b->time == minuteSec) ? b : nullptr;
}

const PricePath::Bar* PricePath::firstBarAtOrAfter(std::int64_t epochSec) const {
    auto it = std::lower_bound(bars_.begin(), bars_.end(), epochSec,
                               [](const Bar& b, std::int64_t v) { return b.time < v; });
    return it == bars_.end() ? nullptr : &*it;
}

}  // namespace velmora
