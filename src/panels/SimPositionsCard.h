#pragma once

// The open positions of every root: side, size, average, live P&L, a FLAT
// button and, while a stop-loss or take-profit is missing, buttons that add
// it at the ticket's distance from the average. Rows are remade only when
// what they show changes.

#include "panels/SimCard.h"
#include "sim/SimEngine.h"

#include <map>
#include <vector>

class QLabel;
class QVBoxLayout;

namespace velmora {

class SimPanel;
class SimPillButton;
class SimPnLText;

class SimPositionsCard : public SimCard {
    Q_OBJECT

public:
    explicit SimPositionsCard(SimPanel& panel, QWidget* parent = nullptr);

    static inline const QString kNoLivePrice = QStringLiteral("no live price");
    // In place of the figure while another program trades the account.
    static inline const QString kHeldElsewhere = QStringLiteral("held elsewhere");

    // What one row shows.
    struct RowKey {
        QString sym;
        int qty = 0;
        double avg = 0;
        bool hasSL = false;
        bool hasTP = false;
        // A live market stands behind the root's prices.
        bool live = true;
        // Why a leg of the entry's bracket is missing.
        QString legNote;
        bool operator==(const RowKey&) const = default;
    };

    void rebuild();
    QLabel* header() const { return header_; }
    QLabel* flatLabel() const { return flat_; }
    const std::vector<RowKey>& shownRows() const { return shown_; }
    QWidget* row(const QString& sym) const;
    // The row's buttons ("FLAT", "+ SL (40t)" ...), none when not shown.
    SimPillButton* button(const QString& sym, const QString& labelStart) const;
    // Under the row's buttons: why the last press of one of them changed
    // nothing; hidden while there is nothing to say.
    QLabel* refusalLabel(const QString& sym) const;
    // Beside the row's figure while it is the close's.
    QLabel* atCloseLabel(const QString& sym) const;
    // The ticket the "+ SL" / "+ TP" distances come from, as their tooltip
    // says it: the bracket's fields while they are shown, else a stated
    // default.
    static constexpr int kDefaultSLTicks = 40;
    static constexpr int kDefaultTPTicks = 80;
    // After the distance on the buttons: where it comes from.
    static inline const QString kFromTicket = QStringLiteral("ticket");
    static inline const QString kFromDefault = QStringLiteral("default");

    // Where a protective order of the position goes: `distance` in the
    // ticket's unit from the average, on the losing (SL) or winning (TP) side.
    static std::optional<double> protectivePrice(const SimEngine::Position& pos, const QString& kind,
                                                 int distance, bool useTicks, double tick);

private:
    // The widgets of one root's row, kept while the card lives and updated
    // in place, so a fill changes texts instead of making widgets.
    struct Row {
        QWidget* box = nullptr;
        QLabel* side = nullptr;
        QLabel* avg = nullptr;
        SimPillButton* sl = nullptr;
        SimPillButton* tp = nullptr;
        QWidget* protective = nullptr;
        SimPnLText* pnl = nullptr;
        QLabel* noLivePrice = nullptr;
        // Beside the figure while it is the one the market closed on.
        QLabel* atClose = nullptr;
        // Why the row's last button press changed nothing, under its buttons.
        QLabel* refusal = nullptr;
        // That refusal spoke of a book that was not live: it goes once the
        // book is live again, as the ticket's do.
        bool refusalLifts = false;
        // The engine's word on a bracket leg not placed, as last shown.
        QString legNote;
    };
    Row& rowFor(const QString& sym);
    void update(Row& row, const RowKey& key);
    // Shows whether each row's figure stands on a live price, as the
    // engine's latest reading says: in the same pass as the chart's pill
    // and the account bar.
    void showReading();
    void addProtective(const QString& sym, const QString& kind);
    // Says under the row's buttons why a press changed nothing; empty clears.
    void showRowRefusal(const QString& sym, const QString& reason);
    // The distance of a protective button and its unit, as the trader sees
    // it now.
    struct Distance {
        int value = 0;
        bool useTicks = true;
        bool fromTicket = true;  // the bracket's fields; else the defaults
    };
    Distance distanceFor(const QString& kind) const;

    SimPanel& panel_;
    QVBoxLayout* layout_ = nullptr;
    QLabel* header_ = nullptr;
    QLabel* flat_ = nullptr;
    std::vector<RowKey> shown_;
    QString shownUnit_;
    int shownSL_ = 0;
    int shownTP_ = 0;
    bool shownFromTicket_ = true;
    std::map<QString, Row> rows_;
};

}  // namespace velmora
