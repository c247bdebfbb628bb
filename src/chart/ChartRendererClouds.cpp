// The bubbles' cloud layer: drawn at a fraction of the view's resolution
// into a framebuffer of its own, kept between frames on a grid fixed to the
// chart (a pan shifts it and draws only what comes into view), and stretched
// over the tiles of the frame that a cloud reaches.

#include "chart/ChartRenderer.h"

#include "chart/GlProgram.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace velmora {

namespace {
namespace VELMORA_UNITY_ID {

// The cloud layer stretched over the tiles a cloud reaches: quads in clip
// space, each sampling the layer where it falls, with linear filtering.
constexpr const char* kStretchVertex = R"GLSL(#version 330 core
layout(location = 0) in vec2 aPos;
uniform vec4 uUv;
out vec2 vUv;
void main() {
    vUv = aPos * uUv.xy + uUv.zw;
    gl_Position = vec4(aPos, 0.0, 1.0);
}
)GLSL";
constexpr const char* kStretchFragment = R"GLSL(#version 330 core
in vec2 vUv;
uniform sampler2D uLayer;
out vec4 fragColor;
void main() {
    fragColor = texture(uLayer, vUv);
}
)GLSL";

bool nearlyEqual(double a, double b) {
    return std::abs(a - b) <= 1e-9 * std::max(std::abs(a), std::abs(b));
}

// The layer pixel that puts chart (0, 0) at device pixel `origin` with the
// layer's first pixel `margin` pixels (and a part of one) before the view.
double freshGrid(double origin, int scale, int margin) {
    return std::floor(origin / scale) + margin + 1;
}

// Whether a layer whose first pixel starts at device pixel `start` covers a
// view of `extent` device pixels with a layer pixel to spare on each side.
bool covers(double start, int layerPixels, int scale, int extent) {
    return start <= -scale && start + double(layerPixels) * scale >= extent + scale;
}

}  // namespace VELMORA_UNITY_ID
}  // namespace

double ChartRenderer::cloudCover(const Pass& markerPass, int bubbleVertices) const {
    const LineUniforms& u = markerPass.lineUniformValues;
    const double view = double(u.viewW) * u.viewH;
    if (!(view > 0)) return 0;
    // The share of the bubbles in the culled ranges stands for the share of
    // their area that can reach the view.
    double shown = 1;
    if (markerPass.firsts) {
        long long drawn = 0;
        for (int i = 0; i < markerPass.drawCount; ++i) {
            const int end = std::min(markerPass.firsts[i] + markerPass.counts[i], bubbleVertices);
            drawn += std::max(0, end - markerPass.firsts[i]);
        }
        shown = double(drawn) / bubbleVertices;
    }
    return markerBubbleArea * double(u.pad1) * u.pad1 * shown / view;
}

bool ChartRenderer::CloudKey::sameLayer(const CloudKey& o) const {
    return generation == o.generation && bubbleVertices == o.bubbleVertices &&
           VELMORA_UNITY_ID::nearlyEqual(pxPerBar, o.pxPerBar) &&
           VELMORA_UNITY_ID::nearlyEqual(pxPerPrice, o.pxPerPrice) && pad0 == o.pad0 &&
           pad1 == o.pad1 && viewW == o.viewW && viewH == o.viewH && targetW == o.targetW &&
           targetH == o.targetH && scale == o.scale && culling == o.culling;
}

bool ChartRenderer::makeCloudLayer(int targetW, int targetH) {
    if (stretchProgram_ == 0) {
        if (stretchFailed_) return false;
        QString error;
        const unsigned vertex =
            compileGlShader(*this, GL_VERTEX_SHADER, VELMORA_UNITY_ID::kStretchVertex, &error);
        const unsigned fragment = vertex
                                      ? compileGlShader(*this, GL_FRAGMENT_SHADER,
                                                        VELMORA_UNITY_ID::kStretchFragment, &error)
                                      : 0;
        stretchProgram_ = fragment ? linkGlProgram(*this, vertex, fragment, &error) : 0;
        if (vertex) glDeleteShader(vertex);
        if (fragment) glDeleteShader(fragment);
        if (stretchProgram_ == 0) {
            // The clouds are then drawn straight, at full cost.
            stretchFailed_ = true;
            std::printf("[chart] cloud layer off: %s\n", qPrintable(oneLogLine(error)));
            std::fflush(stdout);
            return false;
        }
        stretchUv_ = glGetUniformLocation(stretchProgram_, "uUv");
        glGenBuffers(1, &stretchBuf_);
    }
    const int scale = cloudLayerScale;
    const int w = (targetW + scale - 1) / scale + 2 * kCloudLayerMargin + 1;
    const int h = (targetH + scale - 1) / scale + 2 * kCloudLayerMargin + 1;
    if (cloudFbo_[0] == 0 || w != cloudW_ || h != cloudH_) {
        releaseCloudLayer();
        // Making them binds them: the caller's framebuffer is bound again after.
        GLint bound = 0;
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &bound);
        glGenTextures(2, cloudTex_.data());
        glGenFramebuffers(2, cloudFbo_.data());
        bool complete = true;
        for (std::size_t i = 0; i < 2; ++i) {
            glBindTexture(GL_TEXTURE_2D, cloudTex_[i]);
            // Mesa's software rasteriser stretches only a BGRA layer on its
            // fast path for plain copies (see drawFrame).
            allocateBgraTexture(*this, w, h);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
            glBindFramebuffer(GL_FRAMEBUFFER, cloudFbo_[i]);
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                                   cloudTex_[i], 0);
            complete =
                complete && glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        }
        glBindTexture(GL_TEXTURE_2D, 0);
        glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(bound));
        cloudW_ = w;
        cloudH_ = h;
        if (!complete) {
            releaseCloudLayer();
            return false;
        }
    }
    return true;
}

void ChartRenderer::releaseCloudLayer() {
    if (cloudFbo_[0] != 0) glDeleteFramebuffers(2, cloudFbo_.data());
    if (cloudTex_[0] != 0) glDeleteTextures(2, cloudTex_.data());
    cloudFbo_.fill(0);
    cloudTex_.fill(0);
    cloudW_ = cloudH_ = 0;
    cloudValid_ = false;
}

void ChartRenderer::drawCloudPart(const Pass& markerPass, int bubbleVertices, const CloudMap& map,
                                  double viewW, double viewH, int x0, int y0, int x1, int y1) {
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, cloudW_);
    y1 = std::min(y1, cloudH_);
    if (x1 <= x0 || y1 <= y0) return;
    const int scale = cloudLayerScale;
    const double lw = cloudW_, lh = cloudH_;
    Pass part = markerPass;
    LineUniforms& u = part.lineUniformValues;
    // Chart space to the layer's clip space; offsets in points keep their
    // device size, so the layer's width in points is its device width.
    u.xScale = static_cast<float>(2 * map.pxPerBar / (scale * lw));
    u.xOffset = static_cast<float>(2 * cloudMx_ / lw - 1);
    u.yScale = static_cast<float>(2 * map.pxPerPrice / (scale * lh));
    u.yOffset = static_cast<float>(2 * cloudMy_ / lh - 1);
    u.viewW = static_cast<float>(viewW * scale * lw / map.targetW);
    u.viewH = static_cast<float>(viewH * scale * lh / map.targetH);
    part.firsts = nullptr;
    part.counts = nullptr;
    part.drawCount = 0;
    if (culling && markers.cull.usable && map.pxPerBar > 0) {
        // The bars whose bubbles can reach these columns: their centres, and
        // as far again as a bubble's radius and its smoothing reach.
        const double reachPx =
            (double(markers.cull.reachPts) * u.pad1 + 1 + 4) * map.targetW / viewW + 2.0 * scale;
        const double left = (x0 - cloudMx_) * scale - reachPx;
        const double right = (x1 - cloudMx_) * scale + reachPx;
        const double lo = left / map.pxPerBar - 1;
        const double hi = right / map.pxPerBar + 1;
        if (std::isfinite(lo) && std::isfinite(hi)) {
            part.drawCount = markers.cull.select(lo, hi);
            part.firsts = markers.cull.firsts.data();
            part.counts = markers.cull.counts.data();
        }
    }
    glEnable(GL_SCISSOR_TEST);
    glScissor(x0, y0, x1 - x0, y1 - y0);
    glClear(GL_COLOR_BUFFER_BIT);
    if (!part.firsts || part.drawCount > 0) runPass(part, 0, bubbleVertices);
    if (scissored_)
        glScissor(scissor_[0], scissor_[1], scissor_[2], scissor_[3]);
    else
        glDisable(GL_SCISSOR_TEST);
}

void ChartRenderer::refreshCloudLayer(const Pass& markerPass, int bubbleVertices,
                                      const CloudMap& map, double viewW, double viewH,
                                      unsigned target, const std::array<int, 4>& viewport) {
    const int scale = cloudLayerScale;
    const LineUniforms& mu = markerPass.lineUniformValues;
    const CloudKey key{markers.generation,
                       std::size_t(bubbleVertices),
                       map.pxPerBar,
                       map.pxPerPrice,
                       mu.pad0,
                       mu.pad1,
                       viewW,
                       viewH,
                       map.targetW,
                       map.targetH,
                       scale,
                       culling};
    glViewport(0, 0, cloudW_, cloudH_);
    const auto start = [scale](double origin, double m) { return origin - m * scale; };
    const bool same = cloudValid_ && key.sameLayer(cloudKey_);
    const bool inX = VELMORA_UNITY_ID::covers(start(map.x0, cloudMx_), cloudW_, scale, map.targetW);
    const bool inY = VELMORA_UNITY_ID::covers(start(map.y0, cloudMy_), cloudH_, scale, map.targetH);
    if (same && inX && inY) {
        ++cloudStats_.reuses;
    } else {
        const double mx =
            inX && same ? cloudMx_ : VELMORA_UNITY_ID::freshGrid(map.x0, scale, kCloudLayerMargin);
        const double my =
            inY && same ? cloudMy_ : VELMORA_UNITY_ID::freshGrid(map.y0, scale, kCloudLayerMargin);
        // How far the content moves, in layer pixels.
        const double nx = mx - cloudMx_, ny = my - cloudMy_;
        const bool shift = same && std::abs(nx) < cloudW_ && std::abs(ny) < cloudH_;
        const int from = cloudCur_;
        if (shift) cloudCur_ = 1 - cloudCur_;
        cloudMx_ = mx;
        cloudMy_ = my;
        glBindFramebuffer(GL_FRAMEBUFFER, cloudFbo_[static_cast<std::size_t>(cloudCur_)]);
        if (shift) {
            const int dx = int(nx), dy = int(ny);
            glBindFramebuffer(GL_READ_FRAMEBUFFER, cloudFbo_[static_cast<std::size_t>(from)]);
            const int sx0 = std::max(0, -dx), sx1 = std::min(cloudW_, cloudW_ - dx);
            const int sy0 = std::max(0, -dy), sy1 = std::min(cloudH_, cloudH_ - dy);
            glBlitFramebuffer(sx0, sy0, sx1, sy1, sx0 + dx, sy0 + dy, sx1 + dx, sy1 + dy,
                              GL_COLOR_BUFFER_BIT, GL_NEAREST);
            glBindFramebuffer(GL_FRAMEBUFFER, cloudFbo_[static_cast<std::size_t>(cloudCur_)]);
            // What came into view: whole columns, then the rows between them.
            const int cx0 = dx > 0 ? dx : 0, cx1 = dx < 0 ? cloudW_ + dx : cloudW_;
            if (dx > 0)
                drawCloudPart(markerPass, bubbleVertices, map, viewW, viewH, 0, 0, dx, cloudH_);
            if (dx < 0)
                drawCloudPart(markerPass, bubbleVertices, map, viewW, viewH, cloudW_ + dx, 0,
                              cloudW_, cloudH_);
            if (dy > 0)
                drawCloudPart(markerPass, bubbleVertices, map, viewW, viewH, cx0, 0, cx1, dy);
            if (dy < 0)
                drawCloudPart(markerPass, bubbleVertices, map, viewW, viewH, cx0, cloudH_ + dy, cx1,
                              cloudH_);
            ++cloudStats_.shifts;
        } else {
            drawCloudPart(markerPass, bubbleVertices, map, viewW, viewH, 0, 0, cloudW_, cloudH_);
            ++cloudStats_.fullDraws;
        }
        // A shifted layer keeps the scales it was drawn with.
        if (!shift) cloudKey_ = key;
        cloudValid_ = true;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(target));
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
}

void ChartRenderer::stretchCloudLayer(const Pass& markerPass, int bubbleVertices,
                                      const CloudMap& map, double viewW, double viewH) {
    const int scale = cloudLayerScale;
    const int tw = (map.targetW + kCloudTile - 1) / kCloudTile;
    const int th = (map.targetH + kCloudTile - 1) / kCloudTile;
    cloudTiles_.assign(std::size_t(tw) * std::size_t(th), 0);
    const auto bubbles = static_cast<std::size_t>(bubbleVertices / 6);
    if (markerClouds.size() != bubbles) {
        // Vertices laid by hand: where the clouds are is not known.
        std::fill(cloudTiles_.begin(), cloudTiles_.end(), 1);
    } else {
        // Each bubble's quad, with the layer pixel its edge spreads into and
        // the one that linear filtering reads beside it.
        const float pad1 = markerPass.lineUniformValues.pad1;
        const double sx = map.targetW / viewW, sy = map.targetH / viewH;
        const auto mark = [&](std::size_t first, std::size_t end) {
            for (std::size_t b = first; b < end && b < bubbles; ++b) {
                const CloudDisk& d = markerClouds[b];
                const double x = map.x0 + double(d.x) * map.pxPerBar;
                const double y = map.y0 + double(d.y) * map.pxPerPrice;
                const double size = double(d.r) * pad1 + 1;
                const double hx = size * sx + 2.0 * scale, hy = size * sy + 2.0 * scale;
                if (!(x + hx >= 0 && x - hx < map.targetW && y + hy >= 0 && y - hy < map.targetH))
                    continue;
                const int tx0 = std::max(0, int((x - hx) / kCloudTile));
                const int tx1 = std::min(tw - 1, int((x + hx) / kCloudTile));
                const int ty0 = std::max(0, int((y - hy) / kCloudTile));
                const int ty1 = std::min(th - 1, int((y + hy) / kCloudTile));
                for (int ty = ty0; ty <= ty1; ++ty) {
                    unsigned char* row = cloudTiles_.data() + std::size_t(ty) * std::size_t(tw);
                    std::fill(row + tx0, row + tx1 + 1, 1);
                }
            }
        };
        if (viewFirsts_.empty() && !markerPass.firsts) {
            mark(0, bubbles);
        } else {
            for (std::size_t i = 0; i < viewFirsts_.size(); ++i) {
                mark(std::size_t(viewFirsts_[i]) / 6,
                     (std::size_t(viewFirsts_[i]) + std::size_t(viewCounts_[i]) + 5) / 6);
            }
        }
    }
    // Runs of marked tiles along each row, as quads in clip space.
    stretchQuads_.clear();
    std::uint64_t marked = 0;
    for (int ty = 0; ty < th; ++ty) {
        const unsigned char* row = cloudTiles_.data() + std::size_t(ty) * std::size_t(tw);
        for (int tx = 0; tx < tw;) {
            if (!row[tx]) {
                ++tx;
                continue;
            }
            int end = tx;
            while (end < tw && row[end]) ++end;
            marked += std::uint64_t(end - tx);
            const float l = float(2.0 * tx * kCloudTile / map.targetW - 1);
            const float r = float(std::min(2.0 * end * kCloudTile / map.targetW - 1, 1.0));
            const float b = float(2.0 * ty * kCloudTile / map.targetH - 1);
            const float t = float(std::min(2.0 * (ty + 1) * kCloudTile / map.targetH - 1, 1.0));
            stretchQuads_.insert(stretchQuads_.end(), {l, b, r, b, r, t, l, b, r, t, l, t});
            tx = end;
        }
    }
    cloudStats_.tiles = std::uint64_t(tw) * std::uint64_t(th);
    cloudStats_.tilesStretched = marked;
    if (stretchQuads_.empty()) return;
    glUseProgram(stretchProgram_);
    currentProgram_ = -1;
    // A device pixel at clip c samples the layer where it falls.
    const double layerW = double(cloudW_) * scale, layerH = double(cloudH_) * scale;
    const double startX = map.x0 - cloudMx_ * scale, startY = map.y0 - cloudMy_ * scale;
    glUniform4f(stretchUv_, float(map.targetW / (2 * layerW)), float(map.targetH / (2 * layerH)),
                float((map.targetW / 2.0 - startX) / layerW),
                float((map.targetH / 2.0 - startY) / layerH));
    glBindBuffer(GL_ARRAY_BUFFER, stretchBuf_);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(stretchQuads_.size() * sizeof(float)),
                 stretchQuads_.data(), GL_STREAM_DRAW);
    frameCosts.uploadBytes += stretchQuads_.size() * sizeof(float);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 2 * sizeof(float), nullptr);
    glDisableVertexAttribArray(1);
    glDisableVertexAttribArray(2);
    glDisable(GL_BLEND);
    glBindTexture(GL_TEXTURE_2D, cloudTex_[static_cast<std::size_t>(cloudCur_)]);
    glDrawArrays(GL_TRIANGLES, 0, GLsizei(stretchQuads_.size() / 2));
    glBindTexture(GL_TEXTURE_2D, 0);
    glEnable(GL_BLEND);
    ++frameCosts.drawCalls;
}

}  // namespace velmora
