#include "panels/SimAccountBar.h"

#include "panels/SimPanel.h"
#include "panels/SimPositionsCard.h"
#include "panels/SimTweenLabel.h"
#include "shell/Fonts.h"
#include "shell/SimReadings.h"
#include "shell/TweenNumber.h"
#include "sim/SimEngine.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace velmora {

SimAccountBar::SimAccountBar(SimEngine& engine, QWidget* parent) : SimCard(parent), engine_(engine) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    row->setSpacing(14);
    balance_ = column(QStringLiteral("BALANCE"));
    equity_ = column(QStringLiteral("EQUITY"), &equityNotLive_, &equityName_);
    dayPnL_ = column(QStringLiteral("DAY P&L"), &dayPnLNotLive_, &dayPnLName_);
    row->addStretch(1);

    const auto white = [](double) { return QColor(Qt::white); };
    balance_->setColor(white);
    equity_->setColor(white);
    dayPnL_->setColor(&SimPanel::signColor);
    refresh();

    // Every engine change and every beat makes a new reading.
    connect(&SimReadings::of(engine_), &SimReadings::changed, this, &SimAccountBar::refresh);
}

TweenNumberLabel* SimAccountBar::column(const QString& label, QLabel** notLive, QLabel** nameOut) {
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
    if (nameOut != nullptr) *nameOut = name;
    const bool signedText = label == QStringLiteral("DAY P&L");
    auto* number = new SimTweenLabel(signedText ? &SimPanel::signedMoney : &SimPanel::money, kSpeed,
                                     Font::saira(13, Font::Weight::semibold), box);
    if (notLive == nullptr) {
        col->addWidget(number);
    } else {
        // One place for the figure and the words that stand in for it, as
        // large as the larger: nothing beside it moves when they swap.
        auto* place = new QWidget(box);
        auto* stack = new QStackedLayout(place);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->addWidget(number);
        *notLive = SimPanel::makeLabel(SimPositionsCard::kNoLivePrice, Font::saira(12),
                                       SimPanel::gray(), place);
        stack->addWidget(*notLive);
        col->addWidget(place);
    }
    layout()->addWidget(box);
    return number;
}

double SimAccountBar::openPnL(SimEngine& engine) {
    const SimReadings& read = SimReadings::of(engine);
    double open = 0;
    for (auto it = engine.positions().cbegin(); it != engine.positions().cend(); ++it)
        open += SimPanel::tickRounded(it.key(), read.unrealized(it.key()));
    return open;
}

void SimAccountBar::refresh() {
    // The figures come from the reading the position rows and the chart's
    // pills show (no deferral between them) and are shown at once rather
    // than eased, and the open P&L in them is the rows' own tick-rounded
    // figures: EQUITY is BALANCE plus the rows, DAY P&L the closed trades
    // plus the rows, on every repaint while prices move. The day's closed
    // part does not move with prices: the engine's day P&L less its open
    // part, both taken now.
    const double balance = engine_.balance();
    const double open = openPnL(engine_);
    balance_->setValue(balance);
    equity_->setValue(balance + open);
    dayPnL_->setValue(engine_.dayPnL() - engine_.totalUnrealized() + open);
    const SimReadings& reading = SimReadings::of(engine_);
    const bool live = reading.notLive().isEmpty();
    for (QLabel* notLive : {equityNotLive_, dayPnLNotLive_}) {
        auto* stack = static_cast<QStackedLayout*>(notLive->parentWidget()->layout());
        stack->setCurrentWidget(live ? stack->widget(0) : notLive);
    }
    showClose(live && reading.anyAtClose());
}

void SimAccountBar::showClose(bool atClose) {
    if (atClose == atClose_) return;
    atClose_ = atClose;
    // Muted, and named as the close's: figures that stand still because the
    // market does, not a live account.
    const QString suffix = atClose ? QStringLiteral(" ") + kAtClose : QString();
    equityName_->setText(QStringLiteral("EQUITY") + suffix);
    dayPnLName_->setText(QStringLiteral("DAY P&L") + suffix);
    const QString tip = atClose ? QStringLiteral(
                                      "The futures market is closed: the last live "
                                      "figure, as the market closed.")
                                : QString();
    for (QWidget* w : {static_cast<QWidget*>(equityName_), static_cast<QWidget*>(equity_),
                       static_cast<QWidget*>(dayPnLName_), static_cast<QWidget*>(dayPnL_)})
        w->setToolTip(tip);
    if (atClose) {
        const auto muted = [](double) { return SimPanel::gray(); };
        equity_->setColor(muted);
        dayPnL_->setColor(muted);
    } else {
        equity_->setColor([](double) { return QColor(Qt::white); });
        dayPnL_->setColor(&SimPanel::signColor);
    }
}

}  // namespace velmora
