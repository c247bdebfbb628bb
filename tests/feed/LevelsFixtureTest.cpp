#include "PayloadTestSupport.h"
#include "feed/LevelsParser.h"
#include "feed/StrikesParser.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace velmora {
namespace {
namespace VELMORA_UNITY_ID {

std::string fixture(const char* name) {
    std::ifstream in(std::string(VELMORA_FIXTURES_DIR) + "/feed/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A levels object as the relay sends it: fields read by the model beside the
// ones the parsers read, numbers as text here and there, one unusable row.
TEST(LevelsFixture, WallsAndStrikesOfOneObject) {
    const JsonRef ref = test::json(fixture("levels-qqq.json"));
    VELMORA_FOR_EACH_LOCALE(locale) {
        const auto walls = LevelsParser::parse(*ref);
        ASSERT_EQ(walls.size(), 2u) << locale;
        EXPECT_EQ(walls[0],
                  PriceLevel(QStringLiteral("Call Wall 540"), 41.07 * 540, 0.667, 0.667, 0.667));
        EXPECT_EQ(walls[1],
                  PriceLevel(QStringLiteral("Put Wall 512.5"), 41.07 * 512.5, 0.667, 0.667, 0.667));

        const auto rows = StrikesParser::parse(*ref);
        EXPECT_EQ(rows, (std::vector<StrikeRow>{
                            {512.5, 4.5e7, -6.6e8, 0, 0, 0, 0, 3100, 22010},
                            {520},
                            {525, 3.1e8, -1.2e8, 1.9e7, -2.2e7, 12000, -8000, 15211, 9921},
                            {540, 9.9e8, -2.0e7},
                        }))
            << locale;
    }
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora
