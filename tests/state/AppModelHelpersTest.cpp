/*
 * Runs the AppModelHelpers functions over tables of inputs and expected results, covering channel
 * names, chart settings, relay JSON values and option expirations. Most JSON number cases go
 * through holder(), which wraps a value in an object and parses it, so the readers get a parsed
 * value and not a hand-made one. The date cases pass the current time as an argument and name
 * their zones, so no result hangs on the machine's clock or zone. The one test that changes the
 * process locale puts it back.
 */
#include "state/AppModelHelpers.h"

#include "StateTestSupport.h"

#include <QTimeZone>

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <string>

namespace velmora {
namespace {
namespace VELMORA_UNITY_ID {

// The zone is named, so a wall-clock time such as 20:00 is the same instant on every machine, and
// its distance from UTC follows New York's summer and winter time.
QDateTime ny(int y, int mo, int d, int h, int mi, int s = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), QTimeZone("America/New_York"));
}

TEST(AppModelHelpers, FuturesRoot) {
    // A channel has a root only when all of it fits: the lower-case prefix, a known upper-case
    // root, then nothing or a month letter with a year. RTYZ2025 splits into RTY, Z and 2025. NQA6
    // fails because A is no futures month, ESH because the year is missing, ESZ12345 because five
    // digits are too many, and MNQM6 because NQ must not be found inside a longer root.
    const std::pair<const char16_t*, const char16_t*> cases[] = {
        {u"futures:NQM6", u"NQ"},
        {u"futures:RTYZ2025", u"RTY"},
        {u"futures:RTYM25", u"RTY"},
        {u"futures:NQ", u"NQ"},
        {u"futures:GCQ6", u"GC"},
        {u"futures:CL", u"CL"},
        {u"futures:ZBM6", u""},
        {u"stocks:AAPL", u""},
        {u"FUTURES:NQM6", u""},
        {u"futures:NQM6:1m", u""},
        {u"futures:NQM6:trades", u""},
        {u"futures:MNQM6", u""},
        {u"futures:ESZ12345", u""},
        {u"futures:NQA6", u""},
        {u"futures:ESH", u""},
        {u"futures:", u""},
        {u"", u""},
        {u"futures:M6", u""},
        {u"derived:QQQ", u""},
        {u"futures:nqm6", u""},
    };
    for (const auto& [channel, root] : cases)
        EXPECT_EQ(AppModelHelpers::futuresRoot(QStringView(channel)), QStringView(root))
            << QString::fromUtf16(channel).toStdString();
}

TEST(AppModelHelpers, DefaultHfScale) {
    struct Case {
        const char16_t* root;
        const char16_t* source;
        double scale;
    };
    // The source matters within a root: NQ takes 2e-7 with QQQ but 1.5e-6 with NDX. YM keeps 1e-4
    // even with no source, while an empty, unlisted or lower-case root falls to 2e-7.
    const Case cases[] = {
        {u"NQ", u"QQQ", 2e-7},   {u"NQ", u"NDX", 1.5e-6}, {u"ES", u"SPY", 2e-7},
        {u"ES", u"SPX", 2.5e-7}, {u"RTY", u"IWM", 5e-7},  {u"YM", u"DIA", 1e-4},
        {u"YM", u"", 1e-4},      {u"GC", u"GLD", 4e-6},   {u"CL", u"USO", 5e-6},
        {u"", u"AAPL", 2e-7},    {u"ZB", u"QQQ", 2e-7},   {u"nq", u"QQQ", 2e-7},
    };
    // The doubles are compared exactly, so the helper must return the very values written here,
    // not a product that rounds differently.
    for (const auto& c : cases)
        EXPECT_EQ(AppModelHelpers::hfScaleFor(QStringView(c.root), QStringView(c.source)), c.scale);
}

TEST(AppModelHelpers, PairedInstrument) {
    using Pair = AppModelHelpers::Pair;
    EXPECT_EQ(AppModelHelpers::pairedInstrument(u"NQ"),
              (Pair{QStringLiteral("ES"), QStringLiteral("ESM6")}));
    EXPECT_EQ(AppModelHelpers::pairedInstrument(u"ES"),
              (Pair{QStringLiteral("NQ"), QStringLiteral("NQM6")}));
    // A root without a partner gives no pair at all, which a caller can tell from a pair of empty
    // strings.
    EXPECT_EQ(AppModelHelpers::pairedInstrument(u"GC"), std::nullopt);
    EXPECT_EQ(AppModelHelpers::pairedInstrument(u""), std::nullopt);
}

TEST(AppModelHelpers, SessionStartOfAChart) {
    struct Case {
        const char16_t* channel;
        std::int64_t configured;
        int hhmm;
    };
    // A stock chart starts at 930 whatever is configured. The other channels here, the empty one
    // too, take the configured value if it reads as a time of day, and 1800 if not: 1760 would
    // have 60 minutes, so it falls back. The smallest int64 has 32 zero low bits, so narrowing it
    // to int before the range check would turn it into a valid midnight, 0.
    const Case cases[] = {
        {u"stocks:AAPL", 1800, 930},
        {u"stocks:AAPL", 99999, 930},
        {u"futures:NQM6", 1800, 1800},
        {u"futures:NQM6", 1700, 1700},
        {u"futures:NQM6", 0, 0},
        {u"futures:NQM6", 2359, 2359},
        {u"futures:NQM6", 2400, 1800},
        {u"futures:NQM6", 1760, 1800},
        {u"futures:NQM6", -1, 1800},
        {u"futures:NQM6", std::numeric_limits<std::int64_t>::max(), 1800},
        {u"futures:NQM6", std::numeric_limits<std::int64_t>::min(), 1800},
        {u"", 1700, 1700},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AppModelHelpers::sessionHHMM(QStringView(c.channel), c.configured), c.hhmm)
            << c.configured;
}

// Reads member "v" of a one-member object, so that each case is a real
// relay value; "absent" reads a member that is not there.
JsonRef holder(const std::string& value) {
    // The text goes in raw, so a case for a JSON string must bring its own escaped quotes; without
    // them 12.5 is a JSON number.
    return JsonRef::parse("{\"v\": " + value + "}");
}

struct DblCase {
    std::string json;
    // Empty means that the reader must refuse the value, not turn it into 0.
    std::optional<double> value;
};

TEST(AppModelHelpers, Dbl) {
    // A string counts only if the whole of it is a number: a space at either end or a decimal
    // comma refuses it, while an exponent, a plus sign and hexadecimal pass, 0x10 giving 16.
    // Booleans, null and containers are refused. The last case is 2^64 - 1, which a double cannot
    // hold, so both sides round to 2^64.
    const DblCase cases[] = {
        {"12.5", 12.5},
        {"\"12.5\"", 12.5},
        {"\" 12.5\"", {}},
        {"\"12.5 \"", {}},
        {"\"1e3\"", 1000.0},
        {"7", 7.0},
        {"-7", -7.0},
        {"\"0x10\"", 16.0},
        {"\"+2\"", 2.0},
        {"\"\"", {}},
        {"\"1,5\"", {}},
        {"\"abc\"", {}},
        {"null", {}},
        {"true", {}},
        {"[1]", {}},
        {"{\"a\": 1}", {}},
        {"18446744073709551615", 18446744073709551615.0},
    };
    for (const auto& c : cases) {
        const JsonRef ref = holder(c.json);
        // Ends the test on a text that does not parse, before the reference is dereferenced below.
        ASSERT_TRUE(ref) << c.json;
        EXPECT_EQ(AppModelHelpers::dbl((*ref)["v"]), c.value) << c.json;
    }
    const JsonRef ref = holder("\"nan\"");
    // NaN equals nothing, not even itself, so it cannot be a row of the table. If the text were
    // refused, value() would throw and fail the test.
    EXPECT_TRUE(std::isnan(AppModelHelpers::dbl((*ref)["v"]).value()));
    EXPECT_EQ(AppModelHelpers::dbl((*ref)["absent"]), std::nullopt);
    // An empty reference reads as no value, just like an absent member, so a lookup can be passed
    // on without a check.
    EXPECT_EQ(AppModelHelpers::dbl(JsonRef()), std::nullopt);
    EXPECT_EQ(AppModelHelpers::dbl(JsonRef::parse("2.5")), 2.5);
}

struct IntvCase {
    std::string json;
    std::optional<std::int64_t> value;
};

TEST(AppModelHelpers, Intv) {
    // Numbers and strings follow different rules: the number 3.9 is cut towards zero to 3, and
    // -3.9 to -3, but the string "4.0" is refused because it is not written as an integer. The
    // limits are exact: 9223372036854775808 is one too many, while its negative still fits. 1e19
    // must be refused before any cast, since converting a double outside the int64 range is
    // undefined.
    const IntvCase cases[] = {
        {"\"+42\"", 42},
        {"\"-7\"", -7},
        {"\"4.0\"", {}},
        {"3.9", 3},
        {"-3.9", -3},
        {"\"\"", {}},
        {"\"+\"", {}},
        {"\" 1\"", {}},
        {"\"1 \"", {}},
        {"\"1e3\"", {}},
        {"42", 42},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"\"9223372036854775808\"", {}},
        {"\"-9223372036854775808\"", std::numeric_limits<std::int64_t>::min()},
        {"18446744073709551615", {}},
        {"1e19", {}},
        {"-1e19", {}},
        {"true", {}},
        {"null", {}},
        {"[]", {}},
    };
    for (const auto& c : cases) {
        const JsonRef ref = holder(c.json);
        ASSERT_TRUE(ref) << c.json;
        EXPECT_EQ(AppModelHelpers::intv((*ref)["v"]), c.value) << c.json;
    }
    const JsonRef ref = holder("1");
    EXPECT_EQ(AppModelHelpers::intv((*ref)["absent"]), std::nullopt);
    EXPECT_EQ(AppModelHelpers::intv(JsonRef()), std::nullopt);
}

