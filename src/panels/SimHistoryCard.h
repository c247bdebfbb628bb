#pragma once

// The latest closed round trips under a header with their count, share of
// gross winners and total net; the rows are painted.

#include "panels/SimCard.h"
#include "sim/SimEngine.h"

class QLabel;

namespace velmora {

class SimPanel;
class SimRowCanvas;

class SimHistoryCard : public SimCard {
    Q_OBJECT

public:
    static constexpr int kShown = 15;

    explicit SimHistoryCard(SimPanel& panel, QWidget* parent = nullptr);

    // Whole percent of trades with a gross gain, truncated.
    static int winShare(const QList<SimEngine::Trade>& trades);
    static double totalNet(const QList<SimEngine::Trade>& trades);

    void rebuild();
    QLabel* header() const { return header_; }
    QLabel* winLabel() const { return win_; }
    QLabel* totalLabel() const { return total_; }
    QLabel* noneLabel() const { return none_; }
    SimRowCanvas* rows() const { return rows_; }

private:
    SimPanel& panel_;
    QLabel* header_ = nullptr;
    QLabel* win_ = nullptr;
    QLabel* total_ = nullptr;
    QLabel* none_ = nullptr;
    SimRowCanvas* rows_ = nullptr;
};

}  // namespace velmora
