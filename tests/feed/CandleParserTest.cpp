/*
 * Checks how CandleParser reads price bars from several JSON shapes and how it joins two lists of
 * bars. The parse cases compare whole vectors, so order, duplicates and dropped bars all count. A
 * separate test passes parse a second list, which collects certain bars that were left out. The
 * merge tests work on plain vectors with a cap and need no JSON.
 */
#include "PayloadTestSupport.h"
#include "feed/CandleParser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace velmora {
namespace {
namespace VELMORA_UNITY_ID {

using test::json;

// An expected Candle lists time in seconds, open, high, low, close and volume. A volume of 0 also
// stands for one that is missing or not finite, since volume alone does not drop a bar.
struct ParseCase {
    const char* name;
    // The shape is picked by trial. A "candles" array counts only if its elements are all objects;
    // with a stray 5 in it the outer object is tried as a bar itself, which gives time 180 in one
    // case and nothing in the other. Likewise, when "minuteTs" is 120 but its candle has no
    // prices, the outer object's own time of 60 is used.
    const char* payload;
    // Arrays keep the payload's order and its duplicates, so times 120, 60 come back as 120, 60.
    // The keyed object is sorted by time instead, because "120" may stand before "60" in the text.
    std::vector<Candle> expected;
};

// "ts" is in milliseconds and is cut toward zero: 60500 gives 60 and -60500 gives -60. 999 gives
// 0, which drops the bar. A "ts" that reads as a number rules out "time", even when it is "inf";
// only an unreadable one such as "x" falls through. "time" is in seconds, and its text form must
// be a whole integer: the number 60.5 gives 60, the text "60.5" nothing. Integer text is read
// exactly, so 2^63 - 1 survives.
const ParseCase kParseCases[] = {
    // Millisecond form.
    {"ms time truncates, text price",
     R"({"ts":60500,"o":"1.5","h":2,"l":1,"c":1.75})",
     {{60, 1.5, 2, 1, 1.75, 0}}},
    {"ms below one second gives time 0", R"({"ts":999,"o":1,"h":1,"l":1,"c":1})", {}},
    {"negative ms truncates toward zero",
     R"({"ts":-60500,"o":1,"h":1,"l":1,"c":1})",
     {{-60, 1, 1, 1, 1, 0}}},
    {"ms as text", R"({"ts":"60000","o":1,"h":1,"l":1,"c":1})", {{60, 1, 1, 1, 1, 0}}},
    {"ms wins over time",
     R"({"ts":120000,"time":60,"o":1,"h":1,"l":1,"c":1})",
     {{120, 1, 1, 1, 1, 0}}},
    {"unreadable ms falls to time",
     R"({"ts":"x","time":60,"o":1,"h":1,"l":1,"c":1})",
     {{60, 1, 1, 1, 1, 0}}},
    {"time text with fraction", R"({"time":"60.5","o":1,"h":1,"l":1,"c":1})", {}},
    {"time number with fraction",
     R"({"time":60.5,"o":1,"h":1,"l":1,"c":1})",
     {{60, 1, 1, 1, 1, 0}}},
    {"time text with sign", R"({"time":"+60","o":1,"h":1,"l":1,"c":1})", {{60, 1, 1, 1, 1, 0}}},
    {"time text with blank", R"({"time":" 60","o":1,"h":1,"l":1,"c":1})", {}},
    {"time out of range", R"({"time":1e300,"o":1,"h":1,"l":1,"c":1})", {}},
    {"time text out of range", R"({"time":"9223372036854775808","o":1,"h":1,"l":1,"c":1})", {}},
    {"time largest",
     R"({"time":"9223372036854775807","o":1,"h":1,"l":1,"c":1})",
     {{INT64_MAX, 1, 1, 1, 1, 0}}},
    {"time unsigned beyond range", R"({"time":9223372036854775808,"o":1,"h":1,"l":1,"c":1})", {}},
    {"ms not finite", R"({"ts":"inf","time":60,"o":1,"h":1,"l":1,"c":1})", {}},
    {"no time at all", R"({"o":1,"h":1,"l":1,"c":1})", {}},
    {"long keys",
     R"({"time":60,"open":1,"high":3,"low":0.5,"close":2,"volume":7})",
     {{60, 1, 3, 0.5, 2, 7}}},
    {"short key unreadable, long key used",
     R"({"time":60,"o":"abc","open":5,"h":6,"l":4,"c":5})",
     {{60, 5, 6, 4, 5, 0}}},
    {"missing close", R"({"time":60,"o":1,"h":1,"l":1})", {}},
    {"prices unchecked", R"({"time":60,"o":-1,"h":0,"l":9,"c":-2})", {{60, -1, 0, 9, -2, 0}}},
    {"text number forms",
     R"({"time":60,"o":"+2","h":"0x10","l":"1e0","c":".5","v":"5."})",
     {{60, 2, 16, 1, 0.5, 5}}},
    {"leading blank in price", R"({"time":60,"o":" 1.5","h":1,"l":1,"c":1})", {}},
    {"trailing blank in price", R"({"time":60,"o":"1.5 ","h":1,"l":1,"c":1})", {}},
    {"comma decimal is not a number", R"({"time":60,"o":"1,5","h":1,"l":1,"c":1})", {}},
    {"boolean is not a number", R"({"time":60,"o":true,"h":1,"l":1,"c":1})", {}},
    {"null price", R"({"time":60,"o":null,"h":1,"l":1,"c":1})", {}},
    // Non-finite prices and sizes read as missing.
    {"nan price", R"({"time":60,"o":1,"h":1,"l":1,"c":"nan"})", {}},
    {"infinite price", R"({"time":60,"o":1,"h":"-inf","l":1,"c":1})", {}},
    {"nan short key, long key used",
     R"({"time":60,"o":"nan","open":5,"h":5,"l":5,"c":5})",
     {{60, 5, 5, 5, 5, 0}}},
    {"overflowing price", R"({"time":60,"o":"1e999","h":1,"l":1,"c":1})", {}},
    {"nan volume gives 0",
     R"({"time":60,"o":1,"h":1,"l":1,"c":1,"v":"nan"})",
     {{60, 1, 1, 1, 1, 0}}},
    {"nan v, volume used",
     R"({"time":60,"o":1,"h":1,"l":1,"c":1,"v":"inf","volume":3})",
     {{60, 1, 1, 1, 1, 3}}},
    // "candles" array.
    {"candles array",
     R"({"candles":[{"ts":120000,"o":2,"h":2,"l":2,"c":2},{"ts":60000,"o":1,"h":1,"l":1,"c":1}]})",
     {{120, 2, 2, 2, 2, 0}, {60, 1, 1, 1, 1, 0}}},
    {"candles array keeps duplicates and drops bad",
     R"({"candles":[{"ts":60000,"o":1,"h":1,"l":1,"c":1},{"ts":60000,"o":2,"h":2,"l":2,"c":2},{"o":3}]})",
     {{60, 1, 1, 1, 1, 0}, {60, 2, 2, 2, 2, 0}}},
    {"empty candles array", R"({"candles":[]})", {}},
    {"mixed candles array falls to the object itself",
     R"({"candles":[{"ts":60000,"o":1,"h":1,"l":1,"c":1},5],"time":180,"o":3,"h":3,"l":3,"c":3})",
     {{180, 3, 3, 3, 3, 0}}},
    {"mixed candles array, object no candle",
     R"({"candles":[{"ts":60000,"o":1,"h":1,"l":1,"c":1},5]})",
     {}},
    // Keyed "candles" object.
    {"keyed sorted by time",
     R"({"candles":{"120":{"o":2,"h":2,"l":2,"c":2},"60":{"o":1,"h":1,"l":1,"c":1},"x":{"o":3,"h":3,"l":3,"c":3}}})",
     {{60, 1, 1, 1, 1, 0}, {120, 2, 2, 2, 2, 0}}},
    {"keyed volume from v only",
     R"({"candles":{"60":{"o":1,"h":1,"l":1,"c":1,"volume":10},"120":{"o":1,"h":1,"l":1,"c":1,"v":"4"}}})",
     {{60, 1, 1, 1, 1, 0}, {120, 1, 1, 1, 1, 4}}},
    {"keyed keys are seconds, never milliseconds",
     R"({"candles":{"60000":{"o":1,"h":1,"l":1,"c":1}}})",
     {{60000, 1, 1, 1, 1, 0}}},
    {"keyed fractional key truncates",
     R"({"candles":{"60.7":{"o":1,"h":1,"l":1,"c":1}}})",
     {{60, 1, 1, 1, 1, 0}}},
    {"keyed key forms",
     R"({"candles":{"-60":{"o":1,"h":1,"l":1,"c":1},"0x40":{"o":2,"h":2,"l":2,"c":2},"1e2":{"o":3,"h":3,"l":3,"c":3}}})",
     {{-60, 1, 1, 1, 1, 0}, {64, 2, 2, 2, 2, 0}, {100, 3, 3, 3, 3, 0}}},
    {"keyed unusable keys",
     R"({"candles":{" 60":{"o":1,"h":1,"l":1,"c":1},"0":{"o":1,"h":1,"l":1,"c":1},"inf":{"o":1,"h":1,"l":1,"c":1},"nan":{"o":1,"h":1,"l":1,"c":1},"1e300":{"o":1,"h":1,"l":1,"c":1}}})",
     {}},
    {"keyed non-object members skipped",
     R"({"candles":{"60":5,"120":{"o":1,"h":1,"l":1,"c":1},"180":[1]}})",
     {{120, 1, 1, 1, 1, 0}}},
    {"keyed ignores ts inside",
     R"({"candles":{"60":{"ts":999000,"o":1,"h":1,"l":1,"c":1}}})",
     {{60, 1, 1, 1, 1, 0}}},
    // minuteTs and candle.
    {"minute object",
     R"({"minuteTs":120,"candle":{"open":1,"h":2,"l":0.5,"c":1.5,"v":3}})",
     {{120, 1, 2, 0.5, 1.5, 3}}},
    {"minute as text",
     R"({"minuteTs":"120","candle":{"o":1,"h":1,"l":1,"c":1}})",
     {{120, 1, 1, 1, 1, 0}}},
    {"minute with fraction",
     R"({"minuteTs":120.9,"candle":{"o":1,"h":1,"l":1,"c":1}})",
     {{120, 1, 1, 1, 1, 0}}},
    {"minute candle lacks prices", R"({"minuteTs":120,"candle":{"v":3}})", {}},
    {"minute candle lacks prices, outer is a candle",
     R"({"minuteTs":120,"candle":{"v":3},"time":60,"o":1,"h":1,"l":1,"c":1})",
     {{60, 1, 1, 1, 1, 0}}},
    {"minute not a number", R"({"minuteTs":"x","candle":{"o":1,"h":1,"l":1,"c":1}})", {}},
    {"minute keyed form has no volume key",
     R"({"minuteTs":60,"candle":{"o":1,"h":1,"l":1,"c":1,"volume":9}})",
     {{60, 1, 1, 1, 1, 0}}},
    // Bare arrays and other kinds.
    {"array of candles",
     R"([{"time":60,"o":1,"h":1,"l":1,"c":1},{"ts":120000,"o":2,"h":2,"l":2,"c":2}])",
     {{60, 1, 1, 1, 1, 0}, {120, 2, 2, 2, 2, 0}}},
    {"array with a number voids all",
     R"([{"time":60,"o":1,"h":1,"l":1,"c":1},{"time":120,"o":2,"h":2,"l":2,"c":2},3])",
     {}},
    {"empty array", "[]", {}},
    {"number", "5", {}},
    {"string", R"("candles")", {}},
    {"null", "null", {}},
    {"empty object", "{}", {}},
};

TEST(CandleParser, ParsesEveryShape) {
    VELMORA_FOR_EACH_LOCALE(locale) {
        // In the keyed form the key is the time in seconds, so "60000" stays 60000 and a "ts"
        // inside the bar is ignored. Keys follow the lenient number rule and are then cut: "60.7"
        // gives 60, "0x40" gives 64, "1e2" gives 100. This form and the minute form take volume
        // from "v" only, so "volume":10 leaves 0.
        for (const auto& c : kParseCases) {
            const JsonRef ref = json(c.payload);
            // Prices must be present and finite, but they are not checked against each other: high
            // 0 with low 9 passes. The short key is tried first, and the long one stands in when
            // the short one is unreadable or not finite, so "o":"nan" with "open":5 gives 5.
            EXPECT_EQ(CandleParser::parse(*ref), c.expected) << c.name << " [" << locale << "]";
        }
    }
}

// A bar whose prices are numbers but not all finite is left out and told
// of, with its values, in every shape; a bar left out for another reason (a
// price missing or no number at all, no time) is not.
TEST(CandleParser, TellsOfTheBarsItLeavesOutForAPriceThatIsNotFinite) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        const char* payload;
        std::vector<Candle> kept;
        // Told bars keep the offending value as it was read: "1e999" overflows and is listed as
        // infinity.
        std::vector<Candle> told;
    };
    // The cases that expect nothing told mark the limits of the report: a long key that rescues
    // the price, a price that cannot be read, a bar without a time, and a bad volume, which
    // becomes 0 while the bar is kept.
    const Case cases[] = {
        {"ms form, NaN high", R"({"ts":60000,"o":1,"h":"nan","l":1,"c":1})", {}, {{60, 1, nan, 1, 1, 0}}},
        {"array, one infinite", R"([{"time":60,"o":1,"h":1,"l":1,"c":1},{"time":120,"o":1,"h":1,"l":"-inf","c":1}])",
         {{60, 1, 1, 1, 1, 0}}, {{120, 1, 1, -inf, 1, 0}}},
        {"keyed", R"({"candles":{"180":{"o":"1e999","h":2,"l":1,"c":1}}})", {}, {{180, inf, 2, 1, 1, 0}}},
        {"minute envelope", R"({"minuteTs":240,"candle":{"o":1,"h":1,"l":1,"c":"NaN"}})", {},
         {{240, 1, 1, 1, nan, 0}}},
        {"a finite long key stands in", R"({"time":60,"o":"nan","open":1,"h":1,"l":1,"c":1})",
         {{60, 1, 1, 1, 1, 0}}, {}},
        {"a price missing", R"({"time":60,"o":"nan","h":1,"l":1})", {}, {}},
        {"a price that is no number", R"({"time":60,"o":"nan","h":"x","l":1,"c":1})", {}, {}},
        {"no time", R"({"o":"nan","h":1,"l":1,"c":1})", {}, {}},
        {"a volume that is not finite is none", R"({"time":60,"o":1,"h":1,"l":1,"c":1,"v":"inf"})",
         {{60, 1, 1, 1, 1, 0}}, {}},
    };
    // Plain equality fails for NaN against NaN, so two NaNs are matched here by hand. Infinities
    // compare equal when their signs agree.
    const auto same = [](double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const JsonRef ref = json(c.payload);
        std::vector<Candle> told;
        EXPECT_EQ(CandleParser::parse(*ref, &told), c.kept);
        // Asking for the report must not change the result, so the call without a list has to
        // return the same bars.
        EXPECT_EQ(CandleParser::parse(*ref), c.kept);
        // This has to stop the test on a mismatch, because the loop below indexes the expected
        // list by the size of the actual one.
        ASSERT_EQ(told.size(), c.told.size());
        for (std::size_t i = 0; i < told.size(); ++i) {
            EXPECT_EQ(told[i].time, c.told[i].time);
            EXPECT_TRUE(same(told[i].open, c.told[i].open) && same(told[i].high, c.told[i].high) &&
                        same(told[i].low, c.told[i].low) && same(told[i].close, c.told[i].close))
                << told[i].open << ' ' << told[i].high << ' ' << told[i].low << ' ' << told[i].close;
        }
    }
}

