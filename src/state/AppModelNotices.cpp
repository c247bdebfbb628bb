// What the pane tells its views about short-lived events (toasts, the
// market-closed banner, the panels shown), the link to the pane's renderer,
// and the throttle in front of the overlay rebuild (AppModelOverlays.cpp).

#include "state/AppModel.h"

#include "chart/ChartViewState.h"

#include <algorithm>
#include <cmath>

namespace velmora {

void AppModel::setConfigPanelOpen(bool open) {
    configPanelOpen_ = open;
    Q_EMIT panelsChanged();
}

void AppModel::setAccountPanelOpen(bool open) {
    accountPanelOpen_ = open;
    Q_EMIT panelsChanged();
}

void AppModel::setTemplatesPanelOpen(bool open) {
    templatesPanelOpen_ = open;
    Q_EMIT panelsChanged();
}

void AppModel::setSimPanelOpen(bool open) {
    simPanelOpen_ = open;
    Q_EMIT panelsChanged();
}

void AppModel::flashToast(const QString& title, const std::optional<QString>& detail) {
    toast_ = ToastMsg{title, detail};
    const int generation = ++toastGen_;
    Q_EMIT noticesChanged();
    later(2500, [this, generation] {
        if (toastGen_ != generation) return;
        toast_.reset();
        Q_EMIT noticesChanged();
    });
}

void AppModel::flashMarketClosedNotice() {
    // One card tells why the chart placed nothing: the newer reason.
    orderRefusal_.reset();
    marketClosedNotice_ = true;
    const int generation = ++marketClosedGen_;
    Q_EMIT noticesChanged();
    later(4000, [this, generation] {
        if (marketClosedGen_ != generation) return;
        marketClosedNotice_ = false;
        Q_EMIT noticesChanged();
    });
}

void AppModel::flashOrderRefused(const OrderRefusal& refusal) {
    marketClosedNotice_ = false;
    orderRefusal_ = refusal;
    const int generation = ++orderRefusalGen_;
    Q_EMIT noticesChanged();
    later(kOrderNoticeMs, [this, generation] {
        if (orderRefusalGen_ != generation || !orderRefusal_) return;
        orderRefusal_.reset();
        Q_EMIT noticesChanged();
    });
}

// ---------------------------------------------------------------- renderer

ChartViewState* AppModel::rendererBridge() const {
    return rendererOwner_ ? renderer_ : nullptr;
}

void AppModel::setRendererBridge(ChartViewState* renderer, QObject* owner) {
    renderer_ = renderer;
    rendererOwner_ = owner;
    if (renderer == nullptr || owner == nullptr) return;
    QPointer<AppModel> self(this);
    renderer->onInteractionEnd = [self] {
        if (!self || self->shutDown_ || !self->overlaysPendingAfterDrag_) return;
        self->overlaysPendingAfterDrag_ = false;
        self->scheduleOverlays();
    };
}

// ---------------------------------------------------------------- overlays

void AppModel::scheduleOverlays() {
    if (shutDown_) return;
    if (ChartViewState* renderer = rendererBridge();
        renderer != nullptr && renderer->interacting && !benchBaseline()) {
        overlaysPendingAfterDrag_ = true;
        return;
    }
    // At least four times the average rebuild apart, so rebuilds take at most
    // about a quarter of the main thread, and never more than 120 a second.
    const double minInterval =
        std::isfinite(overlayCostEMA_) ? std::max(4 * overlayCostEMA_, 1.0 / 120) : 1.0 / 120;
    const double now = monotonicNow();
    const double elapsed =
        lastOverlayBuild_ ? now - *lastOverlayBuild_ : std::numeric_limits<double>::infinity();
    if (elapsed >= minInterval) {
        // This rebuild sees everything a trailing one was asked for.
        overlayTrailingScheduled_ = false;
        ++overlayTrailingAsk_;
        lastOverlayBuild_ = now;
        rebuildOverlays();
        return;
    }
    if (overlayTrailingScheduled_) return;
    overlayTrailingScheduled_ = true;
    const int delayMs = int(std::ceil((minInterval - elapsed) * 1000));
    later(delayMs, [this, ask = ++overlayTrailingAsk_] {
        if (ask != overlayTrailingAsk_) return;
        overlayTrailingScheduled_ = false;
        lastOverlayBuild_ = monotonicNow();
        rebuildOverlays();
    });
}

}  // namespace velmora
