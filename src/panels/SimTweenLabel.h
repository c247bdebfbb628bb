#pragma once

// An easing number whose room is that of its widest text, the one shown or
// the one it eases to, so that a figure growing toward its target ("+0.00"
// to "+400.00") is not cut short: the layout hears of a new size only when
// the target changes, not at every frame of the ease.

#include "shell/TweenNumber.h"

namespace velmora {

class SimTweenLabel : public TweenNumberLabel {
    Q_OBJECT

public:
    SimTweenLabel(Format format, double speed, QFont font, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

private:
    Format format_;
    QFont font_;
};

}  // namespace velmora
