// Throughput of each payload parser on realistic generated payloads, beside
// the raw simdjson parse of the same bytes. "parse+extract" is what a channel
// message costs from its bytes to records (the relay parses the frame once,
// the parser then reads the document); "raw" is the parse alone, the floor.

#include "feed/BubbleParser.h"
#include "feed/CandleParser.h"
#include "feed/LenientNumber.h"
#include "feed/LevelsParser.h"
#include "feed/OscParser.h"
#include "feed/SRLevelsParser.h"
#include "feed/SessionLines.h"
#include "feed/StrikesParser.h"

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <cinttypes>
#include <cstdio>
#include <functional>
#include <random>
#include <string>

namespace velmora {
namespace {

// Generates JSON payloads in memory, with fixed seeds for the random numbers, and times how fast
// they are read. Each case is registered as a pair: one benchmark only parses the bytes with
// simdjson, the other also hands the root element to a feed parser, so the gap within a pair is
// the extraction. The text goes from Writer through the generator functions into one static
// Payloads object, which the registered cases refer to. A separate benchmark times session lines
// over candles and sessions prepared beforehand.
constexpr std::int64_t kStart = 1765666800;  // a Sunday 18:00 New York

// Appends JSON text piece by piece; each call returns the writer so calls can be chained. It adds
// no commas, balances no brackets and escapes nothing, so the caller must place the separators and
// pass only text that is valid JSON as it stands.
struct Writer {
    std::string s;
    Writer& raw(const char* text) {
        s += text;
        return *this;
    }
    Writer& num(double v) {
        // The value must print in at most 31 characters, since n is used as the length to copy.
        // Two decimals are always written, so 21500 becomes 21500.00 and reaches the parsers as a
        // floating-point number.
        char buf[32];
        const int n = std::snprintf(buf, sizeof buf, "%.2f", v);
        s.append(buf, static_cast<std::size_t>(n));
        return *this;
    }
    Writer& integer(std::int64_t v) {
        s += std::to_string(v);
        return *this;
    }
    Writer& key(const char* k) {
        s += '"';
        s += k;
        s += "\":";
        return *this;
    }
    // For object keys that are times, because JSON keys must be strings. Unlike key(), it leaves
    // the colon to the caller.
    Writer& quotedInt(std::int64_t v) {
        s += '"';
        s += std::to_string(v);
        s += '"';
        return *this;
    }
};

// A random walk of 5000 one-minute bars.
struct Bar {
    // Epoch seconds; generators whose payload carries milliseconds multiply by 1000.
    std::int64_t t;
    double o, h, l, c, v;
};

// The seed is fixed, so each call repeats the same walk and a shorter result is the beginning of a
// longer one. Each bar opens at the previous close.
std::vector<Bar> bars(std::size_t n) {
    std::mt19937 rng(42);
    std::normal_distribution<double> step(0, 2.5);
    std::uniform_real_distribution<double> wick(0, 3), vol(50, 2500);
    std::vector<Bar> out;
    double price = 21500;
    for (std::size_t i = 0; i < n; ++i) {
        const double o = price, c = price + step(rng);
        // The wicks are never negative, so the high is at or above both open and close and the low
        // at or below both. Braces evaluate left to right, which fixes the order of the random
        // draws: upper wick, lower wick, volume.
        out.push_back({kStart + static_cast<std::int64_t>(i) * 60, o, std::max(o, c) + wick(rng),
                       std::min(o, c) - wick(rng), c, std::round(vol(rng))});
        price = c;
    }
    return out;
}

// The same bars either as a bare array or as the "candles" member of an object, with times as
// millisecond numbers.
std::string candlesMsArray(bool wrapped) {
    Writer w;
    if (wrapped) w.raw("{\"candles\":");
    w.raw("[");
    bool first = true;
    for (const Bar& b : bars(5000)) {
        if (!first) w.raw(",");
        first = false;
        w.raw("{").key("ts").integer(b.t * 1000).raw(",").key("o").num(b.o).raw(",");
        w.key("h").num(b.h).raw(",").key("l").num(b.l).raw(",").key("c").num(b.c).raw(",");
        w.key("v").num(b.v).raw("}");
    }
    w.raw("]");
    if (wrapped) w.raw("}");
    return w.s;
}

// The same bars as an object keyed by quoted seconds, with the prices under full names but the
// volume still under "v".
std::string candlesKeyed() {
    Writer w;
    w.raw("{\"candles\":{");
    bool first = true;
    for (const Bar& b : bars(5000)) {
        if (!first) w.raw(",");
        first = false;
        w.quotedInt(b.t).raw(":{").key("open").num(b.o).raw(",").key("high").num(b.h).raw(",");
        w.key("low").num(b.l).raw(",").key("close").num(b.c).raw(",").key("v").num(b.v).raw("}");
    }
    w.raw("}}");
    return w.s;
}

// A single bar, so this case shows the cost per message where the array cases show the cost per
// bar.
std::string candleMinute() {
    Writer w;
    const Bar b = bars(1)[0];
    w.raw("{").key("minuteTs").integer(b.t).raw(",\"candle\":{").key("o").num(b.o).raw(",");
    w.key("h").num(b.h).raw(",").key("l").num(b.l).raw(",").key("c").num(b.c).raw(",");
    w.key("v").num(b.v).raw("}}");
    return w.s;
}

// 200 strikes around the money in the options' units, the same table for ten
// expirations (read by the model, carried in the same object).
std::string levels() {
    std::mt19937 rng(7);
    std::normal_distribution<double> gex(0, 4e8);
    std::uniform_real_distribution<double> oi(0, 20000);
    Writer w;
    // Every call goes on drawing from the one generator, so the eleven tables share their strikes
    // but differ in their other numbers.
    const auto table = [&](Writer& out) {
        out.raw("[");
        for (int i = 0; i < 200; ++i) {
            if (i) out.raw(",");
            // Strikes run from 480.00 to 579.50 in half steps. Call GEX may take either sign,
            // while put GEX is forced to zero or below.
            out.raw("{").key("strike").num(480 + i * 0.5).raw(",").key("callGex").num(gex(rng));
            out.raw(",").key("putGex").num(-std::fabs(gex(rng))).raw(",").key("callDex");
            out.num(gex(rng) / 10).raw(",").key("putDex").num(gex(rng) / 10).raw(",");
            out.key("callHf").num(gex(rng) / 100).raw(",").key("putHf").num(gex(rng) / 100);
            out.raw(",").key("callOI").num(std::round(oi(rng))).raw(",").key("putOI");
            out.num(std::round(oi(rng))).raw("}");
        }
        out.raw("]");
    };
    w.raw("{").key("symbol").raw("\"QQQ\",").key("etfRatio").num(41.07).raw(",");
    w.key("callWallStrike").num(540).raw(",").key("putWallStrike").num(500).raw(",");
    w.key("gammaFlipStrike").num(522.5).raw(",").key("hfTotal").num(-1.25e7).raw(",");
    w.key("gexByStrike");
    table(w);
    w.raw(",").key("expirations").raw("[");
    for (int e = 0; e < 10; ++e) {
        if (e) w.raw(",");
        w.raw("{").key("expiry").raw("\"2026-12-").integer(15 + e).raw("\",").key("gexByStrike");
        table(w);
        w.raw("}");
    }
    w.raw("]}");
    return w.s;
}

std::string bubbleMinutes() {
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> dom(0, 5);
    Writer w;
    w.raw("{");
    for (int m = 0; m < 600; ++m) {
        if (m) w.raw(",");
        w.quotedInt(kStart + m * 60).raw(":{");
        // % and * bind equally from the left, so this is (m % 40) * 5: minute 47 gives 7 * 5 = 35,
        // hence 21535.00. The three strikes repeat after 40, 30 and 20 minutes.
        w.key("s").num(21500 + m % 40 * 5).raw(",").key("dom").num(dom(rng)).raw(",");
        w.key("pos").raw(m % 3 ? "true" : "false").raw(",");
        w.key("s2").num(21450 + m % 30 * 5).raw(",").key("dom2").num(dom(rng)).raw(",");
        w.key("pos2").raw(m % 2 ? "true" : "false").raw(",");
        w.key("s3").num(21550 + m % 20 * 5).raw(",").key("dom3").num(dom(rng)).raw(",");
        w.key("pos3").raw("false").raw("}");
    }
    w.raw("}");
    return w.s;
}

std::string triangleMinutes() {
    std::mt19937 rng(5);
    std::normal_distribution<double> flow(0, 3e5);
    Writer w;
    w.raw("{");
    for (int m = 0; m < 600; ++m) {
        if (m) w.raw(",");
        w.quotedInt(kStart + m * 60).raw(":{\"d\":[");
        // Forty [price, flow] pairs a minute, from 21400 to 21595, make 24 000 pairs in the
        // payload.
        for (int i = 0; i < 40; ++i) {
            if (i) w.raw(",");
            w.raw("[").num(21400 + i * 5).raw(",").num(flow(rng)).raw("]");
        }
        w.raw("]}");
    }
    w.raw("}");
    return w.s;
}

std::string oscillator() {
    std::mt19937 rng(9);
    std::normal_distribution<double> v(0, 1);
    Writer w;
    w.raw("{\"points\":{");
    for (int m = 0; m < 14000; ++m) {
        if (m) w.raw(",");
        // Keys here are milliseconds, unlike the seconds of the bubble and triangle maps: minute 1
        // is 1765666860000. The sum is 64-bit because kStart is, so the multiplication does not
        // overflow.
        w.quotedInt((kStart + m * 60) * 1000).raw(":{");
        w.key("nq").num(v(rng)).raw(",").key("es").num(v(rng)).raw(",").key("vix").num(v(rng));
        w.raw(",").key("call").num(v(rng)).raw(",").key("put").num(v(rng)).raw(",");
        w.key("net").num(v(rng)).raw("}");
    }
    w.raw("}}");
    return w.s;
}

// Six sessions of a futures week, twelve levels a side.
std::string srWeek() {
    Writer w;
    w.raw("{\"sessions\":{");
    for (int d = 0; d < 6; ++d) {
        const std::int64_t open = kStart + d * 86400;
        if (d) w.raw(",");
        w.quotedInt(open).raw(":{").key("sessionOpenTs").integer(open).raw(",");
        w.key("openPrice").num(21500 + d * 10).raw(",");
        for (const char* side : {"up", "dn"}) {
            w.key(side).raw("[");
            for (int i = 1; i <= 12; ++i) {
                if (i > 1) w.raw(",");
                // The side's first letter decides the sign, the label and the comma after the
                // array. Level 3 is R3 at 21537.50 on the way up and S3 at 21462.50 on the way
                // down, both triggered 2700 s after the open.
                const double sign = side[0] == 'u' ? 1 : -1;
                w.raw("{").key("i").integer(i).raw(",").key("label").raw("\"");
                w.raw(side[0] == 'u' ? "R" : "S").integer(i).raw("\",").key("price");
                w.num(21500 + sign * i * 12.5).raw(",").key("triggerTime");
                w.integer(open + i * 900).raw("}");
            }
            w.raw("]");
            if (side[0] == 'u') w.raw(",");
        }
        w.raw("}");
    }
    w.raw("}}");
    return w.s;
}

// The element points into the parser's own buffers, so it is valid only until that parser parses
// again or is destroyed. A malformed payload ends the program instead of timing an error path.
simdjson::dom::element parseOrDie(simdjson::dom::parser& parser,
                                  const simdjson::padded_string& bytes) {
    simdjson::dom::element root;
    if (parser.parse(bytes).get(root) != simdjson::SUCCESS) std::abort();
    return root;
}

// The padded copy is made once, outside the loop, and the parser is reused so its buffers can be
// kept between iterations. The rate counts the text without its padding.
void runRaw(benchmark::State& state, const std::string& text) {
    const simdjson::padded_string bytes(text);
    simdjson::dom::parser parser;
    for (auto _ : state) benchmark::DoNotOptimize(parseOrDie(parser, bytes));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// Set up exactly as runRaw, so the two differ only by the extraction. The extract callable has to
// pass its own result to DoNotOptimize, as nothing is returned here.
template <typename Extract>
void runParser(benchmark::State& state, const std::string& text, Extract extract) {
    const simdjson::padded_string bytes(text);
    simdjson::dom::parser parser;
    for (auto _ : state) {
        const simdjson::dom::element root = parseOrDie(parser, bytes);
        extract(root);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// Each member of a minute map through a per-minute reader, the way the model
// unwraps the bubble and triangle channels.
template <typename PerMinute>
void perMinute(simdjson::dom::element root, PerMinute read) {
    simdjson::dom::object minutes;
    if (root.get_object().get(minutes) != simdjson::SUCCESS) std::abort();
    for (auto field : minutes) {
        // A key that is not an integer becomes minute 0 and its value is still read.
        const auto minute = integerFromText(field.key).value_or(0);
        benchmark::DoNotOptimize(read(minute, field.value));
    }
}

struct Payloads {
    std::string msArray = candlesMsArray(true);
    std::string bareArray = candlesMsArray(false);
    std::string keyed = candlesKeyed();
    std::string minute = candleMinute();
    std::string levelsObject = levels();
    std::string bubbles = bubbleMinutes();
    std::string triangles = triangleMinutes();
    std::string osc = oscillator();
    std::string sr = srWeek();
};

// Built on the first call and kept until the program exits, so pointers and references into it
// stay valid while the benchmarks run.
const Payloads& payloads() {
    static const Payloads p;
    return p;
}

void candles(benchmark::State& state, const std::string& text) {
    runParser(state, text, [](simdjson::dom::element root) {
        benchmark::DoNotOptimize(CandleParser::parse(root));
    });
}

void registerAll() {
    const Payloads& p = payloads();
    // text feeds the raw half of the pair and parser the other; both must use the same payload for
    // the comparison to hold.
    struct Case {
        const char* name;
        const std::string* text;
        std::function<void(benchmark::State&)> parser;
    };
    // The lambdas run after this function has returned. They may capture by reference because p
    // refers to the static payloads and not to a local object.
    const Case cases[] = {
        {"candles_ms_array_5000", &p.msArray, [&](benchmark::State& s) { candles(s, p.msArray); }},
        {"candles_keyed_5000", &p.keyed, [&](benchmark::State& s) { candles(s, p.keyed); }},
        {"candles_bare_array_5000", &p.bareArray,
         [&](benchmark::State& s) { candles(s, p.bareArray); }},
        {"candles_minute_event", &p.minute, [&](benchmark::State& s) { candles(s, p.minute); }},
        {"levels_200x10", &p.levelsObject,
         [&](benchmark::State& s) {
             runParser(s, p.levelsObject, [](simdjson::dom::element root) {
                 benchmark::DoNotOptimize(LevelsParser::parse(root));
             });
         }},
        {"strikes_200x10", &p.levelsObject,
         [&](benchmark::State& s) {
             // Reads the same bytes as the levels case, so the two parsers can be compared
             // directly.
             runParser(s, p.levelsObject, [](simdjson::dom::element root) {
                 benchmark::DoNotOptimize(StrikesParser::parse(root));
             });
         }},
        {"bubbles_600_minutes", &p.bubbles,
         [&](benchmark::State& s) {
             runParser(s, p.bubbles, [](simdjson::dom::element root) {
                 perMinute(root, [](std::int64_t t, simdjson::dom::element m) {
                     return BubbleParser::bubblePts(t, m);
                 });
             });
         }},
        {"triangles_600_minutes", &p.triangles,
         [&](benchmark::State& s) {
             runParser(s, p.triangles, [](simdjson::dom::element root) {
                 perMinute(root, [](std::int64_t t, simdjson::dom::element m) {
                     return BubbleParser::trianglePts(t, m);
                 });
             });
         }},
        {"oscillator_14000_merge", &p.osc,
         [&](benchmark::State& s) {
             runParser(s, p.osc, [](simdjson::dom::element root) {
                 // Empty at each iteration, so every pass fills a new map instead of merging into
                 // minutes already there. Filling and freeing it are both timed.
                 OscParser::MinuteMap minutes;
                 OscParser::merge(root, minutes);
                 benchmark::DoNotOptimize(minutes);
             });
         }},
        {"oscillator_14000_merge_build", &p.osc,
         [&](benchmark::State& s) {
             runParser(s, p.osc, [](simdjson::dom::element root) {
                 // Repeats the merge of the case above, so the difference between the two is
                 // roughly the cost of build.
                 OscParser::MinuteMap minutes;
                 OscParser::merge(root, minutes);
                 benchmark::DoNotOptimize(OscParser::build(minutes));
             });
         }},
        {"srlevels_week", &p.sr,
         [&](benchmark::State& s) {
             runParser(s, p.sr, [](simdjson::dom::element root) {
                 SRLevelsParser::SessionMap sessions;
                 SRLevelsParser::merge(root, sessions);
                 benchmark::DoNotOptimize(sessions);
             });
         }},
    };
    for (const Case& c : cases) {
        // Copied out of the case, since the array is gone by the time the lambda runs.
        const std::string* text = c.text;
        benchmark::RegisterBenchmark((std::string(c.name) + "/raw").c_str(),
                                     [text](benchmark::State& s) { runRaw(s, *text); });
        benchmark::RegisterBenchmark((std::string(c.name) + "/parse+extract").c_str(), c.parser);
    }
}

// Not a payload parser: the session lines over a week of one-minute bars and
// the sessions above, in bars per second.
void sessionLinesWeek(benchmark::State& state) {
    std::vector<Candle> candles;
    // 7200 minutes are five days of bars. The last one starts 431 940 s after kStart, a minute
    // before the sixth session opens at 432 000 s.
    for (const Bar& b : bars(7200)) candles.push_back({b.t, b.o, b.h, b.l, b.c, b.v});
    SRLevelsParser::SessionMap sessions;
    simdjson::dom::parser parser;
    const simdjson::padded_string bytes(payloads().sr);
    // Parsed and merged once before the loop, so only SessionLines::build is timed.
    SRLevelsParser::merge(parseOrDie(parser, bytes), sessions);
    for (auto _ : state) benchmark::DoNotOptimize(SessionLines::build(candles, sessions, 1800));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * candles.size()));
}
BENCHMARK(sessionLinesWeek);

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) {
    // Generates every payload before anything is timed, and has to come before
    // RunSpecifiedBenchmarks, which runs only what is registered by then.
    velmora::registerAll();
    benchmark::Initialize(&argc, argv);
    // An argument the library does not know ends the program with status 1 before any benchmark
    // runs.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
