#pragma once

// The JSON of every channel the stand-in market serves. Prices go out as the
// shortest decimal of a whole number of ticks; times of candles as epoch
// milliseconds under "ts" (or epoch seconds where the payload is keyed by
// minute); exposures as whole money amounts.

#include "devstack/DerivedSeries.h"
#include "devstack/OptionsChain.h"
#include "devstack/OptionsFlow.h"
#include "devstack/PricePath.h"

#include <QByteArray>
#include <QJsonObject>

#include <cstdint>
#include <vector>

namespace velmora {

class ChannelPayloads {
public:
    // {"ts", "o", "h", "l", "c", "v"}: one bar, its time in milliseconds.
    static QJsonObject candle(const PricePath& path, const PricePath::Bar& bar);
    // {"o", "h", "l", "c", "v"}: one bar whose time is given outside.
    static QJsonObject keyedCandle(const PricePath& path, const PricePath::Bar& bar);
    // {"candles": [bar, ...]}: the newest count bars.
    static QByteArray candleHistory(const PricePath& path, std::size_t count);
    // {"candles": {"<epoch seconds>": bar, ...}}: the newest count bars.
    static QByteArray keyedCandleHistory(const PricePath& path, std::size_t count);
    // {"minuteTs", "candle"}: the bar of one minute, final or forming.
    static QByteArray minuteCandle(const PricePath& path, const PricePath::Bar& bar);

    static QByteArray trade(const PricePath& path, const PricePath::Trade& trade);
    static QByteArray quote(const PricePath& path);
    // The same book as of `tsMs`: a quote re-sent while it stands.
    static QByteArray quote(const PricePath& path, std::int64_t tsMs);

    // The levels object of a source. full adds the expirations and the
    // figures of each expiration, which change more slowly than the rest.
    static QByteArray levels(const MarketCatalog::Source& source,
                             const OptionsChain::Levels& levels, std::int64_t nowMs, bool full);

    static QJsonObject bubble(const std::vector<DerivedSeries::BubblePick>& picks);
    // {"d": [[strike, net], ...]}: the strikes of the minute's largest flow.
    static QJsonObject triangle(const OptionsFlow::Minute& minute);
    static QJsonObject hfCandle(const OptionsFlow::Minute& minute);
    static QJsonObject oscPoint(const DerivedSeries::OscValues& values);
    static QJsonObject srSession(const DerivedSeries::SrSession& session);

    static QByteArray compact(const QJsonObject& object);
};

}  // namespace velmora
