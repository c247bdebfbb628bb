#pragma once

#include "feed/Records.h"

#include <simdjson.h>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace velmora {

// Merges support/resistance payloads into the sessions a pane keeps, keyed by
// session open time. A session replaces its earlier entry whole; sessions a
// message does not carry stay as they were.
class SRLevelsParser {
public:
    using SessionMap = std::map<std::int64_t, SRSession>;

    // {"sessions": {openTs: session}} or one session object carrying
    // "sessionOpenTs". Anything else changes nothing.
    static void merge(simdjson::dom::element payload, SessionMap& sessions);

private:
    static std::optional<SRSession> session(simdjson::dom::element value,
                                            std::int64_t fallbackTime);
    static std::vector<SRLevel> levels(simdjson::simdjson_result<simdjson::dom::element> value);
    static std::optional<double> dbl(simdjson::simdjson_result<simdjson::dom::element> value);
};

}  // namespace velmora
