/*
 * Builds labels whose colour comes from the widget's palette, with both text roles set alike.
 */
#include "settings/PanelLabel.h"

namespace velmora {

void setTextColor(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

QLabel* makeLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(parent);
    // Plain format keeps markup in the text from being interpreted, so it appears as typed.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(font);
    setTextColor(label, color);
    return label;
}

}  // namespace velmora
