#pragma once

// The fuzzing entry points, one per reader of outside bytes, shared by the
// libFuzzer programs and by the test that replays the seed corpus in the
// ordinary build. Each takes arbitrary bytes, treats them as what that reader
// is given (a relay payload, a whole relay frame, the simulator's account file,
// the stored chart configuration) and runs the reader on it; any crash,
// sanitizer report or broken invariant is a finding.

#include "feed/BubbleParser.h"
#include "feed/CandleParser.h"
#include "feed/JsonRef.h"
#include "feed/LevelsParser.h"
#include "feed/OscParser.h"
#include "feed/RelayFrame.h"
#include "feed/SRLevelsParser.h"
#include "feed/SessionLines.h"
#include "feed/StrikesParser.h"
#include "sim/SimEngine.h"
#include "state/GexConfig.h"

#include <QByteArray>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace velmora::fuzz {

inline void require(bool condition) {
    if (!condition) std::abort();
}

inline JsonRef payloadOf(const std::uint8_t* data, std::size_t size) {
    return JsonRef::parse(std::string_view(reinterpret_cast<const char*>(data), size));
}

inline bool sortedUniqueTimes(const std::vector<Candle>& candles) {
    for (std::size_t i = 1; i < candles.size(); ++i)
        if (!(candles[i - 1].time < candles[i].time)) return false;
    return true;
}

inline bool finiteCandle(const Candle& c) {
    return c.time != 0 && std::isfinite(c.open) && std::isfinite(c.high) && std::isfinite(c.low) &&
           std::isfinite(c.close) && std::isfinite(c.volume);
}

// CandleParser::parse, then merge of the result with itself and with its
// halves under a cap taken from the input size.
inline int candles(const std::uint8_t* data, std::size_t size) {
    const JsonRef ref = payloadOf(data, size);
    if (!ref) return 0;
    const std::vector<Candle> parsed = CandleParser::parse(*ref);
    for (const Candle& c : parsed) require(finiteCandle(c));
    const std::vector<Candle> half(parsed.begin(), parsed.begin() + parsed.size() / 2);
    const std::int64_t cap = static_cast<std::int64_t>(size % 7) - 1;
    const auto merged = CandleParser::merge(half, parsed, cap);
    require(sortedUniqueTimes(merged));
    require(merged.size() <= static_cast<std::size_t>(std::max<std::int64_t>(cap, 0)));
    require(sortedUniqueTimes(CandleParser::merge(parsed, {}, 5000)));
    return 0;
}

inline int levels(const std::uint8_t* data, std::size_t size) {
    const JsonRef ref = payloadOf(data, size);
    if (!ref) return 0;
    const auto walls = LevelsParser::parse(*ref);
    require(walls.size() <= 2);
    for (const PriceLevel& l : walls) require(std::isfinite(l.price) && l.price > 0);
    return 0;
}

inline int strikes(const std::uint8_t* data, std::size_t size) {
    const JsonRef ref = payloadOf(data, size);
    if (!ref) return 0;
    const auto rows = StrikesParser::parse(*ref);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        require(std::isfinite(rows[i].strike));
        if (i > 0) require(rows[i - 1].strike <= rows[i].strike);
    }
    return 0;
}

// bubblePts on the payload, and the public conversions on it and its members.
inline int bubbles(const std::uint8_t* data, std::size_t size) {
    const JsonRef ref = payloadOf(data, size);
    if (!ref) return 0;
    const auto pts = BubbleParser::bubblePts(60, *ref);
    require(pts.size() <= 3);
    for (const BubblePt& b : pts) require(std::isfinite(b.strike) && std::isfinite(b.dom));
    (void)BubbleParser::intv(*ref);
    (void)BubbleParser::dbl(*ref);
    simdjson::dom::object obj;
    if ((*ref).get_object().get(obj) == simdjson::SUCCESS) {
        for (auto field : obj) {
            (void)BubbleParser::intv(field.value);
            (void)BubbleParser::dbl(field.value);
        }
    }
    return 0;
}

inline int triangles(const std::uint8_t* data, std::size_t size) {
    const JsonRef ref = payloadOf(data, size);
    if (!ref) return 0;
    const auto pts = BubbleParser::trianglePts(60, *ref);
    for (const TrianglePt& t : pts) {
        require(std::isfinite(t.strike) && std::isfinite(t.net));
        require(t.minuteMax > 0 && std::fabs(t.net) <= t.minuteMax);
    }
    return 0;
}

// OscParser::merge twice into one map (a minute completed by two messages),
// then build.
inline int oscillator(const std::uint8_t* data, std::size_t size) {
    const JsonRef ref = payloadOf(data, size);
    if (!ref) return 0;
    OscParser::MinuteMap minutes;
    OscParser::merge(*ref, minutes);
    OscParser::merge(*ref, minutes);
    const OscLines lines = OscParser::build(minutes);
    for (const auto* s : {&lines.nq, &lines.es, &lines.vix, &lines.call, &lines.put, &lines.net}) {
        require(s->size() <= minutes.size());
        for (std::size_t i = 0; i < s->size(); ++i) {
            require(std::isfinite((*s)[i].v));
            if (i > 0) require((*s)[i - 1].t < (*s)[i].t);
        }
    }
    return 0;
}

