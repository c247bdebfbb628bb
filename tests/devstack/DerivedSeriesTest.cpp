// The stand-in's oscillator as a trader sees it: the futures series run on
// across the daily 18:00 New York reopen as a market's would, moving there
// no more than a real minute moves them, in the snapshot and live; the VIX
// has no value while it is closed and opens where its own price stands; the
// flow series follow the options flow the stand-in sends.

#include "PayloadReaders.h"

#include "devstack/DerivedSeries.h"
#include "devstack/MarketCatalog.h"
#include "devstack/MarketSimulation.h"
#include "devstack/PricePath.h"
#include "feed/SessionTime.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <ostream>

using namespace velmora;
using namespace velmora::test;

namespace {
namespace VELMORA_UNITY_ID {

std::int64_t utcMs(const char* iso) {
    return QDateTime::fromString(QLatin1String(iso), Qt::ISODate).toMSecsSinceEpoch();
}

using Series = std::vector<OscPt> OscLines::*;

struct Named {
    const char* name;
    Series series;
};
const Named kPriceSeries[] = {
    {"nq", &OscLines::nq}, {"es", &OscLines::es}, {"vix", &OscLines::vix}};
// The series of instruments that trade through the 18:00 reopen.
const Named kFuturesSeries[] = {{"nq", &OscLines::nq}, {"es", &OscLines::es}};

// The value at the last point before `t`, and at the first one at or after.
std::optional<double> lastBefore(const std::vector<OscPt>& s, std::int64_t t) {
    auto it = std::lower_bound(s.begin(), s.end(), t,
                               [](const OscPt& p, std::int64_t v) { return p.t < v; });
    if (it == s.begin()) return std::nullopt;
    return std::prev(it)->v;
}
std::optional<double> firstFrom(const std::vector<OscPt>& s, std::int64_t t) {
    auto it = std::lower_bound(s.begin(), s.end(), t,
                               [](const OscPt& p, std::int64_t v) { return p.t < v; });
    if (it == s.end()) return std::nullopt;
    return it->v;
}

// What a real minute does to a series: its largest move between points a
// minute apart in [from, to), and the span of its values there.
struct Minutes {
    double largestMove = 0;
    double low = 0, high = 0;
    int count = 0;
};
Minutes minutesOf(const std::vector<OscPt>& s, std::int64_t from, std::int64_t to) {
    Minutes m;
    bool first = true;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i].t < from || s[i].t >= to) continue;
        m.low = first ? s[i].v : std::min(m.low, s[i].v);
        m.high = first ? s[i].v : std::max(m.high, s[i].v);
        first = false;
        if (i > 0 && s[i - 1].t >= from && s[i].t - s[i - 1].t == 60) {
            m.largestMove = std::max(m.largestMove, std::abs(s[i].v - s[i - 1].v));
            ++m.count;
        }
    }
    return m;
}

OscLines snapshotOsc(MarketSimulation& market, const QString& source) {
    const auto snap = market.snapshot(QStringLiteral("derived:osc:") + source);
    EXPECT_TRUE(snap.has_value());
    return snap ? readOsc(parseJson(*snap)) : OscLines{};
}

// A weekday reopen: the last points before the 17:00 close and the first
// after 18:00 lie no further apart than the largest move of a minute of the
// session before, which itself swings as a market does.
void expectNoCliffAt(const OscLines& lines, std::int64_t reopen, const OscLines& session) {
    for (const Named& n : kFuturesSeries) {
        SCOPED_TRACE(n.name);
        const std::vector<OscPt>& s = lines.*n.series;
        const auto before = lastBefore(s, reopen - 3600);
        const auto after = firstFrom(s, reopen);
        ASSERT_TRUE(before && after);
        const Minutes day = minutesOf(session.*n.series, reopen - 24 * 3600, reopen - 3600);
        ASSERT_GT(day.count, 100);
        EXPECT_LE(std::abs(*after - *before), day.largestMove)
            << "before the close " << *before << ", at the reopen " << *after;
        // Not a flat line that cannot jump: it swings through the day.
        EXPECT_GE(day.high - day.low, 15) << day.low << " .. " << day.high;
        EXPECT_LE(day.largestMove, 40);
    }
}

struct ReopenCase {
    const char* start;  // some hours after an 18:00 New York reopen on a weekday
    std::uint64_t seed;
    const char* source;
};

void PrintTo(const ReopenCase& c, std::ostream* os) {
    *os << c.source << " seed " << c.seed << " from " << c.start;
}

class OscillatorReopen : public ::testing::TestWithParam<ReopenCase> {};

TEST_P(OscillatorReopen, PriceSeriesRunOnAcrossTheReopen) {
    const ReopenCase c = GetParam();
    const std::int64_t startMs = utcMs(c.start);
    MarketSimulation market(MarketSimulation::Options{c.seed, startMs},
                            [startMs] { return startMs; });
    const OscLines lines = snapshotOsc(market, QLatin1String(c.source));
    const std::int64_t reopen = SessionTime::sessionOpenSec(startMs / 1000, 1800);
    ASSERT_LT(reopen, startMs / 1000);
    expectNoCliffAt(lines, reopen, lines);
}

