#pragma once

// The symbol images of the settings panel's buttons: the shell's drawings
// where it has one, and the few names only this panel uses drawn here in the
// same unit-square manner.

#include <QColor>
#include <QIcon>
#include <QRectF>
#include <QString>

class QPainter;

namespace velmora {

class ToolGlyph {
public:
    ToolGlyph() = delete;

    static bool known(const QString& name);
    // Draws the glyph centred in `box`; an unknown name draws nothing.
    static void paint(QPainter& p, const QString& name, const QRectF& box, const QColor& color);
    // A square icon of `side` points in `color`, sharp on the given screen scale.
    static QIcon icon(const QString& name, int side, const QColor& color, double dpr);
};

}  // namespace velmora