inline int srLevels(const std::uint8_t* data, std::size_t size) {
    const JsonRef ref = payloadOf(data, size);
    if (!ref) return 0;
    SRLevelsParser::SessionMap sessions;
    SRLevelsParser::merge(*ref, sessions);
    for (const auto& [key, s] : sessions) {
        require(key != 0 && key == s.sessionOpenTs && std::isfinite(s.openPrice));
        for (const auto* side : {&s.up, &s.dn})
            for (const SRLevel& l : *side) require(std::isfinite(l.price));
    }
    return 0;
}

// {"candles": <candle payload>, "sr": <support/resistance payload>,
//  "hhmm": <daily open>}: both parsers, then the session lines over them.
inline int sessionLines(const std::uint8_t* data, std::size_t size) {
    const JsonRef ref = payloadOf(data, size);
    if (!ref) return 0;
    simdjson::dom::object obj;
    if ((*ref).get_object().get(obj) != simdjson::SUCCESS) return 0;
    std::vector<Candle> candles;
    simdjson::dom::element e;
    if (obj["candles"].get(e) == simdjson::SUCCESS)
        candles = CandleParser::merge({}, CandleParser::parse(e), 5000);
    SRLevelsParser::SessionMap sessions;
    if (obj["sr"].get(e) == simdjson::SUCCESS) SRLevelsParser::merge(e, sessions);
    std::int64_t hhmm = 1800;
    if (obj["hhmm"].get_int64().get(hhmm) != simdjson::SUCCESS) hhmm = 1800;
    const auto lines = SessionLines::build(candles, sessions, static_cast<int>(hhmm % 100000));
    if (candles.size() < 2) require(lines.empty());
    return 0;
}

inline QByteArray bytesOf(const std::uint8_t* data, std::size_t size) {
    return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

// A whole frame from the relay, through the reading the relay connection does,
// twice with one parser (as a connection reuses it); then every value handed
// on is walked, as the panes would.
inline int relayFrame(const std::uint8_t* data, std::size_t size) {
    simdjson::dom::parser parser;
    const char* text = reinterpret_cast<const char*>(data);
    const RelayFrame first = RelayFrame::read(parser, text, size);
    const RelayFrame again = RelayFrame::read(parser, text, size);
    require(first.type == again.type && first.text == again.text);
    using Type = RelayFrame::Type;
    switch (first.type) {
        case Type::ignored:
        case Type::pong:
            require(first.text.isNull() && !first.payload);
            break;
        case Type::hello:
        case Type::error:
            require(!first.payload);
            break;
        case Type::snapshot:
        case Type::event:
            require(!first.text.isNull());
            if (first.payload) (void)simdjson::to_string(first.payload.element());
            break;
        case Type::batch: {
            require(!first.text.isNull() && first.payload);
            simdjson::dom::array events;
            require((*first.payload).get_array().get(events) == simdjson::SUCCESS);
            for (simdjson::dom::element event : events)
                (void)simdjson::to_string(first.payload.child(event).element());
            break;
        }
    }
    return 0;
}

// The simulator's account file as read at start; what it accepts must save
// and read back to the same account.
inline int simAccount(const std::uint8_t* data, std::size_t size) {
    const auto snapshot = SimEngine::decodeSnapshot(bytesOf(data, size));
    if (!snapshot) return 0;
    bool ok = false;
    const QByteArray saved = SimEngine::encodeSnapshot(*snapshot, &ok);
    require(ok);
    const auto reread = SimEngine::decodeSnapshot(saved);
    require(reread.has_value());
    require(SimEngine::encodeSnapshot(*reread) == saved);
    return 0;
}

// The stored chart configuration as read at start; what it yields must store
// and read back unchanged.
inline int gexConfig(const std::uint8_t* data, std::size_t size) {
    const auto config = GexConfig::fromJson(bytesOf(data, size));
    if (!config) return 0;
    const auto reread = GexConfig::fromJson(config->toJson());
    require(reread.has_value() && *reread == *config);
    return 0;
}

struct Entry {
    std::string_view name;
    int (*run)(const std::uint8_t*, std::size_t);
};

inline constexpr Entry kEntries[] = {
    {"candles", candles},     {"levels", levels},
    {"strikes", strikes},     {"bubbles", bubbles},
    {"triangles", triangles}, {"oscillator", oscillator},
    {"srlevels", srLevels},   {"session_lines", sessionLines},
    {"relay_frame", relayFrame}, {"sim_account", simAccount},
    {"gex_config", gexConfig},
};

}  // namespace velmora::fuzz
