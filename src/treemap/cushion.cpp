// SPDX-License-Identifier: MIT
#include "treemap/cushion.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace duskmap {

// left and top are clipped to 0, right and bottom (both exclusive) to the bitmap; an empty or
// inverted range writes nothing. Bytes go in the bitmap's blue, green, red order.
void TBitmap24::Fill(int left, int top, int right, int bottom, TColor color) {
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min(right, width);
    bottom = std::min(bottom, height);
    for (int y = top; y < bottom; ++y) {
        uint8_t* p = Row(y) + left * 3;
        for (int x = left; x < right; ++x, p += 3) {
            p[0] = BlueOf(color);
            p[1] = GreenOf(color);
            p[2] = RedOf(color);
        }
    }
}

TShading::TShading() {
    // sqrt(1 + 1 + 100) is the length of (-1, -1, 10), so the light vector gets length 1.
    const float length = std::sqrt(102.0f);
    tm_Lx = -1.0f / length;
    tm_Ly = -1.0f / length;
    tm_Lz = 10.0f / length;
}

void TShading::UseShadesOfGray() {
    // Brightness ratio 1 and no ambient, with full directed light, leave light = cosine times the
    // edge factor.
    CushionBrightness = 1.0f;
    PaletteBrightness = 1.0f;
    CushionAmbient = 0.0f;
    tm_Is = 1.0f;
}