INSTANTIATE_TEST_SUITE_P(
    Weekdays, OscillatorReopen,
    ::testing::Values(ReopenCase{"2026-12-15T15:00:00Z", 7, "QQQ"},  // Monday's reopen
                      ReopenCase{"2026-12-15T15:00:00Z", 37, "SPX"},
                      ReopenCase{"2026-12-17T14:00:00Z", 3, "NDX"},    // Wednesday's
                      ReopenCase{"2026-12-18T16:30:00Z", 11, "SPY"}),  // Thursday's
    [](const ::testing::TestParamInfo<ReopenCase>& info) {
        return std::string(info.param.source) + "Seed" + std::to_string(info.param.seed);
    });

// Live through the close and the reopen, as a subscribed client receives
// the points: the same run-on as the snapshot's.
TEST(OscillatorReopenLive, PublishedPointsRunOnAcrossTheReopen) {
    std::int64_t now = utcMs("2026-12-15T21:55:00Z");  // Tuesday 16:55 New York
    MarketSimulation market(MarketSimulation::Options{5, now}, [&now] { return now; });
    OscParser::MinuteMap minutes;
    const QString channel = QStringLiteral("derived:osc:QQQ");
    const auto take = [&](const QByteArray& payload) {
        const JsonRef ref = parseJson(payload);
        if (ref) OscParser::merge(*ref, minutes);
    };
    market.setSinks(
        [&](const QString& ch, const QByteArray& p) {
            if (ch == channel) take(p);
        },
        [&](const QString& ch, const QList<QByteArray>& items) {
            if (ch == channel)
                for (const QByteArray& p : items) take(p);
        });
    const OscLines history = snapshotOsc(market, QStringLiteral("QQQ"));
    market.channelActive(channel, true);
    const std::int64_t reopen = utcMs("2026-12-15T23:00:00Z") / 1000;
    while (now < (reopen + 180) * 1000) {
        now += 1000;
        market.tick();
    }
    const OscLines live = OscParser::build(minutes);
    ASSERT_FALSE(live.nq.empty());
    EXPECT_LT(live.nq.front().t, reopen - 3600);
    EXPECT_GE(live.nq.back().t, reopen + 60);
    expectNoCliffAt(live, reopen, history);
    // A minute published live reads as the snapshot then gives it.
    const OscLines later = snapshotOsc(market, QStringLiteral("QQQ"));
    for (const Named& n : kPriceSeries) {
        SCOPED_TRACE(n.name);
        EXPECT_EQ(firstFrom(live.*n.series, reopen), firstFrom(later.*n.series, reopen));
    }
}

// The VIX trades 03:15 to 16:15 New York: through the night it has no
// value (a gap in its line, while the futures' lines go on), and its first
// value after the gap is its open measured against its own recent bars: it
// moves from the evening's last value the way the VIX's own price moved
// over the night.
TEST(OscillatorVix, TheVixHasAGapWhileItIsClosedAndOpensWhereItsPriceStands) {
    struct Night {
        const char* start;  // a weekday morning after the night, New York in hours
        std::uint64_t seed;
        const char* source;
    };
    const Night nights[] = {{"2026-12-15T15:00:00Z", 7, "QQQ"},
                            {"2026-12-16T15:00:00Z", 19, "SPX"},
                            {"2026-12-17T14:00:00Z", 3, "NDX"},
                            {"2026-12-18T16:30:00Z", 11, "SPY"}};
    for (const Night& n : nights) {
        SCOPED_TRACE(n.start);
        const std::int64_t startMs = utcMs(n.start);
        MarketSimulation market(MarketSimulation::Options{n.seed, startMs},
                                [startMs] { return startMs; });
        const OscLines lines = snapshotOsc(market, QLatin1String(n.source));
        // The night before the start: 16:15 to 03:15 New York (EST).
        const std::int64_t day = SessionTime::sessionOpenSec(startMs / 1000, 1800);
        const std::int64_t close = day - 105 * 60;           // 16:15 the evening before
        const std::int64_t open = day + (9 * 60 + 15) * 60;  // 03:15
        ASSERT_LT(open, startMs / 1000);
        for (const OscPt& p : lines.vix)
            EXPECT_FALSE(p.t >= close && p.t < open) << "a VIX value at " << p.t;
        const Minutes night = minutesOf(lines.nq, close, open);
        EXPECT_GT(night.count, 100) << "the futures' line goes on through the night";

        const auto before = lastBefore(lines.vix, close);
        const auto after = firstFrom(lines.vix, open);
        ASSERT_TRUE(before && after);
        const auto at = std::lower_bound(lines.vix.begin(), lines.vix.end(), open,
                                         [](const OscPt& p, std::int64_t v) { return p.t < v; });
        EXPECT_EQ(at->t, open);
        const PricePath* vix = market.path(QStringLiteral("VIX"));
        ASSERT_NE(vix, nullptr);
        const PricePath::Bar* last = vix->barAtOrBefore(close - 60);
        const PricePath::Bar* first = vix->barAt(open);
        ASSERT_TRUE(last && first);
        const double move = std::log(vix->price(first->c) / vix->price(last->c));
        // A night's move of the VIX worth the name shows as a step its way.
        if (std::abs(move) > 0.01) {
            EXPECT_EQ(*after > *before, move > 0)
                << "evening " << *before << ", open " << *after << ", price move " << move;
        }
    }
}

