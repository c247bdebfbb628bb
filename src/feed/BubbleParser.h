#pragma once

#include "feed/Records.h"

#include <simdjson.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace velmora {

// Reads one minute object of the GEX-bubbles channel or of the HF-triangles
// channel. Never fails: unusable entries are left out.
class BubbleParser {
public:
    // Up to three bubbles in rank order, from "s"/"dom"/"pos",
    // "s2"/"dom2"/"pos2" and "s3"/"dom3"/"pos3"; each rank stands alone.
    static std::vector<BubblePt> bubblePts(std::int64_t minuteTs, simdjson::dom::element minute);

    // One triangle per [strike, net] pair of "d", each carrying the minute's
    // largest |net|; nothing when every net is 0.
    static std::vector<TrianglePt> trianglePts(std::int64_t minuteTs,
                                               simdjson::dom::element minute);

    // The lenient number truncated toward zero; no value when it is not
    // finite or does not fit a signed 64-bit integer.
    static std::optional<std::int64_t> intv(simdjson::dom::element value);
    static std::optional<std::int64_t> intv(
        simdjson::simdjson_result<simdjson::dom::element> value);

    // The lenient number rule.
    static std::optional<double> dbl(simdjson::dom::element value);
    static std::optional<double> dbl(simdjson::simdjson_result<simdjson::dom::element> value);

private:
    static bool boolean(simdjson::simdjson_result<simdjson::dom::element> value);
};

}  // namespace velmora
