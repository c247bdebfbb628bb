/*
 * Turns the engine's closed trades into a count, a win share, a net total and painted rows. The
 * constructor makes the widgets once and ends in rebuild(), which reads the trade list afresh and
 * has to be called again after the trades change. The header figures cover the whole list, while
 * the rows stop at kShown. The win share goes by gross results and the total takes the fees off,
 * so a high share can stand beside a negative total.
 */
#include "panels/SimHistoryCard.h"

#include "panels/SimOrdersCard.h"
#include "panels/SimPanel.h"
#include "panels/SimRowCanvas.h"
#include "panels/SimFigureLabel.h"
#include "shell/FittedText.h"
#include "shell/Fonts.h"
#include "shell/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QFontMetricsF>
#include <QVBoxLayout>

#include <cmath>

namespace velmora {

// A trade that ends at exactly 0 is no win but still counts in the divisor. 2 wins of 3 give 200 /
// 3 = 66. An empty list returns before the division.
int SimHistoryCard::winShare(const QList<SimEngine::Trade>& trades) {
    if (trades.isEmpty()) return 0;
    qint64 wins = 0;
    for (const SimEngine::Trade& t : trades)
        if (t.pnl > 0) ++wins;
    // In integers, so that 29 of 100 is 29 and not 28.999...
    return int(wins * 100 / trades.size());
}

// pnl is gross, so the fees come off here: a trade of 50 with fees of 4 adds 46.
double SimHistoryCard::totalNet(const QList<SimEngine::Trade>& trades) {
    double total = 0;
    for (const SimEngine::Trade& t : trades) total += t.pnl - t.fees;
    return total;
}

SimHistoryCard::SimHistoryCard(SimPanel& panel, QWidget* parent) : SimCard(parent), panel_(panel) {
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    col->setSpacing(5);
    auto* head = new QHBoxLayout();
    header_ = SimPanel::makeLabel(QString(), Font::saira(11, Font::Weight::semibold), SimPanel::gray(), this);
    head->addWidget(header_);
    head->addStretch(1);
    win_ = SimPanel::makeLabel(QString(), Font::saira(11), SimPanel::gray(), this);
    head->addWidget(win_);
    total_ = new SimFigureLabel(QString(), Font::saira(13, Font::Weight::semibold), SimPanel::teal(), this);
    head->addWidget(total_);
    col->addLayout(head);
    none_ = SimPanel::makeLabel(QStringLiteral("none"), Font::saira(12), SimPanel::gray(), this);
    col->addWidget(none_);
    rows_ = new SimRowCanvas(this);
    col->addWidget(rows_);
    rebuild();
}

void SimHistoryCard::rebuild() {
    const QList<SimEngine::Trade>& trades = panel_.engine().trades();
    const bool any = !trades.isEmpty();
    header_->setText(QStringLiteral("HISTORY (%1)").arg(trades.size()));
    win_->setVisible(any);
    total_->setVisible(any);
    none_->setVisible(!any);
    rows_->setVisible(any);
    // With no trades the labels are hidden and keep their old text, which is set again before they
    // are next seen.
    if (any) {
        win_->setText(QString::number(winShare(trades)) + QStringLiteral("% win"));
        const double total = totalNet(trades);
        total_->setText(SimPanel::signedMoney(total));
        QPalette pal = total_->palette();
        pal.setColor(QPalette::WindowText, SimPanel::signColor(total));
        total_->setPalette(pal);
    }
    std::vector<SimRow> rows;
    // Taken from the front of the list: of 40 trades, 0 to 14 get a row.
    const qsizetype n = std::min<qsizetype>(kShown, trades.size());
    for (qsizetype i = 0; i < n; ++i) {
        const SimEngine::Trade& t = trades[i];
        const bool isLong = t.side == SimEngine::Side::buy;
        SimRow row;
        row.spacing = 7;
        // Short of room the times go first, then the entry price (cut from
        // the left, so the exit price stays), then the quantity and symbol.
        SimRowItem times = SimRowItem::label(SimPanel::hhmm(t.openedAt) + QStringLiteral("–") +
                                                 SimPanel::hhmm(t.closedAt),
                                             Font::saira(10), SimPanel::gray());
        // The higher number gives way first: 3 for the times, 2 for the prices, 1 for the quantity
        // and symbol.
        times.giveWay = 3;
        row.items.push_back(times);
        SimRowItem badge = SimRowItem::label(isLong ? QStringLiteral("L") : QStringLiteral("S"),
                                             Font::saira(10, Font::Weight::semibold), Color::black());
        badge.fill = isLong ? SimPanel::teal() : SimPanel::red();
        badge.radius = 2;
        badge.fixedSize = QSizeF(13, 13);
        row.items.push_back(badge);
        SimRowItem size =
            SimRowItem::label(QString::number(t.qty) + QStringLiteral(" ") + t.sym, Font::saira(11), Color::white());
        size.giveWay = 1;
        row.items.push_back(size);
        const QString exit = SimPanel::num(t.exit);
        SimRowItem prices =
            SimRowItem::label(SimPanel::num(t.entry) + QStringLiteral(" → ") + exit, Font::saira(13), SimPanel::gray());
        prices.giveWay = 2;
        prices.elide = Qt::ElideLeft;
        // Room for the ellipsis and the whole exit price in the smallest font, rounded up with 1
        // to spare: 41.3 becomes 43. A smaller minimum would let the cut from the left reach the
        // exit price.
        prices.minWidth =
            std::ceil(QFontMetricsF(FittedText::smallest(prices.font)).horizontalAdvance(QStringLiteral("…") + exit)) + 1;
        row.items.push_back(prices);
        if (!t.exitTag.isEmpty())
            row.items.push_back(SimRowItem::label(t.exitTag, Font::saira(9, Font::Weight::semibold),
                                                  SimOrdersCard::tagColor(t.exitTag)));
        row.items.push_back(SimRowItem::spacer());
        const double net = t.pnl - t.fees;
        row.items.push_back(SimRowItem::label(SimPanel::signedMoney(net), Font::saira(13, Font::Weight::semibold),
                                              SimPanel::signColor(net)));
        rows.push_back(std::move(row));
    }
    // No item here carries an action index, so the list of actions is empty.
    rows_->setRows(std::move(rows), {});
}

}  // namespace velmora
