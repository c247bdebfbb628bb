#pragma once

// An easing figure of the simulator panel in its own font. It asks for the
// room of the widest text its ease can show (see TweenNumberLabel) but gives
// way when the panel has less: a huge balance or P&L is then drawn smaller,
// never pushing the panel's buttons out of sight.

#include "shell/TweenNumber.h"

namespace velmora {

class SimTweenLabel : public TweenNumberLabel {
    Q_OBJECT

public:
    SimTweenLabel(Format format, double speed, QFont font, QWidget* parent = nullptr);

    QSize minimumSizeHint() const override;
};

}  // namespace velmora
