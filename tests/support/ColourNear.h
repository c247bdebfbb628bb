#pragma once

// Whether a colour is near another: each channel within tol of 255. Shared by
// the pane and panel test helpers, which one test file may include together.

#include <QColor>

#include <cstdlib>

namespace velmora::test {

inline bool near(QColor a, QColor b, int tol = 24) {
    return std::abs(a.red() - b.red()) <= tol && std::abs(a.green() - b.green()) <= tol &&
           std::abs(a.blue() - b.blue()) <= tol;
}

}  // namespace velmora::test
