#include "panels/SimPnLText.h"

#include "panels/SimAccountBar.h"
#include "panels/SimPanel.h"
#include "panels/SimSecondTicker.h"
#include "shell/Fonts.h"
#include "sim/SimEngine.h"

namespace velmora {

SimPnLText::SimPnLText(SimEngine& engine, QString sym, QWidget* parent)
    : SimTweenLabel([s = sym](double v) { return format(s, v); }, SimAccountBar::kSpeed,
                    Font::saira(13, Font::Weight::semibold), parent),
      engine_(engine), sym_(std::move(sym)) {
    setColor([s = sym_](double v) { return color(s, v); });
    refresh();
    for (auto signal : {&SimEngine::balanceChanged, &SimEngine::startBalanceChanged,
                        &SimEngine::positionsChanged, &SimEngine::ordersChanged,
                        &SimEngine::fillsChanged, &SimEngine::tradesChanged})
        connect(&engine_, signal, this, &SimPnLText::refresh);
    connect(&SimSecondTicker::shared(), &SimSecondTicker::second, this, &SimPnLText::refresh);
}

QString SimPnLText::format(const QString& sym, double value) {
    return SimPanel::signedMoney(SimPanel::tickRounded(sym, value));
}

QColor SimPnLText::color(const QString& sym, double value) {
    return SimPanel::signColor(SimPanel::tickRounded(sym, value));
}

void SimPnLText::refresh() {
    // Shown as read, like the account bar's figures read with it.
    setValue(engine_.unrealized(sym_));
}

}  // namespace velmora
