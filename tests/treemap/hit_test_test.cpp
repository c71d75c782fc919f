// SPDX-License-Identifier: MIT
#include <cmath>
#include <functional>
#include <map>

#include <gtest/gtest.h>

#include "placed_rows.h"
#include "scan_helpers.h"
#include "treemap/hit_test.h"

namespace duskmap {
namespace {

// The fixture builds /r holding folder d, with 300-byte files a and b in d and the 200-byte file c
// in /r. The totals are 600 for d and 800 for /r, which is half the 1600 that draw gives as total
// space.
class HitTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root = test::AddNode(*scan, nullptr, "/r", true);
        folder = test::AddNode(*scan, root, "d", true);
        a = test::AddNode(*scan, folder, "a", false, 300);
        b = test::AddNode(*scan, folder, "b", false, 300);
        c = test::AddNode(*scan, root, "c", false, 200);
        // Folder totals are filled in after the last node is added and before the rows are sorted
        // and drawn.
        scan->CalculateDirSizes(true, false);
        rows.SetSort(colSize, true);
    }
    // Draws into tree, then builds a layout over that tree at the same 200 × 100 size. The free
    // block's rectangle is handed on only when it was drawn.
    TTreemapLayout draw(TRowRef top, bool withFreeSpace) {
        TTreemapOptions options;
        options.width = 200;
        options.height = 100;
        options.showFreeSpace = withFreeSpace;
        options.totalSpace = 1600;
        options.freeSpace = 800;
        TTreemapDrawer drawer(rows, colors, &tree);
        drawer.DrawTreemap(top, options, true);
        return TTreemapLayout(rows, tree, top,
                              withFreeSpace ? std::optional(drawer.FreeSpaceRect) : std::nullopt,
                              200, 100);
    }
    // Declaration order matters here: rows takes *scan in its initializer, so scan must be
    // declared before it.
    std::unique_ptr<TNTFS_FILES> scan = TNTFS_FILES::CreateSlow("/r");
    TTreemapTree tree;
    TTreeRows rows{*scan};
    TTreemapColors colors;
    PMFT_RECORD root, folder, a, b, c;
};

TEST_F(HitTest, DeepestRowEarlierSiblingAtSharedEdgesAndNothingOutside) {
    const TTreemapLayout layout = draw(rows.TopRow(), false);
    const auto ra = layout.RectOf({a, false}), rb = layout.RectOf({b, false});
    ASSERT_TRUE(ra && rb);
    // a and b share an edge inside folder d; the earlier sibling, a, takes the edge.
    const bool sideBySide = std::trunc(ra->x + ra->w) == std::trunc(rb->x);
    const int edgeX = static_cast<int>(sideBySide ? std::trunc(rb->x) : ra->x + 1);
    const int edgeY = static_cast<int>(sideBySide ? ra->y + 1 : std::trunc(rb->y));
    EXPECT_EQ(layout.HitTest(edgeX, edgeY).row.rec, a);
    EXPECT_EQ(
        layout.HitTest(static_cast<int>(rb->x + rb->w / 2), static_cast<int>(rb->y + rb->h / 2))
            .row.rec,
        b);
    const auto rc = layout.RectOf({c, false});
    ASSERT_TRUE(rc);
    EXPECT_EQ(layout.HitTest(static_cast<int>(rc->x + 2), static_cast<int>(rc->y + 2)).row.rec, c);
    // Pixels outside the 200 × 100 bitmap, including negative ones, answer no row.
    EXPECT_FALSE(layout.HitTest(500, 500).row);
    EXPECT_FALSE(layout.HitTest(-1, 3).row);
}

TEST_F(HitTest, FreeBlockWinsAtItsBoundary) {
    const TTreemapLayout layout = draw(rows.TopRow(), true);
    const auto rd = layout.RectOf({folder, false});
    ASSERT_TRUE(rd);
    // Half the drive is free: the used tree takes the left part, the free block the right.
    const TTreemapLayout::THit used = layout.HitTest(2, 50);
    EXPECT_TRUE(used.row);
    EXPECT_FALSE(used.overFreeSpace);
    // The loop walks right along y = 50 to the first free-space pixel. That boundary must lie past
    // x = 50 and inside the bitmap, and it answers no row even where the used tree's edge touches
    // it.
    int boundary = 0;
    while (boundary < 200 && !layout.HitTest(boundary, 50).overFreeSpace)
        ++boundary;
    ASSERT_LT(boundary, 200);
    EXPECT_GT(boundary, 50);
    EXPECT_TRUE(layout.HitTest(199, 99).overFreeSpace);
    EXPECT_FALSE(layout.HitTest(boundary, 50).row);
}

TEST_F(HitTest, ZoomedDrawingKnowsOnlyItsOwnRows) {
    // Drawing from folder d lays out only d and its descendants, so c, a sibling of d, gets no
    // rectangle.
    const TTreemapLayout layout = draw({folder, false}, false);
    EXPECT_TRUE(layout.RectOf({a, false}));
    EXPECT_FALSE(layout.RectOf({c, false})); // outside the zoom
    EXPECT_TRUE(layout.RectOf({folder, false}));
    const auto ra = layout.RectOf({a, false});
    EXPECT_EQ(layout.HitTest(static_cast<int>(ra->x + 3), static_cast<int>(ra->y + 3)).row.rec, a);
}

// A layout is read while the picture it was made for is shown; the next drawing changes the
// kept rows (made again after a sort, placed again, or failing half-way): from then on the old
// layout answers nothing rather than rows of another drawing.
TEST_F(HitTest, AnswersNothingOnceTheNextDrawingChangesTheRows) {
    enum class TNext { Sorted, Resized, Failed };
    for (const TNext next : {TNext::Sorted, TNext::Resized, TNext::Failed}) {
        // The size sort is set again each round, because the Sorted round leaves a name sort
        // behind.
        rows.SetSort(colSize, true);
        const TTreemapLayout shown = draw(rows.TopRow(), false);
        const auto ra = shown.RectOf({a, false});
        ASSERT_TRUE(ra);
        const int x = static_cast<int>(ra->x + 2), y = static_cast<int>(ra->y + 2);
        ASSERT_EQ(shown.HitTest(x, y).row.rec, a);
        TTreemapOptions options;
        // A bitmap too large for any machine fails once the rows are placed.
        options.width = next == TNext::Failed ? 2000000000 : 150;
        options.height = next == TNext::Failed ? 2000000000 : 90;
        if (next == TNext::Sorted) rows.SetSort(colName, false);
        TTreemapDrawer drawer(rows, colors, &tree);
        if (next == TNext::Failed) {
            EXPECT_ANY_THROW(drawer.DrawTreemap(rows.TopRow(), options, true));
        } else {
            drawer.DrawTreemap(rows.TopRow(), options, true);
        }
        // Empty() reports that the rows this layout was built on have changed. From then on,
        // HitTest and RectOf answer nothing.
        EXPECT_TRUE(shown.Empty());
        EXPECT_FALSE(shown.HitTest(x, y).row);
        EXPECT_FALSE(shown.RectOf({a, false}));
        // A layout of the new drawing answers again.
        if (next != TNext::Failed) {
            // Built over the same tree at the new 150 × 90 size, a new layout finds a again.
            const TTreemapLayout now(rows, tree, rows.TopRow(), std::nullopt, 150, 90);
            EXPECT_TRUE(now.RectOf({a, false}));
        }
    }
}

} // namespace
} // namespace duskmap

namespace duskmap {
namespace {

// The rule as a walk down the tree, pixel by pixel, against the answers worked out at once.
TEST(HitTestRule, EveryPixelAnswersAsTheWalkDownDoes) {
    // A fixed seed makes every run build the same 300 nodes. Each node takes an existing folder as
    // parent, about one in five is a folder, and files weigh 1 to 7 bytes.
    auto scan = TNTFS_FILES::CreateSlow("/r");
    PMFT_RECORD root = test::AddNode(*scan, nullptr, "/r", true);
    std::vector<PMFT_RECORD> folders{root};
    uint32_t seed = 7;
    // This is a 32-bit linear congruential step. The shift by 8 drops the fast-cycling low bits
    // before the value is taken below 1000.
    const auto next = [&seed] { return seed = seed * 1103515245 + 12345, (seed >> 8) % 1000; };
    for (int i = 0; i < 300; ++i) {
        PMFT_RECORD parent = folders[next() % folders.size()];
        const bool folder = next() % 5 == 0;
        PMFT_RECORD n = test::AddNode(*scan, parent, "n" + std::to_string(i), folder,
                                      folder ? 0 : 1 + next() % 7);
        if (folder) folders.push_back(n);
    }
    scan->CalculateDirSizes(true, false);
    TTreeRows rows(*scan);
    rows.SetSort(colSize, true);
    TTreemapColors colors;
    TTreemapOptions options;
    options.width = 203;
    options.height = 97;
    options.border = 4;
    options.showFreeSpace = true;
    options.totalSpace = 3000;
    options.freeSpace = 700;
    TTreemapTree tree;
    TTreemapDrawer drawer(rows, colors, &tree);
    drawer.DrawTreemap(rows.TopRow(), options, true);
    // The helper's placed rows become a map keyed by record and group flag, which is the reference
    // the layout is compared against.
    const std::vector<TLaidOutRow> laidOut = test::PlacedRows(rows, tree, rows.TopRow());
    std::map<std::pair<const void*, bool>, TTreemapRect> rects;
    for (const TLaidOutRow& laid : laidOut)
        rects[{laid.row.rec, laid.row.group}] = laid.rect;
    const TctRectangle free = drawer.FreeSpaceRect;
    const TTreemapLayout layout(rows, tree, rows.TopRow(), free, 203, 97);
    // Every row listed is where the list says, and rows not listed have no place.
    size_t placedRows = 0;
    // Every tree entry must have a rectangle exactly when the list has one, with equal
    // coordinates. Counting placed rows against the map size then shows that no listed row is
    // missing from the tree.
    for (size_t i = 0; i < tree.size(); ++i) {
        const TRowRef row = tree.RowOf(tree[i]);
        const auto rect = layout.RectOf(row);
        const auto listed = rects.find({row.rec, row.group});
        ASSERT_EQ(rect.has_value(), listed != rects.end()) << rows.RowPath(row);
        if (!rect) continue;
        ++placedRows;
        EXPECT_EQ(rect->x, listed->second.x);
        EXPECT_EQ(rect->y, listed->second.y);
        EXPECT_EQ(rect->w, listed->second.w);
        EXPECT_EQ(rect->h, listed->second.h);
    }
    EXPECT_EQ(placedRows, rects.size());
    // Edges are truncated and included on both sides, so a pixel on a shared edge lies inside both
    // neighbours and the first sibling tried takes it.
    const auto inside = [](float x0, float y0, float x1, float y1, int x, int y) {
        return std::trunc(x0) <= x && x <= std::trunc(x1) && std::trunc(y0) <= y &&
               y <= std::trunc(y1);
    };
    // In the reference rule, a row with no placed children is the answer. Otherwise, a pixel in
    // the free block answers free space before any child is tried. Otherwise, the walk enters the
    // first child containing the pixel, in the rows' order. A pixel in no child answers nothing.
    const std::function<TTreemapLayout::THit(TRowRef, int, int)> walk = [&](TRowRef row, int x,
                                                                            int y) {
        std::vector<TRowRef> children;
        rows.ChildRows(row, children);
        // Children with no rectangle in the list are dropped, so they neither end the walk nor
        // receive pixels.
        std::erase_if(children, [&](TRowRef c) { return !rects.contains({c.rec, c.group}); });
        if (children.empty()) return TTreemapLayout::THit{row, false};
        if (inside(free.left, free.top, free.right, free.bottom, x, y))
            return TTreemapLayout::THit{{}, true};
        for (const TRowRef c : children) {
            const TTreemapRect& r = rects[{c.rec, c.group}];
            if (inside(r.x, r.y, r.x + r.w, r.y + r.h, x, y)) return walk(c, x, y);
        }
        return TTreemapLayout::THit{};
    };
    int compared = 0;
    for (int y = 0; y < 97; ++y) {
        for (int x = 0; x < 203; ++x) {
            const auto expected = walk(rows.TopRow(), x, y);
            const auto got = layout.HitTest(x, y);
            const auto describe = [&](TRowRef r) {
                if (!r) return std::string("none");
                const auto& rc = rects[{r.rec, r.group}];
                return rows.RowPath(r) + (r.group ? " (group)" : "") + " " + std::to_string(rc.x) +
                       "," + std::to_string(rc.y) + " " + std::to_string(rc.w) + "x" +
                       std::to_string(rc.h);
            };
            // ASSERT stops at the first differing pixel instead of reporting up to 19691 failures.
            // The message names both rows with their rectangles.
            ASSERT_EQ(got.row, expected.row)
                << x << "," << y << ": " << describe(got.row) << " / " << describe(expected.row);
            ASSERT_EQ(got.overFreeSpace, expected.overFreeSpace) << x << "," << y;
            ++compared;
        }
    }
    EXPECT_EQ(compared, 203 * 97);
}

} // namespace
} // namespace duskmap
