#include "feed/SessionLines.h"

#include "feed/SessionTime.h"

#include <algorithm>
#include <unordered_map>

namespace velmora {

std::int64_t SessionLines::sessionOpenSec(std::int64_t t, int hhmm) {
    return SessionTime::sessionOpenSec(t, hhmm);
}

std::vector<OverlayLine> SessionLines::build(const std::vector<Candle>& candles,
                                             const std::map<std::int64_t, SRSession>& srSessions,
                                             int sessionHHMM) {
    std::vector<OverlayLine> out;
    if (candles.size() < 2) return out;

    // No market closes for a week: a candle a week or more before the next
    // one is a stray from another time, not this chart's history, and would
    // give the first session "previous session" levels from that time.
    constexpr std::uint64_t kStrayGap = 7 * 86'400;
    const auto closeToPrevious = [&](std::size_t n) {
        const std::int64_t prev = candles[n - 1].time, cur = candles[n].time;
        // Unsigned: the gap between any two times fits, their difference as
        // a signed number need not.
        return cur <= prev || std::uint64_t(cur) - std::uint64_t(prev) < kStrayGap;
    };
    std::size_t first = candles.size() - 1;
    while (first > 0 && closeToPrevious(first)) --first;
    if (candles.size() - first < 2) return out;

    std::vector<DaySess> sessions;
    std::unordered_map<std::int64_t, std::size_t> indexByKey;
    for (std::size_t n = first; n < candles.size(); ++n) {
        const Candle& c = candles[n];
        const std::int64_t key = sessionOpenSec(c.time, sessionHHMM);
        // Candles come in time order, so the current session is nearly
        // always the last one started.
        std::size_t index;
        if (!sessions.empty() && sessions.back().key == key) {
            index = sessions.size() - 1;
        } else if (auto it = indexByKey.find(key); it != indexByKey.end()) {
            index = it->second;
        } else {
            indexByKey.emplace(key, sessions.size());
            sessions.push_back(
                DaySess{key, c.open, c.time, c.high, c.time, c.low, c.time, c.close, c.time});
            continue;
        }
        DaySess& s = sessions[index];
        // Strict comparisons: on ties the earliest candle keeps the time.
        if (c.high > s.high) s.high = c.high, s.highTime = c.time;
        if (c.low < s.low) s.low = c.low, s.lowTime = c.time;
        s.close = c.close;
        s.closeTime = c.time;
    }
    std::stable_sort(sessions.begin(), sessions.end(),
                     [](const DaySess& a, const DaySess& b) { return a.key < b.key; });

    for (std::size_t i = 0; i < sessions.size(); ++i) {
        const DaySess& s = sessions[i];
        const bool last = i + 1 == sessions.size();
        const std::optional<std::int64_t> end =
            last ? std::nullopt : std::optional<std::int64_t>(sessions[i + 1].openTime);
        // The first session of the history is often cut: its first loaded
        // bar is no session open unless it stands at the session's start.
        // Later sessions follow bars of the one before, so theirs is known.
        if (i > 0 || s.openTime <= s.key)
            out.push_back(OverlayLine{s.open, s.openTime, end, QStringLiteral("Open"), true});
        if (i > 0) {
            const DaySess& p = sessions[i - 1];
            out.push_back(
                OverlayLine{p.close, p.closeTime, end, QStringLiteral("Prev Close"), true});
            out.push_back(OverlayLine{p.high, p.highTime, end, QStringLiteral("Prev High"), false});
            out.push_back(OverlayLine{p.low, p.lowTime, end, QStringLiteral("Prev Low"), false});
        }
        const auto sr = srSessions.find(s.key);
        if (sr == srSessions.end()) continue;
        const std::optional<std::int64_t> levelEnd =
            last ? std::nullopt : std::optional<std::int64_t>(s.closeTime);
        const auto addLevels = [&](const std::vector<SRLevel>& levels, QChar side) {
            for (const SRLevel& l : levels) {
                const QString label = l.label.isEmpty() ? side + QString::number(l.i) : l.label;
                out.push_back(OverlayLine{l.price, std::max(l.triggerTime, s.openTime), levelEnd,
                                          label, true});
            }
        };
        addLevels(sr->second.up, QLatin1Char('R'));
        addLevels(sr->second.dn, QLatin1Char('S'));
    }
    return out;
}

}  // namespace velmora
