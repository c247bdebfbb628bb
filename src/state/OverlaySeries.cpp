#include "state/OverlaySeries.h"

#include "state/SessionOpenCache.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace velmora {

namespace {

bool usableVolume(double v) {
    return std::isfinite(v) && v > 0;
}

// The last real volumes before a bar, kept in arrival order and sorted, for
// their middle value. Judged once per candle message, not per frame: each
// window keeps its own two buffers.
class VolumeWindow {
public:
    VolumeWindow() {
        order_.reserve(2 * OverlaySeries::kVolumeWindow);
        sorted_.reserve(OverlaySeries::kVolumeWindow);
    }

    std::size_t size() const { return order_.size() - head_; }

    void push(double v) {
        if (size() == OverlaySeries::kVolumeWindow) {
            const double gone = order_[head_++];
            sorted_.erase(std::lower_bound(sorted_.begin(), sorted_.end(), gone));
            // Slide the arrival list back to the front now and then.
            if (head_ >= OverlaySeries::kVolumeWindow) {
                order_.erase(order_.begin(), order_.begin() + std::ptrdiff_t(head_));
                head_ = 0;
            }
        }
        order_.push_back(v);
        sorted_.insert(std::upper_bound(sorted_.begin(), sorted_.end(), v), v);
    }

    // The lower middle of an even count: the typical bar, never pulled up.
    double middle() const { return sorted_[(sorted_.size() - 1) / 2]; }

private:
    std::vector<double> order_;
    std::vector<double> sorted_;
    std::size_t head_ = 0;
};

constexpr std::int64_t kMaxTimeframe = 1440;
// HF minutes from 16:16 New York on belong to the evening's thin trading,
// which the line leaves out.
constexpr std::int64_t kHfCutoff = 58560;
// The VIX points of a session: 03:15 up to, not including, 16:16 New York.
constexpr std::int64_t kVixWindowFrom = 11700;
constexpr std::int64_t kVixWindowTo = 58560;
// A flow of this size spans the distance to the first support or resistance.
constexpr double kFlowSpan = 100000000.0;

// Integer division truncates toward zero, so |key| <= |time| and the product
// never overflows.
std::int64_t bucketOf(std::int64_t time, std::int64_t length) {
    return time / length * length;
}

// Bucket keys of times that mostly come in ascending order, without a
// division per time.
class Buckets {
public:
    explicit Buckets(std::int64_t length) : length_(length) {}

    std::int64_t of(std::int64_t time) {
        if (valid_ && time >= from_) {
            const std::int64_t ahead = time - from_;
            if (ahead < length_) return from_;
            if (ahead < 2 * length_) return from_ += length_;
        }
        const std::int64_t key = bucketOf(time, length_);
        // Truncation is flooring only from 0 up: only there is a bucket the
        // span [key, key + length).
        valid_ = time >= 0;
        from_ = key;
        return key;
    }

private:
    std::int64_t length_;
    std::int64_t from_ = 0;
    bool valid_ = false;
};

// Walks one-minute candles as bars of a timeframe without building them
// all: the paired-instrument series reads the bars twice (anchor, then
// points) and keeps none but its output.
class BarWalker {
public:
    BarWalker(std::span<const Candle> candles, std::int64_t tf)
        : candles_(candles), length_(tf < 2 ? 0 : OverlaySeries::clampTimeframe(tf) * 60) {}

    bool next(Candle& bar) {
        if (pos_ >= candles_.size()) return false;
        bar = candles_[pos_++];
        if (length_ == 0) return true;
        bar.time = bucketOf(bar.time, length_);
        while (pos_ < candles_.size() && bucketOf(candles_[pos_].time, length_) == bar.time) {
            const Candle& c = candles_[pos_++];
            bar.high = std::max(bar.high, c.high);
            bar.low = std::min(bar.low, c.low);
            bar.close = c.close;
            bar.volume += c.volume;
        }
        return true;
    }

    void rewind() { pos_ = 0; }

private:
    std::span<const Candle> candles_;
    std::int64_t length_;  // 0: bars are the candles themselves
    std::size_t pos_ = 0;
};

struct SessionBase {
    std::int64_t open;  // session open, epoch seconds
    double price;       // open of the session's earliest bar
};

// Every session present in the candles with the open of its first candle in
// array order, ascending by session open. The list lives in per-thread
// storage that keeps its capacity, so that a warm overlay rebuild does not
// touch the allocator; it is valid until the next call on the same thread.
const std::vector<SessionBase>& sessionBases(std::span<const Candle> candles,
                                             SessionOpenCache& opens) {
    thread_local std::vector<SessionBase> bases;
    bases.clear();
    bool ascending = true;
    for (const Candle& c : candles) {
        const std::int64_t s = opens.openOf(c.time);
        if (!bases.empty() && bases.back().open == s) continue;
        if (std::any_of(bases.begin(), bases.end(),
                        [s](const SessionBase& b) { return b.open == s; }))
            continue;
        if (!bases.empty() && bases.back().open > s) ascending = false;
        bases.push_back({s, c.open});
    }
    if (!ascending)
        std::sort(bases.begin(), bases.end(),
                  [](const SessionBase& a, const SessionBase& b) { return a.open < b.open; });
    return bases;
}

std::optional<double> basePrice(const std::vector<SessionBase>& bases, std::int64_t open) {
    const auto it =
        std::lower_bound(bases.begin(), bases.end(), open,
                         [](const SessionBase& b, std::int64_t v) { return b.open < v; });
    if (it == bases.end() || it->open != open) return std::nullopt;
    return it->price;
}

// The level with the lowest ordinal; the first of equals.
const SRLevel* firstLevel(const std::vector<SRLevel>& levels) {
    const auto it = std::min_element(levels.begin(), levels.end(),
                                     [](const SRLevel& a, const SRLevel& b) { return a.i < b.i; });
    return it == levels.end() ? nullptr : &*it;
}

// Reduces points arriving in ascending time to one value per bucket (the
// last point's) and emits each finished bucket that has a display candle.
template <typename Emit>
class BucketReducer {
public:
    explicit BucketReducer(Emit emit) : emit_(std::move(emit)) {}

    void add(std::int64_t bucket, double value) {
        if (pending_ && bucket != bucket_) emit_(bucket_, value_);
        bucket_ = bucket;
        value_ = value;
        pending_ = true;
    }

    void finish() {
        if (pending_) emit_(bucket_, value_);
        pending_ = false;
    }

private:
    Emit emit_;
    bool pending_ = false;
    std::int64_t bucket_ = 0;
    double value_ = 0;
};

}  // namespace

int OverlaySeries::validSessionHHMM(std::int64_t hhmm, int fallback) {
    if (hhmm < 0 || hhmm / 100 > 23 || hhmm % 100 > 59) return fallback;
    return static_cast<int>(hhmm);
}

std::int64_t OverlaySeries::clampTimeframe(std::int64_t tf) {
    return std::clamp<std::int64_t>(tf, 1, kMaxTimeframe);
}

void OverlaySeries::computeVWAP(std::span<const Candle> candles, std::int64_t sessionHHMM,
                                std::vector<OvPoint>& out) {
    out.clear();
    if (candles.empty()) return;
    SessionOpenCache opens(validSessionHHMM(sessionHHMM));
    const std::int64_t s = opens.openOf(candles.back().time);

    std::size_t first = candles.size();
    while (first > 0 && candles[first - 1].time >= s) --first;
    out.reserve(candles.size() - first);

    double priceVolume = 0;
    double volume = 0;
    for (std::size_t i = 0; i < candles.size(); ++i) {
        const Candle& c = candles[i];
        if (c.time < s) continue;
        // A sum that would leave the finite numbers keeps its last value,
        // rather than turning every later point into NaN.
        const double weighted = c.volume * (c.high + c.low + c.close) / 3;
        if (usableVolume(c.volume) && std::isfinite(priceVolume + weighted) &&
            std::isfinite(volume + c.volume)) {
            priceVolume += weighted;
            volume += c.volume;
        }
        if (volume > 0) out.push_back({static_cast<double>(i), priceVolume / volume});
    }
}

void OverlaySeries::screenVolumes(std::span<const Candle> candles, std::size_t from,
                                  std::vector<VolumeFault>& out) {
    out.clear();
    if (from >= candles.size()) return;
    // The real volumes just before `from`.
    std::size_t start = from;
    std::size_t before = 0;
    for (; start > 0 && before < kVolumeWindow; --start)
        if (usableVolume(candles[start - 1].volume)) ++before;

    // What is typical where a history begins: the middle of its first real
    // volumes, which one absurd bar among them cannot move. Needed only
    // while too few volumes come before a bar.
    std::optional<double> early;
    if (before < kVolumeSample) {
        VolumeWindow first;
        for (std::size_t i = 0; i < candles.size() && first.size() < kVolumeWindow; ++i)
            if (usableVolume(candles[i].volume)) first.push(candles[i].volume);
        if (first.size() >= kVolumeSample) early = first.middle();
    }

    VolumeWindow window;
    for (std::size_t i = start; i < from; ++i)
        if (usableVolume(candles[i].volume)) window.push(candles[i].volume);
    for (std::size_t i = from; i < candles.size(); ++i) {
        const double v = candles[i].volume;
        if (!std::isfinite(v) || v < 0) {
            out.push_back({i, std::nullopt});
            continue;
        }
        if (v == 0) continue;
        const std::optional<double> typical =
            window.size() >= kVolumeSample ? std::optional<double>(window.middle()) : early;
        // A volume is a count: a typical volume below one unit reads as one.
        if (typical && v > kVolumeFactor * std::max(*typical, 1.0)) {
            out.push_back({i, typical});
            continue;
        }
        window.push(v);
    }
}

void OverlaySeries::aggregate(std::span<const Candle> candles, std::int64_t tf,
                              std::vector<Candle>& out) {
    if (tf < 2) {
        out.assign(candles.begin(), candles.end());
        return;
    }
    out.clear();
    out.reserve(candles.size() / static_cast<std::size_t>(clampTimeframe(tf)) + 1);
    BarWalker walker(candles, tf);
    Candle bar;
    while (walker.next(bar)) out.push_back(bar);
}

void OverlaySeries::computeSecond(std::span<const Candle> primary,
                                  std::span<const Candle> secondaryRaw, std::int64_t tf,
                                  std::int64_t sessionHHMM, const IdxByTime& idxByTime,
                                  std::vector<OvCandle>& out) {
    out.clear();
    if (primary.empty() || secondaryRaw.empty()) return;
    SessionOpenCache opens(validSessionHHMM(sessionHHMM));
    const std::int64_t s = opens.openOf(primary.back().time);

    const auto primaryAnchor =
        std::find_if(primary.begin(), primary.end(), [s](const Candle& c) { return c.time >= s; });
    if (primaryAnchor == primary.end()) return;  // only for times beyond the clock's range

    BarWalker walker(secondaryRaw, tf);
    Candle bar;
    std::optional<Candle> first;
    std::optional<Candle> firstInSession;
    std::optional<Candle> sameTime;
    while (walker.next(bar)) {
        if (!first) first = bar;
        if (!firstInSession && bar.time >= s) firstInSession = bar;
        if (bar.time == primaryAnchor->time) {
            sameTime = bar;
            break;
        }
    }
    const Candle& anchor = sameTime ? *sameTime : firstInSession ? *firstInSession : *first;
    if (!(anchor.open > 0)) return;
    const double ratio = primaryAnchor->open / anchor.open;
    if (!(std::isfinite(ratio) && ratio > 0)) return;
    if (idxByTime.empty()) return;

    out.reserve(std::min(secondaryRaw.size(), idxByTime.size()));
    IdxByTime::Cursor idx(idxByTime);
    walker.rewind();
    while (walker.next(bar)) {
        if (bar.time < s) continue;
        const std::size_t i = idx.find(bar.time);
        if (i == IdxByTime::kNone) continue;
        const double o = bar.open * ratio;
        const double h = bar.high * ratio;
        const double l = bar.low * ratio;
        const double c = bar.close * ratio;
        if (std::isfinite(o) && std::isfinite(h) && std::isfinite(l) && std::isfinite(c))
            out.push_back({static_cast<double>(i), o, h, l, c, bar.close});
    }
}

void OverlaySeries::computeEMA(std::span<const Candle> candles, std::int64_t period,
                               std::vector<OvPoint>& out) {
    out.clear();
    if (period < 1 || candles.size() < 2) return;
    // In floating point: period + 1 must not overflow for any stored period.
    const double k = 2.0 / (static_cast<double>(period) + 1.0);
    out.reserve(candles.size());
    double average = candles.front().close;
    out.push_back({0, average});
    for (std::size_t i = 1; i < candles.size(); ++i) {
        average += k * (candles[i].close - average);
        out.push_back({static_cast<double>(i), average});
    }
}

void OverlaySeries::computeHFLine(std::span<const Candle> candles, const HfByMin& hfByMin,
                                  std::int64_t tf, std::int64_t sessionHHMM, double fallbackScale,
                                  const SRSessionMap& srSessions, const IdxByTime& idxByTime,
                                  std::vector<OvColorPoint>& out) {
    out.clear();
    if (candles.empty() || hfByMin.empty()) return;
    SessionOpenCache opens(validSessionHHMM(sessionHHMM));
    const std::vector<SessionBase>& bases = sessionBases(candles, opens);
    const std::int64_t bucketLength = clampTimeframe(tf) * 60;
    IdxByTime::Cursor idx(idxByTime);
    out.reserve(std::min(hfByMin.size(), candles.size()));

    // Scales of the session last seen: buckets come session by session.
    bool haveSession = false;
    std::int64_t session = 0;
    std::optional<double> base;
    double upScale = fallbackScale;
    double downScale = fallbackScale;
    auto useSession = [&](std::int64_t s) {
        if (haveSession && s == session) return;
        haveSession = true;
        session = s;
        base = basePrice(bases, s);
        upScale = downScale = fallbackScale;
        const auto it = srSessions.find(s);
        if (!base || it == srSessions.end()) return;
        const double anchor = it->second.openPrice != 0 ? it->second.openPrice : *base;
        if (const SRLevel* up = firstLevel(it->second.up); up && anchor < up->price)
            upScale = (up->price - anchor) / kFlowSpan;
        if (const SRLevel* dn = firstLevel(it->second.dn); dn && dn->price < anchor)
            downScale = (anchor - dn->price) / kFlowSpan;
    };

    auto emit = [&](std::int64_t bucket, double hf) {
        useSession(opens.openOf(bucket));
        if (!base) return;
        const std::size_t i = idx.find(bucket);
        if (i == IdxByTime::kNone) return;
        const bool positive = hf >= 0;
        const double v = *base + hf * (positive ? upScale : downScale);
        if (std::isfinite(v)) out.push_back({static_cast<double>(i), v, positive, *base, hf});
    };
    BucketReducer reducer(emit);
    Buckets buckets(bucketLength);
    // The map is ordered by minute, so the last minute of a bucket wins.
    for (const auto& [minute, bar] : hfByMin) {
        if (opens.timeOfDay(minute) >= kHfCutoff) continue;
        reducer.add(buckets.of(minute), bar.c.value_or(0.0));
    }
    reducer.finish();
}

void OverlaySeries::computeVIX(std::span<const Candle> candles, std::span<const Candle> vix,
                               std::int64_t tf, std::int64_t sessionHHMM, double scale,
                               std::int64_t smooth, const IdxByTime& idxByTime,
                               std::vector<OvPoint>& out) {
    out.clear();
    if (candles.empty() || vix.empty()) return;
    SessionOpenCache opens(validSessionHHMM(sessionHHMM));
    const std::vector<SessionBase>& bases = sessionBases(candles, opens);
    const std::int64_t bucketLength = clampTimeframe(tf) * 60;
    IdxByTime::Cursor idx(idxByTime);
    out.reserve(std::min(vix.size(), candles.size()));

    auto emit = [&](std::int64_t bucket, double value) {
        if (const std::size_t i = idx.find(bucket); i != IdxByTime::kNone)
            out.push_back({static_cast<double>(i), value});
    };
    BucketReducer reducer(emit);
    Buckets buckets(bucketLength);
    auto inWindow = [&opens](const Candle& c) {
        const std::int64_t tod = opens.timeOfDay(c.time);
        return tod >= kVixWindowFrom && tod < kVixWindowTo;
    };

    const std::size_t n = vix.size();
    std::size_t lo = 0;
    std::vector<double> values;
    for (std::size_t k = 0; k < bases.size(); ++k) {
        const std::int64_t s = bases[k].open;
        const std::int64_t next =
            k + 1 < bases.size() ? bases[k + 1].open : std::numeric_limits<std::int64_t>::max();
        while (lo < n && vix[lo].time < s) ++lo;
        const std::size_t begin = lo;
        while (lo < n && vix[lo].time < next) ++lo;
        const std::size_t end = lo;

        const double base = bases[k].price;
        if (!(base > 0)) continue;

        // The reference is the session's first bar of its own points window,
        // so every session start, stock or futures, has one.
        std::size_t first = end;
        std::size_t count = 0;
        for (std::size_t i = begin; i < end; ++i) {
            if (!inWindow(vix[i])) continue;
            if (first == end) first = i;
            ++count;
        }
        if (first == end) continue;
        const double ref = vix[first].open != 0 ? vix[first].open : vix[first].close;
        if (ref == 0 || !std::isfinite(ref)) continue;
        if (count < 2) continue;

        const std::size_t window = smooth < 1 ? 1
                                              : static_cast<std::size_t>(std::min<std::int64_t>(
                                                    smooth, static_cast<std::int64_t>(count)));
        auto value = [&](const Candle& c) { return base * (1 + scale * (c.close - ref) / ref); };

        // Each mean is summed afresh from the values in its window. A running
        // sum (add the newcomer, subtract the leaver) keeps the rounding error
        // of every value it ever held: one absurd bar would leave the rest of
        // the session off by the lost digits.
        values.clear();
        for (std::size_t i = first; i < end; ++i) {
            if (!inWindow(vix[i])) continue;
            values.push_back(value(vix[i]));
            const std::size_t from = values.size() > window ? values.size() - window : 0;
            double sum = 0;
            for (std::size_t j = from; j < values.size(); ++j) sum += values[j];
            reducer.add(buckets.of(vix[i].time), sum / static_cast<double>(values.size() - from));
        }
    }
    reducer.finish();
}

std::vector<OvPoint> OverlaySeries::computeVWAP(std::span<const Candle> candles,
                                                std::int64_t sessionHHMM) {
    std::vector<OvPoint> out;
    computeVWAP(candles, sessionHHMM, out);
    return out;
}

std::vector<Candle> OverlaySeries::aggregate(std::span<const Candle> candles, std::int64_t tf) {
    std::vector<Candle> out;
    aggregate(candles, tf, out);
    return out;
}

std::vector<OvCandle> OverlaySeries::computeSecond(std::span<const Candle> primary,
                                                   std::span<const Candle> secondaryRaw,
                                                   std::int64_t tf, std::int64_t sessionHHMM,
                                                   const IdxByTime& idxByTime) {
    std::vector<OvCandle> out;
    computeSecond(primary, secondaryRaw, tf, sessionHHMM, idxByTime, out);
    return out;
}

std::vector<OvPoint> OverlaySeries::computeEMA(std::span<const Candle> candles,
                                               std::int64_t period) {
    std::vector<OvPoint> out;
    computeEMA(candles, period, out);
    return out;
}

std::vector<OvColorPoint> OverlaySeries::computeHFLine(std::span<const Candle> candles,
                                                       const HfByMin& hfByMin, std::int64_t tf,
                                                       std::int64_t sessionHHMM,
                                                       double fallbackScale,
                                                       const SRSessionMap& srSessions,
                                                       const IdxByTime& idxByTime) {
    std::vector<OvColorPoint> out;
    computeHFLine(candles, hfByMin, tf, sessionHHMM, fallbackScale, srSessions, idxByTime, out);
    return out;
}

std::vector<OvPoint> OverlaySeries::computeVIX(std::span<const Candle> candles,
                                               std::span<const Candle> vix, std::int64_t tf,
                                               std::int64_t sessionHHMM, double scale,
                                               std::int64_t smooth, const IdxByTime& idxByTime) {
    std::vector<OvPoint> out;
    computeVIX(candles, vix, tf, sessionHHMM, scale, smooth, idxByTime, out);
    return out;
}

}  // namespace velmora
