#pragma once

// A card's background: a rounded rectangle with a one-pixel outline, laid on
// whole pixels. Its children are the card's content.

#include <QColor>
#include <QWidget>

namespace velmora {

class RoundedBox : public QWidget {
public:
    struct Look {
        QColor fill;
        QColor edge;
        double radius = 6;
    };

    explicit RoundedBox(Look look, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    Look look_;
};

}  // namespace velmora
