#pragma once

// The simulator's money texts ("$50,000.00", "+12.50", "-7.50") read back as
// numbers, for tests that compare figures shown side by side.

#include <QString>

#include <gtest/gtest.h>

namespace velmora::test {

inline double moneyValue(QString text) {
    text.remove(u'$').remove(u',').remove(u'+');
    bool ok = false;
    const double v = text.toDouble(&ok);
    EXPECT_TRUE(ok) << qPrintable(text);
    return v;
}

}  // namespace velmora::test
