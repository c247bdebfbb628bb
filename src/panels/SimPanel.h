#pragma once

// The paper-trading panel of a chart pane: the account bar, the order ticket
// on the chart's futures root (or a closed box out of hours) and the account
// cards, in a floating panel over the pane. It keeps only the ticket's fields;
// everything else is read from the simulator engine and the pane model, and
// every engine signal redraws it once per event-loop turn. The static texts
// and colours here serve every card and the chart overlay. Main thread only.

#include "sim/SimEngine.h"
#include "state/AppModel.h"

#include <QColor>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

class QAbstractButton;
class QLabel;
class QScrollArea;
class QTimer;
class QVBoxLayout;

namespace velmora {

class FloatingPanel;
class SimAccountBar;
class SimCard;
class SimFillsCard;
class SimHistoryCard;
class SimOrdersCard;
class SimPerformanceCard;
class SimPositionsCard;
class SimTicket;

class SimPanel : public QWidget {
    Q_OBJECT

public:
    struct Options {
        // The pane model's engine when empty (the shared one in the program).
        SimEngine* engine = nullptr;
        std::function<double()> wallClock;                    // epoch seconds; the system clock if empty
        std::function<bool(std::int64_t)> futuresMarketOpen;  // whole epoch seconds; the engine's if empty
        int gateRecheckMs = 30000;                            // how often the market hours are re-tested
    };

    // The order ticket's fields; they live as long as the panel.
    struct Ticket {
        int qty = 1;
        QString limitText;
        QString stopText;
        bool bracketOn = true;
        int slTicks = 40;
        int tpTicks = 80;
        bool useTicks = true;
        bool operator==(const Ticket&) const = default;
    };

    static constexpr int kMinQty = 1;
    static constexpr int kMaxQty = 100;
    // Points converted to ticks never go beyond the engine's cap for legs.
    static constexpr double kMaxTicks = 1e9;
    // The largest distance a bracket field takes, in ticks or in points: far
    // beyond any price's reach, and short enough to show whole in the field.
    static constexpr int kMaxDistance = 99'999;
    static inline const QString kFuturesOnly =
        QStringLiteral("Simulator supports futures only — switch to NQ/ES/RTY/YM/GC/CL.");

    explicit SimPanel(AppModel& model, QWidget* parent = nullptr);
    SimPanel(AppModel& model, Options options, QWidget* parent = nullptr);
    ~SimPanel() override;

    // The floating panel that shows a new SimPanel in `container`; its close
    // button clears the model's simPanelOpen.
    static FloatingPanel* makePanel(AppModel& model, QWidget* container);
    static FloatingPanel* makePanel(AppModel& model, QWidget* container, Options options);
    static QString title(const QString& simRoot);

    // ---- colours
    static QColor teal();
    static QColor red();
    static QColor gray();

    // ---- texts
    // Two decimals, "," between thousands, halves to even.
    static QString num(double value);
    static QString dur(double seconds);
    // Local clock times of engine dates (seconds since 2001).
    static QString hhmm(SimEngine::Date date);
    static QString hhmmss(SimEngine::Date date);
    // "$" + num.
    static QString money(double value);
    // "+" + num unless the text is negative; a value that rounds to zero
    // reads "+0.00" whatever its sign.
    static QString signedMoney(double value);
    // Whether num(value) shows a minus sign.
    static bool negative(double value);
    // A plain-text label in a font and colour.
    static QLabel* makeLabel(const QString& text, const QFont& font, const QColor& color,
                             QWidget* parent = nullptr);
    // Teal for what signedMoney shows without a minus, red otherwise.
    static QColor signColor(double value);
    // The live P&L figure: rounded to whole tick values of `sym` (5 when the
    // contract is unknown), halves away from zero.
    static double tickRounded(const QString& sym, double value);

