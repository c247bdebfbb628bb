#pragma once

// The market's payloads as the application reads them: its own parsers,
// behind the few steps a channel adds around them (the text parse, the merge
// into an empty map, the per-minute envelope).

#include "feed/CandleParser.h"
#include "feed/JsonRef.h"
#include "feed/LenientNumber.h"
#include "feed/OscParser.h"
#include "feed/Records.h"
#include "feed/SRLevelsParser.h"

#include <QByteArray>

#include <cmath>
#include <map>
#include <string_view>
#include <vector>

namespace velmora::test {

inline JsonRef parseJson(const QByteArray& text) {
    return JsonRef::parse(std::string_view(text.constData(), text.size()));
}

inline double num(simdjson::simdjson_result<simdjson::dom::element> v) {
    return lenientNumber(v).value_or(std::nan(""));
}

inline std::vector<Candle> readCandles(const QByteArray& text) {
    const JsonRef ref = parseJson(text);
    return ref ? CandleParser::parse(*ref) : std::vector<Candle>{};
}

// Per-minute channels: {"<mapKey>": {"<minute>": object}} or
// {"minuteTs", "<oneKey>": object}; the minute objects by minute.
inline std::map<std::int64_t, simdjson::dom::element> readMinutes(const JsonRef& ref,
                                                                  const char* mapKey,
                                                                  const char* oneKey) {
    std::map<std::int64_t, simdjson::dom::element> out;
    simdjson::dom::object o;
    if (!ref || (*ref).get(o)) return out;
    simdjson::dom::object map;
    if (!o[mapKey].get(map)) {
        for (auto field : map) {
            auto t = integerFromText(field.key);
            if (t && field.value.is_object()) out[*t] = field.value;
        }
        return out;
    }
    simdjson::dom::element one;
    if (auto t = lenientInteger(o["minuteTs"]); t && !o[oneKey].get(one) && one.is_object())
        out[*t] = one;
    return out;
}

inline OscLines readOsc(const JsonRef& ref) {
    OscParser::MinuteMap minutes;
    if (ref) OscParser::merge(*ref, minutes);
    return OscParser::build(minutes);
}

inline SRLevelsParser::SessionMap readSrSessions(const JsonRef& ref) {
    SRLevelsParser::SessionMap sessions;
    if (ref) SRLevelsParser::merge(*ref, sessions);
    return sessions;
}

}  // namespace velmora::test
