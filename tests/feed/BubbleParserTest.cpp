/*
 * Feeds raw JSON text to BubbleParser and compares the points and single values it gives back with
 * tables of expected results. The caller passes the time (60 or 120) and the payload supplies the
 * rest. Each test walks its table again for each locale the loop macro yields, so a reader that
 * took the decimal mark from the locale would fail, with the case and the locale in the message.
 * Cases share no state, so their order does not matter.
 */
#include "PayloadTestSupport.h"
#include "feed/BubbleParser.h"

#include <gtest/gtest.h>

#include <cmath>

namespace velmora {
namespace {
namespace VELMORA_UNITY_ID {

using test::json;

// An expected point lists time, strike, dominance, the positive flag and the rank. The rank
// follows the key suffix: none is 0, "2" is 1, "3" is 2.
struct BubbleCase {
    const char* name;
    const char* payload;
    std::vector<BubblePt> expected;
};

// A rank appears when its strike reads as a finite number, and a gap does not renumber the others:
// s2 alone still gives rank 1. A number counts as positive when it is not 0, so -0.5 is true, and
// so is the text "nan", while "yes" is no number and gives false.
const BubbleCase kBubbleCases[] = {
    {"ranks stand alone",
     R"({"s":500,"dom":2.5,"pos":true,"s3":"510"})",
     {{60, 500, 2.5, true, 0}, {60, 510, 0, false, 2}}},
    {"all three ranks",
     R"({"s":500,"dom":1,"pos":false,"s2":505,"dom2":"2","pos2":1,"s3":510,"dom3":3,"pos3":"1"})",
     {{60, 500, 1, false, 0}, {60, 505, 2, true, 1}, {60, 510, 3, true, 2}}},
    {"missing rank 0", R"({"s2":505,"pos2":true})", {{60, 505, 0, true, 1}}},
    {"pos as number",
     R"({"s":1,"pos":1,"s2":2,"pos2":0,"s3":3,"pos3":-0.5})",
     {{60, 1, 0, true, 0}, {60, 2, 0, false, 1}, {60, 3, 0, true, 2}}},
    {"pos as text",
     R"({"s":1,"pos":"1","s2":2,"pos2":"0","s3":3,"pos3":"yes"})",
     {{60, 1, 0, true, 0}, {60, 2, 0, false, 1}, {60, 3, 0, false, 2}}},
    {"pos nan text is true",
     R"({"s":1,"pos":"nan","s2":2,"pos2":null})",
     {{60, 1, 0, true, 0}, {60, 2, 0, false, 1}}},
    {"strikes unchecked", R"({"s":-5,"s2":0})", {{60, -5, 0, false, 0}, {60, 0, 0, false, 1}}},
    {"non-finite strike dropped", R"({"s":"nan","s2":"inf","s3":7})", {{60, 7, 0, false, 2}}},
    {"non-finite dominance gives 0", R"({"s":1,"dom":"inf"})", {{60, 1, 0, false, 0}}},
    {"strike with blank", R"({"s":" 500"})", {}},
    {"empty object", "{}", {}},
    {"not an object", "[500]", {}},
};

TEST(BubbleParser, Bubbles) {
    VELMORA_FOR_EACH_LOCALE(locale) {
        for (const auto& c : kBubbleCases) {
            // The ref stays in a local because it owns the document behind the element being
            // parsed.
            const JsonRef ref = json(c.payload);
            EXPECT_EQ(BubbleParser::bubblePts(60, *ref), c.expected)
                << c.name << " [" << locale << "]";
        }
    }
}

struct TriangleCase {
    const char* name;
    const char* payload;
    // The last value of a point is the largest absolute flow among the usable pairs, repeated on
    // each point: flows -3 and 1 both carry 3.
    std::vector<TrianglePt> expected;
};

// A bad pair is skipped alone, but an element that is not an array empties the whole result, as in
// [[500,1],5]. When the largest flow is 0 there is no scale, and no points come back.
const TriangleCase kTriangleCases[] = {
    {"pairs and a short element",
     R"({"d":[[500,-3],[505,1],[510]]})",
     {{120, 500, -3, 3}, {120, 505, 1, 3}}},
    {"further entries ignored, text numbers",
     R"({"d":[["500","2.5",9,"x"],[505,-1]]})",
     {{120, 500, 2.5, 2.5}, {120, 505, -1, 2.5}}},
    {"all zero flows draw nothing", R"({"d":[[500,0],[505,0]]})", {}},
    {"zero and unusable", R"({"d":[[500,0],[505,"x"]]})", {}},
    {"unusable pair skipped", R"({"d":[[500,"x"],["y",1],[505,2]]})", {{120, 505, 2, 2}}},
    {"a plain number voids the list", R"({"d":[[500,1],5]})", {}},
    {"non-finite flow skipped", R"({"d":[[500,"inf"],[505,2],[510,"nan"]]})", {{120, 505, 2, 2}}},
    {"non-finite strike skipped", R"({"d":[["-inf",1],[505,2]]})", {{120, 505, 2, 2}}},
    {"empty list", R"({"d":[]})", {}},
    {"no d", R"({"x":[[1,1]]})", {}},
    {"empty object", "{}", {}},
    {"d not an array", R"({"d":{"0":[1,1]}})", {}},
};

TEST(BubbleParser, Triangles) {
    VELMORA_FOR_EACH_LOCALE(locale) {
        for (const auto& c : kTriangleCases) {
            const JsonRef ref = json(c.payload);
            EXPECT_EQ(BubbleParser::trianglePts(120, *ref), c.expected)
                << c.name << " [" << locale << "]";
        }
    }
}

struct IntvCase {
    const char* value;
    std::optional<std::int64_t> expected;
};

// Fractions are cut toward zero, so -60.9 gives -60. The last value, 2^63 - 1024, is the largest
// double below 2^63 and passes unchanged.
const IntvCase kIntvCases[] = {
    {"120", 120},
    {R"("120")", 120},
    {R"("60.9")", 60},
    {R"("-60.9")", -60},
    {"60.9", 60},
    {"-60.9", -60},
    {R"("inf")", {}},
    {R"("nan")", {}},
    {"1e300", {}},
    {"-1e300", {}},
    {R"(" 60")", {}},
    {R"("0x10")", 16},
    {"true", {}},
    {"null", {}},
    {"[60]", {}},
    {R"("")", {}},
    // Read through a double: 2^63 - 1 rounds to 2^63, which does not fit.
    {"9223372036854775807", {}},
    {"9223372036854774784", 9223372036854774784},
};

TEST(BubbleParser, Conversions) {
    VELMORA_FOR_EACH_LOCALE(locale) {
        for (const auto& c : kIntvCases) {
            const JsonRef ref = json(c.value);
            EXPECT_EQ(BubbleParser::intv(*ref), c.expected) << c.value << " [" << locale << "]";
        }
        EXPECT_EQ(BubbleParser::dbl(*json(R"("1.5")")), 1.5);
        EXPECT_EQ(BubbleParser::dbl(*json(R"("1,5")")), std::nullopt);
        // dbl passes NaN on where intv gives nothing. NaN is unequal to itself, so isnan has to
        // check it.
        EXPECT_TRUE(std::isnan(BubbleParser::dbl(*json(R"("nan")")).value()));
        EXPECT_EQ(BubbleParser::dbl(*json("false")), std::nullopt);
    }
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora
