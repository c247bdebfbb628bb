#include "feed/BubbleParser.h"

#include "feed/JsonShape.h"
#include "feed/LenientNumber.h"

#include <cmath>

namespace velmora {

using simdjson::SUCCESS;
using simdjson::dom::element;
using simdjson::dom::element_type;
using simdjson::dom::object;

std::optional<double> BubbleParser::dbl(element value) {
    return lenientNumber(value);
}

std::optional<double> BubbleParser::dbl(simdjson::simdjson_result<element> value) {
    return lenientNumber(value);
}

std::optional<std::int64_t> BubbleParser::intv(element value) {
    const auto v = lenientNumber(value);
    return v ? truncateToInt64(*v) : std::nullopt;
}

std::optional<std::int64_t> BubbleParser::intv(simdjson::simdjson_result<element> value) {
    element e;
    if (value.get(e) != SUCCESS) return std::nullopt;
    return intv(e);
}

bool BubbleParser::boolean(simdjson::simdjson_result<element> value) {
    element e;
    if (value.get(e) != SUCCESS) return false;
    if (e.type() == element_type::BOOL) return e.get_bool().value_unsafe();
    // NaN is not zero, so a "nan" text reads as true.
    const auto v = lenientNumber(e);
    return v && *v != 0;
}

std::vector<BubblePt> BubbleParser::bubblePts(std::int64_t minuteTs, element minute) {
    std::vector<BubblePt> out;
    object obj;
    if (minute.get_object().get(obj) != SUCCESS) return out;
    struct Keys {
        std::string_view strike, dom, pos;
    };
    static constexpr Keys kRanks[] = {
        {"s", "dom", "pos"}, {"s2", "dom2", "pos2"}, {"s3", "dom3", "pos3"}};
    for (std::int64_t rank = 0; rank < 3; ++rank) {
        const Keys& k = kRanks[rank];
        // Strike and size stay finite: a NaN would land nowhere on the axis
        // and break the marker sizing of the whole minute.
        const auto strike = finiteNumber(obj[k.strike]);
        if (!strike) continue;
        out.push_back(BubblePt{minuteTs, *strike, finiteNumber(obj[k.dom]).value_or(0.0),
                               boolean(obj[k.pos]), rank});
    }
    return out;
}

std::vector<TrianglePt> BubbleParser::trianglePts(std::int64_t minuteTs, element minute) {
    std::vector<TrianglePt> out;
    object obj;
    if (minute.get_object().get(obj) != SUCCESS) return out;
    simdjson::dom::array pairs;
    if (!arrayOf(obj, "d", element_type::ARRAY, pairs)) return out;

    out.reserve(pairs.size());
    double minuteMax = 0;
    for (element e : pairs) {
        const simdjson::dom::array pair = e.get_array().value_unsafe();
        auto it = pair.begin();
        if (it == pair.end()) continue;
        const element first = *it;
        if (++it == pair.end()) continue;
        // A non-finite strike or flow is left out like a missing one: an
        // infinite flow would make the minute's scale infinite.
        const auto strike = finiteNumber(first);
        const auto net = finiteNumber(*it);
        if (!strike || !net) continue;
        minuteMax = std::max(minuteMax, std::fabs(*net));
        out.push_back(TrianglePt{minuteTs, *strike, *net, 0});
    }
    if (!(minuteMax > 0)) {
        out.clear();
        return out;
    }
    for (TrianglePt& t : out) t.minuteMax = minuteMax;
    return out;
}

}  // namespace velmora
