// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

namespace duskmap {

using TColor = uint32_t; // 0x00BBGGRR: red in the low byte

constexpr uint8_t RedOf(TColor c) {
    return static_cast<uint8_t>(c & 0xFF);
}
constexpr uint8_t GreenOf(TColor c) {
    return static_cast<uint8_t>((c >> 8) & 0xFF);
}
constexpr uint8_t BlueOf(TColor c) {
    return static_cast<uint8_t>((c >> 16) & 0xFF);
}
constexpr TColor MakeColor(uint8_t r, uint8_t g, uint8_t b) {
    return TColor{r} | (TColor{g} << 8) | (TColor{b} << 16);
}

// Hue, luminance and saturation on the 0-240 scale of the Windows colour dialog.
struct THls {
    int hue = 0;
    int luminance = 0;
    int saturation = 0;
};
THls ColorRGBToHLS(TColor color);
// Channels rounded to the nearest integer and limited to 255.
TColor ColorHLSToRGB(THls hls);

// Luminance times factor (truncated, at least 0), hue and saturation kept.
TColor ScaleLuminance(TColor color, double factor);
// Luminance times 1.25 (truncated, at most 255).
TColor LightenColor(TColor color);
// The grey of 0.3 red + 0.6 green + 0.1 blue, rounded.
TColor GrayscaleColor(TColor color);

} // namespace duskmap
