/*
 * Copies one pane's viewport to its peer and decides what form the copy takes. With equal symbols,
 * bar indexes and prices go over as they are; with different ones, only the distance from the
 * newest bar and the relative height of the last close mean the same in both. Each report passes
 * through syncEmit, which compares it with the values the model holds as synced, so that two panes
 * do not keep answering each other. toggleSync switches the link and brings the peer into line at
 * once.
 */
#include "shell/DualSync.h"

#include "chart/ChartViewState.h"
#include "state/AppModel.h"
#include "state/PaneCompanions.h"

#include <cmath>

namespace velmora {

namespace {

void pinLastClose(AppModel& model) {
    // A finite fraction is left alone, so repeated reports do not throw the pinned height back to
    // the middle.
    ChartViewState* renderer = model.rendererBridge();
    if (renderer != nullptr && !std::isfinite(renderer->priceLineFrac())) renderer->setPriceLineFrac(0.5);
}

void unpin(AppModel& model) {
    ChartViewState* renderer = model.rendererBridge();
    // Automatic scaling comes back only where a pin was really taken off; a pane without one keeps
    // its own setting.
    if (renderer != nullptr && std::isfinite(renderer->priceLineFrac())) {
        renderer->setPriceLineFrac(AppModel::kNaN);
        renderer->autoY = true;
    }
}

double gapRight(const AppModel& model, double first, double count) {
    // With 500 bars, a window from 400 over 80 bars has a gap of 20. The gap is negative when the
    // window reaches past the newest bar: from 450 it is -30.
    return double(model.displayCandles().size()) - (first + count);
}

}  // namespace

bool DualSync::linked(const AppModel& model, const DualLink* link) {
    if (link == nullptr) return false;
    if (link->primary() == &model) return link->secondary() != nullptr;
    if (link->secondary() == &model) return link->primary() != nullptr;
    return false;
}

bool DualSync::crossSymbol(const AppModel& model, const DualLink* link) {
    const AppModel* peer = link != nullptr ? link->peer(&model) : nullptr;
    if (peer == nullptr) return false;
    const QString mine = model.currentSymbol();
    const QString theirs = peer->currentSymbol();
    return !mine.isEmpty() && !theirs.isEmpty() && mine != theirs;
}

void DualSync::forget(AppModel& model) {
    model.resetSync();
}

bool DualSync::usable(double first, double count, double minP, double maxP) {
    return std::isfinite(first) && std::isfinite(count) && std::isfinite(minP) &&
           std::isfinite(maxP) && count > 0;
}

bool DualSync::repeats(double value, double held) {
    return std::isfinite(held) && std::abs(value - held) < kEcho;
}

void DualSync::refreshSyncMode(AppModel& model, DualLink* link) {
    if (!linked(model, link)) return;
    const bool mode = link->syncOn() && crossSymbol(model, link);
    model.setPriceFracMode(mode);
    if (AppModel* peer = link->peer(&model)) peer->setPriceFracMode(mode);
}

void DualSync::toggleSync(AppModel& model, DualLink* link) {
    if (!linked(model, link)) return;
    AppModel* peer = link->peer(&model);
    if (peer == nullptr) return;
    link->setSyncOn(!link->syncOn());
    if (!link->syncOn()) {
        // Both ends forget, or the first report after switching on again could pass for a repeat
        // of an old value.
        forget(model);
        forget(*peer);
        for (AppModel* m : {&model, peer}) {
            unpin(*m);
            if (ChartViewState* renderer = m->rendererBridge()) renderer->autoY = true;
        }
        model.flashToast(QStringLiteral("Sync"), QStringLiteral("Off"));
        return;
    }
    refreshSyncMode(model, link);
    const Viewport vp = model.viewport().vp();
    if (usable(vp.first, vp.count, vp.minP, vp.maxP)) {
        if (crossSymbol(model, link)) {
            // Only the time window goes over here, since the price range of one instrument says
            // nothing about another's.
            peer->applySyncTimeRel(gapRight(model, vp.first, vp.count), vp.count);
        } else {
            peer->applySyncTime(vp.first, vp.count);
            peer->applySyncPrice(vp.minP, vp.maxP);
        }
    }
    model.flashToast(QStringLiteral("Sync"), QStringLiteral("On"));
}

void DualSync::syncEmit(AppModel& model, DualLink* link, double first, double count, double minP,
                        double maxP) {
    if (link == nullptr || !link->syncOn()) return;
    AppModel* peer = link->peer(&model);
    if (peer == nullptr || !usable(first, count, minP, maxP)) return;

    if (!crossSymbol(model, link)) {
        unpin(model);
        unpin(*peer);
        // Time and price are judged apart, and each is sent when either of its two values moved: a
        // changed count goes out even if the first bar stayed.
        if (!model.syncSuppressTime() &&
            !(repeats(first, model.syncedFirst()) && repeats(count, model.syncedCount())))
            peer->applySyncTime(first, count);
        if (!model.syncSuppressPrice() &&
            !(repeats(minP, model.syncedMinP()) && repeats(maxP, model.syncedMaxP())))
            peer->applySyncPrice(minP, maxP);
        return;
    }

    pinLastClose(model);
    pinLastClose(*peer);
    if (!model.syncSuppressTime()) {
        const double gap = gapRight(model, first, count);
        // In this mode the held first value is compared with the gap, not with a bar index.
        if (!(repeats(gap, model.syncedFirst()) && repeats(count, model.syncedCount())))
            peer->applySyncTimeRel(gap, count);
    }
    const std::vector<Candle>& candles = model.displayCandles();
    if (candles.empty() || !(minP < maxP) || model.syncSuppressPrice()) return;
    // A close of 105 in a range of 100 to 120 gives 0.25. The check before this line keeps the
    // divisor above zero.
    const double frac = (candles.back().close - minP) / (maxP - minP);
    // One value for what was last received or sent: after the peer sent
    // another fraction, returning to the one this pane sent before is a change.
    if (repeats(frac, model.syncedFrac())) return;
    peer->applySyncFrac(frac);
    model.setSyncedFrac(frac);
}

}  // namespace velmora
