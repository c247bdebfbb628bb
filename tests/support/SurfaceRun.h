#pragma once

// Which chart surface this test run was given: the GUI tests that draw a
// chart run once per surface, the composed one under VELMORA_CHART_SURFACE.

#include <QString>

namespace velmora::test {

inline bool composedRun() {
    return qEnvironmentVariable("VELMORA_CHART_SURFACE") == QLatin1String("composed");
}

}  // namespace velmora::test
