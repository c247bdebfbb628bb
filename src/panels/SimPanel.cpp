/*
 * Ties the paper-trading engine to the panel's controls: sends in the ticket's orders, puts
 * refusals and the account file's state into words, and keeps the cards current. Engine signals
 * set dirty bits, and a single zero-delay timer then runs redraw(), which rebuilds the cards
 * concerned. evaluateSections() chooses between the ticket, the closed box and the futures-only
 * note; a repeating timer runs it too, since the clock sends no signal. Orders go through place(),
 * which copies the ticket's settings to the engine before submitting. The last engine refusal is
 * remembered until the book it concerned is live again.
 */
#include "panels/SimPanel.h"

#include "panels/SimAccountBar.h"
#include "panels/SimCard.h"
#include "panels/SimHistoryCard.h"
#include "panels/SimOrdersCard.h"
#include "panels/SimPerformanceCard.h"
#include "panels/SimPillButton.h"
#include "panels/SimPositionsCard.h"
#include "panels/SimTicket.h"
#include "shell/FloatingPanel.h"
#include "shell/Fonts.h"
#include "shell/RoundedBox.h"
#include "shell/Theme.h"
#include "state/AppModel.h"

#include <QDateTime>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace velmora {

namespace {

// The box that stands in for the ticket while the futures market is closed.
class SimClosedBox : public RoundedBox {
public:
    explicit SimClosedBox(QWidget* parent)
        : RoundedBox({Color::grey(0.07), Color::grey(0.2), 12}, parent) {
        auto* col = new QVBoxLayout(this);
        col->setContentsMargins(0, 22, 0, 22);
        col->setSpacing(10);
        auto* title = new QLabel(QStringLiteral("Market Closed"), this);
        title->setFont(Font::saira(17, Font::Weight::semibold));
        auto* line = new QLabel(QStringLiteral("Trading resumes next session."), this);
        line->setFont(Font::saira(13));
        for (auto [label, color] : {std::pair{title, Color::white()}, std::pair{line, Color::grey(0.8)}}) {
            label->setTextFormat(Qt::PlainText);
            label->setAlignment(Qt::AlignCenter);
            label->setWordWrap(true);
            QPalette pal = label->palette();
            pal.setColor(QPalette::WindowText, color);
            label->setPalette(pal);
            col->addWidget(label);
        }
    }
};

}  // namespace

SimPanel::SimPanel(AppModel& model, QWidget* parent) : SimPanel(model, Options(), parent) {}

// An engine given in the options takes the place of the model's. engine_ is read out of options_,
// so options_ has to be declared before it in the class: members are initialised in declaration
// order. The body builds all the sections, connects the signals and leaves the choice of what to
// show to evaluateSections() at the end.
SimPanel::SimPanel(AppModel& model, Options options, QWidget* parent)
    : QWidget(parent), model_(&model), options_(std::move(options)),
      engine_(options_.engine ? options_.engine : &model.sim()) {
    setFont(Font::saira(12));
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, Color::white());
    pal.setColor(QPalette::Text, Color::white());
    setPalette(pal);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    // The column is resized to the viewport's width and cannot be scrolled sideways, so its
    // content has to wrap or shrink to fit.
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The floating panel's own translucent face shows through.
    scroll_->setAutoFillBackground(false);
    scroll_->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll_);

    column_ = new QWidget();
    // The name confines the style sheet's background rule to this widget; a rule for plain QWidget
    // would reach the cards inside as well.
    column_->setObjectName(QStringLiteral("simColumn"));
    column_->setAutoFillBackground(false);
    scroll_->setStyleSheet(QStringLiteral(
        "QScrollArea { background: transparent; } QWidget#simColumn { background: transparent; }"
        "QScrollBar:vertical { background: transparent; width: 8px; margin: 2px; }"
        "QScrollBar::handle:vertical { background: rgba(255, 255, 255, 70); border-radius: 2px;"
        " min-height: 24px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }"));
    columnLayout_ = new QVBoxLayout(column_);
    columnLayout_->setContentsMargins(10, 10, 10, 10);
    columnLayout_->setSpacing(10);
    columnLayout_->setAlignment(Qt::AlignTop);

    // Outside the sections that evaluateSections() switches, so it stays on show for any root. It
    // listens for new readings itself, which is why redraw() makes no call to it.
    accountBar_ = new SimAccountBar(*engine_, column_);
    columnLayout_->addWidget(accountBar_);

    // The account file's trouble, in a red-edged box under the account bar.
    QColor noticeFill = red();
    noticeFill.setAlphaF(0.16f);
    fileNotice_ = new RoundedBox({noticeFill, red(), 6}, column_);
    auto* noticeRow = new QVBoxLayout(fileNotice_);
    noticeRow->setContentsMargins(8, 8, 8, 8);
    noticeRow->setSpacing(6);
    fileNoticeLabel_ = new QLabel(fileNotice_);
    fileNoticeLabel_->setTextFormat(Qt::PlainText);
    fileNoticeLabel_->setWordWrap(true);
    fileNoticeLabel_->setFont(Font::saira(12));
    QPalette noticePal = fileNoticeLabel_->palette();
    noticePal.setColor(QPalette::WindowText, Color::grey(0.92));
    fileNoticeLabel_->setPalette(noticePal);
    noticeRow->addWidget(fileNoticeLabel_);
    fileNoticeDismiss_ = new SimPillButton(
        QStringLiteral("OK"),
        SimPillButton::Look{Font::saira(11, Font::Weight::semibold), Color::white(),
                            Color::translucentWhite(0.12), Color::translucentWhite(0.3), 4, 10, 3},
        fileNotice_);
    noticeRow->addWidget(fileNoticeDismiss_, 0, Qt::AlignRight);
    // The click only tells the engine. The box is shown or hidden by updateFileNotice(), from what
    // the engine then reports.
    connect(fileNoticeDismiss_, &QAbstractButton::clicked, this,
            [this] { engine_->dismissSetAside(); });
    columnLayout_->addWidget(fileNotice_);

    futuresOnly_ = new QLabel(kFuturesOnly, column_);
    futuresOnly_->setTextFormat(Qt::PlainText);
    futuresOnly_->setWordWrap(true);
    futuresOnly_->setFont(Font::saira(12));
    futuresOnly_->setContentsMargins(0, 8, 0, 8);
    QPalette grey = futuresOnly_->palette();
    grey.setColor(QPalette::WindowText, gray());
    futuresOnly_->setPalette(grey);
    columnLayout_->addWidget(futuresOnly_);

    // The ticket knows nothing of the engine: its orders go to place(), and the text that comes
    // back is what it has to tell the trader, empty when there is nothing to say.
    ticket_ = new SimTicket(
        [this](SimEngine::Side side, SimEngine::OrderType type, std::optional<double> limit,
               std::optional<double> stop) { return place(side, type, limit, stop); },
        column_);
    columnLayout_->addWidget(ticket_);
    connect(ticket_, &SimTicket::changed, this, &SimPanel::ticketChanged);

    closedBox_ = new SimClosedBox(column_);
    columnLayout_->addWidget(closedBox_);

    cards_ = new QWidget(column_);
    auto* cards = new QVBoxLayout(cards_);
    cards->setContentsMargins(0, 0, 0, 0);
    cards->setSpacing(10);
    // The cards call back into the panel while its constructor is still running (their rebuild()
    // reads engine()). That works because engine_ is already set in the initialiser list.
    positions_ = new SimPositionsCard(*this, cards_);
    orders_ = new SimOrdersCard(*this, cards_);
    performance_ = new SimPerformanceCard(*this, cards_);
    history_ = new SimHistoryCard(*this, cards_);
    fills_ = new SimFillsCard(*this, cards_);
    for (QWidget* card : {static_cast<QWidget*>(positions_), static_cast<QWidget*>(orders_),
                          static_cast<QWidget*>(performance_), static_cast<QWidget*>(history_),
                          static_cast<QWidget*>(fills_)})
        cards->addWidget(card);
    columnLayout_->addWidget(cards_);

    // The column was made without a parent; the scroll area takes ownership of it here.
    scroll_->setWidget(column_);
    floatingPanelMeasured(column_);
    // Once rows make the column scroll, the bar takes its width out of the
    // column's right margin rather than out of the controls: nothing under
    // the pointer moves or shrinks as rows arrive.
    connect(scroll_->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this](int, int max) {
        // A bar 8 wide takes the right margin from 10 to 2, and the margin returns to 10 when the
        // range is empty. The lower bound of 0 keeps a bar wider than 10 from making the margin
        // negative.
        const int bar = max > 0 ? scroll_->verticalScrollBar()->sizeHint().width() : 0;
        columnLayout_->setContentsMargins(10, 10, std::max(0, 10 - bar), 10);
    });

    // A fill sends several signals at once; the panel redraws once, after
    // them, and only the cards whose data moved.
    connect(engine_, &SimEngine::balanceChanged, this, [this] { markDirty(0); });
    // Marks no card, yet a redraw still follows, and that refreshes the performance card, which
    // redraw() calls every time.
    connect(engine_, &SimEngine::startBalanceChanged, this, [this] { markDirty(0); });
    connect(engine_, &SimEngine::positionsChanged, this, [this] { markDirty(PositionsDirty); });
    connect(engine_, &SimEngine::ordersChanged, this, [this] { markDirty(OrdersDirty); });
    connect(engine_, &SimEngine::fillsChanged, this, [this] { markDirty(FillsDirty); });
    connect(engine_, &SimEngine::tradesChanged, this, [this] { markDirty(TradesDirty); });
    connect(engine_, &SimEngine::fileStatusChanged, this, &SimPanel::updateFileNotice);
    // Whether each root's prices are live shows on its position and orders.
    connect(engine_, &SimEngine::booksChanged, this, [this] {
        clearLiftedRefusal();
        markDirty(PositionsDirty | OrdersDirty);
    });
    // simRoot publishes nothing of its own; it changes with the chart.
    connect(&model, &AppModel::chartChanged, this, &SimPanel::evaluateSections);

    // The market opens and closes without any signal, so the sections are looked at again on a
    // timer. The interval is at least 1 ms, as a timer at 0 would fire on every pass of the event
    // loop.
    gate_ = new QTimer(this);
    gate_->setInterval(std::max(1, options_.gateRecheckMs));
    connect(gate_, &QTimer::timeout, this, &SimPanel::evaluateSections);
    gate_->start();

    // All start hidden, so that nothing shows before evaluateSections() below has chosen.
    futuresOnly_->hide();
    ticket_->hide();
    closedBox_->hide();
    cards_->hide();
    // Has to come after the cards are made: it rebuilds the orders card and marks the fills for
    // the redraw it schedules.
    updateFileNotice();
    evaluateSections();
}

