#pragma once

// A continuous slider over a closed range. QSlider moves in whole steps, so
// its positions are fine steps of the range (ten thousand of them) and every
// move writes the value of its position. A stored value outside the range
// (from a template) sits at the nearer end without being rewritten.
// Main thread only.

#include <QSlider>
#include <QString>

#include <functional>

namespace velmora {

class ConfigSlider : public QSlider {
    Q_OBJECT

public:
    static constexpr int kSteps = 10000;

    ConfigSlider(double lower, double upper, std::function<double()> get,
                 std::function<void(double)> set, QWidget* parent = nullptr);

    double lower() const { return lower_; }
    double upper() const { return upper_; }

    // Position of a value (clamped to the track; not a number: the lower end)
    // and value of a position.
    static int positionFor(double value, double lower, double upper);
    static double valueAt(int position, double lower, double upper);
    // The readout: the value's integer part ("62" for 62.7). Values that no
    // 64-bit integer holds are shown as they are, never converted.
    static QString readout(double value);

    // Reads the setting again (not while the user holds the knob).
    void refresh();

Q_SIGNALS:
    // The setting as now shown, for the readout beside the slider.
    void shownValueChanged(double value);

private:
    double lower_;
    double upper_;
    std::function<double()> get_;
    std::function<void(double)> set_;
};

}  // namespace velmora
