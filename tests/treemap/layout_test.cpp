// SPDX-License-Identifier: MIT
#include <vector>

#include <gtest/gtest.h>

#include "treemap/layout.h"

namespace duskmap {
namespace {

std::vector<TLayoutItem> layout(TTreemapRect area, std::vector<uint64_t> weights) {
    std::vector<TLayoutItem> items;
    for (const uint64_t w : weights)
        items.push_back({w, {-1, -1, -1, -1}});
    SquarifyChildren(area, items);
    return items;
}

void expectRect(const TTreemapRect& r, float x, float y, float w, float h) {
    EXPECT_FLOAT_EQ(r.x, x);
    EXPECT_FLOAT_EQ(r.y, y);
    EXPECT_FLOAT_EQ(r.w, w);
    EXPECT_FLOAT_EQ(r.h, h);
}

TEST(Squarify, WorkedFigures) {
    // 3 and 1 in 400 x 100: adding the second to the first strip would make it worse.
    auto items = layout({0, 0, 400, 100}, {3, 1});
    expectRect(items[0].rect, 0, 0, 300, 100);
    expectRect(items[1].rect, 300, 0, 100, 100);

    // Two equal weights in 100 x 100: an equal worst ratio keeps adding, so one strip.
    items = layout({0, 0, 100, 100}, {5, 5});
    expectRect(items[0].rect, 0, 0, 100, 50);
    expectRect(items[1].rect, 0, 50, 100, 50);

    // A tall area takes a strip along its top edge.
    items = layout({10, 20, 100, 400}, {3, 1});
    expectRect(items[0].rect, 10, 20, 100, 300);
    expectRect(items[1].rect, 10, 320, 100, 100);
}

TEST(Squarify, ThinRemainderGivesEmptyRectangles) {
    const auto items = layout({0, 0, 100, 100}, {1000000, 1, 1});
    EXPECT_NEAR(items[0].rect.w, 99.9998f, 1e-3);
    for (size_t i = 1; i < items.size(); ++i) {
        EXPECT_EQ(items[i].rect.w, 0);
        EXPECT_EQ(items[i].rect.h, 0);
        EXPECT_NEAR(items[i].rect.x, items[0].rect.w, 1e-3);
    }
}

TEST(Squarify, AreaIsCovered) {
    const auto items = layout({0, 0, 640, 480}, {500, 300, 200, 100, 50, 25, 12, 6, 3, 1});
    double area = 0;
    for (const auto& item : items) {
        area += double{item.rect.w} * item.rect.h;
        EXPECT_GE(item.rect.x, -1e-3);
        EXPECT_LE(item.rect.x + item.rect.w, 640.01);
        EXPECT_LE(item.rect.y + item.rect.h, 480.01);
    }
    EXPECT_NEAR(area, 640.0 * 480.0, 1.0);
}

} // namespace
} // namespace duskmap
