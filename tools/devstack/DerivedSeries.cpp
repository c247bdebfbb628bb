#include "devstack/DerivedSeries.h"

#include "feed/SessionTime.h"

#include <algorithm>
#include <cmath>

namespace velmora {

std::vector<DerivedSeries::BubblePick> DerivedSeries::bubbles(const OptionsChain& chain,
                                                              double spot, double center,
                                                              std::int64_t minuteSec) {
    auto net = chain.netGexByStrike(spot, center, minuteSec + 60);
    std::vector<BubblePick> out;
    if (net.empty()) return out;
    double mean = 0;
    for (const auto& [k, v] : net) mean += std::abs(v);
    mean /= static_cast<double>(net.size());
    if (!(mean > 0)) return out;
    const std::size_t n = std::min<std::size_t>(3, net.size());
    std::partial_sort(
        net.begin(), net.begin() + static_cast<std::ptrdiff_t>(n), net.end(),
        [](const auto& a, const auto& b) { return std::abs(a.second) > std::abs(b.second); });
    for (std::size_t i = 0; i < n; ++i)
        out.push_back({net[i].first, std::round(std::abs(net[i].second) / mean * 100) / 100,
                       net[i].second > 0});
    return out;
}

namespace {

// How far an instrument's last price stands from its own recent average,
// squashed into -100..100. The average runs over the path's bars, so it
// goes on across the daily close and the weekend as the price does: the
// reopen moves the value by no more than the reopen moves the price. A
// market closed at the minute keeps the value of its last bar.
std::optional<double> trendMove(const PricePath& path, std::int64_t minuteSec, double scale) {
    const PricePath::Bar* bar = path.barAtOrBefore(minuteSec);
    if (!bar || !(scale > 0)) return std::nullopt;
    const auto& bars = path.bars();
    const auto last = static_cast<std::size_t>(bar - bars.data());
    const std::size_t count = std::min(last + 1, DerivedSeries::kTrendWindowBars);
    // Weights halve every kTrendHalfLifeBars bars back; the window's cut
    // leaves out less than a hundredth of them.
    const double keep = std::exp2(-1.0 / DerivedSeries::kTrendHalfLifeBars);
    double weight = 1, weighted = 0, total = 0;
    for (std::size_t k = 0; k < count; ++k) {
        weighted += weight * path.price(bars[last - k].c);
        total += weight;
        weight *= keep;
    }
    const double c = path.price(bar->c);
    const double mean = weighted / total;
    if (!(c > 0) || !(mean > 0)) return std::nullopt;
    return std::round(1000 * std::tanh(std::log(c / mean) / scale)) / 10;
}

}  // namespace

std::optional<DerivedSeries::OscValues> DerivedSeries::osc(
    std::int64_t minuteSec, const MarketCatalog::Source& source, const PricePath& primary,
    const PricePath& nq, const PricePath& es, const PricePath& vix, const OptionsFlow* flow) {
    if (!primary.barAt(minuteSec)) return std::nullopt;
    const bool nasdaqOrSp =
        source.underlying == QLatin1String("NQ") || source.underlying == QLatin1String("ES");
    const PricePath& own = nasdaqOrSp ? nq : primary;
    const auto first = trendMove(own, minuteSec, trendScale(own.instrument()));
    const auto second = trendMove(es, minuteSec, trendScale(es.instrument()));
    if (!first || !second) return std::nullopt;
    OscValues v;
    v.minute = minuteSec;
    v.nq = *first;
    v.es = *second;
    // The VIX has hours of its own: while it is closed it has no value (a
    // gap in its line, not its last one held flat for hours). Its first
    // point after the gap is measured, like every other, against its own
    // recent bars, so the line resumes where its open stands against them.
    if (vix.barAt(minuteSec)) v.vix = trendMove(vix, minuteSec, trendScale(vix.instrument()));
    if (flow) {
        if (const OptionsFlow::Minute* m = flow->minute(minuteSec)) {
            const double norm = std::sqrt(source.printsPerMinute * 390.0) * source.flowPremium;
            v.call = std::round(1000 * std::tanh(m->calls / norm)) / 10;
            v.put = std::round(1000 * std::tanh(m->puts / norm)) / 10;
            v.net = std::round(1000 * std::tanh(m->c / norm)) / 10;
        }
    }
    return v;
}

std::vector<DerivedSeries::SrSession> DerivedSeries::srSessions(const PricePath& path,
                                                                std::int64_t nowSec,
                                                                std::int64_t fromSec) {
    std::vector<SrSession> out;
    const auto& bars = path.bars();
    const int hhmm = sessionHHMM(path.instrument());
    const TickSize tick = path.instrument().tick;
    double prevHigh = 0, prevLow = 0;
    std::size_t i = 0;
    if (const PricePath::Bar* first = path.firstBarAtOrAfter(fromSec))
        i = static_cast<std::size_t>(first - bars.data());
    else
        i = bars.size();
    while (i < bars.size() && bars[i].time <= nowSec) {
        const std::int64_t open = SessionTime::sessionOpenSec(bars[i].time, hhmm);
        std::size_t end = i;
        std::int64_t high = bars[i].h, low = bars[i].l;
        while (end < bars.size() && bars[end].time <= nowSec &&
               SessionTime::sessionOpenSec(bars[end].time, hhmm) == open) {
            high = std::max(high, bars[end].h);
            low = std::min(low, bars[end].l);
            ++end;
        }
        SrSession s;
        s.openTs = open;
        s.openPrice = path.price(bars[i].o);
        // A session seen from its first bar learns its range from the one
        // before; the first session of the history guesses one.
        double range = prevHigh > prevLow ? prevHigh - prevLow : 0.012 * s.openPrice;
        range = std::max(range, 0.004 * s.openPrice);
        static const double kFractions[] = {0.3, 0.6, 1.0};
        for (int k = 0; k < 3; ++k) {
            const double up = tick.price(tick.nearestTicks(s.openPrice + kFractions[k] * range));
            const double dn = tick.price(tick.nearestTicks(s.openPrice - kFractions[k] * range));
            s.up.push_back({k + 1, QStringLiteral("R%1").arg(k + 1), up, 0});
            s.dn.push_back({k + 1, QStringLiteral("S%1").arg(k + 1), dn, 0});
        }
        const std::int64_t r2 = tick.nearestTicks(s.up[1].price);
        const std::int64_t s2 = tick.nearestTicks(s.dn[1].price);
        bool upDone = false, dnDone = false;
        for (std::size_t j = i; j < end; ++j) {
            if (!upDone && bars[j].h >= r2) {
                upDone = true;
                s.up.push_back({4, QString(),
                                tick.price(tick.nearestTicks(s.openPrice + 1.4 * range)),
                                bars[j].time});
            }
            if (!dnDone && bars[j].l <= s2) {
                dnDone = true;
                s.dn.push_back({4, QString(),
                                tick.price(tick.nearestTicks(s.openPrice - 1.4 * range)),
                                bars[j].time});
            }
        }
        out.push_back(std::move(s));
        prevHigh = path.price(high);
        prevLow = path.price(low);
        i = end;
    }
    return out;
}

}  // namespace velmora
