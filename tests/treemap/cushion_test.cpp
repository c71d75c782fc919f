// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "treemap/cushion.h"

namespace duskmap {
namespace {

TBitmap24 render(int w, int h, TColor colour, TSurface surface = {}, bool fast = false,
                 bool gray = false) {
    TBitmap24 bitmap(w, h);
    TShading shading;
    shading.tm_FastDraw = fast;
    if (gray) shading.UseShadesOfGray();
    RenderCushion(bitmap, {0, static_cast<float>(w), 0, static_cast<float>(h)}, surface, colour,
                  shading);
    return bitmap;
}

TEST(Cushion, FlatAreas) {
    EXPECT_EQ(render(10, 10, 0x646464).Pixel(2, 2), 0x919191u);  // grey 100 becomes 145
    EXPECT_EQ(RedOf(render(10, 10, 0x0000B0).Pixel(2, 2)), 255); // 176 or more: 255
    EXPECT_EQ(RedOf(render(10, 10, 0x0000AF).Pixel(2, 2)), 254); // 175: 254
    EXPECT_EQ(render(10, 10, 0xE0E0E0, {}, false, true).Pixel(3, 3),
              0xDDDDDDu); // single colour: 221
}

TEST(Cushion, DarkEdgesFromSixBySix) {
    const TBitmap24 five = render(5, 5, 0x646464);
    EXPECT_EQ(five.Pixel(4, 2), five.Pixel(1, 2)); // no darker edge below 6 x 6
    EXPECT_EQ(five.Pixel(2, 4), five.Pixel(2, 1));
    const TBitmap24 six = render(6, 6, 0x646464);
    EXPECT_EQ(six.Pixel(5, 2), 0x787878u); // 100 x (0.87 x 0.8 x 0.990148 + 0.13) x 1.4666
    EXPECT_EQ(six.Pixel(2, 5), 0x787878u);
    EXPECT_EQ(six.Pixel(4, 4), 0x919191u);
}

TEST(Cushion, FastModeCopiesEveryOtherColumn) {
    TSurface ridge;
    AddRidge(0, 5, 3.0f, ridge.s0, ridge.s1); // x slopes, so that columns differ
    for (const int width : {4, 5}) {
        SCOPED_TRACE(width);
        const TBitmap24 fast = render(width, 1, 0x808080, ridge, true);
        const TBitmap24 full = render(width, 1, 0x808080, ridge, false);
        EXPECT_NE(full.Pixel(0, 0), full.Pixel(1, 0));
        EXPECT_EQ(fast.Pixel(0, 0), full.Pixel(0, 0));
        EXPECT_EQ(fast.Pixel(1, 0), full.Pixel(0, 0)); // copied
        EXPECT_EQ(fast.Pixel(2, 0), full.Pixel(2, 0)); // computed
        if (width == 4) {
            EXPECT_EQ(fast.Pixel(3, 0), full.Pixel(3, 0)); // last column: its own
        }
        if (width == 5) {
            EXPECT_EQ(fast.Pixel(3, 0), full.Pixel(2, 0)); // copied
            EXPECT_EQ(fast.Pixel(4, 0), full.Pixel(4, 0));
        }
    }
}

TEST(Cushion, RidgesAndDeepSlopes) {
    float lin = 0, quad = 0;
    AddRidge(10, 10.9f, 1, lin, quad); // narrower than a pixel: nothing
    EXPECT_EQ(lin, 0);
    AddRidge(0, 4, 1, lin, quad);
    EXPECT_FLOAT_EQ(lin, 4);
    EXPECT_FLOAT_EQ(quad, -1);

    // Slopes facing away from the light: black, never wrapped to bright values.
    TSurface steep{-1e6f, 0, -1e6f, 0};
    EXPECT_EQ(render(4, 4, 0xE0E0E0, steep, false, true).Pixel(1, 1), 0u);
    EXPECT_LT(RedOf(render(4, 4, 0xFFFFFF, steep).Pixel(1, 1)), 10);

    // A rectangle that rounds to no pixel columns paints nothing.
    TBitmap24 bitmap(4, 4);
    RenderCushion(bitmap, {1.2f, 1.4f, 0, 4}, {}, 0xFFFFFF, TShading());
    for (int x = 0; x < 4; ++x)
        EXPECT_EQ(bitmap.Pixel(x, 1), 0u);
}

} // namespace
} // namespace duskmap
