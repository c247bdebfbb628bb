/*
 * Tests the rule that opens a bar for a new minute when no trade has done so, both directly
 * through rollForward and through the built-in self-test, which runs quiet and active futures and
 * stock sessions and reports a line for each. The self-test accepts another rule as an argument,
 * so broken rules can be put in to see its failure texts. One test starts this same program again
 * in another time zone and compares what the child prints with the summary expected here.
 */
#include "state/BarRoll.h"

#include "StateTestSupport.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <cstdio>

namespace velmora {
namespace {
namespace VELMORA_UNITY_ID {

using test::flat;
using test::ny;

// There is one bar more than there are minutes because each run starts with a bar already in
// place: 1 + 120 = 121 and 1 + 300 = 301.
const QString kExpectedSummary = QStringLiteral(
    "futuros quieto: OK — 121 barras em 120 min\n"
    "  futuros ativo: OK — 121 barras em 120 min\n"
    "  ações quieto: OK — 301 barras em 300 min\n"
    "  ações ativo: OK — 301 barras em 300 min");

TEST(BarRoll, SelfTestPassesWithItsFourLines) {
    const auto result = BarRoll::runBarRollSelfTest();
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.summary, kExpectedSummary);
}

// Runs in a child process that the test below starts with another time zone.
TEST(BarRollChild, PrintsTheSelfTest) {
    // In a normal run the variable is not set and this half is skipped; only the parent test sets
    // it.
    if (qEnvironmentVariableIsEmpty("VELMORA_BARROLL_CHILD")) GTEST_SKIP() << "child half only";
    const auto result = BarRoll::runBarRollSelfTest();
    // The marks let the parent cut the summary out of the test framework's own output, and the
    // zone line shows that the TZ setting took effect.
    std::printf("zone=%s\nok=%d\n<<<%s>>>\n", QTimeZone::systemTimeZoneId().constData(),
                result.ok ? 1 : 0, result.summary.toUtf8().constData());
    std::fflush(stdout);
}

TEST(BarRoll, SelfTestGivesTheSameAnswerInTokyo) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TZ"), QStringLiteral("Asia/Tokyo"));
    env.insert(QStringLiteral("VELMORA_BARROLL_CHILD"), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    // The filter names the child half alone, so the new process cannot start this test again and
    // go on without end.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=BarRollChild.PrintsTheSelfTest")});
    ASSERT_TRUE(child.waitForFinished(120000));
    // A skipped test also exits with 0, so it is the printed lines checked below that show the
    // child half ran.
    ASSERT_EQ(child.exitCode(), 0);
    const QString out = QString::fromUtf8(child.readAllStandardOutput());
    EXPECT_TRUE(out.contains(QStringLiteral("zone=Asia/Tokyo\n"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("ok=1\n"))) << out.toStdString();
    const qsizetype from = out.indexOf(QStringLiteral("<<<"));
    const qsizetype to = out.indexOf(QStringLiteral(">>>"));
    ASSERT_TRUE(from >= 0 && to > from) << out.toStdString();
    EXPECT_EQ(out.mid(from + 3, to - from - 3), kExpectedSummary);
}

TEST(BarRoll, FailuresAreReportedInTheirOwnForms) {
    const std::int64_t futuresBase = ny(2026, 6, 10, 14, 0);
    const std::int64_t stocksBase = ny(2026, 6, 10, 10, 0);

    // With no roll the last bar stays at base - 60, so the quiet runs fail at the first second of
    // the base minute, where a bar at base is expected.
    const auto neverRolls =
        BarRoll::runBarRollSelfTest([](std::vector<Candle>&, std::int64_t, bool) { return false; });
    EXPECT_FALSE(neverRolls.ok);
    const QStringList lines = neverRolls.summary.split(QStringLiteral("\n  "));
    ASSERT_EQ(lines.size(), 4);
    // The first arg() fills both places marked %1, as the failing second is also the expected bar
    // time, and the next one fills %2.
    EXPECT_EQ(lines[0], QStringLiteral("futuros quieto: FALHA sec=%1 last=%2 esperado=%1")
                            .arg(futuresBase)
                            .arg(futuresBase - 60));
    EXPECT_EQ(lines[2], QStringLiteral("ações quieto: FALHA sec=%1 last=%2 esperado=%1")
                            .arg(stocksBase)
                            .arg(stocksBase - 60));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("futuros ativo: FALHA sec=")));
    // A trade at the start of every minute opens its bar without any roll.
    EXPECT_EQ(lines[3], QStringLiteral("ações ativo: OK — 301 barras em 300 min"));

