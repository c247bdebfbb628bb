/*
 * Runs SRLevelsParser::merge over a table of JSON payloads and compares the map it leaves with the
 * expected one. A payload comes in two forms: a "sessions" object holding several sessions by key,
 * or one session at the top level. Each case states the whole map before and after, so it also
 * shows which sessions must stay untouched. The table is repeated for each locale, as the numbers
 * in text must read the same in all of them.
 */
#include "PayloadTestSupport.h"
#include "feed/SRLevelsParser.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {
namespace VELMORA_UNITY_ID {

using test::json;
using Map = SRLevelsParser::SessionMap;

// The trigger defaults to 0, which is also what the parser gives for a missing or unusable
// triggerTime.
SRLevel level(std::int64_t i, const char* label, double price, std::int64_t trigger = 0) {
    return SRLevel{i, QString::fromUtf8(label), price, trigger};
}

struct MergeCase {
    const char* name;
    Map before;
    const char* payload;
    Map expected;
};

// A usable sessionOpenTs decides the session's time, cut to whole seconds: "2000.9" gives 2000.
// Otherwise the map form falls back to a whole-number key, so 1e300 under "3000" gives 3000, while
// "1000.5" gives no session. The single form has no key to fall back on and leaves the map alone.
// A level without a finite price is dropped by itself, but a non-object in a side empties that
// side: [{"price":1},2] gives no levels at all. Level numbers are cut toward zero, "2.9" to 2 and
// -1.5 to -1.
const MergeCase kMergeCases[] = {
    {"map form with full levels",
     {},
     R"({"sessions":{"1000":{"openPrice":"21480.5","up":[{"i":1,"label":"R1","price":21550,"triggerTime":1200},{"i":2,"price":"21600"}],"dn":[{"i":"1","price":21400}]}}})",
     {{1000, SRSession{1000,
                       21480.5,
                       {level(1, "R1", 21550, 1200), level(2, "", 21600)},
                       {level(1, "", 21400)}}}}},
    {"session time wins over the key",
     {},
     R"({"sessions":{"1000":{"sessionOpenTs":2000}}})",
     {{2000, SRSession{2000, 0, {}, {}}}}},
    {"non-numeric key with session time",
     {},
     R"({"sessions":{"abc":{"sessionOpenTs":"2000.9"}}})",
     {{2000, SRSession{2000, 0, {}, {}}}}},
    {"non-numeric key without session time", {}, R"({"sessions":{"abc":{"openPrice":1}}})", {}},
    {"key with fraction is not a time", {}, R"({"sessions":{"1000.5":{"openPrice":1}}})", {}},
    {"unusable session time falls back to the key",
     {},
     R"({"sessions":{"1000":{"sessionOpenTs":"inf"},"3000":{"sessionOpenTs":1e300}}})",
     {{1000, SRSession{1000, 0, {}, {}}}, {3000, SRSession{3000, 0, {}, {}}}}},
    {"non-object sessions skipped",
     {},
     R"({"sessions":{"1000":5,"2000":[],"3000":{}}})",
     {{3000, SRSession{3000, 0, {}, {}}}}},
    {"level without price dropped, price only gives defaults",
     {},
     R"({"sessionOpenTs":1000,"up":[{"i":1,"label":"R1"},{"price":5}],"dn":[{"price":"4"}]})",
     {{1000, SRSession{1000, 0, {level(0, "", 5)}, {level(0, "", 4)}}}}},
    {"level numbers truncate, unusable ones give 0",
     {},
     R"({"sessionOpenTs":1000,"up":[{"price":5,"i":"2.9","triggerTime":-1.5},{"price":6,"i":"inf","triggerTime":1e300},{"price":7,"i":"x","triggerTime":"nan"}]})",
     {{1000, SRSession{1000, 0, {level(2, "", 5, -1), level(0, "", 6), level(0, "", 7)}, {}}}}},
    {"label of another kind is empty",
     {},
     R"({"sessionOpenTs":1000,"up":[{"price":5,"label":7},{"price":6,"label":"Résistance"}]})",
     {{1000, SRSession{1000, 0, {level(0, "", 5), level(0, "Résistance", 6)}, {}}}}},
    {"non-finite prices dropped",
     {},
     R"({"sessionOpenTs":1000,"openPrice":"nan","up":[{"price":"nan"},{"price":"inf"},{"price":"1e999"},{"price":1}]})",
     {{1000, SRSession{1000, 0, {level(0, "", 1)}, {}}}}},
    {"a side with a non-object voids that side only",
     {},
     R"({"sessionOpenTs":1000,"up":[{"price":1},2],"dn":[{"price":3}]})",
     {{1000, SRSession{1000, 0, {}, {level(0, "", 3)}}}}},
    {"a side that is not an array",
     {},
     R"({"sessionOpenTs":1000,"up":{"price":1},"dn":"x"})",
     {{1000, SRSession{1000, 0, {}, {}}}}},
    {"a later message replaces the session whole, others stay",
     {{1000, SRSession{1000, 5, {level(1, "R1", 10)}, {level(1, "S1", 1)}}},
      {2000, SRSession{2000, 6, {}, {}}}},
     R"({"sessionOpenTs":1000,"up":[{"price":11}]})",
     {{1000, SRSession{1000, 0, {level(0, "", 11)}, {}}}, {2000, SRSession{2000, 6, {}, {}}}}},
    {"single form with text time",
     {},
     R"({"sessionOpenTs":"1000","openPrice":2})",
     {{1000, SRSession{1000, 2, {}, {}}}}},
    {"single form with unusable time",
     {{1000, SRSession{1000, 1, {}, {}}}},
     R"({"sessionOpenTs":"x","openPrice":2})",
     {{1000, SRSession{1000, 1, {}, {}}}}},
    {"single form with time 0", {}, R"({"sessionOpenTs":0.5})", {}},
    {"sessions not an object falls to the single form",
     {},
     R"({"sessions":[],"sessionOpenTs":1000})",
     {{1000, SRSession{1000, 0, {}, {}}}}},
    {"no sessions at all",
     {{1000, SRSession{1000, 1, {}, {}}}},
     R"({"openPrice":2})",
     {{1000, SRSession{1000, 1, {}, {}}}}},
    {"not an object",
     {{1000, SRSession{1000, 1, {}, {}}}},
     "[1000]",
     {{1000, SRSession{1000, 1, {}, {}}}}},
};

TEST(SRLevelsParser, Merges) {
    VELMORA_FOR_EACH_LOCALE(locale) {
        for (const auto& c : kMergeCases) {
            // merge changes the map in place, so each run needs a fresh copy; otherwise the next
            // locale would start from this one's result.
            Map sessions = c.before;
            SRLevelsParser::merge(*json(c.payload), sessions);
            EXPECT_TRUE(sessions == c.expected) << c.name << " [" << locale << "]";
        }
    }
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora
