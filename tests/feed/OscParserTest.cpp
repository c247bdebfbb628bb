/*
 * Checks how minute values arriving in several messages are merged into one map and how that map
 * is turned into six time series. The merge works in place: a message overwrites just the values
 * it carries in usable form, so a minute can be completed piece by piece. Building then walks the
 * map and adds a point to a series for each minute in which that series has a value. Keys may be
 * seconds or milliseconds, and both have to land on the same minute.
 */
#include "PayloadTestSupport.h"
#include "feed/OscParser.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {
namespace VELMORA_UNITY_ID {

using test::json;
using Values = OscParser::Values;

// Values by series name, in the order of OscParser::names.
Values values(std::optional<double> nq, std::optional<double> es = {},
              std::optional<double> vix = {}, std::optional<double> call = {},
              std::optional<double> put = {}, std::optional<double> net = {}) {
    return Values{nq, es, vix, call, put, net};
}

// The map before the message, the message, and the whole map afterwards, so entries the message
// must leave alone are compared too.
struct MergeCase {
    const char* name;
    OscParser::MinuteMap before;
    const char* payload;
    OscParser::MinuteMap expected;
};

// Keys above 10^12 are taken as milliseconds and divided by 1000 without rounding: 1765720800999
// becomes 1765720800, while 1000000000000 itself stays as it is. Keys must be whole decimal
// numbers that fit the key type, with an optional sign, so "+120" is stored as 120 and " 60" is
// skipped.
const MergeCase kMergeCases[] = {
    {"millisecond key fills the minute in seconds",
     {},
     R"({"points":{"1765720800000":{"nq":1.5,"net":-2}}})",
     {{1765720800, values(1.5, {}, {}, {}, {}, -2)}}},
    {"millisecond key with a fraction of a second truncates",
     {},
     R"({"points":{"1765720800999":{"es":1}}})",
     {{1765720800, values({}, 1)}}},
    {"exactly 10^12 is seconds",
     {},
     R"({"points":{"1000000000000":{"nq":1}}})",
     {{1000000000000, values(1)}}},
    {"a later message completes the minute",
     {{60, values(1, {}, {}, {}, {}, 2)}},
     R"({"points":{"60":{"vix":3}}})",
     {{60, values(1, {}, 3, {}, {}, 2)}}},
    {"seconds and milliseconds keys meet",
     {{1765720800, values(1)}},
     R"({"points":{"1765720800000":{"es":2}}})",
     {{1765720800, values(1, 2)}}},
    {"text value taken, bad text keeps the earlier value",
     {{60, values(1, 2)}},
     R"({"points":{"60":{"nq":"4.5","es":"x"}}})",
     {{60, values(4.5, 2)}}},
    {"non-finite values keep the earlier value",
     {{60, values(1, 2)}},
     R"({"points":{"60":{"nq":"nan","es":"-inf","vix":"1e999"}}})",
     {{60, values(1, 2)}}},
    {"unknown names ignored, entry stored anyway",
     {},
     R"({"points":{"60":{"spx":1,"NQ":2}}})",
     {{60, values({})}}},
    {"all six names",
     {},
     R"({"points":{"60":{"net":6,"put":5,"call":4,"vix":3,"es":2,"nq":1}}})",
     {{60, values(1, 2, 3, 4, 5, 6)}}},
    {"bad keys skipped",
     {},
     R"({"points":{"60.5":{"nq":1}," 60":{"nq":1},"60 ":{"nq":1},"0x3c":{"nq":1},"":{"nq":1},"99999999999999999999":{"nq":1},"+120":{"nq":2},"-60":{"nq":3}}})",
     {{-60, values(3)}, {120, values(2)}}},
    {"non-object values skipped",
     {},
     R"({"points":{"60":5,"120":[1],"180":{"nq":1}}})",
     {{180, values(1)}}},
    {"points not an object changes nothing",
     {{60, values(1)}},
     R"({"points":[{"nq":2}]})",
     {{60, values(1)}}},
    {"no points", {{60, values(1)}}, R"({"60":{"nq":2}})", {{60, values(1)}}},
    {"not an object", {{60, values(1)}}, "[1]", {{60, values(1)}}},
};

TEST(OscParser, Merges) {
    VELMORA_FOR_EACH_LOCALE(locale) {
        for (const auto& c : kMergeCases) {
            // A copy, because merge changes the map it is given and the table is read again under
            // the next locale.
            OscParser::MinuteMap minutes = c.before;
            OscParser::merge(*json(c.payload), minutes);
            EXPECT_TRUE(minutes == c.expected) << c.name << " [" << locale << "]";
        }
    }
}

TEST(OscParser, BuildsSeriesInTimeOrder) {
    EXPECT_EQ(OscParser::build({}), OscLines{});
    // Minutes without a value are legal entries, as the unknown-names case above stores one, but
    // they give no points.
    EXPECT_TRUE(OscParser::build({{60, values({})}, {120, values({})}}).isEmpty());

    OscParser::MinuteMap minutes;
    // The minutes come out of order, 180 before 60 here and 120 only in the next message. The
    // series below must be sorted all the same.
    OscParser::merge(*json(R"({"points":{"180":{"nq":3,"net":-3},"60":{"nq":1,"es":1}}})"),
                     minutes);
    OscParser::merge(*json(R"({"points":{"120":{"vix":2,"net":-2}}})"), minutes);
    const OscLines lines = OscParser::build(minutes);
    // Minute 120 has no nq, so the series goes from 60 straight to 180 with no point filled in
    // between.
    EXPECT_EQ(lines.nq, (std::vector<OscPt>{{60, 1}, {180, 3}}));
    EXPECT_EQ(lines.es, (std::vector<OscPt>{{60, 1}}));
    EXPECT_EQ(lines.vix, (std::vector<OscPt>{{120, 2}}));
    EXPECT_TRUE(lines.call.empty());
    EXPECT_TRUE(lines.put.empty());
    EXPECT_EQ(lines.net, (std::vector<OscPt>{{120, -2}, {180, -3}}));
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora
