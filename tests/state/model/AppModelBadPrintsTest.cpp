// Bad prints through the stand-in relay: a trade at ten times and at a tenth
// of the price and a bar with a high of 1e9 reach neither the bars nor the
// paper account, and are logged; a real gap, made by the stand-in market
// itself, is followed by the chart and the account.

#include "sim/MarketJudge.h"
#include "state/model/MarketPaneSupport.h"
#include "state/model/ModelFeed.h"

#include <QTest>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>

namespace velmora::test {
namespace {
namespace VELMORA_UNITY_ID {

class BadPrints : public MarketPaneTest {
protected:
    void SetUp() override {
        MarketPaneTest::SetUp();
        // The account on the market's clock, whatever the real time.
        SimEngine::Environment env;
        env.folder = dir_.filePath(QStringLiteral("sim-bad-prints"));
        env.wallClock = [this] { return double(clockMs_) / 1000; };
        env.futuresMarketOpen = [](std::int64_t) { return true; };
        sim_ = std::make_unique<SimEngine>(env);
    }

    void trade(const AppModel& model, double price) {
        publish(model.chartChannel() + QStringLiteral(":trades"),
                "{\"price\":" + QByteArray::number(price, 'g', 17) +
                    ",\"ts\":" + QByteArray::number(clockMs_) + '}');
    }

    // Every bar on show lies within [low, high]: what the price axis spans.
    static bool shownWithin(const AppModel& model, double low, double high) {
        return std::all_of(model.displayCandles().begin(), model.displayCandles().end(),
                           [&](const Candle& c) { return c.low >= low && c.high <= high; }) &&
               std::all_of(model.candles().begin(), model.candles().end(),
                           [&](const Candle& c) { return c.low >= low && c.high <= high; });
    }

    static bool loggedStart(const AppModel& model, const QString& prefix) {
        return loggedWithPrefix(model, prefix) > 0;
    }

    // Long one contract with a bracket of 40 ticks below and 80 above.
    void goLong(const AppModel& model) {
        const QString root = model.simRoot();
        // The relay's snapshot quote is no book, and a trade alone leaves the
        // market half a sweep (40 ticks) either side of it, as far as the
        // stop: the market goes on until a live quote stands.
        const auto quoted = [&] {
            return sim_->bookLive(root) && model.chartJudge() != nullptr &&
                   model.chartJudge()->quote().has_value();
        };
        for (int i = 0; i < 100 && !quoted(); ++i) {
            advance(200);
            ASSERT_TRUE(drained(model));
        }
        ASSERT_TRUE(quoted());
        ASSERT_TRUE(sim_->submit(root, SimEngine::Side::buy, SimEngine::OrderType::market, 1,
                                 std::nullopt, std::nullopt, SimEngine::BracketSpec{40, 80}));
        ASSERT_EQ(sim_->positions().value(root).qty, 1);
        ASSERT_EQ(sim_->orders().size(), 2);
    }
};

TEST_F(BadPrints, TenfoldAndTenthTradesAndAHugeBarAreHeldOffChartAndAccount) {
    AppModel& model = openNq();
    ASSERT_TRUE(drained(model));
    const QString root = model.simRoot();
    ASSERT_EQ(root, QStringLiteral("NQ"));
    goLong(model);
    if (HasFatalFailure()) return;
    const double c = model.candles().back().close;
    // Comfortably wider than a few minutes of the stand-in's market.
    const double low = c / 1.2;
    const double high = c * 1.2;
    ASSERT_TRUE(shownWithin(model, low, high));

    struct Bad {
        const char* name;
        double factor;
    };
    for (const Bad& bad : {Bad{"ten times", 10}, Bad{"a tenth", 0.1}}) {
        SCOPED_TRACE(bad.name);
        const double price = c * bad.factor;
        trade(model, price);
        ASSERT_TRUE(drained(model));
        ASSERT_TRUE(waitFor([&] { return model.displayCandles() == model.candles(); }));
        EXPECT_TRUE(shownWithin(model, low, high));
        EXPECT_NE(sim_->lastPrice(root), price);
        EXPECT_EQ(sim_->positions().value(root).qty, 1);  // the stop was not hit
        EXPECT_EQ(sim_->orders().size(), 2);
        EXPECT_TRUE(sim_->trades().isEmpty());
        EXPECT_TRUE(loggedStart(model, QStringLiteral("→ held trade ") +
                                           QString::number(price, 'g', 10)));

        // The market trades on at its level: the held print is given up.
        const QString dropped = QStringLiteral("→ dropped trade ") + QString::number(price, 'g', 10);
        for (int i = 0; i < 30 && !loggedStart(model, dropped); ++i) {
            advance(1000);
            ASSERT_TRUE(drained(model));
        }
        EXPECT_TRUE(loggedStart(model, dropped));
        EXPECT_TRUE(shownWithin(model, low, high));
        EXPECT_EQ(sim_->positions().value(root).qty, 1);
    }

    // A bar of the current minute with a high of 1e9, then one at ten times.
    const std::int64_t minute = clockMs_ / 60000 * 60;
    const auto ohlc = [](double o, double h, double l, double cl) {
        return QByteArray("{\"o\":" + QByteArray::number(o, 'g', 17) + ",\"h\":" +
                          QByteArray::number(h, 'g', 17) + ",\"l\":" +
                          QByteArray::number(l, 'g', 17) + ",\"c\":" +
                          QByteArray::number(cl, 'g', 17) + ",\"v\":1}");
    };
    const std::vector<QByteArray> bars{ohlc(c, 1e9, c - 1, c), ohlc(c * 10, c * 10 + 1, c * 10 - 1, c * 10)};
    for (const QByteArray& candle : bars) {
        const int before = loggedWithPrefix(model, QStringLiteral("→ dropped candle "));
        publish(model.chartChannel() + QStringLiteral(":1m"),
                "{\"minuteTs\":" + QByteArray::number(minute) + ",\"candle\":" + candle + '}');
        ASSERT_TRUE(drained(model));
        EXPECT_EQ(loggedWithPrefix(model, QStringLiteral("→ dropped candle ")), before + 1)
            << candle.constData();
        EXPECT_TRUE(shownWithin(model, low, high)) << candle.constData();
    }
    EXPECT_EQ(sim_->positions().value(root).qty, 1);

    // Sound prints still move the chart.
    advance(5000);
    ASSERT_TRUE(drained(model));
    ASSERT_TRUE(sim_->lastPrice(root));
    EXPECT_NEAR(*sim_->lastPrice(root), model.candles().back().close, c * 0.005);
}

// A value that reads as a number but no finite one ("nan", "inf" or "1e999"
// as text, the relay's numbers may come as text) is dropped with one line in
// the pane log, for a trade, a quote and a bar alike. A source that sends
// nothing else does not flood the log: the same drop again within the minute
// is counted, and the count is told in one line when the minute ends.
TEST_F(BadPrints, NonFiniteValuesAreDroppedWithOneLineAndRepeatsCounted) {
    // Shared with the model, which reads it until the fixture ends.
    const auto monotonic = std::make_shared<double>(1000);
    AppModel& model = openNq([monotonic] { return *monotonic; });
    ASSERT_TRUE(drained(model));
    const QString root = model.simRoot();
    const QString chart = model.chartChannel();
    const double c = model.candles().back().close;
    const QByteArray close = QByteArray::number(c, 'g', 17);
    const QByteArray now = QByteArray::number(clockMs_);
    const std::int64_t minute = clockMs_ / 60000 * 60;
    const QString at = QDateTime::fromSecsSinceEpoch(minute, Qt::UTC)
                           .toString(QStringLiteral("yyyy-MM-dd HH:mm 'UTC'"));
    const QString cText = QString::number(c, 'g', 10);
    struct Case {
        const char* what;
        QString channel;
        QByteArray payload;
        QString line;
    };
    const Case cases[] = {
        {"a trade at NaN", chart + QStringLiteral(":trades"),
         "{\"price\":\"NaN\",\"ts\":" + now + '}',
         QStringLiteral("→ dropped trade nan (") + chart +
             QStringLiteral(":trades): the price is not a finite number")},
        {"a quote with an infinite ask", chart + QStringLiteral(":quote"),
         "{\"bid\":" + close + ",\"ask\":\"-inf\"}",
         QStringLiteral("→ dropped quote ") + cText + QStringLiteral(" / -inf (") + chart +
             QStringLiteral(":quote): the ask is not a finite number")},
        {"a bar with a NaN high", chart + QStringLiteral(":1m"),
         "{\"minuteTs\":" + QByteArray::number(minute) + ",\"candle\":{\"o\":" + close +
             ",\"h\":\"nan\",\"l\":" + close + ",\"c\":" + close + ",\"v\":1}}",
         QStringLiteral("→ dropped candle ") + chart + QStringLiteral(":1m at ") + at +
             QStringLiteral(" (o ") + cText + QStringLiteral(" h nan l ") + cText +
             QStringLiteral(" c ") + cText + QStringLiteral("): a price is not a finite number above 0")},
        {"a pair trade beyond any double", model.secondaryChannel() + QStringLiteral(":trades"),
         "{\"price\":\"1e999\"}",
         QStringLiteral("→ dropped trade inf (") + model.secondaryChannel() +
             QStringLiteral(":trades): the price is not a finite number")},
    };
    const auto count = [&](const QString& line) {
        return std::count_if(model.logLines().begin(), model.logLines().end(),
                             [&](const AppModel::LogLine& l) { return l.text == line; });
    };
    constexpr int kRepeats = 25;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const std::vector<Candle> bars = model.candles();
        const std::optional<double> last = sim_->lastPrice(root);
        const std::optional<SimEngine::Book> book = sim_->book(root);
        for (int i = 0; i < kRepeats; ++i) publish(k.channel, k.payload);
        ASSERT_TRUE(drained(model));
        EXPECT_EQ(count(k.line), 1) << qPrintable(k.line);
        EXPECT_EQ(model.candles(), bars);
        EXPECT_EQ(sim_->lastPrice(root), last);
        EXPECT_EQ(sim_->book(root).has_value(), book.has_value());
        if (book && sim_->book(root)) {
            EXPECT_EQ(sim_->book(root)->ask, book->ask);
        }
    }

    // The minute ends: each repeated drop is told as one count, without
    // waiting for another bad message.
    *monotonic += 61;
    const auto counted = [&](const QString& what, const QString& why) -> QString {
        return QStringLiteral("→ dropped ") + QString::number(kRepeats - 1) + QStringLiteral(" more ") +
               what + QStringLiteral(" in the last 61 s: ") + why;
    };
    const QString notFinite = QStringLiteral("the price is not a finite number");
    const QStringList counts{
        counted(QStringLiteral("trades (") + chart + QStringLiteral(":trades)"), notFinite),
        counted(QStringLiteral("quotes (") + chart + QStringLiteral(":quote)"),
                QStringLiteral("the ask is not a finite number")),
        counted(QStringLiteral("candles (") + chart + QStringLiteral(":1m)"),
                QStringLiteral("a price is not a finite number above 0")),
        counted(QStringLiteral("trades (") + model.secondaryChannel() + QStringLiteral(":trades)"),
                notFinite),
    };
    ASSERT_TRUE(waitFor([&] { return count(counts.front()) == 1; })) << qPrintable(counts.front());
    for (const QString& line : counts) EXPECT_EQ(count(line), 1) << qPrintable(line);
    // Told once: a later beat of the clock adds nothing, and the next bad
    // message is told in full again.
    const std::size_t lines = model.logLines().size();
    QTest::qWait(1200);
    EXPECT_EQ(model.logLines().size(), lines);
    publish(cases[0].channel, cases[0].payload);
    ASSERT_TRUE(drained(model));
    EXPECT_EQ(count(cases[0].line), 2);
}

struct Gap {
    const char* name;
    double factor;
    bool held;  // waited for its confirmation: a new price level is told
    QString exitTag;
};

class RealGap : public BadPrints, public ::testing::WithParamInterface<Gap> {};

TEST_P(RealGap, IsFollowedByChartAndAccount) {
    const Gap& gap = GetParam();
    AppModel& model = openNq();
    ASSERT_TRUE(drained(model));
    const QString root = model.simRoot();
    goLong(model);
    if (HasFatalFailure()) return;
    const double target = model.candles().back().close * gap.factor;

    // The stand-in market itself jumps: its trades, quotes and bars follow.
    ASSERT_TRUE(market_->shiftPrice(QStringLiteral("NQ"), gap.factor));
    const auto atNewLevel = [&](double price) { return std::fabs(price / target - 1) < 0.02; };
    for (int i = 0; i < 60 && !(atNewLevel(model.candles().back().close) &&
                                atNewLevel(model.displayCandles().back().close));
         ++i) {
        advance(1000);
        ASSERT_TRUE(drained(model));
        QTest::qWait(20);  // the coalesced display rebuild
    }
    EXPECT_TRUE(atNewLevel(model.candles().back().close));
    EXPECT_TRUE(atNewLevel(model.displayCandles().back().close));
    ASSERT_TRUE(sim_->lastPrice(root));
    EXPECT_TRUE(atNewLevel(*sim_->lastPrice(root)));
    EXPECT_EQ(loggedStart(model, QStringLiteral("→ new price level ")), gap.held);

    // The gap went through the bracket: the position is closed by it.
    EXPECT_EQ(sim_->positions().value(root).qty, 0);
    ASSERT_EQ(sim_->trades().size(), 1);
    EXPECT_EQ(sim_->trades().front().exitTag, gap.exitTag);
}

// The stand-in's book jumps with its trades: either gap is the market at once.
INSTANTIATE_TEST_SUITE_P(Gaps, RealGap,
                         ::testing::Values(Gap{"up8", 1.08, false, SimEngine::kTakeProfitTag},
                                           Gap{"down13", 0.87, false, SimEngine::kStopLossTag}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- the cases

// The chart's own channels answer with a scripted history at a price level of
// the case's choosing (its base: NQ at 21,000, a stock at 200); everything else
// comes from the stand-in market, which the cases never advance, so what
// reaches the chart's channels is only what a case publishes.
class ScriptedChart : public RelayDataSource {
public:
    ScriptedChart(RelayDataSource& market, QStringList charts)
        : market_(market), charts_(std::move(charts)) {}
    QByteArray history;

    std::optional<QByteArray> snapshot(const QString& channel) override {
        for (const QString& chart : charts_) {
            if (channel == chart) return history;
            if (channel.startsWith(chart + u':')) return std::nullopt;
        }
        return market_.snapshot(channel);
    }
    void channelActive(const QString& channel, bool active) override {
        market_.channelActive(channel, active);
    }

private:
    RelayDataSource& market_;
    QStringList charts_;
};

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Event {
    // A pause moves the clock by `a` ms with nothing sent; a stamped quote
    // carries the feed's time, a quote does not.
    enum Kind { trade, quote, bar, pause, stampedQuote } kind;
    double a = 0;  // trade price, bid, the bar's open, or the pause
    double b = 0;  // ask, or the bar's high
    double c = 0;  // the bar's low
    double d = 0;  // the bar's close
    const char* raw = nullptr;  // a bar's JSON as it is, for values JSON has no number for
    double ahead = 0;  // a trade stamped this far ahead of the feed's clock
};

Event T(double price) {
    return {Event::trade, price};
}
Event Q(double bid, double ask) {
    return {Event::quote, bid, ask};
}
Event B(double o, double h, double l, double c) {
    return {Event::bar, o, h, l, c};
}
Event Raw(const char* candle) {
    return {Event::bar, 0, 0, 0, 0, candle};
}
Event P(double ms) {
    return {Event::pause, ms};
}
Event QS(double bid, double ask) {
    return {Event::stampedQuote, bid, ask};
}
Event TW(double price, double aheadMs) {
    return {Event::trade, price, 0, 0, 0, nullptr, aheadMs};
}
// `n` trades at `price`.
std::vector<Event> burst(double price, int n) {
    return std::vector<Event>(std::size_t(n), T(price));
}
std::vector<Event> operator+(std::vector<Event> a, const std::vector<Event>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct PrintCase {
    const char* name;
    double base = 100;                // the history's level
    std::vector<Candle> snapshotTail; // replaces the history's last minutes (0 = now)
    std::optional<double> sellLimit;  // a working sell limit placed before the events
    std::vector<Event> events;
    // Every bar on show and every simulator price within; none: within 5 %
    // of the base.
    std::optional<double> low, high;
    std::optional<double> lastClose;  // the newest bar's close afterwards
    std::optional<double> lastHigh;
    std::optional<double> lastLow;
    std::optional<double> simLast;    // the simulator's last price afterwards
    int droppedBars = 0;              // "→ dropped candle" lines
    std::vector<QString> logged;      // lines that start so
    std::vector<QString> notLogged;
    bool filled = false;              // the sell limit filled
    qint64 clockSkewMs = 0;           // the pane's machine clock against the feed's
    bool stock = false;               // the chart is AAPL's, not NQ's
    std::vector<QString> loggedParts; // lines that contain so
    std::vector<QString> loggedOnce;  // exactly one line starts so
};

void PrintTo(const PrintCase& c, std::ostream* os) {
    *os << c.name;
}

Candle minuteBar(int minute, double o, double h, double l, double c) {
    return Candle{kMarketStartMs / 1000 + minute * 60, o, h, l, c, 10};
}

class PrintCases : public BadPrints, public ::testing::WithParamInterface<PrintCase> {
protected:
    void SetUp() override {
        BadPrints::SetUp();
        chart_ = QStringLiteral("futures:") + front(QStringLiteral("NQ"));
        scripted_ = std::make_unique<ScriptedChart>(
            *market_, QStringList{chart_, QStringLiteral("stocks:AAPL")});
        relay_.server.setDataSource(scripted_.get());
    }
    void TearDown() override {
        BadPrints::TearDown();
        scripted_.reset();
    }

    QByteArray historyJson(const PrintCase& k) const {
        std::vector<Candle> bars;
        for (int m = -60; m < 0; ++m) {
            const double wiggle = k.base * 0.001 * ((m % 3) - 1);
            const double o = k.base, c = k.base + wiggle;
            bars.push_back(minuteBar(m, o, std::max(o, c), std::min(o, c), c));
        }
        // The minute before now closes at the base exactly.
        bars.back() = minuteBar(-1, k.base, k.base, k.base, k.base);
        for (const Candle& t : k.snapshotTail) {
            std::erase_if(bars, [&](const Candle& b) { return b.time == t.time; });
            bars.push_back(t);
        }
        std::sort(bars.begin(), bars.end(), [](const Candle& x, const Candle& y) { return x.time < y.time; });
        return candlesJson(bars);
    }

    void send(const AppModel& model, const Event& e, int n) {
        const auto num = [](double v) { return QByteArray::number(v, 'g', 17); };
        arrivalLeadMs_ = n;
        switch (e.kind) {
            case Event::trade:
                publish(model.chartChannel() + QStringLiteral(":trades"),
                        "{\"price\":" + num(e.a) + ",\"ts\":" +
                            QByteArray::number(clockMs_ + n + qint64(e.ahead)) + '}');
                break;
            case Event::quote:
                publish(model.chartChannel() + QStringLiteral(":quote"),
                        "{\"bid\":" + num(e.a) + ",\"ask\":" + num(e.b) + '}');
                break;
            case Event::stampedQuote:
                publish(model.chartChannel() + QStringLiteral(":quote"),
                        "{\"bid\":" + num(e.a) + ",\"ask\":" + num(e.b) + ",\"ts\":" +
                            QByteArray::number(clockMs_ + n) + '}');
                break;
            case Event::pause: {
                // The feed goes quiet: only the clock moves, and the pane's
                // judge, which its timer beats on that clock, decides what
                // waited through it. The beat is given here, so the case
                // does not race the timer.
                clockMs_ += qint64(e.a);
                const MarketJudge* judge = model.chartJudge();
                ASSERT_NE(judge, nullptr);
                for (SimEngine::JudgeId id = 0; id < sim_->judges().size(); ++id) {
                    if (&sim_->judge(id) == judge)
                        sim_->judgeAdvance(&model, id, double(clockMs_ + arrivalLeadMs_));
                }
                break;
            }
            case Event::bar: {
                const QByteArray candle =
                    e.raw ? QByteArray(e.raw)
                          : "{\"o\":" + num(e.a) + ",\"h\":" + num(e.b) + ",\"l\":" + num(e.c) +
                                ",\"c\":" + num(e.d) + ",\"v\":5}";
                publish(model.chartChannel() + QStringLiteral(":1m"),
                        "{\"minuteTs\":" + QByteArray::number(clockMs_ / 60000 * 60) +
                            ",\"candle\":" + candle + '}');
                break;
            }
        }
    }

    static bool within(const std::vector<Candle>& bars, double low, double high) {
        return std::all_of(bars.begin(), bars.end(),
                           [&](const Candle& c) { return c.low >= low && c.high <= high; });
    }

    QString chart_;
    std::unique_ptr<ScriptedChart> scripted_;
};

TEST_P(PrintCases, BadPrintsStayOutAndRealMovesStayIn) {
    const PrintCase& k = GetParam();
    scripted_->history = historyJson(k);
    paneClockSkewMs_ = k.clockSkewMs;
    AppModel& model = openNq();
    ASSERT_TRUE(drained(model));
    ASSERT_EQ(model.chartChannel(), chart_);
    if (k.stock) {
        model.switchSymbol(QStringLiteral("AAPL"));
        ASSERT_TRUE(waitFor([&] {
            return model.chartChannel() == QStringLiteral("stocks:AAPL") && !model.candles().empty();
        }));
        drains_ = 0;  // drained() counts the marks on the chart's own channel
        ASSERT_TRUE(drained(model));
    }
    const QString root = k.stock ? QStringLiteral("NQ") : model.simRoot();
    ASSERT_EQ(root, QStringLiteral("NQ"));
    if (k.sellLimit) {
        send(model, Q(k.base - 0.25, k.base + 0.25), 0);
        ASSERT_TRUE(waitFor([&] { return sim_->book(root).has_value(); }));
        ASSERT_TRUE(sim_->submit(root, SimEngine::Side::sell, SimEngine::OrderType::limit, 1,
                                 *k.sellLimit));
        ASSERT_EQ(sim_->orders().size(), 1);
    }

    const double low = k.low.value_or(k.base * 0.95);
    const double high = k.high.value_or(k.base * 1.05);
    int n = 0;
    for (const Event& e : k.events) {
        send(model, e, ++n * 100);
        ASSERT_TRUE(drained(model));
        // Never, not even for a moment, outside the case's range.
        EXPECT_TRUE(within(model.candles(), low, high)) << "after event " << n;
        if (const std::optional<double> last = sim_->lastPrice(root)) {
            EXPECT_GE(*last, low) << "after event " << n;
            EXPECT_LE(*last, high) << "after event " << n;
        }
    }
    ASSERT_TRUE(waitFor([&] { return model.displayCandles() == model.candles(); }));
    EXPECT_TRUE(within(model.displayCandles(), low, high));
    const Candle& last = model.candles().back();
    if (k.lastClose) {
        EXPECT_DOUBLE_EQ(last.close, *k.lastClose);
    }
    if (k.lastHigh) {
        EXPECT_DOUBLE_EQ(last.high, *k.lastHigh);
    }
    if (k.lastLow) {
        EXPECT_DOUBLE_EQ(last.low, *k.lastLow);
    }
    if (k.simLast) {
        EXPECT_EQ(sim_->lastPrice(root), k.simLast);
    }
    EXPECT_EQ(loggedWithPrefix(model, QStringLiteral("→ dropped candle ")), k.droppedBars);
    for (const QString& line : k.logged) EXPECT_TRUE(loggedStart(model, line)) << qPrintable(line);
    for (const QString& line : k.notLogged)
        EXPECT_FALSE(loggedStart(model, line)) << qPrintable(line);
    for (const QString& part : k.loggedParts) {
        EXPECT_TRUE(std::any_of(model.logLines().begin(), model.logLines().end(),
                                [&](const AppModel::LogLine& l) { return l.text.contains(part); }))
            << qPrintable(part);
    }
    for (const QString& line : k.loggedOnce)
        EXPECT_EQ(loggedWithPrefix(model, line), 1) << qPrintable(line);
    if (k.sellLimit) {
        EXPECT_EQ(sim_->positions().value(root).qty, k.filled ? -1 : 0);
        EXPECT_EQ(sim_->orders().isEmpty(), k.filled);
    }
}

const QString kHeld = QStringLiteral("→ held trade ");
const QString kDroppedTrade = QStringLiteral("→ dropped trade ");
const QString kLevel = QStringLiteral("→ new price level ");

// The cases name only what they set; the rest keep their defaults (GCC 12
// warns about that for designated initializers, newer compilers do not).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
INSTANTIATE_TEST_SUITE_P(
    Table, PrintCases,
    ::testing::Values(
        PrintCase{.name = "lone_tenfold_trade",
                  .base = 21000,
                  .events = {Q(20999.75, 21000), T(210000), T(21000.25)},
                  .lastClose = 21000.25,
                  .simLast = 21000.25,
                  .logged = {kHeld + QStringLiteral("210000 "),
                             kDroppedTrade + QStringLiteral("210000 ")}},
        PrintCase{
            .name = "lone_tenth_trade_without_quotes",
            .base = 21000,
            .events = {T(21105), T(2100), T(21052.5), P(2'500)},
            .lastClose = 21052.5,
            .simLast = 21052.5,
            .logged = {kHeld + QStringLiteral("2100 "), kDroppedTrade + QStringLiteral("2100 ")}},
        PrintCase{
            .name = "two_bad_prints_between_good_ones",
            .base = 21000,
            .events = {T(21105), T(210000), T(2100), T(21052.5), T(210000), T(210105), T(21000),
                       P(2'500)},
            .lastClose = 21000,
            .simLast = 21000,
            .logged = {kDroppedTrade + QStringLiteral("210000 "),
                       kDroppedTrade + QStringLiteral("2100 "),
                       kDroppedTrade + QStringLiteral("210105 ")},
            .notLogged = {kLevel + QStringLiteral("210000 "), kLevel + QStringLiteral("2100 "),
                          kLevel + QStringLiteral("210105 ")}},
        PrintCase{.name = "three_bad_prints_the_quote_never_showed",
                  .base = 21000,
                  .events = {Q(20999.75, 21000), T(21000), T(210000), T(210052.5), T(210105),
                             T(210052.5), T(21000.25), T(21001)},
                  .lastClose = 21001,
                  .simLast = 21001,
                  .logged = {kDroppedTrade + QStringLiteral("210105 ")},
                  // the market after them is taken at once, not held
                  .notLogged = {kLevel, kHeld + QStringLiteral("21000.25 ")}},
        PrintCase{
            .name = "a_trade_the_quote_agrees_with_is_taken_at_once",
            .base = 21000,
            .events = {Q(20999.75, 21000), T(21000), Q(25147.5, 25252.5), T(25200), T(25252.5)},
            .high = 26250,
            .lastClose = 25252.5,
            .simLast = 25252.5,
            .notLogged = {kHeld, kDroppedTrade}},
        PrintCase{
            .name = "a_held_trade_the_quote_then_confirms",
            .base = 21000,
            .events = {Q(20999.75, 21000), T(21000), T(25200), Q(25147.5, 25252.5), T(25252.5)},
            .high = 26250,
            .lastClose = 25252.5,
            .simLast = 25252.5,
            .logged = {kHeld + QStringLiteral("25200 "), kLevel + QStringLiteral("25200 ")}},
        PrintCase{.name = "session_open_gap_bar_in_the_snapshot",
                  .base = 21000,
                  .snapshotTail = {minuteBar(0, 18480, 19215, 18375, 19110)},
                  .low = 18270,
                  .lastClose = 19110,
                  .lastHigh = 19215,
                  .lastLow = 18375},
        PrintCase{.name = "session_open_gap_bar_as_a_live_update",
                  .base = 21000,
                  .events = {Q(20999.75, 21000), B(18480, 19215, 18375, 19110)},
                  .low = 18270,
                  .lastClose = 19110,
                  .lastHigh = 19215,
                  .lastLow = 18375},
        // The quotes show it: the sell limit the spike jumped past fills at
        // the bid beyond it.
        PrintCase{.name = "a_gap_that_fades_keeps_its_prints",
                  .base = 21000,
                  .sellLimit = 23415,
                  .events = {Q(23467.5, 23572.5), T(23520), Q(23257.5, 23362.5), T(23310),
                             Q(22837.5, 22942.5), T(22890), Q(22627.5, 22732.5), T(22680)},
                  .high = 23730,
                  .lastClose = 22680,
                  .lastHigh = 23520,
                  .simLast = 22680,
                  .notLogged = {kDroppedTrade},
                  .filled = true},
        PrintCase{.name = "a_halted_stock_reopening_20_percent_higher",
                  .base = 21000,
                  // The reopen's prints go on at its level past the wait.
                  .events = {T(21000), T(25200), T(25252.5), T(25305), P(2'500), T(25305),
                             B(21000, 25410, 21000, 25305)},
                  .high = 26250,
                  .lastClose = 25305,
                  .lastHigh = 25410,
                  .simLast = 25305,
                  .logged = {kLevel + QStringLiteral("25305 ")}},
        PrintCase{.name = "a_halt_reopening_in_the_snapshot",
                  .base = 21000,
                  .snapshotTail = {minuteBar(-3, 25200, 25410, 25095, 25305),
                                   minuteBar(-2, 25305, 25410, 25200, 25357.5),
                                   minuteBar(-1, 25357.5, 25515, 25305, 25410)},
                  .high = 26250,
                  .lastClose = 25410},
        PrintCase{.name = "a_fast_market_1_percent_in_a_second_with_its_quotes",
                  .base = 21000,
                  // The prints run ahead of the quote by more than a sweep: each
                  // waits a moment for the next quote, which comes to it.
                  .events = {Q(20999.75, 21000), T(21000), T(21042), Q(21041.75, 21042), T(21084),
                             T(21126), Q(21125.75, 21126), T(21168), Q(21167.75, 21168), T(21210),
                             Q(21209.75, 21210)},
                  .lastClose = 21210,
                  .lastHigh = 21210,
                  .simLast = 21210,
                  .notLogged = {kDroppedTrade}},
        PrintCase{.name = "a_sweep_a_few_ticks_through_the_quote",
                  .base = 21000,
                  .events = {Q(20999.75, 21000), T(21000), T(21005), T(20995.5)},
                  .lastClose = 20995.5,
                  .simLast = 20995.5,
                  .notLogged = {kHeld}},
        PrintCase{
            .name = "a_quiet_instrument_trading_once_a_minute",
            .base = 21000,
            .events = {Q(20999.75, 21000), T(21000), P(60'000), T(21005), P(60'000), T(21002.5)},
            .lastClose = 21002.5,
            .simLast = 21002.5,
            .notLogged = {kHeld}},
        PrintCase{.name = "a_limit_move_future",
                  .base = 21000,
                  .events = {Q(20999.75, 21000), T(20790), T(20370), Q(19477.5, 19582.5), T(19950),
                             T(19530), B(21000, 21000, 19530, 19530)},
                  .low = 19320,
                  .lastClose = 19530,
                  .lastLow = 19530,
                  .simLast = 19530},
        PrintCase{.name = "a_low_priced_stock_from_0_50_to_0_60_in_a_minute",
                  .base = 0.5,
                  .events = {T(0.5), T(0.6), T(0.6), T(0.6), B(0.5, 0.6, 0.5, 0.6)},
                  .low = 0.49,
                  .high = 0.61,
                  .lastClose = 0.6,
                  .lastHigh = 0.6},
        PrintCase{.name = "a_one_minute_bar_with_a_15_percent_wick",
                  .base = 21000,
                  .events = {Q(20999.75, 21000), B(21000, 24150, 20895, 21105)},
                  .high = 24150,
                  .lastClose = 21105,
                  .lastHigh = 24150},
        PrintCase{.name = "bars_that_cannot_be_true_are_dropped",
                  .base = 21000,
                  .events = {Q(20999.75, 21000), T(21000),
                             // not finite: the parser reads no bar from it, and says so
                             Raw("{\"o\":100,\"h\":\"inf\",\"l\":99,\"c\":100,\"v\":1}"),
                             B(-21000, 21210, 20790, 21000), B(21000, 21210, 0, 21000),
                             B(21000, 20790, 21210, 21000), B(21420, 21210, 20790, 21000),
                             B(21000, 21210, 20790, 20580), B(21000, 1e9, 20790, 21000)},
                  .lastClose = 21000,
                  .simLast = 21000,
                  .droppedBars = 7},
        // The quote pauses just past its freshness, then bad prints come: a
        // take-profit at 105 must not fill from them.
        PrintCase{.name = "three_tenfold_prints_after_a_10_s_quote_pause",
                  .base = 21000,
                  .sellLimit = 22050,
                  .events = std::vector{T(21000), P(10'500)} + burst(210000, 3),
                  .lastClose = 21000,
                  .simLast = 21000,
                  .logged = {kHeld + QStringLiteral("210000 ")},
                  .notLogged = {kLevel}},
        PrintCase{.name = "five_tenfold_prints_after_a_10_s_quote_pause",
                  .base = 21000,
                  .sellLimit = 22050,
                  .events = std::vector{T(21000), P(10'500)} + burst(210000, 5),
                  .lastClose = 21000,
                  .simLast = 21000,
                  .notLogged = {kLevel}},
        PrintCase{
            .name = "ten_tenfold_prints_after_a_10_s_quote_pause_then_the_market",
            .base = 21000,
            .sellLimit = 22050,
            .events = std::vector{T(21000), P(10'500)} + burst(210000, 10) + std::vector{T(21005)},
            .lastClose = 21005,
            .simLast = 21005,
            .logged = {kDroppedTrade + QStringLiteral("210000 ")},
            .notLogged = {kLevel}},
        PrintCase{.name = "a_tenth_of_the_price_after_a_60_s_quote_pause",
                  .base = 21000,
                  .sellLimit = 22050,
                  .events = std::vector{T(21000), P(60'000)} + burst(2100, 5),
                  .lastClose = 21000,
                  .simLast = 21000,
                  .notLogged = {kLevel}},
        PrintCase{.name = "bursts_the_quote_contradicted_do_not_add_up_after_it_pauses",
                  .base = 21000,
                  .events = std::vector{Q(20999.75, 21000), T(21000)} + burst(24780, 2) +
                            std::vector{P(11'000)} + burst(24780, 3) + std::vector{T(21000.25)},
                  .lastClose = 21000.25,
                  .simLast = 21000.25,
                  .logged = {kDroppedTrade + QStringLiteral("24780 ")},
                  .notLogged = {kLevel}},
        PrintCase{.name = "bursts_separated_by_good_prints",
                  .base = 21000,
                  .events = std::vector{Q(20999.75, 21000), T(21000), P(10'500)} +
                            burst(210000, 2) + std::vector{T(21005)} + burst(210000, 2) +
                            std::vector{T(21010)},
                  .lastClose = 21010,
                  .simLast = 21010,
                  .notLogged = {kLevel}},
        PrintCase{.name = "a_real_futures_gap_after_a_30_s_pause_confirmed_by_the_quote",
                  .base = 21000,
                  .sellLimit = 22050,
                  .events = std::vector{T(21000), P(30'000)} + burst(27300, 3) +
                            std::vector{Q(27247.5, 27352.5), T(27352.5)},
                  .high = 27510,
                  .lastClose = 27352.5,
                  .simLast = 27352.5,
                  .logged = {kLevel + QStringLiteral("27300 ")},
                  .filled = true,
                  .loggedParts = {QStringLiteral(":trades) confirmed by the quote")}},
        PrintCase{
            .name = "a_stock_s_tenfold_burst_stays_held",
            .base = 200,
            .events = std::vector{T(200)} + burst(2000, 3) + std::vector{T(200.5), P(2'500)},
            .lastClose = 200.5,
            .logged = {kHeld + QStringLiteral("2000 "), kDroppedTrade + QStringLiteral("2000 ")},
            .notLogged = {kLevel + QStringLiteral("2000 ")},
            .stock = true},
        PrintCase{.name = "a_stock_halted_then_reopened_50_percent_higher",
                  .base = 200,
                  .events = {T(200), P(300'000), T(300), P(5'000), T(301), P(5'000), T(300.5),
                             P(5'000), T(301), P(5'000), T(301.5)},
                  .high = 302,
                  .lastClose = 301.5,
                  .logged = {kLevel + QStringLiteral("301 ")},
                  .stock = true},
        PrintCase{.name = "a_stock_halted_then_reopened_70_percent_lower_then_its_bar",
                  .base = 200,
                  // The reopen's prints go on at its level past the wait; the
                  // bar of the minute then agrees with them.
                  .events = std::vector{T(200), P(60'000)} + burst(60, 3) +
                            std::vector{P(2'500), T(60.2), B(60, 61, 59, 60.4)},
                  .low = 58,
                  .lastClose = 60.4,
                  .lastHigh = 61,
                  .lastLow = 59,
                  .logged = {kLevel + QStringLiteral("60.2 (stocks:AAPL:trades) confirmed by ")},
                  .notLogged = {kDroppedTrade},
                  .stock = true},
        PrintCase{.name = "a_stock_70_percent_lower_that_persists",
                  .base = 200,
                  .events = {T(200), T(60), P(5'000), T(60.2), P(5'000), T(60.1), P(5'000), T(60),
                             P(5'000), T(60.2), P(2'500)},
                  .low = 58,
                  .lastClose = 60.2,
                  .logged = {kLevel + QStringLiteral("60.2 ")},
                  .stock = true},
        PrintCase{.name = "a_2_dollar_stock_moving_10_cents",
                  .base = 2,
                  .events = {T(2), T(2.1), T(2.05), P(2'500)},
                  .low = 1.9,
                  .high = 2.2,
                  .lastClose = 2.05,
                  .lastHigh = 2.1,
                  .notLogged = {kDroppedTrade},
                  .stock = true},
        PrintCase{.name = "a_low_priced_stock_from_0_50_to_0_60",
                  .base = 0.5,
                  .events = {T(0.5), T(0.52), T(0.54), T(0.56), T(0.58), T(0.6)},
                  .low = 0.49,
                  .high = 0.61,
                  .lastClose = 0.6,
                  .stock = true},
        // This machine's clock two minutes off, either way: the chart moves on
        // the feed's clock, quotes are fresh or stale by it, and the offset is
        // told once.
        PrintCase{.name = "machine_clock_2_min_slow",
                  .base = 21000,
                  .events = {T(21052.5), T(21105), T(21157.5), T(21210), T(21157.5), P(2'500)},
                  .lastClose = 21157.5,
                  .lastHigh = 21210,
                  .simLast = 21157.5,
                  .notLogged = {kDroppedTrade},
                  .clockSkewMs = -120'000,
                  .loggedOnce = {QStringLiteral(
                      "→ feed clock: the feed's stamps run 120 s ahead of this machine's clock")}},
        PrintCase{.name = "machine_clock_2_min_fast",
                  .base = 21000,
                  .events = {T(21052.5), T(21105), T(21157.5), T(21210), T(21157.5), P(2'500)},
                  .lastClose = 21157.5,
                  .lastHigh = 21210,
                  .simLast = 21157.5,
                  .notLogged = {kDroppedTrade},
                  .clockSkewMs = 120'000,
                  .loggedOnce = {QStringLiteral(
                      "→ feed clock: the feed's stamps run 120 s behind this machine's clock")}},
        PrintCase{.name = "machine_clock_2_min_slow_a_fresh_quote_witnesses",
                  .base = 21000,
                  .events = std::vector{T(21000), T(21000), T(21000), QS(20947.5, 21052.5)} +
                            burst(24780, 3) + std::vector{T(21052.5)},
                  .lastClose = 21052.5,
                  .simLast = 21052.5,
                  .logged = {kHeld + QStringLiteral("24780 ")},
                  .notLogged = {kLevel},
                  .clockSkewMs = -120'000},
        PrintCase{.name = "machine_clock_2_min_fast_an_old_quote_stands_with_its_trades",
                  .base = 21000,
                  .events = {T(21000), T(21000), T(21000), Q(20999.75, 21000), P(12'000), T(21010)},
                  .lastClose = 21010,
                  .simLast = 21010,
                  .notLogged = {kHeld},
                  .clockSkewMs = 120'000},
        PrintCase{.name = "one_wild_stamp_teaches_the_clock_nothing",
                  .base = 21000,
                  .events = {T(21052.5), TW(21105, 3'600'000), T(21157.5), T(21210), P(2'500)},
                  .lastClose = 21210,
                  .simLast = 21210,
                  .logged = {kDroppedTrade + QStringLiteral("21105 ")},
                  .notLogged = {QStringLiteral("→ feed clock")}}),
    [](const auto& info) { return std::string(info.param.name); });
#pragma GCC diagnostic pop

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora::test
