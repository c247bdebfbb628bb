// Read-only figures over the account: open and daily profit and loss, and the
// performance statistics of a list of round trips.

#include "sim/SimEngine.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace velmora {

double SimEngine::unrealized(const QString& sym) const {
    const auto pos = positions_.constFind(sym);
    if (pos == positions_.cend() || pos->qty == 0) return 0;
    // At the live market: where the position would close against the quote
    // the trades agree with, or at the trades where they left it. Without a
    // live market (the views then say so), the last price stored.
    const auto s = spec(sym);
    if (!s) return 0;
    const double sign = pos->qty > 0 ? 1.0 : -1.0;
    const auto value = [&](std::optional<double> price) -> std::optional<double> {
        if (!price) return std::nullopt;
        const double v =
            (s->tickValue / s->tick) * ((*price - pos->avg) * sign * std::abs(pos->qty));
        // A quote no account could be booked at (the fill at it was refused)
        // values nothing: every sum it enters must stay a figure.
        if (!std::isfinite(v)) return std::nullopt;
        return v;
    };
    if (const std::optional<double> v = value(markPrice(sym, pos->qty))) return *v;
    return value(lastPrice(sym)).value_or(0);
}

double SimEngine::totalUnrealized() const {
    double sum = 0;
    for (auto it = positions_.cbegin(); it != positions_.cend(); ++it) sum += unrealized(it.key());
    return sum;
}

std::optional<double> SimEngine::lastMarketClose() const {
    const double wall = std::floor(env_.wallClock());
    if (!std::isfinite(wall)) return std::nullopt;
    const auto open = [&](std::int64_t t) { return env_.futuresMarketOpen(t); };
    const auto now = std::int64_t(wall);
    if (open(now)) return std::nullopt;
    // No session opens and closes again within a minute.
    if (closeMemo_.valid && now >= closeMemo_.at && now - closeMemo_.at < 60) return closeMemo_.close;
    // Sessions end on a quarter hour: a walk back in quarters finds the last
    // open one, and halving the quarter after it finds the second it ended.
    constexpr std::int64_t kStep = 15 * 60;
    constexpr std::int64_t kFarthest = 10 * 24 * 3600;  // past any holiday weekend
    for (std::int64_t closed = now; now - closed < kFarthest; closed -= kStep) {
        std::int64_t lastOpen = closed - kStep;
        if (!open(lastOpen)) continue;
        while (closed - lastOpen > 1) {
            const std::int64_t mid = lastOpen + (closed - lastOpen) / 2;
            (open(mid) ? lastOpen : closed) = mid;
        }
        closeMemo_ = {now, double(lastOpen), true};
        return double(lastOpen);
    }
    return std::nullopt;
}

double SimEngine::dayPnL() const {
    // While the market is closed the day is the one it closed on: its
    // figure stands, whatever the calendar has turned to since (a Saturday
    // keeps Friday's trades).
    const double epoch = lastMarketClose().value_or(now() + kEpochTo2001);
    // Today's bounds once, then plain comparisons: a local-time conversion
    // per trade costs a time-zone lookup each, and this runs every second.
    const QDate today = QDateTime::fromMSecsSinceEpoch(std::llround(epoch * 1000.0)).date();
    const qint64 startMs = today.startOfDay().toMSecsSinceEpoch();
    const qint64 endMs = today.addDays(1).startOfDay().toMSecsSinceEpoch();
    double sum = 0;
    for (const Trade& t : trades_) {
        const qint64 ms = std::llround((t.closedAt + kEpochTo2001) * 1000.0);
        if (ms >= startMs && ms < endMs) sum += t.pnl - t.fees;
    }
    return sum + totalUnrealized();
}

SimEngine::Stats SimEngine::stats(const QList<Trade>& trades) {
    Stats out;
    if (trades.isEmpty()) return out;

    QList<Trade> sorted = trades;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Trade& a, const Trade& b) { return a.closedAt < b.closedAt; });

    int wins = 0;
    double grossWin = 0, grossLoss = 0, best = 0, worst = 0, cumulative = 0, peak = 0;
    double maxDrawdown = 0, duration = 0, netSum = 0, feeSum = 0;
    out.curve.reserve(sorted.size());
    for (const Trade& t : sorted) {
        const double net = t.pnl - t.fees;
        if (net > 0) {
            ++wins;
            grossWin += net;
        } else {
            grossLoss += -net;  // break-even counts with the losers
        }
        best = std::max(best, net);
        worst = std::min(worst, net);
        duration += t.closedAt - t.openedAt;
        if (t.exitTag == kStopLossTag) {
            ++out.slExits;
        } else if (t.exitTag == kTakeProfitTag) {
            ++out.tpExits;
        } else {
            ++out.manualExits;
        }
        cumulative += net;
        peak = std::max(peak, cumulative);
        maxDrawdown = std::max(maxDrawdown, peak - cumulative);
        out.curve.append(cumulative);
        netSum += net;
        feeSum += t.fees;
    }

    const int n = int(sorted.size());
    const int losses = n - wins;
    out.count = n;
    out.wins = wins;
    out.winRate = double(wins) / n * 100.0;
    out.net = netSum;
    out.fees = feeSum;
    if (grossLoss > 0) {
        out.profitFactor = grossWin / grossLoss;
    } else if (grossWin > 0) {
        out.profitFactor = std::numeric_limits<double>::infinity();
    }
    out.avgWin = wins >= 1 ? grossWin / wins : 0;
    out.avgLoss = losses >= 1 ? -(grossLoss / losses) : 0;
    out.payoff = (losses >= 1 && out.avgLoss != 0) ? out.avgWin / std::abs(out.avgLoss) : 0;
    out.expectancy = netSum / n;
    out.maxDrawdown = maxDrawdown;
    out.best = best;
    out.worst = worst;
    out.avgDurationSec = duration / n;
    return out;
}

}  // namespace velmora
