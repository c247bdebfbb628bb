/*
 * Pins down the lenient number readers and the lifetime rule of JsonRef. The text readers and the
 * cut to 64 bits are checked alone first, then lenientNumber and lenientInteger apply the same
 * rules to members of one parsed document. Input that cannot be read gives an empty optional, not
 * 0, so callers can tell the two apart. The closing tests cover a child that outlives its root and
 * text that does not parse.
 */
#include "feed/JsonRef.h"
#include "feed/LenientNumber.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>

namespace velmora {
namespace {
namespace VELMORA_UNITY_ID {

struct TextCase {
    const char* text;
    std::optional<double> value;
};

// The whole text must be used up, so "12a" and "1.5 " give nothing, and a leading blank is refused
// too.
const TextCase kNumberTexts[] = {
    {"1.5", 1.5}, {"+2", 2.0},  {"-3", -3.0}, {"0x10", 16.0}, {"1e3", 1000.0},
    {" 1.5", {}}, {"1.5 ", {}}, {"\t2", {}},  {"", {}},       {"abc", {}},
    {"1,5", {}},  {"12a", {}},  {".5", 0.5},  {"5.", 5.0},    {"-0", -0.0},
};

TEST(LenientNumber, TextRule) {
    for (const auto& c : kNumberTexts) {
        const auto got = numberFromText(c.text);
        // Both sides must agree on having a value before either one is read.
        ASSERT_EQ(got.has_value(), c.value.has_value()) << '"' << c.text << '"';
        if (got) {
            EXPECT_EQ(*got, *c.value) << c.text;
        }
    }
    EXPECT_TRUE(std::isnan(numberFromText("nan").value()));
    EXPECT_TRUE(std::isinf(numberFromText("inf").value()));
    EXPECT_TRUE(std::isinf(numberFromText("-Infinity").value()));
}

TEST(LenientNumber, TextRuleIgnoresTheProcessLocale) {
    const char* const old = std::setlocale(LC_ALL, nullptr);
    // The copy is needed because a later setlocale call may overwrite the string the query
    // returned.
    const std::string saved = old ? old : "C";
    // A failed setlocale leaves the locale as it was, so skipping here needs no restore.
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "de_DE.UTF-8 not installed";
    EXPECT_EQ(numberFromText("1.5"), 1.5);
    EXPECT_EQ(numberFromText("1,5"), std::nullopt);
    // The checks above do not end the test on failure, so the old locale is put back in either
    // case.
    std::setlocale(LC_ALL, saved.c_str());
}

struct IntCase {
    const char* text;
    std::optional<std::int64_t> value;
};

// Stricter than the number rule: hex and fractions are refused. Digits do not pass through a
// double, so both ends of the 64-bit range are exact and one step beyond gives nothing.
const IntCase kIntegerTexts[] = {
    {"60", 60},
    {"+60", 60},
    {"-60", -60},
    {"60.5", {}},
    {" 60", {}},
    {"60 ", {}},
    {"", {}},
    {"+", {}},
    {"0x10", {}},
    {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
    {"9223372036854775808", {}},
    {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
    {"-9223372036854775809", {}},
};

TEST(LenientNumber, IntegerTextRule) {
    for (const auto& c : kIntegerTexts) EXPECT_EQ(integerFromText(c.text), c.value) << c.text;
}

TEST(LenientNumber, TruncationToInt64) {
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(truncateToInt64(60.9), 60);
    EXPECT_EQ(truncateToInt64(-60.9), -60);
    EXPECT_EQ(truncateToInt64(std::nan("")), std::nullopt);
    EXPECT_EQ(truncateToInt64(inf), std::nullopt);
    EXPECT_EQ(truncateToInt64(-inf), std::nullopt);
    // The range is lopsided: 2^63 is one past the largest value, while -2^63 is exactly the
    // smallest and fits.
    EXPECT_EQ(truncateToInt64(9223372036854775808.0), std::nullopt);
    EXPECT_EQ(truncateToInt64(-9223372036854775808.0), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(truncateToInt64(1e300), std::nullopt);
}

TEST(LenientNumber, JsonValues) {
    const JsonRef doc = JsonRef::parse(
        R"({"i":60,"d":60.5,"s":"1.5","si":"+7","b":true,"n":null,"o":{},"a":[1],
            "big":18446744073709551615,"huge":1e300,"bad":"x"})");
    ASSERT_TRUE(doc);
    const auto e = doc.element();
    EXPECT_EQ(lenientNumber(e["i"]), 60.0);
    EXPECT_EQ(lenientNumber(e["d"]), 60.5);
    EXPECT_EQ(lenientNumber(e["s"]), 1.5);
    EXPECT_EQ(lenientNumber(e["b"]), std::nullopt);
    EXPECT_EQ(lenientNumber(e["n"]), std::nullopt);
    EXPECT_EQ(lenientNumber(e["o"]), std::nullopt);
    EXPECT_EQ(lenientNumber(e["a"]), std::nullopt);
    EXPECT_EQ(lenientNumber(e["missing"]), std::nullopt);
    // 2^64 - 1 has no exact double; the value and the literal here both round to 2^64.
    EXPECT_EQ(lenientNumber(e["big"]), 18446744073709551615.0);

    EXPECT_EQ(lenientInteger(e["i"]), 60);
    EXPECT_EQ(lenientInteger(e["d"]), 60);
    // Text follows the integer rule, so "1.5" gives nothing, while the JSON number 60.5 above is
    // cut to 60.
    EXPECT_EQ(lenientInteger(e["s"]), std::nullopt);
    EXPECT_EQ(lenientInteger(e["si"]), 7);
    EXPECT_EQ(lenientInteger(e["big"]), std::nullopt);
    EXPECT_EQ(lenientInteger(e["huge"]), std::nullopt);
    EXPECT_EQ(lenientInteger(e["bad"]), std::nullopt);
    EXPECT_EQ(lenientInteger(e["missing"]), std::nullopt);
}

TEST(JsonRef, KeepsItsDocumentAlive) {
    JsonRef child;
    {
        const JsonRef root = JsonRef::parse(R"({"payload":{"label":"Call Wall 215"}})");
        ASSERT_TRUE(root);
        // The child shares ownership of the document, which therefore survives the end of root's
        // scope.
        child = root.child(root.element()["payload"].value());
    }
    // The view points into the document's memory and is valid only while a ref such as child holds
    // it.
    std::string_view label;
    ASSERT_EQ(child.element()["label"].get(label), simdjson::SUCCESS);
    EXPECT_EQ(label, "Call Wall 215");
}

TEST(JsonRef, MalformedTextGivesAnAbsentRef) {
    EXPECT_FALSE(JsonRef::parse("{\"a\":"));
    EXPECT_FALSE(JsonRef::parse(""));
    EXPECT_FALSE(JsonRef{});
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora
