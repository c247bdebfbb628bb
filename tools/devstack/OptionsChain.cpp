/*
 * Lists the options of one levels source and turns them into exposure figures. Nothing is cached:
 * for a given spot, center and time, the code picks expirations and strikes, gives each cell an
 * open interest from a smooth shape and seeded noise, and multiplies that by Black–Scholes gamma
 * and delta. levels gathers the rows per expiration and in total, then derives walls, totals and
 * the gamma flip; netGexByStrike follows the same path for the net figure alone. The object holds
 * only the source and a seed, both set at construction, so calls need no particular order.
 */
#include "devstack/OptionsChain.h"

#include "devstack/OptionsFlow.h"
#include "devstack/SimRandom.h"
#include "feed/SessionTime.h"

#include <algorithm>
#include <cmath>

namespace velmora {

namespace {

// impliedVol turns years back into days with the same 365, so the two must change together.
constexpr double kYearSec = 365.0 * 86400.0;
constexpr std::int64_t kMinExpirySec = 1800;  // keeps the last half hour's gamma finite

// The first Friday falls on the 1st to the 7th, so the third is the one dated 15 to 21.
bool isThirdFriday(const CivilDate& d) {
    return d.weekday() == 5 && d.d >= 15 && d.d <= 21;
}

// The trading day an instant belongs to: it begins at 18:00 New York the
// evening before, when the futures reopen and the new open interest is out.
std::int64_t tradingDay(std::int64_t epochSec) {
    // Six hours added to 18:00 gives midnight, so 17:59 on Monday is still Monday's trading day
    // and 18:00 is already Tuesday's.
    return CivilDate::newYork(epochSec + 6 * 3600).days();
}

struct Greeks {
    double gamma;
    double callDelta;
};

}  // namespace

double OptionsChain::normPdf(double x) {
    return std::exp(-0.5 * x * x) / std::sqrt(2 * M_PI);
}
// erfc keeps its precision far in the lower tail, where one minus a value near one would lose it.
double OptionsChain::normCdf(double x) {
    return 0.5 * std::erfc(-x / std::sqrt(2.0));
}

// The source's name goes into the seed, so chains built from one market seed draw their noise from
// separately named streams.
OptionsChain::OptionsChain(const MarketCatalog::Source& source, std::uint64_t seed)
    : source_(source), seed_(SimRandom::streamSeed(seed, QStringLiteral("chain:") + source.name)) {}

std::vector<OptionsChain::Expiration> OptionsChain::expirations(std::int64_t epochSec) const {
    CivilDate first = CivilDate::newYork(epochSec);
    // From 16:00 sharp today's options count as expired. On a Friday at 16:00 the search starts on
    // Saturday and the weekday tests carry it on to the next week.
    if (epochSec >= first.at(16, 0)) first = CivilDate::fromDays(first.days() + 1);
    std::vector<CivilDate> dates;
    const int wanted = source_.dailyExpirations ? 10 : 4;
    for (std::int64_t d = first.days(); static_cast<int>(dates.size()) < wanted; ++d) {
        const CivilDate date = CivilDate::fromDays(d);
        const int w = date.weekday();
        if (source_.dailyExpirations ? (w >= 1 && w <= 5) : w == 5) dates.push_back(date);
    }
    // The next two monthly expirations are listed whatever the weeklies reach.
    int monthlies = 0;
    for (std::int64_t d = first.days(); monthlies < 2; ++d) {
        const CivilDate date = CivilDate::fromDays(d);
        if (!isThirdFriday(date)) continue;
        ++monthlies;
        // A monthly date is often among the weeklies already; listing it twice would double its
        // open interest in every total.
        if (std::find(dates.begin(), dates.end(), date) == dates.end()) dates.push_back(date);
    }
    std::sort(dates.begin(), dates.end(),
              [](const CivilDate& a, const CivilDate& b) { return a.days() < b.days(); });
    std::vector<Expiration> out;
    out.reserve(dates.size());
    for (const CivilDate& d : dates) out.push_back({d, d.at(16, 0), isThirdFriday(d)});
    return out;
}

// Strikes are whole multiples of the step inside the span. With spot 101, span 0.1 and step 5, the
// limits 90.9 and 111.1 give k from 19 to 22, so 95 to 110. A zero, negative or NaN spot gives an
// empty list, which the callers turn into empty rows.
std::vector<double> OptionsChain::strikes(double spot) const {
    std::vector<double> out;
    if (!(spot > 0)) return out;
    const double step = source_.strikeStep;
    const auto lo = static_cast<std::int64_t>(std::ceil(spot * (1 - source_.strikeSpan) / step));
    const auto hi = static_cast<std::int64_t>(std::floor(spot * (1 + source_.strikeSpan) / step));
    // Multiplying an integer avoids the rounding drift of adding the step repeatedly.
    for (std::int64_t k = lo; k <= hi; ++k) out.push_back(static_cast<double>(k) * step);
    return out;
}

double OptionsChain::impliedVol(double spot, double strike, double years) const {
    // Skew: downside strikes dearer; a little smile; the nearest days dearer still.
    const double m = std::log(strike / spot);
    // A strike 10% below the spot has m near -0.105 and gets about 1.17 times the base volatility;
    // one 10% above gets about 0.92 times.
    double iv = source_.baseIv * (1 - 1.2 * m + 4 * m * m);
    iv = std::clamp(iv, 0.5 * source_.baseIv, 3 * source_.baseIv);
    // The lift comes after the clamp: 25% at expiry, about 9% three days out. The result can
    // therefore reach 3.75 times the base.
    return iv * (1 + 0.25 * std::exp(-years * 365.0 / 3.0));
}

double OptionsChain::openInterest(const Expiration& e, double strike, bool call, double center,
                                  std::int64_t epochSec) const {
    const double days = std::max(0.0, static_cast<double>(e.expirySec - epochSec) / 86400.0);
    // The five-day minimum keeps the spread from shrinking to nothing at expiry, which would also
    // divide by zero on the next line.
    const double sd = source_.baseIv * std::sqrt(std::max(days, 5.0) / 365.0);
    const double x = std::log(strike / center) / sd;
    // x counts spreads from the center. Calls peak 0.8 above it, puts 0.9 below, with the put hump
    // taller and slightly wider.
    const double shape = call ? std::exp(-0.5 * std::pow((x - 0.8) / 1.0, 2))
                              : 1.3 * std::exp(-0.5 * std::pow((x + 0.9) / 1.1, 2));
    const std::int64_t k = std::llround(strike / source_.strikeStep);
    // With a step of 5, strike 100 is k = 20 and weighs 3, strike 125 is k = 25 and weighs 1.6,
    // and 105 weighs 1.
    const double round = (k % 10 == 0) ? 3.0 : (k % 5 == 0) ? 1.6 : 1.0;
    double weight = 0.35 + std::exp(-days / 5.0);
    if (e.monthly) weight *= 2.5;
    // Doubling the day number leaves the low bit for the side, so a call and a put of one date
    // never share a key.
    const auto cell = static_cast<std::uint64_t>(e.date.days() * 2 + (call ? 1 : 0));
    // The strike in hundredths fills the low 32 bits and the trading day the high ones. The noise
    // for a cell thus stays the same through a trading day and is redrawn at 18:00.
    const auto where = static_cast<std::uint64_t>(std::llround(strike * 100)) ^
                       (static_cast<std::uint64_t>(tradingDay(epochSec)) << 32);
    const double noise = std::exp(0.4 * SimRandom::hashNormal(seed_, cell, where));
    return std::round(source_.oiScale * weight * shape * round * noise);
}

namespace {

// No interest or dividend term. Gamma serves calls and puts alike, and a put's delta is callDelta
// less one. Years and volatility must be above zero because sq is a divisor; yearsTo ensures the
// first.
Greeks greeks(double spot, double strike, double years, double iv) {
    const double sq = iv * std::sqrt(years);
    const double d1 = (std::log(spot / strike) + 0.5 * iv * iv * years) / sq;
    return {OptionsChain::normPdf(d1) / (spot * sq), OptionsChain::normCdf(d1)};
}

double yearsTo(std::int64_t expirySec, std::int64_t epochSec) {
    return static_cast<double>(std::max(expirySec - epochSec, kMinExpirySec)) / kYearSec;
}

// Adds to the totals, so it must run once per Figures, after its rows are filled. Starting the
// best values at -1 lets a strike with zero GEX still be a wall, and a tie keeps the lower strike.
// A strike equal to the spot can be both walls.
void finish(OptionsChain::Figures& f, double spot) {
    double bestCall = -1, bestPut = -1;
    for (const auto& r : f.rows) {
        if (r.strike >= spot && r.callGex > bestCall) {
            bestCall = r.callGex;
            f.callWall = r.strike;
        }
        if (r.strike <= spot && r.putGex > bestPut) {
            bestPut = r.putGex;
            f.putWall = r.strike;
        }
        f.totalCallOI += r.callOI;
        f.totalPutOI += r.putOI;
        f.totalCallGex += r.callGex;
        f.totalPutGex += r.putGex;
        f.hfTotal += r.callHf + r.putHf;
    }
    if (!f.rows.empty()) {
        // With no strike on that side of the spot, the wall falls back to the outermost row.
        if (bestCall < 0) f.callWall = f.rows.back().strike;
        if (bestPut < 0) f.putWall = f.rows.front().strike;
    }
}

}  // namespace

// Prices the chain as if the spot stood elsewhere: gamma and volatility are recomputed, open
// interest stays as given. The tables are indexed by expiration, then strike, in the order of exps
// and strikes. A negative onlyExpiration takes them all.
double OptionsChain::netGexAt(double spot, const std::vector<double>& strikes,
                              const std::vector<Expiration>& exps,
                              const std::vector<std::vector<double>>& callOi,
                              const std::vector<std::vector<double>>& putOi, std::int64_t epochSec,
                              int onlyExpiration) const {
    double net = 0;
    for (std::size_t e = 0; e < exps.size(); ++e) {
        if (onlyExpiration >= 0 && static_cast<int>(e) != onlyExpiration) continue;
        const double years = yearsTo(exps[e].expirySec, epochSec);
        for (std::size_t k = 0; k < strikes.size(); ++k) {
            const double gamma =
                greeks(spot, strikes[k], years, impliedVol(spot, strikes[k], years)).gamma;
            net += gamma * (callOi[e][k] - putOi[e][k]);
        }
    }
    return net * 100 * spot * spot * 0.01;
}

// Samples net GEX at 41 evenly spaced spots and returns the sign change nearest the real spot, or
// nothing when the sign never changes between samples. With spot 100 and span 0.1 it scans 94 to
// 106 in steps of 0.3.
std::optional<double> OptionsChain::gammaFlip(double spot, const std::vector<double>& strikes,
                                              const std::vector<Expiration>& exps,
                                              const std::vector<std::vector<double>>& callOi,
                                              const std::vector<std::vector<double>>& putOi,
                                              std::int64_t epochSec, int onlyExpiration) const {
    constexpr int kPoints = 41;
    const double lo = spot * (1 - 0.6 * source_.strikeSpan);
    const double hi = spot * (1 + 0.6 * source_.strikeSpan);
    std::optional<double> best;
    double prevS = lo;
    double prevV = netGexAt(lo, strikes, exps, callOi, putOi, epochSec, onlyExpiration);
    for (int i = 1; i < kPoints; ++i) {
        const double s = lo + (hi - lo) * i / (kPoints - 1);
        const double v = netGexAt(s, strikes, exps, callOi, putOi, epochSec, onlyExpiration);
        if ((prevV < 0) != (v < 0)) {
            // Linear interpolation: -1 at 100 and 2 at 100.3 cross at 100.1. The signs differ
            // here, so the divisor cannot be zero.
            const double x = prevS + (s - prevS) * (prevV / (prevV - v));
            if (!best || std::abs(x - spot) < std::abs(*best - spot)) best = x;
        }
        prevS = s;
        prevV = v;
    }
    if (best) best = std::round(*best * 100) / 100;
    return best;
}

OptionsChain::Levels OptionsChain::levels(double spot, double center, std::int64_t epochSec,
                                          const OptionsFlow* flow, bool withFlip,
                                          bool withExpirations) const {
    Levels out;
    out.spot = spot;
    const std::vector<double> ks = strikes(spot);
    const std::vector<Expiration> exps = expirations(epochSec);
    std::vector<std::vector<double>> callOi(exps.size(), std::vector<double>(ks.size()));
    std::vector<std::vector<double>> putOi = callOi;
    out.all.rows.resize(ks.size());
    for (std::size_t k = 0; k < ks.size(); ++k) out.all.rows[k].strike = ks[k];
    const double notional = 100 * spot;
    for (std::size_t e = 0; e < exps.size(); ++e) {
        Figures fig;
        fig.rows.resize(ks.size());
        const double years = yearsTo(exps[e].expirySec, epochSec);
        for (std::size_t k = 0; k < ks.size(); ++k) {
            Row& r = fig.rows[k];
            r.strike = ks[k];
            callOi[e][k] = r.callOI = openInterest(exps[e], ks[k], true, center, epochSec);
            putOi[e][k] = r.putOI = openInterest(exps[e], ks[k], false, center, epochSec);
            const Greeks g = greeks(spot, ks[k], years, impliedVol(spot, ks[k], years));
            r.callGex = g.gamma * r.callOI * notional * spot * 0.01;
            r.putGex = g.gamma * r.putOI * notional * spot * 0.01;
            r.callDex = g.callDelta * r.callOI * notional;
            r.putDex = (g.callDelta - 1) * r.putOI * notional;
            // Without a flow the Hf figures keep their zero defaults.
            if (flow) std::tie(r.callHf, r.putHf) = flow->sessionFlow(exps[e].expirySec, ks[k]);
            Row& a = out.all.rows[k];
            a.callGex += r.callGex;
            a.putGex += r.putGex;
            a.callDex += r.callDex;
            a.putDex += r.putDex;
            a.callHf += r.callHf;
            a.putHf += r.putHf;
            a.callOI += r.callOI;
            a.putOI += r.putOI;
        }
        if (withExpirations) {
            finish(fig, spot);
            // Only row e of the tables is read here, and it was just filled; the flip over all
            // expirations has to wait until the loop ends.
            if (withFlip)
                fig.gammaFlip =
                    gammaFlip(spot, ks, exps, callOi, putOi, epochSec, static_cast<int>(e));
            out.byExpiration.emplace_back(exps[e], std::move(fig));
        }
    }
    finish(out.all, spot);
    // Replaces the sum over listed strikes that finish has just stored, so it must come after it.
    if (flow) out.all.hfTotal = flow->sessionNet();
    if (withFlip) out.all.gammaFlip = gammaFlip(spot, ks, exps, callOi, putOi, epochSec, -1);
    return out;
}

// Gives the same net as callGex less putGex in the combined rows of levels, without walls, deltas
// or the repeated pricing of the flip.
std::vector<std::pair<double, double>> OptionsChain::netGexByStrike(double spot, double center,
                                                                    std::int64_t epochSec) const {
    const std::vector<double> ks = strikes(spot);
    const std::vector<Expiration> exps = expirations(epochSec);
    std::vector<std::pair<double, double>> out;
    out.reserve(ks.size());
    for (double k : ks) out.emplace_back(k, 0.0);
    for (const Expiration& e : exps) {
        const double years = yearsTo(e.expirySec, epochSec);
        for (auto& [k, net] : out) {
            const double gamma = greeks(spot, k, years, impliedVol(spot, k, years)).gamma;
            net += gamma *
                   (openInterest(e, k, true, center, epochSec) -
                    openInterest(e, k, false, center, epochSec)) *
                   100 * spot * spot * 0.01;
        }
    }
    return out;
}

}  // namespace velmora
