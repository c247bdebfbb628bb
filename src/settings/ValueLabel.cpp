/*
 * Keeps the whole value apart from the text QLabel shows, which elide() derives again from the
 * font and width at each resize. Copying by key or menu goes through copyValue(), which reads the
 * value and not the label's text.
 */
#include "settings/ValueLabel.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>

#include <algorithm>

namespace velmora {

ValueLabel::ValueLabel(QString value, QWidget* parent) : QLabel(parent), value_(std::move(value)) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Ignored lets a layout make the label narrower than its hint, which is what gives elide()
    // something to do.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setToolTip(value_);
    elide();
}

QSize ValueLabel::sizeHint() const {
    // Measured on the value, since a hint taken from shortened text would keep the label short.
    return {fontMetrics().horizontalAdvance(value_), fontMetrics().height()};
}

QSize ValueLabel::minimumSizeHint() const { return {0, fontMetrics().height()}; }

void ValueLabel::elide() {
    const QString shown = fontMetrics().elidedText(value_, Qt::ElideMiddle, std::max(0, width()));
    if (shown != text()) setText(shown);
}

void ValueLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

void ValueLabel::copyValue() const {
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(value_);
}

void ValueLabel::keyPressEvent(QKeyEvent* event) {
    // Taken before QLabel sees it, which would copy the selected part of the shown text.
    if (event->matches(QKeySequence::Copy)) {
        copyValue();
        event->accept();
        return;
    }
    QLabel::keyPressEvent(event);
}

void ValueLabel::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    menu.addAction(QStringLiteral("Copy"), this, [this] { copyValue(); });
    menu.exec(event->globalPos());
}

}  // namespace velmora
