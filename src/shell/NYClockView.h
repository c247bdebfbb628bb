#pragma once

// The New York wall clock of the toolbar: "NY " and HH:mm:ss in New York
// time whatever the machine's zone, changed just after every whole second.
// It always takes the width of "NY 88:88:88", so that the toolbar does not
// shift as the digits change. The font comes from the host. Main thread only.

#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace velmora {

class NYClockView : public QWidget {
    Q_OBJECT

public:
    // `clock`: epoch seconds; the system clock when empty.
    explicit NYClockView(QWidget* parent = nullptr, std::function<double()> clock = {});

    // "NY 09:30:00" for that instant (epoch seconds).
    static QString textAt(double epochSeconds);
    const QString& text() const { return text_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    static inline const QString kWidthText = QStringLiteral("NY 88:88:88");

protected:
    void paintEvent(QPaintEvent*) override;
    void changeEvent(QEvent* e) override;

private:
    double now() const;
    void tick();
    void armNext();

    std::function<double()> clock_;
    QTimer timer_;
    QString text_;
};

}  // namespace velmora
