#pragma once

// Byte layouts shared with the GPU. Positions and offsets are 32-bit floats
// with only the components a shader reads; colours are four normalized bytes,
// which is all an 8-bit framebuffer keeps of them. Arrays of these records
// are the GPU's buffers themselves and the sizes below are the strides.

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

// One constant-width ribbon segment from p to q in chart space: its dash
// pattern, its half width in points and its colour. The line shader makes the
// segment's two triangles (six vertices) from this one record, which it reads
// from a buffer texture by vertex number, and widens them in points, so pan
// and zoom never need new line geometry. A dashed segment is still one record:
// the fragment stage keeps the pattern's "on" parts, `on` of every `period`
// chart units along x from p (a period of 0 is a solid line), so a dashed
// line costs the rasteriser what a solid one does. The record is two 16-byte
// texels of that buffer.
struct LineSegment {
    Float2 p;
    Float2 q;
    struct Dash {
        float on = 0;
        float period = 0;

        friend bool operator==(const Dash&, const Dash&) = default;
    } dash;
    float halfWidth = 0;
    Rgba8 color;

    friend bool operator==(const LineSegment&, const LineSegment&) = default;
};
static_assert(sizeof(LineSegment) == 32);
static_assert(offsetof(LineSegment, q) == 8 && offsetof(LineSegment, dash) == 16 &&
              offsetof(LineSegment, halfWidth) == 24 && offsetof(LineSegment, color) == 28);

// Vertices the line shader draws per segment, and per stored record of any
// kind (the other records are vertices themselves).
inline constexpr int kSegmentVerts = 6;
template <typename T>
inline constexpr int vertsPerRecord = 1;
template <>
inline constexpr int vertsPerRecord<LineSegment> = kSegmentVerts;

// Writes the segment from P to Q at `out` and moves past it.
inline void writeRibbon(LineSegment*& out, double px, double py, double qx, double qy,
                        double halfWidth, Rgba8 color, LineSegment::Dash dash = {}) {
    *out++ = {{static_cast<float>(px), static_cast<float>(py)},
              {static_cast<float>(qx), static_cast<float>(qy)},
              dash,
              static_cast<float>(halfWidth),
              color};
}

// The same, appended to a list.
inline void appendRibbon(std::vector<LineSegment>& out, double px, double py, double qx, double qy,
                         double halfWidth, Rgba8 color, LineSegment::Dash dash = {}) {
    LineSegment seg;
    LineSegment* w = &seg;
    writeRibbon(w, px, py, qx, qy, halfWidth, color, dash);
    out.push_back(seg);
}

}  // namespace velmora
