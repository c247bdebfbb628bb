#include "shell/SairaBadgeNudge.h"

#include "shell/Fonts.h"

#include <QFontDatabase>
#include <QFontMetricsF>

namespace velmora {

double sairaBadgeNudgeFor(double ascent, double descent, double capHeight) {
    // With a descender that is negative below the baseline the rule reads
    // (ascender + descender) / 2 − capHeight / 2; Qt reports it positive.
    return (ascent - descent) / 2 - capHeight / 2;
}

double sairaBadgeNudge() {
    static const double nudge = [] {
        VlmFonts::registerFonts();
        if (!QFontDatabase::hasFamily(QStringLiteral("Saira"))) return 1.0;
        const QFontMetricsF fm(Font::saira(12));
        return sairaBadgeNudgeFor(fm.ascent(), fm.descent(), fm.capHeight());
    }();
    return nudge;
}

}  // namespace velmora
