#pragma once

// A pointer move delivered to one widget. QTest::mouseMove warps the real
// X pointer, and under parallel test runs another test's window may sit
// under it on the shared display; presses and releases from QTest go to
// their window directly and need nothing of the kind.

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>

namespace velmora::test {

inline void movePointer(QWidget* widget, QPoint at, Qt::MouseButtons held = Qt::NoButton) {
    const QPointF local(at);
    QMouseEvent e(QEvent::MouseMove, local, widget->mapToGlobal(local), Qt::NoButton, held,
                  Qt::NoModifier);
    QApplication::sendEvent(widget, &e);
}

}  // namespace velmora::test
