/*
 * Turns a run of samples into what the pressure column shows, with plain values in and out. gateOf
 * decides whether to rebuild, and visible cuts and thins the samples. From those, maxAbs feeds
 * scaleFor and then gridValues for the chart, ticks and tickLabel feed placeLabels for the time
 * strip, and ladderMaxAbs gives sparkPieces its common maximum. Samples are expected oldest first,
 * since front and back serve as the ends of the span.
 */
#include "panels/HFPInner.h"

#include "feed/CompactText.h"

#include <QDateTime>
#include <QTimeZone>

#include <algorithm>
#include <cmath>

namespace velmora {

const QColor HFPInner::call = QColor::fromRgbF(0.149f, 0.651f, 0.604f);
const QColor HFPInner::put = QColor::fromRgbF(0.937f, 0.325f, 0.314f);
const QColor HFPInner::bg = QColor::fromRgbF(0.055f, 0.055f, 0.055f);
const QColor HFPInner::cardBG = QColor::fromRgbF(0.075f, 0.075f, 0.075f);
const QColor HFPInner::chartBG = QColor::fromRgbF(0.067f, 0.067f, 0.067f);
const QColor HFPInner::border = QColor::fromRgbF(0.122f, 0.122f, 0.122f);
const QColor HFPInner::label = QColor::fromRgbF(0.53f, 0.53f, 0.53f);
const QColor HFPInner::atmLabel = QColor::fromRgbF(0.81f, 0.83f, 0.85f);

QSet<QString> HFPInner::debugWordsFor(const std::optional<QByteArray>& value) {
    QSet<QString> words;
    if (!value) return words;
    for (const QString& w : QString::fromUtf8(*value).split(QLatin1Char(','), Qt::SkipEmptyParts))
        words.insert(w);
    return words;
}

const QSet<QString>& HFPInner::debugOff() {
    static const QSet<QString> words = debugWordsFor(
        qEnvironmentVariableIsSet("VLM_HFP") ? std::optional<QByteArray>(qgetenv("VLM_HFP")) : std::nullopt);
    return words;
}

// Equal gates mean no rebuild, so a sample replaced without changing the count or the last time
// does not open the gate by itself. The state is compared by address.
HFPInner::Gate HFPInner::gateOf(std::span<const HfpSample> samples, int windowMin,
                                const HfpState* state) {
    Gate g;
    g.windowMin = windowMin;
    g.count = samples.size();
    if (!samples.empty()) g.lastT = samples.back().t;
    g.state = state;
    return g;
}

namespace {

// Which of n samples a decimation to maxPoints keeps: every step-th, and the
// last one where its time is not yet among them. `at` gives the i-th sample.
template <typename At>
std::vector<std::size_t> decimatedIndices(std::size_t n, int maxPoints, At at) {
    std::vector<std::size_t> out;
    if (n == 0) return out;
    // A limit below 1 would make the step infinite; the newest sample alone
    // is the only sensible answer.
    if (maxPoints < 1) return {n - 1};
    out.reserve(std::min(n, std::size_t(maxPoints) + 1));
    if (std::size_t(maxPoints) >= n) {
        for (std::size_t i = 0; i < n; ++i) out.push_back(i);
        return out;
    }
    // A fractional step spreads the picks evenly: 5 samples cut to 2 give a step of 2.5 and
    // indices 0 and 2, then 4 is added as the newest, so the result can hold maxPoints + 1.
    const double step = double(n) / double(maxPoints);
    double pos = 0;
    std::size_t idx = 0;
    while (idx < n) {
        out.push_back(idx);
        pos += step;
        idx = std::size_t(pos);
    }
    if (at(out.back()).t != at(n - 1).t) out.push_back(n - 1);
    return out;
}

}  // namespace

std::vector<HfpSample> HFPInner::visible(std::span<const HfpSample> samples, int windowMin,
                                         double nowEpoch) {
    const double cutoff = nowEpoch - double(windowMin) * 60.0;
    // Only the samples kept are copied: a sample carries its band and its
    // strikes, and the window holds three times as many as are shown.
    std::vector<std::size_t> in;
    in.reserve(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i)
        if (samples[i].t >= cutoff) in.push_back(i);
    std::vector<HfpSample> out;
    if (int(in.size()) <= kMaxVisible) {
        out.reserve(in.size());
        for (std::size_t i : in) out.push_back(samples[i]);
        return out;
    }
    const std::vector<std::size_t> kept = decimatedIndices(
        in.size(), kMaxVisible, [&](std::size_t k) -> const HfpSample& { return samples[in[k]]; });
    out.reserve(kept.size());
    for (std::size_t k : kept) out.push_back(samples[in[k]]);
    return out;
}

std::vector<HfpSample> HFPInner::decimate(std::span<const HfpSample> samples, int maxPoints) {
    std::vector<HfpSample> out;
    for (std::size_t i :
         decimatedIndices(samples.size(), maxPoints, [&](std::size_t k) -> const HfpSample& { return samples[k]; }))
        out.push_back(samples[i]);
    return out;
}

QString HFPInner::fmt(double v) {
    // The sign is decided after the rounding: -0.4 is "0", not "-0"; and
    // the unit too: 999,999 is "1.0M", not "1000K".
    return compactText(v, {{1, 0, ""}, {1e3, 0, "K"}, {1e6, 1, "M"}, {1e9, 2, "B"}});
}

// Takes 35% of what is left after 207 pixels: a column 800 high gives 207.55, and below about 521
// the floor of 110 holds.
double HFPInner::chartHeight(double H) { return std::max((H - 207) * 0.35, 110.0); }

// Aims for a step near a quarter of the maximum, rounded to 1, 2, 5 or 10 times a power of ten.
// For 870, raw is 217.5, mag 100 and f 2.175, so the step is 200 and the top 1000.
std::optional<HFPInner::Scale> HFPInner::scaleFor(double maxAbs) {
    if (!(maxAbs > 0) || !std::isfinite(maxAbs)) return std::nullopt;
    const double raw = maxAbs * 0.25;
    const double mag = std::pow(10.0, std::floor(std::log10(raw)));
    const double f = raw / mag;
    const double mult = f < 1.5 ? 1 : f < 3 ? 2 : f < 7 ? 5 : 10;
    Scale s;
    s.step = mag * mult;
    s.top = s.step * std::ceil(maxAbs / s.step);
    // A tiny maximum can underflow to a step of 0 and a huge one can overflow the top; neither can
    // serve as a divisor.
    if (!std::isfinite(s.step) || !std::isfinite(s.top) || !(s.step > 0) || !(s.top > 0))
        return std::nullopt;
    return s;
}

std::vector<double> HFPInner::gridValues(const Scale& s) {
    std::vector<double> out;
    for (int i = 0; i < kMaxGridLines; ++i) {
        const double v = s.step * i;
        if (!(v <= s.top + s.step / 2)) break;
        out.push_back(v);
    }
    return out;
}

// Span and result are in seconds. The limits sit above 60, 300 and 600, so a full window of 1, 5
// or 10 minutes stays in its own band even with some overshoot.
double HFPInner::tickInterval(double span) {
    if (span <= 95) return 15;
    if (span <= 330) return 60;
    if (span <= 760) return 120;
    return 300;
}

std::vector<double> HFPInner::ticks(double t0, double t1) {
    std::vector<double> out;
    if (!(t0 < t1) || !std::isfinite(t0) || !std::isfinite(t1)) return out;
    const double iv = tickInterval(t1 - t0);
    // A window holds at most 30 minutes; the cap keeps a corrupt span from
    // producing an endless list.
    for (double t = iv * std::ceil(t0 / iv); t <= t1 && out.size() < 1000; t += iv) out.push_back(t);
    return out;
}

std::vector<std::optional<double>> HFPInner::placeLabels(std::span<const double> xs,
                                                         std::span<const double> widths, double W) {
    std::vector<std::optional<double>> out;
    double lastEnd = -std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < xs.size(); ++i) {
        const double w = widths[i];
        // The right limit is applied last and wins over the left one at 50. With W 284 and labels
        // 40 wide, ticks at 60, 110 and 130 want 40, 90 and 110: the first moves to 50 and ends at
        // 90, the second is skipped, and the third stays because 110 is past 98.
        const double left = std::min(W - w - 2, std::max(50.0, xs[i] - w / 2));
        if (left > lastEnd + 8) {
            out.emplace_back(left);
            lastEnd = left + w;
        } else {
            out.emplace_back(std::nullopt);
        }
    }
    return out;
}

QString HFPInner::tickLabel(double tick, double interval) {
    static const QTimeZone ny("America/New_York");
    QDateTime dt = QDateTime::fromMSecsSinceEpoch(qint64(std::llround(tick * 1000)));
    if (ny.isValid()) dt = dt.toTimeZone(ny);
    return dt.toString(interval >= 60 ? QStringLiteral("HH:mm") : QStringLiteral("HH:mm:ss"));
}

double HFPInner::maxAbs(std::span<const HfpSample> samples) {
    double m = 0;
    for (const HfpSample& s : samples) m = std::max({m, std::fabs(s.call), std::fabs(s.put)});
    return m;
}

// One maximum over every strike and sample, so sparkline heights compare between strikes.
double HFPInner::ladderMaxAbs(std::span<const HfpSample> samples) {
    double m = 0;
    for (const HfpSample& s : samples)
        for (const auto& [strike, cp] : s.atm) m = std::max({m, std::fabs(cp.first), std::fabs(cp.second)});
    return m;
}

std::optional<double> HFPInner::atmStrike(const std::vector<double>& band) {
    if (band.empty()) return std::nullopt;
    // The middle entry of an odd band; of four entries it is the third.
    return band[band.size() / 2];
}

QString HFPInner::strikeLabel(double strike) {
    if (std::isfinite(strike) && strike == std::trunc(strike) && std::fabs(strike) < 1e15)
        return QString::number(static_cast<long long>(strike));
    return QString::number(strike, 'g', QLocale::FloatingPointShortest);
}

std::vector<std::vector<QPointF>> HFPInner::sparkPieces(double strike,
                                                        std::span<const HfpSample> samples,
                                                        double maxAbs, bool callSide, double W,
                                                        double H) {
    std::vector<std::vector<QPointF>> out;
    if (samples.size() < 2 || !(maxAbs > 0)) return out;
    const double t0 = samples.front().t;
    const double t1 = samples.back().t;
    if (!(t0 < t1)) return out;
    bool inGap = true;
    for (const HfpSample& s : samples) {
        const auto it = s.atm.find(strike);
        // A missing strike ends the piece, and the next sample that has it opens a new one, so a
        // lone sample makes a piece of one point.
        if (it == s.atm.end()) {
            inGap = true;
            continue;
        }
        const double v = std::fabs(callSide ? it->second.first : it->second.second);
        // Zero lies at H - 2 and maxAbs at 4 from the top: with H 40, half the maximum lands at 38
        // - 17 = 21.
        const QPointF pt(W * (s.t - t0) / (t1 - t0), (H - 2) - (H - 6) * v / maxAbs);
        if (inGap) out.emplace_back();
        inGap = false;
        out.back().push_back(pt);
    }
    return out;
}

}  // namespace velmora