SimPanel::~SimPanel() = default;

FloatingPanel* SimPanel::makePanel(AppModel& model, QWidget* container) {
    return makePanel(model, container, Options());
}

FloatingPanel* SimPanel::makePanel(AppModel& model, QWidget* container, Options options) {
    FloatingPanel::Options o;
    o.bgOpacity = 0.72;
    o.id = QStringLiteral("sim");
    o.title = title(model.simRoot());
    o.defaultSize = QSizeF(360, 560);
    o.minSize = QSizeF(320, 380);
    o.autoFit = true;
    // A guarded pointer, so that closing a panel that has outlived the model does nothing.
    QPointer<AppModel> m(&model);
    o.onClose = [m] {
        if (m) m->setSimPanelOpen(false);
    };
    auto* content = new SimPanel(model, std::move(options));
    auto* panel = new FloatingPanel(std::move(o), content, container, model.userDefaults());
    // Carries later changes only. The content's constructor has already evaluated its sections,
    // and a title it sent then came before this connection, so the first title is the one set in
    // the options above.
    connect(content, &SimPanel::titleChanged, panel, &FloatingPanel::setTitle);
    return panel;
}

QString SimPanel::title(const QString& simRoot) {
    return QStringLiteral("Trade Simulator — ") + (simRoot.isEmpty() ? QStringLiteral("—") : simRoot);
}

// Gathers one paragraph for each condition that holds and joins them with blank lines. They can
// add up: a lost lock gives the paragraph on the loss and then the one saying where this run's
// account was written. With nothing to tell the result is empty, which hides the box.
QString SimPanel::fileNoticeText(const SimEngine& engine) {
    using Link = SimEngine::SetAside::Link;
    QStringList parts;
    if (const std::optional<SimEngine::Holder>& holder = engine.heldElsewhere()) {
        parts.append(QString(
            QStringLiteral("Another Velmora (") + SimEngine::whereHeld(*holder) +
            QStringLiteral(") is using the paper account ") + engine.filePath() +
            QStringLiteral(". This one shows the account as it was when it started and changes "
                           "nothing in it: orders, cancels and resets are refused here, and "
                           "nothing is saved. Quit the other Velmora, then start this one again "
                           "to trade.")));
        // The advice to delete the lock is given only when the holder names a host; without one
        // the notice just says where the lock is.
        if (holder->host.isEmpty()) {
            parts.append(QString(QStringLiteral("The lock it holds: ") + holder->lockPath +
                                 QLatin1Char('.')));
        } else {
            parts.append(QString(QStringLiteral("If that Velmora is no longer running, delete ") +
                                 holder->lockPath +
                                 QStringLiteral(", then start this one again.")));
        }
    }
    if (const std::optional<SimEngine::SetAside>& aside = engine.setAside()) {
        // Left without a full stop, so that a case below can carry the sentence on with "nor moved
        // aside" or close it.
        const QString unread = QStringLiteral("The paper account file ") + engine.filePath() +
                               QStringLiteral(" could not be read (") + aside->reason +
                               QLatin1Char(')');
        // The cases differ in what the trader can do about it: with no link involved the fate of
        // the file is told, and with a link the text also says what to put right before the next
        // start.
        switch (aside->link) {
            case Link::none:
                if (!aside->keptAs.isEmpty()) {
                    parts.append(QString(
                        QStringLiteral("The paper account file could not be read (") +
                        aside->reason + QStringLiteral("). It was kept as ") + aside->keptAs +
                        QStringLiteral(" and a fresh account was started.")));
                } else {
                    parts.append(QString(
                        unread + QStringLiteral(" nor moved aside. It is left as it is and not "
                                                "saved over; a fresh account was started.")));
                }
                break;
            case Link::missing:
                parts.append(
                    QString(unread +
                            QStringLiteral(
                                ". The link stays as it is and nothing is saved through it; a "
                                "fresh account was started for this run. If your account is on a "
                                "drive or in a synced folder that is not there yet, connect it and "
                                "start Velmora again to use it.")));
                break;
            case Link::broken:
                parts.append(QString(
                    unread + QStringLiteral(
                                 ". The link stays as it is and nothing is saved through it; a "
                                 "fresh account was started for this run. Mend the link (or the "
                                 "folder it passes through) so that it leads to your account file, "
                                 "then start Velmora again.")));
                break;
            case Link::unreadable:
                parts.append(QString(
                    unread +
                    (aside->keptAs.isEmpty()
                         ? QString()
                         : QString(QStringLiteral(". A copy of it was kept as ") + aside->keptAs)) +
                    QStringLiteral(
                        ". The file and the link stay as they are and nothing is saved over "
                        "them; a fresh account was started for this run. Once the file is "
                        "whole again (a sync finished, a drive back), start Velmora again "
                        "to use it.")));
                break;
            case Link::unreachable:
                parts.append(QString(
                    unread + QStringLiteral(
                                 ". A fresh account was started for this run, and an account file "
                                 "in that folder is not saved over. Make the folder readable to "
                                 "you (its permissions, or the drive it is on), then start Velmora "
                                 "again to use your account.")));
                break;
        }
    }
    using Trouble = SimEngine::LockTrouble::Kind;
    const std::optional<SimEngine::LockTrouble>& trouble = engine.lockTrouble();
    // A lock that was not obtained and one that was held and then lost are told apart. In the
    // first case the fills are in no file; in the second the paragraph on the kept file follows
    // further down.
    if (trouble && trouble->kind == Trouble::cannotLock) {
        parts.append(QString(
            QStringLiteral("Velmora could not lock the paper account ") + engine.filePath() +
            QStringLiteral(": ") + trouble->reason +
            QStringLiteral(". Without the lock another Velmora could use the account at the same "
                           "time, so nothing is saved: this one watches the working orders and "
                           "takes what closes or protects a position (FLAT, a closing order, a "
                           "stop-loss or take-profit); new orders, moves and resets are refused "
                           "here, and its fills are kept in no file. ") +
            trouble->fix));
    } else if (trouble) {
        parts.append(QString(
            QStringLiteral("The lock this Velmora held on the paper account ") + engine.filePath() +
            QStringLiteral(" is gone: ") + trouble->lockPath + QStringLiteral(" was ") +
            trouble->reason +
            QStringLiteral(" while it ran. Another program may be using the account now, so "
                           "this Velmora saves nothing more over it. It still watches the working "
                           "orders and takes what closes or protects a position; new orders, "
                           "moves and resets are refused here.")));
    }
    const std::optional<SimEngine::ChangedElsewhere>& changed = engine.changedElsewhere();
    if (changed) {
        parts.append(QString(QStringLiteral("The paper account file ") + engine.filePath() +
                             QStringLiteral(" was changed by another program while this Velmora "
                                            "ran. It is left as that program wrote it, and this "
                                            "Velmora saves nothing more over it.")));
    }
    // The lost lock's and the changed file's: one kept file for the run.
    const bool kept = changed || (trouble && trouble->kind == Trouble::lost);
    if (kept) {
        // When changed is empty, kept can only be true through the lost lock, so trouble holds a
        // value wherever it is read here. When both hold, the changed file's path is used.
        const QString& keptAs = changed ? changed->keptAs : trouble->keptAs;
        // An empty path means that the copy has not been written yet, and the paragraph gives the
        // reason from saveProblem() instead.
        if (!keptAs.isEmpty()) {
            parts.append(QString(
                QStringLiteral("This run's account, with every trade in it, was written to ") +
                keptAs +
                QStringLiteral(
                    ". To go on from it, quit every Velmora, put that file in place of ") +
                engine.filePath() + QStringLiteral(", then start Velmora again.")));
        } else {
            parts.append(QString(QStringLiteral("This run's account could not be written beside it "
                                                "yet: ") +
                                 engine.saveProblem() +
                                 QStringLiteral(". Trying again by itself; keep Velmora open.")));
        }
    }
    // Tested before the plain failure: here the account did reach its file and saveProblem()
    // speaks of the step after, so the other wording would wrongly say that it was not saved.
    if (engine.store().savedUnsynced()) {
        parts.append(QString(QStringLiteral("Account saved to ") + engine.filePath() +
                             QStringLiteral(", but ") + engine.saveProblem() +
                             QStringLiteral(". Syncing again by itself.")));
    } else if (!engine.saveProblem().isEmpty() && !trouble && !kept) {
        // Left out under lock trouble or with a kept file, because the paragraphs above have then
        // already said how saving stands.
        parts.append(QString(QStringLiteral("Account not saved to ") + engine.filePath() +
                             QStringLiteral(": ") + engine.saveProblem() +
                             QStringLiteral(". Trying again by itself; the last saved account "
                                            "stays on disk.")));
    }
    return parts.join(QStringLiteral("\n\n"));
}

