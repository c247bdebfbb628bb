#include "panels/SimAccountBar.h"

#include "panels/SimPanel.h"
#include "panels/SimSecondTicker.h"
#include "panels/SimTweenLabel.h"
#include "shell/Fonts.h"
#include "shell/TweenNumber.h"
#include "sim/SimEngine.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>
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

    // A fill sends several signals in a row; one reading after them shows
    // the same figures.
    for (auto signal : {&SimEngine::balanceChanged, &SimEngine::startBalanceChanged,
                        &SimEngine::positionsChanged, &SimEngine::ordersChanged,
                        &SimEngine::fillsChanged, &SimEngine::tradesChanged})
        connect(&engine_, signal, this, &SimAccountBar::scheduleRefresh);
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

namespace {

// A repeated figure leaves the label alone: most beats change nothing.
void retarget(TweenNumberLabel* label, double value) {
    if (label->target() != value) label->setTarget(value);
}

}  // namespace

void SimAccountBar::scheduleRefresh() {
    if (refreshScheduled_) return;
    refreshScheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        refreshScheduled_ = false;
        refresh();
    });
}

void SimAccountBar::refresh() {
    const double balance = engine_.balance();
    retarget(balance_, balance);
    retarget(equity_, balance + engine_.totalUnrealized());
    retarget(dayPnL_, engine_.dayPnL());
}

}  // namespace velmora
