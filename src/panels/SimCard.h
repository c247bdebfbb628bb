#pragma once

// The frame that the simulator panel's ticket, account bar and cards share:
// padding 8, white 0.07 at opacity 0.74 under the content, corners rounded
// at 6. The caller gives the layout.

#include <QWidget>

class QBoxLayout;
class QHBoxLayout;
class QVBoxLayout;

namespace velmora {

class SimCard : public QWidget {
    Q_OBJECT

public:
    static constexpr int kPadding = 8;
    static constexpr double kRadius = 6;
    static constexpr double kOpacity = 0.74;
    static constexpr double kLevel = 0.07;

    explicit SimCard(QWidget* parent = nullptr);

    // A card holding a column (or a row) with this spacing, padded 8.
    static SimCard* column(int spacing, QVBoxLayout** layout, QWidget* parent = nullptr);
    static SimCard* row(int spacing, QHBoxLayout** layout, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace velmora
