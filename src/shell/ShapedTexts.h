#pragma once

// Short texts drawn from glyphs shaped once and kept between paints.
// Drawing a text shapes it first, and the layers over the chart repaint many
// times a second with the same few hundred texts: the price and time labels,
// the tags, the pills, the strike figures, the readout. A text is shaped the
// first time it is drawn in a font and kept as a laid-out line; later draws
// of the same text in the same font only place the kept glyphs. The pixels
// are those of QPainter::drawText at the same baseline, under any transform.
//
// The store is bounded: the texts of the current generation and of the one
// before are kept, and a generation that fills up retires the older one, so
// texts that change at every frame (a running figure) cannot grow it without
// end while the texts drawn at every frame stay. Main thread only.

#include <QPointF>
#include <QString>

class QPainter;

namespace velmora {

class ShapedTexts {
public:
    // What p.drawText(baseline, text) draws, with the painter's font, pen,
    // opacity and transform.
    static void draw(QPainter& p, QPointF baseline, const QString& text);
    // Texts kept now (for tests).
    static int size();
    // Texts one generation holds; at most twice this are kept.
    static constexpr int kGeneration = 256;
};

}  // namespace velmora
