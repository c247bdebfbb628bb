// The pane's configuration: every change is stored, reaches the simulator's
// commission and re-derives what depends on it, and nothing more.

#include "state/AppModel.h"

#include "sim/SimEngine.h"
#include "state/ConfigIO.h"

#include <cstdio>

namespace velmora {

void AppModel::setConfig(const GexConfig& config) { assignConfig(config); }

void AppModel::updateConfig(const std::function<void(GexConfig&)>& change) {
    GexConfig next = config_;
    change(next);
    assignConfig(std::move(next));
}

void AppModel::assignConfig(GexConfig next) {
    if (next == config_) return;
    const GexConfig old = std::exchange(config_, std::move(next));
    Q_EMIT configChanged();
    ConfigIO::save(config_, *defaults_);
    applyConfig(old);
    sim_->setCommission(config_.simCommission);
}

void AppModel::applyConfig(const GexConfig& old) {
    if (config_.vixMode != old.vixMode) {
        vixCandles_.clear();
        reloadChart();
        // The HF-pressure switch of the same change still takes effect: the
        // timer must not keep running (or stay off) against the setting.
        if (config_.hfPressure != old.hfPressure) updateHfpTimer();
        return;
    }
    if (config_.sessionStart != old.sessionStart) rebuildSRLines();
    if (config_.hfPressure != old.hfPressure) updateHfpTimer();
    scheduleOverlays();
}

void AppModel::forceBenchConfig() {
    ConfigIO::suppressSave = true;
    updateConfig([](GexConfig& c) {
        for (bool* on :
             {&c.gexEnabled,   &c.gexBubbles,      &c.dexEnabled,     &c.wallsEnabled,
              &c.levelsEnabled, &c.sessionEnabled,  &c.showOpen,       &c.showPrev,
              &c.vwapEnabled,   &c.vwapNyEnabled,   &c.showSecondary,  &c.hfEnabled,
              &c.hfLateralEnabled, &c.hfBubbles,    &c.vixEnabled,     &c.ema1Enabled,
              &c.ema2Enabled,   &c.oscEnabled,      &c.oscNq,          &c.oscEs,
              &c.oscVix,        &c.oscCall,         &c.oscPut,         &c.oscNet}) {
            *on = true;
        }
    });
    std::fprintf(stdout, "[bench] config forced — all overlays + oscillator ON\n");
    std::fflush(stdout);
}

}  // namespace velmora
