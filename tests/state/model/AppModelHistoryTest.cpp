// What a pane makes of the history the relay sends: volumes that no market
// trades stay out of the VWAP while real ones (an open burst, a news minute,
// a quiet instrument) count; a second bar for a minute is not taken; the
// previous session's levels come only from a session known from its open;
// and a history served anew after a reconnection, a sign-in or a reload is
// the chart's whole history. Histories of the test's own through the
// stand-in relay on loopback into the real model, on a clock of its own.

#include "feed/SessionTime.h"
#include "state/model/ModelFeed.h"
#include "state/model/PaneTestSupport.h"
#include "support/KeptLog.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>
#include <functional>

namespace velmora::test {
namespace {
namespace VELMORA_UNITY_ID {

// Tuesday 15 December 2026, 10:00 New York: the futures market is open, and
// the session opened on Monday at 18:00.
const qint64 kNowMs =
    QDateTime::fromString(QStringLiteral("2026-12-15T15:00:00Z"), Qt::ISODate).toMSecsSinceEpoch();
const std::int64_t kNow = kNowMs / 1000;
const QString kChart = AppModel::kDefaultChart;

// The bars of every open futures minute from `minutes` before the clock's
// minute up to the one before it, each a little apart so that a session's
// open, high, low and close are its own; volume(i) gives each one's volume.
std::vector<Candle> history(int minutes, const std::function<double(std::size_t)>& volume,
                            double base = 21000) {
    std::vector<Candle> bars;
    for (std::int64_t t = kNow - std::int64_t(minutes) * 60; t < kNow; t += 60) {
        if (!SessionTime::marketOpen(t, false)) continue;
        const double i = double(bars.size());
        const double c = base + 40 * std::sin(i / 97) + 0.01 * i;
        bars.push_back({t, c - 0.25, c + 0.5, c - 0.5, c, volume(bars.size())});
    }
    return bars;
}

// Volumes cycling through 50 ... 3,050 a minute.
double busy(std::size_t i) {
    return 50 + double((i * 737) % 3001);
}

QByteArray number(double v) {
    if (std::isnan(v)) return "\"nan\"";
    return QByteArray::number(v, 'g', 17);
}

// The millisecond form, in the order given.
QByteArray arrayJson(const std::vector<Candle>& bars) {
    QByteArray json = "{\"candles\":[";
    for (std::size_t i = 0; i < bars.size(); ++i) {
        const Candle& c = bars[i];
        if (i > 0) json += ',';
        json += "{\"ts\":" + QByteArray::number(qint64(c.time) * 1000) + ",\"o\":" + number(c.open) +
                ",\"h\":" + number(c.high) + ",\"l\":" + number(c.low) + ",\"c\":" + number(c.close) +
                ",\"v\":" + number(c.volume) + '}';
    }
    return json + "]}";
}

// One bar in the keyed minute form of the ":1m" channel.
QByteArray minuteJson(const Candle& c) {
    return "{\"minuteTs\":" + QByteArray::number(qint64(c.time)) + ",\"candle\":{\"o\":" +
           number(c.open) + ",\"h\":" + number(c.high) + ",\"l\":" + number(c.low) +
           ",\"c\":" + number(c.close) + ",\"v\":" + number(c.volume) + "}}";
}

// The session VWAP of the bars, each volume counted that is a finite number
// above 0 and not one of `leftOut`'s bars.
double vwapOf(const std::vector<Candle>& bars, const std::vector<std::int64_t>& leftOut) {
    const std::int64_t open = SessionTime::sessionOpenSec(bars.back().time, 1800);
    double pv = 0, v = 0;
    for (const Candle& c : bars) {
        if (c.time < open || !std::isfinite(c.volume) || c.volume <= 0) continue;
        if (std::find(leftOut.begin(), leftOut.end(), c.time) != leftOut.end()) continue;
        pv += c.volume * (c.high + c.low + c.close) / 3;
        v += c.volume;
    }
    return pv / v;
}

// A new start of the pane's feed.
struct Restart {
    const char* name;
    std::function<void(RelayHarness&, AppModel&)> restart;
};

// The new connections after which the relay's first history of each series
// is the whole history.
std::vector<Restart> newConnections() {
    return {
        {"a reconnection",
         [](RelayHarness& relay, AppModel&) { relay.server.dropAllWithoutClose(); }},
        {"a sign-in after a sign-out",
         [](RelayHarness&, AppModel& m) {
             m.signOut();
             m.signIn(kTrader.email, kTrader.password, false);
         }},
    };
}

class History : public PaneTest {
protected:
    AppModel& openPane() {
        signInAuth();
        relay_.data.setSnapshot(kChart, arrayJson(history(600, busy)));
        AppModel::Environment env = paneEnv();
        env.wallClockMs = [] { return kNowMs; };
        // A window of repeated drops ends when the test says so.
        env.monotonicSec = [this] { return monotonic_; };
        AppModel& model = addModel(std::nullopt, std::move(env));
        // Every line the pane logs, kept here: a sign-out empties its own log.
        keepLog(model, log_);
        EXPECT_TRUE(opened(model, kChart));
        EXPECT_TRUE(waitFor([&] { return !model.candles().empty(); }));
        return model;
    }

