// SPDX-License-Identifier: MIT
#include "treemap/layout.h"

#include <algorithm>
#include <cmath>

namespace duskmap {

namespace {

// Aspect ratio of an item of weight laid along a strip of thickness thick; 0 for an item or a
// strip too thin to count.
inline float ratioOf(uint64_t weight, float thick, float scale) {
    const float length = static_cast<float>(weight) * scale;
    if (thick < 1e-9f || length < 1e-9f) return 0;
    const float ratio = std::max(thick, length) / std::min(thick, length);
    return std::isfinite(ratio) ? ratio : 0;
}

// Worst aspect ratio of items[first..last] laid along a strip of thickness thick.
float worstRatio(std::span<const TLayoutItem> items, size_t first, size_t last, float thick,
                 float scale) {
    float worst = 1.0f;
    for (size_t j = first; j <= last; ++j)
        worst = std::max(worst, ratioOf(items[j].weight, thick, scale));
    return worst;
}

} // namespace

void SquarifyChildren(TTreemapRect area, std::span<TLayoutItem> items, size_t first) {
    // What is left to place, less each strip as it is placed: the same sums as adding the
    // remaining weights up again for every strip, without walking them again.
    uint64_t total = 0;
    for (size_t i = first; i < items.size(); ++i)
        total += items[i].weight;
    while (first < items.size()) {
        const bool wide = area.w >= area.h;
        const float side = wide ? area.w : area.h;
        const float along = wide ? area.h : area.w;

        size_t count = items.size() - first;
        uint64_t rowSum = 0;
        uint64_t smallest = UINT64_MAX, largest = 0;
        float previous = 0;
        for (size_t k = first; k < items.size(); ++k) {
            rowSum += items[k].weight;
            smallest = std::min(smallest, items[k].weight);
            largest = std::max(largest, items[k].weight);
            const auto thick =
                static_cast<float>(static_cast<double>(rowSum) / static_cast<double>(total) * side);
            const float scale = along / static_cast<float>(rowSum);
            // A strip's worst ratio is that of its smallest or its largest item, unless an item is
            // too thin to count, which the full walk handles.
            float worst = 1.0f;
            if (thick >= 1e-9f) {
                if (static_cast<float>(smallest) * scale < 1e-9f) {
                    worst = worstRatio(items, first, k, thick, scale);
                } else {
                    worst = std::max(
                        {worst, ratioOf(smallest, thick, scale), ratioOf(largest, thick, scale)});
                }
            }
            if (k == first) previous = worst;
            if (worst > previous) {
                count = k - first;
                rowSum -= items[k].weight;
                break;
            }
            previous = worst;
        }
        const auto thick =
            static_cast<float>(static_cast<double>(rowSum) / static_cast<double>(total) * side);
        const float scale = along / static_cast<float>(rowSum);
        float cursor = wide ? area.y : area.x;
        for (size_t j = first; j < first + count; ++j) {
            const float length = static_cast<float>(items[j].weight) * scale;
            items[j].rect = wide ? TTreemapRect{area.x, cursor, thick, length}
                                 : TTreemapRect{cursor, area.y, length, thick};
            cursor += length;
        }
        area = wide ? TTreemapRect{area.x + thick, area.y, area.w - thick, area.h}
                    : TTreemapRect{area.x, area.y + thick, area.w, area.h - thick};
        first += count;
        total -= rowSum;
        if ((wide ? area.w : area.h) <= 0.25f) {
            for (size_t j = first; j < items.size(); ++j)
                items[j].rect = {area.x, area.y, 0, 0};
            return;
        }
    }
}

} // namespace duskmap
