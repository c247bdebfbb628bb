#include "panels/SimAccountBar.h"

#include "panels/SimPanel.h"
#include "panels/SimSecondTicker.h"
#include "panels/SimTweenLabel.h"
#include "shell/Fonts.h"
#include "shell/TweenNumber.h"
#include "sim/SimEngine.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace velmora {

SimAccountBar::SimAccountBar(SimEngine& engine, QWidget* parent) : SimCard(parent), engine_(engine) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    row->setSpacing(14);
    balance_ = column(QStringLiteral("BALANCE"));
    equity_ = column(QStringLiteral("EQUITY"));
    dayPnL_ = column(QStringLiteral("DAY P&L"));
    row->addStretch(1);

    const auto white = [](double) { return QColor(Qt::white); };
    balance_->setColor(white);
    equity_->setColor(white);
    dayPnL_->setColor(&SimPanel::signColor);
    refresh();

    for (auto signal : {&SimEngine::balanceChanged, &SimEngine::startBalanceChanged,
                        &SimEngine::positionsChanged, &SimEngine::ordersChanged,
                        &SimEngine::fillsChanged, &SimEngine::tradesChanged})
        connect(&engine_, signal, this, &SimAccountBar::refresh);
    connect(&SimSecondTicker::shared(), &SimSecondTicker::second, this, &SimAccountBar::refresh);
}

TweenNumberLabel* SimAccountBar::column(const QString& label) {
    auto* box = new QWidget(this);
    auto* col = new QVBoxLayout(box);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(1);
    auto* name = new QLabel(label, box);
    name->setTextFormat(Qt::PlainText);
    name->setFont(Font::saira(10));
    QPalette pal = name->palette();
    pal.setColor(QPalette::WindowText, SimPanel::gray());
    name->setPalette(pal);
    col->addWidget(name);
    const bool signedText = label == QStringLiteral("DAY P&L");
    auto* number = new SimTweenLabel(signedText ? &SimPanel::signedMoney : &SimPanel::money, kSpeed,
                                     Font::saira(13, Font::Weight::semibold), box);
    col->addWidget(number);
    layout()->addWidget(box);
    return number;
}

double SimAccountBar::openPnL(const SimEngine& engine) {
    double open = 0;
    for (auto it = engine.positions().cbegin(); it != engine.positions().cend(); ++it)
        open += SimPanel::tickRounded(it.key(), engine.unrealized(it.key()));
    return open;
}

void SimAccountBar::refresh() {
    // The figures are read together with the position rows' (the same
    // signals, the same beat, no deferral between them) and shown at once
    // rather than eased, and the open P&L in them is the rows' own
    // tick-rounded figures: EQUITY is BALANCE plus the rows, DAY P&L the
    // closed trades plus the rows, on every repaint while prices move.
    const double balance = engine_.balance();
    const double open = openPnL(engine_);
    balance_->setValue(balance);
    equity_->setValue(balance + open);
    dayPnL_->setValue(engine_.dayPnL() - engine_.totalUnrealized() + open);
}

}  // namespace velmora
