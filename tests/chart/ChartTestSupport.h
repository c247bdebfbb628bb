#pragma once

#include "chart/ChartViewState.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace velmora::test {

// A clock the test moves by hand; copies share the same time.
struct FakeClock {
    std::shared_ptr<double> t = std::make_shared<double>(1000.0);
    double operator()() const { return *t; }
    void advance(double seconds) const { *t += seconds; }
};

// n one-minute bars, each open o, close c, high h, low l unless changed later.
inline std::vector<Candle> flatBars(std::size_t n, double o = 100, double h = 110, double l = 100,
                                    double c = 105, std::int64_t start = 1'700'000'040) {
    std::vector<Candle> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = Candle{start + static_cast<std::int64_t>(60 * i), o, h, l, c, 0};
    }
    return out;
}

inline StrikeRow gexRow(double strike, double netGex) {
    StrikeRow r;
    r.strike = strike;
    r.callGex = netGex;
    return r;
}

}  // namespace velmora::test
