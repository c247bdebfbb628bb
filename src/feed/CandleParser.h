#pragma once

#include "feed/Records.h"

#include <simdjson.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace velmora {

// Reads the payload of a candle channel into bars, and merges bar lists into
// the bars a pane keeps. Never fails: entries it cannot use are left out.
class CandleParser {
public:
    // Accepts, in this order: {"candles": [objects]} (millisecond form),
    // {"candles": {seconds-key: object}} (keyed form, sorted by time),
    // {"minuteTs": t, "candle": object}, one candle object, or an array of
    // candle objects. Anything else gives no candles.
    static std::vector<Candle> parse(simdjson::dom::element payload);
    // The same; a bar whose four prices are numbers but not all finite (NaN
    // or infinity, as text "nan" or "1e999") is left out of the result and
    // added, with those values, to `nonFinite`, so that its drop can be told.
    static std::vector<Candle> parse(simdjson::dom::element payload, std::vector<Candle>* nonFinite);
    // The same; a bar whose volume is a number but not a finite one (and no
    // other volume key of it reads) is kept with volume 0 and also added, with
    // that value as its volume, to `nonFiniteVolume`, so that it can be told.
    static std::vector<Candle> parse(simdjson::dom::element payload, std::vector<Candle>* nonFinite,
                                     std::vector<Candle>* nonFiniteVolume);

    // Unique times in ascending order; on equal times the later entry wins
    // (new over old, and later over earlier within a list). Keeps the newest
    // `cap` candles.
    static std::vector<Candle> merge(const std::vector<Candle>& old,
                                     const std::vector<Candle>& fresh, std::int64_t cap);

private:
    // Where the bars left out or kept with a volume of 0 are told; either may be null.
    struct Tell {
        std::vector<Candle>* nonFinite = nullptr;
        std::vector<Candle>* nonFiniteVolume = nullptr;
    };
    static std::optional<Candle> candleFromMs(simdjson::dom::object object, const Tell& tell);
    static std::optional<Candle> candleFrom(simdjson::dom::object object, std::int64_t time,
                                            const Tell& tell);
    static std::optional<double> optNum(simdjson::dom::element value);
    static std::int64_t intVal(simdjson::dom::element value);
};

}  // namespace velmora
