/*
 * Checks ChartOverlay's static functions by value, with no widget built and nothing painted. A
 * Viewport gives the first bar, the bar count and the lowest and highest price; the mapping tests
 * fix how these turn into x and y, and the tick, pill and label tests then work out their expected
 * places with the same mapping. Candles come from one small builder. The support and resistance
 * tests share a fixture whose inputs and window each test edits before it resolves the lines
 * again, so the order of steps inside a test matters.
 */
#include "shell/ChartOverlay.h"
#include "shell/Fonts.h"

#include <QFontMetricsF>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace velmora {
namespace {
namespace VELMORA_UNITY_ID {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Flat candles, `step` seconds apart from `start`. The tests that use them look at the times, so
// the prices are the same in each bar; n of 0 or less gives an empty list.
std::vector<Candle> bars(int n, std::int64_t start, std::int64_t step) {
    std::vector<Candle> out;
    for (int i = 0; i < n; ++i) out.push_back(Candle{start + i * step, 100, 101, 99, 100, 1});
    return out;
}

TEST(ChartOverlayMapping, PricesMapToHeightAndBack) {
    const Viewport vp{0, 100, 100, 200};
    struct Case {
        double price, h, y;
    };
    // The price range fills the middle 90 % of the height, with 5 % left free above and below. For
    // 110 at height 1000: 50 + (200 - 110) / 100 * 900 = 860. At height 500 a price unit is 4.5
    // points, so the 25 free points are 100 / 18 of price, which puts y 0 and y 500 just that far
    // outside the range.
    for (const Case& c : {Case{100, 500, 475}, Case{200, 500, 25}, Case{150, 500, 250},
                          Case{100 - 100.0 / 18, 500, 500}, Case{200 + 100.0 / 18, 500, 0},
                          Case{110, 1000, 860}}) {
        EXPECT_NEAR(ChartOverlay::yFor(c.price, c.h, vp), c.y, 1e-9) << c.price;
        // The way back must undo yFor, in the free bands above and below the range as well.
        EXPECT_NEAR(ChartOverlay::priceAt(c.y, c.h, vp), c.price, 1e-9) << c.y;
    }
}

TEST(ChartOverlayMapping, BarIndicesMapAcrossTheWidth) {
    // x is (index - first) / count * width: (150 - 100) / 200 * 1000 = 250. An index left of the
    // window is not clamped, so 99.5 gives -2.5.
    EXPECT_DOUBLE_EQ(ChartOverlay::xForIndex(150, 1000, Viewport{100, 200, 0, 1}), 250);
    EXPECT_DOUBLE_EQ(ChartOverlay::xForIndex(99.5, 1000, Viewport{100, 200, 0, 1}), -2.5);
    // A count of 0 would divide by zero, and a negative one would mirror the axis; both give x 0
    // instead.
    EXPECT_EQ(ChartOverlay::xForIndex(150, 1000, Viewport{100, 0, 0, 1}), 0);
    EXPECT_EQ(ChartOverlay::xForIndex(150, 1000, Viewport{100, -3, 0, 1}), 0);
}

TEST(ChartOverlayMapping, OnlyAFiniteRangeAndHeightAreDrawn) {
    struct Case {
        Viewport vp;
        double h;
        bool drawn;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // The price range must be finite and rise, and the height must be above 0. The first bar and
    // the count must be finite too, yet a count of 0 still passes, as the last case shows, so
    // other functions have to deal with it themselves.
    for (const Case& c : {Case{{0, 100, 1, 2}, 10, true}, Case{{0, 100, 2, 2}, 10, false},
                          Case{{0, 100, 3, 2}, 10, false}, Case{{0, 100, 1, 2}, 0, false},
                          Case{{0, 100, kNaN, 2}, 10, false}, Case{{0, 100, 1, inf}, 10, false},
                          Case{{kNaN, 100, 1, 2}, 10, false}, Case{{0, inf, 1, 2}, 10, false},
                          Case{{0, 0, 1, 2}, 10, true}})
        EXPECT_EQ(ChartOverlay::drawable(c.vp, c.h), c.drawn) << c.vp.minP << " " << c.h;
}

TEST(ChartOverlayMapping, PriceTicks) {
    // One tick is wanted for each 50 points of height: 500 / 50 = 10, and a range of 100 over 10
    // gives a step of 10. Both ends of the range get a tick, hence 11. The next ones out, 90 and
    // 210, would fall at y 520 and -20, beyond the 10 points of slack checked further down.
    const std::vector<double> ticks = ChartOverlay::priceTicks(500, Viewport{0, 100, 100, 200});
    ASSERT_EQ(ticks.size(), 11u);
    for (std::size_t i = 0; i < ticks.size(); ++i) {
        EXPECT_NEAR(ticks[i], 100 + 10.0 * double(i), 1e-9);
        EXPECT_NEAR(ChartOverlay::yFor(ticks[i], 500, Viewport{0, 100, 100, 200}),
                    475 - 45.0 * double(i), 1e-9);
    }
    // h 60: round(1.2) = 1 ticks wanted, raised to 2: a step of 50.
    const std::vector<double> few = ChartOverlay::priceTicks(60, Viewport{0, 100, 100, 200});
    ASSERT_FALSE(few.empty());
    for (double p : few) EXPECT_EQ(std::fmod(p, 50), 0) << p;
    // Steps of 1, 2, 5 and 10 times a power of ten.
    struct Case {
        double range, step;
    };
    // Height 500 wants ten ticks, so the raw step is range / 10 and is then moved to a round one:
    // 1.2 to 1, 2.5 to 2, 0.06 to 0.05, 8 to 10 and 140 to 100.
    for (const Case& c : {Case{12, 1}, Case{25, 2}, Case{0.6, 0.05}, Case{80, 10}, Case{1400, 100}}) {
        const Viewport vp{0, 100, 1000, 1000 + c.range};
        const std::vector<double> t = ChartOverlay::priceTicks(500, vp);
        ASSERT_GE(t.size(), 2u) << c.range;
        // The tolerance scales with the step, since the steps here run from 0.05 to 100.
        EXPECT_NEAR(t[1] - t[0], c.step, c.step * 1e-9) << c.range;
        for (double p : t) {
            // Ticks may stand outside the price range, in the free bands, and up to 10 points past
            // the pane.
            const double y = ChartOverlay::yFor(p, 500, vp);
            EXPECT_TRUE(y >= -10 && y <= 510) << p;
        }
    }
    EXPECT_TRUE(ChartOverlay::priceTicks(500, Viewport{0, 100, 2, 2}).empty());
    EXPECT_TRUE(ChartOverlay::priceTicks(0, Viewport{0, 100, 1, 2}).empty());
    // At most 90 candidates whatever the height.
    EXPECT_LE(ChartOverlay::priceTicks(1e6, Viewport{0, 100, 0, 1}).size(), 90u);
}

TEST(ChartOverlayMapping, TimeTicks) {
    // 5-minute bars from a time that is a multiple of 7200 s.
    const std::int64_t start = 1'700'000'000 / 7200 * 7200;
    // The start is on a two-hour mark, so bar 0 gets a tick and the next ones follow every 7200 /
    // 300 = 24 bars.
    const std::vector<Candle> five = bars(200, start, 300);
    // w 1000, count 200: 5 points a bar, 30 a half hour, need 2.13: every 2 h.
    const std::vector<int> idx = ChartOverlay::timeTickIndices(1000, Viewport{0, 200, 1, 2}, five, 5);
    ASSERT_FALSE(idx.empty());
    for (std::size_t k = 0; k < idx.size(); ++k) EXPECT_EQ(idx[k], int(k) * 24);

    // Timeframe 0 or below counts as 1 minute.
    const std::vector<Candle> one = bars(120, start, 60);
    const Viewport vp{0, 120, 1, 2};
    const std::vector<int> base = ChartOverlay::timeTickIndices(1000, vp, one, 1);
    EXPECT_EQ(ChartOverlay::timeTickIndices(1000, vp, one, 0), base);
    EXPECT_EQ(ChartOverlay::timeTickIndices(1000, vp, one, -5), base);
    EXPECT_EQ(base, (std::vector<int>{0, 30, 60, 90}));  // need 0.26: every half hour

    // Denser than 96 half hours in 64 points: every two days.
    const std::vector<Candle> dense = bars(5000, start / 172800 * 172800, 3600);
    // A bar is 100 / 5000 = 0.02 points wide and a half hour 0.01, so 64 points would need 6400
    // half hours. The step stops at 96 of them, which is 48 one-hour bars.
    const std::vector<int> days =
        ChartOverlay::timeTickIndices(100, Viewport{0, 5000, 1, 2}, dense, 60);
    ASSERT_GE(days.size(), 2u);
    EXPECT_EQ(days[1] - days[0], 48);

    // The window limits the scan; nothing for an empty or unusable window.
    EXPECT_EQ(ChartOverlay::timeTickIndices(1000, Viewport{31, 40, 1, 2}, one, 1),
              (std::vector<int>{60}));
    EXPECT_TRUE(ChartOverlay::timeTickIndices(1000, Viewport{0, 0, 1, 2}, one, 1).empty());
    EXPECT_TRUE(ChartOverlay::timeTickIndices(1000, vp, {}, 1).empty());
    EXPECT_TRUE(ChartOverlay::timeTickIndices(1000, Viewport{200, 10, 1, 2}, one, 1).empty());
    EXPECT_TRUE(ChartOverlay::timeTickIndices(1000, Viewport{kNaN, 10, 1, 2}, one, 1).empty());
    // This window would take in the whole list, and still gives nothing: bar numbers are returned
    // as int, and a double beyond int's range has no defined conversion to it. The next line
    // checks the same for a far negative first bar.
    EXPECT_TRUE(ChartOverlay::timeTickIndices(1000, Viewport{0, 1e300, 1, 2}, one, 1).empty());
    EXPECT_TRUE(ChartOverlay::timeTickIndices(1000, Viewport{-1e17, 10, 1, 2}, one, 1).empty());
}

TEST(ChartOverlayMapping, TagColoursFollowTheThemeAndTheLastBar) {
    struct Case {
        const char* theme;
        double open, close;
        QColor bg, text;
    };
    const QColor white = QColor::fromRgbF(1, 1, 1), black = QColor::fromRgbF(0, 0, 0);
    // Theme names are matched by case, so "Mono" gets the same colours as "classic". Black text
    // goes only with the white tag of a rising mono bar.
    const Case cases[] = {
        {"mono", 10, 9, QColor::fromRgbF(0.47f, 0.47f, 0.47f), white},
        {"mono", 9, 10, white, black},
        {"mono", 10, 10, white, black},  // a doji counts as rising
        {"classic", 10, 9, QColor::fromRgbF(0.937f, 0.325f, 0.314f), white},
        {"classic", 9, 10, QColor::fromRgbF(0.149f, 0.651f, 0.604f), white},
        {"Mono", 9, 10, QColor::fromRgbF(0.149f, 0.651f, 0.604f), white},
    };
    for (const Case& c : cases) {
        const auto t = ChartOverlay::tagColors(QString::fromLatin1(c.theme),
                                               Candle{0, c.open, 11, 8, c.close, 0});
        // QColor compares its stored components exactly, so the expected colours must be built
        // from the same fractions.
        EXPECT_EQ(t.background, c.bg) << c.theme << c.open;
        EXPECT_EQ(t.text, c.text) << c.theme << c.open;
    }
}

TEST(ChartOverlayMapping, PillTexts) {
    struct Case {
        double v;
        const char* text;
    };
    // The unit is chosen by size without the sign, so -2500 reads -2.5K. 999999 would round to
    // 1000.0K and moves up to 1.00M instead. A value that is not finite shows as two dashes.
    for (const Case& c : {Case{999, "HF 999"}, Case{1000, "HF 1.0K"}, Case{999999, "HF 1.00M"},
                          Case{1e6, "HF 1.00M"}, Case{-2500, "HF -2.5K"}, Case{kNaN, "HF --"},
                          Case{std::numeric_limits<double>::infinity(), "HF --"}})
        EXPECT_EQ(ChartOverlay::fmtHFPill(c.v), QString::fromLatin1(c.text)) << c.v;

    ChartOverlay::Inputs in;
    in.vixLine = {{10, 150}};
    const Viewport vp{0, 100, 100, 200};
    ASSERT_EQ(ChartOverlay::pills(1000, 500, vp, in).size(), 1u);
    // Without a spot value the pill is still there, with dashes in place of the number.
    EXPECT_EQ(ChartOverlay::pills(1000, 500, vp, in)[0].text, QStringLiteral("VIX -- · 30\u2009D"));
    in.vixSpot = 18.234;
    EXPECT_EQ(ChartOverlay::pills(1000, 500, vp, in)[0].text,
              QStringLiteral("VIX 18.23 · 30\u2009D"));

    in.vwapMain = {{5, 120}, {9, 130.5}};
    in.vwapNY = {{9, 140}};
    in.hfLine = {{9, 160, true, 150, 12345}};
    in.secondCandles = {{9, 1, 1, 1, 170, 5432.1}};
    in.secondSymbol = QStringLiteral("ES");
    // The pills come in a fixed order: second symbol, VWAP, VWAP NY, HF, VIX. The indices and
    // checks below depend on it.
    const auto all = ChartOverlay::pills(1000, 500, vp, in);
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all[0].text, QStringLiteral("ES 5,432.10"));
    EXPECT_EQ(all[0].fill, ChartOverlay::pillBrown());
    EXPECT_EQ(all[1].text, QStringLiteral("VWAP 130.50"));
    // A line's pill hangs on its last point: bar 9 of 100 over width 1000 is x 90, and the text
    // takes 130.50, not the earlier 120.
    EXPECT_EQ(all[1].anchor, QPointF(90, ChartOverlay::yFor(130.5, 500, vp)));
    EXPECT_EQ(all[2].text, QStringLiteral("VWAP NY 140.00"));
    EXPECT_EQ(all[3].text, QStringLiteral("HF 12.3K"));
    EXPECT_EQ(all[3].fill, ChartOverlay::pillHFBlue());
    EXPECT_EQ(all[4].fill, ChartOverlay::pillTeal());
    // Turning lineRates off drops the price from both VWAP pills, and their count and order stay.
    in.config.lineRates = false;
    in.hfLine[0].positive = false;
    const auto plain = ChartOverlay::pills(1000, 500, vp, in);
    EXPECT_EQ(plain[1].text, QStringLiteral("VWAP"));
    EXPECT_EQ(plain[2].text, QStringLiteral("VWAP NY"));
    EXPECT_EQ(plain[3].fill, ChartOverlay::pillHFRed());
    EXPECT_TRUE(ChartOverlay::pills(1000, 500, Viewport{0, 0, 100, 200}, in).empty());
}

// A column label is cut only for want of room, and then before its price.
TEST(ChartOverlayMapping, ColumnLabelsKeepTheirPrice) {
    // Widths depend on the font that is really loaded, so the limits below are measured from it,
    // not written as numbers. Font metrics need a running QGuiApplication.
    const QFontMetricsF fm(Font::saira(13));
    const QString full = QStringLiteral("Call Resistance 0DTE · 23,400.00");
    const QString price = QStringLiteral("23,400.00");
    const double whole = fm.horizontalAdvance(full), alone = fm.horizontalAdvance(price);
    // A width that fits exactly counts as room enough.
    EXPECT_EQ(ChartOverlay::fitKeepingPrice(fm, full, whole), full);
    EXPECT_EQ(ChartOverlay::fitKeepingPrice(fm, full, 1000), full);
    const QString cut = ChartOverlay::fitKeepingPrice(fm, full, whole - 20);
    EXPECT_TRUE(cut.endsWith(QStringLiteral("… · 23,400.00"))) << qPrintable(cut);
    EXPECT_TRUE(cut.startsWith(QStringLiteral("Call"))) << qPrintable(cut);
    EXPECT_LE(fm.horizontalAdvance(cut), whole - 20);
    // Two points more than the price leave no room for any of the name, so the price stands alone.
    // One point less than the price gives no text at all, as a cut number would read as another
    // price.
    EXPECT_EQ(ChartOverlay::fitKeepingPrice(fm, full, alone + 2), price);
    EXPECT_EQ(ChartOverlay::fitKeepingPrice(fm, full, alone - 1), QString());
    EXPECT_EQ(ChartOverlay::fitKeepingPrice(fm, full, 0), QString());
    // Without a price the text is cut at its end; a lone "…" says nothing.
    const QString name = QStringLiteral("Weekly Pivot");
    EXPECT_TRUE(ChartOverlay::fitKeepingPrice(fm, name, fm.horizontalAdvance(name) - 5).endsWith(u'…'));
    EXPECT_EQ(ChartOverlay::fitKeepingPrice(fm, name, 3), QString());
}

TEST(ChartOverlayMapping, PillsNearTheEdgesAndFarAway) {
    const Viewport vp{0, 100, 100, 200};
    const double h = 500;
    // Cases are given as y and turned back into a price, since a pill takes a price; this round
    // trip is what makes the exact edge unreliable.
    const auto priceAtY = [&](double y) { return ChartOverlay::priceAt(y, h, vp); };
    struct Case {
        double idx, y;
        bool drawn;
    };
    // Just inside and just outside the 20-point margin (the mapping is not
    // exact to the last bit, so the edge itself is not a case).
    for (const Case& c : {Case{10, -19, true}, Case{10, -19.999, true}, Case{10, -20.001, false},
                          Case{10, -21, false}, Case{10, h + 19.999, true},
                          Case{10, h + 20.001, false}, Case{kNaN, 100, false}, Case{-100, 100, true},
                          Case{-101, 100, false}, Case{200, 100, true}, Case{201, 100, false}}) {
        // Sideways the limit is one window width on either side: with 100 bars in view from bar 0,
        // bars -100 and 200 still get a pill, -101 and 201 do not. A NaN index is dropped.
        ChartOverlay::Inputs in;
        in.vwapMain = {{c.idx, priceAtY(c.y)}};
        EXPECT_EQ(ChartOverlay::pills(1000, h, vp, in).size(), c.drawn ? 1u : 0u)
            << c.idx << " " << c.y;
    }
}

// The session and support/resistance label cases.
class SRLines : public ::testing::Test {
protected:
    SRLines() {
        in.candles = bars(100, 1'700'000'000 / 60 * 60, 60);
        // Keeps prices out of the labels, so that the tests can compare plain names.
        in.config.lineRates = false;
    }
    std::int64_t timeOf(int bar) const { return in.candles[std::size_t(bar)].time; }
    std::vector<ChartOverlay::SRRender> resolve() const {
        return ChartOverlay::resolvedSRLines(1000, 500, vp, in);
    }
    ChartOverlay::Inputs in;
    Viewport vp{0, 120, 100, 200};  // bar 99 at x 825
};

TEST_F(SRLines, EqualPricesAndCloseLabelsStepDown) {
    // Price 150 lies at y 250. Labels need 20 points between them, so the second goes to 270 while
    // its line stays at 250. A line without an end time runs to the newest bar.
    in.srLines = {{150, timeOf(10), std::nullopt, QStringLiteral("R1"), false},
                  {150, timeOf(20), std::nullopt, QStringLiteral("R2"), true}};
    auto r = resolve();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].labelY, 250);
    EXPECT_EQ(r[1].labelY, 270);
    EXPECT_EQ(r[1].y, 250);
    EXPECT_TRUE(r[1].dashed);
    EXPECT_EQ(r[0].endX, 825);
    EXPECT_NEAR(r[0].startX, 1000 * 10 / 120.0, 1e-9);

    // Three labels 5 points apart, given bottom first.
    const double step = 100.0 / 450 * 5;  // 5 points of price
    // The lines lie at y 260, 255 and 250. Labels are placed from the top down, 250, 270 and 290,
    // while the records keep the order of the input, so r[2] is the top one.
    in.srLines = {{150 - 2 * step, timeOf(0), std::nullopt, QStringLiteral("S"), false},
                  {150 - step, timeOf(0), std::nullopt, QStringLiteral("M"), false},
                  {150, timeOf(0), std::nullopt, QStringLiteral("T"), false}};
    r = resolve();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_NEAR(r[2].labelY, 250, 1e-9);
    EXPECT_NEAR(r[1].labelY, 270, 1e-9);
    EXPECT_NEAR(r[0].labelY, 290, 1e-9);
}

TEST_F(SRLines, SessionSwitchesChooseTheLines) {
    in.srLines = {{150, timeOf(0), std::nullopt, QStringLiteral("Open"), false},
                  {160, timeOf(0), std::nullopt, QStringLiteral("Prev High"), false},
                  {170, timeOf(0), std::nullopt, QStringLiteral("R1"), false}};
    const auto labels = [&] {
        QStringList out;
        // The "?" tells a record without a label from a record that is not there.
        for (const auto& r : resolve()) out << r.label.value_or(QStringLiteral("?"));
        return out.join(u',');
    };
    EXPECT_EQ(labels(), QStringLiteral("Open,Prev High,R1"));
    // The label's text decides which switch governs a line: showPrev hides "Prev High" alone,
    // sessionEnabled takes "Open" away as well, and levelsEnabled governs "R1".
    in.config.showPrev = false;
    EXPECT_EQ(labels(), QStringLiteral("Open,R1"));
    in.config.showPrev = true;
    in.config.sessionEnabled = false;
    EXPECT_EQ(labels(), QStringLiteral("R1"));
    in.config.levelsEnabled = false;
    EXPECT_EQ(labels(), QString());
    // The default config has the switches on again, lineRates among them, so the price is back in
    // the label.
    in.config = GexConfig{};
    EXPECT_EQ(resolve()[0].label, QStringLiteral("Open · 150.00"));
}

TEST_F(SRLines, EndTimesStartsAndEmptyCharts) {
    // An ended line gets a record but never a label.
    in.srLines = {{150, timeOf(10), timeOf(50), QStringLiteral("R1"), false}};
    auto r = resolve();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_FALSE(r[0].label);
    EXPECT_NEAR(r[0].endX, 1000 * 50 / 120.0, 1e-9);
    // A start at or after the newest bar: no extent, no record.
    in.srLines = {{150, timeOf(99) + 600, std::nullopt, QStringLiteral("R1"), false}};
    EXPECT_TRUE(resolve().empty());
    // Outside the visible range.
    in.srLines = {{300, timeOf(0), std::nullopt, QStringLiteral("R1"), false},
                  {kNaN, timeOf(0), std::nullopt, QStringLiteral("R2"), false}};
    EXPECT_TRUE(resolve().empty());
    // No candles: only open-ended lines, and only while bar -1 lies right of 0.
    in.candles.clear();
    // With first at 0, bar -1 lies at x -8.3, so even the open-ended line is left out. With first
    // at -5 it lies at 4 / 120 * 1000 = 33.3, which leaves that line some length from the left
    // edge. The line with an end time stays out.
    in.srLines = {{150, 0, std::nullopt, QStringLiteral("R1"), false},
                  {150, 0, 100, QStringLiteral("R2"), false}};
    EXPECT_TRUE(resolve().empty());
    vp.first = -5;
    r = resolve();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].label, QStringLiteral("R1"));
    EXPECT_EQ(r[0].startX, 0);
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora
