#include "feed/OscParser.h"

#include "feed/LenientNumber.h"

namespace velmora {

using simdjson::SUCCESS;
using simdjson::dom::element;
using simdjson::dom::object;

namespace {

constexpr std::int64_t kMillisecondKeyAbove = 1'000'000'000'000;

int nameIndex(std::string_view key) {
    // "nq", "es", "vix", "call", "put", "net": the first letter and the
    // length tell them apart; one comparison confirms.
    int index;
    switch (key.size() < 2 ? '\0' : key[0]) {
        case 'n':
            index = key.size() == 2 ? 0 : 5;
            break;
        case 'e':
            index = 1;
            break;
        case 'v':
            index = 2;
            break;
        case 'c':
            index = 3;
            break;
        case 'p':
            index = 4;
            break;
        default:
            return -1;
    }
    return OscParser::names[static_cast<std::size_t>(index)] == key ? index : -1;
}

}  // namespace

void OscParser::merge(element payload, MinuteMap& minutes) {
    object obj;
    if (payload.get_object().get(obj) != SUCCESS) return;
    object points;
    if (obj["points"].get_object().get(points) != SUCCESS) return;

    for (auto field : points) {
        auto minute = integerFromText(field.key);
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
