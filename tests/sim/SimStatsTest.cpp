/*
 * Checks the engine's performance figures from two sides. The first tests pass hand-made closed
 * trades straight to the static stats call, so no engine or clock is involved. The fixture tests
 * trade through an engine and read its open and daily profit, moving the fixture's shared clock,
 * in epoch seconds, before each step that must fall at a given time. Where the day boundary
 * matters, a scope guard switches the process's local time zone first, because which trades count
 * as today's depends on it.
 */
#include "SimTestSupport.h"

#include <cmath>
#include <ctime>

namespace velmora::simtest {
namespace {
namespace VELMORA_UNITY_ID {

const QString NQ = QStringLiteral("NQ");

// Builds a closed trade from gross profit and fees; the stats net the two, so 105 with fees of 5
// counts as +100. A negative openedAt means "not given" and becomes one minute before the close,
// while an explicit 0 is kept.
SimEngine::Trade trade(double pnl, double fees, double closedAt, const char* tag = "",
                       double openedAt = -1) {
    SimEngine::Trade t;
    t.id = QUuid::createUuid();
    t.sym = NQ;
    t.pnl = pnl;
    t.fees = fees;
    t.closedAt = closedAt;
    t.openedAt = openedAt < 0 ? closedAt - 60 : openedAt;
    t.exitTag = QString::fromLatin1(tag);
    return t;
}

// With no trades the ratios come out as plain 0, not as the NaN that dividing by a count of zero
// would give.
TEST(SimStats, Empty) {
    const auto s = SimEngine::stats({});
    EXPECT_EQ(s.count, 0);
    EXPECT_EQ(s.winRate, 0);
    EXPECT_EQ(s.profitFactor, 0);
    EXPECT_EQ(s.expectancy, 0);
    EXPECT_TRUE(s.curve.isEmpty());
}

TEST(SimStats, WorkedExamples) {
    struct Case {
        const char* what;
        QList<SimEngine::Trade> trades;
        int wins;
        // The win rate is in percent, the money figures are net of fees, and the drawdown is a
        // positive amount.
        double winRate, profitFactor, avgWin, avgLoss, payoff, expectancy, best, worst, maxDrawdown;
        QList<double> curve;
    };
    const double inf = INFINITY;
    // Nets are +100, −50 and 0. The zero counts among the losses, so avgLoss is (−50 + 0) / 2 =
    // −25 and payoff 100 / 25 = 4, while profitFactor is 100 / 50 = 2.
    const QList<SimEngine::Trade> mixed{trade(105, 5, 10, "TP"), trade(-45, 5, 20, "SL"),
                                        trade(10, 10, 30)};
    // Closing times now run 30, 10, 20, so the expected curve appears only if stats sorts by
    // closing time itself.
    const QList<SimEngine::Trade> mixedNewestFirst{mixed[2], mixed[0], mixed[1]};
    // One-sided lists pin the edges: without losses profitFactor is infinite but payoff 0, and
    // best or worst stays 0 when no trade is on that side of zero. The drawdown is measured from a
    // starting peak of 0, so −30 then −20 gives 50.
    const Case cases[] = {
        {"+100, -50, 0",
         mixed,
         1,
         100.0 / 3,
         2,
         100,
         -25,
         4,
         50.0 / 3,
         100,
         -50,
         50,
         {100, 50, 50}},
        {"same, given newest first",
         mixedNewestFirst,
         1,
         100.0 / 3,
         2,
         100,
         -25,
         4,
         50.0 / 3,
         100,
         -50,
         50,
         {100, 50, 50}},
        {"only wins",
         {trade(30, 0, 1), trade(20, 0, 2)},
         2,
         100,
         inf,
         25,
         0,
         0,
         25,
         30,
         0,
         0,
         {30, 50}},
        {"only losses",
         {trade(-30, 0, 1), trade(-20, 0, 2)},
         0,
         0,
         0,
         0,
         -25,
         0,
         -25,
         0,
         -30,
         50,
         {-30, -50}},
        {"break-even is a loss", {trade(10, 10, 1)}, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, {0}},
    };
    for (const auto& c : cases) {
        const auto s = SimEngine::stats(c.trades);
        EXPECT_EQ(s.count, c.trades.size()) << c.what;
        EXPECT_EQ(s.wins, c.wins) << c.what;
        EXPECT_DOUBLE_EQ(s.winRate, c.winRate) << c.what;
        EXPECT_EQ(s.profitFactor, c.profitFactor) << c.what;
        EXPECT_DOUBLE_EQ(s.avgWin, c.avgWin) << c.what;
        EXPECT_DOUBLE_EQ(s.avgLoss, c.avgLoss) << c.what;
        EXPECT_DOUBLE_EQ(s.payoff, c.payoff) << c.what;
        EXPECT_DOUBLE_EQ(s.expectancy, c.expectancy) << c.what;
        EXPECT_DOUBLE_EQ(s.best, c.best) << c.what;
        EXPECT_DOUBLE_EQ(s.worst, c.worst) << c.what;
        EXPECT_DOUBLE_EQ(s.maxDrawdown, c.maxDrawdown) << c.what;
        EXPECT_EQ(s.curve, c.curve) << c.what;
    }
}

TEST(SimStats, SumsExitsAndDuration) {
    const auto s = SimEngine::stats(
        {trade(105, 5, 100, "TP", 40), trade(-45, 5, 200, "SL", 100), trade(10, 10, 300, "", 300)});
    EXPECT_DOUBLE_EQ(s.net, 50);
    EXPECT_DOUBLE_EQ(s.fees, 20);
    EXPECT_EQ(s.tpExits, 1);
    EXPECT_EQ(s.slExits, 1);
    // The trade with an empty exit tag is the one counted as manual.
    EXPECT_EQ(s.manualExits, 1);
    EXPECT_DOUBLE_EQ(s.avgDurationSec, (60 + 100 + 0) / 3.0);
}

// Sorting must be stable. The −40 closes first, then −10 and +30 in the order given, for a low of
// −50; swapping those two would give −40, −10, −20 and a drawdown of only 40.
TEST(SimStats, EqualCloseTimesKeepTheirOrder) {
    const auto s = SimEngine::stats({trade(-10, 0, 5), trade(30, 0, 5), trade(-40, 0, 1)});
    EXPECT_EQ(s.curve, (QList<double>{-40, -50, -20}));
    EXPECT_DOUBLE_EQ(s.maxDrawdown, 50);
}

using SimPnL = SimFixture;

TEST_F(SimPnL, Unrealized) {
    auto e = makeEngine();
    EXPECT_EQ(e->unrealized(NQ), 0);
    exec(*e, NQ, Side::buy, 2, 100);
    EXPECT_EQ(e->unrealized(NQ), 0);  // no trade price yet; quotes don't count
    e->onTrade(NQ, 101);
    // One point on 2 contracts at 20 a point; entry fees are not taken off here.
    EXPECT_DOUBLE_EQ(e->unrealized(NQ), 40);
    exec(*e, QStringLiteral("ES"), Side::sell, 1, 5000);
    e->onTrade(QStringLiteral("ES"), 5001);
    // A short loses as the price rises: one point at 50 a point.
    EXPECT_DOUBLE_EQ(e->unrealized(QStringLiteral("ES")), -50);
    EXPECT_DOUBLE_EQ(e->totalUnrealized(), -10);
    exec(*e, NQ, Side::sell, 2, 101);
    EXPECT_EQ(e->unrealized(NQ), 0);
}

TEST_F(SimPnL, DayPnLCountsTodaysTradesAndOpenPositions) {
    const QDate today(2026, 12, 14);
    clock = double(QDateTime(today.addDays(-1), QTime(23, 59, 0)).toSecsSinceEpoch());
    auto e = makeEngine();
    exec(*e, NQ, Side::buy, 1, 100);
    exec(*e, NQ, Side::sell, 1, 110);  // yesterday: net 200 − 5
    clock = double(QDateTime(today, QTime(0, 0, 30)).toSecsSinceEpoch());
    exec(*e, NQ, Side::buy, 1, 100);
    exec(*e, NQ, Side::sell, 1, 101);  // today: net 20 − 5
    exec(*e, NQ, Side::buy, 2, 100);
    exec(*e, NQ, Side::sell, 1, 102);  // partly closed: no trade yet
    e->onTrade(NQ, 103);
    // The open contract adds (103 − 100) × 20 = 60. The 40 gained on the contract already sold is
    // in neither part until the position is flat and becomes a trade.
    EXPECT_DOUBLE_EQ(e->dayPnL(), 15 + 60);
}

// Runs the rest of a scope in another local time zone.
class LocalZone {
public:
    explicit LocalZone(const char* zone)
        : had_(qEnvironmentVariableIsSet("TZ")), old_(qgetenv("TZ")) {
        qputenv("TZ", zone);
        // The C library rereads TZ here; changing the variable alone need not change the zone in
        // use.
        tzset();
    }
    // The zone belongs to the whole process, so it must be put back or later tests would run in
    // it.
    ~LocalZone() {
        if (had_) {
            qputenv("TZ", old_);
        } else {
            qunsetenv("TZ");
        }
        tzset();
    }

private:
    // Tells an unset TZ from an empty one, which old_ alone cannot, since qgetenv returns an empty
    // array for both.
    bool had_;
    QByteArray old_;
};

TEST_F(SimPnL, DayPnLCountsTheLocalDay) {
    // Monday 14 December 2026, 01:00 in New York, 06:00 UTC: the trade
    // closed at 04:00 UTC is Sunday's there, though the same UTC day.
    const LocalZone newYork("America/New_York");
    const auto utcTime = [](int d, int h, int m) {
        return double(
            QDateTime(QDate(2026, 12, d), QTime(h, m), QTimeZone::utc()).toSecsSinceEpoch());
    };
    clock = utcTime(14, 3, 50);
    auto e = makeEngine();
    exec(*e, NQ, Side::buy, 1, 100);
    clock = utcTime(14, 4, 0);
    exec(*e, NQ, Side::sell, 1, 110);  // Sunday 23:00 in New York: net 200 − 5
    clock = utcTime(14, 5, 30);
    exec(*e, NQ, Side::buy, 1, 100);
    exec(*e, NQ, Side::sell, 1, 101);  // Monday 00:30 in New York: net 20 − 5
    clock = utcTime(14, 6, 0);
    // Grouping by UTC day would also count Sunday's 195 and give 210.
    EXPECT_DOUBLE_EQ(e->dayPnL(), 15);
}

// With the real market hours and the machine in UTC: Friday's trades closed
// in the session stay in the day's figure through the weekend (the market
// closed on Friday), and drop from it once Sunday's session opens; Saturday's
// calendar day never replaces the close's.
TEST_F(SimPnL, DayPnLWhileClosedIsTheCloses) {
    const LocalZone utc("UTC");
    const auto ny = [](int d, int h, int m) { return nyTime(2026, 12, d, h, m); };
    clock = ny(18, 10, 0);  // Friday
    auto e = freshEngine(true);
    exec(*e, NQ, Side::buy, 1, 100);
    exec(*e, NQ, Side::sell, 1, 110);  // net 200 − 5
    clock = ny(18, 16, 30);
    exec(*e, NQ, Side::buy, 1, 100);
    exec(*e, NQ, Side::sell, 1, 99);  // net −20 − 5
    struct Case {
        const char* when;
        double at;
        double dayPnL;
    };
    // One engine serves all the rows, with the clock moving only forward. Both trades are closed,
    // so 195 − 25 = 170 has no open profit in it and only the choice of day can change the result.
    const Case cases[] = {
        {"Friday in the session", ny(18, 16, 45), 170},
        {"Friday after the close, UTC already Saturday", ny(18, 20, 0), 170},
        {"Saturday noon", ny(19, 12, 0), 170},
        {"Sunday before the open", ny(20, 17, 59), 170},
        {"Sunday's session: the calendar day again", ny(20, 18, 30), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.when);
        clock = c.at;
        EXPECT_DOUBLE_EQ(e->dayPnL(), c.dayPnL);
    }
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora::simtest
