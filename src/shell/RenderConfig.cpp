/*
 * Translates a pane's chart configuration into the renderer's struct field by field, turning
 * percentages into fractions, hex colours into float colours and the initial candle count into a
 * double.
 */
#include "shell/RenderConfig.h"

#include "state/HexColor.h"

namespace velmora {

namespace {

// Opacities are stored as percentages.
float fraction(double percent) { return float(percent / 100.0); }

// Alpha is fixed at 1, since opacity travels in fields of its own, such as bubbleOpacity.
Float4 opaque(const QString& hex) {
    const HexColor::Rgb c = HexColor::rgb(hex);
    return Float4{float(c.r), float(c.g), float(c.b), 1.0f};
}

}  // namespace

ChartViewState::RenderConfig renderConfigFor(const GexConfig& config) {
    // A field not assigned below keeps the struct's default, so a new setting needs its own line
    // here to reach the renderer.
    ChartViewState::RenderConfig r;
    r.candleTheme = config.candleTheme;
    r.gexEnabled = config.gexEnabled;
    r.gexLabels = config.gexLabels;
    r.dexEnabled = config.dexEnabled;
    r.dexLabels = config.dexLabels;
    // A stored 35 becomes 0.35. Nothing is clamped on the way.
    r.gexOpacity = fraction(config.gexOpacity);
    // The configuration's GEX dominance switch drives the bubbles, its HF
    // dominance switch the triangles, its lateral HF settings the waves.
    r.bubblesEnabled = config.gexBubbles;
    r.bubbleOpacity = fraction(config.gexBubbleOpacity);
    r.bubblePos = opaque(config.gexPosColor);
    r.bubbleNeg = opaque(config.gexNegColor);
    r.trianglesEnabled = config.hfBubbles;
    r.triangleOpacity = fraction(config.hfTriangleOpacity);
    r.hfCall = opaque(config.hfCallColor);
    r.hfPut = opaque(config.hfPutColor);
    r.waveEnabled = config.hfLateralEnabled;
    r.waveMode = config.hfLateralMode;
    r.waveOpacity = fraction(config.hfLateralOpacity);
    r.wallsEnabled = config.wallsEnabled;
    r.oiEnabled = config.oiEnabled;
    r.oiOpacity = fraction(config.oiOpacity);
    r.initialCandles = double(config.initialCandles);
    return r;
}

}  // namespace velmora