    // A rule that opens a second bar in the same minute.
    const auto duplicates =
        BarRoll::runBarRollSelfTest([](std::vector<Candle>& candles, std::int64_t now, bool) {
            // Division drops the seconds: at base - 30 the minute is base - 60, which already has
            // a bar, so the very first extra bar is a duplicate.
            const std::int64_t minute = now / 60 * 60;
            candles.push_back(flat(minute, candles.back().close));
            return true;
        });
    EXPECT_FALSE(duplicates.ok);
    EXPECT_TRUE(duplicates.summary.startsWith(
        QStringLiteral("futuros quieto: FALHA barra duplicada/fora de ordem sec=%1")
            .arg(futuresBase - 30)))
        << duplicates.summary.toStdString();
}

struct RollCase {
    const char* what;
    std::vector<Candle> candles;
    std::int64_t now;
    bool isStock;
    bool rolls;
};

TEST(BarRoll, RollRule) {
    const std::int64_t wed = ny(2026, 6, 10, 10, 0);
    const std::int64_t sat = ny(2026, 6, 13, 10, 0);
    // Each refusal has its own cause. Before the stock open, at 9:29:59, the last bar is from 9:00
    // and a new minute has long begun, so only the session hours hold the roll back.
    const RollCase cases[] = {
        {"no candles", {}, wed + 30, false, false},
        {"minute already has its bar", {flat(wed, 5)}, wed + 59, false, false},
        {"newer bar than now", {flat(wed + 60, 5)}, wed + 30, false, false},
        {"new minute, futures open", {flat(wed - 60, 5)}, wed + 1, false, true},
        {"new minute, stocks open", {flat(wed - 120, 5)}, wed, true, true},
        {"stocks before the open", {flat(wed - 3600, 5)}, ny(2026, 6, 10, 9, 29, 59), true, false},
        {"futures on Saturday", {flat(sat - 60, 5)}, sat, false, false},
        {"futures in the daily break", {flat(wed - 60, 5)}, ny(2026, 6, 10, 17, 30), false, false},
    };
    for (const auto& c : cases) {
        std::vector<Candle> candles = c.candles;
        EXPECT_EQ(BarRoll::rollForward(candles, c.now, c.isStock), c.rolls) << c.what;
        if (!c.rolls) {
            // A refused roll must leave the bars exactly as they were.
            EXPECT_EQ(candles, c.candles) << c.what;
            continue;
        }
        // Missed minutes are not filled in: with a last bar at 9:58 and the time at 10:00, one bar
        // is added, for 10:00, at the last close.
        ASSERT_EQ(candles.size(), c.candles.size() + 1) << c.what;
        const std::int64_t minute = c.now / 60 * 60;
        EXPECT_EQ(candles.back(), flat(minute, c.candles.back().close)) << c.what;
    }
}

TEST(BarRoll, KeepsAtMostTheCap) {
    const std::int64_t wed = ny(2026, 6, 10, 10, 0);
    std::vector<Candle> candles{flat(wed - 180, 1), flat(wed - 120, 2), flat(wed - 60, 3)};
    EXPECT_TRUE(BarRoll::rollForward(candles, wed, false, 3));
    // The oldest bar makes room for the new one, which repeats the close of 3.
    EXPECT_EQ(candles, (std::vector<Candle>{flat(wed - 120, 2), flat(wed - 60, 3), flat(wed, 3)}));
    // These bars all share one time, which is enough here, as the test looks only at the size and
    // the last bar. No cap is passed, so the default applies.
    std::vector<Candle> full(BarRoll::kMaxCandles, flat(wed - 60, 1));
    EXPECT_TRUE(BarRoll::rollForward(full, wed, false));
    EXPECT_EQ(full.size(), BarRoll::kMaxCandles);
    EXPECT_EQ(full.back().time, wed);
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora
