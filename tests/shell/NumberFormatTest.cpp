#include "shell/ChartOverlay.h"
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

TEST(NumberFormat, TwoDecimalsWithCommaGroupingAndEvenTies) {
    struct Case {
        double value;
        const char* text;
    };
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
    EXPECT_EQ(NumberFormat::twoDecimals(std::numeric_limits<double>::quiet_NaN()),
              QStringLiteral("nan"));
    EXPECT_EQ(NumberFormat::twoDecimals(-std::numeric_limits<double>::infinity()),
              QStringLiteral("-inf"));
    EXPECT_EQ(ChartOverlay::fmtPrice(1200.5), QStringLiteral("1,200.50"));
}

TEST(NumberFormat, TheUsersLocaleDoesNotChangeTheText) {
    const std::string before = std::setlocale(LC_ALL, nullptr);
    const QLocale qtBefore;
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "no de_DE.UTF-8 locale";
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(ChartOverlay::fmtPrice(1200.5), QStringLiteral("1,200.50"));
    EXPECT_EQ(ChartOverlay::fmtPrice(-400), QStringLiteral("-400.00"));
    EXPECT_EQ(ChartOverlay::tf(0).size(), 5);
    QLocale::setDefault(qtBefore);
    std::setlocale(LC_ALL, before.c_str());
}

TEST(NumberFormat, TimeLabelsAreHoursAndMinutesInTheMachinesZone) {
    const QByteArray before = qgetenv("TZ");
    qputenv("TZ", "America/Chicago");
    tzset();
    // 2026-03-02 15:30 UTC is 09:30 in Chicago (CST, UTC-6).
    const std::int64_t t =
        QDateTime(QDate(2026, 3, 2), QTime(15, 30), QTimeZone::utc()).toSecsSinceEpoch();
    EXPECT_EQ(ChartOverlay::tf(t), QStringLiteral("09:30"));
    EXPECT_EQ(ChartOverlay::tf(t + 5 * 3600), QStringLiteral("14:30"));
    if (before.isEmpty()) qunsetenv("TZ");
    else qputenv("TZ", before);
    tzset();
}

}  // namespace
}  // namespace velmora
