#pragma once

// The sending half of linked panes: while a window's two panes are synced,
// each viewport report of one pane is copied to the other. Same instrument:
// bar window and price range one to one. Different instruments: the window by
// its distance from the right edge, and the last close held at the same
// height in both. What a pane just received is not sent back. Main thread
// only.

namespace velmora {

class AppModel;
class DualLink;

class DualSync {
public:
    static constexpr double kEcho = 0.01;

    // This pane is one end of the link and the other end is alive.
    static bool linked(const AppModel& model, const DualLink* link);
    // Both panes have a symbol and they differ (futures compare by root).
    static bool crossSymbol(const AppModel& model, const DualLink* link);
    // Price-fraction mode on both panes follows sync and crossSymbol.
    static void refreshSyncMode(AppModel& model, DualLink* link);
    static void toggleSync(AppModel& model, DualLink* link);
    static void syncEmit(AppModel& model, DualLink* link, double first, double count, double minP,
                         double maxP);

    // Nothing held back, nothing remembered, received or sent.
    static void forget(AppModel& model);

    // A viewport a peer can be moved to: finite values and at least a bar.
    // A pane with no chart yet reports zeros, which would send the other pane
    // to its oldest bar.
    static bool usable(double first, double count, double minP, double maxP);
    // Whether `value` repeats `held` (strictly closer than kEcho); a value
    // never held (NaN) repeats nothing.
    static bool repeats(double value, double held);
};

}  // namespace velmora
