/*
 * Keeps measured text widths in one process-wide hash: advance() builds a key from the text and
 * the font's properties, returns the stored width on a hit, and otherwise measures and stores it.
 */
#include "shell/TextWidths.h"

#include <QFontMetricsF>
#include <QHash>

#include <tuple>

namespace velmora {

namespace {
namespace VELMORA_UNITY_ID {

// What of a font decides a text's advance.
struct Key {
    QString text;
    QString family;
    // A QFont is sized in points or in pixels and reports -1 for the other, so both are kept: 12
    // points and 12 pixels must not share a width.
    double pointSize = 0;
    int pixelSize = 0;
    int weight = 0;
    bool italic = false;
    int stretch = 0;
    double letterSpacing = 0;

    friend bool operator==(const Key& a, const Key& b) {
        return std::tie(a.text, a.family, a.pointSize, a.pixelSize, a.weight, a.italic, a.stretch,
                        a.letterSpacing) == std::tie(b.text, b.family, b.pointSize, b.pixelSize,
                                                     b.weight, b.italic, b.stretch, b.letterSpacing);
    }
};

// Must cover no field that operator== leaves out, or equal keys could hash apart.
size_t qHash(const Key& k, size_t seed = 0) {
    return qHashMulti(seed, k.text, k.family, k.pointSize, k.pixelSize, k.weight, k.italic,
                      k.stretch, k.letterSpacing);
}

QHash<Key, double>& store() {
    static QHash<Key, double> widths;
    return widths;
}

}  // namespace VELMORA_UNITY_ID
}  // namespace

double TextWidths::advance(const QFont& font, const QString& text) {
    using VELMORA_UNITY_ID::Key;
    auto& widths = VELMORA_UNITY_ID::store();
    const Key key{text,          font.family(), font.pointSizeF(),     font.pixelSize(),
                  font.weight(), font.italic(), font.stretch(), font.letterSpacing()};
    if (const auto it = widths.constFind(key); it != widths.cend()) return *it;
    // Everything goes at once: with 4096 widths kept, the next new text leaves just its own.
    if (widths.size() >= kMaxEntries) widths.clear();
    const double w = QFontMetricsF(font).horizontalAdvance(text);
    widths.insert(key, w);
    return w;
}

int TextWidths::size() {
    return int(VELMORA_UNITY_ID::store().size());
}

}  // namespace velmora
