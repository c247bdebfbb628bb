/*
 * Checks how renderConfigFor turns a GexConfig into the values the chart renderer reads:
 * percentages become fractions, colour text becomes float channels, and switches land on fields
 * with other names. Each case builds a configuration, converts it and compares the fields, with no
 * window or event loop.
 */
#include "shell/RenderConfig.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {
namespace VELMORA_UNITY_ID {

TEST(RenderConfig, DefaultConfigurationGivesTheRendererItsDefaults) {
    const ChartViewState::RenderConfig r = renderConfigFor(GexConfig{});
    EXPECT_EQ(r.candleTheme, QStringLiteral("mono"));
    EXPECT_FLOAT_EQ(r.gexOpacity, 0.62f);
    EXPECT_FLOAT_EQ(r.bubbleOpacity, 1.0f);
    EXPECT_FLOAT_EQ(r.triangleOpacity, 1.0f);
    EXPECT_FLOAT_EQ(r.waveOpacity, 0.52f);
    EXPECT_FLOAT_EQ(r.oiOpacity, 0.4f);
    EXPECT_EQ(r.waveMode, QStringLiteral("separated"));
    EXPECT_EQ(r.initialCandles, 200.0);
    // A channel may be off by 0.001, well under one colour step (1/255, about 0.0039), so a byte
    // wrong by one fails. Alpha must be exactly 1.
    const auto near = [](Float4 c, float r0, float g0, float b0) {
        return std::abs(c.x - r0) < 1e-3f && std::abs(c.y - g0) < 1e-3f &&
               std::abs(c.z - b0) < 1e-3f && c.w == 1.0f;
    };
    EXPECT_TRUE(near(r.bubblePos, 0x26 / 255.f, 0xa6 / 255.f, 0x9a / 255.f));
    EXPECT_TRUE(near(r.bubbleNeg, 0xef / 255.f, 0x53 / 255.f, 0x50 / 255.f));
    EXPECT_TRUE(near(r.hfCall, 0x00 / 255.f, 0xbc / 255.f, 0xd4 / 255.f));
    EXPECT_TRUE(near(r.hfPut, 0xff / 255.f, 0x7a / 255.f, 0x00 / 255.f));
}

// The two bubble switches are set to opposite values, so crossing them over would fail both
// checks. The wave mode is carried across even while the wave is off.
TEST(RenderConfig, NamesThatDifferAreKeptApart) {
    GexConfig c;
    c.gexBubbles = false;  // drives the bubbles
    c.hfBubbles = true;    // drives the triangles
    c.hfLateralEnabled = false;
    c.hfLateralMode = QStringLiteral("merged");
    const auto r = renderConfigFor(c);
    EXPECT_FALSE(r.bubblesEnabled);
    EXPECT_TRUE(r.trianglesEnabled);
    EXPECT_FALSE(r.waveEnabled);
    EXPECT_EQ(r.waveMode, QStringLiteral("merged"));
}

TEST(RenderConfig, OpacityBoundsAndUnreadableColours) {
    struct Case {
        double percent;
        float expected;
    };
    // 0, 0.5 and 1 are exact in binary, so these compare without tolerance.
    for (const Case& k : {Case{0, 0.0f}, Case{100, 1.0f}, Case{50, 0.5f}}) {
        GexConfig c;
        c.gexOpacity = k.percent;
        c.oiOpacity = k.percent;
        const auto r = renderConfigFor(c);
        EXPECT_EQ(r.gexOpacity, k.expected) << k.percent;
        EXPECT_EQ(r.oiOpacity, k.expected) << k.percent;
    }
    // Text with five or seven digits, or with letters outside hex, gives opaque white.
    for (const char* bad : {"#12345", "zzzzzz", "", "#1234567"}) {
        GexConfig c;
        c.gexPosColor = QString::fromLatin1(bad);
        EXPECT_EQ(renderConfigFor(c).bubblePos, (Float4{1, 1, 1, 1})) << bad;
    }
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora
