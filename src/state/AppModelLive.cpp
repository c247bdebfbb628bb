// Live bars: trades move the newest one-minute bar, the bar roll opens flat
// bars while the market is quiet, and the display candles follow.

#include "state/AppModel.h"

#include "chart/Perf.h"
#include "feed/RelayClient.h"
#include "sim/MarketJudge.h"
#include "sim/SimEngine.h"
#include "state/BarRoll.h"
#include "state/OverlaySeries.h"

#include <QDateTime>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace velmora {

namespace {

constexpr double kMaxTimeMs = 1099511627776.0 * 1000;  // 2^40 s
// A price this far from the last one is a broken print, not a market move.
constexpr double kAbsurdFactor = 1000;

enum class TradeEffect { Updated, Appended, Older };

// Moves the newest bar by a trade of minute `minute`, or opens the next bar at
// the newest close, so that a gap shows as a move from that close. A trade
// older than the newest bar changes nothing. A late trade (older than the
// market it arrived after) did trade in its minute, but is not the price
// now: it widens its bar and neither closes nor opens one.
TradeEffect applyToBars(std::vector<Candle>& bars, double price, std::int64_t minute,
                        bool late = false) {
    Candle& last = bars.back();
    if (minute == last.time) {
        last.high = std::max(last.high, price);
        last.low = std::min(last.low, price);
        if (!late) last.close = price;
        return TradeEffect::Updated;
    }
    if (minute < last.time) {
        const auto after =
            std::upper_bound(bars.begin(), bars.end(), minute,
                             [](std::int64_t m, const Candle& c) { return m < c.time; });
        if (after == bars.begin()) return TradeEffect::Older;
        Candle& before = *std::prev(after);
        // What the bars after it carried forward, before this print.
        const double carried = before.close;
        if (before.time == minute) {
            before.high = std::max(before.high, price);
            before.low = std::min(before.low, price);
            if (!late) before.close = price;
        }
        // Taken in time (no newer print drawn): the bars opened since only
        // carried the old close forward, and show this price instead. A
        // print decided after its minute rolled would otherwise leave the
        // chart at the price before the move until the next trade.
        if (!late) {
            for (auto b = after; b != bars.end(); ++b) {
                if (b->open != carried || b->high != carried || b->low != carried ||
                    b->close != carried)
                    break;
                b->open = b->high = b->low = b->close = price;
            }
        }
        return TradeEffect::Older;
    }
    if (late) return TradeEffect::Older;
    const double open = last.close;
    bars.push_back(Candle{minute, open, std::max(open, price), std::min(open, price), price, 0});
    if (bars.size() > BarRoll::kMaxCandles)
        bars.erase(bars.begin(), bars.begin() + std::ptrdiff_t(bars.size() - BarRoll::kMaxCandles));
    return TradeEffect::Appended;
}

QString priceText(double v) {
    return QString::number(v, 'g', 10);
}

// "2026-12-15 15:00 UTC (o 1 h 2 l 0.5 c 1.5)"
QString candleText(const Candle& c) {
    return QDateTime::fromSecsSinceEpoch(c.time, Qt::UTC)
               .toString(QStringLiteral("yyyy-MM-dd HH:mm 'UTC'")) +
           QStringLiteral(" (o ") + priceText(c.open) + QStringLiteral(" h ") + priceText(c.high) +
           QStringLiteral(" l ") + priceText(c.low) + QStringLiteral(" c ") + priceText(c.close) +
           QStringLiteral(")");
}

std::int64_t tradeMinute(double tsMs) {
    return std::int64_t(std::floor(tsMs / 60000)) * 60;
}

}  // namespace

std::optional<QString> AppModel::priceFault(double price, std::optional<double> reference) {
    if (!std::isfinite(price)) return QStringLiteral("not a finite number");
    if (price <= 0) return QStringLiteral("not above 0");
    if (reference && std::isfinite(*reference) && *reference > 0) {
        if (price > *reference * kAbsurdFactor || price < *reference / kAbsurdFactor)
            return QString(QStringLiteral("more than ") + QString::number(kAbsurdFactor) +
                           QStringLiteral(" times from ") + priceText(*reference));
    }
    return std::nullopt;
}

std::optional<QString> AppModel::tradeFault(double price, double tsMs,
                                            std::optional<double> reference) const {
    if (const std::optional<QString> fault = priceFault(price, reference))
        return QString(QStringLiteral("the price is ") + *fault);
    if (!std::isfinite(tsMs) || std::fabs(tsMs) > kMaxTimeMs)
        return QStringLiteral("the stamp is no time");
    if (tsMs > feedNowMs() + kFutureSlackMs) return QStringLiteral("stamped after the present");
    return std::nullopt;
}

std::optional<double> AppModel::chartReferencePrice() const {
    if (const std::optional<PrintFilter::Print> r = chartReference()) return r->price;
    return std::nullopt;
}

std::optional<PrintFilter::Print> AppModel::chartReference() const {
    const double now = feedNowMs();
    if (!candles_.empty()) {
        // The close stands for the bar's last trade: at the latest its
        // minute's end.
        const Candle& c = candles_.back();
        return PrintFilter::Print{c.close, std::min(double(c.time) * 1000 + 60'000, now)};
    }
    if (!simRoot_.isEmpty()) {
        if (const std::optional<double> last = sim_->lastPrice(simRoot_))
            return PrintFilter::Print{*last, now};
    }
    return std::nullopt;
}

std::optional<AppModel::TradePrint> AppModel::readTrade(simdjson::dom::object trade,
                                                        std::optional<double> reference,
                                                        const QString& channel,
                                                        const QString& kind) {
    const std::optional<double> price = dbl(trade["price"]);
    if (!price) return std::nullopt;
    // An unreadable stamp counts as none: the trade happened now.
    const std::optional<double> ts = dbl(trade["ts"]);
    if (ts) observeFeedStamp(*ts, kind);
    const double tsMs = ts ? *ts : feedNowMs();
    if (!feedClock_.settled() && std::isfinite(tsMs) && std::fabs(tsMs) <= kMaxTimeMs &&
        tsMs > feedNowMs() + kFutureSlackMs && priceFault(*price, reference) == std::nullopt) {
        // Ahead of this machine's clock before the feed's is known: the
        // machine's clock may be the one that is off.
        if (awaitingClock_.size() >= kMaxAwaiting) takeAwaitingTrades();
        awaitingClock_.push_back({TradePrint{*price, tsMs}, channel, monotonicNow()});
        return std::nullopt;
    }
    if (const std::optional<QString> fault = tradeFault(*price, tsMs, reference)) {
        const QString what = QStringLiteral("trades (") + channel + QStringLiteral(")");
        noteDrop(QStringLiteral("→ dropped trade ") + priceText(*price) + QStringLiteral(" (") +
                     channel + QStringLiteral("): ") + *fault,
                 what, *fault);
        return std::nullopt;
    }
    return TradePrint{*price, tsMs, kind == QLatin1StringView("snapshot")};
}

void AppModel::takeTrade(const TradePrint& trade, const QString& channel) {
    const auto trades = [&](const QString& base) {
        return !base.isEmpty() && channel == QString(base + QStringLiteral(":trades"));
    };
    if (trades(chartChannel_)) {
        takeChartTrade(trade);
    } else if (trades(secondaryChannel_)) {
        takeSecondaryTrade(trade);
    }
}

// ---------------------------------------------------------------- feed time

double AppModel::feedNowMs() const {
    // Not beyond what the stream's own stamps show: while they all run behind
    // the learned clock (a backlog, a clock not yet learned again), a minute
    // opened or a message stamped on the learned clock would stand ahead of
    // every trade that follows.
    return feedClock_.reachedMs(double(nowMs()));
}

double AppModel::futureLimitMs() const {
    if (feedClock_.settled()) return feedNowMs() + kFutureSlackMs;
    return double(nowMs()) + kUnsettledSlackMs;
}

void AppModel::observeFeedStamp(double stampMs, const QString& kind) {
    // A snapshot repeats the newest stamp the relay holds, however old.
    if (kind == QLatin1StringView("snapshot")) return;
    if (!std::isfinite(stampMs) || std::fabs(stampMs) > kMaxTimeMs) return;
    const bool wasSettled = feedClock_.settled();
    feedClock_.observe(stampMs, arrivalWallMs());
    if (!feedClock_.settled()) return;
    const double offset = feedClock_.offsetMs();
    const bool told = std::fabs(offset - toldClockOffsetMs_) >= kToldClockOffsetMs;
    if (told) {
        toldClockOffsetMs_ = offset;
        const QString seconds = QString::number(std::round(std::fabs(offset) / 1000));
        if (std::fabs(offset) < kToldClockOffsetMs) {
            append(QStringLiteral("→ feed clock: the feed's stamps agree with this machine's clock again"));
        } else {
            append(QStringLiteral("→ feed clock: the feed's stamps run ") + seconds +
                   (offset > 0 ? QStringLiteral(" s ahead of") : QStringLiteral(" s behind")) +
                   QStringLiteral(" this machine's clock; stamps are judged on the feed's clock"));
        }
    }
    if (!wasSettled || told) {
        dropDataAheadOfFeed();
        takeAwaitingTrades();
    } else {
        dropBarRolledAheadOfFeed();
    }
}

void AppModel::dropBarRolledAheadOfFeed() {
    if (candles_.empty()) return;
    // The roll opened it on the learned clock before the stamps showed the
    // feed is not there yet (this machine's clock set forward): it goes
    // until the feed reaches it, or every trade of the feed's minute would
    // be older than it. Flat and without volume, it holds nothing the roll
    // will not give again. A bar less than the slack ahead stays: messages
    // that arrive late (a burst the main thread could not keep up with)
    // must not take away the bar the market itself has opened, or let its
    // late trades change the bar before it once that bar is final.
    const double machine = double(nowMs());
    const double reached = feedClock_.reachedMs(machine);
    if (reached >= feedClock_.feedMs(machine)) return;
    const Candle& c = candles_.back();
    const bool rolled = c.volume == 0 && c.open == c.high && c.high == c.low && c.low == c.close;
    if (!rolled || double(c.time) * 1000 <= reached + kFutureSlackMs) return;
    candles_.pop_back();
    barsTrimmed_ = true;
    rebuildDisplay();
    rebuildSRLinesIfBarChanged();
}

void AppModel::takeAwaitingTrades() {
    if (awaitingClock_.empty()) return;
    const std::vector<AwaitingTrade> waiting = std::exchange(awaitingClock_, {});
    for (const AwaitingTrade& a : waiting) {
        if (const std::optional<QString> fault = tradeFault(a.trade.price, a.trade.tsMs, std::nullopt)) {
            noteDrop(QStringLiteral("→ dropped trade ") + priceText(a.trade.price) +
                         QStringLiteral(" (") + a.channel + QStringLiteral("): ") + *fault,
                     QStringLiteral("trades (") + a.channel + QStringLiteral(")"), *fault);
            continue;
        }
        takeTrade(a.trade, a.channel);
    }
}

void AppModel::dropDataAheadOfFeed() {
    if (!feedClock_.settled()) return;
    const double feedNow = feedNowMs();
    const double limitSec = (feedNow + kFutureSlackMs) / 1000;
    const auto trim = [&](std::vector<Candle>& bars, const QString& channel, bool rolled) {
        bool changed = false;
        while (!bars.empty()) {
            const Candle& c = bars.back();
            // The roll opened it on this machine's clock, ahead of the feed:
            // every trade of the feed's minute would be older than it.
            const bool rolledAhead = rolled && c.volume == 0 && c.open == c.high &&
                                     c.high == c.low && c.low == c.close &&
                                     double(c.time) * 1000 > feedNow;
            if (double(c.time) <= limitSec && !rolledAhead) break;
            if (!rolledAhead) {
                append(QStringLiteral("→ dropped candle ") + channel + QStringLiteral(" at ") +
                       candleText(c) + QStringLiteral(": stamped after the present"));
            }
            bars.pop_back();
            changed = true;
        }
        return changed;
    };
    if (trim(candles_, chartChannel_, true)) {
        barsTrimmed_ = true;
        rebuildDisplay();
        rebuildSRLinesIfBarChanged();
    }
    const bool pair = trim(secondaryCandles_, secondaryChannel_, false);
    const bool vix = trim(vixCandles_, vixBaseChannel(), false);
    if (pair || vix) scheduleOverlays();
    if (!oscChannel_.isEmpty() && !oscByMin_.empty() &&
        double(oscByMin_.rbegin()->first) > limitSec) {
        dropFutureOscPoints(oscChannel_);
        scheduleOscRebuild();
    }
}

void AppModel::onSecondTick() {
    rollForwardBarIfNeeded();
    if (!awaitingClock_.empty() &&
        monotonicNow() - awaitingClock_.front().sinceSec > kAwaitClockSec)
        takeAwaitingTrades();
    const double now = feedNowMs();
    if (!secondaryPrintFilter_.held().empty()) {
        reportDropped(secondaryPrintFilter_.expire(now), secondaryPrintFilter_.level(),
                      secondaryChannel_ + QStringLiteral(":trades"));
    }
}

void AppModel::noteDrop(const QString& line, const QString& what, const QString& why,
                        const QString& verb) {
    flushDropNotes();
    const QString key = verb + QLatin1Char('\n') + what + QLatin1Char('\n') + why;
    const auto it = dropNotes_.find(key);
    if (it != dropNotes_.end()) {
        ++it->second.more;
        return;
    }
    dropNotes_.emplace(key, DropNote{monotonicNow(), 0, what, why, verb});
    append(line);
}

void AppModel::flushDropNotes() {
    const double now = monotonicNow();
    for (auto it = dropNotes_.begin(); it != dropNotes_.end();) {
        const DropNote& n = it->second;
        const double span = now - n.sinceSec;
        // A clock that went back ends the window too.
        if (span < kDropNoteWindowSec && span >= 0) {
            ++it;
            continue;
        }
        if (n.more > 0) {
            append(QStringLiteral("→ ") + n.verb + QLatin1Char(' ') + QString::number(n.more) +
                   QStringLiteral(" more ") + n.what + QStringLiteral(" in the last ") +
                   QString::number(std::floor(span)) + QStringLiteral(" s: ") + n.why);
        }
        it = dropNotes_.erase(it);
    }
}

void AppModel::dropUnusableCandles(std::vector<Candle>& candles,
                                   const std::vector<Candle>& existing,
                                   const std::vector<double>& witnesses, const QString& channel,
                                   const std::vector<Candle>& nonFinite) {
    for (const Candle& c : nonFinite) {
        const QString why = QString::fromStdString(
            PrintFilter::shapeFault(c).value_or("a price is not a finite number above 0"));
        noteDrop(QStringLiteral("→ dropped candle ") + channel + QStringLiteral(" at ") +
                     candleText(c) + QStringLiteral(": ") + why,
                 QStringLiteral("candles (") + channel + QStringLiteral(")"), why);
    }
    const double limitSec = futureLimitMs() / 1000;
    std::vector<PrintFilter::DroppedCandle> dropped;
    // A bar from the future would stand as the newest one for good: every
    // later bar is older than it.
    std::erase_if(candles, [&](const Candle& c) {
        if (double(c.time) <= limitSec) return false;
        dropped.push_back({c, "stamped after the present"});
        return true;
    });
    for (PrintFilter::DroppedCandle& d : PrintFilter::screenCandles(candles, existing, witnesses))
        dropped.push_back(std::move(d));
    // A broken snapshot could name thousands; the first few say what it is.
    constexpr std::size_t kNamed = 3;
    for (std::size_t i = 0; i < std::min(dropped.size(), kNamed); ++i) {
        const Candle& c = dropped[i].candle;
        append(QStringLiteral("→ dropped candle ") + channel + QStringLiteral(" at ") +
               candleText(c) + QStringLiteral(": ") + QString::fromStdString(dropped[i].why));
    }
    if (dropped.size() > kNamed) {
        append(QStringLiteral("→ dropped ") + QString::number(dropped.size() - kNamed) +
               QStringLiteral(" more candles of ") + channel);
    }
}

std::optional<double> AppModel::heldPrice() const {
    const MarketJudge* judge = chartJudge();
    if (judge == nullptr || judge->pending().empty()) return std::nullopt;
    return judge->pending().back().price;
}

void AppModel::noteHeldPrice() {
    const std::optional<double> now = heldPrice();
    if (now == heldShown_) return;
    heldShown_ = now;
    Q_EMIT heldPriceChanged();
}

// ---------------------------------------------------------------- the market judge

const MarketJudge* AppModel::chartJudge() const {
    if (!judgeId_) return nullptr;
    return &sim_->judge(*judgeId_);
}

bool AppModel::feedsChartJudge() const {
    return judgeId_ && sim_->feedsJudge(this, *judgeId_);
}

QString AppModel::judgeContract() const {
    if (chartChannel_.startsWith(QLatin1StringView("futures:"))) return chartChannel_.mid(8);
    if (!simRoot_.isEmpty()) return simRoot_;
    return chartChannel_;
}

void AppModel::joinChartJudge() {
    if (chartChannel_.isEmpty() || shutDown_) return;
    const bool stock = chartChannel_.startsWith(QLatin1StringView("stocks:"));
    const MarketJudge::Kind kind = stock                ? MarketJudge::Kind::stock
                                   : simRoot_.isEmpty() ? MarketJudge::Kind::unquoted
                                                        : MarketJudge::Kind::quotedFuture;
    double tick = stock ? 0.01 : 0;
    if (!simRoot_.isEmpty()) {
        if (const std::optional<SimEngine::Spec> spec = SimEngine::spec(simRoot_)) tick = spec->tick;
    }
    judgeId_ = sim_->joinJudge(this, judgeContract(), kind, tick);
    levelTold_ = false;
    newestDrawnAtMs_ = -std::numeric_limits<double>::infinity();
    noteHeldPrice();
    if (judgeTimer_ == nullptr) {
        judgeTimer_ = new QTimer(this);
        judgeTimer_->setInterval(250);
        connect(judgeTimer_, &QTimer::timeout, this, [this] {
            if (!judgeId_ || shutDown_) return;
            // Messages that reached the connection but wait for this thread
            // may be the evidence a waiting print is decided by: they advance
            // the judge themselves once read.
            if (relay_ && relay_->framesWaiting()) return;
            sim_->judgeAdvance(this, *judgeId_, arrivalMs());
        });
        judgeTimer_->start();
    }
}

double AppModel::arrivalWallMs() const {
    // A main thread that runs seconds behind the socket (a long frame, a
    // loaded machine) must not read as a feed that runs behind: the stamps
    // would then be judged on a clock seconds off, and the trader told so.
    const double now = double(nowMs());
    const std::int64_t arrived = relay_ ? relay_->deliveringArrivalNs() : 0;
    if (arrived <= 0) return now;
    return now - std::max(0.0, double(RelayClient::steadyNowNs() - arrived) / 1e6);
}

double AppModel::arrivalMs() const {
    // The frame's arrival at the connection thread, not when the main
    // thread got to it: a backlog must not look like the market's pace.
    if (env_.arrivalMs) return env_.arrivalMs();
    std::int64_t ns = relay_->deliveringArrivalNs();
    if (ns <= 0) ns = RelayClient::steadyNowNs();
    return double(ns) / 1e6;
}

std::vector<double> AppModel::chartWitnesses() const {
    std::vector<double> out;
    const MarketJudge* judge = chartJudge();
    if (judge == nullptr) return out;
    if (const std::optional<double> last = judge->last()) out.push_back(*last);
    if (const std::optional<MarketJudge::Book> q = judge->quote()) out.push_back((q->bid + q->ask) / 2);
    return out;
}

void AppModel::takeChartTrade(const TradePrint& trade) {
    if (!judgeId_) return;
    sim_->judgeTrade(this, *judgeId_, JudgeTrade{trade.price, trade.tsMs, trade.snapshot},
                     arrivalMs());
}

void AppModel::takeChartQuote(double bid, double ask, double stampMs, bool snapshot) {
    if (!judgeId_) return;
    sim_->judgeQuote(this, *judgeId_, JudgeQuote{bid, ask, stampMs, snapshot}, arrivalMs());
}

void AppModel::onJudged(SimEngine::JudgeId id, const std::vector<SimEngine::Judged>& list) {
    if (!judgeId_ || id != *judgeId_ || shutDown_) return;
    const QString trades = chartChannel_ + QStringLiteral(":trades");
    const MarketJudge& judge = sim_->judge(id);
    const auto market = [&]() -> QString {
        std::optional<double> at;
        if (const std::optional<MarketJudge::Book> q = judge.quote()) {
            at = (q->bid + q->ask) / 2;
        } else {
            at = judge.last();
        }
        return at ? QStringLiteral(" (the market stood at ") + priceText(*at) + QLatin1Char(')')
                  : QString();
    };
    bool drew = false;
    std::optional<double> confirmed;
    JudgeReason confirmedBy = JudgeReason::quoteCame;
    std::size_t confirmedCount = 0;
    for (const SimEngine::Judged& j : list) {
        const JudgeDecision& d = j.decision;
        if (j.waits) {
            if (const std::optional<MarketJudge::Book> q = judge.quote()) {
                append(QStringLiteral("→ held trade ") + priceText(d.price) + QStringLiteral(" (") +
                       trades + QStringLiteral("): outside the quote ") + priceText(q->bid) +
                       QStringLiteral(" / ") + priceText(q->ask) +
                       QStringLiteral(", waiting for the quotes to confirm it"));
            } else {
                const std::optional<double> last = judge.last();
                append(QStringLiteral("→ held trade ") + priceText(d.price) + QStringLiteral(" (") +
                       trades + QStringLiteral("): a larger step") +
                       (last ? QStringLiteral(" from ") + priceText(*last) : QString()) +
                       QStringLiteral(" than the market makes between prints, waiting for a "
                                      "quote or for the move to go on"));
            }
            continue;
        }
        if (d.of == JudgeDecision::Of::quote) {
            if (d.kind != JudgeDecision::Kind::dropped) continue;
            const QString channel = chartChannel_ + QStringLiteral(":quote");
            const QString why = QString::fromUtf8(text(d.why));
            noteDrop(QStringLiteral("→ dropped quote ") + priceText(j.bid) + QStringLiteral(" / ") +
                         priceText(j.ask) + QStringLiteral(" (") + channel + QStringLiteral("): ") +
                         why,
                     QStringLiteral("quotes (") + channel + QStringLiteral(")"), why);
            continue;
        }
        if (d.kind == JudgeDecision::Kind::dropped) {
            append(QStringLiteral("→ dropped trade ") + priceText(d.price) + QStringLiteral(" (") +
                   trades + QStringLiteral("): ") + QString::fromUtf8(text(d.why)) + market());
            continue;
        }
        // Taken, or the relay's history: drawn. Only what was taken moves
        // the simulator (the judge is its market).
        const bool waited = d.why == JudgeReason::quoteCame || d.why == JudgeReason::persisted;
        if (d.kind == JudgeDecision::Kind::taken && waited) {
            confirmed = d.price;
            confirmedBy = d.why;
            ++confirmedCount;
        }
        // A late print, or one taken after waiting that is older than
        // prints drawn meanwhile, traded in its minute but is not the price
        // now: it widens its bar, the newer print stays the close.
        applyTrade(d.price, j.stampMs, d.late || (waited && d.atMs < newestDrawnAtMs_));
        if (d.kind == JudgeDecision::Kind::taken && !d.late)
            newestDrawnAtMs_ = std::max(newestDrawnAtMs_, d.atMs);
        drew = true;
    }
    // Waiting prints of one move are taken a few at a time: the move is told
    // once, when its first prints are taken, not once per print.
    if (confirmed && !levelTold_) {
        append(QStringLiteral("→ new price level ") + priceText(*confirmed) + QStringLiteral(" (") +
               trades + QStringLiteral(") confirmed by ") +
               (confirmedBy == JudgeReason::quoteCame
                    ? QStringLiteral("the quote")
                    : QString::number(confirmedCount) +
                          (confirmedCount == 1 ? QStringLiteral(" trade: it") : QStringLiteral(" trades: they")) +
                          (judge.quote() ? QStringLiteral(" stayed away from the quote")
                                         : QStringLiteral(" went on at it"))));
        levelTold_ = true;
    }
    if (judge.pending().empty()) levelTold_ = false;
    if (drew) {
        if (const std::int64_t arrived = relay_->deliveringArrivalNs(); arrived > 0) {
            if (!pendingTradeArrivalNs_ || arrived < *pendingTradeArrivalNs_)
                pendingTradeArrivalNs_ = arrived;
        }
    }
    noteHeldPrice();
}

void AppModel::takeSecondaryTrade(const TradePrint& trade) {
    std::optional<PrintFilter::Print> fallback;
    if (!secondaryCandles_.empty()) {
        const Candle& c = secondaryCandles_.back();
        fallback =
            PrintFilter::Print{c.close, std::min(double(c.time) * 1000 + 60'000, trade.tsMs)};
    }
    const PrintFilter::Verdict verdict =
        secondaryPrintFilter_.offerTrade({trade.price, trade.tsMs}, fallback);
    reportPrints(verdict, trade, secondaryChannel_ + QStringLiteral(":trades"));
    for (const PrintFilter::Print& p : verdict.apply) applySecondaryTrade(p.price, p.tsMs);
}

void AppModel::reportDropped(const std::vector<PrintFilter::Print>& dropped,
                             std::optional<double> reference, const QString& channel) {
    const QString from = reference ? QStringLiteral(" (the market stood at ") +
                                         priceText(*reference) + QLatin1Char(')')
                                   : QString();
    for (const PrintFilter::Print& p : dropped) {
        append(QStringLiteral("→ dropped trade ") + priceText(p.price) + QStringLiteral(" (") +
               channel + QStringLiteral("): not confirmed by the quotes or the prints after it") +
               from);
    }
}

void AppModel::confirmByBar(const std::vector<Candle>& fresh, PrintFilter& filter) {
    if (filter.held().empty()) return;
    const Candle* newest = nullptr;
    for (const Candle& c : fresh)
        if (!PrintFilter::shapeFault(c) && (newest == nullptr || c.time > newest->time)) newest = &c;
    if (newest == nullptr) return;
    const PrintFilter::Verdict verdict = filter.offerBar(*newest);
    if (verdict.apply.empty()) return;
    append(QStringLiteral("→ new price level ") + priceText(verdict.apply.back().price) +
           QStringLiteral(" (") + secondaryChannel_ + QStringLiteral(":trades) confirmed by the bar ") +
           candleText(*newest));
    for (const PrintFilter::Print& p : verdict.apply) applySecondaryTrade(p.price, p.tsMs);
}

void AppModel::reportPrints(const PrintFilter::Verdict& verdict, const TradePrint& trade,
                            const QString& channel) {
    reportDropped(verdict.dropped, verdict.reference, channel);
    if (verdict.held && verdict.quote) {
        append(QStringLiteral("→ held trade ") + priceText(trade.price) + QStringLiteral(" (") +
               channel + QStringLiteral("): outside the quote ") + priceText(verdict.quote->bid) +
               QStringLiteral(" / ") + priceText(verdict.quote->ask) +
               QStringLiteral(", waiting for the quotes to confirm it"));
    } else if (verdict.held) {
        const QString from = verdict.reference
                                 ? QStringLiteral(" from ") + priceText(*verdict.reference)
                                 : QString();
        append(QStringLiteral("→ held trade ") + priceText(trade.price) + QStringLiteral(" (") +
               channel + QStringLiteral("): a larger step") + from +
               QStringLiteral(" than the market makes between prints, waiting for a quote or "
                              "for the move to go on"));
    }
    if (verdict.gap && verdict.quoteLeft && verdict.quote) {
        append(
            QStringLiteral("→ new price level ") + priceText(trade.price) + QStringLiteral(" (") +
            channel + QStringLiteral(") confirmed by ") + QString::number(verdict.apply.size()) +
            QStringLiteral(" trades: they have left the quote ") + priceText(verdict.quote->bid) +
            QStringLiteral(" / ") + priceText(verdict.quote->ask));
    } else if (verdict.gap) {
        append(QStringLiteral("→ new price level ") + priceText(trade.price) +
               QStringLiteral(" (") + channel + QStringLiteral(") confirmed by ") +
               (verdict.byQuote ? QStringLiteral("the quote")
                                : QString::number(verdict.apply.size()) +
                                      QStringLiteral(" trades")));
    }
}

void AppModel::applyTrade(double price, double tsMs, bool late) {
    // The market's pace, beside every benchmark figure.
    Perf::shared().bump(QStringLiteral("trade"));
    if (candles_.empty()) return;
    const std::size_t before = candles_.size();
    if (applyToBars(candles_, price, tradeMinute(tsMs), late) == TradeEffect::Appended) {
        // At the cap the oldest bar went: every index moved.
        if (candles_.size() == before) barsTrimmed_ = true;
        rebuildSRLinesIfBarChanged();
    }
    // Even an older trade asks: the rebuild is coalesced and costs nothing more.
    scheduleDisplayRebuild();
    if (gex3DActive_) rebuild3D(false);
}

void AppModel::applySecondaryTrade(double price, double tsMs) {
    if (secondaryCandles_.empty()) return;
    if (applyToBars(secondaryCandles_, price, tradeMinute(tsMs)) == TradeEffect::Older) return;
    scheduleOverlays();
}

void AppModel::rollForwardBarIfNeeded() {
    if (!connected_ || candles_.empty()) return;
    const bool isStock = chartChannel_.startsWith(QStringLiteral("stocks:"));
    // The feed's minute, not this machine's: a bar opened ahead of the feed
    // would leave every trade of its minute older than the newest bar.
    const std::int64_t nowSec = std::int64_t(std::floor(feedNowMs() / 1000));
    if (!BarRoll::rollForward(candles_, nowSec, isStock)) return;
    rebuildSRLinesIfBarChanged();
    rebuildDisplay();
}

void AppModel::scheduleDisplayRebuild() {
    if (displayRebuildScheduled_ || shutDown_) return;
    displayRebuildScheduled_ = true;
    if (displayRebuildTimer_ == nullptr) {
        displayRebuildTimer_ = new QTimer(this);
        displayRebuildTimer_->setSingleShot(true);
        connect(displayRebuildTimer_, &QTimer::timeout, this, &AppModel::flushDisplayRebuild);
    }
    // With a chart attached, the rebuild runs at the start of its next frame
    // (the chart calls flushDisplayRebuild there), so however many trades
    // arrive it runs once per frame and the frame already coming shows them.
    // The timer only covers a frame that never comes (a hidden chart).
    // Without a chart, the next turn of the event loop.
    const bool frameDriven = rendererBridge() != nullptr;
    displayRebuildTimer_->start(frameDriven ? kDisplayFrameWaitMs : 0);
    if (frameDriven) Q_EMIT displayFrameWanted();
}

void AppModel::flushDisplayRebuild() {
    if (!displayRebuildScheduled_) return;
    displayRebuildScheduled_ = false;
    if (displayRebuildTimer_ != nullptr) displayRebuildTimer_->stop();
    // Only trades schedule this rebuild: they change the newest bars alone.
    if (!shutDown_) rebuildDisplay(true);
}

void AppModel::rebuildDisplay(bool fromTrades) {
    if (!fromTrades || barsTrimmed_) ++displayLayoutVersion_;
    barsTrimmed_ = false;
    OverlaySeries::aggregate(candles_, timeframe_, displayCandles_);
    if (!candles_.empty()) {
        const double close = candles_.back().close;
        if (std::isfinite(lastSeenClose_)) priceRising_ = lastSeenClose_ <= close;
        lastSeenClose_ = close;
        if (!simRoot_.isEmpty()) sim_->seedLast(simRoot_, close);
    }
    Q_EMIT candlesChanged();
    scheduleOverlays();
}

}  // namespace velmora
