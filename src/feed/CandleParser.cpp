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

// The members a candle object may carry. An object is read in one pass over
// its members rather than one lookup per key (each lookup scans the members,
// and a snapshot holds thousands of candles). The first of repeated keys
// counts, as a lookup would find it.
enum Slot { Ts, Time, O, Open, H, High, L, Low, C, Close, V, Volume, SlotCount };

Slot slotOf(std::string_view k) {
    switch (k.size()) {
        case 1:
            switch (k[0]) {
                case 'o':
                    return O;
                case 'h':
                    return H;
                case 'l':
                    return L;
                case 'c':
                    return C;
                case 'v':
                    return V;
                default:
                    return SlotCount;
            }
        case 2:
            return k == "ts" ? Ts : SlotCount;
        case 3:
            return k == "low" ? Low : SlotCount;
        case 4:
            return k == "open" ? Open : k == "high" ? High : k == "time" ? Time : SlotCount;
        case 5:
            return k == "close" ? Close : SlotCount;
        case 6:
            return k == "volume" ? Volume : SlotCount;
        default:
            return SlotCount;
    }
}

struct Fields {
    // Each price and size member as a finite number, when it reads as one;
    // the two time members as they came.
    double number[SlotCount];
    element ts, time;
    unsigned present = 0;
    unsigned readable = 0;
    // Numbers that are not finite, kept in `number` to tell of them.
    unsigned nonFinite = 0;

    explicit Fields(object o) {
        for (auto field : o) {
            const Slot slot = slotOf(field.key);
            if (slot == SlotCount || (present & (1u << slot))) continue;
            present |= 1u << slot;
            if (slot == Ts) {
                ts = field.value;
            } else if (slot == Time) {
                time = field.value;
            } else if (const auto v = finiteNumberFast(field.value)) {
                // Prices and sizes are kept finite: a NaN bar would poison
                // the chart's scaling, so such a value reads as missing.
                number[slot] = *v;
                readable |= 1u << slot;
            } else if (const auto raw = lenientNumber(field.value)) {
                number[slot] = *raw;
                nonFinite |= 1u << slot;
            }
        }
    }
    bool has(Slot s) const { return present & (1u << s); }
    std::optional<double> finite(Slot s) const {
        if (readable & (1u << s)) return number[s];
        return std::nullopt;
    }
    // The short key first, the long one when the short one is absent or does
    // not read.
    std::optional<double> finite(Slot shortKey, Slot longKey) const {
        if (auto v = finite(shortKey)) return v;
        return finite(longKey);
    }
    // Any number, finite or not, in the same order of keys.
    std::optional<double> anyNumber(Slot shortKey, Slot longKey) const {
        for (const Slot s : {shortKey, longKey})
            if ((readable | nonFinite) & (1u << s)) return number[s];
        return std::nullopt;
    }
};

struct Prices {
    double open, high, low, close;
};

std::optional<Prices> prices(const Fields& f) {
    const auto open = f.finite(O, Open);
    if (!open) return std::nullopt;
    const auto high = f.finite(H, High);
    if (!high) return std::nullopt;
    const auto low = f.finite(L, Low);
    if (!low) return std::nullopt;
    const auto close = f.finite(C, Close);
    if (!close) return std::nullopt;
    return Prices{*open, *high, *low, *close};
}

// The prices of a bar that prices() refused, when each of them is a number
// and one at least is not finite.
std::optional<Prices> nonFinitePrices(const Fields& f) {
    if (f.nonFinite == 0) return std::nullopt;
    const auto open = f.anyNumber(O, Open);
    const auto high = f.anyNumber(H, High);
    const auto low = f.anyNumber(L, Low);
    const auto close = f.anyNumber(C, Close);
    if (!open || !high || !low || !close) return std::nullopt;
    return Prices{*open, *high, *low, *close};
}

// A bar left out for a price that is no finite number, told to `nonFinite`.
void tell(const Fields& f, std::int64_t time, std::vector<Candle>* nonFinite) {
    if (nonFinite == nullptr) return;
    if (const auto p = nonFinitePrices(f))
        nonFinite->push_back(Candle{time, p->open, p->high, p->low, p->close, 0});
}

