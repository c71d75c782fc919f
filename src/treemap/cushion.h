// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "treemap/colors.h"

namespace duskmap {

// A 24-bit image: rows top to bottom, three bytes per pixel in the order blue, green, red.
struct TBitmap24 {
    TBitmap24(int w, int h)
        : width(w), height(h), pixels(static_cast<size_t>(w) * static_cast<size_t>(h) * 3, 0) {}
    uint8_t* Row(int y) {
        return pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(width) * 3;
    }
    const uint8_t* Row(int y) const {
        return pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(width) * 3;
    }
    TColor Pixel(int x, int y) const {
        const uint8_t* p = Row(y) + x * 3;
        return MakeColor(p[2], p[1], p[0]);
    }
    void Fill(int left, int top, int right, int bottom, TColor color);

    int width;
    int height;
    std::vector<uint8_t> pixels;
};

// left, right, top, bottom
struct TctRectangle {
    float left = 0, right = 0, top = 0, bottom = 0;
};

// The cushion surface: linear and quadratic coefficients in x (s0, s1) and in y (s2, s3).
struct TSurface {
    float s0 = 0, s1 = 0, s2 = 0, s3 = 0;
};

// Light and brightness of the shading. The constants change only for one single-colour drawing.
struct TShading {
    static constexpr float CushionHeight = 0.18f;
    static constexpr float CushionScale = 0.91f;
    float CushionAmbient = 0.13f;
    float CushionBrightness = 0.88f;
    float PaletteBrightness = 0.6f;
    float tm_Lx, tm_Ly, tm_Lz; // the light from (-1, -1, 10), normalised
    float tm_Is = 0.87f;       // directed light: 1 - ambient
    bool tm_FastDraw = true;   // on screen every other column is copied from its left neighbour

    TShading();
    // All grey, the cosine alone: for the single-colour drawing.
    void UseShadesOfGray();
};

// Adds the parabola over [a, b] of height h at its slopes to (lin, quad); nothing for an
// interval narrower than one pixel.
inline void AddRidge(float a, float b, float h, float& lin, float& quad) {
    if (static_cast<int64_t>(b - a) == 0) return;
    const float t = 4.0f * h / (b - a);
    lin = lin + t * (b + a);
    quad = quad - t;
}

// One cushion to paint: its first and last pixel column and row (not yet clipped to a bitmap),
// its surface, its colour and which of a drawing's shadings lights it.
struct TCushionItem {
    int x0 = 0, x1 = -1, y0 = 0, y1 = -1;
    TSurface surface;
    TColor colour = 0;
    uint8_t shading = 0;
};

// The pixels of r: columns trunc(left + 0.5) .. trunc(right - 0.5), rows likewise.
inline TCushionItem CushionItem(const TctRectangle& r, const TSurface& surface, TColor colour,
                                uint8_t shading = 0) {
    // The sums in double precision; the conversion truncates toward zero.
    return {static_cast<int>(double{r.left} + 0.5),
            static_cast<int>(double{r.right} - 0.5),
            static_cast<int>(double{r.top} + 0.5),
            static_cast<int>(double{r.bottom} - 0.5),
            surface,
            colour,
            shading};
}

// Paints cushions row by row. Keeps its scratch arrays between calls: one painter per thread.
class TCushionPainter {
  public:
    // Paints the rows firstRow..lastRow of item (those of them it has) into rows, whose row 0 is
    // bitmap row firstRow, stride bytes apart, width pixels wide; columns outside 0..width-1 are
    // left out.
    void Paint(const TCushionItem& item, const TShading& shading, uint8_t* rows, size_t stride,
               int firstRow, int lastRow, int width);

  private:
    std::vector<float> nxLx_, nx2_, edge_, light_;
    std::vector<uint8_t> bgr_;
    std::vector<int32_t> source_;
};

// Paints the pixels of r (columns trunc(left + 0.5) .. trunc(right - 0.5), rows likewise).
void RenderCushion(TBitmap24& bitmap, const TctRectangle& r, const TSurface& surface, TColor colour,
                   const TShading& shading);

} // namespace duskmap
