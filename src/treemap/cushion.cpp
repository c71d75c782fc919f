#include "treemap/cushion.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace duskmap {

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
    const float length = std::sqrt(102.0f);
    tm_Lx = -1.0f / length;
    tm_Ly = -1.0f / length;
    tm_Lz = 10.0f / length;
}

void TShading::UseShadesOfGray() {
    CushionBrightness = 1.0f;
    PaletteBrightness = 1.0f;
    CushionAmbient = 0.0f;
    tm_Is = 1.0f;
}

void AddRidge(float a, float b, float h, float& lin, float& quad) {
    if (static_cast<int64_t>(b - a) == 0) return;
    const float t = 4.0f * h / (b - a);
    lin = lin + t * (b + a);
    quad = quad - t;
}

namespace {

// Intensity of each column of one row, for columns first..last; cosine times edge (1 or the edge
// factor). Written as a plain loop so that the compiler can compute several columns at once.
void rowIntensities(float* out, int first, int last, float twoS1, float s0, float d, float q,
                    float edge, const TShading& shading, float gain) {
    for (int x = first; x <= last; ++x) {
        const auto nx = static_cast<float>(-(twoS1 * (x + 0.5) + s0));
        auto cosine = static_cast<float>((nx * shading.tm_Lx + q) / std::sqrt(double{nx * nx + d}));
        cosine = cosine > 1 ? 1 : cosine;
        out[x - first] = (shading.tm_Is * (cosine * edge) + shading.CushionAmbient) * gain;
    }
}

uint8_t channel(float value) {
    // Large and negative values are limited, never wrapped.
    return value >= 255.0f ? 255 : (value <= 0.0f ? 0 : static_cast<uint8_t>(value));
}

} // namespace

void RenderCushion(TBitmap24& bitmap, const TctRectangle& r, const TSurface& surface, TColor colour,
                   const TShading& shading) {
    const int x0 = static_cast<int>(std::trunc(double{r.left} + 0.5));
    const int x1 = static_cast<int>(std::trunc(double{r.right} - 0.5));
    const int y0 = static_cast<int>(std::trunc(double{r.top} + 0.5));
    const int y1 = static_cast<int>(std::trunc(double{r.bottom} - 0.5));
    const float edge = (y1 - y0 > 4 && x1 - x0 > 4) ? 0.8f : 1.0f;
    const float gain = shading.CushionBrightness / shading.PaletteBrightness;
    const float red = RedOf(colour), green = GreenOf(colour), blue = BlueOf(colour);
    const float twoS1 = 2 * surface.s1, twoS3 = 2 * surface.s3;
    const int firstX = std::max(x0, 0), lastX = std::min(x1, bitmap.width - 1);
    const int firstY = std::max(y0, 0), lastY = std::min(y1, bitmap.height - 1);
    if (firstX > lastX) return;
    thread_local std::vector<float> intensity;
    intensity.resize(static_cast<size_t>(lastX - firstX + 1));
    for (int y = firstY; y <= lastY; ++y) {
        const auto ny = static_cast<float>(-(twoS3 * (y + 0.5) + surface.s2));
        const float d = ny * ny + 1;
        const float q = ny * shading.tm_Ly + shading.tm_Lz;
        // The bottom row and the right column are darkened in rectangles of 6 x 6 and more.
        rowIntensities(intensity.data(), firstX, lastX, twoS1, surface.s0, d, q,
                       y == y1 ? edge : 1.0f, shading, gain);
        if (lastX == x1 && y != y1)
            rowIntensities(&intensity[x1 - firstX], x1, x1, twoS1, surface.s0, d, q, edge, shading,
                           gain);
        uint8_t* p = bitmap.Row(y) + firstX * 3;
        for (int x = firstX; x <= lastX; ++x, p += 3) {
            // Fast mode: every other column is a copy of its left neighbour; the last one never.
            const bool copy = shading.tm_FastDraw && x > firstX && ((x - 1 - x0) % 2 == 0) &&
                              x < x1 && x - 1 >= x0;
            const float value = copy ? intensity[x - 1 - firstX] : intensity[x - firstX];
            if (copy) intensity[x - firstX] = value;
            p[0] = channel(blue * value);
            p[1] = channel(green * value);
            p[2] = channel(red * value);
        }
    }
}

} // namespace duskmap
