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
        if (!finiteRect(label.rect)) {
            placed.dropped = true;
            continue;
        }
        QRectF r = label.rect;
        // Out of sight above or below: nothing to keep apart.
        if (r.bottom() < area.top || r.top() > area.bottom) continue;
        if (!label.movable) {
            taken.push_back({r, r.center().y(), false});
            continue;
        }
        if (r.right() > area.keepOutX) {
            const double dx = r.right() - area.keepOutX;
            if (!(r.left() - dx >= label.minLeft)) {
                placed.dropped = true;
                continue;
            }
            r.translate(-dx, 0);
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

}  // namespace velmora::LabelPlacement