namespace {

// The light of n computed columns of one row; nxLx and nx2 are the columns' terms, d and q the
// row's. One square root per column, written as a plain loop over arrays so that the compiler
// computes several columns at once; the values are the same as one at a time, as every
// operation is correctly rounded either way.
[[gnu::always_inline]] inline void lightRowBody(size_t n, const float* __restrict nxLx,
                                                const float* __restrict nx2,
                                                const float* __restrict edges, float d, float q,
                                                float is, float ambient, float gain,
                                                float* __restrict light) {
    for (size_t k = 0; k < n; ++k) {
        // The cosine between the surface normal (nx, ny, 1) and the light: (nx Lx + ny Ly + Lz)
        // over the normal's length, with the row's q = ny Ly + Lz and d = ny² + 1. Only the upper
        // bound 1 is applied here; a negative cosine is left to the colour step, which limits it
        // to 0.
        auto cosine = static_cast<float>(static_cast<double>(nxLx[k] + q) /
                                         std::sqrt(static_cast<double>(nx2[k] + d)));
        cosine = cosine > 1.0f ? 1.0f : cosine;
        // With the default shading gain is 0.88 / 0.6, about 1.47, so a fully lit pixel gets (0.87
        // + 0.13) * 1.47 and a channel of 200 ends at 255.
        light[k] = (is * (cosine * edges[k]) + ambient) * gain;
    }
}

// Channel values of the colour in that light, each limited to 0..255 (never wrapped).
[[gnu::always_inline]] inline void colourRowBody(size_t n, const float* __restrict light,
                                                 float blue, float green, float red,
                                                 uint8_t* __restrict bgr) {
    for (size_t k = 0; k < n; ++k) {
        bgr[3 * k] = static_cast<uint8_t>(
            static_cast<int>(std::min(std::max(blue * light[k], 0.0f), 255.0f)));
        bgr[3 * k + 1] = static_cast<uint8_t>(
            static_cast<int>(std::min(std::max(green * light[k], 0.0f), 255.0f)));
        bgr[3 * k + 2] = static_cast<uint8_t>(
            static_cast<int>(std::min(std::max(red * light[k], 0.0f), 255.0f)));
    }
}

using TLightRow = void (*)(size_t, const float*, const float*, const float*, float, float, float,
                           float, float, float*);
using TColourRow = void (*)(size_t, const float*, float, float, float, uint8_t*);

void lightRowPlain(size_t n, const float* nxLx, const float* nx2, const float* edges, float d,
                   float q, float is, float ambient, float gain, float* light) {
    lightRowBody(n, nxLx, nx2, edges, d, q, is, ambient, gain, light);
}
void colourRowPlain(size_t n, const float* light, float blue, float green, float red,
                    uint8_t* bgr) {
    colourRowBody(n, light, blue, green, red, bgr);
}
[[gnu::target("avx2")]] void lightRowAvx2(size_t n, const float* nxLx, const float* nx2,
                                          const float* edges, float d, float q, float is,
                                          float ambient, float gain, float* light) {
    lightRowBody(n, nxLx, nx2, edges, d, q, is, ambient, gain, light);
}
[[gnu::target("avx2")]] void colourRowAvx2(size_t n, const float* light, float blue, float green,
                                           float red, uint8_t* bgr) {
    colourRowBody(n, light, blue, green, red, bgr);
}

// The wider vectors where the processor has them. Chosen on first use rather than by the
// loader (an ifunc), which sanitizer runtimes cannot follow.
struct TRowFunctions {
    TLightRow light;
    TColourRow colour;
};
const TRowFunctions& rowFunctions() {
    // A function-local static is set once, on the first call; both pairs run the same bodies,
    // compiled for different instruction sets.
    static const TRowFunctions functions = __builtin_cpu_supports("avx2")
                                               ? TRowFunctions{lightRowAvx2, colourRowAvx2}
                                               : TRowFunctions{lightRowPlain, colourRowPlain};
    return functions;
}

uint8_t channel(float value) {
    // The same limiting and truncation as colourRowBody, so narrow and wide cushions colour a
    // pixel alike.
    return static_cast<uint8_t>(static_cast<int>(std::min(std::max(value, 0.0f), 255.0f)));
}

// Most cushions of a large tree are a pixel or two wide; they are lit pixel by pixel, with the
// same operations as the row loops below.
constexpr size_t kNarrow = 4;

void paintNarrow(const TCushionItem& item, const TShading& shading, float edge, uint8_t* rows,
                 size_t stride, int firstRow, int firstX, int lastX, int firstY, int lastY) {
    const float gain = shading.CushionBrightness / shading.PaletteBrightness;
    const float red = RedOf(item.colour), green = GreenOf(item.colour), blue = BlueOf(item.colour);
    const float twoS1 = 2 * item.surface.s1, twoS3 = 2 * item.surface.s3;
    for (int y = firstY; y <= lastY; ++y) {
        // The surface's slope at the pixel centre y + 0.5, negated, is the y part of the normal;
        // nx is found the same way per column.
        const auto ny = static_cast<float>(-(twoS3 * (y + 0.5) + item.surface.s2));
        const float d = ny * ny + 1;
        const float q = ny * shading.tm_Ly + shading.tm_Lz;
        uint8_t* p =
            rows + static_cast<size_t>(y - firstRow) * stride + static_cast<size_t>(firstX) * 3;
        for (int x = firstX; x <= lastX; ++x, p += 3) {
            // Fast mode: column x repeats x - 1 when x - 1 - x0 is even, except the first visible
            // column and x1. With x0 = 10, columns 11, 13, ... repeat 10, 12, ...; since the first
            // visible column is always computed, p[-3] was written in this call.
            if (shading.tm_FastDraw && x > firstX && (x - 1 - item.x0) % 2 == 0 && x < item.x1) {
                p[0] = p[-3];
                p[1] = p[-2];
                p[2] = p[-1];
                continue;
            }
            const auto nx = static_cast<float>(-(twoS1 * (x + 0.5) + item.surface.s0));
            const float nxLx = nx * shading.tm_Lx, nx2 = nx * nx;
            auto cosine = static_cast<float>(static_cast<double>(nxLx + q) /
                                             std::sqrt(static_cast<double>(nx2 + d)));
            cosine = cosine > 1.0f ? 1.0f : cosine;
            // The right column and the bottom row take edge; their shared corner takes it once,
            // not twice.
            const float e = (x == item.x1 || y == item.y1) ? edge : 1.0f;
            const float value = (shading.tm_Is * (cosine * e) + shading.CushionAmbient) * gain;
            p[0] = channel(blue * value);
            p[1] = channel(green * value);
            p[2] = channel(red * value);
        }
    }
}

} // namespace

