#pragma once

// Shape checks shared by the payload parsers. A list that must hold objects
// (or arrays) is usable only when every element is one: a relay that mixes
// kinds in one list has sent something we do not understand, and reading the
// fitting elements alone would show a partial picture as if it were whole.

#include <simdjson.h>

namespace velmora {

inline bool everyElementIs(simdjson::dom::array array, simdjson::dom::element_type type) {
    for (simdjson::dom::element e : array)
        if (e.type() != type) return false;
    return true;
}

// The array under `key` of an object when every element has the given type;
// no array otherwise.
inline bool arrayOf(simdjson::dom::object object, std::string_view key,
                    simdjson::dom::element_type type, simdjson::dom::array& out) {
    simdjson::dom::array array;
    if (object[key].get_array().get(array) != simdjson::SUCCESS) return false;
    if (!everyElementIs(array, type)) return false;
    out = array;
    return true;
}

}  // namespace velmora
