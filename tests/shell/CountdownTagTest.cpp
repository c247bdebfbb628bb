/*
 * Checks the text and the place of the bar countdown. Each New York wall-clock case becomes epoch
 * seconds, is paired with a bar length and a stock flag, and must give the time left rounded down
 * to whole seconds, or dashes while that market is shut.
 */
#include "shell/CountdownTag.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>

namespace velmora {
namespace {
namespace VELMORA_UNITY_ID {

// Epoch seconds of a New York wall-clock time.
double ny(int y, int mo, int d, int h, int mi, double s) {
    const QDateTime t(QDate(y, mo, d), QTime(h, mi), QTimeZone("America/New_York"));
    // The fraction is added afterwards because toSecsSinceEpoch gives whole seconds; 0.02 s into a
    // minute bar must already read 00:59.
    return double(t.toSecsSinceEpoch()) + s;
}

TEST(CountdownTag, SecondsLeftInTheBarOrShut) {
    struct Case {
        double t;
        int bucket;
        bool stock;
        const char* text;
    };
    // Tuesday 2026-03-03 in New York.
    const Case cases[] = {
        {ny(2026, 3, 3, 10, 15, 0.02), 60, false, "00:59"},
        {ny(2026, 3, 3, 10, 15, 59.5), 60, false, "00:00"},
        {ny(2026, 3, 3, 10, 15, 0), 60, false, "01:00"},
        {ny(2026, 3, 3, 10, 10, 0.02), 3600, false, "49:59"},
        {ny(2026, 3, 3, 10, 15, 0.02), 0, false, "00:00"},  // a bucket below 1 counts as 1 s
        {ny(2026, 3, 7, 12, 0, 0), 60, true, "--:--"},      // Saturday
        {ny(2026, 3, 3, 16, 0, 0), 60, true, "--:--"},
        {ny(2026, 3, 2, 17, 30, 0), 60, false, "--:--"},    // Monday's futures break
        {ny(2026, 3, 2, 18, 0, 0.5), 60, false, "00:59"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CountdownTag::text(c.t, c.bucket, c.stock), QString::fromLatin1(c.text))
            << qPrintable(QDateTime::fromSecsSinceEpoch(qint64(c.t)).toString()) << " " << c.bucket;
}

// A 43 by 16 row about (100, 50) starts at 100 - 21.5 = 78.5 and 50 - 8 = 42.
TEST(CountdownTag, TheRowIsCentredOnItsPoint) {
    const QRectF r = CountdownTag::rect(QPointF(100, 50));
    EXPECT_EQ(r, QRectF(78.5, 42, 43, 16));
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora
