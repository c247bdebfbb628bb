#pragma once
// The HF-pressure side column of a chart pane: header with the window
// buttons, readout card, flow chart, ATM ladder and time strip. It rebuilds
// only when the window, the sample count, the last sample's time or the
// state object changes; each canvas is its own widget so that an easing
// number repaints only itself.
#include "panels/HFPInner.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velmora {

class HFPMainChart;
class HFPTimelineStrip;
class HFPLadder;
class HFPReadoutCard;

class HFPressurePanel : public QWidget {
    Q_OBJECT
public:
    struct Options {
        std::function<double()> wallClock;           // epoch seconds; the system clock if empty
        std::function<void(const QString&)> print;   // console lines; standard output if empty
        std::optional<QSet<QString>> debugOff;       // VLM_HFP's words if absent
    };
    using Samples = std::shared_ptr<const std::vector<HfpSample>>;

    explicit HFPressurePanel(HfpState& hfp, QWidget* parent = nullptr);
    HFPressurePanel(HfpState& hfp, Options options, QWidget* parent = nullptr);

    // Rebuilds now when the gate says the content changed.
    void evaluate();
    const Samples& visibleSamples() const { return visible_; }

    QWidget* windowButton(int minutes) const;
    QWidget* readoutCard() const;
    QWidget* mainChart() const;
    QWidget* ladderTitle() const { return ladderTitle_; }
    QWidget* ladder() const;
    QWidget* timeStrip() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void schedule();
    void chooseWindow(int minutes);
    double now() const;

    QPointer<HfpState> hfp_;
    Options options_;
    QSet<QString> off_;
    std::optional<HFPInner::Gate> gate_;
    Samples visible_;
    bool scheduled_ = false;
    std::vector<QWidget*> buttons_;
    HFPReadoutCard* card_ = nullptr;
    HFPMainChart* chart_ = nullptr;
    QWidget* ladderTitle_ = nullptr;
    HFPLadder* ladder_ = nullptr;
    HFPTimelineStrip* strip_ = nullptr;
};

}  // namespace velmora
