#include "treemap/cushion.h"

#include <algorithm>
#include <cmath>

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
    for (int y = firstY; y <= lastY; ++y) {
        const auto ny = static_cast<float>(-(twoS3 * (y + 0.5) + surface.s2));
        const float d = ny * ny + 1;
        const float q = ny * shading.tm_Ly + shading.tm_Lz;
        uint8_t* row = bitmap.Row(y);
        for (int x = firstX; x <= lastX;) {
            const auto nx = static_cast<float>(-(twoS1 * (x + 0.5) + surface.s0));
            auto cosine =
                static_cast<float>((nx * shading.tm_Lx + q) / std::sqrt(double{nx * nx + d}));
            if (cosine > 1) cosine = 1;
            if (x == x1 || y == y1) cosine *= edge;
            const float intensity = (shading.tm_Is * cosine + shading.CushionAmbient) * gain;
            const auto clamp = [](float v) {
                return static_cast<uint8_t>(
                    std::clamp(static_cast<int64_t>(v), int64_t{0}, int64_t{255}));
            };
            uint8_t* p = row + x * 3;
            p[0] = clamp(blue * intensity);
            p[1] = clamp(green * intensity);
            p[2] = clamp(red * intensity);
            if (shading.tm_FastDraw && x + 1 < x1 && x + 1 <= lastX) {
                p[3] = p[0];
                p[4] = p[1];
                p[5] = p[2];
                x += 2;
            } else {
                ++x;
            }
        }
    }
}

} // namespace duskmap