TEST(AppModelHelpers, NumbersReadInTheCLocaleWhateverTheProcessLocale) {
    const char* const old = std::setlocale(LC_ALL, nullptr);
    // The pointer refers to storage that the next setlocale call may overwrite, so the name is
    // copied before the locale changes.
    const std::string saved = old ? old : "C";
    // A failed call leaves the locale as it was, so the skip has nothing to restore. German uses a
    // decimal comma: a reader that followed the locale would stop at the point in 1.5 and accept
    // 1,5.
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "de_DE.UTF-8 not installed";
    const JsonRef dot = holder("\"1.5\"");
    const JsonRef comma = holder("\"1,5\"");
    const auto dotValue = AppModelHelpers::dbl((*dot)["v"]);
    const auto commaValue = AppModelHelpers::dbl((*comma)["v"]);
    // The locale belongs to the whole process, so it goes back as soon as both values are read,
    // before the checks and any later test.
    std::setlocale(LC_ALL, saved.c_str());
    EXPECT_EQ(dotValue, 1.5);
    EXPECT_EQ(commaValue, std::nullopt);
}

TEST(AppModelHelpers, HfCandle) {
    const JsonRef ref = JsonRef::parse(R"({"o": 1, "h": "2.5", "l": "x", "c": null, "v": 9})");
    // Each field is read by itself: the text "x" and the null leave only their own places empty,
    // and a number in a string counts as a number.
    EXPECT_EQ(AppModelHelpers::hfCandle(*ref), (HfCandle{1.0, 2.5, {}, {}}));
    const JsonRef full = JsonRef::parse(R"({"o": 1, "h": 3, "l": -2, "c": "0.5"})");
    EXPECT_EQ(AppModelHelpers::hfCandle(*full), (HfCandle{1.0, 3.0, -2.0, 0.5}));
    // JSON that is no object gives an empty candle, the same as an object without the fields.
    EXPECT_TRUE(AppModelHelpers::hfCandle(*JsonRef::parse("[1, 2]")).isEmpty());
    EXPECT_TRUE(AppModelHelpers::hfCandle(*JsonRef::parse("{}")).isEmpty());
}

