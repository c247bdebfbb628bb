/*
 * Maps a real-valued range onto whole track positions and back. A move runs through valueAt into
 * the setter, while refresh takes the getter's value through positionFor to place the knob with
 * signals blocked, so showing a setting never writes it. With a range of 1 to 5, the value 2 sits
 * at position 2500, which maps back to 2.
 */
#include "settings/ConfigSlider.h"

#include <QSignalBlocker>

#include <cmath>
#include <cstdint>

namespace velmora {

ConfigSlider::ConfigSlider(double lower, double upper, std::function<double()> get,
                           std::function<void(double)> set, QWidget* parent)
    : QSlider(Qt::Horizontal, parent), lower_(lower), upper_(upper), get_(std::move(get)),
      set_(std::move(set)) {
    setRange(0, kSteps);
    setSingleStep(kSteps / 100);
    setPageStep(kSteps / 10);
    connect(this, &QSlider::valueChanged, this, [this](int position) {
        const double v = valueAt(position, lower_, upper_);
        if (set_) set_(v);
        // The getter is read after the write, so the readout shows the setting as stored, not as
        // requested.
        Q_EMIT shownValueChanged(get_ ? get_() : v);
    });
}

int ConfigSlider::positionFor(double value, double lower, double upper) {
    // An empty range would divide by zero, and a NaN would slip past both clamps below.
    if (!(upper > lower) || std::isnan(value)) return 0;
    const double f = (value - lower) / (upper - lower);
    if (f <= 0) return 0;
    if (f >= 1) return kSteps;
    return int(std::lround(f * kSteps));
}

double ConfigSlider::valueAt(int position, double lower, double upper) {
    // The ends return the exact bounds, free of rounding.
    if (position <= 0) return lower;
    if (position >= kSteps) return upper;
    // Multiplied before divided: position 6270 of 0...100 is exactly 62.7.
    return lower + (upper - lower) * position / kSteps;
}

QString ConfigSlider::readout(double value) {
    if (std::isnan(value)) return QStringLiteral("nan");
    if (std::isinf(value)) return value > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    const double whole = std::trunc(value);
    // 2^63 as a double; anything at or beyond it overflows the conversion.
    constexpr double kLimit = 9223372036854775808.0;
    if (whole >= kLimit || whole < -kLimit) return QString::number(whole, 'f', 0);
    return QString::asprintf("%lld", static_cast<long long>(whole));
}

void ConfigSlider::refresh() {
    const double v = get_ ? get_() : lower_;
    if (!isSliderDown()) {
        const int position = positionFor(v, lower_, upper_);
        // Blocked: only a move by the user writes.
        if (position != value()) {
            const QSignalBlocker block(this);
            setValue(position);
        }
    }
    // Sent even while the knob is held.
    Q_EMIT shownValueChanged(v);
}

}  // namespace velmora
