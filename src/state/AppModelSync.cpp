// The receiving half of dual-pane sync: a peer pane's viewport mirrored onto
// this pane's renderer. The window's pane view sends; it reads the suppress
// flags and the remembered values so that a mirrored move is not echoed.

#include "state/AppModel.h"

#include "chart/ChartViewState.h"

#include <QTimer>

#include <algorithm>
#include <cmath>

namespace velmora {

namespace {

bool finite(double a, double b) {
    return std::isfinite(a) && std::isfinite(b);
}

}  // namespace

// Earlier clears are not cancelled: after several quick mirrors the flag
// falls kSyncSuppressMs after the first, which is soon enough for the pane's
// own reports to resume and late enough to swallow the echo of the first.
void AppModel::clearSyncSuppressLater(bool& flag) {
    QTimer::singleShot(kSyncSuppressMs, this, [&flag] { flag = false; });
}

void AppModel::applySyncTime(double first, double count) {
    if (!finite(first, count)) return;
    syncSuppressTime_ = true;
    if (ChartViewState* renderer = rendererBridge()) renderer->mirrorView(first, count);
    syncedFirst_ = first;
    syncedCount_ = count;
    clearSyncSuppressLater(syncSuppressTime_);
}

void AppModel::applySyncTimeRel(double gapRight, double count) {
    if (!finite(gapRight, count)) return;
    syncSuppressTime_ = true;
    if (ChartViewState* renderer = rendererBridge()) renderer->mirrorViewRel(gapRight, count);
    syncedFirst_ = gapRight;
    syncedCount_ = count;
    clearSyncSuppressLater(syncSuppressTime_);
}

void AppModel::applySyncPrice(double minP, double maxP) {
    if (!finite(minP, maxP)) return;
    syncSuppressPrice_ = true;
    if (ChartViewState* renderer = rendererBridge()) renderer->mirrorPrice(minP, maxP);
    syncedMinP_ = minP;
    syncedMaxP_ = maxP;
    clearSyncSuppressLater(syncSuppressPrice_);
}

void AppModel::applySyncFrac(double frac) {
    if (!std::isfinite(frac)) return;
    syncSuppressPrice_ = true;
    if (ChartViewState* renderer = rendererBridge()) {
        renderer->setPriceLineFrac(std::clamp(frac, 0.05, 0.95));
    }
    syncedFrac_ = frac;
    clearSyncSuppressLater(syncSuppressPrice_);
}

void AppModel::setPriceFracMode(bool on) {
    ChartViewState* renderer = rendererBridge();
    if (renderer == nullptr) return;
    const bool pinned = std::isfinite(renderer->priceLineFrac());
    if (on) {
        if (!pinned) renderer->setPriceLineFrac(0.5);
        return;
    }
    if (pinned) {
        renderer->setPriceLineFrac(kNaN);
        renderer->autoY = true;
    }
}

void AppModel::resetSync() {
    syncSuppressTime_ = false;
    syncSuppressPrice_ = false;
    syncedFirst_ = kNaN;
    syncedCount_ = kNaN;
    syncedMinP_ = kNaN;
    syncedMaxP_ = kNaN;
    syncedFrac_ = kNaN;
}

}  // namespace velmora
