// HF-pressure samples: once a second, the chain's call and put flow and the
// flow of the strikes around the money.

#include "state/AppModel.h"

#include "chart/Perf.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cmath>

namespace velmora {

namespace {

// Strikes on each side of the one nearest the money.
constexpr std::ptrdiff_t kBandSide = 2;

}  // namespace

std::optional<HfpSample> AppModel::makeHfpSample(std::span<const StrikeRow> strikes,
                                                 std::optional<double> spot, double t) {
    // No strikes means no sample; a missing or unusable spot still gives one with the chain
    // totals, its band and atm left unfilled.
    if (strikes.empty()) return std::nullopt;
    HfpSample sample;
    sample.t = t;
    for (const StrikeRow& row : strikes) {
        sample.call += row.callHf;
        sample.put += row.putHf;
    }
    if (!spot || !std::isfinite(*spot) || !(*spot > 0)) return sample;

    std::ptrdiff_t nearest = 0;
    double best = std::fabs(strikes.front().strike - *spot);
    for (std::ptrdiff_t i = 1; i < std::ptrdiff_t(strikes.size()); ++i) {
        const double distance = std::fabs(strikes[std::size_t(i)].strike - *spot);
        // Strict, so a tie keeps the row listed first: strikes 100 and 105 around a spot of 102.5
        // choose 100.
        if (distance < best) {
            best = distance;
            nearest = i;
        }
    }
    // Neighbours are taken by position, so the rows must be in strike order. Row 5 of 10 gives
    // rows 3 to 7; row 0 gives only 0 to 2.
    const std::ptrdiff_t first = std::max<std::ptrdiff_t>(0, nearest - kBandSide);
    const std::ptrdiff_t last =
        std::min<std::ptrdiff_t>(std::ptrdiff_t(strikes.size()) - 1, nearest + kBandSide);
    for (std::ptrdiff_t i = first; i <= last; ++i) {
        const StrikeRow& row = strikes[std::size_t(i)];
        sample.band.push_back(row.strike);
        sample.atm[row.strike] = {row.callHf, row.putHf};
    }
    std::sort(sample.band.begin(), sample.band.end(), std::greater<>());
    return sample;
}

std::optional<double> AppModel::hfpSpot() const {
    if (const std::optional<double> spot = dbl(fieldOf(derivedFields_, "spot"))) return spot;
    if (candles_.empty()) return std::nullopt;
    // Brings the chart's price to the strikes' scale: a close of 20000 at ratio 40 gives 500. The
    // floor prevents a division by zero.
    return candles_.back().close / std::max(etfRatio_, 1e-9);
}

void AppModel::hfpSample() {
    QElapsedTimer cost;
    cost.start();
    // An empty chain appends nothing, so the history has a gap there rather than a zero.
    if (std::optional<HfpSample> sample =
            makeHfpSample(strikes_, hfpSpot(), double(nowMs()) / 1000)) {
        hfp_->append(std::move(*sample), hfpRetention);
    }
    // Recorded in milliseconds, also when no sample was made.
    Perf::shared().time(QStringLiteral("hfpSample"), double(cost.nsecsElapsed()) / 1e6);
}

}  // namespace velmora
