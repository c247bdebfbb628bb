#include "feed/SessionLines.h"

#include "feed/SessionTime.h"

#include <algorithm>
#include <limits>
#include <unordered_map>

namespace velmora {

std::int64_t SessionLines::sessionOpenSec(std::int64_t t, int hhmm) {
    return SessionTime::sessionOpenSec(t, hhmm);
}

std::int64_t SessionLines::firstOpenMinute(std::int64_t sessionOpen, bool stockHours) {
    constexpr std::int64_t kDay = 86'400;
    if (sessionOpen > std::numeric_limits<std::int64_t>::max() - kDay) return sessionOpen;
    for (std::int64_t t = sessionOpen; t < sessionOpen + kDay; t += 60)
        if (SessionTime::marketOpen(t, stockHours)) return t;
    return sessionOpen;
}

std::vector<OverlayLine> SessionLines::build(const std::vector<Candle>& candles,
                                             const std::map<std::int64_t, SRSession>& srSessions,
                                             int sessionHHMM, bool stockHours) {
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

    // Whether the bars know session i from its start. A later session follows
    // the bars of the one before, so its first bar is its own first. The
    // first one is often cut where the history begins; its first bar counts
    // as the open when it stands in the minute the market opens or the one
    // after (a thin market's first trade may come a minute late; a history
    // cut somewhere in a 23-hour session lands there once in some 700).
    constexpr std::uint64_t kOpenGrace = 60;
    const auto knownFromItsOpen = [&](std::size_t i) {
        if (i > 0) return true;
        const DaySess& s = sessions[i];
        const std::int64_t open = firstOpenMinute(s.key, stockHours);
        // Unsigned: the two are within a day of each other, and a bar before
        // the market's first open minute stands at the open anyway.
        return s.openTime <= open || std::uint64_t(s.openTime) - std::uint64_t(open) <= kOpenGrace;
    };

    for (std::size_t i = 0; i < sessions.size(); ++i) {
        const DaySess& s = sessions[i];
        const bool last = i + 1 == sessions.size();
        const std::optional<std::int64_t> end =
            last ? std::nullopt : std::optional<std::int64_t>(sessions[i + 1].openTime);
        if (knownFromItsOpen(i))
            out.push_back(OverlayLine{s.open, s.openTime, end, QStringLiteral("Open"), true});
        // The previous session's close, high and low, only from a session
        // known whole: a high taken from its last seven hours is no high of
        // the session.
        if (i > 0 && knownFromItsOpen(i - 1)) {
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
