#pragma once

// The working orders of every root, each with its cancel cross, and CANCEL
// ALL for the orders shown; the rows are painted.

#include "panels/SimCard.h"
#include "sim/SimEngine.h"

#include <QList>
#include <QStringList>
#include <QUuid>

#include <optional>

class QLabel;

namespace velmora {

class SimPanel;
class SimPillButton;
class SimRowCanvas;

class SimOrdersCard : public SimCard {
    Q_OBJECT

public:
    explicit SimOrdersCard(SimPanel& panel, QWidget* parent = nullptr);

    void rebuild();
    // Price of a row: the limit, else the stop, else 0.
    static double shownPrice(const SimEngine::Order& order);
    static QColor tagColor(const QString& tag);
    // Beside an order whose root has no live prices now: it cannot fill
    // until a pane shows the root and its book is live.
    static inline const QString kWaits = QStringLiteral("WAITS");
    // Beside the header while the account cannot be saved: its orders still
    // fill here, but no fill is kept where the account is.
    static inline const QString kWatchedNotSaved = QStringLiteral("watched, not saved");
    QLabel* watchedLabel() const { return watched_; }

    QLabel* header() const { return header_; }
    SimPillButton* cancelAll() const { return cancelAll_; }
    QLabel* noneLabel() const { return none_; }
    SimRowCanvas* rows() const { return rows_; }
    const QList<QUuid>& shownIds() const { return shownIds_; }

private:
    SimPanel& panel_;
    QLabel* header_ = nullptr;
    QLabel* watched_ = nullptr;
    bool shownWatched_ = false;
    SimPillButton* cancelAll_ = nullptr;
    QLabel* none_ = nullptr;
    SimRowCanvas* rows_ = nullptr;
    QList<QUuid> shownIds_;
    // The orders the rows show, to tell a change from a repeated signal.
    std::optional<QList<SimEngine::Order>> shownOrders_;
    // The roots of those orders without live prices when they were drawn.
    QStringList shownWaiting_;
};

// The newest fills, newest first.
class SimFillsCard : public SimCard {
    Q_OBJECT

public:
    static constexpr int kShown = 12;
    // Beside a fill that is in no file: the account could not be written
    // since it was made.
    static inline const QString kNotSaved = QStringLiteral("not saved");

    explicit SimFillsCard(SimPanel& panel, QWidget* parent = nullptr);

    void rebuild();
    QLabel* noneLabel() const { return none_; }
    SimRowCanvas* rows() const { return rows_; }

private:
    SimPanel& panel_;
    QLabel* none_ = nullptr;
    SimRowCanvas* rows_ = nullptr;
};

}  // namespace velmora
