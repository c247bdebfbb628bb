/*
 * Runs tables of payload text through the two parsers that read a levels object, one giving wall
 * prices and the other strike rows. Each payload becomes a JsonRef, is parsed under each test
 * locale, and is compared with the values written beside it. The last test feeds the same tables
 * in again as a map of separately parsed fields, and both forms must give equal results. New cases
 * belong in the tables, since the merged-fields test then covers them as well.
 */
#include "PayloadTestSupport.h"
#include "feed/LevelsParser.h"
#include "feed/StrikesParser.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {
namespace VELMORA_UNITY_ID {

using test::json;

// An expected wall. The colour is left out because the test checks the same 0.667 grey for each
// wall.
struct Wall {
    const char* label;
    // The strike times the ratio in force, so strike 48.5 with ratio 4 gives 194. Without a ratio
    // it is the strike itself.
    double price;
};

struct LevelsCase {
    const char* name;
    const char* payload;
    std::vector<Wall> expected;
};

// The ratio is settled before the walls. A readable etfRatio counts even when it is 0, so the
// indexEtfRatio of 40 beside it is not tried and no wall comes out. The unreadable "x" does fall
// through to indexEtfRatio, giving 2150 * 10 = 21500. A bad strike or an overflowing price costs
// that wall alone: 1e300 * 1e300 is infinite and dropped, while 1 * 1e300 stays.
const LevelsCase kLevelsCases[] = {
    {"zero ratio voids both walls, no fallback",
     R"({"etfRatio":0,"indexEtfRatio":40,"callWallStrike":500})",
     {}},
    {"negative ratio", R"({"etfRatio":-4,"callWallStrike":500,"putWallStrike":400})", {}},
    {"nan ratio", R"({"etfRatio":"nan","callWallStrike":500})", {}},
    {"no ratio", R"({"callWallStrike":500})", {{"Call Wall 500", 500}}},
    {"etf ratio",
     R"({"etfRatio":4,"callWallStrike":50,"putWallStrike":48.5})",
     {{"Call Wall 50", 200}, {"Put Wall 48.5", 194}}},
    {"index ratio when etf ratio unreadable",
     R"({"etfRatio":"x","indexEtfRatio":"10","callWallStrike":2150})",
     {{"Call Wall 2150", 21500}}},
    {"strike as text", R"({"callWallStrike":"500"})", {{"Call Wall 500", 500}}},
    {"walls labels",
     R"({"callWallStrike":215,"putWallStrike":"487.5"})",
     {{"Call Wall 215", 215}, {"Put Wall 487.5", 487.5}}},
    {"strike with long fraction", R"({"putWallStrike":0.1})", {{"Put Wall 0.1", 0.1}}},
    {"whole strike beyond 64 bits prints shortest",
     R"({"callWallStrike":1e20})",
     {{"Call Wall 1e+20", 1e20}}},
    {"non-positive wall strike drops that wall only",
     R"({"callWallStrike":0,"putWallStrike":490})",
     {{"Put Wall 490", 490}}},
    {"nan wall strike", R"({"callWallStrike":"nan","putWallStrike":490})", {{"Put Wall 490", 490}}},
    {"infinite wall strike",
     R"({"callWallStrike":"inf","putWallStrike":490})",
     {{"Put Wall 490", 490}}},
    {"price overflows",
     R"({"etfRatio":1e300,"callWallStrike":1e300,"putWallStrike":1})",
     {{"Put Wall 1", 1e300}}},
    {"infinite ratio", R"({"etfRatio":"inf","callWallStrike":500})", {}},
    {"not an object", "[1,2]", {}},
};

TEST(LevelsParser, Walls) {
    VELMORA_FOR_EACH_LOCALE(locale) {
        for (const auto& c : kLevelsCases) {
            const JsonRef ref = json(c.payload);
            const auto walls = LevelsParser::parse(*ref);
            // Fatal on purpose: the loop below indexes both lists with the same i, so differing
            // lengths would read past the end of one.
            ASSERT_EQ(walls.size(), c.expected.size()) << c.name;
            for (std::size_t i = 0; i < walls.size(); ++i) {
                EXPECT_EQ(walls[i].label, QString::fromLatin1(c.expected[i].label))
                    << c.name << " [" << locale << "]";
                // Exact comparison of doubles, so the parser has to multiply strike by ratio in
                // plain double arithmetic without rounding the result.
                EXPECT_EQ(walls[i].price, c.expected[i].price) << c.name;
                EXPECT_EQ(walls[i].r, 0.667);
                EXPECT_EQ(walls[i].g, 0.667);
                EXPECT_EQ(walls[i].b, 0.667);
            }
        }
    }
}

TEST(LevelsParser, EachParseMakesFreshIdentities) {
    const JsonRef ref = json(R"({"callWallStrike":500,"putWallStrike":400})");
    const auto first = LevelsParser::parse(*ref);
    const auto second = LevelsParser::parse(*ref);
    ASSERT_EQ(first.size(), 2u);
    // Holds although the ids differ, because equality of PriceLevel leaves the id out. The ids
    // therefore need the separate checks below.
    EXPECT_EQ(first, second);
    EXPECT_NE(first[0].id, second[0].id);
    EXPECT_NE(first[0].id, first[1].id);
}

struct StrikesCase {
    const char* name;
    const char* payload;
    // Rows are filled by position: strike, then the call and put values of Gex, Dex, Hf and OI in
    // turn. Members left out are zero, so {510, 1} is strike 510 with callGex 1.
    std::vector<StrikeRow> expected;
};

// A bad value and a bad strike differ in effect: the value turns into 0 and the row stays, while a
// missing or non-finite strike removes the row. An element that is no object empties the whole
// table. Text must be a number from its first character, so "+2" gives 2 but " 1" gives 0.
const StrikesCase kStrikesCases[] = {
    {"full row",
     R"({"gexByStrike":[{"strike":500,"callGex":1,"putGex":-2,"callDex":3,"putDex":-4,"callHf":5,"putHf":-6,"callOI":7,"putOI":8}]})",
     {{500, 1, -2, 3, -4, 5, -6, 7, 8}}},
    {"row without strike dropped, strike only gives zeros",
     R"({"gexByStrike":[{"callGex":1},{"strike":500}]})",
     {{500, 0, 0, 0, 0, 0, 0, 0, 0}}},
    {"sorted by strike",
     R"({"gexByStrike":[{"strike":510},{"strike":500},{"strike":505}]})",
     {{500}, {505}, {510}}},
    {"equal strikes keep array order",
     R"({"gexByStrike":[{"strike":510,"callGex":1},{"strike":500},{"strike":510,"callGex":2}]})",
     {{500}, {510, 1}, {510, 2}}},
    {"text numbers",
     R"({"gexByStrike":[{"strike":"500.5","callGex":"1e3","putOI":"+2"}]})",
     {{500.5, 1000, 0, 0, 0, 0, 0, 0, 2}}},
    {"unreadable values give 0",
     R"({"gexByStrike":[{"strike":500,"callGex":"x","putGex":null,"callDex":[1],"putDex":" 1"}]})",
     {{500}}},
    {"non-finite strike dropped",
     R"({"gexByStrike":[{"strike":"nan"},{"strike":"inf"},{"strike":"-inf"},{"strike":1}]})",
     {{1}}},
    {"non-finite values give 0",
     R"({"gexByStrike":[{"strike":500,"callGex":"nan","putGex":"inf","callOI":"1e999"}]})",
     {{500}}},
    {"first of repeated keys counts",
     R"({"gexByStrike":[{"strike":500,"callGex":1,"callGex":2}]})",
     {{500, 1}}},
    {"one element of another kind voids the table", R"({"gexByStrike":[{"strike":500},3]})", {}},
    {"not an array", R"({"gexByStrike":{"strike":500}})", {}},
    {"absent", R"({"callWallStrike":500})", {}},
    {"not an object", "[]", {}},
};

TEST(StrikesParser, Rows) {
    VELMORA_FOR_EACH_LOCALE(locale) {
        for (const auto& c : kStrikesCases) {
            const JsonRef ref = json(c.payload);
            EXPECT_EQ(StrikesParser::parse(*ref), c.expected) << c.name << " [" << locale << "]";
        }
    }
}

// A channel's fields merged from several payloads read as the one object
// that holds them: each case split key by key over separate documents.
JsonFields fieldsOf(const JsonRef& object) {
    JsonFields fields;
    simdjson::dom::object members;
    // A payload such as "[1,2]" has no members, so it gives an empty map, which must parse to the
    // same empty result.
    if ((*object).get_object().get(members) != simdjson::SUCCESS) return fields;
    for (const auto member : members) {
        const QString key = QString::fromUtf8(member.key.data(), qsizetype(member.key.size()));
        // The value in a document of its own, as a later message would bring it.
        const std::string text = simdjson::to_string(member.value);
        // With a top-level key given twice the later value would win here. The repeated callGex in
        // the table sits inside a strike row, which is copied whole, so the parser still sees
        // both.
        fields.insert_or_assign(key, JsonRef::parse(text));
    }
    return fields;
}

TEST(LevelsParser, MergedFieldsReadAsTheObjectTheyMakeUp) {
    for (const auto& c : kLevelsCases) {
        const JsonRef ref = json(c.payload);
        // Compares the two ways of reading with each other and not with c.expected, which the
        // table tests above already check.
        EXPECT_EQ(LevelsParser::parse(fieldsOf(ref)), LevelsParser::parse(*ref)) << c.name;
    }
    for (const auto& c : kStrikesCases) {
        const JsonRef ref = json(c.payload);
        EXPECT_EQ(StrikesParser::parse(fieldsOf(ref)), StrikesParser::parse(*ref)) << c.name;
    }
    EXPECT_TRUE(LevelsParser::parse(JsonFields{}).empty());
    EXPECT_TRUE(StrikesParser::parse(JsonFields{}).empty());
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora
