#include "feed/CandleParser.h"

#include "feed/JsonShape.h"
#include "feed/LenientNumber.h"

#include <algorithm>

namespace velmora {

using simdjson::SUCCESS;
using simdjson::dom::element;
using simdjson::dom::element_type;
using simdjson::dom::object;

namespace {

// The four prices, short key first and the long one when the short one is
// absent or does not read.
struct Prices {
    double open, high, low, close;
};

std::optional<double> price(object o, std::string_view shortKey, std::string_view longKey) {
    // Prices are kept finite: a NaN bar would poison the chart's scaling.
    if (auto v = finiteNumber(o[shortKey])) return v;
    return finiteNumber(o[longKey]);
}

std::optional<Prices> prices(object o) {
    const auto open = price(o, "o", "open");
    if (!open) return std::nullopt;
    const auto high = price(o, "h", "high");
    if (!high) return std::nullopt;
    const auto low = price(o, "l", "low");
    if (!low) return std::nullopt;
    const auto close = price(o, "c", "close");
    if (!close) return std::nullopt;
    return Prices{*open, *high, *low, *close};
}

}  // namespace

std::optional<double> CandleParser::optNum(simdjson::simdjson_result<element> value) {
    return lenientNumber(value);
}

std::int64_t CandleParser::intVal(simdjson::simdjson_result<element> value) {
    return lenientInteger(value).value_or(0);
}

std::optional<Candle> CandleParser::candleFromMs(object o) {
    std::int64_t time = 0;
    element ts;
    if (o["ts"].get(ts) == SUCCESS && ts.type() == element_type::INT64) {
        // Exact integer division: a double would round large millisecond values.
        time = ts.get_int64().value_unsafe() / 1000;
    } else if (const auto ms = optNum(o["ts"])) {
        time = truncateToInt64(*ms / 1000.0).value_or(0);
    } else {
        time = intVal(o["time"]);
    }
    if (time == 0) return std::nullopt;
    const auto p = prices(o);
    if (!p) return std::nullopt;
    double volume = 0;
    if (auto v = finiteNumber(o["v"]))
        volume = *v;
    else if (auto v2 = finiteNumber(o["volume"]))
        volume = *v2;
    return Candle{time, p->open, p->high, p->low, p->close, volume};
}

std::optional<Candle> CandleParser::candleFrom(object o, std::int64_t time) {
    if (time == 0) return std::nullopt;
    const auto p = prices(o);
    if (!p) return std::nullopt;
    return Candle{time, p->open, p->high, p->low, p->close, finiteNumber(o["v"]).value_or(0.0)};
}

std::vector<Candle> CandleParser::parse(element payload) {
    std::vector<Candle> out;
    const auto readArray = [&out](simdjson::dom::array array) {
        out.reserve(array.size());
        for (element e : array)
            if (auto c = candleFromMs(e.get_object().value_unsafe())) out.push_back(*c);
    };

    simdjson::dom::array array;
    if (payload.get_array().get(array) == SUCCESS) {
        if (everyElementIs(array, element_type::OBJECT)) readArray(array);
        return out;
    }
    object obj;
    if (payload.get_object().get(obj) != SUCCESS) return out;

    element candles;
    if (obj["candles"].get(candles) == SUCCESS) {
        if (candles.get_array().get(array) == SUCCESS &&
            everyElementIs(array, element_type::OBJECT)) {
            readArray(array);
            return out;
        }
        object keyed;
        if (candles.get_object().get(keyed) == SUCCESS) {
            out.reserve(keyed.size());
            for (auto field : keyed) {
                object value;
                if (field.value.get_object().get(value) != SUCCESS) continue;
                // Keys are epoch seconds; no millisecond detection here.
                const auto key = numberFromText(field.key);
                const std::int64_t time = key ? truncateToInt64(*key).value_or(0) : 0;
                if (auto c = candleFrom(value, time)) out.push_back(*c);
            }
            if (!std::is_sorted(out.begin(), out.end(),
                                [](const Candle& a, const Candle& b) { return a.time < b.time; })) {
                std::stable_sort(out.begin(), out.end(),
                                 [](const Candle& a, const Candle& b) { return a.time < b.time; });
            }
            return out;
        }
    }

    element minute;
    object inner;
    if (obj["minuteTs"].get(minute) == SUCCESS &&
        obj["candle"].get_object().get(inner) == SUCCESS) {
        if (auto c = candleFrom(inner, intVal(obj["minuteTs"]))) {
            out.push_back(*c);
            return out;
        }
    }
    if (auto c = candleFromMs(obj)) out.push_back(*c);
    return out;
}

std::vector<Candle> CandleParser::merge(const std::vector<Candle>& old,
                                        const std::vector<Candle>& fresh, std::int64_t cap) {
    std::vector<Candle> all;
    all.reserve(old.size() + fresh.size());
    all.insert(all.end(), old.begin(), old.end());
    all.insert(all.end(), fresh.begin(), fresh.end());
    // A stable sort keeps insertion order among equal times, so the last of
    // each run is the one that would have been stored last.
    const auto byTime = [](const Candle& a, const Candle& b) { return a.time < b.time; };
    if (!std::is_sorted(all.begin(), all.end(), byTime))
        std::stable_sort(all.begin(), all.end(), byTime);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (i + 1 < all.size() && all[i + 1].time == all[i].time) continue;
        all[kept++] = all[i];
    }
    all.resize(kept);
    const std::size_t limit = cap > 0 ? static_cast<std::size_t>(cap) : 0;
    if (all.size() > limit) all.erase(all.begin(), all.end() - static_cast<std::ptrdiff_t>(limit));
    return all;
}

}  // namespace velmora
