#pragma once

// The listed options of one levels source and the exposures computed from
// them. Open interest is fixed per trading day and strike (it changes
// overnight, as the clearing house reports it), centred where the underlying
// stood at the day's start, heavier on puts below and calls above, on round
// strikes and on the monthly expiration. Exposures are Black–Scholes greeks
// under a skewed volatility smile times that open interest:
//   GEX = gamma × OI × 100 × spot² × 1 %  (money per one-percent move)
//   DEX = delta × OI × 100 × spot          (puts negative)
// The walls are the strikes of the largest call GEX above the spot and put
// GEX below it; the gamma flip is the spot at which net GEX (calls less puts)
// changes sign, found by re-pricing the chain across nearby spots.

#include "devstack/MarketCatalog.h"

#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace velmora {

class OptionsFlow;

class OptionsChain {
public:
    struct Expiration {
        CivilDate date;
        std::int64_t expirySec = 0;  // 16:00 New York on that date
        bool monthly = false;
    };

    struct Row {
        double strike = 0;
        double callGex = 0, putGex = 0;
        double callDex = 0, putDex = 0;
        double callHf = 0, putHf = 0;
        double callOI = 0, putOI = 0;
    };

    struct Figures {
        std::vector<Row> rows;  // ascending strikes
        double callWall = 0;
        double putWall = 0;
        std::optional<double> gammaFlip;
        double totalCallOI = 0, totalPutOI = 0;
        double totalCallGex = 0, totalPutGex = 0;
        double hfTotal = 0;
    };

    struct Levels {
        double spot = 0;  // in the source's own units
        Figures all;      // every expiration together
        std::vector<std::pair<Expiration, Figures>> byExpiration;
    };

    OptionsChain(const MarketCatalog::Source& source, std::uint64_t seed);

    const MarketCatalog::Source& source() const { return source_; }

    // The expirations listed at that instant, nearest first.
    std::vector<Expiration> expirations(std::int64_t epochSec) const;

    // Strikes served around a spot, ascending.
    std::vector<double> strikes(double spot) const;

    // center: the underlying's source-unit price at the start of the trading
    // day, around which the day's open interest sits.
    Levels levels(double spot, double center, std::int64_t epochSec, const OptionsFlow* flow,
                  bool withFlip, bool withExpirations) const;

    // Net GEX per strike only, every expiration together: what the per-minute
    // bubbles rank.
    std::vector<std::pair<double, double>> netGexByStrike(double spot, double center,
                                                          std::int64_t epochSec) const;

    double openInterest(const Expiration& e, double strike, bool call, double center,
                        std::int64_t epochSec) const;

    static double normCdf(double x);
    static double normPdf(double x);

private:
    double impliedVol(double spot, double strike, double years) const;
    double netGexAt(double spot, const std::vector<double>& strikes,
                    const std::vector<Expiration>& exps,
                    const std::vector<std::vector<double>>& callOi,
                    const std::vector<std::vector<double>>& putOi, std::int64_t epochSec,
                    int onlyExpiration) const;
    std::optional<double> gammaFlip(double spot, const std::vector<double>& strikes,
                                    const std::vector<Expiration>& exps,
                                    const std::vector<std::vector<double>>& callOi,
                                    const std::vector<std::vector<double>>& putOi,
                                    std::int64_t epochSec, int onlyExpiration) const;

    MarketCatalog::Source source_;
    std::uint64_t seed_;
};

}  // namespace velmora
