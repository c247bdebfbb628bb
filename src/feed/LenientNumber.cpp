/*
 * Turns JSON numbers and numeric text into doubles or 64-bit integers, with an empty optional for
 * whatever does not qualify. The element overloads switch on the JSON type and pass strings to the
 * text readers; the overloads taking a lookup result unwrap it first, so a missing key ends as no
 * value. The floating-point path lets NaN and infinity through until finiteNumber filters them,
 * while the integer path checks the range before it converts.
 */
#include "feed/LenientNumber.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <string>

namespace velmora {

namespace {

// Created on first use and kept for the rest of the process, so repeated reads do not pay for a
// new locale object.
locale_t cLocale() {
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

std::optional<double> numberFromText(std::string_view text) {
    // strtod skips leading white space by itself, so " 5" has to be turned away before the call.
    if (text.empty() || isSpace(text.front())) return std::nullopt;
    // strtod needs a terminated buffer; numbers are short, so a small stack
    // buffer avoids allocating for the common case.
    char small[64];
    std::string large;
    const char* begin;
    // Strictly less leaves room for the terminator: 63 characters fit the stack buffer, 64 go to
    // the string.
    if (text.size() < sizeof small) {
        text.copy(small, text.size());
        small[text.size()] = '\0';
        begin = small;
    } else {
        large.assign(text);
        begin = large.c_str();
    }
    char* end = nullptr;
    const double value = strtod_l(begin, &end, cLocale());
    // Stopping short of the full length rejects trailing text such as "12x", and also text with a
    // NUL inside. Overflow is not rejected: "1e999" comes back as infinity.
    if (end == begin || end != begin + text.size()) return std::nullopt;
    return value;
}

std::optional<std::int64_t> integerFromText(std::string_view text) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i == text.size()) return std::nullopt;
    // Accumulate toward the negative side so INT64_MIN fits.
    std::int64_t acc = 0;
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        // Tests before multiplying, as signed overflow is undefined. With acc at
        // -922337203685477580, digit 8 passes and lands exactly on INT64_MIN; digit 9 makes the
        // bound -922337203685477579, so acc is below it and the text is refused.
        if (acc < (kMin + digit) / 10) return std::nullopt;
        acc = acc * 10 - digit;
    }
    if (!negative) {
        // INT64_MIN has no positive counterpart, so "9223372036854775808" without a minus sign
        // gives no value.
        if (acc == kMin) return std::nullopt;
        return -acc;
    }
    return acc;
}

std::optional<std::int64_t> truncateToInt64(double value) {
    // 2^63 is exactly representable; every double below it in magnitude
    // truncates into range.
    constexpr double kLimit = 9223372036854775808.0;
    if (!(value >= -kLimit && value < kLimit)) return std::nullopt;  // NaN fails both
    return static_cast<std::int64_t>(value);
}

std::optional<double> lenientNumber(simdjson::dom::element value) {
    switch (value.type()) {
        case simdjson::dom::element_type::DOUBLE: return double(value.get_double().value_unsafe());
        case simdjson::dom::element_type::INT64:
            return static_cast<double>(value.get_int64().value_unsafe());
        case simdjson::dom::element_type::UINT64:
            return static_cast<double>(value.get_uint64().value_unsafe());
        case simdjson::dom::element_type::STRING:
            return numberFromText(value.get_string().value_unsafe());
        default: return std::nullopt;
    }
}

std::optional<double> lenientNumber(simdjson::simdjson_result<simdjson::dom::element> value) {
    simdjson::dom::element e;
    if (value.get(e) != simdjson::SUCCESS) return std::nullopt;
    return lenientNumber(e);
}

std::optional<double> finiteNumber(simdjson::dom::element value) {
    const auto v = lenientNumber(value);
    if (v && !std::isfinite(*v)) return std::nullopt;
    return v;
}

std::optional<double> finiteNumber(simdjson::simdjson_result<simdjson::dom::element> value) {
    simdjson::dom::element e;
    if (value.get(e) != simdjson::SUCCESS) return std::nullopt;
    return finiteNumber(e);
}

std::optional<std::int64_t> lenientInteger(simdjson::dom::element value) {
    switch (value.type()) {
        case simdjson::dom::element_type::INT64: return value.get_int64().value_unsafe();
        case simdjson::dom::element_type::UINT64: {
            const std::uint64_t u = value.get_uint64().value_unsafe();
            if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return std::nullopt;
            return static_cast<std::int64_t>(u);
        }
        case simdjson::dom::element_type::DOUBLE:
            return truncateToInt64(value.get_double().value_unsafe());
        // Text is stricter than a JSON number here: 1.5 truncates to 1, but "1.5" gives no value
        // because the point is not a digit.
        case simdjson::dom::element_type::STRING:
            return integerFromText(value.get_string().value_unsafe());
        default: return std::nullopt;
    }
}

std::optional<std::int64_t> lenientInteger(
    simdjson::simdjson_result<simdjson::dom::element> value) {
    simdjson::dom::element e;
    if (value.get(e) != simdjson::SUCCESS) return std::nullopt;
    return lenientInteger(e);
}

}  // namespace velmora
