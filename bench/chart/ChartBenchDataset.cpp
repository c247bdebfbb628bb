#include "ChartBenchDataset.h"

#include "chart/OverlayGeometry.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace velmora {

std::optional<int> ChartBenchDataset::candlesFor(const QString& size) {
    if (size == QLatin1String("S")) return 500;
    if (size == QLatin1String("M")) return 5000;
    if (size == QLatin1String("L")) return 50000;
    return std::nullopt;
}

ChartBenchDataset ChartBenchDataset::make(const QString& size, int n, std::uint64_t seed) {
    ChartBenchDataset d;
    d.size = size;
    ChartView::Inputs& in = d.inputs;
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> step(0, 4);
    std::uniform_real_distribution<double> unit(0, 1);

    // One-minute bars of a future near 21 000, from a whole minute.
    const std::int64_t t0 = 1'780'000'020 - 60LL * n;
    double price = 21000;
    in.candles.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const double open = price;
        price += step(rng);
        const double hi = std::max(open, price) + 3 * unit(rng);
        const double lo = std::min(open, price) - 3 * unit(rng);
        in.candles.push_back(Candle{t0 + 60LL * i, open, hi, lo, price, 100 * unit(rng)});
    }
    in.candlesGeneration = 1;

    // Strikes of an ETF at 1/40 of the future: more of them on a longer chart.
    const int strikes = std::clamp(n / 25, 100, 400);
    const double ratio = 40;
    in.etfRatio = ratio;
    for (int k = 0; k < strikes; ++k) {
        StrikeRow r;
        r.strike = std::round(price / ratio) - strikes / 2 + k;
        r.callGex = 1e9 * unit(rng);
        r.putGex = 1e9 * unit(rng);
        r.callDex = 1e8 * unit(rng);
        r.putDex = -1e8 * unit(rng);
        r.callHf = 1e6 * unit(rng);
        r.putHf = -1e6 * unit(rng);
        r.callOI = 1e4 * unit(rng);
        r.putOI = 1e4 * unit(rng);
        in.strikes.push_back(r);
    }
    in.secStrikes = in.strikes;
    in.secEtfRatio = 10;
    in.flipStrike = in.strikes[static_cast<std::size_t>(strikes * 3 / 5)].strike;

    // Three bubbles and a triangle per minute over the newest eighth of the
    // chart (at least an hour).
    const int markerMinutes = std::min(n, std::max(60, n / 8));
    for (int m = n - markerMinutes; m < n; ++m) {
        const std::int64_t minute = in.candles[static_cast<std::size_t>(m)].time;
        for (int j = 0; j < 3; ++j) {
            const double strike =
                in.strikes[static_cast<std::size_t>(rng() % static_cast<std::uint64_t>(strikes))]
                    .strike;
            in.bubblePts.push_back(BubblePt{minute, strike, unit(rng), unit(rng) < 0.5, j});
            in.trianglePts.push_back(TrianglePt{minute, strike, 1e5 * (unit(rng) - 0.5), 5e4});
        }
    }
    in.markersGeneration = 1;

    for (int k = 0; k < 12; ++k) {
        in.levels.push_back(PriceLevel(QStringLiteral("L%1").arg(k), price - 300 + 50 * k,
                                       0.2 + 0.05 * k, 0.8, 0.6));
    }
    in.simRoot = QStringLiteral("NQ");
    in.sessionHHMM = 1800;
    ChartRenderer::RenderConfig& cfg = in.renderConfig;
    cfg.dexEnabled = true;
    cfg.dexLabels = true;
    cfg.oiEnabled = true;

    // Ten overlay series: two VWAPs, two EMAs, the VIX line, three more
    // lines (one dashed), the HF flow line and the paired instrument's
    // candles; support/resistance and session lines on top.
    std::vector<std::vector<OvPoint>> lines(8);
    double ema1 = in.candles.front().close;
    double ema2 = ema1;
    for (int i = 0; i < n; ++i) {
        const double c = in.candles[static_cast<std::size_t>(i)].close;
        ema1 += (c - ema1) * 2.0 / 10;
        ema2 += (c - ema2) * 2.0 / 22;
        if (i % 1380 == 1379) continue;  // the daily break
        const double x = i;
        lines[0].push_back({x, c - 6});
        lines[1].push_back({x, c + 6});
        lines[2].push_back({x, ema1});
        lines[3].push_back({x, ema2});
        lines[4].push_back({x, c + 20 * std::sin(i / 50.0)});
        lines[5].push_back({x, c - 12});
        lines[6].push_back({x, c + 12});
        lines[7].push_back({x, c + 25});
    }
    const Float4 colors[8] = {{1, 0.8f, 0.2f, 1}, {0.9f, 0.5f, 1, 1},    {0.3f, 0.7f, 1, 1},
                              {1, 0.4f, 0.4f, 1}, {0.6f, 0.6f, 0.6f, 1}, {0.4f, 1, 0.6f, 1},
                              {1, 1, 1, 0.6f},    {0.8f, 0.8f, 0.3f, 1}};
    // Reserved once for the most the series can make (pages never written
    // cost no memory): growing by doubling would copy and hold the list
    // twice over while the chart starts.
    const auto un = static_cast<std::size_t>(n);
    d.overlayLines.reserve(7 * un + 2 * un + 2 * un + 30 * 1600);
    d.second.reserve(18 * un);
    d.secondBorders.reserve(4 * un);
    for (std::size_t s = 0; s < lines.size(); ++s) {
        std::optional<OverlayGeometry::Dash> dash;
        if (s == 7) dash = OverlayGeometry::Dash{0.5, 0.4};
        OverlayGeometry::polyline(d.overlayLines, lines[s], 1.5, colors[s], dash);
    }
    std::vector<OvColorPoint> hf;
    std::vector<OvCandle> paired;
    for (int i = 0; i < n; ++i) {
        const double v = in.candles[static_cast<std::size_t>(i)].close;
        hf.push_back({static_cast<double>(i), v - 30, (i / 7) % 2 == 0, v - 31, 0});
        paired.push_back({static_cast<double>(i), v - 2, v + 3, v - 4, v + 1, v});
    }
    OverlayGeometry::hfPolyline(d.overlayLines, hf, 2, {0, 0.5f, 1, 1}, {1, 0.3f, 0.2f, 1});
    std::vector<OverlayLine> sr;
    for (int k = 0; k < 30; ++k) {
        const std::int64_t from =
            in.candles[static_cast<std::size_t>(std::max(0, n - 1380 + 400 * (k / 10)))].time;
        sr.push_back(
            OverlayLine{price - 150 + 10 * k, from, std::nullopt, QStringLiteral("S"), k % 2 == 0});
    }
    OverlayGeometry::srLines(d.overlayLines, sr, in.candles, 0.8);
    OverlayGeometry::appendSecondCandles(d.second, paired, d.secondBorders);
    return d;
}

}  // namespace velmora
