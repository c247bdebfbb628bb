#pragma once

// The small buttons of the simulator's cards (FLAT, "+ SL (40t)", CANCEL
// ALL): a text in a colour, optionally on a filled and outlined rounded box.
// The whole box is clickable.

#include <QAbstractButton>

#include <optional>

namespace velmora {

class SimPillButton : public QAbstractButton {
    Q_OBJECT

public:
    struct Look {
        QFont font;
        QColor text;
        std::optional<QColor> fill;
        std::optional<QColor> outline;
        double radius = 4;
        double padX = 0;
        double padY = 0;
    };

    SimPillButton(const QString& label, Look look, QWidget* parent = nullptr);
    const Look& look() const { return look_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Look look_;
};

}  // namespace velmora
