#pragma once

// Byte layouts shared with the GPU. Positions and offsets are 32-bit floats
// with only the components a shader reads; colours are four normalized bytes,
// which is all an 8-bit framebuffer keeps of them. Arrays of these records
// are the vertex buffers themselves and the sizes below are the strides.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmora {

struct Float2 {
    float x = 0;
    float y = 0;

    friend bool operator==(const Float2&, const Float2&) = default;
};

struct Float3 {
    float x = 0;
    float y = 0;
    float z = 0;

    friend bool operator==(const Float3&, const Float3&) = default;
};

struct Float4 {
    float x = 0;
    float y = 0;
    float z = 0;
    float w = 0;

    friend bool operator==(const Float4&, const Float4&) = default;
};
static_assert(sizeof(Float4) == 16);

// A straight RGBA colour as the vertex stage reads it: four bytes, each
// channel the nearest of 256 steps of [0, 1]. Made from the float colour that
// the configuration and the builders speak; a channel that is not a number
// reads as 0.
struct Rgba8 {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 0;

    static constexpr std::uint8_t unit(float v) {
        return static_cast<std::uint8_t>(v > 0 ? (v < 1 ? v * 255 + 0.5f : 255.0f) : 0.0f);
    }
    constexpr Rgba8() = default;
    constexpr Rgba8(std::uint8_t r_, std::uint8_t g_, std::uint8_t b_, std::uint8_t a_)
        : r(r_), g(g_), b(b_), a(a_) {}
    // Implicit: a colour handed to a vertex is stored as bytes.
    constexpr Rgba8(const Float4& c)  // NOLINT(google-explicit-constructor)
        : r(unit(c.x)), g(unit(c.y)), b(unit(c.z)), a(unit(c.w)) {}

    friend bool operator==(const Rgba8&, const Rgba8&) = default;
};
static_assert(sizeof(Rgba8) == 4);

// The vertex of constant-width line ribbons: the spine point in chart space
// (x, y, side, halfWidth in points), the segment direction in chart units,
// and the colour. The line shader widens it, so pan and zoom never need new
// line geometry.
struct LineVertex {
    Float4 pos;
    Float2 dir;
    Rgba8 color;

    friend bool operator==(const LineVertex&, const LineVertex&) = default;
};
static_assert(sizeof(LineVertex) == 28);
static_assert(offsetof(LineVertex, pos) == 0 && offsetof(LineVertex, dir) == 16 &&
              offsetof(LineVertex, color) == 24);

// Writes one ribbon segment from P to Q at `out` and moves past it: two
// triangles whose six vertices carry the half width (points), the direction
// Q - P and the colour.
inline void writeRibbon(LineVertex*& out, double px, double py, double qx, double qy,
                        double halfWidth, Rgba8 color) {
    const float h = static_cast<float>(halfWidth);
    const Float2 dir{static_cast<float>(qx - px), static_cast<float>(qy - py)};
    const float fpx = static_cast<float>(px), fpy = static_cast<float>(py);
    const float fqx = static_cast<float>(qx), fqy = static_cast<float>(qy);
    const LineVertex p0{{fpx, fpy, 1, h}, dir, color};
    const LineVertex q1{{fqx, fqy, -1, h}, dir, color};
    out[0] = p0;
    out[1] = {{fpx, fpy, -1, h}, dir, color};
    out[2] = q1;
    out[3] = p0;
    out[4] = q1;
    out[5] = {{fqx, fqy, 1, h}, dir, color};
    out += 6;
}

// The same, appended to a list: written as a block, with no zero fill of the
// slots about to be written, and the list still grows geometrically.
inline void appendRibbon(std::vector<LineVertex>& out, double px, double py, double qx, double qy,
                         double halfWidth, Rgba8 color) {
    std::array<LineVertex, 6> seg;
    LineVertex* w = seg.data();
    writeRibbon(w, px, py, qx, qy, halfWidth, color);
    out.insert(out.end(), seg.begin(), seg.end());
}

}  // namespace velmora
