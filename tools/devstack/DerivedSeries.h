#pragma once

// The per-minute and per-session series the market derives from its prices,
// options and flow: the GEX bubbles (the three strikes of the largest net
// gamma exposure in a minute), the oscillator values and the support and
// resistance sessions of a futures root. Pure functions of their inputs, so a
// minute computed for a snapshot and the same minute computed live agree.

#include "devstack/OptionsChain.h"
#include "devstack/OptionsFlow.h"
#include "devstack/PricePath.h"

#include <QString>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace velmora {

class DerivedSeries {
public:
    struct BubblePick {
        double strike = 0;
        double dom = 0;  // |net GEX| of the strike over the mean |net GEX| of the chain
        bool pos = false;
    };

    struct OscValues {
        std::int64_t minute = 0;
        double nq = 0, es = 0;
        std::optional<double> vix;
        std::optional<double> call, put, net;
    };

    struct SrLevel {
        std::int64_t i = 0;
        QString label;
        double price = 0;
        std::int64_t triggerTime = 0;
    };

    struct SrSession {
        std::int64_t openTs = 0;
        double openPrice = 0;
        std::vector<SrLevel> up;
        std::vector<SrLevel> dn;
    };

    // The futures session opens at 18:00 New York, the stock session at 09:30.
    static constexpr int kFuturesSessionHHMM = 1800;
    static constexpr int kStockSessionHHMM = 930;

    static std::vector<BubblePick> bubbles(const OptionsChain& chain, double spot, double center,
                                           std::int64_t minuteSec);

    // The price oscillators' average: weights that halve every this many
    // bars back, over at most this many bars.
    static constexpr double kTrendHalfLifeBars = 120;
    static constexpr std::size_t kTrendWindowBars = 800;
    // A move from that average of this much (in log price) reads about 76:
    // a share of the instrument's typical daily move. A volatility index,
    // which opens each morning on the night's news, takes a larger one.
    static double trendScale(const MarketCatalog::Instrument& inst) {
        const double days =
            inst.hours == MarketCatalog::Hours::VolIndex ? kVolIndexScaleDays : kTrendScaleDays;
        return days * inst.annualVol / std::sqrt(252.0);
    }
    static constexpr double kTrendScaleDays = 0.55;
    static constexpr double kVolIndexScaleDays = 1.0;

    // The oscillator of a levels source at a minute: "nq" is the source's own
    // instrument unless it is a Nasdaq or S&P source, when it is NQ itself;
    // "nq", "es" and "vix" measure each instrument against its own recent
    // average, so they run on across the daily close; "vix" has no value
    // while the VIX is closed; "call", "put" and "net" are the session's
    // options flow, while it trades.
    static std::optional<OscValues> osc(std::int64_t minuteSec, const MarketCatalog::Source& source,
                                        const PricePath& primary, const PricePath& nq,
                                        const PricePath& es, const PricePath& vix,
                                        const OptionsFlow* flow);

    // The sessions whose bars the path holds, oldest first, as known at the
    // instant: levels sit at fractions of the previous session's range from
    // the open; an extension level appears once the second level is reached.
    // fromSec skips the bars before it (the first session then guesses its
    // predecessor's range), for the live updates that need only the newest.
    static std::vector<SrSession> srSessions(const PricePath& path, std::int64_t nowSec,
                                             std::int64_t fromSec = 0);

    static int sessionHHMM(const MarketCatalog::Instrument& inst) {
        return inst.kind == MarketCatalog::Kind::Stock ? kStockSessionHHMM : kFuturesSessionHHMM;
    }
};

}  // namespace velmora
