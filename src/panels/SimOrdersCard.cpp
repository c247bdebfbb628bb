/*
 * Lists the working orders with ways to cancel them, and the newest fills, both as painted rows. A
 * rebuild() reads the engine's lists and hands the canvas a complete new set of rows. The orders
 * card also keeps a snapshot of what it drew: it lets a repeated signal be skipped, and CANCEL ALL
 * works from the ids on show. Cancels go to the engine and a refusal goes to the panel to be told;
 * the rows themselves change at a later rebuild().
 */
#include "panels/SimOrdersCard.h"

#include "panels/SimPanel.h"
#include "panels/SimPillButton.h"
#include "panels/SimRowCanvas.h"
#include "shell/Fonts.h"
#include "shell/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace velmora {

namespace {

SimRowItem sideItem(SimEngine::Side side) {
    const bool buy = side == SimEngine::Side::buy;
    return SimRowItem::label(buy ? QStringLiteral("BUY") : QStringLiteral("SELL"),
                             Font::saira(11, Font::Weight::semibold), buy ? SimPanel::teal() : SimPanel::red());
}

}  // namespace

double SimOrdersCard::shownPrice(const SimEngine::Order& order) {
    if (order.limitPrice) return *order.limitPrice;
    if (order.stopPrice) return *order.stopPrice;
    return 0;
}

// Whatever is not the stop-loss tag comes out teal, the take-profit among them.
QColor SimOrdersCard::tagColor(const QString& tag) {
    return tag == SimEngine::kStopLossTag ? SimPanel::red() : SimPanel::teal();
}

SimOrdersCard::SimOrdersCard(SimPanel& panel, QWidget* parent) : SimCard(parent), panel_(panel) {
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    col->setSpacing(5);
    auto* head = new QHBoxLayout();
    header_ = SimPanel::makeLabel(QString(), Font::saira(11, Font::Weight::semibold), SimPanel::gray(), this);
    head->addWidget(header_);
    watched_ = SimPanel::makeLabel(kWatchedNotSaved, Font::saira(11), SimPanel::red(), this);
    watched_->hide();
    head->addWidget(watched_);
    head->addStretch(1);
    cancelAll_ = new SimPillButton(QStringLiteral("CANCEL ALL"),
                                   SimPillButton::Look{Font::saira(11), SimPanel::gray(), {}, {}, 0, 0, 0}, this);
    // The orders the card showed when it was drawn, in their order; one that
    // arrived since is not among them.
    connect(cancelAll_, &QAbstractButton::clicked, this, [this] {
        // Copied because rebuild() clears and refills shownIds_, and a signal raised during a
        // cancel can reach it while this loop runs: the panel rebuilds this card straight from
        // fileStatusChanged.
        const QList<QUuid> ids = shownIds_;
        for (const QUuid& id : ids) {
            // What refuses one refuses them all; said once.
            if (const auto refusal = panel_.engine().cancel(id)) {
                // The snapshot may have been replaced by an empty one since the ids were copied,
                // and front() needs an element.
                panel_.showRefusal(shownOrders_ && !shownOrders_->isEmpty()
                                       ? shownOrders_->front().sym
                                       : QString(),
                                   refusal->reason);
                return;
            }
        }
    });
    head->addWidget(cancelAll_);
    col->addLayout(head);
    none_ = SimPanel::makeLabel(QStringLiteral("none"), Font::saira(12), SimPanel::gray(), this);
    col->addWidget(none_);
    rows_ = new SimRowCanvas(this);
    col->addWidget(rows_);
    rebuild();
}

