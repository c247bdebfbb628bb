#pragma once

// The high-frequency options flow of one levels source: prints arrive during
// the regular options session in ten-second slices, mostly near the money and
// in the nearest expirations, each a premium signed by what it says about the
// market (calls bought and puts sold count positive). The odds of a bullish
// print lean with the underlying's last minute, so flow and price move
// together without either being a copy of the other.
//
// From the prints come the per-strike call and put flow of the session (the
// levels' callHf/putHf, by expiration), each minute's net flow by strike (the
// HF triangles) and the session's running net flow as a one-minute candle
// (the HF history). The running total starts again at each session.

#include "devstack/MarketCatalog.h"
#include "devstack/OptionsChain.h"
#include "devstack/SimRandom.h"

#include <cstdint>
#include <deque>
#include <map>
#include <utility>
#include <vector>

namespace velmora {

class PricePath;

class OptionsFlow {
public:
    static constexpr std::int64_t kSliceSec = 10;
    static constexpr std::size_t kMaxMinutes = 5000;

    struct Minute {
        std::int64_t time = 0;
        double o = 0, h = 0, l = 0, c = 0;  // the session's running net flow
        double calls = 0, puts = 0;         // the session's call and put flow at the minute's end
        std::vector<std::pair<double, double>> netByStrike;  // in order of first print
    };

    OptionsFlow(const OptionsChain& chain, std::uint64_t seed, std::int64_t startSec);

    // Processes every slice that has ended by the instant.
    void advanceTo(std::int64_t epochSec, const PricePath& underlying);

    // The session's (call, put) flow at a strike of one expiration.
    std::pair<double, double> sessionFlow(std::int64_t expirySec, double strike) const;
    double sessionNet() const { return cumulative_; }
    const std::deque<Minute>& minutes() const { return minutes_; }
    const Minute* minute(std::int64_t minuteSec) const;

private:
    void slice(std::int64_t startSec, const PricePath& underlying);

    const OptionsChain& chain_;
    SimRandom rng_;
    std::int64_t nextSlice_;
    std::int64_t sessionDay_ = 0;
    std::int64_t expDay_ = -1;
    std::vector<OptionsChain::Expiration> exps_;
    double cumulative_ = 0;
    double calls_ = 0;
    double puts_ = 0;
    std::map<std::pair<std::int64_t, std::int64_t>, std::pair<double, double>> session_;
    std::deque<Minute> minutes_;
};

}  // namespace velmora
