#pragma once

// Which chart pane single-key shortcuts go to. Every pane view on screen, in
// any window, counts itself here and marks itself while the pointer is over
// it; with two or more panes on screen a key acts only on the marked one.
// Main thread only.

#include <QPointer>

namespace velmora {

class AppModel;

class HotkeyRouter {
public:
    static HotkeyRouter& shared();

    int paneCount() const { return paneCount_; }
    // Held weakly: a pane model that goes away leaves no hovered pane.
    AppModel* hoveredModel() const { return hoveredModel_; }

    void paneAppeared() { ++paneCount_; }
    // The pane leaving the screen stops being the hovered one.
    void paneDisappeared(const AppModel* model);
    void hoverEntered(AppModel* model) { hoveredModel_ = model; }
    // Only the pane that is still marked clears the mark: a pane entered in
    // between keeps it.
    void hoverLeft(const AppModel* model);

private:
    HotkeyRouter() = default;

    int paneCount_ = 0;
    QPointer<AppModel> hoveredModel_;
};

}  // namespace velmora