// Runs straight from the engine's signal instead of waiting for redraw(), so the notice and the
// orders card's "watched, not saved" change together.
void SimPanel::updateFileNotice() {
    const QString text = fileNoticeText(*engine_);
    fileNoticeLabel_->setText(text);
    // Only a file kept aside while saving goes on waits for the trader to
    // read it; a failing save clears itself once a save succeeds, and a file
    // that could not be moved or links that lead nowhere usable stay on show
    // while saving waits on them.
    fileNoticeDismiss_->setVisible(engine_->canDismissSetAside());
    fileNotice_->setVisible(!text.isEmpty());
    // Cheap to repeat, as the card returns early when nothing that it shows has changed.
    if (orders_) orders_->rebuild();
    // Whether a fill is in a file changes with the saves that fail or go
    // through; drawn once the store has settled.
    markDirty(FillsDirty);
}

const SimPanel::Ticket& SimPanel::ticket() const { return ticket_->values(); }

// Seconds since the epoch with their fraction: 1500 ms give 1.5. A clock given in the options has
// to use the same unit.
double SimPanel::now() const {
    return options_.wallClock ? options_.wallClock()
                              : double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

bool SimPanel::marketOpenNow() const {
    // The engine's rule unless the panel was given its own: the ticket is
    // offered exactly while the engine takes orders.
    if (!options_.futuresMarketOpen) return engine_->marketOpen();
    // Floored and not merely cast, so that times before the epoch round down too: -0.5 becomes -1,
    // where a cast gives 0. A clock that returns NaN or infinity counts as second 0, since
    // converting those to an integer is undefined.
    const double t = std::floor(now());
    const std::int64_t sec = std::isfinite(t) ? std::int64_t(t) : 0;
    return options_.futuresMarketOpen(sec);
}

int SimPanel::gateRecheckMs() const { return gate_->interval(); }

// Reads the distance in the unit the ticket is set to. For a root without a spec the tick size
// passed on is 0.0, so the three-argument overload has to cope with that.
int SimPanel::toTicks(int distance) const {
    const QString root = model_ ? model_->simRoot() : QString();
    const std::optional<SimEngine::Spec> spec = SimEngine::spec(root);
    return toTicks(distance, ticket().useTicks, spec ? spec->tick : 0.0);
}

// Copies the ticket's quantity and bracket to the engine, from which place() reads the bracket
// back. It has to run after each change on the ticket, or orders would go in with the former
// settings.
void SimPanel::syncTicketDefaults() {
    const Ticket& t = ticket();
    engine_->setTicketQty(t.qty);
    if (!t.bracketOn) {
        // An explicit empty value, so that a bracket switched off on the ticket does not linger in
        // the engine.
        engine_->setTicketBracket(std::nullopt);
        return;
    }
    // A distance of 0 or less is kept as it is, not left out: every order
    // that would go in with the bracket (the ticket's, the chart menu's) is
    // refused with the reason instead of going in unprotected.
    engine_->setTicketBracket(SimEngine::BracketSpec{toTicks(t.slTicks), toTicks(t.tpTicks)});
}

// Returns the text for the ticket to show: empty when the order was accepted, and also when there
// is no model or root. The account's refusal comes first, then the ticket's prices, the bracket,
// its legs and the size, and submit() has the last word. Only what the engine refuses is stored in
// refusal_; the ticket's own messages, such as "Enter a price.", are returned without being
// remembered.
QString SimPanel::place(SimEngine::Side side, SimEngine::OrderType type,
                       std::optional<double> limitPrice, std::optional<double> stopPrice) {
    if (!model_) return QString();
    const QString root = model_->simRoot();
    if (root.isEmpty()) return QString();
    // Before any check of the ticket's own: nothing it says would go in.
    if (const std::optional<SimEngine::Refusal> held = engine_->accountRefusal()) {
        // Asked of the engine all the same, so the refusal is logged as
        // every other one is.
        const int qty = int(std::clamp<std::int64_t>(ticket().qty, 1, SimEngine::kMaxOrderQty));
        SimEngine::Refusal refusal;
        if (engine_->submit(root, side, type, qty, limitPrice, stopPrice,
                            engine_->ticketBracket(), &refusal))
            return QString();
        // Remembered like any other, though clearLiftedRefusal() leaves it standing for as long as
        // the account itself is refused.
        refusal_ = std::pair(root, refusal.reason);
        return refusal.reason;
    }
    // Asks only that some price is given; which prices a type needs is not settled here.
    if (type != SimEngine::OrderType::market && !limitPrice && !stopPrice)
        return QStringLiteral("Enter a price.");
    // The engine refuses these too; the ticket says which field is wrong.
    const auto unusable = [](std::optional<double> p) { return p && !(std::isfinite(*p) && *p > 0); };
    // A missing price passes, since unusable() judges only a price that is present. NaN, infinity,
    // 0 and negative numbers are turned down.
    if (unusable(limitPrice)) return QStringLiteral("The limit price must be above 0.");
    if (unusable(stopPrice)) return QStringLiteral("The stop price must be above 0.");
    // Before the checks below, because they and submit() take the bracket from the engine: what is
    // judged has to be what is on the ticket now.
    syncTicketDefaults();
    if (const QString problem = SimEngine::bracketProblem(engine_->ticketBracket()); !problem.isEmpty())
        return problem;
    // Names the bracket leg that would land at or below 0. A buy limited to 5.00 with its
    // stop-loss 6.00 lower would put that leg at -1.00. Any other answer lets the order go on.
    const QString leg = engine_->unusableLeg(root, side, type, limitPrice, stopPrice,
                                             engine_->ticketBracket());
    if (leg == SimEngine::kStopLossTag)
        return QStringLiteral("The stop-loss would be at or below 0: no order placed.");
    if (leg == SimEngine::kTakeProfitTag)
        return QStringLiteral("The take-profit would be at or below 0: no order placed.");
    std::int64_t qty = ticket().qty;
    // A market order against the position closes it and opens the ticket's size on the other side.
    // Long 3 and selling 2 submits 2 + 3 = 5, which leaves short 2 once filled. An order in the
    // position's own direction, or of another type, keeps the ticket's size.
    if (type == SimEngine::OrderType::market) {
        const SimEngine::Position pos = engine_->positions().value(root);
        const bool against = (pos.qty > 0 && side == SimEngine::Side::sell) ||
                             (pos.qty < 0 && side == SimEngine::Side::buy);
        // Added in 64 bits, so that a large sum reaches the size check whole instead of wrapping
        // around.
        if (against) qty += std::llabs(std::int64_t(pos.qty));
    }
    // Comes after the position's part is added, so the limit holds for the whole order, and before
    // the size is narrowed to int for submit().
    if (qty > SimEngine::kMaxOrderQty) return QStringLiteral("The order is too large for the simulator.");
    SimEngine::Refusal refusal;
    if (engine_->submit(root, side, type, int(qty), limitPrice, stopPrice, engine_->ticketBracket(),
                        &refusal)) {
        refusal_.reset();
        return QString();
    }
    // Stored with its root, which tells clearLiftedRefusal() whose book has to come back.
    refusal_ = std::pair(root, refusal.reason);
    return refusal.reason;
}

// For refusals that do not start at the ticket, such as a cancel from the orders card. It sets the
// status line itself, where place() returns its text to the ticket. The stored reason has to be
// the very text shown, because clearLiftedRefusal() compares the two.
void SimPanel::showRefusal(const QString& root, const QString& reason) {
    refusal_ = std::pair(root, reason);
    ticket_->setStatus(reason);
}

void SimPanel::clearLiftedRefusal() {
    // Said until the book it spoke of is live again, and only while the
    // ticket still shows it (a later message of the ticket's own stands).
    // An account another program holds is refused whatever the book.
    if (!refusal_ || !engine_->bookLive(refusal_->first) || engine_->accountRefusal()) return;
    if (ticket_->statusLine()->text() == refusal_->second) ticket_->setStatus(QString());
    // Forgotten even when the ticket shows something else by now, so that later book changes do
    // not compare it again.
    refusal_.reset();
}

// The engine gets the new values at once and only the redraw waits, so an order placed before that
// redraw already uses them.
void SimPanel::ticketChanged() {
    syncTicketDefaults();
    markDirty(TicketDirty);
}

// Bits add up until the redraw: an order signal and a fill signal in one pass leave OrdersDirty |
// FillsDirty and a single redraw. A value of 0 asks for a redraw without marking a card.
void SimPanel::markDirty(unsigned what) {
    dirty_ |= what;
    scheduleRedraw();
}

void SimPanel::scheduleRedraw() {
    if (redrawScheduled_) return;
    redrawScheduled_ = true;
    // Fires once control is back in the event loop, after the signals now being sent. With this
    // panel as the receiver, nothing runs if it is destroyed first.
    QTimer::singleShot(0, this, &SimPanel::redraw);
}

// Works off the collected bits. The positions card is rebuilt for order and ticket changes as well
// as its own; the orders, fills and history cards follow one bit each.
void SimPanel::redraw() {
    // The flag and the bits are reset before any work, so that a change signalled during this
    // redraw schedules another one instead of being lost.
    redrawScheduled_ = false;
    const unsigned dirty = std::exchange(dirty_, 0u);
    evaluateSections();
    // Rows removed here may hold the button whose click led here: this runs
    // from the event loop, after that click's handler has returned.
    if (dirty & (PositionsDirty | OrdersDirty | TicketDirty)) positions_->rebuild();
    if (dirty & OrdersDirty) orders_->rebuild();
    if (dirty & FillsDirty) fills_->rebuild();
    // Called on every redraw, with the flag saying whether the trades changed. A balance signal,
    // which marks no card, reaches it this way.
    performance_->rebuild((dirty & TradesDirty) != 0);
    if (dirty & TradesDirty) history_->rebuild();
    // Sent last, so that a listener finds the cards already rebuilt.
    Q_EMIT redrawn();
}

// Shows exactly one of three: the note for a root that is empty or has no spec, the ticket while
// the market is open, the closed box while it is not. The cards go with the last two. It runs from
// the timer, on chart changes and in each redraw, so the title is sent and the ticket's settings
// are copied only when something has changed.
void SimPanel::evaluateSections() {
    const QString root = model_ ? model_->simRoot() : QString();
    if (root != shownRoot_) {
        shownRoot_ = root;
        Q_EMIT titleChanged(title(root));
    }
    const bool futures = !root.isEmpty() && SimEngine::spec(root).has_value();
    // The market's hours are asked for only when the root is a futures root.
    const bool open = futures && marketOpenNow();
    const bool showTicket = futures && open;
    futuresOnly_->setVisible(!futures);
    ticket_->setVisible(showTicket);
    closedBox_->setVisible(futures && !open);
    cards_->setVisible(futures);
    // Only on the step from hidden to shown: the engine then gets the ticket's values even if
    // nobody has touched the ticket. Later edits arrive through ticketChanged().
    if (showTicket && !ticketShown_) syncTicketDefaults();
    ticketShown_ = showTicket;
}

}  // namespace velmora
