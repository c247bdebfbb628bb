/*
 * Keeps a one-minute chart supplied with bars when no trade arrives, and replays market time to
 * check the rule that does so. The roll looks only at the newest candle and the clock, so it can
 * be called every second and acts once a minute at most. The self test builds New York start
 * times, runs each scenario on its own candle list and joins the result lines. Within a second the
 * rule runs first, then a simulated trade, then the checks.
 */
#include "state/BarRoll.h"

#include "feed/SessionTime.h"

#include <QDate>
#include <QStringList>

namespace velmora {

namespace {

struct Scenario {
    QString name;
    std::int64_t base;  // epoch seconds
    bool isStock;
    std::int64_t minutes;
    std::int64_t tradeEvery;  // seconds; 0 = no trades
};

struct ScenarioResult {
    bool pass;
    QString line;
};

// A New York wall-clock time on a date, as epoch seconds; independent of the
// machine's own time zone.
std::int64_t newYork(QDate date, int hour, int minute) {
    // Subtracting this turns Qt's Julian day into days since 1970-01-01, so 1970-01-02 gives 1.
    constexpr std::int64_t kUnixEpochJulianDay = 2440588;
    const std::int64_t localDay = date.toJulianDay() - kUnixEpochJulianDay;
    return SessionTime::utcFromLocal(localDay * 86400 + hour * 3600 + minute * 60);
}

QString num(std::int64_t v) {
    return QString::number(static_cast<qlonglong>(v));
}

ScenarioResult window(const Scenario& sc, const BarRoll::RollRule& roll) {
    // The seed bar lies in the minute before the base, so the first 30 replayed seconds need no
    // new bar.
    std::vector<Candle> candles{{sc.base - 60, 100, 100, 100, 100, 0}};
    std::int64_t added = 0;
    for (std::int64_t s = sc.base - 30; s <= sc.base + 60 * sc.minutes; ++s) {
        const std::int64_t m = SessionTime::floorDiv(s, 60) * 60;
        if (roll(candles, s, sc.isStock)) ++added;
        if (candles.empty())  // only a foreign rule can lose the seed bar
            return {false, sc.name % QStringLiteral(": FALHA sec=") % num(s) %
                               QStringLiteral(" last=0 esperado=") % num(m)};

        // Trades arrive whether or not the market is open.
        if (sc.tradeEvery >= 1 && SessionTime::floorMod(s, sc.tradeEvery) == 0) {
            Candle& last = candles.back();
            // Reached when the rule added no bar for this minute; a bar later than m takes no
            // trade at all.
            if (last.time < m) {
                const double p = last.close;
                candles.push_back({m, p, p + 1, p, p + 1, 1});
                ++added;
            } else if (last.time == m) {
                last.high += 0.5;
                last.close += 0.5;
                last.volume += 1;
            }
        }

        const std::int64_t lastTime = candles.back().time;
        if (SessionTime::marketOpen(s, sc.isStock) && lastTime != m)
            return {false, sc.name % QStringLiteral(": FALHA sec=") % num(s) %
                               QStringLiteral(" last=") % num(lastTime) %
                               QStringLiteral(" esperado=") % num(m)};
        // Equal times fail as well, which catches a rule that adds the same minute twice.
        if (candles.size() >= 2 && !(candles[candles.size() - 2].time < lastTime))
            return {false, sc.name % QStringLiteral(": FALHA barra duplicada/fora de ordem sec=") %
                               num(s)};
    }
    return {true, sc.name % QStringLiteral(": OK — ") % num(added) % QStringLiteral(" barras em ") %
                      num(sc.minutes) % QStringLiteral(" min")};
}

}  // namespace

bool BarRoll::rollForward(std::vector<Candle>& candles, std::int64_t now, bool isStock,
                          std::size_t maxCandles) {
    if (candles.empty() || !SessionTime::marketOpen(now, isStock)) return false;
    // Rounds down to the minute: 125 gives 120. If the newest bar is at 0, one bar is added at 120
    // and the gap at 60 stays.
    const std::int64_t minute = SessionTime::floorDiv(now, 60) * 60;
    const double close = candles.back().close;
    // Equality makes repeated calls within a minute harmless, and a bar ahead of the clock is left
    // alone.
    if (candles.back().time >= minute) return false;
    candles.push_back({minute, close, close, close, close, 0});
    if (candles.size() > maxCandles)
        candles.erase(candles.begin(),
                      candles.begin() + static_cast<std::ptrdiff_t>(candles.size() - maxCandles));
    return true;
}

BarRoll::SelfTestResult BarRoll::runBarRollSelfTest() {
    // The lambda supplies the default bar limit, which a RollRule has no parameter for.
    return runBarRollSelfTest([](std::vector<Candle>& candles, std::int64_t now, bool isStock) {
        return rollForward(candles, now, isStock);
    });
}

BarRoll::SelfTestResult BarRoll::runBarRollSelfTest(const RollRule& roll) {
    const QDate day(2026, 6, 10);  // a Wednesday
    const std::int64_t futuresBase = newYork(day, 14, 0);
    const std::int64_t stocksBase = newYork(day, 10, 0);
    const Scenario scenarios[] = {
        {QStringLiteral("futuros quieto"), futuresBase, false, 120, 0},
        {QStringLiteral("futuros ativo"), futuresBase, false, 120, 7},
        {QStringLiteral("ações quieto"), stocksBase, true, 300, 0},
        {QStringLiteral("ações ativo"), stocksBase, true, 300, 5},
    };
    SelfTestResult result{true, {}};
    QStringList lines;
    for (const Scenario& sc : scenarios) {
        const ScenarioResult r = window(sc, roll);
        // A failed scenario does not stop the loop, so the summary still covers the others.
        result.ok = result.ok && r.pass;
        lines << r.line;
    }
    result.summary = lines.join(QStringLiteral("\n  "));
    return result;
}

}  // namespace velmora
