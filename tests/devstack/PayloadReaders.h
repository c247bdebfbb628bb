#pragma once

// Readers of the market's payloads into the chart records, for the tests.
// Each stands in for the application's own parser of that channel kind and
// reads only the shapes the market sends; once the parsers exist, each body
// becomes one call to them.

#include "feed/JsonRef.h"
#include "feed/LenientNumber.h"
#include "feed/Records.h"

#include <QByteArray>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

namespace velmora::test {

inline JsonRef parseJson(const QByteArray& text) {
    return JsonRef::parse(std::string_view(text.constData(), text.size()));
}

inline double num(simdjson::simdjson_result<simdjson::dom::element> v) {
    return lenientNumber(v).value_or(std::nan(""));
}

inline std::optional<Candle> readCandle(simdjson::dom::object o, std::optional<std::int64_t> time) {
    Candle c;
    if (time) {
        c.time = *time;
    } else if (auto ts = lenientNumber(o["ts"])) {
        c.time = static_cast<std::int64_t>(*ts / 1000);
    } else {
        return std::nullopt;
    }
    c.open = num(o["o"]);
    c.high = num(o["h"]);
    c.low = num(o["l"]);
    c.close = num(o["c"]);
    c.volume = lenientNumber(o["v"]).value_or(0);
    if (std::isnan(c.open) || std::isnan(c.high) || std::isnan(c.low) || std::isnan(c.close) ||
        c.time == 0)
        return std::nullopt;
    return c;
}

// Candle channels: {"candles": [...]}, {"candles": {"<sec>": ...}},
// {"minuteTs", "candle"} or one candle object.
inline std::vector<Candle> readCandles(const QByteArray& text) {
    std::vector<Candle> out;
    const JsonRef ref = parseJson(text);
    if (!ref) return out;
    simdjson::dom::object o;
    if ((*ref).get(o)) return out;
    simdjson::dom::element candles;
    if (!o["candles"].get(candles)) {
        simdjson::dom::array list;
        simdjson::dom::object map;
        if (!candles.get(list)) {
            for (auto e : list) {
                simdjson::dom::object one;
                if (e.get(one)) return {};
                if (auto c = readCandle(one, std::nullopt)) out.push_back(*c);
            }
        } else if (!candles.get(map)) {
            for (auto field : map) {
                simdjson::dom::object one;
                if (auto t = integerFromText(field.key); t && !field.value.get(one))
                    if (auto c = readCandle(one, *t)) out.push_back(*c);
            }
            std::stable_sort(out.begin(), out.end(),
                             [](const Candle& a, const Candle& b) { return a.time < b.time; });
        }
        return out;
    }
    simdjson::dom::object inner;
    if (auto t = lenientInteger(o["minuteTs"]); t && !o["candle"].get(inner)) {
        if (auto c = readCandle(inner, *t)) out.push_back(*c);
        return out;
    }
    if (auto c = readCandle(o, std::nullopt)) out.push_back(*c);
    return out;
}

inline std::vector<StrikeRow> readStrikes(simdjson::dom::object o) {
    std::vector<StrikeRow> rows;
    simdjson::dom::array a;
    if (o["gexByStrike"].get(a)) return rows;
    for (auto e : a) {
        simdjson::dom::object r;
        if (e.get(r)) return {};
        auto strike = lenientNumber(r["strike"]);
        if (!strike) continue;
        rows.push_back(
            {*strike, lenientNumber(r["callGex"]).value_or(0),
             lenientNumber(r["putGex"]).value_or(0), lenientNumber(r["callDex"]).value_or(0),
             lenientNumber(r["putDex"]).value_or(0), lenientNumber(r["callHf"]).value_or(0),
             lenientNumber(r["putHf"]).value_or(0), lenientNumber(r["callOI"]).value_or(0),
             lenientNumber(r["putOI"]).value_or(0)});
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [](const StrikeRow& a, const StrikeRow& b) { return a.strike < b.strike; });
    return rows;
}

// Walls as chart prices: strike × ratio.
inline std::vector<PriceLevel> readWalls(simdjson::dom::object o) {
    std::vector<PriceLevel> out;
    double ratio = 1;
    if (auto r = lenientNumber(o["etfRatio"]))
        ratio = *r;
    else if (auto r2 = lenientNumber(o["indexEtfRatio"]))
        ratio = *r2;
    if (!(ratio > 0)) return out;
    if (auto s = lenientNumber(o["callWallStrike"]); s && *s > 0)
        out.emplace_back(QStringLiteral("Call Wall"), *s * ratio, 0.667, 0.667, 0.667);
    if (auto s = lenientNumber(o["putWallStrike"]); s && *s > 0)
        out.emplace_back(QStringLiteral("Put Wall"), *s * ratio, 0.667, 0.667, 0.667);
    return out;
}

inline bool truthy(simdjson::simdjson_result<simdjson::dom::element> v) {
    bool b = false;
    if (!v.get(b)) return b;
    auto n = lenientNumber(v);
    return n && *n != 0;
}

inline std::vector<BubblePt> bubblePts(std::int64_t minute, simdjson::dom::object o) {
    static const char* const kKeys[3][3] = {
        {"s", "dom", "pos"}, {"s2", "dom2", "pos2"}, {"s3", "dom3", "pos3"}};
    std::vector<BubblePt> out;
    for (int rank = 0; rank < 3; ++rank) {
        auto s = lenientNumber(o[kKeys[rank][0]]);
        if (!s) continue;
        out.push_back({minute, *s, lenientNumber(o[kKeys[rank][1]]).value_or(0),
                       truthy(o[kKeys[rank][2]]), rank});
    }
    return out;
}

inline std::vector<TrianglePt> trianglePts(std::int64_t minute, simdjson::dom::object o) {
    std::vector<TrianglePt> out;
    simdjson::dom::array d;
    if (o["d"].get(d)) return out;
    double maxAbs = 0;
    for (auto e : d) {
        simdjson::dom::array pair;
        if (e.get(pair)) return {};
        if (pair.size() < 2) continue;
        auto s = lenientNumber(pair.at(0));
        auto n = lenientNumber(pair.at(1));
        if (!s || !n) continue;
        out.push_back({minute, *s, *n, 0});
        maxAbs = std::max(maxAbs, std::abs(*n));
    }
    if (!(maxAbs > 0)) return {};
    for (auto& t : out) t.minuteMax = maxAbs;
    return out;
}

// Per-minute channels: {"<mapKey>": {"<minute>": object}} or
// {"minuteTs", "<oneKey>": object}; the objects by minute.
inline std::map<std::int64_t, simdjson::dom::object> readMinutes(const JsonRef& ref,
                                                                 const char* mapKey,
                                                                 const char* oneKey) {
    std::map<std::int64_t, simdjson::dom::object> out;
    simdjson::dom::object o;
    if (!ref || (*ref).get(o)) return out;
    simdjson::dom::object map;
    if (!o[mapKey].get(map)) {
        for (auto field : map) {
            simdjson::dom::object v;
            auto t = integerFromText(field.key);
            if (t && !field.value.get(v)) out[*t] = v;
        }
        return out;
    }
    simdjson::dom::object one;
    if (auto t = lenientInteger(o["minuteTs"]); t && !o[oneKey].get(one)) out[*t] = one;
    return out;
}

inline OscLines readOsc(const JsonRef& ref) {
    OscLines lines;
    simdjson::dom::object o, points;
    if (!ref || (*ref).get(o) || o["points"].get(points)) return lines;
    std::map<std::int64_t, simdjson::dom::object> byMinute;
    for (auto field : points) {
        simdjson::dom::object v;
        auto t = integerFromText(field.key);
        if (!t || field.value.get(v)) continue;
        byMinute[*t > 1000000000000LL ? *t / 1000 : *t] = v;
    }
    for (const auto& [t, v] : byMinute) {
        auto add = [&, t = t, v = v](std::vector<OscPt>& series, const char* key) {
            if (auto x = lenientNumber(v[key])) series.push_back({t, *x});
        };
        add(lines.nq, "nq");
        add(lines.es, "es");
        add(lines.vix, "vix");
        add(lines.call, "call");
        add(lines.put, "put");
        add(lines.net, "net");
    }
    return lines;
}

inline std::vector<SRLevel> srLevels(simdjson::simdjson_result<simdjson::dom::element> v) {
    std::vector<SRLevel> out;
    simdjson::dom::array a;
    if (v.get(a)) return out;
    for (auto e : a) {
        simdjson::dom::object l;
        if (e.get(l)) return {};
        auto price = lenientNumber(l["price"]);
        if (!price) continue;
        std::string_view label;
        if (l["label"].get(label)) label = {};
        out.push_back({lenientInteger(l["i"]).value_or(0),
                       QString::fromUtf8(label.data(), static_cast<qsizetype>(label.size())),
                       *price, lenientInteger(l["triggerTime"]).value_or(0)});
    }
    return out;
}

inline std::map<std::int64_t, SRSession> readSrSessions(const JsonRef& ref) {
    std::map<std::int64_t, SRSession> out;
    simdjson::dom::object o;
    if (!ref || (*ref).get(o)) return out;
    auto readOne = [&](simdjson::dom::object s, std::int64_t fallback) {
        const std::int64_t t = lenientInteger(s["sessionOpenTs"]).value_or(fallback);
        if (t == 0) return;
        out[t] = {t, lenientNumber(s["openPrice"]).value_or(0), srLevels(s["up"]),
                  srLevels(s["dn"])};
    };
    simdjson::dom::object sessions;
    if (!o["sessions"].get(sessions)) {
        for (auto field : sessions) {
            simdjson::dom::object s;
            if (!field.value.get(s)) readOne(s, integerFromText(field.key).value_or(0));
        }
    } else if (o["sessionOpenTs"].error() == simdjson::SUCCESS) {
        readOne(o, 0);
    }
    return out;
}

}  // namespace velmora::test
