#include "feed/SessionLines.h"

#include <QDate>

#include <algorithm>

#include <gtest/gtest.h>

namespace velmora {

// Reaches the private daily-open helper.
class SessionLinesTestPeer {
public:
    static std::int64_t sessionOpenSec(std::int64_t t, int hhmm) {
        return SessionLines::sessionOpenSec(t, hhmm);
    }
};

namespace {
namespace VELMORA_UNITY_ID {

// New York wall-clock instants as epoch seconds, worked out with the system's
// date tool rather than the clock under test.
namespace ny {
constexpr std::int64_t mar06_1600 = 1772830800;  // Fri 6 Mar 2026 16:00 EST
constexpr std::int64_t mar08_1000 = 1772978400;  // Sun 8 Mar 2026 10:00 EDT
constexpr std::int64_t mar08_1800 = 1773007200;  // Sun 8 Mar 2026 18:00 EDT
constexpr std::int64_t mar09_1000 = 1773064800;  // Mon 9 Mar 2026 10:00 EDT
constexpr std::int64_t nov01_1000 = 1793545200;  // Sun 1 Nov 2026 10:00 EST
constexpr std::int64_t nov02_1000 = 1793631600;  // Mon 2 Nov 2026 10:00 EST
constexpr std::int64_t dec13_1800 = 1797202800;  // Sun 13 Dec 2026 18:00 EST
constexpr std::int64_t dec14_0930 = 1797258600;  // Mon 14 Dec 2026 09:30 EST
constexpr std::int64_t dec14_1600 = 1797282000;  // Mon 14 Dec 2026 16:00 EST
constexpr std::int64_t dec14_1630 = 1797283800;  // Mon 14 Dec 2026 16:30 EST
constexpr std::int64_t dec14_1759 = 1797289140;  // Mon 14 Dec 2026 17:59 EST
constexpr std::int64_t dec14_1800 = 1797289200;  // Mon 14 Dec 2026 18:00 EST
constexpr std::int64_t dec14_1801 = 1797289260;  // Mon 14 Dec 2026 18:01 EST
constexpr std::int64_t dec14_1900 = 1797292800;  // Mon 14 Dec 2026 19:00 EST
constexpr std::int64_t dec15_0000 = 1797310800;  // Tue 15 Dec 2026 00:00 EST
constexpr std::int64_t dec15_0900 = 1797343200;  // Tue 15 Dec 2026 09:00 EST
constexpr std::int64_t dec15_0929 = 1797344940;  // Tue 15 Dec 2026 09:29 EST
constexpr std::int64_t dec15_1700 = 1797372000;  // Tue 15 Dec 2026 17:00 EST
constexpr std::int64_t dec15_1800 = 1797375600;  // Tue 15 Dec 2026 18:00 EST
constexpr std::int64_t dec15_1900 = 1797379200;  // Tue 15 Dec 2026 19:00 EST
}  // namespace ny

std::int64_t utc(int y, int m, int d, int hh, int mm = 0) {
    const std::int64_t days = QDate(y, m, d).toJulianDay() - QDate(1970, 1, 1).toJulianDay();
    return days * 86400 + hh * 3600 + mm * 60;
}

struct OpenCase {
    const char* name;
    std::int64_t t;
    int hhmm;
    std::int64_t expected;
};

TEST(SessionLines, DailyOpen) {
    // 2026-12-14 is a Monday.
    const OpenCase cases[] = {
        {"Monday 17:59 belongs to Sunday's session", ny::dec14_1759, 1800, ny::dec13_1800},
        {"Monday 18:00 opens its own", ny::dec14_1800, 1800, ny::dec14_1800},
        {"Tuesday 17:00", ny::dec15_1700, 1800, ny::dec14_1800},
        {"Tuesday 19:00", ny::dec15_1900, 1800, ny::dec15_1800},
        {"stock open", ny::dec15_0929, 930, ny::dec14_0930},
        {"midnight", ny::dec15_0900, 0, ny::dec15_0000},
        // Clock changes: the previous day is taken on New York's calendar, so
        // the open keeps its wall-clock time across the change.
        {"spring forward: Saturday 18:00 EST from Sunday morning", ny::mar08_1000, 1800,
         utc(2026, 3, 7, 23)},
        {"day after spring forward", ny::mar09_1000, 1800, utc(2026, 3, 8, 22)},
        {"fall back: Saturday 18:00 EDT from Sunday morning", ny::nov01_1000, 1800,
         utc(2026, 10, 31, 22)},
        {"day after fall back", ny::nov02_1000, 1800, utc(2026, 11, 1, 23)},
        {"repeated hour: 01:30 EDT precedes 01:15 EST", utc(2026, 11, 1, 6, 15), 130,
         utc(2026, 11, 1, 5, 30)},
        // No such time of day, or no calendar that far: the time itself.
        {"hour 24", ny::dec15_0900, 2400, ny::dec15_0900},
        {"minute 60", ny::dec15_0900, 1860, ny::dec15_0900},
        {"negative", ny::dec15_0900, -100, ny::dec15_0900},
        {"far future", INT64_MAX, 1800, INT64_MAX},
        {"far past", INT64_MIN, 1800, INT64_MIN},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SessionLinesTestPeer::sessionOpenSec(c.t, c.hhmm), c.expected) << c.name;
}

OverlayLine line(double price, std::int64_t start, std::optional<std::int64_t> end,
                 const char* label, bool dashed) {
    return OverlayLine{price, start, end, QString::fromUtf8(label), dashed};
}

Candle bar(std::int64_t t, double o, double h, double l, double c) {
    return {t, o, h, l, c, 0};
}

TEST(SessionLines, TooFewCandles) {
    EXPECT_TRUE(SessionLines::build({}, {}, 1800).empty());
    EXPECT_TRUE(SessionLines::build({bar(ny::dec14_1900, 1, 2, 0, 1)}, {}, 1800).empty());
}

TEST(SessionLines, OneSessionHasOnlyItsOpen) {
    const auto t0 = ny::dec14_1800, t1 = ny::dec14_1801;
    const auto lines =
        SessionLines::build({bar(t0, 10, 12, 9, 11), bar(t1, 11, 13, 8, 12)}, {}, 1800);
    EXPECT_EQ(lines, (std::vector<OverlayLine>{line(10, t0, std::nullopt, "Open", true)}));
}

TEST(SessionLines, TwoSessionsAroundTheDailyOpen) {
    // Sunday's session from its open: highs tie (the earlier keeps the
    // time), lows tie too.
    const auto o = ny::dec13_1800, a = ny::dec14_1600, b = ny::dec14_1630, c = ny::dec14_1759;
    // Monday's session starts at 18:00 exactly.
    const auto d = ny::dec14_1800, e = ny::dec14_1900;
    const std::vector<Candle> candles = {bar(o, 100, 104, 97, 100), bar(a, 100, 110, 95, 105),
                                         bar(b, 105, 110, 95, 101), bar(c, 101, 104, 97, 102),
                                         bar(d, 102, 103, 99, 100), bar(e, 100, 120, 98, 119)};
    const auto lines = SessionLines::build(candles, {}, 1800);
    EXPECT_EQ(lines, (std::vector<OverlayLine>{
                         line(100, o, d, "Open", true),
                         line(102, d, std::nullopt, "Open", true),
                         line(102, c, std::nullopt, "Prev Close", true),
                         line(110, a, std::nullopt, "Prev High", false),
                         line(95, a, std::nullopt, "Prev Low", false),
                     }));
}

TEST(SessionLines, APreviousSessionCutByTheHistoryGivesNoPreviousLevels) {
    // Sunday's session is cut: its first bar is at 16:00 Monday. Its open,
    // close, high and low may all lie in the hours before.
    const auto a = ny::dec14_1600, c = ny::dec14_1759, d = ny::dec14_1800, e = ny::dec14_1900;
    const std::vector<Candle> candles = {bar(a, 100, 110, 95, 105), bar(c, 101, 104, 97, 102),
                                         bar(d, 102, 103, 99, 100), bar(e, 100, 120, 98, 119)};
    EXPECT_EQ(SessionLines::build(candles, {}, 1800),
              (std::vector<OverlayLine>{line(102, d, std::nullopt, "Open", true)}));
}

// Whether the newest session gets "Prev" lines, for histories of the stock
// and futures markets that reach back to the previous session's open or not.
TEST(SessionLines, PreviousLevelsNeedThePreviousSessionFromItsOpen) {
    constexpr std::int64_t kMin = 60;
    struct Case {
        const char* name;
        int hhmm;
        bool stock;
        std::vector<std::int64_t> bars;  // bar times, ascending
        bool previousLines;
    };
    // The same day's minutes every few hours, so each session has a body.
    const auto futuresDay = [](std::int64_t from, std::int64_t to) {
        std::vector<std::int64_t> t;
        for (std::int64_t x = from; x < to; x += 3 * 3600) t.push_back(x);
        return t;
    };
    const auto join = [](std::vector<std::int64_t> a, const std::vector<std::int64_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const std::vector<std::int64_t> monday = futuresDay(ny::dec14_1800, ny::dec15_0929);
    const std::vector<Case> cases{
        {"futures: the previous session from its 18:00 open", 1800, false,
         join(futuresDay(ny::dec13_1800, ny::dec14_1759), monday), true},
        {"futures: its first trade a minute after the open", 1800, false,
         join(futuresDay(ny::dec13_1800 + kMin, ny::dec14_1759), monday), true},
        {"futures: its first bar two minutes after the open", 1800, false,
         join(futuresDay(ny::dec13_1800 + 2 * kMin, ny::dec14_1759), monday), false},
        {"futures: 1,500 minutes of history reach back to 08:29 of the previous session", 1800,
         false, join(futuresDay(ny::dec15_0929 - 1500 * kMin, ny::dec14_1759), monday), false},
        {"futures: the cut session is the one before the previous", 1800, false,
         join(join(futuresDay(ny::dec13_1800 + 5 * 3600, ny::dec14_1759),
                   futuresDay(ny::dec14_1800, ny::dec15_1700)),
              futuresDay(ny::dec15_1800, ny::dec15_1900 + kMin)),
         true},
        // A session start in the daily break opens when the market does.
        {"futures with the session at 17:00: from the 18:00 reopening", 1700, false,
         join(futuresDay(ny::dec13_1800, ny::dec14_1600), futuresDay(ny::dec14_1800, ny::dec15_0929)),
         true},
        {"stock: yesterday from 09:30", 930, true,
         join(futuresDay(ny::dec14_0930, ny::dec14_1600), {ny::dec15_0929 + kMin, ny::dec15_0929 + 31 * kMin}),
         true},
        {"stock: yesterday from 13:00", 930, true,
         join(futuresDay(ny::dec14_0930 + 210 * kMin, ny::dec14_1600),
              {ny::dec15_0929 + kMin, ny::dec15_0929 + 31 * kMin}),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Candle> candles;
        for (std::size_t i = 0; i < c.bars.size(); ++i)
            candles.push_back(bar(c.bars[i], 100 + double(i), 101 + double(i), 99 + double(i), 100 + double(i)));
        const auto lines = SessionLines::build(candles, {}, c.hhmm, c.stock);
        // The newest session's lines are the ones without an end.
        int open = 0, previous = 0;
        for (const OverlayLine& l : lines) {
            if (l.endTime) continue;
            if (l.label == QStringLiteral("Open")) ++open;
            if (l.label.startsWith(QStringLiteral("Prev"))) ++previous;
        }
        EXPECT_EQ(open, 1);
        EXPECT_EQ(previous, c.previousLines ? 3 : 0);
    }
}

TEST(SessionLines, SupportAndResistanceOfMatchingSessions) {
    const auto open0 = ny::dec13_1800, open1 = ny::dec14_1800;
    const auto a = open0 + 60, b = open0 + 7200, c = open1, d = open1 + 60;
    const std::vector<Candle> candles = {bar(a, 1, 2, 0.5, 1.5), bar(b, 1.5, 3, 1, 2),
                                         bar(c, 2, 2.5, 1.5, 2), bar(d, 2, 2, 2, 2)};
    std::map<std::int64_t, SRSession> sr;
    sr[open0] = SRSession{open0,
                          1,
                          {SRLevel{1, QStringLiteral("R1"), 4, 0}, SRLevel{0, QString(), 5, b}},
                          {SRLevel{3, QString(), 0.25, 0}}};
    sr[open1] = SRSession{open1, 2, {}, {SRLevel{7, QString(), 1.75, open1 - 100}}};
    sr[open1 + 1] = SRSession{open1 + 1, 2, {SRLevel{1, QString(), 9, 0}}, {}};  // matches nothing
    const auto lines = SessionLines::build(candles, sr, 1800);
    // The first session's first bar stands in its second minute: known from its open.
    EXPECT_EQ(lines, (std::vector<OverlayLine>{
                         line(1, a, c, "Open", true),
                         line(4, a, b, "R1", true),
                         line(5, b, b, "R0", true),
                         line(0.25, a, b, "S3", true),
                         line(2, c, std::nullopt, "Open", true),
                         line(2, b, std::nullopt, "Prev Close", true),
                         line(3, b, std::nullopt, "Prev High", false),
                         line(0.5, a, std::nullopt, "Prev Low", false),
                         line(1.75, c, std::nullopt, "S7", true),
                     }));
}

TEST(SessionLines, AStrayCandleAWeekOrMoreOlderGivesNoPreviousSession) {
    const auto d = ny::dec14_1800, e = ny::dec14_1900;
    const std::vector<Candle> chart = {bar(d, 102, 103, 99, 100), bar(e, 100, 120, 98, 119)};
    struct Case {
        const char* name;
        std::int64_t strayAge;  // seconds before the chart's first candle
        bool previousLines;
    };
    for (const Case& c : {Case{"a month older", 30 * 86'400, false},
                          Case{"exactly a week older", 7 * 86'400, false},
                          Case{"a long weekend older", 4 * 86'400, true}}) {
        SCOPED_TRACE(c.name);
        std::vector<Candle> candles{bar(d - c.strayAge, 5000, 5100, 4900, 5050)};
        candles.insert(candles.end(), chart.begin(), chart.end());
        const auto lines = SessionLines::build(candles, {}, 1800);
        const bool hasPrevious =
            std::any_of(lines.begin(), lines.end(), [](const OverlayLine& l) {
                return l.label.startsWith(QStringLiteral("Prev"));
            });
        EXPECT_EQ(hasPrevious, c.previousLines);
        // The chart's own session is drawn either way.
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const OverlayLine& l) {
            return l.label == QStringLiteral("Open") && l.price == 102 && l.startTime == d &&
                   !l.endTime;
        }));
    }
    // Nothing but a stray and one candle: too few to draw.
    EXPECT_TRUE(SessionLines::build({bar(d - 30 * 86'400, 1, 1, 1, 1), bar(d, 2, 2, 2, 2)}, {}, 1800)
                    .empty());
}

TEST(SessionLines, ClockChangeWeekendKeysMatchTheRelay) {
    // Futures close Friday 17:00 EST and reopen Sunday 18:00 EDT after the
    // spring change; the Sunday session's key is 22:00 UTC, as the relay keys it.
    // Friday's session is loaded from its open, Thursday 18:00 EST.
    const auto thu = utc(2026, 3, 5, 23), fri = ny::mar06_1600, sun = ny::mar08_1800,
               mon = ny::mar09_1000;
    const auto sundayOpen = utc(2026, 3, 8, 22);
    ASSERT_EQ(sun, sundayOpen);
    std::map<std::int64_t, SRSession> sr;
    sr[sundayOpen] = SRSession{sundayOpen, 0, {SRLevel{1, QString(), 50, 0}}, {}};
    const auto lines = SessionLines::build({bar(thu, 10, 10.5, 9.5, 10), bar(fri, 10, 11, 9, 10.5),
                                            bar(sun, 20, 21, 19, 20.5), bar(mon, 30, 31, 29, 30.5)},
                                           sr, 1800);
    EXPECT_EQ(lines, (std::vector<OverlayLine>{
                         line(10, thu, sun, "Open", true),
                         line(20, sun, std::nullopt, "Open", true),
                         line(10.5, fri, std::nullopt, "Prev Close", true),
                         line(11, fri, std::nullopt, "Prev High", false),
                         line(9, fri, std::nullopt, "Prev Low", false),
                         line(50, sun, std::nullopt, "R1", true),
                     }));
}

TEST(SessionLines, TheOpenIsShownOnlyWhenTheSessionsFirstBarIsKnown) {
    const auto open1 = ny::dec14_1800;
    struct Case {
        const char* name;
        std::vector<Candle> candles;
        std::vector<std::int64_t> opens;  // start times of the "Open" lines
    };
    const std::vector<Case> cases{
        {"history from the session's start", {bar(open1, 1, 1, 1, 1), bar(open1 + 60, 1, 1, 1, 1)}, {open1}},
        {"history from the middle of the session",
         {bar(open1 + 3600, 1, 1, 1, 1), bar(open1 + 3660, 1, 1, 1, 1)},
         {}},
        {"a cut session before a whole one",
         {bar(open1 - 3600, 1, 1, 1, 1), bar(open1 + 120, 2, 2, 2, 2), bar(open1 + 180, 2, 2, 2, 2)},
         // the later session's first bar is known, even a little after its start
         {open1 + 120}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::int64_t> opens;
        for (const OverlayLine& l : SessionLines::build(c.candles, {}, 1800))
            if (l.label == QStringLiteral("Open")) opens.push_back(l.startTime);
        EXPECT_EQ(opens, c.opens);
    }
}

TEST(SessionLines, ExtremeTimesDoNotBreakTheGrouping) {
    // Two sessions a day apart at each end of the time line.
    for (const std::int64_t t : {INT64_MIN + 1, INT64_MAX - 86'400}) {
        const auto lines =
            SessionLines::build({bar(t, 1, 1, 1, 1), bar(t + 86'400, 2, 2, 2, 2)}, {}, 1800);
        // The second session's open, and the first's close, high and low.
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const OverlayLine& l) {
            return l.label == QStringLiteral("Open") && l.startTime == t + 86'400;
        })) << t;
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const OverlayLine& l) { return l.label.startsWith(u"Prev"); }),
                  3)
            << t;
    }
    // The whole time line apart: the older bar is a stray, and measuring
    // the gap does not overflow.
    EXPECT_TRUE(
        SessionLines::build({bar(INT64_MIN + 1, 1, 1, 1, 1), bar(INT64_MAX, 2, 2, 2, 2)}, {}, 1800)
            .empty());
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora
