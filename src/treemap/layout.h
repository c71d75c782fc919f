// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <span>

namespace duskmap {

// x, y, width, height in bitmap pixels.
struct TTreemapRect {
    float x = 0, y = 0, w = 0, h = 0;
};

struct TLayoutItem {
    uint64_t weight = 0;
    TTreemapRect rect;
};

// Splits area among items[first..] in order, row by row: a strip along the left edge of a wide
// area or the top edge of a tall one takes items while its worst aspect ratio does not get worse;
// once what is left is 0.25 pixels thin or less, the remaining items get empty rectangles. Items
// must have weights above 0.
void SquarifyChildren(TTreemapRect area, std::span<TLayoutItem> items, size_t first = 0);

} // namespace duskmap
