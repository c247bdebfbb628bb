#pragma once

namespace velmora {

// How far badge texts raise their baseline so that capitals sit centred in
// the badge: from Saira 12's metrics, 1.0 when the face is missing. Computed
// once per process. Main thread (it reads the font database).
double sairaBadgeNudge();

// The rule itself, with Qt's metrics (descent counted positive below the
// baseline).
double sairaBadgeNudgeFor(double ascent, double descent, double capHeight);

}  // namespace velmora
