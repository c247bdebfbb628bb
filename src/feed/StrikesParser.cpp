#include "feed/StrikesParser.h"

#include "feed/JsonShape.h"
#include "feed/LenientNumber.h"

#include <algorithm>

namespace velmora {

using simdjson::SUCCESS;
using simdjson::dom::element;
using simdjson::dom::element_type;
using simdjson::dom::object;

namespace {

std::vector<StrikeRow> parseRows(simdjson::simdjson_result<element> gexByStrike) {
    std::vector<StrikeRow> out;
    simdjson::dom::array rows;
    if (gexByStrike.get_array().get(rows) != SUCCESS) return out;
    if (!everyElementIs(rows, element_type::OBJECT)) return out;

    out.reserve(rows.size());
    for (element e : rows) {
        const object row = e.get_object().value_unsafe();
        // A non-finite strike is treated as missing: NaN has no place in a
        // sorted table, and either breaks the bar layout.
        const auto strike = finiteNumberFast(row["strike"]);
        if (!strike) continue;
        StrikeRow r;
        r.strike = *strike;
        // One pass over the row's members instead of a lookup per field; the
        // first of repeated keys counts, as a lookup would find it.
        unsigned seen = 0;
        for (auto field : row) {
            double* target = nullptr;
            unsigned bit = 0;
            const std::string_view k = field.key;
            if (k == "callGex")
                target = &r.callGex, bit = 1;
            else if (k == "putGex")
                target = &r.putGex, bit = 2;
            else if (k == "callDex")
                target = &r.callDex, bit = 4;
            else if (k == "putDex")
                target = &r.putDex, bit = 8;
            else if (k == "callHf")
                target = &r.callHf, bit = 16;
            else if (k == "putHf")
                target = &r.putHf, bit = 32;
            else if (k == "callOI")
                target = &r.callOI, bit = 64;
            else if (k == "putOI")
                target = &r.putOI, bit = 128;
            if (!target || (seen & bit)) continue;
            seen |= bit;
            *target = finiteNumberFast(field.value).value_or(0.0);
        }
        out.push_back(r);
    }
    const auto byStrike = [](const StrikeRow& a, const StrikeRow& b) {
        return a.strike < b.strike;
    };
    if (!std::is_sorted(out.begin(), out.end(), byStrike))
        std::stable_sort(out.begin(), out.end(), byStrike);
    return out;
}

}  // namespace

std::vector<StrikeRow> StrikesParser::parse(element levels) {
    object obj;
    if (levels.get_object().get(obj) != SUCCESS) return {};
    return parseRows(obj["gexByStrike"]);
}

std::vector<StrikeRow> StrikesParser::parse(const JsonFields& fields) {
    return parseRows(fieldOf(fields, "gexByStrike"));
}

}  // namespace velmora
