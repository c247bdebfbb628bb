/*
 * Turns the underlying's last finished minute into random option prints and adds each signed
 * premium to the session's strike map, its running totals and a one-minute candle. advanceTo moves
 * the slice clock and passes open slices to slice(), which does the drawing and the bookkeeping;
 * sessionFlow and minute look up what it left. The price path should be advanced first, since a
 * lagging one makes the bias read an older bar. The draws share one random stream, so adding or
 * reordering one changes the prints after it.
 */
#include "devstack/OptionsFlow.h"

#include "devstack/PricePath.h"
#include "feed/SessionTime.h"

#include <algorithm>
#include <cmath>

namespace velmora {

namespace {

// Rounds to hundredths so that strikes differing by floating-point noise meet in one map cell:
// 452.5 becomes 45250.
std::int64_t strikeKey(double strike) {
    return std::llround(strike * 100.0);
}

}  // namespace

OptionsFlow::OptionsFlow(const OptionsChain& chain, std::uint64_t seed, std::int64_t startSec)
    : chain_(chain),
      rng_(SimRandom::streamSeed(seed, QStringLiteral("flow:") + chain.source().name)),
      nextSlice_(SessionTime::floorDiv(startSec, kSliceSec) * kSliceSec) {}

void OptionsFlow::advanceTo(std::int64_t epochSec, const PricePath& underlying) {
    // A slice starting at 1000 waits for 1010, and a long jump works through the missed slices in
    // order.
    while (nextSlice_ + kSliceSec <= epochSec) {
        if (MarketCatalog::optionsOpen(nextSlice_)) slice(nextSlice_, underlying);
        nextSlice_ += kSliceSec;
    }
}

void OptionsFlow::slice(std::int64_t t, const PricePath& underlying) {
    const MarketCatalog::Source& src = chain_.source();
    const std::int64_t minuteSec = SessionTime::floorDiv(t, 60) * 60;
    const std::int64_t day = CivilDate::newYork(t).days();
    if (day != sessionDay_) {
        // The reset waits for the first open slice of a new New York date, so the old totals stay
        // readable overnight; minutes_ runs on across days.
        sessionDay_ = day;
        cumulative_ = calls_ = puts_ = 0;
        session_.clear();
    }
    if (day != expDay_) {
        expDay_ = day;
        exps_ = chain_.expirations(t);
    }
    // Only the last finished minute is known for certain whenever this slice
    // is processed, so the flow reads that and nothing later.
    const PricePath::Bar* bar = underlying.barAtOrBefore(minuteSec - 60);
    if (!bar || exps_.empty()) return;
    const double close = underlying.price(bar->c);
    const double open = underlying.price(bar->o);
    const double spot = close / src.ratio;
    const double minuteVol = underlying.instrument().annualVol / std::sqrt(252.0 * 390.0);
    // A rise of one typical minute's move gives 0.25 * tanh(1), about 0.19. The bias stays within
    // 0.25 either way, which holds the bullish odds below between 0.35 and 0.65.
    const double bias = 0.25 * std::tanh((close - open) / open / minuteVol);

    if (minutes_.empty() || minutes_.back().time != minuteSec) {
        Minute m;
        m.time = minuteSec;
        m.o = m.h = m.l = m.c = cumulative_;
        minutes_.push_back(std::move(m));
        if (minutes_.size() > kMaxMinutes) minutes_.pop_front();
    }
    Minute& m = minutes_.back();

    const double activity = MarketCatalog::activity(MarketCatalog::Hours::Stocks, t);
    const int prints = rng_.poisson(src.printsPerMinute / 6.0 * activity);
    for (int i = 0; i < prints; ++i) {
        const double u = rng_.uniform();
        std::size_t e = u < 0.5   ? 0
                        : u < 0.7 ? 1
                        : u < 0.8 ? 2
                                  : 3 + static_cast<std::size_t>(rng_.uniform() * 6);
        // With two expirations, the half of the prints not drawn for the first all land on the
        // second.
        e = std::min(e, exps_.size() - 1);
        const double spread = 0.01 * (1 + 0.4 * static_cast<double>(e));
        const double strike =
            std::round(spot * std::exp(spread * rng_.normal()) / src.strikeStep) * src.strikeStep;
        // Calls trade a little more in a rising minute; whichever it is, the
        // print is bullish (a call bought, a put sold) with odds that lean
        // with the minute. Drawn apart, call and buy would make a bullish
        // print likelier in either direction, and the flow would climb
        // every day whatever the market did.
        const bool call = rng_.uniform() < 0.5 + 0.2 * bias;
        const bool bullish = rng_.uniform() < 0.5 + 0.6 * bias;
        const bool buy = call == bullish;
        // The -0.4 nearly cancels the lognormal's 0.9 * 0.9 / 2 = 0.405, which keeps the mean
        // premium close to flowPremium.
        const double premium = src.flowPremium * std::exp(0.9 * rng_.normal() - 0.4);
        const double value = (call ? 1 : -1) * (buy ? 1 : -1) * premium;
        auto& cell = session_[{exps_[e].expirySec, strikeKey(strike)}];
        (call ? cell.first : cell.second) += value;
        (call ? calls_ : puts_) += value;
        cumulative_ += value;
        // Exact comparison works because equal strikes come out of the same round-and-multiply
        // step.
        auto it = std::find_if(m.netByStrike.begin(), m.netByStrike.end(),
                               [&](const auto& p) { return p.first == strike; });
        if (it == m.netByStrike.end())
            m.netByStrike.emplace_back(strike, value);
        else
            it->second += value;
        m.h = std::max(m.h, cumulative_);
        m.l = std::min(m.l, cumulative_);
    }
    m.c = cumulative_;
    m.calls = calls_;
    m.puts = puts_;
}

std::pair<double, double> OptionsFlow::sessionFlow(std::int64_t expirySec, double strike) const {
    auto it = session_.find({expirySec, strikeKey(strike)});
    return it == session_.end() ? std::pair<double, double>{0, 0} : it->second;
}

// The binary search relies on minutes_ being in time order. The pointer holds until that minute is
// trimmed from the front.
const OptionsFlow::Minute* OptionsFlow::minute(std::int64_t minuteSec) const {
    auto it = std::lower_bound(minutes_.begin(), minutes_.end(), minuteSec,
                               [](const Minute& m, std::int64_t v) { return m.time < v; });
    return (it != minutes_.end() && it->time == minuteSec) ? &*it : nullptr;
}

}  // namespace velmora
