#include "shell/LabelPlacement.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>
#include <utility>

namespace velmora::LabelPlacement {

namespace {

bool finiteRect(const QRectF& r) {
    return std::isfinite(r.left()) && std::isfinite(r.top()) && std::isfinite(r.width()) &&
           std::isfinite(r.height()) && r.width() >= 0 && r.height() >= 0;
}

bool sideBySide(const QRectF& a, const QRectF& b) {
    return a.left() < b.right() && a.right() > b.left();
}

// Where a label may stand before it is placed: out of sight (left as it
// is, blocking nothing), dropped (a spot that is no spot, or no room left of
// the band), or `r`, moved left out of the band where it reached into it.
enum class Ready { place, unseen, drop };

Ready prepare(const Label& label, const Area& area, QRectF& r) {
    r = label.rect;
    if (!finiteRect(r)) return Ready::drop;
    if (r.bottom() < area.top || r.top() > area.bottom) return Ready::unseen;
    if (!label.movable || label.inBand || r.right() <= area.keepOutX) return Ready::place;
    const double dx = r.right() - area.keepOutX;
    if (!(r.left() - dx >= label.minLeft)) return Ready::drop;
    r.translate(-dx, 0);
    return Ready::place;
}

}  // namespace

std::vector<Placed> place(const std::vector<Label>& labels, const Area& area, const Options& options) {
    std::vector<Placed> out(labels.size());
    std::vector<std::size_t> order(labels.size());
    std::iota(order.begin(), order.end(), std::size_t(0));
    // Fixed labels first, then the more important ones.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const Label& la = labels[a];
        const Label& lb = labels[b];
        if (la.movable != lb.movable) return !la.movable;
        return la.priority > lb.priority;
    });

    const double gap = std::max(0.0, options.gap);
    const double maxShift = std::max(0.0, options.maxShift);
    struct Taken {
        QRectF rect;
        double askedY;  // the centre it asked for
        bool movable;
    };
    std::vector<Taken> taken;
    std::vector<std::pair<double, double>> blocks;
    std::vector<double> offsets;
    for (std::size_t i : order) {
        const Label& label = labels[i];
        Placed& placed = out[i];
        placed.rect = label.rect;
        QRectF r;
        const Ready ready = prepare(label, area, r);
        if (ready == Ready::drop) placed.dropped = true;
        // Out of sight above or below: nothing to keep apart.
        if (ready != Ready::place) continue;
        if (!label.movable) {
            taken.push_back({r, r.center().y(), false});
            continue;
        }

        blocks.clear();
        for (const Taken& t : taken)
            if (sideBySide(t.rect, r)) blocks.emplace_back(t.rect.top() - gap, t.rect.bottom() + gap);
        // Labels beside each other read in the order of the prices they
        // stand for: a move that would put this one on the wrong side of
        // another one placed before is taken only when nothing else is free.
        const double askedY = r.center().y();
        const auto inOrder = [&](double d) {
            for (const Taken& t : taken) {
                if (!t.movable || !sideBySide(t.rect, r)) continue;
                const double was = askedY - t.askedY, is = askedY + d - t.rect.center().y();
                if ((was < 0 && is > 0) || (was > 0 && is < 0)) return false;
            }
            return true;
        };
        const auto isFree = [&](double d) {
            const double top = r.top() + d, bottom = r.bottom() + d;
            for (const auto& [lo, hi] : blocks)
                if (top < hi && bottom > lo) return false;
            return true;
        };
        // Staying put is allowed where the label is whole; one cut by the
        // area's edge moves inside, and any move must land inside.
        const bool whole = r.top() >= area.top && r.bottom() <= area.bottom;
        const auto inside = [&](double d) {
            return (d == 0 && whole) || (r.top() + d >= area.top && r.bottom() + d <= area.bottom);
        };
        offsets.assign(1, 0.0);
        if (!whole) {
            offsets.push_back(area.top - r.top());
            offsets.push_back(area.bottom - r.bottom());
        }
        for (const auto& [lo, hi] : blocks) {
            offsets.push_back(lo - r.bottom());
            offsets.push_back(hi - r.top());
        }
        std::optional<double> best;
        bool bestInOrder = false;
        for (double d : offsets) {
            if (std::abs(d) > maxShift || !inside(d) || !isFree(d)) continue;
            const bool ordered = inOrder(d);
            if (best && bestInOrder && !ordered) continue;
            if (!best || (ordered && !bestInOrder) || std::abs(d) < std::abs(*best) - 1e-9 ||
                (std::abs(std::abs(d) - std::abs(*best)) <= 1e-9 && d > *best)) {
                best = d;
                bestInOrder = ordered;
            }
        }
        if (!best) {
            placed.dropped = true;
            continue;
        }
        r.translate(0, *best);
        placed.rect = r;
        placed.moved = std::abs(*best) > 0.5;
        taken.push_back({r, askedY, true});
    }
    return out;
}

namespace {

// One label of an ordered set while it is placed.
struct Member {
    std::size_t index;  // in the caller's list
    QRectF rect;        // as asked, out of the band
    double asked;       // the centre it asked for
    double priority;
    // The centres it may take among the fixed labels, and where it would
    // stand were it alone.
    std::pair<double, double> stretch{0, 0};
    double alone = 0;
};

// The stretch of centres [lo, hi] a member may take: within its slide and
// the area, and clear of every fixed label beside it. Where a fixed label
// stands on its spot it goes past on the side it asked for (above when it
// asked above the middle of what blocks it), or the other side when that
// one has no room; none when it has no room at all.
std::optional<std::pair<double, double>> freeStretch(const Member& m, const Area& area,
                                                     const std::vector<QRectF>& fixed, double gap,
                                                     double maxShift) {
    const double half = m.rect.height() / 2, a = m.asked;
    const double lo = std::max(area.top + half, a - maxShift);
    const double hi = std::min(area.bottom - half, a + maxShift);
    if (lo > hi) return std::nullopt;
    std::vector<std::pair<double, double>> bands;  // centres it may not take, open
    for (const QRectF& f : fixed)
        if (sideBySide(f, m.rect))
            bands.emplace_back(f.top() - gap - half, f.bottom() + gap + half);
    std::sort(bands.begin(), bands.end());
    // The bands merged, then the stretches between them.
    std::vector<std::pair<double, double>> merged;
    for (const auto& b : bands) {
        if (!merged.empty() && b.first < merged.back().second)
            merged.back().second = std::max(merged.back().second, b.second);
        else
            merged.push_back(b);
    }
    std::vector<std::pair<double, double>> free;
    double from = lo;
    for (const auto& [s, e] : merged) {
        if (std::min(s, hi) >= from) free.emplace_back(from, std::min(s, hi));
        from = std::max(from, e);
    }
    if (from <= hi) free.emplace_back(from, hi);
    if (free.empty()) return std::nullopt;
    for (const auto& f : free)
        if (a >= f.first && a <= f.second) return f;
    // On a band: past it on the side it asked for, where that has room.
    std::optional<std::pair<double, double>> above, below;
    for (const auto& f : free) {
        if (f.second < a)
            above = f;
        else if (!below)
            below = f;
    }
    if (!above) return below;
    if (!below) return above;
    bool wantsAbove = a - above->second <= below->first - a;
    for (const auto& [s, e] : merged)
        if (a > s && a < e) wantsAbove = a < (s + e) / 2;
    return wantsAbove ? above : below;
}

}  // namespace

std::vector<Placed> placeInOrder(const std::vector<Label>& labels, const Area& area,
                                 const Options& options) {
    std::vector<Placed> out(labels.size());
    const double gap = std::max(0.0, options.gap);
    const double maxShift = std::max(0.0, options.maxShift);
    std::vector<QRectF> fixed;
    std::vector<Member> members;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        out[i].rect = labels[i].rect;
        QRectF r;
        const Ready ready = prepare(labels[i], area, r);
        if (ready == Ready::drop) out[i].dropped = true;
        if (ready != Ready::place) continue;
        if (!labels[i].movable)
            fixed.push_back(r);
        else
            members.push_back({i, r, r.center().y(), labels[i].priority});
    }
    for (std::size_t k = 0; k < members.size();) {
        Member& m = members[k];
        const auto stretch = freeStretch(m, area, fixed, gap, maxShift);
        if (!stretch) {
            // No spot within its slide at all.
            out[m.index].dropped = true;
            members.erase(members.begin() + std::ptrdiff_t(k));
            continue;
        }
        m.stretch = *stretch;
        m.alone = std::max(stretch->first, std::min(m.asked, stretch->second));
        ++k;
    }
    // Top to bottom as asked. Of equal spots (one price) the one a fixed
    // label sends further down goes further down; else list order.
    std::stable_sort(members.begin(), members.end(), [](const Member& a, const Member& b) {
        return a.asked < b.asked || (a.asked == b.asked && a.alone < b.alone);
    });

    const std::size_t n = members.size();
    std::vector<bool> gone(n, false);
    std::vector<double> y(n, 0);
    // Of the given members, the least important (the later one of equals).
    const auto leastOf = [&](const std::vector<std::size_t>& ks) {
        std::size_t worst = ks.front();
        for (std::size_t k : ks) {
            const Member& a = members[k];
            const Member& b = members[worst];
            if (a.priority < b.priority || (a.priority == b.priority && a.index > b.index))
                worst = k;
        }
        return worst;
    };
    // Each pass places every column; one that does not fit loses a member
    // and all are placed again.
    for (bool again = true; again;) {
        again = false;
        // Columns: members joined by standing side by side, directly or
        // through others.
        std::vector<std::size_t> column(n);
        std::iota(column.begin(), column.end(), std::size_t(0));
        const auto root = [&](std::size_t k) {
            while (column[k] != k) k = column[k] = column[column[k]];
            return k;
        };
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = i + 1; j < n; ++j)
                if (!gone[i] && !gone[j] && sideBySide(members[i].rect, members[j].rect))
                    column[root(j)] = root(i);
        for (std::size_t c = 0; c < n && !again; ++c) {
            if (gone[c] || root(c) != c) continue;
            std::vector<std::size_t> ks;
            for (std::size_t k = 0; k < n; ++k)
                if (!gone[k] && root(k) == c) ks.push_back(k);
            const std::size_t m = ks.size();
            // With every member a row below the one before it, a centre
            // less the room of the rows above it (z) only grows down the
            // column: each member's stretch as a bound on z, narrowed by
            // its neighbours' (the lower bound carried down, the upper one
            // up), tells whether the column fits and where it does not.
            std::vector<double> above(m, 0), lo(m), hi(m), want(m);
            for (std::size_t t = 0; t < m; ++t) {
                const Member& member = members[ks[t]];
                if (t > 0) {
                    const Member& prev = members[ks[t - 1]];
                    above[t] =
                        above[t - 1] + prev.rect.height() / 2 + gap + member.rect.height() / 2;
                }
                lo[t] = member.stretch.first - above[t];
                hi[t] = member.stretch.second - above[t];
                want[t] = member.asked - above[t];
            }
            std::vector<std::size_t> loFrom(m), hiFrom(m);
            for (std::size_t t = 0; t < m; ++t) {
                loFrom[t] = t > 0 && lo[t - 1] > lo[t] ? loFrom[t - 1] : t;
                if (t > 0) lo[t] = std::max(lo[t], lo[t - 1]);
            }
            for (std::size_t t = m; t-- > 0;) {
                hiFrom[t] = t + 1 < m && hi[t + 1] < hi[t] ? hiFrom[t + 1] : t;
                if (t + 1 < m) hi[t] = std::min(hi[t], hi[t + 1]);
            }
            for (std::size_t t = 0; t < m && !again; ++t) {
                if (lo[t] <= hi[t] + 1e-9) continue;
                // No room for the stretch between the member that sets the
                // lower bound and the one that sets the upper one.
                std::vector<std::size_t> stretch;
                for (std::size_t u = loFrom[t]; u <= hiFrom[t]; ++u) stretch.push_back(ks[u]);
                gone[leastOf(stretch)] = true;
                again = true;
            }
            if (again) break;
            // Each z as near its own as the order lets it: runs that would
            // pass one another move as one, to the mean of their wishes.
            struct Run {
                double sum;
                std::size_t count;
            };
            std::vector<Run> runs;
            for (std::size_t t = 0; t < m; ++t) {
                runs.push_back({want[t], 1});
                while (runs.size() > 1) {
                    const Run& last = runs.back();
                    const Run& before = runs[runs.size() - 2];
                    if (before.sum / double(before.count) <= last.sum / double(last.count)) break;
                    runs[runs.size() - 2] = {before.sum + last.sum, before.count + last.count};
                    runs.pop_back();
                }
            }
            std::size_t t = 0;
            for (const Run& run : runs)
                for (std::size_t r = 0; r < run.count; ++r, ++t)
                    y[ks[t]] =
                        std::max(lo[t], std::min(run.sum / double(run.count), hi[t])) + above[t];
        }
    }
    for (std::size_t k = 0; k < n; ++k) {
        Placed& placed = out[members[k].index];
        if (gone[k]) {
            placed.dropped = true;
            continue;
        }
        const double dy = y[k] - members[k].asked;
        placed.rect = members[k].rect.translated(0, dy);
        placed.moved = std::abs(dy) > 0.5;
    }
    return out;
}

}  // namespace velmora::LabelPlacement
