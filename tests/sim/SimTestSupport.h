#pragma once

// A simulator engine in a throw-away folder, with a wall clock and market
// hours the test controls.

#include "sim/SimEngine.h"
#include "support/PriceFeeds.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace velmora::simtest {

using Side = SimEngine::Side;
using OrderType = SimEngine::OrderType;
using OrderState = SimEngine::OrderState;
using BracketSpec = SimEngine::BracketSpec;

inline double nyTime(int y, int mo, int d, int h, int mi, int s = 0) {
    return double(QDateTime(QDate(y, mo, d), QTime(h, mi, s), QTimeZone("America/New_York"))
                      .toSecsSinceEpoch());
}

// Monday 14 December 2026, 10:00 New York: the futures market is open.
inline const double kMondayMorning = nyTime(2026, 12, 14, 10, 0);

class SimFixture : public ::testing::Test {
protected:
    QTemporaryDir dir;
    double clock = kMondayMorning;
    bool marketOpen = true;
    // When set, engines made from here on run their save delay on timers
    // that only advanceMs() moves.
    bool manualTimers = false;
    std::int64_t timerMs = 0;
    std::vector<std::pair<std::int64_t, std::function<void()>>> timers;

    // Fires, in order, every manual timer that falls due in the next ms.
    void advanceMs(std::int64_t ms) {
        const std::int64_t until = timerMs + ms;
        for (;;) {
            const auto next =
                std::min_element(timers.begin(), timers.end(),
                                 [](const auto& a, const auto& b) { return a.first < b.first; });
            if (next == timers.end() || next->first > until) break;
            timerMs = next->first;
            const std::function<void()> fire = std::move(next->second);
            timers.erase(next);
            fire();
        }
        timerMs = until;
    }

    QString folder() const { return dir.path() + QStringLiteral("/app"); }
    QString accountPath() const { return folder() + QStringLiteral("/sim-account.json"); }

    std::unique_ptr<SimEngine> makeEngine(bool realMarketHours = false) {
        SimEngine::Environment env;
        env.wallClock = [this] { return clock; };
        // The market judge hears prices handed in on the same clock.
        env.arrivalMs = [this] { return clock * 1000; };
        if (!realMarketHours) env.futuresMarketOpen = [this](std::int64_t) { return marketOpen; };
        env.folder = folder();
        if (manualTimers) {
            env.startTimer = [this](int ms, std::function<void()> fire) {
                timers.emplace_back(timerMs + ms, std::move(fire));
            };
        }
        auto engine = std::make_unique<SimEngine>(env);
        feeds.push_back(std::make_unique<test::PriceFeeds>(*engine));
        return engine;
    }

    // Live feeds of every built-in root for each engine made here, as the
    // chart panes of the program give them.
    std::vector<std::unique_ptr<test::PriceFeeds>> feeds;

    // A new engine on no account file (the engine of an earlier table row
    // saved its own when it went).
    std::unique_ptr<SimEngine> freshEngine(bool realMarketHours = false) {
        QFile::remove(accountPath());
        return makeEngine(realMarketHours);
    }

    // Executes at exactly `price`: a one-price quote and a market order.
    static void exec(SimEngine& e, const QString& sym, Side side, int qty, double price,
                     std::optional<BracketSpec> bracket = std::nullopt) {
        e.onQuote(sym, price, price);
        const auto o =
            e.submit(sym, side, OrderType::market, qty, std::nullopt, std::nullopt, bracket);
        ASSERT_TRUE(o.has_value());
        ASSERT_EQ(o->state, OrderState::filled);
    }

    static const SimEngine::Order* findTagged(const SimEngine& e, const QString& tag) {
        for (const auto& o : e.orders()) {
            if (o.tag == tag) return &o;
        }
        return nullptr;
    }
};

}  // namespace velmora::simtest
