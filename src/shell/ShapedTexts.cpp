#include "shell/ShapedTexts.h"

#include <QFont>
#include <QHash>
#include <QPaintDevice>
#include <QPainter>
#include <QTextLayout>

#include <limits>
#include <memory>
#include <tuple>

namespace velmora {

namespace {
namespace VELMORA_UNITY_ID {

// What decides a text's glyphs: the text, the font at the resolution of the
// device it is drawn on, and the direction. Not the transform: glyphs are
// shaped in logical units and placed through the transform at each draw,
// as drawText places them.
struct Key {
    QString text;
    QFont font;
    int dpi = 0;
    Qt::LayoutDirection direction = Qt::LeftToRight;

    friend bool operator==(const Key& a, const Key& b) {
        return std::tie(a.text, a.font, a.dpi, a.direction) ==
               std::tie(b.text, b.font, b.dpi, b.direction);
    }
};

size_t qHash(const Key& k, size_t seed = 0) {
    return qHashMulti(seed, k.text, k.font, k.dpi, int(k.direction));
}

// A line laid out once (none for a text drawText would not draw as one).
// Drawing it goes down the path drawText takes after shaping (one glyph run
// per item, through the paint engine), which keeps the pixels the same; a
// QStaticText places its glyphs in device units itself and lands a subpixel
// off under a pixel ratio of 2.
struct Shaped {
    std::shared_ptr<QTextLayout> layout;
    // From the line's top down to its baseline: the ascent of the line,
    // taller when a fallback font supplies a glyph.
    double ascent = 0;
};

struct Store {
    QHash<Key, Shaped> current;
    QHash<Key, Shaped> previous;
};

Store& store() {
    static Store s;
    return s;
}

Shaped shape(const Key& key, const QPaintDevice* device) {
    Shaped shaped;
    shaped.layout = std::make_shared<QTextLayout>(key.text, key.font, device);
    // Without the cache the shaped glyphs are dropped once laid out, and
    // every draw would shape the text again.
    shaped.layout->setCacheEnabled(true);
    QTextOption option;
    option.setTextDirection(key.direction);
    shaped.layout->setTextOption(option);
    shaped.layout->beginLayout();
    QTextLine line = shaped.layout->createLine();
    if (line.isValid()) {
        // One line of any length, as drawText draws it.
        line.setLineWidth(std::numeric_limits<float>::max());
        line.setPosition(QPointF(0, 0));
        shaped.ascent = line.ascent();
    }
    shaped.layout->endLayout();
    // A text that breaks into lines (a line or paragraph separator) is one
    // drawText draws on one line: it is left to drawText.
    if (!line.isValid() || line.textLength() != key.text.size() || shaped.layout->lineCount() != 1)
        shaped.layout.reset();
    return shaped;
}

}  // namespace VELMORA_UNITY_ID
}  // namespace

void ShapedTexts::draw(QPainter& p, QPointF baseline, const QString& text) {
    using VELMORA_UNITY_ID::Key;
    using VELMORA_UNITY_ID::Shaped;
    if (text.isEmpty() || p.pen().style() == Qt::NoPen) return;
    const QPaintDevice* device = p.device();
    const Key key{text, p.font(), device ? device->logicalDpiY() : 0, p.layoutDirection()};
    auto& s = VELMORA_UNITY_ID::store();
    auto it = s.current.find(key);
    if (it == s.current.end()) {
        if (s.current.size() >= kGeneration) {
            s.previous = std::move(s.current);
            s.current = {};
        }
        // A text of the generation before that is still drawn moves on.
        const auto old = s.previous.find(key);
        if (old != s.previous.end()) {
            it = s.current.insert(key, std::move(*old));
            s.previous.erase(old);
        } else {
            it = s.current.insert(key, VELMORA_UNITY_ID::shape(key, device));
        }
    }
    const Shaped& shaped = *it;
    if (!shaped.layout) {
        p.drawText(baseline, text);
        return;
    }
    shaped.layout->draw(&p, QPointF(baseline.x(), baseline.y() - shaped.ascent));
}

int ShapedTexts::size() {
    const auto& s = VELMORA_UNITY_ID::store();
    return int(s.current.size() + s.previous.size());
}

}  // namespace velmora
