/*
 * Keeps a back-to-front list of guarded pointers that changes from two sides: sync() matches it to
 * the host's list of open panels, and an event filter on each panel's widget tree moves a pressed
 * panel to the end. When either brings another panel to the front, that panel gets the focus and
 * frontChanged() goes out. Nothing is raised here until the host calls raiseInOrder().
 */
#include "shell/PanelStack.h"

#include <QApplication>
#include <QChildEvent>
#include <QEvent>

#include <algorithm>

namespace velmora {

PanelStack::PanelStack(QObject* parent) : QObject(parent) {}

void PanelStack::sync(const std::vector<QWidget*>& open) {
    const QWidget* before = front();
    const auto isOpen = [&](const QPointer<QWidget>& p) {
        return p && std::find(open.begin(), open.end(), p.data()) != open.end();
    };
    // Entries whose widget was deleted are null by now and go too. Survivors keep their own order:
    // A, B, C synced with {C, A, D} becomes A, C, D.
    order_.erase(std::remove_if(order_.begin(), order_.end(),
                                [&](const QPointer<QWidget>& p) { return !isOpen(p); }),
                 order_.end());
    for (QWidget* panel : open) {
        if (panel == nullptr) continue;
        if (std::any_of(order_.begin(), order_.end(),
                        [&](const QPointer<QWidget>& p) { return p.data() == panel; }))
            continue;
        // A panel that left and came back is watched again; Qt moves an installed filter rather
        // than doubling it.
        watch(panel);
        order_.emplace_back(panel);
    }
    if (front() == before) return;
    focusFront();
    Q_EMIT frontChanged();
}

std::vector<QWidget*> PanelStack::order() const {
    std::vector<QWidget*> out;
    for (const QPointer<QWidget>& p : order_)
        if (p) out.push_back(p.data());
    return out;
}

QWidget* PanelStack::front() const {
    for (auto it = order_.rbegin(); it != order_.rend(); ++it)
        if (*it) return it->data();
    return nullptr;
}

void PanelStack::raiseInOrder() const {
    for (const QPointer<QWidget>& p : order_)
        if (p) p->raise();
}

void PanelStack::watch(QObject* object) {
    // Every widget of the panel, and those it makes later, reports its
    // presses here: a click on a control is a press on its panel.
    if (!object->isWidgetType()) return;
    object->installEventFilter(this);
    for (QObject* child : object->children()) watch(child);
}

bool PanelStack::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::ChildAdded:
        // The child may still be under construction; widgets it adds later arrive here through its
        // own filter.
        watch(static_cast<QChildEvent*>(event)->child());
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        for (QObject* o = watched; o != nullptr; o = o->parent()) {
            const auto it = std::find_if(order_.begin(), order_.end(),
                                         [&](const QPointer<QWidget>& p) { return p.data() == o; });
            if (it != order_.end()) {
                toFront(it->data());
                // toFront() may have rebuilt order_, so `it` must not be used again.
                break;
            }
        }
        break;
    default:
        break;
    }
    // False lets the press go on to the widget under the pointer.
    return false;
}

void PanelStack::toFront(QWidget* panel) {
    if (panel == front()) return;
    order_.erase(std::remove_if(order_.begin(), order_.end(),
                                [&](const QPointer<QWidget>& p) { return !p || p.data() == panel; }),
                 order_.end());
    order_.emplace_back(panel);
    focusFront();
    Q_EMIT frontChanged();
}

void PanelStack::focusFront() {
    QWidget* panel = front();
    if (panel == nullptr) return;
    // A field the trader is typing in inside the panel keeps its focus.
    const QWidget* focus = QApplication::focusWidget();
    if (focus != nullptr && panel->isAncestorOf(focus)) return;
    panel->setFocus(Qt::OtherFocusReason);
}

}  // namespace velmora
