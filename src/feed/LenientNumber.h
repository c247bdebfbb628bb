#pragma once

// The relay sends numbers as JSON numbers or as numeric text. These are the one
// reading of such values that every payload reader shares. Text is read in the
// C locale whatever the process locale is (Qt sets the C library's locale from
// the environment, under which "1.5" might not read as one and a half).

#include <simdjson.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace velmora {

// The whole text as one floating-point number in strtod's C-locale syntax
// ("+2", "0x10", "1e3", "nan", "inf" included), with no leading white space
// and nothing after it; otherwise no value.
std::optional<double> numberFromText(std::string_view text);

// The whole text as an optional sign and one or more decimal digits that fit a
// signed 64-bit integer; otherwise no value.
std::optional<std::int64_t> integerFromText(std::string_view text);

// A double truncated toward zero, when it is finite and fits a signed 64-bit
// integer; otherwise no value.
std::optional<std::int64_t> truncateToInt64(double value);

// A JSON number, or a string read by numberFromText; anything else (absent,
// null, bool, object, array) gives no value.
std::optional<double> lenientNumber(simdjson::dom::element value);
std::optional<double> lenientNumber(simdjson::simdjson_result<simdjson::dom::element> value);

// lenientNumber restricted to finite values. A NaN or infinity must never
// become a price, strike, time or size: it breaks sorting (NaN is unordered)
// and every min/max the chart scales by. Such a value reads as no value.
std::optional<double> finiteNumber(simdjson::dom::element value);
std::optional<double> finiteNumber(simdjson::simdjson_result<simdjson::dom::element> value);

// finiteNumber with the JSON-number case inline: payload parsers call it for
// every field of every record, and nearly every field is a plain number.
inline std::optional<double> finiteNumberFast(simdjson::dom::element value) {
    double d;
    if (value.type() == simdjson::dom::element_type::DOUBLE &&
        value.get_double().get(d) == simdjson::SUCCESS) {
        if (d - d == 0) return d;  // finite: inf - inf and NaN - NaN are NaN
        return std::nullopt;
    }
    return finiteNumber(value);
}
inline std::optional<double> finiteNumberFast(
    simdjson::simdjson_result<simdjson::dom::element> value) {
    simdjson::dom::element e;
    if (value.get(e) != simdjson::SUCCESS) return std::nullopt;
    return finiteNumberFast(e);
}

// A JSON integer as itself, a JSON floating-point number truncated, a string
// read by integerFromText; anything else, and any non-finite or out-of-range
// value, gives no value.
std::optional<std::int64_t> lenientInteger(simdjson::dom::element value);
std::optional<std::int64_t> lenientInteger(simdjson::simdjson_result<simdjson::dom::element> value);

}  // namespace velmora
