/*
 * Lists the open positions, one row per root, with buttons that flatten a position or add a
 * missing stop-loss or take-profit. rebuild() compares the engine's positions, orders and
 * distances with what was last shown and rewrites rows only on a difference, while showReading()
 * follows the live readings and touches just the parts that depend on them. shown_ holds the keys
 * of the rows on display; rows_ keeps the widgets of each root seen so far, hidden ones included.
 * Button presses go to the engine, and a refusal is written into the row it concerns.
 */
#include "panels/SimPositionsCard.h"

#include "panels/SimAccountBar.h"
#include "panels/SimFigureLabel.h"
#include "panels/SimPanel.h"
#include "panels/SimPillButton.h"
#include "panels/SimPnLText.h"
#include "shell/Fonts.h"
#include "shell/SimReadings.h"
#include "shell/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

namespace velmora {

SimPositionsCard::SimPositionsCard(SimPanel& panel, QWidget* parent) : SimCard(parent), panel_(panel) {
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    layout_->setSpacing(5);
    header_ = SimPanel::makeLabel(QString(), Font::saira(11, Font::Weight::semibold), SimPanel::gray(), this);
    layout_->addWidget(header_);
    flat_ = SimPanel::makeLabel(QStringLiteral("flat"), Font::saira(12), SimPanel::gray(), this);
    layout_->addWidget(flat_);
    // Needs header_ and flat_ in place, as it writes to both.
    rebuild();
    connect(&SimReadings::of(panel_.engine()), &SimReadings::changed, this,
            &SimPositionsCard::showReading);
}

void SimPositionsCard::showReading() {
    SimEngine& engine = panel_.engine();
    const SimReadings& reading = SimReadings::of(engine);
    for (RowKey& k : shown_) {
        // Written back into shown_ so that the next rebuild() compares against what is on screen
        // and does not take a change already drawn here for a new one.
        k.live = reading.live(k.sym);
        const auto found = rows_.find(k.sym);
        if (found == rows_.end()) continue;
        Row& row = found->second;
        row.pnl->setVisible(k.live);
        row.noLivePrice->setText(engine.heldElsewhere() ? kHeldElsewhere : kNoLivePrice);
        row.noLivePrice->setVisible(!k.live);
        // The closing note qualifies the P&L figure, so it shows only where that figure does.
        row.atClose->setVisible(k.live && reading.atClose(k.sym));
        // Lifts the message only once both possible causes are gone: the root's book is live again
        // and the account is not refused.
        if (row.refusalLifts && engine.bookLive(k.sym) && !engine.accountRefusal())
            showRowRefusal(k.sym, QString());
    }
}

// A kind other than the stop-loss tag is treated as a take-profit. The defaults are in ticks
// whatever unit the ticket is set to, and the last field records whether the ticket supplied the
// distance, for the button texts and tooltips.
SimPositionsCard::Distance SimPositionsCard::distanceFor(const QString& kind) const {
    const SimPanel::Ticket& t = panel_.ticket();
    const bool stopLoss = kind == SimEngine::kStopLossTag;
    // The bracket's fields are what the trader sees while they are shown;
    // hidden, what they last held is no distance anyone chose for this.
    if (t.bracketOn) return {stopLoss ? t.slTicks : t.tpTicks, t.useTicks, true};
    return {stopLoss ? kDefaultSLTicks : kDefaultTPTicks, true, false};
}

// Only the sign of qty matters: it turns the distance round for a short. With an average of 100, a
// tick of 0.25 and 40 ticks, a long gets its stop-loss at 90 and its take-profit at 110, a short
// the reverse. A flat position or an unknown kind gives no price.
std::optional<double> SimPositionsCard::protectivePrice(const SimEngine::Position& pos, const QString& kind,
                                                        int distance, bool useTicks, double tick) {
    if (pos.qty == 0) return std::nullopt;
    const double ticks = SimPanel::toTicks(distance, useTicks, tick);
    const double dir = pos.qty > 0 ? 1.0 : -1.0;
    if (kind == SimEngine::kStopLossTag) return pos.avg - dir * ticks * tick;
    if (kind == SimEngine::kTakeProfitTag) return pos.avg + dir * ticks * tick;
    return std::nullopt;
}

void SimPositionsCard::rebuild() {
    const SimEngine& engine = panel_.engine();
    std::vector<RowKey> keys;
    // The engine's table is ordered by root.
    for (auto it = engine.positions().cbegin(); it != engine.positions().cend(); ++it) {
        if (it->qty == 0) continue;
        RowKey k{it.key(), it->qty, it->avg,
                 false,    false,   SimReadings::of(panel_.engine()).live(it.key()),
                 engine.legNote(it.key())};
        // One order with the tag is enough to count the leg as present, and update() then hides
        // the button that would add it.
        for (const SimEngine::Order& o : engine.orders()) {
            if (o.sym != k.sym) continue;
            k.hasSL = k.hasSL || o.tag == SimEngine::kStopLossTag;
            k.hasTP = k.hasTP || o.tag == SimEngine::kTakeProfitTag;
        }
        keys.push_back(std::move(k));
    }
    const Distance sl = distanceFor(SimEngine::kStopLossTag);
    const Distance tp = distanceFor(SimEngine::kTakeProfitTag);
    // Both distances come from the same branch of distanceFor(), so the stop-loss's unit and
    // source stand for the take-profit's as well.
    const QString unit = sl.useTicks ? QStringLiteral("t") : QStringLiteral("pt");
    // An empty header means nothing has been drawn yet. Without that test a first call with no
    // positions could match the initial state and return before the header is ever written.
    if (keys == shown_ && unit == shownUnit_ && sl.value == shownSL_ && tp.value == shownTP_ &&
        sl.fromTicket == shownFromTicket_ && !header_->text().isEmpty())
        return;
    // The four-iterator form of std::equal also fails on different lengths, so an opened or closed
    // position always takes the longer path below.
    const bool sameRoots = std::equal(keys.begin(), keys.end(), shown_.begin(), shown_.end(),
                                      [](const RowKey& a, const RowKey& b) { return a.sym == b.sym; }) &&
                           !header_->text().isEmpty();
    // Stored before any row is updated, because update() reads the unit, the distances and their
    // source from these members.
    shown_ = std::move(keys);
    shownUnit_ = unit;
    shownSL_ = sl.value;
    shownTP_ = tp.value;
    shownFromTicket_ = sl.fromTicket;

    header_->setText(QStringLiteral("POSITIONS (%1)").arg(shown_.size()));
    flat_->setVisible(shown_.empty());
    // The same roots as before: their rows stay where they are and only
    // their texts change, so that a fill repaints the figures it moved
    // rather than the card and everything laid out under it.
    if (sameRoots) {
        for (const RowKey& k : shown_) update(rowFor(k.sym), k);
        return;
    }
    // Rows of roots that went flat are hidden, not deleted: a FLAT click may
    // be what led here, and the root may trade again.
    for (auto& [sym, row] : rows_) {
        const bool stays = std::any_of(shown_.begin(), shown_.end(), [&](const RowKey& k) { return k.sym == sym; });
        if (!stays) {
            row.box->hide();
            // What it said was about a position that is gone.
            row.refusal->clear();
            row.refusal->hide();
            row.refusalLifts = false;
            // Forgotten so that the same note is shown again if a later position in this root
            // brings it, since update() reacts only to a change.
            row.legNote.clear();
        }
    }
    for (const RowKey& k : shown_) {
        Row& row = rowFor(k.sym);
        update(row, k);
        // Taking each box out and adding it at the end puts the visible rows in the order of
        // shown_. If A and C are on display and B opens, re-adding all three gives A, B, C rather
        // than A, C, B.
        layout_->removeWidget(row.box);
        layout_->addWidget(row.box);
        row.box->show();
    }
}

// Finds the root's row or builds it on first use, with figures and button texts left empty for
// update() to fill. The widgets belong to their Qt parents and Row only points at them, so copying
// it into rows_ at the end duplicates no widget.
SimPositionsCard::Row& SimPositionsCard::rowFor(const QString& sym) {
    const auto found = rows_.find(sym);
    if (found != rows_.end()) return found->second;
    Row row;
    row.box = new QWidget(this);
    row.box->setObjectName(sym);
    auto* col = new QVBoxLayout(row.box);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(4);

    auto* main = new QHBoxLayout();
    main->setSpacing(10);
    const QFont semibold = Font::saira(13, Font::Weight::semibold);
    main->addWidget(SimPanel::makeLabel(sym, semibold, Color::white(), row.box));
    // The figures give way to FLAT when a size, price or P&L is huge.
    row.side = new SimFigureLabel(QString(), semibold, SimPanel::teal(), row.box);
    main->addWidget(row.side);
    row.avg = new SimFigureLabel(QString(), Font::saira(13), Color::white(), row.box);
    main->addWidget(row.avg);
    row.pnl = new SimPnLText(panel_.engine(), sym, row.box);
    main->addWidget(row.pnl);
    // In the P&L's place while no live market stands behind the root's
    // prices: a figure from them would be a figure of no market.
    row.noLivePrice = SimPanel::makeLabel(kNoLivePrice, Font::saira(12), SimPanel::gray(), row.box);
    row.noLivePrice->hide();
    main->addWidget(row.noLivePrice);
    row.atClose =
        SimPanel::makeLabel(SimAccountBar::kAtClose, Font::saira(11), SimPanel::gray(), row.box);
    row.atClose->setToolTip(
        QStringLiteral("The futures market is closed: the last live figure, "
                       "as the market closed."));
    row.atClose->hide();
    main->addWidget(row.atClose);
    main->addStretch(1);
    SimPillButton::Look flatLook{Font::saira(11, Font::Weight::semibold), Color::white(), SimPanel::red(),
                                 std::nullopt, 4, 7, 2};
    auto* flat = new SimPillButton(QStringLiteral("FLAT"), flatLook, row.box);
    SimEngine* engine = &panel_.engine();
    // The root is captured by value and its row looked up again by name, so the handler holds no
    // reference into rows_. The old message is cleared first, so that whatever is shown afterwards
    // belongs to this press.
    connect(flat, &QAbstractButton::clicked, this, [this, engine, sym] {
        showRowRefusal(sym, QString());
        if (const auto refusal = engine->flatten(sym)) showRowRefusal(sym, refusal->reason);
    });
    main->addWidget(flat);
    col->addLayout(main);

    row.protective = new QWidget(row.box);
    auto* prot = new QHBoxLayout(row.protective);
    prot->setContentsMargins(0, 0, 0, 0);
    prot->setSpacing(8);
    // Makes one of the two protective buttons in the colour of its kind, edged in the same colour
    // at 60% opacity. The kind is captured by value, as the handler outlives this call.
    const auto button = [&](const QString& kind, const QColor& color) {
        QColor edge = color;
        edge.setAlphaF(0.6f);
        SimPillButton::Look look{Font::saira(11, Font::Weight::semibold), color, Color::black(0.4), edge, 4, 8, 3};
        auto* b = new SimPillButton(QString(), look, row.protective);
        connect(b, &QAbstractButton::clicked, this, [this, sym, kind] { addProtective(sym, kind); });
        prot->addWidget(b);
        return b;
    };
    row.sl = button(SimEngine::kStopLossTag, SimPanel::red());
    row.tp = button(SimEngine::kTakeProfitTag, SimPanel::teal());
    prot->addStretch(1);
    col->addWidget(row.protective);
    // Right under the buttons the trader pressed, in the words of the
    // ticket's own refusals, and as long as they stay.
    row.refusal = SimPanel::makeLabel(QString(), Font::saira(11), SimPanel::red(), row.box);
    row.refusal->setWordWrap(true);
    row.refusal->setObjectName(QStringLiteral("refusal"));
    row.refusal->hide();
    col->addWidget(row.refusal);
    return rows_.emplace(sym, row).first->second;
}

// Expects the shown distances, unit and source to be current, which is why rebuild() stores them
// first. It changes texts, colours and visibility only; placing the row in the layout is left to
// rebuild().
void SimPositionsCard::update(Row& row, const RowKey& k) {
    const bool isLong = k.qty > 0;
    // Direction is given by the word, so -3 reads "SHORT 3". The size is widened to 64 bits before
    // the sign is dropped, because the most negative 32-bit value has no positive counterpart in
    // 32 bits.
    row.side->setText((isLong ? QStringLiteral("LONG ") : QStringLiteral("SHORT ")) +
                      QString::number(std::abs(qint64(k.qty))));
    QPalette pal = row.side->palette();
    pal.setColor(QPalette::WindowText, isLong ? SimPanel::teal() : SimPanel::red());
    row.side->setPalette(pal);
    row.avg->setText(QStringLiteral("@ ") + SimPanel::num(k.avg));
    const auto label = [&](const QString& kind, int distance) -> QString {
        return QStringLiteral("+ ") + kind + QStringLiteral(" (") + QString::number(distance) +
               shownUnit_ + QStringLiteral(") ") + (shownFromTicket_ ? kFromTicket : kFromDefault);
    };
    row.sl->setText(label(SimEngine::kStopLossTag, shownSL_));
    row.tp->setText(label(SimEngine::kTakeProfitTag, shownTP_));
    // Where the distance comes from, and where it puts the order.
    const auto tip = [&](const QString& kind, int distance) {
        const bool stopLoss = kind == SimEngine::kStopLossTag;
        const QString amount = QString::number(distance) + (shownUnit_ == QStringLiteral("t")
                                                                ? QStringLiteral(" ticks")
                                                                : QStringLiteral(" points"));
        // True for a long's stop-loss and a short's take-profit, the two orders that sit below the
        // entry; the other two sit above it. This has to agree with the signs in
        // protectivePrice().
        const bool under = stopLoss == isLong;
        QString text =
            (stopLoss ? QStringLiteral("A stop-loss ") : QStringLiteral("A take-profit ")) +
            amount + (under ? QStringLiteral(" under") : QStringLiteral(" over")) +
            QStringLiteral(" the average entry (") + SimPanel::num(k.avg) + QStringLiteral("): ");
        text += shownFromTicket_
                    ? (stopLoss ? QStringLiteral("the ticket's SL distance.")
                                : QStringLiteral("the ticket's TP distance."))
                    : QStringLiteral("the default distance, while the ticket's bracket is off.");
        return text;
    };
    row.sl->setToolTip(tip(SimEngine::kStopLossTag, shownSL_));
    row.tp->setToolTip(tip(SimEngine::kTakeProfitTag, shownTP_));
    row.sl->setVisible(!k.hasSL);
    row.tp->setVisible(!k.hasTP);
    // With both legs in place the whole strip goes, so that an empty line does not keep its
    // spacing in the row.
    row.protective->setVisible(!k.hasSL || !k.hasTP);
    row.pnl->setVisible(k.live);
    row.noLivePrice->setText(panel_.engine().heldElsewhere() ? kHeldElsewhere : kNoLivePrice);
    row.noLivePrice->setVisible(!k.live);
    row.atClose->setVisible(k.live && SimReadings::of(panel_.engine()).atClose(k.sym));
    // A leg of the entry's bracket not placed at the fill is told where a
    // leg the trader asks for is refused.
    if (k.legNote != row.legNote) {
        row.legNote = k.legNote;
        if (!k.legNote.isEmpty()) showRowRefusal(k.sym, k.legNote);
    }
}

// The distance is read at the press through distanceFor(), the same source that feeds the button's
// text. A root without a spec ends here silently, as there is no tick size to work with.
void SimPositionsCard::addProtective(const QString& sym, const QString& kind) {
    showRowRefusal(sym, QString());
    const std::optional<SimEngine::Spec> spec = SimEngine::spec(sym);
    if (!spec) return;
    SimEngine& engine = panel_.engine();
    const SimEngine::Position pos = engine.positions().value(sym);
    const Distance d = distanceFor(kind);
    // The ticket's rule for its bracket: at 0 a stop-loss fires on the next
    // trade and a take-profit closes at once.
    const int ticks = SimPanel::toTicks(d.value, d.useTicks, spec->tick);
    if (const QString problem = SimEngine::distanceProblem(kind, ticks); !problem.isEmpty()) {
        showRowRefusal(sym, problem);
        return;
    }
    // No price comes back for a position of size 0, and then nothing is sent to the engine.
    if (const std::optional<double> price =
            protectivePrice(pos, kind, d.value, d.useTicks, spec->tick)) {
        if (const auto refusal = engine.setProtective(sym, kind, *price))
            showRowRefusal(sym, refusal->reason);
    }
}

// An empty reason clears and hides the message. The full text is repeated as a tooltip, and a root
// that never had a row is ignored.
void SimPositionsCard::showRowRefusal(const QString& sym, const QString& reason) {
    const auto found = rows_.find(sym);
    if (found == rows_.end()) return;
    Row& row = found->second;
    SimEngine& engine = panel_.engine();
    row.refusal->setText(reason);
    row.refusal->setToolTip(reason);
    row.refusal->setVisible(!reason.isEmpty());
    // A refusal for want of a live book (or of an account another program
    // holds) goes with its cause; one about the order itself stays until
    // the next press.
    row.refusalLifts = !reason.isEmpty() && (!engine.bookLive(sym) || engine.accountRefusal());
}

// Answers for a hidden row too, unlike row(); it is null only for a root that never had one.
QLabel* SimPositionsCard::refusalLabel(const QString& sym) const {
    const auto found = rows_.find(sym);
    return found != rows_.end() ? found->second.refusal : nullptr;
}

QLabel* SimPositionsCard::atCloseLabel(const QString& sym) const {
    const auto found = rows_.find(sym);
    return found != rows_.end() ? found->second.atClose : nullptr;
}

// Checks shown_ as well as rows_, since the widgets of a root that went flat are kept and would
// otherwise still be found.
QWidget* SimPositionsCard::row(const QString& sym) const {
    const bool shown = std::any_of(shown_.begin(), shown_.end(), [&](const RowKey& k) { return k.sym == sym; });
    const auto found = rows_.find(sym);
    return shown && found != rows_.end() ? found->second.box : nullptr;
}

// Matches the start of the text because the protective buttons carry their distance after the
// kind. isHidden() asks whether the button itself was hidden, so the search also works while the
// window is not on screen, where isVisible() would be false for every button.
SimPillButton* SimPositionsCard::button(const QString& sym, const QString& labelStart) const {
    QWidget* r = row(sym);
    if (!r) return nullptr;
    for (SimPillButton* b : r->findChildren<SimPillButton*>())
        if (!b->isHidden() && b->text().startsWith(labelStart)) return b;
    return nullptr;
}

}  // namespace velmora