TEST(AppModelHelpers, Brief) {
    // An object shows its keys in code order, capitals first, and at most six of them: the seventh
    // key turns into the ellipsis, while exactly six have none. An array shows only its length.
    const std::pair<std::string, QString> cases[] = {
        {R"({"ts": 1, "bid": 2})", QStringLiteral("{ bid, ts }")},
        {R"({"g":1,"f":1,"e":1,"d":1,"c":1,"b":1,"a":1})",
         QStringLiteral("{ a, b, c, d, e, f, … }")},
        {R"({"f":1,"e":1,"d":1,"c":1,"b":1,"a":1})", QStringLiteral("{ a, b, c, d, e, f }")},
        {R"({"b": 1, "B": 2, "a": 3})", QStringLiteral("{ B, a, b }")},
        {"{}", QStringLiteral("{  }")},
        {"[1, 2, 3]", QStringLiteral("[3 items]")},
        {"[]", QStringLiteral("[0 items]")},
        {R"("hello")", QStringLiteral("hello")},
        {"1.5", QStringLiteral("1.5")},
        {"42", QStringLiteral("42")},
        {"true", QStringLiteral("true")},
        {"null", QStringLiteral("null")},
    };
    for (const auto& [json, text] : cases) {
        const JsonRef ref = JsonRef::parse(json);
        ASSERT_TRUE(ref) << json;
        EXPECT_EQ(AppModelHelpers::brief(*ref), text) << json;
    }
    const QString longText = QString(100, u'x');
    const JsonRef ref = JsonRef::parse(QString(u'"' + longText + u'"').toStdString());
    EXPECT_EQ(AppModelHelpers::brief(*ref), QString(80, u'x'));
    // Characters, not UTF-16 units: a character outside the basic plane counts once.
    const QString emoji = QString(79, u'a') + QString::fromUtf8("\xF0\x9F\x98\x80") + u"bc";
    const JsonRef wide = JsonRef::parse(QString(u'"' + emoji + u'"').toStdString());
    // The text has 82 characters in 83 UTF-16 units, as the emoji takes two. Its first 80
    // characters are 79 letters and the emoji, which is 81 units; a cut at 80 units would split
    // the emoji.
    EXPECT_EQ(AppModelHelpers::brief(*wide), emoji.left(81));
}