    // Serves `json` as the chart's history and reloads the chart with it.
    bool serve(AppModel& model, const QByteArray& json) {
        relay_.data.setSnapshot(kChart, json);
        const int snapshots = linesStarting(model, kChart + QStringLiteral(" [snapshot]"));
        model.reloadChart();
        return waitFor([&] {
                   return linesStarting(model, kChart + QStringLiteral(" [snapshot]")) > snapshots;
               }) &&
               drained(model);
    }

    // Lines the pane logged that begin with `prefix`.
    int linesStarting(const AppModel&, const QString& prefix) const {
        return int(std::count_if(log_.begin(), log_.end(),
                                 [&](const QString& l) { return l.startsWith(prefix); }));
    }

    // A minute of the pane's monotonic clock: what it counted of repeated
    // drops is told, and the next drop is told afresh.
    void nextMinute() { monotonic_ += 61; }

    // Waits until the pane has handled everything published before.
    bool drained(const AppModel& model) {
        const QByteArray marker = "{\"drain\":" + QByteArray::number(++drains_) + '}';
        publish(kChart, marker);
        const QString line = kChart + QStringLiteral(" [event] → { drain }");
        return waitFor([&] { return linesStarting(model, line) == drains_; });
    }

    static std::vector<OverlayLine> linesLabelled(const AppModel& model, const QString& prefix) {
        std::vector<OverlayLine> out;
        for (const OverlayLine& l : model.srLines())
            if (!l.endTime && l.label.startsWith(prefix)) out.push_back(l);
        return out;
    }

