#pragma once

// Keeps the chart configuration in the user-defaults store under
// "gex-config". Every pane loads it when its model is made and every change
// of any pane overwrites it.

#include "state/GexConfig.h"

#include <atomic>

class QSettings;

namespace velmora {

class ConfigIO {
public:
    // While set, save writes nothing. Benchmark runs set it so that forcing
    // every overlay on does not become the user's configuration.
    static inline std::atomic<bool> suppressSave{false};

    // The stored record, or the defaults when nothing usable is stored.
    static GexConfig load();
    static GexConfig load(const QSettings& settings);

    static void save(const GexConfig& config);
    static void save(const GexConfig& config, QSettings& settings);

    // Forgets the configuration together with the last symbol and timeframe.
    static void reset();
    static void reset(QSettings& settings);
};

}  // namespace velmora