// A kept bar whose volume read as none because it is no finite number (and
// no other volume key of it reads), told with that number as its volume.
void tellVolume(const Fields& f, const Candle& kept, std::optional<double> volume,
                std::vector<Candle>* nonFiniteVolume) {
    if (nonFiniteVolume == nullptr || volume) return;
    for (const Slot s : {V, Volume}) {
        if (!(f.nonFinite & (1u << s))) continue;
        Candle told = kept;
        told.volume = f.number[s];
        nonFiniteVolume->push_back(told);
        return;
    }
}

// Keys of the keyed form are nearly always plain integers; reading those
// directly skips strtod. Only integers a double holds exactly take this path,
// so the result is the same as the number rule's.
std::int64_t secondsFromKey(std::string_view key) {
    constexpr std::int64_t kExact = std::int64_t(1) << 53;
    if (const auto whole = integerFromText(key); whole && *whole >= -kExact && *whole <= kExact)
        return *whole;
    const auto number = numberFromText(key);
    return number ? truncateToInt64(*number).value_or(0) : 0;
}

}  // namespace

std::optional<double> CandleParser::optNum(element value) {
    return lenientNumber(value);
}

std::int64_t CandleParser::intVal(element value) {
    return lenientInteger(value).value_or(0);
}

std::optional<Candle> CandleParser::candleFromMs(object o, const Tell& told) {
    const Fields f(o);
    std::int64_t time = 0;
    std::optional<double> ms;
    if (f.has(Ts) && f.ts.type() == element_type::INT64) {
        // Exact integer division: a double would round large millisecond values.
        time = f.ts.get_int64().value_unsafe() / 1000;
    } else if (f.has(Ts) && (ms = optNum(f.ts))) {
        time = truncateToInt64(*ms / 1000.0).value_or(0);
    } else if (f.has(Time)) {
        time = intVal(f.time);
    }
    if (time == 0) return std::nullopt;
    const auto p = prices(f);
    if (!p) {
        tell(f, time, told.nonFinite);
        return std::nullopt;
    }
    const std::optional<double> volume = f.finite(V, Volume);
    const Candle c{time, p->open, p->high, p->low, p->close, volume.value_or(0.0)};
    tellVolume(f, c, volume, told.nonFiniteVolume);
    return c;
}

std::optional<Candle> CandleParser::candleFrom(object o, std::int64_t time, const Tell& told) {
    if (time == 0) return std::nullopt;
    const Fields f(o);
    const auto p = prices(f);
    if (!p) {
        tell(f, time, told.nonFinite);
        return std::nullopt;
    }
    // This form carries its volume under "v" only.
    const std::optional<double> volume = f.finite(V);
    const Candle c{time, p->open, p->high, p->low, p->close, volume.value_or(0.0)};
    if (!volume && (f.nonFinite & (1u << V))) tellVolume(f, c, volume, told.nonFiniteVolume);
    return c;
}

std::vector<Candle> CandleParser::parse(element payload) {
    return parse(payload, nullptr, nullptr);
}

std::vector<Candle> CandleParser::parse(element payload, std::vector<Candle>* nonFinite) {
    return parse(payload, nonFinite, nullptr);
}

std::vector<Candle> CandleParser::parse(element payload, std::vector<Candle>* nonFinite,
                                        std::vector<Candle>* nonFiniteVolume) {
    const Tell told{nonFinite, nonFiniteVolume};
    std::vector<Candle> out;
    const auto readArray = [&out, &told](simdjson::dom::array array) {
        out.reserve(array.size());
        for (element e : array)
            if (auto c = candleFromMs(e.get_object().value_unsafe(), told)) out.push_back(*c);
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
                if (auto c = candleFrom(value, secondsFromKey(field.key), told))
                    out.push_back(*c);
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
        if (auto c = candleFrom(inner, intVal(obj["minuteTs"]), told)) {
            out.push_back(*c);
            return out;
        }
    }
    if (auto c = candleFromMs(obj, told)) out.push_back(*c);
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
