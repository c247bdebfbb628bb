#pragma once

// Look-alike glyphs for the symbol images the views name ("cube", "plus",
// "chevron.up.chevron.down", ...). The platform's symbol font does not exist
// here, so each name is drawn with a few strokes; the names stay the
// identifiers the views use.

#include <QColor>
#include <QIcon>
#include <QRectF>
#include <QString>

class QPainter;

namespace velmora {

class SymbolGlyph {
public:
    SymbolGlyph() = delete;

    // Whether a name has a drawing.
    static bool known(const QString& name);
    // Draws the glyph centred in `box` (its larger side is the symbol's
    // size); an unknown name draws nothing.
    static void paint(QPainter& p, const QString& name, const QRectF& box, const QColor& color);
    // The glyph as an icon `side` points square, sharp at the pixel ratio.
    static QIcon icon(const QString& name, int side, const QColor& color, double dpr);
};

}  // namespace velmora