TEST(AppModelHelpers, ExpirationLabelsOnAMonday) {
    const QDateTime monday = ny(2025, 3, 17, 10, 0);
    const QTimeZone newYork("America/New_York");
    struct Case {
        const char16_t* exp;
        const char16_t* dte;
        const char16_t* label;
    };
    // The count is of weekdays after today, so Saturday and Sunday add nothing to Friday's 4 and
    // the next Monday is 5. A year ahead is 52 weeks of 5 and one Tuesday, 261, with no holidays
    // taken off. A past date counts as 0, and text that is no real date, such as 30 February,
    // comes back unchanged.
    const Case cases[] = {
        {u"2025-03-17", u"0DTE Mon 3/17", u"3/17 (0DTE)"},
        {u"2025-03-21", u"4DTE Fri 3/21", u"3/21 (4DTE)"},
        {u"2025-03-22", u"4DTE Sat 3/22", u"3/22 (4DTE)"},
        {u"2025-03-23", u"4DTE Sun 3/23", u"3/23 (4DTE)"},
        {u"2025-03-24", u"5DTE Mon 3/24", u"3/24 (5DTE)"},
        {u"2025-03-14", u"0DTE Fri 3/14", u"3/14 (0DTE)"},
        {u"2026-03-17", u"261DTE Tue 3/17", u"3/17 (261DTE)"},
        {u"2025-3-18", u"1DTE Tue 3/18", u"3/18 (1DTE)"},
        {u"soon", u"soon", u"soon"},
        {u"2025-02-30", u"2025-02-30", u"2025-02-30"},
        {u"2025-03-17x", u"2025-03-17x", u"2025-03-17x"},
        {u"", u"", u""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AppModelHelpers::expDteLabel(QStringView(c.exp), monday, newYork),
                  QStringView(c.dte));
        EXPECT_EQ(AppModelHelpers::expLabel(QStringView(c.exp), monday), QStringView(c.label));
    }
}