struct MergeCase {
    const char* name;
    // Neither input has to be sorted; merge returns its bars in ascending time.
    std::vector<Candle> old;
    // For bars of equal time, fresh beats old, and within one list the later entry wins: {b180,
    // a180} leaves a180.
    std::vector<Candle> fresh;
    // The largest number of bars to keep, counted from the newest. Zero or a negative cap gives an
    // empty list, and a cap above the total drops nothing.
    std::int64_t cap;
    std::vector<Candle> expected;
};

// The number in each name is its time. The a and b bars of one time differ in price, so a result
// shows which of the two survived.
const Candle a60{60, 1, 1, 1, 1, 0};
const Candle a120{120, 2, 2, 2, 2, 0};
const Candle b120{120, 5, 6, 4, 5, 9};
const Candle a180{180, 3, 3, 3, 3, 0};
const Candle b180{180, 7, 7, 7, 7, 0};

// In the first case b120 replaces a120, which leaves times 60, 120 and 180; the cap of 2 then
// drops 60. Replacing has to come before capping, or the duplicate would use up a place.
const MergeCase kMergeCases[] = {
    {"new replaces same time, cap drops oldest", {a60, a120}, {b120, a180}, 2, {b120, a180}},
    {"cap 0", {a60, a120}, {a180}, 0, {}},
    {"negative cap", {a60}, {a120}, -5, {}},
    {"cap above size", {a60}, {a120}, 5000, {a60, a120}},
    {"unsorted inputs", {a180, a60}, {a120}, 10, {a60, a120, a180}},
    {"later duplicate within new wins", {}, {a180, a60, b180}, 10, {a60, b180}},
    {"later duplicate within old wins", {b180, a180}, {}, 10, {a180}},
    {"empty new sorts and caps old", {a180, a120, a60}, {}, 2, {a120, a180}},
    {"both empty", {}, {}, 10, {}},
};

TEST(CandleParser, Merges) {
    for (const auto& c : kMergeCases)
        EXPECT_EQ(CandleParser::merge(c.old, c.fresh, c.cap), c.expected) << c.name;
}

TEST(CandleParser, MergeKeepsTheNewestOfLargeLists) {
    std::vector<Candle> old, fresh;
    for (std::int64_t t = 1; t <= 5000; ++t) old.push_back({t * 60, 1, 1, 1, 1, 0});
    // These 21 bars overlap the old list at t = 4990 to 5000 and add 10 new times, so the union
    // holds 5010 bars. The cap of 5000 removes the 10 oldest, and t = 11 comes first.
    for (std::int64_t t = 4990; t <= 5010; ++t) fresh.push_back({t * 60, 2, 2, 2, 2, 0});
    const auto merged = CandleParser::merge(old, fresh, 5000);
    // front, back and the index arithmetic below need a filled list, so a wrong size ends the test
    // here.
    ASSERT_EQ(merged.size(), 5000u);
    EXPECT_EQ(merged.front().time, 11 * 60);
    EXPECT_EQ(merged.back().time, 5010 * 60);
    // The last 21 places belong to the fresh bars. Size - 21 is t = 4990 with open 2, and the
    // place before it is t = 4989 from the old list with open 1.
    EXPECT_EQ(merged[merged.size() - 21].open, 2);
    EXPECT_EQ(merged[merged.size() - 22].open, 1);
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora
