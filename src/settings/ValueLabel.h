#pragma once

#include <QLabel>
#include <QString>

namespace velmora {

// One line of selectable text, shortened in the middle to its width. What is
// shown may be shortened, so copying takes the whole value.
class ValueLabel : public QLabel {
    Q_OBJECT
public:
    explicit ValueLabel(QString value, QWidget* parent = nullptr);
    const QString& value() const { return value_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    void copyValue() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void elide();
    QString value_;
};

}  // namespace velmora