    // ---- ticket rules
    // A price typed in a field: "," reads as ".", then exactly one POSIX
    // decimal number; anything else, and numbers that are not finite, give
    // none.
    static std::optional<double> readPrice(const QString& text);
    // Why the ticket takes no order from a price field's text, or empty when
    // the text is a price above 0; `name` is "limit price" or "stop price".
    static QString priceProblem(const QString& name, const QString& text);
    // The distance a bracket field's text gives: a whole number in the
    // user's notation, no further from 0 than kMaxDistance; none otherwise.
    static std::optional<int> readDistance(const QString& text);
    // Why a distance field's text was not taken; the distance stays `kept`.
    static QString distanceProblem(const QString& name, const QString& text, int kept);
    // A distance in the ticket's unit as ticks of a contract of tick `tick`.
    static int toTicks(int distance, bool useTicks, double tick);
    int toTicks(int distance) const;

    // Enters one order from the ticket. Returns why no order was placed, or
    // an empty text when the engine took it.
    QString place(SimEngine::Side side, SimEngine::OrderType type, std::optional<double> limitPrice,
                  std::optional<double> stopPrice);
    void syncTicketDefaults();
    // Says in the ticket's status line why a change asked for in the panel
    // (a position's FLAT, + SL, + TP) was not made; it goes when the root's
    // book is live again.
    void showRefusal(const QString& root, const QString& reason);

    SimEngine& engine() const { return *engine_; }
    AppModel* model() const { return model_; }
    const Ticket& ticket() const;
    double now() const;
    bool marketOpenNow() const;

    // What the trader must know about the account file (a save failing, an
    // unreadable file kept aside, links that lead to no readable account)
    // and what to do; empty when all is well.
    static QString fileNoticeText(const SimEngine& engine);

    // What is shown.
    SimAccountBar* accountBar() const { return accountBar_; }
    // Under the account bar while fileNoticeText is not empty; its button
    // dismisses a kept-aside notice.
    QWidget* fileNotice() const { return fileNotice_; }
    QLabel* fileNoticeLabel() const { return fileNoticeLabel_; }
    QAbstractButton* fileNoticeDismiss() const { return fileNoticeDismiss_; }
    QLabel* futuresOnlyLabel() const { return futuresOnly_; }
    SimTicket* ticketView() const { return ticket_; }
    QWidget* closedBox() const { return closedBox_; }
    QWidget* column() const { return column_; }
    // The account cards under the ticket, in their order.
    SimPositionsCard* positionsCard() const { return positions_; }
    SimOrdersCard* ordersCard() const { return orders_; }
    SimPerformanceCard* performanceCard() const { return performance_; }
    SimHistoryCard* historyCard() const { return history_; }
    SimFillsCard* fillsCard() const { return fills_; }
    QWidget* cards() const { return cards_; }
    QScrollArea* scrollArea() const { return scroll_; }
    int gateRecheckMs() const;

Q_SIGNALS:
    // The title the floating panel should show now.
    void titleChanged(const QString& title);
    // Every rebuild of the panel after engine or ticket changes.
    void redrawn();

private:
    enum Dirty : unsigned {
        PositionsDirty = 1,
        OrdersDirty = 2,
        FillsDirty = 4,
        TradesDirty = 8,
        TicketDirty = 16,
    };
    void markDirty(unsigned what);
    void scheduleRedraw();
    void redraw();
    void evaluateSections();
    void ticketChanged();
    void updateFileNotice();
    void clearLiftedRefusal();

    QPointer<AppModel> model_;
    Options options_;
    SimEngine* engine_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* column_ = nullptr;
    QVBoxLayout* columnLayout_ = nullptr;
    SimAccountBar* accountBar_ = nullptr;
    QLabel* futuresOnly_ = nullptr;
    QWidget* fileNotice_ = nullptr;
    QLabel* fileNoticeLabel_ = nullptr;
    QAbstractButton* fileNoticeDismiss_ = nullptr;
    SimTicket* ticket_ = nullptr;
    QWidget* closedBox_ = nullptr;
    QWidget* cards_ = nullptr;
    SimPositionsCard* positions_ = nullptr;
    SimOrdersCard* orders_ = nullptr;
    SimPerformanceCard* performance_ = nullptr;
    SimHistoryCard* history_ = nullptr;
    SimFillsCard* fills_ = nullptr;
    unsigned dirty_ = 0;
    // The root and reason of the refusal the ticket shows.
    std::optional<std::pair<QString, QString>> refusal_;
    QTimer* gate_ = nullptr;
    bool redrawScheduled_ = false;
    bool ticketShown_ = false;
    QString shownRoot_;
};

}  // namespace velmora