TEST(AppModelHelpers, MenuLabelCountsInTheMachinesZone) {
    // 20:00 Monday in New York is already Tuesday morning in Tokyo.
    const QDateTime now = ny(2025, 3, 17, 20, 0);
    // Counted from Tokyo's Tuesday, Friday is 3 weekdays away; expLabel takes no zone and counts
    // from New York's Monday, which gives 4 for the same instant.
    EXPECT_EQ(AppModelHelpers::expDteLabel(u"2025-03-21", now, QTimeZone("Asia/Tokyo")),
              QStringLiteral("3DTE Fri 3/21"));
    EXPECT_EQ(AppModelHelpers::expLabel(u"2025-03-21", now), QStringLiteral("3/21 (4DTE)"));
    EXPECT_EQ(AppModelHelpers::expDteLabel(u"2025-03-18", now, QTimeZone("Asia/Tokyo")),
              QStringLiteral("0DTE Tue 3/18"));
}

QStringList list(std::initializer_list<const char*> texts) {
    QStringList out;
    for (const char* t : texts) out << QString::fromLatin1(t);
    return out;
}

TEST(AppModelHelpers, FutureExpirations) {
    // Out of order, with 21 March twice and one text that is no date: the result must be sorted,
    // keep both copies and drop the bad text.
    const QStringList offered =
        list({"2025-03-31", "2025-03-17", "2025-03-19", "2025-03-21", "2025-03-24", "2025-03-28",
              "2025-04-04", "2025-04-07", "2025-03-21", "not-a-date"});
    struct Case {
        const char* what;
        QDateTime now;
        QStringList expected;
    };
    // The day turns at 20:00 New York time, so Wednesday's own date goes at that hour and not a
    // second before. The list ends with next week's Friday, and a week begins on Sunday: up to
    // Saturday noon the last date is 28 March, and from Saturday 20:00 on it is 4 April.
    const Case cases[] = {
        {"Wednesday 10:00", ny(2025, 3, 19, 10, 0),
         list({"2025-03-19", "2025-03-21", "2025-03-21", "2025-03-24", "2025-03-28"})},
        {"Wednesday 19:59:59", ny(2025, 3, 19, 19, 59, 59),
         list({"2025-03-19", "2025-03-21", "2025-03-21", "2025-03-24", "2025-03-28"})},
        {"Wednesday 20:00", ny(2025, 3, 19, 20, 0),
         list({"2025-03-21", "2025-03-21", "2025-03-24", "2025-03-28"})},
        {"Wednesday 20:30", ny(2025, 3, 19, 20, 30),
         list({"2025-03-21", "2025-03-21", "2025-03-24", "2025-03-28"})},
        {"Friday 20:30", ny(2025, 3, 21, 20, 30), list({"2025-03-24", "2025-03-28"})},
        {"Saturday noon", ny(2025, 3, 22, 12, 0), list({"2025-03-24", "2025-03-28"})},
        {"Saturday 20:30", ny(2025, 3, 22, 20, 30),
         list({"2025-03-24", "2025-03-28", "2025-03-31", "2025-04-04"})},
        {"Sunday noon", ny(2025, 3, 23, 12, 0),
         list({"2025-03-24", "2025-03-28", "2025-03-31", "2025-04-04"})},
        {"Sunday 20:00", ny(2025, 3, 23, 20, 0),
         list({"2025-03-24", "2025-03-28", "2025-03-31", "2025-04-04"})},
        {"Monday 24th 09:00", ny(2025, 3, 24, 9, 0),
         list({"2025-03-24", "2025-03-28", "2025-03-31", "2025-04-04"})},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AppModelHelpers::computeFutureExps(offered, c.now), c.expected) << c.what;
    EXPECT_EQ(AppModelHelpers::computeFutureExps({}, ny(2025, 3, 19, 10, 0)), QStringList());
}

