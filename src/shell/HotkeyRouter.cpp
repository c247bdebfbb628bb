/*
 * Undoes what paneAppeared and hoverEntered record, dropping the hover mark only while it still
 * points at the given model.
 */
#include "shell/HotkeyRouter.h"

#include "state/AppModel.h"

namespace velmora {

HotkeyRouter& HotkeyRouter::shared() {
    static HotkeyRouter router;
    return router;
}

void HotkeyRouter::paneDisappeared(const AppModel* model) {
    // Lowered whether or not this pane is hovered, so each call needs an earlier paneAppeared.
    --paneCount_;
    if (hoveredModel_ != nullptr && hoveredModel_ == model) hoveredModel_.clear();
}

void HotkeyRouter::hoverLeft(const AppModel* model) {
    if (hoveredModel_ != nullptr && hoveredModel_ == model) hoveredModel_.clear();
}

}  // namespace velmora
