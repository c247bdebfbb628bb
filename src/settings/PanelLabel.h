#pragma once

// The panels' plain texts: a label in a font and colour, never rich text.

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QString>

namespace velmora {

// A plain-text label in a font and colour.
QLabel* makeLabel(const QString& text, const QFont& font, const QColor& color,
                  QWidget* parent = nullptr);
void setTextColor(QWidget* widget, const QColor& color);

}  // namespace velmora
