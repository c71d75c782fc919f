// SPDX-License-Identifier: MIT
#include "treemap/colors.h"

#include <algorithm>
#include <cmath>

namespace duskmap {

namespace {

constexpr int kHlsMax = 240;
constexpr int kRgbMax = 255;
constexpr int kUndefinedHue = kHlsMax * 2 / 3;

// One channel from the two magic levels: it rises from n1 to n2 over the first sixth of the hue
// circle, stays at n2 up to the half, falls back over the next sixth and is n1 for the rest. hue
// is first wrapped into 0..240.
int hueToRgb(int n1, int n2, int hue) {
    if (hue < 0) hue += kHlsMax;
    if (hue > kHlsMax) hue -= kHlsMax;
    if (hue < kHlsMax / 6) return n1 + (((n2 - n1) * hue + kHlsMax / 12) / (kHlsMax / 6));
    if (hue < kHlsMax / 2) return n2;
    if (hue < kHlsMax * 2 / 3)
        return n1 + (((n2 - n1) * (kHlsMax * 2 / 3 - hue) + kHlsMax / 12) / (kHlsMax / 6));
    return n1;
}

uint8_t channel(int value) {
    return static_cast<uint8_t>(std::clamp(value, 0, 255));
}

} // namespace

THls ColorRGBToHLS(TColor color) {
    const int r = RedOf(color), g = GreenOf(color), b = BlueOf(color);
    const int high = std::max({r, g, b}), low = std::min({r, g, b});
    THls hls;
    // Adding half the divisor before dividing rounds to nearest: pure red (255, 0, 0) gives (255 *
    // 240 + 255) / 510 = 120.
    hls.luminance = ((high + low) * kHlsMax + kRgbMax) / (2 * kRgbMax);
    // Greys keep saturation 0 and get the fixed hue 160.
    if (high == low) {
        hls.hue = kUndefinedHue;
        return hls;
    }
    const int sum = high + low, span = high - low;
    hls.saturation = hls.luminance <= kHlsMax / 2
                         ? (span * kHlsMax + sum / 2) / sum
                         : (span * kHlsMax + (2 * kRgbMax - sum) / 2) / (2 * kRgbMax - sum);
    const int rDelta = ((high - r) * (kHlsMax / 6) + span / 2) / span;
    const int gDelta = ((high - g) * (kHlsMax / 6) + span / 2) / span;
    const int bDelta = ((high - b) * (kHlsMax / 6) + span / 2) / span;
    if (r == high) {
        hls.hue = bDelta - gDelta;
    } else if (g == high) {
        hls.hue = kHlsMax / 3 + rDelta - bDelta;
    } else {
        hls.hue = 2 * kHlsMax / 3 + gDelta - rDelta;
    }
    // Magenta (255, 0, 255) gives bDelta 0 minus gDelta 40 = -40, which wraps to 200.
    if (hls.hue < 0) hls.hue += kHlsMax;
    if (hls.hue > kHlsMax) hls.hue -= kHlsMax;
    return hls;
}

TColor ColorHLSToRGB(THls hls) {
    const int l = hls.luminance, s = hls.saturation;
    if (s == 0) {
        const uint8_t grey = channel((l * kRgbMax + kHlsMax / 2) / kHlsMax);
        return MakeColor(grey, grey, grey);
    }
    // Red's HLS (hue 0, luminance 120, saturation 240) gives magic2 240 and magic1 0; the red part
    // at hue 80 is 240, which scales to 255, while green and blue come out 0.
    const int magic2 = l <= kHlsMax / 2 ? (l * (kHlsMax + s) + kHlsMax / 2) / kHlsMax
                                        : l + s - ((l * s) + kHlsMax / 2) / kHlsMax;
    const int magic1 = 2 * l - magic2;
    const auto part = [&](int hue) {
        return channel((hueToRgb(magic1, magic2, hue) * kRgbMax + kHlsMax / 2) / kHlsMax);
    };
    return MakeColor(part(hls.hue + kHlsMax / 3), part(hls.hue), part(hls.hue - kHlsMax / 3));
}

TColor ScaleLuminance(TColor color, double factor) {
    THls hls = ColorRGBToHLS(color);
    hls.luminance = std::max(static_cast<int>(hls.luminance * factor), 0);
    return ColorHLSToRGB(hls);
}

TColor LightenColor(TColor color) {
    THls hls = ColorRGBToHLS(color);
    // Luminance 120 becomes 150.
    hls.luminance = std::min(static_cast<int>(hls.luminance * 1.25), 255);
    return ColorHLSToRGB(hls);
}

TColor GrayscaleColor(TColor color) {
    const auto g = static_cast<uint8_t>(
        std::lround(0.3 * RedOf(color) + 0.6 * GreenOf(color) + 0.1 * BlueOf(color)));
    return MakeColor(g, g, g);
}

} // namespace duskmap
