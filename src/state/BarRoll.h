#pragma once

// The live one-minute bar's roll: when a minute begins without a trade, the
// chart still gets its bar. The same rule drives the pane's one-second timer
// and the built-in self test that replays market hours against it.

#include "feed/Records.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace velmora {

class BarRoll {
public:
    static constexpr std::size_t kMaxCandles = 5000;

    // While the market of the chart's kind is open at `now` (epoch seconds):
    // when the newest candle is older than now's minute, appends one flat bar
    // at that minute at the newest close (volume 0) and drops the oldest bars
    // beyond maxCandles. Returns whether a bar was added. No candles, no roll.
    static bool rollForward(std::vector<Candle>& candles, std::int64_t now, bool isStock,
                            std::size_t maxCandles = kMaxCandles);

    struct SelfTestResult {
        bool ok = false;
        QString summary;  // one line per scenario, joined by "\n  "
    };

    // Replays four stretches of market time second by second (futures and
    // stocks, quiet and trading) through rollForward and checks that the
    // newest bar is always the current minute's and that bar times strictly
    // increase. Same answer on any machine, date and time zone.
    static SelfTestResult runBarRollSelfTest();

    // The same replay against another roll rule: shows that the test catches
    // a broken one.
    using RollRule =
        std::function<bool(std::vector<Candle>& candles, std::int64_t now, bool isStock)>;
    static SelfTestResult runBarRollSelfTest(const RollRule& roll);
};

}  // namespace velmora
