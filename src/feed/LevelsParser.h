#pragma once

#include "feed/JsonFields.h"
#include "feed/Records.h"

#include <simdjson.h>

#include <QString>

#include <vector>

namespace velmora {

// The call and put walls of a GEX levels object, on the chart's price axis
// (strike × "etfRatio", else × "indexEtfRatio", else × 1).
class LevelsParser {
public:
    // Empty, one or two levels: the call wall, then the put wall.
    static std::vector<PriceLevel> parse(simdjson::dom::element levels);
    // The same from a channel's merged fields.
    static std::vector<PriceLevel> parse(const JsonFields& fields);

    // A whole strike prints without a decimal point ("500"), any other as the
    // shortest text that reads back as the same double ("512.5").
    static QString strikeText(double strike);
};

}  // namespace velmora
