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

namespace {

// Rank r's strike, dominance and sign keys are "s", "dom", "pos" with the
// suffix "", "2" or "3". Slot = rank * 3 + (0 strike, 1 dom, 2 pos).
int bubbleSlot(std::string_view k) {
    int rank = 0;
    if (!k.empty() && (k.back() == '2' || k.back() == '3')) {
        rank = k.back() - '1';
        k.remove_suffix(1);
    }
    if (k == "s") return rank * 3;
    if (k == "dom") return rank * 3 + 1;
    if (k == "pos") return rank * 3 + 2;
    return -1;
}

}  // namespace

std::vector<BubblePt> BubbleParser::bubblePts(std::int64_t minuteTs, element minute) {
    std::vector<BubblePt> out;
    object obj;
    if (minute.get_object().get(obj) != SUCCESS) return out;
    // One pass over the members instead of nine lookups; the first of
    // repeated keys counts, as a lookup would find it.
    element slots[9];
    unsigned present = 0;
    for (auto field : obj) {
        const int slot = bubbleSlot(field.key);
        if (slot < 0 || (present & (1u << slot))) continue;
        present |= 1u << slot;
        slots[slot] = field.value;
    }
    const auto get = [&](int slot) {
        return (present & (1u << slot))
                   ? simdjson::simdjson_result<element>(element(slots[slot]))
                   : simdjson::simdjson_result<element>(simdjson::NO_SUCH_FIELD);
    };
    for (std::int64_t rank = 0; rank < 3; ++rank) {
        const int base = static_cast<int>(rank) * 3;
        // Strike and size stay finite: a NaN would land nowhere on the axis
        // and break the marker sizing of the whole minute.
        if (!(present & (1u << base))) continue;
        const auto strike = finiteNumberFast(slots[base]);
        if (!strike) continue;
        double dom = 0;
        if (present & (1u << (base + 1))) dom = finiteNumberFast(slots[base + 1]).value_or(0.0);
        if (out.empty()) out.reserve(3);
        out.push_back(BubblePt{minuteTs, *strike, dom, boolean(get(base + 2)), rank});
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
        const auto strike = finiteNumberFast(first);
        const auto net = finiteNumberFast(*it);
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
