#pragma once

// Byte layouts shared with the GPU. Every vector member is four 32-bit floats
// on a 16-byte boundary, so arrays of these records are the vertex buffers
// themselves and the sizes below are the buffer strides.

#include <cstddef>
#include <vector>

namespace velmora {

struct alignas(16) Float4 {
    float x = 0;
    float y = 0;
    float z = 0;
    float w = 0;

    friend bool operator==(const Float4&, const Float4&) = default;
};
static_assert(sizeof(Float4) == 16 && alignof(Float4) == 16);

// The vertex of constant-width line ribbons: the spine point in chart space
// (x, y, side, halfWidth in points), the segment direction in chart units,
// and the colour. The line shader widens it, so pan and zoom never need new
// line geometry.
struct LineVertex {
    Float4 pos;
    Float4 dir;
    Float4 color;

    friend bool operator==(const LineVertex&, const LineVertex&) = default;
};
static_assert(sizeof(LineVertex) == 48);
static_assert(offsetof(LineVertex, pos) == 0 && offsetof(LineVertex, dir) == 16 &&
              offsetof(LineVertex, color) == 32);

// Appends one ribbon segment from P to Q: two triangles whose six vertices
// carry the half width (points), the direction Q - P and the colour.
inline void appendRibbon(std::vector<LineVertex>& out, double px, double py, double qx, double qy,
                         double halfWidth, const Float4& color) {
    const float h = static_cast<float>(halfWidth);
    const Float4 dir{static_cast<float>(qx - px), static_cast<float>(qy - py), 0, 0};
    const float fpx = static_cast<float>(px), fpy = static_cast<float>(py);
    const float fqx = static_cast<float>(qx), fqy = static_cast<float>(qy);
    const std::size_t at = out.size();
    out.resize(at + 6);
    LineVertex* w = out.data() + at;
    w[0] = {{fpx, fpy, 1, h}, dir, color};
    w[1] = {{fpx, fpy, -1, h}, dir, color};
    w[2] = {{fqx, fqy, -1, h}, dir, color};
    w[3] = w[0];
    w[4] = w[2];
    w[5] = {{fqx, fqy, 1, h}, dir, color};
}

}  // namespace velmora
