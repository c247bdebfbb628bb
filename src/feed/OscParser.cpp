#include "feed/OscParser.h"

#include "feed/LenientNumber.h"

namespace velmora {

using simdjson::SUCCESS;
using simdjson::dom::element;
using simdjson::dom::object;

namespace {

constexpr std::int64_t kMillisecondKeyAbove = 1'000'000'000'000;

int nameIndex(std::string_view key) {
    // "nq", "es", "vix", "call", "put", "net": compared character by
    // character, as this runs for every value of every minute.
    switch (key.size()) {
        case 2:
            if (key[0] == 'n' && key[1] == 'q') return 0;
            if (key[0] == 'e' && key[1] == 's') return 1;
            return -1;
        case 3:
            if (key[0] == 'v' && key[1] == 'i' && key[2] == 'x') return 2;
            if (key[0] == 'p' && key[1] == 'u' && key[2] == 't') return 4;
            if (key[0] == 'n' && key[1] == 'e' && key[2] == 't') return 5;
            return -1;
        case 4:
            return key[0] == 'c' && key[1] == 'a' && key[2] == 'l' && key[3] == 'l' ? 3 : -1;
        default:
            return -1;
    }
}

// Minute keys are nearly always 10 or 13 plain digits; those are read here
// without the general sign-and-overflow handling.
std::optional<std::int64_t> minuteFromKey(std::string_view key) {
    if (key.empty() || key.size() > 18) return integerFromText(key);
    std::int64_t v = 0;
    for (const char c : key) {
        if (c < '0' || c > '9') return integerFromText(key);
        v = v * 10 + (c - '0');
    }
    return v;
}

}  // namespace

void OscParser::merge(element payload, MinuteMap& minutes) {
    object obj;
    if (payload.get_object().get(obj) != SUCCESS) return;
    object points;
    if (obj["points"].get_object().get(points) != SUCCESS) return;

    for (auto field : points) {
        auto minute = minuteFromKey(field.key);
        if (!minute) continue;
        object values;
        if (field.value.get_object().get(values) != SUCCESS) continue;
        if (*minute > kMillisecondKeyAbove) *minute /= 1000;

        // Snapshots arrive in ascending minutes, so hinting at the end makes
        // the common insertion constant time.
        auto it = minutes.end();
        if (minutes.empty() || std::prev(it)->first < *minute) {
            it = minutes.emplace_hint(it, *minute, Values{});
        } else {
            it = minutes.try_emplace(*minute).first;
        }
        Values& entry = it->second;
        // The first of repeated names counts, as a lookup by name would find it.
        unsigned seen = 0;
        for (auto value : values) {
            const int index = nameIndex(value.key);
            if (index < 0 || (seen & (1u << index))) continue;
            seen |= 1u << index;
            // Non-finite samples are dropped like non-numeric ones: the pane
            // scales to its series' extremes.
            if (const auto v = finiteNumberFast(value.value))
                entry[static_cast<std::size_t>(index)] = v;
        }
    }
}

OscLines OscParser::build(const MinuteMap& minutes) {
    OscLines lines;
    std::vector<OscPt>* series[] = {&lines.nq,   &lines.es,  &lines.vix,
                                    &lines.call, &lines.put, &lines.net};
    for (auto* s : series) s->reserve(minutes.size());
    for (const auto& [t, values] : minutes) {
        for (std::size_t i = 0; i < values.size(); ++i)
            if (values[i]) series[i]->push_back(OscPt{t, *values[i]});
    }
    return lines;
}

}  // namespace velmora