TEST(AppModelHelpers, FutureExpirationsAt20hOnClockChangeDays) {
    // Both Sundays are offered themselves but must not be listed, even before 20:00 on the day.
    const QStringList offered = list({"2025-03-09", "2025-03-10", "2025-11-02", "2025-11-03"});
    // Sunday 9 March 2025: clocks went forward at 02:00; 20:00 EDT is 00:00 UTC.
    const QDateTime springBefore =
        QDateTime(QDate(2025, 3, 9), QTime(23, 59, 59), QTimeZone::utc());
    const QDateTime springAt = QDateTime(QDate(2025, 3, 10), QTime(0, 0), QTimeZone::utc());
    EXPECT_EQ(AppModelHelpers::computeFutureExps(offered, springBefore),
              list({"2025-03-10"}));  // Sunday looks at the week ahead
    EXPECT_EQ(AppModelHelpers::computeFutureExps(offered, springAt), list({"2025-03-10"}));
    // Sunday 2 November 2025: clocks went back; 20:00 EST is 01:00 UTC.
    const QDateTime autumnBefore = QDateTime(QDate(2025, 11, 3), QTime(0, 59), QTimeZone::utc());
    const QDateTime autumnAt = QDateTime(QDate(2025, 11, 3), QTime(1, 0), QTimeZone::utc());
    // In UTC it is already 3 November, but in New York it is 19:59 on Sunday the 2nd, so one
    // weekday is left. Counting from the UTC date would give 0.
    EXPECT_EQ(AppModelHelpers::expLabel(u"2025-11-03", autumnBefore),
              QStringLiteral("11/3 (1DTE)"));
    EXPECT_EQ(AppModelHelpers::computeFutureExps(offered, autumnBefore), list({"2025-11-03"}));
    EXPECT_EQ(AppModelHelpers::computeFutureExps(offered, autumnAt), list({"2025-11-03"}));
    // The Mondays after: 20:00 is 00:00 UTC in summer time, 01:00 UTC in winter.
    const auto utc = [](int mo, int d, int h, int mi) {
        // The instants are written in UTC, so the helper has to convert them to New York time
        // itself.
        return QDateTime(QDate(2025, mo, d), QTime(h, mi), QTimeZone::utc());
    };
    EXPECT_EQ(AppModelHelpers::computeFutureExps(offered, utc(3, 10, 23, 59)),
              list({"2025-03-10"}));
    EXPECT_EQ(AppModelHelpers::computeFutureExps(offered, utc(3, 11, 0, 0)), QStringList());
    // 00:30 UTC is 19:30 in winter time, so Monday's date stays. With the summer offset it would
    // be 20:30 and the date would be lost.
    EXPECT_EQ(AppModelHelpers::computeFutureExps(offered, utc(11, 4, 0, 30)), list({"2025-11-03"}));
    EXPECT_EQ(AppModelHelpers::computeFutureExps(offered, utc(11, 4, 1, 0)), QStringList());
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora
