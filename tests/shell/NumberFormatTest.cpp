/*
 * Pins the exact text that the chart's number and time formatters give, mostly through tables of
 * computed text against wanted text. The cases sit on the edges where rounding changes the sign,
 * the unit or the last digit, and they cover the crosshair readout, the strike bars, the HF pill
 * and prices. The colour and net checks hold the readout's colours to the figure as shown rather
 * than to the raw value. The last two tests change the locale and the time zone of the whole
 * process and put them back before they end.
 */
#include "chart/ChartRenderer.h"
#include "feed/FixedText.h"
#include "shell/ChartOverlay.h"
#include "shell/CrosshairHudOverlay.h"
#include "shell/NumberFormat.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QLocale>
#include <QTimeZone>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>

namespace velmora {
namespace {
namespace VELMORA_UNITY_ID {

// A text a formatter gave, and the one it must give.
struct TextCase {
    // Printed when the comparison fails, to tell which row of the table it was.
    const char* what;
    // Computed while the table is being built, so every formatter in a table has run before the
    // first comparison.
    QString text;
    const char* want;
};

TEST(NumberFormat, NoMinusOnAFigureThatRoundsToZero) {
    // The sign has to be decided after rounding: -0.004 at two decimals rounds to negative zero,
    // which C formatting prints as "-0.00". Scaling comes before that too: a strike flow of -400
    // is -0.4 thousand and reads "0k", while -600 is -0.6 thousand and reads "-1k".
    const TextCase cases[] = {
        // Each precision the figures use, from both sides of zero.
        {"0 decimals, -0.4", fixedText(-0.4, 0), "0"},
        {"0 decimals, +0.4", fixedText(0.4, 0), "0"},
        {"0 decimals, -0.49", fixedText(-0.49, 0), "0"},
        {"0 decimals, -0.6", fixedText(-0.6, 0), "-1"},
        {"0 decimals, -0", fixedText(-0.0, 0), "0"},
        {"1 decimal, -0.04", fixedText(-0.04, 1), "0.0"},
        {"1 decimal, +0.04", fixedText(0.04, 1), "0.0"},
        {"1 decimal, -0.06", fixedText(-0.06, 1), "-0.1"},
        {"2 decimals, -0.004", fixedText(-0.004, 2), "0.00"},
        {"2 decimals, +0.004", fixedText(0.004, 2), "0.00"},
        {"2 decimals, -0.006", fixedText(-0.006, 2), "-0.01"},
        {"2 decimals, -1e-300", fixedText(-1e-300, 2), "0.00"},
        {"2 decimals, -12.345", fixedText(-12.5, 2), "-12.50"},
        // The readout's figures.
        {"readout, -0.4", CrosshairHudOverlay::fmtNum(-0.4), "0"},
        {"readout, +0.4", CrosshairHudOverlay::fmtNum(0.4), "0"},
        {"readout, -0.6", CrosshairHudOverlay::fmtNum(-0.6), "-1"},
        {"readout, -2500", CrosshairHudOverlay::fmtNum(-2.5e3), "-2.5K"},
        {"readout HF, -0.4", CrosshairHudOverlay::fmtHF(-0.4), "0"},
        {"readout HF, +0.4", CrosshairHudOverlay::fmtHF(0.4), "0"},
        {"readout HF, -0.6", CrosshairHudOverlay::fmtHF(-0.6), "-1"},
        {"readout HF, -1e6", CrosshairHudOverlay::fmtHF(-1e6), "-1.00M"},
        // The strike bars' flow figures, in thousands below a million.
        {"strike flow, -400", ChartRenderer::fmtFlow(-400), "0k"},
        {"strike flow, +400", ChartRenderer::fmtFlow(400), "0k"},
        {"strike flow, -600", ChartRenderer::fmtFlow(-600), "-1k"},
        {"strike flow, -2e6", ChartRenderer::fmtFlow(-2e6), "-2.0M"},
        // The HF pill.
        {"HF pill, -0.4", ChartOverlay::fmtHFPill(-0.4), "HF 0"},
        {"HF pill, -0.6", ChartOverlay::fmtHFPill(-0.6), "HF -1"},
        {"HF pill, -1500", ChartOverlay::fmtHFPill(-1500), "HF -1.5K"},
        // Prices.
        {"price, -0.001", ChartOverlay::fmtPrice(-0.001), "0.00"},
    };
    for (const TextCase& c : cases) EXPECT_EQ(c.text, QString::fromUtf8(c.want)) << c.what;
}

// A figure just under a unit's boundary that rounds up to it reads in the
// next unit: never "1000.0K", "1000k" or "1000".
TEST(NumberFormat, AFigureRoundedUpToTheNextUnitReadsInIt) {
    // Where the unit changes depends on the decimals shown. The readout has one decimal: 999,960
    // is 999.96K, which would round to 1000.0K and so reads "1.0M", while 999,940 stays "999.9K".
    // The HF readout shows whole thousands, so it already moves up at 999,600 but keeps 999,499 as
    // "999k".
    const TextCase cases[] = {
        {"readout, 999,960", CrosshairHudOverlay::fmtNum(999'960), "1.0M"},
        {"readout, -999,960", CrosshairHudOverlay::fmtNum(-999'960), "-1.0M"},
        {"readout, 999,940", CrosshairHudOverlay::fmtNum(999'940), "999.9K"},
        {"readout, 999.6", CrosshairHudOverlay::fmtNum(999.6), "1.0K"},
        {"readout, 999.4", CrosshairHudOverlay::fmtNum(999.4), "999"},
        {"readout, 999.96M", CrosshairHudOverlay::fmtNum(999.96e6), "1.0B"},
        {"readout, 1e6", CrosshairHudOverlay::fmtNum(1e6), "1.0M"},
        {"readout HF, 999.6", CrosshairHudOverlay::fmtHF(999.6), "1k"},
        {"readout HF, 999,600", CrosshairHudOverlay::fmtHF(999'600), "1.00M"},
        {"readout HF, -999,499", CrosshairHudOverlay::fmtHF(-999'499), "-999k"},
        {"readout HF, 999.996M", CrosshairHudOverlay::fmtHF(999.996e6), "1.00B"},
        {"strike flow, 999,600", ChartRenderer::fmtFlow(999'600), "1.0M"},
        {"strike flow, -999,960,000", ChartRenderer::fmtFlow(-999'960'000), "-1.0B"},
        {"strike flow, 999,400", ChartRenderer::fmtFlow(999'400), "999k"},
        {"HF pill, 999,999", ChartOverlay::fmtHFPill(999'999), "HF 1.00M"},
        {"HF pill, 999.6", ChartOverlay::fmtHFPill(999.6), "HF 1.0K"},
        {"HF pill, 999,949", ChartOverlay::fmtHFPill(999'949), "HF 999.9K"},
    };
    for (const TextCase& c : cases) EXPECT_EQ(c.text, QString::fromUtf8(c.want)) << c.what;
}

// A net that reads 0 wears no colour of a gain or a loss; the put total
// counts by its magnitude whichever sign the source gives it.
TEST(NumberFormat, ReadoutNetFollowsTheFigureShown) {
    // The colour changes where the text does: 0.4 reads "0" and stays neutral, 0.6 reads "1" and
    // takes the gain colour.
    EXPECT_EQ(CrosshairHudOverlay::colorBySign(0.4), CrosshairHudOverlay::hud888());
    EXPECT_EQ(CrosshairHudOverlay::colorBySign(-0.4), CrosshairHudOverlay::hud888());
    EXPECT_EQ(CrosshairHudOverlay::colorBySign(0.6), CrosshairHudOverlay::hudTeal());
    EXPECT_EQ(CrosshairHudOverlay::colorBySign(-0.6), CrosshairHudOverlay::hudRed());
    EXPECT_EQ(CrosshairHudOverlay::colorByHFSign(0.3), CrosshairHudOverlay::hud888());
    // The HF figures have a red of their own, distinct by name from the one colorBySign gives.
    EXPECT_EQ(CrosshairHudOverlay::colorByHFSign(-2.5e6), CrosshairHudOverlay::hfRed());
    struct Case {
        double call, put, net;
    };
    // The net is the call total less the magnitude of the put total, so -1.5e9 and 1.5e9 both give
    // 1.2e9 - 1.5e9 = -3e8. A put total of zero leaves the call total as it is.
    for (const Case& c : {Case{1.2e9, -1.5e9, -3e8}, Case{1.2e9, 1.5e9, -3e8},
                          Case{4.34e10, 2.48e10, 1.86e10}, Case{5e8, 0, 5e8}}) {
        HudMetrics m;
        m.callGex = c.call;
        m.putGex = c.put;
        EXPECT_DOUBLE_EQ(CrosshairHudOverlay::netGex(m), c.net) << c.call << " " << c.put;
    }
}

TEST(NumberFormat, TwoDecimalsWithCommaGroupingAndEvenTies) {
    struct Case {
        double value;
        const char* text;
    };
    // Ties are judged on the shortest decimal text: 0.135 is 13.5 hundredths and goes to the even
    // 14, while 1.005 is 100.5 and goes to the even 100. Grouping follows rounding, so 999.995
    // gains a comma as "1,000.00". The value 1e21 has 22 digits, more than a 64-bit integer can
    // hold.
    const Case cases[] = {
        {1200.5, "1,200.50"},
        {0.125, "0.12"},     // a tie goes to the even neighbour
        {0.135, "0.14"},
        {2.675, "2.68"},     // read as its shortest text 2.675, not the binary value below it
        {1.005, "1.00"},
        {-0.001, "0.00"},    // never "-0.00"
        {-0.005, "0.00"},
        {-0.0051, "-0.01"},
        {-400, "-400.00"},
        {0, "0.00"},
        {-0.0, "0.00"},
        {999.995, "1,000.00"},
        {999, "999.00"},
        {1000, "1,000.00"},
        {1234567.891, "1,234,567.89"},
        {-1234567.891, "-1,234,567.89"},
        {21345.25, "21,345.25"},
        {1e21, "1,000,000,000,000,000,000,000.00"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NumberFormat::twoDecimals(c.value), QString::fromLatin1(c.text)) << c.value;
    // Values that are not finite come out as bare lower-case words, without decimals or grouping.
    EXPECT_EQ(NumberFormat::twoDecimals(std::numeric_limits<double>::quiet_NaN()),
              QStringLiteral("nan"));
    EXPECT_EQ(NumberFormat::twoDecimals(-std::numeric_limits<double>::infinity()),
              QStringLiteral("-inf"));
    // The price formatter gives the same grouped, two-decimal text.
    EXPECT_EQ(ChartOverlay::fmtPrice(1200.5), QStringLiteral("1,200.50"));
}

TEST(NumberFormat, TheUsersLocaleDoesNotChangeTheText) {
    // Passing null only asks for the current locale. The answer is copied because a later
    // setlocale call may overwrite the returned buffer.
    const std::string before = std::setlocale(LC_ALL, nullptr);
    const QLocale qtBefore;
    // A failed setlocale changes nothing, and the skip comes before Qt's default is touched, so
    // there is nothing to put back.
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "no de_DE.UTF-8 locale";
    // Qt keeps its default locale apart from the C library's, so both are switched. German swaps
    // the separators and would write 1.200,50 if either leaked into the text.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(ChartOverlay::fmtPrice(1200.5), QStringLiteral("1,200.50"));
    EXPECT_EQ(ChartOverlay::fmtPrice(-400), QStringLiteral("-400.00"));
    // The hour shown for time zero depends on the machine's zone, so only the length of "HH:MM" is
    // checked.
    EXPECT_EQ(ChartOverlay::tf(0).size(), 5);
    // Both settings belong to the whole process and would reach later tests. The checks above are
    // EXPECTs, so a failure still gets here.
    QLocale::setDefault(qtBefore);
    std::setlocale(LC_ALL, before.c_str());
}

TEST(NumberFormat, TimeLabelsAreHoursAndMinutesInTheMachinesZone) {
    const QByteArray before = qgetenv("TZ");
    qputenv("TZ", "America/Chicago");
    // Makes the C library read TZ again; setting the variable alone need not change the zone it
    // has already loaded.
    tzset();
    // 2026-03-02 15:30 UTC is 09:30 in Chicago (CST, UTC-6).
    const std::int64_t t =
        QDateTime(QDate(2026, 3, 2), QTime(15, 30), QTimeZone::utc()).toSecsSinceEpoch();
    EXPECT_EQ(ChartOverlay::tf(t), QStringLiteral("09:30"));
    // Five hours on is 20:30 UTC, 14:30 in Chicago, which shows a 24-hour clock without an AM or
    // PM mark.
    EXPECT_EQ(ChartOverlay::tf(t + 5 * 3600), QStringLiteral("14:30"));
    // With no TZ set before, the variable is removed again, since an empty value would mean UTC
    // rather than the machine's own zone.
    if (before.isEmpty()) qunsetenv("TZ");
    else qputenv("TZ", before);
    tzset();
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora
