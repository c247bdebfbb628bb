#include "panels/SimPnLText.h"

#include "panels/SimAccountBar.h"
#include "panels/SimPanel.h"
#include "shell/Fonts.h"
#include "shell/SimEntryPill.h"
#include "shell/SimReadings.h"
#include "sim/SimEngine.h"

namespace velmora {

SimPnLText::SimPnLText(SimEngine& engine, QString sym, QWidget* parent)
    : SimTweenLabel([s = sym](double v) { return format(s, v); }, SimAccountBar::kSpeed,
                    Font::saira(13, Font::Weight::semibold), parent),
      engine_(engine), sym_(std::move(sym)) {
    setColor([s = sym_](double v) { return color(s, v); });
    refresh();
    connect(&SimReadings::of(engine_), &SimReadings::changed, this, &SimPnLText::refresh);
}

// The chart's position pill says the same with the same words.
QString SimPnLText::format(const QString& sym, double value) {
    return SimEntryPill::pnlText(value, sym);
}

QColor SimPnLText::color(const QString& sym, double value) {
    return SimEntryPill::pnlColor(value, sym);
}

void SimPnLText::refresh() {
    // Shown as read, like the account bar's figures and the chart's pill
    // read with it.
    const SimReadings& reading = SimReadings::of(engine_);
    if (const bool atClose = reading.atClose(sym_); atClose != atClose_) {
        atClose_ = atClose;
        if (atClose)
            setColor([](double) { return SimPanel::gray(); });
        else
            setColor([s = sym_](double v) { return color(s, v); });
    }
    setValue(reading.unrealized(sym_));
}

}  // namespace velmora
