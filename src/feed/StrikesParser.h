#pragma once

#include "feed/JsonFields.h"
#include "feed/Records.h"

#include <simdjson.h>

#include <vector>

namespace velmora {

// The per-strike exposure table ("gexByStrike") of a GEX levels object, in the
// options' own strike units.
class StrikesParser {
public:
    // Rows sorted by strike ascending; rows of equal strike keep their order.
    static std::vector<StrikeRow> parse(simdjson::dom::element levels);
    // The same from a channel's merged fields.
    static std::vector<StrikeRow> parse(const JsonFields& fields);
};

}  // namespace velmora
