// Bad prints through the stand-in relay: a trade at ten times and at a tenth
// of the price and a bar with a high of 1e9 reach neither the bars nor the
// paper account, and are logged; a real gap, made by the stand-in market
// itself, is followed by the chart and the account.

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
        // The relay's snapshot quote is a book once a trade or a live quote
        // joins it: the market goes on until one does.
        for (int i = 0; i < 100 && !sim_->bookLive(root); ++i) {
            advance(200);
            ASSERT_TRUE(drained(model));
        }
        ASSERT_TRUE(sim_->bookLive(root));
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
    bool held;  // beyond the band: confirmed by the prints after it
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

INSTANTIATE_TEST_SUITE_P(Gaps, RealGap,
                         ::testing::Values(Gap{"up8", 1.08, false, SimEngine::kTakeProfitTag},
                                           Gap{"down13", 0.87, true, SimEngine::kStopLossTag}),
                         [](const auto& info) { return std::string(info.param.name); });


// ---------------------------------------------------------------- the cases

// The chart's own channels answer with a scripted history at a price level of
// the test's choosing (100 unless a case says otherwise); everything else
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
    double low = 95, high = 105;      // every bar on show and every simulator price within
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
            case Event::pause:
                // The feed goes quiet: only the clock moves.
                clockMs_ += qint64(e.a);
                break;
            case Event::bar: {
                const QByteArray candle =
                    e.raw ? QByteArray(e.raw)
                          : "{\"o\":" + num(e.a) + ",\"h\":" + num(e.b) + ",\"l\":" + num(e.c) +
                                ",\"c\":" + num(e.d) + ",\"v\":5}";
                publish(model.chartChannel() + QStringLiteral(":1m"),
                        "{\"minuteTs\":" + QByteArray::number(clockMs_ / 1000) + ",\"candle\":" +
                            candle + '}');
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

    int n = 0;
    for (const Event& e : k.events) {
        send(model, e, ++n * 100);
        ASSERT_TRUE(drained(model));
        // Never, not even for a moment, outside the case's range.
        EXPECT_TRUE(within(model.candles(), k.low, k.high)) << "after event " << n;
        if (const std::optional<double> last = sim_->lastPrice(root)) {
            EXPECT_GE(*last, k.low) << "after event " << n;
            EXPECT_LE(*last, k.high) << "after event " << n;
        }
    }
    ASSERT_TRUE(waitFor([&] { return model.displayCandles() == model.candles(); }));
    EXPECT_TRUE(within(model.displayCandles(), k.low, k.high));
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
        PrintCase{
            .name = "lone_tenfold_trade",
            .events = {Q(99.75, 100.25), T(1000), T(100.25)},
            .lastClose = 100.25,
            .simLast = 100.25,
            .logged = {kHeld + QStringLiteral("1000 "), kDroppedTrade + QStringLiteral("1000 ")}},
        PrintCase{.name = "lone_tenth_trade_without_quotes",
                  .events = {T(100.5), T(10), T(100.25)},
                  .lastClose = 100.25,
                  .simLast = 100.25,
                  .logged = {kHeld + QStringLiteral("10 "), kDroppedTrade + QStringLiteral("10 ")}},
        PrintCase{.name = "two_bad_prints_between_good_ones",
                  .events = {T(100.5), T(1000), T(10), T(100.25), T(1000), T(1000.5), T(100)},
                  .lastClose = 100,
                  .simLast = 100,
                  .notLogged = {kLevel}},
        PrintCase{.name = "three_bad_prints_the_quote_never_showed",
                  .events = {Q(99.75, 100.25), T(100), T(1000), T(1000.25), T(1000.5), T(1000.25),
                             T(100.25), T(100.1)},
                  .lastClose = 100.1,
                  .simLast = 100.1,
                  .logged = {kDroppedTrade + QStringLiteral("1000.5 ")},
                  // the market after them is taken at once, not held
                  .notLogged = {kLevel, kHeld + QStringLiteral("100.25 ")}},
        PrintCase{.name = "a_trade_the_quote_agrees_with_is_taken_at_once",
                  .events = {Q(99.75, 100.25), T(100), Q(119.75, 120.25), T(120), T(120.25)},
                  .high = 125,
                  .lastClose = 120.25,
                  .simLast = 120.25,
                  .logged = {kLevel + QStringLiteral("120 ")},
                  .notLogged = {kHeld}},
        PrintCase{.name = "a_held_trade_the_quote_then_confirms",
                  .events = {Q(99.75, 100.25), T(100), T(120), Q(119.75, 120.25), T(120.25)},
                  .high = 125,
                  .lastClose = 120.25,
                  .simLast = 120.25,
                  .logged = {kHeld + QStringLiteral("120 "), kLevel + QStringLiteral("120 ")}},
        PrintCase{.name = "session_open_gap_bar_in_the_snapshot",
                  .snapshotTail = {minuteBar(0, 88, 91.5, 87.5, 91)},
                  .low = 87,
                  .lastClose = 91,
                  .lastHigh = 91.5,
                  .lastLow = 87.5},
        PrintCase{.name = "session_open_gap_bar_as_a_live_update",
                  .events = {Q(99.75, 100.25), B(88, 91.5, 87.5, 91)},
                  .low = 87,
                  .lastClose = 91,
                  .lastHigh = 91.5,
                  .lastLow = 87.5},
        // The quotes show it: the sell limit the spike jumped past fills at
        // the bid beyond it.
        PrintCase{.name = "a_gap_that_fades_keeps_its_prints",
                  .sellLimit = 111.5,
                  .events = {Q(111.75, 112.25), T(112), Q(110.75, 111.25), T(111),
                             Q(108.75, 109.25), T(109), Q(107.75, 108.25), T(108)},
                  .high = 113,
                  .lastClose = 108,
                  .lastHigh = 112,
                  .simLast = 108,
                  .notLogged = {kDroppedTrade},
                  .filled = true},
        PrintCase{.name = "a_halted_stock_reopening_20_percent_higher",
                  .events = {T(100), T(120), T(120.25), T(120.5), B(100, 121, 100, 120.5)},
                  .high = 125,
                  .lastClose = 120.5,
                  .lastHigh = 121,
                  .simLast = 120.5,
                  .logged = {kLevel + QStringLiteral("120.5 ")}},
        PrintCase{.name = "a_halt_reopening_in_the_snapshot",
                  .snapshotTail = {minuteBar(-3, 120, 121, 119.5, 120.5),
                                   minuteBar(-2, 120.5, 121, 120, 120.75),
                                   minuteBar(-1, 120.75, 121.5, 120.5, 121)},
                  .high = 125,
                  .lastClose = 121},
        PrintCase{.name = "a_fast_market_1_percent_in_a_second_with_its_quotes",
                  .events = {Q(99.75, 100.25), T(100), T(100.3), Q(100.25, 100.5), T(100.5),
                             T(100.75), Q(100.5, 100.75), T(101), Q(100.75, 101), T(101)},
                  .lastClose = 101,
                  .lastHigh = 101,
                  .simLast = 101,
                  .notLogged = {kHeld, kDroppedTrade}},
        PrintCase{.name = "a_sweep_a_few_ticks_through_the_quote",
                  .events = {Q(99.75, 100.25), T(100), T(100.3), T(99.7)},
                  .lastClose = 99.7,
                  .simLast = 99.7,
                  .notLogged = {kHeld}},
        PrintCase{.name = "a_quiet_instrument_trading_once_a_minute",
                  .events = {Q(99.75, 100.25), T(100), P(60'000), T(100.5), P(60'000), T(100.25)},
                  .lastClose = 100.25,
                  .simLast = 100.25,
                  .notLogged = {kHeld}},
        PrintCase{.name = "a_limit_move_future",
                  .events = {Q(99.75, 100.25), T(99), T(97), Q(92.75, 93.25), T(95), T(93),
                             B(100, 100, 93, 93)},
                  .low = 92,
                  .lastClose = 93,
                  .lastLow = 93,
                  .simLast = 93},
        PrintCase{.name = "a_low_priced_stock_from_0_50_to_0_60_in_a_minute",
                  .base = 0.5,
                  .events = {T(0.5), T(0.6), T(0.6), T(0.6), B(0.5, 0.6, 0.5, 0.6)},
                  .low = 0.49,
                  .high = 0.61,
                  .lastClose = 0.6,
                  .lastHigh = 0.6},
        PrintCase{.name = "a_one_minute_bar_with_a_15_percent_wick",
                  .events = {Q(99.75, 100.25), B(100, 115, 99.5, 100.5)},
                  .high = 115,
                  .lastClose = 100.5,
                  .lastHigh = 115},
        PrintCase{.name = "bars_that_cannot_be_true_are_dropped",
                  .events = {Q(99.75, 100.25), T(100),
                             // not finite: the parser reads no bar from it, and says so
                             Raw("{\"o\":100,\"h\":\"inf\",\"l\":99,\"c\":100,\"v\":1}"),
                             B(-100, 101, 99, 100), B(100, 101, 0, 100), B(100, 99, 101, 100),
                             B(102, 101, 99, 100), B(100, 101, 99, 98), B(100, 1e9, 99, 100)},
                  .lastClose = 100,
                  .simLast = 100,
                  .droppedBars = 7},
        // The quote pauses just past its freshness, then bad prints come: a
        // take-profit at 105 must not fill from them.
        PrintCase{.name = "three_tenfold_prints_after_a_10_s_quote_pause",
                  .sellLimit = 105,
                  .events = std::vector{T(100), P(10'500)} + burst(1000, 3),
                  .lastClose = 100,
                  .simLast = 100,
                  .logged = {kHeld + QStringLiteral("1000 ")},
                  .notLogged = {kLevel}},
        PrintCase{.name = "five_tenfold_prints_after_a_10_s_quote_pause",
                  .sellLimit = 105,
                  .events = std::vector{T(100), P(10'500)} + burst(1000, 5),
                  .lastClose = 100,
                  .simLast = 100,
                  .notLogged = {kLevel}},
        PrintCase{
            .name = "ten_tenfold_prints_after_a_10_s_quote_pause_then_the_market",
            .sellLimit = 105,
            .events = std::vector{T(100), P(10'500)} + burst(1000, 10) + std::vector{T(100.25)},
            .lastClose = 100.25,
            .simLast = 100.25,
            .logged = {kDroppedTrade + QStringLiteral("1000 ")},
            .notLogged = {kLevel}},
        PrintCase{.name = "a_tenth_of_the_price_after_a_60_s_quote_pause",
                  .sellLimit = 105,
                  .events = std::vector{T(100), P(60'000)} + burst(10, 5),
                  .lastClose = 100,
                  .simLast = 100,
                  .notLogged = {kLevel}},
        PrintCase{.name = "bursts_the_quote_contradicted_do_not_add_up_after_it_pauses",
                  .events = std::vector{Q(99.75, 100.25), T(100)} + burst(118, 2) +
                            std::vector{P(11'000)} + burst(118, 3) + std::vector{T(100.25)},
                  .lastClose = 100.25,
                  .simLast = 100.25,
                  .logged = {kDroppedTrade + QStringLiteral("118 ")},
                  .notLogged = {kLevel}},
        PrintCase{.name = "bursts_separated_by_good_prints",
                  .events = std::vector{Q(99.75, 100.25), T(100), P(10'500)} + burst(1000, 2) +
                            std::vector{T(100.25)} + burst(1000, 2) + std::vector{T(100.5)},
                  .lastClose = 100.5,
                  .simLast = 100.5,
                  .notLogged = {kLevel}},
        PrintCase{
            .name = "a_real_futures_gap_after_a_30_s_pause_confirmed_by_the_quote",
            .sellLimit = 105,
            .events = std::vector{T(100), P(30'000)} + burst(130, 3) +
                      std::vector{Q(129.75, 130.25), T(130.25)},
            .high = 131,
            .lastClose = 130.25,
            .simLast = 130.25,
            .filled = true,
            .loggedParts = {QStringLiteral(":trades) confirmed by the quote 129.75 / 130.25")}},
        PrintCase{.name = "a_stock_s_tenfold_burst_stays_held",
                  .events = std::vector{T(100)} + burst(1000, 3) + std::vector{T(100.25)},
                  .lastClose = 100.25,
                  .logged = {kDroppedTrade + QStringLiteral("1000 ")},
                  .notLogged = {kLevel},
                  .stock = true},
        PrintCase{.name = "a_stock_halted_then_reopened_50_percent_higher",
                  .events = {T(100), P(300'000), T(150), P(5'000), T(150.5), P(5'000), T(150.25),
                             P(5'000), T(150.5), P(5'000), T(150.75)},
                  .high = 151,
                  .lastClose = 150.75,
                  .logged = {kLevel + QStringLiteral("150.75 ")},
                  .stock = true},
        PrintCase{.name = "a_stock_halted_then_reopened_70_percent_lower_confirmed_by_its_bar",
                  .events = std::vector{T(100), P(60'000)} + burst(30, 3) +
                            std::vector{B(30, 30.5, 29.5, 30.2)},
                  .low = 29,
                  .lastClose = 30.2,
                  .lastHigh = 30.5,
                  .lastLow = 29.5,
                  .stock = true,
                  .loggedParts = {QStringLiteral("(stocks:AAPL:trades) confirmed by the bar ")}},
        PrintCase{.name = "a_stock_70_percent_lower_that_persists",
                  .events = {T(100), T(30), P(5'000), T(30.1), P(5'000), T(30.05), P(5'000), T(30),
                             P(5'000), T(30.1)},
                  .low = 29,
                  .lastClose = 30.1,
                  .logged = {kLevel + QStringLiteral("30.1 ")},
                  .stock = true},
        PrintCase{.name = "a_2_dollar_stock_moving_10_cents",
                  .base = 2,
                  .events = {T(2), T(2.1), T(2.05)},
                  .low = 1.9,
                  .high = 2.2,
                  .lastClose = 2.05,
                  .notLogged = {kHeld},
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
                  .events = {T(100.25), T(100.5), T(100.75), T(101), T(100.75)},
                  .lastClose = 100.75,
                  .lastHigh = 101,
                  .simLast = 100.75,
                  .notLogged = {kDroppedTrade},
                  .clockSkewMs = -120'000,
                  .loggedOnce = {QStringLiteral(
                      "→ feed clock: the feed's stamps run 120 s ahead of this machine's clock")}},
        PrintCase{.name = "machine_clock_2_min_fast",
                  .events = {T(100.25), T(100.5), T(100.75), T(101), T(100.75)},
                  .lastClose = 100.75,
                  .lastHigh = 101,
                  .simLast = 100.75,
                  .notLogged = {kDroppedTrade},
                  .clockSkewMs = 120'000,
                  .loggedOnce = {QStringLiteral(
                      "→ feed clock: the feed's stamps run 120 s behind this machine's clock")}},
        PrintCase{.name = "machine_clock_2_min_slow_a_fresh_quote_witnesses",
                  .events = std::vector{T(100), T(100), T(100), QS(99.75, 100.25)} + burst(118, 3) +
                            std::vector{T(100.25)},
                  .lastClose = 100.25,
                  .simLast = 100.25,
                  .logged = {kHeld + QStringLiteral("118 ")},
                  .notLogged = {kLevel},
                  .clockSkewMs = -120'000},
        PrintCase{.name = "machine_clock_2_min_fast_a_stale_quote_is_no_witness",
                  .events = {T(100), T(100), T(100), Q(99.75, 100.25), P(12'000), T(100.5)},
                  .lastClose = 100.5,
                  .simLast = 100.5,
                  .notLogged = {kHeld},
                  .clockSkewMs = 120'000},
        PrintCase{.name = "one_wild_stamp_teaches_the_clock_nothing",
                  .events = {T(100.25), TW(100.5, 3'600'000), T(100.75), T(101)},
                  .lastClose = 101,
                  .simLast = 101,
                  .logged = {kDroppedTrade + QStringLiteral("100.5 ")},
                  .notLogged = {QStringLiteral("→ feed clock")}}),
    [](const auto& info) { return std::string(info.param.name); });
#pragma GCC diagnostic pop

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora::test