// CALL, PUT and NET come with the minutes of the options flow and read as
// it does: NET rises and falls with the session's running net flow that the
// HF history sends, on its side of zero; outside the flow's minutes there
// are none.
TEST(OscillatorFlow, CallPutAndNetFollowTheOptionsFlowSent) {
    const std::int64_t startMs = utcMs("2026-12-15T18:30:00Z");  // Tuesday 13:30 New York
    MarketSimulation market(MarketSimulation::Options{7, startMs}, [startMs] { return startMs; });
    const OscLines lines = snapshotOsc(market, QStringLiteral("QQQ"));
    const auto snap = market.snapshot(QStringLiteral("derived:hfHistory:QQQ"));
    ASSERT_TRUE(snap);
    const JsonRef ref = parseJson(*snap);
    std::map<std::int64_t, double> flow;
    for (const auto& [t, candle] : readMinutes(ref, "candles", "candle"))
        flow[t] = num(candle["c"]);
    ASSERT_GT(lines.net.size(), 100u);
    ASSERT_EQ(lines.call.size(), lines.net.size());
    ASSERT_EQ(lines.put.size(), lines.net.size());
    std::vector<std::pair<double, double>> byFlow;
    for (const OscPt& p : lines.net) {
        const auto it = flow.find(p.t);
        ASSERT_NE(it, flow.end()) << p.t;
        byFlow.emplace_back(it->second, p.v);
        if (std::abs(p.v) >= 0.1) {
            EXPECT_EQ(p.v > 0, it->second > 0) << p.t;
        }
    }
    // Points for every flow minute the oscillator's window covers.
    const std::int64_t from = lines.nq.front().t;
    for (const auto& [t, c] : flow)
        if (t >= from) {
            EXPECT_TRUE(std::any_of(lines.net.begin(), lines.net.end(), [t = t](const OscPt& p) {
                return p.t == t;
            })) << t;
        }
    std::sort(byFlow.begin(), byFlow.end());
    for (std::size_t i = 1; i < byFlow.size(); ++i)
        EXPECT_LE(byFlow[i - 1].second, byFlow[i].second) << byFlow[i].first;
    // The flow's swings show: NET is not pinned to one value.
    const auto [lo, hi] =
        std::minmax_element(lines.net.begin(), lines.net.end(),
                            [](const OscPt& a, const OscPt& b) { return a.v < b.v; });
    EXPECT_GE(hi->v - lo->v, 10);
}

// The flow the stand-in sends leans with its market: a minute's net flow
// follows the direction of the underlying's minute before, up as often as
// down, so the session's running flow (and NET with it) goes where the
// market goes rather than climbing every day.
TEST(OscillatorFlow, TheFlowSentLeansWithTheMarket) {
    for (const std::uint64_t seed : {7u, 11u, 37u}) {
        SCOPED_TRACE(seed);
        const std::int64_t startMs = utcMs("2026-12-15T19:00:00Z");  // Tuesday 14:00 New York
        MarketSimulation market(MarketSimulation::Options{seed, startMs},
                                [startMs] { return startMs; });
        const auto snap = market.snapshot(QStringLiteral("derived:hfHistory:QQQ"));
        ASSERT_TRUE(snap);
        const JsonRef ref = parseJson(*snap);
        const PricePath& nq = *market.path(QStringLiteral("NQ"));
        std::vector<std::pair<double, double>> pairs;  // the minute before's move, the flow
        for (const auto& [t, candle] : readMinutes(ref, "candles", "candle")) {
            const PricePath::Bar* before = nq.barAt(t - 60);
            if (!before) continue;
            pairs.emplace_back(double(before->c - before->o), num(candle["c"]) - num(candle["o"]));
        }
        ASSERT_GT(pairs.size(), 500u);
        double mx = 0, my = 0;
        for (const auto& [x, y] : pairs) {
            mx += x;
            my += y;
        }
        mx /= double(pairs.size());
        my /= double(pairs.size());
        double sxy = 0, sxx = 0, syy = 0;
        int up = 0, down = 0;
        for (const auto& [x, y] : pairs) {
            sxy += (x - mx) * (y - my);
            sxx += (x - mx) * (x - mx);
            syy += (y - my) * (y - my);
            up += y > 0;
            down += y < 0;
        }
        EXPECT_GT(sxy / std::sqrt(sxx * syy), 0.3);
        // Buying and selling both lead, minute by minute.
        EXPECT_GT(std::min(up, down), int(pairs.size()) / 4) << up << " up, " << down << " down";
    }
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
