#pragma once

#include "feed/Records.h"

#include <simdjson.h>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>

namespace velmora {

// Merges oscillator payloads into a per-minute map and builds the six series
// from it. A minute may be completed by several messages.
class OscParser {
public:
    static constexpr std::array<std::string_view, 6> names = {"nq",   "es",  "vix",
                                                              "call", "put", "net"};

    // The values of one minute, by the index of the series name in `names`.
    using Values = std::array<std::optional<double>, names.size()>;
    // Minute (epoch seconds) → values; owned and trimmed by the caller.
    using MinuteMap = std::map<std::int64_t, Values>;

    // {"points": {minute: {name: value}}}, minute keys as decimal integer
    // text in seconds, or in milliseconds when above 10^12.
    static void merge(simdjson::dom::element payload, MinuteMap& minutes);

    // Each series ascending in time; a series lacks the minutes it has no
    // value for.
    static OscLines build(const MinuteMap& minutes);
};

}  // namespace velmora
