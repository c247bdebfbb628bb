#pragma once

// The panels over one chart pane (settings, templates, simulator, account
// card) in the order the trader last used them: the one opened or pressed
// last stands in front and holds the keyboard focus; when it goes, the one
// beneath comes back to the front and takes the focus. A press anywhere on a
// panel counts, on its title bar, its content or a control deep inside it.
// Main thread only.

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <vector>

namespace velmora {

class PanelStack : public QObject {
    Q_OBJECT

public:
    explicit PanelStack(QObject* parent = nullptr);

    // The panels open now, absent ones as null. New ones come to the front,
    // in the order given; the ones no longer given leave the stack.
    void sync(const std::vector<QWidget*>& open);

    // Back to front.
    std::vector<QWidget*> order() const;
    QWidget* front() const;
    // Raises every panel, the least recently used first.
    void raiseInOrder() const;

Q_SIGNALS:
    // Another panel is in front: the host restacks its layers.
    void frontChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watch(QObject* object);
    void toFront(QWidget* panel);
    void focusFront();

    std::vector<QPointer<QWidget>> order_;
};

}  // namespace velmora
