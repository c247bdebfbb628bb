#pragma once

// The series drawn over the chart, computed from candle arrays: session and
// New York VWAP, timeframe bars, the paired instrument's candles rescaled
// onto the chart, EMAs, the HF flow line and the VIX line. Pure functions:
// no clock, no model state; each is one pass over its input. Every point's x
// is the index of a display candle, so a gap in the candles is a gap in the
// series.
//
// Candle arrays are in ascending time, as the candle merge keeps them; other
// orders give defined but meaningless series.

#include "feed/Records.h"
#include "state/HfCandle.h"
#include "state/IdxByTime.h"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

namespace velmora {

// Support/resistance sessions by their open time (epoch seconds).
using SRSessionMap = std::map<std::int64_t, SRSession>;

class OverlaySeries {
public:
    // The session start as HHMM when it is one (00:00 to 23:59), else
    // fallback: a stored or template value is never trusted as a time.
    static int validSessionHHMM(std::int64_t hhmm, int fallback = 1800);

    // A bar length in minutes as the series use it: 1 to 1440 (one day).
    static std::int64_t clampTimeframe(std::int64_t tf);

    // Volume-weighted typical price over the current session (the session of
    // the last candle, opening daily at sessionHHMM New York time), one point
    // per candle from the first with volume. With 930 it is the New York VWAP.
    // Takes the volumes as they are (a finite number above 0 counts): the
    // pane keeps only real ones (screenVolumes).
    static std::vector<OvPoint> computeVWAP(std::span<const Candle> candles,
                                            std::int64_t sessionHHMM);

    // ---- real volumes
    // A bar's volume is what its instrument traded in its minute unless it is
    // not a finite number of 0 or more, or it is more than kVolumeFactor times
    // the bar's typical volume: the middle of the last kVolumeWindow real
    // volumes above 0 before it, reaching back across the session's start for
    // its first bars (for the first bars of a history, the middle of its
    // first volumes). The factor lies between what markets do and what broken
    // feeds send: a session-open burst is 10-30 times the night's minutes, a
    // news minute or a halted stock's reopening up to a few hundred or a
    // thousand times its day's; 1e9 on a future that trades 50-3,050 a minute
    // is a million times.
    static constexpr double kVolumeFactor = 10'000;
    static constexpr std::size_t kVolumeWindow = 120;
    // Fewer real volumes than this say nothing of what is typical.
    static constexpr std::size_t kVolumeSample = 5;

    struct VolumeFault {
        std::size_t index;
        // The typical volume it was judged against; none for a volume that
        // is no finite number of 0 or more.
        std::optional<double> typical;
        friend bool operator==(const VolumeFault&, const VolumeFault&) = default;
    };
    // Judges the volumes of candles[from...] in order, each against the real
    // volumes before it (those before `from` count as judged already); the
    // bars whose volume is no real one go to `out`, in order.
    static void screenVolumes(std::span<const Candle> candles, std::size_t from,
                              std::vector<VolumeFault>& out);

    // One-minute candles merged into tf-minute bars on the clock's tf-minute
    // marks; only consecutive candles of one bucket merge. tf below 2 gives
    // the input unchanged.
    static std::vector<Candle> aggregate(std::span<const Candle> candles, std::int64_t tf);

    // The paired instrument's candles of the current session, aggregated to
    // tf and scaled so that its anchor bar's open lands on the chart's first
    // open of the session; only where the chart has a bar.
    static std::vector<OvCandle> computeSecond(std::span<const Candle> primary,
                                               std::span<const Candle> secondaryRaw,
                                               std::int64_t tf, std::int64_t sessionHHMM,
                                               const IdxByTime& idxByTime);

    // Exponential moving average of the closes, seeded with the first close.
    static std::vector<OvPoint> computeEMA(std::span<const Candle> candles, std::int64_t period);

    // HF flow per bar as an offset from each session's opening price: a flow
    // of 100 000 000 reaches the session's first resistance (or, negative,
    // its first support), fallbackScale price units per unit of flow where
    // the session has no such level.
    static std::vector<OvColorPoint> computeHFLine(std::span<const Candle> candles,
                                                   const HfByMin& hfByMin, std::int64_t tf,
                                                   std::int64_t sessionHHMM, double fallbackScale,
                                                   const SRSessionMap& srSessions,
                                                   const IdxByTime& idxByTime);

    // The VIX move since each session's first VIX bar of the 03:15-16:15
    // window, times scale, applied to the session's opening price and
    // smoothed by a trailing mean of smooth points.
    static std::vector<OvPoint> computeVIX(std::span<const Candle> candles,
                                           std::span<const Candle> vix, std::int64_t tf,
                                           std::int64_t sessionHHMM, double scale,
                                           std::int64_t smooth, const IdxByTime& idxByTime);

    // The same into a caller's array, reusing its capacity: a pane that keeps
    // a spare set of series and swaps it with the published one rebuilds
    // without touching the allocator. `out` must not be one of the inputs.
    static void computeVWAP(std::span<const Candle> candles, std::int64_t sessionHHMM,
                            std::vector<OvPoint>& out);
    static void aggregate(std::span<const Candle> candles, std::int64_t tf,
                          std::vector<Candle>& out);
    static void computeSecond(std::span<const Candle> primary, std::span<const Candle> secondaryRaw,
                              std::int64_t tf, std::int64_t sessionHHMM, const IdxByTime& idxByTime,
                              std::vector<OvCandle>& out);
    static void computeEMA(std::span<const Candle> candles, std::int64_t period,
                           std::vector<OvPoint>& out);
    static void computeHFLine(std::span<const Candle> candles, const HfByMin& hfByMin,
                              std::int64_t tf, std::int64_t sessionHHMM, double fallbackScale,
                              const SRSessionMap& srSessions, const IdxByTime& idxByTime,
                              std::vector<OvColorPoint>& out);
    static void computeVIX(std::span<const Candle> candles, std::span<const Candle> vix,
                           std::int64_t tf, std::int64_t sessionHHMM, double scale,
                           std::int64_t smooth, const IdxByTime& idxByTime,
                           std::vector<OvPoint>& out);
};

}  // namespace velmora
