#pragma once

// A one-line figure of the simulator panel (a price, a P&L, a total) that
// gives way when its row is short of room: it is drawn in a smaller size of
// its font and only then cut with an ellipsis, so a huge figure never pushes
// the buttons beside it out of the panel. Otherwise a plain-text QLabel.

#include <QLabel>

namespace velmora {

class SimFigureLabel : public QLabel {
    Q_OBJECT

public:
    SimFigureLabel(const QString& text, const QFont& font, const QColor& color,
                   QWidget* parent = nullptr);

    // Which end an ellipsis takes when even the smaller font does not fit.
    void setElideMode(Qt::TextElideMode mode);

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Qt::TextElideMode elide_ = Qt::ElideRight;
};

}  // namespace velmora