void SimOrdersCard::rebuild() {
    const QList<SimEngine::Order>& orders = panel_.engine().orders();
    // Each root is listed once, in the order its first order comes, so two scans of an unchanged
    // state compare equal below.
    QStringList waiting;
    for (const SimEngine::Order& o : orders)
        if (!waiting.contains(o.sym) && !panel_.engine().pricesLive(o.sym)) waiting.append(o.sym);
    // A fill signals the orders too; when none changed, the list of a
    // hundred rows is neither rebuilt nor repainted.
    const bool watched = panel_.engine().watchedNotSaved();
    // shownOrders_ holds no value before the first call, so even an empty list is drawn once and
    // the header gets its text.
    if (shownOrders_ && *shownOrders_ == orders && shownWaiting_ == waiting &&
        shownWatched_ == watched)
        return;
    shownOrders_ = orders;
    shownWaiting_ = waiting;
    shownWatched_ = watched;
    watched_->setVisible(watched && !orders.isEmpty());
    // Read through below whenever watched is true, so watchedNotSaved() has to imply that
    // lockTrouble() holds a value. An empty keptAs there means that no file takes the fills.
    const std::optional<SimEngine::LockTrouble>& trouble = panel_.engine().lockTrouble();
    watched_->setToolTip(
        !watched ? QString()
        : trouble->keptAs.isEmpty()
            ? QStringLiteral("These orders still fill here, but nothing is saved: the paper "
                             "account could not be locked.")
            : QStringLiteral("These orders still fill here; their fills are kept in ") +
                  trouble->keptAs + QStringLiteral(", not in the account file."));
    header_->setText(QStringLiteral("WORKING (%1)").arg(orders.size()));
    cancelAll_->setVisible(!orders.isEmpty());
    none_->setVisible(orders.isEmpty());
    rows_->setVisible(!orders.isEmpty());
    // Refilled in the loop below in row order, together with the rows, so that CANCEL ALL matches
    // what is drawn.
    shownIds_.clear();
    std::vector<SimRow> rows;
    std::vector<std::function<void()>> actions;
    rows.reserve(std::size_t(orders.size()));
    actions.reserve(std::size_t(orders.size()));
    SimEngine* engine = &panel_.engine();
    const QFont plain = Font::saira(12);
    const QColor text = Color::white();
    for (const SimEngine::Order& o : orders) {
        shownIds_.append(o.id);
        SimRow row;
        row.spacing = 8;
        row.items.push_back(SimRowItem::label(o.sym, Font::saira(12, Font::Weight::semibold), Color::white()));
        row.items.push_back(sideItem(o.side));
        row.items.push_back(SimRowItem::label(QString::number(o.qty), plain, text));
        row.items.push_back(SimRowItem::label(SimEngine::toText(o.type).toUpper(), plain, SimPanel::gray()));
        row.items.push_back(SimRowItem::label(SimPanel::num(shownPrice(o)), Font::saira(13), text));
        if (!o.tag.isEmpty())
            row.items.push_back(SimRowItem::label(o.tag, Font::saira(10, Font::Weight::semibold), tagColor(o.tag)));
        if (waiting.contains(o.sym))
            row.items.push_back(SimRowItem::label(kWaits, Font::saira(10, Font::Weight::semibold), SimPanel::gray()));
        row.items.push_back(SimRowItem::spacer());
        // The cross takes the index its action is about to get: the first row reads size 0, then
        // pushes action 0. With the push first, each cross would point one action too far.
        row.items.push_back(SimRowItem::cross(9, SimPanel::gray(), int(actions.size())));
        // The action keeps copies of the id and the root, not the loop's reference into the
        // engine's list, which may have changed by the time the cross is clicked.
        const QUuid id = o.id;
        SimPanel* panel = &panel_;
        actions.push_back([engine, panel, id, sym = o.sym] {
            if (const auto refusal = engine->cancel(id)) panel->showRefusal(sym, refusal->reason);
        });
        rows.push_back(std::move(row));
    }
    rows_->setRows(std::move(rows), std::move(actions));
}

SimFillsCard::SimFillsCard(SimPanel& panel, QWidget* parent) : SimCard(parent), panel_(panel) {
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    col->setSpacing(5);
    col->addWidget(SimPanel::makeLabel(QStringLiteral("FILLS"), Font::saira(11, Font::Weight::semibold),
                                       SimPanel::gray(), this));
    none_ = SimPanel::makeLabel(QStringLiteral("none"), Font::saira(12), SimPanel::gray(), this);
    col->addWidget(none_);
    rows_ = new SimRowCanvas(this);
    col->addWidget(rows_);
    rebuild();
}

// Redrawn on every call, without the orders card's comparison: whether a fill is saved can change
// while the list of fills stays the same.
void SimFillsCard::rebuild() {
    const QList<SimEngine::Fill>& fills = panel_.engine().fills();
    const QSet<QUuid> unsaved = panel_.engine().unsavedFills();
    none_->setVisible(fills.isEmpty());
    rows_->setVisible(!fills.isEmpty());
    std::vector<SimRow> rows;
    const QFont plain = Font::saira(12);
    // Taken from the front of the list: of 30 fills, 0 to 11 get a row.
    const qsizetype n = std::min<qsizetype>(kShown, fills.size());
    for (qsizetype i = 0; i < n; ++i) {
        const SimEngine::Fill& f = fills[i];
        SimRow row;
        row.spacing = 8;
        row.items.push_back(SimRowItem::label(SimPanel::hhmmss(f.ts), plain, SimPanel::gray()));
        row.items.push_back(sideItem(f.side));
        row.items.push_back(SimRowItem::label(QString::number(f.qty) + QStringLiteral(" ") + f.sym, plain,
                                              Color::white()));
        row.items.push_back(
            SimRowItem::label(QStringLiteral("@ ") + SimPanel::num(f.price), Font::saira(13), Color::white()));
        if (!f.tag.isEmpty())
            row.items.push_back(SimRowItem::label(f.tag, Font::saira(10, Font::Weight::semibold),
                                                  SimOrdersCard::tagColor(f.tag)));
        if (unsaved.contains(f.id))
            row.items.push_back(SimRowItem::label(
                kNotSaved, Font::saira(10, Font::Weight::semibold), SimPanel::red()));
        row.items.push_back(SimRowItem::spacer());
        rows.push_back(std::move(row));
    }
    rows_->setRows(std::move(rows), {});
}

}  // namespace velmora