    int drains_ = 0;
    double monotonic_ = 1000;
    QStringList log_;
};

TEST_F(History, VolumesNoMarketTradesStayOutOfTheVwapAndRealOnesCount) {
    AppModel& model = openPane();
    const QString leftOut = QStringLiteral("→ left out the volume ");
    struct Case {
        const char* name;
        std::vector<Candle> bars;  // the history served
        double volume;             // of a bar in the clock's minute, after it
        bool counts;
    };
    const auto night = [](std::size_t) { return 50.0; };
    const auto quiet = [](std::size_t i) { return double((i * 7) % 5 == 0 ? 0 : (i * 3) % 4); };
    // The session before ends at 17:00; nothing since its close.
    std::vector<Candle> beforeTheOpen = history(2000, busy);
    std::erase_if(beforeTheOpen, [](const Candle& c) {
        return c.time >= SessionTime::sessionOpenSec(kNow, 1800);
    });
    const std::vector<Case> cases{
        {"1e9 on a future trading 50-3,050 a minute", history(600, busy), 1e9, false},
        {"1e12 on the same", history(600, busy), 1e12, false},
        {"not a number", history(600, busy), std::numeric_limits<double>::quiet_NaN(), false},
        {"negative", history(600, busy), -5, false},
        {"a session-open burst, 30 times the night's minutes", history(600, night), 1500, true},
        {"a news minute, 500 times the night's", history(600, night), 25'000, true},
        {"a quiet instrument, a block of 400 among a few contracts a minute", history(600, quiet),
         400, true},
        {"the first minute of a session, 20 times the close before", beforeTheOpen, 30'000, true},
        {"1e12 as the first minute of a session", beforeTheOpen, 1e12, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(serve(model, arrayJson(c.bars)));
        const int toldBefore = linesStarting(model, leftOut);
        const Candle bar{kNow, 21100, 21100.5, 21099.5, 21100, c.volume};
        publish(kChart + QStringLiteral(":1m"), minuteJson(bar));
        ASSERT_TRUE(drained(model));
        ASSERT_EQ(model.candles().back().time, kNow);
        ASSERT_TRUE(rebuildNow(model));
        std::vector<Candle> all = c.bars;
        all.push_back(bar);
        const double want = vwapOf(all, c.counts ? std::vector<std::int64_t>{}
                                                 : std::vector<std::int64_t>{kNow});
        const auto vwapIsWanted = [&] {
            // A session with no real volume yet has no VWAP.
            if (std::isnan(want)) return model.vwapMain().empty();
            return !model.vwapMain().empty() &&
                   std::fabs(model.vwapMain().back().v - want) <= 1e-9 * want;
        };
        EXPECT_TRUE(vwapIsWanted())
            << (model.vwapMain().empty() ? 0.0 : model.vwapMain().back().v) << " against " << want;
        EXPECT_EQ(linesStarting(model, leftOut) - toldBefore, c.counts ? 0 : 1);

        // The same bar again and two rebuilds more: it is told once.
        publish(kChart + QStringLiteral(":1m"), minuteJson(bar));
        ASSERT_TRUE(drained(model));
        ASSERT_TRUE(rebuildNow(model));
        ASSERT_TRUE(rebuildNow(model));
        EXPECT_TRUE(vwapIsWanted());
        EXPECT_EQ(linesStarting(model, leftOut) - toldBefore, c.counts ? 0 : 1);
    }
}

TEST_F(History, PreviousLevelsComeOnlyFromAPreviousSessionKnownFromItsOpen) {
    AppModel& model = openPane();
    const std::int64_t open = SessionTime::sessionOpenSec(kNow, 1800);  // Monday 18:00
    const std::int64_t previousOpen = SessionTime::sessionOpenSec(open - 1, 1800);
    struct Case {
        const char* name;
        int minutes;
        bool previous;
    };
    const Case cases[] = {
        // Back to Monday 08:59: the last eight of the previous session's 23 hours.
        {"1,500 minutes of history", 1500, false},
        // Back to Sunday 16:19: the previous session from its 18:00 open.
        {"2,500 minutes of history", 2500, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Candle> bars = history(c.minutes, busy);
        ASSERT_TRUE(serve(model, arrayJson(bars)));
        ASSERT_EQ(model.candles().front().time, bars.front().time);

        // The session's own open is known either way.
        const auto first = std::find_if(bars.begin(), bars.end(),
                                        [&](const Candle& b) { return b.time >= open; });
        const std::vector<OverlayLine> opens = linesLabelled(model, QStringLiteral("Open"));
        ASSERT_EQ(opens.size(), 1u);
        EXPECT_EQ(opens[0].price, first->open);

        const std::vector<OverlayLine> previous = linesLabelled(model, QStringLiteral("Prev"));
        if (!c.previous) {
            EXPECT_TRUE(previous.empty());
            continue;
        }
        double high = -1e300, low = 1e300, close = 0;
        for (const Candle& b : bars) {
            if (b.time < previousOpen || b.time >= open) continue;
            high = std::max(high, b.high);
            low = std::min(low, b.low);
            close = b.close;
        }
        ASSERT_EQ(previous.size(), 3u);
        EXPECT_EQ(previous[0].label, QStringLiteral("Prev Close"));
        EXPECT_EQ(previous[0].price, close);
        EXPECT_EQ(previous[1].label, QStringLiteral("Prev High"));
        EXPECT_EQ(previous[1].price, high);
        EXPECT_EQ(previous[2].label, QStringLiteral("Prev Low"));
        EXPECT_EQ(previous[2].price, low);
    }
}

TEST_F(History, AMinuteKeepsTheFirstBarThatCameForIt) {
    AppModel& model = openPane();
    const QString dropped = QStringLiteral("→ dropped candle ");
    const std::vector<Candle> clean = history(300, busy);
    const Candle last = clean.back();
    const double cleanLow =
        std::min_element(clean.begin(), clean.end(), [](const Candle& a, const Candle& b) {
            return a.low < b.low;
        })->low;
    // A second bar of the newest minute, 3 % lower.
    const auto lower = [](Candle c, std::int64_t stamp) {
        c.time = stamp;
        c.open *= 0.97, c.high *= 0.97, c.low *= 0.97, c.close *= 0.97;
        return c;
    };
    std::vector<Candle> twoStamps = clean;
    twoStamps.push_back(lower(last, last.time + 30));
    std::vector<Candle> sameStamp = clean;
    sameStamp.push_back(lower(last, last.time));
    const Candle update{last.time, last.open, last.high + 0.25, last.low, last.close + 0.25, 80};
    struct Case {
        const char* name;
        QByteArray snapshot;
        QString eventChannel;  // a message after it, when given
        QByteArray event;
        double minuteClose;    // of the minute's bar held after it
        int droppedLines;
    };
    const QString minuteChannel = kChart + QStringLiteral(":1m");
    const std::vector<Case> cases{
        {"a second stamp of a minute in one snapshot", arrayJson(twoStamps), {}, {}, last.close, 1},
        {"the same stamp twice in one snapshot", arrayJson(sameStamp), {}, {}, last.close, 1},
        {"the keyed form with a second stamp of a minute", candlesJson(twoStamps), {}, {},
         last.close, 1},
        {"a message under another stamp of a held minute", arrayJson(clean), kChart,
         arrayJson({lower(last, last.time + 30)}), last.close, 1},
        // A bar's own updates are the market moving, not a second bar.
        {"a message under the held bar's stamp", arrayJson(clean), minuteChannel,
         minuteJson(update), update.close, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nextMinute();
        const int before = linesStarting(model, dropped);
        ASSERT_TRUE(serve(model, c.snapshot));
        if (!c.event.isEmpty()) {
            publish(c.eventChannel, c.event);
            ASSERT_TRUE(drained(model));
        }
        // One bar for the minute, the one that came first (or its update).
        std::vector<Candle> ofTheMinute;
        for (const Candle& b : model.candles())
            if (b.time >= last.time && b.time < last.time + 60) ofTheMinute.push_back(b);
        ASSERT_EQ(ofTheMinute.size(), 1u);
        EXPECT_EQ(ofTheMinute[0].time, last.time);
        EXPECT_EQ(ofTheMinute[0].close, c.minuteClose);
        EXPECT_EQ(std::count_if(model.candles().begin(), model.candles().end(),
                                [](const Candle& b) { return b.time < kNow; }),
                  std::ptrdiff_t(clean.size()));
        // The price axis spans the bars drawn: none of them 3 % lower.
        double lowest = 1e300;
        for (const Candle& b : model.displayCandles()) lowest = std::min(lowest, b.low);
        EXPECT_GE(lowest, cleanLow);
        EXPECT_EQ(linesStarting(model, dropped) - before, c.droppedLines);
    }
}

// A connection after which the relay serves another history: every kind of
// new start makes it the chart's whole history, with its own levels.
TEST_F(History, AHistoryServedAnewIsTheChartsWholeHistory) {
    AppModel& model = openPane();
    std::vector<Restart> cases = newConnections();
    cases.push_back({"the reload button", [](RelayHarness&, AppModel& m) { m.reloadChart(); }});
    double base = 21000;
    for (const Restart& c : cases) {
        SCOPED_TRACE(c.name);
        // From Thursday on at one level (Friday's session and the weekend's
        // start), then a history from Sunday's open at another: bars of the
        // first that the second does not reach must go too.
        ASSERT_TRUE(serve(model, arrayJson(history(6000, busy, base))));
        ASSERT_LT(model.candles().front().time, SessionTime::sessionOpenSec(kNow - 86'400, 1800));
        ASSERT_TRUE(rebuildNow(model));
        base += 900;
        const std::vector<Candle> fresh = history(2500, busy, base);
        relay_.data.setSnapshot(kChart, arrayJson(fresh));
        const int snapshots = linesStarting(model, kChart + QStringLiteral(" [snapshot]"));
        c.restart(relay_, model);
        ASSERT_TRUE(waitFor([&] {
            return model.connected() &&
                   linesStarting(model, kChart + QStringLiteral(" [snapshot]")) > snapshots;
        }));
        ASSERT_TRUE(drained(model));
        // The bar roll may have opened the clock's minute since.
        std::vector<Candle> held = model.candles();
        if (!held.empty() && held.back().time == kNow) held.pop_back();
        ASSERT_EQ(held.size(), fresh.size());
        EXPECT_EQ(held, fresh);
        const std::vector<OverlayLine> opens = linesLabelled(model, QStringLiteral("Open"));
        ASSERT_EQ(opens.size(), 1u);
        const std::int64_t open = SessionTime::sessionOpenSec(kNow, 1800);
        EXPECT_EQ(opens[0].price, std::find_if(fresh.begin(), fresh.end(), [&](const Candle& b) {
                                      return b.time >= open;
                                  })->open);
        EXPECT_EQ(linesLabelled(model, QStringLiteral("Prev")).size(), 3u);
        for (const OverlayLine& l : model.srLines())
            EXPECT_GT(l.price, base - 100) << qPrintable(l.label);
        ASSERT_TRUE(rebuildNow(model));
        ASSERT_FALSE(model.vwapMain().empty());
        EXPECT_NEAR(model.vwapMain().back().v, vwapOf(fresh, {}), 1e-9 * base);
    }
}

// A new connection whose first history has nothing to draw (the relay sends
// none, an empty one, or only bars that cannot be used): the bars of the
// connection before go all the same, with a line saying so, and the chart
// waits for its first bar as a new chart does.
TEST_F(History, AnEmptyOrWhollyDroppedFirstHistoryClearsTheBarsHeldBefore) {
    AppModel& model = openPane();
    // A week ahead, on another market's level.
    std::vector<Candle> ahead = history(30, busy, 9000);
    for (Candle& c : ahead) c.time += 7 * 86'400;
    std::vector<Candle> broken = history(30, busy, 9000);
    for (Candle& c : broken) std::swap(c.high, c.low);
    struct Empty {
        const char* name;
        std::optional<QByteArray> history;  // none: the snapshot carries no data
        QString told;
    };
    const QString none = QStringLiteral(
        ": the relay's history has no bars; the bars held before the connection are cleared");
    const QString unusable = QStringLiteral(
        ": no bar of the relay's history is usable; the bars held before the connection are "
        "cleared");
    const std::vector<Empty> histories{
        {"no data", std::nullopt, none},
        {"an empty history", QByteArray("{\"candles\":[]}"), none},
        {"bars stamped a week ahead", arrayJson(ahead), unusable},
        {"bars whose high is below their low", arrayJson(broken), unusable},
    };
    for (const Restart& r : newConnections()) {
        for (const Empty& e : histories) {
            SCOPED_TRACE(std::string(r.name) + ", " + e.name);
            ASSERT_TRUE(serve(model, arrayJson(history(600, busy))));
            ASSERT_FALSE(model.candles().empty());
            ASSERT_TRUE(rebuildNow(model));
            ASSERT_FALSE(model.vwapMain().empty());
            if (e.history) {
                relay_.data.setSnapshot(kChart, *e.history);
            } else {
                relay_.data.removeSnapshot(kChart);
            }
            const int snapshots = linesStarting(model, kChart + QStringLiteral(" [snapshot]"));
            const int told = linesStarting(model, QStringLiteral("→ ") + kChart + e.told);
            r.restart(relay_, model);
            ASSERT_TRUE(waitFor([&] {
                return model.connected() &&
                       linesStarting(model, kChart + QStringLiteral(" [snapshot]")) > snapshots;
            }));
            ASSERT_TRUE(drained(model));
            EXPECT_TRUE(model.candles().empty());
            EXPECT_TRUE(model.displayCandles().empty());
            EXPECT_EQ(linesStarting(model, QStringLiteral("→ ") + kChart + e.told), told + 1);
            EXPECT_TRUE(model.srLines().empty());
            ASSERT_TRUE(rebuildNow(model));
            EXPECT_TRUE(model.vwapMain().empty());

            // The new market's first bar is the chart's first.
            const Candle first{kNow, 9000, 9001, 8999, 9000.5, 10};
            publish(kChart + QStringLiteral(":1m"), minuteJson(first));
            ASSERT_TRUE(drained(model));
            ASSERT_EQ(model.candles().size(), 1u);
            EXPECT_EQ(model.candles().front(), first);
        }
    }
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora::test
