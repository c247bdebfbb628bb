#pragma once

// The order ticket of the simulator panel: quantity stepper, bracket switch
// and distances in ticks or points, and the market, limit and stop buttons.
// It holds the ticket's fields; the panel places the orders.

#include "panels/SimCard.h"
#include "panels/SimPanel.h"

#include <QAbstractButton>

#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;

namespace velmora {

// The full-width coloured order button.
class SimTradeButton : public QAbstractButton {
    Q_OBJECT

public:
    SimTradeButton(const QString& label, QColor color, QWidget* parent = nullptr);
    QColor color() const { return color_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor color_;
};

// The up/down arrows beside the quantity.
class SimStepper : public QWidget {
    Q_OBJECT

public:
    explicit SimStepper(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {13, 22}; }
    QRect upRect() const { return {0, 0, width(), height() / 2}; }
    QRect downRect() const { return {0, height() / 2, width(), height() - height() / 2}; }

Q_SIGNALS:
    void stepped(int delta);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};

class SimTicket : public SimCard {
    Q_OBJECT

public:
    // Enters an order; returns why none was placed (empty: placed).
    using Place = std::function<QString(SimEngine::Side, SimEngine::OrderType,
                                        std::optional<double>, std::optional<double>)>;

    SimTicket(Place place, QWidget* parent = nullptr);

    const SimPanel::Ticket& values() const { return values_; }

    QLabel* qtyLabel() const { return qtyLabel_; }
    SimStepper* stepper() const { return stepper_; }
    QCheckBox* bracketBox() const { return bracketBox_; }
    QWidget* bracketRow() const { return bracketRow_; }
    QLineEdit* slField() const { return slField_; }
    QLineEdit* tpField() const { return tpField_; }
    QCheckBox* ticksBox() const { return ticksBox_; }
    QCheckBox* pointsBox() const { return pointsBox_; }
    QLineEdit* limitField() const { return limitField_; }
    QLineEdit* stopField() const { return stopField_; }
    // Under the buttons: why the last entry placed no order; hidden while
    // there is nothing to say.
    QLabel* statusLine() const { return status_; }
    // "BUY MKT", "SELL LMT", ...
    SimTradeButton* button(const QString& label) const;
    // Shows `text` in the status line; empty hides it.
    void setStatus(const QString& text);

Q_SIGNALS:
    // Quantity, bracket, a distance or the unit changed.
    void changed();

private:
    QLineEdit* distanceField(int* field);
    QLineEdit* priceField(const QString& placeholder, QString* text);
    SimTradeButton* tradeButton(const QString& label, const QColor& color, std::function<void()> action);
    void setQty(int qty);
    void setUseTicks(bool useTicks);
    // A button's order: its price read from the field of its row.
    void enter(SimEngine::Side side, SimEngine::OrderType type);
    // Why the bracket the ticket shows is not the one the trader typed: a
    // distance field holds, or last held, text that is no whole number.
    // Empty when the bracket is off or both distances were taken.
    QString unreadDistance() const;

    Place place_;
    SimPanel::Ticket values_;
    QLabel* qtyLabel_ = nullptr;
    SimStepper* stepper_ = nullptr;
    QCheckBox* bracketBox_ = nullptr;
    QWidget* bracketRow_ = nullptr;
    QLineEdit* slField_ = nullptr;
    QLineEdit* tpField_ = nullptr;
    QCheckBox* ticksBox_ = nullptr;
    QCheckBox* pointsBox_ = nullptr;
    QLineEdit* limitField_ = nullptr;
    QLineEdit* stopField_ = nullptr;
    QLabel* status_ = nullptr;
    // Why a distance field's last entry was not taken, until the next order
    // is tried or a whole number is typed.
    QString distanceNote_;
    QList<SimTradeButton*> buttons_;
};

}  // namespace velmora