void TCushionPainter::Paint(const TCushionItem& item, const TShading& shading, uint8_t* rows,
                            size_t stride, int firstRow, int lastRow, int width) {
    const int x0 = item.x0, x1 = item.x1;
    // Columns are clipped to the bitmap, rows to the band firstRow..lastRow; a default item with
    // x1 = -1, or one wholly outside, paints nothing.
    const int firstX = std::max(x0, 0), lastX = std::min(x1, width - 1);
    const int firstY = std::max(item.y0, firstRow), lastY = std::min(item.y1, lastRow);
    if (firstX > lastX || firstY > lastY) return;
    // The bottom row and the right column are darkened in rectangles of 6 x 6 and more.
    const float edge = (item.y1 - item.y0 > 4 && x1 - x0 > 4) ? 0.8f : 1.0f;
    const auto columns = static_cast<size_t>(lastX - firstX + 1);
    if (columns <= kNarrow) {
        paintNarrow(item, shading, edge, rows, stride, firstRow, firstX, lastX, firstY, lastY);
        return;
    }
    // The buffers only grow, all together, and keep their size for later calls, so source_ stands
    // for all of them. edge_ holds two tables of columns + 1 entries each.
    if (source_.size() < columns + 1) {
        nxLx_.resize(columns + 1);
        light_.resize(columns + 1);
        nx2_.resize(columns + 1);
        edge_.resize(2 * (columns + 1));
        bgr_.resize(3 * (columns + 1));
        source_.resize(columns + 1);
    }
    // The terms of each computed column, once for all rows. In fast mode a column right of a
    // computed one is its copy, except the last column of the rectangle.
    const float twoS1 = 2 * item.surface.s1;
    // The second table gives every computed column the factor edge, for the bottom row, so the
    // bottom-right pixel is darkened once, as in paintNarrow.
    float* const lastRowEdges = edge_.data() + columns + 1;
    size_t n = 0;
    for (int x = firstX; x <= lastX; ++x) {
        if (shading.tm_FastDraw && x > firstX && (x - 1 - x0) % 2 == 0 && x < x1) {
            // A copied column points at the last computed one; n is at least 1 here, because the
            // first visible column is always computed.
            source_[static_cast<size_t>(x - firstX)] = static_cast<int32_t>(n - 1);
            continue;
        }
        const auto nx = static_cast<float>(-(twoS1 * (x + 0.5) + item.surface.s0));
        nxLx_[n] = nx * shading.tm_Lx;
        nx2_[n] = nx * nx;
        edge_[n] = x == x1 ? edge : 1.0f;
        lastRowEdges[n] = edge;
        // n counts the computed columns; source_ maps each visible column to the computed column
        // it shows.
        source_[static_cast<size_t>(x - firstX)] = static_cast<int32_t>(n);
        ++n;
    }
    const float is = shading.tm_Is, ambient = shading.CushionAmbient;
    const float gain = shading.CushionBrightness / shading.PaletteBrightness;
    const float red = RedOf(item.colour), green = GreenOf(item.colour), blue = BlueOf(item.colour);
    const float twoS3 = 2 * item.surface.s3;
    const TRowFunctions& shade = rowFunctions();
    for (int y = firstY; y <= lastY; ++y) {
        const auto ny = static_cast<float>(-(twoS3 * (y + 0.5) + item.surface.s2));
        const float d = ny * ny + 1;
        const float q = ny * shading.tm_Ly + shading.tm_Lz;
        // Only the n computed columns are lit and coloured, packed without gaps into bgr_.
        shade.light(n, nxLx_.data(), nx2_.data(), y == item.y1 ? lastRowEdges : edge_.data(), d, q,
                    is, ambient, gain, light_.data());
        shade.colour(n, light_.data(), blue, green, red, bgr_.data());
        uint8_t* p =
            rows + static_cast<size_t>(y - firstRow) * stride + static_cast<size_t>(firstX) * 3;
        // Without fast-mode copies, bgr_ already holds the row as it stands in the bitmap.
        if (n == columns) {
            std::memcpy(p, bgr_.data(), 3 * columns);
            continue;
        }
        // Otherwise each visible column takes the pixel of its computed column: with firstX = x0 =
        // 10 and six columns ending at x1 = 15, n is 4 and source_ is 0, 0, 1, 1, 2, 3.
        for (size_t x = 0; x < columns; ++x, p += 3) {
            const uint8_t* from = bgr_.data() + 3 * static_cast<size_t>(source_[x]);
            p[0] = from[0];
            p[1] = from[1];
            p[2] = from[2];
        }
    }
}

void RenderCushion(TBitmap24& bitmap, const TctRectangle& r, const TSurface& surface, TColor colour,
                   const TShading& shading) {
    // One painter per thread, kept for the thread's life, so its scratch buffers are reused across
    // calls.
    thread_local TCushionPainter painter;
    // The whole bitmap is one band: row 0 is bitmap row 0, and rows lie width * 3 bytes apart,
    // without padding.
    painter.Paint(CushionItem(r, surface, colour), shading, bitmap.pixels.data(),
                  static_cast<size_t>(bitmap.width) * 3, 0, bitmap.height - 1, bitmap.width);
}

} // namespace duskmap
