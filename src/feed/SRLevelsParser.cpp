#include "feed/SRLevelsParser.h"

#include "feed/JsonShape.h"
#include "feed/LenientNumber.h"

namespace velmora {

using simdjson::SUCCESS;
using simdjson::dom::element;
using simdjson::dom::element_type;
using simdjson::dom::object;

namespace {

std::int64_t wholeOrZero(std::optional<double> v) {
    return v ? truncateToInt64(*v).value_or(0) : 0;
}

// The number rule truncated to a whole number, 0 when it gives none. A JSON
// integer that a double holds exactly skips the double; larger ones go the
// long way so that they round exactly as the rule says.
std::int64_t wholeOrZero(element e) {
    constexpr std::int64_t kExact = std::int64_t(1) << 53;
    std::int64_t i;
    if (e.type() == element_type::INT64 && e.get_int64().get(i) == SUCCESS && i >= -kExact &&
        i <= kExact)
        return i;
    return wholeOrZero(lenientNumber(e));
}

enum LevelSlot { Price, I, Label, Trigger, LevelSlotCount };

LevelSlot levelSlotOf(std::string_view k) {
    switch (k.size()) {
        case 1:
            return k[0] == 'i' ? I : LevelSlotCount;
        case 5:
            return k == "price" ? Price : k == "label" ? Label : LevelSlotCount;
        case 11:
            return k == "triggerTime" ? Trigger : LevelSlotCount;
        default:
            return LevelSlotCount;
    }
}

}  // namespace

std::optional<double> SRLevelsParser::dbl(simdjson::simdjson_result<element> value) {
    return lenientNumber(value);
}

std::vector<SRLevel> SRLevelsParser::levels(simdjson::simdjson_result<element> value) {
    std::vector<SRLevel> out;
    simdjson::dom::array array;
    if (value.get_array().get(array) != SUCCESS || !everyElementIs(array, element_type::OBJECT))
        return out;
    out.reserve(array.size());
    for (element e : array) {
        // One pass over the members instead of a lookup per key; the first
        // of repeated keys counts, as a lookup would find it.
        element slots[LevelSlotCount];
        unsigned present = 0;
        const object level = e.get_object().value_unsafe();
        for (auto field : level) {
            const LevelSlot slot = levelSlotOf(field.key);
            if (slot == LevelSlotCount || (present & (1u << slot))) continue;
            present |= 1u << slot;
            slots[slot] = field.value;
        }
        if (!(present & (1u << Price))) continue;
        // A non-finite price is treated as missing: the line would have no
        // place on the axis and would break its scaling.
        const auto price = finiteNumberFast(slots[Price]);
        if (!price) continue;
        SRLevel l;
        if (present & (1u << I)) l.i = wholeOrZero(slots[I]);
        std::string_view label;
        if ((present & (1u << Label)) && slots[Label].get_string().get(label) == SUCCESS)
            l.label = QString::fromUtf8(label.data(), static_cast<qsizetype>(label.size()));
        l.price = *price;
        if (present & (1u << Trigger)) l.triggerTime = wholeOrZero(slots[Trigger]);
        out.push_back(std::move(l));
    }
    return out;
}

std::optional<SRSession> SRLevelsParser::session(element value, std::int64_t fallbackTime) {
    object obj;
    if (value.get_object().get(obj) != SUCCESS) return std::nullopt;
    std::int64_t time = fallbackTime;
    if (const auto ts = dbl(obj["sessionOpenTs"]))
        time = truncateToInt64(*ts).value_or(fallbackTime);
    if (time == 0) return std::nullopt;
    SRSession s;
    s.sessionOpenTs = time;
    s.openPrice = finiteNumber(obj["openPrice"]).value_or(0.0);
    s.up = levels(obj["up"]);
    s.dn = levels(obj["dn"]);
    return s;
}

void SRLevelsParser::merge(element payload, SessionMap& sessions) {
    object obj;
    if (payload.get_object().get(obj) != SUCCESS) return;
    object map;
    if (obj["sessions"].get_object().get(map) == SUCCESS) {
        for (auto field : map) {
            const std::int64_t fallback = integerFromText(field.key).value_or(0);
            if (auto s = session(field.value, fallback)) {
                const std::int64_t key = s->sessionOpenTs;
                sessions.insert_or_assign(key, std::move(*s));
            }
        }
        return;
    }
    element single;
    if (obj["sessionOpenTs"].get(single) != SUCCESS) return;
    if (auto s = session(payload, 0)) {
        const std::int64_t key = s->sessionOpenTs;
        sessions.insert_or_assign(key, std::move(*s));
    }
}

}  // namespace velmora
